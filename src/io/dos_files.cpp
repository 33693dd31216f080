// The dos library's list of open files and its process-wide line-end setting, which other
// libraries (serialisation, memory blocks, sound) read.
#include "core/objects/obj.h"
#include "io/dos.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

FileObject *dos_Files = nullptr;

namespace {
uint32_t g_useCarriageReturn = 0;
}

int32_t dos_FindFile(const ObjectId *id, FileObject **out)
{
    for (FileObject *f = dos_Files; f; f = reinterpret_cast<FileObject *>(f->node.next)) {
        if (f->node.id == id->id && f->node.handle == id->handle) {
            *out = f;
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDFILE;
}

void dos_SetUseCarriageReturn(uint32_t on)
{
    g_useCarriageReturn = on ? 1 : 0;
}

uint32_t dos_GetUseCarriageReturn()
{
    return g_useCarriageReturn;
}
