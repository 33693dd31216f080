// The message ports' back end on libdbus, which is looked up at run time so that a machine
// without it still runs every applet (only the two port commands fail there).
//
// The port thread has a private bus connection of its own: a shared one would let its
// pop_message take the replies that the main thread's blocking calls (NameHasOwner) wait for.
// The main thread sends on the shared session connection, which libdbus keeps between sends
// and which only the main thread uses.
//
// The library stays mapped after it is closed (RTLD_NODELETE): libdbus keeps its shared
// connection and its caches in its own globals for the life of the process, and another part
// of the process (an accessibility bridge of the dialog toolkit) may be using it too.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/os/os.h"
#include "io/ipc.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr const char kLibraryFile[] = "libdbus-1.so.3";
constexpr const char kLibraryName[] = "libdbus";
constexpr const char kMember[] = "foo";

// Every entry point, all required: a library that lacks one is not used at all.
struct DBusEntries {
    decltype(&dbus_error_init) error_init;
    decltype(&dbus_error_free) error_free;
    decltype(&dbus_error_is_set) error_is_set;
    decltype(&dbus_bus_get) bus_get;
    decltype(&dbus_bus_get_private) bus_get_private;
    decltype(&dbus_bus_request_name) bus_request_name;
    decltype(&dbus_bus_release_name) bus_release_name;
    decltype(&dbus_bus_name_has_owner) bus_name_has_owner;
    decltype(&dbus_connection_read_write) connection_read_write;
    decltype(&dbus_connection_get_unix_fd) connection_get_unix_fd;
    decltype(&dbus_connection_pop_message) connection_pop_message;
    decltype(&dbus_connection_send) connection_send;
    decltype(&dbus_connection_flush) connection_flush;
    decltype(&dbus_connection_close) connection_close;
    decltype(&dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
    decltype(&dbus_connection_unref) connection_unref;
    decltype(&dbus_message_new_method_call) message_new_method_call;
    decltype(&dbus_message_unref) message_unref;
    decltype(&dbus_message_get_type) message_get_type;
    decltype(&dbus_message_iter_init) message_iter_init;
    decltype(&dbus_message_iter_get_arg_type) message_iter_get_arg_type;
    decltype(&dbus_message_iter_get_basic) message_iter_get_basic;
    decltype(&dbus_message_iter_init_append) message_iter_init_append;
    decltype(&dbus_message_iter_append_basic) message_iter_append_basic;
};

struct EntryName {
    const char *symbol;
    size_t offset;
};

#define IPC_ENTRY(field) {"dbus_" #field, offsetof(DBusEntries, field)}
constexpr EntryName kEntryNames[] = {
    IPC_ENTRY(error_init),
    IPC_ENTRY(error_free),
    IPC_ENTRY(error_is_set),
    IPC_ENTRY(bus_get),
    IPC_ENTRY(bus_get_private),
    IPC_ENTRY(bus_request_name),
    IPC_ENTRY(bus_release_name),
    IPC_ENTRY(bus_name_has_owner),
    IPC_ENTRY(connection_read_write),
    IPC_ENTRY(connection_get_unix_fd),
    IPC_ENTRY(connection_pop_message),
    IPC_ENTRY(connection_send),
    IPC_ENTRY(connection_flush),
    IPC_ENTRY(connection_close),
    IPC_ENTRY(connection_set_exit_on_disconnect),
    IPC_ENTRY(connection_unref),
    IPC_ENTRY(message_new_method_call),
    IPC_ENTRY(message_unref),
    IPC_ENTRY(message_get_type),
    IPC_ENTRY(message_iter_init),
    IPC_ENTRY(message_iter_get_arg_type),
    IPC_ENTRY(message_iter_get_basic),
    IPC_ENTRY(message_iter_init_append),
    IPC_ENTRY(message_iter_append_basic),
};
#undef IPC_ENTRY
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] * sizeof(void *) == sizeof(DBusEntries));

void *g_library = nullptr;
uint32_t g_tried = 0;
uint32_t g_available = 0;
DBusEntries g_dbus{};
// The own port's bus name, empty without a port.
char g_ownName[IPC_NAME_SIZE] = {};
WorkerThread *g_port = nullptr;
// The port thread waits in poll on its connection and on this pipe, which wakes it for its stop.
int g_wake[2] = {-1, -1};

void closeConnection(DBusConnection *connection)
{
    g_dbus.connection_close(connection);
    g_dbus.connection_unref(connection);
}

bool ensureLoaded()
{
    if (!g_tried)
        ipc_LoadLibrary();
    return g_available != 0;
}

int32_t noLibrary()
{
    err_SetStringArg(kLibraryName);
    return ERR_OPENLIB;
}

