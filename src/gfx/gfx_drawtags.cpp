// Reading draw options from a script table: transform, tags, shadow, border and the filter list.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/disp.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "layers/layer.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Argument kinds of a filter: i integer, p integer or percentage of 255, f float.
struct FilterInfo {
    const char *name;
    // One character for each argument, in script order; the length of the string is the number of
    // arguments, and it must not exceed the size of defaults.
    const char *args;
    // Indexed by argument position, not by slot, so integer and float defaults stand mixed in the
    // order of args.
    double defaults[5];
};

// The position in this table is the filter's kind. It also indexes the slot arrays and must agree
// with the FILTER_ constants, such as FILTER_TINT, so rows cannot be reordered or inserted on
// their own.
constexpr FilterInfo kFilters[FILTER_COUNT] = {
    {"blur", "f", {5.0}},
    {"charcoal", "f", {2.0}},
    {"contrast", "ii", {1, 1}},
    {"edge", "f", {5.0}},
    {"emboss", "f", {5.0}},
    {"gamma", "fff", {1.0, 1.0, 1.0}},
    {"grayscale", "", {}},
    {"invert", "", {}},
    {"modulate", "fff", {100.0, 100.0, 100.0}},
    {"monochrome", "i", {1}},
    {"oilpaint", "f", {2.0}},
    {"pixelate", "i", {10}},
    {"sepiatone", "p", {204}},
    {"sharpen", "f", {5.0}},
    {"solarize", "p", {128}},
    {"swirl", "i", {180}},
    {"tint", "ip", {16777215, 128}},
    {"waterripple", "iiiff", {32, 1, 0, 0.5, 0.5}},
    {"xflip", "", {}},
    {"yflip", "", {}},
    {"quantize", "ii", {256, 1}},
};

int32_t absIndex(VMState *L, int32_t index)
{
    // With five values on the stack, index -1 becomes 5. The absolute form is needed because each
    // later push would make a negative index point at another value.
    return index < 0 ? vm_GetTop(L) + index + 1 : index;
}

// Pushes table[key]; the caller pops it.
void pushField(VMState *L, int32_t table, const char *key)
{
    // The key is pushed before the lookup, so the table index must be absolute; a relative one
    // would be off by one here.
    vm_PushCString(L, key);
    vm_GetTable(L, table);
}

// Stores one argument of a filter into the next free integer or float slot. 0 or 1189.
int32_t storeArgument(VMState *L, char kind, FilterSlot *slot, int32_t *ni, int32_t *nf)
{
    // Only a string is measured against 255, so "100%" gives 255. A plain number for a 'p'
    // argument takes the path below and is stored without scaling.
    if (kind == 'p' && vm_Type(L, -1) == VT_STRING) {
        slot->intArgs[(*ni)++] = gfx_DoubleToInt32(aux_CheckSizeOrPercent(L, -1, 255, 0, nullptr));
        return 0;
    }
    if (!vm_IsNumber(L, -1)) {
        err_SetStringArg("args");
        return ERR_NUMTABLEARG;
    }
    double v = vm_ToNumber(L, -1);
    if (kind == 'f')
        slot->floatArgs[(*nf)++] = float(v);
    else
        slot->intArgs[(*ni)++] = gfx_DoubleToInt32(v);
    return 0;
}

// Reads a number field of a filter element; 0 when absent, 1 when read, or -1 with *err = 1189.
int32_t filterNumber(VMState *L, int32_t table, const char *key, double *out, int32_t *err)
{
    pushField(L, table, key);
    // When the result is 0 or -1 the caller's *out is not written, so the value it was initialised
    // with acts as the default.
    int32_t r = 0;
    if (vm_Type(L, -1) != VT_NIL) {
        if (vm_IsNumber(L, -1)) {
            *out = vm_ToNumber(L, -1);
            r = 1;
        } else {
            err_SetStringArg(key);
            *err = ERR_NUMTABLEARG;
            r = -1;
        }
    }
    vm_Pop(L, 1);
    return r;
}

