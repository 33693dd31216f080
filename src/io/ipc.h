// Message ports between players over the D-Bus session bus: the built-in back end of the event
// library's CreatePort and SendMessage, used while no IPC adapter plug-in is installed.
//
// A port named P is the well-known bus name "<prefix>.P" (cut to 255 bytes), owned by a worker
// thread that polls its own private bus connection and turns each incoming method call that
// carries a string into an OnUserMessage thread message. A message is a method call to that name,
// at the object path made of the name with "." turned into "/", member "foo", no interface, one
// string argument; no reply is sent or awaited.
//
// The prefix is the same fixed setting in every player, since only players that agree on it can
// reach each other: ipc_BusPrefix below. Changing it cuts a player off from all the others.
//
// libdbus is opened at run time (never linked), on the first CreatePort or SendMessage. When it
// or any of its entry points is missing, both commands fail with ERR_OPENLIB naming "libdbus"
// and the player goes on.
//
// libdbus aborts the process on a malformed bus name, object path or string, so every name and
// text is checked here first: a port name must consist of dot-separated elements of letters,
// digits and "_" (no element empty or starting with a digit), and the text is sent as UTF-8 (in
// the 8-bit mode it is converted from ISO-8859-1, and received text converted back).
//
// Main thread only, apart from the port thread itself.
#pragma once

#include <cstdint>

struct EvtPortHost;

inline constexpr char ipc_BusPrefix[] = "org.marivelle.port";

// The size of a bus name buffer, terminator included.
inline constexpr uint32_t IPC_NAME_SIZE = 256;

// The event library's entries (registered as its port host).
int32_t ipc_LoadLibrary();
void ipc_UnloadLibrary();
int32_t ipc_CreatePort(const char *name);
void ipc_FreePort();
int32_t ipc_SendMessage(const char *portName, const char *text);

// The record the composition root registers before the event library starts.
const EvtPortHost *ipc_PortHost();

// 1 after ipc_LoadLibrary found libdbus and every entry point it needs.
uint32_t ipc_IsAvailable();

// ---- names (no bus involved) ----

// out := the bus name of port (prefix, ".", the port name), cut to IPC_NAME_SIZE - 1 bytes.
void ipc_FormBusName(const char *port, char out[IPC_NAME_SIZE]);
// 1 when name is a well-known bus name whose object path (ipc_FormObjectPath) is valid too.
uint32_t ipc_IsValidPortBusName(const char *name);
// out := "/" and the bus name with every "." turned into "/"; out holds IPC_NAME_SIZE + 1 bytes.
void ipc_FormObjectPath(const char *busName, char out[IPC_NAME_SIZE + 1]);
