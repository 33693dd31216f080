// The sound library's services while it is not built: no samples, no music, no channels.
// The issue that builds the sound library replaces this file.
#include "audio/snd.h"

void snd_FreeAll(VMState *) {}

void snd_StopAllPlayback(VMState *) {}
