// Preloading the declared objects: the application icon, the required plug-ins inside the
// adapter-install window, the font engine, the default display and the command-line display
// options, every other object in declaration order, then the displays and the warnings. The
// phases and their order are the preloader's; what a step does is lent by the library that owns
// it (core/apl_hooks.h), and a step nobody lent does what it does without that library.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_internal.h"
#include "core/applet/apl_io.h"
#include "core/applet/apl_preload.h"
#include "core/player/plr_startup.h"
#include "core/files/file.h"
#include "core/player/plr_encodings.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

// Whatever way the plug-in phase ends, adapters may not be installed after it.
struct AdapterWindow {
    AdapterWindow() { plr_SetCanInstallAdapter(1); }
    ~AdapterWindow() { plr_SetCanInstallAdapter(0); }
    AdapterWindow(const AdapterWindow &) = delete;
    AdapterWindow &operator=(const AdapterWindow &) = delete;
};

void setLocation(const char *function, uint32_t line)
{
    util_StrCopy(err_Words().currentFunction, sizeof err_Words().currentFunction, function);
    vm_Words().currentLine = int32_t(line);
}

// The services below are engine code that may call into the VM; a raise inside one of them
// comes back here as its code instead of unwinding start-up.
struct ProtectedJob {
    int32_t (*run)(VMState *L, void *data);
    void *data;
};

int protectedBody(VMState *L)
{
    auto *job = static_cast<ProtectedJob *>(vm_ToUserdata(L, 1));
    vm_Remove(L, 1);
    return job->run(L, job->data);
}

int32_t runProtected(VMState *L, int32_t (*run)(VMState *, void *), void *data)
{
    ProtectedJob job{run, data};
    return vm_CPCall(L, protectedBody, &job);
}

struct RequireJob {
    PlayerContext *ctx;
    DeclaredObject *obj;
    uint32_t result;
};

// Without a plug-in host no plug-in is ever loaded: a plug-in the applet needs is found nowhere,
// and one it acts on only when it is loaded already is nothing to do.
int32_t requireWithoutHost(const DeclaredObject *obj, uint32_t *requests)
{
    *requests = 0;
    if (obj->type == DECL_PLUGIN2)
        return 0;
    char cut[256];
    util_StrCopy(cut, sizeof cut, file_FilePart(obj->name ? obj->name : ""));
    const size_t n = std::strlen(cut);
    if (n >= 4 && strcasecmp(cut + n - 4, ".mvp") == 0)
        cut[n - 4] = 0;
    util_StrCat(cut, sizeof cut, ".mvp");
    const int32_t version = int32_t(obj->extra1), revision = int32_t(obj->extra2);
    char arg[ERRWORDS_ARGSIZE];
    if (version == 0 && revision == 0)
        util_StrCopy(arg, sizeof arg, cut);
    else
        std::snprintf(arg, sizeof arg, "%s %d.%d", cut, version, revision);
    err_SetStringArg(arg);
    return ERR_REQUIREPLUGIN;
}

int32_t requireBody(VMState *L, void *data)
{
    auto *j = static_cast<RequireJob *>(data);
    const AplPluginService &plugins = apl_PluginService();
    if (!plugins.requirePlugin)
        return requireWithoutHost(j->obj, &j->result);
    return plugins.requirePlugin(L, j->ctx, j->obj, &j->result);
}

// The required plug-ins come first, in list order, while adapters may be installed.
int32_t requirePlugins(VMState *L, PlayerContext *ctx, AppletSettings *settings, uint32_t *pluginFlags)
{
    AdapterWindow window;
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next) {
        if (o->type != DECL_PLUGIN && o->type != DECL_PLUGIN2)
            continue;
        RequireJob job{ctx, o, 0};
        if (int32_t err = runProtected(L, requireBody, &job)) {
            plr_SetRunTags(L, RUNTAG_LINEINFO, 1u, 0u);
            setLocation(apl_PreloadCommandName(o->type), o->line);
            return err;
        }
        *pluginFlags |= job.result;
        if (chr_GetEncoding() != ENCODING_UTF8) {
            if (const auto announce = apl_PluginService().stringsAre8Bit)
                announce(L);
        }
    }
    return 0;
}

// What the container does itself for the types no library realises: the generic load command,
// buttons and keys; the rest is nothing to do without its library.
int32_t realiseInCore(VMState *L, const DeclaredPreload *j)
{
    DeclaredObject *o = j->obj;
    const int32_t id = int32_t(o->id);
    switch (o->type) {
    case DECL_MUSIC:
    case DECL_SAMPLE:
    case DECL_ICONFILE:
    case DECL_PALETTEFILE:
    case DECL_VIDEO:
        return apl_CallDeclaredCommand(L, j->command, j->fileArg, o);
    case DECL_BUTTON: {
        const DeclaredButton *b = static_cast<const DeclaredButton *>(o->typeData);
        if (!b)
            return ERR_INTERNAL;
        return aux_CallCommand(L, j->command, 0, 5, CALLARG_INT, id, CALLARG_INT, int32_t(b->x), CALLARG_INT,
                               int32_t(b->y), CALLARG_INT, int32_t(b->width), CALLARG_INT, int32_t(b->height));
    }
    case DECL_KEY:
        return aux_CallCommand(L, j->command, 0, 2, CALLARG_INT, id, CALLARG_STRING, o->name ? o->name : "");
    default:
        return 0;
    }
}

