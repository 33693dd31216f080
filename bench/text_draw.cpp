// Drawing 10,000 characters of Bitstream Vera Sans at 20 pixels, anti-aliased, into a selected
// brush: plain text down the fast path (the font engine straight into the brush), the same text
// behind one colour tag down the general path (layout, run renderer, blit), each beside a loop
// that uses FreeType alone for the same glyphs at the same places and blends the colour through
// their coverage into the same pixels. Argument: the engine's glyph cache on (1) or off (0).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "bench_freetype.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_target.h"
#include "text/font.h"
#include "text/ttf.h"
#include "text/txt.h"
#include "text/txt_draw.h"
#include "vm/vm.h"

namespace {

// The 10,000 drawn characters are these 100 lines of 100; drawing starts at y = 4, so all the
// lines fit the 2500-pixel height while the font's line height is at most 24.
constexpr int32_t kLines = 100;
constexpr int32_t kPerLine = 100;
constexpr int32_t kWidth = 1400, kHeight = 2500;
constexpr uint32_t kColor = 0x2050C0;

// Builds the lines from a word list whose counter runs on across lines, so they begin at different
// words.
std::string block()
{
    static const char *const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs",
                                        "while", "text", "draws", "every", "line", "it", "meets"};
    std::string s, line;
    // The string grows only by whole lines of 101 bytes: at 99 lines it holds 9,999 and the loop
    // goes on, at 100 it holds 10,100 and stops.
    for (size_t n = 0; int32_t(s.size()) < kLines * (kPerLine + 1);) {
        line += words[n++ % std::size(words)];
        line += ' ';
        if (int32_t(line.size()) >= kPerLine) {
            // The last word is cut at the hundredth character and its rest dropped, which keeps
            // every line the same length.
            line.resize(size_t(kPerLine));
            s += line;
            s += '\n';
            line.clear();
        }
    }
    // Without its last newline the text has 99 line breaks and 10,099 bytes.
    s.pop_back();
    return s;
}

// Owns the VM, font and pixels and makes the pixels the selected output for its lifetime. The
// constructor returns early on failure with ok still false, so callers test ok before they draw.
struct Brush {
    VMState *vm = nullptr;
    FontHandle *font = nullptr;
    EngineBitmap *pixels = nullptr;
    RenderTarget target{};
    SelectionState saved{};
    std::string text = block();
    bool ok = false;

    explicit Brush(uint32_t cache)
    {
        vm = vm_OpenState();
        if (font_Init(nullptr) ||
            font_OpenFont(":::default_sans", 20, cache, 0, 0, 0, nullptr, nullptr, nullptr, &font))
            return;
        pixels = gfx_AllocPixelBitmap(kWidth, kHeight, 0, nullptr);
        if (!pixels)
            return;
        gfx_FillBitmapRect(pixels, 0, 0, kWidth, kHeight, 0xFFFFFF);
        gfx_InitRenderTarget(&target, OBJ_BRUSH, nullptr, 0, nullptr, pixels, nullptr, nullptr, nullptr, kWidth,
                             kHeight, 0, 1);
        target.prepared = 1;
        DisplayRecord *d = gfx_SpareDisplay();
        // The selection is copied before it is overwritten, so that the destructor can put it
        // back.
        saved = d->selection;
        d->selection.targetType = SELTARGET_PIXELS;
        d->selection.pixels = pixels;
        disp_SetCurrentOutput(&target);
        ok = true;
    }
    ~Brush()
    {
        // The selection and the current output let go of the pixels before these are freed.
        gfx_SpareDisplay()->selection = saved;
        disp_SetCurrentOutput(nullptr);
        if (pixels)
            gfx_FreePixelBitmap(pixels);
        font_FreeAll();
        vm_CloseState(vm);
    }
    // Draws t with its corner at (4, 4), the pen start of the FreeType loop too, and returns 0 on
    // success. The record is built anew for each call, and its two buffers are released afterwards
    // so that repeated draws don't pile them up.
    int32_t draw(const std::string &t) const
    {
        TextDrawData data{};
        txt_InitTextDrawData(&data);
        data.encoding = ENCODING_ISO8859_1;
        data.style.flags = ANTIALIAS;
        data.style.color = kColor;
        data.style.font = font;
        data.text = const_cast<char *>(t.c_str());
        data.image.x = 4;
        data.image.y = 4;
        const int32_t rc = txt_DrawText(vm, 0, nullptr, &data, OBJ_TEXTOUT, 0, 0, nullptr, nullptr, 0, nullptr);
        os_Free(data.breakWords);
        os_Free(data.tabChoices);
        return rc;
    }
};

