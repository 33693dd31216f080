// How a declared object reaches its command: the command names, the file argument, and the
// generic call shared by the declarations that only need a load command.
#include <cstring>
#include <cstdio>

#include "core/applet/apl.h"
#include "core/applet/apl_preload.h"
#include "vm/err/err_codes.h"
#include "vm/err/err.h"
#include "core/files/file.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/vm.h"

namespace {

// Carries a declared object to the global function that loads or creates it. The table is indexed
// by the declaration's type number, so its rows must stay in that order, and a null row marks a
// type without a command. The preloader takes the name and the file argument from here first, then
// hands both back to the generic call, which stacks function, id, file and perhaps an option
// table.
constexpr const char *kCommandNames[DECL_TYPECOUNT] = {
    "LoadBGPic",     // 0
    "LoadBrush",     // 1
    "LoadAnim",      // 2
    "OpenMusic",     // 3
    "LoadSample",    // 4
    "CreateButton",  // 5
    "CreateKeyDown", // 6
    "LoadSprite",    // 7
    "OpenFile",      // 8
    "OpenFont",      // 9
    nullptr,         // 10 display
    "OpenVideo",     // 11
    "@REQUIRE",      // 12
    "CreateMenu",    // 13
    nullptr,         // 14 warning
    "LoadIcon",      // 15
    "CreateIcon",    // 16
    nullptr,         // 17 application icon set
    "OpenDirectory", // 18
    "LoadPalette",   // 19
    "OpenCatalog",   // 20
    "CreatePalette", // 21
    "OpenFont",      // 22
    "@REQUIRE",      // 23
};



// Expects the table on top of the stack; with key and value pushed it sits at -3, and it is on top
// again afterwards.
void setNumberField(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_RawSet(L, -3);
}

void setStringField(VMState *L, const char *key, const char *value)
{
    vm_PushCString(L, key);
    vm_PushCString(L, value);
    vm_RawSet(L, -3);
}

}  // namespace

// The range check keeps an unknown type from reading past the table; the object phase skips
// whatever gets null here.
const char *apl_PreloadCommandName(uint32_t type)
{
    return type < DECL_TYPECOUNT ? kCommandNames[type] : nullptr;
}

const char *apl_DeclaredFileArgument(PlayerContext *ctx, DeclaredObject *obj, char *buffer, int32_t size)
{
    // The result points either into the object or into the caller's buffer, so both must outlive
    // its use.
    if (obj->dataSize == 0)
        return obj->name ? obj->name : "";
    if (apl_MakeObjectChunkName(ctx, obj, buffer, size) != 1)
        return nullptr;
    return buffer;
}

int32_t apl_CallDeclaredCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj)
{
    char name[AUX_COMMANDNAME_MAX + 1];
    // strncpy writes no terminator when the name fills the space, hence the next line.
    std::strncpy(name, command, AUX_COMMANDNAME_MAX);
    name[AUX_COMMANDNAME_MAX] = 0;
    chr_StrToLower(name);
    vm_PushCString(L, name);
    vm_GetTable(L, VM_GLOBALSINDEX);
    if (vm_Type(L, -1) != VT_FUNCTION) {
        // The call would fail the same way, but from native code it could not name the command.
        char text[AUX_COMMANDNAME_MAX + 3];
        // The three extra bytes hold "()" and the terminator: "LoadBrush" is reported as
        // "loadbrush()".
        std::snprintf(text, sizeof text, "%s()", name);
        err_SetStringArg(text);
        vm_Pop(L, 1);
        return ERR_FUNCDECLA;
    }
    vm_PushNumber(L, int32_t(obj->id));
    vm_PushCString(L, fileArg ? fileArg : "");

    const bool music = obj->type == DECL_MUSIC && obj->extra1 != 0;
    const bool sample = obj->type == DECL_SAMPLE && obj->extra1 != 0;
    int nargs = 2;
    // Without options the command gets just two arguments; a sample with extra1 = 1 gets a third,
    // holding hardware = 0.
    if (obj->loader[0] || obj->adapter[0] || obj->tags || music || sample) {
        vm_NewTable(L);
        if (obj->loader[0])
            setStringField(L, "loader", obj->loader);
        if (obj->adapter[0])
            setStringField(L, "adapter", obj->adapter);
        aux_SetUserTagsField(L, obj->tags);
        if (music)
            setNumberField(L, "timedprotracker", 1);
        if (sample)
            setNumberField(L, "hardware", 0);
        nargs = 3;
    }
    return vm_Call(L, nargs, 0);
}
