// Start-up: the two blocks of run-time state, the VM, the services the lower layers reach
// through function pointers, the command line and the configuration files, and the library
// table walk. Then the applet is loaded and run, and shutdown frees everything in its order.
#include "core/player/plr_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/applet/apl_preload.h"
#include "vm/vm_do.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/events/evt_timer.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_libtable.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_options.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "display/disp_dbuf.h"
#include "display/disp_desc.h"
#include "display/disp_open.h"
#include "display/requester/req.h"
#include "display/requester/req_platform.h"
#include "image/icon.h"
#include "io/ipc.h"
#include "libs/locale/loc.h"
#include "plugins/plug.h"
#include "plugins/plug_manager.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_lib.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

constexpr int kMsgSelectApplet = 781;

// The product's one-line description under the banner.
constexpr const char *kBannerDescription = "The player of the Marivelle multimedia scripting platform";

// Set once plr_RecodeStoredPaths has converted the stored paths. A second pass could take Latin-1
// bytes that happen to form valid UTF-8 for UTF-8 and convert them again.
uint32_t g_recoded = 0;

// The desktop dialog layer's libraries are opened by its first dialog and closed with the platform.
constexpr EvtDialogHost kDialogHost = {nullptr, req_UnloadGtk};

// ---- services of the error system and the file layer ------------------------------------------

const char *findCommandName(const char *name)
{
    // The name comes back in the spelling of the registry row, not as the caller wrote it, and the
    // text belongs to that row. Libraries without commands are skipped; a row without a name ends
    // each table.
    for (const LibraryRegistryEntry *e = plr_GetLibraryRegistry(); e; e = e->next) {
        if (!e->commands)
            continue;
        for (const CommandRow *row = e->commands; row->name; row++)
            if (chr_StrCaseCmp(row->name, name) == 0)
                return row->name;
    }
    return nullptr;
}

// Walks the applet's include records one call at a time: previous is null for the first and after
// that the pointer returned last. Null means that the records have ended or that there are no
// settings.
const void *nextIncludeRecord(VMState *, const void *previous, ErrIncludeRecord *out)
{
    const AppletSettings *s = apl_GetSettings();
    if (!s)
        return nullptr;
    const AppletRecord *r =
        previous ? static_cast<const AppletRecord *>(previous)->next : s->appletRecords;
    if (!r)
        return nullptr;
    out->firstLine = r->firstLine;
    out->lastLine = r->lastLine;
    out->sourceFirstLine = r->sourceFirstLine;
    out->sourceFile = r->sourceFile;
    out->chunkName = r->chunkName;
    return r;
}

int32_t systemRequest(VMState *L, DisplayRecord *display, const char *title, const char *text,
                      const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice)
{
    return req_DoSystemRequest(L, display, title, text, buttons, iconKind, flags, choice);
}

// Picks the state for the reference helpers below, so that they also work with a null vm: the
// caller's own, else the one now running, else the main state.
VMState *registryState(VMState *vm)
{
    if (vm)
        return vm;
    return vm_Words().currentState ? vm_Words().currentState : plr_Run.mainState;
}

// index counts on the state registryState picks. The value is pushed again on top for aux_Ref, and
// the reference lives in the registry until releaseRef.
int32_t refStackValue(VMState *vm, int32_t index)
{
    VMState *L = registryState(vm);
    vm_PushValue(L, index);
    return aux_Ref(L, VM_REGISTRYINDEX);
}

int32_t refPointer(VMState *vm, void *pointer)
{
    VMState *L = registryState(vm);
    vm_PushLightUserdata(L, pointer);
    return aux_Ref(L, VM_REGISTRYINDEX);
}

// Reads back what refPointer stored. A reference to anything but light userdata gives null, and so
// does a negative one, which stands for no reference. The pointer is read before the pop, which
// leaves the stack as it was.
void *getPointer(VMState *vm, int32_t ref)
{
    VMState *L = registryState(vm);
    if (ref < 0)
        return nullptr;
    vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
    void *p = vm_Type(L, -1) == VT_LIGHTUSERDATA ? vm_ToUserdata(L, -1) : nullptr;
    vm_Pop(L, 1);
    return p;
}

