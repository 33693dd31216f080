// The sound library's services to the player core's shutdown.
#pragma once

struct VMState;

void snd_FreeAll(VMState *L);
void snd_StopAllPlayback(VMState *L);
