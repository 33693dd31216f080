// The plug-in manager: start-up loading (joined plug-ins, the plug-in folders, the required
// lists), loading one plug-in by name, the script libraries and saver formats plug-ins bring,
// the applet's declared plug-ins, and the plug-ins' shutdown.
#include "plugins/plug_manager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "display/disp_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "plugins/plug_api_tables.h"
#include "plugins/plugin_lib.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

// The binary header spells the player's rows out for C plug-ins; they are the same records.
static_assert(sizeof(MvpCommandRow) == sizeof(CommandRow) && offsetof(MvpCommandRow, handler) ==
              offsetof(CommandRow, handler));
// plug_RegisterLibrary casts a plug-in's rows straight to the player's row types without copying
// them, so a field moved in one record has to move in the other as well.
static_assert(sizeof(MvpConstantRow) == sizeof(ConstantRow) && offsetof(MvpConstantRow, string) ==
              offsetof(ConstantRow, string) && offsetof(MvpConstantRow, number) == offsetof(ConstantRow, number));
static_assert(MVP_UPVALUEINDEX(2) == VM_UPVALUEINDEX(2));
static_assert(sizeof(MvpSaverFormat) == sizeof(SaverFormat) && offsetof(MvpSaverFormat, id) ==
              offsetof(SaverFormat, id) && offsetof(MvpSaverFormat, name) == offsetof(SaverFormat, name));

namespace {

constexpr int32_t kMsgLoading = 107;
constexpr int32_t kMsgReason = 616;
constexpr uint32_t kPathSize = 1024;
// Room for one list of names. loadRequiredList cuts the list up in a buffer of this size, and
// loadOptionList copies each option name into one.
constexpr uint32_t kListSize = 1024;
// A method table's name is copied into a buffer of this size.
constexpr size_t kBaseNameSize = 64;
// A plug-in whose register entry point never clears the "more" bit would be asked forever: the
// first pass stops after this many formats.
constexpr uint32_t kMaxSaverFormats = 1024;

// Looks at the last four characters, in either case. The length test comes first so that the
// pointer never lands before the start of a short name. A bare ".mvp" passes, which is why the
// folder scan also asks for at least five characters.
bool endsWithMvp(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".mvp") == 0;
}

// Null for a node without a module handle. Code that walks the plug-in list has to test the result
// before it reads a word.
PluginBase *baseOf(const PluginNode *node)
{
    return node->handle ? node->handle->base : nullptr;
}

// Reads one word of the base as a function pointer. A zero word comes out as null, which callers
// take as "the plug-in does not offer this". Nothing checks that Fn matches the word, so the type
// and the index must be changed together.
template <typename Fn>
Fn entry(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<Fn>(base->words[word]);
}

// Compares file names only, ignoring case and folder. Two files of the same name in different
// folders therefore count as one plug-in, and the one loaded first stays.
PluginNode *findByFileName(const char *filePart)
{
    for (PluginNode *n = plug_PluginList; n; n = n->next)
        if (chr_StrCaseCmp(n->name, filePart) == 0)
            return n;
    return nullptr;
}

bool quiet()
{
    return plr_GetRunTag(RUNTAG_QUIET) != 0;
}

// "(Reason: %s)\n" with the error's text put in by hand: neither is ever a format.
void printReason(VMState *L, int32_t code)
{
    if (quiet())
        return;
    char text[1024];
    err_FormatError(L, code, text, sizeof text, nullptr, nullptr);
    const char *message = err_GetMessage(kMsgReason);
    if (!message)
        message = "(Reason: %s)\n";
    std::string line(message);
    // Only the first "%s" is filled. A message without one is printed as it stands, without the
    // reason.
    const size_t slot = line.find("%s");
    if (slot != std::string::npos)
        line.replace(slot, 2, text);
    util_Print("%s", line.c_str());
}

