// Draw styles: the defaults every draw starts from, the transform matrix, shape-style clamping and
// its translation into draw tags, and gradients as data.
#include "gfx/gfx_style.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/applet/apl_io.h"
#include "core/files/file.h"
#include "display/disp.h"
#include "gfx/gfx_target.h"
#include "text/txt.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Keeps the shared style records that draws start from, and works out what is derived from such
// records: the 2x2 matrix, the effect tags of a shape and the script and file forms of a gradient.
// gfx_InitDrawTransform copies the defaults into a draw's own records, and gfx_UpdateStyleMatrix
// then turns the size, scale factors and rotation held there into m0 to m3.
// gfx_ShapeStyleToDrawTags moves effects out of a shape style into tags and checks pens against
// the current output. The four globals are plain shared state without locking, so a change to them
// affects each later copy.
DrawTransform gfx_DefaultTransform;
DrawTags gfx_DefaultTags;
ShapeStyle gfx_ShapeStyle;
TextStyle gfx_TextStyle;

namespace {

// The library starts from its initial styles even before its initialiser runs.
struct InitialStyles {
    // Objects of one source file are constructed in the order of their definitions, so this one
    // must stay below the four records it fills.
    InitialStyles() { gfx_ResetDrawStyles(); }
} g_initialStyles;

constexpr double PI = 3.14159265358979323846;

}  // namespace

void gfx_InitialDrawTransform(DrawTransform *t)
{
    std::memset(t, 0, sizeof *t);
    // Treats m0 to m3 as one array of four, so these fields must stay adjacent and in this order.
    gfx_SetIdentityMatrix(&t->m0);
    // The zeroing above would leave factors of 0, which collapse the matrix to nothing.
    t->scaleX = 1.0;
    t->scaleY = 1.0;
}

void gfx_InitialDrawTags(DrawTags *tags)
{
    // Leaves shadow, border and each filter slot disabled; the values set below only matter once
    // something enables the effect.
    std::memset(tags, 0, sizeof *tags);
    tags->shadow.color = 0x80000000u;  // black at transparency 128
    tags->shadow.size = 4;
    tags->shadow.direction = SHDWSOUTHEAST;
    tags->shadow.radius = 5.0;
    tags->shadow.sigma = 5.0 / 3.0;
    tags->border.color = 0;
    tags->border.size = 2;
}

void gfx_InitialShapeStyle(ShapeStyle *style)
{
    std::memset(style, 0, sizeof *style);
    style->fillStyle = FILLNONE;
    style->formStyle = NORMAL;
    style->drawPen = 1;
    style->gradient.style = LINEAR;
    style->gradient.startColor = 0x0000FF;
    style->gradient.endColor = 0;
    style->borderSize = 2;
    style->borderColor = 0x0093DD;
    style->borderPen = 3;
    style->shadowSize = 4;
    style->shadowDir = SHDWSOUTHEAST;
    style->shadowColor = 0x80000000u;
    style->shadowPen = 2;
    style->outlineThickness = 1;
}

void gfx_InitialTextStyle(TextStyle *s)
{
    std::memset(s, 0, sizeof *s);
    s->flags = NORMAL;
    s->color = 0xFFFFFF;
    s->shadowColor = 0;
    s->borderColor = 0x0093DD;
    s->bulletColor = 0xFFFFFF;
    s->pen = 1;
    s->shadowPen = 2;
    s->borderPen = 3;
    s->bulletPen = 1;
    s->shadowSize = 4;
    s->shadowDir = SHDWSOUTHEAST;
    s->borderSize = 2;
    s->font = nullptr;
}

void gfx_ResetDrawStyles()
{
    gfx_InitialDrawTransform(&gfx_DefaultTransform);
    gfx_InitialDrawTags(&gfx_DefaultTags);
    gfx_InitialShapeStyle(&gfx_ShapeStyle);
    gfx_InitialTextStyle(&gfx_TextStyle);
}

void gfx_GetDefaultDrawTags(DrawTags *out)
{
    *out = gfx_DefaultTags;
}

void gfx_GetDefaultDrawTransform(DrawTransform *out)
{
    *out = gfx_DefaultTransform;
}

