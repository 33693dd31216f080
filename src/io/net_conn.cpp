// Opening and closing connections: the network adapters of a loader list first, then the
// built-in sockets; the hold that keeps a connection alive while an engine works on it; the
// facts about its two ends.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "io/net_conn.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

// Read at every open, by the built-in connect and by the adapters' time-out tag, so a change
// applies from the next connection on.
uint32_t g_networkTimeout = 10000;
// An empty table (init NULL) stands for the plug-in host's walk; tryAdapters makes that choice
// anew at each open.
FileAdapterWalk g_walk = {};

bool endRequested()
{
    return __atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE) != 0;
}

template <typename Fn>
Fn adapterEntry(const PluginBase *base, uint32_t word)
{
    // An entry word of 0 becomes a NULL function pointer, so callers test the result before they
    // call it.
    return reinterpret_cast<Fn>(base->words[word]);
}

// c->adapter decides who owns the handle, so this is for connections whose open succeeded. A
// built-in connection has no adapterBuffer, and deleting NULL does nothing.
void freeConnection(NetConnection *c)
{
    if (c->adapter) {
        if (auto close = adapterEntry<NetAdapterCloseFn>(c->adapter, PLUGWORD_NET_CLOSECONNECTION))
            close(c->handle);
    } else {
        net_FreeSocketRecord(static_cast<StreamSocket *>(c->handle));
    }
    delete c->adapterBuffer;
    delete c;
}

// Frees only the nodes: the names, data and file handles still belong to the caller's FormPart
// list.
void freeFormCopies(AdapterFormPart *p)
{
    while (p) {
        AdapterFormPart *next = p->next;
        delete p;
        p = next;
    }
}

// The adapters' copy of a form-part list; false without memory (nothing left allocated).
bool copyFormParts(const FormPart *parts, AdapterFormPart **out)
{
    *out = nullptr;
    // tail points at the pointer to fill next, first the list head and then each node's next, so
    // the copy keeps the order of the parts without a special case for the first.
    AdapterFormPart **tail = out;
    for (const FormPart *p = parts; p; p = p->next) {
        auto *a = new (std::nothrow) AdapterFormPart{nullptr, p->name, p->contentType, p->fileName, p->data, p->file,
                                                     p->size};
        if (!a) {
            freeFormCopies(*out);
            *out = nullptr;
            return false;
        }
        *tail = a;
        tail = &a->next;
    }
    return true;
}

// What the tag list points at must outlive the adapter's OpenConnection call.
struct OpenTagData {
    // add does not check for room. At most 20 entries are written: 4 fixed, 6 with a URL, 3 for
    // post data, 5 texts, the user tags and the end tag. New tags must stay within 32.
    NetTag tags[32];
    uint32_t count = 0;
    // Sizes travel as pointers to 64-bit values, because a tag value is only pointer-sized.
    // TransferOptions keeps the post size in 32 bits, so it needs this wider copy to point at.
    uint64_t postSize = 0;
    uint64_t uploadSize = 0;
    void add(uintptr_t tag, uintptr_t value) { tags[count++] = NetTag{tag, value}; }
    void addText(uintptr_t tag, const char *text)
    {
        // An absent text leaves its tag out altogether, so an adapter does not see a tag with a
        // NULL text.
        if (text)
            add(tag, reinterpret_cast<uintptr_t>(text));
    }
};