// The first candidate of the plug-in folders that can be opened for reading, into path.
bool searchFolders(const char *name, char *path)
{
    StringNode *folders = nullptr;
    // A folder list that cannot be built counts as "not found", so plug_LoadPlugin answers
    // ERR_LOADPLUGIN in that case too.
    if (plug_GetPluginFolders(&folders))
        return false;
    bool found = false;
    // Folders are the outer loop, so an earlier folder wins over the spelling of the name. With
    // folders A and B, "foo" is tried as A/foo.mvp, A/_foo.mvp, B/foo.mvp and then B/_foo.mvp.
    for (StringNode *f = folders; f && !found; f = f->next) {
        for (const char *prefix : {"", "_"}) {
            char candidate[kPathSize];
            util_StrCopy(candidate, sizeof candidate, f->text);
            char part[kPathSize];
            util_StrCopy(part, sizeof part, prefix);
            util_StrCat(part, sizeof part, name);
            if (!endsWithMvp(part))
                util_StrCat(part, sizeof part, ".mvp");
            file_AddPart(candidate, part, sizeof candidate);
            // The file is opened only to learn whether it can be read, and closed at once.
            // plug_LoadModule gets the path, not this handle.
            if (FileHandle *h = file_Open(candidate, FILEMODE_READ, nullptr, nullptr)) {
                file_Close(h);
                // The size of the caller's buffer is not passed in, so it must hold kPathSize
                // bytes. It is written only when a file is found.
                util_StrCopy(path, kPathSize, candidate);
                found = true;
                break;
            }
        }
    }
    util_FreeList(folders);
    return found;
}

// Takes over the handle: if no node can be allocated the module is unloaded here, and otherwise
// the node keeps it until plug_UnloadAll. The node goes to the end, so the list stays in load
// order, which the shutdown walks follow.
int32_t appendNode(uint32_t capabilities, PluginHandle *handle, const char *path, PluginNode **out)
{
    auto *node = static_cast<PluginNode *>(os_Alloc(sizeof(PluginNode), 1));
    if (!node) {
        plug_UnloadModule(handle);
        return ERR_MEM;
    }
    node->capabilities = capabilities;
    node->handle = handle;
    util_StrCopy(node->name, sizeof node->name, file_FilePart(path));
    util_StrCopy(node->path, sizeof node->path, path);
    // Walking the address of the link rather than the node lets an empty list and a filled one
    // share the same code.
    PluginNode **tail = &plug_PluginList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    *out = node;
    return 0;
}

// One kind of saver a plug-in can bring, as the registration and the shutdown need to know it.
struct SaverKind {
    // The bit a node's capabilities must hold for this kind to be considered.
    uint32_t capability;
    // Put before each format's name to make the script constant, so that a format "X" of an image
    // saver becomes "imgfmt_X".
    const char *prefix;
    // Index of the base word that holds the register entry point.
    uint32_t registerWord;
    // Index of the base word that receives the finished format list. The manager owns that list
    // and frees it in plug_UnloadAll.
    uint32_t listWord;
    // The bit of a format's flags that asks for another call of the register entry point.
    uint32_t more;
};

// registerSavers and plug_UnloadAll both walk this table, so a row added here is registered and
// released without further code.
constexpr SaverKind kSavers[] = {
    {PLUGINCAPS_SAVEIMAGE, "imgfmt_", PLUGWORD_REGISTERIMAGESAVER, PLUGWORD_IMAGESAVERFORMATS, MVP_IMAGESAVER_MORE},
    {PLUGINCAPS_SAVEANIM, "anmfmt_", PLUGWORD_REGISTERANIMSAVER, PLUGWORD_ANIMSAVERFORMATS, MVP_ANIMSAVER_MORE},
    {PLUGINCAPS_SAVESAMPLE, "sndfmt_", PLUGWORD_REGISTERSAMPLESAVER, PLUGWORD_SAMPLESAVERFORMATS,
     MVP_SAMPLESAVER_MORE},
    {PLUGINCAPS_SAVEICON, "icnfmt_", PLUGWORD_REGISTERICONSAVER, PLUGWORD_ICONSAVERFORMATS, MVP_ICONSAVER_MORE},
};

