// The general blit beside memcpy of the same rows: a plain Full HD blit into a display's drawing
// buffer, many 64 x 64 blits (what the blit's steps cost around a small copy), and a 640 x 480
// redraw of a display from its background.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "display/disp.h"
#include "gfx/gfx.h"

namespace {

// A display of the given size with its drawing and composed buffers, and a source picture.
struct Display {
    RenderTarget target{};
    DisplayRecord display{};
    EngineBitmap *source;
    int32_t w, h;
    Display(int32_t width, int32_t height) : w(width), h(height)
    {
        std::mt19937 rng(5);
        std::vector<uint32_t> words(size_t(w) * h);
        for (uint32_t &v : words)
            v = rng();
        source = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        display.backgroundCopy.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        display.backBuffer.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        gfx_WriteARGBPixels(words.data(), 0, 0, w * 4, source, 0, 0, w, h);
        gfx_WriteARGBPixels(words.data(), 0, 0, w * 4, display.backgroundCopy.pixels, 0, 0, w, h);
        gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, w, h, 24, 1);
        display.header.type = 21;
        display.selection.targetType = SELTARGET_DISPLAY;
        display.bgpic = reinterpret_cast<BGPicNode *>(&target);
    }
    ~Display()
    {
        gfx_FreePixelBitmap(source);
        gfx_FreePixelBitmap(display.backgroundCopy.pixels);
        gfx_FreePixelBitmap(display.backBuffer.pixels);
    }
};

// Row-by-row memcpy between the locked pixels of two bitmaps: the floor any copy of them has.
struct Rows {
    PixelAccess s{}, d{};
    Rows(EngineBitmap *source, EngineBitmap *destination)
    {
        gfx_BeginPixelAccess(source, PIXACCESS_READONLY, &s);
        gfx_BeginPixelAccess(destination, 0, &d);
    }
    ~Rows()
    {
        gfx_EndPixelAccess(&d);
        gfx_EndPixelAccess(&s);
    }
    void copy(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        for (int32_t r = 0; r < h; r++)
            std::memcpy(d.pixels + (intptr_t(y + r) * d.pixelsPerRow + x) * 4,
                        s.pixels + (intptr_t(y + r) * s.pixelsPerRow + x) * 4, size_t(w) * 4);
    }
};

void bytes(benchmark::State &state, int64_t perIteration)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * perIteration);
}

void BM_BlitFullHDIntoDrawingBuffer(benchmark::State &state)
{
    Display d(1920, 1080);
    disp_SetCurrentDisplay(&d.display);
    for (auto _ : state) {
        gfx_Blit(nullptr, d.source, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, d.w, d.h, d.w, d.h, d.w, d.h,
                 BLIT_DRAWBUFFER | BLIT_NOSHOW, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    disp_SetCurrentDisplay(nullptr);
    bytes(state, int64_t(d.w) * d.h * 4);
}
BENCHMARK(BM_BlitFullHDIntoDrawingBuffer)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFullHDRows(benchmark::State &state)
{
    Display d(1920, 1080);
    Rows rows(d.source, d.display.backgroundCopy.pixels);
    for (auto _ : state) {
        rows.copy(0, 0, d.w, d.h);
        benchmark::ClobberMemory();
    }
    bytes(state, int64_t(d.w) * d.h * 4);
}
BENCHMARK(BM_MemcpyFullHDRows)->Unit(benchmark::kMicrosecond);

// 64 x 64 blits over a 640 x 480 display, each to another place.
void BM_Blit64IntoDrawingBuffer(benchmark::State &state)
{
    Display d(640, 480);
    disp_SetCurrentDisplay(&d.display);
    int32_t i = 0;
    for (auto _ : state) {
        const int32_t x = (i * 64) % 576, y = (i * 37) % 416;
        gfx_Blit(nullptr, d.source, x, y, nullptr, nullptr, nullptr, 0, x, y, 64, 64, d.w, d.h, d.w, d.h,
                 BLIT_DRAWBUFFER | BLIT_NOSHOW, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr);
        benchmark::ClobberMemory();
        i++;
    }
    disp_SetCurrentDisplay(nullptr);
    bytes(state, 64 * 64 * 4);
}
BENCHMARK(BM_Blit64IntoDrawingBuffer);

// The same rows copied, each copy beginning and ending the two pixel accesses as a blit does.
void BM_Memcpy64Rows(benchmark::State &state)
{
    Display d(640, 480);
    int32_t i = 0;
    for (auto _ : state) {
        const int32_t x = (i * 64) % 576, y = (i * 37) % 416;
        Rows rows(d.source, d.display.backgroundCopy.pixels);
        rows.copy(x, y, 64, 64);
        benchmark::ClobberMemory();
        i++;
    }
    bytes(state, 64 * 64 * 4);
}
BENCHMARK(BM_Memcpy64Rows);

void BM_RedrawFromBackground640x480(benchmark::State &state)
{
    Display d(640, 480);
    disp_SetCurrentDisplay(&d.display);
    for (auto _ : state) {
        gfx_RedrawDisplayRect(nullptr, &d.display, &d.target, nullptr, 0, 0, d.w, d.h, 0);
        benchmark::ClobberMemory();
    }
    disp_SetCurrentDisplay(nullptr);
    bytes(state, int64_t(d.w) * d.h * 4);
}
BENCHMARK(BM_RedrawFromBackground640x480)->Unit(benchmark::kMicrosecond);

void BM_Memcpy640x480Rows(benchmark::State &state)
{
    Display d(640, 480);
    Rows rows(d.display.backgroundCopy.pixels, d.display.backBuffer.pixels);
    for (auto _ : state) {
        rows.copy(0, 0, d.w, d.h);
        benchmark::ClobberMemory();
    }
    bytes(state, int64_t(d.w) * d.h * 4);
}
BENCHMARK(BM_Memcpy640x480Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
