// The graphics library's command table, constants and handlers, and the state its initialiser
// sets up for the other libraries.
#include "gfx/graphics_lib.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/os_pixmap.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/sprite.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Implements the script commands for colours, draw styles, matrices, collision tests and picture
// queries, and sets up the state they and other libraries draw on. graphics_Init resets the
// styles, fills the sine and cosine tables, allocates the rectangle list and the static display,
// and registers the command table last. Each handler passes its VM state through aux_CheckArgs
// first and goes on with the state that returns, then gives back either the number of results
// pushed or an error code. The style commands read and write the shared gfx_ShapeStyle and the
// default draw tags, so a setting lasts from one call to the next.
double gfx_SinTable[GFX_TRIGTABLE_SIZE];
double gfx_CosTable[GFX_TRIGTABLE_SIZE];
// The entries are allocated by graphics_Init and released by graphics_FreeState, which also sets
// the capacity back to 0.
DirtyRectList gfx_LayerRectList;
DisplayRecord *gfx_StaticDisplay;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Colours and flags are 32-bit words: 2^31 and more wrap instead of saturating.
uint32_t checkWord(VMState *L, int32_t index)
{
    return uint32_t(aux_CheckInteger(L, index));
}

// Going through double keeps the top bit as magnitude: 0xFFFFFFFF arrives as 4294967295, not as
// -1.
int pushUnsigned(VMState *L, uint32_t v)
{
    vm_PushNumber(L, double(v));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Colours

int cmdRed(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushUnsigned(L, (checkWord(L, 1) >> 16) & 255);
}

int cmdGreen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushUnsigned(L, (checkWord(L, 1) >> 8) & 255);
}

int cmdBlue(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushUnsigned(L, checkWord(L, 1) & 255);
}

// Neither clamped nor masked: a component above 255 spills into the next one's bits.
int cmdRGB(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const uint32_t r = checkWord(L, 1), g = checkWord(L, 2), b = checkWord(L, 3);
    // A red of 256 gives 0x1000000. From 32768 on, red reaches the sign bit and the script may see
    // a negative number, as the word is pushed signed here, unlike in cmdARGB.
    vm_PushNumber(L, double(int32_t(r << 16 | g << 8 | b)));
    return 1;
}

int cmdARGB(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const uint32_t a = checkWord(L, 1), rgb = checkWord(L, 2);
    // The shift drops the bits of a above the low eight, but the top byte of rgb is merged, not
    // replaced: 0x80 with 0x40FF0000 gives 0xC0FF0000.
    return pushUnsigned(L, a << 24 | rgb);
}

int cmdMixRGB(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const uint32_t c1 = checkWord(L, 1), c2 = checkWord(L, 2);
    // A percentage is of 255: "50%" is 127.
    const double r = aux_CheckSizeOrPercent(L, 3, 255, 0, nullptr);
    // Written as a negated test so that NaN is refused too. What passes is cut to a whole ratio of
    // 0 to 255.
    if (!(r >= 0.0 && r < 256.0))
        return ERR_WRONGUSAGE;
    // The mix divides by 256, not 255, so ratio 255 takes a channel from 0 towards 255 only as far
    // as 254 (65025 >> 8). In the other direction -65025 >> 8 is -255, and the channel reaches 0.
    const int32_t ratio = int32_t(r);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t a = int32_t((c1 >> shift) & 255), b = int32_t((c2 >> shift) & 255);
        // An arithmetic shift: a falling channel rounds towards minus infinity.
        const int32_t v = a + (((b - a) * ratio) >> 8);
        out |= uint32_t(v & 255) << shift;
    }
    return pushUnsigned(L, out);
}

int cmdGetRealColor(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const uint32_t c = checkWord(L, 1);
    // The masks keep the bits a 15 or 16-bit screen can hold, clearing the rest without
    // replicating them: 0x123456 becomes 0x103050 at depth 15 and 0x103450 at 16. They also clear
    // the top byte, which the other depths leave in place.
    switch (os_GetScreenDepth()) {
    case 15: return pushUnsigned(L, c & 0xF8F8F8);
    case 16: return pushUnsigned(L, c & 0xF8FCF8);
    default: return pushUnsigned(L, c);
    }
}

