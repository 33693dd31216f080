// UDP objects: a socket bound to a local address (server), connected to one peer (client) or
// neither; datagrams to numeric addresses, and receives that never wait.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "io/net_lib.h"
#include "vm/err/err.h"

namespace {

// Frees the getaddrinfo result on whichever path net_SendUdp returns. It must not be copied, since
// both copies would free the same list.
struct AddrList {
    addrinfo *head = nullptr;
    ~AddrList()
    {
        if (head)
            freeaddrinfo(head);
    }
};

// Asked after a failed connect, to tell an ending program from a network error. The atomic load
// lets another thread set the flag meanwhile.
bool endRequested()
{
    return __atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE) != 0;
}

// A protocol other than the two fixed ones gives AF_UNSPEC, which leaves the choice of family to
// the address list.
int32_t familyOf(int32_t protocol)
{
    return protocol == NETPROTO_IPV4 ? AF_INET : protocol == NETPROTO_IPV6 ? AF_INET6 : AF_UNSPEC;
}

// The error text has to be set before ERR_SOCKET goes back. A closed status is worded as a refusal
// because a datagram socket has no stream that could end.
int32_t socketError(SocketStatus st)
{
    err_SetStringArg(st == SOCKSTATUS_CLOSED ? "connection refused" : sock_ErrorText(st));
    return ERR_SOCKET;
}

// The connect of a client object: the address walk of the streams, on a datagram socket.
int32_t connectClient(VMState *vm, DatagramSocket *d, const char *host, const char *service)
{
    StreamSocket *walker = nullptr;
    if (int32_t rc = net_NewSocketRecord(&walker, 0))
        return rc;
    // The walker borrows the socket for the length of the walk, since net_ConnectAddressList works
    // on stream records.
    walker->fd = d->fd;
    walker->family = d->family;
    addrinfo hints{};
    hints.ai_family = d->family;
    hints.ai_socktype = SOCK_DGRAM;
    int32_t chosen = d->family;
    uint32_t lookupFailed = 0, eventCode = 0;
    const SocketStatus st = net_ConnectAddressList(vm, walker, &chosen, host, service, net_GetNetworkTimeout(),
                                                   &hints, &lookupFailed, &eventCode);
    // Taken back on failure too, because the walk works on the walker's copy and the caller frees
    // d with whatever socket is left.
    d->fd = walker->fd;
    d->family = walker->family;
    // The socket belongs to d again; -1 marks the walker as having none before it is freed.
    walker->fd = -1;
    net_FreeSocketRecord(walker);
    if (st == 0)
        return 0;
    // The order matters: an ending program wins over a code raised by an event handler, and that
    // wins over the plain socket error.
    if (endRequested())
        return ERR_USERABORT;
    if (eventCode != 0)
        return static_cast<int32_t>(eventCode);
    // The status is a getaddrinfo code if the lookup failed and a socket status otherwise, so the
    // flag must pick the matching text function.
    err_SetStringArg(lookupFailed ? sock_GaiErrorText(st) : sock_ErrorText(st));
    return ERR_SOCKET;
}

}  // namespace

// On success the caller owns *out and has to hand it to an object or free it; on failure *out
// stays null and the record is already freed.
int32_t net_CreateUdpSocket(VMState *vm, const char *host, int32_t port, int32_t mode, int32_t protocol,
                            DatagramSocket **out)
{
    *out = nullptr;
    // The wildcard names no peer, so a client cannot connect to it.
    if (mode == UDPMODE_CLIENT && std::strcmp(host, "*") == 0)
        return ERR_WRONGUSAGE;
    const int32_t family = familyOf(protocol);
    DatagramSocket *d = net_NewDatagramRecord(family);
    if (!d)
        return ERR_MEM;
    // With AF_UNSPEC no socket is made yet; in UDPMODE_NONE it appears with the first net_SendUdp.
    if (family != AF_UNSPEC) {
        if (SocketStatus st = net_CreateSocket(&d->fd, family, SOCK_DGRAM, 0)) {
            net_FreeDatagramRecord(d);
            return socketError(st);
        }
        sock_SetNonBlocking(d->fd);
    }
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    int32_t rc = 0;
    if (mode == UDPMODE_CLIENT) {
        rc = connectClient(vm, d, host, service);
    } else if (mode == UDPMODE_SERVER) {
        addrinfo hints{};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        uint32_t lookupFailed = 0;
        if (SocketStatus st = net_BindAddressList(&d->fd, &d->family, host, service, &hints, &lookupFailed)) {
            err_SetStringArg(lookupFailed ? sock_GaiErrorText(st) : sock_ErrorText(st));
            rc = ERR_SOCKET;
        }
    }
    if (rc) {
        net_FreeDatagramRecord(d);
        return rc;
    }
    // Set after the connect, which takes the network timeout instead. With both at zero, a receive
    // that finds nothing comes back as SOCKSTATUS_TIMEOUT.
    d->timeout.block = 0;
    d->timeout.total = 0;
    *out = d;
    return 0;
}

