// The plug-in loader: one shared-object file becomes a loaded module. The module describes
// itself in its init entry point; the loader checks its name, the player version it needs and
// its capabilities, and looks up every entry point that those capabilities require, driven by
// the binary header's entry-point table. A module that fails leaves nothing behind: not its
// hooks, event types, default-list entries or file types, and no adapter slot that points into
// it once its code is unmapped.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "core/events/evt_handlers.h"
#include "core/events/evt_interval.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "display/desktop/clip.h"
#include "display/disp_adapter.h"
#include "display/requester/req.h"
#include "gfx/gfx_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_internal.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

#define MVP_ENTRY_ROW(cap, ext, word, symbol) {PLUGINCAPS_##cap, ext, word, #symbol},
constexpr PluginEntryPoint kEntryPoints[] = {MVP_ENTRY_POINTS(MVP_ENTRY_ROW)};
#undef MVP_ENTRY_ROW
constexpr uint32_t kEntryCount = sizeof kEntryPoints / sizeof kEntryPoints[0];

constexpr uint32_t kPathSize = 1024;
constexpr uint32_t kSymbolSize = 256;
constexpr int32_t kPlayerVersion = 11;
constexpr int32_t kPlayerRevision = 0;
constexpr char kSysroot[] = "SYSROOT:";
constexpr size_t kSysrootLength = sizeof kSysroot - 1;
constexpr const char *kReservedNames[] = {"default", "standard", "inbuilt", "marivelle", "system", "native"};

// Capabilities whose plug-ins join the default list when they load.
constexpr uint32_t kJoinAtLoad = PLUGINCAPS_IMAGE | PLUGINCAPS_ANIM | PLUGINCAPS_SOUND | PLUGINCAPS_VIDEO |
                                 PLUGINCAPS_ICON | PLUGINCAPS_FONT;
constexpr uint32_t kListCapabilities[] = {
    PLUGINCAPS_IMAGE,       PLUGINCAPS_ANIM,           PLUGINCAPS_SOUND, PLUGINCAPS_VIDEO, PLUGINCAPS_FILEADAPTER,
    PLUGINCAPS_DIRADAPTER,  PLUGINCAPS_NETWORKADAPTER, PLUGINCAPS_ICON,  PLUGINCAPS_FONT,  PLUGINCAPS_FILESYSADAPTER,
};

constexpr uint32_t bitIndex(uint32_t bit)
{
    uint32_t n = 0;
    while (bit > 1) {
        bit >>= 1;
        ++n;
    }
    return n;
}

uint32_t extensionWord(const PluginBase *base, uint32_t capability)
{
    return static_cast<uint32_t>(base->words[PLUGWORD_EXTENSIONS + bitIndex(capability)]);
}

// Whatever a plug-in may have installed in its init besides hooks, as it was before: the loader
// puts back any slot that the failing plug-in took.
struct InstalledBefore {
    PluginBase *timer;
    uint32_t timerFlags;
    PluginBase *ipc;
    uint32_t ipcFlags;
    PluginBase *requester;
    PluginBase *clipboard;
    PluginBase *display;
    bool hadDisplay;
    DisplayAdapter displayTable;
    EventTypeRecord *lastEventType;
};

void remember(InstalledBefore *b)
{
    b->timer = evt_GetTimerAdapter();
    b->timerFlags = evt_GetTimerAdapterFlags();
    b->ipc = evt_GetIPCAdapter();
    b->ipcFlags = evt_GetIPCAdapterFlags();
    b->requester = req_GetRequesterAdapter();
    b->clipboard = clip_GetClipboardAdapter();
    const DisplayAdapter *table = gfx_GetDisplayAdapter();
    b->hadDisplay = table != nullptr;
    b->displayTable = table ? *table : DisplayAdapter{};
    b->display = disp_GetDisplayAdapterPlugin();
    b->lastEventType = plugdetail::lastEventType();
}

void giveBack(const InstalledBefore &b, PluginBase *failed)
{
    if (evt_GetTimerAdapter() == failed)
        evt_RestoreTimerAdapter(b.timer, b.timerFlags);
    if (evt_GetIPCAdapter() == failed)
        evt_RestoreIPCAdapter(b.ipc, b.ipcFlags);
    if (req_GetRequesterAdapter() == failed)
        req_RestoreRequesterAdapter(b.requester);
    if (clip_GetClipboardAdapter() == failed)
        clip_RestoreClipboardAdapter(b.clipboard);
    PluginBase *display = b.display;
    disp_RestoreDisplayAdapter(failed, display, b.hadDisplay ? &b.displayTable : nullptr);
    // Their free and push functions lie in the code about to be unmapped.
    plugdetail::dropEventTypesAfter(b.lastEventType);
    for (uint32_t capability : kListCapabilities)
        plug_RemoveDefaultPlugin(failed, capability);
}

// File-type records are one allocation each, chained through their first word.
void freeFileTypes(PluginBase *base)
{
    void *record = reinterpret_cast<void *>(base->words[PLUGWORD_FILETYPES]);
    while (record) {
        void *next;
        std::memcpy(&next, record, sizeof next);
        os_Free(record);
        record = next;
    }
    base->words[PLUGWORD_FILETYPES] = 0;
}

