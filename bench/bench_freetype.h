// FreeType alone, the peer of the text benchmarks: Bitstream Vera Sans opened at the pixel size
// of an open engine font, and a rendered glyph copied into an 8-bit plane where it is set.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "text/font.h"
#include "text/ttf.h"

struct FreeTypeVera {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool ok = false;
    // engineFont: a TrueType font the engine opened, NULL when it could not (ok stays false).
    explicit FreeTypeVera(FontHandle *engineFont)
    {
        if (!engineFont || FT_Init_FreeType(&lib))
            return;
        if (FT_New_Memory_Face(lib, ttf_VeraSans, ttf_VeraSansSize, 0, &face))
            return;
        FT_Set_Pixel_Sizes(face, static_cast<FT_Face>(ttf_GetFace(engineFont))->size->metrics.x_ppem, 0);
        ok = true;
    }
    ~FreeTypeVera()
    {
        if (face)
            FT_Done_Face(face);
        if (lib)
            FT_Done_FreeType(lib);
    }
    FreeTypeVera(const FreeTypeVera &) = delete;
    FreeTypeVera &operator=(const FreeTypeVera &) = delete;
};

// A rendered glyph bitmap (left and top against the pen and the baseline) at pen (x, baseline)
// into a width x height plane, its non-zero bytes only, cut to the plane.
inline void ftCopyGlyph(const FT_Bitmap &bm, int32_t left, int32_t top, int32_t x, int32_t baseline, uint8_t *pixels,
                        int32_t bytesPerRow, int32_t width, int32_t height)
{
    for (uint32_t row = 0; row < bm.rows; row++) {
        const int32_t py = baseline - top + int32_t(row);
        if (py < 0 || py >= height)
            continue;
        for (uint32_t col = 0; col < bm.width; col++) {
            const int32_t px = x + left + int32_t(col);
            const uint8_t v = bm.buffer[row * uint32_t(bm.pitch) + col];
            if (px >= 0 && px < width && v)
                pixels[size_t(py) * size_t(bytesPerRow) + size_t(px)] = v;
        }
    }
}
