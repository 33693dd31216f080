// The binary interface between the player and network-adapter plug-ins (capability
// PLUGINCAPS_NETWORKADAPTER): the entry words of a plug-in's base, the tag list OpenConnection
// receives, the form parts handed to it, and the codes of the data calls. Plug-ins are built
// against this header (it is valid C too), so every word that can hold a pointer is pointer-sized.
#ifndef MV_NET_CONN_ABI_H
#define MV_NET_CONN_ABI_H

#include <stddef.h>
#include <stdint.h>

struct FileHandle;

// Entry words of a network adapter's PluginBase.
enum NetAdapterWord {
    PLUGWORD_NET_OPENCONNECTION = 231,
    PLUGWORD_NET_CLOSECONNECTION = 232,
    PLUGWORD_NET_GETCONNECTIONINFO = 233,
    PLUGWORD_NET_RECEIVEDATA = 234,
    PLUGWORD_NET_SENDDATA = 235,
};

// {tag, value} pairs ended by tag 0.
typedef struct NetTag {
    uintptr_t tag;
    uintptr_t value;
} NetTag;

// The tags of OpenConnection, in the order the player writes them.
enum NetOpenTag {
    NETTAG_END = 0,
    NETTAG_SSL = 1,              // 1 when TLS was asked for
    NETTAG_TIMEOUT = 2,          // the network time-out in milliseconds
    NETTAG_HANDLESPROTOCOL = 4,  // uint32_t *: the adapter stores non-zero when it speaks the protocol itself
    NETTAG_VERBOSE = 15,
    NETTAG_URL = 3,              // text
    NETTAG_UPLOAD = 5,
    NETTAG_REDIRECT = 9,
    NETTAG_FTPASCII = 10,
    NETTAG_FAIL404 = 19,
    NETTAG_ENCODEDURL = 20,
    NETTAG_POSTDATA = 16,        // pointer to the data
    NETTAG_POSTSIZE = 17,        // uint64_t *
    NETTAG_POSTTYPE = 18,        // text
    NETTAG_FORMPARTS = 11,       // the first AdapterFormPart
    NETTAG_UPLOADSIZE = 6,       // uint64_t *
    NETTAG_USER = 7,
    NETTAG_PASSWORD = 8,
    NETTAG_PROXY = 12,
    NETTAG_USERAGENT = 13,
    NETTAG_HEADERS = 14,
    NETTAG_USERTAGS = 21,        // the script's UserTag list
};

// The tags of GetConnectionInfo: what each value points to is filled in.
enum NetInfoTag {
    NETINFO_LOCALADDRESS = 1,    // char[256]
    NETINFO_LOCALPORT = 2,       // int32_t
    NETINFO_REMOTEADDRESS = 3,   // char[256]
    NETINFO_REMOTEPORT = 4,      // int32_t
    NETINFO_DOWNLOADSIZE = 5,    // uint64_t
    NETINFO_UPLOADSIZE = 7,      // uint64_t
    NETINFO_UPLOADED = 8,        // uint64_t
};
enum { NETINFO_ADDRESS_SIZE = 256 };

// One part of a multipart upload as adapters see it. The name comes before the content type,
// unlike the player's own form parts.
typedef struct AdapterFormPart {
    struct AdapterFormPart *next;
    const char *name;
    const char *contentType;   // NULL for plain values
    const char *fileName;      // NULL for plain values
    const void *data;          // NULL for a file part
    struct FileHandle *file;   // NULL for a data part
    uint64_t size;
} AdapterFormPart;

// The entry points. ReceiveData: 0, 1422 nothing available now, 1423 the peer closed, or an
// error code; SendData: 0, 1623 nothing could be sent now, or an error code. The last argument
// of both is 0.
typedef void *(*NetAdapterOpenFn)(const char *host, int32_t port, NetTag *tags);
typedef void (*NetAdapterCloseFn)(void *handle);
typedef int32_t (*NetAdapterInfoFn)(void *handle, NetTag *tags);
typedef int32_t (*NetAdapterReceiveFn)(void *handle, void *buffer, int32_t size, int32_t *received, uintptr_t zero);
typedef int32_t (*NetAdapterSendFn)(void *handle, const void *data, int32_t size, int32_t *sent, uintptr_t zero);

#endif
