// The two blocks of run-time state that start-up allocates and every library reads: the player
// context (command-line results, paths, required plug-ins, sound and display switches, the final
// error text) and the applet settings (the compiled script, the declared objects, the display
// options). Both are zero-filled when allocated; start-up fills in the defaults noted below.
#pragma once

#include <cstdint>

struct DeclaredObject;
struct AppletRecord;
struct LinkedFile;
struct StringNode;

// An option the player does not know, or an .ini key that is no option, with its value.
struct UserArg {
    UserArg *next;
    char *name;
    char *value;  // NULL when none followed
};

struct PlayerContext {
    uint32_t isApplet;              // the opened file carries the plain-applet magic
    char appletPath[1024];          // the applet file; the program itself for a joined applet
    char programPath[1024];         // the program's own full path
    char appletArg[1024];           // the applet name exactly as the command line gave it
    char appletArgFullPath[1024];   // its absolute form
    char requiredPluginList[1024];  // plug-ins the applet header names, "a.mvp|b.mvp"
    uint32_t quiet;                 // no banner, no progress lines
    uint32_t noSound;
    uint32_t audioOpenSetting;      // 30 at start; handed to the audio output as it is
    char errorText[2048];           // the text of the error that ended the run
    UserArg *userArgs;              // in order of appearance
    uint32_t noUserDefaultDisplay;
    uint32_t allDisplays;
    uint32_t numChannels;           // 0: the sound library's default
    uint32_t forceSound;
    uint32_t overridePlacement;
    uint32_t unpackToFile;
    uint32_t legacyApplet;
    char *requirePluginsList;       // NUL-separated, ended by an empty name
    char *requireTags;
    char *skipPluginsList;          // NUL-separated, ended by an empty name
    uint32_t ancientApplet;
};

struct BackfillSpec {
    uint32_t kind;  // 0 none, 1 colour, 2 gradient, 3 texture brush, 4 picture
    int32_t startColor;
    int32_t endColor;
    int32_t pictureX;
    int32_t pictureY;
    int32_t brushId;
    uint32_t scalePicture;
    int32_t transparency;
    char file[1024];
    uint32_t hideTitleBar;  // the backfill covers the whole monitor
    uint32_t smoothScale;   // interpolate when the picture is scaled
};

// The display overrides of an applet (mode, screen size and depth, desktop, backfill) that go to
// declared display 1. Words 1 to 4 and the backfill's kind are -1 when not given.
struct DisplayOverrideRecord {
    int32_t word0;  // display mode, 0: not given
    int32_t word1;  // screen width
    int32_t word2;  // screen height
    int32_t word3;  // screen depth
    uint32_t word4; // desktop display
    BackfillSpec backfill;
    uint32_t extra; // hide the title bar
};

// One row of the application icon table: rows 0-9 normal images, 10-19 selected images, each
// run in the sizes 16 ... 1024 (width = height).
struct AppIconEntry {
    char *imageName;  // a ChunkName of the image inside the applet, or NULL
    uint32_t reserved;
    uint32_t width;
    uint32_t height;
    int32_t iconIndex;
    uint32_t flag;
    uint32_t recodeName;
    void *pixels;
};

struct AppletVersion {
    int32_t major;
    int32_t minor;
};

struct AppletSettings {
    uint8_t *script;
    uint32_t scriptSize;
    char title[256];
    char versionText[256];
    char copyright[256];
    char author[256];
    char description[256];
    char identifier[256];  // names the preferences file
    DeclaredObject *declaredObjects;
    AppletRecord *appletRecords;
    LinkedFile *linkedFiles;
    AppletVersion requiredVersion;  // 11.0 until the applet says otherwise

    // Display options; defaults in brackets. A negative size means that many percent.
    int32_t windowWidth;   // (0)
    int32_t windowHeight;  // (0)
    int32_t scaleWidth;    // (0)
    int32_t scaleHeight;   // (0)
    double scaleFactor;    // (1.0)
    int32_t monitor;       // (0), counted from 0
    uint32_t displayMode;  // (0: the applet's own choice)
    int32_t screenWidth;   // (-1: not given)
    int32_t screenHeight;  // (-1)
    int32_t screenDepth;   // (-1)
    BackfillSpec backfill;  // (kind 0, colours -1, picture at CENTER both ways, transparency -1)

    uint32_t hideTitleBar;
    uint32_t displayFlags;
    uint32_t displayFlags2;
    uint32_t versionChecks;
    char xServer[256];
    char audioDevice[256];
    uint32_t noMouseHook;

    // The desktop dialog layer: the toolkit was initialised; its thread runs (plug-ins ask).
    uint32_t gtkInitialised;
    uint32_t gtkThreadRunning;
};

// Process-wide player words that the options set (FORCEFLUSH and TEMPDIR go straight to the
// utilities and the OS layer, which keep those switches).
struct PlayerGlobals {
    StringNode *sysrootPaths;   // folders searched for "SYSROOT:" names and plug-ins
    uint32_t noDebugOutput;     // debug output and applet warnings suppressed
    uint32_t errorToStdout;     // the final error is printed instead of shown
    uint32_t formatError;
    int32_t errorExitCode;      // exit status after an error
    uint32_t debugTrace;        // every native call is printed: start-up hands it to the VM
    // The string mode that ENCODING chose (-1: not given, else an Encoding); the switch itself
    // happens when start-up recodes the stored paths.
    int32_t encodingOption;

    // The applet container's words.
    uint32_t isJoined{};            // an applet is joined to the program
    uint32_t joinedOffset{};        // its offset in the program file
    uint8_t *unpackedApplet{};      // an applet unpacked into memory
    uint32_t unpackedAppletSize{};
    uint32_t unpackedRefs{};        // readers of the unpacked applet (memory or temporary file)
    const char *appletTempFile{};   // the temporary file a compressed applet was unpacked into
    StringNode *deleteAtExit{};     // files deleted at shutdown
    uint32_t appletFlags{};         // the applet's AppletFlags
    int32_t appletWords[3]{};       // section 32's further words (-1, -1, 0 at start)
    uint32_t appletChannels{};      // section 32's channel count, 0: not given
    uint32_t appletSection21{};     // stored, not used on this platform
    char *appletPreviousDir{};      // the folder current before the applet's folder (os_Free)
    DisplayOverrideRecord displayOverride{};
    char defaultDisplayTitle[256]{};  // the title of the default display that the applet names
    char tempFolder[1024]{};        // the player's own temporary folder, empty until made
};

extern PlayerGlobals plr_Globals;
