/* The plug-in binary interface, valid as C and as C++: the record a plug-in fills (PluginBase),
 * the directory of tables it receives (PluginApi), the entry points the loader looks up for
 * each capability, the hook and event-type services of the system table, and the records image
 * and icon plug-ins exchange with the host. Plug-ins are built against this header alone.
 *
 * Every word that can hold a pointer is pointer-sized, so one header serves 32-bit and 64-bit
 * hosts; word and slot numbers keep their published numbering, which compiled plug-ins rely on. */
#ifndef MVP_PLUGIN_H
#define MVP_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Capabilities --------------------------------------------------------------------------- */

/* X(name, bit value) for every capability bit of word 0, lowest first. The player core keeps the
 * same numbers as PluginCaps (core/player/plugin_caps.h); C++ builds check that they agree. */
#define MVP_CAPABILITIES(X)                                                                        \
    X(CONVERT, 0x1) X(LIBRARY, 0x2) X(IMAGE, 0x4) X(ANIM, 0x8) X(SOUND, 0x10) X(VECTOR, 0x20)      \
    X(VIDEO, 0x40) X(SAVEIMAGE, 0x80) X(SAVEANIM, 0x100) X(SAVESAMPLE, 0x200) X(REQUIRE, 0x400)    \
    X(DISPLAYADAPTER, 0x800) X(TIMERADAPTER, 0x1000) X(REQUESTERADAPTER, 0x2000)                   \
    X(FILEADAPTER, 0x4000) X(DIRADAPTER, 0x8000) X(AUDIOADAPTER, 0x10000) X(EXTENSION, 0x20000)    \
    X(NETWORKADAPTER, 0x40000) X(SERIALIZE, 0x80000) X(ICON, 0x100000) X(SAVEICON, 0x200000)       \
    X(IPCADAPTER, 0x400000) X(FONT, 0x800000) X(FILESYSADAPTER, 0x1000000)                         \
    X(CLIPBOARDADAPTER, 0x2000000)

#ifndef __cplusplus
#define MVP_CAP_ENUM(name, value) PLUGINCAPS_##name = value,
enum PluginCaps { MVP_CAPABILITIES(MVP_CAP_ENUM) };
#undef MVP_CAP_ENUM
#endif

/* The bits that name a capability (0 to 25); a word without any of them is no plug-in. */
#define MVP_KNOWN_CAPABILITIES 0x3FFFFFFu

/* ---- The plug-in's record ------------------------------------------------------------------- */

/* 268 words, zeroed by the loader. Words 0 to 76 are the header, 77 to 267 entry points. Text
 * words point into the plug-in's own memory. */
#define PLUGINBASE_WORDS 268
typedef struct PluginBase {
    uintptr_t words[PLUGINBASE_WORDS];
} PluginBase;

enum PluginBaseWord {
    PLUGWORD_CAPABILITIES = 0,
    PLUGWORD_VERSION = 1,
    PLUGWORD_REVISION = 2,
    PLUGWORD_NEEDVERSION = 3,   /* the loader stores 11 and 0; the plug-in may raise them */
    PLUGWORD_NEEDREVISION = 4,
    PLUGWORD_DISPLAYNAME = 5,
    PLUGWORD_MODULENAME = 6,    /* must equal the file name without its extension */
    PLUGWORD_AUTHOR = 7,
    PLUGWORD_DESCRIPTION = 8,
    PLUGWORD_COPYRIGHT = 9,
    PLUGWORD_URL = 10,
    PLUGWORD_DATE = 11,
    PLUGWORD_SETTINGS = 12,
    PLUGWORD_HELPFILE = 13,
    PLUGWORD_FILETYPES = 15,    /* head of the plug-in's file-type list */
    PLUGWORD_DISABLED = 18,     /* 1: ignored everywhere */
    PLUGWORD_USERWORD = 19,
    PLUGWORD_DISPLAYADAPTERFLAGS = 24,
    PLUGWORD_REQUESTERADAPTERFLAGS = 25,
    /* Selection flag words of the capabilities with a default list. */
    PLUGWORD_SELECT_FILEADAPTER = 28,
    PLUGWORD_SELECT_DIRADAPTER = 30,
    PLUGWORD_SELECT_IMAGE = 31,
    PLUGWORD_SELECT_ANIM = 32,
    PLUGWORD_SELECT_SOUND = 33,
    PLUGWORD_SELECT_VIDEO = 34,
    PLUGWORD_SELECT_NETWORKADAPTER = 35,
    PLUGWORD_SELECT_ICON = 36,
    PLUGWORD_SELECT_FONT = 38,
    PLUGWORD_SELECT_FILESYSADAPTER = 39,
    PLUGWORD_EXTENSIONS = 40,   /* word 40 + n: extension flags of capability bit n */
    PLUGWORD_NAMEDONLY = 72,    /* joined a default list only because a loader list named it */
    PLUGWORD_LIBRARYINIT = 73,
    PLUGWORD_COMMANDSREGISTERED = 74,
    PLUGWORD_CONSTANTSREGISTERED = 75,
    PLUGWORD_REQUIRED = 76,     /* its RequirePlugin entry point has been called */
    PLUGWORD_INITPLUGIN = 77,
    PLUGWORD_CLOSEPLUGIN = 78,
    /* Image loader entry points; GetImageFormat only with extension bit 2. */
    PLUGWORD_ISIMAGE = 79,
    PLUGWORD_LOADIMAGE = 80,
    PLUGWORD_GETIMAGE = 81,
    PLUGWORD_FREEIMAGE = 82,
    PLUGWORD_TRANSFORMIMAGE = 83,
    PLUGWORD_GETIMAGEFORMAT = 84,
    /* Sound loader entry points. */
    PLUGWORD_OPENSTREAM = 94,
    PLUGWORD_CLOSESTREAM = 95,
    PLUGWORD_SEEKSTREAM = 96,
    PLUGWORD_STREAMSAMPLES = 97,
    PLUGWORD_GETSOUNDFORMATNAME = 98,
    /* Video decoder entry points. */
    PLUGWORD_OPENVIDEO = 107,
    PLUGWORD_CLOSEVIDEO = 108,
    PLUGWORD_NEXTPACKET = 109,
    PLUGWORD_FREEPACKET = 110,
    PLUGWORD_DECODEVIDEOFRAME = 111,
    PLUGWORD_DECODEAUDIOFRAME = 112,
    PLUGWORD_SEEKVIDEO = 113,
    PLUGWORD_FLUSHAUDIO = 114,
    PLUGWORD_FLUSHVIDEO = 115,
    PLUGWORD_GETVIDEOFRAMES = 116,
    PLUGWORD_GETVIDEOFORMAT = 117,
    /* Library plug-ins; 123 and 124 only with extension bit 1, 126 with bit 8. */
    PLUGWORD_GETBASETABLE = 118,
    PLUGWORD_GETCOMMANDS = 119,
    PLUGWORD_GETCONSTANTS = 120,
    PLUGWORD_INITLIBRARY = 121,
    PLUGWORD_FREELIBRARY = 122,
    PLUGWORD_GETLIBRARYCOUNT = 123,
    PLUGWORD_SETCURRENTLIBRARY = 124,
    PLUGWORD_PUSHUPVALUES = 126,
    /* Image saver; word 131 holds the saver format list the manager keeps. */
    PLUGWORD_REGISTERIMAGESAVER = 129,
    PLUGWORD_SAVEIMAGE = 130,
    PLUGWORD_IMAGESAVERFORMATS = 131,
    PLUGWORD_REGISTERANIMSAVER = 132,
    PLUGWORD_ANIMSAVERFORMATS = 137,
    PLUGWORD_REGISTERSAMPLESAVER = 138,
    PLUGWORD_SAVESAMPLE = 139,
    PLUGWORD_BEGINSAMPLESTREAM = 140,
    PLUGWORD_WRITESAMPLESTREAM = 141,
    PLUGWORD_FINISHSAMPLESTREAM = 142,
    PLUGWORD_SAMPLESAVERFORMATS = 143,
    PLUGWORD_REQUIREPLUGIN = 144,
    /* Requester adapter entry points. */
    PLUGWORD_REQ_SYSTEMREQUEST = 198,
    PLUGWORD_REQ_FILEREQUEST = 199,
    PLUGWORD_REQ_PATHREQUEST = 200,
    PLUGWORD_REQ_STRINGREQUEST = 201,
    PLUGWORD_REQ_LISTREQUEST = 202,
    PLUGWORD_REQ_FONTREQUEST = 203,
    PLUGWORD_REQ_COLORREQUEST = 204,
    PLUGWORD_REQ_FREEREQUEST = 205,
    PLUGWORD_GETEXTENSIONS = 230,
    /* Serializer entry points. */
    PLUGWORD_INITSERIALIZER = 236,
    PLUGWORD_FREESERIALIZER = 237,
    PLUGWORD_SERIALIZEITEM = 238,
    PLUGWORD_DESERIALIZEITEM = 239,
    /* Icon loader entry points; GetIconFormat only with extension bit 2. */
    PLUGWORD_LOADICON = 240,
    PLUGWORD_GETICONIMAGES = 241,
    PLUGWORD_FREEICON = 242,
    PLUGWORD_GETICONFORMAT = 243,
    /* Icon saver; word 246 holds its format list. */
    PLUGWORD_REGISTERICONSAVER = 244,
    PLUGWORD_SAVEICON = 245,
    PLUGWORD_ICONSAVERFORMATS = 246,
    /* Font entry points. */
    PLUGWORD_LOADFONT = 250,
    PLUGWORD_FREEFONT = 251,
    PLUGWORD_MEASURETEXT = 252,
    PLUGWORD_RENDERTEXT = 253,
    PLUGWORD_GETKERNING = 254,
    PLUGWORD_SETFONTSCALE = 255,
    PLUGWORD_GETFONTFORMAT = 256
};

