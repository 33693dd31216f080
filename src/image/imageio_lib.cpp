// The imageio library: no script commands; its start prepares the native image loader and the
// shutdown unloads it.
#include "core/player/plr_libregistry.h"
#include "formats/image/fmt_pixbuf.h"
#include "image/img.h"
#include "vm/aux/aux.h"

namespace {

CommandRow kCommands[] = {{nullptr, nullptr}};

}  // namespace

int32_t imageio_Init(VMState *)
{
    fmt_InitPixbufLoader();
    return plr_RegisterLibraryName(kCommands, "imageio");
}

void img_Shutdown(VMState *)
{
    fmt_ShutdownPixbufLoader();
}
