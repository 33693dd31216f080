/* A network adapter: it reports every OpenConnection with its tags (one line each, in order),
 * takes connections to the host TAKE_HOST and refuses others (NULL passes the open on), serves
 * one line, then "nothing now" (1422), then the peer's close (1423), accepts every byte sent,
 * and fills the four connection facts. */
#include <stdio.h>
#include <string.h>

#include "io/net_conn_abi.h"
#include "plugins/mvp_plugin.h"
#include "report.h"

#ifndef TAKE_HOST
#define TAKE_HOST "adapter.test"
#endif

/* Both are return codes, not byte counts: mvp_ReceiveData leaves *received at 0 with either of
   them. */
enum { RECV_NOTHING = 1422, RECV_CLOSED = 1423 };

/* Its address is the handle of an accepted connection; the value itself is not read. */
static int g_handle;
/* Receives answered since the last accepted open. One counter serves the whole plug-in, so the
   sequence of answers fits one connection at a time. */
static int g_receives;

/* "what number", or "what number number" when second is not NULL. */
static void reportNumbers(const char *what, uintptr_t a, const uintptr_t *second)
{
    char line[128];
    if (second)
        snprintf(line, sizeof line, "%s %lu %lu", what, (unsigned long)a, (unsigned long)*second);
    else
        snprintf(line, sizeof line, "%s %lu", what, (unsigned long)a);
    report(line, MVP_MODULE);
}

void *mvp_OpenConnection(const char *host, int32_t port, NetTag *tags);
void *mvp_OpenConnection(const char *host, int32_t port, NetTag *tags)
{
    NetTag *t;
    report(host, MVP_MODULE);
    reportNumbers("port", (uintptr_t)port, NULL);
    /* The list must end in NETTAG_END, and tags must not be NULL: the loop reads the first entry
       before it tests anything. */
    for (t = tags; t->tag != NETTAG_END; t++) {
        /* Numbers as they are; a pointer as "pointer" once it was written through. */
        if (t->tag == NETTAG_HANDLESPROTOCOL) {
            *(uint32_t *)t->value = 0;
            reportNumbers("pointer", t->tag, NULL);
        } else if (t->tag == NETTAG_USERTAGS) {
            /* Nothing is written through this pointer. Its address can differ from run to run, so
               the report gets the tag number alone. */
            reportNumbers("pointer", t->tag, NULL);
        } else {
            reportNumbers("tag", t->tag, &t->value);
        }
    }
    /* sizeof does not read through t. A tag value narrower or wider than a pointer would add a
       line to the report and so break an exact comparison of it. */
    if (sizeof t->value != sizeof(void *))
        report("narrow", MVP_MODULE);
    /* The refusal comes after the reports, so an adapter that says no has still recorded what it
       was offered. */
    if (strcmp(host, TAKE_HOST) != 0)
        return NULL;
    /* A new connection starts again with the text line. */
    g_receives = 0;
    return &g_handle;
}

void mvp_CloseConnection(void *handle);
void mvp_CloseConnection(void *handle)
{
    /* A handle that mvp_OpenConnection did not give out shows up in the report as "close foreign". */
    report(handle == &g_handle ? "close" : "close foreign", MVP_MODULE);
}

int32_t mvp_GetConnectionInfo(void *handle, NetTag *tags);
int32_t mvp_GetConnectionInfo(void *handle, NetTag *tags)
{
    NetTag *t;
    (void)handle;
    /* Tags are served in list order up to the first unknown one, which ends the call with 1055;
       facts already filled in stay written. */
    for (t = tags; t->tag != NETTAG_END; t++) {
        switch (t->tag) {
        case NETINFO_LOCALADDRESS:
            strcpy((char *)t->value, "10.9.8.7");
            break;
        case NETINFO_LOCALPORT:
            *(int32_t *)t->value = 4001;
            break;
        case NETINFO_REMOTEADDRESS:
            strcpy((char *)t->value, "peer.adapter.test");
            break;
        case NETINFO_REMOTEPORT:
            *(int32_t *)t->value = 4002;
            break;
        default:
            return 1055;
        }
    }
    return 0;
}

int32_t mvp_ReceiveData(void *handle, void *buffer, int32_t size, int32_t *received, uintptr_t zero);
int32_t mvp_ReceiveData(void *handle, void *buffer, int32_t size, int32_t *received, uintptr_t zero)
{
    static const char line[] = "from adapter\r\n";
    (void)handle;
    *received = 0;
    /* sizeof line counts the NUL, so a buffer needs 15 bytes although 14 are delivered. A call
       refused here does not advance g_receives. */
    if (zero != 0 || size < (int32_t)sizeof line)
        return 1055;
    switch (g_receives++) {
    case 0:
        /* Copies 14 bytes, CR and LF included but not the NUL: the receiver has to go by
           *received. */
        memcpy(buffer, line, sizeof line - 1);
        *received = (int32_t)(sizeof line - 1);
        return 0;
    case 1:
        return RECV_NOTHING;
    default:
        return RECV_CLOSED;
    }
}

int32_t mvp_SendData(void *handle, const void *data, int32_t size, int32_t *sent, uintptr_t zero);
int32_t mvp_SendData(void *handle, const void *data, int32_t size, int32_t *sent, uintptr_t zero)
{
    (void)handle;
    (void)data;
    (void)zero;
    /* The size alone is reported, and all of it counts as sent, so the caller has nothing left to
       repeat. */
    reportNumbers("send", (uintptr_t)size, NULL);
    *sent = size;
    return 0;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_NETWORKADAPTER;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "Test network adapter";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
/* Nothing to release: the handle and the counter are static. */
void mvp_ClosePlugin(void)
{
}
