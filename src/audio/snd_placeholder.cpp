// The sound library's services while it is not built: no samples, no music, no videos.
// The issues that build the sound library and the playback engine replace this file.
#include "audio/snd.h"

#include "audio/snd_channel.h"

void snd_FreeAll(VMState *) {}

void snd_StopAllPlayback(VMState *) {}

// Without the sound library only the channel table's own samples can play, and stopping one
// needs nothing of the library.
void snd_StopChannelNumber(int32_t index)
{
    AudioChannel *ch = snd_GetChannel(index);
    if (ch && ch->sample)
        snd_StopSample(ch->sample, index);
}

void snd_MusicStopped(void *) {}

void snd_StopMusicChannel(int32_t) {}
