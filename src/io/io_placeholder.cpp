// The services of the files, network and devices subsystem while it is not built: no declared
// files or directories, nothing to free. The issues that build those libraries replace this
// file.
#include "io/dos.h"
#include "io/net.h"

void amiga_Shutdown(VMState *) {}
void windows_Shutdown(VMState *) {}

