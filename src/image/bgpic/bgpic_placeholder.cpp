// The clip-region service of the BGPic list that reaches into sprites. Until the sprites library
// is built no on-screen sprite can hold a region.
#include "image/bgpic/bgpic.h"

void bgpic_ClearSpriteClipRegion(VMState *, ClipRegion *) {}
