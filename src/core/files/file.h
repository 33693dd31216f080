// The file layer: one handle type for every file the player reads or writes, whatever serves it
// (a file-adapter plug-in, a block of memory, or the platform's own files and windows onto data
// inside another file); virtual ":::chunk" names, memory files, locks, examining and directory
// scans, and the path operations of the platform.
//
// Positions and sizes are 64-bit. Everything here belongs to the main thread; nothing is locked.
#pragma once

#include <sys/stat.h>
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

struct VMState;
struct PluginBase;
struct UserTag;
struct StringNode;
struct LoaderSelection;

// ---------------------------------------------------------------------------------------------
// Modes and constants

// Bits of file_Open's mode.
enum FileOpenMode : uint32_t {
    FILEMODE_READ = 1,
    FILEMODE_WRITE = 2,         // create or truncate
    FILEMODE_UPDATE = 4,        // read and write, created when missing
    FILEMODE_ADAPTERS = 8,      // ask file-adapter plug-ins first
    FILEMODE_STREAM16 = 16,     // with 64 and 128: the preset of the adapters' stream flags
    FILEMODE_UTF8NAME = 32,     // the name is already in the system's encoding (UTF-8)
    FILEMODE_STREAM64 = 64,
    FILEMODE_STREAM128 = 128,
};

// The mode word an adapter receives.
enum FileAdapterMode : uint32_t {
    FILEADAPTER_WRITE = 1,
    FILEADAPTER_UPDATE = 2,
    FILEADAPTER_READ = 4,
};

// Stream flags: bit 0 streaming, bit 1 the stream cannot seek.
constexpr uint32_t FILESTREAM_STREAMING = 1;
constexpr uint32_t FILESTREAM_NOSEEK = 2;

// The seek modes of the file layer; they are not C's. SEEK_END keeps the C library's name and
// value (2); the other two differ from SEEK_CUR and SEEK_SET.
enum FileSeekMode : int32_t {
    SEEK_CURRENT = 0,
    SEEK_BEGINNING = 1,
};
static_assert(SEEK_END == 2, "the file layer's SEEK_END is 2");

// Protection bits of FileInfo, FileStat and AdapterStat.
enum FileAttr : uint32_t {
    FILEATTR_READ_USR = 1,
    FILEATTR_WRITE_USR = 2,
    FILEATTR_DELETE_USR = 4,
    FILEATTR_EXECUTE_USR = 8,
    FILEATTR_PURE = 16,
    FILEATTR_ARCHIVE = 32,
    FILEATTR_SCRIPT = 64,
    FILEATTR_HIDDEN = 128,
    FILEATTR_SYSTEM = 256,
    FILEATTR_READ_GRP = 512,
    FILEATTR_WRITE_GRP = 1024,
    FILEATTR_EXECUTE_GRP = 2048,
    FILEATTR_READ_OTH = 4096,
    FILEATTR_WRITE_OTH = 8192,
    FILEATTR_EXECUTE_OTH = 16384,
    FILEATTR_READONLY = 32768,
    FILEATTR_NORMAL = 65536,
};
// What virtual files report: the four user bits.
constexpr uint32_t FILEATTR_VIRTUAL = 15;

// The I/O mode of the typed value helpers (set by the dos library's SetIOMode).
constexpr uint32_t IO_BUFFERED = 0;
constexpr uint32_t IO_UNBUFFERED = 1;
// Flags of file_ReadValue and file_WriteValue.
constexpr uint32_t IO_LITTLEENDIAN = 1;

// Lock mode bits of file_Lock.
enum FileLockMode : uint32_t {
    FILELOCK_READ = 1,
    FILELOCK_WRITE = 2,        // not supported on this platform
    FILELOCK_ADAPTERS = 4,
    FILELOCK_NODIRS = 64,      // no directory adapters, no directories opened
    FILELOCK_NOFILES = 128,    // no file adapters, no plain files opened
};

