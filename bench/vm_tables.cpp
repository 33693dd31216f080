// Raw table access and string interning: the hot paths of the interpreter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_program.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// Joins prefix and number, so Name("field", 7) gives "field7". The longest prefix used here has 11
// characters, which leaves ample room in the 48 bytes; a longer text would be cut by snprintf, and
// keys meant to differ could then become equal.
std::string Name(const char *prefix, int i)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s%d", prefix, i);
    return text;
}

// Ties a VM state to a scope, so each benchmark starts with a fresh state and closes it on
// leaving. Don't copy it: both copies would close the same state.
struct OpenVM {
    VMState *L = vm_OpenState();
    ~OpenVM() { vm_CloseState(L); }
};

void BM_TableGetArrayHit(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 1024, 0);
    // Every key is filled before timing, so the loop below only meets keys that are present.
    for (int k = 1; k <= 1024; k++)
        vm_SetNumber(vm_TableSetNumber(vm.L, t, k), k);
    VMValue key;
    double sum = 0;
    int k = 0;
    for (auto _ : state) {
        // The mask wraps the counter and the + 1 makes it 1-based: k = 0 gives key 1, k = 1023
        // gives 1024, k = 1024 gives 1 again. It works because 1024 is a power of two.
        vm_SetNumber(&key, double((k++ & 1023) + 1));
        sum += vm_TableGet(t, &key)->value.number;
    }
    // Using the sum keeps the compiler from dropping the lookups as dead code.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetArrayHit);

void BM_TableGetNumberArrayHit(benchmark::State &state)
{
    // The interpreter's integer fast path.
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 1024, 0);
    for (int k = 1; k <= 1024; k++)
        vm_SetNumber(vm_TableSetNumber(vm.L, t, k), k);
    double sum = 0;
    int k = 0;
    // The same key sequence as BM_TableGetArrayHit, but passed as a plain integer with no VMValue
    // to build.
    for (auto _ : state)
        sum += vm_TableGetNumber(t, (k++ & 1023) + 1)->value.number;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetNumberArrayHit);

void BM_TableSetArrayHit(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 1024, 0);
    VMValue key;
    int k = 0;
    for (auto _ : state) {
        vm_SetNumber(&key, double((k & 1023) + 1));
        // The key was built from k before this increment, so key 1 receives 0 on the first pass
        // and 1024 on the second.
        vm_SetNumber(vm_TableSet(vm.L, t, &key), k++);
    }
}
BENCHMARK(BM_TableSetArrayHit);

void BM_TableGetKeyZero(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 8, 2);
    // Stored once up front so that the timed lookups find an entry.
    vm_SetNumber(vm_TableSetNumber(vm.L, t, 0), 1);
    VMValue key;
    vm_SetNumber(&key, 0);
    double sum = 0;
    for (auto _ : state)
        sum += vm_TableGet(t, &key)->value.number;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetKeyZero);

void BM_TableSetKeyZero(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 8, 2);
    VMValue key;
    vm_SetNil(&key);  // the nil key stands for 0
    double n = 0;
    for (auto _ : state)
        vm_SetNumber(vm_TableSet(vm.L, t, &key), n++);
}
BENCHMARK(BM_TableSetKeyZero);

// Makes the strings "field0" to "field(n-1)" in L ahead of timing, so callers measure table work
// and not string creation. The values refer to strings of L, so use them only while L is open.
std::vector<VMValue> StringKeys(VMState *L, int n)
{
    std::vector<VMValue> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        std::string s = Name("field", i);
        vm_SetObject(&keys[size_t(i)], VT_STRING, vm_NewString(L, s.data(), s.size()));
    }
    return keys;
}

void BM_TableGetStringKey(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 0, 0);
    std::vector<VMValue> keys = StringKeys(vm.L, 64);
    for (size_t i = 0; i < keys.size(); i++)
        vm_SetNumber(vm_TableSet(vm.L, t, &keys[i]), double(i));
    size_t i = 0;
    double sum = 0;
    for (auto _ : state)
        sum += vm_TableGetString(t, vm_AsString(&keys[i++ & 63]))->value.number;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetStringKey);

