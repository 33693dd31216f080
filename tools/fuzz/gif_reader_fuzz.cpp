// libFuzzer target over the GIF reader: the input is a GIF file whose last byte chooses the read
// flags. The reader opens it, reads every frame forward and then one backward, and every frame
// that comes back must equal the one read forward.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_gif.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kFlagChoices[] = {
    0,
    FMTREAD_PENS,
    FMTREAD_TRANSPARENCY | FMTREAD_PALETTE,
    FMTREAD_PENS | FMTREAD_TRANSPARENCY | FMTREAD_PALETTE,
    FMTREAD_TRANSPARENCY | FMTREAD_CLEARCANVAS,
    FMTREAD_NOPIXELS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY,
    FMTREAD_PROBE,
    FMTREAD_PENS | FMTREAD_NOPIXELS,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const uint32_t flags = kFlagChoices[data[size - 1] % (sizeof kFlagChoices / sizeof kFlagChoices[0])];
    --size;
    // The harness keeps screens small so that a run does not spend its time filling one canvas;
    // the reader's own limit is tested elsewhere.
    if (size >= 10 && !(flags & (FMTREAD_NOPIXELS | FMTREAD_PROBE))) {
        const uint32_t w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
        if (static_cast<uint64_t>(w) * h > (1u << 18))
            return 0;
    }

    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "gif", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    int32_t width = -1, height = -1, count = -1;
    uint32_t depth = 0;
    GifReader *g = fmt_GifOpenReader(h, flags | FMTREAD_KEEPFILE, &width, &height, &depth, &count);
    if (flags & FMTREAD_PROBE) {
        Check(g == nullptr);
    } else if (g) {
        Check(width >= 0 && height >= 0 && depth >= 1 && depth <= 8 && count >= 0);
        const size_t bytes = static_cast<size_t>(width) * height * ((flags & FMTREAD_PENS) ? 1 : 4);
        std::vector<std::vector<uint8_t>> frames;
        const int32_t limit = count < 64 ? count : 64;
        for (int32_t n = 0; n < limit || (n == 0 && (flags & FMTREAD_NOPIXELS)); ++n) {
            uint32_t *palette = nullptr;
            // Outputs are written on success only; without pixels that is not told by the result.
            uint32_t frameDepth = 1;
            int32_t transparent = -1;
            uint8_t *frame = fmt_GifReadFrame(g, n, &palette, &frameDepth, &transparent);
            Check(transparent >= -2 && transparent <= 255);
            Check(frameDepth >= 1 && frameDepth <= 8);
            if (flags & FMTREAD_NOPIXELS)
                Check(frame == nullptr);
            frames.emplace_back();
            if (frame)
                frames.back().assign(frame, frame + bytes);
            os_Free(frame);
            os_Free(palette);
            (void)fmt_GifGetFrameDelay(g, n);
        }
        if (limit > 1) {
            const int32_t back = (limit - 1) / 2;
            uint8_t *frame = fmt_GifReadFrame(g, back, nullptr, nullptr, nullptr);
            if (frame && !frames[static_cast<size_t>(back)].empty())
                Check(memcmp(frame, frames[static_cast<size_t>(back)].data(), bytes) == 0);
            os_Free(frame);
        }
        Check(fmt_GifReadFrame(g, count + 1, nullptr, nullptr, nullptr) == nullptr);
        fmt_GifCloseReader(g);
    }
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
