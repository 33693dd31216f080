// GIF decoding and LZW encoding beside giflib on the same files: a large still picture and a
// 200-frame animation decoded as pens (our reader: open, every frame composed in order, close;
// giflib: DGifSlurp, which decodes every image without composing), and one picture's pens
// encoded (fmt_LzwEncode beside EGifPutLine).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_gif.h"
#include "formats/image/fmt_lzw.h"

namespace {

// Sets our GIF reader and LZW encoder beside giflib on synthetic pictures with a fixed seed, so
// runs are repeatable. stillPens draws the pens, writeGif has giflib store them in a temporary
// file, and decodeHere and decodeGiflib read that same file, reopening it in each pass. The files
// and the picture to encode are function statics made at first use, before the timed loops start.
// Decoding reports frames per second; encoding reports the bytes of pens taken in and throws its
// output away.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> pens;
};

// Something like a photograph reduced to 256 colours: smooth fields, edges and dithering noise.
Picture stillPens(uint32_t width, uint32_t height)
{
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    std::mt19937 gen(42);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The sum spans 96 - 60 - 40 - 20 = -24 to 216 and the noise adds up to 2 either way,
            // so the low end needs the clamp below: -26 becomes pen 0, where a bare cast to
            // uint8_t would wrap to 230. At (0, 0) the sum is 96 + 0 + 40 - 20 = 116.
            const double v = 96 + 60 * std::sin(x * 0.013 + y * 0.007) + 40 * std::cos(y * 0.021 - x * 0.004) +
                             ((x / 160 + y / 120) % 2 ? 20 : -20);
            const int noise = static_cast<int>(gen() % 5) - 2;
            int pen = static_cast<int>(v) + noise;
            p.pens[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(pen < 0 ? 0 : pen > 255 ? 255 : pen);
        }
    return p;
}

int writeFile(GifFileType *gif, const GifByteType *buf, int n)
{
    return static_cast<int>(fwrite(buf, 1, static_cast<size_t>(n), static_cast<FILE *>(gif->UserData)));
}

// Gives the 256 pens distinct colours. The caller frees the map; giflib keeps a copy of its own,
// so one map can serve many files.
ColorMapObject *greyMap()
{
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                      static_cast<GifByteType>(i / 2)};
    return map;
}

// giflib writes the test files: one image, or frames with a graphic control block each.
std::string writeGif(const std::vector<Picture> &frames, bool animation)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and it holds
    // the real path afterwards.
    char path[] = "/tmp/mvbench-gif.XXXXXX";
    const int fd = mkstemp(path);
    FILE *out = fdopen(fd, "wb");
    int error = 0;
    GifFileType *gif = EGifOpen(out, writeFile, &error);
    ColorMapObject *map = greyMap();
    // The version goes out with the header, which EGifPutScreenDesc writes, so it has to be set
    // before that call.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(frames[0].width), static_cast<int>(frames[0].height), 8, 0, map);
    for (const Picture &f : frames) {
        if (animation) {
            // A control block applies to the image after it, so it must precede EGifPutImageDesc.
            // The delay counts hundredths of a second: 4 is 40 ms.
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        EGifPutImageDesc(gif, 0, 0, static_cast<int>(f.width), static_cast<int>(f.height), false, nullptr);
        std::vector<GifByteType> line(f.width);
        for (uint32_t y = 0; y < f.height; ++y) {
            // EGifPutLine takes a writable line and may mask its pixels in place, so it gets a
            // copy and the const frame stays as it is.
            std::copy_n(f.pens.data() + static_cast<size_t>(y) * f.width, f.width, line.data());
            EGifPutLine(gif, line.data(), static_cast<int>(f.width));
        }
    }
    // Closing writes the trailer through writeFile, so the FILE must still be open here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    fclose(out);
    return path;
}

// The files live as long as the program and go with it.
struct TempFile {
    std::string path;
    // Construct it in place: the destructor of a copy would delete a file still in use.
    ~TempFile() { unlink(path.c_str()); }
};

const std::string &stillFile()
{
    static const TempFile file{writeGif({stillPens(2048, 1536)}, false)};
    return file.path;
}