void releaseRef(VMState *vm, int32_t ref)
{
    if (ref >= 0)
        aux_ReleaseRef(registryState(vm), VM_REGISTRYINDEX, ref);
}

uint32_t utf8Query()
{
    return chr_GetEncoding() == ENCODING_UTF8 ? 1 : 0;
}

// Hands the layers below the functions they need from this one. plr_Init calls it right after
// setting the main state, on which registryState falls back, and before its other steps.
void installServices(AppletSettings *settings)
{
    chr_SetCollateFunc(loc_CollateCompare);
    // The call trace prints through the player's console output (FORCEFLUSH, encoding).
    vm_SetPrintFunction(util_Print);
    os_SetEncodingQuery(utf8Query);

    ErrorServices es{};
    es.getRunTag = plr_GetRunTag;
    es.getUserErrorText = plr_GetUserErrorText;
    es.findCommandName = findCommandName;
    es.filePartEx = file_FilePartEx;
    es.parseChunkName = file_ParseChunkName;
    es.systemRequest = systemRequest;
    es.nextIncludeRecord = nextIncludeRecord;
    err_SetServices(&es);

    ErrorLibServices ls{};
    ls.setRunTags = plr_SetRunTags;
    ls.noDebugOutput = &plr_Globals.noDebugOutput;
    ls.registerLibraryName = plr_RegisterLibraryName;
    err_SetLibServices(&ls);

    FileRegistryOps ops{refStackValue, refPointer, getPointer, releaseRef};
    file_SetRegistryOps(&ops);
    file_SetErrorArgSink(err_SetStringArg);
    // The file layer walks and reads loader lists through the plug-in host; the line hook and
    // the event system reach the plug-ins' hooks and event types through it.
    plug_InstallFileLoaderHost();
    plug_InstallEventHost();

    plr_InstallVMServices(settings);
    apl_SetRecodeHook(plr_RecodeStoredPaths);
}

// Gives the file layer the current head of the path list. It must run again after any change that
// may replace the head: plr_Init does so after expanding the paths, plr_RecodeStoredPaths after
// converting them.
void publishSysrootPaths()
{
    FileContext fc{plr_Globals.sysrootPaths};
    file_SetContext(&fc);
}

// Without an applet on the command line the user picks one.
int32_t chooseAppletFile(VMState *L, PlayerContext *ctx)
{
    // Each step runs only while err is 0, and the filters and the result are freed on every way
    // out. A cancelled dialog becomes ERR_USERABORT, which plr_Shutdown turns into exit code 0
    // without a message.
    FileFilter *filters = nullptr;
    int32_t err = req_AddFileFilter(&filters, "Marivelle applets", "mva", nullptr, 0);
    if (!err)
        err = req_AddFileFilter(&filters, "All files", "*", nullptr, 0);
    FileRequestResult result{};
    const char *title = err_GetMessage(kMsgSelectApplet);
    if (!err)
        err = req_PlatformFileRequest(L, nullptr, title ? title : "", nullptr, 0, nullptr, nullptr, filters, 1,
                                      nullptr, 0, &result);
    req_FreeFilterList(filters);
    if (!err && !result.ok)
        err = ERR_USERABORT;
    if (!err) {
        util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, result.dir);
        file_AddPart(ctx->appletPath, result.files, sizeof ctx->appletPath);
    }
    req_FreeFileResult(&result);
    return err;
}

void printBanner()
{
    util_Print("MarivellePlayer %d.%d [Linux] [ppc]\n", 11, 0);
    util_Print("%s\n", kBannerDescription);
    util_Print(" \n");
}

// The option texts that the option words point into; they live until start-up ends.
struct OptionTexts {
    char *line = nullptr;
    char *ini = nullptr;
    ~OptionTexts()
    {
        plr_FreeOptionText(line);
        plr_FreeOptionText(ini);
    }
};

}  // namespace

// ---- start-up ------------------------------------------------------------------------------------

