// The animio library: no script commands. Its start and its shutdown reach only the platform's
// animation hooks; the streams themselves are opened and closed by the libraries that use them.
#include "core/player/plr_libregistry.h"
#include "formats/anim/animio_lib.h"
#include "formats/anim/fmt_anim.h"
#include "formats/fmt_platform.h"
#include "vm/aux/aux.h"

namespace {

CommandRow kCommands[] = {{nullptr, nullptr}};

}  // namespace

int32_t fmt_InitAnimIO()
{
    return fmt_PlatformAnimInit();
}

void fmt_ShutdownAnimIO()
{
    fmt_PlatformAnimShutdown();
}

int32_t animio_Init(VMState *)
{
    if (int32_t rc = fmt_InitAnimIO())
        return rc;
    return plr_RegisterLibraryName(kCommands, "animio");
}

void animio_Shutdown(VMState *)
{
    fmt_ShutdownAnimIO();
}
