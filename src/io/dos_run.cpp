// Running programs: command lines split into programs and argument vectors, children started
// with fork and exec (or synchronously through the shell), the records of watched runs whose
// reader threads collect the output and the end, and the list the event dispatcher frees from.
#include "io/dos_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

RunningProgram *g_programs = nullptr;

constexpr int kRoundMs = 10;
constexpr uint32_t kReadSize = 1u << 20;
constexpr int kCapturePipeSize = 1 << 20;
constexpr int32_t kPathSize = 4096;

bool isSpace(char c)
{
    return c == ' ';
}

const char *skipSpaces(const char *s)
{
    while (isSpace(*s))
        ++s;
    return s;
}

// ---- the child ----

// Everything the child needs, made before fork: after it only async-signal-safe calls run.
struct ChildPlan {
    std::vector<std::string> strings;
    std::vector<char *> argv;
    const char *outputFile = nullptr;
    const char *directory = nullptr;
    int pipeWrite = -1;
};

[[noreturn]] void runChild(const ChildPlan &plan)
{
    // The player's mask and its ignored SIGPIPE are no business of the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (plan.outputFile) {
        int fd = open(plan.outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(127);
    }
    if (plan.pipeWrite >= 0 && dup2(plan.pipeWrite, 1) < 0)
        _exit(127);
    if (plan.directory && chdir(plan.directory) != 0)
        _exit(127);
    execvp(plan.argv[0], plan.argv.data());
    _exit(127);
}

// The host form of a path; empty when it cannot be made.
std::string hostPath(const char *path)
{
    char out[kPathSize];
    os_ExpandPath(path, out, sizeof out, 1);
    return out;
}

// ---- the reader thread ----

void growCapture(RunningProgram *p, uint32_t room)
{
    if (p->capturedCapacity - p->capturedLength >= room)
        return;
    uint64_t want = uint64_t(p->capturedCapacity) * 2;
    if (want < uint64_t(p->capturedLength) + room)
        want = uint64_t(p->capturedLength) + room;
    if (want > 0xFFFFFFF0u)
        want = 0xFFFFFFF0u;
    if (want <= p->capturedCapacity)
        return;
    auto *grown = static_cast<uint8_t *>(std::realloc(p->captured, size_t(want)));
    if (!grown)
        return;
    p->captured = grown;
    p->capturedCapacity = uint32_t(want);
}

// Reads what waits in the pipe: into the capture, or into one RunOutput piece. Clears *open at
// the end of the output.
void drainOutput(RunningProgram *p, bool *open)
{
    std::string piece;
    char scratch[4096];
    for (;;) {
        ssize_t n;
        if (p->flags & RUNFLAG_CAPTURE) {
            growCapture(p, kReadSize);
            const uint32_t room = p->capturedCapacity - p->capturedLength;
            // Without room the output is read and dropped, so that the program is not stuck.
            if (room == 0)
                n = read(p->outputFd, scratch, sizeof scratch);
            else
                n = read(p->outputFd, p->captured + p->capturedLength, room);
            if (n > 0 && room != 0)
                p->capturedLength += uint32_t(n);
        } else {
            n = read(p->outputFd, scratch, sizeof scratch);
            if (n > 0)
                piece.append(scratch, size_t(n));
        }
        if (n > 0)
            continue;
        if (n == 0)
            *open = false;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            *open = false;
        break;
    }
    if (piece.empty())
        return;
    const uint32_t length = uint32_t(piece.size());
    auto *payload = static_cast<RunOutputPayload *>(os_Alloc(uint32_t(sizeof(RunOutputPayload) + length + 1), 0));
    if (!payload)
        return;
    payload->program = p;
    payload->text = reinterpret_cast<char *>(payload + 1);
    payload->length = length;
    std::memcpy(payload->text, piece.data(), length);
    payload->text[length] = 0;
    const ObjectId id{0, payload};
    evt_PostThreadMessage(TMSG_RUNOUTPUT, &id, 0, 0, 0, 1);
}

