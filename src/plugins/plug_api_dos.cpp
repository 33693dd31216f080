// The file table of the plug-in interface: the file layer's handles, locks and names, with the
// plug-in's own mode words translated into the file layer's.
#include <cstring>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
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
    t[10] = plug_Slot(file_UnLock);
    t[11] = plug_Slot(file_NameFromLock);
    t[13] = plug_Slot(file_BeginDirScan);
    t[14] = plug_Slot(file_PlatformFreeEntryData);
    t[16] = plug_Slot(os_MakeDir);
    t[17] = plug_Slot(os_RenameFile);
    t[18] = plug_Slot(dosCurrentDir);
    t[19] = plug_Slot(dosTempName);
    t[20] = plug_Slot(file_AddPart);
    t[21] = plug_Slot(file_FilePart);
    t[22] = plug_Slot(file_FilePartEx);
    t[PLUGDOS_RESOLVENAME] = plug_Slot(dosResolveName);
    t[25] = plug_Slot(file_Seek);
    t[26] = plug_Slot(file_GetStreamFlags);
    t[30] = plug_Slot(dosFlush);
    t[31] = plug_Slot(dosTempName);
    t[33] = plug_Slot(file_DeleteAtExit);
    t[35] = plug_Slot(dosTempNameTags);
}
