// Palettes an applet declares: the record read from the applet and its creation at preload.
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "core/os/os.h"
#include "gfx/gfx_declared.h"
#include "gfx/palette/pal_standard.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

// Reads a palette record from an applet into a declared object, then turns that record into a live
// palette by calling the script function createpalette. Creation depends on the record the reader
// left in the object's type data; without one it succeeds and makes nothing. The reader can be
// installed alone, or together with the creator as a hook set that can be taken out again.
int32_t readDeclared(FileHandle *file, DeclaredObject *obj, int32_t, int32_t, const char *, uint32_t)
{
    return pal_ReadDeclaredPalette(file, obj);
}

int32_t createDeclared(VMState *L, const DeclaredPreload *job)
{
    return pal_CreateDeclaredPalette(L, job->obj);
}

}  // namespace

int32_t pal_ReadDeclaredPalette(FileHandle *file, DeclaredObject *obj)
{
    uint32_t type, pen;
    uint8_t depth;
    // The fields lie in this order: type, transparent pen, then a single byte of depth. They are
    // read before the record is allocated, so a short file leaves nothing to free.
    APL_TRY(apl_ReadU32(file, &type));
    APL_TRY(apl_ReadU32(file, &pen));
    APL_TRY(apl_ReadU8(file, &depth));
    auto *rec = static_cast<DeclaredPalette *>(os_Alloc(sizeof(DeclaredPalette), 1));
    if (!rec)
        return ERR_MEM;
    rec->type = int32_t(type);
    rec->transparentPen = int32_t(pen);
    rec->depth = depth;
    if (rec->type == PALETTE_OWNCOLORS) {
        // The colours follow only for a palette of its own, 2^depth of them; a depth that does not
        // fit a palette would run past the 256 colours.
        if (depth < 1 || depth > 8) {
            os_Free(rec);
            return ERR_DEPTHRANGE;
        }
        // Depth 4 reads 16 colours.
        for (uint32_t i = 0; i < (1u << depth); i++) {
            if (int32_t e = apl_ReadU32(file, &rec->colors[i])) {
                os_Free(rec);
                return e;
            }
        }
    }
    // The old record goes only once the new one is complete, so a failed read leaves the object as
    // it was.
    if (obj->typeData)
        os_Free(obj->typeData);
    obj->typeData = rec;
    return 0;
}

void pal_InstallDeclaredReader()
{
    static const DeclaredTypeReader reader = {readDeclared, nullptr};
    apl_SetDeclaredTypeReader(DECL_PALETTE, &reader);
}

void pal_RegisterAppletHooks()
{
    static const DeclaredTypeHooks palettes{{readDeclared, nullptr}, createDeclared, 0};
    apl_SetDeclaredTypeHooks(DECL_PALETTE, &palettes);
}

void pal_UnregisterAppletHooks()
{
    apl_SetDeclaredTypeHooks(DECL_PALETTE, nullptr);
}

int32_t pal_CreateDeclaredPalette(VMState *L, DeclaredObject *obj)
{
    const auto *rec = static_cast<const DeclaredPalette *>(obj->typeData);
    if (!rec)
        return 0;
    vm_PushCString(L, "createpalette");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, int32_t(obj->id));
    if (rec->type == PALETTE_OWNCOLORS)
        pal_PushPaletteTable(L, rec->colors, rec->depth);
    else
        vm_PushNumber(L, rec->type);
    vm_NewTable(L);
    aux_SetIntegerField(L, "depth", rec->depth);
    // Sent unsigned: -1 arrives as 4294967295, the scripts' "none".
    aux_SetUnsignedField(L, "transparentpen", uint32_t(rec->transparentPen));
    return vm_Call(L, 3, 0);
}
