// libFuzzer target over the JPEG decoder from both of its sources, a file-layer handle and a
// memory block, with an orientation and the probe chosen by the input's last byte. A decode
// either fails with nothing handed out or hands out the size the probe announced; a small decoded
// picture is encoded again and the stream must decode to the same size.
#include <stdint.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_jpeg.h"
#include "fuzz/fuzz_check.h"

namespace {

int32_t decode(const uint8_t *data, size_t size, bool memory, int32_t probe, int32_t orientation, int32_t *width,
               int32_t *height, uint32_t **pixels)
{
    if (memory)
        return fmt_DecodeJpeg(const_cast<uint8_t *>(data), static_cast<uint32_t>(size), probe, orientation, width,
                              height, pixels);
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "jpeg", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    const int32_t rc = fmt_DecodeJpeg(h, 0, probe, orientation, width, height, pixels);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const uint32_t choice = data[size - 1];
    --size;
    // A memory block of 0 bytes would name a file handle: memory sources have at least one.
    const bool memory = (choice & 1) != 0;
    const int32_t orientation = static_cast<int32_t>((choice >> 2) % 10);

    int32_t pw = -1, ph = -1;
    uint32_t *none = nullptr;
    const int32_t probed = decode(data, size, memory, 1, orientation, &pw, &ph, &none);
    Check(none == nullptr);
    if (probed != 0 || (choice & 2))
        return 0;
    Check(pw > 0 && ph > 0);
    // The harness keeps pictures small so that a run does not spend its time on one.
    if (static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph) > (1u << 20))
        return 0;

    int32_t w = -1, h = -1;
    uint32_t *pixels = nullptr;
    const int32_t rc = decode(data, size, memory, 0, orientation, &w, &h, &pixels);
    if (rc != 0) {
        Check(pixels == nullptr);
        return 0;
    }
    Check(pixels != nullptr && w == pw && h == ph);
    for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i)
        Check((pixels[i] >> 24) == 0);

    if (static_cast<int64_t>(w) * h <= 4096) {
        JpegEncodeRequest request{};
        request.pixels = pixels;
        request.bytesPerRow = w * 4;
        request.width = w;
        request.height = h;
        request.quality = static_cast<int32_t>(choice % 101);
        request.byteOrder = static_cast<int32_t>(choice & 1);
        Check(fmt_EncodeJpeg(&request) == 0 && request.size > 0);
        int32_t ew = -1, eh = -1;
        uint32_t *again = nullptr;
        Check(fmt_DecodeJpeg(request.buffer, request.size, 0, 0, &ew, &eh, &again) == 0);
        Check(ew == w && eh == h);
        fmt_JpegFreePixels(again);
        fmt_JpegFreeEncoded(request.encoded);
    }
    fmt_JpegFreePixels(pixels);
    return 0;
}
