// libpng glue. Each call keeps all its state in a job record that lives in the caller's frame.
// The guarded function sets the recovery point and makes every library call; it holds nothing
// with a destructor, so libpng's longjmp skips no cleanup, and after either way out the caller
// finds in the record everything there is to free.
#include "formats/image/fmt_png.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_bmp.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

static_assert(sizeof(png_byte) == 1, "rows are byte buffers");

namespace {

// The recovery point, handed to libpng as its error pointer. A callback that knows what went
// wrong better than "the library failed" stores its code before it raises the error.
struct PngRecovery {
    jmp_buf jump;
    int32_t code;
};

// No side may be longer than the largest picture the readers allocate; libpng then refuses such
// a header itself, before any row is read.
constexpr png_uint_32 kMaxSide = static_cast<png_uint_32>(FMT_MAXPIXELS);

struct PngReadJob {
    PngRecovery recovery;
    FileHandle *file;
    uint32_t flags;
    png_structp png;
    png_infop info;
    png_infop endInfo;
    uint8_t *pixels;
    uint32_t table[256];
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    int32_t transparent;
    uint32_t hasAlpha;
};

struct PngWriteJob {
    PngRecovery recovery;
    const PngWriteRequest *request;
    png_structp png;
    png_infop info;
    FileHandle *file;
    uint8_t *row;
    png_color plte[256];
    png_byte alpha[256];
};

PngRecovery *recoveryOf(png_structp png)
{
    return static_cast<PngRecovery *>(png_get_error_ptr(png));
}

// 0 or an error code; a library error returns the recovery code. Buffers stay in the job.
int32_t readGuarded(PngReadJob *job)
{
    if (setjmp(job->recovery.jump))
        return job->recovery.code;
    // libpng 1.6 refuses to run for the version text of an older interface: pass its own.
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->recovery, fmt_PngErrorExit, fmt_PngWarning);
    if (!job->png)
        return ERR_MEM;
    job->info = png_create_info_struct(job->png);
    job->endInfo = png_create_info_struct(job->png);
    if (!job->info || !job->endInfo)
        return ERR_MEM;
    png_structp png = job->png;
    png_infop info = job->info;
    const uint32_t flags = job->flags;
    png_set_read_fn(png, job->file, fmt_PngReadData);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // Only the header, palette, tRNS and image data are used. libpng would otherwise allocate
    // whatever size a text or profile chunk claims (after a mere warning) before it finds the
    // file too short: skipped chunks are read through a small buffer instead.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    job->width = width;
    job->height = height;
    if (colourType == PNG_COLOR_TYPE_PALETTE || colourType == PNG_COLOR_TYPE_GRAY)
        job->depth = static_cast<uint32_t>(bitDepth);
    else
        job->depth = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 32 : 24;

    if (flags & FMTREAD_PROBE) {
        job->hasAlpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 1 : 0;
        return 0;
    }

