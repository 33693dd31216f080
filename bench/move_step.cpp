// One step of a move of a 128 x 128 masked brush across a 1024 x 768 picture with layers off: the
// union of the old and the new place copied from the clean background into the work picture, the
// brush drawn into it, and the union copied into the display's buffer and to a window of a
// private Xvfb. Beside it, memcpy of the union rectangle's rows four times, the bare memory
// traffic of the same step. A step must stay far below the 16.7 ms of a frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_x11window.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/move.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768, kSide = 128, kSpeed = 10, kY = 300;

struct Scene {
    VMState *vm = nullptr;
    benchwin::Window *window = nullptr;
    EngineBitmap *pixels = nullptr, *mask = nullptr;
    MoveState move{};
    bool ready = false;

    Scene()
    {
        window = &benchwin::WindowOf(kWidth, kHeight);
        if (!window->open)
            return;
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_ResetDrawStyles();
        vm = vm_OpenState();
        DisplayRecord *d = window->display;
        d->layersOn = 0;
        d->selection.targetType = SELTARGET_DISPLAY;
        disp_SetCurrentDisplay(d);
        disp_SetCurrentOutput(&window->picture.target);
        pixels = gfx_AllocPixelBitmap(kSide, kSide, 0, nullptr);
        mask = gfx_AllocMask(nullptr, kSide, kSide, 1, nullptr, 0);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                gfx_WritePixel(pixels, x, y, uint32_t(x * 0x20301 + y * 0x10203), 0);
                const int32_t dx = x - kSide / 2, dy = y - kSide / 2;
                if (dx * dx + dy * dy <= 60 * 60)
                    gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
            }
        move.vm = vm;
        move.objectType = OBJ_BRUSH;
        move.image = BitmapSet{pixels, mask, nullptr, nullptr, nullptr};
        move.transparentPen = -1;
        move.width = move.height = kSide;
        move.depth = 32;
        move.embedded = 1;  // the record is the bench's own
        ready = move_SaveBackground(&move) == 0 && restart(0, kWidth - kSide) == 0;
    }

    // A new path from x to the far edge; the drawn place stays where the last step left it.
    int32_t restart(int32_t from, int32_t to)
    {
        move_FreePath(&move);
        move.x = move.drawnX = from;
        move.y = move.drawnY = kY;
        move.endX = to;
        move.endY = kY;
        move.startSpeed = kSpeed;
        move.curve = MOVECURVE_STRAIGHT;
        return move_SetupPath(&move);
    }

    ~Scene()
    {
        if (!vm)
            return;
        move_FreeMove(&move, 1);
        gfx_FreePixelBitmap(pixels);
        gfx_FreeMask(mask);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        vm_CloseState(vm);
    }
};

void stepMoves(benchmark::State &state, bool toWindow)
{
    Scene scene;
    if (!scene.ready) {
        state.SkipWithError("no window on the private server");
        return;
    }
    // A batched display draws its buffers and leaves the window alone.
    scene.window->display->refreshBatched = toWindow ? 0 : 1;
    for (auto _ : state) {
        int32_t done = 0;
        if (move_Step(&scene.move, &done) != 0) {
            state.SkipWithError("step failed");
            break;
        }
        if (done && scene.restart(scene.move.x, scene.move.x == 0 ? kWidth - kSide : 0) != 0) {
            state.SkipWithError("no path");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (toWindow)
        XSync(scene.window->Record()->display, False);
    scene.window->display->refreshBatched = 0;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_MoveStep(benchmark::State &state)
{
    stepMoves(state, false);
}
BENCHMARK(BM_MoveStep);

void BM_MoveStepToWindow(benchmark::State &state)
{
    stepMoves(state, true);
}
BENCHMARK(BM_MoveStepToWindow);

// The union of two places kSpeed apart, copied row by row four times between 1024-wide pictures.
void BM_MemcpyUnionFourTimes(benchmark::State &state)
{
    constexpr int32_t unionWidth = kSide + kSpeed;
    std::vector<uint32_t> a(size_t(kWidth) * kHeight, 0x123456), b(a.size(), 0), c(a.size(), 0), d(a.size(), 0);
    int32_t x = 0;
    for (auto _ : state) {
        uint32_t *from[] = {a.data(), b.data(), c.data(), d.data()};
        uint32_t *to[] = {b.data(), c.data(), d.data(), a.data()};
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t y = kY; y < kY + kSide; ++y)
                std::memcpy(to[k] + size_t(y) * kWidth + size_t(x), from[k] + size_t(y) * kWidth + size_t(x),
                            size_t(unionWidth) * sizeof(uint32_t));
        x = x + kSpeed + unionWidth > kWidth ? 0 : x + kSpeed;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemcpyUnionFourTimes);

}  // namespace
