// Until the video library exists there are no videos, so none is ever kept for a layer.
// The issue that builds the video library replaces this file.
#include "video/vid.h"

void vid_FreeUnusedKeptAlive(VMState *) {}