/* ---- Entry points ----------------------------------------------------------------------------- */

/* X(capability, extension bit or 0, word, symbol) for every entry point the loader looks up, in
 * its lookup order: the capability blocks in this order, and within a block the order given (the
 * display adapter's differs from its word order). An entry with an extension bit is looked up
 * only when the capability's extension word has that bit. Prefixed plug-ins (those that export
 * mvp_InitPlugin) export every symbol as "mvp_" followed by the name. */
#define MVP_ENTRY_POINTS(X)                                                                        \
    X(EXTENSION, 0, 230, GetExtensions)                                                            \
    X(VECTOR, 0, 99, GetPathExtents) X(VECTOR, 0, 100, DrawPath) X(VECTOR, 0, 101, TranslatePath)  \
    X(VECTOR, 0, 102, GetCurrentPoint) X(VECTOR, 0, 103, CreateVectorFont)                         \
    X(VECTOR, 0, 104, FreeVectorFont) X(VECTOR, 0, 105, OpenFont) X(VECTOR, 0, 106, CloseFont)     \
    X(VIDEO, 0, 107, OpenVideo) X(VIDEO, 0, 108, CloseVideo) X(VIDEO, 0, 109, NextPacket)          \
    X(VIDEO, 0, 110, FreePacket) X(VIDEO, 0, 111, DecodeVideoFrame)                                \
    X(VIDEO, 0, 112, DecodeAudioFrame) X(VIDEO, 0, 113, SeekVideo) X(VIDEO, 0, 114, FlushAudio)    \
    X(VIDEO, 0, 115, FlushVideo) X(VIDEO, 0, 116, GetVideoFrames) X(VIDEO, 0, 117, GetVideoFormat) \
    X(LIBRARY, 0, 118, GetBaseTable) X(LIBRARY, 0, 119, GetCommands)                               \
    X(LIBRARY, 0, 120, GetConstants) X(LIBRARY, 0, 121, InitLibrary)                               \
    X(LIBRARY, 0, 122, FreeLibrary) X(LIBRARY, 1, 123, GetLibraryCount)                            \
    X(LIBRARY, 1, 124, SetCurrentLibrary) X(LIBRARY, 4, 125, GetHelpStrings)                       \
    X(LIBRARY, 8, 126, PushUpvalues)                                                               \
    X(CONVERT, 0, 127, GetScript) X(CONVERT, 0, 128, FreeScript)                                   \
    X(IMAGE, 0, 79, IsImage) X(IMAGE, 0, 80, LoadImage) X(IMAGE, 0, 81, GetImage)                  \
    X(IMAGE, 0, 82, FreeImage) X(IMAGE, 0, 83, TransformImage) X(IMAGE, 2, 84, GetImageFormat)     \
    X(ANIM, 0, 85, OpenAnim) X(ANIM, 0, 86, LoadFrame) X(ANIM, 0, 87, FreeFrame)                   \
    X(ANIM, 0, 88, GetFrameDelay) X(ANIM, 0, 89, CloseAnim) X(ANIM, 2, 90, GetFrame)               \
    X(ANIM, 2, 91, TransformFrame) X(ANIM, 2, 92, FreeVectorFrame) X(ANIM, 4, 93, GetAnimFormat)   \
    X(SOUND, 0, 94, OpenStream) X(SOUND, 0, 95, CloseStream) X(SOUND, 0, 96, SeekStream)           \
    X(SOUND, 0, 97, StreamSamples) X(SOUND, 0, 98, GetFormatName)                                  \
    X(SAVEIMAGE, 0, 129, RegisterImageSaver) X(SAVEIMAGE, 0, 130, SaveImage)                       \
    X(SAVEANIM, 0, 132, RegisterAnimSaver) X(SAVEANIM, 0, 133, BeginAnimStream)                    \
    X(SAVEANIM, 0, 135, WriteAnimFrame) X(SAVEANIM, 0, 136, FinishAnimStream)                      \
    X(SAVEANIM, 1, 134, BeginAnimStreamExt)                                                        \
    X(SAVESAMPLE, 0, 138, RegisterSampleSaver) X(SAVESAMPLE, 0, 139, SaveSample)                   \
    X(SAVESAMPLE, 1, 140, BeginSampleStream) X(SAVESAMPLE, 1, 141, WriteSampleStream)              \
    X(SAVESAMPLE, 1, 142, FinishSampleStream)                                                      \
    X(REQUIRE, 0, 144, RequirePlugin)                                                              \
    X(DISPLAYADAPTER, 0, 145, HandleEvents) X(DISPLAYADAPTER, 0, 146, WaitEvents)                  \
    X(DISPLAYADAPTER, 0, 147, ForceEventLoopIteration)                                             \
    X(DISPLAYADAPTER, 0, 150, DetermineBorderSizes) X(DISPLAYADAPTER, 0, 151, OpenDisplay)         \
    X(DISPLAYADAPTER, 0, 152, CloseDisplay) X(DISPLAYADAPTER, 0, 153, ChangeBufferSize)            \
    X(DISPLAYADAPTER, 0, 154, ShowHideDisplay) X(DISPLAYADAPTER, 0, 155, SizeMoveDisplay)          \
    X(DISPLAYADAPTER, 0, 156, SetDisplayTitle) X(DISPLAYADAPTER, 0, 157, ActivateDisplay)          \
    X(DISPLAYADAPTER, 0, 158, SetDisplayAttributes) X(DISPLAYADAPTER, 0, 159, CreatePointer)       \
    X(DISPLAYADAPTER, 0, 160, FreePointer) X(DISPLAYADAPTER, 0, 161, SetPointer)                   \
    X(DISPLAYADAPTER, 0, 162, ShowHidePointer) X(DISPLAYADAPTER, 0, 163, MovePointer)              \
    X(DISPLAYADAPTER, 0, 164, GetMousePos) X(DISPLAYADAPTER, 0, 165, GetQualifiers)                \
    X(DISPLAYADAPTER, 0, 166, BltBitMap) X(DISPLAYADAPTER, 0, 167, RectFill)                       \
    X(DISPLAYADAPTER, 0, 168, WritePixel) X(DISPLAYADAPTER, 0, 169, Line)                          \
    X(DISPLAYADAPTER, 0, 149, VWait) X(DISPLAYADAPTER, 0, 170, GetMonitorInfo)                     \
    X(DISPLAYADAPTER, 0, 171, FreeMonitorInfo) X(DISPLAYADAPTER, 0, 172, GrabScreenPixels)         \
    X(DISPLAYADAPTER, 0, 173, FreeGrabScreenPixels) X(DISPLAYADAPTER, 0, 186, AllocVideoBitMap)    \
    X(DISPLAYADAPTER, 0, 187, FreeVideoBitMap) X(DISPLAYADAPTER, 0, 188, ReadVideoPixels)          \
    X(DISPLAYADAPTER, 0, 189, FreeVideoPixels) X(DISPLAYADAPTER, 0, 190, DoVideoBitMapMethod)      \
    X(DISPLAYADAPTER, 0, 182, BeginDoubleBuffer) X(DISPLAYADAPTER, 0, 183, EndDoubleBuffer)        \
    X(DISPLAYADAPTER, 0, 184, Flip) X(DISPLAYADAPTER, 0, 185, Cls)                                 \
    X(DISPLAYADAPTER, 0, 191, AllocBitMap) X(DISPLAYADAPTER, 0, 192, FreeBitMap)                   \
    X(DISPLAYADAPTER, 0, 193, LockBitMap) X(DISPLAYADAPTER, 0, 194, UnLockBitMap)                  \
    X(DISPLAYADAPTER, 0, 195, GetBitMapAttr) X(DISPLAYADAPTER, 0, 148, Sleep)                      \
    X(DISPLAYADAPTER, 1, 174, AdapterMainLoop) X(DISPLAYADAPTER, 2, 175, SetPalette)               \
    X(DISPLAYADAPTER, 4, 176, SetMenuBar) X(DISPLAYADAPTER, 4, 177, SetMenuAttributes)             \
    X(DISPLAYADAPTER, 4, 178, GetMenuAttributes) X(DISPLAYADAPTER, 8, 179, SetTrayIcon)            \
    X(DISPLAYADAPTER, 16, 180, OpenPopupMenu) X(DISPLAYADAPTER, 32, 181, SetTrayMenu)              \
    X(TIMERADAPTER, 0, 196, RegisterTimer) X(TIMERADAPTER, 0, 197, FreeTimer)                      \
    X(REQUESTERADAPTER, 0, 198, SystemRequest) X(REQUESTERADAPTER, 0, 199, FileRequest)            \
    X(REQUESTERADAPTER, 0, 200, PathRequest) X(REQUESTERADAPTER, 0, 201, StringRequest)            \
    X(REQUESTERADAPTER, 0, 202, ListRequest) X(REQUESTERADAPTER, 0, 203, FontRequest)              \
    X(REQUESTERADAPTER, 0, 204, ColorRequest) X(REQUESTERADAPTER, 0, 205, FreeRequest)             \
    X(FILEADAPTER, 0, 206, FOpen) X(FILEADAPTER, 0, 207, FClose) X(FILEADAPTER, 0, 208, FRead)     \
    X(FILEADAPTER, 0, 209, FGetC) X(FILEADAPTER, 0, 210, FWrite) X(FILEADAPTER, 0, 211, FPutC)     \
    X(FILEADAPTER, 0, 212, FSeek) X(FILEADAPTER, 0, 213, FFlush) X(FILEADAPTER, 0, 214, FEof)      \
    X(FILEADAPTER, 0, 215, FStat) X(FILEADAPTER, 0, 216, Stat)                                     \
    X(DIRADAPTER, 0, 217, OpenDir) X(DIRADAPTER, 0, 218, CloseDir)                                 \
    X(DIRADAPTER, 0, 219, NextDirEntry) X(DIRADAPTER, 1, 220, RewindDir)                           \
    X(DIRADAPTER, 2, 221, StatDir)                                                                 \
    X(AUDIOADAPTER, 0, 222, OpenAudio) X(AUDIOADAPTER, 0, 223, CloseAudio)                         \
    X(AUDIOADAPTER, 0, 224, AllocAudioChannel) X(AUDIOADAPTER, 0, 225, FreeAudioChannel)           \
    X(AUDIOADAPTER, 0, 226, SetChannelAttributes) X(AUDIOADAPTER, 1, 227, StartAudioCapture)       \
    X(AUDIOADAPTER, 1, 228, GetAudioCapture) X(AUDIOADAPTER, 1, 229, StopAudioCapture)             \
    X(NETWORKADAPTER, 0, 231, OpenConnection) X(NETWORKADAPTER, 0, 232, CloseConnection)           \
    X(NETWORKADAPTER, 0, 233, GetConnectionInfo) X(NETWORKADAPTER, 0, 234, ReceiveData)            \
    X(NETWORKADAPTER, 0, 235, SendData)                                                            \
    X(SERIALIZE, 0, 236, InitSerializer) X(SERIALIZE, 0, 237, FreeSerializer)                      \
    X(SERIALIZE, 0, 238, SerializeItem) X(SERIALIZE, 0, 239, DeserializeItem)                      \
    X(ICON, 0, 240, LoadIcon) X(ICON, 0, 241, GetIconImages) X(ICON, 0, 242, FreeIcon)             \
    X(ICON, 2, 243, GetIconFormat)                                                                 \
    X(SAVEICON, 0, 244, RegisterIconSaver) X(SAVEICON, 0, 245, SaveIcon)                           \
    X(IPCADAPTER, 0, 247, CreateIPCPort) X(IPCADAPTER, 0, 248, FreeIPCPort)                        \
    X(IPCADAPTER, 0, 249, SendIPCMessage)                                                          \
    X(FONT, 0, 250, LoadFont) X(FONT, 0, 251, FreeFont) X(FONT, 0, 252, MeasureText)               \
    X(FONT, 0, 253, RenderText) X(FONT, 0, 254, GetKerning) X(FONT, 0, 255, SetFontScale)          \
    X(FONT, 0, 256, GetFontFormat)                                                                 \
    X(FILESYSADAPTER, 0, 257, ChangeDir) X(FILESYSADAPTER, 0, 258, GetCurDir)                      \
    X(FILESYSADAPTER, 0, 259, MakeDir) X(FILESYSADAPTER, 0, 260, DeleteFSObj)                      \
    X(FILESYSADAPTER, 0, 261, RenameFSObj) X(FILESYSADAPTER, 0, 262, MoveFSObj)                    \
    X(FILESYSADAPTER, 0, 263, SetFSObjAttributes)                                                  \
    X(CLIPBOARDADAPTER, 0, 264, SetClipboard) X(CLIPBOARDADAPTER, 0, 265, GetClipboard)            \
    X(CLIPBOARDADAPTER, 0, 266, PeekClipboard) X(CLIPBOARDADAPTER, 0, 267, ClearClipboard)

