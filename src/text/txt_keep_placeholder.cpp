// Until the text library exists there are no text objects, so none is ever kept for a layer.
// The issue that builds the text objects replaces this file.
#include "text/txt.h"

void txt_FreeUnusedKeptAlive(VMState *) {}
