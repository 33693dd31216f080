// Texture tiling over rectangles.
#include "gfx/gfx_tile.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/gfx_style.h"
#include "image/brush/brush.h"
#include "vm/err/err_codes.h"

namespace {

// An offset into 0 .. size - 1. Taken as the remainder alone, a negative multiple of the size
// would become the size itself (a first tile of no width) and a row would end short of the
// rectangle; here every row starts inside the texture and tiles go on until the rectangle is
// covered.
int32_t wrap(int32_t offset, int32_t size)
{
    // A remainder in C++ takes the sign of the offset, so -3 in a texture of 10 gives -3 and then
    // 7, while -10 gives 0. The caller has already ruled out a size below 1.
    const int64_t r = int64_t(offset) % size;
    return int32_t(r < 0 ? r + size : r);
}

}  // namespace

// Lays tiles row by row. The tiles of the first row and column start at the wrapped offset, later
// ones at 0, and the last are cut at the rectangle's edge: width 25, texture width 10 and offset 7
// give tiles 3, 10, 10 and 2 wide.
int32_t gfx_TileBitmap(void *destinationPixels, EngineBitmap *destinationPens, int32_t x, int32_t y, int32_t width,
                       int32_t height, void *texturePixels, EngineBitmap *texturePens, const uint32_t *texturePalette,
                       int32_t offsetX, int32_t offsetY, int32_t textureWidth, int32_t textureHeight, uint32_t raw,
                       int32_t textureStride)
{
    // This has to come before wrap, which divides by the texture size.
    if (width < 1 || height < 1 || textureWidth < 1 || textureHeight < 1)
        return 0;
    const int32_t ox = wrap(offsetX, textureWidth), oy = wrap(offsetY, textureHeight);
    uint8_t *pens = nullptr;
    int32_t pensPerRow = 0;
    uintptr_t token = 0;
    if (raw) {
        if (!destinationPixels || (!texturePixels && !(texturePens && texturePalette)))
            return 0;
        // The texture pens are locked once for all raw tiles. The token stays 0 on every other
        // path, which is how the end of the function knows whether to unlock.
        if (!texturePixels && !(token = gfx_LockBitmap(texturePens, &pens, &pensPerRow, 0)))
            return ERR_LOCKBMAP;
    } else if (destinationPens ? !texturePens : !destinationPixels || (!texturePixels && !(texturePens && texturePalette))) {
        // A missing source or destination counts as nothing to draw, not as an error.
        return 0;
    }
    // The first tile whose lock is refused ends the tiling.
    int32_t rc = 0;
    // Both loops advance by the tile just laid, which is at least 1 pixel because sx and sy lie
    // inside the texture, so they come to an end.
    for (int32_t ty = 0; ty < height && !rc;) {
        const int32_t sy = ty ? 0 : oy;
        const int32_t h = std::min(textureHeight - sy, height - ty);
        for (int32_t tx = 0; tx < width && !rc;) {
            const int32_t sx = tx ? 0 : ox;
            const int32_t w = std::min(textureWidth - sx, width - tx);
            if (raw) {
                auto *dst = static_cast<uint32_t *>(destinationPixels);
                for (int32_t row = 0; row < h; row++) {
                    // The raw buffer holds just the rectangle, so x and y play no part here and a
                    // row is width words long.
                    uint32_t *d = dst + size_t(ty + row) * size_t(width) + size_t(tx);
                    if (texturePixels) {
                        const auto *s = static_cast<const uint32_t *>(texturePixels) +
                                        size_t(sy + row) * size_t(textureStride) + size_t(sx);
                        std::memcpy(d, s, size_t(w) * 4);
                    } else {
                        // Pen rows are stepped by the stride the lock returned; textureStride
                        // describes raw ARGB textures alone.
                        const uint8_t *s = pens + size_t(sy + row) * size_t(pensPerRow) + size_t(sx);
                        for (int32_t i = 0; i < w; i++)
                            d[i] = texturePalette[s[i]];
                    }
                }
            } else if (destinationPens) {
                // Destination pens come first: when both destinations are given, the pixels stay
                // untouched.
                rc = gfx_BlitPlane(texturePens, sx, sy, destinationPens, x + tx, y + ty, w, h, 0, 0);
            } else if (texturePixels) {
                rc = gfx_CopyPixels(static_cast<EngineBitmap *>(texturePixels), sx, sy,
                                    static_cast<EngineBitmap *>(destinationPixels), x + tx, y + ty, w, h);
            } else {
                rc = gfx_BlitPensToPixelsChecked(texturePens, sx, sy, static_cast<EngineBitmap *>(destinationPixels),
                                                 x + tx, y + ty, w, h, texturePalette, -1, nullptr, nullptr, nullptr,
                                                 0);
            }
            tx += w;
        }
        ty += h;
    }
    if (token)
        gfx_UnlockBitmap(token);
    return rc;
}

int32_t gfx_TileBrushTexture(VMState *vm, EngineBitmap *destinationPixels, EngineBitmap *destinationPens, int32_t x,
                             int32_t y, int32_t width, int32_t height, const ShapeStyle *fillStyle,
                             const double *matrix)
{
    BrushNode *brush = nullptr;
    if (int32_t rc = brush_FindBrush(vm, &fillStyle->textureBrush, &brush, 0))
        return rc;
    EngineBitmap *pixels = brush->bitmaps.pixels, *pens = brush->bitmaps.pens;
    int32_t tw = brush->width, th = brush->height;
    EngineBitmap *scaledPixels = nullptr, *scaledPens = nullptr;
    // A matrix with rotation or shear, or with both scales 1 or -1, leaves the brush at its own
    // size. Signs are dropped below, so a negative scale does not mirror the texture.
    if (matrix && matrix[1] == 0 && matrix[2] == 0 && !(std::fabs(matrix[0]) == 1 && std::fabs(matrix[3]) == 1)) {
        // The product is cut toward zero: a brush 5 wide at 0.5 becomes 2 wide, and one 1 wide
        // becomes 0 and draws nothing.
        const int32_t sw = gfx_DoubleToInt32(double(tw) * std::fabs(matrix[0]));
        const int32_t sh = gfx_DoubleToInt32(double(th) * std::fabs(matrix[3]));
        if (sw < 1 || sh < 1)
            return 0;
        const DisplayRecord *display = disp_GetCurrentDisplay();
        if (int32_t rc = gfx_ScaleBitmapSet(pixels, nullptr, nullptr, pens, 0, 0, nullptr, nullptr, tw, th, sw, sh,
                                            display ? display->smoothScale : 0, nullptr, &scaledPixels, nullptr,
                                            nullptr, &scaledPens))
            return rc;
        pixels = scaledPixels;
        pens = scaledPens;
        tw = sw;
        th = sh;
    }
    // The style's offsets are not scaled with the brush; they wrap at the scaled size.
    const int32_t rc = gfx_TileBitmap(destinationPixels, destinationPens, x, y, width, height, pixels, pens,
                                      brush->bitmaps.palette, fillStyle->textureX, fillStyle->textureY, tw, th, 0, 0);
    // This releases just the scaled copies. Without scaling both pointers are still null, and the
    // brush keeps its own bitmaps.
    gfx_FreeBitmapSet(&scaledPixels, nullptr, nullptr, &scaledPens, nullptr);
    return rc;
}
