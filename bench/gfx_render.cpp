// Showing a 256 x 256 brush through the object renderer on a 1024 x 768 display with layers off:
// with no style beside a bare gfx_Blit of the same brush and beside memcpy of its rows, and turned
// by 30 degrees beside OpenCV's warpAffine (nearest, one thread) plus the copy of the result into
// the picture.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>

#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "image/brush/brush.h"

namespace {

// Times putting one brush onto one display picture by several routes: the object renderer, a
// direct blit, row copies, and an OpenCV warp. All of them share a Scene that is built on first
// use and registers its display, output and brush with the program's global state, which the
// renderer relies on because its arguments name the brush just by id. The peers reach the same
// bitmaps directly and draw at the same position, 300, 200.
constexpr int32_t kDisplayW = 1024, kDisplayH = 768, kBrush = 256;

struct Scene {
    RenderTarget target{};
    DisplayRecord *display = nullptr;
    BrushNode brush{};
    Scene()
    {
        // This is a process-wide OpenCV setting; it keeps the warp on one thread.
        cv::setNumThreads(1);
        gfx_ResetDrawStyles();
        gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, kDisplayW,
                             kDisplayH, 24, 1);
        display = new DisplayRecord{};
        display->header.type = 21;
        display->selection.targetType = SELTARGET_DISPLAY;
        // The display refers to the target by address, and so does the current output set below,
        // so the Scene must stay where it was built. The static in scene() guarantees that.
        display->bgpic = reinterpret_cast<BGPicNode *>(&target);
        display->backgroundCopy.pixels = gfx_AllocPixelBitmap(kDisplayW, kDisplayH, 0, nullptr);
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, kDisplayW, kDisplayH, 0x203040);
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&target);
        // brushArgs asks for this id, so the two values must stay equal.
        brush.header.id = 1;
        brush.width = brush.height = kBrush;
        brush.depth = 32;
        brush.transparentColor = -1;
        brush.bitmaps.pixels = gfx_AllocPixelBitmap(kBrush, kBrush, 0, nullptr);
        std::mt19937 rng(7);
        PixelAccess a{};
        gfx_BeginPixelAccess(brush.bitmaps.pixels, 0, &a);
        // Rows are indexed by pixelsPerRow rather than kBrush, since a bitmap row may be longer
        // than the brush is wide.
        for (int32_t y = 0; y < kBrush; y++)
            for (int32_t x = 0; x < kBrush; x++)
                reinterpret_cast<uint32_t *>(a.pixels)[size_t(y) * size_t(a.pixelsPerRow) + size_t(x)] = rng();
        gfx_EndPixelAccess(&a);
        brush_AppendNode(&brush);
    }
};

Scene &scene()
{
    static Scene s;
    return s;
}

// Brush 1 at 300, 200 with the given transform (NULL: the defaults).
RenderObjectArgs brushArgs(DrawTransform *transform)
{
    RenderObjectArgs a{};
    a.type = OBJ_BRUSH;
    a.id.id = 1;
    a.x = 300;
    a.y = 200;
    a.layer = -1;
    // Just the pointer is stored, so a caller's transform must outlive every render that uses
    // these arguments.
    a.transform = transform;
    return a;
}

void items(benchmark::State &state)
{
    // Items are the 65,536 source pixels of the brush, also for the rotated cases, whose bounding
    // box is larger. Rates are therefore per brush pixel, not per pixel written.
    state.SetItemsProcessed(state.iterations() * int64_t(kBrush) * kBrush);
}

