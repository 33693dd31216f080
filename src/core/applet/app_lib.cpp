// The application library: the command line the applet was started with, its program type and
// paths, the texts of its own sections, and its preferences.
#include "core/applet/app_lib.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

constexpr uint32_t ADAPTER_SERIALIZE = 2;

// The row of nulls marks the end of the table.
const ConstantRow kConstants[] = {
    {"PRGTYPE_SCRIPT", nullptr, PRGTYPE_SCRIPT},
    {"PRGTYPE_APPLET", nullptr, PRGTYPE_APPLET},
    {"PRGTYPE_PROGRAM", nullptr, PRGTYPE_PROGRAM},
    {nullptr, nullptr, 0},
};

// Text from the command line (UTF-8) as the script's strings have it: ISO-8859-1 in 8-bit mode.
int32_t pushArgument(VMState *L, const char *text)
{
    if (!text)
        text = "";
    if (chr_GetEncoding() == ENCODING_UTF8) {
        vm_PushCString(L, text);
        return 0;
    }
    // The copy is released with free when the function returns, on each path.
    std::unique_ptr<char, void (*)(void *)> latin(chr_Utf8ToLatin1Dup(text, 0), std::free);
    // Tested before the conversion result, so a null result for an empty text isn't reported as
    // ERR_MEM.
    if (!text[0]) {
        vm_PushCString(L, "");
        return 0;
    }
    if (!latin)
        return ERR_MEM;
    vm_PushCString(L, latin.get());
    return 0;
}

// Stands in when the state has no player context, so the commands read zeroed fields instead of
// testing for null.
PlayerContext emptyContext{};

PlayerContext *context(VMState *L)
{
    PlayerContext *ctx = aux_GetPlayerContext(L);
    return ctx ? ctx : &emptyContext;
}

// table, count, 1 = GetCommandLine()
int GetCommandLine(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_NewTable(L);
    int32_t n = 0;
    for (const UserArg *a = context(L)->userArgs; a; a = a->next, n++) {
        vm_PushNumber(L, n);
        vm_NewTable(L);
        vm_PushCString(L, "arg");
        if (int32_t err = pushArgument(L, a->name))
            return err;
        vm_SetTable(L, -3);
        vm_PushCString(L, "param");
        if (int32_t err = pushArgument(L, a->value ? a->value : ""))
            return err;
        // Stores "param" in the inner table; the next call then finds the outer table at -3, below
        // the index and the inner table, and stores the entry there.
        vm_SetTable(L, -3);
        vm_SetTable(L, -3);
    }
    vm_PushNumber(L, n);
    vm_PushNumber(L, 1);
    return 3;
}

// table = GetRawArguments()
int GetRawArguments(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_NewTable(L);
    // Keys follow argv from 0, so entry 0 is argv[0]. A null argv gives an empty table.
    for (int i = 0; i < plr_Run.argc && plr_Run.argv; i++) {
        vm_PushNumber(L, i);
        if (int32_t err = pushArgument(L, plr_Run.argv[i]))
            return err;
        vm_SetTable(L, -3);
    }
    return 1;
}

// type, path[, path] = GetProgramInfo()
int GetProgramInfo(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    const PlayerContext *ctx = context(L);
    // The number of results depends on the case: a joined applet gives its type and one path, the
    // other two types give the applet path and the program path.
    if (plr_IsAppletJoined()) {
        vm_PushNumber(L, PRGTYPE_PROGRAM);
        vm_PushCString(L, ctx->programPath);
        return 2;
    }
    vm_PushNumber(L, ctx->isApplet ? PRGTYPE_APPLET : PRGTYPE_SCRIPT);
    vm_PushCString(L, ctx->appletPath);
    vm_PushCString(L, ctx->programPath);
    return 3;
}

// name = GetFileArgument([full])
int GetFileArgument(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    const int32_t full = aux_OptInteger(L, 1, 0);
    const PlayerContext *ctx = context(L);
    vm_PushCString(L, full ? ctx->appletArgFullPath : ctx->appletArg);
    return 1;
}

