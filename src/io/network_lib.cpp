// The script library "network": TCP clients and servers, UDP objects, name lookups and the
// machine's interfaces. The handlers check their arguments, call the connection layer or the
// object engine (net_lib.h) and push the results.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "io/net_lib.h"
#include "io/net_transfer.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The object types of GetConnectionIP and its kin.
enum InfoType : int32_t {
    NETWORKCONNECTION = 99,
    NETWORKSERVER = 115,
    // Scripts receive these values through kConstants and pass them back as the second argument,
    // which endInfo compares.
    NETWORKUDP = 117,
};

// What the local and peer queries push: the address, the port or the protocol.
enum InfoWhat : int32_t {
    INFO_ADDRESS = 'i',
    INFO_PORT = 'p',
    // endInfo hands these letters on unchanged to net_SocketInfo and net_AdapterInfo.
    INFO_PROTOCOL = 'f',
};

// The one attribute that clientAttribute answers; scripts get the number from kConstants.
constexpr int32_t ATTRADAPTER = 87;
// Size of the adapter buffer in cmdOpenConnection. plr_GetDefaultAdapter is given no size, so the
// buffer has to stay large enough for what it writes.
constexpr int32_t kAdapterListSize = 256;

// Releases the lookup result on the early returns inside the loops as well as at the end. A copy
// would free the same list twice.
struct AddrList {
    addrinfo *head = nullptr;
    ~AddrList()
    {
        if (head)
            freeaddrinfo(head);
    }
};

// Releases the user tags when cmdOpenConnection returns, on success as well as on error. The head
// stays null if the script gave no tags.
struct UserTagList {
    UserTag *head = nullptr;
    ~UserTagList() { aux_FreeUserTags(head); }
};

// Treats an explicit nil like an omitted argument, so scripts can skip an optional argument and
// still give a later one.
bool absent(VMState *L, int32_t index)
{
    const int t = vm_Type(L, index);
    return t == VT_NONE || t == VT_NIL;
}