/* The bit of an image, anim, sound, video, icon or font plug-in's extension word that keeps it
 * out of the capability's default list at load time. */
#define MVP_EXT_NODEFAULTLIST 1u

struct PluginApi;

/* What the loader calls: init (non-zero on success) fills the header; close is called before
 * the plug-in is unloaded; GetExtensions (capability bit value, 0) gives that capability's
 * extension word. */
typedef int32_t (*PluginInitFn)(PluginBase *base, const struct PluginApi *api, const char *path);
typedef void (*PluginCloseFn)(void);
typedef uint32_t (*PluginGetExtensionsFn)(uint32_t capability, uint32_t reserved);

/* ---- The directory of tables ---------------------------------------------------------------- */

#define PLUGINAPI_VERSION 11
#define PLUGINAPI_REVISION 0
#define PLUGINAPI_TABLES 17

/* Table numbers (1 to 17) and their slot counts; a slot the player does not offer is NULL. */
enum PluginApiTable {
    PLUGTABLE_CRT = 1,
    PLUGTABLE_SYS = 2,
    PLUGTABLE_DOS = 3,
    PLUGTABLE_GFX = 4,
    PLUGTABLE_AUDIO = 5,
    PLUGTABLE_REQUESTER = 6,
    PLUGTABLE_FONT = 7,
    PLUGTABLE_FREETYPE = 8,
    PLUGTABLE_VM = 9,
    PLUGTABLE_FONTFILES = 10,  /* six words of data, not functions */
    PLUGTABLE_ZLIB = 11,
    PLUGTABLE_JPEG = 12,
    PLUGTABLE_MGR = 13,
    PLUGTABLE_UTIL = 14,
    PLUGTABLE_UNICODE = 15,
    PLUGTABLE_LOCALE = 16,
    PLUGTABLE_MATH = 17
};
#define MVP_TABLE_SLOTS                                                                            \
    { 103, 59, 39, 39, 5, 4, 1, 38, 81, 6, 15, 25, 5, 6, 21, 6, 26 }

typedef void (*PluginSlot)(void);

