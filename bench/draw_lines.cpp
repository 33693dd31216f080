// One-pixel lines into a selected 1920 x 1080 brush through the Line engine, beside OpenCV's
// cv::line into a CV_8UC4 image of the same size: 10,000 random lines per iteration, hard
// (LINE_8) and smoothed (LINE_AA).
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "draw/draw_line.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_plane.h"

namespace {

// Times one-pixel lines in two libraries over one shared list of random end points. engineLines
// draws through a SelectedBrush, which keeps a bitmap selected as the current output for as long
// as it lives, and openCvLines draws into a cv::Mat. Both start from white and do not clear
// between iterations, and both report lines per second.
constexpr int32_t kW = 1920, kH = 1080, kLines = 10000;

// Each line takes four numbers in v: x0, y0, x1, y1. The fixed seed repeats the same lines in
// every run, and a braced list evaluates its calls from left to right, so the order of the draws
// is fixed too.
struct Lines {
    std::vector<int32_t> v;
    Lines()
    {
        std::mt19937 rng(129);
        std::uniform_int_distribution<int32_t> x(0, kW - 1), y(0, kH - 1);
        for (int32_t i = 0; i < kLines; i++)
            v.insert(v.end(), {x(rng), y(rng), x(rng), y(rng)});
    }
};
const Lines g_lines;

struct SelectedBrush {
    EngineBitmap *brush = nullptr;
    DisplayRecord *display = nullptr;
    RenderTarget target{};
    ShapeStyle style{};
    DrawTransform transform{};

    explicit SelectedBrush(uint32_t smooth)
    {
        // The order matters: first the bitmap, then the target and display that refer to it, and
        // only then are they made current. The current output is the address of a member, so the
        // object must not be copied or moved while it is selected.
        brush = gfx_AllocPixelBitmap(kW, kH, 0, nullptr);
        gfx_FillBitmapRect(brush, 0, 0, kW, kH, 0xFFFFFF);
        gfx_InitRenderTarget(&target, 3, nullptr, 0, nullptr, brush, nullptr, nullptr, nullptr, kW, kH, 32, 1);
        target.prepared = 1;
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        display->header.type = 21;
        display->selection.targetType = SELTARGET_PIXELS;
        display->selection.pixels = brush;
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&target);
        gfx_InitialShapeStyle(&style);
        style.formStyle = smooth ? ANTIALIAS : NORMAL;
        gfx_InitialDrawTransform(&transform);
    }
    ~SelectedBrush()
    {
        // Deselect before freeing, so that the current display and output never point at freed
        // memory.
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        os_Free(display);
        gfx_FreePixelBitmap(brush);
    }
};

void engineLines(benchmark::State &state, uint32_t smooth)
{
    SelectedBrush b(smooth);
    const int32_t *v = g_lines.v.data();
    for (auto _ : state) {
        for (int32_t i = 0; i < kLines; i++) {
            const int32_t *l = v + 4 * i;
            // The minima give the top left corner of the line's bounding box, while the end points
            // keep their order: a line from (900, 40) to (100, 700) passes (100, 40) first.
            draw_DrawLineShape(nullptr, nullptr, &b.style, std::min(l[0], l[2]), std::min(l[1], l[3]), l[0], l[1],
                               l[2], l[3], 0x102030, 1, 0, PALETTEMODE_REMAP, &b.transform, nullptr, 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void openCvLines(benchmark::State &state, int type)
{
    cv::Mat image(kH, kW, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const int32_t *v = g_lines.v.data();
    for (auto _ : state) {
        for (int32_t i = 0; i < kLines; i++) {
            const int32_t *l = v + 4 * i;
            // OpenCV's channel order is blue, green, red, so 0x30, 0x20, 0x10 stands for the
            // engine's 0x102030.
            cv::line(image, {l[0], l[1]}, {l[2], l[3]}, cv::Scalar(0x30, 0x20, 0x10, 255), 1, type);
        }
        benchmark::DoNotOptimize(image.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_EngineLines(benchmark::State &state) { engineLines(state, 0); }
void BM_OpenCvLines8(benchmark::State &state) { openCvLines(state, cv::LINE_8); }
void BM_EngineLinesSmooth(benchmark::State &state) { engineLines(state, 1); }
void BM_OpenCvLinesAA(benchmark::State &state) { openCvLines(state, cv::LINE_AA); }

}  // namespace

BENCHMARK(BM_EngineLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvLines8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLinesSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvLinesAA)->Unit(benchmark::kMillisecond);
