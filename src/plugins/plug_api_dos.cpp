// The file table of the plug-in interface: the file layer's handles, locks and names, with the
// plug-in's own mode words translated into the file layer's.
#include <cstring>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "vm/err/err_codes.h"
#include "core/util/util.h"
#include "plugins/plug_api_tables.h"

namespace {

// A plug-in's open mode: 1 write, 2 update, neither read; 8 keeps the file adapters out; 16, 32
// and 64 pass as they are; the stream preset 128 is always set.
uint32_t openMode(uint32_t mode)
{
    uint32_t m = (mode & PLUGDOS_MODE_WRITE) ? FILEMODE_WRITE : (mode & PLUGDOS_MODE_UPDATE) ? FILEMODE_UPDATE : FILEMODE_READ;
    m |= mode & (FILEMODE_STREAM16 | FILEMODE_UTF8NAME | FILEMODE_STREAM64);
    if (!(mode & PLUGDOS_MODE_NOADAPTERS))
        m |= FILEMODE_ADAPTERS;
    return m | FILEMODE_STREAM128;
}

FileHandle *dosOpen(const char *name, uint32_t mode)
{
    if (!name)
        return nullptr;
    return file_Open(name, openMode(mode), nullptr, nullptr);
}

// The old position's low 32 bits: the 32-bit form sees positions past 4 GiB wrapped.
uint32_t dosSeek32(FileHandle *h, uint32_t offset, int32_t mode)
{
    return static_cast<uint32_t>(file_Seek(h, static_cast<int64_t>(offset), mode));
}

int32_t dosDelete(const char *path)
{
    return os_DeleteFile(path);
}

void dosCurrentDir(char *buffer, int32_t size)
{
    file_GetCurrentDir(buffer, size, 0);
}

int32_t dosTempName(char *buffer)
{
    return os_MakeTempFileName(buffer, 1024);
}

int32_t dosTempNameTags(char *buffer, int32_t size, const void *tags)
{
    (void)tags;
    os_MakeTempFileName(buffer, size);
    return 1;
}

// A plain name is itself with offset and size -1; a window of a file names that file; a window
// of memory has no file to name.
int32_t dosResolveName(const char *name, char *buffer, int32_t size, int32_t *offsetOut, int32_t *sizeOut)
{
    if (!name || !buffer || size <= 0)
        return 0;
    if (!file_IsChunkName(name)) {
        util_StrCopy(buffer, static_cast<uint32_t>(size), name);
        if (offsetOut)
            *offsetOut = -1;
        if (sizeOut)
            *sizeOut = -1;
        return 1;
    }
    void *memory = nullptr;
    uint32_t offset = 0, length = 0;
    char enclosing[FILE_PLATFORMNAME_SIZE];
    if (!file_ParseChunkName(name, &memory, &offset, &length, nullptr, 0, enclosing, sizeof enclosing, nullptr, 0,
                             nullptr) ||
        memory)
        return 0;
    util_StrCopy(buffer, static_cast<uint32_t>(size), enclosing);
    if (offsetOut)
        *offsetOut = static_cast<int32_t>(offset);
    if (sizeOut)
        *sizeOut = static_cast<int32_t>(length);
    return 1;
}

// A plug-in's lock mode: 8 keeps directories out, 16 files; otherwise 1 asks for a write lock.
// The adapters are consulted unless 4 is set.
uint32_t lockMode(uint32_t mode)
{
    uint32_t m = (mode & 8) ? FILELOCK_NODIRS : (mode & 16) ? FILELOCK_NOFILES : (mode & 1) ? FILELOCK_WRITE : FILELOCK_READ;
    if (!(mode & 4))
        m |= FILELOCK_ADAPTERS;
    return m;
}

FileLock *dosLock(const char *name, uint32_t mode)
{
    if (!name)
        return nullptr;
    return file_Lock(name, lockMode(mode), nullptr, nullptr);
}

void fillEntry(PluginDirEntry *entry, const char *name, const FileInfo &info)
{
    entry->name = name;
    entry->isDirectory = info.isDirectory ? 1 : 0;
    entry->sizeLow = static_cast<uint32_t>(info.size);
    entry->protection = info.protection;
}

int32_t dosExamineLock(FileLock *lock, PluginDirEntry *entry)
{
    FileInfo info = {};
    file_ExamineLock(lock, &info);
    if (entry)
        fillEntry(entry, nullptr, info);
    return 1;
}

int32_t dosNextEntry(FileLock *lock, uint32_t *scan, PluginDirEntry *entry)
{
    (void)scan;  // the lock keeps the scan's place
    FileInfo info = {};
    const char *name = nullptr;
    uint32_t isDirectory = 0;
    if (!file_NextDirEntry(lock, 0, &name, &isDirectory, &info))
        return 0;
    info.isDirectory = isDirectory;
    if (entry)
        fillEntry(entry, name, info);
    return 1;
}

// The two texts: new copies with flag 2 (an empty comment none), else the player's buffers that
// the next call overwrites.
constexpr uint32_t kInfoNewTexts = PLUGDOS_INFO_NEWTEXTS;

int32_t fillFileInfo(const FileStat &fs, uint32_t flags, PluginFileInfo *out)
{
    static char path[1024];
    static char comment[256];
    PluginFileInfo info = {};
    info.isDirectory = fs.isDirectory;
    info.reserved = fs.reserved;
    info.size = fs.size;
    info.protection = fs.protection;
    static_assert(sizeof info.dates == sizeof fs.dates, "three dates of six words");
    std::memcpy(info.dates, fs.dates, sizeof info.dates);
    if (flags & kInfoNewTexts) {
        info.fullPath = static_cast<char *>(os_Alloc(static_cast<uint32_t>(std::strlen(fs.fullPath)) + 1, 0));
        if (!info.fullPath)
            return 0;
        std::strcpy(info.fullPath, fs.fullPath);
        if (fs.comment[0]) {
            info.comment = static_cast<char *>(os_Alloc(static_cast<uint32_t>(std::strlen(fs.comment)) + 1, 0));
            if (!info.comment) {
                os_Free(info.fullPath);
                return 0;
            }
            std::strcpy(info.comment, fs.comment);
        }
    } else {
        util_StrCopy(path, sizeof path, fs.fullPath);
        util_StrCopy(comment, sizeof comment, fs.comment);
        info.fullPath = path;
        info.comment = comment;
    }
    *out = info;
    return 1;
}

int32_t dosStatName(const char *name, uint32_t flags, PluginFileInfo *out)
{
    if (!name || !out)
        return 0;
    FileStat fs = {};
    if (!file_Stat(name, &fs, (flags & 1) ? 0 : 1))
        return 0;
    return fillFileInfo(fs, flags, out);
}

int32_t dosStatHandle(FileHandle *h, uint32_t flags, PluginFileInfo *out)
{
    if (!h || !out)
        return 0;
    FileInfo info = {};
    if (!file_ExamineHandle(h, &info))
        return 0;
    FileStat fs = {};
    file_InfoToStat(&info, &fs);
    return fillFileInfo(fs, flags, out);
}

// The window of data (a registered memory block with flag 1, else a named file) copied to a file.
int32_t dosCopyOut(const char *destination, const char *source, uint64_t offset, uint64_t size, uint32_t flags)
{
    char name[FILE_CHUNKNAME_SIZE];
    const bool memory = (flags & 1) != 0;
    void *address = memory ? const_cast<char *>(source) : nullptr;
    if (!file_MakeChunkName("foobar.dat", name, sizeof name, address, static_cast<uint32_t>(offset),
                            static_cast<uint32_t>(size), 0, memory ? "x" : source))
        return ERR_MEM;
    return file_CopyFile(name, nullptr, nullptr, destination, nullptr);
}

struct TagWord {
    uintptr_t tag;
    uintptr_t value;
};

FileHandle *dosOpenTags(const char *name, uint32_t mode, const TagWord *tags)
{
    if (!name)
        return nullptr;
    const char *adapters = nullptr;
    UserTag *userTags = nullptr;
    for (const TagWord *t = tags; t && t->tag != 0; ++t) {
        if (t->tag == 1)
            adapters = reinterpret_cast<const char *>(t->value);
        else if (t->tag == 6)
            userTags = reinterpret_cast<UserTag *>(t->value);
    }
    return file_Open(name, openMode(mode), adapters, userTags);
}

// A ChunkName over data: descriptor words 0 the file, 1 the memory (exactly one of them), 2 the
// extension; 4 and 5 the offset, 6 and 7 the size, high words first and only the low ones used.
// The name's own file name "foo.<extension>" lets loaders see the format.
int32_t dosChunkForData(char *buffer, int32_t size, const uintptr_t *d)
{
    if (!buffer || size <= 0 || !d)
        return 0;
    const char *file = reinterpret_cast<const char *>(d[0]);
    void *memory = reinterpret_cast<void *>(d[1]);
    const char *extension = reinterpret_cast<const char *>(d[2]);
    if ((file == nullptr) == (memory == nullptr) || !extension)
        return 0;
    char own[FILE_CHUNKNAME_SIZE];
    if (!util_StrCopy(own, sizeof own, "foo.") || !util_StrCat(own, sizeof own, extension))
        return 0;
    return file_MakeChunkName(own, buffer, size, memory, static_cast<uint32_t>(d[5]), static_cast<uint32_t>(d[7]), 0,
                              file)
               ? 1
               : 0;
}

// The memory file owns a copy: the plug-in's bytes are not a VM value the file could keep alive.
MemoryFile *dosMemoryFile(const void *data, uint32_t size)
{
    if (!plr_Run.mainState)
        return nullptr;
    return file_CreateMemoryFile(plr_Run.mainState, "data.bin", 1, data, size, nullptr);
}

MemoryFile *dosHandleMemoryFile(FileHandle *h, uint32_t *fromChunk)
{
    if (!h)
        return nullptr;
    if (fromChunk)
        *fromChunk = h->isChunk ? 1 : 0;
    return h->memory;
}

void dosFreeMemoryFile(MemoryFile *mf)
{
    file_FreeMemoryFile(plr_Run.mainState, mf);
}

int32_t dosFlush(FileHandle *h)
{
    return file_Flush(h, 0);
}

}  // namespace