ObjectId objectArg(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// A result of 0 means *out is usable; otherwise the code is what the handler should return.
// serverArg and udpArg work the same way for their object types.
int32_t clientArg(VMState *L, int32_t index, ClientNode **out)
{
    ObjectId id = objectArg(L, index);
    return net_FindClient(&id, out);
}

int32_t serverArg(VMState *L, int32_t index, ServerNode **out)
{
    ObjectId id = objectArg(L, index);
    return net_FindServer(&id, out);
}

int32_t udpArg(VMState *L, int32_t index, UdpNode **out)
{
    ObjectId id = objectArg(L, index);
    return net_FindUdp(&id, out);
}

// The handle of a new object when the script asked for an automatic id.
int32_t created(VMState *L, const ObjectNode *node)
{
    // The handle is null for an object with an id chosen by the script, which already knows how to
    // name it. The result is the number of values pushed: handlers return either that count or an
    // error code through the same int.
    if (!node->handle)
        return 0;
    vm_PushLightUserdata(L, node->handle);
    return 1;
}

// Lowest is 0 where a local port is bound and the system may choose one, and 1 where a peer is
// addressed. The value is stored even if it is refused.
int32_t portArg(VMState *L, int32_t index, int32_t lowest, int32_t *port)
{
    *port = aux_CheckInteger(L, index);
    return *port < lowest || *port > 65535 ? ERR_WRONGUSAGE : 0;
}

// A switch of an option table: absent 0, a number by its value, anything else by its truth.
uint32_t switchField(VMState *L, int32_t table, const char *key)
{
    vm_PushCString(L, key);
    // The table index must count from the bottom of the stack. The key has just been pushed, so an
    // index relative to the top would now name another value.
    vm_GetTable(L, table);
    uint32_t on = 0;
    // Numbers are compared with zero, so that a script can write ssl = 0 to turn the switch off.
    if (vm_Type(L, -1) == VT_NUMBER)
        on = vm_ToNumber(L, -1) != 0;
    else
        on = vm_ToBoolean(L, -1) ? 1 : 0;
    // Leaves the stack as it was found, which the fixed argument indices of the caller rely on.
    vm_Pop(L, 1);
    return on;
}

// The local or the peer facts (InfoWhat) of the object named by arguments 1 and 2.
int32_t endInfo(VMState *L, int32_t what, uint32_t local)
{
    // The state returned by aux_CheckArgs replaces the one passed in, and everything after it has
    // to use the new one. The handlers below follow the same pattern.
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    net_OpenInterface();
    const int32_t type = aux_OptInteger(L, 2, NETWORKCONNECTION);
    if (type == NETWORKCONNECTION) {
        ClientNode *c;
        if (int32_t code = clientArg(L, 1, &c))
            return code;
        // A connection run by an adapter is asked through that adapter, before the code looks for
        // a socket of its own.
        if (c->connection->adapter)
            return net_AdapterInfo(L, local ? NETINFO_LOCALADDRESS : NETINFO_REMOTEADDRESS,
                                   local ? NETINFO_LOCALPORT : NETINFO_REMOTEPORT, c->connection, what);
        const StreamSocket *s = net_ConnectionSocket(c->connection);
        return net_SocketInfo(L, s->fd, s->family, what, local);
    }
    // A listening socket has no peer, so a peer query for a server falls through to the usage
    // error at the end.
    if (type == NETWORKSERVER && local) {
        ServerNode *s;
        if (int32_t code = serverArg(L, 1, &s))
            return code;
        return net_SocketInfo(L, s->socket->fd, s->socket->family, what, 1);
    }
    if (type == NETWORKUDP) {
        UdpNode *u;
        if (int32_t code = udpArg(L, 1, &u))
            return code;
        // Only a client object is connected to one peer; the others can receive from a new sender
        // with each datagram.
        if (!local && u->mode != UDPMODE_CLIENT)
            return ERR_WRONGUSAGE;
        return net_SocketInfo(L, u->socket->fd, u->socket->family, what, local);
    }
    return ERR_WRONGUSAGE;
}

// Callers count from 0, so the lists that scripts receive start at index 0.
void setIndexedEntry(VMState *L, int32_t index)
{
    // The entry table is on top, the list below it.
    vm_RawSetIndex(L, -2, index);
}

// ---------------------------------------------------------------------------------------------
// Clients

int cmdOpenConnection(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    net_OpenInterface();
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const char *host = aux_CheckString(L, 2, nullptr);
    int32_t port;
    // A peer port of 0 cannot be connected to, so the range starts at 1.
    if (int32_t code = portArg(L, 3, 1, &port))
        return code;
    int32_t protocol = net_GetDefaultProtocol();
    uint32_t flags = 0;
    char adapters[kAdapterListSize];
    // Loaded before the option table is read, so that the adapter field can replace the default.
    plr_GetDefaultAdapter(adapters, 1);
    UserTagList tags;
    if (!absent(L, 4)) {
        aux_CheckTable(L, 4);
        aux_GetIntegerField(L, 4, "protocol", &protocol, nullptr);
        if (switchField(L, 4, "ssl"))
            flags |= NETOPEN_SSL;
        aux_GetStringField(L, 4, "adapter", adapters, sizeof adapters, nullptr);
        if (int32_t code = aux_GetUserTags(L, 4, "usertags", nullptr, &tags.head))
            return code;
    }
    // The old client with this id goes first. If the new connection then fails, the id names no
    // client at all.
    if (!id.isNil) {
        ObjectId existing{id.value, nullptr};
        ClientNode *old;
        if (net_FindClient(&existing, &old) == 0)
            net_FreeClient(L, old);
    }
    NetConnection *connection;
    if (int32_t code = net_OpenConnection(L, host, port, protocol, adapters, tags.head, nullptr, flags, &connection))
        return code;
    ClientNode *c = net_AddClient(id.value, id.isNil, connection);
    // The connection belongs to this function until a client node has taken it, so it must be
    // closed here if the node cannot be made.
    if (!c) {
        net_CloseConnection(connection);
        return ERR_MEM;
    }
    return created(L, &c->node);
}

int cmdCloseConnection(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ClientNode *c;
    if (int32_t code = clientArg(L, 1, &c))
        return code;
    // The node is gone after this call, so c must not be used again.
    net_FreeClient(L, c);
    return 0;
}

int cmdSendData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    net_OpenInterface();
    ClientNode *c;
    if (int32_t code = clientArg(L, 1, &c))
        return code;
    uint32_t length = 0;
    // The length travels with the pointer, so data with zero bytes inside is sent whole.
    const char *data = aux_CheckString(L, 2, &length);
    uint64_t sent = 0;
    uint32_t callbackCode = 0;
    // The status of the send is not returned as an error: the script compares the pushed count
    // with the length of its data. Just a code from a callback ends the command with an error.
    net_SendAll(L, c->connection, 0, data, length, &sent, &callbackCode);
    if (callbackCode)
        return static_cast<int32_t>(callbackCode);
    vm_PushNumber(L, static_cast<double>(sent));
    return 1;
}