// The 246 colours of GetRandomColor as 12-bit values: a few named ones first, then ramps of
// yellow, red, green, blue, cyan, magenta and grey one unit per channel apart, then a cube of
// five levels per channel and a few browns and pastels.
struct RandomColors {
    // The size must match what the constructor writes: 8 named, 7 ramps of 15, 5 x 5 x 5 cube
    // colours and 8 more make 246. Fewer would leave black entries at the end, and more would not
    // compile.
    uint16_t v[246];
    constexpr RandomColors() : v{}
    {
        int n = 0;
        const uint16_t first[8] = {0xCCC, 0x000, 0xFFF, 0x888, 0xA20, 0xD50, 0xEB0, 0x080};
        for (uint16_t c : first)
            v[n++] = c;
        const uint16_t units[7] = {0x110, 0x100, 0x010, 0x001, 0x011, 0x101, 0x111};
        // Each ramp multiplies its unit by at most 15, so no channel carries into the next: 0x111
        // * 15 is 0xFFF.
        for (uint16_t u : units)
            for (uint16_t k = 1; k <= 15; k++)
                v[n++] = uint16_t(u * k);
        const uint16_t levels[5] = {0x0, 0x4, 0x8, 0xB, 0xF};
        for (uint16_t r : levels)
            for (uint16_t g : levels)
                for (uint16_t b : levels)
                    v[n++] = uint16_t(r << 8 | g << 4 | b);
        const uint16_t rest[8] = {0xF80, 0xF40, 0x840, 0x420, 0xFC8, 0x48F, 0x8F4, 0xF48};
        for (uint16_t c : rest)
            v[n++] = c;
    }
};
constexpr RandomColors kRandomColors;

int cmdGetRandomColor(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // drand48 stays below 1, so the index runs from 0 to 245. The factor has to follow the size of
    // the table.
    const uint32_t c = kRandomColors.v[int32_t(drand48() * 246)];
    // Multiplying a 4-bit channel by 17 repeats its digit, so 0xA20 becomes 0xAA2200 and 15
    // becomes a full 255.
    const uint32_t rgb = ((c >> 8) & 15) * 17 << 16 | ((c >> 4) & 15) * 17 << 8 | (c & 15) * 17;
    vm_PushNumber(L, double(int32_t(rgb)));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Fill and form styles

int cmdSetLineWidth(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t w = aux_CheckInteger(L, 1);
    if (w < 1)
        return ERR_WRONGUSAGE;
    // This is the same field that SetFillStyle sets with FILLNONE, so the later of the two calls
    // wins.
    gfx_ShapeStyle.outlineThickness = w;
    return 0;
}

int cmdGetLineWidth(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, gfx_ShapeStyle.outlineThickness);
    return 1;
}

// Styles add up over calls, because the new bits are merged into the old ones; NORMAL is the way
// to take them off again. Settings come either in a table or as positional arguments.
int cmdSetFormStyle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const uint32_t style = checkWord(L, 1);
    ShapeStyle &s = gfx_ShapeStyle;
    // NORMAL wins over other bits in the same word, and further arguments are ignored. The stored
    // shadow and border settings stay for the next time those styles are switched on.
    if (style & NORMAL) {
        s.formStyle = NORMAL;
        return 0;
    }
    const int32_t n = vm_GetTop(L);
    // The table form is the one way to give settings for SHADOW and BORDER together, or for either
    // combined with other styles, since positional arguments need the style to be exactly one of
    // the two.
    if (n == 2 && vm_Type(L, 2) == VT_TABLE) {
        if (style & SHADOW) {
            aux_GetUnsignedField(L, 2, "shadowcolor", &s.shadowColor, nullptr);
            aux_GetIntegerField(L, 2, "shadowsize", &s.shadowSize, nullptr);
            aux_GetIntegerField(L, 2, "shadowdir", &s.shadowDir, nullptr);
        }
        if (style & BORDER) {
            aux_GetUnsignedField(L, 2, "bordercolor", &s.borderColor, nullptr);
            aux_GetIntegerField(L, 2, "bordersize", &s.borderSize, nullptr);
        }
    } else if (style == SHADOW) {
        if (n >= 2)
            s.shadowColor = checkWord(L, 2);
        if (n >= 3)
            s.shadowSize = aux_CheckInteger(L, 3);
        if (n >= 4)
            s.shadowDir = aux_CheckInteger(L, 4);
    } else if (style == BORDER) {
        // The common limit of four arguments fits SHADOW; BORDER has no direction and takes one
        // fewer.
        if (n > 3)
            return ERR_TOOMANYARGS;
        if (n >= 2)
            s.borderColor = checkWord(L, 2);
        if (n >= 3)
            s.borderSize = aux_CheckInteger(L, 3);
    } else if (n > 1) {
        return ERR_TOOMANYARGS;
    }
    s.formStyle |= style;
    gfx_ClampShapeStyle(&s);
    return 0;
}

