// Services of parts of the VM that are not built yet. Each body is a neutral stand-in;
// the piece that builds the service replaces it (and moves the declaration to its header).
#pragma once

#include "vm/vm_do.h"
#include "vm/vm_state.h"

// The error system's location recording now lives in vm/err.h; included here for the callers
// that still reach it through this header.
#include "vm/err.h"