void gfx_InitDrawTransform(DrawTransform *t, DrawTags *tags, int32_t width, int32_t height, uint32_t smooth,
                           uint32_t flags)
{
    *t = gfx_DefaultTransform;
    if (tags)
        *tags = gfx_DefaultTags;
    t->targetWidth = width;
    t->targetHeight = height;
    // With DTPARSE_ROTATESMOOTH the smooth argument is ignored and the flag copied from the
    // default record stays.
    if (!(flags & DTPARSE_ROTATESMOOTH))
        t->smoothScale = smooth;
}

// ---------------------------------------------------------------------------------------------
// Matrices

void gfx_SetIdentityMatrix(double m[4])
{
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
}

void gfx_MakeTransformMatrix(double out[4], int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                             int32_t srcHeight, double scaleX, double scaleY, double angle)
{
    // A size not given falls back to the source's, each side on its own: a 100x50 source with only
    // width 200 becomes 200x50.
    if (dstWidth == 0)
        dstWidth = srcWidth;
    if (dstHeight == 0)
        dstHeight = srcHeight;
    double m0, m1 = 0.0, m2 = 0.0, m3;
    // The scale factors count only when the target has the source's size. Otherwise the size wins:
    // 100x50 drawn to 200x50 gives 2.0 and 1.0, whatever scaleX and scaleY say.
    if (dstWidth == srcWidth && dstHeight == srcHeight) {
        m0 = scaleX;
        m3 = scaleY;
    } else {
        // A size of 0 on one side can only come from a source of 0: no finite factor exists,
        // and the object is not drawn at all; keep the matrix finite.
        m0 = srcWidth != 0 ? double(dstWidth) / double(srcWidth) : 0.0;
        m3 = srcHeight != 0 ? double(dstHeight) / double(srcHeight) : 0.0;
    }
    if (angle != 0.0) {
        // The script's angles turn counter-clockwise on a y-down screen.
        double a = (360.0 - std::fmod(angle, 360.0)) * PI / 180.0;
        // For angle 90, a is 270 degrees, so s is -1 and c about 0. An unscaled matrix becomes 0,
        // -1, 1, 0, which takes the point (1, 0) to (0, -1), upwards on the screen.
        double s = std::sin(a), c = std::cos(a);
        // The rotation is applied after the scaling. All four results are computed before any is
        // stored, because each old value is used twice.
        double r0 = c * m0 - s * m1;
        double r1 = s * m0 + c * m1;
        double r2 = c * m2 - s * m3;
        double r3 = s * m2 + c * m3;
        m0 = r0;
        m1 = r1;
        m2 = r2;
        m3 = r3;
    }
    out[0] = m0;
    out[1] = m1;
    out[2] = m2;
    out[3] = m3;
}

void gfx_UpdateStyleMatrix(DrawTransform *t, int32_t srcWidth, int32_t srcHeight)
{
    // An explicit matrix overrides size, scale and rotation altogether. Either way m0 to m3 are
    // rebuilt from the inputs, so calling this again does not accumulate.
    if (t->explicitMatrixSet) {
        t->m0 = t->explicitMatrix[0];
        t->m1 = t->explicitMatrix[1];
        t->m2 = t->explicitMatrix[2];
        t->m3 = t->explicitMatrix[3];
        return;
    }
    double m[4];
    gfx_MakeTransformMatrix(m, t->targetWidth, t->targetHeight, srcWidth, srcHeight, t->scaleX, t->scaleY,
                            t->rotation);
    t->m0 = m[0];
    t->m1 = m[1];
    t->m2 = m[2];
    t->m3 = m[3];
}

void gfx_ScaleMatrixByDisplay(double m[4], const DisplayRecord *display)
{
    if (!display)
        return;
    // m0 and m2 make up x', m1 and m3 make up y', so the display's scale acts after the object's
    // own transform. It multiplies in place: a second call on the same matrix scales twice.
    m[0] *= display->input.scaleX;
    m[2] *= display->input.scaleX;
    m[1] *= display->input.scaleY;
    m[3] *= display->input.scaleY;
}

// ---------------------------------------------------------------------------------------------
// Shape styles

