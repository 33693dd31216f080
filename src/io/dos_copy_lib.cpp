// The script binding of the copy, move and delete jobs (CopyFile, MoveFile, DeleteFile) and of
// Rename: the arguments in either form, the checks made before a job starts, and the job run to
// its end inside the command or handed back as an asynchronous operation.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "io/dos_commands.h"
#include "io/dos_copy.h"
#include "io/dos_dir.h"
#include "io/dos_path.h"
#include "layers/async.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The job until it belongs to its operation: freed when the command fails before that.
struct JobHold {
    VMState *vm;
    DosJob *job;
    JobHold(VMState *L, DosJob *j) : vm(L), job(j) {}
    // Runs on each early return of a command, so the checks there can simply return an error code
    // and the references, tags, handle and buffer gathered so far go with the job.
    ~JobHold()
    {
        if (job)
            dos_FreeJob(vm, job);
    }
    // Clears job before handing it out, so the destructor does not free it a second time once the
    // operation owns it.
    DosJob *release()
    {
        DosJob *j = job;
        job = nullptr;
        return j;
    }
    JobHold(const JobHold &) = delete;
    JobHold &operator=(const JobHold &) = delete;
};

// Bits that a command combines to say which options it reads; CopyFile passes 1 + 2 + 4 = 7. The
// pattern and copy bits also shape the positional form, while the buffer and delete options can be
// given in the table alone.
enum : uint32_t {
    OPT_PATTERN = 1,      // "pattern" and "matchdir"
    OPT_BUFFER = 2,       // "buffersize"
    OPT_COPYONLY = 4,     // "newname", "filedst", "dstadapter", "dstusertags"
    OPT_DELETEONLY = 8,   // "recursive", "mustexist"
};

// The callback at index (nil: none; another non-function is refused), and its userdata, kept
// only with a callback.
int32_t takeCallback(VMState *L, int32_t callbackIndex, int32_t userdataIndex, DosJob *job)
{
    const int type = vm_Type(L, callbackIndex);
    // VT_NONE lets the positional form pass an index past the last argument without checking the
    // count first. Both references then keep their -1.
    if (type == VT_NIL || type == VT_NONE)
        return 0;
    if (type != VT_FUNCTION)
        return ERR_FUNCEXPECTED;
    vm_PushValue(L, callbackIndex);
    job->callback = aux_Ref(L, VM_REGISTRYINDEX);
    // Index 0 says that no userdata was given. A nil userdata behind a callback is not VT_NONE, so
    // it still gets a registry reference.
    if (userdataIndex && vm_Type(L, userdataIndex) != VT_NONE) {
        vm_PushValue(L, userdataIndex);
        job->userdata = aux_Ref(L, VM_REGISTRYINDEX);
    }
    return 0;
}

// The field as a value on top of the stack (the caller pops it).
void pushField(VMState *L, int32_t table, const char *key)
{
    // The key goes on the stack before the table is looked up, so table has to be an absolute
    // index; one counted from the top would be off by one here.
    vm_PushCString(L, key);
    vm_GetTable(L, table);
}

uint32_t flag(VMState *L, int32_t table, const char *key, uint32_t def)
{
    // v starts as the default, which is what remains when the table has no such key. Any nonzero
    // number, a negative one included, comes out as 1.
    int32_t v = static_cast<int32_t>(def);
    aux_GetIntegerField(L, table, key, &v, nullptr);
    return v != 0 ? 1 : 0;
}

std::string stringField(VMState *L, int32_t table, const char *key, uint32_t *found)
{
    // The buffer starts zeroed, so an absent key gives an empty string; a caller that must tell
    // this from a key set to "" asks for found.
    char buffer[DOS_PATH_SIZE] = {};
    uint32_t got = 0;
    aux_GetStringField(L, table, key, buffer, sizeof buffer, &got);
    if (found)
        *found = got;
    return buffer;
}

// The options the command itself acts on; the others go straight into the job. The positional form
// has no place for them, so there both stay 0: the job runs to its end inside the command and a
// missing path is no error for DeleteFile.
struct JobOptions {
    uint32_t async = 0;
    uint32_t mustExist = 0;
};

