// The script commands of the dos library's paths: what exists, attributes and dates, the parts
// of paths, folders, files and temporary files made, the wildcard matcher, volumes, and virtual
// files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/util/util.h"
#include "io/dos.h"
#include "io/dos_commands.h"
#include "io/dos_path.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A real path is needed: virtual names are refused.
const char *checkRealPath(VMState *L, int32_t index, std::string &keep)
{
    // The result points into keep, so keep must outlive it and stay unchanged while the pointer is
    // used.
    keep = aux_CheckString(L, index, nullptr);
    return file_IsChunkName(keep.c_str()) ? nullptr : keep.c_str();
}

void pushString(VMState *L, const std::string &s)
{
    // The length goes along, so a zero byte inside the string does not cut it.
    vm_PushStringLen(L, s.data(), s.size());
}

}  // namespace

namespace {

// 1 when the name is not empty and something stands there, else 0.
int pushStands(VMState *L, const std::string &name)
{
    FileStat st;
    vm_PushNumber(L, !name.empty() && file_Stat(name.c_str(), &st, 1) ? 1 : 0);
    return 1;
}

}  // namespace

int dos_CmdExists(VMState *L)
{
    // aux_CheckArgs hands back the state to go on with, so every later call in a command must use
    // the new L.
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushStands(L, aux_CheckFileName(L, 1, 0, nullptr));
}

// Differs from dos_CmdExists only in how the argument is read: as a plain string, not through
// aux_CheckFileName.
int dos_CmdHaveVolume(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushStands(L, aux_CheckString(L, 1, nullptr));
}

// A name that cannot be examined is an error here, not the answer 0. As in the other commands, the
// return value is either an ERR_ code or the number of values pushed.
int dos_CmdIsDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    FileStat st;
    if (!file_Stat(name.c_str(), &st, 1)) {
        err_SetStringArg(name.c_str());
        return ERR_STAT;
    }
    vm_PushNumber(L, st.isDirectory ? 1 : 0);
    return 1;
}

// Never fails for a missing file: an empty name, nothing there and a folder all give -1, which no
// real size can be. An empty file gives 0.
int dos_CmdFileSize(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    FileStat st;
    if (name.empty() || !file_Stat(name.c_str(), &st, 1) || st.isDirectory)
        vm_PushNumber(L, -1);
    else
        vm_PushNumber(L, double(st.size));
    return 1;
}

// Tries a lock first and opens the file only when no lock can be had. Both ways fill info and
// full, from which the table is built at the end.
int dos_CmdGetFileAttributes(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string given = aux_CheckString(L, 1, nullptr);
    // name is what gets looked up; given is kept for error messages and for the path field of a
    // virtual file.
    const std::string name = aux_ResolveLinkedFile(L, given.c_str(), 0, nullptr);
    DosPathOptions o;
    // The second argument may be the adapter as a plain string or a table of options.
    if (vm_Type(L, 2) == VT_STRING) {
        util_StrCopy(o.adapter, sizeof o.adapter, vm_ToString(L, 2));
    } else if (int32_t err = dos_ReadPathOptions(L, 2, o)) {
        return err;
    }
    FileInfo info;
    std::string full;
    if (FileLock *lock = file_Lock(name.c_str(), FILELOCK_READ | FILELOCK_ADAPTERS, o.adapter, o.tags)) {
        const int32_t err = file_ExamineLock(lock, &info);
        char path[FILE_CHUNKNAME_SIZE];
        path[0] = 0;
        if (!err)
            file_NameFromLock(lock, path, sizeof path);
        // Released before err is looked at, so that the failing way does not leave the lock
        // behind.
        file_UnLock(lock);
        if (err)
            return err;
        full = path;
    } else {
        FileHandle *h = file_Open(name.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, o.adapter, o.tags);
        if (!h) {
            err_SetStringArg(given.c_str());
            return ERR_READFILE;
        }
        std::memset(&info, 0, sizeof info);
        // Mind the opposite senses: file_ExamineHandle gives nonzero on success, while
        // file_ExamineLock above gives zero.
        const int32_t examined = file_ExamineHandle(h, &info);
        // Copied while the handle is still open, so that nothing depends on info.fullPath after
        // file_Close.
        full = examined && info.fullPath ? info.fullPath : "";
        file_Close(h);
        if (!examined) {
            err_SetStringArg(given.c_str());
            return ERR_EXAMINE;
        }
    }
    const bool chunk = file_IsChunkName(name.c_str()) != 0;
    dos_PushEntryTable(L, nullptr, &info, 0);
    // For a virtual file the script gets back the name it passed, not the resolved one; for a real
    // file it gets the full path from the lock or handle.
    aux_SetStringField(L, "path", chunk ? given.c_str() : full.c_str());
    aux_SetIntegerField(L, "virtual", chunk ? 1 : 0);
    aux_SetStringField(L, "name", file_FilePartEx(chunk ? name.c_str() : full.c_str()));
    return 1;
}