// One element of the filter list (the table on the stack top). 0 or an error code.
int32_t readFilterElement(VMState *L, FilterSlot *slots, int32_t element)
{
    // The element's absolute index stays valid while fields are pushed and popped above it. The
    // element itself is left for the caller to pop.
    const int32_t t = vm_GetTop(L);
    pushField(L, t, "name");
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 1);
        // An element without a name can only be reported by its position, which counts from 0 as
        // the loop in gfx_ParseFilterList does.
        char text[16];
        std::snprintf(text, sizeof text, "%d", element);
        err_SetStringArg(text);
        return ERR_NOFILTERNAME;
    }
    if (vm_Type(L, -1) != VT_STRING) {
        vm_Pop(L, 1);
        err_SetStringArg("name");
        return ERR_STRTABLEARG;
    }
    int32_t kind = -1;
    const char *name = vm_ToString(L, -1);
    // Case is ignored, so "Blur" and "blur" select the same slot. Naming a filter twice in one
    // list writes the same slot twice, and the later element wins.
    for (int32_t k = 0; k < FILTER_COUNT; k++)
        if (chr_StrCaseCmp(name, kFilters[k].name) == 0) {
            kind = k;
            break;
        }
    if (kind < 0) {
        // The name is the message's argument, never its format.
        err_SetStringArg(name);
        // The pop waits until the name has been handed to the error text, because the pointer
        // refers to the string held by this stack entry.
        vm_Pop(L, 1);
        return ERR_UNKNOWNFILTER;
    }
    vm_Pop(L, 1);

    int32_t err = 0;
    double disable = 0, priority = 0;
    if (filterNumber(L, t, "disable", &disable, &err) < 0)
        return err;
    FilterSlot *slot = &slots[kind];
    // Disabling clears just the enabled mark. The slot keeps its old arguments and priority, and
    // the element's "priority" and "args" are not even looked at.
    if (disable != 0) {
        slot->enabled = 0;
        return 0;
    }
    if (filterNumber(L, t, "priority", &priority, &err) < 0)
        return err;

    // The defaults go in before the script's arguments, so arguments that are left out keep them.
    // This call also enables the slot.
    gfx_SetFilterDefaults(slot, kind);
    // Only the low eight bits are kept: 256 becomes 0 and -1 becomes 255. An absent priority gives
    // 0.
    slot->priority = uint8_t(uint32_t(gfx_DoubleToInt32(priority)) & 0xFF);

    const char *argKinds = kFilters[kind].args;
    // Filters without arguments, such as xflip, ignore an "args" field whatever its type.
    if (!*argKinds)
        return 0;
    pushField(L, t, "args");
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 1);
        return 0;
    }
    if (vm_Type(L, -1) != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetStringArg("args");
        return ERR_TABEXPECTED2;
    }
    const int32_t args = vm_GetTop(L);
    int32_t ni = 0, nf = 0;
    // Arguments are read from index 0 and matched by position, and the first nil ends them, so
    // nothing after a gap is seen. For tint, a table holding only 255 at index 0 changes the
    // colour to 255 and leaves the level at its default of 128.
    for (int32_t i = 0; argKinds[i]; i++) {
        vm_RawGetIndex(L, args, i);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        err = storeArgument(L, argKinds[i], slot, &ni, &nf);
        vm_Pop(L, 1);
        if (err) {
            // The argument value is already popped; this removes the "args" table, so the caller
            // again finds its element on top.
            vm_Pop(L, 1);
            return err;
        }
    }
    vm_Pop(L, 1);
    return 0;
}

// Reads an integer field as a flag or value; returns whether it was present.
bool intField(VMState *L, int32_t t, const char *key, int32_t *out)
{
    uint32_t found = 0;
    aux_GetIntegerField(L, t, key, out, &found);
    return found != 0;
}

// "transparency" and "tint": a number or a percentage string of 255, truncated, into 0..255.
bool level255Field(VMState *L, int32_t t, const char *key, int32_t *out)
{
    double v = 0;
    uint32_t found = 0;
    aux_GetSizeOrPercentField(L, t, key, 255, 0, &v, nullptr, &found);
    if (!found)
        return false;
    // The result is clamped, not refused: 300 becomes 255 and -5 becomes 0.
    int32_t n = gfx_DoubleToInt32(v);
    *out = n < 0 ? 0 : n > 255 ? 255 : n;
    return true;
}

int32_t countLayers(RenderTarget *bgpic)
{
    if (!bgpic)
        return 0;
    // Layers are numbered from 1, and the count ends at the first number that yields no layer. The
    // bound on n keeps n + 1 from overflowing.
    int32_t n = 0;
    while (n < INT32_MAX && layer_GetNthLayer(bgpic, n + 1))
        n++;
    return n;
}

}  // namespace

