// Requesters: the modal questions of the player (message boxes, text entry, file, folder, font,
// list and colour choosers). Every question goes through one dispatch operation per kind, which
// hands it to an installed requester-adapter plug-in that serves the kind, else to the platform's
// requester (a desktop dialog, or a prompt on the console). Main thread only.
#pragma once

#include <cstdint>

struct VMState;
struct DisplayRecord;
struct PluginBase;
struct CommandRow;
struct ConstantRow;

// Modes of FileRequest and PathRequest, icons of SystemRequest.
enum RequesterMode : int32_t {
    REQ_NORMAL = 0,
    REQ_MULTISELECT = 1,
    REQ_SAVEMODE = 2,
    REQ_GALLERY = 4,
    REQ_CAMERA = 5,
    REQ_HIDEICONS = 65536,
};
enum RequesterIcon : int32_t {
    REQICON_NONE = 0,
    REQICON_INFORMATION = 1,
    REQICON_ERROR = 2,
    REQICON_WARNING = 3,
    REQICON_QUESTION = 4,
};
// StringRequest types.
constexpr int32_t REQ_STRING_ALL = 0;
constexpr int32_t REQ_STRING_NUMERICAL = 3;

// The place and size a script asks for; x and y 200000 and sizes 0 leave it to the requester.
struct RequesterGeometry {
    int32_t x, y, width, height;
};
constexpr RequesterGeometry REQ_DEFAULT_GEOMETRY = {200000, 200000, 0, 0};

// One entry of a file request's filter list; the strings are allocated copies (os_Alloc).
struct FileFilter {
    FileFilter *next;
    char *description;
    char *filter;
    char *mimetype;
    int32_t hideFilter;
};
// Appends a filter with copies of the strings (mimetype may be NULL); 0 or ERR_MEM.
int32_t req_AddFileFilter(FileFilter **list, const char *description, const char *filter, const char *mimetype,
                          int32_t hideFilter);
void req_FreeFilterList(FileFilter *list);

// A file requester's answer. dir (with its trailing separator) and files (count names, each
// followed by a NUL) are allocated with os_Alloc and valid only when ok is 1; the caller frees
// both.
struct FileRequestResult {
    char *dir;
    char *files;
    uint32_t count;
    uint32_t ok;
};
void req_FreeFileResult(FileRequestResult *result);

// A font requester's answer; an empty family means cancelled.
struct FontRequestResult {
    char family[256];
    int32_t size;
    int32_t weight;
    int32_t slant;
    uint32_t underline;
    uint32_t strikeout;
    uint32_t bold;
    uint32_t italic;
    uint32_t color;
};
// Cleared, weight 80, slant 0: the state before every request.
void req_ClearFontResult(FontRequestResult *out);

// The names of font weights (kind 0) and slants (kind 1), synonyms in their fixed order; the
// text subsystem looks names up in the same table.
struct FontStyleName {
    const char *name;
    uint32_t kind;
    int32_t value;
};
constexpr int32_t REQ_FONTSTYLE_COUNT = 30;
extern const FontStyleName req_FontStyleNames[REQ_FONTSTYLE_COUNT];

// ---- dispatch operations ----
// display: the current display or NULL; callerFlag: 1 for script commands and the display
// library's mode list, 0 for plug-ins, the error requester and the display-mode question. Each
// returns 0 or an error code.

// Buttons: a "|"-separated list such as "OK|Cancel" (NULL shows the default button). *choice is
// the chosen button, counted from 1 left to right, the last one answering 0.
int32_t req_DoSystemRequest(VMState *L, DisplayRecord *display, const char *title, const char *text,
                            const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice);
// mode 0 to 2; pattern, path and file may be NULL or empty; filters may be NULL.
int32_t req_DoFileRequest(VMState *L, DisplayRecord *display, const char *title, const char *pattern, int32_t mode,
                          const char *path, const char *file, const FileFilter *filters, uint32_t hideIcons,
                          const RequesterGeometry *geometry, uint32_t callerFlag, FileRequestResult *out);
// *out: an allocated path (os_Alloc), NULL when cancelled.
int32_t req_DoPathRequest(VMState *L, DisplayRecord *display, const char *title, int32_t mode, const char *path,
                          const RequesterGeometry *geometry, uint32_t callerFlag, char **out);
// defaultText NULL: none. *out: an allocated text (os_Alloc), NULL when cancelled.
int32_t req_DoStringRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                            const char *defaultText, int32_t type, int32_t maxLength, uint32_t password,
                            const RequesterGeometry *geometry, uint32_t callerFlag, char **out);
// choices: NUL-terminated strings ended by an empty one. *choice from 0, -1 when cancelled.
int32_t req_DoListRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                          const char *choices, int32_t active, const RequesterGeometry *geometry, uint32_t callerFlag,
                          int32_t *choice);
int32_t req_DoFontRequest(VMState *L, DisplayRecord *display, const char *title, const char *fontName, int32_t size,
                          const RequesterGeometry *geometry, uint32_t callerFlag, FontRequestResult *out);
// initialColour 0xRRGGBB or -1; *colour 0xRRGGBB, -1 when cancelled.
int32_t req_DoColorRequest(VMState *L, DisplayRecord *display, const char *title, int32_t initialColour,
                           const RequesterGeometry *geometry, uint32_t callerFlag, int32_t *colour);

// ---- the requester adapter ----

// Installs the plug-in as the requester adapter with its RequesterAdapterFlags (kept in word 25
// of its PluginBase): ERR_WRONGUSAGE without the capability, ERR_SETADAPTER outside the
// adapter-install window or over an adapter that cannot be replaced.
int32_t req_SetRequesterAdapter(PluginBase *base, uint32_t flags);
PluginBase *req_GetRequesterAdapter();
// Puts back the adapter that served before (NULL: none; its flags are in its record) without the
// checks of installing one: the plug-in host, when a plug-in that installed itself fails to load.
void req_RestoreRequesterAdapter(PluginBase *base);
// Tests: forgets the adapter (req_ForgetAdapter), or it and the remembered paths.
void req_ForgetAdapter();
void req_ResetState();

// ---- the script library ----

extern CommandRow req_Commands[];
const ConstantRow *req_GetConstants();
// Registers the commands under "requester" and loads the desktop dialog layer; 0.
int32_t req_InitLibrary(VMState *L);
// Shutdown: unloads the desktop dialog layer.
void req_Shutdown(VMState *L);
