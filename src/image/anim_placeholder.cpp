// The anim library's services while the library is not built: there are no anims.
#include "image/anim.h"

int32_t anim_RebuildFrameBitmaps(VMState *)
{
    return 0;
}