constexpr uint32_t FILE_CHUNKNAME_SIZE = 1024;
constexpr uint32_t FILE_PLATFORMNAME_SIZE = 4096;
// A file_GetSize answer for a stream whose size nobody knows.
constexpr uint64_t FILE_UNKNOWNSIZE = ~0ull;

// ---------------------------------------------------------------------------------------------
// Records

// Local date: seconds, minutes, hours, day of month, month 0-11, full year.
struct FileDate {
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t day;
    int32_t month;
    int32_t year;
};

// A block of memory opened like a file.
struct MemoryFile {
    MemoryFile *next;
    uint32_t writable;   // the buffer belongs to the record and may grow
    int32_t sourceRef;   // registry reference keeping the source string alive, -1 when none
    int32_t recordRef;   // registry reference to the record, the number in its ":::chunkS" name
    uint8_t *buffer;
    uint64_t capacity;
    uint64_t size;
    char *name;          // points at the inline copy behind the record
    // Handles reading or writing the record. A record freed while some are open is emptied and
    // taken off the list at once (its name no longer opens), and goes when the last one closes.
    uint32_t openHandles;
    uint32_t freed;
};

// The examine record. times: access, modification, status change.
struct FileInfo {
    uint32_t isDirectory;
    uintptr_t reserved;
    uint64_t size;
    uint32_t protection;
    char comment[256];
    time_t times[3];
    uintptr_t adapterValues[2];
    char *fullPath;
};

// The stat record of the dos library and plug-ins. dates: modification, access, and a third
// date (from a FileInfo it repeats the modification date).
struct FileStat {
    uint32_t isDirectory;
    uintptr_t reserved;
    uint64_t size;
    uint32_t protection;
    FileDate dates[3];
    char fullPath[1024];
    char comment[80];
};

// The record file and directory adapters fill. Shared with plug-ins: its layout is fixed, words
// that may hold a pointer are pointer-sized, and the caller zeroes it.
struct AdapterStat {
    uint32_t type;        // 1 directory, 0 file
    uint32_t reserved;
    uint64_t size;
    uint32_t protection;
    FileDate dates[3];    // modification, access, third; preset to the default virtual-file date
    char *fullPath;
    char *comment;
    uintptr_t values[2];  // passed on to FileInfo
};
static_assert(sizeof(void *) != 8 || sizeof(AdapterStat) == 128, "AdapterStat layout is fixed");

// A tag of the lists handed to adapters: {tag, value}, ended by tag 0.
struct FileTag {
    uintptr_t tag;
    uintptr_t value;
};
enum FileOpenTag : uintptr_t {
    FILETAG_STREAMFLAGS = 1,  // address of the handle's stream-flags word
    FILETAG_ENCLOSING = 2,    // enclosing file of a plain ":::chunk" piece
    FILETAG_OFFSET = 3,
    FILETAG_SIZE = 4,
    FILETAG_MEMORY = 5,       // address of the data of an "M" or "S" piece
    FILETAG_USERTAGS = 6,
    FILETAG_FORMAT = 7,       // address of the handle's format word
};
enum FileDirTag : uintptr_t {
    FILEDIRTAG_USERTAGS = 1,
    FILEDIRTAG_FORMAT = 2,
};

// The platform's file: a standard stream, a file, or a window onto data inside another file.
struct PlatformFile {
    FILE *stream;          // NULL for a window whose enclosing file is unnamed
    uint32_t isWindow;
    uint64_t windowStart;
    uint64_t size;         // of the window, or of the file
    uint64_t position;     // relative to the window start
    uint32_t lastWasWrite;
    uint32_t mode;         // the FileOpenMode
    uint32_t borrowed;     // a standard stream: never closed
    char name[FILE_PLATFORMNAME_SIZE];
};

struct PlatformLock {
    char *fullPath;        // resolved, in the script's encoding
    DIR *dir;
    int32_t fd;            // a plain file; -1 otherwise
    char *scanPath;        // the system form of the path with room for an entry name behind it
    char entryName[1024];  // an entry's name converted for the script
    uint32_t pathLength;   // of the system path
};

