// Stand-ins for services that later pieces of the VM build. Each is the neutral answer.
#include "vm/vm_placeholders.h"

#include "vm/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"

// Collector: nothing is marked or freed yet; the threshold moves on so that the checks
// of the allocation points stay cheap, and the shrink rules run as at the end of a cycle.
void vm_CollectGarbage(VMState *L)
{
    vm_GcCheckSizes(L);
    L->global->threshold = 2 * L->global->bytesInUse;
}
