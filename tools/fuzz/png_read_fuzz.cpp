// libFuzzer target over the PNG reader on a memory file, with each of its flag sets (the input's
// last byte chooses). A read either fails with nothing handed out or hands out what was asked:
// pixels unless none were wanted, pens inside the bit depth, a palette only with pens.
#include <stdint.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_png.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kFlagChoices[] = {
    0,
    FMTREAD_TRANSPARENCY,
    FMTREAD_PENS | FMTREAD_PALETTE,
    FMTREAD_PENS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY,
    FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE,
    FMTREAD_PROBE,
};

// The harness keeps pictures small so that a run does not spend its time filling one buffer.
bool small(const uint8_t *data, size_t size)
{
    if (size < 24)
        return true;
    const uint64_t w = (uint32_t{data[16]} << 24) | (uint32_t{data[17]} << 16) | (uint32_t{data[18]} << 8) | data[19];
    const uint64_t h = (uint32_t{data[20]} << 24) | (uint32_t{data[21]} << 16) | (uint32_t{data[22]} << 8) | data[23];
    return w * h <= (1u << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint32_t flags = kFlagChoices[data[size - 1] % (sizeof kFlagChoices / sizeof kFlagChoices[0])];
    --size;
    if (!(flags & FMTREAD_PROBE) && !small(data, size))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "png", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);

    int32_t width = -1, height = -1, transparent = 99, result = -1;
    uint32_t depth = 0, alpha = 99;
    void *pixels = nullptr;
    uint32_t *palette = nullptr;
    const int32_t rc = fmt_ReadPng(h, flags, &width, &height, &depth, &pixels, &palette, &transparent, &alpha, &result);
    Check(rc == result);
    if (rc != 0) {
        Check(pixels == nullptr && palette == nullptr);
    } else if (flags & FMTREAD_PROBE) {
        Check(pixels == nullptr && palette == nullptr);
        Check(width > 0 && height > 0);
    } else {
        Check(width > 0 && height > 0);
        const bool pens = (flags & FMTREAD_PENS) != 0;
        Check((pixels != nullptr) == !(pens && (flags & FMTREAD_NOPIXELS)));
        Check((palette != nullptr) == pens);
        if (pens) {
            Check(depth >= 1 && depth <= 8 && alpha == 0);
            Check(transparent >= -1 && transparent < (1 << depth));
            const uint8_t *p = static_cast<const uint8_t *>(pixels);
            for (uint64_t i = 0; p && i < static_cast<uint64_t>(width) * static_cast<uint32_t>(height); ++i)
                Check(p[i] < (1u << depth));
        } else {
            Check(transparent == -1 || transparent == -2);
            Check(alpha <= 1);
        }
    }
    os_Free(pixels);
    os_Free(palette);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