void buildOpenTags(OpenTagData *t, NetConnection *c, const TransferOptions *o, uint32_t flags, UserTag *userTags,
                   AdapterFormPart *parts)
{
    const bool upload = flags & NETOPEN_UPLOAD;
    t->add(NETTAG_SSL, (flags & NETOPEN_SSL) ? 1 : 0);
    t->add(NETTAG_TIMEOUT, g_networkTimeout);
    // The adapter writes straight into the connection, which is why the connection must exist
    // before the adapters are tried.
    t->add(NETTAG_HANDLESPROTOCOL, reinterpret_cast<uintptr_t>(&c->adapterHandlesProtocol));
    t->add(NETTAG_VERBOSE, (flags & NETOPEN_VERBOSE) ? 1 : 0);
    if (o && o->url) {
        t->add(NETTAG_URL, reinterpret_cast<uintptr_t>(o->url));
        t->add(NETTAG_UPLOAD, upload ? 1 : 0);
        t->add(NETTAG_REDIRECT, (flags & NETOPEN_REDIRECT) ? 1 : 0);
        t->add(NETTAG_FTPASCII, (flags & NETOPEN_FTPASCII) ? 1 : 0);
        t->add(NETTAG_FAIL404, (flags & NETOPEN_FAIL404) ? 1 : 0);
        t->add(NETTAG_ENCODEDURL, (flags & NETOPEN_ENCODEDURL) ? 1 : 0);
    }
    if (o) {
        // An upload wins over post data: with both given, only the upload's tags are sent.
        if (!upload && o->postData) {
            t->postSize = o->postSize;
            t->add(NETTAG_POSTDATA, reinterpret_cast<uintptr_t>(o->postData));
            t->add(NETTAG_POSTSIZE, reinterpret_cast<uintptr_t>(&t->postSize));
            t->addText(NETTAG_POSTTYPE, o->contentType);
        }
        // Form parts carry their own sizes, so the total goes out only for an upload without
        // parts.
        if (upload && parts) {
            t->add(NETTAG_FORMPARTS, reinterpret_cast<uintptr_t>(parts));
        } else if (upload) {
            t->uploadSize = o->uploadSize;
            t->add(NETTAG_UPLOADSIZE, reinterpret_cast<uintptr_t>(&t->uploadSize));
        }
        t->addText(NETTAG_USER, o->user);
        t->addText(NETTAG_PASSWORD, o->password);
        t->addText(NETTAG_PROXY, o->proxy);
        t->addText(NETTAG_USERAGENT, o->userAgent);
        t->addText(NETTAG_HEADERS, o->headers);
    }
    if (userTags)
        t->add(NETTAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags));
    t->add(NETTAG_END, 0);
}

// Offers the connection to the adapters of the list in order: 0 with c->adapter set when one took
// it, 0 with none, or ERR_MEM.
int32_t tryAdapters(NetConnection *c, const char *host, int32_t port, const char *list, UserTag *userTags,
                    const TransferOptions *options, uint32_t flags)
{
    // An adapter would need the size in advance, and an upload without parts whose size is unknown
    // has none to give; it is left to the built-in sockets.
    if ((flags & NETOPEN_UPLOAD) && options && !options->parts && options->uploadSize == UINT64_MAX)
        return 0;
    const FileAdapterWalk walk = g_walk.init ? g_walk : FileAdapterWalk{plug_InitLoaderSelection, plug_NextLoader};
    LoaderSelection sel;
    walk.init(&sel, list, PLUGINCAPS_NETWORKADAPTER, 1);
    for (uint32_t kind; (kind = walk.next(&sel)) != LOADER_EXHAUSTED;) {
        if (kind != LOADER_PLUGIN || !sel.current || !sel.current->base)
            continue;
        PluginBase *base = sel.current->base;
        auto open = adapterEntry<NetAdapterOpenFn>(base, PLUGWORD_NET_OPENCONNECTION);
        if (!open)
            continue;
        AdapterFormPart *parts = nullptr;
        // Running out of memory ends the whole open instead of moving on to the next adapter.
        if (options && (flags & NETOPEN_UPLOAD) && !copyFormParts(options->parts, &parts))
            return ERR_MEM;
        // Built afresh for each adapter, so the count starts at 0 and nothing an earlier adapter
        // changed in the list is carried over.
        OpenTagData tags;
        buildOpenTags(&tags, c, options, flags, userTags, parts);
        void *handle = open(host, port, tags.tags);
        // The copies go as soon as the call returns, whether or not it succeeded, so an adapter
        // may not keep pointers to these nodes.
        freeFormCopies(parts);
        if (handle) {
            c->adapterBuffer = new (std::nothrow) SocketBuffer{};
            if (!c->adapterBuffer) {
                // c->adapter is not set yet and the caller only deletes the connection, so the new
                // handle has to be closed here.
                if (auto close = adapterEntry<NetAdapterCloseFn>(base, PLUGWORD_NET_CLOSECONNECTION))
                    close(handle);
                return ERR_MEM;
            }
            c->adapter = base;
            c->handle = handle;
            return 0;
        }
    }
    return 0;
}

