// libFuzzer target over the image entry: the header probe and the built-in load with each of its
// flag sets. The input's last byte chooses the flags; every load either fails with nothing handed
// out or hands out a record whose pixels exist unless no pixels were asked for.
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_iff.h"

namespace {

constexpr uint32_t kFlagChoices[] = {
    0,
    FMTREAD_PENS | FMTREAD_PALETTE,
    FMTREAD_PROBE,
    FMTREAD_NOPIXELS | FMTREAD_PENS | FMTREAD_PALETTE,
    FMTREAD_NOPIXELS,
    FMTREAD_TRANSPARENCY | FMTREAD_PALETTE,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint32_t flags = kFlagChoices[data[size - 1] % (sizeof kFlagChoices / sizeof kFlagChoices[0])];
    --size;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "img", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);

    uint32_t format = 0, depth = 0, alpha = 0, transparency = 0;
    int32_t width = 0, height = 0, orientation = 0;
    fmt_ProbeImageFile(h, &format, &width, &height, &depth, &alpha, &transparency, &orientation);
    Check(orientation >= 0 && orientation <= 8);
    // The header probe knows no PBM form, whose size the loader's probe mode (the reader's own)
    // gives.
    if (width == 0 && height == 0 && !(flags & FMTREAD_PROBE)) {
        file_Seek(h, 0, SEEK_BEGINNING);
        ImageLoadOptions probe{};
        probe.flags = FMTREAD_PROBE;
        fmt_LoadImageFile(h, 1, &probe, nullptr, &width, &height);
        os_Free(probe.palette);
    }
    // The harness keeps pictures small so that a run does not spend its time filling one buffer;
    // the readers' own limit is tested elsewhere. Asking for no pixels does not keep every reader
    // from allocating them (a BMP read as colours still decodes), so only a probe is let through.
    if (!(flags & FMTREAD_PROBE) &&
        (static_cast<uint64_t>(static_cast<uint32_t>(width)) * static_cast<uint32_t>(height) > (1u << 20) ||
         (size >= 4 && memcmp(data, "FORM", 4) == 0 && !fuzz_IffPicturesSmall(data, size, 1u << 20)))) {
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
        return 0;
    }

    file_Seek(h, 0, SEEK_BEGINNING);
    ImageLoadOptions options{};
    options.flags = flags;
    DecodedImage *image = nullptr;
    const int32_t rc = fmt_LoadImageFile(h, 1, &options, &image, &width, &height);
    if (rc != 0) {
        Check(image == nullptr);
    } else if (flags & FMTREAD_PROBE) {
        Check(image == nullptr);
    } else {
        Check(image != nullptr);
        if (!(flags & FMTREAD_NOPIXELS))
            Check(fmt_GetDecodedPixels(image) != nullptr);
    }
    fmt_FreeDecodedImage(image);
    os_Free(options.palette);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