/* Twenty pointer-sized words: version, revision, the 17 tables in table order, NULL. */
typedef struct PluginApi {
    uintptr_t version;
    uintptr_t revision;
    PluginSlot *tables[PLUGINAPI_TABLES];
    void *end;
} PluginApi;

/* A table's slot: api->tables[table - 1][slot]. */
#define MVP_SLOT(api, table, slot) ((api)->tables[(table) - 1][(slot)])

/* ---- The C library table (table 1) ---------------------------------------------------------- */

/* The slots of PluginCrtTable that hold the player's own functions; every other slot holds the
 * C library function of its published number. Slot 100 is setjmp reached through a pointer: the
 * compiler no longer knows that the call returns twice, so locals the plug-in changes between it
 * and the longjmp must be volatile. */
enum PluginCrtSlot {
    PLUGCRT_FOPEN = 5,          /* (UTF-8 path, mode) -> FILE * */
    PLUGCRT_STRCASECMP = 23,    /* in the player's text encoding */
    PLUGCRT_STRNCASECMP = 24,
    PLUGCRT_TOLOWER = 25,
    PLUGCRT_TOUPPER = 26,
    PLUGCRT_STRTOLOWER = 27,
    PLUGCRT_STRTOUPPER = 28,
    PLUGCRT_LOCALTIME = 32,     /* (const time_t *) -> PluginTimeRecord *, one record overwritten */
    PLUGCRT_GMTIME = 33,
    PLUGCRT_ASCTIME = 34,
    PLUGCRT_CTIME = 35,         /* the C library's, on time_t */
    PLUGCRT_MKTIME = 36,        /* (PluginTimeRecord *) -> time_t, the record normalised */
    PLUGCRT_STRFTIME = 37,      /* (buffer, size, format, const PluginTimeRecord *) */
    PLUGCRT_DIFFTIME = 39,      /* (t1, t0, double *out) */
    PLUGCRT_FSTAT = 43,         /* (descriptor, PluginStatRecord *) -> 0 or -1 */
    PLUGCRT_STAT = 44,          /* (UTF-8 path, PluginStatRecord *) -> 0 or -1 */
    PLUGCRT_RENAME = 47,
    PLUGCRT_REMOVE = 48,
    PLUGCRT_GETERRNO = 49,
    PLUGCRT_SETERRNO = 50,
    PLUGCRT_STDIN = 52,
    PLUGCRT_STDOUT = 53,
    PLUGCRT_STDERR = 54,
    PLUGCRT_ERRNOADDRESS = 55,
    PLUGCRT_FORMATDOUBLE = 58,  /* (double, char buffer[64]) -> length, "%.17g" */
    PLUGCRT_STRCOPY = 88,       /* (destination, size, source) -> 1 when all of it fitted */
    PLUGCRT_STRCAT = 89,
    PLUGCRT_SETJMP = 100
};

/* The broken-down time of slots 32 to 37: the C library's fields in their order behind a size
 * word that holds sizeof(PluginTimeRecord) (the zone name is pointer-sized). */
typedef struct PluginTimeRecord {
    uint32_t size;
    int32_t seconds, minutes, hours, day, month, year, weekday, yearday, daylight;
    int32_t utcOffset; /* seconds east of UTC */
    const char *zone;
} PluginTimeRecord;

/* The file status of slots 43 and 44: 32-bit seconds, read unsigned; the size high word first. */
typedef struct PluginStatRecord {
    uint32_t reserved; /* left as the caller set it */
    uint32_t flags;    /* MVP_STAT_DIRECTORY and the dos library's protection bits */
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t accessed, modified, changed;
} PluginStatRecord;
#define MVP_STAT_DIRECTORY 0x20000u

/* Slots of PluginMathTable that are the player's: isnan, isinf and finite of a double (1 or 0). */
enum PluginMathSlot { PLUGMATH_ISNAN = 19, PLUGMATH_ISINF = 20, PLUGMATH_FINITE = 21 };

/* PluginFontFiles: three pointers to the embedded fonts (Vera Sans, Vera Sans Mono, Vera Serif),
 * then their three sizes, all pointer-sized. */
enum PluginFontFilesWord { PLUGFONT_SANS = 0, PLUGFONT_MONO = 1, PLUGFONT_SERIF = 2, PLUGFONT_SIZES = 3 };

/* ---- The file, manager, utility and locale tables ------------------------------------------ */

enum PluginDosSlot {
    PLUGDOS_OPEN = 0,         /* (UTF-8 name, mode) -> FileHandle * or NULL */
    PLUGDOS_CLOSE = 1,
    PLUGDOS_SEEK32 = 2,       /* (handle, unsigned offset, mode) -> low 32 bits of the old position */
    PLUGDOS_READ = 3,
    PLUGDOS_WRITE = 4,
    PLUGDOS_LOCK = 9,
    PLUGDOS_EXAMINELOCK = 12,
    PLUGDOS_NEXTENTRY = 15,
    PLUGDOS_RESOLVENAME = 23, /* (name, buffer, size, int32_t *offset, int32_t *size) -> 1 or 0 */
    PLUGDOS_STATNAME = 24,    /* (name, flags, PluginFileInfo *) -> 1 when found */
    PLUGDOS_STATHANDLE = 27,
    PLUGDOS_COPYOUT = 28,     /* (destination, source, uint64_t offset, uint64_t size, flags: 1 memory) */
    PLUGDOS_OPENTAGS = 32,
    PLUGDOS_CHUNKFORDATA = 34, /* (buffer, size, const uintptr_t descriptor[8]) -> 1 or 0 */
    PLUGDOS_MEMORYFILE = 36,  /* (data, size) -> a memory file "data.bin" over a copy */
    PLUGDOS_HANDLEMEMORY = 37,
    PLUGDOS_FREEMEMORY = 38
};
/* The entry of PLUGDOS_EXAMINELOCK and PLUGDOS_NEXTENTRY; the name belongs to the lock until
 * its next call (NULL from examining). */
typedef struct PluginDirEntry {
    uint32_t reserved; /* left as the caller set it */
    const char *name;
    uint32_t isDirectory;
    uint32_t sizeLow;
    uint32_t protection;
} PluginDirEntry;

/* The file status of PLUGDOS_STATNAME and PLUGDOS_STATHANDLE: the file layer's status record
 * (three dates of seconds, minutes, hours, day, month, year), then the full path and the
 * comment. With PLUGDOS_INFO_NEWTEXTS they are the plug-in's to free through PLUGSYS_FREE (an
 * empty comment gives NULL); otherwise buffers of the player that the next call overwrites. */
typedef struct PluginFileInfo {
    uint32_t isDirectory;
    uintptr_t reserved;
    uint64_t size;
    uint32_t protection;
    int32_t dates[3][6];
    char *fullPath;
    char *comment;
} PluginFileInfo;
#define PLUGDOS_INFO_NOADAPTERS 1u
#define PLUGDOS_INFO_NEWTEXTS 2u

/* The mode bits of PLUGDOS_OPEN: neither 1 nor 2 reads. */
enum PluginDosOpenMode { PLUGDOS_MODE_WRITE = 1, PLUGDOS_MODE_UPDATE = 2, PLUGDOS_MODE_NOADAPTERS = 8 };

enum PluginMgrSlot {
    PLUGMGR_GETLIST = 0,      /* () -> a chain of {next, PluginBase *}, freed through slot 1 */
    PLUGMGR_FREELIST = 1,
    PLUGMGR_SETDISABLED = 2,  /* (PluginBase *, value) */
    PLUGMGR_SETUSERWORD = 3,
    PLUGMGR_GETUSERWORD = 4
};

enum PluginUtilSlot {
    PLUGUTIL_ENCODEBASE64 = 0, /* (bytes, length, char *text, uint32_t *written) -> 1 */
    PLUGUTIL_DECODEBASE64 = 1, /* (text, length, bytes, uint32_t *written) -> 1, 0 for bad input */
    PLUGUTIL_CRC32 = 2,        /* (bytes, int32_t length): 0xFFFFFFFF for a negative length */
    PLUGUTIL_MD5TEXT = 3,      /* (bytes, int32_t length, char text[33]) */
    PLUGUTIL_COPYUSERTAGS = 4,
    PLUGUTIL_FREEUSERTAGS = 5
};