int cmdGetFormStyle(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    const ShapeStyle &s = gfx_ShapeStyle;
    vm_PushNumber(L, double(s.formStyle));
    // The table, and with it the second result, exists only while a shadow or border is on.
    if (!(s.formStyle & (SHADOW | BORDER)))
        return 1;
    vm_NewTable(L);
    if (s.formStyle & SHADOW) {
        aux_SetNumberField(L, "shadowcolor", double(s.shadowColor));
        aux_SetNumberField(L, "shadowsize", s.shadowSize);
        aux_SetNumberField(L, "shadowdir", s.shadowDir);
    }
    if (s.formStyle & BORDER) {
        aux_SetNumberField(L, "bordersize", s.borderSize);
        aux_SetNumberField(L, "bordercolor", double(s.borderColor));
    }
    return 2;
}

// The meaning of the arguments after the first depends on the fill style, so they are read inside
// the switch.
int cmdSetFillStyle(VMState *L)
{
    L = aux_CheckArgs(L, 1, 6, 0, 0);
    ShapeStyle &s = gfx_ShapeStyle;
    s.fillStyle = aux_CheckInteger(L, 1);
    switch (s.fillStyle) {
    // Leaving out the thickness sets it to 1, replacing a width set earlier by SetLineWidth.
    case FILLNONE: s.outlineThickness = aux_OptInteger(L, 2, 1); break;
    case FILLCOLOR: break;
    case FILLGRADIENT:
        s.gradient.style = checkWord(L, 2);
        s.gradient.startColor = checkWord(L, 3);
        s.gradient.endColor = checkWord(L, 4);
        // Arguments 2 to 4 are the same for every gradient; whatever follows from argument 5 on is
        // left to the parser.
        if (int32_t e = gfx_ParseGradientArgs(L, 5, &s.gradient))
            return e;
        break;
    case FILLTEXTURE:
        aux_CheckObjectId(&s.textureBrush, L, 2);
        s.textureX = aux_OptInteger(L, 3, 0);
        s.textureY = aux_OptInteger(L, 4, 0);
        break;
    default:
        // The value stays until the next clamp turns it into FILLNONE.
        return ERR_WRONGUSAGE;
    }
    gfx_ClampShapeStyle(&s);
    return 0;
}

int cmdGetFillStyle(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    const ShapeStyle &s = gfx_ShapeStyle;
    vm_PushNumber(L, s.fillStyle);
    // A plain colour fill has no settings, so it returns the style alone; the other styles add a
    // table of theirs.
    if (s.fillStyle == FILLCOLOR)
        return 1;
    vm_NewTable(L);
    switch (s.fillStyle) {
    case FILLGRADIENT:
        aux_SetNumberField(L, "type", double(s.gradient.style));
        gfx_PushGradientFields(L, "", &s.gradient);
        break;
    case FILLTEXTURE:
        aux_SetObjectIdField(L, "brush", &s.textureBrush);
        aux_SetNumberField(L, "x", s.textureX);
        aux_SetNumberField(L, "y", s.textureY);
        break;
    case FILLNONE: aux_SetNumberField(L, "thickness", s.outlineThickness); break;
    default: break;
    }
    return 2;
}

