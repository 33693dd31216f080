// libFuzzer target over the RIFF WAVE reader: chunk walks, format chunks, data sizes beyond the
// file, reads and seeks (snd_read.h).
#include <stddef.h>
#include <stdint.h>

#include "snd_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSoundFile(data, size, "RIFF", "WAVE");
    return 0;
}