struct FileHandle {
    PluginBase *adapter;   // the file-adapter plug-in serving the file, NULL otherwise
    void *stream;          // the adapter's handle, or the PlatformFile
    uint32_t mode;         // adapter files: FileAdapterMode; others: FileOpenMode
    uint32_t streamFlags;
    MemoryFile *memory;
    uintptr_t reserved1;
    uint64_t position;     // memory files only
    uint32_t ownsMemory;
    uint32_t isChunk;
    char *format;          // a format name the adapter may store
    uintptr_t reserved2;
};

struct FileLock {
    PluginBase *dirAdapter;
    PluginBase *fileAdapter;
    void *handle;          // the directory adapter's handle, or the PlatformLock
    char name[1024];       // empty for platform locks
    char entry[1024];
    AdapterStat stat;
    MemoryFile *chunk;     // the registered memory file behind a ":::chunkS" name
    char *format;
};

// ---------------------------------------------------------------------------------------------
// Adapter entry points (words of a plug-in's PluginBase)

enum FileAdapterSlot : int32_t {
    FILESLOT_CHUNKFLAGS = 28,  // bit 0: the file adapter accepts ":::chunk" names
    FILESLOT_FOPEN = 206,
    FILESLOT_FCLOSE = 207,
    FILESLOT_FREAD = 208,
    FILESLOT_FGETC = 209,
    FILESLOT_FWRITE = 210,
    FILESLOT_FPUTC = 211,
    FILESLOT_FSEEK = 212,
    FILESLOT_FFLUSH = 213,
    FILESLOT_FEOF = 214,
    FILESLOT_FSTAT = 215,
    FILESLOT_STAT = 216,
    FILESLOT_OPENDIR = 217,
    FILESLOT_CLOSEDIR = 218,
    FILESLOT_NEXTDIRENTRY = 219,
    FILESLOT_STATDIR = 221,
};

using FileAdapterFOpen = void *(*)(const char *name, uint32_t mode, const FileTag *tags);
using FileAdapterFClose = int32_t (*)(void *stream);
using FileAdapterFRead = uint32_t (*)(void *stream, void *buf, uint32_t n);
using FileAdapterFGetC = int32_t (*)(void *stream);
using FileAdapterFWrite = uint32_t (*)(void *stream, const void *buf, uint32_t n);
using FileAdapterFPutC = int32_t (*)(void *stream, int32_t byte);
using FileAdapterFSeek = int64_t (*)(void *stream, int64_t offset, int32_t mode);
using FileAdapterFFlush = int32_t (*)(void *stream, int32_t arg);
using FileAdapterFEof = int32_t (*)(void *stream);
using FileAdapterFStat = int32_t (*)(void *stream, uintptr_t zero, AdapterStat *stat, uintptr_t zero2);
using FileAdapterStat = int32_t (*)(const char *path, uintptr_t zero, AdapterStat *stat, uintptr_t zero2);
using FileAdapterOpenDir = void *(*)(const char *path, uintptr_t zero, const FileTag *tags);
using FileAdapterCloseDir = void (*)(void *handle);
using FileAdapterNextDirEntry = int32_t (*)(void *handle, AdapterStat *stat, uintptr_t zero);
using FileAdapterStatDir = int32_t (*)(void *handle, uintptr_t zero, AdapterStat *stat, uintptr_t zero2);

// The word of a plug-in's base at slot (0 when base is NULL).
uintptr_t file_AdapterWord(const PluginBase *base, int32_t slot);

// How the file layer walks the adapters of a loader list: the plug-in host's walk unless another
// is installed (tests install a table of their own). A walk step that yields LOADER_PLUGIN leaves
// the plug-in in sel->current->base.
struct FileAdapterWalk {
    void (*init)(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask);
    uint32_t (*next)(LoaderSelection *sel);
};
// NULL restores the plug-in host's walk.
void file_SetAdapterWalk(const FileAdapterWalk *walk);

