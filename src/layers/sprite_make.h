// The sprite engine's making and changing, for the script library and its tests.
#pragma once

#include <cstdint>

#include "layers/sprite.h"

// A new sprite with the frames of the anim: with takeOver an anim in memory gives its frame
// records away (and the stream its unbuilt frames belong to), else every frame is copied as shown.
// 0 or an error with nothing made.
int32_t sprite_FromAnim(VMState *vm, AnimNode *anim, bool takeOver, ObjectId *target);
// The anim under the automatic id handle, made only to cut or load frames, becomes the sprite
// and is freed whatever happens. 0 or an error.
int32_t sprite_AdoptTemporaryAnim(VMState *vm, void *handle, ObjectId *target);
// A link sprite over count sources: ERR_WRONGUSAGE without one, a lookup's error, ERR_SPRITELINK
// for a source that is a link sprite, ERR_WRONGSPRITESIZE for sizes that differ, or ERR_MEM.
int32_t sprite_CreateLink(const ObjectId *sources, int32_t count, ObjectId *target);
// An independent copy (a link sprite's copy shares its sources): 0 or an error with nothing made.
int32_t sprite_Copy(VMState *vm, Sprite *sprite, ObjectId *target);
// The checks before a flip or a scale: ERR_MODIFYSPRITE on screen, the lookup's error,
// ERR_MODIFYSPRITE2 for a link sprite or a link's source.
int32_t sprite_CheckChangeable(const ObjectId *id, Sprite **out);
// Every frame flipped (IMGFLIP_VERTICAL or left to right); the first error stops.
int32_t sprite_Flip(Sprite *sprite, int32_t horizontal);
// Every frame scaled to the size, or nothing changed when one fails: 0 or the error.
int32_t sprite_Scale(Sprite *sprite, int32_t width, int32_t height, uint32_t smooth);
