// The sound library's services while it is not built: no samples, no music, no channels.
// The issue that builds the sound library replaces this file.
#include "audio/snd.h"

void snd_FreeAll(VMState *) {}

int32_t snd_GetMusicNeedingData(ObjectId *music, int32_t *count)
{
    if (music)
        *music = ObjectId{0, nullptr};
    if (count)
        *count = 0;
    return 0;
}

uint32_t snd_LastMusicDetached()
{
    return 0;
}

void snd_ReleaseFinishedChannels() {}

void snd_SetEndEventWanted(const char *, uint32_t) {}

void snd_SetInMusicCallback(uint32_t) {}

int32_t snd_SetMusicEnded(ObjectId *)
{
    return 0;
}

void snd_StopAllPlayback(VMState *) {}
