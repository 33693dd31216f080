// Dumping a video: the rest of the stream decoded as fast as it goes, shown in the window and
// written as numbered pictures and one WAVE file; and the ARGB converter into every pixel format
// the engine's bitmaps come in.
#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_yuv.h"
#include "image/img_save.h"
#include "video/veng.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

namespace {

// Shifts rather than a memory copy give little-endian bytes on a host of either byte order: 44100
// is 0xAC44, so the bytes come out as 44 AC 00 00 in hex. The caller must provide four writable
// bytes at p.
void putLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Only the low 16 bits of v are kept; anything above them is dropped without notice.
void putLe16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The RIFF WAVE header of 16-bit PCM; both sizes are written at the end.
bool writeWaveHeader(FileHandle *f, uint32_t channels, uint32_t frequency, uint32_t bytesPerFrame)
{
    // Starting from zeros leaves the two size fields, at offsets 4 and 40, empty until veng_Dump
    // patches them once the sound's length is known.
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);
    putLe16(h + 22, channels);
    putLe32(h + 24, frequency);
    // Bytes per second: 44100 Hz at 4 bytes per stereo frame gives 176400.
    putLe32(h + 28, frequency * bytesPerFrame);
    putLe16(h + 32, bytesPerFrame);
    putLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    // A short write counts as failure, so a true result means all 44 bytes were taken.
    return file_Write(f, h, sizeof h) == sizeof h;
}

// Overwrites four bytes in place and leaves the file position just behind them. Everything that is
// to be appended must therefore be written before the first call.
bool patchLe32(FileHandle *f, int64_t offset, uint32_t value)
{
    uint8_t b[4];
    putLe32(b, value);
    return file_Seek(f, offset, SEEK_BEGINNING) >= 0 && file_Write(f, b, 4) == 4;
}

// The packet's sound appended to the file, each sample little-endian: the bytes written.
uint32_t dumpSound(VideoEngineState *s, void *packet, FileHandle *wav)
{
    uint32_t total = 0;
    // One packet may need several rounds, each refilling the shared audioBuffer. The bound of
    // 100000 rounds ends the loop even when a decoder never reports that it has finished.
    for (int32_t guard = 0; guard < 100000; ++guard) {
        MvpAudioFrameInfo info{s->audioBuffer, VENG_AUDIOBUFFER_BYTES, 0, 0};
        vdec_DecodeAudio(s->decoder, packet, &info);
        // The reported count is capped to the buffer, so the write below cannot read past its end.
        uint32_t n = info.produced < VENG_AUDIOBUFFER_BYTES ? info.produced : VENG_AUDIOBUFFER_BYTES;
        // Whole 16-bit samples only: 4097 produced bytes become 4096. The byte swap below relies
        // on an even count, since it touches i and i + 1.
        n &= ~1u;
        if constexpr (GFX_HOST_BIG_ENDIAN)
            for (uint32_t i = 0; i < n; i += 2)
                std::swap(s->audioBuffer[i], s->audioBuffer[i + 1]);
        if (n)
            total += file_Write(wav, s->audioBuffer, n);
        // The first round may yield nothing without ending the packet; an empty round after that
        // does end it.
        if (info.finished || (!n && guard > 0))
            break;
    }
    return total;
}

}  // namespace

// Both per-row values count pixels, not bytes; the destination's is multiplied by the pixel size
// of the format. An unknown format or a width of zero or less leaves the destination untouched,
// and so does a height of zero or less, because the row loop never runs.
void veng_ConvertPixels(const uint32_t *source, uint8_t *destination, int32_t width, int32_t height,
                        int32_t sourcePerRow, int32_t destinationPerRow, int32_t format)
{
    if (format < 0 || format > PIXFMT_RGBA32 || width <= 0)
        return;
    const int32_t bytes = gfx_PixelFormatBytes(format);
    // The engine's own layout is copied as it is; ARGB32 keeps alpha too, the other 32-bit
    // orders get alpha 0.
    const uint32_t keepAlpha = format == PIXFMT_ARGB32 ? 1 : 0;
    for (int32_t row = 0; row < height; ++row) {
        // The row offset is computed in 64 bits, so a tall picture with long rows does not
        // overflow a 32-bit product.
        const uint32_t *in = source + int64_t(row) * sourcePerRow;
        uint8_t *out = destination + int64_t(row) * destinationPerRow * bytes;
        if (format == PIXFMT_NATIVE)
            std::memcpy(out, in, size_t(width) * 4);
        else
            gfx_PackColorRow(in, out, width, format, keepAlpha);
    }
}

