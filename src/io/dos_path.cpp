// Parts of paths, joined and canonical paths, and the dates of the entry tables read back.
#include <cstring>
#include <ctime>

#include "core/files/file.h"
#include "core/time/time_date.h"
#include "core/util/util.h"
#include "io/dos_path.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Existence is tested by taking a read lock and releasing it at once, so a path that cannot be
// locked counts as missing.
bool exists(const char *path)
{
    FileLock *lock = file_Lock(path, FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return false;
    file_UnLock(lock);
    return true;
}

std::string joined(const std::string &folder, const std::string &rest)
{
    char buffer[DOS_PATH_SIZE];
    util_StrCopy(buffer, sizeof buffer, folder.c_str());
    file_AddPart(buffer, rest.c_str(), sizeof buffer);
    return buffer;
}

// The decimal digits at p (none: -1).
int32_t digits(const char *p, size_t count)
{
    int32_t v = 0;
    size_t i = 0;
    // Stops at the first character that is no digit, so "9" followed by the terminating zero gives
    // 9 even with a count of 2, and nothing behind the terminator is read.
    for (; i < count && p[i] >= '0' && p[i] <= '9'; ++i)
        v = v * 10 + (p[i] - '0');
    return i ? v : -1;
}

}  // namespace

std::string dos_PathPart(const char *path)
{
    const char *p = path;
    // Leading separators are stepped over so that none of them is taken for the last slash; they
    // stay in the result, which is counted from path.
    while (isSeparator(*p))
        ++p;
    const char *split = p;
    const char *lastSlash = nullptr;
    for (const char *q = p; *q; ++q)
        if (isSeparator(*q))
            lastSlash = q;
    const char *colon = nullptr;
    // Only a ':' behind the last slash can split: 'a:b/c' gives 'a:b/', while 'a:b:c' gives
    // 'a:b:'.
    for (const char *q = lastSlash ? lastSlash + 1 : p; *q; ++q)
        if (*q == ':')
            colon = q;
    if (colon)
        split = colon + 1;
    else if (lastSlash)
        split = lastSlash + 1;
    return std::string(path, size_t(split - path));
}

int32_t dos_JoinPath(char *path, uint32_t size, const char *part)
{
    return file_AddPart(path, part, size) ? 0 : ERR_MEM;
}

void dos_CanonizePath(const char *path, std::string &out)
{
    char full[DOS_PATH_SIZE];
    FileLock *lock = file_Lock(path, FILELOCK_READ, nullptr, nullptr);
    if (lock) {
        file_NameFromLock(lock, full, sizeof full);
        file_UnLock(lock);
        out = full;
    } else {
        std::string folder = dos_PathPart(path);
        // dos_PathPart returns a prefix of path, so its length is also the offset of the rest.
        // Folder plus rest spells the whole path here and after each pass of the loop.
        std::string rest = path + folder.size();
        bool found = false;
        // With only 'a' existing, 'a/b/c.txt' starts as 'a/b/' and 'c.txt', then becomes 'a/' and
        // 'b/c.txt', where the search ends. Each pass shortens the folder, so the loop finishes
        // even when nothing exists.
        while (!folder.empty()) {
            if (exists(folder.c_str())) {
                found = true;
                break;
            }
            // One component from the end of the folder goes in front of the rest.
            size_t end = folder.size();
            while (end && isSeparator(folder[end - 1]))
                --end;
            size_t start = end;
            while (start && !isSeparator(folder[start - 1]))
                --start;
            // The tail must be copied before the resize below cuts it off.
            rest = folder.substr(start) + rest;
            folder.resize(start);
        }
        if (found) {
            lock = file_Lock(folder.c_str(), FILELOCK_READ, nullptr, nullptr);
            // Emptied first, so that a failed lock leaves an empty folder for the join instead of
            // unset bytes.
            full[0] = 0;
            if (lock) {
                file_NameFromLock(lock, full, sizeof full);
                file_UnLock(lock);
            }
            out = joined(full, rest);
        } else if (file_IsAbsolutePath(path)) {
            out = path;
        } else {
            // A relative path without any existing folder, such as a bare new file name, is taken
            // from the current directory.
            file_GetCurrentDir(full, sizeof full, 0);
            out = joined(full, path);
        }
    }
    for (char &c : out)
        if (c == '\\')
            c = '/';
}

int32_t dos_ParseEntryDate(const char *text, time_t *out)
{
    // Positions counted from 1: '-' at 3 and 7, ':' at 15 and 18.
    const size_t length = std::strlen(text);
    // The length is tested first, which keeps the fixed positions below inside the text. 19
    // characters suffice because the seconds may have a single digit.
    if (length < 19 || text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':')
        return 0;
    const int32_t day = digits(text, 2);
    if (day < 1 || day > 31)
        return 0;
    int32_t month = -1;
    // Months count from 0, so 'Mar' gives 2, and -1 remains when no name fits.
    for (int32_t m = 0; m < 12; ++m)
        if (chr_ByteToLower(uint8_t(text[3])) == chr_ByteToLower(uint8_t(tmr_monthNames[m][0])) &&
            chr_ByteToLower(uint8_t(text[4])) == chr_ByteToLower(uint8_t(tmr_monthNames[m][1])) &&
            chr_ByteToLower(uint8_t(text[5])) == chr_ByteToLower(uint8_t(tmr_monthNames[m][2])))
            month = m;
    if (month < 0)
        return 0;
    const int32_t year = digits(text + 7, 4);
    const int32_t hours = digits(text + 12, 2);
    const int32_t minutes = digits(text + 15, 2);
    const int32_t seconds = digits(text + 18, 2);
    if (year < 0 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return 0;
    // Local time, with the library deciding whether summer time applies.
    const FileDate date = {seconds, minutes, hours, day, month, year};
    time_t t[1];
    // out is written only after the conversion has succeeded; on each failure the caller's value
    // stays as it was.
    if (!os_DateToTime(&date, t, 0))
        return 0;
    *out = t[0];
    return 1;
}
