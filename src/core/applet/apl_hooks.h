// What the libraries lend the applet container: the hooks of the declared-object types and of
// the preloading phases, and the serializer of the preferences file. The container never names
// a library; each owner fills its slots at start-up (its library init) and empties them at its
// shutdown. Every table is fixed: the per-type rows are indexed by DeclaredObjectType, the
// services are single slots, and the order they are called in is the preloader's own.
//
// An empty slot answers as a library that is not built yet: nothing is realised, nothing is
// started, a required plug-in is found nowhere.
#pragma once

#include <cstdint>

#include "core/applet/apl.h"

struct VMState;
struct FileHandle;
struct BackfillSpec;

// ---------------------------------------------------------------------------------------------
// Per declared-object type

// What the realisation of one declaration is handed while preloading.
struct DeclaredPreload {
    PlayerContext *ctx;
    AppletSettings *settings;
    DeclaredObject *obj;
    const char *command;      // the command the declaration is realised with ("LoadBrush" ...), NULL for displays
    const char *fileArg;      // its name or the ChunkName of its linked data, NULL for displays
    uint32_t *release;        // cleared when the object reads the applet's data after preloading
    uint32_t bgpic1Declared;  // displays: the applet declares BGPic 1
    uint32_t pluginRequests;  // displays: what the required plug-ins asked for while they loaded
};

// Realises the declaration; 0 or the code of the command it ran. A raise inside is caught by the
// preloader and becomes the declaration's error.
using DeclaredPreloadFn = int32_t (*)(VMState *L, const DeclaredPreload *job);

// One row of the table: the type part's reader, the realisation, and the size of the type part
// record that apl_AddDeclaredObject copies for a declaration made without the applet file.
struct DeclaredTypeHooks {
    DeclaredTypeReader reader;
    DeclaredPreloadFn preload;
    uint32_t typeDataSize;
};
// Fills the row of the type (NULL: the empty row). apl_SetDeclaredTypeReader (core/apl.h) sets
// the reader alone and leaves the rest of the row.
void apl_SetDeclaredTypeHooks(uint32_t type, const DeclaredTypeHooks *hooks);

// ---------------------------------------------------------------------------------------------
// Services of the preloading phases, in the order preloading calls them

// The icon library: the application icon built from the rows of the application icon table that
// carry an image (called only when one does). 0 or its error.
struct AplIconService {
    int32_t (*buildApplicationIcon)();
};
void apl_SetIconService(const AplIconService *service);  // NULL: none

// The plug-in host. The required plug-ins load in list order while adapters may be installed.
struct AplPluginService {
    // Loads the plug-in a declaration of type 12 requires, or, for type 23, acts on it only when
    // it is loaded already; *requests receives the word its RequirePlugin entry answered. 0, or
    // an error code with the plug-in's name as its argument.
    int32_t (*requirePlugin)(VMState *L, PlayerContext *ctx, DeclaredObject *obj, uint32_t *requests);
    // Offered after each required plug-in while the script's strings are 8-bit.
    void (*stringsAre8Bit)(VMState *L);
};
void apl_SetPluginService(const AplPluginService *service);  // NULL: none

// The text library: the fonts start once the plug-ins are loaded. 0 or its error.
struct AplFontService {
    int32_t (*initFonts)();
};
void apl_SetFontService(const AplFontService *service);  // NULL: none

// The display library: the default display, the command-line display options, and the applet
// sections that describe the default display.
struct AplDisplayService {
    // Adds declared display 1, titled when title is not empty. 0 or ERR_MEM.
    int32_t (*addDefaultDisplay)(AppletSettings *settings, const char *title);
    // Carries the command-line display options into the declared displays.
    void (*applyOptions)(AppletSettings *settings, PlayerContext *ctx);
    // Reads a default-display section (3, 5, 6, 18-20, 24, 25, 28, 30) at the file's position and
    // applies it to declared display 1, added with title first when there is none.
    int32_t (*readDefaultDisplaySection)(FileHandle *file, AppletSettings *settings, uint8_t section,
                                         const char *title);
    // Reads a backfill description of an applet of that version.
    int32_t (*readBackfill)(FileHandle *file, int32_t major, int32_t minor, BackfillSpec *backfill);
};
void apl_SetDisplayService(const AplDisplayService *service);  // NULL: none

// The graphics core's image cache: declared images that load the same file share one load,
// and the cache is flushed once preloading is over.
struct AplImageCacheService {
    void (*flagSharedImages)(AppletSettings *settings);
    void (*flushCache)();
};
void apl_SetImageCacheService(const AplImageCacheService *service);  // NULL: none

// ---------------------------------------------------------------------------------------------
// The serializer of the preferences file (the serialize library)

struct AplPrefsSerializer {
    // 1 when the name selects the built-in table stream.
    int32_t (*isInbuilt)(const char *name);
    // The entries of the table at index in the built-in stream at the file's position.
    int32_t (*writeItems)(VMState *L, int32_t index, FileHandle *file);
    // Reads the built-in stream at the file's position into the table on the stack top.
    int32_t (*readItems)(VMState *L, FileHandle *file);
    // The table at index through the named serializer into the file.
    int32_t (*writeWith)(VMState *L, int32_t index, const char *name, UserTag *userTags, FileHandle *file);
    // The named serializer's form in the file read into the table on the stack top.
    int32_t (*readWith)(VMState *L, const char *name, UserTag *userTags, FileHandle *file);
};
void apl_SetPrefsSerializer(const AplPrefsSerializer *serializer);  // NULL: none