int32_t plr_Init(VMState *L, PlayerContext *ctx, AppletSettings *settings, int argc, char **argv)
{
    // A failing step returns at once without undoing the earlier ones: plr_Main passes the code to
    // plr_Shutdown, which frees what exists.
    plr_Run.mainState = L;
    installServices(settings);

    vm_SetRegistryPointer(L, "applet", settings);
    vm_SetRegistryPointer(L, "clargs", ctx);

    const time_t now = std::time(nullptr);
    std::srand(unsigned(now));
    srand48(long(now));
    util_InitCrc32();

    evt_RegisterHost(&kDialogHost);
    // The message ports' back end, in place before any script can open a port.
    evt_RegisterHost(ipc_PortHost());
    if (int32_t err = os_PlatformInit())
        return err;
    if (evt_InitThreadMessages() != 0)
        return ERR_SEMAPHORE;
    plr_Run.startSeconds = os_GetSeconds(0);
    evt_SetStartTime(plr_Run.startSeconds);
    // If one cannot be created, the rest stay null from plr_Run's zero initialisation, and
    // plr_Shutdown skips null entries.
    for (Mutex *&m : plr_Run.listMutexes) {
        m = os_CreateMutex();
        if (!m)
            return ERR_SEMAPHORE;
    }
    evt_SetInputQueueMutex(plr_Run.listMutexes[1]);
    evt_SetMainState(L);

    os_GetProgramPath(ctx->programPath, sizeof ctx->programPath, 0);
    char startDir[1024];
    plr_GetStartDir(startDir, sizeof startDir);

    apl_InitSettings(settings);
    apl_InitDisplayOptions(settings);
    ctx->audioOpenSetting = 30;

    const uint32_t joinOffset = plr_JoinBlockOffset(plr_GetJoinBlock());
    if (joinOffset != JOINBLOCK_NOTJOINED) {
        plr_Globals.isJoined = 1;
        plr_Globals.joinedOffset = joinOffset;
    }
    const bool joined = plr_Globals.isJoined != 0;

    char programFolder[1024];
    os_GetProgramFolder(programFolder, sizeof programFolder, 1);
    // A joined player does not read sysroot.conf; only the program folder is put in the list. The
    // paths are published as they stand now and again once the placeholders are expanded.
    if (int32_t err = plr_ReadSysrootConf(programFolder, joined ? 0 : 1, &plr_Globals.sysrootPaths))
        return err;
    publishSysrootPaths();

    OptionWord values[PLR_OPTION_WORDS];
    OptionTexts texts;
    int32_t err = plr_ParseCommandLine(argc, argv, ctx, values, joined ? 0 : 1, joined ? 1 : 0, &texts.line);
    // ERR_CONFIG from a player that is not joined leads to the file dialog, whose result replaces
    // the error. For a joined one it stays an error.
    if (err == ERR_CONFIG && !joined)
        err = chooseAppletFile(L, ctx);
    if (err) {
        // A broken command line is reported as the options read so far ask.
        plr_ApplyErrorOutputOptions(values);
        return err;
    }

    bool applyOptions = !joined;
    if (joined) {
        if (plr_Globals.joinedOffset != 0) {
            util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, ctx->programPath);
            // The offset is passed from the first extraction to the second and stored only when
            // both succeed, so the header probe below starts where they left it.
            uint32_t offset = plr_Globals.joinedOffset;
            if ((err = apl_ExtractJoinedItems(ctx->programPath, "MVL!", ctx, settings, &offset)))
                return err;
            if ((err = apl_ExtractJoinedItems(ctx->programPath, "MVP!", ctx, settings, &offset)))
                return err;
            plr_Globals.joinedOffset = offset;
        }
        uint32_t allowsOptions = 0;
        apl_ProbeHeader(ctx, plr_Globals.joinedOffset, nullptr, &allowsOptions, nullptr, nullptr);
        if (allowsOptions) {
            // The command line is parsed a second time, now with both switches on, so what the
            // first pass allocated goes first. The pointer is cleared because the destructor would
            // otherwise free the old text again if the second pass failed before setting it.
            plr_FreeUserArgs(ctx);
            plr_FreeOptionText(texts.line);
            texts.line = nullptr;
            if ((err = plr_ParseCommandLine(argc, argv, ctx, values, 1, 1, &texts.line))) {
                plr_ApplyErrorOutputOptions(values);
                return err;
            }
            char ini[1024];
            plr_GetIniPath(ctx->appletPath, ini, sizeof ini);
            if ((err = plr_ReadIniFile(ini, values, ctx, &texts.ini))) {
                plr_ApplyErrorOutputOptions(values);
                return err;
            }
            applyOptions = true;
        }
    }
    if (applyOptions && (err = plr_ApplyOptions(L, values, ctx, settings)))
        return err;
    vm_Words().callTraceOn = int(plr_Globals.debugTrace);

    if ((err = plr_ExpandSysrootPaths(&plr_Globals.sysrootPaths)))
        return err;
    publishSysrootPaths();

    // A joined applet runs without banner and progress lines. Otherwise the header can only add
    // quiet: an option that set it is not undone by a header with 0.
    if (joined) {
        ctx->quiet = 1;
    } else {
        uint32_t headerQuiet = 0;
        apl_ProbeHeader(ctx, 0, &headerQuiet, nullptr, nullptr, nullptr);
        if (!ctx->quiet)
            ctx->quiet = headerQuiet;
    }

    plr_SetRunTags(L, RUNTAG_QUIET, ctx->quiet, 0);
    if (!ctx->quiet)
        printBanner();

    file_InitDefaultDate();

    // Builds registry.inclevels = {count = 0}. With the table, "count" and 0 on the stack, -3 is
    // the table; the second vm_SetTable stores it under the key pushed first.
    vm_PushCString(L, "inclevels");
    vm_NewTable(L);
    vm_PushCString(L, "count");
    vm_PushNumber(L, 0);
    vm_SetTable(L, -3);
    vm_SetTable(L, VM_REGISTRYINDEX);
    vm_PushCString(L, "_g");
    vm_PushValue(L, VM_GLOBALSINDEX);
    vm_SetTable(L, VM_GLOBALSINDEX);

    return plr_WalkLibraryTable(L, plr_LibraryTable, PLR_LIBRARY_COUNT);
}

