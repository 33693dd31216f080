// The scene of the layer benchmarks: a 1920 x 1080 picture with layers of 64 x 64 images (opaque,
// masked and alpha in turn) at scattered places, once on the player's side (a display showing the
// picture with layers on, the images as brushes) and once as pixman images and places.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <cstring>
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

namespace layerbench {

// Provides the same test scene to several benchmarks in two forms, one drawn by the player and one
// by pixman. Colours, mask, alpha and places are computed from coordinates and indexes alone, so
// both forms get matching content without sharing memory. Layer i shows image i % 3 on both sides,
// and later layers lie over earlier ones. The player's form only builds the scene and leaves the
// drawing to the benchmark, while pixman's form brings its own drawing for the whole picture or
// one rectangle.
constexpr int32_t kWidth = 1920, kHeight = 1080, kSide = 64;

// Each channel is cut to 8 bits, so the ramps wrap instead of spilling into the next channel. The
// three images use the seeds 0, 40 and 80. With x = 1, y = 2 and seed 40 the result is red 47,
// green 130, blue 43.
inline uint32_t colourAt(int32_t x, int32_t y, uint32_t seed)
{
    return ((uint32_t(x) * 7 + seed) & 0xFF) << 16 | ((uint32_t(y) * 5 + seed * 3) & 0xFF) << 8 |
           ((uint32_t(x + y) + seed) & 0xFF);
}

// A disc of radius 28 in the middle of the square: inside the mask, and the alpha ramp's peak.
inline bool inDisc(int32_t x, int32_t y)
{
    const int32_t dx = x - kSide / 2, dy = y - kSide / 2;
    return dx * dx + dy * dy <= 28 * 28;
}

// A slanted ramp that wraps at 256: (63, 0) gives 252, and (63, 63) gives 441 - 256 = 185.
inline uint8_t alphaAt(int32_t x, int32_t y)
{
    return uint8_t((x * 4 + y * 3) % 256);
}

// Spreads the layers by a multiplicative hash whose unsigned product may wrap. x is at most 1855
// and y at most 1015, so each image lies wholly inside the picture and needs no clipping. Layer 0
// is at (0, 0), layer 1 at (1265, 879).
inline void placeOf(int32_t i, int32_t *x, int32_t *y)
{
    const uint32_t h = uint32_t(i) * 2654435761u;
    *x = int32_t(h % uint32_t(kWidth - kSide));
    *y = int32_t((h >> 16) % uint32_t(kHeight - kSide));
}

// What a lock yields: the token that the unlock needs, the first byte, and the distance in bytes
// from one row to the next.
struct Planes {
    uintptr_t token;
    uint8_t *bytes;
    int32_t row;
};

// The caller has to pass the token to gfx_UnlockBitmap once it is done with the bytes.
inline Planes lock(EngineBitmap *bm)
{
    Planes p{};
    p.token = gfx_LockBitmap(bm, &p.bytes, &p.row, 1);
    return p;
}

// The player's side: a display showing the picture, layers on, three brushes and the layers.
struct PlayerScene {
    VMState *vm = nullptr;
    DisplayRecord *display = nullptr;
    BGPicNode *picture = nullptr;
    // The destructor unlinks and frees each brush in here. A benchmark that makes a further brush
    // for this scene can push it here and leave the cleanup to the scene.
    std::vector<BrushNode *> brushes;