const char *gfx_FilterName(int32_t kind)
{
    return kind >= 0 && kind < FILTER_COUNT ? kFilters[kind].name : nullptr;
}

void gfx_SetFilterDefaults(FilterSlot *slot, int32_t kind)
{
    // A kind outside the table leaves the slot untouched, which keeps the table lookup below in
    // range.
    if (kind < 0 || kind >= FILTER_COUNT)
        return;
    // Both arrays are cleared so that positions the filter does not use hold 0. The priority is
    // not reset here; readFilterElement sets it separately.
    std::memset(slot->intArgs, 0, sizeof slot->intArgs);
    std::memset(slot->floatArgs, 0, sizeof slot->floatArgs);
    slot->enabled = 1;
    // Integers and floats are packed separately while i walks the arguments. For waterripple, 32,
    // 1 and 0 fill intArgs[0] to [2], and the fourth argument, 0.5, lands in floatArgs[0].
    // storeArgument must count the same way, or script values would miss their defaults.
    int32_t ni = 0, nf = 0;
    const FilterInfo &f = kFilters[kind];
    for (int32_t i = 0; f.args[i]; i++) {
        if (f.args[i] == 'f')
            slot->floatArgs[nf++] = float(f.defaults[i]);
        else
            slot->intArgs[ni++] = int32_t(f.defaults[i]);
    }
}

bool gfx_HasEnabledFilter(const FilterSlot *slots)
{
    for (int32_t k = 0; k < FILTER_COUNT; k++)
        if (slots[k].enabled)
            return true;
    return false;
}

bool gfx_IsGeometricFilter(int32_t kind)
{
    return kind == FILTER_PIXELATE || kind == FILTER_SWIRL || kind == FILTER_WATERRIPPLE || kind == FILTER_XFLIP ||
           kind == FILTER_YFLIP;
}

bool gfx_HasColorFilter(const FilterSlot *slots)
{
    // Every kind that gfx_IsGeometricFilter does not list counts here, blur and edge included. A
    // new filter that moves pixels has to be added to that list to be left out.
    for (int32_t k = 0; k < FILTER_COUNT; k++)
        if (slots[k].enabled && !gfx_IsGeometricFilter(k))
            return true;
    return false;
}

// The result is 1 when a list was read and 0 both for no list and for an error, so a caller has to
// look at *err to tell the last two apart.
int32_t gfx_ParseFilterList(VMState *L, int32_t index, FilterSlot *slots, uint32_t *effects, int32_t *err)
{
    *err = 0;
    const int32_t t = absIndex(L, index);
    pushField(L, t, "filters");
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 1);
        return 0;
    }
    if (vm_Type(L, -1) != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetStringArg("filters");
        *err = ERR_TABEXPECTED2;
        return 0;
    }
    const int32_t list = vm_GetTop(L);
    // The list starts at index 0 and ends at the first nil, so elements behind a gap are not read.
    for (int32_t i = 0;; i++) {
        vm_RawGetIndex(L, list, i);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        int32_t e;
        if (vm_Type(L, -1) != VT_TABLE) {
            err_SetStringArg("filters");
            e = ERR_TABEXPECTED2;
        } else {
            e = readFilterElement(L, slots, i);
        }
        vm_Pop(L, 1);
        if (e) {
            // The element is gone already, so this pops the list. Slots changed by earlier
            // elements keep their new values, as nothing is rolled back.
            vm_Pop(L, 1);
            *err = e;
            return 0;
        }
    }
    vm_Pop(L, 1);
    // An empty list gets here too, so *effects says that a list was given, not that a filter is
    // enabled.
    if (effects)
        *effects = 1;
    return 1;
}

