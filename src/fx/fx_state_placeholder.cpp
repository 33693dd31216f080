// The transition effects' state while the effects are not built: no transition ever runs.
// The issue that builds the transitions replaces this file.
#include "fx/fx_transition.h"

uint32_t fxBackgroundRunning = 0;
