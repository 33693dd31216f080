// The brush library's services while the library is not built: the brushes of the list
// (brush_list.cpp) have no display bitmaps of their own to rebuild.
#include "image/brush.h"

int32_t brush_RebuildBitmaps(VMState *)
{
    return 0;
}