// The options table of a job.
int32_t readTable(VMState *L, int32_t table, uint32_t which, DosJob *job, JobOptions &o)
{
    aux_CheckTable(L, table);
    pushField(L, table, "callback");
    pushField(L, table, "userdata");
    // The two pushed fields are addressed from the top: callback at top - 1, userdata at top. They
    // are popped before err is looked at, so the stack is level on both ways out.
    const int32_t top = vm_GetTop(L);
    const int32_t err = takeCallback(L, top - 1, top, job);
    vm_Pop(L, 2);
    if (err)
        return err;
    job->failOnError = flag(L, table, "failonerror", 1);
    job->force = flag(L, table, "force", 0);
    o.async = flag(L, table, "async", 0);
    uint32_t found = 0;
    job->adapters = stringField(L, table, "adapter", &found);
    // The default adapter steps in when the key is absent, not when it is empty: an explicit ""
    // stays empty and reaches the file calls as a null list through listOf.
    if (!found) {
        char def[256] = {};
        plr_GetDefaultAdapter(def, PLR_ADAPTER_FILE);
        job->adapters = def;
    }
    if (int32_t e = aux_GetUserTags(L, table, nullptr, nullptr, &job->tags))
        return e;
    if (which & OPT_PATTERN) {
        job->pattern = stringField(L, table, "pattern", &job->hasPattern);
        job->matchDirs = flag(L, table, "matchdir", 1);
    }
    if (which & OPT_BUFFER) {
        int32_t size = DOS_COPYBUFFER_DEFAULT;
        aux_GetIntegerField(L, table, "buffersize", &size, nullptr);
        // Zero and negative sizes fall back to the default; without the test, -1 would turn into
        // 4294967295 in the cast.
        job->bufferSize = size > 0 ? static_cast<uint32_t>(size) : DOS_COPYBUFFER_DEFAULT;
    }
    if (which & OPT_COPYONLY) {
        job->newName = stringField(L, table, "newname", nullptr);
        job->fileDestination = flag(L, table, "filedst", 0);
        job->dstAdapters = stringField(L, table, "dstadapter", &found);
        // The fallback is the source's list, so this has to come after job->adapters is settled
        // above. The destination's tags have no such fallback.
        if (!found)
            job->dstAdapters = job->adapters;
        if (int32_t e = aux_GetUserTags(L, table, "dstusertags", nullptr, &job->dstTags))
            return e;
    }
    if (which & OPT_DELETEONLY) {
        job->recursive = flag(L, table, "recursive", 1);
        o.mustExist = flag(L, table, "mustexist", 0);
    }
    return 0;
}

// A table at first, with nothing behind it, or the positional arguments from first on.
int32_t readArguments(VMState *L, int32_t first, uint32_t which, DosJob *job, JobOptions &o)
{
    const int32_t n = vm_GetTop(L);
    if (n >= first && vm_Type(L, first) == VT_TABLE) {
        if (n > first)
            return ERR_TOOMANYARGS;
        return readTable(L, first, which, job, o);
    }
    char def[256] = {};
    plr_GetDefaultAdapter(def, PLR_ADAPTER_FILE);
    job->adapters = def;
    // The index advances even where an argument is nil or absent, so each option keeps its place.
    // CopyFile starts at 3: newname 3, callback 4, userdata 5, pattern 6, matchdir 7. DeleteFile
    // starts at 2 without newname: callback 2, userdata 3, pattern 4, matchdir 5.
    int32_t index = first;
    if (which & OPT_COPYONLY) {
        if (n >= index && vm_Type(L, index) != VT_NIL)
            job->newName = aux_CheckString(L, index, nullptr);
        ++index;
        job->dstAdapters = job->adapters;
    }
    if (int32_t err = takeCallback(L, index, n >= index + 1 ? index + 1 : 0, job))
        return err;
    index += 2;
    if ((which & OPT_PATTERN) && n >= index && vm_Type(L, index) != VT_NIL) {
        job->pattern = aux_CheckString(L, index, nullptr);
        job->hasPattern = 1;
    }
    ++index;
    // Left out, matchdir keeps the job's default of 1. Unlike the pattern, a nil here is not
    // skipped but goes to the number check.
    if ((which & OPT_PATTERN) && n >= index)
        job->matchDirs = aux_ObjectIdNumber(aux_CheckNumber(L, index)) != 0;
    return 0;
}

