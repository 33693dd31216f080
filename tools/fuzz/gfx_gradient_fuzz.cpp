// libFuzzer target over the stored-gradient reader: the input is a stream of gradient records,
// read one after another until a read fails. No record may hold more than 64 stops, every read
// must move the stream by exactly the record's stored size, and the fields past the stored stops
// stay as they were. Every record read is then rendered in each style (stored stops may be out
// of order and far outside 0..1, border and centre anything) into a small rectangle inside a
// larger buffer: nothing outside the rectangle may change and every pixel keeps alpha 0.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "core/files/file.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_style.h"
#include "fuzz/fuzz_check.h"

namespace {

// The rectangle's size and angle come from the record's own bytes, so they vary with the input.
void render(const Gradient &read, const uint8_t *bytes, size_t n)
{
    constexpr int32_t kStride = 40, kRows = 24;
    static uint32_t px[kStride * kRows];
    const int32_t w = 1 + (n > 1 ? bytes[1] % 37 : 0);
    const int32_t h = 1 + (n > 2 ? bytes[2] % 21 : 0);
    const int32_t x = (kStride - w) / 2, y = (kRows - h) / 2;
    Gradient g = read;
    g.startColor = n > 3 ? uint32_t(bytes[3]) * 0x010203u : 0;
    g.endColor = ~g.startColor;
    g.angle = n > 5 ? int32_t(uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16) >> 14 : 0;
    for (uint32_t style : {read.style, uint32_t(LINEAR), uint32_t(RADIAL), uint32_t(CONICAL)}) {
        g.style = style;
        memset(px, 0xA5, sizeof px);
        GradientJob job{reinterpret_cast<uint8_t *>(px), 4, PIXFMT_NATIVE, x, y, w, h, kStride, &g};
        gfx_RenderGradient(&job);
        const bool drawn = style == LINEAR || style == RADIAL || style == CONICAL;
        for (int32_t j = 0; j < kRows; j++)
            for (int32_t i = 0; i < kStride; i++) {
                const bool inside = i >= x && i < x + w && j >= y && j < y + h;
                const uint32_t p = px[j * kStride + i];
                if (inside && drawn)
                    Check((p >> 24) == 0);
                else
                    Check(p == 0xA5A5A5A5u);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "gradient", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    size_t at = 0;
    for (;;) {
        Gradient g;
        memset(&g, 0x5A, sizeof g);
        const int32_t err = gfx_ReadGradient(h, &g);
        if (err) {
            Check(err == 1009);
            break;
        }
        Check(at + 18 <= size);
        const uint32_t stored = data[at + 17];
        Check(g.stopCount >= 0 && g.stopCount <= 64);
        Check(uint32_t(g.stopCount) == (stored > 64 ? 64 : stored));
        Check(g.style == data[at]);
        at += 18 + size_t(stored) * 8;
        Check(at <= size);
        Check(file_Seek(h, 0, SEEK_CURRENT) == int64_t(at));
        // Stops past the stored ones are left alone.
        if (g.stopCount < 64)
            Check(g.stops[g.stopCount].color == 0x5A5A5A5Au);
        render(g, data + at - (18 + size_t(stored) * 8), 18 + size_t(stored) * 8);
    }
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
