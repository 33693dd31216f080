// libjpeg glue. Each call keeps all its state in a job record that lives in the caller's frame.
// The guarded function sets the recovery point and makes every library call; it holds nothing
// with a destructor, so libjpeg's longjmp skips no cleanup, and after either way out the caller
// finds in the record everything there is to free.
#include "formats/image/fmt_jpeg.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <jpeglib.h>
#include <jerror.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "vm/err/err_codes.h"

// Compresses 32-bit pixel rows into a JPEG stream held in memory, and decompresses JPEG data from
// a file or from memory into 0x00RRGGBB words. Both entry points zero a job, run its guarded
// function, destroy the libjpeg object if it was created, and then either hand the result over or
// free it. In between, libjpeg calls back into the fmt_Jpeg hooks, which move data in blocks of
// 4096 bytes. The hooks find their state by casting libjpeg's own pointers back to the larger
// structs below, so pub must stay the first member of each.
static_assert(std::is_same_v<boolean, int>, "the hooks' declarations say int for libjpeg's boolean");

namespace {

// Size of the work buffer in both directions, and the smallest size the output grows to.
constexpr uint32_t kWorkSize = 4096;

// RGB output in the byte order of the host's words, so that each decoded pixel already is the
// word 0x??RRGGBB; libjpeg-turbo converts grey, YCbCr and RGB files to it alike. The filler byte
// is cleared afterwards.
constexpr J_COLOR_SPACE kWordSpace = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

struct JpegErrorManager {
    // Must stay first: fmt_JpegErrorExit casts cinfo->err back to the whole struct to reach the
    // recovery point.
    jpeg_error_mgr pub;
    jmp_buf recovery;
};

// Where the encoder gathers the stream; it grows as the destination appends.
struct JpegOutput {
    // Owned by the job until fmt_EncodeJpeg passes it to the caller. It moves when the stream
    // grows, so no pointer into it may be kept across an append.
    uint8_t *buffer;
    uint64_t capacity;
    uint64_t used;
};

struct JpegDestination {
    jpeg_destination_mgr pub;
    // Borrowed from the job, so the bytes gathered so far survive the destruction of the libjpeg
    // object.
    JpegOutput *output;
    JOCTET *work;
};

struct JpegSource {
    jpeg_source_mgr pub;
    // When this is set the data comes from the file; when it is null it comes from memory, with
    // position counting up to size.
    FileHandle *file;
    const uint8_t *memory;
    uint64_t position;
    uint64_t size;
    JOCTET *work;
    // 1 until the first block has arrived; it separates an empty source, which is an error, from
    // one that ends early.
    int32_t startOfFile;
};

struct JpegEncodeJob {
    JpegErrorManager error;
    jpeg_compress_struct cinfo;
    // Set once the libjpeg object exists; the entry point destroys the object only then.
    int32_t created;
    const JpegEncodeRequest *request;
    JpegOutput output;
    uint8_t *row;
};

struct JpegDecodeJob {
    JpegErrorManager error;
    jpeg_decompress_struct cinfo;
    int32_t created;
    void *source;
    // 0 means that source is a FileHandle; any other value is the length of the memory block
    // source points to.
    uint32_t size;
    int32_t probe;
    int32_t orientation;
    uint32_t *pixels;
    // The size after turning, so for orientations 5 to 8 it is the stored size with its sides
    // exchanged.
    uint32_t width;
    uint32_t height;
};

void installErrorManager(JpegErrorManager *e)
{
    // Fills in the default handlers first; the lines below replace those that would print or end
    // the process.
    jpeg_std_error(&e->pub);
    e->pub.error_exit = fmt_JpegErrorExit;
    e->pub.emit_message = fmt_JpegNoMessage;
    e->pub.output_message = fmt_JpegNoMessage;
    e->pub.format_message = fmt_JpegNoMessage;
    e->pub.reset_error_mgr = fmt_JpegResetError;
    e->pub.trace_level = 0;
    // The message tables may be null because the replaced format_message hook never looks a text
    // up in them.
    e->pub.jpeg_message_table = nullptr;
    e->pub.last_jpeg_message = 0;
    e->pub.addon_message_table = nullptr;
    e->pub.first_addon_message = 0;
    e->pub.last_addon_message = 0;
}

// The first guess at the stream's size is the raw picture's; a picture of a few pixels has
// headers and tables far larger than that, so the buffer grows whenever the stream outgrows it.
void appendOutput(jpeg_compress_struct *cinfo, const JOCTET *data, size_t n)
{
    JpegOutput *out = reinterpret_cast<JpegDestination *>(cinfo->dest)->output;
    if (out->used + n > out->capacity) {
        // Doubles, then raises the result to what is needed and to 4096. For a 1 x 1 picture the
        // start is 3 bytes; a first block of 600 bytes gives 6, then 600, then 4096.
        uint64_t capacity = out->capacity * 2;
        if (capacity < out->used + n)
            capacity = out->used + n;
        if (capacity < kWorkSize)
            capacity = kWorkSize;
        if (capacity > 0xFFFFFFFFu)
            capacity = 0xFFFFFFFFu;
        // The allocator takes a 32-bit size. A stream that needs more than the capped capacity
        // gets no buffer and ends in the error below.
        uint8_t *bigger = out->used + n <= capacity
                              ? static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(capacity), 0))
                              : nullptr;
        // This jumps out to encodeGuarded. The old buffer is still recorded in the output, so
        // fmt_EncodeJpeg can free it.
        if (!bigger)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        memcpy(bigger, out->buffer, out->used);
        os_Free(out->buffer);
        out->buffer = bigger;
        out->capacity = capacity;
    }
    memcpy(out->buffer + out->used, data, n);
    out->used += n;
}