enum PluginLocaleSlot {
    PLUGLOC_LANGUAGE = 0,
    PLUGLOC_COUNTRY = 1,
    PLUGLOC_TIMEZONE = 2,     /* (uint32_t *daylight) -> minutes west of Greenwich */
    PLUGLOC_OPENCATALOG = 3,
    PLUGLOC_CLOSECATALOG = 4,
    PLUGLOC_CATALOGSTRING = 5
};

/* ---- The VM table (table 9) and the Unicode table (table 15) ----------------------------------- */

/* Every slot of PluginVMTable holds the VM operation of its published number. The ones whose form
 * differs from the VM's own call: */
enum PluginVmSlot {
    PLUGVM_TOCFUNCTION = 17,    /* a plug-in's command gives the plug-in's own function */
    PLUGVM_PUSHUPVALUES = 38,   /* (VM state) -> count pushed, 1135 outside a native function */
    PLUGVM_RAISEERROR = 44,     /* (VM state, error code); never returns */
    PLUGVM_CHECKOBJECTID = 56,  /* (VM state, index, MvpObjectId *out) */
    PLUGVM_CHECKFONTNAME = 68,  /* (VM state, index) -> file name */
    PLUGVM_INTEGERORNIL = 69,   /* (VM state, index, MvpIntegerOrNil *out) */
    PLUGVM_PUSHBOOLEAN = 70,    /* any non-zero value is true */
    PLUGVM_RESOLVECONSTANT = 78 /* (VM state, "#NAME", double *value, uint32_t *flags) -> 1 or 0 */
};
/* The flags word of slot 78: the constant is a string (its value then reads 0). */
#define MVP_CONSTANT_STRING 1u
/* The records slots 56 and 69 store: a number {id, NULL} or an automatic identifier {0, handle};
 * a value and 1 when the argument was nil. */
typedef struct MvpObjectId {
    int32_t id;
    void *handle;
} MvpObjectId;
typedef struct MvpIntegerOrNil {
    int32_t value;
    uint32_t isNil;
} MvpIntegerOrNil;
/* A command's VM calls may raise a script error: slot 44, a failed argument check, a called script
 * function's error. The error does not return into the command; the player leaves it with a jump,
 * so locals the command changed after its last VM call must not be relied on, and what it
 * allocated before such a call is lost unless the VM owns it (a userdata, a buffer). */

/* PluginUnicodeTable: slot 0 (text) -> characters, -1 when the text is not valid UTF-8; slot 16
 * (text) -> 1 valid, 0 not; the other slots are the character functions of their numbers. */

/* ---- The graphics (4), audio (5), requester (6) and font (7) tables --------------------------- */

/* Pixel layouts of the graphics table: slot 1 (file name, PluginTag list, int32_t *width, *height,
 * *hasAlpha) loads an image whose pixels slot 2 then gives as bytes R, G, B, A in memory, rows
 * packed (tag 1 non-zero keeps the words 0xAARRGGBB instead); slot 3 releases it. Brush copies
 * (slot 6), slot 25 and the raw-buffer services without a format tag use the words 0xAARRGGBB as
 * native words. Forms that differ from the published ones:
 *   slot 0   (name, int32_t *width, *height, *hasAlpha) -> 1 or 0
 *   slot 4   (VM state, MvpObjectId *brush, PluginTag *tags, PluginBrushLock *lock) -> handle or NULL
 *   slot 6   (VM state, MvpObjectId *brush, PluginTag *tags) -> words freed with slot 7
 *   slot 11  (satellite, int32_t width, int32_t height, tags: 1 scaled width, 2 scaled height)
 *   slot 12  (VM state, MvpObjectId *brush, width, height, PluginBrushDesc *, PluginBase *owner)
 *   slot 20  (MvpObjectId *display, uintptr_t handle) -> handle, 0 when none
 *   slot 29  (VM state, MvpObjectId *brush) -> error code
 *   slot 35  (source, PluginScaleRequest *, destination, flags: 1 smooth) -> 1 or 0 */
typedef struct PluginScaleRequest {
    intptr_t sx, sy, sourceWidth, sourceHeight;
    intptr_t dx, dy, destinationWidth, destinationHeight;
    intptr_t sourcePerRow, destinationPerRow; /* in pixels */
    intptr_t format;                          /* a pixel format */
} PluginScaleRequest;

/* The audio table: slot 2 (PluginBase *, flags, {tag, value} list: 2 the channel count) -> error
 * code; flags bit 1 with the plug-in already installed changes nothing. */

/* The requester table: slot 0 (title, text, "A|B|C") -> the chosen button's number; slots 1 and 2
 * (title, char *buffer, int32_t size) -> 1 with the whole answer in the buffer, 0 when cancelled
 * or when it does not fit (the buffer is then unchanged); slot 3 (PluginBase *, flags). */

/* The font table: slot 0 (name, weight or -1 for a full name, slant, filter or NULL, int32_t
 * *offset, int32_t *size, uint32_t *isTemporary) -> a path or NULL. A non-NULL filter leaves out
 * faces that lie inside bigger files; offset and size give a face inside a .dfont file (0 and 0:
 * the whole file). A collection face comes as a temporary file of its own (isTemporary 1), whose
 * path the next such call overwrites. */

/* ---- Hooks and event types (system table) ------------------------------------------------------ */

/* Slots of PluginSysTable that this header describes. */
enum PluginSysSlot {
    PLUGSYS_PLAYERSTATE = 0,          /* (PluginStateTag *list) -> tags served */
    PLUGSYS_ALLOC = 11,               /* (size, flags: 1 zeroed) */
    PLUGSYS_FREE = 12,
    PLUGSYS_REGISTEROBJECTTYPE = 17,  /* (0, name, list head address, attribute function) -> 67 and up */
    PLUGSYS_BUSYWAIT = 28,            /* (VM state, flags, uint32_t *stop) -> error code */
    PLUGSYS_ALWAYSONE = 57,
    PLUGSYS_ADDHOOK = 13,             /* PluginAddHookFn */
    PLUGSYS_REGISTEREVENTTYPE = 14,   /* PluginRegisterEventTypeFn: kind 0, one value */
    PLUGSYS_ADDFILETYPE = 19,         /* PluginAddFileTypeFn */
    PLUGSYS_REMOVEHOOK = 34,          /* PluginRemoveHookFn */
    PLUGSYS_REMOVEHOOKRECORD = 35,    /* PluginRemoveHookRecordFn */
    PLUGSYS_REGISTEREVENTTYPEEX = 36, /* PluginRegisterEventTypeExFn */
    PLUGSYS_SETTIMERADAPTER = 39,     /* (PluginBase *, uint32_t flags) -> 0 or an error code */
    PLUGSYS_ADDDEFAULTPLUGIN = 43,    /* PluginAddDefaultFn */
    PLUGSYS_REMOVEDEFAULTPLUGIN = 44, /* PluginRemoveDefaultFn */
    PLUGSYS_SETCAPABILITYFLAGS = 45,  /* PluginSetCapabilityFlagsFn */
    PLUGSYS_UNREGISTEREVENTTYPE = 55  /* PluginUnregisterEventTypeFn */
};

/* The tags of PLUGSYS_PLAYERSTATE: {tag, value} pairs ended by tag 0. Values written "through"
 * the value take it as the address of a variable. */
typedef struct PluginStateTag {
    uintptr_t tag;
    uintptr_t value;
} PluginStateTag;
enum PluginStateTagNumber {
    PLUGSTATE_ZERO25 = 25,          /* the value word becomes 0 */
    PLUGSTATE_TITLE = 26,           /* char ** out: the applet's texts (256 bytes each) */
    PLUGSTATE_VERSION = 27,
    PLUGSTATE_COPYRIGHT = 28,
    PLUGSTATE_AUTHOR = 29,
    PLUGSTATE_DESCRIPTION = 30,
    PLUGSTATE_ERRORTRAP = 31,       /* the error-trap run tag */
    PLUGSTATE_ZERO32 = 32,          /* uintptr_t * out: 0 */
    PLUGSTATE_LINEHOOKOFF = 33,     /* non-zero: no events or line hooks on script lines */
    PLUGSTATE_FPSLIMIT = 35,        /* int32_t * out */
    PLUGSTATE_IDENTIFIER = 37,      /* char ** out */
    PLUGSTATE_ENDREQUEST = 38,
    PLUGSTATE_CHECKEVENTSOFF = 39,
    PLUGSTATE_RESETERROR = 40,      /* resets the error location, clears the end request */
    PLUGSTATE_ERRORHANDLEROFF = 43,
    PLUGSTATE_EXITONERROR = 44,     /* uint32_t * out */
    PLUGSTATE_MAINSTATE = 45,       /* struct VMState ** out */
    PLUGSTATE_SCALE = 46,           /* double * out */
    PLUGSTATE_MODALOFF = 48,        /* non-zero: waiting commands fail with 1638 */
    PLUGSTATE_ZERO50 = 50           /* uintptr_t * out: 0 */
};