int cmdSetDrawTagsDefault(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    if (vm_Type(L, 1) != VT_TABLE) {
        err_SetNumberArg(1);
        return ERR_TABEXPECTED;
    }
    // Read into copies: a table that fails anywhere leaves the defaults as they were.
    DrawTransform t = gfx_DefaultTransform;
    DrawTags tags = gfx_DefaultTags;
    if (int32_t e = gfx_ParseDrawTags(L, 1, 0, 0, 0, 0, t.smoothScale, &t, &tags, DTPARSE_NOSIZE))
        return e;
    // A name given in the table is dropped, so the stored defaults carry none into later draws.
    tags.name[0] = 0;
    gfx_DefaultTransform = t;
    gfx_DefaultTags = tags;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Matrices and rectangles

double matrixField(VMState *L, int32_t t, const char *key)
{
    double v = 0;
    aux_GetNumberField(L, t, key, &v, nullptr);
    return v;
}

// m0..m3 of a matrix table: "sx", "rx", "ry", "sy", missing fields 0.
void readMatrix(VMState *L, int32_t t, double m[4])
{
    m[0] = matrixField(L, t, "sx");
    m[1] = matrixField(L, t, "rx");
    m[2] = matrixField(L, t, "ry");
    m[3] = matrixField(L, t, "sy");
}

// The field names and their order match readMatrix, so the table returned can go straight into
// TransformPoint and TransformBox.
int cmdMatrix2D(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const double sx = aux_CheckNumber(L, 1), sy = aux_CheckNumber(L, 2), angle = aux_CheckNumber(L, 3);
    double m[4];
    gfx_MakeTransformMatrix(m, 1, 1, 1, 1, sx, sy, angle);
    vm_NewTable(L);
    aux_SetNumberField(L, "sx", m[0]);
    aux_SetNumberField(L, "rx", m[1]);
    aux_SetNumberField(L, "ry", m[2]);
    aux_SetNumberField(L, "sy", m[3]);
    return 1;
}

int cmdTransformPoint(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const double x = aux_CheckNumber(L, 1), y = aux_CheckNumber(L, 2);
    if (vm_Type(L, 3) != VT_TABLE) {
        err_SetNumberArg(3);
        return ERR_TABEXPECTED;
    }
    double m[4];
    readMatrix(L, 3, m);
    // rx feeds x into the new y, and ry feeds y into the new x. With sx 0, rx 1, ry -1 and sy 0,
    // the point (2, 3) becomes (-3, 2).
    vm_PushNumber(L, m[0] * x + m[2] * y);
    vm_PushNumber(L, m[1] * x + m[3] * y);
    return 2;
}

int cmdTransformBox(VMState *L)
{
    L = aux_CheckArgs(L, 5, 8, 0, 0);
    const double x = aux_CheckNumber(L, 1), y = aux_CheckNumber(L, 2);
    const double w = aux_CheckNumber(L, 3), h = aux_CheckNumber(L, 4);
    if (vm_Type(L, 5) != VT_TABLE) {
        err_SetNumberArg(5);
        return ERR_TABEXPECTED;
    }
    const int32_t relative = aux_OptInteger(L, 6, 1);
    const double ax = aux_OptNumber(L, 7, 0), ay = aux_OptNumber(L, 8, 0);
    double m[4];
    readMatrix(L, 5, m);
    double minX, minY, bw, bh;
    // In relative mode, the default, the box is transformed at the origin about its anchor and
    // then moved to x, y, so the matrix leaves the position alone. Otherwise x and y go through
    // the matrix as well, and the anchor arguments have no effect.
    if (relative != 0) {
        gfx_TransformedRectBounds(m, &minX, &minY, &bw, &bh, 0, 0, w, h, ax, ay);
        minX += x;
        minY += y;
    } else {
        gfx_TransformedRectBounds(m, &minX, &minY, &bw, &bh, x, y, w, h, 0, 0);
    }
    vm_PushNumber(L, minX);
    vm_PushNumber(L, minY);
    vm_PushNumber(L, bw);
    vm_PushNumber(L, bh);
    return 4;
}

struct Box {
    int32_t x, y, w, h;
};

// Reads four arguments in a row from first on. Braces evaluate from left to right, so the
// arguments are checked in order.
Box checkBox(VMState *L, int32_t first)
{
    return {aux_CheckInteger(L, first), aux_CheckInteger(L, first + 1), aux_CheckInteger(L, first + 2),
            aux_CheckInteger(L, first + 3)};
}

int cmdIntersection(VMState *L)
{
    L = aux_CheckArgs(L, 8, 8, 0, 0);
    const Box a = checkBox(L, 1), b = checkBox(L, 5);
    // In 64 bits: x + w may pass the 32-bit range.
    const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    // Both comparisons are strict, so boxes that merely share an edge, and empty ones, give four
    // zeros. Boxes 0, 0, 10, 10 and 5, 5, 10, 10 give 5, 5, 5, 5.
    const bool overlap = x0 < x1 && y0 < y1;
    vm_PushNumber(L, overlap ? double(x0) : 0);
    vm_PushNumber(L, overlap ? double(y0) : 0);
    vm_PushNumber(L, overlap ? double(x1 - x0) : 0);
    vm_PushNumber(L, overlap ? double(y1 - y0) : 0);
    return 4;
}

// ---------------------------------------------------------------------------------------------
// Collision

enum CollisionKind : int32_t {
    // The numbers are part of the script interface: kConstants exports the box and mixed kinds
    // under their names. Brush 3 and layer 22 equal the object types a render target uses as its
    // owner kind.
    COLL_BRUSH = 3,
    COLL_BOX = 14,
    COLL_LAYER = 22,
    COLL_SPRITE = 32,
    COLL_BRUSH_VS_BOX = 46,
    COLL_LAYER_VS_BOX = 47,
    COLL_SPRITE_VS_BOX = 48,
    COLL_SPRITE_VS_BRUSH = 58,
};

// One side of a pixel-exact test.
struct Shape {
    // The bitmaps and the region are borrowed from the object and not freed here. A plain box is a
    // Shape whose bitmap pointers all stay null.
    int32_t x, y, w, h;
    EngineBitmap *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    int32_t key = -1;
    int32_t sx = 0, sy = 0;
    const ClipRegion *region = nullptr;
};

int collide(VMState *L, const Shape &a, const Shape &b)
{
    vm_PushNumber(L, gfx_ImagesCollide(a.x, a.y, a.w, a.h, a.mask, a.alpha, a.pens, a.key, a.sx, a.sy, b.x, b.y, b.w,
                                       b.h, b.mask, b.alpha, b.pens, b.key, b.sx, b.sy, a.region, b.region));
    return 1;
}

int32_t brushShape(VMState *L, int32_t index, int32_t x, int32_t y, Shape *out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    BrushNode *b;
    // On a failed lookup the error goes up to the script and out is left as it was.
    if (int32_t e = brush_FindBrush(L, &id, &b, 0))
        return e;
    *out = Shape{x, y, b->width, b->height};
    out->mask = b->bitmaps.mask;
    out->alpha = b->bitmaps.alpha;
    out->pens = b->bitmaps.pens;
    // The transparent pen matters only with a pen plane; -1 stands for no key.
    out->key = b->bitmaps.pens ? b->transparentColor : -1;
    return 0;
}

// Unlike a brush, a sprite takes no position arguments: position and size come from where it is on
// screen.
int32_t spriteShape(VMState *L, int32_t index, Shape *out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    SpriteOnScreen s;
    if (int32_t e = sprite_FindOnScreen(&id, &s, 0))
        return e;
    *out = Shape{s.x, s.y, s.width, s.height};
    out->mask = s.mask;
    out->alpha = s.alpha;
    out->pens = s.pens;
    out->key = s.pens ? s.transparentPen : -1;
    return 0;
}

int cmdCollision(VMState *L)
{
    // No upper limit is given here because the count differs by kind: two boxes need nine
    // arguments in all, two sprites three.
    L = aux_CheckArgs(L, 3, -1, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    Shape a{}, b{};
    switch (kind) {
    case COLL_BOX: {
        const Box p = checkBox(L, 2), q = checkBox(L, 6);
        // Edges that touch do not collide: a box at x 0 with width 10 and one at x 10 are apart.
        // The sums are made in 64 bits so that a box near the end of the range cannot wrap.
        const bool apart = int64_t(q.y) >= int64_t(p.y) + p.h || int64_t(p.y) >= int64_t(q.y) + q.h ||
                           int64_t(q.x) >= int64_t(p.x) + p.w || int64_t(p.x) >= int64_t(q.x) + q.w;
        vm_PushNumber(L, apart ? 0 : 1);
        return 1;
    }
    case COLL_BRUSH:
        if (int32_t e = brushShape(L, 2, aux_CheckInteger(L, 3), aux_CheckInteger(L, 4), &a))
            return e;
        if (int32_t e = brushShape(L, 5, aux_CheckInteger(L, 6), aux_CheckInteger(L, 7), &b))
            return e;
        return collide(L, a, b);
    case COLL_BRUSH_VS_BOX: {
        if (int32_t e = brushShape(L, 2, aux_CheckInteger(L, 3), aux_CheckInteger(L, 4), &a))
            return e;
        const Box q = checkBox(L, 5);
        // No bitmaps are set, so the rectangle itself is the second side of the test.
        b = Shape{q.x, q.y, q.w, q.h};
        return collide(L, a, b);
    }
    case COLL_SPRITE:
        if (int32_t e = spriteShape(L, 2, &a))
            return e;
        if (int32_t e = spriteShape(L, 3, &b))
            return e;
        return collide(L, a, b);
    case COLL_SPRITE_VS_BOX: {
        if (int32_t e = spriteShape(L, 2, &a))
            return e;
        const Box q = checkBox(L, 3);
        b = Shape{q.x, q.y, q.w, q.h};
        return collide(L, a, b);
    }
    case COLL_SPRITE_VS_BRUSH:
        if (int32_t e = spriteShape(L, 2, &a))
            return e;
        if (int32_t e = brushShape(L, 3, aux_CheckInteger(L, 4), aux_CheckInteger(L, 5), &b))
            return e;
        return collide(L, a, b);
    case COLL_LAYER:
    case COLL_LAYER_VS_BOX: {
        RenderTarget *bgpic = layer_CurrentLayerTarget(L);
        if (!bgpic)
            return ERR_NOLAYERS;
        const int32_t n = layer_GetLayerArg(L, 2, bgpic);
        if (!layer_GetNthLayer(bgpic, n))
            return ERR_LAYERRANGE;
        if (kind == COLL_LAYER && !layer_GetNthLayer(bgpic, layer_GetLayerArg(L, 3, bgpic)))
            return ERR_LAYERRANGE;
        // A layer's image and on-screen rectangle come from the layers library, which is not
        // there yet: no display has layers enabled before it is.
        return ERR_NOLAYERS;
    }
    default: return ERR_WRONGUSAGE;
    }
}

// ---------------------------------------------------------------------------------------------
// Image information

int cmdIsPicture(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *file = aux_CheckFileName(L, 1, 0, nullptr);
    // The query walks the loaders and file adapters the player defaults to unless the table
    // names its own.
    char loader[256], adapter[256];
    // The defaults go in before the table is read, so a loader or adapter named there replaces
    // them.
    plr_GetDefaultLoader(loader, PLR_LOADER_IMAGE);
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    UserTag *tags = nullptr;
    if (vm_GetTop(L) >= 2) {
        aux_CheckTable(L, 2);
        aux_GetStringField(L, 2, "loader", loader, sizeof loader, nullptr);
        aux_GetStringField(L, 2, "adapter", adapter, sizeof adapter, nullptr);
        if (int32_t e = aux_GetUserTags(L, 2, nullptr, nullptr, &tags))
            return e;
    }
    // Zeroed first, so the table below has defined values even if the query fills nothing in.
    ImageInfo info{};
    const int32_t ok = img_QueryImageInfo(file, loader[0] ? loader : nullptr, adapter[0] ? adapter : nullptr, tags,
                                          &info);
    // The tags are freed only now because the query was given them.
    aux_FreeUserTags(tags);
    vm_PushNumber(L, ok ? 1 : 0);
    vm_NewTable(L);
    // A file that is not recognised still yields both results: 0 and a table whose format is
    // IMGFMT_UNKNOWN.
    aux_SetNumberField(L, "format", ok ? info.format : static_cast<int32_t>(IMGFMT_UNKNOWN));
    aux_SetNumberField(L, "width", info.width);
    aux_SetNumberField(L, "height", info.height);
    aux_SetNumberField(L, "depth", info.depth);
    aux_SetNumberField(L, "alpha", info.alpha);
    vm_PushCString(L, "vector");
    vm_PushBoolean(L, info.vector != 0);
    // With key and value on top of the stack, the table lies at -3.
    vm_RawSet(L, -3);
    aux_SetNumberField(L, "transparency", info.transparency);
    return 2;
}

// The row of nulls ends the table. The same table goes to both registration calls in
// graphics_Init, so a new command needs just a row here.
CommandRow kCommands[] = {
    {"Red", cmdRed},
    {"Green", cmdGreen},
    {"Blue", cmdBlue},
    {"RGB", cmdRGB},
    {"ARGB", cmdARGB},
    {"MixRGB", cmdMixRGB},
    {"GetRealColor", cmdGetRealColor},
    {"GetRandomColor", cmdGetRandomColor},
    {"SetLineWidth", cmdSetLineWidth},
    {"GetLineWidth", cmdGetLineWidth},
    {"SetFormStyle", cmdSetFormStyle},
    {"GetFormStyle", cmdGetFormStyle},
    {"SetFillStyle", cmdSetFillStyle},
    {"GetFillStyle", cmdGetFillStyle},
    {"SetDrawTagsDefault", cmdSetDrawTagsDefault},
    {"Matrix2D", cmdMatrix2D},
    {"TransformPoint", cmdTransformPoint},
    {"TransformBox", cmdTransformBox},
    {"Intersection", cmdIntersection},
    {"Collision", cmdCollision},
    {"IsPicture", cmdIsPicture},
    {nullptr, nullptr},
};

// NOTRANSPARENCY and NOCOLOR have all 32 bits set, which reads as -1 in a signed field.
// USELAYERPOSITION and KEEPASPRAT share one value, so the argument it is passed in decides what it
// means. The row of nulls ends the table.
const ConstantRow kConstants[] = {
    {"BLACK", nullptr, 0x000000},
    {"MAROON", nullptr, 0x800000},
    {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},
    {"NAVY", nullptr, 0x000080},
    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},
    {"GRAY", nullptr, 0x808080},
    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},
    {"LIME", nullptr, 0x00FF00},
    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},
    {"FUCHSIA", nullptr, 0xFF00FF},
    {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},
    {"NOTRANSPARENCY", nullptr, 4294967295.0},
    {"NOCOLOR", nullptr, 4294967295.0},
    {"USELAYERPOSITION", nullptr, 100000},
    {"KEEPASPRAT", nullptr, 100000},
    {"BOX", nullptr, COLL_BOX},
    {"BRUSH_VS_BOX", nullptr, COLL_BRUSH_VS_BOX},
    {"LAYER_VS_BOX", nullptr, COLL_LAYER_VS_BOX},
    {"SPRITE_VS_BOX", nullptr, COLL_SPRITE_VS_BOX},
    {"SPRITE_VS_BRUSH", nullptr, COLL_SPRITE_VS_BRUSH},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"FILLNONE", nullptr, FILLNONE},
    {"FILLCOLOR", nullptr, FILLCOLOR},
    {"FILLGRADIENT", nullptr, FILLGRADIENT},
    {"FILLTEXTURE", nullptr, FILLTEXTURE},
    {"NORMAL", nullptr, NORMAL},
    {"BOLD", nullptr, BOLD},
    {"ITALIC", nullptr, ITALIC},
    {"UNDERLINED", nullptr, UNDERLINED},
    {"ANTIALIAS", nullptr, ANTIALIAS},
    {"SHADOW", nullptr, SHADOW},
    {"BORDER", nullptr, BORDER},
    {"EDGE", nullptr, EDGE},
    {"LINEAR", nullptr, LINEAR},
    {"RADIAL", nullptr, RADIAL},
    {"CONICAL", nullptr, CONICAL},
    {"SHDWNORTH", nullptr, SHDWNORTH},
    {"SHDWNORTHEAST", nullptr, SHDWNORTHEAST},
    {"SHDWEAST", nullptr, SHDWEAST},
    {"SHDWSOUTHEAST", nullptr, SHDWSOUTHEAST},
    {"SHDWSOUTH", nullptr, SHDWSOUTH},
    {"SHDWSOUTHWEST", nullptr, SHDWSOUTHWEST},
    {"SHDWWEST", nullptr, SHDWWEST},
    {"SHDWNORTHWEST", nullptr, SHDWNORTHWEST},
    {"NATIVE", nullptr, -110000},
    {"JUSTIFIED", nullptr, -110001},
    {"IMGFMT_BMP", nullptr, 0},
    {"IMGFMT_PNG", nullptr, 1},
    {"IMGFMT_JPEG", nullptr, 2},
    {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4},
    {"IMGFMT_TIFF", nullptr, 5},
    {"IMGFMT_NATIVE", nullptr, 6},
    {"IMGFMT_PLUGIN", nullptr, 7},
    {"IMGFMT_UNKNOWN", nullptr, 8},
    // Positions: a value within 4999 of one of these is that position plus an offset.
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {nullptr, nullptr, 0},
};

