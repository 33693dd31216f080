// Folders and files that the path commands make, the temporary files of GetTempFileName, and the
// file-system adapter that may do this work instead of the platform.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "io/dos_path.h"
#include "plugins/plug.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Head of the list of temporary files. It owns its entries and their strings: dos_MakeTempFile and
// dos_ListTempFile add to it, and dos_DeleteTempFiles takes entries off and frees them.
TempFileEntry *g_tempFiles = nullptr;

// Walks the links instead of the entries, so an empty list needs no case of its own. The entry
// must come with a null next, because that field is not set here and ends the list.
void append(TempFileEntry *entry)
{
    TempFileEntry **tail = &g_tempFiles;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
}

// The slot and Fn must belong together, since the cast hides a mismatch from the compiler. The
// result can be null, so callers test it before the call.
template <typename Fn>
Fn fsEntry(PluginBase *fs, int32_t slot)
{
    return reinterpret_cast<Fn>(file_AdapterWord(fs, slot));
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// 1 a folder, 0 a file, -1 nothing there.
int32_t kindOf(const char *path)
{
    FileStat st;
    if (!file_Stat(path, &st, 0))
        return -1;
    return st.isDirectory ? 1 : 0;
}

// Hands back the code it stands for, so that a caller can record the path and return in one
// expression.
int32_t createFailed(const char *path)
{
    err_SetStringArg(path);
    return ERR_CREATEDIR;
}

// Copies the closing zero too. The caller owns the result and frees it with os_Free; null means
// that no memory was left.
char *copyText(const char *s)
{
    const size_t n = std::strlen(s);
    char *c = static_cast<char *>(os_Alloc(uint32_t(n + 1), 0));
    if (c)
        std::memcpy(c, s, n + 1);
    return c;
}

}  // namespace

// The first plugin in the list that offers a file-system adapter wins. Null tells the callers to
// let the platform do the work.
PluginBase *dos_FindFileSystemAdapter(const char *adapters)
{
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, adapters, PLUGINCAPS_FILESYSADAPTER, 1);
    for (uint32_t kind; (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;)
        if (kind == LOADER_PLUGIN && sel.current && sel.current->base)
            return sel.current->base;
    return nullptr;
}

DosFsTags dos_FsTags(UserTag *userTags)
{
    // All words start at zero, and without user tags they stay so.
    DosFsTags t = {};
    if (userTags) {
        t.words[0] = 1;
        t.words[1] = reinterpret_cast<uintptr_t>(userTags);
    }
    return t;
}

std::string dos_LockedName(const char *path)
{
    FileLock *lock = file_Lock(path, FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return path;
    char full[DOS_PATH_SIZE];
    // Emptied first, so that a call that writes no name is seen below and the given path is
    // returned instead.
    full[0] = 0;
    file_NameFromLock(lock, full, sizeof full);
    file_UnLock(lock);
    return full[0] ? full : path;
}

int32_t dos_MakeDirectory(const char *path, PluginBase *fs, UserTag *tags)
{
    // An empty path is refused here because the loop below would skip its only prefix and report
    // success.
    if (!path || !path[0])
        return ERR_WRONGUSAGE;
    if (fs) {
        // Whoever serves the path, it exists when it locks: the adapter only makes what is missing.
        if (FileLock *lock = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS, nullptr, tags)) {
            file_UnLock(lock);
            return 0;
        }
        // An adapter without this entry counts as a failure; the platform is not tried in its
        // place.
        auto makeDir = fsEntry<DosFsMakeDir>(fs, DOS_FSSLOT_MAKEDIR);
        const DosFsTags t = dos_FsTags(tags);
        return makeDir && makeDir(path, t.tags()) ? 0 : createFailed(path);
    }
    // Each prefix that ends before a separator, then the whole path, from the left.
    const size_t length = std::strlen(path);
    std::string prefix;
    // The loop runs up to and including length, so the whole path is the last prefix: "a/b" gives
    // "a" at 1 and "a/b" at 3.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && !isSeparator(path[i]))
            continue;
        // A leading separator would give an empty prefix: "/a/b" starts with "/a".
        if (i == 0)
            continue;
        prefix.assign(path, i);
        const int32_t kind = kindOf(prefix.c_str());
        // A file where a folder is needed ends the walk. Folders made by earlier rounds stay, and
        // the error names the whole path, not the prefix.
        if (kind == 0)
            return createFailed(path);
        if (kind < 0 && os_MakeDir(prefix.c_str()) != 0)
            return createFailed(path);
    }
    return 0;
}

// Makes one level only, so the parent must exist for the platform call to succeed. Unlike
// dos_MakeDirectory, a folder that is already there is an error with os_MakeDir. out is written
// only on success.
int32_t dos_CreateDirectory(const char *parent, const char *name, PluginBase *fs, UserTag *tags, std::string &out)
{
    if (!name || !name[0])
        return ERR_WRONGUSAGE;
    char path[DOS_PATH_SIZE];
    util_StrCopy(path, sizeof path, parent ? parent : "");
    if (!file_AddPart(path, name, sizeof path))
        return createFailed(path);
    if (fs) {
        auto makeDir = fsEntry<DosFsMakeDir>(fs, DOS_FSSLOT_MAKEDIR);
        const DosFsTags t = dos_FsTags(tags);
        if (!makeDir || !makeDir(path, t.tags()))
            return createFailed(path);
    } else if (os_MakeDir(path) != 0) {
        return createFailed(path);
    }
    out = dos_LockedName(path);
    return 0;
}