// Reads the present attributes, lays the table's values over them and passes the result to
// dos_ApplyAttributes. A key that is absent keeps its present value.
int dos_CmdSetFileAttributes(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    std::string keep;
    const char *name = checkRealPath(L, 1, keep);
    if (!name)
        return ERR_WRONGUSAGE;
    aux_CheckTable(L, 2);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 2, o))
        return err;
    FileLock *lock = file_Lock(name, FILELOCK_READ | FILELOCK_ADAPTERS, o.adapter, o.tags);
    if (!lock) {
        err_SetStringArg(name);
        return ERR_LOCK2;
    }
    FileInfo info;
    const int32_t examined = file_ExamineLock(lock, &info);
    // The lock serves only to read the present values and is gone before anything is changed.
    file_UnLock(lock);
    if (examined)
        return examined;

    uint32_t bits = 0;
    uint32_t protection = info.protection;
    // These are the defaults. With only "time" given, DOS_FSATTR_DATES is set and the access time
    // just read is written back beside the new modification time.
    time_t modified = info.times[1], accessed = info.times[0];
    vm_PushCString(L, "flags");
    vm_GetTable(L, 2);
    if (vm_Type(L, -1) != VT_NIL) {
        if (vm_Type(L, -1) != VT_NUMBER) {
            err_SetStringArg("flags");
            return ERR_NUMTABLEARG;
        }
        // The step through int64_t matters for negative numbers, whose direct conversion to an
        // unsigned type is undefined: -1 becomes 0xFFFFFFFF.
        protection = uint32_t(int64_t(vm_ToNumber(L, -1)));
        bits |= DOS_FSATTR_PROTECTION;
    }
    // Takes the looked-up value off again, nil or not, so the stack is balanced before the next
    // key.
    vm_Pop(L, 1);
    // Both dates are read before anything changes: a bad one leaves the file as it was.
    struct DateKey {
        const char *key;
        time_t *value;
    };
    // Each key is paired with the variable it overwrites, so one loop body serves both dates, and
    // either of them sets the same bit.
    for (const DateKey &k : {DateKey{"time", &modified}, DateKey{"lastaccesstime", &accessed}}) {
        vm_PushCString(L, k.key);
        vm_GetTable(L, 2);
        if (vm_Type(L, -1) != VT_NIL) {
            if (vm_Type(L, -1) != VT_STRING) {
                err_SetStringArg(k.key);
                return ERR_STRTABLEARG;
            }
            if (!dos_ParseEntryDate(vm_ToString(L, -1), k.value))
                return ERR_INVALIDDATE;
            bits |= DOS_FSATTR_DATES;
        }
        vm_Pop(L, 1);
    }
    // A table with none of the three keys is no error: nothing is changed.
    if (!bits)
        return 0;

    // The 0 of a successful call doubles as the number of results, so the script gets no value.
    return dos_ApplyAttributes(name, bits, protection, modified, accessed, dos_FindFileSystemAdapter(o.adapter), o.tags);
}

int dos_CmdPathPart(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    std::string keep;
    const char *path = checkRealPath(L, 1, keep);
    if (!path)
        return ERR_WRONGUSAGE;
    pushString(L, dos_PathPart(path));
    return 1;
}

// Takes virtual names too, unlike dos_CmdPathPart, which refuses them.
int dos_CmdFilePart(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string path = aux_CheckString(L, 1, nullptr);
    vm_PushCString(L, file_FilePartEx(path.c_str()));
    return 1;
}

int dos_CmdFullPath(VMState *L)
{
    L = aux_CheckArgs(L, 2, 0, 0, 0);
    char path[DOS_PATH_SIZE];
    util_StrCopy(path, sizeof path, aux_CheckString(L, 1, nullptr));
    const int32_t n = vm_GetTop(L);
    // Joins from the left in the same buffer: with "a", "b" and "c", first "b" is added to "a",
    // then "c" to the result. The first part that cannot be joined ends the command with its
    // error.
    for (int32_t i = 2; i <= n; ++i)
        if (int32_t err = dos_JoinPath(path, sizeof path, aux_CheckString(L, i, nullptr)))
            return err;
    vm_PushCString(L, path);
    return 1;
}