// table = GetApplicationInfo()
int GetApplicationInfo(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // All-zero settings used when the state has none, so that the table still gets its six keys.
    static const AppletSettings none{};
    const AppletSettings *s = aux_GetAppletSettings(L);
    if (!s)
        s = &none;
    const struct {
        const char *key;
        const char *text;
    } fields[] = {
        {"title", s->title},         {"version", s->versionText}, {"copyright", s->copyright},
        {"author", s->author},       {"description", s->description}, {"identifier", s->identifier},
    };
    vm_NewTable(L);
    for (const auto &f : fields) {
        vm_PushCString(L, f.key);
        vm_PushCString(L, f.text);
        vm_SetTable(L, -3);
    }
    return 1;
}

// Holds the parsed options on the command's stack; the destructor gives the tags back however the
// command returns.
struct PrefsOptions {
    char adapter[256] = {};
    UserTag *tags = nullptr;
    ~PrefsOptions()
    {
        if (tags)
            aux_FreeUserTags(tags);
    }
};

// The options of SavePrefs and LoadPrefs: the serializer ("default" for none or an empty name)
// and the user tags.
int32_t prefsOptions(VMState *L, PrefsOptions *o)
{
    // Loaded first so that it stands when the script names no adapter; an "adapter" field
    // overwrites it.
    plr_GetDefaultAdapter(o->adapter, ADAPTER_SERIALIZE);
    if (vm_GetTop(L) >= 2) {
        aux_CheckTable(L, 2);
        vm_PushCString(L, "adapter");
        vm_GetTable(L, 2);
        if (vm_Type(L, -1) != VT_NIL) {
            uint32_t len = 0;
            const char *name = aux_CheckStringField(L, -1, &len, "adapter");
            // The buffer has 256 bytes and one is needed for the end mark: a name of 255 bytes
            // fits, one of 256 fails with ERR_NAMETOOLONG.
            if (len > 255) {
                vm_Pop(L, 1);
                return ERR_NAMETOOLONG;
            }
            std::memcpy(o->adapter, name, len);
            o->adapter[len] = 0;
        }
        // Removes the adapter value, nil or not, so the stack is level again before the tags are
        // read.
        vm_Pop(L, 1);
        if (int32_t err = aux_GetUserTags(L, 2, "usertags", nullptr, &o->tags))
            return err;
    }
    if (!o->adapter[0])
        std::strcpy(o->adapter, "default");
    return 0;
}

// SavePrefs(data[, options])
int SavePrefs(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    PrefsOptions o;
    if (int32_t err = prefsOptions(L, &o))
        return err;
    return apl_WritePrefs(L, 1, o.adapter, o.tags);
}

// LoadPrefs(data[, options])
int LoadPrefs(VMState *L)
{
    // Index 1 is the table apl_ReadPrefs fills, so the caller's own table receives the values and
    // the command returns no result.
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    PrefsOptions o;
    if (int32_t err = prefsOptions(L, &o))
        return err;
    int32_t err = apl_ReadPrefs(L, 1, o.adapter, o.tags);
    if (err == ERR_READFILE) {
        // No file yet is a first run; a file that is there but cannot be opened is an error.
        char path[4096];
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
        // a file that is there and the read error is reported. Without a path or an entry the
        // command succeeds and the table stays as it was.
        if (apl_GetPrefsPath(L, path, sizeof path, 0) != 0 || lstat(path, &st) != 0)
            return 0;
        err_SetStringArg(path);
    }
    return err;
}

// DeletePrefs()
int DeletePrefs(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return apl_DeletePrefs(L);
}

}  // namespace

// The null row ends the table. The same array is handed to the command registration and to the
// library name registry.
CommandRow app_Commands[] = {
    {"GetCommandLine", GetCommandLine},
    {"GetRawArguments", GetRawArguments},
    {"GetProgramInfo", GetProgramInfo},
    {"GetFileArgument", GetFileArgument},
    {"GetApplicationInfo", GetApplicationInfo},
    {"SavePrefs", SavePrefs},
    {"LoadPrefs", LoadPrefs},
    {"DeletePrefs", DeletePrefs},
    {nullptr, nullptr},
};

int32_t app_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, app_Commands, 0);
    return plr_RegisterLibraryName(app_Commands, "application");
}

const ConstantRow *app_GetConstants()
{
    return kConstants;
}
