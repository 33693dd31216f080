// The dos library's copy, move and delete jobs: one record per CopyFile, MoveFile or DeleteFile,
// stepped through the asynchronous-operation machinery one small piece at a time (one block of a
// file, one directory entry, or the preparation of one file), so that a script can run a job in
// the background and watch it through a callback. Rename is a single call. The script binding is
// dos_copy_lib.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/file.h"

struct VMState;
struct UserTag;
struct AsyncOperation;

// The callback's actions (the "action" key of its table).
enum DosJobAction : int32_t {
    COPYFILE_STATUS = 0,
    COPYFILE_OVERWRITE = 1,
    COPYFILE_UNPROTECT = 2,
    COPYFILE_FAILED = 3,
    MOVEFILE_UNPROTECT = 0,
    MOVEFILE_COPY = 1,
    MOVEFILE_DELETE = 2,
    MOVEFILE_DELETEFAILED = 4,
    DELETEFILE_STATUS = 0,
    DELETEFILE_UNPROTECT = 1,
    DELETEFILE_FAILED = 2,
};

constexpr uint32_t DOS_COPYBUFFER_DEFAULT = 16384;

// One folder on the walk's path: its source, the destination folder it is copied into, and its
// scan once it has been visited.
struct DosWalkEntry {
    std::string path;
    std::string destination;
    FileLock *lock = nullptr;
    uint32_t scan = 0;
    FileInfo info{};
};

enum DosJobKind : uint32_t { DOSJOB_COPY, DOSJOB_MOVE, DOSJOB_DELETE };

struct DosJob {
    uint32_t kind = DOSJOB_COPY;
    // Options shared by every job.
    int32_t callback = -1;  // registry references, -1 none
    int32_t userdata = -1;
    uint32_t failOnError = 1;
    uint32_t force = 0;
    uint32_t matchDirs = 1;
    uint32_t hasPattern = 0;
    std::string pattern;
    std::string adapters;     // of the source (a move's both sides)
    std::string dstAdapters;  // of the destination (copies)
    UserTag *tags = nullptr;
    UserTag *dstTags = nullptr;  // NULL for a move, whose one list serves both sides
    std::vector<DosWalkEntry> walk;  // the folders from the top one down to the current one

    // Copies and moves.
    std::string source;       // a single file's source, empty in tree mode
    std::string destination;  // the destination folder (the target file with "filedst")
    std::string newName;
    uint32_t tree = 0;
    uint32_t fileDestination = 0;
    uint32_t sourceIsHandle = 0;  // the source only opened: in is the command's handle
    uint32_t moveTried = 0;
    uint32_t bufferSize = DOS_COPYBUFFER_DEFAULT;
    uint8_t *buffer = nullptr;
    FileHandle *in = nullptr;
    FileHandle *out = nullptr;
    // The file under way: its source, the file it is copied to, the name reported as "source".
    std::string currentSource;
    std::string currentTarget;
    std::string sourceFullPath;
    FileInfo sourceInfo{};
    uint32_t sourceExamined = 0;
    uint32_t copying = 0;
    uint32_t reopen = 0;  // a failed file is retried from its open step
    uint64_t copied = 0;
    uint64_t fileSize = FILE_UNKNOWNSIZE;

    // Deletes.
    std::string path;
    uint32_t isDirectory = 0;
    uint32_t keepTop = 0;
    uint32_t recursive = 1;

    // A callback may cancel the job while its step runs: the job then goes when the step returns.
    uint32_t inStep = 0;
    uint32_t orphaned = 0;
    // The last callback raised an error: it ends the job, whatever "failonerror" says.
    uint32_t raised = 0;
};

// The job wrapped as an asynchronous operation: the library frees the record, the job goes with
// its free callback.
struct DosJobRecord;

// Makes the operation record for the job (owned by it from then on): 0, or ERR_MEM with the job
// freed.
int32_t dos_MakeJobOperation(VMState *vm, DosJob *job, AsyncOperation **out);
// Frees what the job holds and the job.
void dos_FreeJob(VMState *vm, DosJob *job);

// The per-kind steps: 0 to go on (with *done after the last piece), ERR_USERABORT for an abort or
// an End, else the error that ends the job.
int32_t dos_CopyStep(VMState *vm, DosJob *job, int32_t *done);
int32_t dos_DeleteStep(VMState *vm, DosJob *job, int32_t *done);

// The keys of a callback's table besides "action" and "userdata" (NULL strings are left out).
struct DosCallFields {
    const char *source = nullptr;
    const char *destination = nullptr;
    const char *file = nullptr;
    uint32_t progress = 0;  // "copied" and "filesize" are set
    uint64_t copied = 0;
    uint64_t fileSize = FILE_UNKNOWNSIZE;
};
// Calls the job's callback with the action and fields: 0 with *result, ERR_USERABORT when an End
// was asked for meanwhile, the callback's error, or (with strict) ERR_NUMCALLBACK for a result
// that is no number; without strict such a result counts as 0.
int32_t dos_CallJob(VMState *vm, DosJob *job, int32_t action, const DosCallFields &fields, uint32_t strict,
                    int32_t *result);

// Deletes one object for a DeleteFile walk or a move (the MOVEFILE actions): 0 when done or
// skipped, ERR_USERABORT for an abort, else an error.
int32_t dos_DeleteObject(VMState *vm, DosJob *job, const char *path, uint32_t move);

// A folder's own delete is not checked (one still holding what was skipped stays); only an abort
// or a callback's error go on from it.
int32_t dos_FolderDeleted(int32_t rc);

// The path joined with one name ("" stands for the current folder).
std::string dos_JoinName(const std::string &path, const char *name);
// 1 when the name's file part passes the job's pattern (always without one).
uint32_t dos_JobMatches(const DosJob *job, const char *name);
// 1 when the platform path names a symbolic link (never followed by a walk).
uint32_t dos_IsLink(const char *path);
// Locks a folder for a walk through the directory adapters and the platform and begins its scan.
int32_t dos_LockWalkFolder(DosWalkEntry &entry);
