// The socket layer: non-blocking BSD sockets behind two records (a stream socket with its 8 KB
// receive buffer, a datagram socket), single-attempt transfers that report a status instead of
// raising, the wait primitive, the polling connect, name lookups with their texts, and the
// interface queries. Waiting against the script's network time-out belongs to the connection
// layer (net_conn.h); the polling connect is the one routine here that waits.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct VMState;

// The result of every call here: 0 done, a negative status, or the system's error number
// (an EAI_ code or h_errno value for the lookups that say so).
enum SocketStatusCode : int32_t {
    SOCKSTATUS_OK = 0,
    SOCKSTATUS_TIMEOUT = -1,
    SOCKSTATUS_CLOSED = -2,
    SOCKSTATUS_UNKNOWN = -3,
};
using SocketStatus = int32_t;

// Seconds of the monotonic clock. block: the limit of one wait (negative none, 0 do not wait);
// total: the limit of the whole operation since start (negative none).
struct SocketTimeout {
    double block;
    double total;
    double start;
};

// How the buffered receive reaches a stream.
struct SocketIO {
    void *context;
    SocketStatus (*send)(void *context, const void *data, size_t count, size_t *sent, SocketTimeout *timeout);
    SocketStatus (*receive)(void *context, void *buffer, size_t count, size_t *received, SocketTimeout *timeout);
    const char *(*errorText)(void *context, SocketStatus status);
};

constexpr uint32_t SOCKBUFFER_SIZE = 8192;

// The receive buffer in front of a stream; first == last means empty, and both go back to 0
// whenever the buffer has been consumed.
struct SocketBuffer {
    SocketIO *io;              // NULL for a network adapter's stream
    SocketTimeout *timeout;
    uint32_t first;
    uint32_t last;
    uint8_t data[SOCKBUFFER_SIZE];
};

struct StreamSocket {
    int32_t fd;                // -1 while no socket exists
    SocketIO io;
    SocketBuffer buffer;       // io and timeout point into this record
    SocketTimeout timeout;
    int32_t family;            // 0 not chosen yet, AF_INET or AF_INET6
};

struct DatagramSocket {
    int32_t fd;
    SocketTimeout timeout;
    uint8_t data[SOCKBUFFER_SIZE];  // longer datagrams are cut
    int32_t family;
};

// ---------------------------------------------------------------------------------------------
// Records and descriptors

// A stream record with fd -1 and {-1, -1, 0} time-outs; a family other than 0 makes its socket at
// once. 0, ERR_MEM, or ERR_SOCKET with the system's text as the error argument.
int32_t net_NewSocketRecord(StreamSocket **out, int32_t family);
// A datagram record with fd -1 and zero time-outs; NULL without memory.
DatagramSocket *net_NewDatagramRecord(int32_t family);
void net_FreeSocketRecord(StreamSocket *record);
void net_FreeDatagramRecord(DatagramSocket *record);

// sock_Create on the record's descriptor word; an IPv6 socket never takes IPv4-mapped peers.
SocketStatus net_CreateSocket(int32_t *fd, int32_t family, int32_t type, int32_t protocol);
SocketStatus sock_Create(int32_t *fd, int32_t family, int32_t type, int32_t protocol);
void sock_Destroy(int32_t *fd);
void sock_SetNonBlocking(int32_t fd);
void sock_SetBlocking(int32_t fd);

// Ignores SIGPIPE for the whole process (once); 1.
int32_t sock_Open();
// The process-wide flag that the network commands set after their first sock_Open.
uint32_t sock_IsOpened();
void sock_SetOpened(uint32_t on);

// ---------------------------------------------------------------------------------------------
// Waiting

enum SockWaitMask : uint32_t {
    SOCKWAIT_READ = 1,
    SOCKWAIT_WRITE = 2,
    SOCKWAIT_CONNECT = 3,
};
// 0 ready, -1 nothing within the time allowed (at once for a block of 0), -2 a failed connect
// (mask 3), or errno.
SocketStatus sock_WaitFd(int32_t fd, uint32_t mask, const SocketTimeout *timeout);
// The time still allowed in seconds, -1 for no limit.
double sock_TimeoutRetry(const SocketTimeout *timeout);
double sock_TimeoutGet(const SocketTimeout *timeout);
void sock_TimeoutStart(SocketTimeout *timeout);

// ---------------------------------------------------------------------------------------------
// Connecting, binding, accepting

