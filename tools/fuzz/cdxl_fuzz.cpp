// libFuzzer target over the CDXL reader: the input is a file, opened from a memory file; every
// packet is taken and decoded, then three seeks (the start, the middle, past the end) each take
// one packet again. A packet's stamp must be its frame's, and a seek must land inside the file.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/video/fmt_cdxl.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kAudioBytes = 262144;

// Takes one packet and decodes it; false at the end of the stream.
bool onePacket(CdxlReader *r, std::vector<uint32_t> &pixels, std::vector<uint8_t> &audio)
{
    MvpVideoPacketInfo info{};
    const int32_t code = cdxl_NextPacket(r, &info);
    Check(code == 0 || code == -1 || code == -2);
    if (code != 0) {
        Check(info.packet == nullptr);
        return code == -2;
    }
    auto *p = static_cast<CdxlPacket *>(info.packet);
    Check(p != nullptr && info.pts == p->pts && p->pts >= 0);
    if (info.stream == 0) {
        uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(pixels.data()), nullptr, nullptr};
        uint32_t pitches[3] = {};
        MvpVideoFrameInfo frame{planes, pitches, 0, 0, 0, 0};
        Check(cdxl_DecodeVideoFrame(r, p, &frame) == 0);
        Check(pitches[0] == r->width * 4 && frame.pts == -1.0 && frame.dts == p->pts);
    } else {
        Check(info.stream == 1);
        MvpAudioFrameInfo a{audio.data(), kAudioBytes, 0, 0};
        Check(cdxl_DecodeAudioFrame(r, p, &a) == 0);
        Check(a.produced == 2u * r->soundSize && a.finished == 1);
    }
    cdxl_FreePacket(p);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Keeps pictures small, so that a run does not spend its time on one frame.
    if (size < 32 || size > (1u << 20))
        return 0;
    const uint32_t width = uint32_t(data[14] << 8 | data[15]), height = uint32_t(data[16] << 8 | data[17]);
    if (uint64_t{width} * height > (1u << 16))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "cdxl", 0, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    MvpVideoFormat format{};
    CdxlReader *r = cdxl_OpenVideo(name, &format);
    if (r) {
        Check(r->frameCount >= 1 && uint64_t{r->frameCount} * r->frameSize <= size);
        Check(format.width == width && format.height == height && format.rgbOutput == 1);
        Check(uint64_t{32} + r->colourMapSize + r->videoSize + r->soundSize + r->padding == r->frameSize);
        std::vector<uint32_t> pixels(size_t(width) * height + 1);
        std::vector<uint8_t> audio(kAudioBytes);
        for (uint32_t n = 0; n < 2 * r->frameCount + 1 && onePacket(r, pixels, audio); ++n) {
        }
        for (uint32_t ms : {0u, format.duration / 2, format.duration + 1000}) {
            Check(cdxl_SeekVideo(r, ms) == 0);
            Check(r->currentFrame < r->frameCount && r->soundPending == 0);
            onePacket(r, pixels, audio);
        }
        Check(cdxl_GetVideoFrames(r) == int32_t(r->frameCount));
        cdxl_CloseVideo(r);
    }
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
