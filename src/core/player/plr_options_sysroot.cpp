// sysroot.conf: extra folders that "SYSROOT:" names and the plug-in loader search.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_options.h"
#include "core/player/plr_options_private.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kMaxLine = 1023;

// An empty line counts as blank too, which matters because the CR LF of one line end reaches
// AddLine as a line and an empty one.
bool IsBlankLine(const char *line)
{
    for (; *line; line++)
        if (*line != ' ' && *line != '\t')
            return false;
    return true;
}

// '#' starts a comment only in the first column. A line is kept exactly as written, leading blanks
// included, so a path behind a blank is taken as relative.
int32_t AddLine(const char *line, const char *programFolder, StringNode **list)
{
    if (IsBlankLine(line) || line[0] == '#')
        return 0;
    // Placeholder lines are expanded later and are never relative to the program.
    if (!std::strchr(line, '%') && line[0] != '/' && line[0] != '~') {
        char path[kPathSize];
        util_StrCopy(path, kPathSize, programFolder);
        file_AddPart(path, line, kPathSize);
        return util_AddStringNode(list, path);
    }
    return util_AddStringNode(list, line);
}

struct Placeholder {
    const char *text;
    int32_t folder;
};
constexpr Placeholder kPlaceholders[] = {
    {"%APPDATA%", SPECIALFOLDER_APPDATA},
    {"%COMMONAPPDATA%", SPECIALFOLDER_COMMONAPPDATA},
    {"%LOCALAPPDATA%", SPECIALFOLDER_LOCALAPPDATA},
};

// Copies text to out and puts the folder in place of each placeholder; what was inserted is not
// scanned again. A '%' that starts no known placeholder is copied as it is, and matching is
// case-sensitive. size must be at least 1.
void ExpandPlaceholders(const char *text, char *out, size_t size)
{
    out[0] = 0;
    size_t used = 0;
    while (*text && used + 1 < size) {
        const Placeholder *hit = nullptr;
        if (*text == '%')
            for (const Placeholder &ph : kPlaceholders)
                if (std::strncmp(text, ph.text, std::strlen(ph.text)) == 0)
                    hit = &ph;
        if (hit) {
            char folder[kPathSize];
            os_GetSpecialFolder(hit->folder, folder, static_cast<int32_t>(sizeof folder));
            util_StrCat(out, static_cast<uint32_t>(size), folder);
            used = std::strlen(out);
            text += std::strlen(hit->text);
        } else {
            out[used++] = *text++;
            out[used] = 0;
        }
    }
}

}  // namespace

// Adds the file's lines in file order and the program folder last. With readFile 0, or without the
// file, the program folder is the only entry added. On an error the nodes added so far stay in
// list for the caller to free.
int32_t plr_ReadSysrootConf(const char *programFolder, uint32_t readFile, StringNode **list)
{
    if (readFile) {
        char path[kPathSize];
        util_StrCopy(path, kPathSize, programFolder);
        file_AddPart(path, "sysroot.conf", kPathSize);
        char *data;
        size_t size;
        if (int32_t err = plropt::ReadWholeFile(path, &data, &size))
            return err;
        if (data) {
            char line[kMaxLine + 1];
            size_t pos = 0;
            int32_t err = 0;
            while (pos < size && !err) {
                size_t n = 0;
                // CR, LF and NUL each end a line. Of 1500 characters without a line end the first
                // 1023 make one line and the remaining 477 the next.
                while (pos < size && n < kMaxLine && data[pos] != '\n' && data[pos] != '\r' && data[pos])
                    line[n++] = data[pos++];
                line[n] = 0;
                // One line end belongs to this line; a line cut at its length limit goes on as the next.
                if (pos < size && n < kMaxLine)
                    pos++;
                err = AddLine(line, programFolder, list);
            }
            os_Free(data);
            if (err)
                return err;
        }
    }
    return util_AddStringNode(list, programFolder);
}

int32_t plr_ExpandSysrootPaths(StringNode **list)
{
    // A name that cannot be locked keeps its expanded text, so a folder that does not exist is no
    // error. util_ReplaceStringNode gets the address of node because the loop goes on from it.
    for (StringNode *node = *list; node; node = node->next) {
        char path[kPathSize];
        ExpandPlaceholders(node->text, path, sizeof path);
        // An existing folder is named by its full path from here on.
        if (path[0]) {
            if (FileLock *lock = file_Lock(path, FILELOCK_READ, nullptr, nullptr)) {
                char full[kPathSize];
                if (file_NameFromLock(lock, full, sizeof full))
                    util_StrCopy(path, kPathSize, full);
                file_UnLock(lock);
            }
        }
        if (std::strcmp(path, node->text) != 0)
            if (int32_t err = util_ReplaceStringNode(list, &node, path))
                return err;
    }
    return 0;
}

int32_t plropt::ReadWholeFile(const char *path, char **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? 0 : ERR_READ;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= UINT32_MAX) {
        close(fd);
        return ERR_READ;
    }
    size_t want = static_cast<size_t>(st.st_size);
    // The loop below fills only want bytes, so the closing NUL must come from the block os_Alloc
    // returns. want + 1 fits in 32 bits because the size was checked to be below UINT32_MAX.
    char *buffer = static_cast<char *>(os_Alloc(static_cast<uint32_t>(want + 1), 1));
    if (!buffer) {
        close(fd);
        return ERR_MEM;
    }
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // The file became shorter or a read failed: a partial text is never handed out.
    if (got < want) {
        os_Free(buffer);
        return ERR_READ;
    }
    *data = buffer;
    *size = want;
    return 0;
}