void BM_TableSetStringKey(benchmark::State &state)
{
    OpenVM vm;
    VMTable *t = vm_TableNew(vm.L, 0, 0);
    std::vector<VMValue> keys = StringKeys(vm.L, 64);
    size_t i = 0;
    // The table starts empty: the first 64 iterations insert the keys, and later ones overwrite
    // them.
    for (auto _ : state) {
        vm_SetNumber(vm_TableSet(vm.L, t, &keys[i & 63]), double(i));
        i++;
    }
}
BENCHMARK(BM_TableSetStringKey);

// Each round puts n number keys and n string keys, in turn, into a table created with no room:
// Arg(16) makes 32 entries.
void BM_TableGrowFromEmpty(benchmark::State &state)
{
    OpenVM vm;
    std::vector<VMValue> keys = StringKeys(vm.L, int(state.range(0)));
    for (auto _ : state) {
        // Create no other VM object between here and the unlinking below, which assumes t is still
        // the head of rootList.
        VMTable *t = vm_TableNew(vm.L, 0, 0);
        for (size_t i = 0; i < keys.size(); i++) {
            vm_SetNumber(vm_TableSetNumber(vm.L, t, int32_t(i + 1)), double(i));
            vm_SetNumber(vm_TableSet(vm.L, t, &keys[i]), double(i));
        }
        // No collector runs here: unlink and free the table at once.
        vm.L->global->rootList = t->header.next;
        vm_TableFree(vm.L, t);
    }
}
BENCHMARK(BM_TableGrowFromEmpty)->Arg(16)->Arg(1024);

void BM_InternExistingString(benchmark::State &state)
{
    OpenVM vm;
    std::vector<std::string> texts;
    for (int i = 0; i < 256; i++) {
        texts.push_back(Name("identifier_", i));
        // Creates each string once beforehand, so the timed calls ask for text the VM already has.
        vm_NewString(vm.L, texts.back().data(), texts.back().size());
    }
    size_t i = 0;
    for (auto _ : state) {
        const std::string &s = texts[i++ & 255];
        benchmark::DoNotOptimize(vm_NewString(vm.L, s.data(), s.size()));
    }
}
BENCHMARK(BM_InternExistingString);

void BM_InternLongString(benchmark::State &state)
{
    OpenVM vm;
    std::string text(size_t(state.range(0)), 'x');
    vm_NewString(vm.L, text.data(), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(vm_NewString(vm.L, text.data(), text.size()));
}
BENCHMARK(BM_InternLongString)->Arg(32)->Arg(4096);

void BM_InternNewStrings(benchmark::State &state)
{
    // Fresh strings each round: the table grows and every string is created once.
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; i++)
        texts.push_back(Name("s", i));
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap, so that the state can be closed while the clock is stopped; a local would
        // be destroyed after the last ResumeTiming.
        auto *vm = new OpenVM;
        state.ResumeTiming();
        for (const std::string &s : texts)
            benchmark::DoNotOptimize(vm_NewString(vm->L, s.data(), s.size()));
        state.PauseTiming();
        delete vm;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InternNewStrings);

} // namespace

namespace {

// A table keyed by long texts: ("x" repeated 200) .. i for i = 1 .. n, as a script builds it.
// With every byte of long strings hashed the time grows with n; 10^5 and 10^6 should be about
// ten times apart.
std::string LongKeysListing(int n)
{
    // r0, r1 and r2 hold counter, limit and step for forstep. The moves place copies in r7 and r8
    // for concat, leaving prefix and counter in place for the next pass.
    return "  newtable r5, 0, 0\n"
           "  loadconst r6, \"" + std::string(200, 'x') + "\"\n"
           "  loadconst r0, 1\n"
           "  loadconst r1, " + std::to_string(n) + "\n"
           "  loadconst r2, 1\n"
           "  jump next\n"
           "body:\n"
           "  move r7, r6\n"
           "  move r8, r0\n"
           "  concat r9, r7, r8\n"
           "  setindex r5, r9, r0\n"
           "next:\n"
           "  forstep r0, body\n"
           "  return r0, values=1\n";
}

void BM_TableOfLongStringKeys(benchmark::State &state)
{
    const std::string listing = LongKeysListing(int(state.range(0)));
    for (auto _ : state) {
        // A new program each time means an empty table, and its set-up and tear-down count in the
        // measure.
        bench::Program p(listing);
        benchmark::DoNotOptimize(p.Run());
    }
    // Counts keys as items, so linear growth shows as the same items per second for both sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableOfLongStringKeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