    const bool pens = (flags & FMTREAD_PENS) != 0;
    uint32_t bytesPerPixel = 4;
    if (!pens) {
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if ((flags & FMTREAD_TRANSPARENCY) && png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(png);
            job->transparent = -2;
        }
        if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (bitDepth == 16)
            png_set_strip_16(png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        // libpng then writes each pixel as the host's word: alpha (0 where the file has none)
        // above red, green and blue, so the rows go straight into the picture.
        if constexpr (std::endian::native == std::endian::little) {
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        } else {
            png_set_swap_alpha(png);
            png_set_filler(png, 0, PNG_FILLER_BEFORE);
        }
        job->hasAlpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA || colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 1 : 0;
    } else {
        if (colourType == PNG_COLOR_TYPE_GRAY) {
            if (bitDepth > 8)
                return ERR_NOPALETTE;
            fmt_MakeGreyPalette(job->table, 1u << bitDepth);
        } else if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_colorp plte = nullptr;
            int entries = 0;
            if (!png_get_PLTE(png, info, &plte, &entries) || !plte)
                return ERR_NOPALETTE;
            for (int i = 0; i < entries && i < 256; ++i)
                job->table[i] = (uint32_t{plte[i].red} << 16) | (uint32_t{plte[i].green} << 8) | plte[i].blue;
        } else {
            return ERR_NOPALETTE;
        }
        if (flags & FMTREAD_TRANSPARENCY) {
            png_bytep alpha = nullptr;
            int count = 0;
            png_color_16p colour = nullptr;
            if (png_get_tRNS(png, info, &alpha, &count, &colour)) {
                if (colourType == PNG_COLOR_TYPE_PALETTE) {
                    for (int i = 0; alpha && i < count; ++i) {
                        if (alpha[i] == 0) {
                            job->transparent = i;
                            break;
                        }
                    }
                } else if (colour && colour->gray < (1u << bitDepth)) {
                    // A grey file has no alpha table: its tRNS chunk names the one transparent
                    // grey level, which is that pen of the grey palette. A level beyond the bit
                    // depth matches no pixel.
                    job->transparent = colour->gray;
                }
            }
        }
        if (flags & FMTREAD_NOPIXELS)
            return 0;
        if (bitDepth < 8)
            png_set_packing(png);
        bytesPerPixel = 1;
    }

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int outType = png_get_color_type(png, info);
    const uint64_t outRow = static_cast<uint64_t>(width) * bytesPerPixel;
    const bool expected = png_get_bit_depth(png, info) == 8 && png_get_rowbytes(png, info) == outRow &&
                          (pens ? outType == PNG_COLOR_TYPE_GRAY || outType == PNG_COLOR_TYPE_PALETTE
                                : outType == PNG_COLOR_TYPE_RGB || outType == PNG_COLOR_TYPE_RGB_ALPHA);
    if (!expected || !fmt_PixelCountAllowed(width, height))
        return ERR_LOADPICTURE2;

    job->pixels = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(outRow * height), 0));
    if (!job->pixels)
        return ERR_MEM;
    os_AdviseLargeBuffer(job->pixels, outRow * height);
    // Each pass of an interlaced file fills its own pixels of the rows it touches; after the
    // last every row is whole.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(png, job->pixels + y * outRow, nullptr);
    png_read_end(png, job->endInfo);
    return 0;
}

// 0 or an error code; a library error returns the recovery code.
int32_t writeGuarded(PngWriteJob *job)
{
    if (setjmp(job->recovery.jump))
        return job->recovery.code;
    const PngWriteRequest *r = job->request;
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job->recovery, fmt_PngErrorExit, fmt_PngWarning);
    if (!job->png)
        return ERR_MEM;
    job->info = png_create_info_struct(job->png);
    if (!job->info)
        return ERR_MEM;
    png_structp png = job->png;
    png_infop info = job->info;

    job->file = file_Open(r->name, FILEMODE_WRITE | FILEMODE_ADAPTERS, r->adapter, r->userTags);
    if (!job->file)
        return ERR_WRITEFILE;
    png_set_write_fn(png, job->file, fmt_PngWriteData, fmt_PngFlushData);

    int bitDepth = 8, colourType;
    if (r->pens) {
        uint32_t entries;
        if (r->depth <= 1)
            bitDepth = 1, entries = 2;
        else if (r->depth == 2)
            bitDepth = 2, entries = 4;
        else if (r->depth <= 4)
            bitDepth = 4, entries = 16;
        else
            bitDepth = 8, entries = 256;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t c = r->palette ? r->palette[i] : 0;
            job->plte[i].red = static_cast<png_byte>(c >> 16);
            job->plte[i].green = static_cast<png_byte>(c >> 8);
            job->plte[i].blue = static_cast<png_byte>(c);
        }
        png_set_PLTE(png, info, job->plte, static_cast<int>(entries));
        // Pens the bit depth cannot hold have no palette entry for a tRNS value: no pixel can
        // be that pen, and a tRNS chunk longer than the palette is not allowed.
        const int32_t p = r->transparentPen;
        if (p >= 0 && static_cast<uint32_t>(p) < entries) {
            memset(job->alpha, 0xFF, sizeof job->alpha);
            job->alpha[p] = 0;
            png_set_tRNS(png, info, job->alpha, p + 1, nullptr);
        }
        colourType = PNG_COLOR_TYPE_PALETTE;
    } else {
        colourType = r->hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(r->width), static_cast<png_uint_32>(r->height), bitDepth,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    // The width is known to be within libpng's limit here, so the product fits.
    const uint32_t width = static_cast<uint32_t>(r->width);
    job->row = static_cast<uint8_t *>(os_Alloc(width * 4, 1));
    if (!job->row)
        return ERR_MEM;
    const uint8_t *words = reinterpret_cast<const uint8_t *>(r->pixels);
    const uint8_t *pens = r->pens;
    for (int32_t y = 0; y < r->height; ++y) {
        uint8_t *out = job->row;
        if (pens) {
            fmt_PackPenRow(pens, out, width, static_cast<uint32_t>(bitDepth));
            pens += r->penBytesPerRow;
        } else {
            const uint32_t *src = reinterpret_cast<const uint32_t *>(words);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t c = src[x];
                *out++ = static_cast<uint8_t>(c >> 16);
                *out++ = static_cast<uint8_t>(c >> 8);
                *out++ = static_cast<uint8_t>(c);
                if (r->hasAlpha)
                    *out++ = static_cast<uint8_t>(c >> 24);
            }
            words += r->bytesPerRow;
        }
        png_write_row(png, job->row);
    }
    png_write_end(png, info);
    return 0;
}

}  // namespace

