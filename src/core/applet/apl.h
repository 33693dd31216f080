// The applet container: plain and compressed applets, alone or joined to the program, the header
// probe that start-up runs before the libraries exist, the section parser that fills the applet
// settings, the declared-object records, and the items joined to the program.
//
// All numbers in the container are big-endian. Offsets inside an applet are relative to the
// applet's start in its file (the joined offset, or 0).
#pragma once

#include <cstdint>

#include "core/player/plr_context.h"

struct VMState;
struct FileHandle;

// ---------------------------------------------------------------------------------------------
// Records

// AppletFlags are bit numbers of the applet's flag word.
constexpr uint32_t APPLETFLAG_STARTDIR = 1u << 3;
constexpr uint32_t APPLETFLAG_NODEBUG = 1u << 4;
constexpr uint32_t APPLETFLAG_QUIET = 1u << 8;
constexpr uint32_t APPLETFLAG_OPTIONS = 1u << 9;
constexpr uint32_t APPLETFLAG_UNPACKTOFILE = 1u << 10;
constexpr uint32_t APPLETFLAG_LEGACY = 1u << 11;
constexpr uint32_t APPLETFLAG_QUIETDEFAULTON = 1u << 15;
constexpr uint32_t APPLETFLAG_QUIETDEFAULTOFF = 1u << 16;

// A named value handed to plug-ins (the "usertags" of option tables). One zeroed allocation per
// tag: the name and a string value lie inline behind the record. Freed with util_FreeNodeList.
#ifndef MV_USERTAG_DEFINED
#define MV_USERTAG_DEFINED
struct UserTag {
    UserTag *next;
    char *name;
    char *string;   // NULL for a number
    double number;  // 0 for a string
    uint32_t size;  // the string's length in bytes, 8 for a number
};
#endif

// The include map: which lines of the compiled script came from which source file.
struct AppletRecord {
    AppletRecord *next;
    int32_t firstLine;
    int32_t lastLine;
    int32_t sourceFirstLine;
    char sourceFile[1024];
    char chunkName[1024];
};

// A file linked into the applet. Names starting "::font:" are fonts.
struct LinkedFile {
    LinkedFile *next;
    char name[1024];
    char container[1024];  // the file that holds the applet
    uint32_t offset;       // relative to the applet's start
    int32_t size;
    uint8_t *buffer;       // freed with the list
};

enum DeclaredObjectType : uint32_t {
    DECL_BGPIC = 0,
    DECL_BRUSH = 1,
    DECL_ANIM = 2,
    DECL_MUSIC = 3,
    DECL_SAMPLE = 4,
    DECL_BUTTON = 5,
    DECL_KEY = 6,
    DECL_SPRITE = 7,
    DECL_FILE = 8,
    DECL_FONT = 9,
    DECL_DISPLAY = 10,
    DECL_VIDEO = 11,
    DECL_PLUGIN = 12,
    DECL_MENU = 13,
    DECL_WARNING = 14,
    DECL_ICONFILE = 15,
    DECL_ICON = 16,
    DECL_APPICONSET = 17,
    DECL_DIRECTORY = 18,
    DECL_PALETTEFILE = 19,
    DECL_CATALOG = 20,
    DECL_PALETTE = 21,
    DECL_FONT2 = 22,
    DECL_PLUGIN2 = 23,
    DECL_TYPECOUNT = 24,
};

struct DeclaredObject {
    DeclaredObject *next;
    uint32_t type;
    uint32_t id;
    uint32_t dataInApplet;  // data linked into the applet (or a directory/catalog without name)
    char *name;             // the declaration's text, NULL when nameSize is 0
    uint32_t nameOffset, nameSize, dataOffset, dataSize, extra1, extra2, line;
    void *typeData;         // a DisplayDesc for displays, four i16 for buttons, the readers' records
    char container[1024];   // the file that holds the applet
    char loader[256];
    char adapter[256];
    UserTag *tags;
};

// The button part of a declared button.
struct DeclaredButton {
    int16_t x, y, width, height;
};

// Reads the type part of a declared object from the applet file at its current position and
// hangs it on the record; frees it again (os_Free without one). Owning libraries install theirs
// at start-up with the rest of the type's row (core/apl_hooks.h); a type that has a part but no
// reader installed cannot be parsed (ERR_UNSUPPORTEDFEAT).
struct DeclaredTypeReader {
    int32_t (*read)(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor, const char *container,
                    uint32_t base);
    void (*free)(DeclaredObject *obj);
};
void apl_SetDeclaredTypeReader(uint32_t type, const DeclaredTypeReader *reader);  // NULL: none

// ---------------------------------------------------------------------------------------------
// The join block

constexpr uint32_t JOINBLOCK_NOTJOINED = 0xDEADC0DEu;

// Part of the program's initialised data; a joining tool finds it by its marker and patches the
// offset word (big-endian).
struct JoinBlock {
    char marker[32];
    uint8_t offset[4];  // 0xDEADC0DE when nothing is joined
    uint8_t magic1[4];  // 0xC0DECAFE
    uint8_t magic2[4];  // 0xC0CAC01A
    uint8_t zero[4];
    char text[64];      // empty in the player's own file
};
static_assert(sizeof(JoinBlock) == 112, "the join block's layout is fixed");

// The marker the joining tool searches for (31 characters and the zero). It is spelled out only
// in the block's initialiser, so it appears once in the program file.
#define JOINBLOCK_MARKER_TEXT "MarivellePlayer:joined-data@@@@"