// The platform's graphics start: nothing to do on this platform.
int32_t platformGraphicsStart()
{
    return 0;
}

}  // namespace

const ConstantRow *graphics_GetConstants()
{
    return kConstants;
}

// Resets what it frees, so it may be called repeatedly. graphics_Init calls it before the first
// allocation too, so os_Free has to accept null.
void graphics_FreeState()
{
    os_Free(gfx_LayerRectList.entries);
    gfx_LayerRectList = DirtyRectList{};
    os_Free(gfx_StaticDisplay);
    gfx_StaticDisplay = nullptr;
}

int32_t graphics_Init(VMState *L)
{
    if (int32_t e = platformGraphicsStart())
        return e;
    gfx_ResetDrawStyles();
    for (int32_t i = 0; i < GFX_TRIGTABLE_SIZE; i++) {
        // Entries up to 360 hold whole degrees taken backwards: entry 90 is the sine of 270
        // degrees, -1. The entries after that are quarter turns the other way: 361 gives a = -90
        // and the sine of 450 degrees, 1.
        const double a = i <= 360 ? double(i) : -90.0 * (i - 360);
        gfx_SinTable[i] = std::sin((360.0 - a) * kPi / 180.0);
        gfx_CosTable[i] = std::cos((360.0 - a) * kPi / 180.0);
    }
    // Releases the blocks of an earlier start, so that initialising again does not leak them.
    graphics_FreeState();
    gfx_LayerRectList.entries = static_cast<DirtyRect *>(os_Alloc(GFX_LAYERRECTS * sizeof(DirtyRect), 1));
    gfx_LayerRectList.capacity = GFX_LAYERRECTS;
    gfx_StaticDisplay = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
    // Both allocations are checked together; the cleanup releases whichever one succeeded.
    if (!gfx_LayerRectList.entries || !gfx_StaticDisplay) {
        graphics_FreeState();
        return ERR_MEM;
    }
    gfx_StaticDisplay->selection.targetType = SELTARGET_PIXELS;
    gfx_RegisterAppletHooks();
    // Registration comes after everything that can fail above, so a failed start leaves no
    // commands without their state.
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    return plr_RegisterLibraryName(kCommands, "graphics");
}

