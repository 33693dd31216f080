// The services of the layers, sprites and asynchronous-drawing engines that the display library
// calls.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;
struct DisplayRecord;
struct BGPicNode;
struct mvLayer;

// The number of layers of the background picture.
int32_t layer_CountLayers(BGPicNode *bgpic);
// Whether a layer uses the object (type, id); the object found goes to *object.
uint32_t layer_IsObjectUsed(int32_t type, const ObjectId *id, uint32_t zero, void **object, uint32_t zero2);
// The number of sprites on the background picture's screen.
int32_t sprite_CountOnScreen(BGPicNode *bgpic);
// Whether an asynchronous draw belongs to the display.
uint32_t async_DisplayHasDraws(DisplayRecord *display);
// Removes every layer of the background picture, the first first; with removeButtons their
// buttons go too, with purge every object kept alive only for layers is freed afterwards.
// Refuses nothing: a caller that must not remove layers in use by an asynchronous draw asks
// async_DisplayHasDraws first.
void layer_FreeAllLayers(VMState *vm, BGPicNode *bgpic, uint32_t purge, uint32_t removeButtons);
// Refreshes the area of every on-screen sprite of the picture and empties its sprite list.
void sprite_ClearOnScreen(VMState *vm, BGPicNode *bgpic);
// Shows a decoded frame of a video that plays in a layer (a PendingRefresh node): 0 or an error.
struct PendingRefresh;
int32_t layer_ShowVideoFrame(VMState *vm, DisplayRecord *display, PendingRefresh *frame);
// Frees every asynchronous draw.
void async_FreeAllDraws(VMState *vm);