// A plug-in may have several saver kinds, and each gets its own list. An error ends the walk, but
// lists already stored stay in the base until plug_UnloadAll frees them.
int32_t registerSavers(VMState *L, PluginNode *node)
{
    PluginBase *base = baseOf(node);
    for (const SaverKind &k : kSavers) {
        if (!(node->capabilities & k.capability))
            continue;
        auto fn = entry<PluginRegisterSaverFn>(base, k.registerWord);
        if (!fn)
            continue;
        SaverFormat *list = nullptr;
        if (int32_t err = plug_RegisterSaverFormats(L, k.prefix, fn, &list, k.more))
            return err;
        // The previous list is freed only once its replacement is built, so a failed registration
        // leaves the word as it was.
        os_Free(reinterpret_cast<void *>(base->words[k.listWord]));
        base->words[k.listWord] = reinterpret_cast<uintptr_t>(list);
    }
    return 0;
}

// A list of names separated by "|" (a leading "?" marks an optional one), loaded in order.
// Names from the applet's header must be plain file names.
int32_t loadRequiredList(VMState *L, const char *list, bool fileNamesOnly)
{
    // The list is cut up by writing zeros over the bars, so the work is done on a copy and the
    // caller's text stays whole.
    char copy[kListSize];
    util_StrCopy(copy, sizeof copy, list);
    char *cursor = copy;
    // For "a|?b" the first round takes "a" and moves the cursor to "?b". The second finds no bar,
    // sets the cursor to null and so is the last.
    while (cursor) {
        char *bar = std::strchr(cursor, '|');
        if (bar)
            *bar = 0;
        char *name = cursor;
        cursor = bar ? bar + 1 : nullptr;
        // An empty name ends the list, even in the middle: of "a||b" only "a" is loaded.
        if (!name[0])
            break;
        const bool optional = name[0] == '?';
        if (optional)
            name++;
        int32_t err = 0;
        // Tested after the "?" is stripped, so an optional name is held to the same rule. Two dots
        // are refused anywhere in the name, "a..b" included.
        if (fileNamesOnly && (std::strchr(name, '/') || std::strstr(name, ".."))) {
            // The applet names files in the plug-in folders; anything else is no plug-in of it.
            plr_PrintProgress(err_GetMessage(kMsgLoading), name, 1);
            err_SetStringArg(name);
            err = ERR_LOADPLUGIN;
        } else {
            err = plug_LoadPlugin(L, name, PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr);
        }
        // A failed optional plug-in is still shown as failed, but the walk goes on. A failed
        // required one returns at once, and the names after it are not tried.
        if (err) {
            plr_PrintFailed();
            if (!optional)
                return err;
        }
    }
    return 0;
}

// The REQUIREPLUGINS option's names (NUL-separated, an empty name ends them) as one "|" list.
int32_t loadOptionList(VMState *L, const char *names)
{
    if (!names)
        return 0;
    // Steps over each name and its NUL. Every name goes through loadRequiredList, so it may carry
    // a leading "?" or hold bars of its own, and with false as the last argument it may be a path.
    for (const char *n = names; *n; n += std::strlen(n) + 1) {
        char one[kListSize];
        util_StrCopy(one, sizeof one, n);
        if (int32_t err = loadRequiredList(L, one, false))
            return err;
    }
    return 0;
}

