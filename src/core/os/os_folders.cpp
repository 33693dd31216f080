// Special folders, the program's own path, the start folder and temporary file names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "core/util/util.h"

namespace {

constexpr uint32_t kPathSize = 1024;

struct PathRecord {
    char startDir[kPathSize] = {0};
    char tempFolder[kPathSize] = "/tmp";
};

std::string readProgramPath()
{
    // The kernel's answer, not argv[0], which the caller controls.
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

PathRecord &paths()
{
    static PathRecord record = [] {
        PathRecord r;
        if (!getcwd(r.startDir, sizeof r.startDir))
            r.startDir[0] = 0;
        return r;
    }();
    return record;
}

const std::string &programPath()
{
    static const std::string path = readProgramPath();
    return path;
}

// Captured while the program loads, so later folder changes do not move the start folder.
[[maybe_unused]] const bool startCaptured = (paths(), programPath(), true);

// Appends "/" unless path is empty or already ends in a separator, then part; 1 when all fit.
int32_t joinPath(char *path, const char *part, uint32_t size)
{
    size_t len = std::strlen(path);
    if (len && path[len - 1] != '/' && path[len - 1] != '\\') {
        if (util_StrCat(path, size, "/") == 0)
            return 0;
    }
    return util_StrCat(path, size, part);
}

// UTF-8 to ISO-8859-1 the way the character-set layer converts: a sequence is a byte and the
// continuation bytes behind it; values above 255 (and sequences over six bytes) become "?".
std::string utf8ToLatin1(const char *s)
{
    static constexpr uint32_t offsets[7] = {0, 0, 0x3080u, 0xE2080u, 0x3C82080u, 0xFA082080u, 0x82082080u};
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        const unsigned char *q = p + 1;
        while (*q && (*q & 0xC0) == 0x80)
            ++q;
        size_t n = static_cast<size_t>(q - p);
        if (n > 6) {
            out += '?';
        } else {
            uint32_t v = 0;
            for (const unsigned char *r = p; r < q; ++r)
                v = v * 64 + *r;
            v -= offsets[n];
            out += v <= 255 ? static_cast<char>(v) : '?';
        }
        p = q;
    }
    return out;
}

int32_t ensureFolder(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return 1;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void clearBuffer(char *buffer, int32_t size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
}

}  // namespace

void os_GetProgramPath(char *buffer, int32_t size, uint32_t raw)
{
    if (!buffer || size <= 0)
        return;
    if (raw || os_IsUtf8Mode())
        util_StrCopy(buffer, static_cast<uint32_t>(size), programPath().c_str());
    else
        util_StrCopy(buffer, static_cast<uint32_t>(size), utf8ToLatin1(programPath().c_str()).c_str());
}

void os_GetProgramFolder(char *buffer, int32_t size, uint32_t raw)
{
    os_GetProgramPath(buffer, size, raw);
    if (!buffer || size <= 0)
        return;
    char *sep = std::strrchr(buffer, '/');
    if (sep)
        sep[1] = 0;
    else
        buffer[0] = 0;
}

int32_t os_GetEnvFolder(int32_t code, char *buffer, int32_t size)
{
    clearBuffer(buffer, size);
    if (!buffer || size <= 0)
        return 0;
    const char *value = nullptr;
    switch (code) {
    case SPECIALFOLDER_USERHOME:
        value = std::getenv("HOME");
        break;
    case SPECIALFOLDER_USERNAME:
        value = std::getenv("USER");
        break;
    case SPECIALFOLDER_TEMPFILES:
        value = "/tmp";
        break;
    default:
        return 0;
    }
    if (!value || !value[0])
        return 0;
    util_StrCopy(buffer, static_cast<uint32_t>(size), value);
    return 1;
}

int32_t os_GetPrefsFolder(char *buffer, int32_t size)
{
    clearBuffer(buffer, size);
    if (!buffer || size <= 0)
        return 0;
    // Without a home there is no place of the user's own; never fall back to the root.
    const char *home = std::getenv("HOME");
    if (!home || !home[0])
        return 0;
    char path[4096];
    if (!util_StrCopy(path, sizeof path, home) || !joinPath(path, ".marivelle-kit", sizeof path) ||
        !ensureFolder(path) || !joinPath(path, "preferences", sizeof path) || !ensureFolder(path))
        return 0;
    // A cut path would name another folder.
    if (!util_StrCopy(buffer, static_cast<uint32_t>(size), path)) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

void plr_GetStartDir(char *buffer, int32_t size)
{
    if (buffer && size > 0)
        util_StrCopy(buffer, static_cast<uint32_t>(size), paths().startDir);
}

void plr_SetStartDir(const char *path)
{
    util_StrCopy(paths().startDir, kPathSize, path ? path : "");
}

int32_t os_GetSpecialFolder(int32_t code, char *buffer, int32_t size)
{
    clearBuffer(buffer, size);
    if (!buffer || size <= 0)
        return 0;
    switch (code) {
    case SPECIALFOLDER_PROGRAM:
        os_GetProgramPath(buffer, size, 0);
        return buffer[0] != 0;
    case SPECIALFOLDER_USERHOME:
    case SPECIALFOLDER_USERNAME:
    case SPECIALFOLDER_TEMPFILES:
        return os_GetEnvFolder(code, buffer, size);
    case SPECIALFOLDER_PREFERENCES:
        return os_GetPrefsFolder(buffer, size);
    case SPECIALFOLDER_STARTDIR:
        plr_GetStartDir(buffer, size);
        return 1;
    default:
        return 0;
    }
}

void os_SetTempFolder(const char *path)
{
    util_StrCopy(paths().tempFolder, kPathSize, path && path[0] ? path : "/tmp");
}

const char *os_GetTempFolder()
{
    return paths().tempFolder;
}

int32_t os_MakeTempFileName(char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return -1;
    util_StrCopy(buffer, static_cast<uint32_t>(size), paths().tempFolder);
    // A cut pattern would make mkstemp() fail or, worse, name a file elsewhere.
    if (!joinPath(buffer, "marivelle.XXXXXX", static_cast<uint32_t>(size)))
        return -1;
    int fd = mkstemp(buffer);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}