int cmdReceiveData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    net_OpenInterface();
    ClientNode *c;
    if (int32_t code = clientArg(L, 1, &c))
        return code;
    const int32_t mode = aux_CheckInteger(L, 2);
    uint32_t wait = 1;
    uint64_t count = 0;
    // The position of the callback depends on the mode. RECEIVEALL has its wait flag and
    // RECEIVEBYTES its count as argument 3, so their callback is argument 4; RECEIVELINE has
    // neither and takes it as argument 3. The user data follows the callback in each case.
    int32_t callbackIndex;
    switch (mode) {
    case RECEIVEALL:
        wait = aux_OptFlag(L, 3, 1);
        callbackIndex = 4;
        break;
    case RECEIVEBYTES: {
        const int32_t n = aux_CheckInteger(L, 3);
        // Checked while still signed, because the cast below would turn a negative count into a
        // huge one.
        if (n < 1)
            return ERR_WRONGUSAGE;
        count = static_cast<uint64_t>(n);
        callbackIndex = 4;
        break;
    }
    case RECEIVELINE:
        callbackIndex = 3;
        break;
    default:
        return ERR_WRONGUSAGE;
    }
    // Function index 0 stands for no callback, since stack positions count from 1.
    DataCallbackRef callback{0, 0};
    if (!absent(L, callbackIndex)) {
        aux_CheckFunction(L, callbackIndex);
        callback.function = callbackIndex;
        // Tests for a missing argument and not for nil, so a nil given explicitly is still passed
        // to the callback as its user data.
        if (vm_Type(L, callbackIndex + 1) != VT_NONE)
            callback.userdata = callbackIndex + 1;
    }
    uint64_t received = 0;
    const int32_t rc = net_Receive(L, c->connection, nullptr, mode, count, wait, nullptr, nullptr, nullptr, nullptr,
                                   &received, callback.function ? &callback : nullptr);
    // A callback may have closed the client meanwhile; the engine pushed (data, count, done),
    // where time-outs and closes show.
    if (net_ClientAlive(c))
        c->dataPending = 0;
    // Passed on as it came from the engine, which pushed the results itself.
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Servers

int cmdCreateServer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 5, 0, 0);
    net_OpenInterface();
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // Port 0 lets the system pick a free port; GetLocalPort with NETWORKSERVER then tells the
    // script which one it got.
    int32_t port = 0;
    if (!absent(L, 2))
        if (int32_t code = portArg(L, 2, 0, &port))
            return code;
    const char *host = aux_OptString(L, 3, "*", nullptr);
    const int32_t backlog = aux_OptInteger(L, 4, 32);
    const int32_t protocol = aux_OptInteger(L, 5, net_GetDefaultProtocol());
    // The old server has to go before the new socket is bound, because it may hold the very port
    // that is asked for. If the bind fails, the id is left without a server.
    if (!id.isNil) {
        ObjectId existing{id.value, nullptr};
        ServerNode *old;
        if (net_FindServer(&existing, &old) == 0)
            net_FreeServer(L, old);
    }
    StreamSocket *socket;
    if (int32_t code = net_CreateServerSocket(host, port, backlog, protocol, &socket))
        return code;
    ServerNode *s = net_AddServer(id.value, id.isNil, socket);
    // No node has taken over the socket, so it is freed here.
    if (!s) {
        net_FreeSocketRecord(socket);
        return ERR_MEM;
    }
    return created(L, &s->node);
}

