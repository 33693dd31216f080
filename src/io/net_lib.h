// The network library's objects: TCP clients (connections of net_conn.h), listening servers and
// UDP objects, each in its list from its creating command until its close command or shutdown;
// the polls behind the network events; the library settings; and the script library itself.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "io/net.h"
#include "io/net_conn.h"
#include "io/sock.h"

struct VMState;
struct CommandRow;
struct ConstantRow;

struct ClientNode {
    ObjectNode node;            // type OBJ_CLIENT
    NetConnection *connection;
    uint32_t dataPending;       // OnReceiveData raised, not yet answered by ReceiveData
    uint32_t closedReported;    // OnDisconnect raised; stays set
};

struct ServerNode {
    ObjectNode node;            // type OBJ_SERVER
    StreamSocket *socket;       // listening
};

enum UdpMode : int32_t {
    UDPMODE_SERVER = 0,
    UDPMODE_CLIENT = 1,
    UDPMODE_NONE = 2,
};

struct UdpNode {
    ObjectNode node;            // type OBJ_UDPOBJECT
    DatagramSocket *socket;     // fd -1 until the first send of an IPAUTO object
    uint32_t dataPending;
    int32_t mode;               // UdpMode
};

// ---- settings ----

// The protocol used where a command's protocol is absent (NETPROTO_IPV4 at first); stored as given.
void net_SetDefaultProtocol(int32_t protocol);
int32_t net_GetDefaultProtocol();

// Where IsOnline dials. Without a call the environment's MV_ONLINE_PROBE ("host" or "host:port")
// decides, else "example.com" port 80, a public web server. NULL host restores that.
void net_SetOnlineProbe(const char *host, int32_t port);
// 1 when a connection to the probe opens within the network time-out, else 0.
int32_t net_IsOnline(VMState *vm);

// The socket interface is opened once, by the first command that touches the network.
void net_OpenInterface();

// ---- the object lists ----

ClientNode *net_FirstClient();
ServerNode *net_FirstServer();
UdpNode *net_FirstUdp();
// The list head of OBJ_CLIENT, OBJ_SERVER or OBJ_UDPOBJECT, for the object registry.
ObjectNode **net_ListHead(int32_t type);

// 0 with the node, or ERR_FINDARRAY for an automatic id / the library's not-found code with the id
// as number argument.
int32_t net_FindClient(const ObjectId *id, ClientNode **out);
int32_t net_FindServer(const ObjectId *id, ServerNode **out);
int32_t net_FindUdp(const ObjectId *id, UdpNode **out);
// Whether the node is still in its list (a script callback may have closed it).
bool net_ClientAlive(const ClientNode *client);

// New nodes take over what they are given and go to the end of their list; automatic: id 0 and
// the node's address as handle. NULL without memory (nothing taken over).
ClientNode *net_AddClient(int32_t id, uint32_t automatic, NetConnection *connection);
ServerNode *net_AddServer(int32_t id, uint32_t automatic, StreamSocket *socket);
UdpNode *net_AddUdp(int32_t id, uint32_t automatic, DatagramSocket *socket, int32_t mode);

// Unlink the node, drop its pending callbacks, close what it holds, free its data and the node.
void net_FreeClient(VMState *vm, ClientNode *client);
void net_FreeServer(VMState *vm, ServerNode *server);
void net_FreeUdp(VMState *vm, UdpNode *udp);

// ---- the network events ----

// The polls of net.h, in the dispatcher's order: UDP data, accepts, client data, closes.
// Fills the dispatcher's slot; emptied by net_FreeAll.
void net_RegisterEventHost();

// ---- servers and UDP objects ----

// A listening socket for the protocol (NetProtocol; IPAUTO binds each resolved address in turn):
// 0, or an error code with its text set.
int32_t net_CreateServerSocket(const char *host, int32_t port, int32_t backlog, int32_t protocol,
                               StreamSocket **out);
// A UDP socket record in its mode; IPAUTO leaves the socket to the first send. 0 or an error code.
int32_t net_CreateUdpSocket(VMState *vm, const char *host, int32_t port, int32_t mode, int32_t protocol,
                            DatagramSocket **out);
// Sends one datagram (host and port only outside UDPMODE_CLIENT, numeric only): 0 with the count.
int32_t net_SendUdp(UdpNode *udp, const void *data, size_t length, const char *host, int32_t port, size_t *sent);
// One receive that never waits: 0 with the bytes in the socket's buffer (none: *length 0 and an
// empty address), the sender's numeric address (NI_MAXHOST bytes) and port. A maximum below 1, or
// above the buffer, takes the whole 8192-byte buffer.
int32_t net_ReceiveUdp(UdpNode *udp, uint32_t maximum, size_t *length, char *address, int32_t *port);

// ---- the script library ----

extern CommandRow net_Commands[];
const ConstantRow *net_GetConstants();
// Registers the commands, the library name and the three object types (55, 54, 56).
int32_t net_InitLibrary(VMState *vm);
