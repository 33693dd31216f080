// libFuzzer target over the AVI reader: the input is a file, read from a memory file through
// avi_OpenReader; every frame is read forward, and then one backward three times: the second and
// third reads start from the same state and must give the same picture (the first may differ,
// since an index can lead elsewhere than the forward scan did).
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_avi.h"
#include "fuzz/fuzz_check.h"

namespace {

// Keeps the frames small, so that a run does not spend its time on one picture: every main
// header in the input must name a small frame.
bool framesSmall(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + 48 <= size; ++at) {
        if (memcmp(data + at, "avih", 4) != 0)
            continue;
        const uint8_t *m = data + at + 8;
        const uint32_t w = m[32] | (m[33] << 8) | (m[34] << 16) | (uint32_t(m[35]) << 24);
        const uint32_t h = m[36] | (m[37] << 8) | (m[38] << 16) | (uint32_t(m[39]) << 24);
        if (uint64_t{w} * h > (1u << 16))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12 || size > (1u << 22) || !framesSmall(data, size))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "avi", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *file = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(file != nullptr);
    int32_t width = 0, height = 0, frames = 0;
    AviReader *r = avi_OpenReader(file, &width, &height, &frames);
    if (r) {
        Check(width > 0 && height > 0 && frames != 0);
        const size_t pixels = static_cast<size_t>(width) * height;
        const int32_t count = frames > 0 && frames < 64 ? frames : 64;
        for (int32_t n = 0; n < count; ++n) {
            os_Free(avi_ReadFrame(r, n));
            Check(avi_GetFrameDelay(r, n) == 0);
        }
        const int32_t back = count / 2;
        uint32_t *first = avi_ReadFrame(r, back);
        uint32_t *second = avi_ReadFrame(r, back);
        uint32_t *third = avi_ReadFrame(r, back);
        if (first && second)
            Check(third && memcmp(second, third, pixels * 4) == 0);
        os_Free(first);
        os_Free(second);
        os_Free(third);
        avi_CloseReader(r);
    }
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