const char *listOf(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

void dropTrailingSlash(std::string &path, uint32_t *dropped)
{
    *dropped = 0;
    // The length test keeps a lone "/" intact, as removing it would leave an empty path. One
    // separator goes per call: "tmp/" becomes "tmp", but "tmp//" becomes "tmp/".
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
        *dropped = 1;
    }
}

// The folder through the directory adapters and the platform; its full name when the platform
// serves it. 0 or ERR_LOCK2 with shown as the error's argument.
int32_t lockFolder(const std::string &folder, const char *shown, std::string &full)
{
    // The first attempt asks the adapters and refuses files; the plain lock is tried when that
    // finds nothing.
    FileLock *lock = file_Lock(folder.c_str(), FILELOCK_READ | FILELOCK_ADAPTERS | FILELOCK_NOFILES, nullptr, nullptr);
    if (!lock)
        lock = file_Lock(folder.c_str(), FILELOCK_READ, nullptr, nullptr);
    if (!lock) {
        err_SetStringArg(shown);
        return ERR_LOCK2;
    }
    // A folder served by an adapter has no platform name to fetch, so full keeps what the caller
    // put there. CopyFile passes one string as folder, shown and full: full must therefore not be
    // written until the other two have been used for the last time.
    if (!file_GetLockAdapterName(lock)) {
        char name[FILE_PLATFORMNAME_SIZE];
        file_NameFromLock(lock, name, sizeof name);
        full = name;
    }
    file_UnLock(lock);
    return 0;
}

int32_t allocBuffer(DosJob *job)
{
    job->buffer = static_cast<uint8_t *>(os_Alloc(job->bufferSize, 0));
    return job->buffer ? 0 : ERR_MEM;
}

// The job run to its end here, or handed back as an asynchronous operation.
int32_t start(VMState *L, JobHold &hold, uint32_t async)
{
    AsyncOperation *op = nullptr;
    // The hold lets go before the call because dos_MakeJobOperation takes the job over in either
    // case and frees it itself on failure. The command must not touch its job pointer after this.
    if (int32_t err = dos_MakeJobOperation(L, hold.release(), &op))
        return err;
    return async ? async_AddOperation(L, op) : async_RunOperation(L, op);
}

// Locks the path with the job's source adapters: the examine record and the full name.
int32_t examine(const DosJob *job, const char *path, FileInfo &info, std::string *full, uint32_t *locked)
{
    // A failed lock is not an error here: the result is 0 with *locked at 0 and info untouched.
    // Each command decides what that means: CopyFile tries to open the source, MoveFile fails,
    // DeleteFile asks "mustexist".
    FileLock *lock = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS, listOf(job->adapters), job->tags);
    *locked = lock != nullptr;
    if (!lock)
        return 0;
    if (full) {
        char name[FILE_PLATFORMNAME_SIZE];
        file_NameFromLock(lock, name, sizeof name);
        *full = name;
    }
    const int32_t err = file_ExamineLock(lock, &info);
    file_UnLock(lock);
    return err;
}

// A platform path that is a mount point (or the root, or without a real path) cannot move.
bool isMountPoint(const std::string &path)
{
    char real[FILE_PLATFORMNAME_SIZE];
    // Whatever cannot be resolved counts as a mount point, so the move is refused when in doubt.
    // Ruling out "/" here also means that the path below has a last component to cut off.
    if (!os_RealPath(path.c_str(), real, 1) || std::strcmp(real, "/") == 0)
        return true;
    char parent[FILE_PLATFORMNAME_SIZE];
    std::strcpy(parent, real);
    char *slash = std::strrchr(parent, '/');
    // Cuts the last component to get the parent: "/mnt/disk" becomes "/mnt", while "/mnt" keeps
    // its first slash and becomes "/".
    slash[slash == parent ? 1 : 0] = 0;
    struct stat self, above;
    if (stat(real, &self) != 0 || stat(parent, &above) != 0)
        return true;
    // A directory entry on another device than its parent is where a different file system is
    // mounted.
    return self.st_dev != above.st_dev;
}

}  // namespace

