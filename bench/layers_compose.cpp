// The layer pass of a full redraw: a 1920 x 1080 picture with 100 or 1000 layers of 64 x 64
// images (opaque, masked and alpha in turn; 0 layers: the background copy alone) composed into
// the display's back buffer, beside
// pixman compositing the same images at the same places (SRC for the background and the opaque
// images, OVER through an a1 mask, OVER of premultiplied ARGB).
#include <benchmark/benchmark.h>

#include "layers_scene.h"

namespace {

using namespace layerbench;

void BM_PlayerFullRedraw(benchmark::State &state)
{
    PlayerScene scene(int32_t(state.range(0)));
    for (auto _ : state) {
        gfx_RedrawDisplayRect(scene.vm, scene.display, &scene.picture->target, nullptr, 0, 0, kWidth, kHeight,
                              REDRAW_NOSPRITES);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlayerFullRedraw)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PixmanFullRedraw(benchmark::State &state)
{
    PixmanScene scene(int32_t(state.range(0)));
    for (auto _ : state) {
        scene.run();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PixmanFullRedraw)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
