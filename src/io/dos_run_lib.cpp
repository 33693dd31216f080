// Run and Execute: their arguments and options, the run flags, the copy of a program linked
// into the applet, and the way each run takes (through the shell, without a record, watched).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/applet/apl_linked.h"
#include "core/events/evt_dispatch.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "io/dos_path.h"
#include "io/dos_run.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Reads the arguments of Run and Execute into one request and picks one of three ways to carry it
// out. Both commands enter runCommand, which derives the run flags, checks the directory, splits
// the command line and swaps a linked program for a temporary copy. Execute without capture goes
// through the shell. Run with no handler watching starts a child and only leaves it to be reaped.
// The other runs get a record with a reader thread, and a captured Execute waits on that record
// and pushes two results.
constexpr uint32_t kCopyBlock = 16384;

struct RunRequest {
    bool execute = false;
    std::string line;          // the first argument
    // Set when a second string was passed, even an empty one: the first argument is then the whole
    // program name and is not split.
    bool argumentsGiven = false;
    std::string arguments;
    // Only resetKeys starts switched on. Options a command does not read keep these values, so
    // capture stays 0 for Run, and rawMode and returnCode stay 0 for Execute.
    int32_t resetKeys = 1, rawMode = 0, forceExe = 0, returnCode = 0, hide = 0, consoleMode = 0, capture = 0;
    bool userdataGiven = false;
    // Valid only with userdataGiven; the value must stay in this slot until runCommand has taken
    // its reference.
    int32_t userdataIndex = 0;  // stack index of the userdata value
    char directory[1024] = {};
    char ignore[256] = {};
    bool ignoreGiven = false;
    char verb[256] = {};
};

bool handlerSet(uint32_t slot)
{
    const HandlerPair *h = evt_GetGlobalHandler(slot);
    return h && h->function != -1;
}

// Each '|'-separated element names every handler whose name it begins (an empty one all).
void readIgnored(const char *list, uint32_t *finished, uint32_t *output)
{
    const char *s = list;
    for (;;) {
        const char *bar = std::strchr(s, '|');
        const size_t n = bar ? size_t(bar - s) : std::strlen(s);
        // The bounds are the lengths of the two names, so a longer element matches neither. "runf"
        // selects only the first, "run" both.
        if (n <= 11 && chr_StrNCaseCmp(s, "runfinished", uint32_t(n)) == 0)
            *finished = 1;
        if (n <= 9 && chr_StrNCaseCmp(s, "runoutput", uint32_t(n)) == 0)
            *output = 1;
        if (!bar)
            break;
        // A bar at the end leaves one more, empty element: "runo|" therefore ignores both
        // handlers.
        s = bar + 1;
    }
}

void readOptions(VMState *L, int32_t index, RunRequest &r)
{
    aux_CheckTable(L, index);
    aux_GetIntegerField(L, index, "resetkeys", &r.resetKeys, nullptr);
    aux_GetIntegerField(L, index, "forceexe", &r.forceExe, nullptr);
    aux_GetIntegerField(L, index, "hide", &r.hide, nullptr);
    aux_GetIntegerField(L, index, "consolemode", &r.consoleMode, nullptr);
    aux_GetStringField(L, index, "directory", r.directory, sizeof r.directory, nullptr);
    aux_GetStringField(L, index, "verb", r.verb, sizeof r.verb, nullptr);
    // Execute stops here: raw mode, return code, ignored handlers and userdata belong to Run
    // alone.
    if (r.execute) {
        aux_GetIntegerField(L, index, "captureoutput", &r.capture, nullptr);
        return;
    }
    aux_GetIntegerField(L, index, "rawmode", &r.rawMode, nullptr);
    aux_GetIntegerField(L, index, "returncode", &r.returnCode, nullptr);
    uint32_t found = 0;
    aux_GetStringField(L, index, "ignorehandlers", r.ignore, sizeof r.ignore, &found);
    r.ignoreGiven = found != 0;
    vm_PushCString(L, "userdata");
    vm_GetTable(L, index);
    // A value that is not nil stays on the stack and its slot is remembered; a nil is popped so
    // that the stack is as before.
    if (vm_Type(L, -1) != VT_NIL) {
        r.userdataGiven = true;
        r.userdataIndex = vm_GetTop(L);
    } else {
        vm_Pop(L, 1);
    }
}