// ---------------------------------------------------------------------------------------------
// Services of the player core and the VM that the file layer reads through settable records

// Player-context values; the player core fills the record at start-up.
struct FileContext {
    StringNode *sysRootPaths;  // the extra search folders of "sysroot.conf", NULL when none
};
void file_SetContext(const FileContext *context);  // copied; NULL clears it
StringNode *file_GetSysRootPaths();

// The VM registry as memory files use it; the VM installs its own at start-up. Until it does, the
// file layer keeps the references in a table of its own (no value is kept alive then). Name
// parsing has no state at hand and passes vm NULL: the installed functions use the current state.
struct FileRegistryOps {
    int32_t (*refStackValue)(VMState *vm, int32_t index);  // a reference to the value at index
    int32_t (*refPointer)(VMState *vm, void *pointer);     // a reference to a light userdata
    void *(*getPointer)(VMState *vm, int32_t ref);         // the light userdata at ref, or NULL
    void (*release)(VMState *vm, int32_t ref);             // negative references are ignored
};
void file_SetRegistryOps(const FileRegistryOps *ops);  // NULL restores the file layer's own table

// Where the name of a failing file goes as the error's string argument; the error system installs
// its setter at start-up. The last argument is also kept here.
using FileErrorArgSink = void (*)(const char *text);
void file_SetErrorArgSink(FileErrorArgSink sink);
const char *file_GetErrorArg();
void file_SetErrorArg(const char *text);

// The process settings of the dos library.
void file_SetIOMode(uint32_t mode);
uint32_t file_GetIOMode();
void file_SetAllowBackslash(uint32_t on);
uint32_t file_GetAllowBackslash();

// The default date of virtual files: 1 January 1978 00:00:00.
void file_InitDefaultDate();
const FileDate *file_GetDefaultDate();

// Address-carrying ":::chunkM" names open only memory the player registered here while it is alive.
// 1, or 0 when out of memory. Registering the same address again replaces its size.
int32_t file_RegisterMemoryBlock(const void *data, uint64_t size);
void file_UnregisterMemoryBlock(const void *data);
// 1 when [data, data + size) lies inside one registered block.
int32_t file_IsRegisteredMemory(const void *data, uint64_t size);

// ---------------------------------------------------------------------------------------------
// Handles

FileHandle *file_Open(const char *name, uint32_t mode, const char *adapterList, UserTag *userTags);
int32_t file_Close(FileHandle *h);
uint32_t file_Read(FileHandle *h, void *buf, uint32_t n);
uint32_t file_ReadUnbuffered(FileHandle *h, void *buf, uint32_t n);
uint32_t file_Write(FileHandle *h, const void *buf, uint32_t n);
uint32_t file_WriteUnbuffered(FileHandle *h, const void *buf, uint32_t n);
int32_t file_GetC(FileHandle *h);
// Copies bytes into buf until a line feed or carriage return is read (and consumed), at most n.
// *brk gets the break byte (10 or 13), 0 when buf filled first, -1 when nothing more could be read.
// Returns the bytes stored, the break not among them.
uint32_t file_ReadToLineBreak(FileHandle *h, char *buf, uint32_t n, int32_t *brk);
int32_t file_PutC(FileHandle *h, int32_t byte);
int32_t file_Eof(FileHandle *h);
int32_t file_Flush(FileHandle *h, int32_t arg);
// The old position, or -1 when the handle cannot move.
int64_t file_Seek(FileHandle *h, int64_t offset, int32_t mode);
int32_t file_ExamineHandle(FileHandle *h, FileInfo *info);
uint64_t file_GetSize(FileHandle *h);
int32_t file_GetHandlePath(FileHandle *h, char *buf, int32_t size);

void file_InfoToStat(const FileInfo *info, FileStat *stat);
void file_AdapterStatToInfo(const AdapterStat *stat, FileInfo *info);
// Presets the three dates of an adapter record to the default virtual-file date.
void file_PresetAdapterStat(AdapterStat *stat);

