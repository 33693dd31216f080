// Gradients read from scripts: the arguments of the gradient commands and the gradient keys of
// option tables. Wrong value types of the plain keys raise through the field readers; range and
// list errors come back as codes.
#include "gfx/gfx_gradient.h"

#include <exception>

#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

int32_t absIndex(VMState *L, int32_t index)
{
    return (index < 0 && index > VM_REGISTRYINDEX) ? vm_GetTop(L) + index + 1 : index;
}

// NaN is no fraction either.
bool isFraction(double v)
{
    return v >= 0.0 && v <= 1.0;
}

// The stack as found on every returned path. A raised error unwinds the stack itself, so the
// guard stays out of the way then.
struct StackGuard {
    VMState *L;
    int top;
    int unwinding = std::uncaught_exceptions();
    ~StackGuard()
    {
        if (std::uncaught_exceptions() == unwinding)
            vm_SetTop(L, top);
    }
};

int32_t fail(const char *key, int32_t code)
{
    err_SetStringArg(key);
    return code;
}

// The colour list of the table at t under key: colour, position pairs from index 0.
int32_t readStops(VMState *L, int32_t t, Gradient *g, const char *key, uint32_t *changed)
{
    vm_PushCString(L, key);
    vm_GetTable(L, t);
    if (vm_Type(L, -1) == VT_NIL)
        return 0;
    if (vm_Type(L, -1) != VT_TABLE) {
        // The message counts arguments: it names the one the options came in.
        err_SetNumberArg(t);
        return fail(key, ERR_TABEXPECTED);
    }
    const int32_t list = vm_GetTop(L);
    int32_t n = 0;
    for (;; n++) {
        vm_RawGetIndex(L, list, 2 * n);
        if (vm_Type(L, -1) == VT_NIL)
            break;
        if (n == GFX_MAXGRADIENTSTOPS)
            return fail(key, ERR_INTERNAL);
        if (!vm_IsNumber(L, -1))
            return fail(key, ERR_NUMTABLEARG);
        // Colours from 2^31 up keep their 32 bits, so a transparency byte of 0x80 or more does
        // not turn the colour into another.
        const uint32_t color = uint32_t(aux_CheckInteger(L, -1));
        vm_Pop(L, 1);
        vm_RawGetIndex(L, list, 2 * n + 1);
        if (vm_Type(L, -1) == VT_NIL)
            return fail(key, ERR_MISSINGPARAMTR);
        if (!vm_IsNumber(L, -1))
            return fail(key, ERR_NUMTABLEARG);
        const double position = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        g->stops[n].color = color;
        g->stops[n].position = position;
        if (!isFraction(position))
            return fail(key, ERR_WRONGUSAGE);
    }
    g->stopCount = n;
    if (n == 1)
        return fail(key, ERR_WRONGUSAGE);
    if (n >= 2 && changed)
        *changed = 1;
    return 0;
}

}  // namespace

int32_t gfx_ReadGradientFields(VMState *L, int32_t index, Gradient *g, const char *centerXKey,
                               const char *centerYKey, const char *balanceKey, const char *borderKey,
                               const char *colorsKey, uint32_t *changed)
{
    const int32_t t = absIndex(L, index);
    StackGuard guard{L, vm_GetTop(L)};
    if (g->style == RADIAL || g->style == CONICAL) {
        const char *keys[4] = {centerXKey, centerYKey, balanceKey, borderKey};
        double *fields[4] = {&g->centerX, &g->centerY, &g->balance, &g->border};
        for (int32_t i = 0; i < 4; i++) {
            if (aux_GetNumberField(L, t, keys[i], fields[i], changed) && !isFraction(*fields[i]))
                return fail(keys[i], ERR_WRONGUSAGE);
        }
    }
    return readStops(L, t, g, colorsKey, changed);
}

int32_t gfx_ParseGradientArgs(VMState *L, int32_t index, Gradient *g)
{
    const uint32_t style = g->style;
    gfx_InitGradient(g, 0);
    g->style = style;
    if (style == 0) {
        g->style = LINEAR;
        g->angle = 0;
    } else if (style == 1) {
        g->style = LINEAR;
        g->angle = 90;
    } else if (style == LINEAR || style == CONICAL) {
        g->angle = aux_OptInteger(L, index, 0);
    }
    // The angle's slot counts for every style: the options table is the argument after it.
    const int32_t options = absIndex(L, index) + 1;
    if (options > vm_GetTop(L))
        return 0;
    aux_CheckTable(L, options);
    return gfx_ReadGradientFields(L, options, g, "centerx", "centery", "balance", "border", "colors", nullptr);
}

int32_t gfx_ParseGradientTags(VMState *L, int32_t index, Gradient *g, uint32_t keep, uint32_t reset)
{
    const int32_t t = absIndex(L, index);
    if (reset)
        gfx_InitGradient(g, keep);
    int32_t style;
    if (aux_GetIntegerField(L, t, "gradientstyle", &style, nullptr))
        g->style = uint32_t(style);
    aux_GetUnsignedField(L, t, "gradientstartcolor", &g->startColor, nullptr);
    aux_GetUnsignedField(L, t, "gradientendcolor", &g->endColor, nullptr);
    aux_GetIntegerField(L, t, "gradientangle", &g->angle, nullptr);
    return gfx_ReadGradientFields(L, t, g, "gradientcenterx", "gradientcentery", "gradientbalance", "gradientborder",
                                  "gradientcolors", nullptr);
}