// CopyFile(source, destination[, table | newname, callback, userdata, pattern, matchdir])
int dos_CmdCopyFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 7, 0, 0);
    JobHold hold(L, new DosJob);
    DosJob *job = hold.job;
    std::string source = aux_CheckString(L, 1, nullptr);
    job->destination = aux_CheckString(L, 2, nullptr);
    JobOptions o;
    if (int32_t err = readArguments(L, 3, OPT_PATTERN | OPT_BUFFER | OPT_COPYONLY, job, o))
        return err;
    // One of the two paths may be empty, but not both. "newname" and "filedst" both settle the
    // target's name, so they exclude each other.
    if ((source.empty() && job->destination.empty()) || (!job->newName.empty() && job->fileDestination))
        return ERR_WRONGUSAGE;
    if (job->hasPattern) {
        uint32_t dropped = 0;
        dropTrailingSlash(source, &dropped);
    }
    PluginBase *dstFs = dos_FindFileSystemAdapter(listOf(job->dstAdapters));
    // An existing destination folder is used as it is, otherwise it is made now, since lockFolder
    // further down has to find it. With "filedst" the destination names a file, so no folder is
    // looked for or made.
    if (!job->fileDestination) {
        FileLock *lock = file_Lock(job->destination.c_str(), FILELOCK_READ | FILELOCK_ADAPTERS, listOf(job->dstAdapters),
                                   job->dstTags);
        if (lock)
            file_UnLock(lock);
        else if (dos_MakeDirectory(job->destination.c_str(), dstFs, job->dstTags) != 0) {
            err_SetStringArg(job->destination.c_str());
            return ERR_CREATEDIR;
        }
    }
    FileInfo info{};
    uint32_t locked = 0;
    if (int32_t err = examine(job, source.c_str(), info, nullptr, &locked))
        return err;
    // What cannot be locked may still be readable through an adapter. The opened handle goes into
    // the job, and info is still zeroed, so the source counts as a single file below.
    if (!locked) {
        job->in = file_Open(source.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, listOf(job->adapters), job->tags);
        if (!job->in) {
            err_SetStringArg(source.c_str());
            return ERR_READFILE;
        }
        job->sourceIsHandle = 1;
    }
    job->tree = info.isDirectory ? 1 : 0;
    if (!job->tree && job->hasPattern)
        return ERR_NODIRPATTERN;
    if (job->tree && (!job->newName.empty() || job->fileDestination))
        return ERR_WRONGUSAGE;
    // Replaces the destination by its full platform name where it has one, so that a job running
    // in the background does not depend on the current folder for it.
    if (job->tree || !job->fileDestination)
        if (int32_t err = lockFolder(job->destination, job->destination.c_str(), job->destination))
            return err;
    if (int32_t err = allocBuffer(job))
        return err;
    // A tree starts as a walk with one entry, whose folder is not locked yet; job->source stays
    // empty in that case.
    if (job->tree) {
        DosWalkEntry head;
        head.path = source;
        head.destination = job->destination;
        job->walk.push_back(std::move(head));
    } else {
        job->source = source;
    }
    return start(L, hold, o.async);
}

// MoveFile(source, destination[, table | callback, userdata])
int dos_CmdMoveFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    JobHold hold(L, new DosJob);
    DosJob *job = hold.job;
    job->kind = DOSJOB_MOVE;
    std::string source = aux_CheckString(L, 1, nullptr);
    std::string destination = aux_CheckString(L, 2, nullptr);
    JobOptions o;
    if (int32_t err = readArguments(L, 3, OPT_BUFFER, job, o))
        return err;
    if (source.empty() || destination.empty())
        return ERR_WRONGUSAGE;
    // The destination must not exist yet, be it a file or a folder, so here a successful lock is
    // the failure.
    if (FileLock *lock = file_Lock(destination.c_str(), FILELOCK_READ | FILELOCK_ADAPTERS, listOf(job->adapters), job->tags)) {
        file_UnLock(lock);
        return ERR_WRONGUSAGE;
    }
    FileInfo info{};
    uint32_t locked = 0;
    std::string full;
    if (int32_t err = examine(job, source.c_str(), info, &full, &locked))
        return err;
    if (!locked) {
        err_SetStringArg(source.c_str());
        return ERR_READFILE;
    }
    // The mount check compares platform paths, so it is left out when a file system adapter is in
    // charge.
    if (!dos_FindFileSystemAdapter(listOf(job->adapters)) && isMountPoint(full))
        return ERR_WRONGUSAGE;
    // The target does not exist, so it has no full name of its own: its folder is resolved and the
    // file part joined on again. folderFull starts as the plain folder because lockFolder leaves
    // it alone for adapters, and an error names the whole destination.
    std::string folder = dos_PathPart(destination.c_str());
    std::string folderFull = folder;
    if (int32_t err = lockFolder(folder, destination.c_str(), folderFull))
        return err;
    job->source = full;
    job->destination = dos_JoinName(folderFull, file_FilePart(destination.c_str()));
    job->dstAdapters = job->adapters;
    // Unlike in CopyFile, the walk stays empty here even for a folder; the job starts with just
    // its source and destination.
    job->tree = info.isDirectory ? 1 : 0;
    if (int32_t err = allocBuffer(job))
        return err;
    return start(L, hold, o.async);
}