// Packs four-byte source pixels into the three-byte R, G, B samples libjpeg was told to expect.
// Byte order 0 means host words, so 0x00112233 becomes 11 22 33 on any machine; any other value
// means bytes stored as B, G, R and a filler.
void convertRow(const uint8_t *src, uint8_t *dst, uint32_t width, int32_t byteOrder)
{
    if (byteOrder == 0) {
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            uint32_t word;
            memcpy(&word, src, 4);
            dst[0] = static_cast<uint8_t>(word >> 16);
            dst[1] = static_cast<uint8_t>(word >> 8);
            dst[2] = static_cast<uint8_t>(word);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

int32_t encodeGuarded(JpegEncodeJob *job)
{
    jpeg_compress_struct *cinfo = &job->cinfo;
    const JpegEncodeRequest *r = job->request;
    cinfo->err = &job->error.pub;
    installErrorManager(&job->error);
    // Must come before the first library call, since any error jumps here. Every libjpeg failure,
    // a refused size included, therefore comes back as ERR_MEM. State needed afterwards lives in
    // the job, because locals changed after setjmp are not reliable after the jump.
    if (setjmp(job->error.recovery))
        return ERR_MEM;
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
    job->created = 1;
    if (!cinfo->dest)
        cinfo->dest = static_cast<jpeg_destination_mgr *>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegDestination)));
    JpegDestination *dest = reinterpret_cast<JpegDestination *>(cinfo->dest);
    dest->pub.init_destination = fmt_JpegInitDestination;
    dest->pub.empty_output_buffer = fmt_JpegEmptyOutput;
    dest->pub.term_destination = fmt_JpegTermDestination;
    dest->output = &job->output;
    dest->work = nullptr;

    // Negative sizes become 0, which libjpeg refuses when compression starts.
    cinfo->image_width = static_cast<JDIMENSION>(r->width > 0 ? r->width : 0);
    cinfo->image_height = static_cast<JDIMENSION>(r->height > 0 ? r->height : 0);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes after
    // because the defaults would overwrite it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, r->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    // libjpeg has refused sizes beyond 65500 by now, so the row's size fits.
    const uint32_t width = cinfo->image_width;
    // Kept in the job and not in a local, so that it can still be freed when a library call jumps
    // out of the loop.
    job->row = static_cast<uint8_t *>(os_Alloc(width * 3, 0));
    if (!job->row)
        return ERR_MEM;
    const uint8_t *base = static_cast<const uint8_t *>(r->pixels);
    while (cinfo->next_scanline < cinfo->image_height) {
        // The row number is widened before the multiplication, so the offset does not wrap at 32
        // bits in a large picture.
        convertRow(base + static_cast<int64_t>(cinfo->next_scanline) * r->bytesPerRow, job->row, width, r->byteOrder);
        JSAMPROW row = job->row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    // Flushes the last, partly filled block through fmt_JpegTermDestination; before this the
    // stream is incomplete.
    jpeg_finish_compress(cinfo);
    return 0;
}

