// Shutdown: every library's free-all routine in its fixed order, then the error that ended the
// run (printed or shown), then the VM, the plug-ins, the temporary files and the platform.
#include <cstdio>
#include <cstring>

#include "core/applet/apl.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_libtable.h"
#include "core/player/plr_options.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "display/requester/req.h"
#include "plugins/plug.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

constexpr int kMsgError = 402;

// The error goes out after the free-alls, so that nothing a library prints on its way out
// comes behind it. Script texts are copied, never used as formats.
void reportError(VMState *L, int32_t code, PlayerContext *ctx)
{
    const char *file = nullptr;
    int32_t line = 0;
    err_FormatError(L, code, ctx->errorText, sizeof ctx->errorText, &file, &line);
    // "---" is what the location reports for a script of an applet without an include record
    // that covers the line: no file is known then.
    const bool haveFile = file && file[0] && std::strcmp(file, "---") != 0;
    if (plr_Globals.errorToStdout) {
        // Through the console output like every other line, so that the text of a script of
        // 8-bit strings reaches the terminal as UTF-8.
        std::fflush(stdout);
        if (plr_Globals.formatError) {
            if (haveFile)
                util_Print("\n@_mverror%d:%s*%s\n", line, file, ctx->errorText);
            else
                util_Print("\n@_mverror0:\"\"*%s\n", ctx->errorText);
        } else if (haveFile) {
            util_Print("\n%s:%d: %s\n", file, line, ctx->errorText);
        } else {
            const char *label = err_GetMessage(kMsgError);
            util_Print("\n%s: %s\n", label ? label : "Error", ctx->errorText);
        }
        std::fflush(stdout);
        return;
    }
    err_ShowErrorRequester(L, ctx->errorText, 0, 2);
}

}  // namespace

int plr_Shutdown(int32_t code, VMState *L, PlayerContext *ctx, AppletSettings *settings)
{
    plr_Run.shuttingDown = 1;
    evt_SetShuttingDown(1);
    plr_FreeAppIconNames();

    plr_SetRunTags(L, RUNTAG_PRELOADING, 0, RUNTAG_QUIET, ctx->quiet, 0);
    // Declarations left by a failed preload are freed while their libraries still lend the
    // applet container their hooks: the free-alls take them back.
    if (settings) {
        apl_FreeDeclaredObjects(settings->declaredObjects);
        settings->declaredObjects = nullptr;
    }
    plr_RunFreeAlls(L);
    // The event library's free-all closed the message ports and their library.
    evt_UnregisterHost<EvtPortHost>();

    plr_FreeOptionLists(ctx);
    plr_FreeUserArgs(ctx);
    os_Free(plr_Globals.appletPreviousDir);
    plr_Globals.appletPreviousDir = nullptr;

    if (code > 0 && code != ERR_USERABORT)
        reportError(L, code, ctx);

    // The requester library closes the dialog libraries; the platform's shutdown finds them gone.
    evt_UnregisterHost<EvtDialogHost>();
    req_Shutdown(L);
    plr_FreeLibraryRegistry();
    apl_FreeSettings(settings, 0);
    plug_FreeLibraryPlugins(L);
    vm_CloseState(L);
    plr_Run.mainState = nullptr;
    evt_SetMainState(nullptr);
    plug_RemoveFileLoaderHost();
    plug_RemoveEventHost();
    plug_UnloadAll();

    apl_RemoveTempFolder();

    evt_SetInputQueueMutex(nullptr);
    for (Mutex *&m : plr_Run.listMutexes) {
        if (m)
            os_FreeMutex(m);
        m = nullptr;
    }
    os_Free(ctx);
    file_DeleteFilesAtExit();
    if (plr_Globals.unpackedApplet || plr_Globals.appletTempFile) {
        plr_Globals.unpackedRefs = 1;
        apl_ReleaseUnpackedApplet();
    }
    plr_Globals.sysrootPaths = static_cast<StringNode *>(util_FreeList(plr_Globals.sysrootPaths));
    file_SetContext(nullptr);
    evt_FreeThreadMessages();
    os_PlatformShutdown();
    // GetKey leaves the terminal in raw mode; the user's terminal comes back as it was.
    os_SetConsoleRawMode(0);
    std::fflush(stdout);

    return code == 0 || code == ERR_USERABORT ? 0 : plr_Globals.errorExitCode;
}