int dos_CmdMakeHostPath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    std::string keep;
    if (!checkRealPath(L, 1, keep))
        return ERR_WRONGUSAGE;
    // Works on the copy in keep, so the script's own string is untouched: a\b/c becomes a/b/c.
    for (char &c : keep)
        if (c == '\\')
            c = '/';
    pushString(L, keep);
    return 1;
}

int dos_CmdIsAbsolutePath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    std::string keep;
    const char *path = checkRealPath(L, 1, keep);
    // An empty path gets an error rather than an answer of 0.
    if (!path || !path[0])
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, file_IsAbsolutePath(path));
    return 1;
}

int dos_CmdCanonizePath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    std::string keep;
    const char *path = checkRealPath(L, 1, keep);
    // The null test must stand first, since a virtual name gives no pointer to look into.
    if (!path || !path[0])
        return ERR_WRONGUSAGE;
    std::string out;
    dos_CanonizePath(path, out);
    pushString(L, out);
    return 1;
}

int dos_CmdGetCurrentDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 1, o))
        return err;
    char path[DOS_PATH_SIZE];
    path[0] = 0;
    // With an adapter, its current directory is the answer, and a missing entry or a failed call
    // is an error; there is no falling back to the platform.
    if (PluginBase *fs = dos_FindFileSystemAdapter(o.adapter)) {
        auto get = reinterpret_cast<DosFsGetCurDir>(file_AdapterWord(fs, DOS_FSSLOT_GETCURDIR));
        const DosFsTags t = dos_FsTags(o.tags);
        if (!get || !get(path, sizeof path, t.tags()))
            return ERR_LOCK;
        // Closes the text even if the adapter filled the whole buffer without a final zero.
        path[sizeof path - 1] = 0;
    } else {
        file_GetCurrentDir(path, sizeof path, 0);
    }
    vm_PushCString(L, path);
    return 1;
}

// An adapter that takes the call does all the work, and os_ChangeDir is then not reached. On
// either way the error names the path as the script gave it.
int dos_CmdChangeDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string path = aux_CheckString(L, 1, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 2, o))
        return err;
    if (PluginBase *fs = dos_FindFileSystemAdapter(o.adapter)) {
        auto change = reinterpret_cast<DosFsChangeDir>(file_AdapterWord(fs, DOS_FSSLOT_CHANGEDIR));
        const DosFsTags t = dos_FsTags(o.tags);
        if (change && change(path.c_str(), t.tags()))
            return 0;
        err_SetStringArg(path.c_str());
        return ERR_CHANGEDIR;
    }
    // Zero is success; any other value is passed on to the script as the error code.
    if (int32_t err = os_ChangeDir(path.c_str(), nullptr)) {
        err_SetStringArg(path.c_str());
        return err;
    }
    return 0;
}

int dos_CmdGetStartDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    char path[DOS_PATH_SIZE];
    plr_GetStartDir(path, sizeof path);
    vm_PushCString(L, path);
    return 1;
}

int dos_CmdGetProgramDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    char path[DOS_PATH_SIZE];
    const PlayerContext *ctx = aux_GetPlayerContext(L);
    // The path in the player context goes first, and the platform is asked only when there is
    // none. Cutting at the last slash then turns "/opt/app/x" into "/opt/app", and a path without
    // a slash stays whole.
    if (ctx && ctx->programPath[0])
        util_StrCopy(path, sizeof path, ctx->programPath);
    else
        os_GetProgramPath(path, sizeof path, 0);
    // The folder without its trailing slash.
    if (char *slash = std::strrchr(path, '/'))
        *slash = 0;
    vm_PushCString(L, path);
    return 1;
}

int dos_CmdAllowBackslash(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Any number but zero turns it on. The setting is kept by the file layer, so it outlasts this
    // command.
    file_SetAllowBackslash(aux_CheckNumber(L, 1) != 0 ? 1 : 0);
    return 0;
}

int dos_CmdMakeDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string path = aux_CheckString(L, 1, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 2, o))
        return err;
    if (path.empty())
        return ERR_WRONGUSAGE;
    // Missing folders on the way are made too when the platform does the work, and a folder that
    // exists already is a success.
    return dos_MakeDirectory(path.c_str(), dos_FindFileSystemAdapter(o.adapter), o.tags);
}

// Makes a single folder inside parent and returns its full name, or the joined path when it cannot
// be locked afterwards.
int dos_CmdCreateDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const std::string parent = aux_CheckString(L, 1, nullptr);
    const std::string name = aux_CheckString(L, 2, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 3, o))
        return err;
    std::string out;
    if (int32_t err = dos_CreateDirectory(parent.c_str(), name.c_str(), dos_FindFileSystemAdapter(o.adapter), o.tags,
                                          out))
        return err;
    pushString(L, out);
    return 1;
}

