// The PowerPC test build has no target headers of libdbus, so it leaves the message ports' back
// end out (see CMakeLists.txt). Without it the event library answers as without the bus library;
// the tests run on PowerPC open no port.
#include "io/ipc.h"

const EvtPortHost *ipc_PortHost()
{
    return nullptr;
}
