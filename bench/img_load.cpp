// A 4000 x 3000 PNG and JPEG file loaded the way every brush is: img_LoadImage and the bitmaps
// made by img_CreateBitmaps (the decoded words handed over to the pixel bitmap), beside the libraries' own decode of the same file into a
// kept picture of 32-bit words. The difference is the loading pipeline's overhead.
// Then the BMP and GIF readers on the pictures of img_load_peers.py, which times PIL on the same
// files: a 1920 x 1080 BMP, a 2048 x 1536 GIF (with the peak memory of one load against its
// picture of 32-bit words) and the first frame of a GIF of 50,000 frames.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "core/os/os.h"
#include "formats/image/fmt_jpeg.h"
#include "formats/image/fmt_png.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/img.h"

#include "bench_pictures.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

struct Files {
    std::string dir, png, jpeg;
    Files()
    {
        char pattern[] = "/tmp/mvbench.XXXXXX";
        dir = mkdtemp(pattern);
        png = dir + "/photo.png";
        jpeg = dir + "/photo.jpg";
        std::vector<uint32_t> px(static_cast<size_t>(kWidth) * kHeight);
        uint32_t seed = 7;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int v = 110 + static_cast<int>(60 * std::sin(x * 0.006 + y * 0.003)) +
                              ((x / 400 + y / 300) % 2 ? 25 : -25) + static_cast<int>((seed >> 16) % 7);
                const uint32_t c = static_cast<uint32_t>(v < 0 ? 0 : v > 235 ? 235 : v);
                px[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | (c << 16) | ((c + 10) << 8) | (c + 20);
            }
        fmt_SavePNG(png.c_str(), nullptr, nullptr, px.data(), kWidth, kHeight, nullptr, nullptr, 0, -1, 0);
        JpegEncodeRequest request{};
        request.pixels = reinterpret_cast<uint8_t *>(px.data());
        request.bytesPerRow = kWidth * 4;
        request.width = kWidth;
        request.height = kHeight;
        request.quality = 90;
        request.byteOrder = 1;
        fmt_EncodeJpeg(&request);
        FILE *f = std::fopen(jpeg.c_str(), "wb");
        std::fwrite(request.buffer, 1, request.size, f);
        std::fclose(f);
        fmt_JpegFreeEncoded(request.encoded);
    }
    ~Files() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const Files &files()
{
    static Files f;
    return f;
}

void BM_Pipeline(benchmark::State &state)
{
    const std::string &name = state.range(0) ? files().jpeg : files().png;
    for (auto _ : state) {
        ImageHandle *h = nullptr;
        int32_t w = 0, hh = 0, ppr = 0;
        if (img_LoadImage(name.c_str(), nullptr, &h, &w, &hh, &ppr, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
        EngineBitmap *pixels = nullptr, *mask = nullptr;
        if (img_CreateBitmaps(h, -1, w, hh, ppr, 0, &pixels, &mask, nullptr)) {
            state.SkipWithError("bitmaps failed");
            break;
        }
        // Objects let go of a raster handle once their bitmaps are made.
        img_Release(h);
        gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The same with the words copied into a fresh bitmap (gfx_CreateBitmapsFromARGB), as pictures
// whose rows do not have the bitmap's layout still go.
void BM_PipelineCopy(benchmark::State &state)
{
    const std::string &name = state.range(0) ? files().jpeg : files().png;
    for (auto _ : state) {
        ImageHandle *h = nullptr;
        int32_t w = 0, hh = 0, ppr = 0;
        if (img_LoadImage(name.c_str(), nullptr, &h, &w, &hh, &ppr, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
        EngineBitmap *pixels = nullptr, *mask = nullptr;
        if (gfx_CreateBitmapsFromARGB(static_cast<const uint32_t *>(img_GetPixels(h)), -1, w, hh, ppr, 0, 0, nullptr,
                                      &pixels, &mask, nullptr)) {
            state.SkipWithError("bitmaps failed");
            break;
        }
        img_Release(h);
        gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The load alone, without the bitmaps: where the time goes.
void BM_LoadOnly(benchmark::State &state)
{
    const std::string &name = state.range(0) ? files().jpeg : files().png;
    for (auto _ : state) {
        ImageHandle *h = nullptr;
        if (img_LoadImage(name.c_str(), nullptr, &h, nullptr, nullptr, nullptr, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
        img_Release(h);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// libpng's and libjpeg-turbo's own decode of the file into a kept picture of 32-bit words; with
// "large" the picture's buffer is asked to be backed by large pages, as the player's own decoders
// and bitmaps ask.
void BM_RawLibrary(benchmark::State &state)
{
    const bool jpeg = state.range(0) != 0, large = state.range(1) != 0;
    const std::string &name = jpeg ? files().jpeg : files().png;
    std::vector<png_bytep> rows(kHeight);
    for (auto _ : state) {
        FILE *f = std::fopen(name.c_str(), "rb");
        auto *picture = static_cast<uint8_t *>(malloc(static_cast<size_t>(kWidth) * kHeight * 4));
        if (large)
            os_AdviseLargeBuffer(picture, static_cast<uint64_t>(kWidth) * kHeight * 4);
        if (jpeg) {
            jpeg_decompress_struct cinfo;
            jpeg_error_mgr err;
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_decompress(&cinfo);
            jpeg_stdio_src(&cinfo, f);
            jpeg_read_header(&cinfo, TRUE);
            cinfo.out_color_space = JCS_EXT_BGRX;
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = picture + static_cast<size_t>(cinfo.output_scanline) * kWidth * 4;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
        } else {
            for (int32_t y = 0; y < kHeight; ++y)
                rows[y] = picture + static_cast<size_t>(y) * kWidth * 4;
            png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            if (setjmp(png_jmpbuf(png))) {
                state.SkipWithError("decode failed");
                break;
            }
            png_init_io(png, f);
            png_read_info(png, info);
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
            png_destroy_read_struct(&png, &info, nullptr);
        }
        benchmark::DoNotOptimize(picture);
        free(picture);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void loadPicture(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        ImageHandle *h = nullptr;
        if (img_LoadImage(path.c_str(), nullptr, &h, nullptr, nullptr, nullptr, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
        img_Release(h);
    }
}

void BM_Bmp1080(benchmark::State &state)
{
    loadPicture(state, benchpic::picture("photo1080.bmp"));
}

void BM_GifStill(benchmark::State &state)
{
    const std::string path = benchpic::picture("still.gif");
    // The peak of the program's first load beside the picture it makes: later loads find freed
    // memory still resident.
    static const double peak = [&] {
        int32_t w = 0, hh = 0;
        benchpic::resetPeak();
        const long before = benchpic::residentBytes();
        ImageHandle *h = nullptr;
        double ratio = -1;
        if (img_LoadImage(path.c_str(), nullptr, &h, &w, &hh, nullptr, nullptr) == 0)
            ratio = static_cast<double>(benchpic::peakBytes() - before) / (4.0 * static_cast<double>(w) * hh);
        img_Release(h);
        return ratio;
    }();
    state.counters["peak_per_picture"] = peak;
    loadPicture(state, path);
}

void BM_Gif50000FramesFirst(benchmark::State &state)
{
    loadPicture(state, benchpic::picture("frames50k.gif"));
}

}  // namespace

BENCHMARK(BM_Bmp1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif50000FramesFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineCopy)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnly)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibrary)
    ->ArgNames({"jpeg", "large"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