int dos_CmdCreateFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const std::string parent = aux_CheckString(L, 1, nullptr);
    const std::string name = aux_CheckString(L, 2, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 3, o))
        return err;
    if (vm_GetTop(L) >= 3) {
        char mimeType[256];
        aux_GetStringField(L, 3, "mimetype", mimeType, sizeof mimeType, nullptr);
    }
    std::string out;
    // Gets the adapter list itself, not an adapter already looked up as in dos_CmdCreateDirectory,
    // because dos_CreateFile tests the list for "inbuilt" to choose its way.
    if (int32_t err = dos_CreateFile(parent.c_str(), name.c_str(), o.adapter, o.tags, out))
        return err;
    pushString(L, out);
    return 1;
}

// The file is on the list of temporary files when the script gets its name, and
// dos_DeleteTempFiles removes it.
int dos_CmdGetTempFileName(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    std::string path;
    if (int32_t err = dos_MakeTempFile(path))
        return err;
    pushString(L, path);
    return 1;
}

int dos_CmdGetVolumeInfo(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const std::string volume = aux_CheckString(L, 1, nullptr);
    aux_CheckNumber(L, 2);
    if (volume.empty())
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, 0);
    return 1;
}

int dos_CmdGetVolumeName(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string volume = aux_CheckString(L, 1, nullptr);
    if (volume.empty())
        return ERR_WRONGUSAGE;
    vm_PushCString(L, "unimplemented");
    return 1;
}

int dos_CmdMatchPattern(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t length = 0, patternLength = 0;
    // Both strings go on with their lengths, so zero bytes inside them count as characters. With
    // "bc" and the pattern "a*;b?", the first alternative fails at "b", the second matches, and 1
    // is pushed.
    const char *s = aux_CheckString(L, 1, &length);
    const char *pattern = aux_CheckString(L, 2, &patternLength);
    vm_PushNumber(L, dos_MatchPattern(s, length, pattern, patternLength));
    return 1;
}

int dos_CmdDefineVirtualFile(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const std::string file = aux_CheckFileName(L, 1, 0, nullptr);
    const double offset = aux_CheckNumber(L, 2);
    const double size = aux_CheckNumber(L, 3);
    const std::string name = aux_CheckString(L, 4, nullptr);
    // The bounds come before the casts below, because a double outside the range of uint32_t has
    // no defined conversion. Fractions are cut off, so a size of 1.5 becomes 1, while 0.5 is
    // refused.
    if (file.empty() || size < 1 || offset < 0 || offset > 4294967295.0 || size > 4294967295.0)
        return ERR_WRONGUSAGE;
    char out[FILE_CHUNKNAME_SIZE];
    if (!file_MakeChunkName(name.c_str(), out, sizeof out, nullptr, uint32_t(offset), uint32_t(size), 0,
                            file.c_str()))
        return ERR_MEM;
    vm_PushCString(L, out);
    return 1;
}

int dos_CmdDefineVirtualFileFromString(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t length = 0;
    // The length is taken along, so the data may hold zero bytes. The pointer belongs to the
    // string at argument 1, not to a copy made here.
    const char *data = aux_CheckString(L, 1, &length);
    const std::string name = aux_CheckString(L, 2, nullptr);
    const uint32_t writable = aux_OptFlag(L, 3, 0);
    if (name.empty())
        return ERR_WRONGUSAGE;
    char out[FILE_CHUNKNAME_SIZE];
    // A read-only file is a view of the string at argument 1, which it keeps alive.
    if (!file_CreateMemoryFile(L, name.c_str(), writable, data, length, out))
        return ERR_MEM;
    vm_PushCString(L, out);
    return 1;
}

int dos_CmdUndefineVirtualStringFile(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    MemoryFile *mf = nullptr;
    // The order counts: the character at index 8 is looked at only once the name is known to be a
    // chunk name, since an ordinary string may be shorter. An 'S' there alone is not enough; the
    // name must also lead to a memory file, so a range made by dos_CmdDefineVirtualFile is
    // refused.
    if (!file_IsChunkName(name.c_str()) || name[8] != 'S' ||
        !file_ParseChunkName(name.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &mf) || !mf)
        return ERR_WRONGUSAGE;
    // Handles still open on it read and write nothing from now on; the record goes with the last.
    file_FreeMemoryFile(L, mf);
    return 0;
}
