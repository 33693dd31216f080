// The graphics core's preloading services while the image libraries are not built. A declared
// image is still handed to its load command, with the options that the declaration record itself
// carries (transparent colour, load flags, loader, adapter, user tags); the options of the image
// readers' own records come with those readers, apart from the image cache's flags. The issue
// that builds the image libraries replaces this file.
#include <cstring>

#include "core/apl.h"
#include "gfx/gfx_declared.h"
#include "vm/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/vm.h"

namespace {

void setNumber(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_RawSet(L, -3);
}

void setString(VMState *L, const char *key, const char *value)
{
    vm_PushCString(L, key);
    vm_PushCString(L, value);
    vm_RawSet(L, -3);
}

}  // namespace

int32_t gfx_CallDeclaredImageCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj,
                                     uint32_t *)
{
    char name[64];
    std::strncpy(name, command, sizeof name - 1);
    name[sizeof name - 1] = 0;
    chr_StrToLower(name);
    vm_PushCString(L, name);
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, int32_t(obj->id));
    vm_PushCString(L, fileArg ? fileArg : "");
    vm_NewTable(L);
    if (int32_t(obj->extra1) != -1)
        setNumber(L, "transparency", obj->extra1);
    if (obj->extra2 & 1)
        setNumber(L, "loadalpha", 1);
    else if (obj->extra2 & 2)
        setNumber(L, "loadtransparency", 1);
    if (obj->extra2 & 4)
        setNumber(L, "loadpalette", 1);
    if (obj->extra2 & 8)
        setNumber(L, "transparentpen", obj->extra2 >> 24);
    if (obj->loader[0])
        setString(L, "loader", obj->loader);
    if (obj->adapter[0])
        setString(L, "adapter", obj->adapter);
    if (obj->typeData && obj->name &&
        (obj->type == DECL_BRUSH || obj->type == DECL_ANIM || obj->type == DECL_SPRITE)) {
        const auto *desc = static_cast<const DeclaredImageDesc *>(obj->typeData);
        if (desc->cache) {
            setString(L, "__cache", obj->name);
            setNumber(L, "__cachealpha", desc->cacheAlpha);
        }
        if (desc->cachedLoad)
            setString(L, "__cachedload", obj->name);
    }
    aux_SetUserTagsField(L, obj->tags);
    return vm_Call(L, 3, 0);
}
