// The services of the files, network and devices subsystem while it is not built: no running
// programs, no network objects, no message ports. The issues that build those libraries replace
// this file.
#include "io/dos.h"
#include "io/ipc.h"
#include "io/net.h"
#include "vm/err.h"
#include "vm/err_codes.h"

void dos_FreeProcess(VMState *, void *) {}

int32_t dos_LoadLinkedDirTree(FileHandle *, DeclaredObject *)
{
    return 0;
}

void dos_Shutdown(VMState *) {}
void amiga_Shutdown(VMState *) {}
void windows_Shutdown(VMState *) {}

// Without the D-Bus back end IPC is unavailable: opening a port or sending fails as it does
// when libdbus is missing. The message names the library; otherwise it would show whatever
// text an earlier error left behind.
namespace {
int32_t noMessageBus()
{
    err_SetStringArg("libdbus-1.so.3");
    return ERR_OPENLIB;
}
}  // namespace

int32_t ipc_CreatePort(const char *)
{
    return noMessageBus();
}

void ipc_FreePort() {}

int32_t ipc_LoadLibrary()
{
    return 0;
}

int32_t ipc_SendMessage(const char *, const char *)
{
    return noMessageBus();
}

void ipc_UnloadLibrary() {}

void net_FreeAll(VMState *) {}
void ser_FreeAll(VMState *) {}

int32_t net_PollAccept(void *, void **client)
{
    if (client)
        *client = nullptr;
    return 0;
}

int32_t net_PollDisconnect(void *)
{
    return 0;
}

int32_t net_PollReceive(void *)
{
    return 0;
}

int32_t net_PollUDPData(void *)
{
    return 0;
}