// A new copy of the block (os_Free), NULL when out of memory.
JoinBlock *plr_CopyJoinBlock(const JoinBlock *block);
// The program's own block, read so that the compiler cannot fold the patched words.
const JoinBlock *plr_GetJoinBlock();
// The offset word of a block.
uint32_t plr_JoinBlockOffset(const JoinBlock *block);

// ---------------------------------------------------------------------------------------------
// Settings

void apl_InitSettings(AppletSettings *settings);
void apl_InitDisplayOptions(AppletSettings *settings);
void apl_InitBackfillSpec(BackfillSpec *backfill);
// Zeros, with words 1 to 4 and the backfill's kind -1 (not given).
void apl_InitDisplayOverride(DisplayOverrideRecord *rec);
// The settings block start-up keeps (set by apl_InitSettings).
AppletSettings *apl_GetSettings();
// Frees the script, the declared objects, the linked files and the applet records; unless keep
// is given, the block itself.
void apl_FreeSettings(AppletSettings *settings, uint32_t keep);

// ---------------------------------------------------------------------------------------------
// Probe, load, open, parse

// Reads the header flags before the libraries exist. Always 0.
int32_t apl_ProbeHeader(PlayerContext *ctx, uint32_t offset, uint32_t *quietOut, uint32_t *optionsOut,
                        uint32_t *unused, uint32_t *quietDefaultOut);
int32_t apl_LoadApplet(VMState *L, PlayerContext *ctx, AppletSettings *settings);
// packedSource (at least 1024 + 4 bytes) receives the packed container's path and, behind its
// first 1024 bytes, the u32 offset just behind the compressed stream.
int32_t apl_OpenContainer(PlayerContext *ctx, FileHandle **file, char *path, uint32_t size, uint32_t *offset,
                          PlayerContext *ctx2, char *packedSource);
constexpr uint32_t APL_PACKEDSOURCE_SIZE = 1024 + 4;
int32_t apl_ParseApplet(VMState *L, PlayerContext *ctx, FileHandle *file, const char *container, uint32_t base,
                        AppletSettings *settings, uint32_t mode, const char *packedSource);

// A NUL-terminated string; 0, ERR_STACK when it does not fit (size 0: no limit is checked, the
// caller's buffer must be big enough), ERR_READ at the end of the file.
int32_t apl_ReadCString(FileHandle *file, char *buffer, uint32_t size);
// An i16 length and the bytes; ERR_STACK when length >= size, ERR_READ on a short read.
int32_t apl_ReadShortString(FileHandle *file, char *buffer, uint32_t size);

// ---------------------------------------------------------------------------------------------
// Declared objects

int32_t apl_LoadObjectData(FileHandle *file, uint32_t base, DeclaredObject *obj, const char *containerPath);
// Appends a declaration made without the applet file. typeData (may be NULL) is copied as the
// type part when the type's row gives the size of its record. 0 for a display, else
// ERR_INTERNAL (the record is appended all the same); ERR_MEM.
int32_t apl_AddDeclaredObject(AppletSettings *settings, uint32_t type, uint32_t id, const char *name,
                              const char *loader, const char *adapter, UserTag *tags, const void *typeData);
int32_t apl_MakeObjectChunkName(PlayerContext *ctx, DeclaredObject *obj, char *buffer, int32_t size);
void apl_FreeDeclaredObject(DeclaredObject *obj);
void apl_FreeDeclaredObjects(DeclaredObject *list);
// Realises the declared objects before the script runs (core/apl_preload.h has the details).
int32_t apl_PreloadObjects(VMState *L, PlayerContext *ctx, AppletSettings *settings);

// ---------------------------------------------------------------------------------------------
// Joined items

// Extracts one group ("MVL!" libraries, "MVP!" plug-ins) at *offset into the player's temporary
// folder when its tag matches, leaving *offset behind the group's terminating empty name; a
// different tag leaves *offset as it is and gives 0.
int32_t apl_ExtractJoinedItems(const char *programPath, const char *tag, PlayerContext *ctx,
                               AppletSettings *settings, uint32_t *offset);
int32_t apl_UnpackJoinedPlugin(FileHandle *program, const char *targetName, uint32_t itemSize, uint8_t **memory,
                               uint32_t *memorySize);

// ---------------------------------------------------------------------------------------------
// Temporary files and the unpacked applet

// A new temporary file name (an empty file made unique in the temporary folder), remembered for
// deletion at shutdown; the copy kept in the list, NULL when none could be made.
const char *file_NewTempFileName();
// 1, or 0 when out of memory.
int32_t file_DeleteAtExit(const char *name);
// Shutdown: deletes every remembered file and forgets them.
void file_DeleteFilesAtExit();
// The player's own temporary folder (mkdtemp, mode 0700), made on first use: 0 or ERR_MEM /
// ERR_WRITEFILE.
int32_t apl_MakeTempFolder();
// Shutdown: removes the temporary folder with what the player put in it; links are not followed.
void apl_RemoveTempFolder();

// The unpacked applet lives while any reader needs it.
void apl_RetainUnpackedApplet();
// Drops one reference; the last one frees the memory copy or deletes the temporary file.
void apl_ReleaseUnpackedApplet();

// The application icon table (20 rows: normal images 0-9, selected images 10-19).
AppIconEntry *plr_GetAppIconTable();
void plr_FreeAppIconNames();

// Switches the script's strings to 8-bit while an applet is parsed. Start-up installs the full
// recoding of the stored paths; until it does, only the string mode is switched.
using AplRecodeHook = void (*)(VMState *L, PlayerContext *ctx, AppletSettings *settings);
void apl_SetRecodeHook(AplRecodeHook hook);
