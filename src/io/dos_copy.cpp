// The copy step: one block of the file under way, one entry of the walk, or the preparation of
// one file per call; the whole-object move a move tries first; and what every job shares (the
// operation record, the callback call, the walk's folders).
#include "io/dos_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/events/evt_protected.h"
#include "core/os/os.h"
#include "io/dos_dir.h"
#include "io/dos_path.h"
#include "layers/async.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Copies or moves a file or a folder tree in small pieces, one per call of jobStep, which also
// drives delete jobs. dos_CopyStep picks the piece from the job's state: a block while a file is
// being copied, the one try at moving the whole object, then an entry of the walk or the single
// file. startFile opens a file, blockStep transfers its data and finishFile completes it; a failed
// open or block goes to fileFailed, whose retry answer leads to another open. The head must stay
// the first member, because the hooks cast the operation back to this record.
struct DosJobRecord {
    AsyncOperation head;
    DosJob *job;
};

namespace {

// What the preparation of a file decided.
constexpr int32_t kSkipped = -1;

void setString(VMState *vm, const char *key, const char *value)
{
    vm_PushCString(vm, key);
    vm_PushCString(vm, value);
    vm_RawSet(vm, -3);
}

void setNumber(VMState *vm, const char *key, double value)
{
    vm_PushCString(vm, key);
    vm_PushNumber(vm, value);
    vm_RawSet(vm, -3);
}

int32_t jobStep(VMState *vm, AsyncOperation *op, int32_t *done)
{
    DosJob *job = reinterpret_cast<DosJobRecord *>(op)->job;
    // The step may run a script callback that cancels this very job. While inStep is set, jobFree
    // only marks the job as orphaned, so the code still running below can go on using it; the job
    // is then freed here once the step has returned.
    job->inStep = 1;
    const int32_t rc = job->kind == DOSJOB_DELETE ? dos_DeleteStep(vm, job, done) : dos_CopyStep(vm, job, done);
    job->inStep = 0;
    if (job->orphaned) {
        // Cancelled from its own callback: the record has gone already and must not be named again.
        dos_FreeJob(vm, job);
        *done = 0;
        return 0;
    }
    return rc;
}

// Frees the job at once unless one of its steps is still on the call stack, in which case jobStep
// does it.
void jobFree(VMState *vm, AsyncOperation *op)
{
    DosJob *job = reinterpret_cast<DosJobRecord *>(op)->job;
    if (job->inStep)
        job->orphaned = 1;
    else
        dos_FreeJob(vm, job);
}

// Takes the handle by reference and clears it, so that overlapping clean-up paths can each call
// this without closing a handle twice.
void closeHandle(FileHandle *&h)
{
    if (h)
        file_Close(h);
    h = nullptr;
}

// The destination of the file under way goes: a write failed, or the job was aborted.
void dropPartial(DosJob *job)
{
    closeHandle(job->out);
    os_DeleteFile(job->currentTarget.c_str());
}

PluginBase *destinationFs(const DosJob *job)
{
    return dos_FindFileSystemAdapter(job->dstAdapters.empty() ? nullptr : job->dstAdapters.c_str());
}

const char *listOrNull(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

// A move uses one set of tags for both ends, a copy has a separate set for the destination.
UserTag *destinationTags(const DosJob *job)
{
    return job->kind == DOSJOB_MOVE ? job->tags : job->dstTags;
}

void giveAttributes(const DosJob *job, const char *name, const FileInfo &info)
{
    dos_ApplyAttributes(name, DOS_FSATTR_PROTECTION | DOS_FSATTR_DATES, info.protection, info.times[1], info.times[0],
                        destinationFs(job), destinationTags(job));
}

// The file's end: the destination closed and given the source's protection and dates; a moved
// source deleted (its error is the file's); the source closed.
int32_t finishFile(VMState *vm, DosJob *job)
{
    // Closed before the dates are set, since data written out by the close could change them
    // again.
    closeHandle(job->out);
    if (job->sourceExamined)
        giveAttributes(job, job->currentTarget.c_str(), job->sourceInfo);
    closeHandle(job->in);
    // Cleared before the source is deleted: if that fails and the job ends, dos_FreeJob would
    // otherwise take the finished target for a partial one and delete it, too.
    job->copying = 0;
    if (job->kind == DOSJOB_MOVE && !job->sourceIsHandle)
        return dos_DeleteObject(vm, job, job->sourceFullPath.c_str(), 1);
    return 0;
}

// The failure of one file: the job's end with "failonerror", else the callback decides (retry,
// abort or skip), or the file is skipped. 0 (skipped), 1 (retry), or the code that ends the job.
int32_t fileFailed(VMState *vm, DosJob *job, int32_t err)
{
    closeHandle(job->out);
    closeHandle(job->in);
    job->copying = 0;
    // A user abort is never put to the callback, and with "failonerror" no error is.
    if (job->failOnError || err == ERR_USERABORT)
        return err;
    if (job->callback < 0)
        return 0;
    DosCallFields f;
    // The full path is known only once the source has been locked; before that the name as given
    // is reported.
    f.source = job->sourceFullPath.empty() ? job->currentSource.c_str() : job->sourceFullPath.c_str();
    f.destination = job->currentTarget.c_str();
    int32_t answer = 0;
    if (int32_t rc = dos_CallJob(vm, job, COPYFILE_FAILED, f, 1, &answer))
        return rc;
    // The answers differ from those of the overwrite question: here -1 is retry and 1 is abort,
    // there -1 is abort and 0 is skip.
    if (answer == -1)
        return 1;
    return answer == 1 ? ERR_USERABORT : 0;
}

// Opens the source and the destination of the file under way.
int32_t openFile(DosJob *job)
{
    const char *source = job->currentSource.c_str();
    const char *adapters = listOrNull(job->adapters);
    job->sourceExamined = 0;
    if (!job->sourceIsHandle) {
        FileLock *lock = file_Lock(source, FILELOCK_READ | FILELOCK_ADAPTERS, adapters, job->tags);
        if (!lock) {
            err_SetStringArg(source);
            return ERR_LOCK2;
        }
        char full[FILE_PLATFORMNAME_SIZE];
        file_NameFromLock(lock, full, sizeof full);
        job->sourceFullPath = full;
        const int32_t examined = file_ExamineLock(lock, &job->sourceInfo);
        // Released before the result is looked at, so that the error return does not keep the
        // lock.
        file_UnLock(lock);
        if (examined)
            return examined;
        job->sourceExamined = 1;
        job->in = file_Open(source, FILEMODE_READ | FILEMODE_ADAPTERS, adapters, job->tags);
    } else if (job->in && file_ExamineHandle(job->in, &job->sourceInfo) == 0) {
        job->sourceExamined = 1;
    }
    if (!job->in) {
        err_SetStringArg(source);
        return ERR_READFILE;
    }
    job->out = file_Open(job->currentTarget.c_str(), FILEMODE_WRITE | FILEMODE_ADAPTERS,
                         listOrNull(job->kind == DOSJOB_MOVE ? job->adapters : job->dstAdapters),
                         destinationTags(job));
    if (!job->out) {
        err_SetStringArg(job->currentTarget.c_str());
        return ERR_WRITEFILE;
    }
    // Reset on each open, so a retried file is counted from its first byte again.
    job->copied = 0;
    job->fileSize = file_GetSize(job->in);
    // Set only when both ends are open. dos_FreeJob deletes the target while this is set, so a
    // file that could not be opened for writing is not removed.
    job->copying = 1;
    return 0;
}

// What to do about an existing destination, then the open: 0 (copying), kSkipped, ERR_USERABORT,
// or a failure of the file.
int32_t prepareFile(VMState *vm, DosJob *job, const std::string &source, const std::string &folder, const char *name)
{
    // The names are stored in the job before anything can fail, because fileFailed reports them
    // and a retry opens them without coming through here again.
    job->currentSource = source;
    // Otherwise a failure before the lock would be reported under the previous file's path.
    job->sourceFullPath.clear();
    job->currentTarget = job->fileDestination ? folder : dos_JoinName(folder, name);
    const char *target = job->currentTarget.c_str();
    if (FileLock *lock = file_Lock(target, FILELOCK_READ | FILELOCK_ADAPTERS, listOrNull(job->dstAdapters),
                                   destinationTags(job))) {
        FileInfo info;
        const int32_t examined = file_ExamineLock(lock, &info);
        // The lock must not be held while the callback runs or while the file is opened for
        // writing.
        file_UnLock(lock);
        if (examined)
            return examined;
        DosCallFields f;
        f.source = source.c_str();
        f.destination = target;
        int32_t answer = 2;
        if (job->callback >= 0) {
            // This call is not strict: a callback that returns no number leaves the answer at 0,
            // which skips the file. Without a callback an existing file is overwritten.
            if (int32_t rc = dos_CallJob(vm, job, COPYFILE_OVERWRITE, f, 0, &answer))
                return rc;
            if (answer == -1)
                return ERR_USERABORT;
            if (answer == 0)
                return kSkipped;
        }
        // A write-protected target is unprotected without a question under force, or when the
        // callback answers 1. In the other cases that get past here the open is tried as things
        // stand, and its failure becomes the file's failure.
        if (!(info.protection & FILEATTR_WRITE_USR)) {
            uint32_t unprotect = job->force;
            if (!job->force && job->callback >= 0) {
                DosCallFields only;
                only.destination = target;
                if (int32_t rc = dos_CallJob(vm, job, COPYFILE_UNPROTECT, only, 0, &answer))
                    return rc;
                if (answer == -1)
                    return ERR_USERABORT;
                if (answer == 0)
                    return kSkipped;
                unprotect = answer == 1;
            }
            if (unprotect)
                dos_ApplyAttributes(target, DOS_FSATTR_PROTECTION, FILEATTR_NORMAL, 0, 0, destinationFs(job),
                                    destinationTags(job));
        }
    }
    return openFile(job);
}

// Starts the file: prepared, then opened (a failure goes through fileFailed). 0, or the job's end.
int32_t startFile(VMState *vm, DosJob *job, const std::string &source, const std::string &folder, const char *name,
                  int32_t *skipped)
{
    *skipped = 0;
    for (;;) {
        // With reopen set only the open is repeated, so the overwrite and unprotect questions are
        // not asked a second time for the same file.
        int32_t rc = job->reopen ? openFile(job) : prepareFile(vm, job, source, folder, name);
        job->reopen = 0;
        if (rc == 0)
            return 0;
        if (rc == kSkipped) {
            *skipped = 1;
            return 0;
        }
        // An abort or an error raised inside the callback ends the job; asking the callback about
        // its own error would make no sense.
        if (rc == ERR_USERABORT || job->raised)
            return rc;
        rc = fileFailed(vm, job, rc);
        if (rc == 1) {
            job->reopen = 1;
            continue;
        }
        if (rc == 0)
            *skipped = 1;
        return rc;
    }
}

// One block of the file under way.
int32_t blockStep(VMState *vm, DosJob *job, int32_t *fileDone)
{
    *fileDone = 0;
    const uint32_t n = file_ReadUnbuffered(job->in, job->buffer, job->bufferSize);
    int32_t err = 0;
    if (n > 0) {
        // A short write counts as a failure, as when 8192 bytes were read and only 4096 could be
        // written.
        if (file_WriteUnbuffered(job->out, job->buffer, n) != n) {
            err = ERR_WRITE;
        } else {
            job->copied += n;
            if (job->callback >= 0) {
                DosCallFields f;
                f.source = job->sourceFullPath.empty() ? job->currentSource.c_str() : job->sourceFullPath.c_str();
                f.destination = job->currentTarget.c_str();
                f.progress = 1;
                f.copied = job->copied;
                f.fileSize = job->fileSize;
                int32_t answer = 0;
                err = dos_CallJob(vm, job, job->kind == DOSJOB_MOVE ? MOVEFILE_COPY : COPYFILE_STATUS, f, 1, &answer);
                if (!err && answer == 1)
                    err = ERR_USERABORT;
            }
        }
        if (!err)
            return 0;
        // Reached by a failed write, an abort and a callback error alike: in each case the target
        // is incomplete and goes.
        dropPartial(job);
        if (err == ERR_USERABORT || job->raised) {
            closeHandle(job->in);
            // The target has been deleted already, so dos_FreeJob must not treat it as a file
            // under way.
            job->copying = 0;
            return err;
        }
    } else {
        // A read of nothing is the end only if the size agrees. With a size of 10000, nothing read
        // after 8192 bytes is a read error, while an empty file is complete at once (0 of 0). If
        // the size is unknown, the end-of-file state decides.
        const bool complete = job->fileSize == FILE_UNKNOWNSIZE ? file_Eof(job->in) != 0 : job->copied == job->fileSize;
        if (complete) {
            *fileDone = 1;
            return finishFile(vm, job);
        }
        // The partial file stays after a read error.
        closeHandle(job->out);
        err = ERR_READ;
    }
    const int32_t rc = fileFailed(vm, job, err);
    if (rc == 1) {
        // fileDone stays 0 and fileFailed has cleared copying, so the next dos_CopyStep opens both
        // files anew.
        job->reopen = 1;
        return 0;
    }
    *fileDone = 1;
    return rc;
}

// A symbolic link inside a tree is copied as a link, never followed.
int32_t copyLink(VMState *vm, DosJob *job, const std::string &source, const std::string &folder, const char *name)
{
    char local[FILE_PLATFORMNAME_SIZE], target[FILE_PLATFORMNAME_SIZE], dest[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(source.c_str(), local, sizeof local, 1);
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    const ssize_t n = readlink(local, target, sizeof target - 1);
    const std::string to = dos_JoinName(folder, name);
    os_ExpandPath(to.c_str(), dest, sizeof dest, 1);
    int32_t err = 0;
    if (n < 0) {
        err_SetStringArg(source.c_str());
        err = ERR_READFILE;
    } else {
        target[n] = 0;
        // symlink fails when the name exists, so an old entry is removed first. The result is
        // ignored, because the name is often absent, and a real obstacle shows up in symlink.
        unlink(dest);
        if (symlink(target, dest) != 0) {
            err_SetStringArg(to.c_str());
            err = ERR_WRITEFILE;
        }
    }
    if (err) {
        job->currentSource = source;
        job->currentTarget = to;
        const int32_t rc = fileFailed(vm, job, err);
        // No handles are open for a link, so a retry simply makes the whole attempt again instead
        // of going through reopen.
        return rc == 1 ? copyLink(vm, job, source, folder, name) : rc;
    }
    if (job->kind == DOSJOB_MOVE)
        return dos_DeleteObject(vm, job, source.c_str(), 1);
    return 0;
}

// One piece of the walk: the current folder's first visit, its next entry, or its end.
int32_t walkStep(VMState *vm, DosJob *job, int32_t *done)
{
    // The last element is the folder being listed, its parents below it keep their locks and so
    // their places. This is a reference into the vector: push_back may move the element and
    // pop_back destroys it, so what is needed afterwards is copied first.
    DosWalkEntry &entry = job->walk.back();
    if (!entry.lock) {
        if (int32_t err = dos_LockWalkFolder(entry))
            return err;
        // The destination folder must exist before its contents are copied. On failure the lock is
        // cleared again, because a null lock is what marks a folder as not yet visited.
        if (int32_t err = dos_MakeDirectory(entry.destination.c_str(), destinationFs(job), destinationTags(job))) {
            file_UnLock(entry.lock);
            entry.lock = nullptr;
            return err;
        }
        if (int32_t err = file_ExamineLock(entry.lock, &entry.info))
            return err;
        return 0;
    }
    const char *name = nullptr;
    uint32_t isDirectory = 0;
    FileInfo info;
    if (!file_NextDirEntry(entry.lock, 0, &name, &isDirectory, &info)) {
        // Protection and dates follow the contents, or copying them would change the dates.
        giveAttributes(job, entry.destination.c_str(), entry.info);
        const std::string path = entry.path;
        // The listing is closed before a moved folder is deleted, and its path was copied because
        // the entry disappears with the pop.
        file_UnLock(entry.lock);
        entry.lock = nullptr;
        job->walk.pop_back();
        const int32_t rc = job->kind == DOSJOB_MOVE ? dos_FolderDeleted(dos_DeleteObject(vm, job, path.c_str(), 1)) : 0;
        // The starting folder is the last to be popped, so an empty walk means that the tree is
        // finished.
        if (job->walk.empty())
            *done = 1;
        return rc;
    }
    const std::string full = dos_JoinName(entry.path, name);
    const std::string folder = entry.destination;
    const std::string own = name;
    // Tested before isDirectory, so that a link to a folder is not walked into, which could lead
    // out of the tree or round in a circle.
    if (dos_IsLink(full.c_str()))
        return dos_JobMatches(job, own.c_str()) ? copyLink(vm, job, full, folder, own.c_str()) : 0;
    if (isDirectory) {
        // Only with matchDirs does the pattern keep a folder out, with everything below it.
        // Otherwise every folder is entered and the pattern picks among the files and links
        // inside.
        if (job->hasPattern && job->matchDirs && !dos_JobMatches(job, own.c_str()))
            return 0;
        DosWalkEntry child;
        child.path = full;
        child.destination = dos_JoinName(folder, own.c_str());
        // The next step visits the child. For a folder a holding b, the walk grows from a to a, b;
        // when b is popped, the listing of a resumes after it.
        job->walk.push_back(std::move(child));
        return 0;
    }
    if (!dos_JobMatches(job, own.c_str()))
        return 0;
    int32_t skipped = 0;
    // The skipped flag is of no interest here, since the walk goes on with the next entry in
    // either case.
    return startFile(vm, job, full, folder, own.c_str(), &skipped);
}

// The move of the whole object at once: 1 done, 0 to be copied, or ERR_MOVEFILE.
int32_t moveWhole(DosJob *job)
{
    if (PluginBase *fs = dos_FindFileSystemAdapter(listOrNull(job->adapters))) {
        auto move = reinterpret_cast<DosFsRename>(file_AdapterWord(fs, DOS_FSSLOT_MOVE));
        const DosFsTags tags = dos_FsTags(job->tags);
        const int32_t moved = move ? move(job->source.c_str(), job->destination.c_str(), tags.tags()) : 0;
        // The adapter answers 1 for moved and -1 for a request to copy instead. Everything else is
        // an error, including the 0 used when it has no move function.
        return moved == 1 ? 1 : moved == -1 ? 0 : ERR_MOVEFILE;
    }
    const std::string folder = dos_PathPart(job->destination.c_str());
    char a[FILE_PLATFORMNAME_SIZE], b[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(job->source.c_str(), a, sizeof a, 1);
    // A destination without a folder part lies in the current directory.
    os_ExpandPath(folder.empty() ? "." : folder.c_str(), b, sizeof b, 1);
    struct stat from, into;
    // The source is examined with lstat because a link is moved itself. For the destination it is
    // the folder that counts, since the object need not exist there yet.
    if (lstat(a, &from) != 0 || stat(b, &into) != 0)
        return ERR_MOVEFILE;
    // A rename cannot cross file systems, so different devices mean copying and then deleting.
    if (from.st_dev != into.st_dev)
        return 0;
    return os_RenameFile(job->source.c_str(), job->destination.c_str()) ? 1 : ERR_MOVEFILE;
}

}  // namespace

std::string dos_JoinName(const std::string &path, const char *name)
{
    // An empty path gives the bare name; a slash in front would turn it into a path from the root.
    if (path.empty())
        return name;
    const char last = path.back();
    // No second separator is added: "docs" and "a" give "docs/a", but "docs/" gives "docs/a" and
    // "Work:" gives "Work:a".
    if (last == '/' || last == ':' || (last == '\\' && file_GetAllowBackslash()))
        return path + name;
    return path + "/" + name;
}

uint32_t dos_JobMatches(const DosJob *job, const char *name)
{
    if (!job->hasPattern)
        return 1;
    // The pattern is held against the last part of the name only, so folders in the path do not
    // affect the match.
    const char *part = file_FilePart(name);
    return dos_MatchPattern(part, std::strlen(part), job->pattern.c_str(), job->pattern.size()) ? 1 : 0;
}

uint32_t dos_IsLink(const char *path)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    struct stat st;
    // lstat looks at the link itself where stat would follow it. A path that cannot be examined
    // counts as no link.
    return local[0] && lstat(local, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

int32_t dos_LockWalkFolder(DosWalkEntry &entry)
{
    return dos_LockForListing(entry.path.c_str(), &entry.lock, &entry.scan);
}

int32_t dos_CopyStep(VMState *vm, DosJob *job, int32_t *done)
{
    int32_t fileDone = 0;
    if (job->copying) {
        const int32_t rc = blockStep(vm, job, &fileDone);
        // In a tree the end of one file is not the end of the job; walkStep decides that.
        if (fileDone && !job->tree && !job->reopen)
            *done = 1;
        return rc;
    }
    if (job->kind == DOSJOB_MOVE && !job->moveTried) {
        // Set before the try, so the whole-object move happens once, and later steps go on to
        // copying.
        job->moveTried = 1;
        const int32_t moved = moveWhole(job);
        if (moved == 1) {
            *done = 1;
            return 0;
        }
        if (moved) {
            err_SetStringArg(job->source.c_str());
            return moved;
        }
        // Only now is the walk of a moved tree given its first folder, as a successful move needs
        // no walk. The copying starts with the next step.
        if (job->tree) {
            DosWalkEntry head;
            head.path = job->source;
            head.destination = job->destination;
            job->walk.push_back(std::move(head));
        }
        return 0;
    }
    if (job->tree) {
        if (job->reopen) {
            int32_t skipped = 0;
            // The empty folder and name are not used: while reopen is set, startFile opens the
            // names stored in the job.
            return startFile(vm, job, job->currentSource, "", "", &skipped);
        }
        return walkStep(vm, job, done);
    }
    std::string folder = job->destination;
    std::string name = job->newName.empty() ? file_FilePart(job->source.c_str()) : job->newName;
    // The destination of a move is the object's full new name, so it is split; for a copy it is
    // the folder and the name comes from newName or the source.
    if (job->kind == DOSJOB_MOVE) {
        folder = dos_PathPart(job->destination.c_str());
        name = file_FilePart(job->destination.c_str());
    }
    int32_t skipped = 0;
    const int32_t rc = startFile(vm, job, job->source, folder, name.c_str(), &skipped);
    // After a successful open the job is not done, as the blocks follow in later steps.
    if (skipped || rc)
        *done = 1;
    return rc;
}

int32_t dos_CallJob(VMState *vm, DosJob *job, int32_t action, const DosCallFields &fields, uint32_t strict,
                    int32_t *result)
{
    *result = 0;
    // Four slots are the most in use at once: the callback, its table, and a key with its value.
    if (!vm_CheckStack(vm, 4))
        return ERR_STACK;
    vm_RawGetIndex(vm, VM_REGISTRYINDEX, job->callback);
    vm_NewTable(vm);
    setNumber(vm, "action", action);
    if (fields.source)
        setString(vm, "source", fields.source);
    if (fields.destination)
        setString(vm, "destination", fields.destination);
    if (fields.file)
        setString(vm, "file", fields.file);
    if (fields.progress) {
        setNumber(vm, "copied", double(fields.copied));
        // Scripts see an unknown size as -1.
        setNumber(vm, "filesize", fields.fileSize == FILE_UNKNOWNSIZE ? -1.0 : double(fields.fileSize));
    }
    if (job->userdata >= 0) {
        vm_PushCString(vm, "userdata");
        vm_RawGetIndex(vm, VM_REGISTRYINDEX, job->userdata);
        vm_RawSet(vm, -3);
    }
    EvtCallResult r;
    if (int32_t err = evt_CallProtected(vm, 1, &r)) {
        // Tells the callers that the error came from the callback itself, so that they end the job
        // instead of reporting it as a file's failure.
        job->raised = 1;
        return err;
    }
    if (r.ended)
        return ERR_USERABORT;
    // Strict calls insist on a number; for the others a missing one counts as the answer 0.
    if (!r.isNumber)
        return strict ? ERR_NUMCALLBACK : 0;
    *result = aux_ObjectIdNumber(r.number);
    return 0;
}

int32_t dos_MakeJobOperation(VMState *vm, DosJob *job, AsyncOperation **out)
{
    auto *record = static_cast<DosJobRecord *>(os_Alloc(sizeof(DosJobRecord), 1));
    if (!record) {
        // The job belongs to this function from the call on: it is freed on failure, and the
        // caller must not touch it again.
        dos_FreeJob(vm, job);
        return ERR_MEM;
    }
    record->head.step = jobStep;
    record->head.free = jobFree;
    record->job = job;
    *out = &record->head;
    return 0;
}

void dos_FreeJob(VMState *vm, DosJob *job)
{
    for (DosWalkEntry &e : job->walk)
        if (e.lock)
            file_UnLock(e.lock);
    // The job ended in the middle of a file, so its incomplete target is deleted. The source
    // handle is still open and is closed below.
    if (job->copying)
        dropPartial(job);
    closeHandle(job->out);
    closeHandle(job->in);
    os_Free(job->buffer);
    // A negative reference means that none was given.
    if (job->callback >= 0)
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, job->callback);
    if (job->userdata >= 0)
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, job->userdata);
    aux_FreeUserTags(job->tags);
    aux_FreeUserTags(job->dstTags);
    delete job;
}
