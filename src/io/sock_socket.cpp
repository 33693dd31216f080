// Socket records, descriptors, the wait primitive and the single-attempt transfers.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "core/os/os.h"
#include "io/sock.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"

namespace {

// Everything that touches a descriptor directly: creating and closing it, waiting on it,
// connecting, accepting and moving bytes. Calls try the system call first and go to sock_WaitFd
// only when it would block, then try again, so the SocketTimeout passed in decides whether a call
// waits at all. Results travel as one number, zero, a negative status or errno, which the text
// functions at the end turn into messages. Stream records carry a SocketIO table that leads
// buffered receives back to the same transfer functions. This flag is the only state kept outside
// the records.
uint32_t g_opened = 0;

double now()
{
    return os_GetSeconds(0);
}

// poll's limit in milliseconds for a time in seconds (negative: none).
int pollLimit(double seconds)
{
    if (seconds < 0)
        return -1;
    // Rounding up keeps a short remainder from becoming a poll that does not wait: 0.0004 s is 0.4
    // ms and becomes 1, not 0. Times too long for poll's int are cut to its largest value.
    const double ms = std::ceil(seconds * 1000.0);
    return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

void initStream(StreamSocket *s, int32_t family)
{
    s->fd = -1;
    // The table's context and the buffer's two pointers aim into this very record, so a record
    // must stay where it was allocated; a bytewise copy would still read through the original.
    s->io = SocketIO{s, sock_StreamSend, sock_StreamRecv, sock_IOErrorText};
    s->buffer.io = &s->io;
    s->buffer.timeout = &s->timeout;
    s->buffer.first = s->buffer.last = 0;
    s->timeout = SocketTimeout{-1, -1, 0};
    s->family = family;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records and descriptors

int32_t net_NewSocketRecord(StreamSocket **out, int32_t family)
{
    *out = nullptr;
    auto *s = new (std::nothrow) StreamSocket{};
    if (!s)
        return ERR_MEM;
    initStream(s, family);
    if (family != 0) {
        // On failure the record is deleted here and *out stays NULL, so the caller has nothing to
        // free. On success the caller owns the record and gives it back through
        // net_FreeSocketRecord.
        if (SocketStatus st = net_CreateSocket(&s->fd, family, SOCK_STREAM, 0)) {
            delete s;
            err_SetStringArg(sock_ErrorText(st));
            return ERR_SOCKET;
        }
        sock_SetNonBlocking(s->fd);
    }
    *out = s;
    return 0;
}

DatagramSocket *net_NewDatagramRecord(int32_t family)
{
    auto *d = new (std::nothrow) DatagramSocket{};
    if (!d)
        return nullptr;
    d->fd = -1;
    // Zero limits make sock_WaitFd answer with a time-out at once, so a fresh datagram record does
    // not wait until its time-outs are changed.
    d->timeout = SocketTimeout{0, 0, now()};
    d->family = family;
    return d;
}

void net_FreeSocketRecord(StreamSocket *record)
{
    if (!record)
        return;
    sock_Destroy(&record->fd);
    delete record;
}

void net_FreeDatagramRecord(DatagramSocket *record)
{
    if (!record)
        return;
    sock_Destroy(&record->fd);
    delete record;
}

SocketStatus net_CreateSocket(int32_t *fd, int32_t family, int32_t type, int32_t protocol)
{
    SocketStatus st = sock_Create(fd, family, type, protocol);
    if (st == 0 && family == AF_INET6) {
        // An IPv6 socket never carries IPv4-mapped traffic; IPv4 peers get a socket of their own.
        int on = 1;
        // This has to come before bind, since the system refuses to change the option on a bound
        // IPv6 socket. It also lets an IPv4 socket hold the same port beside this one.
        setsockopt(*fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return st;
}

SocketStatus sock_Create(int32_t *fd, int32_t family, int32_t type, int32_t protocol)
{
    // Programs the script starts must not inherit the script's connections.
    const int s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        *fd = -1;
        return errno;
    }
    *fd = s;
    return 0;
}

// Closes the descriptor and marks the word as empty, so a second call does nothing and cannot
// close a descriptor number the system has handed out again meanwhile.
void sock_Destroy(int32_t *fd)
{
    if (*fd != -1) {
        close(*fd);
        *fd = -1;
    }
}

void sock_SetNonBlocking(int32_t fd)
{
    // The current flags are read first so that only O_NONBLOCK changes; if they cannot be read,
    // the descriptor is left as it is.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void sock_SetBlocking(int32_t fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int32_t sock_Open()
{
    // The initializer of a function-level static runs once, so later calls leave alone any SIGPIPE
    // handler installed after the first.
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
    return 1;
}

uint32_t sock_IsOpened()
{
    return g_opened;
}

void sock_SetOpened(uint32_t on)
{
    g_opened = on;
}

// ---------------------------------------------------------------------------------------------
// Waiting

void sock_TimeoutStart(SocketTimeout *timeout)
{
    timeout->start = now();
}

// Recomputes what is left after an interrupted or repeated wait. With only block set, the time
// since start is taken off it: block 5 and 3 s gone leave 2. With both set, the smaller of block
// and the remaining total counts: block 5, total 10 and 7 s gone give 3. Spent limits stop at 0,
// because a negative result would mean no limit.
double sock_TimeoutRetry(const SocketTimeout *t)
{
    if (t->block < 0 && t->total < 0)
        return -1;
    const double left = std::fmax(t->total - (now() - t->start), 0.0);
    if (t->block < 0)
        return left;
    if (t->total < 0)
        return std::fmax(t->block - (now() - t->start), 0.0);
    return std::fmin(t->block, left);
}

// Differs from sock_TimeoutRetry only when block stands alone: the whole block is returned
// whatever time has passed, so block 5 with 3 s gone is still 5.
double sock_TimeoutGet(const SocketTimeout *t)
{
    if (t->block < 0 && t->total < 0)
        return -1;
    const double left = std::fmax(t->total - (now() - t->start), 0.0);
    if (t->block < 0)
        return left;
    if (t->total < 0)
        return t->block;
    return std::fmin(t->block, left);
}

SocketStatus sock_WaitFd(int32_t fd, uint32_t mask, const SocketTimeout *timeout)
{
    // poll has no descriptor limit, so descriptors past 1023 wait like any other.
    if (timeout->block == 0)
        return SOCKSTATUS_TIMEOUT;
    pollfd p{fd, 0, 0};
    if (mask & SOCKWAIT_READ)
        p.events |= POLLIN;
    if (mask & SOCKWAIT_WRITE)
        p.events |= POLLOUT;
    int r;
    do {
        // The limit is worked out afresh on each round, so a signal that interrupts poll does not
        // restart a wait measured from start. The caller must have set start beforehand with
        // sock_TimeoutStart or the like.
        r = poll(&p, 1, pollLimit(sock_TimeoutRetry(timeout)));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno;
    if (r == 0)
        return SOCKSTATUS_TIMEOUT;
    // A connect that succeeded normally shows up as writable alone, while a refused one raises
    // error or hang-up bits. A peer that sends at once can also make the socket readable, so
    // sock_Connect treats this status as a reason to ask connectOutcome and not as the final word.
    if (mask == SOCKWAIT_CONNECT && (p.revents & (POLLIN | POLLERR | POLLHUP)))
        return SOCKSTATUS_CLOSED;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Connecting, binding, accepting

namespace {

// The outcome of a connect in progress once its descriptor is ready: 0, or the error it ended with.
SocketStatus connectOutcome(int32_t fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the outcome can be fetched only once.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return errno;
    return err;
}

}  // namespace

SocketStatus sock_ConnectPolling(VMState *vm, StreamSocket *record, const sockaddr *address, socklen_t length,
                                 uint32_t milliseconds, uint32_t *eventCode)
{
    const int32_t fd = record->fd;
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    int r;
    do {
        r = connect(fd, address, length);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    // For a non-blocking socket EINPROGRESS means the handshake is under way; other errors are
    // final and go straight back, leaving *eventCode untouched.
    if (errno != EINPROGRESS && errno != EAGAIN)
        return errno;
    TimeVal began;
    os_GetTimeVal(&began);
    for (;;) {
        uint32_t code = 0;
        // Events run before each poll, so a program stays responsive during a long connect. An
        // event that ends the wait returns the same status as a spent limit; a caller tells them
        // apart by *eventCode, which is written only here.
        if (aux_HandleEvents(vm, 2, nullptr, &code)) {
            *eventCode = code;
            return SOCKSTATUS_TIMEOUT;
        }
        pollfd p{fd, POLLIN | POLLOUT, 0};
        do {
            // The short poll bounds how long events can be held up, and it returns early once the
            // connect has been decided either way.
            r = poll(&p, 1, 10);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return errno;
        if (r > 0)
            return connectOutcome(fd);
        // A limit of 0 waits until the peer answers or an event ends the wait.
        if (milliseconds != 0) {
            TimeVal t;
            os_GetTimeVal(&t);
            os_TimeValSub(&t, &began);
            const uint32_t wholeSeconds = milliseconds / 1000;
            // Seconds and milliseconds are compared separately. A limit of 1500 splits into 1 and
            // 500, so 1 s 499 ms goes on and 1 s 500 ms stops, as does anything from 2 s up. The
            // test follows the poll, so the limit can be overrun by one round.
            if (t.sec > wholeSeconds || (t.sec == wholeSeconds && t.usec / 1000 >= milliseconds % 1000))
                return SOCKSTATUS_TIMEOUT;
        }
    }
}

SocketStatus sock_Connect(int32_t fd, const sockaddr *address, socklen_t length, const SocketTimeout *timeout)
{
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    int r;
    do {
        r = connect(fd, address, length);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EAGAIN)
        return errno;
    const SocketStatus st = sock_WaitFd(fd, SOCKWAIT_CONNECT, timeout);
    // Ready and failed both go to connectOutcome, which supplies the real error, such as
    // ECONNREFUSED, in place of a bare closed status. A time-out or poll error is passed on as it
    // is.
    if (st == SOCKSTATUS_CLOSED || st == 0)
        return connectOutcome(fd);
    return st;
}

SocketStatus sock_Bind(int32_t fd, const sockaddr *address, socklen_t length)
{
    sock_SetBlocking(fd);
    const int r = bind(fd, address, length);
    // errno is saved before the descriptor goes back to non-blocking, because the fcntl calls
    // there may overwrite it.
    const int err = r < 0 ? errno : 0;
    sock_SetNonBlocking(fd);
    return err;
}

SocketStatus sock_Listen(int32_t fd, int32_t backlog)
{
    return listen(fd, backlog) < 0 ? errno : 0;
}

SocketStatus sock_Shutdown(int32_t fd, int32_t how)
{
    return shutdown(fd, how) < 0 ? errno : 0;
}

SocketStatus sock_Accept(int32_t fd, int32_t *accepted, sockaddr *address, socklen_t *length,
                         const SocketTimeout *timeout)
{
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    for (;;) {
        const int s = accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            *accepted = s;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // ECONNABORTED means a client left before it was accepted. That is no fault of the
        // listening socket, so it waits for the next one as if the queue had been empty.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
            if (SocketStatus st = sock_WaitFd(fd, SOCKWAIT_READ, timeout))
                return st;
            continue;
        }
        return errno;
    }
}

// ---------------------------------------------------------------------------------------------
// Transfers

namespace {

// One send attempt (to is NULL for a connected socket).
SocketStatus sendOnce(int32_t fd, const void *data, size_t count, size_t *sent, const sockaddr *to, socklen_t toLen,
                      const SocketTimeout *timeout)
{
    *sent = 0;
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    for (;;) {
        // MSG_NOSIGNAL: a peer gone mid-send is a status, never a signal, even before sock_Open.
        const ssize_t n = to ? sendto(fd, data, count, MSG_NOSIGNAL, to, toLen) : send(fd, data, count, MSG_NOSIGNAL);
        // The system may take fewer bytes than offered, and that still counts as success; the
        // caller compares *sent with count and sends the rest itself.
        if (n >= 0) {
            *sent = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EPIPE || errno == ECONNRESET)
            return SOCKSTATUS_CLOSED;
        if (errno == EPROTOTYPE || errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (SocketStatus st = sock_WaitFd(fd, SOCKWAIT_WRITE, timeout))
                return st;
            continue;
        }
        return errno;
    }
}

// Whether from is given decides how a result of zero bytes is read, so datagram callers must pass
// an address even when they do not want it. On a failure *received stays 0.
SocketStatus recvOnce(int32_t fd, void *buffer, size_t count, size_t *received, sockaddr *from, socklen_t *fromLen,
                      const SocketTimeout *timeout)
{
    *received = 0;
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    for (;;) {
        const ssize_t n = from ? recvfrom(fd, buffer, count, 0, from, fromLen) : recv(fd, buffer, count, 0);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return 0;
        }
        if (n == 0) {
            // A datagram of no bytes is a datagram; for a stream it is the peer's close.
            if (from)
                return 0;
            return SOCKSTATUS_CLOSED;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (SocketStatus st = sock_WaitFd(fd, SOCKWAIT_READ, timeout))
                return st;
            continue;
        }
        return errno;
    }
}

}  // namespace

SocketStatus sock_Send(int32_t fd, const void *data, size_t count, size_t *sent, const SocketTimeout *timeout)
{
    return sendOnce(fd, data, count, sent, nullptr, 0, timeout);
}

SocketStatus sock_SendTo(int32_t fd, const void *data, size_t count, size_t *sent, const sockaddr *address,
                         socklen_t length, const SocketTimeout *timeout)
{
    return sendOnce(fd, data, count, sent, address, length, timeout);
}

SocketStatus sock_Recv(int32_t fd, void *buffer, size_t count, size_t *received, const SocketTimeout *timeout)
{
    return recvOnce(fd, buffer, count, received, nullptr, nullptr, timeout);
}

SocketStatus sock_RecvFrom(int32_t fd, void *buffer, size_t count, size_t *received, sockaddr *address,
                           socklen_t *length, const SocketTimeout *timeout)
{
    sockaddr_storage ignored;
    socklen_t ignoredLen = sizeof ignored;
    if (!address) {
        address = reinterpret_cast<sockaddr *>(&ignored);
        length = &ignoredLen;
    }
    return recvOnce(fd, buffer, count, received, address, length, timeout);
}

SocketStatus sock_Peek(int32_t fd, const SocketTimeout *timeout, uint32_t datagram)
{
    if (fd == -1)
        return SOCKSTATUS_CLOSED;
    for (;;) {
        char byte;
        // MSG_PEEK leaves the data queued, so one byte of room is enough even for a long datagram:
        // the next real receive still gets it whole.
        const ssize_t n = datagram ? recvfrom(fd, &byte, 1, MSG_PEEK, nullptr, nullptr) : recv(fd, &byte, 1, MSG_PEEK);
        if (n > 0)
            return 0;
        if (n == 0)
            return datagram ? 0 : SOCKSTATUS_CLOSED;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (SocketStatus st = sock_WaitFd(fd, SOCKWAIT_READ, timeout))
                return st;
            continue;
        }
        return errno;
    }
}

SocketStatus sock_StreamSend(void *context, const void *data, size_t count, size_t *sent, SocketTimeout *timeout)
{
    // The descriptor is read from the record at each call, so a socket replaced during connecting
    // is picked up without rebuilding the table.
    return sock_Send(static_cast<StreamSocket *>(context)->fd, data, count, sent, timeout);
}

SocketStatus sock_StreamRecv(void *context, void *buffer, size_t count, size_t *received, SocketTimeout *timeout)
{
    return sock_Recv(static_cast<StreamSocket *>(context)->fd, buffer, count, received, timeout);
}

// ---------------------------------------------------------------------------------------------
// Texts

const char *sock_StatusText(SocketStatus status)
{
    switch (status) {
    case 0:
        return nullptr;
    case SOCKSTATUS_TIMEOUT:
        return "timeout";
    case SOCKSTATUS_CLOSED:
        return "closed";
    default:
        return "unknown error";
    }
}

// Positive values are errno numbers and negative ones this layer's own statuses, so the sign picks
// the source of the text. Status 0 yields NULL, which callers must expect.
const char *sock_ErrorText(SocketStatus status)
{
    if (status <= 0)
        return sock_StatusText(status);
    return std::strerror(status);
}

const char *sock_IOErrorText(void *, SocketStatus status)
{
    return sock_ErrorText(status);
}

const char *sock_HostErrorText(SocketStatus status)
{
    if (status <= 0)
        return sock_StatusText(status);
    // Positive values here are read as h_errno codes, a numbering separate from errno: 1 is
    // HOST_NOT_FOUND here but EPERM for sock_ErrorText.
    return hstrerror(status);
}

const char *sock_GaiErrorText(int32_t code)
{
    // Lookup codes need a function of their own because the EAI_ values are negative on Linux and
    // would collide with the statuses: EAI_BADFLAGS is -1, the same number as SOCKSTATUS_TIMEOUT.
    // Codes without a fixed text fall through to the system's wording.
    switch (code) {
    case 0:
        return nullptr;
    case EAI_OVERFLOW:
        return "argument buffer overflow";
    case EAI_SYSTEM:
        return std::strerror(errno);
    case EAI_MEMORY:
        return "memory allocation failure";
    case EAI_SERVICE:
        return "service not supported for socket type";
    case EAI_SOCKTYPE:
        return "ai_socktype not supported";
    case EAI_FAMILY:
        return "ai_family not supported";
    case EAI_FAIL:
        return "non-recoverable failure in name resolution";
    case EAI_AGAIN:
        return "temporary failure in name resolution";
    case EAI_NONAME:
        return "host or service not provided, or not known";
    case EAI_BADFLAGS:
        return "invalid value for ai_flags";
    default:
        return gai_strerror(code);
    }
}
