// The geometry commands of the brush library: arguments, the active-brush check and the lookup
// in the order each command has them, then the engine of brush_geom.cpp.
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "image/brush/brush_geom.h"
#include "image/img_distort.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// For commands that work on the bitmaps alone. Scaling, rotating and transforming use kHardware
// instead, as their engine functions redraw a vector picture and pass on a hardware brush's
// display.
constexpr uint32_t kNoVector = LOOKUP_MODIFY | LOOKUP_NOVECTOR;
constexpr uint32_t kHardware = LOOKUP_MODIFY | LOOKUP_ALLOWHARDWARE;

int32_t toInt(double d)
{
    return vm_TruncInt32(d);
}

// The shared front end of the four distortion commands.
int distort(VMState *L, int32_t method, int32_t maxNumbers, int32_t minArgs)
{
    // The two extra arguments are the id in front and the smooth flag behind the numbers.
    L = aux_CheckArgs(L, minArgs, maxNumbers + 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // The flag has a fixed place after the largest possible set of numbers, so a script can give
    // it only by filling all number places. For the arc command that is argument 6.
    const uint32_t smooth = toInt(aux_OptNumber(L, maxNumbers + 2, 0)) != 0;
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kNoVector))
        return e;
    // The id is not counted, and a given smooth flag is cut off by the limit: ten arguments to the
    // perspective command give 9, reduced to 8.
    int32_t count = vm_GetTop(L) - 1;
    if (count > maxNumbers)
        count = maxNumbers;
    // Must hold the largest maxNumbers passed by the commands below, which is 10.
    double values[12];
    for (int32_t i = 0; i < count; i++)
        values[i] = aux_CheckNumber(L, 2 + i);
    return brush_Distort(b, method, count, values, smooth);
}

}  // namespace

// ExtendBrush(id, left, top, right, bottom [, options])
int brush_CmdExtendBrush(VMState *L)
{
    L = aux_CheckArgs(L, 5, 6, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Without options the border is visible, with pen 0 or colour 0.
    BrushExtendOptions o{0, 0, 0};
    if (vm_GetTop(L) >= 6 && vm_Type(L, 6) != VT_NIL) {
        aux_CheckTable(L, 6);
        int32_t clear = 0;
        aux_GetIntegerField(L, 6, "clear", &clear, nullptr);
        o.clear = clear != 0;
        aux_GetUnsignedField(L, 6, "pen", &o.pen, nullptr);
        aux_GetUnsignedField(L, 6, "color", &o.colour, nullptr);
    }
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kNoVector))
        return e;
    // Read after the lookup, so a missing brush is reported before a bad border. brush_Extend
    // relies on the refusal of negative sizes.
    int32_t sides[4];
    for (int32_t i = 0; i < 4; i++)
        if ((sides[i] = aux_CheckInteger(L, 2 + i)) < 0)
            return ERR_NEGCOORDS;
    return brush_Extend(b, sides[0], sides[1], sides[2], sides[3], &o);
}

// CropBrush(id, x, y, width, height)
int brush_CmdCropBrush(VMState *L)
{
    L = aux_CheckArgs(L, 5, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = aux_CheckInteger(L, 2), y = aux_CheckInteger(L, 3);
    const int32_t width = aux_CheckInteger(L, 4), height = aux_CheckInteger(L, 5);
    // The active check and the lookup are separate calls here because the size check stands
    // between them, which fixes which error a script sees first.
    if (int32_t e = brush_CheckNotActive(&id))
        return e;
    if (width < 1 || height < 1)
        return ERR_BADDIMENSIONS;
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, kNoVector))
        return e;
    // The position is resolved against the brush's size first and checked afterwards, since
    // brush_Crop needs a start inside the brush. In a brush 100 wide, 99 is accepted and leaves
    // one column, while 100 is out of range.
    const int32_t rx = gfx_ResolveXPosition(x, width, b->width, 0);
    const int32_t ry = gfx_ResolveYPosition(y, height, b->height, 0);
    if (rx < 0 || ry < 0)
        return ERR_NEGCOORDS;
    if (rx >= b->width || ry >= b->height)
        return ERR_COORDSRANGE;
    return brush_Crop(b, rx, ry, width, height);
}

