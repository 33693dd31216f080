# Shared by the ThreadSanitizer scripts: one build folder for all of them.
# tsan_run PROGRAM TIMEOUT FILTER REPEATS builds one test program and runs the filtered tests; a
# hang is a failure too, so a lost wake-up does not pass as a slow run.
build=build/tsan
tsan_run() {
  local program=$1 limit=$2 filter=$3 repeats=$4
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_TSAN=ON >/dev/null
  fi
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "$program"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    timeout "$limit" "$build/tests/$program" --gtest_filter="$filter" --gtest_repeat="$repeats" --gtest_brief=1
}
