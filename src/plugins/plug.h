// The plug-in host's calls that the player core and the engines make: loading one plug-in file,
// hooks and plug-in event types, loader lists and the default plug-in lists, and the shutdown of
// plug-ins.
#pragma once

#include <cstdint>

#include "core/files/file_loaders.h"
#include "plugins/plug_api.h"

struct VMState;
struct PluginNode;

// ---------------------------------------------------------------------------------------------
// Loading one plug-in file

// Opens the shared object, lets it fill a new PluginBase and looks up the entry points of the
// capabilities it declares. On success *handle receives the loaded module and *capabilities its
// capability word. On failure nothing of the module stays behind and the error argument names
// the cause: 1000, 1520 (the dynamic loader's text), 1459 (the file part of path), 1400 (the
// version it needs), 1521 (the symbol), 1483 (the capability word in hexadecimal).
int32_t plug_LoadModule(const char *path, uint32_t *capabilities, PluginHandle **handle);
// Calls the plug-in's ClosePlugin, frees its PluginBase, closes the shared object and frees the
// handle.
void plug_UnloadModule(PluginHandle *handle);
PluginBase *plug_GetBase(const PluginHandle *handle);

// One row of the entry-point table that drives the loader's lookups.
struct PluginEntryPoint {
    uint32_t capability;  // PluginCaps bit
    uint32_t extension;   // 0, or the bit of the capability's extension word that asks for it
    uint32_t word;        // where the PluginBase keeps it
    const char *symbol;   // the plain name ("mvp_" is put before it for prefixed plug-ins)
};
// The rows in lookup order, and their count.
const PluginEntryPoint *plug_EntryPoints(uint32_t *count);

// The directory every plug-in's init receives: 17 tables, each as long as its slot count.
const PluginApi *plug_GetApi();

// ---------------------------------------------------------------------------------------------
// Hooks

// One registered hook. Only the function slot of the record's kind is used.
struct HookRecord {
    HookRecord *next;
    uint32_t kind;
    uint32_t flags;      // as given at registration; not read
    void *userdata;
    uint32_t removed;    // non-zero: skipped
    uint32_t disabled;   // non-zero: skipped (all hooks, while a plug-in initialises)
    PluginSlot functions[MVP_HOOK_KINDS];
};

// Appends a hook; NULL for a kind above 4 or without memory.
HookRecord *plug_AddHook(uint32_t kind, PluginSlot function, void *userdata, uint32_t flags);
// Sets the removed flag of a hook in the list (0 brings it back).
void plug_RemoveHook(HookRecord *hook, uint32_t value);
// Unlinks a hook in the list and frees it.
void plug_RemoveHookRecord(HookRecord *hook);
// Sets the disabled flag of every hook.
void plug_DisableHooks(uint32_t value);
// Frees every hook whose disabled flag equals the value.
void plug_PurgeHooks(uint32_t value);
// The head of the hook list, in registration order.
HookRecord *plug_FirstHook();
// Frees every hook (shutdown).
void plug_FreeHooks();

// Offers a hook event to the plug-ins' hooks of that kind: kind 1 with the VM state, 2 and 3
// with arg2, 4 with arg1 and arg2. 0 when none answers.
uint32_t plug_CallHooks(VMState *vm, uint32_t kind, uintptr_t arg1, uintptr_t arg2);

// ---------------------------------------------------------------------------------------------
// Plug-in event types (the core's EventTypeRecord; identifiers from 34)

// Kind 0 takes values[0] as the type's fill function; kind 1 takes values[0..2] as its push,
// clean-up and free functions. The new identifier, or 0 when a registered type that is not
// removed has the name (ignoring case), for a kind above 1, or without memory.
uint32_t plug_RegisterEventType(const char *name, uint32_t kind, const uintptr_t *values, uintptr_t extra);
// Marks the type removed; its identifier is never given again during the run.
void plug_UnregisterEventType(uint32_t id);
void plug_FreeEventTypes();

// Publishes the hooks (the event system's plug-in slot, which the line hook reads) and the
// event-type list to the player core; removed at shutdown before the plug-ins are unloaded.
void plug_InstallEventHost();
void plug_RemoveEventHost();

// ---------------------------------------------------------------------------------------------
// Loader lists and default plug-in lists

// "inbuilt" for 0, "native" for 1, otherwise the reference is a PluginBase and its module name
// is returned.
const char *plug_GetLoaderName(uintptr_t loader);
// 1 for NULL, "", "default", "inbuilt" and "native" (any case), 0 for "plugin" or a module name.
int32_t plug_IsBuiltinLoaderName(const char *name);
void plug_InitLoaderSelection(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask);
// LOADER_EXHAUSTED, LOADER_INBUILT, LOADER_NATIVE, or LOADER_PLUGIN with sel->current set.
uint32_t plug_NextLoader(LoaderSelection *sel);
// The first eligible plug-in from entry on that the token admits: LOADER_PLUGIN with
// sel->current set (and sel->resume for the token "plugin"), or 0.
uint32_t plug_SelectPlugin(LoaderSelection *sel, PluginListEntry *entry, const char *token);
// Non-zero when the list admits the loader name ("inbuilt", "native", "plugin" or a module
// name); NULL, empty or "default" admit all.
int32_t plug_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag);

// The head of a capability's default list; NULL for capabilities without one.
PluginListEntry *plug_GetDefaultList(uint32_t capability);
// 0, ERR_WRONGUSAGE for a capability without a list, ERR_MEM.
int32_t plug_AddDefaultPlugin(PluginBase *base, uint32_t capability);
// Removes every entry of the plug-in from the capability's list.
void plug_RemoveDefaultPlugin(PluginBase *base, uint32_t capability);
// Stores the selection flag word of a capability with a list; others are ignored. 0.
int32_t plug_SetCapabilityFlags(PluginBase *base, uint32_t capability, uint32_t flags);
// 0 or ERR_MEM.
int32_t plug_ListAppend(PluginListEntry **head, PluginBase *base);
void plug_FreeList(PluginListEntry **head);
// Empties all ten default lists (shutdown).
void plug_FreeDefaultLists();

// The plug-in list's node of a plug-in, NULL when none.
PluginNode *plug_FindPluginNode(const PluginBase *base);
// A chain of {next, PluginBase} per loaded plug-in, in list order, in one allocation (os_Free);
// NULL when none is loaded or memory is short.
PluginListEntry *plug_GetPluginList();

// The first enabled plug-in, in plug-in list order, with the saver capability (SAVEIMAGE,
// SAVEANIM, SAVESAMPLE or SAVEICON) whose format list for it holds the id, with the entry's
// position in that list (index may be NULL); NULL when none does and for other capabilities.
PluginBase *plug_FindSaverPlugin(uint32_t format, uint32_t capability, int32_t *index);
// The entry of a plug-in's saver format list at an index plug_FindSaverPlugin gave.
const struct SaverFormat *plug_GetSaverFormat(const PluginBase *base, uint32_t capability, int32_t index);

// Pushes a new table with one subtable per loaded plug-in, in load order, indexed from 0 (what the
// plugin library's GetPlugins returns); 0, or an error code with nothing pushed.
int32_t plug_GetPluginsTable(VMState *vm);

// The plug-in host's part of the file layer's loader lists (core/file_loaders.h): installed at
// start-up, removed at shutdown before the plug-ins go.
void plug_InstallFileLoaderHost();
void plug_RemoveFileLoaderHost();

// Shutdown.
void plug_FreeLibraryPlugins(VMState *vm);
void plug_UnloadAll();