/* Where the player calls a hook of each kind, and with what:
 *   0  nowhere here              (userdata) -> 0 again, -1 ends, another value is returned
 *   1  every script line, busy waits (VM state, userdata) -> 0 goes on, else an error code
 *   2  nowhere here              (value, userdata)
 *   3  once the text encoding became ISO 8859-1 (0, userdata); then the hook is removed
 *   4  a display's drop handler changed (adapter handle, 1 installed / 0, userdata) */
enum PluginHookKindNumber {
    MVP_HOOK_LOOP = 0,
    MVP_HOOK_LINE = 1,
    MVP_HOOK_VALUE = 2,
    MVP_HOOK_ENCODING8BIT = 3,
    MVP_HOOK_ACCEPTDROP = 4
};
#define MVP_HOOK_KINDS 5

struct VMState;
struct HookRecord;
typedef int32_t (*PluginHookLoopFn)(void *userdata);
typedef uint32_t (*PluginHookLineFn)(struct VMState *vm, void *userdata);
typedef void (*PluginHookValueFn)(uintptr_t value, void *userdata);
typedef void (*PluginHookDropFn)(uintptr_t handle, uintptr_t accept, void *userdata);

/* The hook function is the one of its kind's type above, passed as a PluginSlot. */
typedef struct HookRecord *(*PluginAddHookFn)(uint32_t kind, PluginSlot function, void *userdata);
typedef void (*PluginRemoveHookFn)(struct HookRecord *hook, uint32_t removed);
typedef void (*PluginRemoveHookRecordFn)(struct HookRecord *hook);

/* Event types: kind 0 carries one value, the function that adds an event's fields to the
 * script's message table; kind 1 carries three, the functions that push the handler's arguments
 * themselves (returning their count, or -n for error n, -1 to skip), clean up after the call and
 * free an event's data. Identifiers start at 34 and are never reused during a run. */
typedef void (*PluginEventFillFn)(struct VMState *vm, uint32_t type, void *data);
typedef int32_t (*PluginEventPushFn)(struct VMState *vm, uint32_t type, void *data, uint32_t timeNow);
typedef void (*PluginEventDataFn)(struct VMState *vm, uint32_t type, void *data);
#define MVP_FIRST_EVENT_TYPE 34

typedef uint32_t (*PluginRegisterEventTypeFn)(const char *name, uintptr_t value);
typedef uint32_t (*PluginRegisterEventTypeExFn)(const char *name, uint32_t kind, const uintptr_t *values);
typedef void (*PluginUnregisterEventTypeFn)(uint32_t id);

/* Default lists and selection flags (0, 1055 for a capability without a list, 1000). */
typedef int32_t (*PluginAddDefaultFn)(PluginBase *base, uint32_t capability);
typedef void (*PluginRemoveDefaultFn)(PluginBase *base, uint32_t capability);
typedef int32_t (*PluginSetCapabilityFlagsFn)(PluginBase *base, uint32_t capability, uint32_t flags);

/* ---- File types, library plug-ins, requiring, savers ----------------------------------------- */

/* A file type the plug-in publishes (what GetPlugins lists): type 0 image, 1 anim, 2 sound,
 * 3 video, 4 icon, 5 font; flags 1 save (formatid is then the saver's format), 2 alpha,
 * 4 quality, 8 frame rate. The texts are copied; mimetype may be NULL. 1, or 0 without memory. */
typedef int32_t (*PluginAddFileTypeFn)(PluginBase *base, uint32_t type, const char *name, const char *mimetype,
                                       const char *extensions, uint32_t formatid, uint32_t flags);

/* One script command of a library plug-in; an array ends with a NULL name, a NULL handler is
 * skipped. A handler returns its result count or an error code. */
typedef int (*MvpCommandHandler)(struct VMState *vm);
typedef struct MvpCommandRow {
    const char *name;
    MvpCommandHandler handler;
} MvpCommandRow;
/* One constant; an array ends with a NULL name. string NULL: a number. */
typedef struct MvpConstantRow {
    const char *name;
    const char *string;
    double number;
} MvpConstantRow;

/* The pseudo-index of a command's upvalue k (from 1), for the VM table's functions. */
#define MVP_UPVALUEINDEX(k) (-10001 - (k))

/* Words 118 to 126. A base-table name NULL puts the commands into the globals; a name ending
 * in ":" makes them methods of the metatable "<module>.mvp.<name>". PushUpvalues returns how many
 * values it pushed; every command gets them as upvalues. */
typedef const char *(*PluginGetBaseTableFn)(void);
typedef const MvpCommandRow *(*PluginGetCommandsFn)(void);
typedef const MvpConstantRow *(*PluginGetConstantsFn)(void);
typedef int32_t (*PluginInitLibraryFn)(struct VMState *vm);
typedef void (*PluginFreeLibraryFn)(struct VMState *vm);
typedef int32_t (*PluginGetLibraryCountFn)(void);
typedef void (*PluginSetCurrentLibraryFn)(int32_t index);
typedef int32_t (*PluginPushUpvaluesFn)(struct VMState *vm);

/* The library extension word (word 40 + 1): 1 several libraries, 4 help strings, 8 upvalues,
 * and 2: the library is registered only once an applet or LoadPlugin requires the plug-in. */
#define MVP_LIBEXT_DEFERRED 2u

/* Word 144. The tags are {tag, value} pairs ended by tag 0: MVP_REQUIRETAG_RESULT the address of
 * a uint32_t request word (bit 0: the applet's displays open hidden), MVP_REQUIRETAG_USERTAGS the
 * request's UserTag list. 0 accepts, another value is an error code. */
typedef struct MvpTag {
    uintptr_t tag;
    uintptr_t value;
} MvpTag;
#define MVP_REQUIRETAG_RESULT 1
#define MVP_REQUIRETAG_USERTAGS 2
typedef int32_t (*PluginRequireFn)(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero,
                                   const MvpTag *tags);

/* Words 129, 132, 138, 244: each call fills the zeroed record with one format; the "more" bit in
 * its flags asks for another call (image 8, anim 16, sample and icon 1). */
typedef struct MvpSaverFormat {
    uint32_t flags;
    uint32_t id;
    const char *name;
} MvpSaverFormat;
typedef void (*PluginRegisterSaverFn)(MvpSaverFormat *format);
#define MVP_IMAGESAVER_MORE 8u
#define MVP_ANIMSAVER_MORE 16u
#define MVP_SAMPLESAVER_MORE 1u
#define MVP_ICONSAVER_MORE 1u

/* ---- Image loaders -------------------------------------------------------------------------- */

struct UserTag;

/* The record an image plug-in's IsImage, LoadImage and GetImage exchange with the host; the host
 * zeroes it. The three words that carry a pointer (adapter list, palette, user tags) are
 * pointer-sized, so their offsets on a 64-bit host differ from the 32-bit ones (48, 52, 64). */
typedef struct LoadedImageInfo {
    int32_t width;             /* as loaded (plug-in -> host) */
    int32_t height;
    int32_t pixelsPerRow;      /* of the ARGB data GetImage returns */
    uint32_t hasAlpha;
    uint32_t alphaRequired;    /* the host then treats the load as an alpha load */
    uint32_t isVector;         /* 1: a vector image */
    uint32_t flags;            /* LOADEDIMAGE_* bits */
    int32_t requestedWidth;    /* the options' width, possibly -N = N percent (host -> plug-in) */
    int32_t requestedHeight;
    int32_t naturalWidth;      /* of a vector image (plug-in -> host) */
    int32_t naturalHeight;
    uint32_t smooth;           /* smooth scaling wanted (host -> plug-in) */
    const char *adapter;       /* file-adapter list (host -> plug-in) */
    uint32_t *palette;         /* 256 ARGB entries (plug-in -> host) */
    int32_t transparentColour; /* the host writes -1 */
    uint32_t depth;
    struct UserTag *userTags;  /* host -> plug-in */
} LoadedImageInfo;

