// The platform's files: buffered streams with 64-bit offsets, the three standard streams, windows
// onto data stored inside another file, and the path operations. The system's names are UTF-8;
// in ISO-8859-1 mode every path is converted on its way to the system and every name on its way
// back.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/file.h"
#include "core/files/file_internal.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

using namespace filedetail;

namespace {

constexpr size_t kHomeSize = 1024;
char g_homeCache[kHomeSize];
uint32_t g_allowBackslash = 0;

// "e": a program the player starts does not inherit the files it has open.
const char *modeString(uint32_t mode)
{
    if (mode & FILEMODE_WRITE)
        return "wbe";
    if (mode & FILEMODE_UPDATE)
        return "r+be";
    return "rbe";
}

// A new UTF-8 copy of a path in the script's encoding, or NULL when no conversion is due (or
// memory ran out: callers then fall back to the path as it is only where that is harmless).
char *latin1ToSystem(const char *text)
{
    return chr_Latin1ToUtf8Dup(text, 0);
}

// Converts a system name (UTF-8) back into the script's encoding in place, bounded.
void systemToScript(char *text, size_t size)
{
    if (!isLatin1Mode())
        return;
    char *conv = chr_Utf8ToLatin1Dup(text, 0);
    if (conv) {
        copyBounded(text, size, conv);
        chr_FreeString(conv);
    }
}

// Before a transfer in the other direction a buffered stream must be repositioned.
void settleDirection(PlatformFile *pf, bool writing)
{
    if (!pf->stream || pf->borrowed)
        return;
    if (writing != (pf->lastWasWrite != 0))
        fseeko(pf->stream, 0, SEEK_CUR);
    pf->lastWasWrite = writing ? 1 : 0;
}

}  // namespace

void file_SetAllowBackslash(uint32_t on)
{
    g_allowBackslash = on ? 1 : 0;
}

uint32_t file_GetAllowBackslash()
{
    return g_allowBackslash;
}

// ---------------------------------------------------------------------------------------------
// Paths

char *os_ExpandPath(const char *path, char *out, int32_t size, uint32_t convert)
{
    if (!out || size <= 0)
        return out;
    if (!path)
        path = "";
    // A path cut to fit would name some other file, which a write or a delete would then hit: a
    // path that does not fit comes out empty and names nothing.
    if (file_IsChunkName(path)) {
        if (!util_StrCopy(out, static_cast<uint32_t>(size), path))
            out[0] = 0;
        return out;
    }
    char expanded[kHomeSize];
    const char *src = path;
    if (path[0] == '~' && (path[1] == '/' || path[1] == '\\' || path[1] == 0)) {
        if (!g_homeCache[0]) {
            const char *home = std::getenv("HOME");
            if (home)
                util_StrCopy(g_homeCache, kHomeSize, home);
        }
        // Without a home folder the name stays as it is rather than turning into a path from the root.
        if (g_homeCache[0]) {
            if (!util_StrCopy(expanded, kHomeSize, g_homeCache) || !util_StrCat(expanded, kHomeSize, path + 1)) {
                out[0] = 0;
                return out;
            }
            src = expanded;
        }
    }
    char *conv = nullptr;
    if (convert && isLatin1Mode())
        conv = latin1ToSystem(src);
    const bool fits = util_StrCopy(out, static_cast<uint32_t>(size), conv ? conv : src) != 0;
    chr_FreeString(conv);
    if (!fits) {
        out[0] = 0;
        return out;
    }
    if (!g_allowBackslash) {
        for (char *p = out; *p; ++p)
            if (*p == '\\')
                *p = '/';
    }
    return out;
}

char *os_PathToLocal(const char *path, uint32_t raw)
{
    if (raw || !isLatin1Mode() || !path)
        return nullptr;
    return latin1ToSystem(path);
}

FILE *os_FOpen(const char *path, const char *mode, uint32_t raw)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, raw ? 0 : 1);
    return fopen64(local, mode);
}