int32_t realiseBody(VMState *L, void *data)
{
    const auto *job = static_cast<const DeclaredPreload *>(data);
    if (const DeclaredPreloadFn preload = apl_DeclaredTypeRow(job->obj->type).preload)
        return preload(L, job);
    return realiseInCore(L, job);
}

bool inObjectPhase(uint32_t type)
{
    switch (type) {
    case DECL_DISPLAY:
    case DECL_PLUGIN:
    case DECL_WARNING:
    case DECL_APPICONSET:
    case DECL_PLUGIN2:
        return false;
    default:
        // Types without a realisation of their own (unknown numbers) are passed over.
        return apl_PreloadCommandName(type) != nullptr;
    }
}

// Every other object in list order, each with its command and line as the error location.
int32_t realiseObjects(VMState *L, PlayerContext *ctx, AppletSettings *settings, uint32_t *release)
{
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next) {
        if (!inObjectPhase(o->type))
            continue;
        const char *command = apl_PreloadCommandName(o->type);
        plr_SetRunTags(L, RUNTAG_QUIET, 1u, 0u);
        setLocation(command, o->line);
        char chunk[FILE_CHUNKNAME_SIZE];
        const char *fileArg = apl_DeclaredFileArgument(ctx, o, chunk, sizeof chunk);
        if (!fileArg)
            return ERR_MEM;
        // Files and videos read their linked data for as long as they live.
        if ((o->type == DECL_FILE || o->type == DECL_VIDEO) && o->dataSize != 0)
            *release = 0;
        DeclaredPreload job{ctx, settings, o, command, fileArg, release, 0, 0};
        if (int32_t err = runProtected(L, realiseBody, &job)) {
            // A raise inside the command recorded its own frame; the error belongs to the
            // declaration.
            setLocation(command, o->line);
            return err;
        }
        util_StrCopy(err_Words().currentFunction, sizeof err_Words().currentFunction, "----");
    }
    return 0;
}

// Displays after every other object, warnings with them in list order.
int32_t realiseDisplaysAndWarnings(VMState *L, PlayerContext *ctx, AppletSettings *settings, uint32_t bgpic1,
                                   uint32_t pluginFlags, uint32_t *release)
{
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next) {
        if (o->type == DECL_DISPLAY) {
            vm_Words().currentLine = int32_t(o->line);
            DeclaredPreload job{ctx, settings, o, nullptr, nullptr, release, bgpic1, pluginFlags};
            if (int32_t err = runProtected(L, realiseBody, &job))
                return err;
        } else if (o->type == DECL_WARNING) {
            // The text is an argument, never the format.
            if (!plr_Globals.noDebugOutput)
                util_Print("*** WARNING %s ***\n", o->name ? o->name : "");
        }
    }
    return 0;
}

bool iconTableHasImages()
{
    const AppIconEntry *rows = plr_GetAppIconTable();
    for (int i = 0; i < 20; i++)
        if (rows[i].imageName || rows[i].pixels)
            return true;
    return false;
}

}  // namespace

int32_t apl_PreloadObjects(VMState *L, PlayerContext *ctx, AppletSettings *settings)
{
    const int32_t savedLine = vm_Words().currentLine;
    // Every applet starts with the defaults of the mode it runs in, whatever a run before set.
    plr_ResetDefaultEncodings();

    if (iconTableHasImages()) {
        if (const auto build = apl_IconService().buildApplicationIcon)
            APL_TRY(build());
    }

    uint32_t display1 = 0, bgpic1 = 0;
    for (const DeclaredObject *o = settings->declaredObjects; o; o = o->next) {
        if (o->type == DECL_DISPLAY && o->id == 1)
            display1 = 1;
        if (o->type == DECL_BGPIC && o->id == 1)
            bgpic1 = 1;
    }
    uint32_t pluginFlags = 0;
    APL_TRY(requirePlugins(L, ctx, settings, &pluginFlags));

    if (const auto init = apl_FontService().initFonts)
        APL_TRY(init());

    const AplDisplayService &display = apl_DisplayService();
    if (!display1 && display.addDefaultDisplay)
        APL_TRY(display.addDefaultDisplay(settings, plr_Globals.defaultDisplayTitle));
    if (!ctx->noUserDefaultDisplay && display.applyOptions)
        display.applyOptions(settings, ctx);
    const AplImageCacheService &imageCache = apl_ImageCacheService();
    if (imageCache.flagSharedImages)
        imageCache.flagSharedImages(settings);

    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, RUNTAG_LINEINFO, 1u, 0u);
    // The unpacked applet may go once preloading is over, unless a reader stays: linked files
    // are opened by name at any time, and some objects read their data as long as they live.
    uint32_t release = settings->linkedFiles ? 0 : 1;
    APL_TRY(realiseObjects(L, ctx, settings, &release));
    APL_TRY(realiseDisplaysAndWarnings(L, ctx, settings, bgpic1, pluginFlags, &release));

    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, RUNTAG_QUIET, ctx->quiet, RUNTAG_LINEINFO, 0u, 0u);
    vm_Words().currentLine = savedLine;
    apl_FreeDeclaredObjects(settings->declaredObjects);
    settings->declaredObjects = nullptr;

    if (release)
        apl_ReleaseUnpackedApplet();
    if (imageCache.flushCache)
        imageCache.flushCache();
    return 0;
}
