// The icon library: making icons from brushes and picture files, their entries, loading and
// saving icon files, and the commands this platform has no desktop for.
#include <cstring>
#include <memory>
#include <string>

#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "image/os_icon.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Icons came with applet version 8.0.
constexpr int32_t kMajor = 8, kMinor = 0;

// Lets a unique_ptr own a whole linked list of entries, not just its first node, so an early
// return from a command frees each entry gathered so far.
struct EntriesFree {
    void operator()(IconEntry *list) const { icon_FreeEntries(list); }
};
using EntryList = std::unique_ptr<IconEntry, EntriesFree>;

// The same for a list of user tags. Commands that read file options wrap the result in it at once,
// so that neither an error nor a normal return leaves the tags behind.
struct TagsFree {
    void operator()(UserTag *tags) const { aux_FreeUserTags(tags); }
};
using TagList = std::unique_ptr<UserTag, TagsFree>;

// Turns the script argument at index into an icon of the shared list. The result is an error code
// that the command returns as it is; on failure *icon is null, because icon_FindIcon clears it
// first.
int32_t findIconArg(VMState *L, int32_t index, IconNode **icon)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return icon_FindIcon(&id, icon);
}

// The handle of a new icon made for a Nil id, else nothing.
int32_t pushNewIcon(VMState *L, const IntegerOrNil &id, const ObjectId &made)
{
    // The return value is the number of results the command leaves on the stack: 0 when the script
    // chose the id itself, 1 when it gets a handle.
    if (!id.isNil)
        return 0;
    // By now icon_AllocNode has replaced the placeholder handle with the address of the new node,
    // so this must run after it.
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

// "adapter" and "usertags" of the options at index (when there is a table there); the user tags
// are read last, once nothing else can raise.
int32_t readFileOptions(VMState *L, int32_t index, char *loaders, char *adapter, UserTag **tags)
{
    // Defaults go in before the options are looked at, so they stand when the script passes no
    // table. A caller that needs no loader list passes null for loaders.
    if (loaders)
        plr_GetDefaultLoader(loaders, ICON_LOADERKIND);
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    *tags = nullptr;
    // The stack top is compared first, so an argument that was left out and an explicit Nil both
    // end here with the defaults and no tags.
    if (vm_GetTop(L) < index || vm_Type(L, index) == VT_NIL)
        return 0;
    aux_CheckTable(L, index);
    // The 256 here and below is the size of the callers' buffers; the three have to change
    // together.
    if (loaders)
        aux_GetStringField(L, index, "loader", loaders, 256, nullptr);
    aux_GetStringField(L, index, "adapter", adapter, 256, nullptr);
    // Ownership of the tags passes to the caller, which has to free them even when this returns an
    // error.
    return aux_GetUserTags(L, index, nullptr, nullptr, tags);
}

// CreateIcon(id|Nil, entries)
int cmdCreateIcon(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, kMajor, kMinor);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    aux_CheckTable(L, 2);
    // An icon that already has this id makes way for the new one. The 0 turns off strict mode, so
    // an unused id is no error.
    if (!id.isNil) {
        const ObjectId old{id.value, nullptr};
        icon_FreeIcon(L, &old, 0);
    }
    uint32_t preloading = 0;
    plr_GetRunTags(L, RUNTAG_PRELOADING, &preloading, 0u);
    IconEntry *list = nullptr;
    EntryList owned;
    // Entries are read from index 0 upwards until the first Nil, so a table with 0, 1 and 3 filled
    // gives two entries and the one at 3 is not seen.
    for (int32_t i = 0;; ++i) {
        vm_PushNumber(L, i);
        vm_GetTable(L, 2);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        if (vm_Type(L, -1) != VT_TABLE)
            return ERR_TABLEORNIL;
        int32_t position;
        // The list head goes in by address because a new entry may sort before the present first
        // one.
        const int32_t e = icon_AddEntryFromTable(L, -1, &list, preloading, &position);
        // The old head may still be part of the list, so it is let go without freeing before the
        // current head is taken over; reset alone would free entries still in use. This comes
        // before the error check so that a failing entry still gets the earlier ones freed.
        owned.release();
        owned.reset(list);
        vm_Pop(L, 1);
        if (e)
            return e;
    }
    // A table with nothing at index 0 is refused, so an icon made here has at least one entry.
    if (!list)
        return ERR_WRONGUSAGE;
    // For Nil the handle is a mere non-null marker: icon_AllocNode tests it against null and then
    // puts the node's address in its place. With id 5 the pair is {5, null}, with Nil it is {0,
    // 1}.
    ObjectId made{id.isNil ? 0 : id.value, id.isNil ? reinterpret_cast<void *>(1) : nullptr};
    if (int32_t e = icon_AllocNode(&made, list, ICON_BUILTINFORMAT, nullptr))
        return e;
    // The node owns the entries from here on. Until this point they belong to owned, which frees
    // them if the node can't be allocated.
    owned.release();
    return pushNewIcon(L, id, made);
}