// The load of one module in its steps; every failure goes through fail().
struct Load {
    const char *givenPath = "";
    char path[kPathSize];  // the plug-in path: absolute, or a SYSROOT: name
    PluginHandle *handle = nullptr;
    void *library = nullptr;
    PluginBase *base = nullptr;
    bool prefixed = false;
    bool hooksDisabled = false;
    InstalledBefore before{};

    // The name goes into a buffer of kSymbolSize bytes, prefixed when the plug-in is; plain
    // copies, since a load looks up a few hundred names.
    void *lookup(const char *symbol, char *name)
    {
        const size_t prefix = prefixed ? 4 : 0;
        size_t length = std::strlen(symbol);
        if (length > kSymbolSize - 1 - prefix)
            length = kSymbolSize - 1 - prefix;
        std::memcpy(name, "mvp_", prefix);
        std::memcpy(name + prefix, symbol, length);
        name[prefix + length] = 0;
        return dlsym(library, name);
    }

    void callClose()
    {
        if (base && base->words[PLUGWORD_CLOSEPLUGIN])
            reinterpret_cast<PluginCloseFn>(base->words[PLUGWORD_CLOSEPLUGIN])();
    }

    // code with its error argument (NULL keeps the one already set).
    int32_t fail(int32_t code, const char *argument, bool close)
    {
        if (close)
            callClose();
        if (hooksDisabled) {
            // Every earlier hook was disabled before init: the enabled ones are the plug-in's.
            plug_PurgeHooks(0);
            plug_DisableHooks(0);
            giveBack(before, base);
        }
        if (library)
            dlclose(library);
        if (base) {
            freeFileTypes(base);
            os_Free(base);
        }
        os_Free(handle);
        if (argument)
            err_SetStringArg(argument);
        return code;
    }

    int32_t failWithFilePart(bool close)
    {
        return fail(ERR_LOADPLUGIN, file_FilePartEx(givenPath), close);
    }

    // The file part of the plug-in path without its last four characters (the extension) names
    // the module, with or without a leading "_"; reserved names are refused.
    bool nameMatches() const
    {
        const char *module = reinterpret_cast<const char *>(base->words[PLUGWORD_MODULENAME]);
        if (!module)
            return false;
        char stem[kPathSize];
        std::memcpy(stem, path, sizeof stem);
        const size_t length = std::strlen(stem);
        stem[length >= 4 ? length - 4 : 0] = 0;
        const char *part = file_FilePart(stem);
        const bool matches =
            (part[0] == '_' && chr_StrCaseCmp(part + 1, module) == 0) || chr_StrCaseCmp(part, module) == 0;
        if (!matches)
            return false;
        for (const char *reserved : kReservedNames)
            if (chr_StrCaseCmp(module, reserved) == 0)
                return false;
        return true;
    }

    int32_t run(uint32_t *capabilitiesOut, PluginHandle **handleOut);
};

