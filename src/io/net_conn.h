// Connections: one outgoing or accepted TCP stream served by the built-in sockets or by a
// network-adapter plug-in, with the one receive engine every reader uses, the send engine, the
// script callbacks of both, and the facts about a connection's two ends.
#pragma once

#include <cstdint>

#include "core/files/file.h"
#include "core/os/os.h"
#include "io/net_conn_abi.h"
#include "io/sock.h"
#include "vm/vm.h"

struct VMState;
struct PluginBase;
struct UserTag;

struct NetConnection {
    PluginBase *adapter;          // the network adapter serving the connection, NULL for the sockets
    void *handle;                 // the adapter's handle, or the StreamSocket
    SocketBuffer *adapterBuffer;  // adapter connections only
    int32_t progressFunction;     // registry reference, -1 for none
    uint64_t progressCount;
    uint64_t progressTotal;
    int32_t progressUserdata;     // registry reference, -1 for none
    int32_t progressAction;
    uint32_t noEventPolling;      // the caller lets events run itself
    uint32_t adapterHandlesProtocol;
    int32_t lastAction;
    uint64_t lastCount;
    uint64_t lastTotal;
    // A script callback may close the connection an engine is working on: the engines hold it,
    // and a close while it is held only marks it; the last release frees it.
    uint32_t holds;
    uint32_t closed;
};

// One part of a multipart upload (one allocation with its texts; freed by the transfer driver).
struct FormPart {
    FormPart *next;
    char *contentType;   // NULL for a plain value
    char *name;
    char *fileName;      // NULL for a plain value
    void *data;          // a copy of the value, NULL for a file part
    FileHandle *file;    // open for reading, NULL for a value part
    uint64_t size;
};

// What a transfer hands to the open; plain connections pass none. Absent texts are NULL.
struct TransferOptions {
    const char *url;
    const char *user;
    const char *password;
    const char *proxy;
    const char *userAgent;
    const char *headers;
    const void *postData;
    const char *contentType;
    uint32_t postSize;
    uint64_t uploadSize;  // UINT64_MAX when unknown
    FormPart *parts;
};

enum NetOpenFlag : uint32_t {
    NETOPEN_SSL = 1,
    NETOPEN_REDIRECT = 2,
    NETOPEN_UPLOAD = 4,
    NETOPEN_FTPASCII = 8,
    NETOPEN_VERBOSE = 16,
    NETOPEN_FAIL404 = 32,
    NETOPEN_ENCODEDURL = 64,
};

enum NetProtocol : int32_t {
    NETPROTO_AUTO = 0,
    NETPROTO_IPV4 = 1,
    NETPROTO_IPV6 = 2,
    NETPROTO_UNKNOWN = 3,
};

enum ReceiveMode : int32_t {
    RECEIVEALL = 0,
    RECEIVEBYTES = 1,
    RECEIVELINE = 2,
};

// Stack indices of a data callback's function and of its userdata (0 for none).
struct DataCallbackRef {
    int32_t function;
    int32_t userdata;
};

// What a stepped caller (a transfer) keeps between its steps: the bytes received so far (where the
// next ones go in its buffer), the size of its growable buffer, whether the receive completed, and
// the inactivity clock, which must run across steps that each find no data.
struct NetReceiveStep {
    uint64_t received;
    uint64_t bufferSize;
    uint32_t done;
    uint32_t clockRunning;
    TimeVal lastData;
};

// The script's network time-out in milliseconds (10000 at first); 0 means no limit.
void net_SetNetworkTimeout(uint32_t milliseconds);
uint32_t net_GetNetworkTimeout();

// How the open walks the network adapters of a loader list: the plug-in host's walk unless another
// is installed (tests install a table of their own); NULL restores the host's.
void net_SetAdapterWalk(const FileAdapterWalk *walk);

// The event step of every network wait: lets events run, and says 1 when the wait must end,
// with the pump's code, or ERR_USERABORT for an End requested meanwhile, in *code.
int32_t net_WaitStep(VMState *vm, uint32_t *code);

// Opens a connection (protocol: NetProtocol; adapterList: a loader list, NULL or "" the default;
// flags: NetOpenFlag bits). 0, or an error code with nothing left allocated.
int32_t net_OpenConnection(VMState *vm, const char *host, int32_t port, int32_t protocol, const char *adapterList,
                           UserTag *userTags, const TransferOptions *options, uint32_t flags, NetConnection **out);
// A built-in connection around a descriptor a server accepted (non-blocking, zero time-outs, the
// server's family). 0, or ERR_MEM with the descriptor closed.
int32_t net_AcceptedConnection(int32_t fd, int32_t family, NetConnection **out);
// Closes and frees, or, while an engine holds the connection, marks it closed for the last release.
void net_CloseConnection(NetConnection *connection);
void net_HoldConnection(NetConnection *connection);
void net_ReleaseConnection(NetConnection *connection);
// Keeps the connection alive while an engine works on it, whatever a callback does to it.
struct NetConnectionHold {
    NetConnection *c;
    explicit NetConnectionHold(NetConnection *connection) : c(connection) { net_HoldConnection(c); }
    ~NetConnectionHold() { net_ReleaseConnection(c); }
    NetConnectionHold(const NetConnectionHold &) = delete;
    NetConnectionHold &operator=(const NetConnectionHold &) = delete;
};
// An End asked for while an engine waits (the word the interpreter watches).
inline bool net_EndRequested()
{
    return __atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE) != 0;
}
// The stream of a built-in connection, NULL for an adapter's.
StreamSocket *net_ConnectionSocket(NetConnection *connection);

// The receive engine. The sink is the file, the buffer (fixed, or *growable when that is given,
// replaced as it grows; *capacity is its size), the data callback, or else the script's result
// string. Returns 0, an error code, or 3 after pushing (data, count, done) for the string sink.
int32_t net_Receive(VMState *vm, NetConnection *connection, NetReceiveStep *step, int32_t mode, uint64_t count,
                    uint32_t wait, uint8_t *buffer, uint8_t **growable, uint64_t *capacity, FileHandle *file,
                    uint64_t *received, const DataCallbackRef *callback);

// Sends the block in pieces; the last status (or an adapter's code) with the bytes sent and the
// code a progress report or the event step raised.
SocketStatus net_SendAll(VMState *vm, NetConnection *connection, uint32_t returnEarly, const void *data,
                         uint64_t length, uint64_t *sent, uint32_t *callbackCode);
int32_t net_Send(VMState *vm, NetConnection *connection, const void *data, uint64_t length);

int32_t net_CallProgressCallback(VMState *vm, NetConnection *connection);
int32_t net_CallDataCallback(VMState *vm, const DataCallbackRef *callback, const void *data, uint64_t size,
                             uint64_t total);

// Pushes one fact of a socket: what 'i' the address, 'p' the port, else the protocol. 1 or ERR_SOCKET.
int32_t net_SocketInfo(VMState *vm, int32_t fd, int32_t family, int32_t what, uint32_t local);
// The same through an adapter's GetConnectionInfo; its code is returned as it is.
int32_t net_AdapterInfo(VMState *vm, uintptr_t addressTag, uintptr_t portTag, NetConnection *connection,
                        int32_t what);
