// libFuzzer target over the ILBM and PBM reader on a memory file, with the flag sets the image
// loader passes (the input's last byte chooses them and a caller palette). A read either fails
// with nothing handed out or hands out what was asked: pixels unless none were wanted, a palette
// only at 8 planes or fewer, colour ranges within their table.
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_ilbm.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_iff.h"

namespace {

constexpr uint32_t kFlagChoices[] = {
    0,
    FMTREAD_TRANSPARENCY,
    0x8,
    FMTREAD_PENS | FMTREAD_PALETTE,
    FMTREAD_PENS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY,
    FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY,
    FMTREAD_TRANSPARENCY | FMTREAD_PALETTE,
    FMTREAD_PROBE,
};
constexpr uint32_t kChoices = sizeof kFlagChoices / sizeof kFlagChoices[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint32_t choice = data[size - 1];
    const uint32_t flags = kFlagChoices[choice % kChoices];
    const bool withCallerPalette = (choice / kChoices) & 1;
    const int32_t key = (choice / kChoices) & 2 ? 0 : -1;
    --size;
    // The harness keeps pictures small so that a run does not spend its time filling one buffer;
    // the reader's own limit is tested elsewhere.
    if (!(flags & FMTREAD_PROBE) && !fuzz_IffPicturesSmall(data, size, 1u << 18))
        return 0;
    const int32_t pbm = size >= 12 && memcmp(data + 8, "PBM ", 4) == 0;

    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "ilbm", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    uint32_t callerPalette[256];
    for (uint32_t i = 0; i < 256; ++i)
        callerPalette[i] = i == 3 ? 0xFFFFFFFFu : i * 0x010203u;
    ColorRange ranges[FMT_MAXCOLORRANGES];
    uint32_t rangeCount = 999, depth = 0;
    int32_t width = -1, height = -1, transparent = -99;
    void *pixels = nullptr;
    uint32_t *palette = nullptr;
    const int32_t rc = fmt_ReadIlbm(h, flags, pbm, withCallerPalette ? callerPalette : nullptr, key, &transparent,
                                    &width, &height, &depth, &pixels, &palette, ranges, &rangeCount);
    Check(rangeCount <= FMT_MAXCOLORRANGES);
    if (rc) {
        Check(pixels == nullptr && palette == nullptr);
    } else if (flags & FMTREAD_PROBE) {
        Check(pixels == nullptr && depth <= 24 && width >= 0 && height >= 0);
    } else {
        Check(depth <= 24);
        Check((pixels == nullptr) == ((flags & FMTREAD_NOPIXELS) != 0));
        Check(palette == nullptr || depth <= 8);
        const size_t n = static_cast<size_t>(width) * height;
        if (pixels && (flags & FMTREAD_PENS)) {
            const uint8_t *pens = static_cast<const uint8_t *>(pixels);
            uint32_t all = 0;
            for (size_t i = 0; i < n; ++i)
                all |= pens[i];
            Check(pbm || depth == 0 || all < (1u << depth));
        } else if (pixels) {
            const uint32_t *words = static_cast<const uint32_t *>(pixels);
            uint32_t all = 0;
            for (size_t i = 0; i < n; ++i)
                all |= words[i];
            Check(withCallerPalette || (all >> 24) == 0);
        }
    }
    os_Free(pixels);
    os_Free(palette);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