void fmt_MakeGreyPalette(uint32_t *palette, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        palette[i] = (i * 255 / (n - 1)) * 0x010101u;
}

void fmt_PngReadData(png_struct_def *png, uint8_t *buffer, size_t length)
{
    FileHandle *file = static_cast<FileHandle *>(png_get_io_ptr(png));
    if (length > 0xFFFFFFFFu || file_Read(file, buffer, static_cast<uint32_t>(length)) != length)
        png_error(png, "Read error!");
}

void fmt_PngWriteData(png_struct_def *png, uint8_t *buffer, size_t length)
{
    FileHandle *file = static_cast<FileHandle *>(png_get_io_ptr(png));
    // A full disk must not leave a cut file that reports success.
    if (length > 0xFFFFFFFFu || file_Write(file, buffer, static_cast<uint32_t>(length)) != length) {
        recoveryOf(png)->code = ERR_WRITE;
        png_error(png, "Write error!");
    }
}

void fmt_PngFlushData(png_struct_def *png)
{
    file_Flush(static_cast<FileHandle *>(png_get_io_ptr(png)), 0);
}

int32_t fmt_PngCheckDataSize(FileHandle *file)
{
    const int64_t start = file_Seek(file, 0, SEEK_CURRENT);
    if (start < 0)
        return 0;
    auto be32 = [](const uint8_t *p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    uint8_t head[8 + 8 + 13];
    uint64_t needed = 0, stored = 0;
    bool sized = false;
    if (file_Read(file, head, sizeof head) == sizeof head && head[0] == 0x89 && memcmp(head + 1, "PNG", 3) == 0 &&
        memcmp(head + 12, "IHDR", 4) == 0 && be32(head + 8) == 13) {
        const uint64_t width = be32(head + 16), height = be32(head + 20);
        const uint32_t bits = head[24], colourType = head[25];
        const uint32_t channels = colourType == 0 || colourType == 3 ? 1
                                  : colourType == 4                  ? 2
                                  : colourType == 2                  ? 3
                                  : colourType == 6                  ? 4
                                                                     : 0;
        // An interlaced file stores at least as many bytes: every row lies in some pass.
        needed = height * (1 + (width * channels * bits + 7) / 8);
        sized = channels != 0 && bits != 0;
        // The walk goes on after the CRC of IHDR.
        file_Seek(file, start + 8 + 8 + 13 + 4, SEEK_BEGINNING);
        for (uint8_t chunk[8]; sized && file_Read(file, chunk, 8) == 8;) {
            const uint32_t length = be32(chunk);
            if (memcmp(chunk + 4, "IDAT", 4) == 0)
                stored += length;
            else if (memcmp(chunk + 4, "IEND", 4) == 0)
                break;
            if (file_Seek(file, int64_t{length} + 4, SEEK_CURRENT) < 0)
                break;
        }
    }
    file_Seek(file, start, SEEK_BEGINNING);
    // The zlib header, the checksum and block headers only lower what the bytes can hold; the
    // slack covers a last match standing alone.
    constexpr uint64_t kDeflateRatio = 1032, kSlack = 4096;
    return sized && needed > stored * kDeflateRatio + kSlack ? ERR_LOADPICTURE2 : 0;
}

void fmt_PngErrorExit(png_struct_def *png, const char *message)
{
    (void)message;
    if (!png)
        return;
    longjmp(recoveryOf(png)->jump, 1);
}

void fmt_PngWarning(png_struct_def *png, const char *message)
{
    (void)png;
    (void)message;
}

int32_t fmt_ReadPng(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                    void **pixels, uint32_t **palette, int32_t *transparentPen, uint32_t *hasAlpha,
                    int32_t *result)
{
    PngReadJob job;
    memset(&job, 0, sizeof job);
    job.recovery.code = ERR_LOADPICTURE2;
    job.file = file;
    job.flags = flags;
    job.transparent = -1;
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;

    // Rows that the data cannot fill are refused before their buffer is allocated and touched.
    int32_t rc = flags & FMTREAD_PROBE ? 0 : fmt_PngCheckDataSize(file);
    if (rc == 0)
        rc = readGuarded(&job);
    uint32_t *copy = nullptr;
    if (rc == 0 && (flags & FMTREAD_PENS) && (flags & FMTREAD_PALETTE) && !(flags & FMTREAD_PROBE) && palette &&
        job.depth <= 8) {
        copy = static_cast<uint32_t *>(os_Alloc(sizeof job.table, 0));
        if (copy)
            memcpy(copy, job.table, sizeof job.table);
        else
            rc = ERR_MEM;
    }
    png_destroy_read_struct(&job.png, &job.info, &job.endInfo);
    if (rc) {
        os_Free(job.pixels);
    } else {
        *pixels = job.pixels;
        if (palette)
            *palette = copy;
        if (width)
            *width = static_cast<int32_t>(job.width);
        if (height)
            *height = static_cast<int32_t>(job.height);
        if (depth)
            *depth = job.depth;
        if (hasAlpha)
            *hasAlpha = job.hasAlpha;
        if (transparentPen && !(flags & FMTREAD_PROBE))
            *transparentPen = job.transparent;
    }
    if (result)
        *result = rc;
    return rc;
}

int32_t fmt_WritePng(PngWriteRequest *request)
{
    PngWriteJob job;
    memset(&job, 0, sizeof job);
    job.recovery.code = ERR_MEM;
    job.request = request;
    int32_t rc = writeGuarded(&job);
    if (job.file && !file_Close(job.file) && rc == 0)
        rc = ERR_CLOSEFILE;
    os_Free(job.row);
    png_destroy_write_struct(&job.png, &job.info);
    if (rc)
        file_SetErrorArg(request->name ? request->name : "");
    request->result = rc;
    return rc;
}

int32_t fmt_SavePNG(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels, int32_t width,
                    int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth,
                    int32_t transparentPen, int32_t hasAlpha)
{
    PngWriteRequest request{};
    uintptr_t lock = 0;
    if (penBitmap) {
        uint8_t *pens = nullptr;
        int32_t bytesPerRow = 0;
        lock = gfx_LockBitmap(penBitmap, &pens, &bytesPerRow, 0);
        if (!lock)
            return ERR_LOCKBMAP;
        request.pens = pens;
        request.penBytesPerRow = bytesPerRow;
    }
    request.name = name;
    request.adapter = adapter;
    request.userTags = userTags;
    request.pixels = pixels;
    request.bytesPerRow = static_cast<int32_t>(static_cast<uint32_t>(width) * 4u);
    request.palette = palette;
    request.transparentPen = transparentPen;
    request.width = width;
    request.height = height;
    request.depth = depth;
    request.hasAlpha = hasAlpha;
    fmt_WritePng(&request);
    if (lock)
        gfx_UnlockBitmap(lock);
    return request.result;
}