int32_t dos_CreateFile(const char *parent, const char *name, const char *adapters, UserTag *tags, std::string &out)
{
    if (!name || !name[0])
        return ERR_WRONGUSAGE;
    char path[DOS_PATH_SIZE];
    util_StrCopy(path, sizeof path, parent ? parent : "");
    file_AddPart(path, name, sizeof path);
    // Captures path by reference, so the error names the joined path and not just the name.
    auto failed = [&] {
        err_SetStringArg(path);
        return ERR_WRITEFILE;
    };
    // What an adapter or the platform can read exists already.
    if (FileHandle *h = file_Open(path, FILEMODE_READ | FILEMODE_ADAPTERS, adapters, tags)) {
        file_Close(h);
        return failed();
    }
    // When the list allows "inbuilt", the platform makes the file; otherwise opening it for
    // writing through the adapters does, and the handle is closed at once.
    if (file_LoaderListAllows(adapters, "inbuilt", 0)) {
        // Made only if nothing is there at this very moment: a file that appeared since the look
        // above is not truncated.
        char local[FILE_PLATFORMNAME_SIZE];
        os_ExpandPath(path, local, sizeof local, 1);
        // An empty local name takes the same way out as a failed open. The umask still cuts the
        // mode 0666.
        const int fd = local[0] ? open(local, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
        if (fd < 0)
            return failed();
        close(fd);
    } else {
        FileHandle *h = file_Open(path, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapters, tags);
        if (!h)
            return failed();
        file_Close(h);
    }
    out = dos_LockedName(path);
    return 0;
}

int32_t dos_MakeTempFile(std::string &out)
{
    char path[DOS_PATH_SIZE];
    if (os_MakeTempFileName(path, sizeof path) != 0) {
        err_SetStringArg(os_GetTempFolder());
        return ERR_WRITEFILE;
    }
    // Only path is set below. append and dos_DeleteTempFiles read next and source, so both must be
    // null from the allocation.
    auto *entry = static_cast<TempFileEntry *>(os_Alloc(sizeof(TempFileEntry), 1));
    char *copy = entry ? copyText(path) : nullptr;
    if (!copy) {
        os_Free(entry);
        // Without an entry nothing would delete the file later, so it goes now.
        unlink(path);
        return ERR_MEM;
    }
    entry->path = copy;
    append(entry);
    out = path;
    return 0;
}

// Lists a file that exists already, with an optional source. Both strings are copied, so the
// caller keeps its own, and a failed allocation leaves the list as it was.
int32_t dos_ListTempFile(const char *path, const char *source)
{
    auto *entry = static_cast<TempFileEntry *>(os_Alloc(sizeof(TempFileEntry), 1));
    if (!entry)
        return ERR_MEM;
    entry->path = copyText(path);
    entry->source = source ? copyText(source) : nullptr;
    // A null source is fine when none was given; it is a failed copy only when one was.
    if (!entry->path || (source && !entry->source)) {
        os_Free(entry->path);
        os_Free(entry->source);
        os_Free(entry);
        return ERR_MEM;
    }
    append(entry);
    return 0;
}

void dos_DeleteTempFiles()
{
    while (TempFileEntry *e = g_tempFiles) {
        // The head moves on before the entry is freed, so the list never points to freed memory.
        g_tempFiles = e->next;
        // unlink removes a link put in the file's place, never what it points to.
        unlink(e->path);
        os_Free(e->path);
        os_Free(e->source);
        os_Free(e);
    }
}

// The entries stay owned by the list, and pointers to them end with dos_DeleteTempFiles.
TempFileEntry *dos_GetTempFiles()
{
    return g_tempFiles;
}

// An adapter gets all values in one record, with bits telling which to apply. The platform way
// takes protection first and then dates, so a failure with the dates leaves the new protection in
// place.
int32_t dos_ApplyAttributes(const char *name, uint32_t bits, uint32_t protection, time_t modified, time_t accessed,
                            PluginBase *fs, UserTag *tags)
{
    if (fs) {
        AdapterStat record;
        std::memset(&record, 0, sizeof record);
        record.protection = protection;
        // The record holds the modification date first and the access date second, the reverse of
        // what utimensat takes below.
        os_TimeToDate(&modified, &record.dates[0], 0);
        os_TimeToDate(&accessed, &record.dates[1], 0);
        auto set = fsEntry<DosFsSetAttributes>(fs, DOS_FSSLOT_SETATTRIBUTES);
        const DosFsTags t = dos_FsTags(tags);
        return set && set(name, bits, &record, t.tags()) ? 0 : ERR_SETFILEATTR;
    }
    if ((bits & DOS_FSATTR_PROTECTION) && !os_SetProtection(name, protection))
        return ERR_SETFILEATTR;
    if (bits & DOS_FSATTR_DATES) {
        char local[FILE_PLATFORMNAME_SIZE];
        os_ExpandPath(name, local, sizeof local, 1);
        // Both times are always written, so the caller must pass the present value for one that is
        // not to change. Fractions of a second become zero.
        const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
        if (!local[0] || utimensat(AT_FDCWD, local, times, 0) != 0)
            return ERR_SETFILEDATE;
    }
    return 0;
}