int32_t openBuiltIn(VMState *vm, NetConnection *c, const char *host, int32_t port, int32_t protocol)
{
    // NETPROTO_AUTO and any other value leave the family open, so the lookup may return addresses
    // of both.
    const int32_t family = protocol == NETPROTO_IPV4 ? AF_INET : protocol == NETPROTO_IPV6 ? AF_INET6 : AF_UNSPEC;
    // Enough for any int32_t: the longest, "-2147483648", takes 11 characters and the ending zero.
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    StreamSocket *s;
    if (int32_t rc = net_NewSocketRecord(&s, family))
        return rc;
    s->timeout.block = 0;
    s->timeout.total = 0;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    int32_t chosen = family;
    uint32_t lookupFailed = 0, eventCode = 0;
    const SocketStatus st =
        net_ConnectAddressList(vm, s, &chosen, host, service, g_networkTimeout, &hints, &lookupFailed, &eventCode);
    if (st == 0) {
        c->handle = s;
        return 0;
    }
    net_FreeSocketRecord(s);
    // A wait cut short by an event or an End is not a socket failure, so no error text is set for
    // it.
    const bool ended = eventCode != 0 || endRequested();
    // lookupFailed tells which set of codes st belongs to: those of the name lookup or those of
    // the sockets.
    if (!ended)
        err_SetStringArg(lookupFailed ? sock_GaiErrorText(st) : sock_ErrorText(st));
    // An End comes before the event's own code, and both come before the general socket error.
    if (endRequested())
        return ERR_USERABORT;
    if (eventCode != 0)
        return static_cast<int32_t>(eventCode);
    return ERR_SOCKET;
}

}  // namespace

void net_SetNetworkTimeout(uint32_t milliseconds)
{
    g_networkTimeout = milliseconds;
}

uint32_t net_GetNetworkTimeout()
{
    return g_networkTimeout;
}

void net_SetAdapterWalk(const FileAdapterWalk *walk)
{
    // The table is copied, so the caller's need not outlive the call.
    g_walk = walk ? *walk : FileAdapterWalk{};
}

int32_t net_WaitStep(VMState *vm, uint32_t *code)
{
    *code = 0;
    if (!aux_HandleEvents(vm, 2, nullptr, code))
        return 0;
    // The pump can stop the wait with code 0. Without an End the result is then 1 with *code 0, so
    // callers must test the return value and not just the code.
    if (*code == 0 && endRequested())
        *code = ERR_USERABORT;
    return 1;
}

int32_t net_OpenConnection(VMState *vm, const char *host, int32_t port, int32_t protocol, const char *adapterList,
                           UserTag *userTags, const TransferOptions *options, uint32_t flags, NetConnection **out)
{
    *out = nullptr;
    auto *c = new (std::nothrow) NetConnection{};
    if (!c)
        return ERR_MEM;
    // Zero initialisation is not enough here, since "none" is -1 for registry references.
    c->progressFunction = -1;
    c->progressUserdata = -1;
    if (int32_t rc = tryAdapters(c, host, port, adapterList, userTags, options, flags)) {
        // A plain delete is enough on the failure paths: tryAdapters and openBuiltIn leave no
        // handle or buffer behind when they fail.
        delete c;
        return rc;
    }
    if (!c->adapter) {
        // The built-in sockets are a fallback that the loader list must permit; a list without
        // them fails here when no adapter took the connection.
        if (!plug_LoaderListAllows(adapterList, "inbuilt", 0)) {
            delete c;
            err_SetStringArg("connection refused");
            return ERR_SOCKET;
        }
        if (int32_t rc = openBuiltIn(vm, c, host, port, protocol)) {
            delete c;
            return rc;
        }
    }
    *out = c;
    return 0;
}

