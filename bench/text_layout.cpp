// Laying out a 100 KB paragraph with a tag every 20 words in Bitstream Vera Sans at 20 pixels,
// wrapped at 600, beside a loop that measures the same characters with FreeType alone (warm
// caches both: the engine's glyph cache filled, FreeType's face loaded once); and the same text
// unwrapped at 100 KB and 1 MB, whose cost per byte must not grow. The tags are colours, which
// keep the engine's glyph cache; a bold variant shows what uncached bold glyphs add.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "bench_freetype.h"

#include <string>
#include <vector>

#include "gfx/gfx_position.h"
#include "gfx/palette/pal.h"
#include "text/font.h"
#include "text/ttf.h"
#include "text/txt.h"
#include "vm/vm.h"

namespace {

std::string paragraph(size_t bytes, bool boldTags)
{
    const char *open = boldTags ? "[b]" : "[color=$FF0000]";
    const char *close = boldTags ? "[/b]" : "[/color]";
    static const char *const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs",
                                        "while", "layout", "measures", "every", "word", "it", "meets"};
    std::string s;
    bool bold = false;
    for (size_t n = 0; s.size() < bytes; ++n) {
        if (n % 20 == 0 && n) {
            s += bold ? close : open;
            bold = !bold;
        }
        s += words[n % std::size(words)];
        s += ' ';
    }
    return s;
}

// The paragraph without its tags: what FreeType alone measures.
std::string untagged(const std::string &text)
{
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') {
            i = text.find(']', i);
            continue;
        }
        s += text[i];
    }
    return s;
}

struct Setup {
    VMState *vm = nullptr;
    FontHandle *font = nullptr;
    TextDrawData data{};
    std::string text;
    std::vector<char> output;
    bool ok = false;
    explicit Setup(size_t bytes, bool boldTags = false) : text(paragraph(bytes, boldTags)), output(text.size() + 2)
    {
        vm = vm_OpenState();
        ok = font_Init(nullptr) == 0 &&
             font_OpenFont(":::default_sans", 20, 1, 0, 0, 0, nullptr, nullptr, nullptr, &font) == 0;
        txt_InitTextDrawData(&data);
        data.encoding = ENCODING_ISO8859_1;
        data.style.flags = NORMAL;
        data.style.font = font;
    }
    ~Setup()
    {
        font_FreeAll();
        vm_CloseState(vm);
    }
    int32_t lay(int32_t wrap)
    {
        TextRun *runs = nullptr;
        BulletLabel *labels = nullptr;
        uint32_t stack[4];
        int32_t x = 0, y = 0, blank = 0;
        const int32_t e = txt_LayoutText(vm, &data, text.c_str(), output.data(), stack, 4, 0, 0, 0, 0, wrap, 0, LEFT,
                                         PALETTEMODE_REMAP, &runs, &labels, &x, &y, &blank);
        benchmark::DoNotOptimize(runs);
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        return e;
    }
};

void layout(benchmark::State &state, size_t bytes, int32_t wrap, bool boldTags = false)
{
    Setup s(bytes, boldTags);
    if (!s.ok || s.lay(wrap)) {
        state.SkipWithError("layout");
        return;
    }
    for (auto _ : state)
        s.lay(wrap);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.text.size()));
}

void BM_Layout_Wrapped100K(benchmark::State &state) { layout(state, 100 * 1024, 600); }
void BM_Layout_Wrapped100K_Bold(benchmark::State &state) { layout(state, 100 * 1024, 600, true); }
void BM_Layout_Unwrapped100K(benchmark::State &state) { layout(state, 100 * 1024, 0); }
void BM_Layout_Unwrapped1M(benchmark::State &state) { layout(state, 1024 * 1024, 0); }

// FreeType alone: each character's index, its glyph loaded and its advance and extent added.
void BM_FreeTypeOnly_Measure100K(benchmark::State &state)
{
    Setup s(100 * 1024);
    const std::string plain = untagged(s.text);
    FreeTypeVera ft(s.ok ? s.font : nullptr);
    if (!ft.ok) {
        state.SkipWithError("freetype");
        return;
    }
    FT_Face face = ft.face;
    for (auto _ : state) {
        int64_t x = 0, maxX = 0;
        for (const char c : plain) {
            if (FT_Load_Glyph(face, FT_Get_Char_Index(face, uint8_t(c)), FT_LOAD_NO_AUTOHINT))
                continue;
            const FT_Glyph_Metrics &m = face->glyph->metrics;
            maxX = std::max<int64_t>(maxX, x + ((m.horiBearingX + m.width) >> 6));
            x += face->glyph->advance.x >> 6;
        }
        benchmark::DoNotOptimize(maxX);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.text.size()));
}

}  // namespace

BENCHMARK(BM_Layout_Wrapped100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOnly_Measure100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_Wrapped100K_Bold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_Unwrapped100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_Unwrapped1M)->Unit(benchmark::kMillisecond);
