// Running programs and documents: splitting a command line, the platform start, the records of
// watched runs with their output-reader threads, and the list the event dispatcher frees from.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "io/dos.h"

struct VMState;
struct WorkerThread;

// Run flags, kept in the record and handed to the platform start.
constexpr uint32_t RUNFLAG_ASYNC = 1;         // fork and exec, do not wait
constexpr uint32_t RUNFLAG_FORCEEXE = 2;      // a name with an extension is still a program
constexpr uint32_t RUNFLAG_RETURNCODE = 4;    // RunFinished carries "returncode"
constexpr uint32_t RUNFLAG_RAWMODE = 8;       // RunOutput text unchanged
constexpr uint32_t RUNFLAG_HIDE = 64;
constexpr uint32_t RUNFLAG_CONSOLEMODE = 128;
constexpr uint32_t RUNFLAG_CAPTURE = 256;     // output and end go into the record

constexpr uint32_t DOS_RUN_MAXARGS = 127;

// One program whose output or end is watched. The reader thread owns the pipe and writes the
// capture and the end; the main thread reads them only once finished is set, and frees the
// record only after the thread has been joined.
struct RunningProgram {
    RunningProgram *next;
    WorkerThread *thread;
    char *program;          // what was started (a linked program's temporary copy)
    char *arguments;        // NULL when none
    char verb[64];
    int32_t userdata;       // registry reference, -1 none
    uint32_t flags;
    uint32_t readOutput;
    char directory[1024];
    uint32_t finishedIgnored;
    int32_t exitCode;
    std::atomic<uint32_t> finished;
    uint8_t *captured;
    uint32_t capturedLength;
    uint32_t capturedCapacity;
    pid_t pid;
    int outputFd;           // read end of the pipe, -1 when output is not read
};

// ---- splitting ----

// A command line split into the program and the argument text (empty: none). 0 or
// ERR_WRONGUSAGE for an unclosed or lone quote.
int32_t dos_SplitCommandLine(const char *line, std::string &program, std::string &arguments);

// What the platform start runs: the vector for execvp and the file that becomes standard output
// and standard error (empty: none).
struct RunVector {
    std::vector<std::string> argv;
    std::string outputFile;
};
// A program's vector: element 0 the program, the argument text split at spaces (double quotes
// group and are dropped), "> file" and ">file" name the output file. 0 or ERR_WRONGUSAGE (an
// unclosed quote, more than DOS_RUN_MAXARGS arguments).
int32_t dos_BuildRunVector(const char *program, const char *arguments, RunVector &out);

// 1 when the path starts as a program, 0 when it is a document or address for xdg-open.
uint32_t dos_IsProgramPath(const char *path, uint32_t flags);

// ---- starting ----

struct RunStart {
    const char *program;
    const char *arguments;  // NULL: none
    const char *directory;  // NULL or empty: the player's folder
    uint32_t flags;
    uint32_t readOutput;    // a pipe becomes the child's standard output
};
// Starts the child without waiting: 0 with its process id and the pipe's read end (-1 without
// one, non-blocking otherwise), or ERR_READFILE, ERR_MEM, ERR_WRONGUSAGE, ERR_PIPE, ERR_EXECUTE.
int32_t dos_StartChild(const RunStart *start, pid_t *pid, int *outputFd);
// Runs the shell command line synchronously in the directory; 0 or ERR_READFILE, ERR_MEM.
int32_t dos_RunShell(const RunStart *start);
// Reaps a child started without a record once it ends, so that none is left behind as a zombie.
void dos_ReapChild(pid_t pid);

// The exit code of a wait status: the status of a normal exit, 128 + the signal of a killed one.
int32_t dos_ExitCodeOf(int status);

// ---- records ----

// A new record with the texts inline; NULL when no memory.
RunningProgram *dos_NewRunningProgram(const char *program, const char *arguments);
// Starts the record's reader thread, which starts the child. 0, or the code that failed the start
// (the record is then the caller's to free with dos_DropRunningProgram).
int32_t dos_StartWatchedRun(RunningProgram *p);
// Appends a started record to the running-program list.
void dos_AppendRunningProgram(RunningProgram *p);
// Frees a record that never went into the list.
void dos_DropRunningProgram(VMState *L, RunningProgram *p);
// Frees every record left in the list.
void dos_FreeAllProcesses(VMState *L);
RunningProgram *dos_GetRunningPrograms();

// The event dispatcher's view of the records (the programs slot of the event registry).
void dos_RegisterProgramHost();
void dos_UnregisterProgramHost();

// ---- the library's commands ----

int dos_CmdRun(VMState *L);
int dos_CmdExecute(VMState *L);
int dos_CmdGetEnv(VMState *L);
int dos_CmdSetEnv(VMState *L);
int dos_CmdUnsetEnv(VMState *L);

// ---- declared files and directories ----

struct FileHandle;
struct DeclaredObject;

// The stored tree of a linked directory at the file's position into a new root (its children are
// the entries); NULL with *error on failure: ERR_MEM also for a name cut short, a negative name
// length or a tree nested deeper than DOS_TREE_MAXDEPTH.
struct DirTreeNode;
constexpr uint32_t DOS_TREE_MAXDEPTH = 256;
DirTreeNode *dos_ReadDirTree(FileHandle *file, int32_t *error);
// The rows of declaration types 8, 18 and 20 in the applet container.
void dos_RegisterDeclaredTypes();
void dos_UnregisterDeclaredTypes();
