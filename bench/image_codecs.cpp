// PNG and JPEG decoding through the glue beside the libraries' own loops on the same 4000 x 3000
// pictures: fmt_ReadPng (a file-layer memory file, rows converted to words) beside libpng's
// png_read_image into a new picture of RGB or RGBA rows, and fmt_DecodeJpeg (a memory block)
// beside a jpeg_read_scanlines loop as djpeg runs it, with and without keeping the picture.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_jpeg.h"
#include "formats/image/fmt_png.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// Something like a photograph: smooth fields, edges and a little noise, so that neither codec
// meets a trivial picture.
std::vector<uint8_t> photo(uint32_t channels)
{
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * channels);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 7) - 3;
            const double v = 110 + 60 * std::sin(x * 0.006 + y * 0.003) + 40 * std::cos(y * 0.011 - x * 0.002);
            uint8_t *p = &px[(static_cast<size_t>(y) * kWidth + x) * channels];
            const int edge = (x / 400 + y / 300) % 2 ? 25 : -25;
            for (uint32_t c = 0; c < 3; ++c) {
                const int s = static_cast<int>(v) + edge + noise + static_cast<int>(c) * 20;
                p[c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
            }
            if (channels == 4)
                p[3] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    return px;
}

void appendData(png_structp png, png_bytep data, size_t n)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), n);
}

std::string writePng(uint32_t channels)
{
    const auto px = photo(channels);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        return "";
    png_set_write_fn(png, &out, appendData, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kHeight; ++y)
        png_write_row(png, &px[static_cast<size_t>(y) * kWidth * channels]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

const std::string &pngFile(uint32_t channels)
{
    static const std::string rgb = writePng(3), rgba = writePng(4);
    return channels == 4 ? rgba : rgb;
}

const std::string &jpegFile()
{
    static const std::string stream = [] {
        const auto px = photo(4);
        JpegEncodeRequest request{};
        request.pixels = px.data();
        request.bytesPerRow = kWidth * 4;
        request.width = kWidth;
        request.height = kHeight;
        request.quality = 90;
        request.byteOrder = 1;
        fmt_EncodeJpeg(&request);
        std::string s(reinterpret_cast<char *>(request.buffer), request.size);
        fmt_JpegFreeEncoded(request.encoded);
        return s;
    }();
    return stream;
}

struct MemoryRead {
    const std::string *data;
    size_t at;
};

void readData(png_structp png, png_bytep out, size_t n)
{
    auto *m = static_cast<MemoryRead *>(png_get_io_ptr(png));
    if (m->at + n > m->data->size())
        png_error(png, "short");
    memcpy(out, m->data->data() + m->at, n);
    m->at += n;
}

void BM_PngGlue(benchmark::State &state)
{
    const std::string &file = pngFile(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        char name[FILE_CHUNKNAME_SIZE];
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "png", 0, file.data(), static_cast<uint32_t>(file.size()), name);
        FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        int32_t w, hh, transparent, result;
        uint32_t depth, alpha;
        void *pixels = nullptr;
        fmt_ReadPng(h, 0, &w, &hh, &depth, &pixels, nullptr, &transparent, &alpha, &result);
        if (result)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        os_Free(pixels);
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// libpng's own loop as a program that keeps the picture runs it: a new image of RGB or RGBA rows
// for each decode, filled by png_read_image. words: the rows as 32-bit words (libpng's bgr and
// filler transforms), the layout the engine keeps.
void BM_PngLibpng(benchmark::State &state)
{
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const bool words = state.range(1) != 0;
    const uint32_t bytes = words ? 4 : channels;
    const std::string &file = pngFile(channels);
    std::vector<png_bytep> rows(kHeight);
    for (auto _ : state) {
        auto *image = static_cast<png_bytep>(malloc(static_cast<size_t>(kWidth) * kHeight * bytes));
        for (uint32_t y = 0; y < kHeight; ++y)
            rows[y] = image + static_cast<size_t>(y) * kWidth * bytes;
        MemoryRead in{&file, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("decode failed");
            break;
        }
        png_set_read_fn(png, &in, readData);
        png_read_info(png, info);
        if (words) {
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        }
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(image);
        free(image);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_JpegGlue(benchmark::State &state)
{
    const std::string &file = jpegFile();
    for (auto _ : state) {
        uint32_t *pixels = nullptr;
        int32_t w, h;
        if (fmt_DecodeJpeg(const_cast<char *>(file.data()), static_cast<uint32_t>(file.size()), 0, 1, &w, &h, &pixels))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        fmt_JpegFreePixels(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The loop of djpeg: one row of samples at a time into one buffer, nothing kept (djpeg hands
// each row to its output module). keep 1: the same loop reading each row into a new picture of
// RGB rows, as a program that keeps the decoded picture does; keep 2: into a picture of 32-bit
// words (libjpeg-turbo's BGRX output), the layout the engine keeps.
void BM_JpegLibjpeg(benchmark::State &state)
{
    const bool keep = state.range(0) != 0;
    const bool words = state.range(0) == 2;
    const std::string &file = jpegFile();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.data()), file.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = words ? JCS_EXT_BGRX : JCS_RGB;
        jpeg_start_decompress(&cinfo);
        const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
        JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                       static_cast<JDIMENSION>(rowBytes), 1);
        JSAMPLE *picture = keep ? static_cast<JSAMPLE *>(malloc(rowBytes * cinfo.output_height)) : nullptr;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = keep ? picture + rowBytes * cinfo.output_scanline : buffer[0];
            jpeg_read_scanlines(&cinfo, &row, 1);
            benchmark::DoNotOptimize(row);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        free(picture);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_PngGlue)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->ArgNames({"channels", "words"})->ArgsProduct({{3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegGlue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpeg)->ArgName("keep")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
