// Address lists (connect to or bind the first address of a name that takes it) and the IPv4
// host lookups of the legacy resolver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "core/os/os.h"
#include "io/sock.h"
#include "vm/err/err.h"

namespace {

uint32_t elapsedMs(const TimeVal &began)
{
    TimeVal t;
    os_GetTimeVal(&t);
    os_TimeValSub(&t, &began);
    return t.sec * 1000u + t.usec / 1000u;
}

// Frees the lookup's list on every path out.
struct AddrList {
    addrinfo *head = nullptr;
    ~AddrList()
    {
        if (head)
            freeaddrinfo(head);
    }
};

// The descriptor fits the address: a new one of its family when the family differs or there is none.
SocketStatus fitSocket(int32_t *fd, int32_t *family, const addrinfo *ai)
{
    if (*fd != -1 && *family == ai->ai_family)
        return 0;
    sock_Destroy(fd);
    if (SocketStatus st = net_CreateSocket(fd, ai->ai_family, ai->ai_socktype, ai->ai_protocol))
        return st;
    *family = ai->ai_family;
    sock_SetNonBlocking(*fd);
    return 0;
}

}  // namespace

SocketStatus net_ConnectAddressList(VMState *vm, StreamSocket *record, int32_t *family, const char *host,
                                    const char *service, uint32_t milliseconds, const addrinfo *hints,
                                    uint32_t *lookupFailed, uint32_t *eventCode)
{
    *eventCode = 0;
    AddrList list;
    if (int rc = getaddrinfo(host, service, hints, &list.head)) {
        *lookupFailed = 1;
        return rc;
    }
    TimeVal began;
    os_GetTimeVal(&began);
    SocketStatus st = SOCKSTATUS_UNKNOWN;
    for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
        *family = ai->ai_family;
        if ((st = fitSocket(&record->fd, &record->family, ai)) != 0)
            continue;
        // A limit of 0 stays no limit for every address; otherwise each gets what is left.
        uint32_t left = 0;
        if (milliseconds != 0) {
            const uint32_t spent = elapsedMs(began);
            if (spent >= milliseconds) {
                st = SOCKSTATUS_TIMEOUT;
                break;
            }
            left = milliseconds - spent;
        }
        st = sock_ConnectPolling(vm, record, ai->ai_addr, ai->ai_addrlen, left, eventCode);
        // A time-out of the polling connect means the time is spent or an event ended the wait.
        if (st == 0 || st == SOCKSTATUS_TIMEOUT)
            break;
    }
    return st;
}

SocketStatus net_BindAddressList(int32_t *fd, int32_t *family, const char *host, const char *service,
                                 const addrinfo *hints, uint32_t *lookupFailed)
{
    if (host && host[0] == '*' && host[1] == 0)
        host = nullptr;
    if (!service || !service[0])
        service = "0";
    AddrList list;
    if (int rc = getaddrinfo(host, service, hints, &list.head)) {
        *lookupFailed = 1;
        return rc;
    }
    SocketStatus st = SOCKSTATUS_UNKNOWN;
    for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
        if ((st = fitSocket(fd, family, ai)) != 0)
            continue;
        if (hints->ai_socktype == SOCK_STREAM) {
            // A server may take its port again at once after a restart.
            int on = 1;
            setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if ((st = sock_Bind(*fd, ai->ai_addr, ai->ai_addrlen)) == 0) {
            *family = ai->ai_family;
            sock_SetNonBlocking(*fd);
            return 0;
        }
    }
    return st;
}

int32_t net_OpenServerSocket(StreamSocket **out, const char *host, const char *service, int32_t backlog,
                             int32_t family, uint32_t *lookupFailed)
{
    *out = nullptr;
    StreamSocket *s;
    if (int32_t rc = net_NewSocketRecord(&s, family))
        return rc;
    if (s->fd != -1) {
        int on = 1;
        setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    uint32_t lookup = 0;
    SocketStatus st = net_BindAddressList(&s->fd, &s->family, host, service, &hints, &lookup);
    if (st == 0)
        st = sock_Listen(s->fd, backlog);
    if (st != 0) {
        net_FreeSocketRecord(s);
        err_SetStringArg(lookup ? sock_GaiErrorText(st) : sock_ErrorText(st));
        *lookupFailed = 1;
        return ERR_SOCKET;
    }
    *out = s;
    return 0;
}

SocketStatus net_ResolveHost(const char *text, hostent **entry)
{
    in_addr a;
    if (inet_aton(text, &a))
        return sock_GetHostByAddr(&a, sizeof a, entry);
    return sock_GetHostByName(text, entry);
}

namespace {

SocketStatus hostFailure()
{
    if (h_errno != 0)
        return h_errno;
    if (errno != 0)
        return errno;
    return SOCKSTATUS_UNKNOWN;
}

}  // namespace

SocketStatus sock_GetHostByName(const char *name, hostent **entry)
{
    errno = 0;
    h_errno = 0;
    *entry = gethostbyname(name);
    return *entry ? 0 : hostFailure();
}

SocketStatus sock_GetHostByAddr(const void *address, socklen_t length, hostent **entry)
{
    errno = 0;
    h_errno = 0;
    *entry = gethostbyaddr(address, length, AF_INET);
    return *entry ? 0 : hostFailure();
}