// Connects, letting events run between 10 ms polls. A limit of 0 ms means no limit: only an event
// step that ends the wait (its code in *eventCode, -1 returned) or the peer's answer stops it.
SocketStatus sock_ConnectPolling(VMState *vm, StreamSocket *record, const sockaddr *address, socklen_t length,
                                 uint32_t milliseconds, uint32_t *eventCode);
SocketStatus sock_Connect(int32_t fd, const sockaddr *address, socklen_t length, const SocketTimeout *timeout);
SocketStatus sock_Bind(int32_t fd, const sockaddr *address, socklen_t length);
SocketStatus sock_Listen(int32_t fd, int32_t backlog);
SocketStatus sock_Shutdown(int32_t fd, int32_t how);
// The accepted descriptor is non-blocking and closed on exec.
SocketStatus sock_Accept(int32_t fd, int32_t *accepted, sockaddr *address, socklen_t *length,
                         const SocketTimeout *timeout);

// ---------------------------------------------------------------------------------------------
// Transfers: one attempt each (a would-block waits as the time-out allows, which in use is not)

SocketStatus sock_Send(int32_t fd, const void *data, size_t count, size_t *sent, const SocketTimeout *timeout);
SocketStatus sock_SendTo(int32_t fd, const void *data, size_t count, size_t *sent, const sockaddr *address,
                         socklen_t length, const SocketTimeout *timeout);
SocketStatus sock_Recv(int32_t fd, void *buffer, size_t count, size_t *received, const SocketTimeout *timeout);
SocketStatus sock_RecvFrom(int32_t fd, void *buffer, size_t count, size_t *received, sockaddr *address,
                           socklen_t *length, const SocketTimeout *timeout);
// 0 data waiting, -2 closed, -1 nothing there, or errno; consumes nothing.
SocketStatus sock_Peek(int32_t fd, const SocketTimeout *timeout, uint32_t datagram);

// The SocketIO entries of a stream record (context: the StreamSocket).
SocketStatus sock_StreamSend(void *context, const void *data, size_t count, size_t *sent, SocketTimeout *timeout);
SocketStatus sock_StreamRecv(void *context, void *buffer, size_t count, size_t *received, SocketTimeout *timeout);

// ---------------------------------------------------------------------------------------------
// Texts

const char *sock_StatusText(SocketStatus status);
const char *sock_ErrorText(SocketStatus status);
const char *sock_IOErrorText(void *context, SocketStatus status);
const char *sock_HostErrorText(SocketStatus status);
const char *sock_GaiErrorText(int32_t code);

// ---------------------------------------------------------------------------------------------
// Address lists and host lookups

// Tries every address of host and service in order until one connects or the time is spent;
// *family gets the family last tried. A lookup failure sets *lookupFailed and returns its EAI_ code.
SocketStatus net_ConnectAddressList(VMState *vm, StreamSocket *record, int32_t *family, const char *host,
                                    const char *service, uint32_t milliseconds, const addrinfo *hints,
                                    uint32_t *lookupFailed, uint32_t *eventCode);
// Binds to the first address that takes it; host "*" is any address, no service is "0".
SocketStatus net_BindAddressList(int32_t *fd, int32_t *family, const char *host, const char *service,
                                 const addrinfo *hints, uint32_t *lookupFailed);
// A listening stream record: 0; ERR_SOCKET with the text as the error argument and *lookupFailed
// 1 after a bind or listen failure; the record's own failure with the flag left 0.
int32_t net_OpenServerSocket(StreamSocket **out, const char *host, const char *service, int32_t backlog,
                             int32_t family, uint32_t *lookupFailed);

// IPv4 lookups of the legacy resolver: 0 with the entry, h_errno, errno or -3.
SocketStatus net_ResolveHost(const char *text, hostent **entry);
SocketStatus sock_GetHostByName(const char *name, hostent **entry);
SocketStatus sock_GetHostByAddr(const void *address, socklen_t length, hostent **entry);

// ---------------------------------------------------------------------------------------------
// Platform queries

// {interface name, address text} NUL-terminated pairs ended by an empty text; free() it. Loopback
// interfaces never, link-local addresses only with includeAll. NULL when the query fails.
char *sock_GetInterfaceList(uint32_t includeAll);
// The first non-loopback interface's hardware address as "XX:XX:XX:XX:XX:XX" into out (18 bytes);
// out is left alone when none qualifies.
void sock_GetMACAddress(char *out);
