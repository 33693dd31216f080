// The network library's object lists, the polls that the dispatcher turns into network events,
// the library settings and the free-all of shutdown.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_registry.h"
#include "core/os/os_libhooks.h"
#include "io/net_lib.h"
#include "vm/err/err.h"

namespace {

// Heads of singly linked lists, chained through ObjectNode::next. They hold the embedded node,
// which is the first member of each object type; the casts between the two depend on that
// position.
ObjectNode *g_clients = nullptr;
ObjectNode *g_servers = nullptr;
ObjectNode *g_udps = nullptr;

int32_t g_defaultProtocol = NETPROTO_IPV4;

// IsOnline's probe: a public web server unless a setting names another.
constexpr const char *kProbeHost = "example.com";
constexpr int32_t kProbePort = 80;
std::string g_probeHost;
int32_t g_probePort = 0;
// Tells a setting with an empty host from no setting at all.
bool g_probeSet = false;

void append(ObjectNode **head, ObjectNode *node)
{
    // Walking the links instead of the nodes lets an empty list need no case of its own. The new
    // node's next must already be null, which the value-initialising new in the net_Add functions
    // ensures.
    ObjectNode **link = head;
    while (*link)
        link = &(*link)->next;
    *link = node;
}

void unlink(ObjectNode **head, ObjectNode *node)
{
    // A node that is not in the list leaves it unchanged.
    for (ObjectNode **link = head; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

void initNode(ObjectNode *node, int32_t type, int32_t id, uint32_t automatic)
{
    node->type = type;
    node->id = automatic ? 0 : id;
    // An automatic object is known by its address: id 0 and a handle. With a given id of 5 the
    // node gets id 5 and a null handle.
    node->handle = automatic ? node : nullptr;
}

template <typename Node>
int32_t findIn(ObjectNode *head, const ObjectId *id, int32_t notFound, Node **out)
{
    for (ObjectNode *n = head; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<Node *>(n);
            return 0;
        }
    }
    *out = nullptr;
    // An automatic id has no number worth showing, so it gets the general error without an
    // argument.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return notFound;
}

const SocketTimeout kNoWait = {0, 0, 0};

StreamSocket *builtInStream(ClientNode *c)
{
    // On null both client polls report nothing for this client.
    return c->connection ? net_ConnectionSocket(c->connection) : nullptr;
}

void *firstUdp()
{
    return g_udps;
}
void *firstServer()
{
    return g_servers;
}
void *firstClient()
{
    return g_clients;
}
void *nextNode(void *node)
{
    return static_cast<ObjectNode *>(node)->next;
}

// Filled by position, so the order must follow the fields of EvtNetworkHost: a first/next pair
// each for UDP objects, servers and clients, then the polls. Its address also lets net_FreeAll
// recognise its own registration.
const EvtNetworkHost kEventHost = {
    firstUdp,   nextNode,        firstServer,    nextNode,           firstClient, nextNode,
    net_PollUDPData, net_PollAccept, net_PollReceive, net_PollDisconnect,
};

}  // namespace

// ---- settings ----

void net_SetDefaultProtocol(int32_t protocol)
{
    g_defaultProtocol = protocol;
}

int32_t net_GetDefaultProtocol()
{
    return g_defaultProtocol;
}

void net_SetOnlineProbe(const char *host, int32_t port)
{
    // A null host only clears the flag; the port stored with it is then not read.
    g_probeSet = host != nullptr;
    g_probeHost = host ? host : "";
    g_probePort = port;
}

int32_t net_IsOnline(VMState *vm)
{
    std::string host = kProbeHost;
    int32_t port = kProbePort;
    // A setting made by net_SetOnlineProbe wins over the environment, and an empty variable counts
    // as absent.
    if (g_probeSet) {
        host = g_probeHost;
        port = g_probePort;
    } else if (const char *setting = std::getenv("MV_ONLINE_PROBE"); setting && *setting) {
        host = setting;
        // "host:port"; a text with more than one colon is an IPv6 address without a port.
        const size_t colon = host.rfind(':');
        // First and last colon coincide only when there is exactly one: "host:8080" is cut at
        // index 4 and gives port 8080, while "::1" has colons at 0 and 1 and stays whole with port
        // 80.
        if (colon != std::string::npos && host.find(':') == colon) {
            port = std::atoi(host.c_str() + colon + 1);
            host.resize(colon);
        }
    }
    net_OpenInterface();
    NetConnection *c = nullptr;
    if (net_OpenConnection(vm, host.c_str(), port, NETPROTO_AUTO, "plugin|inbuilt|native", nullptr, nullptr, 0,
                           &c) != 0)
        return 0;
    // Opening was the whole test. The connection gets no ClientNode, so the event polls do not see
    // it.
    net_CloseConnection(c);
    return 1;
}

void net_OpenInterface()
{
    // The flag makes repeated calls cheap; net_FreeAll resets it, so a later call opens the
    // interface again.
    if (sock_IsOpened())
        return;
    sock_Open();
    sock_SetOpened(1);
}

// ---- the lists ----

ClientNode *net_FirstClient()
{
    return reinterpret_cast<ClientNode *>(g_clients);
}

ServerNode *net_FirstServer()
{
    return reinterpret_cast<ServerNode *>(g_servers);
}

UdpNode *net_FirstUdp()
{
    return reinterpret_cast<UdpNode *>(g_udps);
}

int32_t net_FindClient(const ObjectId *id, ClientNode **out)
{
    return findIn(g_clients, id, ERR_FINDCLIENT, out);
}

int32_t net_FindServer(const ObjectId *id, ServerNode **out)
{
    return findIn(g_servers, id, ERR_FINDSERVER, out);
}

int32_t net_FindUdp(const ObjectId *id, UdpNode **out)
{
    return findIn(g_udps, id, ERR_FINDUDPOBJECT, out);
}

bool net_ClientAlive(const ClientNode *client)
{
    // Compares addresses only and reads nothing from the node asked about, which may already have
    // been freed.
    for (ObjectNode *n = g_clients; n; n = n->next)
        if (n == &client->node)
            return true;
    return false;
}

ClientNode *net_AddClient(int32_t id, uint32_t automatic, NetConnection *connection)
{
    auto *c = new (std::nothrow) ClientNode{};
    // On null the connection still belongs to the caller, who must close it as net_PollAccept
    // does.
    if (!c)
        return nullptr;
    initNode(&c->node, OBJ_CLIENT, id, automatic);
    c->connection = connection;
    append(&g_clients, &c->node);
    return c;
}

ServerNode *net_AddServer(int32_t id, uint32_t automatic, StreamSocket *socket)
{
    auto *s = new (std::nothrow) ServerNode{};
    if (!s)
        return nullptr;
    initNode(&s->node, OBJ_SERVER, id, automatic);
    s->socket = socket;
    append(&g_servers, &s->node);
    return s;
}

UdpNode *net_AddUdp(int32_t id, uint32_t automatic, DatagramSocket *socket, int32_t mode)
{
    auto *u = new (std::nothrow) UdpNode{};
    if (!u)
        return nullptr;
    initNode(&u->node, OBJ_UDPOBJECT, id, automatic);
    u->socket = socket;
    u->mode = mode;
    append(&g_udps, &u->node);
    return u;
}

void net_FreeClient(VMState *vm, ClientNode *client)
{
    unlink(&g_clients, &client->node);
    // A connection an engine still works on (the close came from one of its callbacks) goes at
    // the engine's last release.
    net_CloseConnection(client->connection);
    obj_FreeDataList(vm, client->node.data);
    // Pending callbacks are found by the node's address, so they must be purged before the delete,
    // or an event could be delivered for a freed node.
    evt_PurgePendingCallbacks(vm, CBK_DISCONNECT, client);
    evt_PurgePendingCallbacks(vm, CBK_RECEIVEDATA, client);
    delete client;
}

void net_FreeServer(VMState *vm, ServerNode *server)
{
    unlink(&g_servers, &server->node);
    net_FreeSocketRecord(server->socket);
    obj_FreeDataList(vm, server->node.data);
    // Pending accepts are filed under the server, not under the client that was accepted.
    evt_PurgePendingCallbacks(vm, CBK_CONNECT, server);
    delete server;
}

void net_FreeUdp(VMState *vm, UdpNode *udp)
{
    unlink(&g_udps, &udp->node);
    net_FreeDatagramRecord(udp->socket);
    obj_FreeDataList(vm, udp->node.data);
    evt_PurgePendingCallbacks(vm, CBK_RECEIVEUDPDATA, udp);
    delete udp;
}

// ---- the polls ----

int32_t net_PollUDPData(void *udp)
{
    auto *u = static_cast<UdpNode *>(udp);
    // The flag limits the event to one until it is cleared again. An fd of -1 is an object whose
    // socket waits for its first send.
    if (u->dataPending || !u->socket || u->socket->fd == -1)
        return 0;
    if (sock_Peek(u->socket->fd, &kNoWait, 1) != 0)
        return 0;
    u->dataPending = 1;
    return 1;
}

int32_t net_PollAccept(void *server, void **client)
{
    *client = nullptr;
    auto *s = static_cast<ServerNode *>(server);
    sockaddr_storage address;
    // The length has to suit the listening socket's family; the storage is large enough for either
    // form.
    socklen_t length = s->socket->family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int32_t fd = -1;
    if (sock_Accept(s->socket->fd, &fd, reinterpret_cast<sockaddr *>(&address), &length, &kNoWait) != 0)
        return 0;
    NetConnection *c = nullptr;
    if (net_AcceptedConnection(fd, s->socket->family, &c) != 0)
        return 0;
    // The accepted client gets an automatic id, so scripts know it by its handle.
    ClientNode *node = net_AddClient(0, 1, c);
    if (!node) {
        net_CloseConnection(c);
        return 0;
    }
    *client = node;
    return 1;
}

int32_t net_PollReceive(void *client)
{
    auto *c = static_cast<ClientNode *>(client);
    StreamSocket *s = builtInStream(c);
    if (!s || c->dataPending || c->closedReported)
        return 0;
    // Bytes left over from an earlier receive count as data. With first 100 and last 300 there are
    // 200 bytes waiting although the socket itself may be quiet, and the peek alone would miss
    // them.
    if (s->buffer.first == s->buffer.last && sock_Peek(s->fd, &kNoWait, 0) != 0)
        return 0;
    c->dataPending = 1;
    return 1;
}

int32_t net_PollDisconnect(void *client)
{
    auto *c = static_cast<ClientNode *>(client);
    StreamSocket *s = builtInStream(c);
    if (!s || c->closedReported)
        return 0;
    if (sock_Peek(s->fd, &kNoWait, 0) != SOCKSTATUS_CLOSED)
        return 0;
    // Nothing here clears this flag, so a client reports its end once, and net_PollReceive stays
    // silent for it afterwards.
    c->closedReported = 1;
    return 1;
}

void net_RegisterEventHost()
{
    evt_RegisterHost(&kEventHost);
}

ObjectNode **net_ListHead(int32_t type)
{
    // Any type other than the first two yields the UDP list.
    return type == OBJ_CLIENT ? &g_clients : type == OBJ_SERVER ? &g_servers : &g_udps;
}

void net_FreeAll(VMState *vm)
{
    // Unregistering comes first, so the dispatcher no longer walks lists that are being freed; a
    // host registered by someone else is left in place.
    if (evt_Host<EvtNetworkHost>() == &kEventHost)
        evt_UnregisterHost<EvtNetworkHost>();
    // Each call unlinks the head it is given, which is what moves the loop on to its end.
    while (g_clients)
        net_FreeClient(vm, net_FirstClient());
    while (g_servers)
        net_FreeServer(vm, net_FirstServer());
    while (g_udps)
        net_FreeUdp(vm, net_FirstUdp());
    // Comes after the lists, because freeing the nodes still closes sockets.
    if (sock_IsOpened()) {
        net_PlatformFree();
        sock_SetOpened(0);
    }
}