// Expects name to be a bare file name with its extension, as the folder scan passes it. The skip
// list may leave the extension out.
bool skipped(const char *name, const char *skipList)
{
    if (!skipList)
        return false;
    for (const char *s = skipList; *s; s += std::strlen(s) + 1) {
        // An entry that begins with "*" matches every plug-in, whatever follows the star.
        if (s[0] == '*')
            return true;
        char entry[kPathSize];
        util_StrCopy(entry, sizeof entry, s);
        // Brings the entry to the form of a file name, so that "foo" and "foo.mvp" both skip
        // foo.mvp. Case does not matter in the comparison below.
        if (!endsWithMvp(entry))
            util_StrCat(entry, sizeof entry, ".mvp");
        if (chr_StrCaseCmp(entry, name) == 0)
            return true;
    }
    return false;
}

// ---- the applet's declared plug-ins ------------------------------------------------------------

int32_t requireDeclared(VMState *L, PlayerContext *ctx, DeclaredObject *obj, uint32_t *requests)
{
    // Cleared before the name is checked, so a refused name leaves no stale request word with the
    // caller.
    if (requests)
        *requests = 0;
    const char *name = obj->name ? obj->name : "";
    // A declared plug-in is a file of the plug-in folders, never a path the applet chooses.
    if (std::strchr(name, '/') || std::strstr(name, "..")) {
        err_SetStringArg(name);
        return ERR_LOADPLUGIN;
    }
    // IFLOADED and APPLET together make plug_RequirePlugin act only on a plug-in that is loaded
    // already, so a DECL_PLUGIN2 entry never triggers a load. APPLET without IFLOADED loads the
    // plug-in when it is missing.
    const uint32_t flags = obj->type == DECL_PLUGIN2 ? PLUGLOAD_IFLOADED | PLUGLOAD_APPLET | PLUGLOAD_LIBRARY
                                                     : PLUGLOAD_APPLET | PLUGLOAD_LIBRARY;
    return plug_RequirePlugin(L, ctx, name, int32_t(obj->extra1), int32_t(obj->extra2), flags, obj->tags, requests);
}

void stringsAre8Bit(VMState *L)
{
    plug_CallHooks(L, PLUGHOOK_ENCODING8BIT, 0, 0);
}

// Has static storage, so the pointer given to apl_SetPluginService stays good until
// plug_RemovePreloadService takes it back.
constexpr AplPluginService kPreloadService = {requireDeclared, stringsAre8Bit};

}  // namespace

// ---- start-up --------------------------------------------------------------------------------------

int32_t plug_GetPluginFolders(StringNode **list)
{
    *list = nullptr;
    const bool joined = plr_IsAppletJoined() != 0;
    for (const StringNode *n = plr_Globals.sysrootPaths; n; n = n->next) {
        char folder[kPathSize];
        util_StrCopy(folder, sizeof folder, n->text);
        if (!joined)
            file_AddPart(folder, "Plugins", sizeof folder);
        // The part of the list built so far is freed here, so a caller that gets ERR_MEM has
        // nothing to release and can return directly.
        if (util_AddStringNode(list, folder)) {
            *list = static_cast<StringNode *>(util_FreeList(*list));
            return ERR_MEM;
        }
    }
    return 0;
}

