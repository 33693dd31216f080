// Taking layers away again: one layer erased and freed with what only it kept alive, the
// RemoveLayer command over a layer or a group, and Undo, which finds the layer a drawing command
// made by the object type and the object it drew.
#pragma once

#include <cstdint>

struct VMState;
struct mvLayer;
struct ObjectId;
struct Rect;
struct DirtyRectList;

// The refusal of a layer that a merged layer holds. The message table has its text; the code has
// no script constant.
constexpr int32_t LAYERREMOVE_MERGEDMEMBER = 1674;

// Erases the layer from the picture (unless noRedraw: into list when given, else at once), stops
// its video with stopVideo, deletes its button, frees its contents and node and then the kept-alive
// objects of its kind that no layer shows any more. *bounds, when given, receives the layer's
// bounds in every case. The layer must be on the current display's picture.
void layer_RemoveLayer(VMState *vm, mvLayer *layer, uint32_t noRedraw, Rect *bounds, DirtyRectList *list,
                       uint32_t stopVideo);

// Removes the level-th layer from the front that shows the object id as type. No such layer is
// no error. 0, the layer-command checks' error, ERR_REMADLAYER or LAYERREMOVE_MERGEDMEMBER.
int32_t layer_UndoLayer(VMState *vm, int32_t type, const ObjectId *id, int32_t level, uint32_t noRedraw,
                        Rect *bounds, DirtyRectList *list);

// RemoveLayer on the layer argument at index: every layer named is checked before any goes, and
// the area of all of them is redrawn once. 0 or an error code.
int32_t layer_RemoveNamedLayers(VMState *vm, int32_t index);

// Watches the steps of layer_RemoveLayer (tests): ERASED while the layer is erased, FREEING
// just before its contents are freed. NULL when nobody watches.
enum LayerRemoveStep : int32_t {
    LAYERREMOVE_ERASED = 0,
    LAYERREMOVE_FREEING = 1,
};
extern void (*layer_RemoveWatch)(const mvLayer *layer, int32_t step);