// ---- the 8-bit switch ------------------------------------------------------------------------------

void plr_RecodePathInPlace(char *path)
{
    // Text that is not valid UTF-8 is left alone, and so are null and empty strings. The bytes C3
    // A9 become the single E9, while plain ASCII stays the same.
    if (!path || !path[0])
        return;
    const uint32_t len = uint32_t(std::strlen(path));
    if (!chr_Utf8Validate(path, len, nullptr))
        return;
    char *converted = chr_Utf8ToLatin1Dup(path, len);
    if (!converted)
        return;
    // ISO-8859-1 is never longer than its UTF-8 form.
    std::memcpy(path, converted, std::strlen(converted) + 1);
    chr_FreeString(converted);
}

void plr_RecodeStoredPaths(VMState *L, PlayerContext *ctx, AppletSettings *settings)
{
    // Set on each call, ahead of the check, so the encoding holds even when the paths are already
    // converted.
    chr_SetEncoding(ENCODING_ISO8859_1);
    // The applet may ask for 8-bit strings and the ENCODING option too: the paths are
    // converted once.
    if (g_recoded)
        return;
    g_recoded = 1;

    // The conversion writes in place, so it works on a copy of the registry's string; storing the
    // result also sets the start line to 1.
    if (const char *script = vm_GetRegistryString(L, "script")) {
        if (script[0]) {
            std::string copy(script);
            std::vector<char> buf(copy.begin(), copy.end());
            buf.push_back(0);
            plr_RecodePathInPlace(buf.data());
            plr_SetScriptGlobals(L, buf.data(), 1);
        }
    }
    char dir[1024];
    plr_GetStartDir(dir, sizeof dir);
    if (dir[0]) {
        plr_RecodePathInPlace(dir);
        plr_SetStartDir(dir);
    }
    util_StrCopy(dir, sizeof dir, os_GetTempFolder());
    if (dir[0]) {
        plr_RecodePathInPlace(dir);
        os_SetTempFolder(dir);
    }
    if (ctx) {
        plr_RecodePathInPlace(ctx->programPath);
        plr_RecodePathInPlace(ctx->appletPath);
        plr_RecodePathInPlace(ctx->appletArg);
        // The script meets both forms of the applet argument; they must agree in encoding.
        plr_RecodePathInPlace(ctx->appletArgFullPath);
        if (ctx->requireTags && ctx->requireTags[0]) {
            const uint32_t len = uint32_t(std::strlen(ctx->requireTags));
            if (chr_Utf8Validate(ctx->requireTags, len, nullptr)) {
                // This text gets a new block, and the old one is freed only once the copy exists.
                // If an allocation fails, the old text stays.
                if (char *converted = chr_Utf8ToLatin1Dup(ctx->requireTags, len)) {
                    const size_t n = std::strlen(converted) + 1;
                    if (char *copy = static_cast<char *>(os_Alloc(uint32_t(n), 0))) {
                        std::memcpy(copy, converted, n);
                        os_Free(ctx->requireTags);
                        ctx->requireTags = copy;
                    }
                    chr_FreeString(converted);
                }
            }
        }
    }
    if (settings) {
        plr_RecodePathInPlace(settings->backfill.file);
        for (LinkedFile *f = settings->linkedFiles; f; f = f->next)
            plr_RecodePathInPlace(f->name);
    }
    // next is taken first because the node may be replaced. Names that the conversion leaves
    // unchanged, such as plain ASCII, keep their node.
    for (StringNode *n = plr_Globals.sysrootPaths; n;) {
        StringNode *next = n->next;
        if (n->text[0]) {
            std::vector<char> buf(n->text, n->text + std::strlen(n->text) + 1);
            plr_RecodePathInPlace(buf.data());
            if (std::strcmp(buf.data(), n->text) != 0)
                util_ReplaceStringNode(&plr_Globals.sysrootPaths, &n, buf.data());
        }
        n = next;
    }
    publishSysrootPaths();
    AppIconEntry *icons = plr_GetAppIconTable();
    for (int i = 0; i < 20; i++)
        if (icons[i].recodeName && icons[i].imageName)
            plr_RecodePathInPlace(icons[i].imageName);
    // Last, so that a plug-in asking for a path finds it converted.
    plug_CallHooks(L, PLUGHOOK_ENCODING8BIT, 0, 0);
}

