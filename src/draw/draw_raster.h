// Shapes that are not line-based become coverage through the vector engine's outline rasteriser.
#pragma once

#include <cstdint>

#include "draw/draw_shape.h"

// Renders the shape's true outline, grown by margin, as 256-level coverage into the alpha plane
// (NULL only measures), or measures it: the image size goes to width and height when given.
// filled: the inside is covered, else the outline of the style's outline thickness. 1 rendered or
// measured, 0 when the plane could not be locked or the engine could not build the outline.
int32_t draw_RasterOutline(EngineBitmap *target, const ShapeRecord *shape, uint32_t filled, int32_t margin,
                           int32_t imageWidth, int32_t imageHeight, int32_t *width, int32_t *height);

// ---------------------------------------------------------------------------------------------
// Line-based shapes without smoothing

// The bitmaps a rendered shape of width x height is drawn into: only a cleared alpha channel when
// the shape needs its own alpha; otherwise a pixel bitmap with a cleared mask when fill, border
// and shadow are opaque and the shape is not smoothed, else with a cleared alpha channel. 0, or
// ERR_BITMAP, ERR_ALLOCMASK or ERR_ALLOCALPHA with nothing left allocated.
int32_t draw_AllocShapeSet(const ShapeRecord *shape, int32_t width, int32_t height, uint32_t ownAlpha,
                           BitmapSet *out);

// Where the parts of a line-based shape lie inside its image: the fill polygon and image, the
// border polygon and image (NULL without a border), and where the shadow copy goes.
struct LineShapeParts {
    const double *fill;
    int32_t fillCount;
    int32_t fillX, fillY, fillWidth, fillHeight;
    const double *border;
    int32_t borderCount;
    int32_t borderX, borderY, borderWidth, borderHeight;
    int32_t shadowX, shadowY;
};

// Shadow, border and fill one after another into the set, each in its colour and transparency;
// partly transparent filled parts blend through draw_BlendPolygon. fillSource (or NULL) gives the
// fill's colours (a gradient or texture image of the fill size, read at the fill's position).
// 0, or a blend's error.
int32_t draw_RenderFlatShape(const ShapeRecord *shape, const LineShapeParts *parts, const BitmapSet *set,
                             EngineBitmap *fillSource);

// ---------------------------------------------------------------------------------------------
// Rendering a measured shape

// draw_RasterShape's answer when the shape went straight into the output.
constexpr int32_t DRAW_DRAWNDIRECT = 1003;

// The polygons of a line-based shape from its geometry (16.16, in the frame of the border image;
// the border NULL without one).
struct LineShapeGeometry {
    double *fill;
    int32_t fillCount;
    double *border;
    int32_t borderCount;
};

// A measured line-based shape into a new set of its total size: shadow, border and fill (its
// colours from the style's gradient or texture when it has one), smoothed when the record says
// so; on a palette output in pen mode a pen plane with its palette, whose background pen goes to
// transparentPen (else -1). 0, or ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY,
// ERR_PENRANGE, ERR_MEM or the texture's error with nothing left allocated.
int32_t draw_RenderLineShape(VMState *vm, const ShapeRecord *shape, const LineShapeGeometry *geometry, uint32_t flags,
                             BitmapSet *out, int32_t *transparentPen);

// A measured shape that is not line-based: a plain opaque box straight into a selected brush or a
// display without layers when it can (DRAW_DRAWNDIRECT), else into a new set of its total size
// (a plain box on a palette output in pen mode into pens, as above), true curves through the
// outline rasteriser. 0, DRAW_DRAWNDIRECT, or an error with nothing left allocated.
int32_t draw_RasterShape(VMState *vm, const ShapeRecord *shape, uint32_t flags, BitmapSet *out,
                         int32_t *transparentPen);