char *os_RealPath(const char *path, char *resolved, uint32_t raw)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, raw ? 0 : 1);
    char *r = realpath(local, nullptr);
    if (!r)
        return nullptr;
    bool fits = copyBounded(resolved, FILE_PLATFORMNAME_SIZE, r);
    std::free(r);
    if (!fits)
        return nullptr;
    if (!raw)
        systemToScript(resolved, FILE_PLATFORMNAME_SIZE);
    return resolved;
}

int32_t os_RenameFile(const char *oldPath, const char *newPath)
{
    char a[FILE_PLATFORMNAME_SIZE], b[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(oldPath, a, sizeof a, 1);
    os_ExpandPath(newPath, b, sizeof b, 1);
    return rename(a, b) == 0 ? 1 : 0;
}

int32_t os_DeleteFile(const char *path)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    return remove(local) == 0 ? 1 : 0;
}

int32_t os_MakeDir(const char *path)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    if (mkdir(local, 0755) != 0) {
        file_SetErrorArg(path);
        return ERR_CREATEDIR;
    }
    return 0;
}

namespace {

struct PermissionBit {
    uint32_t attr;
    mode_t mode;
};
constexpr PermissionBit kPermissions[] = {
    {FILEATTR_READ_USR, S_IRUSR},     {FILEATTR_WRITE_USR, S_IWUSR}, {FILEATTR_EXECUTE_USR, S_IXUSR},
    {FILEATTR_READ_GRP, S_IRGRP},     {FILEATTR_WRITE_GRP, S_IWGRP}, {FILEATTR_EXECUTE_GRP, S_IXGRP},
    {FILEATTR_READ_OTH, S_IROTH},     {FILEATTR_WRITE_OTH, S_IWOTH}, {FILEATTR_EXECUTE_OTH, S_IXOTH},
};

}  // namespace

int32_t os_SetProtection(const char *path, uint32_t flags)
{
    mode_t mode = 0;
    if (flags & FILEATTR_NORMAL) {
        mode = 0644;
    } else {
        for (const PermissionBit &p : kPermissions)
            if (flags & p.attr)
                mode |= p.mode;
    }
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    return chmod(local, mode) == 0 ? 1 : 0;
}

int32_t os_GetFullPath(const char *path, char *out, int32_t size)
{
    if (!out || size <= 0)
        return 1;
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    // Too long to expand: there is no full path to give, and the folder is not it.
    if (!local[0] && path && path[0]) {
        out[0] = 0;
        return 1;
    }
    char *r = realpath(local, nullptr);
    if (r) {
        util_StrCopy(out, static_cast<uint32_t>(size), r);
        std::free(r);
    } else if (local[0] == '/') {
        util_StrCopy(out, static_cast<uint32_t>(size), local);
    } else {
        char *cwd = realpath(".", nullptr);
        util_StrCopy(out, static_cast<uint32_t>(size), cwd ? cwd : "");
        std::free(cwd);
        file_AddPart(out, local, static_cast<uint32_t>(size));
    }
    systemToScript(out, static_cast<size_t>(size));
    return 1;
}

