// Until the desktop dialogs exist no dialog library is loaded: every platform requester asks on
// the console, with the parameters its dialog would take.
#include "display/req_platform.h"

// Forwards each platform request straight to its console counterpart and hands that function's
// return code back unchanged. Parameters left unnamed, among them the VM state, the display record
// and the geometry, are dropped here, so they cannot influence the answer. The load, start and
// unload functions do nothing and no state is kept, so the requests depend on no earlier call.
int32_t req_LoadGtk()
{
    return 0;
}

// Loading acquires nothing, so there is nothing to release, and calling this repeatedly or without
// a load changes nothing.
void req_UnloadGtk() {}

int32_t req_StartGtkThread()
{
    return 0;
}

// The first string is dropped; only the body and the button text reach the console. The choice
// pointer is passed on unchecked.
int32_t req_PlatformSystemRequest(VMState *, DisplayRecord *, const char *, const char *body, const char *buttons,
                                  int32_t, uint32_t, int32_t *choice)
{
    return req_ConsoleSystemRequest(body, buttons, choice);
}

// The title is kept here because it is the only text forwarded. The filters are not, so nothing at
// this level holds the answer to them.
int32_t req_PlatformFileRequest(VMState *, DisplayRecord *, const char *title, const char *, int32_t mode,
                                const char *, const char *, const FileFilter *, uint32_t, const RequesterGeometry *,
                                uint32_t, FileRequestResult *out)
{
    return req_ConsoleFileRequest(title, mode, out);
}

int32_t req_PlatformPathRequest(VMState *, DisplayRecord *, const char *title, int32_t mode, const char *,
                                const RequesterGeometry *, uint32_t, char **out)
{
    return req_ConsolePathRequest(title, mode, out);
}

// Type and maxLength go through as given: any limit on the input has to be applied by the console
// function, not here.
int32_t req_PlatformStringRequest(VMState *, DisplayRecord *, const char *, const char *body, const char *,
                                  int32_t type, int32_t maxLength, uint32_t, const RequesterGeometry *, uint32_t,
                                  char **out)
{
    return req_ConsoleStringRequest(body, type, maxLength, out);
}

int32_t req_PlatformListRequest(VMState *, DisplayRecord *, const char *, const char *body, const char *choices,
                                int32_t, const RequesterGeometry *, uint32_t, int32_t *choice)
{
    return req_ConsoleListRequest(body, choices, choice);
}

// Only the result pointer is forwarded, so the console function learns none of the caller's text
// or settings through its arguments.
int32_t req_PlatformFontRequest(VMState *, DisplayRecord *, const char *, const char *, int32_t,
                                const RequesterGeometry *, uint32_t, FontRequestResult *out)
{
    return req_ConsoleFontRequest(out);
}

int32_t req_PlatformColorRequest(VMState *, DisplayRecord *, const char *, int32_t, const RequesterGeometry *,
                                 uint32_t, int32_t *colour)
{
    return req_ConsoleColorRequest(colour);
}
