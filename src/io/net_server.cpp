// Listening servers: one bound address for a fixed family, or with the automatic protocol each
// resolved address in turn until one binds and listens.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "io/net_lib.h"
#include "vm/err/err.h"

namespace {

// Opens a listening socket and hands it back through the caller's pointer. The entry point turns a
// wildcard host into a numeric address and the port into text, then makes one open for a fixed
// family or walks the resolver's list with an open per address. Both paths go through
// net_OpenServerSocket, and the time-outs of the new socket are cleared only after a zero result.
struct AddrList {
    addrinfo *head = nullptr;
    ~AddrList()
    {
        if (head)
            freeaddrinfo(head);
    }
};

int32_t openAuto(const char *host, const char *service, int32_t backlog, StreamSocket **out)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrList list;
    if (int rc = getaddrinfo(host, nullptr, &hints, &list.head)) {
        err_SetStringArg(sock_GaiErrorText(rc));
        return ERR_SOCKET;
    }
    int32_t last = ERR_SOCKET;
    // Set before the loop so that ERR_SOCKET has its text even when no address can be put in
    // numeric form.
    err_SetStringArg(sock_StatusText(SOCKSTATUS_UNKNOWN));
    for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        // The numeric text makes the open below try exactly this address instead of resolving the
        // name again.
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const int32_t family = ai->ai_family == AF_INET ? AF_INET : AF_INET6;
        uint32_t bindFailed = 0;
        last = net_OpenServerSocket(out, text, service, backlog, family, &bindFailed);
        if (last == 0)
            return 0;
        // Without a socket record there is nothing to try the next address with.
        if (!bindFailed)
            return last;
    }
    return last;
}

}  // namespace

int32_t net_CreateServerSocket(const char *host, int32_t port, int32_t backlog, int32_t protocol,
                               StreamSocket **out)
{
    *out = nullptr;
    if (std::strcmp(host, "*") == 0)
        host = protocol == NETPROTO_IPV6 ? "::" : "0.0.0.0";
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    int32_t rc;
    if (protocol == NETPROTO_AUTO) {
        rc = openAuto(host, service, backlog, out);
    } else {
        const int32_t family = protocol == NETPROTO_IPV4 ? AF_INET : protocol == NETPROTO_IPV6 ? AF_INET6 : AF_UNSPEC;
        uint32_t bindFailed = 0;
        rc = net_OpenServerSocket(out, host, service, backlog, family, &bindFailed);
    }
    if (rc)
        return rc;
    (*out)->timeout.block = 0;
    (*out)->timeout.total = 0;
    return 0;
}
