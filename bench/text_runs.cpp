// Rendering a laid-out paragraph of 2,000 characters in Bitstream Vera Sans at 20 pixels,
// anti-aliased and wrapped at 800, into a text image (plain text: an alpha channel alone), beside
// a loop that only uses FreeType for the same glyphs at the same places into one coverage buffer
// (warm caches both: the engine's glyph cache filled, FreeType's renderings made once); and the
// same paragraph with borders of 1, 8 and 64, reported per glyph beside the (2b + 1)^2 coverage
// sums each glyph's border costs at least.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "bench_freetype.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "text/font.h"
#include "text/ttf.h"
#include "text/txt.h"
#include "text/txt_runs.h"
#include "vm/vm.h"

namespace {

constexpr size_t kChars = 2000;
constexpr int32_t kWrap = 800;

std::string paragraph()
{
    static const char *const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs",
                                        "while", "text", "renders", "every", "run", "it", "meets"};
    std::string s;
    for (size_t n = 0; s.size() < kChars; ++n) {
        s += words[n % std::size(words)];
        s += ' ';
    }
    s.resize(kChars);
    return s;
}

struct Laid {
    VMState *vm = nullptr;
    FontHandle *font = nullptr;
    TextDrawData data{};
    std::string text = paragraph();
    std::vector<char> output;
    TextRun *runs = nullptr;
    BulletLabel *labels = nullptr;
    int32_t glyphs = 0;
    bool ok = false;

    explicit Laid(int32_t border)
    {
        vm = vm_OpenState();
        if (font_Init(nullptr) || font_OpenFont(":::default_sans", 20, 1, 0, 0, 0, nullptr, nullptr, nullptr, &font))
            return;
        txt_InitTextDrawData(&data);
        data.encoding = ENCODING_ISO8859_1;
        data.style.flags = ANTIALIAS | (border ? EDGE : 0);
        data.style.color = 0xFFFFFF;
        data.style.borderColor = 0x000080;
        data.style.borderSize = border;
        data.style.font = font;
        output.assign(text.size() + 2, 0);
        std::vector<uint32_t> stack(16);
        int32_t endX, endY, blank;
        if (txt_LayoutText(vm, &data, text.c_str(), output.data(), stack.data(), 16, 0, 0, 0, 0, kWrap, 0, LEFT,
                           PALETTEMODE_PEN, &runs, &labels, &endX, &endY, &blank))
            return;
        for (TextRun *r = runs; r; r = r->next)
            glyphs += r->length;
        ok = true;
    }
    ~Laid()
    {
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        font_FreeAll();
        vm_CloseState(vm);
    }
    int32_t render() const
    {
        TextImage image{};
        const int32_t rc = txt_RenderRuns(const_cast<TextDrawData *>(&data), 0, kWrap, 1, LEFT, 0, runs, &image, 0, 0,
                                          nullptr, 0);
        gfx_FreeBitmapSet(&image.pixels, &image.mask, &image.alpha, &image.pens, &image.palette);
        return rc;
    }
};

void BM_RenderRuns_Paragraph(benchmark::State &state)
{
    Laid laid(0);
    if (!laid.ok || laid.render()) {
        state.SkipWithError("layout");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(laid.render());
    state.SetItemsProcessed(state.iterations() * laid.glyphs);
}

// The same glyphs with FreeType alone, at the runs' places, into one coverage buffer of the block:
// each character rendered once beforehand (the engine's glyph cache is warm too), then copied.
void BM_FreeTypeOnly_Paragraph(benchmark::State &state)
{
    Laid laid(0);
    FreeTypeVera ft(laid.ok ? laid.font : nullptr);
    if (!ft.ok) {
        state.SkipWithError("freetype");
        return;
    }
    struct Glyph {
        FT_Bitmap bitmap{};
        std::vector<uint8_t> bytes;
        int32_t left = 0, top = 0, advance = 0;
    };
    std::vector<Glyph> glyphs(256);
    for (uint32_t c = 0; c < 256; c++) {
        if (FT_Load_Char(ft.face, c, FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot slot = ft.face->glyph;
        Glyph &g = glyphs[c];
        g.bitmap = slot->bitmap;
        g.bytes.assign(slot->bitmap.buffer, slot->bitmap.buffer + size_t(slot->bitmap.rows) * size_t(std::abs(slot->bitmap.pitch)));
        g.bitmap.buffer = g.bytes.data();
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = int32_t(slot->advance.x >> 6);
    }
    int32_t width = 0, height = 0;
    for (TextRun *r = laid.runs; r; r = r->next) {
        width = std::max(width, r->x + r->metrics.inkWidth);
        height = std::max(height, r->y + laid.font->height + 1);
    }
    const int32_t baseline = laid.font->baseline;
    for (auto _ : state) {
        EngineBitmap *plane = gfx_AllocAlpha(width, height, 1, nullptr, 0);
        uint8_t *pixels = nullptr;
        int32_t bytesPerRow = 0;
        const uintptr_t token = gfx_LockBitmap(plane, &pixels, &bytesPerRow, 1);
        for (TextRun *r = laid.runs; r; r = r->next) {
            int32_t x = r->x;
            for (int32_t i = 0; i < r->length; i++) {
                const Glyph &g = glyphs[uint8_t(r->text[i])];
                ftCopyGlyph(g.bitmap, g.left, g.top, x, r->y + baseline, pixels, bytesPerRow, width, height);
                x += g.advance;
            }
        }
        gfx_UnlockBitmap(token);
        benchmark::DoNotOptimize(pixels);
        gfx_FreeAlpha(plane);
    }
    state.SetItemsProcessed(state.iterations() * laid.glyphs);
}

// Borders: time per glyph, and per one of the (2b + 1)^2 shifted coverage sums of a glyph.
void BM_RenderRuns_Border(benchmark::State &state)
{
    const int32_t b = int32_t(state.range(0));
    Laid laid(b);
    if (!laid.ok || laid.render()) {
        state.SkipWithError("layout");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(laid.render());
    const double sums = double(2 * b + 1) * double(2 * b + 1);
    state.SetItemsProcessed(state.iterations() * laid.glyphs);
    state.counters["sums_per_glyph"] = sums;
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(state.iterations()) * laid.glyphs * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_sum"] = benchmark::Counter(double(state.iterations()) * laid.glyphs * sums * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_RenderRuns_Paragraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOnly_Paragraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderRuns_Border)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
// Size 64 sums 16,641 shifted coverages a glyph: one iteration is seconds long.
BENCHMARK(BM_RenderRuns_Border)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
