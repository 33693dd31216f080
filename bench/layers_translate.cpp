// TranslateLayer of the frontmost layer (an opaque square of 64 or 128 pixels a side) by one
// pixel to and fro among 1000 layers of 64 x 64 on a 1920 x 1080 picture: the command's redraw of
// the box over the old and the new place, beside pixman compositing the same stack over that
// box only. The time follows the box's area (compare the two sides, and the full redraw of
// layers_compose), not the picture's.
#include <benchmark/benchmark.h>

#include "layers/layer_order.h"
#include "layers_scene.h"

namespace {

using namespace layerbench;

constexpr int32_t kLayers = 1000, kMovedX = 900, kMovedY = 500;

void BM_PlayerTranslateLayer(benchmark::State &state)
{
    const int32_t side = int32_t(state.range(0));
    PlayerScene scene(kLayers);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(side, side, 0, nullptr);
    gfx_FillBitmapRect(pixels, 0, 0, side, side, 0xF08020);
    auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
    b->header.id = 4;
    b->bitmaps = {pixels, nullptr, nullptr, nullptr, nullptr};
    b->width = b->height = side;
    b->depth = 32;
    b->transparentColor = -1;
    brush_AppendNode(b);
    scene.brushes.push_back(b);
    ObjectId id{4, nullptr};
    layer_AddImageLayer(scene.vm, OBJ_BRUSH, &id, 0, 0, kMovedX, kMovedY, side, side, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW, 0);
    vm_PushNumber(scene.vm, kLayers + 1);
    int32_t dx = 1;
    for (auto _ : state) {
        if (layer_TranslateLayers(scene.vm, dx, 0) != 0) {
            state.SkipWithError("TranslateLayer failed");
            break;
        }
        dx = -dx;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (side + 1) * side);
}
BENCHMARK(BM_PlayerTranslateLayer)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_PixmanTranslateLayer(benchmark::State &state)
{
    const int32_t side = int32_t(state.range(0));
    PixmanScene scene(kLayers);
    std::vector<uint32_t> moved(size_t(side) * size_t(side), 0xFFF08020u);
    pixman_image_t *image = pixman_image_create_bits(PIXMAN_x8r8g8b8, side, side, moved.data(), side * 4);
    int32_t x = kMovedX, dx = 1;
    for (auto _ : state) {
        const int32_t left = dx > 0 ? x : x - 1;
        x += dx;
        scene.runRect(left, kMovedY, side + 1, side);
        pixman_image_composite32(PIXMAN_OP_SRC, image, nullptr, scene.dst, 0, 0, 0, 0, x, kMovedY, side, side);
        dx = -dx;
        benchmark::ClobberMemory();
    }
    pixman_image_unref(image);
    state.SetItemsProcessed(int64_t(state.iterations()) * (side + 1) * side);
}
BENCHMARK(BM_PixmanTranslateLayer)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
