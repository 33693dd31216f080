// The platform route of the requesters: the desktop dialog layer (run on a thread of its own) and
// the console prompts it falls back on. The parameters and answers are those of the dispatch
// operations in req.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "display/requester/req.h"

// ---- the desktop dialog layer ----

// Loads the dialog libraries once (a missing library only leaves the console prompts); 0. The
// first dialog does it (req_StartGtkThread).
int32_t req_LoadGtk();
// Stops the dialog thread and closes the libraries.
void req_UnloadGtk();
// 1 when dialogs can be shown now (loading the libraries and starting their thread when needed),
// 0 otherwise: the toolkit is missing or no X server can be reached.
int32_t req_StartGtkThread();

int32_t req_PlatformSystemRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                                  const char *buttons, int32_t iconKind, uint32_t callerFlag, int32_t *choice);
int32_t req_PlatformFileRequest(VMState *L, DisplayRecord *display, const char *title, const char *pattern,
                                int32_t mode, const char *path, const char *file, const FileFilter *filters,
                                uint32_t hideIcons, const RequesterGeometry *geometry, uint32_t callerFlag,
                                FileRequestResult *out);
int32_t req_PlatformPathRequest(VMState *L, DisplayRecord *display, const char *title, int32_t mode,
                                const char *path, const RequesterGeometry *geometry, uint32_t callerFlag, char **out);
int32_t req_PlatformStringRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                                  const char *defaultText, int32_t type, int32_t maxLength, uint32_t password,
                                  const RequesterGeometry *geometry, uint32_t callerFlag, char **out);
int32_t req_PlatformListRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                                const char *choices, int32_t active, const RequesterGeometry *geometry,
                                uint32_t callerFlag, int32_t *choice);
int32_t req_PlatformFontRequest(VMState *L, DisplayRecord *display, const char *title, const char *fontName,
                                int32_t size, const RequesterGeometry *geometry, uint32_t callerFlag,
                                FontRequestResult *out);
int32_t req_PlatformColorRequest(VMState *L, DisplayRecord *display, const char *title, int32_t initialColour,
                                 const RequesterGeometry *geometry, uint32_t callerFlag, int32_t *colour);

// ---- the console prompts ----
// They print to standard output and read whole lines from standard input; invalid answers ask
// again, the end of input answers as a cancel. Only running out of memory is an error (ERR_MEM).

int32_t req_ConsoleSystemRequest(const char *body, const char *buttons, int32_t *choice);
int32_t req_ConsoleListRequest(const char *body, const char *choices, int32_t *choice);
// type REQ_STRING_NUMERICAL takes digits only; maxLength 0: no limit. *out NULL at the end of
// input.
int32_t req_ConsoleStringRequest(const char *body, int32_t type, int32_t maxLength, char **out);
int32_t req_ConsoleFontRequest(FontRequestResult *out);
int32_t req_ConsoleColorRequest(int32_t *colour);
int32_t req_ConsoleFileRequest(const char *title, int32_t mode, FileRequestResult *out);
int32_t req_ConsolePathRequest(const char *title, int32_t mode, char **out);
// Asks for one file (wantFolder 0) or folder (1) name into the 1024-byte buffer: 1 when a name
// was given, 0 when cancelled (the buffer then starts with a line feed).
int32_t req_ConsoleAskPath(const char *title, int32_t mode, char *buffer, uint32_t wantFolder);

// Tests and fuzzing read the answers from another stream (NULL: standard input).
void req_SetConsoleInput(FILE *input);