// DeleteFile(path[, table | callback, userdata, pattern, matchdir])
int dos_CmdDeleteFile(VMState *L)
{
    L = aux_CheckArgs(L, 1, 5, 0, 0);
    JobHold hold(L, new DosJob);
    DosJob *job = hold.job;
    job->kind = DOSJOB_DELETE;
    job->path = aux_CheckString(L, 1, nullptr);
    JobOptions o;
    if (int32_t err = readArguments(L, 2, OPT_PATTERN | OPT_DELETEONLY, job, o))
        return err;
    if (job->path.empty() || file_IsChunkName(job->path.c_str()))
        return ERR_WRONGUSAGE;
    uint32_t dropped = 0;
    dropTrailingSlash(job->path, &dropped);
    // The slash has to be noted before it is lost: "tmp/" is stored as "tmp" with keepTop set,
    // while plain "tmp" sets it only when there is a pattern.
    job->keepTop = dropped || job->hasPattern;
    FileInfo info{};
    uint32_t locked = 0;
    if (int32_t err = examine(job, job->path.c_str(), info, nullptr, &locked))
        return err;
    if (!locked) {
        if (!o.mustExist)
            return 0;
        err_SetStringArg(job->path.c_str());
        return ERR_LOCK2;
    }
    // A link is deleted itself, never what it points at.
    job->isDirectory = info.isDirectory && !dos_IsLink(job->path.c_str());
    // A link to a folder has isDirectory 0 by now, so a pattern is refused for it just as for a
    // file.
    if (!job->isDirectory && job->hasPattern)
        return ERR_NODIRPATTERN;
    if (job->isDirectory) {
        DosWalkEntry head;
        head.path = job->path;
        job->walk.push_back(std::move(head));
    }
    return start(L, hold, o.async);
}

// Rename(old, new[, table]): only the new name's file part counts.
int dos_CmdRename(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const std::string from = aux_CheckString(L, 1, nullptr);
    const std::string to = aux_CheckString(L, 2, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 3, o))
        return err;
    if (from.empty() || to.empty() || file_IsChunkName(from.c_str()) || file_IsChunkName(to.c_str()))
        return ERR_WRONGUSAGE;
    const char *part = file_FilePart(to.c_str());
    // The old path's folder plus the new file part: "docs/a.txt" renamed to "other/b.txt" gives
    // "docs/b.txt", so a rename never moves anything to another folder.
    const std::string target = dos_PathPart(from.c_str()) + part;
    if (PluginBase *fs = dos_FindFileSystemAdapter(o.adapter[0] ? o.adapter : nullptr)) {
        auto rename = reinterpret_cast<DosFsRename>(file_AdapterWord(fs, DOS_FSSLOT_RENAME));
        const DosFsTags t = dos_FsTags(o.tags);
        // The adapter gets the bare new name, where the platform call below needs the whole target
        // path. An adapter without a rename function fails like one whose rename fails; the
        // platform is not tried instead.
        return rename && rename(from.c_str(), part, t.tags()) ? 0 : ERR_RENAME;
    }
    return os_RenameFile(from.c_str(), target.c_str()) ? 0 : ERR_RENAME;
}