// Where each pixel of a source row lands: the first pixel's index and the step to the next.
void orientedRow(int32_t orientation, uint32_t k, uint32_t w, uint32_t h, int64_t &base, int64_t &step)
{
    const int64_t W = w, H = h, K = k;
    switch (orientation) {
    case 2: base = K * W + W - 1, step = -1; break;
    case 3: base = (H - 1 - K) * W + W - 1, step = -1; break;
    case 4: base = (H - 1 - K) * W, step = 1; break;
    case 5: base = K, step = W; break;
    case 6: base = W - 1 - K, step = W; break;
    case 7: base = (H - 1) * W + W - 1 - K, step = -W; break;
    case 8: base = (H - 1) * W + K, step = -W; break;
    default: base = K * W, step = 1; break;
    }
}

// Looks for an Adobe APP14 segment, which decodeGuarded takes as the sign that CMYK values are
// stored inverted. It finds one only because jpeg_save_markers was called before the header was
// read.
bool adobeMarker(const jpeg_decompress_struct *cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 14 && m->data_length >= 12 && memcmp(m->data, "Adobe", 5) == 0)
            return true;
    return false;
}

int32_t decodeGuarded(JpegDecodeJob *job)
{
    jpeg_decompress_struct *cinfo = &job->cinfo;
    cinfo->err = &job->error.pub;
    installErrorManager(&job->error);
    // Any libjpeg error while decoding lands here. Pixels allocated by then stay in the job for
    // fmt_DecodeJpeg to free.
    if (setjmp(job->error.recovery))
        return ERR_LOADPICTURE2;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
    job->created = 1;
    JpegSource *src = static_cast<JpegSource *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
    // Pool memory is not cleared. Zeroing it leaves no bytes in the buffer, so libjpeg's first
    // read calls the fill hook.
    memset(src, 0, sizeof *src);
    src->work = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kWorkSize));
    src->pub.init_source = fmt_JpegInitSource;
    src->pub.fill_input_buffer = fmt_JpegFillInput;
    src->pub.skip_input_data = fmt_JpegSkipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = fmt_JpegTermSource;
    if (job->size == 0) {
        src->file = static_cast<FileHandle *>(job->source);
    } else {
        src->memory = static_cast<const uint8_t *>(job->source);
        src->size = job->size;
    }
    cinfo->src = &src->pub;

    // Has to precede jpeg_read_header: markers passed before this request are not kept.
    jpeg_save_markers(cinfo, JPEG_APP0 + 14, 256);
    jpeg_read_header(cinfo, TRUE);
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // libjpeg does not convert four-component files to RGB, so they are delivered as CMYK and
    // mixed to RGB in the row loop.
    cinfo->out_color_space = cmyk ? JCS_CMYK : kWordSpace;
    // Only RGB output is turned: CMYK rows stay as stored.
    const bool turned = !cmyk && job->orientation >= 5 && job->orientation <= 8;
    // A probe ends with the header: no pixel limit is applied and nothing is allocated for the
    // picture.
    if (job->probe) {
        job->width = turned ? cinfo->image_height : cinfo->image_width;
        job->height = turned ? cinfo->image_width : cinfo->image_height;
        return 0;
    }

    // The size is known from the frame header: a picture beyond the limit is refused before the
    // decoder allocates for it (a progressive file's coefficients take more than its pixels).
    if (!fmt_PixelCountAllowed(cinfo->image_width, cinfo->image_height))
        return ERR_LOADPICTURE2;
    jpeg_start_decompress(cinfo);
    if (cinfo->out_color_space != kWordSpace && cinfo->out_color_space != JCS_CMYK)
        return ERR_LOADPICTURE2;
    const bool inverted = cmyk && adobeMarker(cinfo);
    const uint32_t components = static_cast<uint32_t>(cinfo->output_components);
    if (components != 4)
        return ERR_LOADPICTURE2;
    // Orientation 0, 1 or anything above 8 needs no rearranging, so rows can be decoded in place.
    // The other cases go through a one-row buffer that belongs to libjpeg's image pool.
    const bool asStored = !cmyk && (job->orientation < 2 || job->orientation > 8);
    JSAMPARRAY rows = asStored ? nullptr
                               : (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                             cinfo->output_width * components, 1);
    const uint32_t w = turned ? cinfo->output_height : cinfo->output_width;
    const uint32_t h = turned ? cinfo->output_width : cinfo->output_height;
    if (!fmt_PixelCountAllowed(w, h))
        return ERR_LOADPICTURE2;
    // The byte count is formed in 64 bits and narrowed only after the limit check has passed this
    // width and height.
    job->pixels = static_cast<uint32_t *>(os_Alloc(static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 4), 0));
    if (!job->pixels)
        return ERR_MEM;
    os_AdviseLargeBuffer(job->pixels, uint64_t{w} * h * 4);
    job->width = w;
    job->height = h;

    const uint32_t sourceWidth = cinfo->output_width;
    while (cinfo->output_scanline < cinfo->output_height) {
        const uint32_t k = cinfo->output_scanline;
        if (asStored) {
            // Rows as stored go straight into the picture; only the filler byte is cleared.
            uint32_t *out = job->pixels + static_cast<uint64_t>(k) * w;
            JSAMPROW row = reinterpret_cast<JSAMPROW>(out);
            // The source hooks never suspend, so anything but one row is treated as a failure.
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
                return ERR_LOADPICTURE2;
            for (uint32_t j = 0; j < sourceWidth; ++j)
                out[j] &= 0x00FFFFFFu;
            continue;
        }
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1)
            return ERR_LOADPICTURE2;
        const JSAMPLE *s = rows[0];
        if (cmyk) {
            uint32_t *out = job->pixels + static_cast<uint64_t>(k) * w;
            for (uint32_t j = 0; j < sourceWidth; ++j, s += 4) {
                uint32_t c = s[0], m = s[1], y = s[2], key = s[3];
                // Adobe files store 255 for no ink, so all four values are flipped to the sense
                // the formula expects.
                if (inverted)
                    c = 255 - c, m = 255 - m, y = 255 - y, key = 255 - key;
                // Each channel is what its ink and the black ink let through. Ink values 0, 255,
                // 255 with black 0 give 255, 0, 0, which is the word 0x00FF0000.
                const uint32_t red = (255 - c) * (255 - key) / 255;
                const uint32_t green = (255 - m) * (255 - key) / 255;
                const uint32_t blue = (255 - y) * (255 - key) / 255;
                out[j] = (red << 16) | (green << 8) | blue;
            }
        } else {
            int64_t at, step;
            orientedRow(job->orientation, k, w, h, at, step);
            for (uint32_t j = 0; j < sourceWidth; ++j, s += 4, at += step) {
                uint32_t word;
                // Copied bytewise because the sample row is a byte array; the bytes already are in
                // host word order, so only the filler has to go.
                memcpy(&word, s, 4);
                job->pixels[at] = word & 0x00FFFFFFu;
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

JpegSource *sourceOf(jpeg_decompress_struct *cinfo)
{
    return reinterpret_cast<JpegSource *>(cinfo->src);
}

}  // namespace

// libjpeg requires that this never returns. The jump target is valid only while the guarded
// function is still running, so after it has returned only the destroy calls may follow.
void fmt_JpegErrorExit(jpeg_common_struct *cinfo)
{
    longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->recovery, 1);
}

