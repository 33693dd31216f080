// The delete step of DeleteFile, the per-object delete that DeleteFile and moves share, and
// Rename.
#include <sys/stat.h>

#include <cstring>

#include "io/dos_copy.h"
#include "io/dos_dir.h"
#include "io/dos_path.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// -1 asks the unprotect and failure calls for an abort, the progress calls use 1.
int32_t askUnprotect(VMState *vm, DosJob *job, const char *file, uint32_t move, uint32_t *skip)
{
    *skip = 0;
    // A forced job leaves skip at 0 without asking, so the caller goes on to lift the protection.
    if (job->force)
        return 0;
    // With no callback nobody can agree to unprotect, so the file is skipped and the job carries
    // on without an error.
    if (job->callback < 0) {
        *skip = 1;
        return 0;
    }
    DosCallFields f;
    f.file = file;
    int32_t answer = 0;
    if (int32_t rc = dos_CallJob(vm, job, move ? MOVEFILE_UNPROTECT : DELETEFILE_UNPROTECT, f, 0, &answer))
        return rc;
    if (answer == -1)
        return ERR_USERABORT;
    *skip = answer == 0;
    return 0;
}

}  // namespace

// A result of 0 does not prove that the object is gone: a pattern mismatch, a skipped protected
// file and a tolerated failure return 0 as well.
int32_t dos_DeleteObject(VMState *vm, DosJob *job, const char *path, uint32_t move)
{
    if (!dos_JobMatches(job, path))
        return 0;
    std::string full = path;
    PluginBase *fs = dos_FindFileSystemAdapter(job->adapters.empty() ? nullptr : job->adapters.c_str());
    // A link goes itself: locking it would name its target.
    const bool link = !fs && dos_IsLink(path);
    if (!link) {
        FileLock *lock = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS, job->adapters.empty() ? nullptr : job->adapters.c_str(),
                                   job->tags);
        if (!lock) {
            if (!job->failOnError)
                return 0;
            err_SetStringArg(path);
            return ERR_DELETEFILE;
        }
        char name[FILE_PLATFORMNAME_SIZE];
        // From here on the lock's own name replaces the caller's path, so the callbacks, the
        // attribute change and the delete all use one name.
        file_NameFromLock(lock, name, sizeof name);
        full = name;
        FileInfo info;
        const int32_t examined = file_ExamineLock(lock, &info);
        // The lock goes before the examine result is tested, so the error return cannot leak it
        // and the delete does not run against a held lock.
        file_UnLock(lock);
        if (examined)
            return examined;
        if (!(info.protection & FILEATTR_WRITE_USR)) {
            uint32_t skip = 0;
            if (int32_t rc = askUnprotect(vm, job, full.c_str(), move, &skip))
                return rc;
            if (skip)
                return 0;
            dos_ApplyAttributes(full.c_str(), DOS_FSATTR_PROTECTION, FILEATTR_NORMAL, 0, 0, fs, job->tags);
        }
    }
    DosCallFields f;
    f.file = full.c_str();
    if (job->callback >= 0) {
        int32_t answer = 0;
        if (int32_t rc = dos_CallJob(vm, job, move ? MOVEFILE_DELETE : DELETEFILE_STATUS, f, 0, &answer))
            return rc;
        if (answer == 1)
            return ERR_USERABORT;
    }
    auto remove = reinterpret_cast<DosFsDelete>(file_AdapterWord(fs, DOS_FSSLOT_DELETE));
    const DosFsTags tags = dos_FsTags(job->tags);
    for (;;) {
        // An adapter without a delete entry counts as a failed delete; the platform delete is not
        // tried in its place.
        if (fs ? remove && remove(full.c_str(), tags.tags()) : os_DeleteFile(full.c_str()))
            return 0;
        if (job->failOnError) {
            err_SetStringArg(full.c_str());
            return ERR_DELETEFILE;
        }
        if (job->callback < 0)
            return 0;
        int32_t answer = 0;
        if (int32_t rc = dos_CallJob(vm, job, move ? MOVEFILE_DELETEFAILED : DELETEFILE_FAILED, f, 1, &answer))
            return rc;
        if (answer == 1)
            return ERR_USERABORT;
        // Only -1 goes round the loop for another try. Any answer other than 1 and -1 gives up on
        // this object and lets the job continue.
        if (answer != -1)
            return 0;
    }
}

int32_t dos_FolderDeleted(int32_t rc)
{
    return rc == ERR_DELETEFILE ? 0 : rc;
}

// One call does one piece of work: it locks a folder, handles one entry or removes one finished
// folder. For a folder a holding only a/x, the first call locks a, the second deletes a/x, and the
// third finds nothing more and deletes a. The function sets *done but does not clear it, so the
// caller must start it at 0.
int32_t dos_DeleteStep(VMState *vm, DosJob *job, int32_t *done)
{
    if (!job->isDirectory) {
        *done = 1;
        return dos_DeleteObject(vm, job, job->path.c_str(), 0);
    }
    DosWalkEntry &entry = job->walk.back();
    if (!entry.lock)
        return dos_LockWalkFolder(entry);
    const char *name = nullptr;
    uint32_t isDirectory = 0;
    FileInfo info;
    if (file_NextDirEntry(entry.lock, 0, &name, &isDirectory, &info)) {
        const std::string full = dos_JoinName(entry.path, name);
        if (isDirectory && !dos_IsLink(full.c_str())) {
            if (!job->recursive)
                return 0;
            // With matchDirs a folder that misses the pattern is passed over with everything below
            // it; without it the folder is entered and the pattern is applied to what it holds.
            if (job->hasPattern && job->matchDirs && !dos_JobMatches(job, name))
                return 0;
            DosWalkEntry child;
            child.path = full;
            // The push may move the elements of walk, so entry must not be used after it. The
            // child is locked by the next step.
            job->walk.push_back(std::move(child));
            return 0;
        }
        return dos_DeleteObject(vm, job, full.c_str(), 0);
    }
    if (job->keepTop && job->walk.size() == 1) {
        *done = 1;
        return 0;
    }
    // The path is copied because pop_back destroys entry, and the lock is released so that the
    // folder is not held while it is being deleted.
    const std::string path = entry.path;
    file_UnLock(entry.lock);
    entry.lock = nullptr;
    job->walk.pop_back();
    // A folder that is not empty stays: what it still holds was skipped on purpose.
    const int32_t rc = dos_FolderDeleted(dos_DeleteObject(vm, job, path.c_str(), 0));
    if (job->walk.empty())
        *done = 1;
    return rc;
}