void reportEnd(RunningProgram *p)
{
    if (p->flags & RUNFLAG_CAPTURE) {
        p->finished.store(1, std::memory_order_release);
        os_WakeMainLoop();
        return;
    }
    const ObjectId id{0, p};
    evt_PostThreadMessage(TMSG_RUNFINISHED, &id, 0, 0, 0, 1);
}

// Watches the program until the owner asks the thread to stop. While output flows the thread
// waits in poll on the pipe, at most one round, so that neither the output nor a stop request
// waits longer than that.
void watch(WorkerThread *t, RunningProgram *p)
{
    bool open = p->outputFd >= 0;
    bool ended = false;
    while (!os_ThreadStopRequested(t)) {
        if (ended || !open) {
            usleep(kRoundMs * 1000);
        } else {
            pollfd fd{p->outputFd, POLLIN, 0};
            if (poll(&fd, 1, kRoundMs) > 0)
                drainOutput(p, &open);
        }
        if (ended)
            continue;
        int status = 0;
        const pid_t r = waitpid(p->pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            continue;
        if (open)
            drainOutput(p, &open);
        // A child that somebody else reaped has left no status behind.
        p->exitCode = r == p->pid ? dos_ExitCodeOf(status) : 127;
        p->pid = -1;
        ended = true;
        reportEnd(p);
    }
}

void *readerBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    auto *p = static_cast<RunningProgram *>(os_GetThreadUserData(t));
    const RunStart start{p->program, p->arguments, p->directory, p->flags, p->readOutput};
    if (int32_t err = dos_StartChild(&start, &p->pid, &p->outputFd)) {
        os_SetThreadResult(t, 1, err);
        return nullptr;
    }
    os_ThreadStarted(t);
    watch(t, p);
    if (p->outputFd >= 0)
        close(p->outputFd);
    p->outputFd = -1;
    return nullptr;
}

// ---- reaping children without a record ----

void *reaperBody(void *arg)
{
    const pid_t pid = pid_t(reinterpret_cast<intptr_t>(arg));
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// ---- the dispatcher's view ----

void programInfo(void *program, EvtProgramInfo *out)
{
    const auto *p = static_cast<const RunningProgram *>(program);
    *out = EvtProgramInfo{nullptr, nullptr, 1, 0, 0, 0, -1};
    if (!p)
        return;
    out->program = p->program;
    out->args = p->arguments ? p->arguments : "";
    out->reportFinished = p->finishedIgnored ? 0 : 1;
    out->wantReturnCode = (p->flags & RUNFLAG_RETURNCODE) ? 1 : 0;
    out->returnCode = p->exitCode;
    out->rawOutput = (p->flags & RUNFLAG_RAWMODE) ? 1 : 0;
    out->userdata = p->userdata;
}

void freeProgram(VMState *vm, void *program)
{
    dos_FreeProcess(vm, static_cast<RunningProgram *>(program));
}

constexpr EvtProgramHost kProgramHost = {programInfo, freeProgram};

}  // namespace

// ---------------------------------------------------------------------------------------------

int32_t dos_SplitCommandLine(const char *line, std::string &program, std::string &arguments)
{
    const char *rest;
    if (line[0] == '"') {
        const char *close = std::strchr(line + 1, '"');
        if (!close)
            return ERR_WRONGUSAGE;
        program.assign(line + 1, size_t(close - line - 1));
        rest = close + 1;
    } else {
        const char *space = std::strchr(line, ' ');
        const size_t n = space ? size_t(space - line) : std::strlen(line);
        program.assign(line, n);
        rest = line + n;
    }
    arguments = skipSpaces(rest);
    return 0;
}

