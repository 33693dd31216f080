// The message-port back end (D-Bus) of the event library.
#pragma once

#include <cstdint>

int32_t ipc_CreatePort(const char *name);
void ipc_FreePort();
int32_t ipc_LoadLibrary();
int32_t ipc_SendMessage(const char *portName, const char *text);
void ipc_UnloadLibrary();
