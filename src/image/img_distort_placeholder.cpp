// The distortion engine is not built yet: the commands that bend brushes report that they are
// not implemented and leave the brush alone. The issue that builds the engine replaces this file.
#include "image/img_distort.h"
#include "vm/err/err_codes.h"

int32_t img_DistortImage(EngineBitmap *, EngineBitmap *, EngineBitmap *, EngineBitmap *, int32_t, int32_t, int32_t,
                         int32_t, const double *, uint32_t, int32_t, EngineBitmap **, EngineBitmap **, EngineBitmap **,
                         EngineBitmap **, int32_t *, int32_t *)
{
    return ERR_UNIMPLCMD;
}