int32_t dos_BuildRunVector(const char *program, const char *arguments, RunVector &out)
{
    out.argv.assign(1, program);
    out.outputFile.clear();
    bool nextIsOutput = false;
    const char *s = arguments ? arguments : "";
    for (s = skipSpaces(s); *s; s = skipSpaces(s)) {
        std::string part;
        bool quoted = false;
        if (*s == '"') {
            const char *close = std::strchr(s + 1, '"');
            if (!close)
                return ERR_WRONGUSAGE;
            part.assign(s + 1, size_t(close - s - 1));
            s = close + 1;
            quoted = true;
        } else {
            const char *end = s;
            while (*end && !isSpace(*end))
                ++end;
            part.assign(s, size_t(end - s));
            s = end;
        }
        if (nextIsOutput) {
            out.outputFile = part;
            nextIsOutput = false;
        } else if (!quoted && part == ">") {
            nextIsOutput = true;
        } else if (!quoted && part[0] == '>') {
            out.outputFile = part.substr(1);
        } else {
            if (out.argv.size() > DOS_RUN_MAXARGS)
                return ERR_WRONGUSAGE;
            out.argv.push_back(std::move(part));
        }
    }
    return 0;
}

uint32_t dos_IsProgramPath(const char *path, uint32_t flags)
{
    if (flags & RUNFLAG_FORCEEXE)
        return 1;
    const char *file = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == ':')
            file = c + 1;
    if (!std::strchr(file, '.'))
        return 1;
    const size_t n = std::strlen(path);
    return n > 5 && chr_StrCaseCmp(path + n - 4, ".exe") == 0 ? 1 : 0;
}

int32_t dos_ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

namespace {

// The host path of the program and the UTF-8 argument text; 0 or ERR_READFILE, ERR_MEM.
int32_t hostForms(const RunStart *start, std::string &program, std::string &arguments)
{
    program = hostPath(start->program);
    if (program.empty()) {
        err_SetStringArg(start->program);
        return ERR_READFILE;
    }
    arguments = start->arguments ? start->arguments : "";
    if (!arguments.empty() && chr_GetEncoding() != ENCODING_UTF8) {
        char *utf8 = chr_ConvertEncoding(arguments.c_str(), ENCODING_ISO8859_1, ENCODING_UTF8, nullptr);
        if (!utf8)
            return ERR_MEM;
        arguments = utf8;
        chr_FreeString(utf8);
    }
    return 0;
}

}  // namespace

int32_t dos_StartChild(const RunStart *start, pid_t *pid, int *outputFd)
{
    *pid = -1;
    *outputFd = -1;
    std::string program, arguments;
    if (int32_t err = hostForms(start, program, arguments))
        return err;
    RunVector vec;
    if (dos_IsProgramPath(program.c_str(), start->flags)) {
        if (int32_t err = dos_BuildRunVector(program.c_str(), arguments.c_str(), vec))
            return err;
    } else {
        // A document or an address goes to the desktop's opener; its arguments are dropped.
        vec.argv = {"xdg-open", program};
    }
    ChildPlan plan;
    plan.strings = std::move(vec.argv);
    for (std::string &s : plan.strings)
        plan.argv.push_back(s.data());
    plan.argv.push_back(nullptr);
    if (!vec.outputFile.empty())
        plan.outputFile = vec.outputFile.c_str();
    std::string directory;
    if (start->directory && start->directory[0]) {
        directory = hostPath(start->directory);
        plan.directory = directory.c_str();
    }
    int fds[2] = {-1, -1};
    if (start->readOutput) {
        if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
            if (fds[0] >= 0) {
                close(fds[0]);
                close(fds[1]);
            }
            return ERR_PIPE;
        }
        // A capture takes everything: a larger pipe lets the program write on while the reader
        // is not scheduled. Where the system refuses, the default size does.
        if (start->flags & RUNFLAG_CAPTURE)
            fcntl(fds[0], F_SETPIPE_SZ, kCapturePipeSize);
        plan.pipeWrite = fds[1];
    }
    const pid_t child = fork();
    if (child == 0)
        runChild(plan);
    if (fds[1] >= 0)
        close(fds[1]);
    if (child < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return ERR_EXECUTE;
    }
    *pid = child;
    *outputFd = fds[0];
    return 0;
}

