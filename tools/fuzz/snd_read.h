// What the sound file fuzz targets share: the input becomes a memory file whose first bytes carry
// the format's magic, is opened through the built-in readers, read whole in pieces whose sizes the
// input picks, and read again from a seek. A seek must give exactly the tail of the whole read,
// and no read may deliver more than the headers promise.
#pragma once

#include <string.h>

#include <vector>

#include "audio/snd_stream.h"
#include "core/files/file.h"
#include "fuzz_check.h"

inline void fuzzSoundFile(const uint8_t *data, size_t size, const char *magic, const char *type)
{
    if (size < 12 || size > (1u << 20))
        return;
    std::vector<uint8_t> file(data, data + size);
    memcpy(file.data(), magic, 4);
    memcpy(file.data() + 8, type, 4);
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "fuzz", 1, file.data(), uint32_t(file.size()), name);
    if (!mf)
        return;
    SoundStream *s = nullptr;
    if (snd_OpenSoundStream(name, "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr) == 0) {
        Check(s->bytesPerFrame >= 1 && s->bytesPerFrame <= 4);
        Check(s->bits == 8 || s->bits == 16);
        std::vector<uint8_t> whole;
        std::vector<uint8_t> buf(4 * 4096 + 1, 0xEE);
        const uint32_t step = 1 + data[size - 1] % 4096;
        for (int guard = 0; guard < 100000; ++guard) {
            uint32_t end = 2;
            const uint32_t got = snd_ReadStream(s, buf.data(), step, &end);
            Check(got <= step && end <= 1);
            Check(buf[size_t(step) * s->bytesPerFrame] == 0xEE);
            whole.insert(whole.end(), buf.begin(), buf.begin() + long(got) * s->bytesPerFrame);
            if (end || !got)
                break;
        }
        Check(whole.size() <= uint64_t(s->totalFrames) * s->bytesPerFrame);
        const uint32_t frames = uint32_t(whole.size() / s->bytesPerFrame);
        const uint32_t at = frames ? data[size / 2] % frames : 0;
        snd_SeekStream(s, at);
        std::vector<uint8_t> tail;
        for (int guard = 0; guard < 100000; ++guard) {
            uint32_t end = 0;
            const uint32_t got = snd_ReadStream(s, buf.data(), 4096, &end);
            tail.insert(tail.end(), buf.begin(), buf.begin() + long(got) * s->bytesPerFrame);
            if (end || !got)
                break;
        }
        if (frames)
            Check(tail.size() == whole.size() - size_t(at) * s->bytesPerFrame &&
                  memcmp(tail.data(), whole.data() + size_t(at) * s->bytesPerFrame, tail.size()) == 0);
        snd_CloseStream(s);
    }
    file_FreeMemoryFile(nullptr, mf);
}
