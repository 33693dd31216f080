// Palette objects: the list of type 62, palette arguments of other libraries, cycle tables and
// the attributes scripts read.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/palette/pal_standard.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Keeps palette objects in one linked list and lets other code add, find, delete and read them. A
// node owns its cycle ranges and a bitmap wrapped around its own colour array, so the bitmap must
// go before the node does. Palette arguments are resolved through the same search, or through the
// standard palettes, into buffers of the caller. Palettes and cycle ranges also pass between
// script tables and arrays here, and ranges coming from scripts have their pens checked.
ObjectNode *pal_PaletteList = nullptr;

int32_t pal_FindPalette(const ObjectId *id, PaletteNode **out)
{
    for (ObjectNode *n = pal_PaletteList; n; n = n->next)
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<PaletteNode *>(n);
            return 0;
        }
    // Only a numbered palette has a number to record for the error; a handle gets an error code of
    // its own.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDPALETTE;
}

// No ranges is a success with NULL and 0, so callers need no special case for a palette that does
// not cycle.
int32_t pal_CopyCycleTable(const CycleRange *ranges, int32_t count, CycleRange **out, int32_t *outCount)
{
    *out = nullptr;
    *outCount = 0;
    if (!ranges || count <= 0)
        return 0;
    auto *copy = static_cast<CycleRange *>(os_Alloc(uint32_t(count) * sizeof(CycleRange), 0));
    if (!copy)
        return ERR_MEM;
    std::memcpy(copy, ranges, size_t(count) * sizeof(CycleRange));
    *out = copy;
    *outCount = count;
    return 0;
}

// Everything that can fail comes before the node is linked, so a failed call leaves the list
// unchanged. The colours must be a full array of the node's size, whatever the depth.
int32_t pal_AddPalette(IntegerOrNil *id, const uint32_t *colors, int32_t depth, int32_t transparentPen,
                       const CycleRange *cycles, int32_t cycleCount, uintptr_t loader, void **handleOut)
{
    auto *node = static_cast<PaletteNode *>(os_Alloc(sizeof(PaletteNode), 1));
    if (!node)
        return ERR_MEM;
    if (int32_t e = pal_CopyCycleTable(cycles, cycleCount, &node->cycles, &node->cycleCount)) {
        os_Free(node);
        return e;
    }
    std::memcpy(node->colors, colors, sizeof node->colors);
    // The colours are also a 256 x 1 picture, so that the image effects can run on them.
    node->bitmap = gfx_AllocPixelBitmap(256, 1, PIXBM_WRAP, node->colors);
    if (!node->bitmap) {
        os_Free(node->cycles);
        os_Free(node);
        return ERR_MEM;
    }
    node->header.type = OBJ_PALETTE;
    // Without an id the node's own address becomes its handle, and only then is *handleOut
    // written.
    if (id->isNil) {
        node->header.id = 0;
        node->header.handle = node;
        if (handleOut)
            *handleOut = node;
    } else {
        node->header.id = id->value;
    }
    node->transparentPen = transparentPen;
    node->depth = depth;
    node->loader = loader;
    // New nodes go to the tail, so the list stays in order of creation and a search meets the
    // oldest first.
    ObjectNode **tail = &pal_PaletteList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
    return 0;
}

// Releases what the node owns but not the node itself, which the caller has unlinked and frees
// afterwards. The pointers are cleared so that none is left dangling.
void pal_FreePaletteData(VMState *L, PaletteNode *node)
{
    if (node->bitmap)
        gfx_FreePixelBitmap(node->bitmap);
    node->bitmap = nullptr;
    os_Free(node->cycles);
    node->cycles = nullptr;
    node->cycleCount = 0;
    obj_FreeDataList(L, node->header.data);
    node->header.data = nullptr;
}

