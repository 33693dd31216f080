// libFuzzer target over the IFF ANIM reader and writer. The input's first byte chooses the run:
// a file for the reader (a memory file opened as an animation stream, with deinterlace, pens and
// transparency on or off; every frame read forward and the last one again after the jump back,
// which must be the same), or pen frames for the writer (written to a memory file, then read back
// as pens, which must be the frames written).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim/fmt_iffanim.h"
#include "gfx/gfx.h"
#include "gfx/gfx_bitmap.h"
#include "fuzz/fuzz_iff.h"
#include "fuzz/fuzz_check.h"

namespace {

void readRun(const uint8_t *data, size_t size, uint8_t choice)
{
    // Only IFF ANIM files: the other readers behind the stream have targets of their own. Keep
    // pictures small, so that a run does not spend its time converting one.
    if (size < 12 || memcmp(data, "FORM", 4) != 0 || memcmp(data + 8, "ANIM", 4) != 0 ||
        !fuzz_IffPicturesSmall(data, size, 1u << 16))
        return;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "anim", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    const int32_t pens = choice & 1, transparency = (choice >> 1) & 1, deinterlace = (choice >> 2) & 1;
    AnimStream *s = nullptr;
    int32_t width = 0, height = 0, frames = 0;
    if (fmt_OpenAnimStream(name, "inbuilt", nullptr, nullptr, deinterlace, pens, transparency, &s, &width, &height,
                           &frames, nullptr, nullptr, nullptr) == 0) {
        const size_t bytes = static_cast<size_t>(width) * height * (pens ? 1 : 4);
        std::vector<uint8_t> last;
        std::vector<uint32_t> lastPalette;
        bool all = true;
        for (int32_t n = 0; n < frames && n < 64; ++n) {
            uint32_t *palette = nullptr;
            void *frame = fmt_ReadAnimFrame(s, n, 1, &palette, nullptr, nullptr, nullptr);
            Check(!palette || pens);
            all = all && frame;
            if (frame && n == frames - 1) {
                last.assign(static_cast<uint8_t *>(frame), static_cast<uint8_t *>(frame) + bytes);
                if (palette)
                    lastPalette.assign(palette, palette + 256);
            }
            (void)fmt_GetAnimFrameDelay(s, n);
            os_Free(palette);
            fmt_FreeAnimFrame(s, frame);
        }
        if (all && frames <= 64 && !last.empty()) {
            uint32_t *palette = nullptr;
            void *frame = fmt_ReadAnimFrame(s, frames - 1, 1, &palette, nullptr, nullptr, nullptr);
            Check(frame && memcmp(frame, last.data(), bytes) == 0);
            Check(!palette || memcmp(palette, lastPalette.data(), 1024) == 0);
            os_Free(palette);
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
    const int32_t width = 1 + data[0] % 40, height = 1 + data[1] % 40;
    const int32_t depth = 1 + data[2] % 8;
    const uint32_t pens = 1u << depth;
    data += 3;
    size -= 3;
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t count = size / pixels < 8 ? size / pixels : 8;
    if (!count)
        return;
    std::vector<std::vector<uint32_t>> palettes(count, std::vector<uint32_t>(256, 0xFF000000u));
    for (size_t n = 0; n < count; ++n)
        for (uint32_t i = 0; i < 256; ++i)
            palettes[n][i] = 0xFF000000u | ((i * 0x9E3779B1u + static_cast<uint32_t>(n % 3) * 0x51ED27u) & 0xFFFFFFu);
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "iff", 1, nullptr, 0, name);
    Check(mf != nullptr);
    IffAnimState *w = nullptr;
    Check(fmt_AnimCreateWriter(name, nullptr, nullptr, width, height, &w) == 0);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t n = 0; n < count; ++n) {
        std::vector<uint8_t> f(data + n * pixels, data + (n + 1) * pixels);
        for (uint8_t &p : f)
            p = static_cast<uint8_t>(p % pens);
        EngineBitmap *plane = gfx_AllocPenPlane(width, height, 1);
        uint8_t *p = nullptr;
        int32_t row = 0;
        const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < height; ++y)
            memcpy(p + static_cast<size_t>(y) * row, f.data() + static_cast<size_t>(y) * width, width);
        gfx_UnlockBitmap(t);
        Check(fmt_AnimWriteFrame(w, plane, static_cast<int32_t>(n * 20), palettes[n].data(), depth, -1) == 0);
        gfx_FreePenPlane(plane);
        frames.push_back(f);
    }
    Check(fmt_AnimCloseWriter(w) == 0);
    // A single frame is no animation the reader takes.
    if (count >= 2) {
        AnimStream *r = nullptr;
        int32_t got = 0;
        Check(fmt_OpenAnimStream(name, "inbuilt", nullptr, nullptr, 0, 1, 0, &r, nullptr, nullptr, &got, nullptr,
                                 nullptr, nullptr) == 0);
        Check(static_cast<size_t>(got) == count);
        for (size_t n = 0; n < count; ++n) {
            uint32_t *palette = nullptr;
            auto *f = static_cast<uint8_t *>(
                fmt_ReadAnimFrame(r, static_cast<int32_t>(n), 0, &palette, nullptr, nullptr, nullptr));
            Check(f != nullptr && palette != nullptr);
            Check(memcmp(f, frames[n].data(), pixels) == 0);
            for (uint32_t i = 0; i < pens; ++i)
                Check(palette[i] == (palettes[n][i] & 0xFFFFFFu));
            os_Free(palette);
            fmt_FreeAnimFrame(r, f);
        }
        fmt_ReleaseAnimStream(r);
    }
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