// The arguments of both commands: program, then arguments and options, or the resetkeys flag
// (and, for Run, a userdata value).
void readRequest(VMState *L, RunRequest &r)
{
    uint32_t length = 0;
    const char *line = aux_CheckString(L, 1, &length);
    r.line.assign(line, length);
    const int32_t top = vm_GetTop(L);
    // The type of the second argument selects the form: a string means arguments with an optional
    // table behind them, anything else is taken as the resetkeys flag.
    if (top >= 2 && vm_Type(L, 2) == VT_STRING) {
        uint32_t n = 0;
        const char *a = aux_CheckString(L, 2, &n);
        r.argumentsGiven = true;
        r.arguments.assign(a, n);
        if (top >= 3 && vm_Type(L, 3) != VT_NIL)
            readOptions(L, 3, r);
        return;
    }
    r.resetKeys = aux_OptInteger(L, 2, 1);
    if (!r.execute && top >= 3 && vm_Type(L, 3) != VT_NIL) {
        r.userdataGiven = true;
        r.userdataIndex = 3;
    }
}

// The extension of the file part, with its dot; empty when none.
std::string extensionOf(const char *name)
{
    // The search for a dot starts behind the last '/' or ':', so "my.dir/tool" gives nothing while
    // "my.dir/tool.sh" gives ".sh".
    const char *file = name;
    for (const char *c = name; *c; ++c)
        if (*c == '/' || *c == ':')
            file = c + 1;
    const char *dot = std::strrchr(file, '.');
    return dot ? dot : "";
}