enum LoadedImageFlag {
    LOADEDIMAGE_RENDERED = 0x1,      /* rendered at the requested size, natural size filled in */
    LOADEDIMAGE_TRANSPARENCY = 0x2,  /* wanted (to LoadImage); present (from IsImage) */
    LOADEDIMAGE_PALETTE = 0x4        /* palette wanted */
};

/* Words 79 to 84. GetImage returns the pixels as native 32-bit words 0xAARRGGBB. */
typedef int32_t (*PluginIsImageFn)(const char *name, LoadedImageInfo *info);
typedef void *(*PluginLoadImageFn)(const char *name, LoadedImageInfo *info);
typedef uint32_t *(*PluginGetImageFn)(void *handle, LoadedImageInfo *info);
typedef void (*PluginFreeImageFn)(void *handle);
/* The transform is six doubles: the four matrix entries, then x and y. 0 refuses. */
typedef int32_t (*PluginTransformImageFn)(void *handle, const double *transform, int32_t width, int32_t height);
typedef const char *(*PluginGetImageFormatFn)(void *handle);

/* ---- Sound loaders and sample savers ---------------------------------------------------------- */

/* What a sound plug-in's OpenStream and the host exchange (zeroed by the host). Words 0 to 4 come
 * back from the plug-in; the host fills the subsong (from 0), 1 in the subsong count, the
 * file-adapter list and the user tags. The last two are pointer-sized. */
typedef struct MvpSoundStreamInfo {
    uint32_t frames;     /* 0 when unknown */
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;       /* Hz */
    uint32_t flags;      /* MVP_SOUNDSTREAM_* */
    uint32_t subsong;
    uint32_t subsongs;
    const char *adapter;
    struct UserTag *userTags;
} MvpSoundStreamInfo;

enum MvpSoundStreamFlag {
    MVP_SOUNDSTREAM_BIGENDIAN = 1,
    MVP_SOUNDSTREAM_SIGNED = 2,
    MVP_SOUNDSTREAM_CANSEEK = 4,
    MVP_SOUNDSTREAM_UNKNOWNLENGTH = 8
};

/* One read: the plug-in fills up to wanted interleaved frames into buffer and sets delivered and
 * end (1 once the sound is over). */
typedef struct MvpSoundReadBlock {
    void *buffer;
    uint32_t wanted;
    uint32_t delivered;
    uint32_t end;
} MvpSoundReadBlock;

/* Words 94 to 98. OpenStream returns the plug-in's handle, NULL when it does not take the file.
 * StreamSamples returns the frames delivered (as in the block) and sets *end like the block. */
typedef void *(*PluginOpenStreamFn)(const char *name, MvpSoundStreamInfo *info);
typedef void (*PluginCloseStreamFn)(void *handle);
typedef void (*PluginSeekStreamFn)(void *handle, uint32_t frame);
typedef uint32_t (*PluginStreamSamplesFn)(void *handle, MvpSoundReadBlock *block, uint32_t frames, uint32_t *end);
typedef const char *(*PluginGetSoundFormatNameFn)(void *handle);

/* The block a sample saver receives, unchanged for all calls of one file; data, bytes and frames
 * are filled for each write. flags: bit 0 big-endian, bit 1 signed samples. */
typedef struct MvpSampleSaveBlock {
    const void *data;
    uint32_t bytes;
    uint32_t frames;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;
    uint32_t flags;
    uint32_t format;          /* the saver format id */
    const char *adapter;      /* the file-adapter list, NULL when none was given */
    struct UserTag *userTags; /* a copy the host frees */
    int32_t bitRate;
    int32_t quality;
} MvpSampleSaveBlock;

/* ---- Video decoders ------------------------------------------------------------------------- */

/* What OpenVideo fills. The host zeroes it, presets both stream size words (the decoder gave no
 * size when it leaves them) and fills the adapter list and the user tags. The size stays two
 * 32-bit words, high word first. */
typedef struct MvpVideoFormat {
    uint32_t width;
    uint32_t height;
    uint32_t duration;     /* milliseconds */
    uint32_t frequency;    /* of the sound, Hz */
    uint32_t channels;     /* 0: no sound */
    uint32_t seekByBytes;  /* SeekVideo positions are byte offsets; 0: milliseconds */
    int32_t byteRate;      /* bytes per second, for byte seeking */
    uint32_t rgbOutput;    /* ARGB pixels into the host's buffer instead of YUV 4:2:0 planes */
    uint32_t flags;        /* MVP_VIDEO_CANSEEK */
    uint32_t reserved;
    double timeBase;       /* seconds per frame */
    uint32_t sizeHigh;     /* preset MVP_VIDEO_SIZEHIGH_PRESET */
    uint32_t sizeLow;      /* preset MVP_VIDEO_SIZELOW_PRESET */
    const char *adapter;
    struct UserTag *userTags;
} MvpVideoFormat;

#define MVP_VIDEO_CANSEEK 1u
#define MVP_VIDEO_SIZEHIGH_PRESET 0xFFFFFFFFu
#define MVP_VIDEO_SIZELOW_PRESET 0xFFFFFFFEu

/* One packet; zeroed by the host before each NextPacket. */
typedef struct MvpVideoPacketInfo {
    void *packet;
    uint32_t stream;  /* 0 picture, otherwise sound */
    uint32_t size;    /* bytes */
    double pts;       /* seconds */
} MvpVideoPacketInfo;

/* DecodeVideoFrame's record: the host's plane and pitch arrays (three entries each; in RGB mode
 * the host stores the buffer to write into in planes[0]). Stamps are seconds, -1 unknown. */
typedef struct MvpVideoFrameInfo {
    uint8_t **planes;
    uint32_t *pitches;
    int32_t repeat;     /* extra half frames to show the picture */
    uint32_t bytePos;   /* of the picture in the stream */
    double dts;
    double pts;
} MvpVideoFrameInfo;

/* DecodeAudioFrame's record: signed 16-bit interleaved PCM in the host's byte order. finished is
 * the host's word going in and 1 coming out once the packet is used up. */
typedef struct MvpAudioFrameInfo {
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t produced;
    uint32_t finished;
} MvpAudioFrameInfo;

/* Words 107 to 117. NextPacket: 0 with a packet, -1 at the end of the stream, another negative
 * value when nothing is available now. DecodeVideoFrame: 0 when a whole picture is ready. */
typedef void *(*PluginOpenVideoFn)(const char *file, MvpVideoFormat *format);
typedef void (*PluginCloseVideoFn)(void *handle);
typedef int32_t (*PluginNextPacketFn)(void *handle, MvpVideoPacketInfo *info);
typedef void (*PluginFreePacketFn)(void *packet);
typedef int32_t (*PluginDecodeVideoFrameFn)(void *handle, void *packet, MvpVideoFrameInfo *info);
typedef int32_t (*PluginDecodeAudioFrameFn)(void *handle, void *packet, MvpAudioFrameInfo *info);
typedef int32_t (*PluginSeekVideoFn)(void *handle, uint32_t position, uint32_t byBytes);
typedef void (*PluginFlushAudioFn)(void *handle);
typedef void (*PluginFlushVideoFn)(void *handle, uintptr_t reserved);
typedef int32_t (*PluginGetVideoFramesFn)(void *handle, uintptr_t reserved);
typedef const char *(*PluginGetVideoFormatFn)(void *handle, uintptr_t reserved);

/* A sample-saver format entry with this flag bit is always written as a stream. */
#define MVP_SAMPLESAVER_STREAMS 2u

/* Words 139 to 142. SaveSample writes a whole sound in one call (0: failed). BeginSampleStream
 * returns a handle (NULL: failed); WriteSampleStream and FinishSampleStream return 0 or an error
 * code. */
typedef int32_t (*PluginSaveSampleFn)(const char *name, MvpSampleSaveBlock *block);
typedef void *(*PluginBeginSampleStreamFn)(const char *name, MvpSampleSaveBlock *block);
typedef int32_t (*PluginWriteSampleStreamFn)(void *handle, MvpSampleSaveBlock *block);
typedef int32_t (*PluginFinishSampleStreamFn)(void *handle);

