// Drawing a layer again: into its own transformed and display-scaled records after a change of
// matrix, style or display scale, or as a new layer in the place of an old one; copying a layer's
// data records; and the worker of InsertLayer and CopyLayer.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct mvLayer;
struct LayerImage;
struct PathDrawData;
struct DrawTransform;
struct EngineBitmap;

// Matches a matrix with an off-diagonal term against the 364 rotation steps of the graphics
// core's tables and, for a step other than 0 with factors other than 1 and 1, stores the step's
// angle as the rotation and the factors as the scale. 1 when the transform was decomposed so,
// 0 when it was left as it is.
uint32_t layer_DecomposeRotation(DrawTransform *transform);

// A new data record of the object type (3 to 63) copied from data, its image slots empty: with
// dropPart the part offsets cleared, with deep its own copies of the source, filtered, border and
// shadow images, a reference of its own to the image handle and its own copy of a private clip
// region (a shared region stays shared). The transformed image is never copied: it is rebuilt.
// NULL without memory or for a type without records.
LayerImage *layer_CopyLayerData(VMState *vm, int32_t type, const LayerImage *data, uint32_t dropPart,
                                uint32_t deep);
// A VECTORPATH record with its own element stream and dash array, image slots empty; or NULL.
PathDrawData *layer_CopyPathLayerData(const PathDrawData *data);

// The area handed to layer_ReinsertLayer that the new picture replaces.
struct LayerOldArea {
    int32_t x, y, width, height;
    uint32_t refresh;  // refresh it together with the new area
};

// Draws the layer's object again through the drawing code of its kind at the requested position
// of data with the transform. With LAYERINS_INTORECORDS the drawing goes into the record data of
// that layer (LAYERINS_SCREENREDRAW: the on-screen record); otherwise a new layer is made at
// insertPos (with LAYERINS_REPLACE in the place of the layer there). frame: a video layer's new
// picture (may be NULL). Given the layer's own transform record nothing is done. 0 or an error.
int32_t layer_ReinsertLayer(VMState *vm, mvLayer *layer, int32_t insertPos, EngineBitmap *frame, LayerImage *data,
                            const LayerOldArea *oldArea, DrawTransform *transform, uint32_t flags);

// layer_BuildTransformedRecords with mode 3: the layer's on-screen record made again at the
// current display's factors, shown by the refresh that follows.
int32_t layer_RescaleLayer(VMState *vm, mvLayer *layer);

// The refusal to copy a merged layer. The message table has its text; the code has no script
// constant.
constexpr int32_t LAYERCOPY_MERGED = 1673;

// The worker of InsertLayer and CopyLayer: a layer of the kind showing the object id (for kind
// LAYER a copy of the layer at position id.id) at x, y (special positions allowed) inserted at
// position, drawn unless noDraw or hidden. hiddenGiven: hidden decides alone. out may be NULL.
// 0 or an error code.
int32_t layer_InsertObjectLayer(VMState *vm, int32_t position, int32_t kind, const ObjectId *id, int32_t x, int32_t y,
                                uint32_t noDraw, uint32_t hidden, uint32_t hiddenGiven, mvLayer **out);

// Gives to its own copies of the source planes and palette of from (nothing when from has none):
// 0 or the copy's error with nothing made.
int32_t layer_CopySourceImage(const LayerImage *from, LayerImage *to);