// The temporary copy of a linked program, made once per linked name and deleted at the
// library's end: a unique name with the linked file's extension, executable by its owner only.
int32_t linkedCopy(const char *chunk, const char *sourceName, std::string &out)
{
    // A program linked under the same chunk name was copied before, so its file is used again.
    for (TempFileEntry *e = dos_GetTempFiles(); e; e = e->next) {
        if (e->source && std::strcmp(e->source, chunk) == 0) {
            out = e->path;
            return 0;
        }
    }
    const std::string ext = extensionOf(sourceName);
    std::string pattern = std::string(os_GetTempFolder()) + "/marivelle.XXXXXX" + ext;
    // mkostemps replaces the six X in place, so pattern holds the real path from here on. It needs
    // the length of the suffix behind them, 3 for ".sh".
    const int fd = mkostemps(pattern.data(), int(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        err_SetStringArg(pattern.c_str());
        return ERR_WRITEFILE;
    }
    int32_t err = 0;
    // mkostemps creates the file readable and writable only; without the execute bit the start
    // would fail.
    if (fchmod(fd, 0700) != 0) {
        err_SetStringArg(pattern.c_str());
        err = ERR_WRITEFILE;
    }
    FileHandle *in = err ? nullptr : file_Open(chunk, FILEMODE_READ, nullptr, nullptr);
    if (!err && !in) {
        err_SetStringArg(sourceName);
        err = ERR_READFILE;
    }
    if (in) {
        uint8_t block[kCopyBlock];
        for (;;) {
            const uint32_t n = file_Read(in, block, kCopyBlock);
            if (n == 0)
                break;
            if (write(fd, block, n) != ssize_t(n)) {
                err = ERR_WRITE;
                break;
            }
        }
        file_Close(in);
    }
    // The descriptor must be closed before the program is started, since Linux refuses to execute
    // a file that is still open for writing.
    close(fd);
    // Only a complete copy is entered in the list, so the search at the top cannot hand out a
    // partial one; after an error the file is removed here.
    if (!err)
        err = dos_ListTempFile(pattern.c_str(), chunk);
    if (err) {
        unlink(pattern.c_str());
        return err;
    }
    out = pattern;
    return 0;
}

void resetInput(const RunRequest &r)
{
    if (!r.resetKeys)
        return;
    if (DisplayRecord *d = disp_GetCurrentDisplay())
        disp_ResetInputState(d);
}

// The common part of both commands; pushes the results of a capture and returns their count.
int32_t runCommand(VMState *L, bool execute)
{
    RunRequest r;
    r.execute = execute;
    readRequest(L, r);

    uint32_t finishedIgnored = 0, outputIgnored = 0;
    if (r.ignoreGiven)
        readIgnored(r.ignore, &finishedIgnored, &outputIgnored);
    // An ignored handler counts as not set. Execute watches neither, whatever handlers are
    // installed.
    const bool finishedWatched = !execute && handlerSet(GH_RUNFINISHED) && !finishedIgnored;
    const bool outputWatched = !execute && handlerSet(GH_RUNOUTPUT) && !outputIgnored;

    uint32_t flags = 0;
    if (!execute || r.capture)
        flags |= RUNFLAG_ASYNC;
    if (r.forceExe)
        flags |= RUNFLAG_FORCEEXE;
    // The code travels with RunFinished, so the flag is dropped when that event will not be
    // delivered.
    if (r.returnCode && finishedWatched)
        flags |= RUNFLAG_RETURNCODE;
    if (r.rawMode)
        flags |= RUNFLAG_RAWMODE;
    if (r.hide)
        flags |= RUNFLAG_HIDE;
    if (r.consoleMode)
        flags |= RUNFLAG_CONSOLEMODE;
    if (execute && r.capture)
        flags |= RUNFLAG_CAPTURE;

    if (r.line.empty())
        return ERR_WRONGUSAGE;
    // The lock only proves that the directory can be reached and is released at once. Testing it
    // here reports a bad directory by name before anything is copied or started.
    if (r.directory[0]) {
        FileLock *lock = file_Lock(r.directory, FILELOCK_READ, nullptr, nullptr);
        if (!lock) {
            err_SetStringArg(r.directory);
            return ERR_LOCK2;
        }
        file_UnLock(lock);
    }

    std::string program, arguments;
    if (r.argumentsGiven) {
        program = r.line;
        arguments = r.arguments;
    } else if (int32_t err = dos_SplitCommandLine(r.line.c_str(), program, arguments)) {
        return err;
    }
    if (program.empty())
        return ERR_WRONGUSAGE;

    // The container's resolver itself: the VM's hook for it is not installed by start-up.
    const char *resolved = apl_ResolveLinkedFile(L, program.c_str(), 0, nullptr);
    // A chunk inside a container has no path of its own that the system could execute, so the
    // program becomes a real file first. The original name supplies the extension and the error
    // text.
    if (file_IsChunkName(resolved)) {
        const std::string chunk = resolved;
        std::string copy;
        if (int32_t err = linkedCopy(chunk.c_str(), program.c_str(), copy))
            return err;
        program = copy;
    }

    const char *args = arguments.empty() ? nullptr : arguments.c_str();
    // The start only borrows these pointers: program, arguments and r must stay unchanged until
    // the child runs. The final 0 asks for no pipe.
    RunStart start{program.c_str(), args, r.directory, flags, 0};

    // This way blocks until the shell command ends, and input is reset even when it failed; the
    // other ways reset only after a successful start.
    if (execute && !r.capture) {
        int32_t err = dos_RunShell(&start);
        resetInput(r);
        return err;
    }
    // No pipe was requested, so there is no descriptor to close, and only the process itself is
    // left to collect.
    if (!execute && !finishedWatched && !outputWatched) {
        pid_t pid;
        int fd;
        if (int32_t err = dos_StartChild(&start, &pid, &fd))
            return err;
        dos_ReapChild(pid);
        resetInput(r);
        return 0;
    }

    RunningProgram *p = dos_NewRunningProgram(program.c_str(), args);
    if (!p)
        return ERR_MEM;
    // All fields must be filled before dos_StartWatchedRun, because the thread it creates works
    // from the record.
    p->flags = flags;
    // A captured Execute needs the pipe for its result; a Run watched only for its end does
    // without one.
    p->readOutput = (execute || outputWatched) ? 1 : 0;
    p->finishedIgnored = finishedIgnored;
    util_StrCopy(p->verb, sizeof p->verb, r.verb);
    util_StrCopy(p->directory, sizeof p->directory, r.directory);
    // The registry reference keeps the value alive after the command has returned and its stack is
    // gone.
    if (r.userdataGiven) {
        vm_PushValue(L, r.userdataIndex);
        p->userdata = aux_Ref(L, VM_REGISTRYINDEX);
    }
    if (dos_StartWatchedRun(p) != 0) {
        // A start that failed is not reported, now or later.
        dos_DropRunningProgram(L, p);
        return 0;
    }
    dos_AppendRunningProgram(p);
    resetInput(r);
    if (!execute)
        return 0;

    // The script's events go on being handled while Execute waits. An error from waiting or from a
    // handler gives up the run and frees the record early.
    while (!p->finished.load(std::memory_order_acquire)) {
        if (int32_t err = aux_WaitEvents(L, 1)) {
            dos_FreeProcess(L, p);
            return err;
        }
        uint32_t code = 0;
        if (aux_HandleEvents(L, 2, nullptr, &code)) {
            dos_FreeProcess(L, p);
            return int32_t(code);
        }
    }
    // The exit code comes first, then the output, which is an empty string if nothing was
    // captured. The record is freed last because both values are read from it.
    vm_PushNumber(L, p->exitCode);
    vm_PushStringLen(L, p->captured ? reinterpret_cast<const char *>(p->captured) : "", p->capturedLength);
    dos_FreeProcess(L, p);
    return 2;
}

}  // namespace

int dos_CmdRun(VMState *L)
{
    // The state returned by the check replaces L, and the run works on that one.
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    return runCommand(L, false);
}

int dos_CmdExecute(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    return runCommand(L, true);
}