int32_t gfx_ReadShadowOptions(VMState *L, int32_t index, ShadowStyle *shadow, uint32_t *found)
{
    const int32_t t = absIndex(L, index);
    int32_t on = int32_t(shadow->enabled);
    if (intField(L, t, "shadow", &on)) {
        shadow->enabled = on != 0;
        if (found)
            *found = 1;
    }
    // With the shadow off, its other fields are neither read nor checked, so a bad "shadowsize"
    // goes unreported.
    if (!shadow->enabled)
        return 0;
    aux_GetUnsignedField(L, t, "shadowcolor", &shadow->color, found);
    aux_GetIntegerField(L, t, "shadowpen", &shadow->pen, found);
    aux_GetIntegerField(L, t, "shadowdir", &shadow->direction, found);
    aux_GetIntegerField(L, t, "shadowsize", &shadow->size, found);
    aux_GetNumberField(L, t, "shadowradius", &shadow->radius, found);
    aux_GetNumberField(L, t, "shadowsigma", &shadow->sigma, found);
    // The negated comparisons also refuse NaN, which a plain radius < 1.0 would let through. A
    // size of 0 is allowed.
    if (!(shadow->radius >= 1.0) || shadow->size < 0 || !(shadow->sigma > 0.0))
        return ERR_WRONGUSAGE;
    return 0;
}

int32_t gfx_ReadBorderOptions(VMState *L, int32_t index, uint32_t textFlag, BorderStyle *border, uint32_t *found)
{
    const int32_t t = absIndex(L, index);
    int32_t on = int32_t(border->enabled);
    if (intField(L, t, "border", &on)) {
        border->enabled = on != 0;
        if (found)
            *found = 1;
    }
    // Unlike the shadow's fields, these are read even while the border is off; only the size check
    // below depends on it being enabled.
    aux_GetUnsignedField(L, t, "bordercolor", &border->color, found);
    aux_GetIntegerField(L, t, "borderpen", &border->pen, found);
    aux_GetIntegerField(L, t, "bordersize", &border->size, found);
    // Text has further names for the same two values, and the last one present wins: "bordersize"
    // 2 with "outlinethickness" 4 gives a border of 4.
    if (textFlag) {
        aux_GetUnsignedField(L, t, "edgecolor", &border->color, found);
        aux_GetIntegerField(L, t, "edgesize", &border->size, found);
        aux_GetIntegerField(L, t, "outlinethickness", &border->size, found);
    }
    if (border->enabled && border->size < 1)
        return ERR_WRONGUSAGE;
    return 0;
}

