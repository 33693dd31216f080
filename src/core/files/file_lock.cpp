// Locks name a file or a folder without opening it for data: examining, full names and directory
// scans. A lock is served by a directory adapter, a file adapter's Stat, a ChunkName, or the
// platform.
#include <cstring>
#include <ctime>

#include "core/files/file.h"
#include "core/files/file_internal.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

using namespace filedetail;

namespace {

// What ChunkName locks report for all three times: 4 November 2002 10:30:00, local time.
constexpr FileDate kChunkDate = {0, 30, 10, 4, 10, 2002};

// Holds only for locks that isPlatformLock accepts: with a directory adapter the same handle field
// carries the adapter's own pointer, and the cast would misread it.
PlatformLock *platformOf(FileLock *lock)
{
    return static_cast<PlatformLock *>(lock->handle);
}

// An empty name is what marks a platform lock. file_Lock fills name for adapter and ChunkName
// locks and leaves it alone on the platform path, so storing a name there would make file_UnLock
// skip file_PlatformUnLock.
bool isPlatformLock(const FileLock *lock)
{
    return !lock->dirAdapter && !lock->fileAdapter && !lock->name[0];
}

// The adapter fields are tested first because an adapter lock's name comes from the adapter or the
// caller and says nothing about who serves the lock.
bool isChunkLock(const FileLock *lock)
{
    return !lock->dirAdapter && !lock->fileAdapter && file_IsChunkName(lock->name);
}

void presetDates(AdapterStat *stat)
{
    file_PresetAdapterStat(stat);
}

}  // namespace

