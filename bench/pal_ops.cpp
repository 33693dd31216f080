// The palette worker on a full-HD palette brush: the free-pen scan and the depth clip beside a
// bare loop over the same bytes, and the cost of one pen operation on a palette object.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/palette/pal_ops.h"
#include "gfx/palette/pal_standard.h"
#include "image/brush/brush.h"
#include "vm/vm.h"

namespace {

constexpr int32_t W = 1920, H = 1080;

struct Setup {
    VMState *L = vm_OpenState();
    BrushNode brush{};
    Setup()
    {
        brush.header.id = 1;
        brush.width = W;
        brush.height = H;
        brush.depth = 8;
        brush.transparentColor = -1;
        brush.bitmaps.pens = gfx_AllocPenPlane(W, H, 1);
        brush.bitmaps.palette = static_cast<uint32_t *>(os_Alloc(1024, 1));
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(brush.bitmaps.pens, &p, &row, 1);
        // Every pen but 200 in use, spread over the picture.
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                uint8_t v = uint8_t((x * 7 + y * 13) & 255);
                p[int64_t(y) * row + x] = v == 200 ? 201 : v;
            }
        gfx_UnlockBitmap(t);
        brush_AppendNode(&brush);
        uint32_t colors[256] = {};
        IntegerOrNil id{1, 0};
        pal_AddPalette(&id, colors, 8, -1, nullptr, 0, 0, nullptr);
    }
    ~Setup()
    {
        brush_RemoveNode(&brush);
        gfx_FreeBitmapSetSlots(&brush.bitmaps);
        pal_FreeAllPalettes(L);
        vm_CloseState(L);
    }
};

void BM_GetFreePen(benchmark::State &state)
{
    Setup s;
    ObjectId id{1, nullptr};
    for (auto _ : state) {
        int32_t pen = -2;
        pal_RunPaletteOperation(s.L, OBJ_BRUSH, &id, 0, PALOP_GETFREEPEN, nullptr, 0, -1, nullptr, 0, 0, 0, 0, 0, &pen);
        benchmark::DoNotOptimize(pen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_GetFreePen);

// The same scan as a bare loop over the locked plane: what the worker cannot go below.
void BM_GetFreePenBareLoop(benchmark::State &state)
{
    Setup s;
    for (auto _ : state) {
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(s.brush.bitmaps.pens, &p, &row, 0);
        bool used[256] = {};
        for (int32_t y = 0; y < H; y++) {
            const uint8_t *r = p + int64_t(y) * row;
            for (int32_t x = 0; x < W; x++)
                used[r[x]] = true;
        }
        gfx_UnlockBitmap(t);
        int32_t pen = -1;
        for (int32_t i = 0; i < 256; i++)
            if (!used[i]) {
                pen = i;
                break;
            }
        benchmark::DoNotOptimize(pen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_GetFreePenBareLoop);

// SetDepth(7) without remapping: every pen from 128 up becomes the clip pen (after the first
// round only the comparisons remain).
void BM_SetDepthClip(benchmark::State &state)
{
    Setup s;
    ObjectId id{1, nullptr};
    vm_NewTable(s.L);
    vm_PushCString(s.L, "remap");
    vm_PushNumber(s.L, 0);
    vm_SetTable(s.L, 1);
    for (auto _ : state) {
        s.brush.depth = 8;
        pal_RunPaletteOperation(s.L, OBJ_BRUSH, &id, 1, PALOP_SETDEPTH, nullptr, 7, -1, nullptr, 0, 0, 0, 0, 0,
                                nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_SetDepthClip);

// One SetPalettePen as the worker runs it: the lookup, the pen check and the store.
void BM_SetPalettePen(benchmark::State &state)
{
    Setup s;
    ObjectId id{1, nullptr};
    int32_t pen = 0;
    for (auto _ : state) {
        pal_RunPaletteOperation(s.L, OBJ_PALETTE, &id, 0, PALOP_SETPEN, nullptr, 0, -1, nullptr, 0, pen, 0x123456, 0, 0,
                                nullptr);
        pen = (pen + 1) & 255;
    }
}
BENCHMARK(BM_SetPalettePen);

}  // namespace