void fmt_JpegNoMessage(jpeg_common_struct *cinfo)
{
    (void)cinfo;
}

// The default handler counts warnings in num_warnings; this one drops them, so corrupt but
// decodable data leaves no trace in the result.
void fmt_JpegNoMessage(jpeg_common_struct *cinfo, int level)
{
    (void)cinfo;
    (void)level;
}

void fmt_JpegNoMessage(jpeg_common_struct *cinfo, char *buffer)
{
    (void)cinfo;
    // Whoever asks for the text gets an empty one rather than whatever the buffer held.
    if (buffer)
        buffer[0] = 0;
}

void fmt_JpegResetError(jpeg_common_struct *cinfo)
{
    cinfo->err->msg_code = 0;
    cinfo->err->num_warnings = 0;
}

// Called by libjpeg as compression starts. The work buffer comes from the image pool, so libjpeg
// releases it when the picture is finished or the object is destroyed.
void fmt_JpegInitDestination(jpeg_compress_struct *cinfo)
{
    JpegDestination *dest = reinterpret_cast<JpegDestination *>(cinfo->dest);
    dest->work = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kWorkSize));
    dest->pub.next_output_byte = dest->work;
    dest->pub.free_in_buffer = kWorkSize;
}

int fmt_JpegEmptyOutput(jpeg_compress_struct *cinfo)
{
    JpegDestination *dest = reinterpret_cast<JpegDestination *>(cinfo->dest);
    // Writes the whole block and ignores free_in_buffer, which libjpeg does not keep up to date at
    // this call.
    appendOutput(cinfo, dest->work, kWorkSize);
    dest->pub.next_output_byte = dest->work;
    dest->pub.free_in_buffer = kWorkSize;
    // TRUE says that the block was consumed and that libjpeg can go on writing; FALSE would
    // suspend the encoder.
    return TRUE;
}

