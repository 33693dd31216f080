// The end of an inner selection hands the output back to the double buffer.
#include "display/disp.h"
#include "display/disp_dbuf.h"
#include "display/disp_refresh.h"

void disp_RestoreSelection(uintptr_t savedAdapter, uintptr_t savedManual)
{
    if (DisplayRecord *d = disp_GetCurrentDisplay())
        disp_SelectDoubleBuffer(d, uint32_t(savedAdapter), uint32_t(savedManual));
}
