// Helpers the outline and geometry files share.
#pragma once

#include <cmath>
#include <cstdint>

#include "draw/draw_shape.h"

// A 16.16 value on the nearest whole pixel. Table values such as sin 30 degrees put points a hair
// off pixel halves, so the one rounding used everywhere is to nearest with ties to even.
inline double draw_Snap(double v)
{
    return std::nearbyint(v / DRAW_FIXEDONE) * DRAW_FIXEDONE;
}

// The transform's four matrix elements, the identity for NULL.
const double *draw_Matrix(const DrawTransform *t);
bool draw_IsIdentity(const double *m);
// How far turning around the centre c instead of the anchor a misplaces the shape: a + M(c - a) - c.
void draw_AnchorShift(const double *m, double cx, double cy, double ax, double ay, double *sx, double *sy);
void draw_MoveVertices(double *v, int32_t count, double dx, double dy);
// Circles, ellipses, arcs and rounded boxes: their generator already mapped them by the matrix.
bool draw_IsArcBuilt(const ShapeRecord *s);
bool draw_IsPlainBox(const ShapeRecord *s);
// Pens cannot be blended: the current render target or the current display has a palette.
bool draw_DrawsIntoPalette();
// Layers are on on the current display.
bool draw_LayersOn();