void drawLoop(benchmark::State &state, bool tagged)
{
    Brush b(uint32_t(state.range(0)));
    // The tag names the same colour as kColor, so both paths paint alike; change the two together.
    const std::string text = tagged ? "[color=$2050C0]" + b.text + "[/color]" : b.text;
    // This first draw is the check for failure and also runs before timing starts, so a glyph
    // cache that is on is already filled.
    if (!b.ok || b.draw(text)) {
        state.SkipWithError("draw");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(b.draw(text));
    state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}

void BM_TextDraw_Fast(benchmark::State &state)
{
    drawLoop(state, false);
}

void BM_TextDraw_General(benchmark::State &state)
{
    drawLoop(state, true);
}

// FreeType alone: each character rendered once beforehand, then per glyph the coverage blends
// the colour into the brush's pixels at the same pen positions as the draw.
void BM_FreeTypeBlend(benchmark::State &state)
{
    Brush b(uint32_t(state.range(0)));
    FreeTypeVera ft(b.ok ? b.font : nullptr);
    if (!ft.ok) {
        state.SkipWithError("freetype");
        return;
    }
    struct Glyph {
        std::vector<uint8_t> bytes;
        int32_t width = 0, rows = 0, pitch = 0, left = 0, top = 0, advance = 0;
    };
    // Indexed by character code; entries that were not loaded stay empty with an advance of 0 and
    // so draw nothing.
    std::vector<Glyph> glyphs(256);
    for (uint32_t c = 32; c < 128; c++) {
        if (FT_Load_Char(ft.face, c, FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot slot = ft.face->glyph;
        Glyph &g = glyphs[c];
        g.width = int32_t(slot->bitmap.width);
        g.rows = int32_t(slot->bitmap.rows);
        g.pitch = slot->bitmap.pitch;
        // FreeType reuses the glyph slot on the next load, so the coverage is copied out, row
        // padding included.
        g.bytes.assign(slot->bitmap.buffer, slot->bitmap.buffer + size_t(g.rows) * size_t(std::abs(g.pitch)));
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // Advances come in 1/64 pixel: 704 >> 6 moves the pen 11 pixels.
        g.advance = int32_t(slot->advance.x >> 6);
    }
    // Baseline and line height come from the engine's font, which keeps the lines where the engine
    // puts them.
    const int32_t baseline = b.font->baseline, lineHeight = b.font->height;
    const uint32_t cr = kColor >> 16 & 0xFF, cg = kColor >> 8 & 0xFF, cb = kColor & 0xFF;
    for (auto _ : state) {
        PixelAccess access{};
        // The loop below writes whole 32-bit pixels, so no other pixel size will do.
        if (!gfx_BeginPixelAccess(b.pixels, 0, &access) || access.bytesPerPixel != 4) {
            state.SkipWithError("lock");
            break;
        }
        uint8_t *pixels = access.pixels;
        const int32_t bytesPerRow = access.pixelsPerRow * 4;
        int32_t x = 4, y = 4;
        for (char ch : b.text) {
            if (ch == '\n') {
                x = 4;
                y += lineHeight;
                continue;
            }
            // The cast keeps a char above 127 from becoming a negative index where char is signed.
            const Glyph &g = glyphs[uint8_t(ch)];
            for (int32_t row = 0; row < g.rows; row++) {
                // bitmap_top counts upwards from the baseline: with y = 4, baseline 19 and top 15,
                // row 0 lands on 8.
                const int32_t py = y + baseline - g.top + row;
                if (py < 0 || py >= kHeight)
                    continue;
                auto *dst = reinterpret_cast<uint32_t *>(pixels + size_t(py) * size_t(bytesPerRow));
                const uint8_t *cov = g.bytes.data() + size_t(row) * size_t(g.pitch);
                for (int32_t col = 0; col < g.width; col++) {
                    const int32_t px = x + g.left + col;
                    const uint32_t a = cov[col];
                    if (!a || px < 0 || px >= kWidth)
                        continue;
                    const uint32_t d = dst[px];
                    // The weights a and 255 - a add up to 255, so a channel can't spill into its
                    // neighbour. Red 32 at coverage 128 over white gives (32 * 128 + 255 * 127) /
                    // 255 = 143; at 255 it gives exactly 32.
                    const uint32_t r = (cr * a + (d >> 16 & 0xFF) * (255 - a)) / 255;
                    const uint32_t gg = (cg * a + (d >> 8 & 0xFF) * (255 - a)) / 255;
                    const uint32_t bb = (cb * a + (d & 0xFF) * (255 - a)) / 255;
                    // The top byte of the pixel is kept as it was.
                    dst[px] = (d & 0xFF000000u) | r << 16 | gg << 8 | bb;
                }
            }
            x += g.advance;
        }
        gfx_EndPixelAccess(&access);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kLines * kPerLine);
}

}  // namespace

BENCHMARK(BM_TextDraw_Fast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDraw_General)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// The argument reaches only the engine's font, not the glyph table this loop draws from, so one
// setting is enough.
BENCHMARK(BM_FreeTypeBlend)->Arg(1)->Unit(benchmark::kMillisecond);