// ---- small accessors -------------------------------------------------------------------------------

void plr_SetScriptGlobals(VMState *L, const char *file, int32_t line)
{
    vm_SetRegistryNumber(L, "beginline", line);
    vm_SetRegistryString(L, "script", file);
}

// A join block with offset 0 gives 0 here, although plr_Init treats such a player as joined.
uint32_t plr_IsAppletJoined()
{
    return plr_Globals.isJoined && plr_Globals.joinedOffset != 0 ? 1 : 0;
}

namespace {
// Written by the window system's back end when it starts; 1.0 without one.
double g_systemScale = 1.0;
}  // namespace

void os_SetSystemScale(double scale)
{
    // Zero, negative values and NaN all fail the comparison and give 1.0.
    g_systemScale = scale > 0 ? scale : 1.0;
}

void os_GetSystemScale(double *scale)
{
    *scale = g_systemScale;
}

void os_GetDisplayDPI(int32_t *x, int32_t *y)
{
    *x = 72;
    *y = 72;
}

// ---- the whole run -------------------------------------------------------------------------------

namespace {

struct ChunkOnce {
    const uint8_t *data;
    uint32_t size;
    uint32_t done;
};

// Reader for vm_Load: the first call delivers the whole script, and the next returns null with
// size 0 to end the input. An empty or missing script ends it at once. data must point to a
// ChunkOnce that lives through the load.
const char *plr_ReadChunkOnce(VMState *, void *data, size_t *size)
{
    ChunkOnce *c = static_cast<ChunkOnce *>(data);
    if (c->done || !c->data || c->size == 0) {
        *size = 0;
        return nullptr;
    }
    c->done = 1;
    *size = c->size;
    return reinterpret_cast<const char *>(c->data);
}

int32_t loadAndPrepare(VMState *L, PlayerContext *ctx, AppletSettings *settings)
{
    // The plug-ins that start with the player come before the applet is opened.
    int32_t err = plug_LoadStartupPlugins(L, ctx);
    if (err)
        return err;
    err = apl_LoadApplet(L, ctx, settings);
    if (err) {
        // This one code skips the "failed" line; the error itself is still returned.
        if (err != ERR_FILEEXIST)
            plr_PrintFailed();
        return err;
    }
    if (plr_Globals.encodingOption == ENCODING_ISO8859_1)
        plr_RecodeStoredPaths(L, ctx, settings);

    // Stays on if vm_Load fails, so the error that plr_Shutdown reports can carry file and line.
    // It is cleared again for the preparation steps and set once more for the run.
    plr_SetRunTags(L, RUNTAG_LINEINFO, 1, 0);
    ChunkOnce chunk{settings->script, settings->scriptSize, 0};
    if ((err = vm_Load(L, plr_ReadChunkOnce, &chunk, nullptr)))
        return err;

    // appletPreviousDir is the directory to return to. os_ChangeDir hands back a string in
    // previous that belongs to this code and is freed here.
    if (plr_Globals.appletFlags & APPLETFLAG_STARTDIR) {
        if (plr_Globals.appletPreviousDir) {
            char *previous = nullptr;
            if ((err = os_ChangeDir(plr_Globals.appletPreviousDir, &previous)))
                return err;
            os_Free(previous);
        }
    }
    if (plr_Globals.appletFlags & APPLETFLAG_NODEBUG)
        plr_Globals.noDebugOutput = 1;
    // 0 means the applet asks for no number, so the value in ctx stays.
    if (plr_Globals.appletChannels)
        ctx->numChannels = plr_Globals.appletChannels;

    plr_SetRunTags(L, RUNTAG_LINEINFO, 0, 0);
    if ((err = disp_ApplyCommandLineGeometry(&plr_Globals.displayOverride, 0, settings)))
        return err;
    if ((err = icon_LoadApplicationIcon(settings, ctx)))
        return err;
    plr_InstallLineHook(L);
    // The application icon, the applet's plug-ins, the declared objects and the start-up displays
    // come in the preloader's phases.
    if ((err = apl_PreloadObjects(L, ctx, settings)))
        return err;
    return disp_OpenStartupDisplays(L, 0);
}

}  // namespace

