// Writing anims to files: SaveAnim and the anim stream commands.
#pragma once

#include <cstdint>

struct VMState;

// The frame-writing options of SaveAnim, BeginAnimStream and WriteAnimFrame.
struct AnimWriteOptions {
    int32_t dither;
    int32_t depth;       // 1 to 8: the palette depth of palette formats
    int32_t optimize;
    int32_t fillColour;  // -1 none
    int32_t quality;
    int32_t fps;
    int32_t delay;       // milliseconds (WriteAnimFrame)
    int32_t x, y;        // the brush's place in the frame (WriteAnimFrame)
    char adapter[256];
};

int32_t anim_CmdSaveAnim(VMState *vm);
int32_t anim_CmdBeginAnimStream(VMState *vm);
int32_t anim_CmdWriteAnimFrame(VMState *vm);
int32_t anim_CmdFinishAnimStream(VMState *vm);
