// libFuzzer target over the animation streams, both ways. The input's first byte chooses the
// run: a file for the reader (a memory file opened as a stream, every frame read forward and one
// backward, with the palette and transparency flags on or off; the frame read again must be the
// same), or pen frames for the GIF writer (written with optimize on, so that later frames are
// differenced against the one before, then read back through a stream as ARGB, where every pixel
// must be its pen's colour).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/image/fmt_gifwrite.h"
#include "gfx/gfx.h"
#include "gfx/gfx_bitmap.h"
#include "fuzz/fuzz_check.h"

namespace {

void readRun(const uint8_t *data, size_t size, uint8_t choice)
{
    // Keep screens small, so that a run does not spend its time filling one canvas.
    if (size >= 10 && static_cast<uint32_t>(data[6] | (data[7] << 8)) * (data[8] | (data[9] << 8)) > (1u << 16))
        return;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "anim", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    const int32_t pens = choice & 1, transparency = (choice >> 1) & 1;
    AnimStream *s = nullptr;
    int32_t width = 0, height = 0, frames = 0;
    if (fmt_OpenAnimStream(name, "inbuilt", nullptr, nullptr, 0, pens, transparency, &s, &width, &height, &frames,
                           nullptr, nullptr, nullptr) == 0) {
        const size_t bytes = static_cast<size_t>(width) * height * (pens ? 1 : 4);
        std::vector<uint8_t> last;
        for (int32_t n = 0; n < frames && n < 64; ++n) {
            uint32_t *palette = nullptr;
            void *frame = fmt_ReadAnimFrame(s, n, 1, &palette, nullptr, nullptr, nullptr);
            Check(!palette || pens);
            if (frame && n == frames - 1)
                last.assign(static_cast<uint8_t *>(frame), static_cast<uint8_t *>(frame) + bytes);
            os_Free(palette);
            fmt_FreeAnimFrame(s, frame);
        }
        if (!last.empty()) {
            void *frame = fmt_ReadAnimFrame(s, frames - 1, 1, nullptr, nullptr, nullptr, nullptr);
            Check(frame && memcmp(frame, last.data(), bytes) == 0);
            fmt_FreeAnimFrame(s, frame);
        }
        fmt_ReleaseAnimStream(s);
    }
    file_FreeMemoryFile(nullptr, mf);
}

void writeRun(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const int32_t width = 1 + data[0] % 24, height = 1 + data[1] % 24;
    const int32_t depth = 1 + data[2] % 8;
    const uint32_t pens = 1u << depth;
    data += 3;
    size -= 3;
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t count = size / pixels < 8 ? size / pixels : 8;
    if (!count)
        return;
    // The palettes differ from frame to frame and hold each colour once; the last pen is left
    // for differencing, as the quantiser leaves it.
    std::vector<std::vector<uint32_t>> palettes(count, std::vector<uint32_t>(256, 0xFF000000u));
    for (size_t n = 0; n < count; ++n)
        for (uint32_t i = 0; i < 256; ++i)
            palettes[n][i] = 0xFF000000u | ((i * 0x9E3779B1u + static_cast<uint32_t>(n % 3) * 0x51ED27u) & 0xFFFFFFu);
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "gif", 1, nullptr, 0, name);
    Check(mf != nullptr);
    GifWriter *w = nullptr;
    Check(fmt_GifCreateWriter(name, nullptr, nullptr, width, height, &w) == 0);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t n = 0; n < count; ++n) {
        std::vector<uint8_t> f(data + n * pixels, data + (n + 1) * pixels);
        for (uint8_t &p : f)
            p = static_cast<uint8_t>(p % (pens > 1 ? pens - 1 : 1));
        EngineBitmap *plane = gfx_AllocPenPlane(width, height, 1);
        uint8_t *p = nullptr;
        int32_t row = 0;
        const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < height; ++y)
            memcpy(p + static_cast<size_t>(y) * row, f.data() + static_cast<size_t>(y) * width, width);
        gfx_UnlockBitmap(t);
        Check(fmt_GifWriteFrame(w, plane, 10, palettes[n].data(), depth, -1, 1, 1) == 0);
        gfx_FreePenPlane(plane);
        frames.push_back(f);
    }
    Check(fmt_GifCloseWriter(w) == 0);

    AnimStream *r = nullptr;
    int32_t got = 0;
    Check(fmt_OpenAnimStream(name, "inbuilt", nullptr, nullptr, 0, 0, 0, &r, nullptr, nullptr, &got, nullptr, nullptr,
                             nullptr) == 0);
    Check(static_cast<size_t>(got) == count);
    for (size_t n = 0; n < count; ++n) {
        auto *argb = static_cast<uint32_t *>(fmt_ReadAnimFrame(r, static_cast<int32_t>(n), 0, nullptr, nullptr,
                                                               nullptr, nullptr));
        Check(argb != nullptr);
        for (size_t i = 0; i < pixels; ++i)
            Check((argb[i] & 0xFFFFFFu) == (palettes[n][frames[n][i]] & 0xFFFFFFu));
        fmt_FreeAnimFrame(r, argb);
    }
    fmt_ReleaseAnimStream(r);
    file_FreeMemoryFile(nullptr, mf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    if (data[0] & 0x80)
        writeRun(data + 1, size - 1);
    else
        readRun(data + 1, size - 1, data[0]);
    return 0;
}