// The outputs also serve as inputs: the caller presets the defaults. A missing or nil argument
// changes nothing, and a plain value instead of a table sets the quality alone.
int32_t gfx_ReadSaveOptions(VMState *L, int32_t index, int32_t *format, uint32_t *fillColor, int32_t *quality,
                            int32_t *depth, int32_t *dither, char adapter[256], UserTag **userTags)
{
    const int32_t top = vm_GetTop(L);
    // Turns an index counted from the top into an absolute one: with 3 values, -1 becomes 3.
    // Special indices from VM_REGISTRYINDEX down stay negative and end at the next test.
    const int32_t t = index < 0 && index > VM_REGISTRYINDEX ? top + index + 1 : index;
    if (t < 1 || t > top)
        return 0;
    switch (vm_Type(L, t)) {
    case VT_NIL: return 0;
    case VT_TABLE: break;
    default: *quality = aux_CheckInteger(L, t); return 0;
    }
    uint32_t f;
    if (aux_GetUnsignedField(L, t, "format", &f, nullptr))
        *format = int32_t(f);
    aux_GetUnsignedField(L, t, "fillcolor", fillColor, nullptr);
    aux_GetIntegerField(L, t, "quality", quality, nullptr);
    aux_GetIntegerField(L, t, "dither", dither, nullptr);
    aux_GetIntegerField(L, t, "depth", depth, nullptr);
    double colors;
    // Finds the smallest depth that holds the colours: 16 gives 4, 17 gives 5, and 300 ends at 9
    // and is refused below. It is read after "depth" and so overrides it.
    if (aux_GetNumberField(L, t, "colors", &colors, nullptr)) {
        int32_t d = 1;
        while (d <= 8 && !(colors <= double(1u << d)))
            d++;
        *depth = d;  // 9 when no depth of up to 8 bits holds them
    }
    // This also tests the caller's preset when the table names neither depth nor colours, so the
    // preset must itself lie in 1 to 8.
    if (*depth < 1 || *depth > 8)
        return ERR_DEPTHRANGE;
    aux_GetStringField(L, t, "adapter", adapter, 256, nullptr);
    // The tag list passes to the caller, who releases it with aux_FreeUserTags once the save is
    // done.
    return aux_GetUserTags(L, t, nullptr, nullptr, userTags);
}

// Rebuilds brushes, background pictures, animation frames and pending sprite frames in that order.
// The first error ends the run and is returned, leaving the later kinds untouched.
int32_t gfx_RebuildObjectBitmaps(VMState *L)
{
    // Hardware brushes wait where video bitmaps need a realized display: they are built when it opens.
    if (int32_t e = brush_RebuildBitmaps(L, 0, 1))
        return e;
    if (int32_t e = bgpic_RebuildBitmaps(L))
        return e;
    if (int32_t e = anim_RebuildFrameBitmaps(L))
        return e;
    return sprite_BuildPendingFrames(L);
}
