// Changing anims after they exist: ModifyAnimFrames, ScaleAnim and GetAnimFrame.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;

// Inserts count blank frames (count > 0) or removes -count frames at position (from 1; 0 the
// end). The layers library passes forLayers 1 for the anims it keeps alive. 0 or an error code
// with the anim unchanged.
int32_t anim_ModifyFrames(VMState *vm, const ObjectId *id, int32_t count, int32_t position, int32_t forLayers);

int32_t anim_CmdModifyAnimFrames(VMState *vm);
int32_t anim_CmdScaleAnim(VMState *vm);
int32_t anim_CmdGetAnimFrame(VMState *vm);