bool asciiCaseEqual(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// A received text in the 8-bit mode, converted from UTF-8; NULL when it stays as it is (or, short
// of memory, is kept unconverted).
char *takeReceived(const char *utf8)
{
    if (chr_GetEncoding() == ENCODING_UTF8)
        return nullptr;
    return chr_Utf8ToLatin1Dup(utf8, 0);
}

// The OnUserMessage payload: the sender field "x" (messages carry no sender identity), then the
// text, both terminated, in one block that the message owns.
void postText(const char *utf8)
{
    char *converted = takeReceived(utf8);
    const char *text = converted ? converted : utf8;
    const size_t length = std::strlen(text);
    if (length <= 0xFFFFFFFFu - 3) {
        if (auto *block = static_cast<char *>(os_Alloc(static_cast<uint32_t>(length + 3), 0))) {
            block[0] = 'x';
            block[1] = 0;
            std::memcpy(block + 2, text, length + 1);
            ObjectId id{0, block};
            evt_PostThreadMessage(TMSG_USERMESSAGE, &id, 0, 0, 0, 1);
        }
    }
    if (converted)
        chr_FreeString(converted);
}

void handleIncoming(DBusMessage *message)
{
    if (g_dbus.message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return;
    DBusMessageIter iter;
    if (!g_dbus.message_iter_init(message, &iter) || g_dbus.message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
        return;
    const char *text = nullptr;
    g_dbus.message_iter_get_basic(&iter, &text);
    if (text)
        postText(text);
}

struct PortStart {
    const char *busName;
    int wake;
};

void *portBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    // The creator's record lives until the start handshake; the thread keeps its own copies.
    const auto *start = static_cast<const PortStart *>(os_GetThreadUserData(t));
    const int wake = start->wake;
    char name[IPC_NAME_SIZE];
    std::memcpy(name, start->busName, IPC_NAME_SIZE);

    DBusError error;
    g_dbus.error_init(&error);
    DBusConnection *connection = g_dbus.bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection || g_dbus.error_is_set(&error)) {
        if (connection)
            closeConnection(connection);
        g_dbus.error_free(&error);
        os_SetThreadResult(t, 1, ERR_CREATEPORT);
        return nullptr;
    }
    // libdbus ends the whole process when a bus connection drops; a bus that goes away only
    // ends the port (and sends fail until it is back).
    g_dbus.connection_set_exit_on_disconnect(connection, FALSE);
    // A name another player holds is refused outright: queued, this request would take the name
    // over some time later, long after CreatePort reported the failure.
    const int reply = g_dbus.bus_request_name(connection, name,
                                              DBUS_NAME_FLAG_REPLACE_EXISTING | DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    int32_t code = 0;
    if (g_dbus.error_is_set(&error))
        code = ERR_CREATEPORT;
    else if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        code = ERR_PORTNOTAVAIL;
    if (code) {
        g_dbus.error_free(&error);
        closeConnection(connection);
        os_SetThreadResult(t, 1, code);
        return nullptr;
    }
    os_ThreadStarted(t);

    while (!os_ThreadStopRequested(t)) {
        // Reads what the socket holds without waiting, then hands on every complete message, so
        // that nothing parsed stays behind while the thread sleeps in poll. Once the connection
        // is gone (libdbus then has no socket) only the stop can come.
        const bool connected = g_dbus.connection_read_write(connection, 0);
        while (DBusMessage *message = g_dbus.connection_pop_message(connection)) {
            handleIncoming(message);
            g_dbus.message_unref(message);
        }
        int busFd = -1;
        if (!connected || !g_dbus.connection_get_unix_fd(connection, &busFd))
            busFd = -1;
        pollfd fds[2] = {{wake, POLLIN, 0}, {busFd, POLLIN, 0}};
        poll(fds, 2, -1);
    }
    g_dbus.bus_release_name(connection, name, &error);
    g_dbus.error_free(&error);
    closeConnection(connection);
    os_SetThreadResult(t, 0, 0);
    return nullptr;
}

// The text as UTF-8 that libdbus accepts; *owned is set when the result must be freed. NULL when
// the text is not valid UTF-8 (in UTF-8 mode) or memory runs out.
const char *wireText(const char *text, char **owned)
{
    *owned = nullptr;
    if (chr_GetEncoding() != ENCODING_UTF8) {
        *owned = chr_Latin1ToUtf8Dup(text, 0);
        return *owned;
    }
    const size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu || !chr_Utf8Validate(text, static_cast<uint32_t>(length), nullptr))
        return nullptr;
    return text;
}

int32_t sendOn(DBusConnection *connection, const char *busName, const char *text)
{
    char *owned = nullptr;
    const char *wire = wireText(text, &owned);
    if (!wire)
        return ERR_SENDMESSAGE;
    char path[IPC_NAME_SIZE + 1];
    ipc_FormObjectPath(busName, path);
    int32_t code = ERR_SENDMESSAGE;
    if (DBusMessage *message = g_dbus.message_new_method_call(busName, path, nullptr, kMember)) {
        DBusMessageIter iter;
        g_dbus.message_iter_init_append(message, &iter);
        if (g_dbus.message_iter_append_basic(&iter, DBUS_TYPE_STRING, &wire) &&
            g_dbus.connection_send(connection, message, nullptr)) {
            g_dbus.connection_flush(connection);
            code = 0;
        }
        g_dbus.message_unref(message);
    }
    // Nothing that comes in here is read (errors the bus sends back for calls no port answered):
    // what the blocking calls queued goes, so that it does not pile up over a long run.
    while (DBusMessage *incoming = g_dbus.connection_pop_message(connection))
        g_dbus.message_unref(incoming);
    if (owned)
        chr_FreeString(owned);
    return code;
}

const EvtPortHost kPortHost = {
    // Opened by the first CreatePort or SendMessage instead: most applets never use a port.
    nullptr,
    ipc_UnloadLibrary,
    ipc_CreatePort,
    ipc_FreePort,
    ipc_SendMessage,
};

}  // namespace