int32_t plug_ScanPluginFolder(VMState *L, const char *folder, const char *skipList)
{
    // A folder that is missing or cannot be read is no error: the scan just finds no plug-ins in
    // it.
    FileLock *lock = file_Lock(folder, FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return 0;
    if (file_BeginDirScan(lock, nullptr) != 0) {
        file_UnLock(lock);
        return 0;
    }
    const char *entryName = nullptr;
    uint32_t isDirectory = 0;
    while (file_NextDirEntry(lock, 0, &entryName, &isDirectory, nullptr)) {
        // The scan's buffer is reused by the next entry.
        char name[256];
        util_StrCopy(name, sizeof name, file_FilePart(entryName));
        if (isDirectory || std::strlen(name) < 5 || !endsWithMvp(name))
            continue;
        // "_" plug-ins are loaded only on request.
        if (name[0] == '_' || skipped(name, skipList))
            continue;
        // The path carries its folder, so plug_LoadPlugin takes it as given and does not search
        // the plug-in folders for the name.
        char path[kPathSize];
        util_StrCopy(path, sizeof path, folder);
        file_AddPart(path, name, sizeof path);
        // The error goes no further than the printed reason, so one bad plug-in does not keep the
        // rest of the folder from loading.
        if (int32_t err = plug_LoadPlugin(L, path, PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS, nullptr)) {
            plr_PrintFailed();
            printReason(L, err);
        }
    }
    file_UnLock(lock);
    return 0;
}

// The order decides which file wins when names clash. Joined plug-ins load first, and
// plug_LoadPlugin then treats a file of the same name from a folder or a list as loaded already.
int32_t plug_LoadStartupPlugins(VMState *L, PlayerContext *ctx)
{
    // Plug-ins joined to the program were written into the player's own temporary folder, the
    // only files of that folder named ".mvp".
    if (plr_IsAppletJoined() && plr_Globals.tempFolder[0]) {
        if (int32_t err = plug_ScanPluginFolder(L, plr_Globals.tempFolder, ctx->skipPluginsList))
            return err;
    }
    if (ctx->legacyApplet) {
        StringNode *folders = nullptr;
        if (int32_t err = plug_GetPluginFolders(&folders))
            return err;
        for (StringNode *f = folders; f; f = f->next) {
            if (int32_t err = plug_ScanPluginFolder(L, f->text, ctx->skipPluginsList)) {
                util_FreeList(folders);
                return err;
            }
        }
        util_FreeList(folders);
    } else if (int32_t err = loadRequiredList(L, ctx->requiredPluginList, true)) {
        // A required plug-in that fails ends the loading here, before the names of the command
        // line are looked at.
        return err;
    }
    // The names the user asks for on the command line come after the applet's own; in the
    // load-all case they may name plug-ins outside the folders.
    return loadOptionList(L, ctx->requirePluginsList);
}

// ---- one plug-in -------------------------------------------------------------------------------------

int32_t plug_LoadPlugin(VMState *L, const char *name, uint32_t flags, PluginNode **nodeOut)
{
    // Stands in when the caller wants no node, so the code below can write through out without
    // testing it.
    PluginNode *dummy = nullptr;
    PluginNode **out = nodeOut ? nodeOut : &dummy;
    const char *given = name ? name : "";
    const char *part = file_FilePart(given);
    // Checked before anything is printed. The flags play no part for a known plug-in: nothing is
    // registered here, and plug_RequirePlugin registers what is still open itself.
    if (PluginNode *known = findByFileName(part)) {
        *out = known;
        return 0;
    }
    plr_PrintProgress(err_GetMessage(kMsgLoading), part, 1);

    char path[kPathSize];
    // file_FilePart points into the name it is given, so a different pointer means there was a
    // folder in front. "dir/foo.mvp" is used exactly as written, with no search and no extension
    // added, while "foo" goes to searchFolders.
    if (part != given) {
        util_StrCopy(path, sizeof path, given);
    } else if (!searchFolders(given, path)) {
        err_SetStringArg(given);
        return ERR_LOADPLUGIN;
    } else if (PluginNode *known = findByFileName(file_FilePart(path))) {
        // Found under its full file name ("_" or ".mvp" added): that file is loaded already.
        plr_PrintDone();
        *out = known;
        return 0;
    }

    uint32_t capabilities = 0;
    PluginHandle *handle = nullptr;
    if (int32_t err = plug_LoadModule(path, &capabilities, &handle))
        return err;
    PluginNode *node = nullptr;
    // The node joins the list before its library and savers are registered. If either step fails
    // the node stays there and still owns the module, which plug_UnloadAll releases. The handle
    // must not be unloaded again on those paths.
    if (int32_t err = appendNode(capabilities, handle, path, &node))
        return err;
    *out = node;

    const PluginBase *base = baseOf(node);
    // A library with the DEFERRED bit is loaded but registers nothing yet. plug_RequirePlugin does
    // that when the plug-in is required.
    if ((capabilities & PLUGINCAPS_LIBRARY) &&
        !(base->words[PLUGWORD_EXTENSIONS + 1] & MVP_LIBEXT_DEFERRED)) {
        if (int32_t err = plug_RegisterLibrary(L, node, flags))
            return err;
    }
    if (int32_t err = registerSavers(L, node))
        return err;
    plr_PrintDone();
    return 0;
}

// ---- libraries ---------------------------------------------------------------------------------------

int32_t plug_RegisterLibrary(VMState *L, PluginNode *node, uint32_t flags)
{
    PluginBase *base = baseOf(node);
    if (!base)
        return 0;
    // The three words are the plug-in's own record of what has been done. They let this function
    // be called again with other flags and carry out only the steps still open.
    uintptr_t *w = base->words;
    if (w[PLUGWORD_LIBRARYINIT] && w[PLUGWORD_COMMANDSREGISTERED] && w[PLUGWORD_CONSTANTSREGISTERED])
        return 0;
    const auto count = entry<PluginGetLibraryCountFn>(base, PLUGWORD_GETLIBRARYCOUNT);
    const auto select = entry<PluginSetCurrentLibraryFn>(base, PLUGWORD_SETCURRENTLIBRARY);
    const auto pushUpvalues = entry<PluginPushUpvaluesFn>(base, PLUGWORD_PUSHUPVALUES);
    const auto getBase = entry<PluginGetBaseTableFn>(base, PLUGWORD_GETBASETABLE);
    const auto getCommands = entry<PluginGetCommandsFn>(base, PLUGWORD_GETCOMMANDS);
    const auto getConstants = entry<PluginGetConstantsFn>(base, PLUGWORD_GETCONSTANTS);
    const char *module = reinterpret_cast<const char *>(w[PLUGWORD_MODULENAME]);

    // A plug-in without a count entry point has one library, and every other entry point may be
    // missing as well.
    const int32_t libraries = count ? count() : 1;
    // The result is kept in locals until the loop is over. Setting the base words inside it would
    // make the second library of a plug-in look registered and skip its rows.
    bool commandsDone = false, constantsDone = false;
    for (int32_t index = 0; index < libraries; index++) {
        // Must come before the getters below, which are asked anew in each round for the library
        // selected here.
        if (select)
            select(index);
        const char *table = getBase ? getBase() : nullptr;
        auto *rows = reinterpret_cast<CommandRow *>(const_cast<MvpCommandRow *>(getCommands ? getCommands() : nullptr));
        const auto *constants = reinterpret_cast<const ConstantRow *>(getConstants ? getConstants() : nullptr);

        if ((flags & PLUGLOAD_LIBRARY) && rows && !w[PLUGWORD_COMMANDSREGISTERED]) {
            // Everything pushed from here on lies above top: the globals table at top + 1, then
            // the upvalues from top + 2. Restoring top drops it all, on the error path too.
            const int top = vm_GetTop(L);
            vm_PushValue(L, VM_GLOBALSINDEX);
            int32_t upvalues = 0;
            if (pushUpvalues)
                upvalues = pushUpvalues(L);
            const size_t tableLength = table ? std::strlen(table) : 0;
            // A table name that ends in ":" stands for methods of an object, not for a table of
            // functions. With module "paint", the name "brush:" is cut to "brush" and its
            // metatable is called "paint.mvp.brush".
            if (tableLength && table[tableLength - 1] == ':') {
                // The name without its colon needs one byte more for the NUL, so 63 characters fit
                // and 64 are refused.
                if (tableLength - 1 >= kBaseNameSize) {
                    vm_SetTop(L, top);
                    return ERR_INTERNAL;
                }
                char methods[kBaseNameSize];
                std::memcpy(methods, table, tableLength - 1);
                methods[tableLength - 1] = 0;
                char metaName[2 * kBaseNameSize + 300];
                std::snprintf(metaName, sizeof metaName, "%s.mvp.%s", module ? module : "", methods);
                aux_NewMetatable(L, metaName);
                const int meta = vm_GetTop(L);
                // Absolute index of the first upvalue. With top = 3 and two upvalues, the globals
                // table is at 4, the upvalues at 5 and 6, and the metatable at 7. An index counted
                // from the top would shift as names are pushed in the loop.
                const int firstUpvalue = top + 2;
                // The metatable becomes its own "__index", so a method looked up on an object that
                // carries it is found in the same table.
                vm_PushCString(L, "__index");
                vm_PushValue(L, meta);
                vm_SetTable(L, meta);
                // A row without a name ends the list, while a named row without a handler is only
                // passed over. Each method is stored under its name in lower case and built with
                // the same upvalues.
                for (const CommandRow *r = rows; r->name; r++) {
                    if (!r->handler)
                        continue;
                    char lower[AUX_NAME_MAX + 1];
                    util_StrCopy(lower, sizeof lower, r->name);
                    chr_StrToLower(lower);
                    vm_PushCString(L, lower);
                    plug_PushPluginCommand(L, reinterpret_cast<MvpCommandHandler>(r->handler), firstUpvalue, upvalues);
                    vm_SetTable(L, meta);
                }
            } else if (plug_RegisterPluginCommands(L, table, reinterpret_cast<const MvpCommandRow *>(rows), upvalues)) {
                plr_RegisterLibraryName(rows, table ? table : "plugin");
            }
            vm_SetTop(L, top);
            commandsDone = true;
        }
        if ((flags & PLUGLOAD_CONSTANTS) && constants && !w[PLUGWORD_CONSTANTSREGISTERED]) {
            vm_RegisterConstants(L, table, constants, 0);
            constantsDone = true;
        }
    }
    if (commandsDone)
        w[PLUGWORD_COMMANDSREGISTERED] = 1;
    if (constantsDone)
        w[PLUGWORD_CONSTANTSREGISTERED] = 1;
    // Runs after the commands and constants of all libraries are in place, once per plug-in rather
    // than once per library.
    if ((flags & PLUGLOAD_LIBRARY) && !w[PLUGWORD_LIBRARYINIT]) {
        const int top = vm_GetTop(L);
        const auto init = entry<PluginInitLibraryFn>(base, PLUGWORD_INITLIBRARY);
        const int32_t result = init ? init(L) : 0;
        // Drops whatever the entry point left on the stack.
        vm_SetTop(L, top);
        // Set whatever the result is, and also when there is no init entry point. A failed init is
        // not tried again, and plug_FreeLibraryPlugins still calls the plug-in's free entry point.
        w[PLUGWORD_LIBRARYINIT] = 1;
        return result;
    }
    return 0;
}

// ---- saver formats -------------------------------------------------------------------------------

int32_t plug_RegisterSaverFormats(VMState *L, const char *prefix, PluginRegisterSaverFn registerFn,
                                  SaverFormat **list, uint32_t moreBit)
{
    *list = nullptr;
    // The formats are asked for twice, first to count them and measure their names, then to fill
    // the arrays. This relies on the plug-in starting over with its first format after it has
    // given the last one.
    const size_t prefixLength = std::strlen(prefix);
    uint32_t count = 0;
    size_t textSize = 0;
    for (;;) {
        MvpSaverFormat format{};
        registerFn(&format);
        count++;
        // Prefix, name and NUL: "imgfmt_" with a name of four characters takes 7 + 4 + 1 = 12
        // bytes. A missing name counts as empty.
        textSize += prefixLength + (format.name ? std::strlen(format.name) : 0) + 1;
        // The format without the "more" bit is the last one and is itself counted, so count is at
        // least 1.
        if (!(format.flags & moreBit) || count == kMaxSaverFormats)
            break;
    }
    // The count is at most kMaxSaverFormats, so neither size comes near the limit of 32 bits.
    auto *formats = static_cast<SaverFormat *>(os_Alloc(uint32_t((count + 2) * sizeof(SaverFormat)), 1));
    auto *rows = static_cast<ConstantRow *>(os_Alloc(uint32_t((count + 2) * sizeof(ConstantRow)), 1));
    auto *text = static_cast<char *>(os_Alloc(uint32_t(textSize), 1));
    if (!formats || !rows || !text) {
        os_Free(formats);
        os_Free(rows);
        os_Free(text);
        return ERR_MEM;
    }
    // The second pass fills at most what the first one counted and measured: a plug-in that
    // answers differently the second time gets its later formats and longer names cut.
    char *cursor = text;
    size_t left = textSize;
    for (uint32_t i = 0; i < count; i++) {
        MvpSaverFormat format{};
        registerFn(&format);
        formats[i].flags = format.flags;
        formats[i].id = format.id;
        // The pointer is stored, not the text. The name belongs to the plug-in, so the list must
        // not outlive the module; plug_UnloadAll frees it before unloading.
        formats[i].name = format.name;
        util_StrCopy(cursor, uint32_t(left), prefix);
        util_StrCat(cursor, uint32_t(left), format.name ? format.name : "");
        rows[i].name = cursor;
        rows[i].number = double(format.id);
        // Measured from what was really written, so a name that was cut still ends in its own NUL
        // and the next one starts right behind it.
        const size_t used = std::strlen(cursor) + 1;
        cursor += used;
        left -= used;
        if (!(format.flags & moreBit) || left == 0)
            break;
    }
    // Rows and constant names are freed straight after this call. Only the format list lives on,
    // with the caller.
    vm_RegisterConstants(L, nullptr, rows, 0);
    os_Free(rows);
    os_Free(text);
    *list = formats;
    return 0;
}

// ---- the applet's plug-ins -------------------------------------------------------------------------

void plug_InstallPreloadService()
{
    apl_SetPluginService(&kPreloadService);
}

void plug_RemovePreloadService()
{
    apl_SetPluginService(nullptr);
}

// ---- shutdown ------------------------------------------------------------------------------------

void plug_FreeLibraryPlugins(VMState *L)
{
    // Calls into the plug-ins' code with the script state, so it needs a live VM and has to run
    // before plug_UnloadAll. Only libraries that went through the init step are called.
    for (PluginNode *n = plug_PluginList; n; n = n->next) {
        const PluginBase *base = baseOf(n);
        if (!base || !(n->capabilities & PLUGINCAPS_LIBRARY) || !base->words[PLUGWORD_LIBRARYINIT])
            continue;
        if (const auto freeLibrary = entry<PluginFreeLibraryFn>(base, PLUGWORD_FREELIBRARY))
            freeLibrary(L);
    }
}

void plug_UnloadAll()
{
    // Goes first, so that the applet container no longer holds the service while the plug-in list
    // is taken apart.
    plug_RemovePreloadService();
    plug_FreeDefaultLists();
    for (PluginNode *n = plug_PluginList; n;) {
        // Read now, because the node is freed before the loop moves on.
        PluginNode *next = n->next;
        if (PluginBase *base = baseOf(n)) {
            // What hangs on the base is released while the module is still loaded. After
            // plug_UnloadModule neither the base nor the names in the format lists may be touched.
            plug_FreeFileTypes(base);
            for (const SaverKind &k : kSavers) {
                os_Free(reinterpret_cast<void *>(base->words[k.listWord]));
                base->words[k.listWord] = 0;
            }
        }
        plug_UnloadModule(n->handle);
        os_Free(n);
        n = next;
    }
    // The nodes are gone, so the head must not point at them any longer. A later walk then finds
    // an empty list.
    plug_PluginList = nullptr;
    plug_FreeHooks();
    disp_RemoveDisplayAdapter();
}
