// The brush library's pixel and transparency commands: thin handlers over brush_pixels.cpp.
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_types.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "image/brush/brush_pixels.h"
#include "image/brush/brush_pixels_lib.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

constexpr uint32_t kChange = LOOKUP_MODIFY | LOOKUP_NOVECTOR;
constexpr uint32_t kChangeTrueColour = LOOKUP_MODIFY | LOOKUP_NOVECTOR | LOOKUP_NOPALETTE;

// A number's low 32 bits after truncation: colours and pens of 2^31 and more, and negative ones
// as their two's complement.
uint32_t wrap32(double v)
{
    return uint32_t(uint64_t(vm_TruncInt64(v)));
}

// A coordinate that may be a special position, resolved against the brush's size.
void resolve(const BrushNode *b, double x, double y, int32_t *rx, int32_t *ry)
{
    *rx = gfx_ResolveXPosition(gfx_DoubleToInt32(x), 1, b->width, 0);
    *ry = gfx_ResolveYPosition(gfx_DoubleToInt32(y), 1, b->height, 0);
}

// A new table that takes count numbers from index 0.
void newArray(VMState *L, int32_t count)
{
    vm_NewTableSized(L, count > 1 ? count - 1 : 0, 1);
}

// One element per pixel of a brush, in os_Alloc memory (NULL when it runs out).
template <typename T>
struct Buffer {
    T *data = nullptr;
    int32_t count = 0;
    explicit Buffer(const BrushNode *b)
    {
        const uint64_t n = uint64_t(b->width) * uint64_t(b->height);
        if (n * sizeof(T) <= 0x7FFFFFFFu) {
            count = int32_t(n);
            data = static_cast<T *>(os_Alloc(uint32_t(n * sizeof(T)) + 1, 0));
        }
    }
    ~Buffer()
    {
        if (data)
            os_Free(data);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

// The commands that take only the brush and change its transparency.
int onTransparency(VMState *L, void (*change)(BrushNode *))
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChangeTrueColour))
        return e;
    change(b);
    return 0;
}

int invertPlane(VMState *L, uint32_t alphaChannel)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChangeTrueColour))
        return e;
    return brush_InvertPlane(b, alphaChannel);
}

}  // namespace

// colour, alpha = ReadBrushPixel(id, x, y)
int brush_CmdReadBrushPixel(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const double x = aux_CheckNumber(L, 2), y = aux_CheckNumber(L, 3);
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, 0))
        return e;
    int32_t rx, ry, alpha;
    resolve(b, x, y, &rx, &ry);
    uint32_t colour;
    if (int32_t e = brush_ReadPixel(b, rx, ry, &colour, &alpha))
        return e;
    vm_PushNumber(L, double(colour));
    vm_PushNumber(L, alpha);
    return 2;
}

// WriteBrushPixel(id, x, y, color [, alpha])
int brush_CmdWriteBrushPixel(VMState *L)
{
    L = aux_CheckArgs(L, 4, 5, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const double x = aux_CheckNumber(L, 2), y = aux_CheckNumber(L, 3);
    const uint32_t colour = wrap32(aux_CheckNumber(L, 4));
    const int32_t alpha = aux_OptInteger(L, 5, -1);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    int32_t rx, ry;
    resolve(b, x, y, &rx, &ry);
    return brush_WritePixel(b, rx, ry, colour, alpha);
}

// table = BrushToPenArray(id)
int brush_CmdBrushToPenArray(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, 0))
        return e;
    if (!b->bitmaps.pens)
        return ERR_NEEDPALETTEIMAGE;
    Buffer<uint8_t> pens(b);
    if (!pens.data)
        return ERR_MEM;
    if (int32_t e = brush_ReadPens(b, pens.data))
        return e;
    newArray(L, pens.count);
    for (int32_t i = 0; i < pens.count; i++) {
        vm_PushNumber(L, pens.data[i]);
        vm_RawSetIndex(L, -2, i);
    }
    return 1;
}

// table = BrushToRGBArray(id [, invertalpha])
int brush_CmdBrushToRGBArray(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const bool invert = aux_OptInteger(L, 2, 0) != 0;
    vm_NewTable(L);
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, 0))
        return e;
    Buffer<uint32_t> colours(b);
    if (!colours.data)
        return ERR_MEM;
    if (int32_t e = brush_ReadColours(b, invert, colours.data))
        return e;
    // The table was made before the lookup; now that the size is known, one of that size takes
    // its place, which spares every growth step of a large brush's table.
    vm_Pop(L, 1);
    newArray(L, colours.count);
    for (int32_t i = 0; i < colours.count; i++) {
        vm_PushNumber(L, double(colours.data[i]));
        vm_RawSetIndex(L, -2, i);
    }
    return 1;
}