// x, y = TrimBrush(id)
int brush_CmdTrimBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kNoVector))
        return e;
    int32_t x, y;
    if (int32_t e = brush_Trim(b, &x, &y))
        return e;
    vm_PushNumber(L, x);
    vm_PushNumber(L, y);
    return 2;
}

// ScaleBrush(id, width, height [, smooth])
int brush_CmdScaleBrush(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const uint32_t smooth = aux_OptFlag(L, 4, 0);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kHardware))
        return e;
    // The sizes may be percentages of the brush, so they can be read only once the brush is found.
    int32_t width = toInt(aux_CheckSizeOrPercent(L, 2, b->width, 1, nullptr));
    int32_t height = toInt(aux_CheckSizeOrPercent(L, 3, b->height, 1, nullptr));
    if (int32_t e = gfx_ApplyKeepAspect(b->width, b->height, &width, &height))
        return e;
    // Compared after the aspect rule has settled both sizes; an unchanged size leaves the bitmaps
    // untouched.
    if (width == b->width && height == b->height)
        return 0;
    // The engine may set b to null when a script callback freed the brush, so b must not be used
    // after this call.
    return brush_Scale(L, &b, width, height, smooth);
}

// RotateBrush(id, angle [, scalex [, scaley [, smooth]]])
int brush_CmdRotateBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const double angle = aux_CheckNumber(L, 2);
    const double sx = aux_OptNumber(L, 3, 1), sy = aux_OptNumber(L, 4, 1);
    const uint32_t smooth = aux_OptFlag(L, 5, 0);
    if (int32_t e = brush_CheckNotActive(&id))
        return e;
    // A factor of 0 would flatten the brush to nothing and make the matrix impossible to invert.
    if (sx == 0 || sy == 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, kHardware))
        return e;
    double m[4];
    gfx_MakeTransformMatrix(m, 0, 0, 0, 0, sx, sy, angle);
    return brush_Transform(L, &b, m, smooth);
}

// TransformBrush(id, sx, rx, ry, sy [, smooth])
int brush_CmdTransformBrush(VMState *L)
{
    L = aux_CheckArgs(L, 5, 6, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // A braced list is evaluated from left to right, so the first bad argument is the one
    // reported.
    const double m[4] = {aux_CheckNumber(L, 2), aux_CheckNumber(L, 3), aux_CheckNumber(L, 4), aux_CheckNumber(L, 5)};
    const uint32_t smooth = aux_OptFlag(L, 6, 0);
    // Scales of 0 are refused even where the turn alone would make the matrix invertible.
    if (m[0] == 0 || m[3] == 0)
        return ERR_WRONGUSAGE;
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kHardware))
        return e;
    return brush_Transform(L, &b, m, smooth);
}

// FlipBrush(id, direction)
int brush_CmdFlipBrush(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t direction = aux_CheckInteger(L, 2);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kNoVector))
        return e;
    return brush_Flip(b, direction);
}

// RasterizeBrush(id)
int brush_CmdRasterizeBrush(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    // Vector brushes must be admitted here, as they are the only ones brush_Rasterize accepts.
    if (int32_t e = brush_FindForChange(L, &id, &b, LOOKUP_MODIFY))
        return e;
    return brush_Rasterize(b);
}

// Three to ten numbers; the smooth flag is argument 12.
int brush_CmdBarrelDistortBrush(VMState *L)
{
    return distort(L, DISTORT_BARREL, 10, 4);
}

// Up to six numbers, none of them required; the smooth flag is argument 8.
int brush_CmdPolarDistortBrush(VMState *L)
{
    return distort(L, DISTORT_POLAR, 6, 1);
}

// One to four numbers; the smooth flag is argument 6.
int brush_CmdArcDistortBrush(VMState *L)
{
    return distort(L, DISTORT_ARC, 4, 2);
}

// At least nine arguments and at most eight numbers mean that the count is exactly 8, the case in
// which brush_Distort adds the source corners.
int brush_CmdPerspectiveDistortBrush(VMState *L)
{
    return distort(L, DISTORT_PERSPECTIVE, 8, 9);
}
