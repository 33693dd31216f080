// Playing anims on the current display: one frame after the other with a timing and a number of
// passes, synchronously or as an asynchronous draw that the script steps.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "gfx/gfx_style.h"

struct VMState;
struct EngineBitmap;
struct AnimNode;
struct BGPicNode;
struct mvLayer;

// Speeds below 0 name fixed rates; ANIMSPEED_DEFAULT plays each frame for its own delay.
enum AnimSpeed : int32_t {
    ANIMSPEED_NORMAL = -1,
    ANIMSPEED_FAST = -2,
    ANIMSPEED_SLOW = -3,
    ANIMSPEED_DEFAULT = -4,
};

// The kind number of an anim playback among the asynchronous draws.
constexpr int32_t ANIM_ASYNCKIND = 2;

struct AnimPlayState {
    VMState *vm;
    EngineBitmap *workPixels, *workPens;    // composing buffer of the play area
    EngineBitmap *savedPixels, *savedPens;  // the display's background under the play area
    AnimNode *anim;
    mvLayer *layer;  // the layer the playback draws to; NULL without layers
    ObjectId animId;
    int32_t layerIndex;
    int32_t areaX, areaY;
    int32_t frameDelay;  // milliseconds per frame, or ANIMSPEED_DEFAULT
    int32_t times;       // passes; 0 plays until stopped
    int32_t areaWidth, areaHeight;
    int32_t drawX, drawY;
    int32_t drawWidth, drawHeight;
    int32_t skipX, skipY;  // how far clipping at the left and top cut into the frame
    int32_t frame;         // from 1
    int32_t pass;          // from 1
    TimeVal clock;         // synchronous: when the last frame was shown; asynchronous: when the next is due
    uint32_t async;
    uint32_t *lock;        // the anim's playback count, lowered when the state is freed
    DrawTransform transform;
    DrawTags tags;
    uint32_t transformed;
    BGPicNode *bgpic;      // the picture the background was saved from, and its size then
    int32_t bgpicWidth, bgpicHeight;
};

// Where asynchronous playbacks live: by default among the draws of the asynchronous-draw library;
// tests put their own in (NULL puts the library's back). create makes a draw of the kind over the
// routines and returns its handle, or NULL with *error set.
struct AnimAsyncHost {
    void *(*create)(VMState *vm, int32_t kind, int32_t (*step)(void *state, int32_t *done),
                    void (*free)(void *state, int32_t finished), int32_t (*event)(int32_t code, uintptr_t arg,
                                                                                  void *state),
                    void *state, int32_t *error);
};
void anim_SetAsyncHost(const AnimAsyncHost *host);

// PlayAnim and PlayAnimDisk after their own arguments: the anim, whether PlayAnimDisk calls, the
// stack indexes of the speed (or option table) and of the passes. The result count (1 with the
// asynchronous draw's handle pushed) or an error code; *async tells which.
int32_t anim_Play(VMState *vm, const ObjectId *id, uint32_t fromPlayAnimDisk, int32_t speedArgument,
                  int32_t timesArgument, uint32_t *async);
// Shows the current frame and advances; *done after the last frame of the last pass.
int32_t anim_PlayStep(AnimPlayState *state, uint32_t *done);
void anim_FreePlayState(AnimPlayState *state);

// The frame (from 0) drawn with the style of the option table at optionsIndex (0 none).
int32_t anim_RenderFrameStyled(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t frameIndex,
                               int32_t optionsIndex);

// The library's commands of this file.
int32_t anim_CmdPlayAnim(VMState *vm);
int32_t anim_CmdPlayAnimDisk(VMState *vm);
int32_t anim_CmdDisplayAnimFrame(VMState *vm);
