// The wake-up pipe: any thread, and the timer signal handler, wake the main thread by writing
// one WakeMessage; the main thread waits on the read end and drains it.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/events/evt_timer.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

std::atomic<int> g_readFd{-1};
std::atomic<int> g_writeFd{-1};
// Set after every message written (also from the timer signal handler: a lock-free atomic), so
// that the line hook's pass over the pipe costs no system call while nothing was posted. It is
// set after the write and cleared before the read, so no message can sit unseen behind it.
std::atomic<int> g_wakePending{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A replaced pair stays open until shutdown: a signal handler may still hold its write end,
// and a closed descriptor number could meanwhile belong to some other file.
constexpr int kRetiredMax = 16;
int g_retired[kRetiredMax];
int g_retiredCount = 0;
Mutex *g_pipeMutex = nullptr;

void retire(int fd)
{
    if (fd < 0)
        return;
    if (g_retiredCount == kRetiredMax) {
        close(g_retired[0]);
        std::memmove(g_retired, g_retired + 1, sizeof(int) * (kRetiredMax - 1));
        --g_retiredCount;
    }
    g_retired[g_retiredCount++] = fd;
}

bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

int32_t os_CreateWakePipe(int32_t *readEnd, int32_t *writeEnd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    if (!setNonBlocking(fds[0]) || !setNonBlocking(fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    // Writers see the new write end before the old one is retired.
    int oldWrite = g_writeFd.exchange(fds[1]);
    int oldRead = g_readFd.exchange(fds[0]);
    if (!g_pipeMutex)
        g_pipeMutex = os_CreateMutex();
    if (g_pipeMutex)
        os_LockMutex(g_pipeMutex);
    retire(oldRead);
    retire(oldWrite);
    if (g_pipeMutex)
        os_UnlockMutex(g_pipeMutex);
    if (readEnd)
        *readEnd = fds[0];
    if (writeEnd)
        *writeEnd = fds[1];
    return 1;
}

// Puts an earlier pair back as the wake-up pipe (the timer thread hands the pipe back).
void os_RestoreWakePipe(int32_t readEnd, int32_t writeEnd)
{
    int oldWrite = g_writeFd.exchange(writeEnd);
    int oldRead = g_readFd.exchange(readEnd);
    g_wakePending.store(1);  // the pair handed back may hold messages
    vm_RaiseAttention(VM_ATTN_WAKE);
    if (g_pipeMutex)
        os_LockMutex(g_pipeMutex);
    if (oldRead != readEnd)
        retire(oldRead);
    if (oldWrite != writeEnd)
        retire(oldWrite);
    if (g_pipeMutex)
        os_UnlockMutex(g_pipeMutex);
}

int32_t os_WriteWakeMessage(int32_t fd, uint32_t kind, uintptr_t value)
{
    int savedErrno = errno;
    WakeMessage msg{kind, 0, value};
    ssize_t n;
    do {
        n = write(fd, &msg, sizeof msg);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        g_wakePending.store(1);
        // The line hook drains the pipe before the script's next instruction.
        vm_RaiseAttention(VM_ATTN_WAKE);
    }
    errno = savedErrno;
    return static_cast<int32_t>(n);
}

int32_t os_PostWakeMessage(uint32_t kind, uintptr_t value)
{
    int fd = g_writeFd.load();
    if (fd < 0)
        return -1;
    return os_WriteWakeMessage(fd, kind, value);
}

int32_t os_WakeMainLoop()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (l->forceEventLoopIteration && l->adapterInstalled && l->adapterInstalled()) {
        int32_t r = l->forceEventLoopIteration();
        if (r)
            return r;
    }
    return os_PostWakeMessage(WAKE_NOTHING, 0);
}

int32_t os_GetWakeReadFd()
{
    return g_readFd.load();
}

int32_t os_GetWakeWriteFd()
{
    return g_writeFd.load();
}

int32_t os_WaitForWakeup()
{
    constexpr int kMaxFds = 16;
    pollfd fds[kMaxFds];
    int n = 0;
    int rd = g_readFd.load();
    if (rd >= 0) {
        fds[n].fd = rd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        ++n;
    }
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (l->addWaitFds)
        n += l->addWaitFds(fds + n, kMaxFds - n);
    if (n == 0)
        return 0;
    // Never past the earliest timer deadline: a timer's signal may come late (or its message
    // may meet a full pipe), and the wait must not outlast a due timeout for it. The timer
    // signal is installed without SA_RESTART; an interrupted poll is simply made again.
    while (poll(fds, static_cast<nfds_t>(n), tmr_WaitTimeout()) < 0 && errno == EINTR) {
    }
    // A writer may not have raised the flag yet; what woke the wait is read in any case.
    if (rd >= 0 && (fds[0].revents & POLLIN))
        g_wakePending.store(1);
    return 0;
}

uint32_t os_DrainWakePipe(VMState *vm)
{
    int rd = g_readFd.load();
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    WakeMessage buf[64];
    if (!g_wakePending.exchange(0))
        rd = -1;
    while (rd >= 0) {
        ssize_t n = read(rd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t count = static_cast<size_t>(n) / sizeof(WakeMessage);
        for (size_t i = 0; i < count; ++i) {
            if (buf[i].kind == WAKE_TIMER)
                tmr_SetTimerFired(buf[i].value);
            else if (buf[i].kind == WAKE_POINTER && l->notePointerPoll)
                l->notePointerPoll(&buf[i]);
        }
        if (static_cast<size_t>(n) < sizeof buf)
            break;
    }
    // Timers due by the clock count even when their signal has not come.
    tmr_CheckDeadlines();
    os_PollDevices(vm);
    return evt_EndRequested();
}

int32_t os_PollDevices(VMState *vm)
{
    const EvtSoundHost *sound = evt_Host<EvtSoundHost>();
    if (sound && sound->releaseFinishedChannels)
        sound->releaseFinishedChannels();
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (l->pollJoysticks)
        l->pollJoysticks(vm);
    return 0;
}

int32_t os_PlatformInit()
{
    if (!os_CreateWakePipe(nullptr, nullptr))
        return ERR_INTERNAL;
    const char *ctype = setlocale(LC_CTYPE, nullptr);
    if (ctype && std::strcmp(ctype, "C") == 0)
        setlocale(LC_CTYPE, "");
    const EvtDialogHost *dialogs = evt_Host<EvtDialogHost>();
    return dialogs && dialogs->load ? dialogs->load() : 0;
}

void os_PlatformShutdown()
{
    if (const EvtDialogHost *dialogs = evt_Host<EvtDialogHost>(); dialogs && dialogs->unload)
        dialogs->unload();
    evt_StopTick();
    int rd = g_readFd.exchange(-1);
    int wr = g_writeFd.exchange(-1);
    if (g_pipeMutex)
        os_LockMutex(g_pipeMutex);
    retire(rd);
    retire(wr);
    for (int i = 0; i < g_retiredCount; ++i)
        close(g_retired[i]);
    g_retiredCount = 0;
    if (g_pipeMutex)
        os_UnlockMutex(g_pipeMutex);
}