int32_t file_WriteU16LE(FileHandle *h, uint32_t value);
int32_t file_WriteU16BE(FileHandle *h, uint32_t value);
int32_t file_WriteU32LE(FileHandle *h, uint32_t value);
int32_t file_WriteU32BE(FileHandle *h, uint32_t value);
int16_t file_ReadI16LE(FileHandle *h);
int16_t file_ReadI16BE(FileHandle *h);
uint16_t file_ReadU16BE(FileHandle *h);
uint32_t file_ReadU32LE(FileHandle *h);
uint32_t file_ReadU32BE(FileHandle *h);

// One value of 1, 2, 4 or 8 bytes. The value in memory is the host's; the data is big-endian, or
// little-endian with IO_LITTLEENDIAN; raw moves the bytes as they are. With h NULL the bytes go
// to or come from *cursor, which advances. 0, ERR_WRITE / ERR_READ on a short transfer.
int32_t file_WriteValue(FileHandle *h, const void *value, uint32_t raw, int32_t size, uint32_t flags, uint8_t **cursor);
int32_t file_ReadValue(FileHandle *h, void *value, uint32_t raw, int32_t size, uint32_t flags, const uint8_t **cursor);
uint32_t file_WriteString(FileHandle *h, const char *text);


int32_t file_Exists(const char *name, const char *adapterList, UserTag *userTags);
// The buffer comes from os_Alloc (the caller frees it with os_Free) and has extra spare bytes.
int32_t file_LoadFile(const char *name, const char *adapterList, UserTag *userTags, FileHandle *h, void **data,
                      uint32_t *size, uint32_t useAdapters, uint32_t extra);
int32_t file_CopyFile(const char *srcName, const char *adapterList, UserTag *userTags, const char *destName,
                      FileHandle *src);
int32_t file_MakeTempNameWithExt(char *buf, int32_t size, const char *name);

// Small accessors.
const char *file_GetAdapterName(const FileHandle *h);     // NULL for the platform's own
const char *file_GetFormatName(const FileHandle *h);
uint32_t file_GetStreamFlags(const FileHandle *h);
uint32_t file_IsNoSeek(const FileHandle *h);
const char *file_GetLockAdapterName(const FileLock *lock);
const char *file_GetLockFormatName(const FileLock *lock);

// ---------------------------------------------------------------------------------------------
// Virtual names and memory files

int32_t file_IsChunkName(const char *name);
int32_t file_MakeChunkName(const char *source, char *out, int32_t outSize, void *memory, uint32_t offset,
                           uint32_t size, int32_t baseOrRef, const char *enclosing);
int32_t file_ParseChunkName(const char *name, void **memory, uint32_t *offset, uint32_t *size, char *source,
                            int32_t sourceSize, char *enclosing, int32_t enclosingSize, char *extension,
                            int32_t extensionSize, MemoryFile **registered);
// For a ChunkName the answer lives in a static 1,024-byte buffer.
const char *file_FilePartEx(const char *name);
// Behind the last "/", "\\" or ":" (leading slashes skipped first).
const char *file_FilePart(const char *path);
int32_t file_IsAbsolutePath(const char *path);
int32_t file_AddPart(char *path, const char *part, uint32_t size);
int32_t file_IsVirtualFile(const char *name, const char *adapterList, UserTag *userTags, uint32_t *isVirtual);

// Read-only memory files point at the VM string at stack position 1 and keep it referenced.
MemoryFile *file_CreateMemoryFile(VMState *vm, const char *name, uint32_t writable, const void *data,
                                  uint32_t size, char *chunkName);
void file_FreeMemoryFile(VMState *vm, MemoryFile *mf);
void file_ReleaseMemoryFile(VMState *vm, MemoryFile *mf);
void file_FreeAllMemoryFiles(VMState *vm);
// The first registered memory file, in creation order (for tests and the resource monitor).
MemoryFile *file_GetMemoryFiles();

