# The two set-up commands: `make run` and `make test`. Both install what they miss first.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
REL_DIR := build/release
BENCH_DIR := build/bench

.PHONY: all deps test run bench clean

all: run

deps:
	@bash tools/install-deps.sh

$(ASAN_DIR)/build.ninja: | deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_SANITIZE=ON

# A test that hangs is stopped after ten minutes and, like any failed test, run once more: on a
# heavily loaded machine a thread test has been seen to stall once in thousands of runs.
test: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600 --repeat until-pass:2

# The player users run is built as the benchmarks are (-O3): GCC at -O2 leaves the pixel loops'
# short inner loops rolled, and compositing or pens through a palette then take 1.4-2.3 times as
# long. Configuring on every run also moves an older build folder over to that type.
run: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)
	@# The demo opens its window: without a desktop it gets a virtual one.
	if [ -n "$$DISPLAY" ]; then ./$(REL_DIR)/marivelleplayer $(REL_DIR)/demo.mva; \
	else xvfb-run -a ./$(REL_DIR)/marivelleplayer $(REL_DIR)/demo.mva; fi

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_TESTS=OFF -DMV_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