int32_t pal_DeletePalette(VMState *L, const ObjectId *id)
{
    PaletteNode *node;
    if (int32_t e = pal_FindPalette(id, &node))
        return e;
    // Walks the links rather than the nodes, so that removing the head needs no separate case.
    for (ObjectNode **p = &pal_PaletteList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            break;
        }
    pal_FreePaletteData(L, node);
    os_Free(node);
    return 0;
}

void pal_FreeAllPalettes(VMState *L)
{
    pal_UnregisterAppletHooks();
    ObjectNode *n = pal_PaletteList;
    // The list is emptied first, so a search made during the teardown finds no node that is
    // already half freed.
    pal_PaletteList = nullptr;
    while (n) {
        ObjectNode *next = n->next;
        pal_FreePaletteData(L, reinterpret_cast<PaletteNode *>(n));
        os_Free(n);
        n = next;
    }
}

// *transparentPen goes both ways: a palette object overwrites it unless keepTransparentPen is set,
// while a standard palette leaves the caller's value. Whichever value stands is then checked
// against the final depth.
int32_t pal_ResolvePaletteArg(const ObjectId *id, uint32_t *colors, int32_t pen, uint32_t keepTransparentPen,
                              int32_t depthWanted, int32_t *depthOut, int32_t *penOut, int32_t *transparentPen,
                              const CycleRange **cycles, int32_t *cycleCount)
{
    // Pens beyond the palette's own depth stay black, and PALETTE_BLACK consists of nothing but
    // this.
    std::memset(colors, 0, 256 * sizeof(uint32_t));
    int32_t depth;
    // Without a handle, numbers below 1 name standard palettes.
    if (!id->handle && id->id < 1) {
        if (id->id == PALETTE_BLACK) {
            // Black has no depth of its own: with depthWanted 0 there are no pens below, and the
            // call ends in ERR_PENRANGE.
            depth = depthWanted;
        } else if (int32_t e = pal_GetStandardPalette(id->id, colors, &depth)) {
            return e;
        }
        if (cycles)
            *cycles = nullptr;
        if (cycleCount)
            *cycleCount = 0;
    } else {
        PaletteNode *node;
        if (int32_t e = pal_FindPalette(id, &node))
            return e;
        std::memcpy(colors, node->colors, (size_t(1) << node->depth) * sizeof(uint32_t));
        depth = node->depth;
        if (!keepTransparentPen)
            *transparentPen = node->transparentPen;
        if (cycles)
            *cycles = node->cycles;
        if (cycleCount)
            *cycleCount = node->cycleCount;
    }
    // A wanted depth overrides the palette's. With depth 2 there are 4 pens, so pen 5 is refused
    // even if the palette has 16 colours.
    if (depthWanted != 0)
        depth = depthWanted;
    // Pens compare unsigned: a negative pen is out of every range.
    const uint64_t pens = depth >= 1 && depth <= 8 ? (uint64_t(1) << depth) : 0;
    if (uint64_t(uint32_t(pen)) >= pens)
        return ERR_PENRANGE;
    if (*transparentPen != -1 && uint64_t(uint32_t(*transparentPen)) >= pens)
        return ERR_PENRANGE;
    *depthOut = depth;
    *penOut = pen;
    return 0;
}

