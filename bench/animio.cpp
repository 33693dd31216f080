// Animation streams beside giflib: a 200-frame 640 x 480 animation read as ARGB frames through
// fmt_ReadAnimFrame (open, every frame in order, each freed, release) against DGifSlurp followed
// by the same composition onto an ARGB canvas; and writing frames of pens through the GIF writer
// against giflib's EGifPutLine.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/image/fmt_gifwrite.h"
#include "gfx/gfx_bitmap.h"

namespace {

constexpr uint32_t W = 640, H = 480, FRAMES = 200;

// A scene that moves: smooth fields and a band of noise, shifted a little every frame, with a
// small box of changes over it on every other frame (drawn as a rectangle of its own).
std::vector<uint8_t> scene(uint32_t n)
{
    std::vector<uint8_t> pens(size_t(W) * H);
    std::mt19937 gen(n);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const double v = 120 + 60 * std::sin((x + 3 * n) * 0.011 + y * 0.006) + 40 * std::cos(y * 0.019 - x * 0.005);
            int pen = int(v) + (y / 40 == 5 ? int(gen() % 9) - 4 : 0);
            pens[size_t(y) * W + x] = uint8_t(pen < 0 ? 0 : pen > 255 ? 255 : pen);
        }
    return pens;
}

int writeToFile(GifFileType *gif, const GifByteType *buf, int n)
{
    return int(fwrite(buf, 1, size_t(n), static_cast<FILE *>(gif->UserData)));
}

int writeNowhere(GifFileType *, const GifByteType *, int n)
{
    return n;
}

ColorMapObject *colourMap(uint32_t turn)
{
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{GifByteType(i + turn), GifByteType(255 - i), GifByteType(i / 2 + turn)};
    return map;
}

struct TempFile {
    std::string path;
    ~TempFile() { unlink(path.c_str()); }
};

// Whole frames and small rectangles, each with its own local table, written by giflib.
const std::string &animationFile()
{
    static const TempFile file{[] {
        char path[] = "/tmp/mvbench-animio.XXXXXX";
        FILE *out = fdopen(mkstemp(path), "wb");
        int error = 0;
        GifFileType *gif = EGifOpen(out, writeToFile, &error);
        ColorMapObject *global = colourMap(0);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, int(W), int(H), 8, 0, global);
        for (uint32_t n = 0; n < FRAMES; ++n) {
            const bool box = n % 2 == 1;
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
            const uint32_t left = box ? (n * 7) % (W - 64) : 0, top = box ? (n * 5) % (H - 48) : 0;
            const uint32_t w = box ? 64 : W, h = box ? 48 : H;
            ColorMapObject *local = colourMap(n);
            EGifPutImageDesc(gif, int(left), int(top), int(w), int(h), false, local);
            const std::vector<uint8_t> pens = scene(n);
            std::vector<GifByteType> line(w);
            for (uint32_t y = 0; y < h; ++y) {
                std::memcpy(line.data(), pens.data() + size_t(y) * W, w);
                EGifPutLine(gif, line.data(), int(w));
            }
            GifFreeMapObject(local);
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(global);
        fclose(out);
        return std::string(path);
    }()};
    return file.path;
}

void BM_ReadArgbHere(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    for (auto _ : state) {
        AnimStream *s = nullptr;
        int32_t count = 0;
        if (fmt_OpenAnimStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr, nullptr, &count,
                               nullptr, nullptr, nullptr)) {
            state.SkipWithError("the stream did not open");
            return;
        }
        for (int32_t n = 0; n < count; ++n) {
            void *frame = fmt_ReadAnimFrame(s, n, 0, nullptr, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(frame);
            fmt_FreeAnimFrame(s, frame);
        }
        fmt_ReleaseAnimStream(s);
        frames += uint64_t(count);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadArgbHere)->Unit(benchmark::kMillisecond);

// giflib decodes every image; the frames are then composed as the stream hands them out: each
// drawn over the canvas through its colour table, and a copy of the canvas given out per frame.
void BM_ReadArgbGiflib(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    std::vector<uint32_t> canvas(size_t(W) * H);
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib refused the file");
            return;
        }
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage &img = gif->SavedImages[i];
            const ColorMapObject *map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
            uint32_t table[256] = {};
            for (int c = 0; c < map->ColorCount; ++c)
                table[c] = 0xFF000000u | (uint32_t(map->Colors[c].Red) << 16) | (uint32_t(map->Colors[c].Green) << 8) |
                           map->Colors[c].Blue;
            const GifImageDesc &d = img.ImageDesc;
            for (int y = 0; y < d.Height; ++y) {
                const GifByteType *src = img.RasterBits + size_t(y) * d.Width;
                uint32_t *dst = canvas.data() + size_t(d.Top + y) * W + d.Left;
                for (int x = 0; x < d.Width; ++x)
                    dst[x] = table[src[x]];
            }
            auto *frame = static_cast<uint32_t *>(os_Alloc(W * H * 4, 0));
            std::memcpy(frame, canvas.data(), size_t(W) * H * 4);
            benchmark::DoNotOptimize(frame);
            os_Free(frame);
        }
        frames += uint64_t(gif->ImageCount);
        DGifCloseFile(gif, &error);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadArgbGiflib)->Unit(benchmark::kMillisecond);

constexpr uint32_t WRITE_FRAMES = 20;

const std::vector<std::vector<uint8_t>> &writeFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f;
        for (uint32_t n = 0; n < WRITE_FRAMES; ++n)
            f.push_back(scene(n));
        return f;
    }();
    return frames;
}

// Whole frames of pens through the GIF writer into /dev/null, optimize off and on.
void BM_WriteHere(benchmark::State &state)
{
    const auto &frames = writeFrames();
    std::vector<EngineBitmap *> planes;
    for (const auto &pens : frames) {
        EngineBitmap *plane = gfx_AllocPenPlane(int32_t(W), int32_t(H), 0);
        uint8_t *p = nullptr;
        int32_t row = 0;
        const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(p + size_t(y) * row, pens.data() + size_t(y) * W, W);
        gfx_UnlockBitmap(t);
        planes.push_back(plane);
    }
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i / 2);
    const int32_t optimize = int32_t(state.range(0));
    for (auto _ : state) {
        GifWriter *w = nullptr;
        if (fmt_GifCreateWriter("/dev/null", nullptr, nullptr, int32_t(W), int32_t(H), &w)) {
            state.SkipWithError("no writer");
            break;
        }
        for (EngineBitmap *plane : planes)
            fmt_GifWriteFrame(w, plane, 40, palette, 8, -1, optimize, 1);
        fmt_GifCloseWriter(w);
    }
    for (EngineBitmap *plane : planes)
        gfx_FreePenPlane(plane);
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations() * WRITE_FRAMES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteHere)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteGiflibPutLine(benchmark::State &state)
{
    const auto &frames = writeFrames();
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = EGifOpen(nullptr, writeNowhere, &error);
        ColorMapObject *map = colourMap(0);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, int(W), int(H), 8, 0, map);
        std::vector<GifByteType> line(W);
        for (const auto &pens : frames) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
            EGifPutImageDesc(gif, 0, 0, int(W), int(H), false, map);
            for (uint32_t y = 0; y < H; ++y) {
                std::memcpy(line.data(), pens.data() + size_t(y) * W, W);
                EGifPutLine(gif, line.data(), int(W));
            }
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
    }
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations() * WRITE_FRAMES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteGiflibPutLine)->Unit(benchmark::kMillisecond);

}  // namespace
