// Until the display refresh is built, a whole-display redraw has no window output to go to.
#include "display/disp_refresh.h"

void disp_RefreshAll(VMState *, DisplayRecord *, uint32_t) {}
