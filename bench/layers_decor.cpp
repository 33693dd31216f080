// The layer pass with shadows and borders: a 1920 x 1080 picture with 100 opaque 64 x 64 layers,
// each with a shadow of radius 10 (size 6, south-east) and a border of 10, composed in a full
// redraw into the display's back buffer: with warm caches (the planes built once) and cold (the
// shadow and border planes dropped before every redraw). Beside it pixman composites the same
// prebuilt planes at the same places: SRC of the background, OVER of the shadow colour through
// the shadow plane, OVER of the border colour through the border plane, SRC of the image.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "vm/vm.h"

namespace {

// Builds one scene of decorated layers for the player and one for pixman, and times a full redraw
// of each. Both take the layer places from the same function of the layer index, so the two sides
// draw at the same spots. The pixman scene briefly creates a player scene and copies the shadow
// and border planes out of its first layer, which works because the player's constructor ends with
// a redraw. The player scene also sets the current display and output, and clears them again in
// its destructor.
constexpr int32_t kWidth = 1920, kHeight = 1080, kSide = 64, kLayers = 100;
constexpr uint32_t kShadowColour = 0x000000, kBorderColour = 0x00C000;

// Scatters the layers with a multiplicative hash whose unsigned product may wrap. x lies in 30 to
// 1825 and y in 30 to 985, so the shadow, which spans from 14 pixels before the image to 90 after
// its origin, stays inside the picture. Layer 0 lands at (30, 30) and layer 1 at (1671, 381).
void placeOf(int32_t i, int32_t *x, int32_t *y)
{
    const uint32_t h = uint32_t(i) * 2654435761u;
    *x = 30 + int32_t(h % uint32_t(kWidth - kSide - 60));
    *y = 30 + int32_t((h >> 16) % uint32_t(kHeight - kSide - 60));
}

// Owns the VM, the display record, the picture and the brush that all the layers show. Building it
// leaves the display and the picture's target as the current ones.
struct PlayerScene {
    VMState *vm = nullptr;
    DisplayRecord *display = nullptr;
    BGPicNode *picture = nullptr;
    BrushNode *brush = nullptr;

    PlayerScene()
    {
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_ResetDrawStyles();
        vm = vm_OpenState();
        ObjectId did{1, nullptr};
        display = disp_NewDisplayRecord(&did);
        EngineBitmap *bg = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        gfx_FillBitmapRect(bg, 0, 0, kWidth, kHeight, 0x204060);
        ObjectId pid{1, nullptr};
        bgpic_AllocNode(&pid, 0, kWidth, kHeight, kWidth, nullptr, bg, nullptr, -1, nullptr, nullptr, nullptr, 32,
                        nullptr, nullptr, nullptr, 0, "", &picture);
        display->bgpic = picture;
        display->layersOn = 1;
        display->selection.targetType = SELTARGET_DISPLAY;
        // The background copy gets the same colour as the picture itself. Both display bitmaps are
        // allocated here by hand, and the destructor frees them by hand.
        display->backgroundCopy.pixels = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, kWidth, kHeight, 0x204060);
        display->backBuffer.pixels = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        disp_SetCurrentDisplay(display);
        // The call that adds a layer is not told which picture to use, so the output has to be
        // selected before the loop below.
        disp_SetCurrentOutput(&picture->target);
        EngineBitmap *pixels = gfx_AllocPixelBitmap(kSide, kSide, 0, nullptr);
        // Red grows with x and green with y in steps of 4, up to 252 at 63, so neither runs over
        // into the next channel.
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                gfx_WritePixel(pixels, x, y, uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x80, 0);
        brush = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
        brush->header.id = 1;
        brush->bitmaps = {pixels, nullptr, nullptr, nullptr, nullptr};
        brush->width = brush->height = kSide;
        brush->depth = 32;
        brush->transparentColor = -1;
        // The brush must be in the list under id 1 before the layers are added, because they name
        // it by that id.
        brush_AppendNode(brush);
        DrawTags tags;
        gfx_GetDefaultDrawTags(&tags);
        tags.shadow = ShadowStyle{1, kShadowColour, 0, 6, 3, 10.0, 10.0 / 3.0};
        tags.border = BorderStyle{1, kBorderColour, 10, 0};
        for (int32_t i = 0; i < kLayers; ++i) {
            int32_t x, y;
            placeOf(i, &x, &y);
            ObjectId id{1, nullptr};
            layer_AddImageLayer(vm, OBJ_BRUSH, &id, 0, 0, x, y, kSide, kSide, nullptr, &tags, nullptr, nullptr,
                                nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW, 0);
        }
        // This first redraw, outside any timing, makes the planes, so the warm benchmark finds
        // them ready and the pixman scene can copy them.
        redraw();
    }

    void redraw()
    {
        gfx_RedrawDisplayRect(vm, display, &picture->target, nullptr, 0, 0, kWidth, kHeight, REDRAW_NOSPRITES);
    }

    // Layer numbers start at 1, and the walk ends at the first number without a layer. Only the
    // shadow and border are named in the flags, so the next redraw has to make these two again.
    void dropCaches()
    {
        for (int32_t i = 1; mvLayer *l = layer_GetNthLayer(&picture->target, i); ++i)
            layer_RebuildStyleImages(l, LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER);
    }