int cmdCloseServer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ServerNode *s;
    if (int32_t code = serverArg(L, 1, &s))
        return code;
    // Frees the node that s points to, so nothing may follow that still uses it.
    net_FreeServer(L, s);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// UDP objects

int cmdCreateUDPObject(VMState *L)
{
    L = aux_CheckArgs(L, 1, 5, 0, 0);
    net_OpenInterface();
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // The fourth argument is read before the second because the mode decides which ports are
    // valid.
    const int32_t mode = aux_OptInteger(L, 4, UDPMODE_SERVER);
    if (mode != UDPMODE_SERVER && mode != UDPMODE_CLIENT && mode != UDPMODE_NONE)
        return ERR_WRONGUSAGE;
    int32_t port = 0;
    if (!absent(L, 2))
        if (int32_t code = portArg(L, 2, mode == UDPMODE_CLIENT ? 1 : 0, &port))
            return code;
    // The default suits servers. In client mode net_CreateUdpSocket refuses "*", so there the
    // script has to name a host.
    const char *host = aux_OptString(L, 3, "*", nullptr);
    const int32_t protocol = aux_OptInteger(L, 5, net_GetDefaultProtocol());
    // Frees the earlier object first, so that its local port is available to the replacement.
    if (!id.isNil) {
        ObjectId existing{id.value, nullptr};
        UdpNode *old;
        if (net_FindUdp(&existing, &old) == 0)
            net_FreeUdp(L, old);
    }
    DatagramSocket *socket;
    if (int32_t code = net_CreateUdpSocket(L, host, port, mode, protocol, &socket))
        return code;
    UdpNode *u = net_AddUdp(id.value, id.isNil, socket, mode);
    // Without a node the record has no owner and would leak.
    if (!u) {
        net_FreeDatagramRecord(socket);
        return ERR_MEM;
    }
    return created(L, &u->node);
}

int cmdCloseUDPObject(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    UdpNode *u;
    if (int32_t code = udpArg(L, 1, &u))
        return code;
    net_FreeUdp(L, u);
    return 0;
}

int cmdSendUDPData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    net_OpenInterface();
    UdpNode *u;
    if (int32_t code = udpArg(L, 1, &u))
        return code;
    uint32_t length = 0;
    const char *data = aux_CheckString(L, 2, &length);
    // An empty datagram is refused, although net_SendUdp itself makes no such check.
    if (length == 0)
        return ERR_WRONGUSAGE;
    const char *host = nullptr;
    int32_t port = 0;
    // Arguments 3 and 4 are required unless the object is a client, whose peer was fixed when it
    // was created.
    if (u->mode != UDPMODE_CLIENT) {
        host = aux_CheckString(L, 3, nullptr);
        if (int32_t code = portArg(L, 4, 1, &port))
            return code;
    }
    size_t sent = 0;
    if (int32_t code = net_SendUdp(u, data, length, host, port, &sent))
        return code;
    vm_PushNumber(L, static_cast<double>(sent));
    return 1;
}

int cmdReceiveUDPData(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    net_OpenInterface();
    UdpNode *u;
    if (int32_t code = udpArg(L, 1, &u))
        return code;
    const int32_t maximum = aux_OptInteger(L, 2, static_cast<int32_t>(SOCKBUFFER_SIZE));
    size_t length = 0;
    // Must have NI_MAXHOST bytes, the size net_ReceiveUdp gives to getnameinfo.
    char address[NI_MAXHOST];
    int32_t port = 0;
    // A maximum below 1 becomes 0, which net_ReceiveUdp takes as the whole buffer; the cast alone
    // would make a negative number huge.
    if (int32_t code = net_ReceiveUdp(u, maximum < 1 ? 0 : static_cast<uint32_t>(maximum), &length, address, &port))
        return code;
    // Pushed before another receive can overwrite the shared buffer. With nothing waiting, the
    // script gets an empty string, an empty address and port 0, still as three values.
    vm_PushStringLen(L, reinterpret_cast<const char *>(u->socket->data), length);
    vm_PushCString(L, address);
    vm_PushNumber(L, port);
    return 3;
}

