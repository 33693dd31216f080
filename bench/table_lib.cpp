// The table library's sort and the collating compare, beside their peers:
//   Sort of 100,000 numbers          vs Python sorted()                    (bench/peers/table_sort.py)
//   Sort with a script order function vs Python sort(key=cmp_to_key(f))    (the same file)
//   loc_CollateCompare of 1M word pairs vs glibc strcoll_l in en_US.UTF-8  (both here)
// bench/compare_table.py runs both sides and prints the table.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

#include "bench_program.h"
#include "core/player/plr_libregistry.h"
#include "libs/locale/loc.h"
#include "libs/tbl.h"
#include "vm/chr.h"

namespace {

constexpr int kItems = 100000;

// The numbers the Python peer sorts too: a 31-bit linear congruential sequence.
std::vector<double> Numbers()
{
    std::vector<double> v;
    uint64_t x = 20260101;
    for (int i = 0; i < kItems; i++) {
        x = (x * 1103515245 + 12345) % 2147483648u;
        v.push_back(double(x) / 2147483648.0);
    }
    return v;
}

constexpr const char *kOrder = R"(
function main
  closure r0, lt
  setglobal r0, "lt"
  return
  function lt params=2
    testlt 1, r0, r1
    jump yes
    loadconst r2, 0
    return r2, values=1
  yes:
    loadconst r2, 1
    return r2, values=1
  end
end
)";

struct SortProgram {
    VMState *L = vm_OpenState();
    SortProgram()
    {
        vm_PushValue(L, VM_GLOBALSINDEX);
        table_Init(L);
        vm_SetTop(L, 0);
        mvtest::RunListing(L, kOrder);
        vm_SetTop(L, 0);
    }
    ~SortProgram()
    {
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
    }
    // Leaves on the stack: sort, the list, [the order function].
    void Prepare(const std::vector<double> &v, bool withFunction)
    {
        vm_SetTop(L, 0);
        vm_PushCString(L, "sort");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_NewTableSized(L, int(v.size()), 0);
        for (size_t i = 0; i < v.size(); i++) {
            vm_PushNumber(L, v[i]);
            vm_RawSetIndex(L, -2, int(i));
        }
        if (withFunction) {
            vm_PushCString(L, "lt");
            vm_GetTable(L, VM_GLOBALSINDEX);
        }
    }
    void Sort(bool withFunction)
    {
        if (vm_PCall(L, withFunction ? 2 : 1, 0, 0) != 0)
            throw std::runtime_error("sort failed");
    }
};

void SortNumbers(benchmark::State &state, bool withFunction)
{
    SortProgram p;
    const std::vector<double> v = Numbers();
    for (auto _ : state) {
        state.PauseTiming();
        p.Prepare(v, withFunction);
        state.ResumeTiming();
        p.Sort(withFunction);
    }
}

// Word pairs of Latin letters, about a third with an accented letter, many sharing a beginning.
std::vector<std::pair<std::string, std::string>> WordPairs()
{
    const char *letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "k", "l", "m", "n", "o", "p", "r", "s",
                             "t", "u", "w", "A", "B", "E", "S", "é", "è", "ü", "ö", "ñ", "ç", "Å", "ß"};
    std::mt19937 gen(99);
    auto word = [&](int n) {
        std::string w;
        for (int i = 0; i < n; i++)
            w += letters[gen() % (gen() % 3 ? 20 : 32)];
        return w;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 1000000; i++) {
        std::string a = word(3 + int(gen() % 8));
        std::string b = gen() % 2 ? a.substr(0, gen() % (a.size() + 1)) + word(int(gen() % 5)) : word(3 + int(gen() % 8));
        pairs.emplace_back(std::move(a), std::move(b));
    }
    return pairs;
}

const std::vector<std::pair<std::string, std::string>> &Pairs()
{
    static const auto pairs = WordPairs();
    return pairs;
}

void CollateCompare(benchmark::State &state)
{
    const auto &pairs = Pairs();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto &[a, b] : pairs)
            sum += loc_CollateCompare(a.c_str(), b.c_str(), 1);
        benchmark::DoNotOptimize(sum);
    }
}

void Strcoll(benchmark::State &state)
{
    locale_t loc = newlocale(LC_COLLATE_MASK, "en_US.UTF-8", nullptr);
    if (!loc) {
        state.SkipWithError("en_US.UTF-8 not installed");
        return;
    }
    const auto &pairs = Pairs();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto &[a, b] : pairs)
            sum += strcoll_l(a.c_str(), b.c_str(), loc) < 0;
        benchmark::DoNotOptimize(sum);
    }
    freelocale(loc);
}

}  // namespace

BENCHMARK_CAPTURE(SortNumbers, plain, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(SortNumbers, function, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CollateCompare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Strcoll)->Unit(benchmark::kMillisecond)->Iterations(5);