void gfx_ClampShapeStyle(ShapeStyle *s)
{
    // The thickness has only a lower limit, unlike the shadow and border sizes, which are held to
    // 1..64.
    if (s->outlineThickness < 1)
        s->outlineThickness = 1;
    if (s->shadowSize < 1)
        s->shadowSize = 1;
    else if (s->shadowSize > 64)
        s->shadowSize = 64;
    if (s->borderSize < 1)
        s->borderSize = 1;
    else if (s->borderSize > 64)
        s->borderSize = 64;
    // The unsigned cast turns negative values into huge ones, so one comparison rejects both ends:
    // -1 becomes SHDWSOUTHEAST.
    if (uint32_t(s->shadowDir) > 7)
        s->shadowDir = SHDWSOUTHEAST;
    if (uint32_t(s->fillStyle) >= 4)
        s->fillStyle = FILLNONE;
}

namespace {

// The current output, when it is a palette target (its depth counts its pens).
const RenderTarget *paletteTarget()
{
    const RenderTarget *t = disp_GetCurrentOutput();
    return t && t->depth > 0 && t->depth <= 8 ? t : nullptr;
}

bool penFits(int32_t pen, int32_t depth)
{
    // A pen fits when it has no bit at or above the depth: at depth 4, 15 passes and 16 does not.
    // Negative pens fail too, through the cast. The depth must stay below 32 for the shift to be
    // defined.
    return (uint32_t(pen) >> depth) == 0;
}

}  // namespace

// Only switches effects on and never clears any, so the tags must be initialised beforehand. Style
// and tags are changed before each pen check, so after ERR_PENRANGE both may be partly converted.
int32_t gfx_ShapeStyleToDrawTags(ShapeStyle *style, DrawTags *tags, uint32_t skipPenCheck, uint32_t *color)
{
    const RenderTarget *pal = paletteTarget();
    // Depth 32 stands for no pen check. pal itself stays set even when the check is skipped, since
    // the transparency step below depends on it.
    const int32_t depth = pal && !skipPenCheck ? pal->depth : 32;
    auto check = [&](int32_t pen) { return depth >= 32 || penFits(pen, depth); };

    if (style->formStyle & BORDER) {
        style->formStyle &= ~BORDER;
        tags->border.enabled = 1;
        tags->border.color = style->borderColor;
        tags->border.size = style->borderSize;
        tags->border.pen = style->borderPen;
        tags->effects = 1;
        if (!check(style->borderPen))
            return ERR_PENRANGE;
    }
    if (style->formStyle & SHADOW) {
        style->formStyle &= ~SHADOW;
        tags->shadow.enabled = 1;
        tags->shadow.color = style->shadowColor;
        tags->shadow.pen = style->shadowPen;
        tags->shadow.size = style->shadowSize;
        tags->shadow.direction = style->shadowDir;
        tags->effects = 1;
        if (!check(style->shadowPen))
            return ERR_PENRANGE;
    }
    // The thick outline of an unfilled shape is drawn as a border of half the thickness, rounded
    // down: 5 gives size 2. It replaces border values set above, and the thickness drops to 1 so
    // that it is not applied twice.
    if (style->fillStyle == FILLNONE && style->outlineThickness > 1) {
        tags->border.enabled = 1;
        tags->border.color = *color & 0xFFFFFFu;
        tags->border.pen = style->drawPen;
        int32_t size = style->outlineThickness / 2;
        tags->border.size = size < 1 ? 1 : size;
        style->outlineThickness = 1;
        tags->effects = 1;
        if (!check(style->drawPen))
            return ERR_PENRANGE;
    }
    // The top byte of the colour is its transparency: 0x80FF0000 gives transparency 128 and colour
    // 0xFF0000. On a palette output the colour is left whole and the tags keep their transparency.
    if ((*color >> 24) != 0 && !pal) {
        tags->transparency = int32_t(*color >> 24);
        tags->effects = 1;
        *color &= 0xFFFFFFu;
    }
    return 0;
}