void plug_FillDosTable(PluginSlot *t)
{
    t[PLUGDOS_OPEN] = plug_Slot(dosOpen);
    t[1] = plug_Slot(file_Close);
    t[PLUGDOS_SEEK32] = plug_Slot(dosSeek32);
    t[3] = plug_Slot(file_Read);
    t[4] = plug_Slot(file_Write);
    t[5] = plug_Slot(file_GetC);
    t[6] = plug_Slot(file_PutC);
    t[7] = plug_Slot(file_Eof);
    t[8] = plug_Slot(dosDelete);
    t[9] = plug_Slot(dosLock);
    t[10] = plug_Slot(file_UnLock);
    t[11] = plug_Slot(file_NameFromLock);
    t[12] = plug_Slot(dosExamineLock);
    t[13] = plug_Slot(file_BeginDirScan);
    t[14] = plug_Slot(file_PlatformFreeEntryData);
    t[15] = plug_Slot(dosNextEntry);
    t[16] = plug_Slot(os_MakeDir);
    t[17] = plug_Slot(os_RenameFile);
    t[18] = plug_Slot(dosCurrentDir);
    t[19] = plug_Slot(dosTempName);
    t[20] = plug_Slot(file_AddPart);
    t[21] = plug_Slot(file_FilePart);
    t[22] = plug_Slot(file_FilePartEx);
    t[PLUGDOS_RESOLVENAME] = plug_Slot(dosResolveName);
    t[24] = plug_Slot(dosStatName);
    t[25] = plug_Slot(file_Seek);
    t[26] = plug_Slot(file_GetStreamFlags);
    t[27] = plug_Slot(dosStatHandle);
    t[28] = plug_Slot(dosCopyOut);
    t[30] = plug_Slot(dosFlush);
    t[31] = plug_Slot(dosTempName);
    t[32] = plug_Slot(dosOpenTags);
    t[33] = plug_Slot(file_DeleteAtExit);
    t[34] = plug_Slot(dosChunkForData);
    t[35] = plug_Slot(dosTempNameTags);
    t[36] = plug_Slot(dosMemoryFile);
    t[37] = plug_Slot(dosHandleMemoryFile);
    t[38] = plug_Slot(dosFreeMemoryFile);
}
