// Brush geometry: growing, cutting, trimming, scaling, turning, mirroring, rasterising and
// distorting a brush. Each function takes the node the lookup found after the active-brush
// check and follows the replace-on-success rule of brush_change.h. The script commands are in
// brush_geom_lib.cpp.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct BrushNode;

struct BrushExtendOptions {
    uint32_t clear;   // the new border transparent instead of visible
    uint32_t pen;     // the border's pen of a palette brush
    uint32_t colour;  // the border's colour of a true-colour brush
};

// Borders of the sizes given (none negative) around the brush. ERR_PENRANGE for a pen beyond a
// palette brush's depth, ERR_ALLOCCHUNKY, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA.
int32_t brush_Extend(BrushNode *node, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     const BrushExtendOptions *options);
// Keeps the rectangle (x, y inside the brush, sizes above 0; clipped to the brush).
int32_t brush_Crop(BrushNode *node, int32_t x, int32_t y, int32_t width, int32_t height);
// Cuts the brush down to its visible pixels; *x, *y where the box lay (0, 0 when nothing was
// cut). ERR_TRANSBRUSH for a brush with nothing visible.
int32_t brush_Trim(BrushNode *node, int32_t *x, int32_t *y);
// A new size: a vector brush is drawn anew at it, a raster brush scaled. The node is looked up
// again after drawing (a script callback may have freed it): *node is NULL when it is gone.
int32_t brush_Scale(VMState *vm, BrushNode **node, int32_t width, int32_t height, uint32_t smooth);
// The brush through a 2 x 2 matrix, the same way.
int32_t brush_Transform(VMState *vm, BrushNode **node, const double *matrix, uint32_t smooth);
// horizontal 0 top to bottom, else left to right.
int32_t brush_Flip(BrushNode *node, int32_t horizontal);
// A vector brush keeps its bitmaps and forgets its picture. ERR_WRONGUSAGE for a raster brush.
int32_t brush_Rasterize(BrushNode *node);
// The distortion engine's method over the brush; PerspectiveDistortBrush's eight corners are
// turned into the engine's sixteen values here.
int32_t brush_Distort(BrushNode *node, int32_t method, int32_t count, const double *values, uint32_t smooth);

// The script commands (rows of the brush library's command table).
int brush_CmdExtendBrush(VMState *L);
int brush_CmdCropBrush(VMState *L);
int brush_CmdTrimBrush(VMState *L);
int brush_CmdScaleBrush(VMState *L);
int brush_CmdRotateBrush(VMState *L);
int brush_CmdTransformBrush(VMState *L);
int brush_CmdFlipBrush(VMState *L);
int brush_CmdRasterizeBrush(VMState *L);
int brush_CmdBarrelDistortBrush(VMState *L);
int brush_CmdPolarDistortBrush(VMState *L);
int brush_CmdArcDistortBrush(VMState *L);
int brush_CmdPerspectiveDistortBrush(VMState *L);