void fmt_JpegTermDestination(jpeg_compress_struct *cinfo)
{
    JpegDestination *dest = reinterpret_cast<JpegDestination *>(cinfo->dest);
    // Only the filled part counts: with 4000 bytes still free, the last 96 are appended.
    const size_t used = kWorkSize - dest->pub.free_in_buffer;
    if (dest->work && used > 0)
        appendOutput(cinfo, dest->work, used);
}

void fmt_JpegInitSource(jpeg_decompress_struct *cinfo)
{
    sourceOf(cinfo)->startOfFile = 1;
}

// Delivers the next block, and at least two bytes in every case. A memory source of 5000 bytes
// arrives as 4096, then 904, and after that as the end marker.
int fmt_JpegFillInput(jpeg_decompress_struct *cinfo)
{
    JpegSource *src = sourceOf(cinfo);
    size_t n = 0;
    if (src->file) {
        n = file_Read(src->file, src->work, kWorkSize);
    } else if (src->position < src->size) {
        n = src->size - src->position < kWorkSize ? static_cast<size_t>(src->size - src->position) : kWorkSize;
        memcpy(src->work, src->memory + src->position, n);
        src->position += n;
    }
    if (n == 0) {
        // Nothing at all at the start is an error and jumps out; running dry later is only a
        // warning.
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A stream that ends early ends on a fake end-of-image marker: the decoder fills the rest.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->work[0] = 0xFF;
        src->work[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->work;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = 0;
    return TRUE;
}

void fmt_JpegSkipInput(jpeg_decompress_struct *cinfo, long count)
{
    if (count <= 0)
        return;
    JpegSource *src = sourceOf(cinfo);
    // Drops whole buffers until the rest of the distance lies inside one. Skipping 10000 with 1000
    // bytes left takes three refills and ends 808 bytes into the third. Past the end of the data
    // the loop still finishes, because each refill brings at least two bytes.
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        fmt_JpegFillInput(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// Nothing to release: the file or memory belongs to the caller, and the work buffer to libjpeg's
// pool.
void fmt_JpegTermSource(jpeg_decompress_struct *cinfo)
{
    (void)cinfo;
}

// The result code is both returned and stored in the request. On failure the three output fields
// stay null or 0, as they are set at the top.
int32_t fmt_EncodeJpeg(JpegEncodeRequest *request)
{
    request->encoded = nullptr;
    request->buffer = nullptr;
    request->size = 0;
    JpegEncodedData *encoded = static_cast<JpegEncodedData *>(os_Alloc(sizeof(JpegEncodedData), 1));
    if (!encoded)
        return request->result = ERR_MEM;
    JpegEncodeJob job;
    // Zeroing matters for the cleanup: created, row and the output count are read after a failure
    // at any point.
    memset(&job, 0, sizeof job);
    job.request = request;
    const uint64_t w = request->width > 0 ? static_cast<uint64_t>(request->width) : 0;
    const uint64_t h = request->height > 0 ? static_cast<uint64_t>(request->height) : 0;
    // Three bytes per pixel: 640 x 480 starts with 921600 bytes.
    uint64_t capacity = w * h * 3;
    if (capacity > (1u << 30))
        capacity = 1u << 30;  // a start; the buffer grows past it when it must
    if (capacity == 0)
        capacity = 1;
    job.output.capacity = capacity;
    job.output.buffer = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(capacity), 0));
    if (!job.output.buffer) {
        os_Free(encoded);
        return request->result = ERR_MEM;
    }
    const int32_t rc = encodeGuarded(&job);
    if (job.created)
        jpeg_destroy_compress(&job.cinfo);
    os_Free(job.row);
    if (rc) {
        os_Free(job.output.buffer);
        os_Free(encoded);
        return request->result = rc;
    }
    encoded->buffer = job.output.buffer;
    // Fits, because appendOutput never lets the capacity pass 0xFFFFFFFF.
    encoded->size = static_cast<uint32_t>(job.output.used);
    request->encoded = encoded;
    // The same block as encoded->buffer and not a copy, so it is freed once, through
    // fmt_JpegFreeEncoded.
    request->buffer = encoded->buffer;
    request->size = encoded->size;
    return request->result = 0;
}

void fmt_JpegFreeEncoded(JpegEncodedData *encoded)
{
    if (!encoded)
        return;
    os_Free(encoded->buffer);
    os_Free(encoded);
}

// With size 0 the source is a file handle, read from its current position. Width and height are
// written only on success, and either pointer may be null; pixels may be null only for a probe.
int32_t fmt_DecodeJpeg(void *source, uint32_t size, int32_t probe, int32_t orientation, int32_t *width,
                       int32_t *height, uint32_t **pixels)
{
    // Cleared before the argument check, so the caller finds null after any failure.
    if (pixels)
        *pixels = nullptr;
    if (!source || (!probe && !pixels))
        return ERR_LOADPICTURE2;
    JpegDecodeJob job;
    memset(&job, 0, sizeof job);
    job.source = source;
    job.size = size;
    job.probe = probe;
    job.orientation = orientation;
    const int32_t rc = decodeGuarded(&job);
    if (job.created)
        jpeg_destroy_decompress(&job.cinfo);
    if (rc) {
        // A failure in the middle of the picture leaves it partly filled; it is discarded and not
        // returned.
        os_Free(job.pixels);
        return rc;
    }
    // Ownership passes to the caller here, who can free the block with fmt_JpegFreePixels.
    if (!probe)
        *pixels = job.pixels;
    if (width)
        *width = static_cast<int32_t>(job.width);
    if (height)
        *height = static_cast<int32_t>(job.height);
    return 0;
}

// The counterpart to the os_Alloc in decodeGuarded, so callers need not know which allocator was
// used.
void fmt_JpegFreePixels(void *pixels)
{
    os_Free(pixels);
}