    explicit PlayerScene(int32_t layers)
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
        display->backgroundCopy.pixels = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, kWidth, kHeight, 0x204060);
        display->backBuffer.pixels = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        disp_SetCurrentDisplay(display);
        // Layers go to the current output, so this must come before the loop that adds them.
        disp_SetCurrentOutput(&picture->target);
        // Kind 0 stays plain, kind 1 gets a mask and kind 2 an alpha channel; a brush has at most
        // one of the two.
        for (int32_t kind = 0; kind < 3; ++kind) {
            EngineBitmap *pixels = gfx_AllocPixelBitmap(kSide, kSide, 0, nullptr);
            for (int32_t y = 0; y < kSide; ++y)
                for (int32_t x = 0; x < kSide; ++x)
                    gfx_WritePixel(pixels, x, y, colourAt(x, y, uint32_t(kind) * 40), 0);
            EngineBitmap *mask = nullptr, *alpha = nullptr;
            if (kind == 1) {
                mask = gfx_AllocMask(nullptr, kSide, kSide, 1, nullptr, 0);
                for (int32_t y = 0; y < kSide; ++y)
                    for (int32_t x = 0; x < kSide; ++x)
                        if (inDisc(x, y))
                            gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
            } else if (kind == 2) {
                alpha = gfx_AllocAlpha(kSide, kSide, 1, nullptr, 0);
                // The alpha values are written straight into the locked memory, so rows are
                // stepped by the bitmap's own row length, which need not be 64.
                Planes p = lock(alpha);
                for (int32_t y = 0; y < kSide; ++y)
                    for (int32_t x = 0; x < kSide; ++x)
                        p.bytes[y * p.row + x] = alphaAt(x, y);
                gfx_UnlockBitmap(p.token);
            }
            auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
            // Brush ids start at 1, which fits the i % 3 + 1 used for the layers below.
            b->header.id = kind + 1;
            b->bitmaps = {pixels, mask, alpha, nullptr, nullptr};
            b->width = b->height = kSide;
            b->depth = 32;
            b->transparentColor = -1;
            brush_AppendNode(b);
            brushes.push_back(b);
        }
        for (int32_t i = 0; i < layers; ++i) {
            int32_t x, y;
            placeOf(i, &x, &y);
            // Layers 0, 1 and 2 get brushes 1, 2 and 3, and layer 3 starts again with brush 1.
            ObjectId id{i % 3 + 1, nullptr};
            layer_AddImageLayer(vm, OBJ_BRUSH, &id, 0, 0, x, y, kSide, kSide, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW, 0);
        }
    }

    // The current output and display are cleared before their objects are freed. The picture goes
    // before the brushes its layers show, and the VM goes last because deleting the picture still
    // takes it.
    ~PlayerScene()
    {
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        bgpic_DeleteBGPic(vm, picture);
        for (BrushNode *b : brushes) {
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            os_Free(b);
        }
        gfx_FreePixelBitmap(display->backgroundCopy.pixels);
        gfx_FreePixelBitmap(display->backBuffer.pixels);
        os_Free(display);
        vm_CloseState(vm);
    }
};

// pixman's side: the same background, images and places.
struct PixmanScene {
    // These vectors hold the pixels the pixman images point at, since pixman makes no copy. They
    // must not be resized once the images exist.
    std::vector<uint32_t> background, target;
    std::vector<uint32_t> opaque, masked, alpha;  // alpha premultiplied
    std::vector<uint32_t> maskBits;
    pixman_image_t *bg, *dst, *images[3], *mask;
    int32_t layers;

