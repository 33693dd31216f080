// The sound library's services to the player core and the event system.
#pragma once

#include <cstdint>

#include "core/evt_types.h"

struct VMState;

void snd_FreeAll(VMState *L);
// The number of samples a FillMusicBuffer-fed stream wants (0 when none), with its music and count.
int32_t snd_GetMusicNeedingData(ObjectId *music, int32_t *count);
uint32_t snd_LastMusicDetached();
void snd_ReleaseFinishedChannels();
// name is "onsampleloop", "onsampleend" or "onmusicend".
void snd_SetEndEventWanted(const char *name, uint32_t installed);
void snd_SetInMusicCallback(uint32_t flag);
int32_t snd_SetMusicEnded(ObjectId *music);
void snd_StopAllPlayback(VMState *L);
