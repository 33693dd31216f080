// The sound library's music commands, whose rows sound_lib.cpp places in the library's table.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;

int sound_OpenMusic(VMState *L);
int sound_CloseMusic(VMState *L);
int sound_PlayMusic(VMState *L);
int sound_StopMusic(VMState *L);
int sound_PauseMusic(VMState *L);
int sound_ResumeMusic(VMState *L);
int sound_SeekMusic(VMState *L);
int sound_SetMusicVolume(VMState *L);
int sound_IsMusic(VMState *L);
int sound_IsMusicPlaying(VMState *L);
int sound_WaitMusicEnd(VMState *L);
int sound_GetSongPosition(VMState *L);
int sound_GetPatternPosition(VMState *L);
int sound_WaitSongPosition(VMState *L);
int sound_WaitPatternPosition(VMState *L);
int sound_PlaySubsong(VMState *L);

// GetAttribute of type 33.
int32_t sound_MusicAttribute(VMState *L, int32_t attribute, ObjectId *object);