    // The order matters: the current output and display are cleared before their objects go, the
    // picture is deleted before the brush its layers show, and the VM is closed last because
    // deleting the picture still takes it.
    ~PlayerScene()
    {
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        bgpic_DeleteBGPic(vm, picture);
        brush_RemoveNode(brush);
        gfx_FreeBitmapSetSlots(&brush->bitmaps);
        os_Free(brush);
        gfx_FreePixelBitmap(display->backgroundCopy.pixels);
        gfx_FreePixelBitmap(display->backBuffer.pixels);
        os_Free(display);
        vm_CloseState(vm);
    }
};

void BM_PlayerDecorWarm(benchmark::State &state)
{
    PlayerScene scene;
    for (auto _ : state) {
        scene.redraw();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLayers);
}
BENCHMARK(BM_PlayerDecorWarm)->Unit(benchmark::kMillisecond);

void BM_PlayerDecorCold(benchmark::State &state)
{
    PlayerScene scene;
    for (auto _ : state) {
        // Dropping the planes happens inside the timed loop, so its own cost counts as part of the
        // cold redraw.
        scene.dropCaches();
        scene.redraw();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLayers);
}
BENCHMARK(BM_PlayerDecorCold)->Unit(benchmark::kMillisecond);

// An a8 copy of a plane of the player's.
std::vector<uint8_t> planeBytes(EngineBitmap *plane, int32_t w, int32_t h, int32_t *stride)
{
    *stride = (w + 3) & ~3;
    // The stride is the width rounded up to a multiple of 4, as pixman wants it: 104 and 84 stay
    // as they are, 85 would give 88. The vector starts as zeros, which is also the result if the
    // plane can't be locked.
    std::vector<uint8_t> out(size_t(*stride) * size_t(h));
    uint8_t *p = nullptr;
    int32_t row = 0;
    const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 0);
    // The plane's own row length can differ from the new stride, so each byte is placed by row and
    // column instead of copying one block.
    for (int32_t y = 0; t && y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[size_t(y * *stride + x)] = p[size_t(y) * size_t(row) + size_t(x)];
    if (t)
        gfx_UnlockBitmap(t);
    return out;
}

// pixman's side, with the planes the player built for its first layer.
struct PixmanScene {
    // pixman does not copy these pixels, it only points at them. The vectors must therefore keep
    // their size and place as long as the images exist.
    std::vector<uint32_t> background, target, image;
    std::vector<uint8_t> shadowBytes, borderBytes;
    pixman_image_t *bg, *dst, *img, *shadow, *border, *shadowFill, *borderFill;
    int32_t shadowW, shadowH, borderW, borderH;

    PixmanScene()
    {
        // This scene ends with the constructor and takes its planes along, hence the byte copies
        // below.
        PlayerScene player;
        // One layer's planes serve for all, since every layer has the same brush, size and style.
        LayerImage *rec = layer_GetNthLayer(&player.picture->target, 1)->data[LAYERDATA_SCREEN];
        int32_t ss = 0, bs = 0;
        // The shadow plane has 20 pixels on each side of the image, 10 for the border and 10 for
        // the radius: 64 + 40 = 104. The border plane has 10 on each side: 84.
        shadowW = shadowH = kSide + 20 + 20;
        borderW = borderH = kSide + 20;
        shadowBytes = planeBytes(rec->shadowMask, shadowW, shadowH, &ss);
        borderBytes = planeBytes(rec->borderAlpha, borderW, borderH, &bs);
        background.assign(size_t(kWidth) * kHeight, 0xFF204060u);
        target.assign(background.size(), 0);
        image.resize(size_t(kSide) * kSide);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                image[size_t(y * kSide + x)] = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x80;
        bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, background.data(), kWidth * 4);
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
        img = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, image.data(), kSide * 4);
        shadow = pixman_image_create_bits(PIXMAN_a8, shadowW, shadowH, reinterpret_cast<uint32_t *>(shadowBytes.data()),
                                          ss);
        border = pixman_image_create_bits(PIXMAN_a8, borderW, borderH, reinterpret_cast<uint32_t *>(borderBytes.data()),
                                          bs);
        // pixman colours have 16 bits a channel, so the border's green 0xC0 is doubled to 0xC0C0.
        const pixman_color_t black{0, 0, 0, 0xFFFF}, green{0, 0xC0C0, 0, 0xFFFF};
        shadowFill = pixman_image_create_solid_fill(&black);
        borderFill = pixman_image_create_solid_fill(&green);
    }
    ~PixmanScene()
    {
        for (pixman_image_t *i : {bg, dst, img, shadow, border, shadowFill, borderFill})
            pixman_image_unref(i);
    }
    void run()
    {
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        for (int32_t i = 0; i < kLayers; ++i) {
            int32_t x, y;
            placeOf(i, &x, &y);
            // The shadow's origin is the image's, less the margin of 20, plus the shift of 6. For
            // layer 0 at (30, 30) the shadow starts at (16, 16) and the border at (20, 20).
            pixman_image_composite32(PIXMAN_OP_OVER, shadowFill, shadow, dst, 0, 0, 0, 0, x - 20 + 6, y - 20 + 6,
                                     shadowW, shadowH);
            pixman_image_composite32(PIXMAN_OP_OVER, borderFill, border, dst, 0, 0, 0, 0, x - 10, y - 10, borderW,
                                     borderH);
            // The image comes last and replaces what the shadow and border left beneath it.
            pixman_image_composite32(PIXMAN_OP_SRC, img, nullptr, dst, 0, 0, 0, 0, x, y, kSide, kSide);
        }
    }
};

void BM_PixmanDecor(benchmark::State &state)
{
    PixmanScene scene;
    for (auto _ : state) {
        scene.run();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLayers);
}
BENCHMARK(BM_PixmanDecor)->Unit(benchmark::kMillisecond);

}  // namespace
