// Drawing 10,000 Latin characters in Bitstream Vera Sans at 20 pixels, anti-aliased, into an
// 8-bit plane: the TrueType engine (uncached, cached, bold, slanted) beside a loop that only
// calls FreeType (char index, load, render, copy at the same pen positions).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "bench_freetype.h"

#include <string>
#include <vector>

#include "gfx/gfx_bitmap.h"
#include "text/font.h"
#include "text/ttf.h"

namespace {

// Draws 100 lines of 100 Latin-1 characters into a 1400 x 2400 alpha plane, through the engine's
// ttf_RenderText or through a plain FreeType loop, and reports characters per second. Both sides
// start from a Setup, which opens the font, allocates the plane and builds the text before timing
// starts. The benchmark functions differ just in the cache and style values they pass on.
constexpr int32_t kLines = 100, kPerLine = 100, kWidth = 1400, kLineHeight = 24;

std::string latinLine(int32_t line)
{
    static const std::string words = "The quick brown fox jumps over the lazy dog; \xC0 bient\xF4t, na\xEFve caf\xE9! ";
    std::string s;
    for (int32_t i = 0; s.size() < size_t(kPerLine); i++)
        s.push_back(words[size_t(line + i) % words.size()]);
    return s;
}

struct Setup {
    FontHandle font{};
    EngineBitmap *plane = nullptr;
    std::vector<std::string> lines;
    bool ok = false;
    explicit Setup(uint32_t cache)
    {
        font.scaleX = font.scaleY = 1.0;
        // The font is opened once ttf_Init has returned 0; from ttf_OpenFont it is 1 that means
        // success.
        ok = ttf_Init() == 0 && ttf_OpenFont("Bitstream Vera Sans", 20, cache, 0, &font) == 1;
        plane = gfx_AllocAlpha(kWidth, kLines * kLineHeight, 1, nullptr, 0);
        for (int32_t i = 0; i < kLines; i++)
            lines.push_back(latinLine(i));
    }
    ~Setup()
    {
        if (ok)
            ttf_CloseFont(&font);
        gfx_FreeAlpha(plane);
        ttf_Shutdown();
    }
};

void engine(benchmark::State &state, uint32_t cache, uint32_t style)
{
    Setup s(cache);
    if (!s.ok) {
        state.SkipWithError("font");
        return;
    }
    BitmapSet target{};
    target.alpha = s.plane;
    for (auto _ : state)
        for (int32_t i = 0; i < kLines; i++)
            ttf_RenderText(&s.font, &target, 0, i * kLineHeight, s.lines[size_t(i)].data(), kPerLine,
                           style | FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, nullptr, -1);
    state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}

void BM_TtfRender_Uncached(benchmark::State &state) { engine(state, 0, 0); }
void BM_TtfRender_Cached(benchmark::State &state) { engine(state, 1, 0); }
void BM_TtfRender_Bold(benchmark::State &state) { engine(state, 1, FONTSTYLE_BOLD); }
void BM_TtfRender_Italic(benchmark::State &state) { engine(state, 1, FONTSTYLE_ITALIC); }

// The same work with FreeType alone: the face at the engine's pixel size, each glyph loaded,
// optionally emboldened or sheared, rendered and copied where it is set.
void peer(benchmark::State &state, uint32_t style)
{
    Setup s(0);
    FreeTypeVera ft(s.ok ? &s.font : nullptr);
    if (!ft.ok) {
        state.SkipWithError("freetype");
        return;
    }
    FT_Face face = ft.face;
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    // Locked once around the whole loop, so locking stays out of the time.
    const uintptr_t token = gfx_LockBitmap(s.plane, &pixels, &bytesPerRow, 1);
    const int32_t height = kLines * kLineHeight;
    for (auto _ : state)
        for (int32_t i = 0; i < kLines; i++) {
            int32_t x = 0;
            // The engine is given the top of a line; FreeType's bitmap_top counts from the
            // baseline, so that is added here.
            const int32_t y = i * kLineHeight + s.font.baseline;
            for (const char c : s.lines[size_t(i)]) {
                // The cast keeps accented letters positive where char is signed: byte 0xE9 must
                // reach FreeType as 233.
                const FT_UInt index = FT_Get_Char_Index(face, uint8_t(c));
                // Loaded without rendering, because bold and italic change the outline and must
                // come before FT_Render_Glyph makes a bitmap of it.
                if (FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT))
                    continue;
                FT_GlyphSlot slot = face->glyph;
                // The strength is the em size in 1/64 pixel over 24: a 20-pixel em gives 1280 / 24
                // = 53, about 0.8 pixel.
                if (style & FONTSTYLE_BOLD)
                    FT_Outline_Embolden(&slot->outline, FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24);
                if (style & FONTSTYLE_ITALIC) {
                    // In 16.16 fixed point 0x6000 is 0.375, so a point 16 pixels above the
                    // baseline moves 6 to the right.
                    FT_Matrix m{0x10000, 0x6000, 0, 0x10000};
                    FT_Outline_Transform(&slot->outline, &m);
                }
                if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL))
                    continue;
                ftCopyGlyph(slot->bitmap, slot->bitmap_left, slot->bitmap_top, x, y, pixels, bytesPerRow, kWidth, height);
                // Advances are in 1/64 pixel and the shift drops the fraction: 736, or 11.5
                // pixels, moves the pen 11.
                x += int32_t(slot->advance.x >> 6);
            }
        }
    gfx_UnlockBitmap(token);
    state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}

void BM_FreeTypeOnly(benchmark::State &state) { peer(state, 0); }
void BM_FreeTypeOnly_Bold(benchmark::State &state) { peer(state, FONTSTYLE_BOLD); }
void BM_FreeTypeOnly_Italic(benchmark::State &state) { peer(state, FONTSTYLE_ITALIC); }

}  // namespace

BENCHMARK(BM_TtfRender_Uncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TtfRender_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TtfRender_Bold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TtfRender_Italic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOnly_Bold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOnly_Italic)->Unit(benchmark::kMillisecond);