// AddIconImage(id, entry)
int cmdAddIconImage(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    IconNode *icon;
    if (int32_t e = findIconArg(L, 1, &icon))
        return e;
    aux_CheckTable(L, 2);
    uint32_t preloading = 0;
    plr_GetRunTags(L, RUNTAG_PRELOADING, &preloading, 0u);
    int32_t position;
    // The entry goes straight into the live list of the icon, whose head may change. Entry numbers
    // that a script remembered can shift as a result, which is why the position is handed back.
    if (int32_t e = icon_AddEntryFromTable(L, 2, &icon->entries, preloading, &position))
        return e;
    vm_PushNumber(L, position);
    return 1;
}

// RemoveIconImage(id, index)
int cmdRemoveIconImage(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    IconNode *icon;
    if (int32_t e = findIconArg(L, 1, &icon))
        return e;
    const int32_t index = aux_CheckInteger(L, 2);
    IconEntry *victim = icon_NthEntry(icon->entries, index);
    if (!victim)
        return ERR_ICONENTRY;
    // The last remaining entry can't be removed, which keeps the rule of CreateIcon that an icon
    // has at least one.
    if (icon->entries == victim && !victim->next)
        return ERR_WRONGUSAGE;
    // Walking the links instead of the nodes makes removing the first entry the same as removing a
    // later one. The loop needs no end test because victim was found in this very list.
    IconEntry **link = &icon->entries;
    while (*link != victim)
        link = &(*link)->next;
    *link = victim->next;
    icon_FreeEntry(victim);
    return 0;
}

// SetStandardIconImage(id, index | 0)
int cmdSetStandardIconImage(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    IconNode *icon;
    if (int32_t e = findIconArg(L, 1, &icon))
        return e;
    const int32_t index = aux_CheckInteger(L, 2);
    const IconEntry *chosen = nullptr;
    // 0 has to be told apart before the lookup, as icon_NthEntry gives null for it just as for a
    // number past the end.
    if (index != 0 && !(chosen = icon_NthEntry(icon->entries, index)))
        return ERR_ICONENTRY;
    // Each entry is written, not just the chosen one, so at most one stays marked. For index 0
    // chosen is null, no entry equals it and the mark is cleared everywhere.
    for (IconEntry *e = icon->entries; e; e = e->next)
        e->standard = e == chosen ? 1 : 0;
    return 0;
}

// FreeIcon(id)
int cmdFreeIcon(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Strict here, unlike in CreateIcon and LoadIcon: freeing an icon that does not exist is
    // reported to the script.
    return icon_FreeIcon(L, &id, 1);
}