int32_t plr_RunScript(VMState *L)
{
    const EvtDisplayLayer *layer = evt_GetDisplayLayer();
    // Asked once before the run and kept, so that the timer thread is stopped exactly when it was
    // started, even if the answer changes while the script runs. A layer without this hook counts
    // as having no adapter.
    const bool adapter = layer->adapterInstalled && layer->adapterInstalled();
    if (adapter) {
        if (int32_t err = tmr_StartTimerThread())
            return err;
    }
    plr_Run.scriptRunning = 1;
    int32_t result = disp_RunMainChunk(L);
    plr_Run.scriptRunning = 0;
    if (adapter)
        tmr_StopTimerThread();
    return result;
}

int plr_Main(int argc, char **argv)
{
    plr_Run.argc = argc;
    plr_Run.argv = argv;
    // Both blocks pass to plr_Shutdown once the VM is open; before that, a failure frees them
    // here.
    auto *ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
    auto *settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    if (!ctx || !settings) {
        os_Free(ctx);
        os_Free(settings);
        std::fputs("Not enough memory.\n", stdout);
        return 0;
    }
    apl_InitSettings(settings);
    VMState *L = vm_OpenState();
    if (!L) {
        std::fputs("Not enough memory.\n", stdout);
        os_Free(ctx);
        os_Free(settings);
        return 0;
    }
    plr_Run.mainState = L;

    int32_t code = plr_Init(L, ctx, settings, argc, argv);
    if (!code)
        code = loadAndPrepare(L, ctx, settings);
    if (!code) {
        plr_SetRunTags(L, RUNTAG_LINEINFO, 1, 0);
        code = plr_RunScript(L);
        // A run that something outside the script ended with a failure is no quit.
        if (int32_t failure = evt_EndError(); failure && (code == 0 || code == ERR_USERABORT))
            code = failure;
        // End stops the interpreter through the end word as well as by its code.
        if (code == 0 && plr_Run.endCalled)
            code = ERR_USERABORT;
        // The script was ended on purpose: shutdown gets 0 and reports nothing, and its own result
        // is dropped for endExitCode, which is 0 unless it was set. After plr_SetEndExitCode(3)
        // plr_Main returns 3.
        if (code == ERR_USERABORT) {
            plr_Shutdown(0, L, ctx, settings);
            return plr_Run.endExitCode;
        }
    }
    // Errors from any stage come here, and so does a run that ended with 0. A file dialog
    // cancelled in plr_Init also arrives as ERR_USERABORT and gives 0, not endExitCode.
    return plr_Shutdown(code, L, ctx, settings);
}