int32_t Load::run(uint32_t *capabilitiesOut, PluginHandle **handleOut)
{
    handle = static_cast<PluginHandle *>(os_Alloc(sizeof(PluginHandle), 1));
    if (!handle)
        return ERR_MEM;

    if (std::strncmp(givenPath, kSysroot, kSysrootLength) == 0) {
        std::snprintf(path, sizeof path, "%s", givenPath);
    } else {
        path[0] = 0;
        os_GetFullPath(givenPath, path, sizeof path);
    }

    // A SYSROOT: name is opened by the file layer, which knows the folders it stands for; when it
    // cannot, the dynamic loader fails on the name as given.
    char openName[kPathSize];
    std::snprintf(openName, sizeof openName, "%s", path);
    if (std::strncmp(path, kSysroot, kSysrootLength) == 0) {
        if (FileHandle *f = file_Open(path, FILEMODE_READ, nullptr, nullptr)) {
            char real[kPathSize] = "";
            if (file_GetHandlePath(f, real, sizeof real) && real[0])
                std::snprintf(openName, sizeof openName, "%s", real);
            file_Close(f);
        }
    }
    // The dynamic loader takes the system's form of the name.
    char utf8[kPathSize * 2];
    const char *name = openName;
    if (chr_GetEncoding() == ENCODING_ISO8859_1) {
        chr_Latin1ToUtf8(openName, utf8, static_cast<uint32_t>(std::strlen(openName)));
        name = utf8;
    }
    // An empty name would give the player's own program.
    library = name[0] ? dlopen(name, RTLD_LAZY) : nullptr;
    if (!library) {
        const char *why = name[0] ? dlerror() : nullptr;
        return fail(ERR_DLOPEN, why ? why : "", false);
    }

    base = static_cast<PluginBase *>(os_Alloc(sizeof(PluginBase), 1));
    if (!base)
        return fail(ERR_MEM, nullptr, false);

    char symbol[kSymbolSize];
    if (void *init = dlsym(library, "mvp_InitPlugin")) {
        prefixed = true;
        base->words[PLUGWORD_INITPLUGIN] = reinterpret_cast<uintptr_t>(init);
        base->words[PLUGWORD_CLOSEPLUGIN] = reinterpret_cast<uintptr_t>(dlsym(library, "mvp_ClosePlugin"));
    } else {
        base->words[PLUGWORD_INITPLUGIN] = reinterpret_cast<uintptr_t>(dlsym(library, "InitPlugin"));
        base->words[PLUGWORD_CLOSEPLUGIN] = reinterpret_cast<uintptr_t>(dlsym(library, "ClosePlugin"));
    }
    if (!base->words[PLUGWORD_INITPLUGIN] || !base->words[PLUGWORD_CLOSEPLUGIN]) {
        // Without both entry points the plug-in is not one: nothing of it is called.
        base->words[PLUGWORD_CLOSEPLUGIN] = 0;
        return failWithFilePart(false);
    }

    base->words[PLUGWORD_NEEDVERSION] = kPlayerVersion;
    base->words[PLUGWORD_NEEDREVISION] = kPlayerRevision;
    // Hooks of other plug-ins are not dispatched while this one initialises; what it registers
    // stays enabled, so that a failure knows which hooks are its own.
    remember(&before);
    plug_DisableHooks(1);
    hooksDisabled = true;

    auto init = reinterpret_cast<PluginInitFn>(base->words[PLUGWORD_INITPLUGIN]);
    if (init(base, plug_GetApi(), path) == 0)
        return failWithFilePart(false);

    if (!nameMatches())
        return failWithFilePart(true);

    const uint32_t capabilities = static_cast<uint32_t>(base->words[PLUGWORD_CAPABILITIES]);
    handle->capabilities = capabilities;
    const auto needVersion = static_cast<intptr_t>(base->words[PLUGWORD_NEEDVERSION]);
    const auto needRevision = static_cast<intptr_t>(base->words[PLUGWORD_NEEDREVISION]);
    if (needVersion > kPlayerVersion || (needVersion == kPlayerVersion && needRevision > kPlayerRevision)) {
        char text[48];
        std::snprintf(text, sizeof text, "%d.%d", static_cast<int>(needVersion), static_cast<int>(needRevision));
        return fail(ERR_NEWMVPLUGIN, text, true);
    }

    if (capabilities & PLUGINCAPS_EXTENSION) {
        auto getExtensions = reinterpret_cast<PluginGetExtensionsFn>(lookup("GetExtensions", symbol));
        // A missing GetExtensions is reported by the walk below, in table order.
        for (uint32_t n = 0; getExtensions && n < 32; ++n) {
            const uint32_t bit = 1u << n;
            if ((capabilities & bit) && bit != PLUGINCAPS_EXTENSION)
                base->words[PLUGWORD_EXTENSIONS + n] = getExtensions(bit, 0);
        }
    }

    for (uint32_t i = 0; i < kEntryCount; ++i) {
        const PluginEntryPoint &e = kEntryPoints[i];
        if (!(capabilities & e.capability))
            continue;
        if (!e.extension || (extensionWord(base, e.capability) & e.extension)) {
            void *entry = lookup(e.symbol, symbol);
            if (!entry)
                return fail(ERR_PLUGINSYMBOL, symbol, true);
            base->words[e.word] = reinterpret_cast<uintptr_t>(entry);
        }
        const bool blockEnds = i + 1 == kEntryCount || kEntryPoints[i + 1].capability != e.capability;
        if (blockEnds && (e.capability & kJoinAtLoad) && !(extensionWord(base, e.capability) & MVP_EXT_NODEFAULTLIST)) {
            if (int32_t err = plug_AddDefaultPlugin(base, e.capability))
                return fail(err, nullptr, true);
        }
    }

    if (!(capabilities & MVP_KNOWN_CAPABILITIES)) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", capabilities);
        return fail(ERR_PLUGINTYPE, text, true);
    }

    plug_DisableHooks(0);
    handle->base = base;
    handle->library = library;
    *capabilitiesOut = capabilities;
    *handleOut = handle;
    return 0;
}

}  // namespace

int32_t plug_LoadModule(const char *path, uint32_t *capabilities, PluginHandle **handle)
{
    Load load{};
    load.givenPath = path ? path : "";
    return load.run(capabilities, handle);
}

void plug_UnloadModule(PluginHandle *handle)
{
    if (!handle)
        return;
    if (PluginBase *base = handle->base) {
        if (base->words[PLUGWORD_CLOSEPLUGIN])
            reinterpret_cast<PluginCloseFn>(base->words[PLUGWORD_CLOSEPLUGIN])();
        os_Free(base);
    }
    if (handle->library)
        dlclose(handle->library);
    os_Free(handle);
}

PluginBase *plug_GetBase(const PluginHandle *handle)
{
    return handle ? handle->base : nullptr;
}

const PluginEntryPoint *plug_EntryPoints(uint32_t *count)
{
    if (count)
        *count = kEntryCount;
    return kEntryPoints;
}
