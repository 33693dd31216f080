// The engine of the dos library's path commands: the parts of a path, canonical paths, the
// wildcard matcher, entry dates, folders and files made, temporary files, and the file-system
// adapter that may serve these commands instead of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct PluginBase;
struct UserTag;
struct AdapterStat;
struct FileTag;

constexpr uint32_t DOS_PATH_SIZE = 1024;

// ---- parts of paths ----

// The directory part: leading slashes passed over, then up to and including the last slash, or up
// to just behind a ':' after it ('Work:file' gives 'Work:', '/file' '/', 'file' '').
std::string dos_PathPart(const char *path);
// The parts joined with '/' where the path does not end in one, within 1023 bytes: 0, or ERR_MEM
// when no room is left for a '/' (a part too long is cut).
int32_t dos_JoinPath(char *path, uint32_t size, const char *part);
// The absolute form: the existing part of the path resolved, the rest kept as written.
void dos_CanonizePath(const char *path, std::string &out);

// ---- the wildcard matcher ----

// 1 when the string matches one of the ';'-separated alternatives of the pattern (at most 1022
// bytes of it): '*' any run, '?' any character, '#' a digit, '[...]' / '[!...]' a class. The
// list ends at its first empty alternative; a class without its ']' matches nothing. The time is
// bounded by the string's length times the pattern's.
int32_t dos_MatchPattern(const char *string, size_t length, const char *pattern, size_t patternLength);

// ---- dates ----

// A date of the entry tables' layout ('04-Mar-2011 17:05:09', the month in any case, any day up
// to 31 in any month) as a time through local time: 1, or 0 when the text or the time is bad.
int32_t dos_ParseEntryDate(const char *text, time_t *out);

// ---- file-system adapters ----

constexpr int32_t DOS_FSSLOT_CHANGEDIR = 257;
constexpr int32_t DOS_FSSLOT_GETCURDIR = 258;
constexpr int32_t DOS_FSSLOT_MAKEDIR = 259;
constexpr int32_t DOS_FSSLOT_DELETE = 260;
constexpr int32_t DOS_FSSLOT_RENAME = 261;
constexpr int32_t DOS_FSSLOT_MOVE = 262;
constexpr int32_t DOS_FSSLOT_SETATTRIBUTES = 263;
// The entry points; a zero result is failure. SetFSObjAttributes' bits: 1 the protection, 2
// the dates (record dates[0] modification, dates[1] access).
using DosFsChangeDir = int32_t (*)(const char *path, const FileTag *tags);
using DosFsGetCurDir = int32_t (*)(char *buffer, int32_t size, const FileTag *tags);
using DosFsMakeDir = int32_t (*)(const char *path, const FileTag *tags);
using DosFsDelete = int32_t (*)(const char *path, const FileTag *tags);
// Rename gets the new file part; Move the whole destination and answers -1 when it cannot.
using DosFsRename = int32_t (*)(const char *from, const char *to, const FileTag *tags);
using DosFsSetAttributes = int32_t (*)(const char *name, uint32_t bits, const AdapterStat *record,
                                       const FileTag *tags);
constexpr uint32_t DOS_FSATTR_PROTECTION = 1;
constexpr uint32_t DOS_FSATTR_DATES = 2;

// The first file-system adapter the adapter list yields ("inbuilt" and "native" passed over), or
// NULL: the platform does the work then.
PluginBase *dos_FindFileSystemAdapter(const char *adapters);
// The tag list the entry points get: {1, user tags} when there are any, then 0.
struct DosFsTags {
    uintptr_t words[4];
    const FileTag *tags() const { return reinterpret_cast<const FileTag *>(words); }
};
DosFsTags dos_FsTags(UserTag *userTags);

// ---- folders and files ----

// Every missing level of the path (an existing folder is no error): 0, ERR_WRONGUSAGE for an
// empty path, ERR_CREATEDIR (path as argument).
int32_t dos_MakeDirectory(const char *path, PluginBase *fs, UserTag *tags);
// One new folder parent/name; the new folder's full name in out. 0, ERR_WRONGUSAGE, ERR_CREATEDIR.
int32_t dos_CreateDirectory(const char *parent, const char *name, PluginBase *fs, UserTag *tags, std::string &out);
// A new empty file parent/name that did not exist before (an existing file is never touched);
// its full name in out. 0, ERR_WRONGUSAGE, ERR_WRITEFILE (path as argument).
int32_t dos_CreateFile(const char *parent, const char *name, const char *adapters, UserTag *tags, std::string &out);
// Gives name the protection (bit DOS_FSATTR_PROTECTION) and the modification and access dates
// (bit DOS_FSATTR_DATES) through the file-system adapter when one is given, else the platform.
// 0, ERR_SETFILEATTR, ERR_SETFILEDATE.
int32_t dos_ApplyAttributes(const char *name, uint32_t bits, uint32_t protection, time_t modified, time_t accessed,
                            PluginBase *fs, UserTag *tags);
// The full name of what path names, through a lock of the platform; the path itself when none.
std::string dos_LockedName(const char *path);

// ---- temporary files ----

struct TempFileEntry {
    TempFileEntry *next;
    char *path;
    char *source;  // the ChunkName the file was made for, or NULL
};
// A new, empty, unique file in the temporary folder, listed for the shutdown: 0 and its path,
// ERR_MEM, ERR_WRITEFILE when no file could be made.
int32_t dos_MakeTempFile(std::string &out);
// Deletes every listed temporary file (a link in its place is removed, never followed) and
// frees the list.
void dos_DeleteTempFiles();
// Lists a file made elsewhere for the shutdown, with the ChunkName it was made for (may be NULL).
// 0 or ERR_MEM.
int32_t dos_ListTempFile(const char *path, const char *source);
TempFileEntry *dos_GetTempFiles();
