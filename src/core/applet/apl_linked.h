// Files linked into the applet, found under the names they had when the applet was compiled.
#pragma once

#include <cstdint>

struct VMState;

// The ChunkName of the linked file that name stands for, or name itself when none matches (or the
// ChunkName would not fit). fontMode 1 looks among the "::font:" records: a name ending in ".ttf"
// or ".otf" is looked up as a file instead, and ".font" is dropped from the name. *isFontEntry
// (may be NULL) is 1 for a font record. The answer lives in one buffer that the next call
// overwrites. Start-up installs it for the VM's helpers: aux_SetLinkedFileResolver.
const char *apl_ResolveLinkedFile(VMState *L, const char *name, uint32_t fontMode, uint32_t *isFontEntry);