// ---------------------------------------------------------------------------------------------
// The ends of connections

int cmdGetConnectionIP(VMState *L)
{
    // The last argument selects the end of the connection: 0 is the peer, 1 in the GetLocal
    // handlers below is this machine.
    return endInfo(L, INFO_ADDRESS, 0);
}

int cmdGetConnectionPort(VMState *L)
{
    return endInfo(L, INFO_PORT, 0);
}

int cmdGetConnectionProtocol(VMState *L)
{
    return endInfo(L, INFO_PROTOCOL, 0);
}

int cmdGetLocalIP(VMState *L)
{
    return endInfo(L, INFO_ADDRESS, 1);
}

int cmdGetLocalPort(VMState *L)
{
    return endInfo(L, INFO_PORT, 1);
}

int cmdGetLocalProtocol(VMState *L)
{
    return endInfo(L, INFO_PROTOCOL, 1);
}

// ---------------------------------------------------------------------------------------------
// Names and the machine

int cmdGetHostName(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    net_OpenInterface();
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return ERR_HOSTNAME;
    // gethostname may leave a name that was cut short without a terminator.
    name[sizeof name - 1] = 0;
    vm_PushCString(L, name);
    return 1;
}

int cmdToIP(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    net_OpenInterface();
    const char *host = aux_CheckString(L, 1, nullptr);
    const int32_t protocol = aux_OptInteger(L, 2, net_GetDefaultProtocol());
    // IPv4 goes through the host entry lookup and IPv6 through getaddrinfo, so the two report
    // errors with different texts.
    if (protocol == NETPROTO_IPV4) {
        hostent *entry;
        if (SocketStatus st = net_ResolveHost(host, &entry)) {
            err_SetStringArg(sock_HostErrorText(st));
            return ERR_SOCKET;
        }
        // A host entry can exist without an address; its list then starts with the null that ends
        // it.
        if (!entry->h_addr_list[0]) {
            err_SetStringArg(sock_HostErrorText(NO_ADDRESS));
            return ERR_SOCKET;
        }
        // INET_ADDRSTRLEN is 16: fifteen characters for four three-digit groups with their dots,
        // and the terminator.
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof text);
        vm_PushCString(L, text);
        return 1;
    }
    if (protocol != NETPROTO_IPV6)
        return ERR_WRONGUSAGE;
    addrinfo hints{};
    // One socket type is enough; without it getaddrinfo would list an address once for each type
    // it supports.
    hints.ai_socktype = SOCK_STREAM;
    AddrList list;
    if (getaddrinfo(host, nullptr, &hints, &list.head) == 0) {
        for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
            char text[NI_MAXHOST];
            // The hints leave the family open, so IPv4 entries are skipped here and the first IPv6
            // address that converts is the answer.
            if (ai->ai_family == AF_INET6 &&
                getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
                vm_PushCString(L, text);
                return 1;
            }
        }
    }
    // Reached both when the lookup fails and when the host has no IPv6 address.
    err_SetStringArg("cannot resolve hostname");
    return ERR_SOCKET;
}

int cmdToHostName(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    net_OpenInterface();
    const char *address = aux_CheckString(L, 1, nullptr);
    hostent *entry;
    if (SocketStatus st = net_ResolveHost(address, &entry)) {
        err_SetStringArg(sock_HostErrorText(st));
        return ERR_SOCKET;
    }
    // The script receives a string in either case, as a null name is replaced by an empty one.
    vm_PushCString(L, entry->h_name ? entry->h_name : "");
    return 1;
}

