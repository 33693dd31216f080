// The clip-region services of the BGPic list that reach into layers and sprites. Until the layers
// library is built no layer style and no on-screen sprite can hold a region.
#include "image/bgpic/bgpic.h"

void bgpic_ClearLayerClipRegion(ClipRegion *) {}

void bgpic_ClearSpriteClipRegion(VMState *, ClipRegion *) {}