// Each test is a reason to refuse, and only a draw that passes them all gets the channel. Null
// tags count as no filters, and no current display as no double buffering.
bool gfx_NeedsOwnAlpha(const EngineBitmap *mask, const EngineBitmap *alpha, int32_t mode, const DrawTags *tags,
                       uint32_t flags)
{
    if (mask || alpha)
        return false;
    if (mode == 2 || mode == 3)
        return false;
    if (tags && gfx_HasColorFilter(tags->filters))
        return false;
    if (flags & 0x400)
        return false;
    const DisplayRecord *d = disp_GetCurrentDisplay();
    if (d && d->adapterDoubleBuffer)
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Gradients

void gfx_InitGradient(Gradient *g, uint32_t keep)
{
    g->style = LINEAR;
    g->centerX = 0.5;
    g->centerY = 0.5;
    g->balance = 0.5;
    g->border = 0.0;
    // With keep set, the angle and stop count survive. The start and end colours and the stops
    // themselves are not touched in either case.
    if (!keep) {
        g->angle = 0;
        g->stopCount = 0;
    }
}

int32_t gfx_ReadGradient(FileHandle *f, Gradient *g)
{
    uint8_t style, count;
    uint32_t v[4];
    // The head is read into locals first, so a short read there leaves the gradient as it was. One
    // among the stops leaves it partly filled.
    APL_TRY(apl_ReadU8(f, &style));
    for (uint32_t &w : v)
        APL_TRY(apl_ReadU32(f, &w));
    APL_TRY(apl_ReadU8(f, &count));
    g->style = style;
    // Stored as millionths: 500000 becomes 0.5. The record holds no start colour, end colour or
    // angle, so those keep their values.
    g->centerX = v[0] / 1000000.0;
    g->centerY = v[1] / 1000000.0;
    g->balance = v[2] / 1000000.0;
    g->border = v[3] / 1000000.0;
    // The count is a byte; a record holds at most 64 stops. The stops beyond are read past so
    // that what follows the record is read in step.
    g->stopCount = count > GFX_MAXGRADIENTSTOPS ? GFX_MAXGRADIENTSTOPS : count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t colour, pos;
        APL_TRY(apl_ReadU32(f, &colour));
        APL_TRY(apl_ReadU32(f, &pos));
        if (i < uint32_t(GFX_MAXGRADIENTSTOPS)) {
            g->stops[i].color = colour;
            g->stops[i].position = pos / 1000000.0;
        }
    }
    return 0;
}

void gfx_PushGradientFields(VMState *L, const char *prefix, const Gradient *g)
{
    char key[320];
    // Every call overwrites the same buffer, so a returned key is valid only until the next call.
    // Keys longer than 319 characters are cut.
    auto name = [&](const char *field) {
        std::snprintf(key, sizeof key, "%s%s", prefix ? prefix : "", field);
        return key;
    };
    aux_SetIntegerField(L, name("style"), int32_t(g->style));
    aux_SetUnsignedField(L, name("startcolor"), g->startColor);
    aux_SetUnsignedField(L, name("endcolor"), g->endColor);
    aux_SetIntegerField(L, name("angle"), g->angle);
    aux_SetNumberField(L, name("centerx"), g->centerX);
    aux_SetNumberField(L, name("centery"), g->centerY);
    aux_SetNumberField(L, name("balance"), g->balance);
    aux_SetNumberField(L, name("border"), g->border);
    // Without stops the table gets no "colors" key at all.
    if (g->stopCount != 0) {
        int32_t n = g->stopCount < 0 ? 0 : g->stopCount > GFX_MAXGRADIENTSTOPS ? GFX_MAXGRADIENTSTOPS : g->stopCount;
        vm_PushCString(L, name("colors"));
        vm_NewTable(L);
        // Colours and positions alternate from key 0: stop 3 puts its colour at 6 and its position
        // at 7.
        for (int32_t i = 0; i < n; i++) {
            vm_PushNumber(L, 2.0 * i);
            vm_PushNumber(L, double(g->stops[i].color));
            vm_RawSet(L, -3);
            vm_PushNumber(L, 2.0 * i + 1);
            vm_PushNumber(L, g->stops[i].position);
            vm_RawSet(L, -3);
        }
        // The inner table is now the value above its key, so -3 reaches the caller's table, which
        // ends up on top again.
        vm_RawSet(L, -3);
    }
}
