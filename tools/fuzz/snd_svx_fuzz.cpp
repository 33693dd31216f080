// libFuzzer target over the IFF 8SVX and 16SV reader (the input's second byte picks which): the
// VHDR, the chunk walk, CHAN, BODY sizes beyond the file, stereo windows, reads and seeks
// (snd_read.h).
#include <stddef.h>
#include <stdint.h>

#include "snd_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fuzzSoundFile(data, size, "FORM", (data[1] & 1) ? "16SV" : "8SVX");
    return 0;
}
