// The display library's inner selection while it is not built: none is ever active, so there is
// nothing to restore.
#include "display/disp_refresh.h"

void disp_RestoreSelection(uintptr_t, uintptr_t) {}
