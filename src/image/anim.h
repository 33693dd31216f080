// The anim library's services that other subsystems call.
#pragma once

#include <cstdint>

struct VMState;

// Rebuilds the display bitmaps of every anim's frames: 0 or an error code.
int32_t anim_RebuildFrameBitmaps(VMState *L);