void BM_RenderPlain(benchmark::State &state)
{
    // Called for its side effects: without it no display, output or brush would be registered.
    scene();
    RenderObjectArgs a = brushArgs(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(gfx_RenderStyledObjectArgs(&a));
    items(state);
}

void BM_BareBlit(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        gfx_Blit(nullptr, s.brush.bitmaps.pixels, 0, 0, nullptr, nullptr, nullptr, 0, 300, 200, kBrush, kBrush, kBrush,
                 kBrush, kDisplayW, kDisplayH, BLIT_DRAWBUFFER | BLIT_REDRAW | BLIT_DIRECT, nullptr, nullptr, nullptr,
                 nullptr, -1, -1, -1, -1, nullptr, nullptr);
    items(state);
}

void BM_MemcpyRows(benchmark::State &state)
{
    Scene &s = scene();
    PixelAccess src{}, dst{};
    // Access to both bitmaps is opened once, before the loop, so the timing holds the row copies
    // alone.
    gfx_BeginPixelAccess(s.brush.bitmaps.pixels, 0, &src);
    gfx_BeginPixelAccess(s.display->backgroundCopy.pixels, 0, &dst);
    for (auto _ : state) {
        // Offsets are worked out in pixels and then multiplied by 4. With 1024 pixels per row, the
        // first row lands at (200 * 1024 + 300) * 4 = byte 820,400.
        for (int32_t y = 0; y < kBrush; y++)
            std::memcpy(dst.pixels + (size_t(200 + y) * size_t(dst.pixelsPerRow) + 300) * 4,
                        src.pixels + size_t(y) * size_t(src.pixelsPerRow) * 4, size_t(kBrush) * 4);
        benchmark::DoNotOptimize(dst.pixels);
    }
    gfx_EndPixelAccess(&dst);
    gfx_EndPixelAccess(&src);
    items(state);
}

void BM_RenderRotated30(benchmark::State &state)
{
    scene();
    DrawTransform t;
    // The order matters: the defaults fill the uninitialised struct, the rotation then replaces
    // one field, and the matrix is updated last so that it sees the 30 degrees.
    gfx_GetDefaultDrawTransform(&t);
    t.rotation = 30;
    gfx_UpdateStyleMatrix(&t, kBrush, kBrush);
    RenderObjectArgs a = brushArgs(&t);
    for (auto _ : state)
        benchmark::DoNotOptimize(gfx_RenderStyledObjectArgs(&a));
    items(state);
}

void BM_WarpAffineAndCopy30(benchmark::State &state)
{
    Scene &s = scene();
    double m[4];
    gfx_MakeTransformMatrix(m, 0, 0, 1, 1, 1.0, 1.0, 30);
    int32_t w = 0, h = 0;
    double minX = 0, minY = 0;
    // Yields the size of the rotated brush's bounding box and its smallest corner. For 30 degrees
    // a side is about 256 * (0.866 + 0.5) = 350 pixels.
    gfx_TransformedSize(m, kBrush, kBrush, &w, &h, &minX, &minY, nullptr);
    PixelAccess src{}, dst{};
    gfx_BeginPixelAccess(s.brush.bitmaps.pixels, 0, &src);
    gfx_BeginPixelAccess(s.display->backgroundCopy.pixels, 0, &dst);
    cv::Mat in(kBrush, kBrush, CV_8UC4, src.pixels, size_t(src.pixelsPerRow) * 4);
    cv::Mat picture(kDisplayH, kDisplayW, CV_8UC4, dst.pixels, size_t(dst.pixelsPerRow) * 4);
    cv::Mat out(h, w, CV_8UC4);
    // The elements of m are stored by column, so x' = m[0] * x + m[2] * y - minX. Subtracting the
    // smallest corner moves the box to 0, 0; otherwise part of the turned brush would fall at
    // negative coordinates and be lost. warpAffine takes this as the source-to-destination map and
    // inverts it itself.
    const cv::Mat M = (cv::Mat_<double>(2, 3) << m[0], m[2], -minX, m[1], m[3], -minY);
    // The region shares the picture's memory, so copyTo writes straight into the display bitmap.
    // It must fit: about 300 + 350 across and 200 + 350 down lie inside 1024 x 768.
    cv::Mat roi = picture(cv::Rect(300, 200, w, h));
    for (auto _ : state) {
        cv::warpAffine(in, out, M, cv::Size(w, h), cv::INTER_NEAREST);
        out.copyTo(roi);
        benchmark::DoNotOptimize(picture.data);
    }
    gfx_EndPixelAccess(&dst);
    gfx_EndPixelAccess(&src);
    items(state);
}

BENCHMARK(BM_RenderPlain);
BENCHMARK(BM_BareBlit);
BENCHMARK(BM_MemcpyRows);
BENCHMARK(BM_RenderRotated30);
BENCHMARK(BM_WarpAffineAndCopy30);

}  // namespace