const std::string &animationFile()
{
    static const TempFile file{[] {
        const Picture base = stillPens(800, 600);
        std::vector<Picture> frames;
        for (uint32_t n = 0; n < 200; ++n) {
            Picture f{400, 300, std::vector<uint8_t>(400 * 300)};
            // A 400 x 300 window slides over the 800 x 600 base, 2 pens right and 1 down per
            // frame. At n = 199 the last pen read is column 399 + 398 = 797 of row 299 + 199 =
            // 498, still inside; more frames or a faster slide would need a larger base.
            for (uint32_t y = 0; y < 300; ++y)
                for (uint32_t x = 0; x < 400; ++x)
                    f.pens[y * 400 + x] = base.pens[(y + n) * 800 + x + 2 * n];
            frames.push_back(std::move(f));
        }
        return writeGif(frames, true);
    }()};
    return file.path;
}

void decodeHere(benchmark::State &state, const std::string &path, uint32_t flags)
{
    uint64_t frames = 0;
    for (auto _ : state) {
        FileHandle *h = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
        int32_t count = 0;
        GifReader *g = fmt_GifOpenReader(h, flags, nullptr, nullptr, nullptr, &count);
        if (!g) {
            state.SkipWithError("the reader refused the file");
            return;
        }
        for (int32_t n = 0; n < count; ++n) {
            uint8_t *frame = fmt_GifReadFrame(g, n, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(frame);
            os_Free(frame);
        }
        fmt_GifCloseReader(g);
        frames += static_cast<uint64_t>(count);
    }
    // kIsRate divides the total over all passes by the elapsed time; a pass adds 200 for the
    // animation and 1 for the still picture.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void decodeGiflib(benchmark::State &state, const std::string &path)
{
    uint64_t frames = 0;
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib refused the file");
            return;
        }
        frames += static_cast<uint64_t>(gif->ImageCount);
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_StillPensHere(benchmark::State &state)
{
    decodeHere(state, stillFile(), FMTREAD_PENS);
}
BENCHMARK(BM_StillPensHere)->Unit(benchmark::kMillisecond);

void BM_StillGiflibSlurp(benchmark::State &state)
{
    decodeGiflib(state, stillFile());
}
BENCHMARK(BM_StillGiflibSlurp)->Unit(benchmark::kMillisecond);

void BM_AnimationPensHere(benchmark::State &state)
{
    decodeHere(state, animationFile(), FMTREAD_PENS);
}
BENCHMARK(BM_AnimationPensHere)->Unit(benchmark::kMillisecond);

void BM_AnimationGiflibSlurp(benchmark::State &state)
{
    decodeGiflib(state, animationFile());
}
BENCHMARK(BM_AnimationGiflibSlurp)->Unit(benchmark::kMillisecond);

// Composed as ARGB words, for the record: the cost of colour lookup and the larger canvas.
void BM_AnimationArgbHere(benchmark::State &state)
{
    decodeHere(state, animationFile(), 0);
}
BENCHMARK(BM_AnimationArgbHere)->Unit(benchmark::kMillisecond);

const Picture &encodePicture()
{
    static const Picture p = stillPens(2048, 1536);
    return p;
}

void BM_EncodeHere(benchmark::State &state)
{
    const Picture &p = encodePicture();
    // Writing to /dev/null keeps the disk out of the timing, as discard does for giflib.
    FileHandle *h = file_Open("/dev/null", FILEMODE_WRITE, nullptr, nullptr);
    for (auto _ : state)
        fmt_LzwEncode(h, 8, p.pens.data(), p.width, p.height, p.width);
    file_Close(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.pens.size()));
}
BENCHMARK(BM_EncodeHere)->Unit(benchmark::kMillisecond);

int discard(GifFileType *, const GifByteType *, int n)
{
    // Reports all n bytes as written, so giflib carries on. The file pointer is ignored, which is
    // why EGifOpen can be given null user data.
    return n;
}

void BM_EncodeGiflibPutLine(benchmark::State &state)
{
    const Picture &p = encodePicture();
    ColorMapObject *map = greyMap();
    std::vector<GifByteType> line(p.width);
    for (auto _ : state) {
        int error = 0;
        // A giflib encoder writes one file from header to trailer, so each pass opens a new one;
        // the timing takes in the header and the line copies along with the LZW work.
        GifFileType *gif = EGifOpen(nullptr, discard, &error);
        EGifPutScreenDesc(gif, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), false, nullptr);
        for (uint32_t y = 0; y < p.height; ++y) {
            std::copy_n(p.pens.data() + static_cast<size_t>(y) * p.width, p.width, line.data());
            EGifPutLine(gif, line.data(), static_cast<int>(p.width));
        }
        EGifCloseFile(gif, &error);
    }
    GifFreeMapObject(map);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.pens.size()));
}
BENCHMARK(BM_EncodeGiflibPutLine)->Unit(benchmark::kMillisecond);

}  // namespace