// Takes two passes: the first counts the entries and checks that each is a table, the second reads
// them into an array of that size. The caller owns the array on success.
int32_t pal_ReadCycleTable(VMState *L, int32_t index, int32_t pens, CycleRange **out, int32_t *count)
{
    *out = nullptr;
    *count = 0;
    // A negative index would shift with each value pushed, so it is made absolute: with 5 values
    // on the stack, -1 becomes 5.
    const int32_t t = index < 0 ? vm_GetTop(L) + index + 1 : index;
    int32_t n = 0;
    for (;; n++) {
        vm_RawGetIndex(L, t, n);
        const bool end = vm_Type(L, -1) == VT_NIL;
        const bool table = vm_Type(L, -1) == VT_TABLE;
        vm_Pop(L, 1);
        // Entries count from 0 and the first nil ends them; what follows a gap is not read.
        if (end)
            break;
        if (!table)
            return ERR_TABLEORNIL;
    }
    if (n == 0)
        return 0;
    auto *ranges = static_cast<CycleRange *>(os_Alloc(uint32_t(n) * sizeof(CycleRange), 1));
    if (!ranges)
        return ERR_MEM;
    // A field that is not a number raises out of the loop; the ranges must not go with it.
    struct Owned {
        CycleRange *ranges;
        ~Owned() { os_Free(ranges); }
    } owned{ranges};
    for (int32_t i = 0; i < n; i++) {
        vm_RawGetIndex(L, t, i);
        const int32_t e = vm_GetTop(L);
        // The defaults for fields left out: a range is active, runs forward and covers pen 0 only.
        int32_t active = 1, reverse = 0, rate = 0, low = 0, high = 0;
        aux_GetIntegerField(L, e, "active", &active, nullptr);
        aux_GetIntegerField(L, e, "reverse", &reverse, nullptr);
        aux_GetIntegerField(L, e, "rate", &rate, nullptr);
        aux_GetIntegerField(L, e, "low", &low, nullptr);
        aux_GetIntegerField(L, e, "high", &high, nullptr);
        vm_Pop(L, 1);
        if (low < 0 || low >= pens || high < 0 || high >= pens)
            return ERR_PENRANGE;
        ranges[i].rate = uint16_t(rate);
        // An active, reversed range gets flags 3.
        ranges[i].flags = uint16_t((active ? 1 : 0) | (reverse ? 2 : 0));
        ranges[i].low = uint8_t(low);
        ranges[i].high = uint8_t(high);
    }
    // The array now belongs to the caller, so the guard must let go of it.
    owned.ranges = nullptr;
    *out = ranges;
    *count = n;
    return 0;
}

// Returns 1, the number of values left on the stack. Without usable colours the table is empty.
int32_t pal_PushPaletteTable(VMState *L, const uint32_t *colors, int32_t depth)
{
    vm_NewTable(L);
    if (!colors || depth < 1 || depth > 8)
        return 1;
    for (int32_t i = 0; i < (1 << depth); i++) {
        vm_PushNumber(L, i);
        vm_PushNumber(L, double(colors[i]));
        vm_RawSet(L, -3);
    }
    return 1;
}

int32_t pal_PushCycleTable(VMState *L, const CycleRange *ranges, int32_t count)
{
    vm_NewTable(L);
    // Writes the same layout that pal_ReadCycleTable reads, so a script can hand the table
    // straight back.
    for (int32_t i = 0; ranges && i < count; i++) {
        vm_PushNumber(L, i);
        vm_NewTable(L);
        aux_SetIntegerField(L, "active", ranges[i].flags & 1);
        aux_SetIntegerField(L, "reverse", (ranges[i].flags & 2) ? 1 : 0);
        aux_SetIntegerField(L, "rate", ranges[i].rate);
        aux_SetIntegerField(L, "low", ranges[i].low);
        aux_SetIntegerField(L, "high", ranges[i].high);
        vm_RawSet(L, -3);
    }
    return 1;
}

int32_t pal_GetPaletteAttr(VMState *L, int32_t attribute, ObjectId *object)
{
    PaletteNode *node;
    if (int32_t e = pal_FindPalette(object, &node))
        return e;
    switch (attribute) {
    case ATTRLOADER:
        vm_PushCString(L, plug_GetLoaderName(node->loader));
        return 1;
    case ATTRDEPTH:
        vm_PushNumber(L, node->depth);
        return 1;
    case ATTRPALETTE:
        return pal_PushPaletteTable(L, node->colors, node->depth);
    case ATTRTRANSPARENTPEN:
        // Through uint32_t, so that "none" reads as 4294967295 and not as -1.
        vm_PushNumber(L, double(uint32_t(node->transparentPen)));
        return 1;
    case ATTRCYCLE:
        return pal_PushCycleTable(L, node->cycles, node->cycleCount);
    default:
        return ERR_UNKNOWNATTR;
    }
}
