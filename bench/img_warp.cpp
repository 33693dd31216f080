// The distortion engine on 1024 x 768 (barrel and perspective, point and smooth sampling) for the
// comparison with ImageMagick's +distort on one thread (img_warp_peers.sh), and one transition
// step of the ripple and the swirl on 1280 x 720 with the tables prepared, beside a plain copy of
// the frame; SwirlBrush's kernel on the picture the peers script swirls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "image/img_distort.h"
#include "image/img_fx.h"
#include "image/img_warp.h"

namespace {

// Xorshift noise with the top byte cleared. The seed must not be zero, because the shifts and xors
// would keep it at zero and the picture would be black. Equal seeds give equal pictures.
std::vector<uint32_t> noise(int32_t w, int32_t h, uint32_t x)
{
    std::vector<uint32_t> words(size_t(w) * h);
    for (uint32_t &p : words) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        p = x & 0xFFFFFF;
    }
    return words;
}

// words is declared before bitmap and filled before the constructor body passes its buffer on. The
// destructor body frees the bitmap while words still exists, since members are destroyed after it.
struct Picture {
    std::vector<uint32_t> words;
    EngineBitmap *bitmap;
    int32_t width, height;
    Picture(int32_t w, int32_t h) : words(noise(w, h, 0x12345678)), width(w), height(h)
    {
        bitmap = gfx_AllocPixelBitmap(w, h, PIXBM_WRAP, words.data());
    }
    ~Picture() { gfx_FreePixelBitmap(bitmap); }
};

Picture &distortSource()
{
    static Picture p(1024, 768);
    return p;
}

// The values img_warp_peers.sh gives ImageMagick.
const std::vector<double> kBarrel = {0.1, 0.05, 0.0, 0.85, 511.5, 383.5};
// Four groups of source x, y and target x, y, one for each corner of the 1024 x 768 picture: the
// top right corner (1024, 0) goes to (980, 60).
const std::vector<double> kPerspective = {0, 0, 40, 30, 1024, 0, 980, 60, 1024, 768, 1000, 700, 0, 768, 20, 740};

// Shared body of the distortion benchmarks; range(0) selects point (0) or smooth (1) sampling. The
// result bitmaps are made and freed in each run, so their allocation is part of the time.
void distort(benchmark::State &state, int32_t method, const std::vector<double> &values)
{
    Picture &p = distortSource();
    const uint32_t smooth = uint32_t(state.range(0));
    for (auto _ : state) {
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        int32_t w = 0, h = 0;
        if (img_DistortImage(p.bitmap, nullptr, nullptr, nullptr, p.width, p.height, method, int32_t(values.size()),
                             values.data(), smooth, -1, &px, &mask, &alpha, nullptr, &w, &h)) {
            state.SkipWithError("distortion failed");
            break;
        }
        gfx_FreeBitmapSet(&px, &mask, &alpha, nullptr, nullptr);
    }
}

void BM_DistortBarrel(benchmark::State &state)
{
    distort(state, DISTORT_BARREL, kBarrel);
}
BENCHMARK(BM_DistortBarrel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DistortPerspective(benchmark::State &state)
{
    distort(state, DISTORT_PERSPECTIVE, kPerspective);
}
BENCHMARK(BM_DistortPerspective)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One transition frame: a new and an old picture into a destination.
struct Frame {
    // Declared ahead of the vectors, whose initialisers use both values for their sizes.
    static constexpr int32_t w = 1280, h = 720;
    // The two seeds differ so that the new and the old picture do not hold the same pixels.
    std::vector<uint32_t> next = noise(w, h, 7), old = noise(w, h, 11), out = std::vector<uint32_t>(size_t(w) * h);
    // Member initialisers cannot use plain parentheses, and braces around the size would make a
    // vector of one element, hence the spelled-out type.
    std::vector<double> sines = std::vector<double>(WARP_TABLESIZE), cosines = std::vector<double>(WARP_TABLESIZE);
    std::vector<uint32_t> distances = std::vector<uint32_t>(size_t(w) * h);
};

// One frame serves the copy, the ripple and the swirl. The two effects share the sine table, so
// each prepares it again before its own loop and the order of the benchmarks does not matter.
Frame &frame()
{
    static Frame f;
    return f;
}

void BM_FrameMemcpy(benchmark::State &state)
{
    Frame &f = frame();
    for (auto _ : state) {
        std::memcpy(f.out.data(), f.next.data(), f.next.size() * 4);
        benchmark::DoNotOptimize(f.out.data());
    }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

void BM_RippleStep(benchmark::State &state)
{
    Frame &f = frame();
    // The braces zero the fields that are not set below. The context holds bare pointers into the
    // static frame, which outlives it.
    RippleContext c{};
    c.source = reinterpret_cast<const uint8_t *>(f.next.data());
    c.oldImage = reinterpret_cast<const uint8_t *>(f.old.data());
    c.destination = reinterpret_cast<uint8_t *>(f.out.data());
    // Strides are given in pixels, 1280, although the buffers are passed as byte pointers.
    c.sourceStride = c.oldStride = c.destinationStride = Frame::w;
    c.distanceTable = f.distances.data();
    c.sineTable = f.sines.data();
    c.wavelength = 32;
    c.amplitudeStep = 0.05;
    c.halfSteps = 20;
    c.width = Frame::w;
    c.height = Frame::h;
    c.pixelFormat = PIXFMT_NATIVE;
    c.centreX = Frame::w / 2;
    c.centreY = Frame::h / 2;
    // 640 pixels from the centre reaches the left and right edges but not the corners, which lie
    // about 734 away.
    c.radius = Frame::w / 2;
    // Runs once, after the fields are filled in and outside the loop, so that only the rendering
    // is timed. The loop then repeats one fixed step, which keeps the work equal between runs.
    img_PrepareRipple(&c);
    for (auto _ : state) {
        img_RenderRipple(&c, 13);
        benchmark::DoNotOptimize(f.out.data());
    }
}
BENCHMARK(BM_RippleStep)->Unit(benchmark::kMicrosecond);

void BM_SwirlStep(benchmark::State &state)
{
    Frame &f = frame();
    SwirlContext c{};
    c.source = reinterpret_cast<const uint8_t *>(f.next.data());
    c.oldImage = reinterpret_cast<const uint8_t *>(f.old.data());
    c.destination = reinterpret_cast<uint8_t *>(f.out.data());
    c.sourceStride = c.oldStride = c.destinationStride = Frame::w;
    c.sineTable = f.sines.data();
    c.cosineTable = f.cosines.data();
    c.pixelFormat = PIXFMT_NATIVE;
    c.width = Frame::w;
    c.height = Frame::h;
    img_PrepareSwirl(&c);
    for (auto _ : state) {
        img_RenderSwirl(&c, 300);
        benchmark::DoNotOptimize(f.out.data());
    }
}
BENCHMARK(BM_SwirlStep)->Unit(benchmark::kMicrosecond);

// SwirlBrush's kernel, in place, on the size img_warp_peers.sh gives -swirl.
void BM_SwirlImage(benchmark::State &state)
{
    // A picture of its own, because the swirl works in place and would otherwise change the source
    // of the distortion benchmarks. Each run swirls the result of the one before.
    static Picture p(1024, 768);
    for (auto _ : state)
        img_SwirlImage(p.bitmap, nullptr, nullptr, p.width, p.height, 120);
}
BENCHMARK(BM_SwirlImage)->Unit(benchmark::kMillisecond);

}  // namespace