int32_t os_ChangeDir(const char *path, char **previous)
{
    if (previous) {
        *previous = static_cast<char *>(os_Alloc(PATH_MAX + 1, 1));
        if (!*previous)
            return ERR_MEM;
        if (!getcwd(*previous, PATH_MAX + 1))
            (*previous)[0] = 0;
    }
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    if (chdir(local) != 0) {
        // The caller gets nothing to restore, so nothing to free either.
        if (previous) {
            os_Free(*previous);
            *previous = nullptr;
        }
        char shown[FILE_PLATFORMNAME_SIZE];
        os_ExpandPath(path, shown, sizeof shown, 0);
        file_SetErrorArg(shown[0] ? shown : path);
        return ERR_CHANGEDIR;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Dates

void file_PlatformStatToInfo(const struct stat *st, FileInfo *info)
{
    info->isDirectory = S_ISDIR(st->st_mode) ? 1 : 0;
    info->size = static_cast<uint64_t>(st->st_size);
    info->times[0] = st->st_atime;
    info->times[1] = st->st_mtime;
    info->times[2] = st->st_ctime;
    uint32_t prot = 0;
    for (const PermissionBit &p : kPermissions)
        if (st->st_mode & p.mode)
            prot |= p.attr;
    info->protection = prot;
}

int32_t os_DateToTime(const FileDate *date, time_t *times, int32_t index)
{
    struct tm tm = {};
    tm.tm_sec = date->seconds;
    tm.tm_min = date->minutes;
    tm.tm_hour = date->hours;
    tm.tm_mday = date->day;
    tm.tm_mon = date->month;
    tm.tm_year = date->year - 1900;
    tm.tm_isdst = -1;
    errno = 0;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0)
        return 0;
    times[index] = t;
    return 1;
}

void os_TimeToDate(const time_t *times, FileDate *date, int32_t index)
{
    struct tm tm = {};
    localtime_r(&times[index], &tm);
    date->seconds = tm.tm_sec;
    date->minutes = tm.tm_min;
    date->hours = tm.tm_hour;
    date->day = tm.tm_mday;
    date->month = tm.tm_mon;
    date->year = tm.tm_year + 1900;
}

// ---------------------------------------------------------------------------------------------
// Handles

PlatformFile *file_PlatformOpen(const char *name, uint32_t mode)
{
    if (!name)
        return nullptr;
    PlatformFile *pf = static_cast<PlatformFile *>(os_Alloc(sizeof(PlatformFile), 1));
    if (!pf)
        return nullptr;
    pf->mode = mode;
    const char *ms = modeString(mode);
    const bool writeBits = (mode & (FILEMODE_WRITE | FILEMODE_UPDATE)) != 0;

    if (std::strncmp(name, "::std", 5) == 0) {
        FILE *s = nullptr;
        if (std::strcmp(name, "::stdin") == 0 && (mode & FILEMODE_READ) && !writeBits)
            s = stdin;
        else if (std::strcmp(name, "::stdout") == 0 && (mode & FILEMODE_WRITE))
            s = stdout;
        else if (std::strcmp(name, "::stderr") == 0 && (mode & FILEMODE_WRITE))
            s = stderr;
        if (!s) {
            os_Free(pf);
            return nullptr;
        }
        pf->stream = s;
        pf->borrowed = 1;
        util_StrCopy(pf->name, sizeof pf->name, name);
        return pf;
    }

    if (file_IsChunkName(name)) {
        void *memory = nullptr;
        uint32_t offset = 0, size = 0;
        char enclosing[FILE_CHUNKNAME_SIZE];
        // Only the plain form names data in a file; a window is read-only, since opening its
        // enclosing file for writing would truncate the applet or the player itself.
        if (name[8] == 'M' || name[8] == 'S' || writeBits ||
            !file_ParseChunkName(name, &memory, &offset, &size, nullptr, 0, enclosing, sizeof enclosing, nullptr,
                                 0, nullptr)) {
            os_Free(pf);
            return nullptr;
        }
        util_StrCopy(pf->name, sizeof pf->name, name);
        pf->isWindow = 1;
        pf->windowStart = offset;
        pf->size = size;
        if (enclosing[0]) {
            pf->stream = os_FOpen(enclosing, ms, mode & FILEMODE_UTF8NAME);
            if (!pf->stream || fseeko(pf->stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
                if (pf->stream)
                    fclose(pf->stream);
                os_Free(pf);
                return nullptr;
            }
        }
        return pf;
    }

    const uint32_t raw = mode & FILEMODE_UTF8NAME;
    char expanded[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(name, expanded, sizeof expanded, 0);
    if (!expanded[0]) {
        os_Free(pf);
        return nullptr;
    }
    if (!os_RealPath(expanded, pf->name, raw))
        pf->name[0] = 0;
    FILE *f = os_FOpen(expanded, ms, raw);
    // Only a missing file is created: "wb" on a file that exists but cannot be opened for
    // update (write-only permissions) would throw its data away.
    if (!f && errno == ENOENT && (mode & FILEMODE_UPDATE) && !(mode & FILEMODE_WRITE)) {
        FILE *created = os_FOpen(expanded, "wbe", raw);
        if (created) {
            fclose(created);
            f = os_FOpen(expanded, "r+be", raw);
        }
    }
    if (!f) {
        os_Free(pf);
        return nullptr;
    }
    // A folder opens as a stream on Linux but yields no data; it is not a file.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        os_Free(pf);
        return nullptr;
    }
    pf->stream = f;
    if (fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ftello(f);
        pf->size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    fseeko(f, 0, SEEK_SET);
    return pf;
}

int32_t file_PlatformClose(PlatformFile *pf)
{
    if (!pf)
        return 0;
    int32_t result = 1;
    if (pf->borrowed) {
        // Standard output stays open for the rest of the run; what was written reaches it now.
        fflush(pf->stream);
    } else if (pf->stream) {
        result = fclose(pf->stream) == 0 ? 1 : 0;
    }
    os_Free(pf);
    return result;
}

uint32_t file_PlatformRead(PlatformFile *pf, void *buf, uint32_t n)
{
    if (!pf->stream || n == 0)
        return 0;
    settleDirection(pf, false);
    if (pf->isWindow) {
        uint64_t left = pf->position < pf->size ? pf->size - pf->position : 0;
        if (n > left)
            n = static_cast<uint32_t>(left);
        if (n == 0)
            return 0;
    }
    size_t got = fread(buf, 1, n, pf->stream);
    pf->position += got;
    return static_cast<uint32_t>(got);
}

uint32_t file_PlatformReadUnbuffered(PlatformFile *pf, void *buf, uint32_t n)
{
    return file_PlatformRead(pf, buf, n);
}

int32_t file_PlatformGetC(PlatformFile *pf)
{
    if (!pf->stream)
        return -1;
    settleDirection(pf, false);
    if (pf->isWindow && pf->position >= pf->size)
        return -1;
    // A handle belongs to the thread that opened it; only the shared standard streams take the lock.
    int c = pf->borrowed ? getc(pf->stream) : getc_unlocked(pf->stream);
    if (c == EOF)
        return -1;
    pf->position++;
    return c;
}

uint32_t file_PlatformReadToLineBreak(PlatformFile *pf, char *buf, uint32_t n, int32_t *brk)
{
    *brk = -1;
    if (!pf->stream)
        return 0;
    settleDirection(pf, false);
    uint64_t limit = n;
    if (pf->isWindow) {
        const uint64_t left = pf->position < pf->size ? pf->size - pf->position : 0;
        if (left == 0)
            return 0;
        if (left < limit)
            limit = left;
    }
    FILE *s = pf->stream;
    if (pf->borrowed)
        flockfile(s);
    uint32_t done = 0;
    int32_t found = 0;
    while (done < limit) {
#if defined(__GLIBC__)
        // Scanning stdio's own buffer keeps the per-byte cost to a compare: lines are read
        // in bulk, and a call per byte is most of the time of a line loop.
        const char *p = s->_IO_read_ptr;
        const char *e = s->_IO_read_end;
        if (p < e) {
            uint64_t span = static_cast<uint64_t>(e - p);
            if (span > limit - done)
                span = limit - done;
            const uint32_t i = static_cast<uint32_t>(util_FindLineBreak(p, span) - p);
            std::memcpy(buf + done, p, i);
            done += i;
            if (i < span) {
                found = static_cast<uint8_t>(p[i]);
                s->_IO_read_ptr += i + 1;
                pf->position += i + 1;
                break;
            }
            s->_IO_read_ptr += i;
            pf->position += i;
            continue;
        }
#endif
        const int c = getc_unlocked(s);
        if (c == EOF) {
            found = -1;
            break;
        }
        pf->position++;
        if (c == '\n' || c == '\r') {
            found = c;
            break;
        }
        buf[done++] = static_cast<char>(c);
    }
    if (pf->borrowed)
        funlockfile(s);
    *brk = found;
    if (found == 0 && done < n)
        *brk = -1;  // a window's end
    return done;
}

uint32_t file_PlatformWrite(PlatformFile *pf, const void *buf, uint32_t n)
{
    if (!pf->stream || n == 0)
        return 0;
    settleDirection(pf, true);
    size_t put = fwrite(buf, 1, n, pf->stream);
    pf->position += put;
    if (pf->position > pf->size)
        pf->size = pf->position;
    return static_cast<uint32_t>(put);
}

uint32_t file_PlatformWriteUnbuffered(PlatformFile *pf, const void *buf, uint32_t n)
{
    return file_PlatformWrite(pf, buf, n);
}

int32_t file_PlatformPutC(PlatformFile *pf, int32_t byte)
{
    if (!pf->stream)
        return 0;
    settleDirection(pf, true);
    const int b = byte & 0xFF;
    if ((pf->borrowed ? putc(b, pf->stream) : putc_unlocked(b, pf->stream)) == EOF)
        return 0;
    pf->position++;
    if (pf->position > pf->size)
        pf->size = pf->position;
    return 1;
}

int64_t file_PlatformSeek(PlatformFile *pf, int64_t offset, int32_t mode)
{
    const int64_t start = static_cast<int64_t>(pf->windowStart);
    const int64_t end = start + static_cast<int64_t>(pf->size);
    int64_t base;
    switch (mode) {
    case SEEK_BEGINNING:
        base = start;
        break;
    case SEEK_END:
        base = end;
        break;
    case SEEK_CURRENT:
        base = start + static_cast<int64_t>(pf->position);
        break;
    default:
        base = 0;
        break;
    }
    int64_t target;
    if (__builtin_add_overflow(offset, base, &target))
        return -1;
    if ((pf->isWindow || (pf->mode & (FILEMODE_WRITE | FILEMODE_UPDATE))) && target > end)
        target = end;
    // A window never shows what lies before it, and no file has bytes before its start.
    if (target < start)
        return -1;
    if (pf->stream) {
        if (fseeko(pf->stream, static_cast<off_t>(target), SEEK_SET) != 0)
            return -1;
    }
    const int64_t old = static_cast<int64_t>(pf->position);
    pf->lastWasWrite = 0;
    pf->position = static_cast<uint64_t>(target - start);
    return old;
}

int32_t file_PlatformFlush(PlatformFile *pf)
{
    // Writers learn here that buffered bytes never reached a full disk.
    if (pf->stream && fflush(pf->stream) != 0)
        return 0;
    return 1;
}

int32_t file_PlatformIsAtEnd(PlatformFile *pf)
{
    // A standard stream has no size; its end is the stream's own.
    if (pf->borrowed)
        return feof(pf->stream) ? 1 : 0;
    return pf->position >= pf->size ? 1 : 0;
}

uint64_t file_PlatformGetSize(PlatformFile *pf)
{
    return pf->size;
}

int32_t file_PlatformExamineHandle(PlatformFile *pf, FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (pf->stream) {
        struct stat st;
        if (fstat(fileno(pf->stream), &st) == 0)
            file_PlatformStatToInfo(&st, info);
        info->fullPath = pf->name;
    }
    if (pf->isWindow) {
        info->size = pf->size;
        info->isDirectory = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Locks and directory scans

PlatformLock *file_PlatformLock(const char *path, uint32_t mode)
{
    if (mode & FILELOCK_WRITE) {
        util_Print("MVOS_LOCK_WRITE unsupported.\n");
        return nullptr;
    }
    char expanded[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path ? path : "", expanded, sizeof expanded, 0);
    if (!expanded[0]) {
        // Only an empty path means the current folder; one too long to expand means nothing.
        if (path && path[0])
            return nullptr;
        std::strcpy(expanded, ".");
    }
    char resolved[FILE_PLATFORMNAME_SIZE];
    if (!os_RealPath(expanded, resolved, 0))
        return nullptr;
    PlatformLock *lock = static_cast<PlatformLock *>(os_Alloc(sizeof(PlatformLock), 1));
    if (!lock)
        return nullptr;
    lock->fd = -1;
    size_t len = std::strlen(resolved);
    lock->fullPath = static_cast<char *>(os_Alloc(static_cast<uint32_t>(len + 1), 0));
    char *system = isLatin1Mode() ? latin1ToSystem(resolved) : nullptr;
    const char *sys = system ? system : resolved;
    size_t sysLen = std::strlen(sys);
    // Room for "/" and the longest entry name the system gives.
    lock->scanPath = static_cast<char *>(os_Alloc(static_cast<uint32_t>(sysLen + 258), 0));
    if (!lock->fullPath || !lock->scanPath) {
        chr_FreeString(system);
        file_PlatformUnLock(lock);
        return nullptr;
    }
    std::memcpy(lock->fullPath, resolved, len + 1);
    std::memcpy(lock->scanPath, sys, sysLen + 1);
    lock->pathLength = static_cast<uint32_t>(sysLen);
    chr_FreeString(system);

    struct stat st;
    if (stat(lock->scanPath, &st) == 0) {
        if (S_ISREG(st.st_mode) && !(mode & FILELOCK_NOFILES))
            lock->fd = open(lock->scanPath, O_RDONLY | O_CLOEXEC);
        else if (S_ISDIR(st.st_mode) && !(mode & FILELOCK_NODIRS))
            lock->dir = opendir(lock->scanPath);
    }
    if (!lock->dir && lock->fd < 0) {
        file_PlatformUnLock(lock);
        return nullptr;
    }
    return lock;
}

void file_PlatformUnLock(PlatformLock *lock)
{
    if (!lock)
        return;
    if (lock->dir)
        closedir(lock->dir);
    if (lock->fd >= 0)
        close(lock->fd);
    os_Free(lock->fullPath);
    os_Free(lock->scanPath);
    os_Free(lock);
}

int32_t file_PlatformLockName(PlatformLock *lock, char *buf, int32_t size)
{
    if (buf && size > 0)
        util_StrCopy(buf, static_cast<uint32_t>(size), lock->fullPath);
    return 1;
}

int32_t file_PlatformExamineLock(PlatformLock *lock, FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    struct stat st;
    int r;
    if (lock->dir) {
        lock->scanPath[lock->pathLength] = 0;
        r = stat(lock->scanPath, &st);
    } else {
        r = fstat(lock->fd, &st);
    }
    if (r != 0)
        return ERR_LOCK;
    file_PlatformStatToInfo(&st, info);
    info->fullPath = lock->fullPath;
    return 0;
}

int32_t file_PlatformBeginDirScan(PlatformLock *lock, uint32_t *platformScan)
{
    if (!lock->dir) {
        file_SetErrorArg(lock->fullPath);
        return ERR_NOTADIR;
    }
    if (platformScan)
        *platformScan = 1;
    return 0;
}

int32_t file_PlatformNextDirEntry(PlatformLock *lock, uint32_t, const char **name, uint32_t *isDirectory,
                                  FileInfo *info)
{
    if (!lock->dir)
        return 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(lock->dir);
        if (!e)
            return 0;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        size_t nameLen = std::strlen(e->d_name);
        if (nameLen > 255)
            continue;
        char *p = lock->scanPath + lock->pathLength;
        *p++ = '/';
        std::memcpy(p, e->d_name, nameLen + 1);
        struct stat st;
        // What cannot be examined (a dangling link, an entry gone since the listing) is passed over.
        if (stat(lock->scanPath, &st) != 0)
            continue;
        const char *shown = p;
        if (isLatin1Mode()) {
            char *conv = chr_Utf8ToLatin1Dup(p, 0);
            if (conv) {
                util_StrCopy(lock->entryName, sizeof lock->entryName, conv);
                chr_FreeString(conv);
                shown = lock->entryName;
            }
        }
        if (name)
            *name = shown;
        if (isDirectory)
            *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        if (info) {
            std::memset(info, 0, sizeof *info);
            file_PlatformStatToInfo(&st, info);
        }
        return 1;
    }
}

void file_PlatformFreeEntryData(void *)
{
}