// 1 or 0 = IsBrushEmpty(id)
int brush_CmdIsBrushEmpty(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, 0))
        return e;
    int32_t empty;
    if (int32_t e = brush_IsEmpty(b, &empty))
        return e;
    vm_PushNumber(L, empty);
    return 1;
}

// SetBrushTransparency(id, color)
int brush_CmdSetBrushTransparency(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // NOTRANSPARENCY (4294967295) wraps to -1 like every colour of 2^31 and more.
    const int32_t colour = aux_CheckInteger(L, 2);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChangeTrueColour))
        return e;
    return brush_SetTransparentColour(b, colour);
}

// ChangeBrushTransparency(id, type)
int brush_CmdChangeBrushTransparency(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Not wrapped: 4294967295 is no type, only -1 is NONE.
    const int64_t type = vm_TruncInt64(aux_CheckNumber(L, 2));
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChangeTrueColour))
        return e;
    return brush_ChangeTransparency(b, type);
}

// DeleteMask(id)
int brush_CmdDeleteMask(VMState *L)
{
    return onTransparency(L, brush_DeleteMask);
}

// DeleteAlphaChannel(id)
int brush_CmdDeleteAlphaChannel(VMState *L)
{
    return onTransparency(L, brush_DeleteAlpha);
}

// InvertMask(id)
int brush_CmdInvertMask(VMState *L)
{
    return invertPlane(L, 0);
}

// InvertAlphaChannel(id)
int brush_CmdInvertAlphaChannel(VMState *L)
{
    return invertPlane(L, 1);
}

// ReduceAlphaChannel(id, level)
int brush_CmdReduceAlphaChannel(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const double level = aux_CheckSizeOrPercent(L, 2, 255, 0, nullptr);
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChangeTrueColour))
        return e;
    return brush_ReduceAlpha(b, vm_TruncInt64(level));
}

// FloodFill(id, x, y, border, fill [, options])
int brush_CmdFloodFill(VMState *L)
{
    L = aux_CheckArgs(L, 3, 6, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const double x = aux_CheckNumber(L, 2), y = aux_CheckNumber(L, 3);
    const int32_t border = aux_CheckInteger(L, 4);
    const double fill = aux_CheckNumber(L, 5);
    int32_t alphaChannel = 0, colourSource = 0;
    if (vm_GetTop(L) >= 6) {
        aux_CheckTable(L, 6);
        aux_GetIntegerField(L, 6, "alphachannel", &alphaChannel, nullptr);
        aux_GetIntegerField(L, 6, "colorsource", &colourSource, nullptr);
    }
    BrushNode *b;
    if (int32_t e = brush_FindForChange(L, &id, &b, kChange))
        return e;
    int32_t rx, ry;
    resolve(b, x, y, &rx, &ry);
    return brush_FloodFill(b, rx, ry, border, wrap32(fill), alphaChannel != 0, alphaChannel && colourSource);
}

// ReplaceColors(id, colortable)
int brush_CmdReplaceColors(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    aux_CheckTable(L, 2);
    auto element = [&](int32_t i) {
        vm_RawGetIndex(L, 2, i);
        if (vm_Type(L, -1) != VT_NUMBER) {
            err_SetStringArg("colortable");
            vm_RaiseError(L, ERR_NUMTABLEARG);
        }
        const uint32_t v = wrap32(vm_ToNumber(L, -1));
        vm_Pop(L, 1);
        return v;
    };
    // An empty list changes nothing: the brush is not even looked up.
    vm_RawGetIndex(L, 2, 0);
    const bool empty = vm_Type(L, -1) == VT_NUMBER && wrap32(vm_ToNumber(L, -1)) == 0xFFFFFFFFu;
    vm_Pop(L, 1);
    if (empty)
        return 0;
    if (int32_t e = brush_CheckNotActive(&id))
        return e;
    std::vector<uint32_t> pairs;
    for (int32_t i = 0;; i += 2) {
        const uint32_t from = element(i);
        if (from == 0xFFFFFFFFu)
            break;
        const uint32_t to = element(i + 1);
        // -1 ends the list: as a new value it would cut the pairs short.
        if (to == 0xFFFFFFFFu)
            return ERR_WRONGUSAGE;
        pairs.push_back(from);
        pairs.push_back(to);
    }
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &id, &b, kChange))
        return e;
    return brush_ReplaceColours(b, pairs.data(), int32_t(pairs.size()));
}
