// The call machinery: native commands called from a script, closures made and called, and
// coroutine resume/yield pairs. bench/peers/calls_native.py, calls_closures.py and
// calls_coroutines.py are the same programs in Python (bench/peers/run_peers.py times them).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench_program.h"

namespace {

// 10^7 calls of a native that does nothing with two arguments.
const char *const kNativeCalls = R"(
function main
  getglobal r5, "noop"
  loadconst r0, -1
  loadconst r1, 9999999
  loadconst r2, 1
  jump next
body:
  move r6, r5
  move r7, r0
  move r8, r0
  call r6, args=2, results=1
next:
  forstep r0, body
  return r0, values=1
end
)";

// 10^6 closures over one counter, each made and called once to bump it.
const char *const kClosures = R"(
function main
  loadconst r0, 0
  loadconst r1, -1
  loadconst r2, 999999
  loadconst r3, 1
  jump next
body:
  closure r4, bump, r0
  call r4, args=0, results=0
next:
  forstep r1, body
  return r0, values=1
  function bump upvalues=1
    getupvalue r0, u0
    add r0, r0, 1
    setupvalue r0, u0
    return
  end
end
)";

// 10^6 resume/yield pairs with a coroutine that yields a counter for ever.
const char *const kPingPong = R"(
function main
  getglobal r5, "resume"
  getglobal r9, "co"
  loadconst r0, -1
  loadconst r1, 999999
  loadconst r2, 1
  jump next
body:
  move r6, r5
  move r7, r9
  call r6, args=1, results=1
next:
  forstep r0, body
  return r6, values=1
end
)";

const char *const kCounter = R"(
  loadconst r0, 0
loop:
  getglobal r1, "yield"
  move r2, r0
  call r1, args=1, results=0
  add r0, r0, 1
  jump loop
  return
)";

int Noop(VMState *)
{
    return 0;
}

int Yield(VMState *L)
{
    return vm_Yield(L, vm_GetTop(L));
}

// resume(thread): the value the coroutine yields.
int Resume(VMState *L)
{
    VMState *co = vm_ToThread(L, 1);
    if (int code = vm_Resume(co, 0))
        return code;
    vm_MoveValues(co, L, 1);
    return 1;
}

struct Program : bench::Program {
    explicit Program(const char *listing)
    {
        main = Load(listing);
        SetGlobalNative("noop", Noop);
        SetGlobalNative("yield", Yield);
        SetGlobalNative("resume", Resume);
        // The coroutine of the ping-pong, kept as a global.
        VMValue counter = Load(kCounter);
        VMState *co = vm_NewThreadState(L);
        *co->top++ = counter;
        VMValue thread;
        vm_SetObject(&thread, VT_THREAD, co);
        SetGlobal("co", thread);
    }
};

void RunCalls(benchmark::State &state, const char *listing)
{
    Program p(listing);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

} // namespace

BENCHMARK_CAPTURE(RunCalls, native_calls, kNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunCalls, closures, kClosures)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunCalls, coroutines, kPingPong)->Unit(benchmark::kMillisecond)->Iterations(5);
