// The sound library's services while it is not built: no sample or music objects.
// The issue that builds the sound library replaces this file.
#include "audio/snd.h"

void snd_FreeAll(VMState *) {}

void snd_StopAllPlayback(VMState *) {}

void snd_MusicStopped(void *) {}