int cmdResolveHostName(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    net_OpenInterface();
    const char *host = aux_CheckString(L, 1, nullptr);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrList list;
    if (int rc = getaddrinfo(host, nullptr, &hints, &list.head)) {
        err_SetStringArg(sock_GaiErrorText(rc));
        return ERR_SOCKET;
    }
    vm_NewTable(L);
    int32_t index = 0;
    for (const addrinfo *ai = list.head; ai; ai = ai->ai_next) {
        // Starts empty because the result of getnameinfo is not checked: an address that cannot be
        // converted stays in the list with an empty text.
        char text[NI_MAXHOST] = "";
        getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        // Translates the system's family numbers into the script's protocol constants; a family
        // that is neither IPv4 nor IPv6 is still listed, as IPUNKNOWN.
        const int32_t protocol = ai->ai_family == AF_INET    ? NETPROTO_IPV4
                                 : ai->ai_family == AF_INET6 ? NETPROTO_IPV6
                                 : ai->ai_family == 0        ? 0
                                                             : NETPROTO_UNKNOWN;
        vm_NewTable(L);
        aux_SetIntegerField(L, "protocol", protocol);
        aux_SetStringField(L, "address", text);
        setIndexedEntry(L, index++);
    }
    return 1;
}

int cmdGetLocalInterfaces(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    net_OpenInterface();
    const uint32_t all = aux_OptFlag(L, 1, 0);
    char *list = sock_GetInterfaceList(all);
    if (!list)
        return ERR_GETIFADDRS;
    vm_NewTable(L);
    int32_t index = 0;
    // The list is one block of zero-terminated strings, name and address in turn, and an empty
    // name ends it. Each pass must step over both strings, or names and addresses would swap
    // places.
    for (const char *p = list; *p;) {
        const char *name = p;
        p += std::strlen(p) + 1;
        const char *address = p;
        p += std::strlen(p) + 1;
        vm_NewTable(L);
        aux_SetStringField(L, "name", name);
        // An IPv6 text contains a colon and a dotted IPv4 text does not, which is enough to tell
        // them apart.
        aux_SetIntegerField(L, "protocol", std::strchr(address, ':') ? NETPROTO_IPV6 : NETPROTO_IPV4);
        aux_SetStringField(L, "address", address);
        setIndexedEntry(L, index++);
    }
    // The loop reads its names and addresses straight from this block, so it can be freed only
    // now.
    std::free(list);
    return 1;
}

int cmdGetMACAddress(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    net_OpenInterface();
    // The text stays "Unknown" if the call writes nothing. Six two-digit groups, five separators
    // and the terminator fill the 18 bytes exactly.
    char text[18] = "Unknown";
    sock_GetMACAddress(text);
    vm_PushCString(L, text);
    return 1;
}

int cmdIsOnline(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, net_IsOnline(L));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Settings

int cmdSetNetworkTimeout(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t ms = aux_CheckInteger(L, 1);
    // Refused before the cast, which would turn -1 into 4294967295 milliseconds.
    if (ms < 0)
        return ERR_WRONGUSAGE;
    net_SetNetworkTimeout(static_cast<uint32_t>(ms));
    return 0;
}

int cmdSetNetworkProtocol(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The value is not checked here. It becomes the protocol of later calls that do not name one,
    // such as OpenConnection or ToIP; open objects are not touched.
    net_SetDefaultProtocol(aux_CheckInteger(L, 1));
    return 0;
}

// GetAttribute of "Clients".
int32_t clientAttribute(VMState *L, int32_t attribute, ObjectId *id)
{
    ClientNode *c;
    // The object is looked up before the attribute is judged, so an unknown id is reported first.
    if (int32_t code = net_FindClient(id, &c))
        return code;
    if (attribute != ATTRADAPTER)
        return ERR_UNKNOWNATTR;
    const PluginBase *adapter = c->connection->adapter;
    // The plugin keeps the address of its module name in an integer word, hence the cast; the word
    // may be zero.
    const char *module = adapter ? reinterpret_cast<const char *>(adapter->words[PLUGWORD_MODULENAME]) : nullptr;
    // Three outcomes: "inbuilt" without an adapter, the module name with one, and an empty string
    // if the adapter has no name.
    vm_PushCString(L, adapter ? (module ? module : "") : "inbuilt");
    return 1;
}