int32_t gfx_ParseDrawTags(VMState *L, int32_t index, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                          int32_t dstHeight, uint32_t defaultSmooth, DrawTransform *tr, DrawTags *tags,
                          uint32_t flags)
{
    // Without this flag, tr and tags must already be filled in, since options missing from the
    // table keep what the structures hold. A destination size equal to the source is passed as 0,
    // meaning no target size.
    if (flags & DTPARSE_INITDEFAULTS)
        gfx_InitDrawTransform(tr, tags, dstWidth != srcWidth ? dstWidth : 0, dstHeight != srcHeight ? dstHeight : 0,
                              defaultSmooth, flags);

    const int32_t top = vm_GetTop(L);
    const int32_t t = absIndex(L, index);
    const bool present = t >= 1 && t <= top;
    // The options count only when the table is the last value on the stack. A table lower down is
    // treated like none, and the error below is kept for an existing value of another type.
    if (!present || vm_Type(L, t) != VT_TABLE || t != top) {
        if (present && (flags & DTPARSE_REQUIRETABLE) && vm_Type(L, t) != VT_TABLE) {
            err_SetNumberArg(index);
            return ERR_TABEXPECTED;
        }
        // Without options a target size already in tr may still call for scaling, so the matrix is
        // built if either side differs from the source. A size of 0 means that no target was set.
        const bool wDiffers = tr->targetWidth != 0 && tr->targetWidth != srcWidth;
        const bool hDiffers = tr->targetHeight != 0 && tr->targetHeight != srcHeight;
        if (wDiffers || hDiffers)
            gfx_MakeTransformMatrix(&tr->m0, tr->targetWidth, tr->targetHeight, srcWidth, srcHeight, tr->scaleX,
                                    tr->scaleY, tr->rotation);
        return 0;
    }

    // 1. An explicit matrix replaces scale, size and rotation.
    double m[4];
    uint32_t hasMatrix = 0;
    aux_GetMatrixField(L, t, "transform", m, &hasMatrix);
    if (hasMatrix) {
        // Tested before anything is copied, so a refused matrix leaves tr unchanged.
        if (m[0] == 0.0 || m[3] == 0.0)
            return ERR_WRONGUSAGE;
        for (int32_t i = 0; i < 4; i++)
            tr->explicitMatrix[i] = m[i];
        // m0 to m3 must stay adjacent and in this order in DrawTransform, because
        // gfx_MakeTransformMatrix is given just the address of m0.
        tr->m0 = m[0];
        tr->m1 = m[1];
        tr->m2 = m[2];
        tr->m3 = m[3];
        tr->explicitMatrixSet = 1;
    } else {
        bool given = false;
        // 2. Scale factors.
        uint32_t sxFound = 0, syFound = 0;
        aux_GetNumberField(L, t, "scalex", &tr->scaleX, &sxFound);
        if (sxFound && tr->scaleX == 0.0)
            return ERR_WRONGUSAGE;
        aux_GetNumberField(L, t, "scaley", &tr->scaleY, &syFound);
        if (syFound && tr->scaleY == 0.0)
            return ERR_WRONGUSAGE;
        // A single scale factor is enough to have "width" and "height" ignored on both axes.
        if (sxFound || syFound) {
            given = true;
        } else {
            // 3. A target size, only without scale factors.
            if (!(flags & DTPARSE_NOSIZE)) {
                aux_GetIntegerField(L, t, "width", &tr->targetWidth, nullptr);
                aux_GetIntegerField(L, t, "height", &tr->targetHeight, nullptr);
            }
            // This is also true for a target size that tr held before the table was read, so such
            // a size counts as given without any field.
            if (tr->targetWidth != 0) {
                given = true;
                // A source width of 100 and a target of 250 give a scale of 2.5. A source width of
                // 0 is skipped, as it would divide by zero.
                if (srcWidth != 0 && srcWidth != tr->targetWidth)
                    tr->scaleX = double(tr->targetWidth) / double(srcWidth);
            }
            if (tr->targetHeight != 0) {
                given = true;
                if (srcHeight != 0 && srcHeight != tr->targetHeight)
                    tr->scaleY = double(tr->targetHeight) / double(srcHeight);
            }
        }
        // 4. Rotation.
        if (!(flags & DTPARSE_NOROTATE)) {
            double rot = 0;
            uint32_t found = 0;
            aux_GetNumberField(L, t, "rotate", &rot, &found);
            if (found) {
                // fmod keeps the sign: 450 becomes 90 and -450 becomes -90. A full turn becomes 0,
                // which skips the rotation step below but still counts as given.
                tr->rotation = std::fmod(rot, 360.0);
                given = true;
            }
        }
        // The stored angle is tested, not the field, so a rotation already in tr takes effect here
        // as well.
        if (tr->rotation != 0.0) {
            if (flags & DTPARSE_ROTATESMOOTH)
                tr->smoothScale = defaultSmooth;
            if (tr->scaleX != 1.0 || tr->scaleY != 1.0)
                tr->rotateAndScale = 1;
        }
        // 5. The matrix now, or at draw time.
        if (given)
            gfx_MakeTransformMatrix(&tr->m0, tr->targetWidth, tr->targetHeight, srcWidth, srcHeight, tr->scaleX,
                                    tr->scaleY, tr->rotation);
        else
            tr->explicitMatrixSet = 0;
    }

    // 6. Smoothing and anchor.
    int32_t smooth = 0;
    // Read after the rotation step so that an explicit "smoothscale" replaces the default chosen
    // there.
    if (intField(L, t, "smoothscale", &smooth))
        tr->smoothScale = uint32_t(smooth);
    uint32_t found = 0;
    aux_GetNumberField(L, t, "anchorx", &tr->anchorX, &found);
    // Both ends of the range are allowed, and the negated form refuses NaN too.
    if (found && !(tr->anchorX >= 0.0 && tr->anchorX <= 1.0))
        return ERR_WRONGUSAGE;
    found = 0;
    aux_GetNumberField(L, t, "anchory", &tr->anchorY, &found);
    if (found && !(tr->anchorY >= 0.0 && tr->anchorY <= 1.0))
        return ERR_WRONGUSAGE;

    // 7. The transform alone.
    if (!tags)
        return 0;

    // 8. Visibility, transparency, tint.
    int32_t hidden = 0;
    if (intField(L, t, "hidden", &hidden))
        tags->hidden = uint32_t(hidden);
    level255Field(L, t, "transparency", &tags->transparency);
    // The "tint" and "tintcolor" fields write the same slot as a tint element of "filters": the
    // colour in intArgs[0], the level in intArgs[1]. The list is parsed later, so it wins when
    // both are given.
    FilterSlot &tint = tags->filters[FILTER_TINT];
    int32_t level;
    if (level255Field(L, t, "tint", &level)) {
        tint.intArgs[1] = level;
        // Level 0 switches the tint off, while "tintcolor" alone sets the colour without enabling
        // the slot.
        tint.enabled = level != 0;
    }
    uint32_t tintColor;
    found = 0;
    aux_GetUnsignedField(L, t, "tintcolor", &tintColor, &found);
    if (found)
        tint.intArgs[0] = int32_t(tintColor);

    // 9. Insert position among the layers of the current picture.
    bool between = false;
    pushField(L, t, "insertpos");
    if (vm_Type(L, -1) != VT_NIL) {
        DisplayRecord *d = disp_GetCurrentDisplay();
        RenderTarget *bgpic = d && d->bgpic ? reinterpret_cast<RenderTarget *>(d->bgpic) : nullptr;
        int32_t pos = layer_GetLayerArg(L, vm_GetTop(L), bgpic);
        vm_Pop(L, 1);
        if (pos < 0)
            return ERR_INVINSERT;
        int32_t n = countLayers(bgpic);
        // Too high a position means on top: with three layers, 9 becomes 4, one past the last.
        if (n > 0 && pos > n + 1)
            pos = n + 1;
        tags->insertPos = pos;
        // With three layers, positions 1 to 3 lie below an existing layer and set this, while 0
        // and 4 do not. It feeds the effects mark in step 12.
        between = pos != 0 && pos != n + 1;
    } else {
        vm_Pop(L, 1);
    }

    // 10.
    intField(L, t, "globaltransparency", &tags->globalTransparency);

    // 11. Shadow, border, filters.
    if (int32_t e = gfx_ReadShadowOptions(L, t, &tags->shadow, nullptr))
        return e;
    if (int32_t e = gfx_ReadBorderOptions(L, t, 0, &tags->border, nullptr))
        return e;
    int32_t ferr = 0;
    // No effects pointer is passed, because step 12 derives the mark from the enabled slots. A
    // list that only disables filters therefore does not set it.
    gfx_ParseFilterList(L, t, tags->filters, nullptr, &ferr);
    if (ferr)
        return ferr;

    // 12.
    tags->effects = (tags->hidden || tags->transparency != 0 || gfx_HasEnabledFilter(tags->filters) ||
                     tags->shadow.enabled || tags->border.enabled || between)
                        ? 1
                        : 0;

    // 13. Layer name and group.
    pushField(L, t, "name");
    if (vm_Type(L, -1) != VT_NIL) {
        uint32_t len = 0;
        const char *s = aux_CheckStringField(L, -1, &len, "name");
        if (len == 0) {
            vm_Pop(L, 1);
            return ERR_WRONGUSAGE;
        }
        // Up to 255 bytes are taken, which leaves room for the terminator in 256. A longer name is
        // an error and is not cut short.
        if (len > 255) {
            vm_Pop(L, 1);
            return ERR_NAMETOOLONG;
        }
        std::memcpy(tags->name, s, len);
        tags->name[len] = 0;
    }
    // The text has been copied into tags by now, so the VM's string is no longer needed.
    vm_Pop(L, 1);
    pushField(L, t, "group");
    if (vm_Type(L, -1) != VT_NIL) {
        // The group is read after the name because the two are compared without regard to case: a
        // layer named "sky" cannot join a group "Sky". A group may have at most 64 bytes.
        uint32_t len = 0;
        const char *s = aux_CheckStringField(L, -1, &len, "group");
        int32_t e = 0;
        if (len == 0)
            e = ERR_WRONGUSAGE;
        else if (tags->name[0] && chr_StrCaseCmp(s, tags->name) == 0)
            e = ERR_GROUPNAMEUSED;
        else if (len >= 65)
            e = ERR_NAMETOOLONG;
        if (e) {
            vm_Pop(L, 1);
            return e;
        }
        std::memcpy(tags->group, s, len);
        tags->group[len] = 0;
    }
    vm_Pop(L, 1);
    return 0;
}
