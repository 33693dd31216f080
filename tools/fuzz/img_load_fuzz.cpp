// libFuzzer target over the loading pipeline every brush and background picture goes through:
// img_LoadImage over a memory file with the built-in readers, with the load flags, wanted sizes
// (natural, percent, fixed, scale factors), smoothing and row packing that the input's last two
// bytes choose, and the pixels made into bitmaps afterwards as an object would. A load either
// fails with nothing handed out (no handle, no palette kept) or hands out a handle whose pixels
// have the size it reports.
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_iff.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/img.h"

namespace {

constexpr uint32_t kFlagChoices[] = {
    0,
    IMGLOAD_ALPHA,
    IMGLOAD_ALPHA | IMGLOAD_ALPHAOPTIONAL | IMGLOAD_KEEPALPHAPLANE,
    IMGLOAD_TRANSPARENCY,
    IMGLOAD_TRANSPARENCY | IMGLOAD_TRANSPARENCYOPTIONAL,
    IMGLOAD_PALETTE | IMGLOAD_DECODERPENS,
    IMGLOAD_PALETTE | IMGLOAD_DECODERPENS | IMGLOAD_TRANSPARENCY | IMGLOAD_TRANSPARENCYOPTIONAL,
    IMGLOAD_PALETTEONLY | IMGLOAD_PALETTE | IMGLOAD_DECODERPENS,
    IMGLOAD_DECODERVALUE | IMGLOAD_TRANSPARENCY | IMGLOAD_TRANSPARENCYOPTIONAL,
};
constexpr uint32_t kFlagCount = sizeof kFlagChoices / sizeof kFlagChoices[0];

struct Size {
    int32_t width, height;
    double scale;
};
constexpr Size kSizes[] = {
    {0, 0, 0.0}, {-50, 0, 0.0}, {0, -50, 0.0}, {-1, -300, 0.0}, {7, 3, 0.0}, {1, 1, 0.0},
    {0, 0, 0.5}, {0, 0, 2.0},   {0, 0, 0.001}, {0, 0, 1.0},     {33, 0, 0.0},
};
constexpr uint32_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

// The harness keeps pictures small so that a run does not spend its time filling one buffer:
// both the picture the header claims and the one the size choice asks for. The pipeline's own
// limit is tested elsewhere.
constexpr uint64_t kMaxPixels = 1u << 18;

bool small(FileHandle *h, const uint8_t *data, size_t size, const Size &s)
{
    uint32_t format = 0, depth = 0, alpha = 0, transparency = 0;
    int32_t width = 0, height = 0, orientation = 0;
    fmt_ProbeImageFile(h, &format, &width, &height, &depth, &alpha, &transparency, &orientation);
    const uint64_t w = static_cast<uint32_t>(width), ht = static_cast<uint32_t>(height);
    if (w * ht > kMaxPixels || !fuzz_IffPicturesSmall(data, size, kMaxPixels))
        return false;
    // The size the pipeline scales to, from the size the probe saw.
    auto axis = [](int32_t wantedAxis, uint64_t natural) -> uint64_t {
        if (wantedAxis > 0)
            return static_cast<uint64_t>(wantedAxis);
        if (wantedAxis < 0)
            return natural * static_cast<uint64_t>(-wantedAxis) / 100 + 1;
        return natural;
    };
    uint64_t tw = axis(s.width, w ? w : 1), th = axis(s.height, ht ? ht : 1);
    if (s.scale > 1.0)
        tw = static_cast<uint64_t>(s.scale * tw) + 1, th = static_cast<uint64_t>(s.scale * th) + 1;
    return tw * th <= kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const uint32_t a = data[size - 2], b = data[size - 1];
    size -= 2;
    const Size &wanted = kSizes[b % kSizeCount];

    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "img", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *probe = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(probe != nullptr);
    const bool fits = small(probe, data, size, wanted);
    file_Close(probe);
    if (!fits) {
        file_FreeMemoryFile(nullptr, mf);
        return 0;
    }

    ImageLoadOptions o{};
    o.loaders = "inbuilt";
    o.flags = kFlagChoices[a % kFlagCount];
    if ((a / kFlagCount) & 1)
        o.flags |= IMGLOAD_PACKROWS;
    o.smooth = (a / kFlagCount) & 2 ? 1 : 0;
    uint32_t callerPalette[256];
    const bool withCallerPalette = (a / kFlagCount) & 4;
    if (withCallerPalette) {
        for (uint32_t i = 0; i < 256; ++i)
            callerPalette[i] = i == 9 ? 0xFFFFFFFFu : i * 0x030201u;
        o.palette = callerPalette;
    }
    o.width = wanted.width;
    o.height = wanted.height;
    o.scale = wanted.scale;
    o.decoderValue = (b / kSizeCount) & 1 ? 0x000000 : -1;

    ImageHandle *h = nullptr;
    int32_t width = -1, height = -1, pixelsPerRow = -1, isVector = -1;
    const int32_t rc = img_LoadImage(name, &o, &h, &width, &height, &pixelsPerRow, &isVector);
    if (rc) {
        Check(h == nullptr);
        Check(o.palette == (withCallerPalette ? callerPalette : nullptr));
        Check(o.alphaPlane == nullptr);
    } else {
        Check(h != nullptr && isVector == 0);
        const bool pens = (o.flags & IMGLOAD_PALETTE) != 0;
        if (!(o.flags & IMGLOAD_PALETTEONLY)) {
            Check(width >= 1 && height >= 1 && width == o.width && height == o.height);
            Check(pixelsPerRow >= width);
            if (o.flags & IMGLOAD_PACKROWS)
                Check(pixelsPerRow == width);
            const void *pixels = img_GetPixels(h);
            Check(pixels != nullptr);
            // Every pixel of every row can be read.
            const uint8_t *bytes = static_cast<const uint8_t *>(pixels);
            const size_t bpp = pens ? 1 : 4;
            uint32_t all = 0;
            for (int32_t y = 0; y < height; ++y)
                for (size_t i = 0; i < static_cast<size_t>(width) * bpp; ++i)
                    all |= bytes[static_cast<size_t>(y) * pixelsPerRow * bpp + i];
            volatile uint32_t sink = all;
            (void)sink;
            if (!pens) {
                // What an object then makes of them: the words handed over or copied, the same
                // pixels either way.
                const auto *words = static_cast<const uint32_t *>(pixels);
                const uint32_t first = words[0] & 0xFFFFFF;
                const uint32_t last = words[static_cast<size_t>(height - 1) * pixelsPerRow + width - 1] & 0xFFFFFF;
                EngineBitmap *pixelBitmap = nullptr, *mask = nullptr, *alpha = nullptr;
                if (img_CreateBitmaps(h, o.transparentColour, width, height, pixelsPerRow, o.hasAlpha ? 8 : 0,
                                      &pixelBitmap, &mask, &alpha) == 0) {
                    Check(img_GetPixels(h) == nullptr || img_GetPixels(h) == pixels);
                    Check(gfx_ReadPixel(pixelBitmap, 0, 0, 0) == first);
                    Check(gfx_ReadPixel(pixelBitmap, width - 1, height - 1, 0) == last);
                    gfx_FreeBitmapSet(&pixelBitmap, &mask, &alpha, nullptr, nullptr);
                }
            }
        }
        if (o.alphaPlane)
            gfx_FreeAlpha(o.alphaPlane);
        if (o.palette && o.palette != callerPalette)
            os_Free(o.palette);
        img_Release(h);
    }
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