// ---------------------------------------------------------------------------------------------
// Locks, examining and directory scans

FileLock *file_Lock(const char *name, uint32_t mode, const char *adapterList, UserTag *userTags);
void file_UnLock(FileLock *lock);
int32_t file_ExamineLock(FileLock *lock, FileInfo *info);
int32_t file_NameFromLock(FileLock *lock, char *buf, int32_t size);
int32_t file_BeginDirScan(FileLock *lock, uint32_t *platformScan);
int32_t file_NextDirEntry(FileLock *lock, uint32_t flags, const char **entryName, uint32_t *isDirectory,
                          FileInfo *info);
int32_t file_Stat(const char *path, FileStat *stat, uint32_t askAdapters);
void file_GetCurrentDir(char *buf, int32_t size, uint32_t flag);

// ---------------------------------------------------------------------------------------------
// The platform

PlatformFile *file_PlatformOpen(const char *name, uint32_t mode);
int32_t file_PlatformClose(PlatformFile *pf);
uint32_t file_PlatformRead(PlatformFile *pf, void *buf, uint32_t n);
uint32_t file_PlatformReadUnbuffered(PlatformFile *pf, void *buf, uint32_t n);
int32_t file_PlatformGetC(PlatformFile *pf);
uint32_t file_PlatformReadToLineBreak(PlatformFile *pf, char *buf, uint32_t n, int32_t *brk);
uint32_t file_PlatformWrite(PlatformFile *pf, const void *buf, uint32_t n);
uint32_t file_PlatformWriteUnbuffered(PlatformFile *pf, const void *buf, uint32_t n);
int32_t file_PlatformPutC(PlatformFile *pf, int32_t byte);
int64_t file_PlatformSeek(PlatformFile *pf, int64_t offset, int32_t mode);
int32_t file_PlatformFlush(PlatformFile *pf);
int32_t file_PlatformIsAtEnd(PlatformFile *pf);
uint64_t file_PlatformGetSize(PlatformFile *pf);
int32_t file_PlatformExamineHandle(PlatformFile *pf, FileInfo *info);

PlatformLock *file_PlatformLock(const char *path, uint32_t mode);
void file_PlatformUnLock(PlatformLock *lock);
int32_t file_PlatformLockName(PlatformLock *lock, char *buf, int32_t size);
int32_t file_PlatformExamineLock(PlatformLock *lock, FileInfo *info);
int32_t file_PlatformBeginDirScan(PlatformLock *lock, uint32_t *platformScan);
int32_t file_PlatformNextDirEntry(PlatformLock *lock, uint32_t flags, const char **name, uint32_t *isDirectory,
                                  FileInfo *info);
void file_PlatformFreeEntryData(void *entry);

void file_PlatformStatToInfo(const struct stat *st, FileInfo *info);
int32_t os_DateToTime(const FileDate *date, time_t *times, int32_t index);
void os_TimeToDate(const time_t *times, FileDate *date, int32_t index);

// Paths. Each goes through os_ExpandPath, converted to the system's encoding unless stated.
char *os_ExpandPath(const char *path, char *out, int32_t size, uint32_t convert);
// A new UTF-8 copy (os_Free) in ISO-8859-1 mode unless raw, else NULL: use the path as it is.
char *os_PathToLocal(const char *path, uint32_t raw);
FILE *os_FOpen(const char *path, const char *modeString, uint32_t raw);
char *os_RealPath(const char *path, char *resolved, uint32_t raw);  // resolved holds 4096 bytes
int32_t os_RenameFile(const char *oldPath, const char *newPath);
int32_t os_DeleteFile(const char *path);
int32_t os_MakeDir(const char *path);
int32_t os_SetProtection(const char *path, uint32_t flags);
int32_t os_GetFullPath(const char *path, char *out, int32_t size);
// With previous, the folder that was current is stored in a new buffer (os_Free).
int32_t os_ChangeDir(const char *path, char **previous);
