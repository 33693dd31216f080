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
// Whether a layer of any background picture but skip (may be NULL) shows the object (type, id): a
// brush is shown by its BRUSHPART layers too, any other object by a layer being removed. A clip
// region (type 35) is given as the id's handle, and a layer uses it when its current data's region
// is that one. The first picture and layer found go to *bgpic and *layer (each may be NULL).
uint32_t layer_IsObjectUsed(int32_t type, const ObjectId *id, const mvLayer *skip, void **bgpic, mvLayer **layer);
// The number of sprites on the background picture's screen.
int32_t sprite_CountOnScreen(BGPicNode *bgpic);
// Whether an asynchronous draw belongs to the display.
uint32_t async_DisplayHasDraws(DisplayRecord *display);
// Removes every layer of the background picture, the first first; with removeButtons their
// buttons go too, with purge every object kept alive only for layers is freed afterwards.
// Refuses nothing: a caller that must not remove layers in use by an asynchronous draw asks
// async_DisplayHasDraws first.
void layer_FreeAllLayers(VMState *vm, BGPicNode *bgpic, uint32_t purge, uint32_t removeButtons);
// Refreshes the area of every on-screen sprite of the picture and empties its sprite list (Cls).
void sprite_ClearOnScreen(VMState *vm, BGPicNode *bgpic);
// Empties the picture's sprite list without drawing (the picture is freed or let go).
void sprite_FreeOnScreenList(BGPicNode *bgpic);
// Shows a decoded frame of a video that plays in a layer (a PendingRefresh node): 0 or an error.
struct PendingRefresh;
int32_t layer_ShowVideoFrame(VMState *vm, DisplayRecord *display, PendingRefresh *frame);
// Frees every asynchronous draw.
void async_FreeAllDraws(VMState *vm);
