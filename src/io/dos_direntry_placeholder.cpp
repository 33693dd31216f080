// Linked directory trees are resolved by the dos library, which is not built yet: until then no
// entry of a tree resolves, so catalogs of linked directories are not found.
#include "core/files/file.h"
#include "io/dos.h"
#include "vm/err/err_codes.h"

int32_t dos_ResolveDirEntryName(const DirTreeNode *, const char *path, int32_t, char *out, uint32_t size)
{
    if (out && size)
        out[0] = 0;
    file_SetErrorArg(path);
    return ERR_READFILE;
}
