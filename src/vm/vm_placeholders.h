// Once the home of stand-ins for VM services not built yet; none is left. The services live in
// their own headers (calls in vm/vm_do.h, the collector in vm/vm_gc.h, locations in vm/err.h),
// which this header still brings in for the files that include it.
#pragma once

#include "vm/vm_do.h"
#include "vm/vm_state.h"

#include "vm/err.h"