// Tries directory adapters, then file adapters, then the ChunkName form, then the platform; the
// first that accepts the name serves the lock. NULL means that none did or memory ran out. The
// caller releases the result with file_UnLock.
FileLock *file_Lock(const char *name, uint32_t mode, const char *adapterList, UserTag *userTags)
{
    if (!name)
        return nullptr;
    FileLock *lock = static_cast<FileLock *>(os_Alloc(sizeof(FileLock), 1));
    if (!lock)
        return nullptr;
    const bool chunk = file_IsChunkName(name) != 0;

    // ChunkNames bypass the adapters, so no plug-in can claim one.
    if ((mode & FILELOCK_ADAPTERS) && !chunk) {
        if (!(mode & FILELOCK_NODIRS)) {
            LoaderSelection sel;
            walkInit(&sel, adapterList, PLUGINCAPS_DIRADAPTER, 1);
            while (PluginBase *base = walkNextPlugin(&sel)) {
                FileAdapterOpenDir openDir = adapterEntry<FileAdapterOpenDir>(base, FILESLOT_OPENDIR);
                if (!openDir)
                    continue;
                // Room for the format tag, the optional user tags and the closing {0, 0}. Without
                // user tags the terminator lands at index 1, with them at index 2.
                FileTag tags[3];
                int t = 0;
                tags[t++] = {FILEDIRTAG_FORMAT, reinterpret_cast<uintptr_t>(&lock->format)};
                if (userTags)
                    tags[t++] = {FILEDIRTAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
                tags[t] = {0, 0};
                void *handle = openDir(name, 0, tags);
                if (!handle)
                    continue;
                // These defaults stand when the adapter has no StatDir entry or its StatDir fails,
                // as its result is not looked at: the lock then still examines as a virtual
                // directory.
                std::memset(&lock->stat, 0, sizeof lock->stat);
                lock->stat.type = 1;
                lock->stat.protection = FILEATTR_VIRTUAL;
                presetDates(&lock->stat);
                if (FileAdapterStatDir statDir = adapterEntry<FileAdapterStatDir>(base, FILESLOT_STATDIR))
                    statDir(handle, 0, &lock->stat, 0);
                lock->dirAdapter = base;
                lock->handle = handle;
                break;
            }
        }
        // A file adapter is asked only when no directory adapter took the name. Its Stat opens
        // nothing, so handle stays unset and file_UnLock has nothing to close for it.
        if (!lock->dirAdapter && !(mode & FILELOCK_NOFILES)) {
            LoaderSelection sel;
            walkInit(&sel, adapterList, PLUGINCAPS_FILEADAPTER, 2);
            while (PluginBase *base = walkNextPlugin(&sel)) {
                FileAdapterStat statFn = adapterEntry<FileAdapterStat>(base, FILESLOT_STAT);
                if (!statFn)
                    continue;
                // Cleared for each candidate, so that values left by a Stat that refused the name
                // do not leak into the next one's answer.
                std::memset(&lock->stat, 0, sizeof lock->stat);
                presetDates(&lock->stat);
                if (statFn(name, 0, &lock->stat, 0)) {
                    lock->fileAdapter = base;
                    break;
                }
            }
        }
        if (lock->dirAdapter || lock->fileAdapter) {
            // The adapter's full path wins over the name asked for unless it is NULL or empty. The
            // lock keeps its own copy and points stat.fullPath at it, so later calls do not depend
            // on the adapter's string.
            const char *shown = lock->stat.fullPath && lock->stat.fullPath[0] ? lock->stat.fullPath : name;
            util_StrCopy(lock->name, sizeof lock->name, shown);
            lock->stat.fullPath = lock->name;
            return lock;
        }
    }

    if (chunk) {
        void *memory = nullptr;
        uint32_t size = 0;
        // The order matters: parsing fills memory and size before the 'M' form is checked against
        // the registered memory. A name too long for the lock is refused rather than cut, because
        // file_ExamineLock and file_NameFromLock parse the stored copy again.
        if (!file_ParseChunkName(name, &memory, nullptr, &size, nullptr, 0, nullptr, 0, nullptr, 0, &lock->chunk) ||
            (name[8] == 'M' && !file_IsRegisteredMemory(memory, size)) ||
            !util_StrCopy(lock->name, sizeof lock->name, name)) {
            os_Free(lock);
            return nullptr;
        }
        return lock;
    }

    // The list is consulted even when FILELOCK_ADAPTERS is not set. The NODIRS and NOFILES bits
    // stay in the mode, and file_PlatformLock applies them itself.
    if (listAllowsInbuilt(adapterList)) {
        lock->handle = file_PlatformLock(name, mode & ~static_cast<uint32_t>(FILELOCK_ADAPTERS));
        if (lock->handle)
            return lock;
    }
    os_Free(lock);
    return nullptr;
}

// The handle goes back to whoever made it: the adapter's CloseDir or the platform. File adapter
// and ChunkName locks own only the lock's memory. Paths that point into the lock, such as a
// ChunkName's info->fullPath, end here.
void file_UnLock(FileLock *lock)
{
    if (!lock)
        return;
    if (lock->dirAdapter) {
        if (FileAdapterCloseDir closeDir = adapterEntry<FileAdapterCloseDir>(lock->dirAdapter, FILESLOT_CLOSEDIR))
            closeDir(lock->handle);
    } else if (isPlatformLock(lock)) {
        file_PlatformUnLock(platformOf(lock));
    }
    os_Free(lock);
}

// Returns 0 for success and an error code otherwise, the reverse of file_NameFromLock, which
// returns 1 when it has a name.
int32_t file_ExamineLock(FileLock *lock, FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (lock->dirAdapter || lock->fileAdapter) {
        file_AdapterStatToInfo(&lock->stat, info);
        return 0;
    }
    if (isChunkLock(lock)) {
        uint32_t size = 0;
        file_ParseChunkName(lock->name, nullptr, nullptr, &size, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
        info->isDirectory = 0;
        info->protection = FILEATTR_VIRTUAL;
        // A chunk object found by the parser gives the size; otherwise the size written in the
        // name counts.
        info->size = lock->chunk ? lock->chunk->size : size;
        for (int i = 0; i < 3; ++i)
            os_DateToTime(&kChunkDate, info->times, i);
        info->fullPath = lock->name;
        return 0;
    }
    return file_PlatformExamineLock(platformOf(lock), info);
}

int32_t file_NameFromLock(FileLock *lock, char *buf, int32_t size)
{
    if (!buf || size <= 0)
        return 0;
    if (lock->dirAdapter || lock->fileAdapter) {
        util_StrCopy(buf, static_cast<uint32_t>(size), lock->name);
        return 1;
    }
    if (isChunkLock(lock)) {
        char source[FILE_CHUNKNAME_SIZE];
        if (!file_ParseChunkName(lock->name, nullptr, nullptr, nullptr, source, sizeof source, nullptr, 0, nullptr,
                                 0, nullptr))
            return 0;
        // A ChunkName is shown as its source's file part in the current folder: source "src/a.x"
        // with current folder "/work" gives "/work/a.x". file_GetCurrentDir calls back into
        // file_NameFromLock, but with a platform lock, so the recursion stops there.
        file_GetCurrentDir(buf, size, 0);
        file_AddPart(buf, file_FilePartEx(source), static_cast<uint32_t>(size));
        return 1;
    }
    return file_PlatformLockName(platformOf(lock), buf, size);
}

// On success platformScan tells who lists the entries: 1 for the platform, 0 for a directory
// adapter. It is cleared first, so it also reads 0 after an error.
int32_t file_BeginDirScan(FileLock *lock, uint32_t *platformScan)
{
    if (platformScan)
        *platformScan = 0;
    if (lock->dirAdapter)
        return 0;
    if (lock->fileAdapter || isChunkLock(lock)) {
        file_SetErrorArg(lock->name);
        return ERR_NOTADIR;
    }
    return file_PlatformBeginDirScan(platformOf(lock), platformScan);
}

// Returns 1 for each entry and 0 when there are no more or the lock cannot be scanned. The entry
// name lives in the lock and is overwritten by the next call, so callers copy what they keep.
int32_t file_NextDirEntry(FileLock *lock, uint32_t flags, const char **entryName, uint32_t *isDirectory,
                          FileInfo *info)
{
    if (lock->dirAdapter) {
        FileAdapterNextDirEntry next = adapterEntry<FileAdapterNextDirEntry>(lock->dirAdapter, FILESLOT_NEXTDIRENTRY);
        if (!next)
            return 0;
        AdapterStat stat;
        std::memset(&stat, 0, sizeof stat);
        presetDates(&stat);
        if (!next(lock->handle, &stat, 0))
            return 0;
        // The name is copied before anything is handed out, since stat is local to this call;
        // entryName and info then both draw on the lock's copy. An entry without a name comes out
        // as "".
        util_StrCopy(lock->entry, sizeof lock->entry, stat.fullPath ? stat.fullPath : "");
        stat.fullPath = lock->entry;
        if (entryName)
            *entryName = lock->entry;
        if (isDirectory)
            *isDirectory = stat.type == 1 ? 1 : 0;
        if (info) {
            std::memset(info, 0, sizeof *info);
            file_AdapterStatToInfo(&stat, info);
        }
        return 1;
    }
    if (!isPlatformLock(lock))
        return 0;
    return file_PlatformNextDirEntry(platformOf(lock), flags, entryName, isDirectory, info);
}

// Returns 1 when found. The result is cleared first, and its strings are copied into the caller's
// structure, so nothing in it refers to an adapter or a lock.
int32_t file_Stat(const char *path, FileStat *stat, uint32_t askAdapters)
{
    std::memset(stat, 0, sizeof *stat);
    if (askAdapters) {
        LoaderSelection sel;
        walkInit(&sel, "plugin", PLUGINCAPS_FILEADAPTER, 2);
        while (PluginBase *base = walkNextPlugin(&sel)) {
            FileAdapterStat statFn = adapterEntry<FileAdapterStat>(base, FILESLOT_STAT);
            if (!statFn)
                continue;
            AdapterStat as;
            std::memset(&as, 0, sizeof as);
            presetDates(&as);
            if (!statFn(path, 0, &as, 0))
                continue;
            stat->isDirectory = as.type == 1 ? 1 : 0;
            stat->size = as.size;
            stat->protection = as.protection;
            for (int i = 0; i < 3; ++i)
                stat->dates[i] = as.dates[i];
            util_StrCopy(stat->fullPath, sizeof stat->fullPath, as.fullPath ? as.fullPath : "");
            util_StrCopy(stat->comment, sizeof stat->comment, as.comment ? as.comment : "");
            return 1;
        }
    }
    // No FILELOCK_ADAPTERS here, so this step covers ChunkNames and the platform without asking
    // the plug-ins again.
    FileLock *lock = file_Lock(path, FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return 0;
    FileInfo info;
    int32_t found = 0;
    if (file_ExamineLock(lock, &info) == 0) {
        stat->isDirectory = info.isDirectory;
        stat->size = info.size;
        stat->protection = info.protection;
        file_NameFromLock(lock, stat->fullPath, sizeof stat->fullPath);
        util_StrCopy(stat->comment, sizeof stat->comment, info.comment);
        // The order changes here: a platform lock's times are access, modification and status
        // change, while dates takes modification first, then access, and repeats modification in
        // the third place.
        os_TimeToDate(info.times, &stat->dates[0], 1);
        os_TimeToDate(info.times, &stat->dates[1], 0);
        stat->dates[2] = stat->dates[0];
        found = 1;
    }
    file_UnLock(lock);
    return found;
}

// Locks the empty path, which file_PlatformLock turns into ".", and reads back its resolved name.
// The buffer is emptied beforehand, so a failed lock leaves "".
void file_GetCurrentDir(char *buf, int32_t size, uint32_t)
{
    if (!buf || size <= 0)
        return;
    buf[0] = 0;
    FileLock *lock = file_Lock("", FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return;
    file_NameFromLock(lock, buf, size);
    file_UnLock(lock);
}

const char *file_GetLockAdapterName(const FileLock *lock)
{
    if (!lock)
        return nullptr;
    const PluginBase *base = lock->dirAdapter ? lock->dirAdapter : lock->fileAdapter;
    return adapterName(base);
}

// Holds what a directory adapter stored through FILEDIRTAG_FORMAT during file_Lock; the other
// kinds of lock are never offered that tag.
const char *file_GetLockFormatName(const FileLock *lock)
{
    return lock ? lock->format : nullptr;
}
