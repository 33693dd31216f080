// The sound library's services to the player core's shutdown, and those the channel table calls
// in the sound library and the playback engine.
#pragma once

#include <cstdint>

struct VMState;
struct ConstantRow;

// The library's constants and initialiser, for the library table.
const ConstantRow *sound_GetConstants();
int32_t sound_Init(VMState *L);

void snd_FreeAll(VMState *L);
void snd_StopAllPlayback(VMState *L);

// Ends whatever plays on a channel index (a music, a video, or a sample on that channel only).
void snd_StopChannelNumber(int32_t index);
// A music that ended by itself: its music object is told it no longer plays.
void snd_MusicStopped(void *musicObject);
// Closes a music channel's stream, ends its feeder thread, frees its buffers and clears the record.
void snd_StopMusicChannel(int32_t index);