const EvtPortHost *ipc_PortHost()
{
    return &kPortHost;
}

int32_t ipc_LoadLibrary()
{
    g_tried = 1;
    if (g_available)
        return 0;
    if (!g_library)
        g_library = dlopen(kLibraryFile, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!g_library)
        return 0;
    DBusEntries found{};
    for (const EntryName &entry : kEntryNames) {
        void *fn = dlsym(g_library, entry.symbol);
        if (!fn)
            return 0;
        std::memcpy(reinterpret_cast<char *>(&found) + entry.offset, &fn, sizeof fn);
    }
    g_dbus = found;
    g_available = 1;
    return 0;
}

void ipc_UnloadLibrary()
{
    ipc_FreePort();
    g_available = 0;
    g_tried = 0;
    g_dbus = DBusEntries{};
    if (g_library) {
        dlclose(g_library);
        g_library = nullptr;
    }
}

uint32_t ipc_IsAvailable()
{
    return g_available;
}

void ipc_FreePort()
{
    if (g_port) {
        os_RequestThreadStop(g_port);
        const char byte = 1;
        while (write(g_wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        os_FreeThread(g_port);
        g_port = nullptr;
    }
    for (int &fd : g_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    g_ownName[0] = 0;
}

int32_t ipc_CreatePort(const char *name)
{
    if (!ensureLoaded())
        return noLibrary();
    ipc_FreePort();
    char busName[IPC_NAME_SIZE];
    ipc_FormBusName(name, busName);
    if (!ipc_IsValidPortBusName(busName))
        return ERR_CREATEPORT;
    if (pipe2(g_wake, O_CLOEXEC) != 0) {
        g_wake[0] = g_wake[1] = -1;
        return ERR_CREATEPORT;
    }
    PortStart start{busName, g_wake[0]};
    int32_t code = ERR_THREAD;
    g_port = os_StartThread("Marivelle IPC port", portBody, &start, 0, 16384, 0, 0, &code);
    if (g_port) {
        std::memcpy(g_ownName, busName, IPC_NAME_SIZE);
        return 0;
    }
    ipc_FreePort();
    if (code == ERR_PORTNOTAVAIL)
        err_SetStringArg(name);
    return code;
}

int32_t ipc_SendMessage(const char *portName, const char *text)
{
    if (!ensureLoaded())
        return noLibrary();
    char busName[IPC_NAME_SIZE];
    ipc_FormBusName(portName, busName);
    if (g_ownName[0] && asciiCaseEqual(busName, g_ownName))
        return ERR_WRONGUSAGE;
    // A name the bus cannot hold names no port that could be found.
    if (!ipc_IsValidPortBusName(busName)) {
        err_SetStringArg(portName);
        return ERR_FINDPORT;
    }
    DBusError error;
    g_dbus.error_init(&error);
    DBusConnection *connection = g_dbus.bus_get(DBUS_BUS_SESSION, &error);
    if (connection)
        g_dbus.connection_set_exit_on_disconnect(connection, FALSE);
    int32_t code = 0;
    if (!connection || g_dbus.error_is_set(&error) || !g_dbus.bus_name_has_owner(connection, busName, &error) ||
        g_dbus.error_is_set(&error)) {
        err_SetStringArg(portName);
        code = ERR_FINDPORT;
    } else {
        code = sendOn(connection, busName, text);
    }
    if (connection)
        g_dbus.connection_unref(connection);
    g_dbus.error_free(&error);
    return code;
}
