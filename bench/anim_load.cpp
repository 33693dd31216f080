// LoadAnim's work on a 200-frame 640 x 480 GIF animation (the stream opened, every frame decoded
// into the anim's bitmaps, the delays kept, the anim freed) against giflib's DGifSlurp followed
// by the composition of each frame onto an ARGB canvas and a copy of it per frame, kept (as an
// anim keeps its frames) until the whole animation is freed.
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
#include "image/anim.h"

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
        char path[] = "/tmp/mvbench-animload.XXXXXX";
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

// The stream and the anim built from it as LoadAnim builds them, minus the argument reading.
void BM_LoadAnimHere(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    for (auto _ : state) {
        AnimStream *s = nullptr;
        int32_t width = 0, height = 0, count = 0;
        if (fmt_OpenAnimStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, &width, &height, &count,
                               nullptr, nullptr, nullptr)) {
            state.SkipWithError("the stream did not open");
            return;
        }
        ObjectId id{1, nullptr};
        AnimSourceDesc d{};
        d.targetId = &id;
        d.sourceKind = ANIMSRC_ANIM;
        d.targetKind = ANIMTARGET_ANIM;
        d.stream = s;
        d.frames = count;
        d.sourceWidth = width;
        d.sourceHeight = height;
        d.transparentColour = -1;
        d.formatName = fmt_GetAnimStreamFormat(s);
        if (anim_CreateAnimFromSource(nullptr, &d) != 0) {
            state.SkipWithError("no anim");
            fmt_ReleaseAnimStream(s);
            return;
        }
        if (d.stream)
            fmt_ReleaseAnimStream(d.stream);
        anim_FreeAll(nullptr);
        frames += uint64_t(count);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadAnimHere)->Unit(benchmark::kMillisecond);

// giflib decodes every image; the frames are then composed as the stream hands them out: each
// drawn over the canvas through its colour table, and a copy of the canvas kept per frame.
void BM_LoadGiflib(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    std::vector<uint32_t> canvas(size_t(W) * H);
    std::vector<uint32_t *> kept;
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
            kept.push_back(frame);
        }
        // An anim holds every frame until it is freed; so does the peer.
        for (uint32_t *frame : kept)
            os_Free(frame);
        kept.clear();
        frames += uint64_t(gif->ImageCount);
        DGifCloseFile(gif, &error);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadGiflib)->Unit(benchmark::kMillisecond);

}  // namespace