    explicit PixmanScene(int32_t n) : layers(n)
    {
        background.assign(size_t(kWidth) * kHeight, 0xFF204060u);
        target.assign(background.size(), 0);
        opaque.resize(kSide * kSide);
        masked.resize(kSide * kSide);
        alpha.resize(kSide * kSide);
        // One bit a pixel in 32-bit words: 2 words a row, 128 in all. This matches the stride of 8
        // bytes given to the mask image.
        maskBits.assign(size_t(kSide / 32) * kSide, 0);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                opaque[size_t(y * kSide + x)] = 0xFF000000u | colourAt(x, y, 0);
                masked[size_t(y * kSide + x)] = 0xFF000000u | colourAt(x, y, 40);
                const uint32_t c = colourAt(x, y, 80), a = alphaAt(x, y);
                // OVER expects colours already multiplied by their alpha. A red of 200 at alpha
                // 128 becomes 200 * 128 / 255 = 100, and at alpha 0 the whole pixel is 0.
                const uint32_t r = ((c >> 16) & 0xFF) * a / 255, g = ((c >> 8) & 0xFF) * a / 255, b = (c & 0xFF) * a / 255;
                alpha[size_t(y * kSide + x)] = a << 24 | r << 16 | g << 8 | b;
                // The leftmost pixel is the lowest bit of its word, pixman's a1 order on
                // little-endian machines. Pixel (33, 1) is bit 1 of word 3.
                if (inDisc(x, y))
                    maskBits[size_t(y * (kSide / 32) + x / 32)] |= 1u << (x % 32);
            }
        bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, background.data(), kWidth * 4);
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
        images[0] = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, opaque.data(), kSide * 4);
        images[1] = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, masked.data(), kSide * 4);
        // Only this image has a format with alpha; the other two ignore their top byte.
        images[2] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, alpha.data(), kSide * 4);
        mask = pixman_image_create_bits(PIXMAN_a1, kSide, kSide, maskBits.data(), kSide / 8);
    }
    ~PixmanScene()
    {
        // The images are released here, before the members holding their pixels are destroyed.
        for (pixman_image_t *i : {bg, dst, images[0], images[1], images[2], mask})
            pixman_image_unref(i);
    }
    // The stack composed over one rectangle of the picture only: the background and each image
    // that meets it, cut to it.
    void runRect(int32_t rx, int32_t ry, int32_t rw, int32_t rh)
    {
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, rx, ry, 0, 0, rx, ry, rw, rh);
        for (int32_t i = 0; i < layers; ++i) {
            int32_t x, y;
            placeOf(i, &x, &y);
            // The overlap of the layer and the rectangle, with x1 and y1 just past its end. For a
            // 65 x 64 rectangle at (900, 500) and a layer at (880, 480), x runs from 900 to 944,
            // so sx is 20 and w is 44.
            const int32_t x0 = x > rx ? x : rx, y0 = y > ry ? y : ry;
            const int32_t x1 = x + kSide < rx + rw ? x + kSide : rx + rw, y1 = y + kSide < ry + rh ? y + kSide : ry + rh;
            // A layer that only touches the rectangle's edge has x0 equal to x1 and is skipped as
            // well.
            if (x0 >= x1 || y0 >= y1)
                continue;
            const int32_t sx = x0 - x, sy = y0 - y, w = x1 - x0, h = y1 - y0;
            switch (i % 3) {
            case 0:
                pixman_image_composite32(PIXMAN_OP_SRC, images[0], nullptr, dst, sx, sy, 0, 0, x0, y0, w, h);
                break;
            case 1:
                // The mask gets the same offset as the image, or the disc would slide against its
                // picture when the left or top is cut off.
                pixman_image_composite32(PIXMAN_OP_OVER, images[1], mask, dst, sx, sy, sx, sy, x0, y0, w, h);
                break;
            default:
                pixman_image_composite32(PIXMAN_OP_OVER, images[2], nullptr, dst, sx, sy, 0, 0, x0, y0, w, h);
                break;
            }
        }
    }

    // Draws the background first and then the layers in index order, so a later layer covers an
    // earlier one just as in runRect.
    void run()
    {
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        for (int32_t i = 0; i < layers; ++i) {
            int32_t x, y;
            placeOf(i, &x, &y);
            switch (i % 3) {
            case 0:
                pixman_image_composite32(PIXMAN_OP_SRC, images[0], nullptr, dst, 0, 0, 0, 0, x, y, kSide, kSide);
                break;
            case 1:
                pixman_image_composite32(PIXMAN_OP_OVER, images[1], mask, dst, 0, 0, 0, 0, x, y, kSide, kSide);
                break;
            default:
                pixman_image_composite32(PIXMAN_OP_OVER, images[2], nullptr, dst, 0, 0, 0, 0, x, y, kSide, kSide);
                break;
            }
        }
    }
};

}  // namespace layerbench