// Pulls packets until the stream ends, a picture cannot be saved or event handling asks to stop.
// Without a baseName nothing is written, and without a display nothing is shown. It returns 0 or a
// positive error code; an internal stop code of -1 is reported as 0.
int32_t veng_Dump(VMState *vm, VideoEngine *engine, DisplayRecord *display, int32_t x, int32_t y, const char *baseName,
                  int32_t imageFormat, const char *extension)
{
    VideoEngineState *s = engine->state;
    const int32_t sw = s->sourceWidth, sh = s->sourceHeight;
    int32_t cx = x, cy = y, cw = sw, ch = sh, sx = 0, sy = 0;
    if (display) {
        int32_t dw, dh;
        veng_DisplaySize(display, &dw, &dh);
        // Clips the picture's rectangle to the display and moves the source origin sx, sy along
        // with it, so the blit below copies only the visible part.
        veng_ClipRect(dw, dh, &cx, &cy, &cw, &ch, &sx, &sy);
    } else {
        // An empty rectangle turns the blit off; decoding and saving go on as before.
        cw = ch = 0;
    }
    EngineBitmap *bitmap = gfx_AllocPixelBitmap(sw, sh, 0, nullptr);
    if (!bitmap)
        return ERR_BITMAP;
    uint32_t *argb = nullptr;
    // Only a decoder that delivers RGB needs this buffer. For the others argb stays null and the
    // allocation is not even tried.
    if (s->rgbOutput && !(argb = static_cast<uint32_t *>(os_Alloc(uint32_t(sw) * uint32_t(sh) * 4, 1)))) {
        gfx_FreePixelBitmap(bitmap);
        return ERR_MEM;
    }
    char name[1024];
    FileHandle *wav = nullptr;
    if (baseName) {
        std::snprintf(name, sizeof name, "%s.wav", baseName);
        wav = file_Open(name, FILEMODE_WRITE, nullptr, nullptr);
        // A stereo frame is two 16-bit samples, hence 4 bytes; anything else is written as 2 bytes
        // per frame.
        if (!wav || !writeWaveHeader(wav, s->channels, s->frequency, s->channels == 2 ? 4 : 2)) {
            if (wav)
                file_Close(wav);
            gfx_FreePixelBitmap(bitmap);
            os_Free(argb);
            file_SetErrorArg(name);
            return ERR_WRITEFILE;
        }
    }
    uint32_t dataBytes = 0;
    int32_t index = 0;
    int32_t stopCode = 0;
    for (;;) {
        MvpVideoPacketInfo info;
        const int32_t r = vdec_NextPacket(s->decoder, &info);
        // -1 is the end of the stream. Any other negative value means no packet is ready yet, so
        // the loop waits a millisecond and asks again.
        if (r == -1)
            break;
        if (r < 0) {
            os_Delay(1);
            continue;
        }
        // Stream 0 carries the pictures; every other stream number is treated as sound.
        if (info.stream != 0) {
            if (wav && s->channels)
                dataBytes += dumpSound(s, info.packet, wav);
        } else {
            // The decoder is pointed at the local ARGB buffer before each picture, with rows
            // packed at four bytes per pixel. The planes and pitches live in the engine state, so
            // this overwrites what was there.
            if (s->rgbOutput) {
                s->planes[0] = reinterpret_cast<uint8_t *>(argb);
                s->pitches[0] = uint32_t(sw) * 4;
            }
            MvpVideoFrameInfo frame{s->planes, s->pitches, 0, 0, -1.0, -1.0};
            if (vdec_DecodeVideo(s->decoder, info.packet, &frame) == 0) {
                PixelAccess access{};
                if (gfx_BeginPixelAccess(bitmap, 0, &access)) {
                    if (s->rgbOutput) {
                        veng_ConvertPixels(argb, access.pixels, sw, sh, int32_t(s->pitches[0] / 4),
                                           access.pixelsPerRow, access.format);
                    } else {
                        // The job takes signed strides while the state holds unsigned ones, so
                        // they are converted for each picture, after decoding.
                        const int32_t strides[3] = {int32_t(s->pitches[0]), int32_t(s->pitches[1]),
                                                    int32_t(s->pitches[2])};
                        YuvJob job{s->planes, strides, access.pixels, sw, sh, sw, sh, access.pixelsPerRow,
                                   access.format, access.bytesPerPixel};
                        // Source and target sizes are equal in the job, so the scaled converter
                        // does not resize here; it serves the bitmaps whose pixels are not four
                        // bytes wide.
                        if (access.bytesPerPixel == 4)
                            gfx_YuvToRgb(&job);
                        else
                            gfx_YuvToRgbScaled(&job);
                    }
                    gfx_EndPixelAccess(&access);
                }
                if (cw > 0 && ch > 0)
                    disp_BlitToWindow(bitmap, sx, sy, display, cx, cy, cw, ch, 0, 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, -1, nullptr);
                if (baseName) {
                    // The number follows the base name directly, counting from 0: "clip" with
                    // "png" gives clip0.png, clip1.png and so on.
                    std::snprintf(name, sizeof name, "%s%d.%s", baseName, index, extension ? extension : "");
                    const int32_t code =
                        s->rgbOutput
                            ? img_WriteImageFile(imageFormat, argb, sw, sh, name, nullptr, nullptr, -1, nullptr,
                                                 nullptr, 0, 0, 90)
                            : img_SaveImage(imageFormat, bitmap, sw, sh, name, nullptr, nullptr, nullptr, -1, nullptr,
                                            nullptr, nullptr, 0, -1, 90, 0, 0);
                    if (code)
                        stopCode = code;
                    index++;
                }
            }
        }
        // The packet is released before the stop test, so leaving the loop does not leak it.
        vdec_FreePacket(s->decoder, info.packet);
        uint32_t result = 0;
        // A save error takes precedence, as events are then no longer handled. When the handler
        // asks to stop without giving a code, -1 ends the loop and later becomes a return value of
        // 0.
        if (!stopCode && vm && aux_HandleEvents(vm, 0, nullptr, &result))
            stopCode = result ? int32_t(result) : -1;
        if (stopCode)
            break;
    }
    gfx_FreePixelBitmap(bitmap);
    os_Free(argb);
    if (wav) {
        if (stopCode) {
            file_Close(wav);
            return stopCode > 0 ? stopCode : 0;
        }
        // Rounds the sound up to a multiple of four with zero bytes. With 10 bytes of sound,
        // padded is 12, two zeros are appended, the size at offset 4 becomes 48 and the one at
        // offset 40 stays 10.
        const uint32_t padded = (dataBytes + 3) & ~3u;
        static const uint8_t zeros[4] = {};
        bool ok = padded == dataBytes || file_Write(wav, zeros, padded - dataBytes) == padded - dataBytes;
        ok = ok && patchLe32(wav, 4, padded + 36) && patchLe32(wav, 40, dataBytes);
        // The close comes first in the condition, so the file is closed even when an earlier write
        // failed; a failing close counts as a write error too.
        if (!file_Close(wav) || !ok) {
            // The picture loop has reused name, so the sound file's name is built again for the
            // error message.
            std::snprintf(name, sizeof name, "%s.wav", baseName);
            file_SetErrorArg(name);
            return ERR_WRITEFILE;
        }
    }
    return stopCode > 0 ? stopCode : 0;
}
