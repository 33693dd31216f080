// Until the background-picture library is built, a picture has no shown or scaled image of its own
// to rebuild: they are the source image itself.
#include "image/bgpic.h"

int32_t bgpic_UpdateBitmapSets(BGPicNode *, int32_t, int32_t, EngineBitmap *, uint32_t)
{
    return 0;
}