int32_t net_AcceptedConnection(int32_t fd, int32_t family, NetConnection **out)
{
    *out = nullptr;
    StreamSocket *s = nullptr;
    auto *c = new (std::nothrow) NetConnection{};
    // The descriptor belongs to this function from the call on. If either allocation fails it is
    // closed here, and the caller must not close it again.
    if (!c || net_NewSocketRecord(&s, 0) != 0) {
        delete c;
        sock_Destroy(&fd);
        return ERR_MEM;
    }
    s->fd = fd;
    s->family = family;
    s->timeout.block = 0;
    s->timeout.total = 0;
    c->handle = s;
    c->progressFunction = -1;
    c->progressUserdata = -1;
    *out = c;
    return 0;
}

void net_CloseConnection(NetConnection *connection)
{
    if (!connection)
        return;
    // Closing twice while held just sets the mark again. Once the connection is freed, the pointer
    // must not be used.
    if (connection->holds > 0) {
        connection->closed = 1;
        return;
    }
    freeConnection(connection);
}

void net_HoldConnection(NetConnection *connection)
{
    connection->holds++;
}

void net_ReleaseConnection(NetConnection *connection)
{
    // Holds nest: with two holds and a close in between, the first release leaves 1 and keeps the
    // connection, the second reaches 0 and frees it. Without a close it stays open at 0. Callers
    // must not touch it after their release unless they know it was not closed.
    if (--connection->holds == 0 && connection->closed)
        freeConnection(connection);
}

StreamSocket *net_ConnectionSocket(NetConnection *connection)
{
    return connection->adapter ? nullptr : static_cast<StreamSocket *>(connection->handle);
}

int32_t net_SocketInfo(VMState *vm, int32_t fd, int32_t family, int32_t what, uint32_t local)
{
    // The protocol comes from the family alone, so this answer needs no system call and cannot
    // fail.
    if (what != 'i' && what != 'p') {
        const int32_t proto = family == AF_INET    ? NETPROTO_IPV4
                              : family == AF_INET6 ? NETPROTO_IPV6
                              : family == 0        ? 0
                                                   : NETPROTO_UNKNOWN;
        vm_PushNumber(vm, proto);
        return 1;
    }
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int r = local ? getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len)
                        : getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (r < 0) {
        err_SetStringArg(sock_ErrorText(errno));
        return ERR_SOCKET;
    }
    // Room for the longest plain IPv6 text (45 characters) and for "65535", each with its ending
    // zero. A longer result makes getnameinfo fail instead of overrunning the buffer.
    char host[46], port[6];
    // The numeric flags keep this to formatting, with no name lookup that could block. Its errors
    // are lookup codes and not errno, hence the other text function below.
    if (int rc = getnameinfo(reinterpret_cast<sockaddr *>(&a), len, host, sizeof host, port, sizeof port,
                             NI_NUMERICHOST | NI_NUMERICSERV)) {
        err_SetStringArg(sock_GaiErrorText(rc));
        return ERR_SOCKET;
    }
    if (what == 'i')
        vm_PushCString(vm, host);
    else
        vm_PushNumber(vm, std::atoi(port));
    return 1;
}

int32_t net_AdapterInfo(VMState *vm, uintptr_t addressTag, uintptr_t portTag, NetConnection *connection,
                        int32_t what)
{
    // An adapter may lack this entry; the address then comes out as an empty string and the port
    // as 0.
    auto info = adapterEntry<NetAdapterInfoFn>(connection->adapter, PLUGWORD_NET_GETCONNECTIONINFO);
    if (what == 'i') {
        char text[NETINFO_ADDRESS_SIZE] = "";
        NetTag tags[2] = {{addressTag, reinterpret_cast<uintptr_t>(text)}, {NETTAG_END, 0}};
        if (info) {
            if (int32_t rc = info(connection->handle, tags))
                return rc;
        }
        // Ends the text even when the adapter filled all 256 bytes.
        text[sizeof text - 1] = 0;
        vm_PushCString(vm, text);
        return 1;
    }
    if (what == 'p') {
        int32_t port = 0;
        NetTag tags[2] = {{portTag, reinterpret_cast<uintptr_t>(&port)}, {NETTAG_END, 0}};
        if (info) {
            if (int32_t rc = info(connection->handle, tags))
                return rc;
        }
        vm_PushNumber(vm, port);
        return 1;
    }
    // Adapters are not asked for the protocol: the answer is 0, the value of NETPROTO_AUTO.
    vm_PushNumber(vm, 0);
    return 1;
}
