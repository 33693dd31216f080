// The error system: the text of every error code, the two error arguments that fill a message's
// placeholder, where an error happened (file, line, function) as the user sees it, the error
// requester, and the raise that the interpreter and the command layer use.
//
// Everything here is process-wide and belongs to the main thread.
#pragma once

#include <stdint.h>

#include "vm/err/err_codes.h"
#include "vm/vm.h"

struct DisplayRecord;
struct MemoryFile;

// ---- process-wide words ------------------------------------------------------------------------

enum {
    ERRWORDS_ARGSIZE = 1024,        // the string argument holds at most 1023 characters
    ERRWORDS_SOURCESIZE = 1024,
    ERRWORDS_FUNCTIONSIZE = 128,
    ERRWORDS_TEXTSIZE = 1024,       // what callers usually give err_GetErrorText
};

// The error arguments and the error location. The failing code stores the argument its message
// needs before it returns or raises the code; nothing clears the arguments. The location's line
// is the VM's process-wide current-line word (vm_Words().currentLine, -1 when unknown).
struct ErrorWords {
    char stringArg[ERRWORDS_ARGSIZE];
    int32_t numberArg;
    char currentSource[ERRWORDS_SOURCESIZE];      // chunk name of the innermost script frame, "?" at start
    char currentFunction[ERRWORDS_FUNCTIONSIZE];  // "----" at start and after each reset
};

extern ErrorWords err_words;
inline ErrorWords &err_Words() { return err_words; }

// ---- services of higher subsystems ---------------------------------------------------------------
//
// The VM depends on no other subsystem. What the error system needs from the player core, the
// file layer, the applet container and the requester library it reaches through this one record
// of function pointers, which start-up fills once (err_SetServices) before the script runs:
//
//   getRunTag          plr_GetRunTag              (core/plr_runtags.h)
//   getUserErrorText   plr_GetUserErrorText       (core/plr_libregistry.h)
//   findCommandName    a lookup over the library registry's command tables
//   filePartEx         file_FilePartEx            (core/file.h)
//   parseChunkName     file_ParseChunkName        (core/file.h)
//   systemRequest      req_DoSystemRequest        (display/req.h)
//   nextIncludeRecord  a walk over the applet's AppletRecord list (the include map)
//
// A member left NULL keeps its default, so a VM runs on its own (tests, tools):
//   getRunTag          the start values: ExitOnError 1, every other tag 0
//   getUserErrorText   no script-defined texts
//   findCommandName    no command tables: natives keep the name the script used
//   filePartEx         the same rule as the file layer's, on the text alone
//   parseChunkName     the text forms only (no check that an "S" name is still registered)
//   systemRequest      the requester's text on standard error
//   nextIncludeRecord  no include map

// One record of the applet's include map, as the error system reads it: lines firstLine to
// lastLine of the compiled chunk chunkName came from sourceFile, starting there at line
// sourceFirstLine + 1. The pointers stay valid while the applet is loaded.
struct ErrIncludeRecord {
    int32_t firstLine;
    int32_t lastLine;
    int32_t sourceFirstLine;
    const char *sourceFile;
    const char *chunkName;
};

struct ErrorServices {
    uint32_t (*getRunTag)(uint32_t tag);
    const char *(*getUserErrorText)(int32_t code);
    // The command table's spelling of a command name compared without regard to case; NULL when
    // no registered library has such a command.
    const char *(*findCommandName)(const char *name);
    const char *(*filePartEx)(const char *name);
    int32_t (*parseChunkName)(const char *name, void **memory, uint32_t *offset, uint32_t *size, char *source,
                              int32_t sourceSize, char *enclosing, int32_t enclosingSize, char *extension,
                              int32_t extensionSize, MemoryFile **registered);
    int32_t (*systemRequest)(VMState *L, DisplayRecord *display, const char *title, const char *text,
                             const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice);
    // Fills *out with the include record after previous (NULL: the first one) and returns an
    // opaque handle of it for the next call; NULL past the last one or when there is no applet.
    const void *(*nextIncludeRecord)(VMState *L, const void *previous, ErrIncludeRecord *out);
};

// Installs the services; NULL members, or a NULL record, take the defaults.
void err_SetServices(const ErrorServices *services);
// The services in use (defaults filled in).
const ErrorServices &err_Services();

// ---- texts ----------------------------------------------------------------------------------------

// The text of the row with that message id, NULL when none.
const char *err_GetMessage(int32_t messageId);
// Bounded copy (at most 1023 characters); NULL stores the empty text.
void err_SetStringArg(const char *text);
void err_SetNumberArg(int32_t number);
// Writes the text of a code into buffer (always terminated when size is not 0), its placeholder
// filled from the error arguments. Every code yields a text; unknown ones "Unknown error code!".
void err_GetErrorText(int32_t code, char *buffer, uint32_t size);
// err_GetErrorText; then, when file or line is asked for, the current file and line while the
// line-info run tag is on, NULL and 0 otherwise. Returns buffer.
char *err_FormatError(VMState *L, int32_t code, char *buffer, uint32_t size, const char **file, int32_t *line);

// ---- the location ---------------------------------------------------------------------------------

// The file and line as the user sees them: for a script inside an applet (registry "script" is
// ":none:") through the applet's include map.
const char *err_GetCurrentFile(VMState *L);
int32_t err_GetCurrentLine(VMState *L);
// currentFunction := "----", current line := -1.
void err_ResetLocation();
// Fills the location from the call stack: the first real source, the name of the innermost named
// function, and the caller's line when none is known yet.
void err_RecordLocation(VMState *L);

// ---- showing and raising ---------------------------------------------------------------------------

// Shows an error in a message requester titled "MarivellePlayer" with its default button; with
// plain 0 and line info on, the body names the file, the line and the function. Returns the
// requester's result.
int32_t err_ShowErrorRequester(VMState *L, const char *text, int32_t plain, int32_t kind);
// Records code as the last error code. Returns 0 when the error is not to be thrown (ExitOnError
// off: the caller goes on as if the command had returned no results); otherwise it throws the
// code to the innermost protected run and does not return.
int32_t err_Raise(VMState *L, int32_t code);