int32_t net_SendUdp(UdpNode *udp, const void *data, size_t length, const char *host, int32_t port, size_t *sent)
{
    *sent = 0;
    DatagramSocket *d = udp->socket;
    // A client is already connected to its peer, so host and port are ignored here and may be
    // null.
    if (udp->mode == UDPMODE_CLIENT) {
        if (SocketStatus st = sock_Send(d->fd, data, length, sent, &d->timeout))
            return socketError(st);
        return 0;
    }
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    // Numeric host and port only: a send does no name lookup, and a host name fails with an error.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // Once the socket has a family, an address of the other family is refused by the lookup
    // instead of reaching the socket.
    hints.ai_family = d->family;
    hints.ai_socktype = SOCK_DGRAM;
    AddrList list;
    if (int rc = getaddrinfo(host, service, &hints, &list.head)) {
        err_SetStringArg(sock_GaiErrorText(rc));
        return ERR_SOCKET;
    }
    if (d->fd == -1) {
        SocketStatus st = SOCKSTATUS_UNKNOWN;
        for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
            // The first family for which a socket can be made is kept for the later sends of this
            // object.
            if ((st = net_CreateSocket(&d->fd, ai->ai_family, SOCK_DGRAM, 0)) == 0) {
                d->family = ai->ai_family;
                sock_SetNonBlocking(d->fd);
                break;
            }
        }
        if (st)
            return socketError(st);
    }
    const addrinfo *to = list.head;
    if (SocketStatus st = sock_SendTo(d->fd, data, length, sent, to->ai_addr, to->ai_addrlen, &d->timeout))
        return socketError(st);
    return 0;
}

// Nothing waiting is a success with length 0, an empty address and port 0. The payload stays in
// the record's buffer until the next receive, and address must hold NI_MAXHOST bytes.
int32_t net_ReceiveUdp(UdpNode *udp, uint32_t maximum, size_t *length, char *address, int32_t *port)
{
    *length = 0;
    address[0] = 0;
    *port = 0;
    udp->dataPending = 0;
    DatagramSocket *d = udp->socket;
    // An object whose socket the first send makes has nothing to receive before it.
    if (d->fd == -1)
        return 0;
    // Zero or a size beyond the buffer means the whole buffer.
    if (maximum < 1 || maximum > sizeof d->data)
        maximum = sizeof d->data;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const SocketStatus st =
        sock_RecvFrom(d->fd, d->data, maximum, length, reinterpret_cast<sockaddr *>(&from), &fromLength, &d->timeout);
    if (st == SOCKSTATUS_TIMEOUT)
        return 0;
    if (st)
        return socketError(st);
    char service[NI_MAXSERV];
    if (int rc = getnameinfo(reinterpret_cast<sockaddr *>(&from), fromLength, address, NI_MAXHOST, service,
                             sizeof service, NI_NUMERICHOST | NI_NUMERICSERV)) {
        *length = 0;
        // Together with the cleared length, this keeps a caller from seeing data without a sender.
        address[0] = 0;
        err_SetStringArg(sock_GaiErrorText(rc));
        return ERR_SOCKET;
    }
    *port = std::atoi(service);
    return 0;
}