/* ---- Icons ---------------------------------------------------------------------------------- */

/* The desktop-icon properties an icon plug-in reads or writes with the images. The strings belong
 * to whoever filled the record: the host copies a plug-in's before the plug-in frees its icon. */
typedef struct IconProperties {
    int32_t type;          /* AMIGAICON_* kind */
    int32_t viewMode;      /* VIEWMODE_* */
    int32_t iconX, iconY;
    int32_t drawerX, drawerY, drawerWidth, drawerHeight;
    int32_t stackSize;
    char *defaultTool;     /* NULL when none */
    char **toolTypes;      /* NULL-ended, or NULL */
    uint32_t flags;        /* ICONPROP_* */
} IconProperties;

enum IconPropertyFlag {
    ICONPROP_VIEWALL = 1
};

/* One picture of the list an icon loader's GetIconImages returns: each node not flagged
 * PLUGICON_SELECTED starts an entry, a flagged one that follows is that entry's selected image. */
typedef struct PluginIconImage {
    struct PluginIconImage *next;
    void *pixels;              /* native 32-bit words 0xAARRGGBB, or one pen a byte with a palette */
    int32_t width;
    int32_t height;
    uint32_t flags;            /* PLUGICON_* bits */
    uint32_t *palette;         /* 256 ARGB entries of a pen picture; NULL for 32-bit pictures */
    int32_t transparentColour; /* the transparent pen of a pen picture, -1 none */
    uint32_t depth;            /* 32, or the pen depth */
} PluginIconImage;

enum PluginIconImageFlag {
    PLUGICON_STANDARD = 1,
    PLUGICON_SELECTED = 2
};

/* The tags of LoadIcon ({tag, value} pairs ended by 0): where the plug-in writes the properties
 * (zeroed by the host), the adapter list when one is set, the user tags when given. */
enum IconLoadTagId {
    ICONLOADTAG_END = 0,
    ICONLOADTAG_ADAPTER = 1,
    ICONLOADTAG_PROPERTIES = 2,
    ICONLOADTAG_USERTAGS = 3
};

/* The tags of SaveIcon (ended by 0): the format id, the compression level, the icon's
 * properties, then the adapter list when one is set and the user tags when given. */
enum IconSaveTagId {
    ICONSAVETAG_END = 0,
    ICONSAVETAG_FORMAT = 1,
    ICONSAVETAG_COMPRESSION = 2,
    ICONSAVETAG_PROPERTIES = 3,
    ICONSAVETAG_ADAPTER = 4,
    ICONSAVETAG_USERTAGS = 5
};

struct PluginTag;
struct IconImageNode; /* the image list the host hands over: a next pointer, the image record, 0 */

/* Words 240 to 243: the plug-in's icon (NULL when it does not read the file), its picture list
 * (the plug-in's until FreeIcon), freeing, and the name of the file's format. */
typedef void *(*PluginLoadIconFn)(const char *file, const struct PluginTag *tags);
typedef PluginIconImage *(*PluginGetIconImagesFn)(void *handle, uintptr_t reserved);
typedef void (*PluginFreeIconFn)(void *handle);
typedef const char *(*PluginGetIconFormatFn)(void *handle);
/* Word 245: non-zero for success. */
typedef int32_t (*PluginSaveIconFn)(const char *file, const struct IconImageNode *images, const struct PluginTag *tags);

/* ---- Layout checks ------------------------------------------------------------------------------ */

#ifdef __cplusplus
#define MVP_STATIC_ASSERT static_assert
#else
#define MVP_STATIC_ASSERT _Static_assert
#endif

MVP_STATIC_ASSERT(sizeof(PluginBase) == PLUGINBASE_WORDS * sizeof(void *), "PluginBase: 268 words");
MVP_STATIC_ASSERT(offsetof(PluginApi, version) == 0, "PluginApi word 0");
MVP_STATIC_ASSERT(offsetof(PluginApi, revision) == sizeof(void *), "PluginApi word 1");
MVP_STATIC_ASSERT(offsetof(PluginApi, tables) == 2 * sizeof(void *), "PluginApi words 2 to 18");
MVP_STATIC_ASSERT(offsetof(PluginApi, end) == 19 * sizeof(void *), "PluginApi word 19");
MVP_STATIC_ASSERT(sizeof(PluginApi) == 20 * sizeof(void *), "PluginApi: 20 words");
MVP_STATIC_ASSERT(offsetof(LoadedImageInfo, adapter) == 48, "LoadedImageInfo: the adapter list");
MVP_STATIC_ASSERT(offsetof(LoadedImageInfo, palette) == 48 + sizeof(void *), "LoadedImageInfo: the palette");
MVP_STATIC_ASSERT(offsetof(LoadedImageInfo, userTags) == 48 + 2 * sizeof(void *) + 8, "LoadedImageInfo: the tags");
MVP_STATIC_ASSERT(offsetof(MvpSoundStreamInfo, adapter) == (sizeof(void *) == 4 ? 28 : 32), "MvpSoundStreamInfo: the adapters");
MVP_STATIC_ASSERT(offsetof(MvpSampleSaveBlock, adapter) == (sizeof(void *) == 4 ? 32 : 40), "MvpSampleSaveBlock: the adapters");
MVP_STATIC_ASSERT(offsetof(IconProperties, stackSize) == 32, "IconProperties: the 32-bit words");
MVP_STATIC_ASSERT(offsetof(IconProperties, defaultTool) == (sizeof(void *) == 4 ? 36 : 40), "IconProperties: the tool");
MVP_STATIC_ASSERT(offsetof(IconProperties, toolTypes) == offsetof(IconProperties, defaultTool) + sizeof(void *),
                  "IconProperties: the tool types");
MVP_STATIC_ASSERT(offsetof(IconProperties, flags) == offsetof(IconProperties, toolTypes) + sizeof(void *),
                  "IconProperties: the flags");
MVP_STATIC_ASSERT(sizeof(IconProperties) == (sizeof(void *) == 4 ? 48 : 64), "IconProperties: 48 bytes on 32 bits");
MVP_STATIC_ASSERT(offsetof(PluginIconImage, pixels) == sizeof(void *), "PluginIconImage: the pixels");
MVP_STATIC_ASSERT(offsetof(PluginIconImage, width) == 2 * sizeof(void *), "PluginIconImage: the size");
MVP_STATIC_ASSERT(offsetof(PluginIconImage, flags) == 2 * sizeof(void *) + 8, "PluginIconImage: the flags");
MVP_STATIC_ASSERT(offsetof(PluginIconImage, palette) == (sizeof(void *) == 4 ? 20 : 32), "PluginIconImage: the palette");
MVP_STATIC_ASSERT(offsetof(PluginIconImage, depth) == offsetof(PluginIconImage, transparentColour) + 4,
                  "PluginIconImage: the depth");

MVP_STATIC_ASSERT(offsetof(MvpVideoFormat, timeBase) == 40, "MvpVideoFormat: the time base");
MVP_STATIC_ASSERT(offsetof(MvpVideoFormat, sizeHigh) == 48 && offsetof(MvpVideoFormat, sizeLow) == 52,
                  "MvpVideoFormat: the size presets are two 32-bit words");
MVP_STATIC_ASSERT(offsetof(MvpVideoFormat, userTags) == 56 + sizeof(void *), "MvpVideoFormat: the tags");
MVP_STATIC_ASSERT(offsetof(MvpVideoPacketInfo, stream) == sizeof(void *), "MvpVideoPacketInfo: the stream");
MVP_STATIC_ASSERT(offsetof(MvpVideoPacketInfo, pts) == 16, "MvpVideoPacketInfo: the stamp");
MVP_STATIC_ASSERT(offsetof(MvpVideoFrameInfo, repeat) == 2 * sizeof(void *), "MvpVideoFrameInfo: the repeat");
MVP_STATIC_ASSERT(offsetof(MvpVideoFrameInfo, dts) == (sizeof(void *) == 4 ? 16 : 24), "MvpVideoFrameInfo: the stamps");
MVP_STATIC_ASSERT(offsetof(MvpAudioFrameInfo, finished) == sizeof(void *) + 8, "MvpAudioFrameInfo: the flag");

#ifdef __cplusplus
}
#endif

#endif /* MVP_PLUGIN_H */
