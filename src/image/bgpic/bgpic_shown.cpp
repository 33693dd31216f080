// Whether a display shows a background picture. Apart from the list so that the lookup does not
// bring the display list with it.
#include "display/disp.h"
#include "image/bgpic/bgpic.h"

uint32_t bgpic_IsShownOnDisplay(const BGPicNode *bgpic)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next)
        if (reinterpret_cast<DisplayRecord *>(n)->bgpic == bgpic)
            return 1;
    return 0;
}
