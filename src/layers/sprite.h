// Sprites: the list of all sprites, their frames (shared with anims: AnimFrame), link sprites,
// the list of sprites each background picture shows above itself, and drawing beneath them. The
// script library is sprite_lib.cpp.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "image/anim.h"  // AnimFrame

struct VMState;
struct EngineBitmap;
struct DeclaredObject;
struct FileHandle;
struct AnimStream;
struct ClipRegion;
struct BlitArgs;
struct RenderTarget;
struct BGPicNode;

enum SpriteAttr : int32_t {
    SPRITEATTR_WIDTH = 0,
    SPRITEATTR_HEIGHT = 1,
    SPRITEATTR_TRANSPARENTCOLOR = 5,
    SPRITEATTR_XPOS = 7,
    SPRITEATTR_YPOS = 8,
    SPRITEATTR_NUMFRAMES = 11,
    SPRITEATTR_CURFRAME = 12,
    SPRITEATTR_HASMASK = 16,
    SPRITEATTR_HASALPHA = 17,
    SPRITEATTR_ONSCREEN = 23,
    SPRITEATTR_ZPOS = 74,
    SPRITEATTR_DEPTH = 103,
    SPRITEATTR_PALETTE = 104,
    SPRITEATTR_TRANSPARENTPEN = 105,
};

struct Sprite {
    ObjectNode header;    // type 32; an automatic id has the node's address as its handle
    AnimFrame *frames;    // frameCount records; NULL for a link sprite
    int32_t width;        // shared by all frames
    int32_t height;
    int32_t frameCount;
    int32_t locked;       // a move or another user holds the sprite
    int32_t keptAlive;    // a copy that only layers show
    Sprite **links;       // NULL-ended sources of a link sprite, else NULL
    AnimStream *pending;  // the stream whose frames are still ARGB words
};

// One entry of a background picture's on-screen list. The head is the bottom of the z-order;
// sprite entries come before foreign ones (a playing video's frame, drawn from its owner).
struct OnScreenSprite {
    OnScreenSprite *next;
    ObjectId id;          // the identifier the sprite was shown under
    int32_t x, y, width, height;
    int32_t frame;        // from 1
    Sprite *sprite;       // NULL for a foreign entry
    void *foreignOwner;   // an owner whose first word is its current pixel bitmap
    ClipRegion *clipRegion;
    int32_t selection;    // -1 skips the entry when drawn
    int32_t paletteMode, drawPen, ditherMode;
};

// What sprite_FindOnScreen tells of an entry: its box, its frame's planes and its place.
struct SpriteOnScreen {
    int32_t x, y, width, height;
    int32_t frame;  // from 1
    Sprite *sprite;
    EngineBitmap *mask, *alpha, *pens;
    int32_t transparentPen;
    int32_t index;  // from 0, the bottom
    OnScreenSprite *entry;
};

ObjectNode **sprite_ListHead();

// The sprite an identifier names: 0 and the sprite, else NULL and ERR_FINDARRAY (an automatic id
// that matches none), ERR_FINDSPRITE with the id as the error's number, or ERR_LOCKEDOBJ with
// LOOKUP_MODIFY. Copies kept for layers answer only with LOOKUP_KEPTALIVE.
int32_t sprite_FindSprite(const ObjectId *id, Sprite **out, uint32_t flags);
// Frame n (from 0); a link sprite's frames are those of its sources in order. NULL beyond.
AnimFrame *sprite_GetFrame(Sprite *sprite, int32_t index);
// A new sprite at the tail of the list taking over frames (or links) and the pending stream's
// reference. A handle in *id asks for an automatic id, written back. 0 or ERR_MEM (nothing taken).
int32_t sprite_AddSprite(ObjectId *id, int32_t width, int32_t height, AnimStream *pending, AnimFrame *frames,
                         int32_t frameCount, Sprite **links, Sprite **out);
// Whether a link sprite uses the sprite as a source.
bool sprite_IsLinkSource(const Sprite *sprite);
// Unlinks the sprite, takes it off the screen, deletes the link sprites made from it and frees it.
void sprite_DeleteSprite(VMState *vm, Sprite *sprite);
// FreeSprite: a missing sprite is an error only when strict; a locked one always is.
int32_t sprite_FreeById(VMState *vm, const ObjectId *id, uint32_t strict);
// Every sprite, at shutdown (the on-screen lists went with their pictures).
void sprite_FreeAll(VMState *vm);
// Turns the frames that still hold ARGB pixels into bitmaps after the display changed: 0 or
// the first error.
int32_t sprite_BuildPendingFrames(VMState *L);
// GetAttribute for type 32.
int32_t sprite_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);
// Reads the sprite part of a declaration into a declared-image description hung on it: 0,
// ERR_READ or ERR_MEM.
int32_t sprite_ReadDeclaration(FileHandle *file, DeclaredObject *obj);

// ---- the on-screen list ----

// The list of the picture (NULL: empty).
OnScreenSprite **sprite_OnScreenHead(BGPicNode *bgpic);
// 0 with the entry of the current picture, or ERR_SPRITEONSCREEN (number set) / ERR_SPRITEONSCREEN2.
int32_t sprite_FindOnScreen(const ObjectId *id, SpriteOnScreen *out, uint32_t flags);
// 1 when an entry of the picture meets the rectangle, else 0.
uint32_t sprite_HitsRect(BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height);
// Adds an entry: a sprite before the first foreign entry, a foreign one (sprite NULL) at the top.
// 0, ERR_DEPTHMISMATCH for a frame the current output cannot show, or ERR_MEM.
int32_t sprite_AddOnScreen(BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frame,
                           Sprite *sprite, void *foreignOwner, ClipRegion *clipRegion, const ObjectId *id,
                           OnScreenSprite **out);
// Takes the sprite off the current picture and refreshes its box: 1 when it was shown.
uint32_t sprite_RemoveFromScreen(VMState *vm, Sprite *sprite);
// Frees the picture's list without drawing anything.
void sprite_FreeOnScreenList(BGPicNode *bgpic);

// DisplaySprite, RemoveSprite, RemoveSprites and SetSpriteZPos on the current display (the output
// check first): 0 or an error with the list unchanged.
int32_t sprite_Show(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t frame);
int32_t sprite_Remove(VMState *vm, const ObjectId *id);
int32_t sprite_RemoveAll(VMState *vm, uint32_t keep);
int32_t sprite_SetZPos(VMState *vm, const ObjectId *id, int32_t position);

// ---- drawing ----

// 0 when no entry of the current picture meets the blit's destination rectangle (nothing done).
// Otherwise 1 after the blit was drawn beneath the sprites: into the background picture and the
// whole rectangle redrawn with flag 4, else into the composed buffer between the background and
// the sprites; unless flag 32 the rectangle is shown. The selection record is not read.
int32_t sprite_BlitBeneathSprites(const BlitArgs *args);
// Draws the entries that meet the rectangle of the render target into the output at (outputX,
// outputY), cut to the bounds; with REDRAW_SELECTED only entries whose selection word is set.
void sprite_DrawOnScreen(VMState *vm, RenderTarget *target, int32_t x, int32_t y, int32_t width, int32_t height,
                         EngineBitmap *outputPixels, int32_t outputX, int32_t outputY, int32_t boundsWidth,
                         int32_t boundsHeight, EngineBitmap *outputPens, uint32_t *palette, int32_t depth,
                         uint32_t flags);

// ---- the script library ----

struct ConstantRow;
int32_t sprite_InitLibrary(VMState *vm);
const ConstantRow *sprite_GetConstants();