int32_t dos_RunShell(const RunStart *start)
{
    std::string program, arguments;
    if (int32_t err = hostForms(start, program, arguments))
        return err;
    // The shell line is the documented form of this call: what the shell would split or
    // interpret is passed as it stands.
    std::string line = dos_IsProgramPath(program.c_str(), start->flags) ? program : "xdg-open " + program;
    if (dos_IsProgramPath(program.c_str(), start->flags) && !arguments.empty())
        line += " " + arguments;
    char previous[1024];
    bool moved = false;
    if (start->directory && start->directory[0] && getcwd(previous, sizeof previous)) {
        const std::string directory = hostPath(start->directory);
        moved = chdir(directory.c_str()) == 0;
    }
    const int status = std::system(line.c_str());
    (void)status;
    if (moved && chdir(previous) != 0) {
        // The folder the player came from is gone; nothing can bring it back.
    }
    return 0;
}

void dos_ReapChild(pid_t pid)
{
    // A thread of its own waits for exactly this child: a SIGCHLD left at its default keeps
    // system() and the watched runs' own waits working.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, reaperBody, reinterpret_cast<void *>(intptr_t(pid))) != 0) {
        int status;
        waitpid(pid, &status, WNOHANG);
    }
    pthread_attr_destroy(&attr);
}

RunningProgram *dos_NewRunningProgram(const char *program, const char *arguments)
{
    const size_t programBytes = std::strlen(program) + 1;
    const size_t argumentBytes = arguments ? std::strlen(arguments) + 1 : 0;
    void *mem = os_Alloc(uint32_t(sizeof(RunningProgram) + programBytes + argumentBytes), 1);
    if (!mem)
        return nullptr;
    auto *p = new (mem) RunningProgram{};
    p->userdata = -1;
    p->outputFd = -1;
    p->pid = -1;
    p->program = reinterpret_cast<char *>(p + 1);
    std::memcpy(p->program, program, programBytes);
    if (arguments) {
        p->arguments = p->program + programBytes;
        std::memcpy(p->arguments, arguments, argumentBytes);
    }
    return p;
}

int32_t dos_StartWatchedRun(RunningProgram *p)
{
    int32_t code = ERR_THREAD;
    p->thread = os_StartThread("Marivelle external program thread", readerBody, p, 0, 0, 0, 0, &code);
    return p->thread ? 0 : code;
}

void dos_AppendRunningProgram(RunningProgram *p)
{
    RunningProgram **tail = &g_programs;
    while (*tail)
        tail = &(*tail)->next;
    *tail = p;
}

void dos_DropRunningProgram(VMState *L, RunningProgram *p)
{
    if (!p)
        return;
    if (p->thread) {
        os_RequestThreadStop(p->thread);
        os_FreeThread(p->thread);
        // A program still running when its record goes is reaped once it ends, as one started
        // without a record.
        if (p->pid > 0)
            dos_ReapChild(p->pid);
    }
    std::free(p->captured);
    if (p->userdata != -1 && L)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, p->userdata);
    p->~RunningProgram();
    os_Free(p);
}

void dos_FreeProcess(VMState *L, RunningProgram *p)
{
    if (!p)
        return;
    for (RunningProgram **link = &g_programs; *link; link = &(*link)->next) {
        if (*link == p) {
            *link = p->next;
            break;
        }
    }
    dos_DropRunningProgram(L, p);
}

void dos_FreeAllProcesses(VMState *L)
{
    while (g_programs)
        dos_FreeProcess(L, g_programs);
}

RunningProgram *dos_GetRunningPrograms()
{
    return g_programs;
}

void dos_RegisterProgramHost()
{
    evt_RegisterHost(&kProgramHost);
}

void dos_UnregisterProgramHost()
{
    evt_UnregisterHost<EvtProgramHost>();
}