// The row without a name ends the table and must stay last. Several names share the value 0, which
// is harmless because they belong to different commands.
const ConstantRow kConstants[] = {
    {"CLIENT", nullptr, OBJ_CLIENT},
    {"SERVER", nullptr, OBJ_SERVER},
    {"UDPOBJECT", nullptr, OBJ_UDPOBJECT},
    {"ATTRADAPTER", nullptr, ATTRADAPTER},
    {"RECEIVEALL", nullptr, RECEIVEALL},
    {"RECEIVEBYTES", nullptr, RECEIVEBYTES},
    {"RECEIVELINE", nullptr, RECEIVELINE},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_RESPONSE", nullptr, 1},
    {"NETWORKCONNECTION", nullptr, NETWORKCONNECTION},
    {"NETWORKSERVER", nullptr, NETWORKSERVER},
    {"NETWORKUDP", nullptr, NETWORKUDP},
    {"RECEIVEDATA_PACKET", nullptr, 0},
    {"IPAUTO", nullptr, NETPROTO_AUTO},
    {"IPV4", nullptr, NETPROTO_IPV4},
    {"IPV6", nullptr, NETPROTO_IPV6},
    {"IPUNKNOWN", nullptr, NETPROTO_UNKNOWN},
    {"UDPSERVER", nullptr, UDPMODE_SERVER},
    {"UDPCLIENT", nullptr, UDPMODE_CLIENT},
    {"UDPNONE", nullptr, UDPMODE_NONE},
    {nullptr, nullptr, 0},
};

}  // namespace

// The names are what scripts call, so renaming one breaks them. The empty row ends the table; new
// commands go above it.
CommandRow net_Commands[] = {
    {"OpenConnection", cmdOpenConnection},
    {"CloseConnection", cmdCloseConnection},
    {"CreateServer", cmdCreateServer},
    {"CloseServer", cmdCloseServer},
    {"SendData", cmdSendData},
    {"ReceiveData", cmdReceiveData},
    {"GetConnectionIP", cmdGetConnectionIP},
    {"GetConnectionPort", cmdGetConnectionPort},
    {"GetHostName", cmdGetHostName},
    {"ToIP", cmdToIP},
    {"ToHostName", cmdToHostName},
    {"DownloadFile", net_CmdDownloadFile},
    {"UploadFile", net_CmdUploadFile},
    {"SetNetworkTimeout", cmdSetNetworkTimeout},
    {"GetLocalIP", cmdGetLocalIP},
    {"GetLocalPort", cmdGetLocalPort},
    {"CreateUDPObject", cmdCreateUDPObject},
    {"CloseUDPObject", cmdCloseUDPObject},
    {"SendUDPData", cmdSendUDPData},
    {"ReceiveUDPData", cmdReceiveUDPData},
    {"IsOnline", cmdIsOnline},
    {"GetMACAddress", cmdGetMACAddress},
    {"GetConnectionProtocol", cmdGetConnectionProtocol},
    {"GetLocalProtocol", cmdGetLocalProtocol},
    {"SetNetworkProtocol", cmdSetNetworkProtocol},
    {"ResolveHostName", cmdResolveHostName},
    {"GetLocalInterfaces", cmdGetLocalInterfaces},
    {nullptr, nullptr},
};

// Gives outside code access to the table, which is private to this file. It is static, so the
// caller must not free it.
const ConstantRow *net_GetConstants()
{
    return kConstants;
}

// Registers the commands, the library name and then the three object types. It stops at the first
// error and returns its code, without undoing the steps already done.
int32_t net_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, net_Commands, 0);
    if (int32_t code = plr_RegisterLibraryName(net_Commands, "network"))
        return code;
    // The object type is tied to the head of its list. Servers and UDP objects pass no attribute
    // function; clients pass clientAttribute.
    if (int32_t code = obj_RegisterType(OBJ_SERVER, "Servers", net_ListHead(OBJ_SERVER), nullptr, nullptr, nullptr))
        return code;
    if (int32_t code =
            obj_RegisterType(OBJ_CLIENT, "Clients", net_ListHead(OBJ_CLIENT), clientAttribute, nullptr, nullptr))
        return code;
    if (int32_t code =
            obj_RegisterType(OBJ_UDPOBJECT, "UDP Objects", net_ListHead(OBJ_UDPOBJECT), nullptr, nullptr, nullptr))
        return code;
    // Comes last, so it is reached only when the three object types are registered.
    net_RegisterEventHost();
    return 0;
}