// SetWBIcon and ChangeApplicationIcon: there is no desktop icon to change here.
int cmdUnsupported(VMState *L)
{
    aux_CheckArgs(L, 0, -1, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

// SaveIcon(id, file[, format[, options]])
int cmdSaveIcon(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const std::string file = aux_CheckString(L, 2, nullptr);
    const int32_t format = aux_OptInteger(L, 3, ICNFMT_MARIVELLE);
    int32_t compression = 1;
    if (vm_GetTop(L) >= 4 && vm_Type(L, 4) != VT_NIL) {
        aux_CheckTable(L, 4);
        aux_GetIntegerField(L, 4, "compression", &compression, nullptr);
    }
    char adapter[256];
    UserTag *raw;
    const int32_t e = readFileOptions(L, 4, nullptr, adapter, &raw);
    // The tags are wrapped before e is tested, so they are freed on the error path too.
    // readFileOptions sets the pointer to null early, so raw holds a value whenever it returns.
    TagList tags(raw);
    if (e)
        return e;
    return icon_SaveIcon(L, &id, file.c_str(), uint32_t(format), compression, adapter, tags.get());
}

// LoadIcon(id|Nil, file[, options])
int cmdLoadIcon(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, kMajor, kMinor);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // The resolved name lives in a buffer that the next resolution overwrites.
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    char loaders[256], adapter[256];
    UserTag *raw;
    int32_t e = readFileOptions(L, 3, loaders, adapter, &raw);
    TagList tags(raw);
    if (e)
        return e;
    // The options have been read by now, so a mistake in them leaves the old icon in place.
    if (!id.isNil) {
        const ObjectId old{id.value, nullptr};
        icon_FreeIcon(L, &old, 0);
    }
    IconEntry *list = nullptr;
    PluginBase *loader = nullptr;
    IconProperties p{};
    char formatName[ICON_FORMATNAME_SIZE] = "";
    if ((e = icon_ReadIconFile(file.c_str(), loaders, adapter, tags.get(), &list, &loader, &p, formatName)))
        return e;
    ObjectId made{id.isNil ? 0 : id.value, id.isNil ? reinterpret_cast<void *>(1) : nullptr};
    IconNode *icon;
    // Entries, default tool and tool types still belong to this function when the node can't be
    // made, so they are freed by hand; icon_FreeToolTypes accepts null.
    if ((e = icon_AllocNode(&made, list, formatName, &icon))) {
        icon_FreeEntries(list);
        os_Free(p.defaultTool);
        icon_FreeToolTypes(p.toolTypes);
        return e;
    }
    icon->loader = loader;
    icon->type = p.type;
    icon->viewMode = p.viewMode;
    icon->viewAll = (p.flags & ICONPROP_VIEWALL) ? 1 : 0;
    icon->iconX = p.iconX;
    icon->iconY = p.iconY;
    icon->drawerX = p.drawerX;
    icon->drawerY = p.drawerY;
    icon->drawerWidth = p.drawerWidth;
    icon->drawerHeight = p.drawerHeight;
    icon->stackSize = p.stackSize;
    // Both pointers now belong to the node and are freed by icon_DeleteIcon, so p must not be used
    // to free them.
    icon->defaultTool = p.defaultTool;
    icon->toolTypes = p.toolTypes;
    return pushNewIcon(L, id, made);
}

// The row of nulls ends the table, so new commands go above it. The same table serves for
// registering the commands and for naming the library.
CommandRow kCommands[] = {
    {"CreateIcon", cmdCreateIcon},
    {"AddIconImage", cmdAddIconImage},
    {"RemoveIconImage", cmdRemoveIconImage},
    {"SetStandardIconImage", cmdSetStandardIconImage},
    {"FreeIcon", cmdFreeIcon},
    {"GetIconProperties", icon_CmdGetIconProperties},
    {"SetIconProperties", icon_CmdSetIconProperties},
    {"SetWBIcon", cmdUnsupported},
    {"ChangeApplicationIcon", cmdUnsupported},
    {"SaveIcon", cmdSaveIcon},
    {"LoadIcon", cmdLoadIcon},
    {"SetTrayIcon", icon_CmdSetTrayIcon},
    {nullptr, nullptr},
};

// The ATTR rows are the values icon_GetAttribute switches on; a new one needs a case there, or
// scripts get ERR_UNKNOWNATTR. The null row ends the table.
const ConstantRow kConstants[] = {
    {"ICON", nullptr, OBJ_ICON},
    {"ATTRWIDTH", nullptr, ICONATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, ICONATTR_HEIGHT},
    {"ATTRNUMFRAMES", nullptr, ICONATTR_NUMFRAMES},
    {"ATTRDEPTH", nullptr, ICONATTR_DEPTH},
    {"ATTRPALETTE", nullptr, ICONATTR_PALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, ICONATTR_TRANSPARENTPEN},
    {"ATTRSTANDARD", nullptr, ICONATTR_STANDARD},
    {"ATTRNUMENTRIES", nullptr, ICONATTR_NUMENTRIES},
    {"ATTRLOADER", nullptr, ICONATTR_LOADER},
    {"ATTRFORMAT", nullptr, ICONATTR_FORMAT},
    {"ICNFMT_MARIVELLE", nullptr, ICNFMT_MARIVELLE},
    {"AMIGAICON_NONE", nullptr, 0},
    {"AMIGAICON_DISK", nullptr, 1},
    {"AMIGAICON_DRAWER", nullptr, 2},
    {"AMIGAICON_TOOL", nullptr, 3},
    {"AMIGAICON_PROJECT", nullptr, 4},
    {"AMIGAICON_GARBAGE", nullptr, 5},
    {"AMIGAICON_DEVICE", nullptr, 6},
    {"AMIGAICON_KICKSTART", nullptr, 7},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *icon_GetConstants()
{
    return kConstants;
}

int32_t icon_InitLibrary(VMState *L)
{
    // Comes first so that a platform failure returns before a command, hook or type is registered.
    if (int32_t e = icon_PlatformInit())
        return e;
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    icon_RegisterAppletHooks();
    if (int32_t e = plr_RegisterLibraryName(kCommands, "icon"))
        return e;
    // The address of the list head is registered, not the first node, so it stays good while icons
    // come and go and while the list is empty.
    return obj_RegisterType(OBJ_ICON, "Icons", icon_ListHead(), icon_GetAttribute, nullptr, nullptr);
}
