// The accumulating soft edge of anti-aliased text at sizes 1, 2, 7 and 8 on a 1024 x 64 coverage,
// beside the floor: a plain loop that clears the sums and adds the same (2r + 1)^2 shifted copies
// of the plane into 32-bit sums, without dividing or storing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gfx_bitmap.h"
#include "text/txt_glyph.h"

namespace {

constexpr int32_t kW = 1024, kH = 64;

// Holds the same coverage twice, as a plain array for the floor and as an engine bitmap for the
// real routine. The sums need 2r more columns and rows than the plane, and have one to spare: at r
// = 8 they are 1041 x 81, while the furthest copy ends at column 1039 and row 79.
struct Rig {
    int32_t r, accW, accH;
    EngineBitmap *coverage, *alpha;
    std::vector<uint32_t> acc;
    std::vector<uint8_t> plane;
    explicit Rig(int32_t size) : r(size), accW(kW + 2 * size + 1), accH(kH + 2 * size + 1)
    {
        plane.resize(size_t(kW * kH));
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                plane[size_t(y * kW + x)] = uint8_t((x * 13 + y * 7) % 97 < 40 ? 0 : (x * 31 + y * 17) & 0xFF);
        coverage = gfx_AllocAlpha(kW, kH, 1, nullptr, 0);
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(coverage, &p, &row, 1);
        // Copied row by row because the bitmap's row step may differ from kW.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(p + y * row, &plane[size_t(y * kW)], size_t(kW));
        gfx_UnlockBitmap(t);
        alpha = gfx_AllocAlpha(accW, accH, 1, nullptr, 0);
        acc.resize(size_t(accW * accH));
    }
    ~Rig()
    {
        gfx_FreeAlpha(alpha);
        gfx_FreeAlpha(coverage);
    }
};

void BM_BuildEdgeAlpha(benchmark::State &state)
{
    Rig rig(int32_t(state.range(0)));
    for (auto _ : state) {
        txt_BuildEdgeAlpha(rig.coverage, rig.acc.data(), nullptr, rig.alpha, rig.r, 0, 0, kW, kH, kW, kH, rig.accW,
                           rig.accH, rig.accW, rig.accH, 0, 0, 1);
        benchmark::DoNotOptimize(rig.acc.data());
        benchmark::ClobberMemory();
    }
}

void BM_ShiftedSumsFloor(benchmark::State &state)
{
    Rig rig(int32_t(state.range(0)));
    // Size 1 makes 3 x 3 = 9 copies, size 8 makes 17 x 17 = 289.
    const int32_t span = 2 * rig.r + 1;
    for (auto _ : state) {
        // Sums left from the last iteration would otherwise keep growing. At size 8 one can reach
        // 289 * 255 = 73,695, too much for 16 bits.
        std::memset(rig.acc.data(), 0, rig.acc.size() * sizeof(uint32_t));
        for (int32_t i = 0; i < span; i++)
            for (int32_t j = 0; j < span; j++)
                for (int32_t y = 0; y < kH; y++) {
                    // The two pointers lead into separate vectors, so __restrict holds and the
                    // compiler may vectorise the inner loop.
                    const uint8_t *__restrict s = &rig.plane[size_t(y * kW)];
                    uint32_t *__restrict a = &rig.acc[size_t((y + j) * rig.accW + i)];
                    for (int32_t x = 0; x < kW; x++)
                        a[x] += s[x];
                }
        benchmark::DoNotOptimize(rig.acc.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_BuildEdgeAlpha)->Arg(1)->Arg(2)->Arg(7)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShiftedSumsFloor)->Arg(1)->Arg(2)->Arg(7)->Arg(8)->Unit(benchmark::kMicrosecond);
