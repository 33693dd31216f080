// The built-in vector engine: paths become FreeType outlines through FreeType's stroker, and
// outlines become 8-bit coverage through its rasteriser. The same outline builder serves the
// draw library's anti-aliased boxes, circles, ellipses and arcs. Main thread only.
#pragma once

#include <cstdint>

#include "plugins/plug_api.h"

enum ShapeOutlineType : int32_t {
    SHAPE_BOX = 14,
    SHAPE_CIRCLE = 15,
    SHAPE_ELLIPSE = 16,
    SHAPE_ARC = 31,
};

// What the draw library hands to vec_RenderShapeOutline.
struct ShapeOutlineRequest {
    uint8_t *target;          // 8-bit coverage cleared by the caller, or NULL to measure only
    int32_t bytesPerRow;
    int32_t type;             // ShapeOutlineType
    int32_t radiusX, radiusY;
    int32_t startAngle, endAngle;  // degrees
    int32_t width, height;    // of a box
    int32_t clockwise;
    int32_t imageWidth, imageHeight;  // out when measuring, in when rendering
    int32_t margin;           // border size added around the shape
    const double *transform;  // four doubles, NULL for the identity
    const int32_t *corners;   // a box's four corner percentages (top-left, bottom-left, bottom-right, top-right)
    int32_t filled;
    int32_t lineWidth;
};

// The entry points of the built-in engine (words 99 to 106).
void vec_GetPathExtents(PathExtentsRequest *request);
int32_t vec_DrawPath(PathDrawRequest *request);
void vec_TranslatePath(PathTranslateRequest *request);
void vec_GetCurrentPoint(const uint8_t *stream, const VectorDrawStyle *style, double *x, double *y);
void *vec_CreateVectorFont(void *font);
void vec_FreeVectorFont(void *engineFont);
void *vec_OpenFont(const void *data, uint32_t size);
void vec_CloseFont(void *openedFont);

// 1, or 0 when a stroker or an outline could not be made.
int32_t vec_RenderShapeOutline(ShapeOutlineRequest *request);

// Releases the engine's FreeType instance; the faces vec_OpenFont made must be closed first.
void vec_Shutdown();
