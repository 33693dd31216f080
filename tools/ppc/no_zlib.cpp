// The PowerPC test build has no target build of zlib, so the packed container's glue stays out
// (see CMakeLists.txt). What the player core reaches of it answers as zlib's start-up failing;
// the tests run on PowerPC pack and unpack nothing.
#include "core/util/util_pack.h"
#include "vm/err/err_codes.h"

int32_t util_DeflateFile(const char *, const char *, const char *, FileHandle *, uint32_t *)
{
    return ERR_ZLIBVERSION;
}

int32_t util_InflatePackedFile(const char *, const char *, const char *, FileHandle *, uint32_t, uint32_t *,
                               uint32_t *, uint8_t *, uint32_t)
{
    return ERR_ZLIBVERSION;
}
