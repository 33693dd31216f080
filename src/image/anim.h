// The anim library's services that other subsystems call.
#pragma once

#include <cstdint>

struct VMState;
struct DeclaredObject;
struct FileHandle;

// Reads the anim part of a declaration (the applet's version major.minor) into a declared-image
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t anim_ReadDeclaredAnim(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Rebuilds the display bitmaps of every anim's frames: 0 or an error code.
int32_t anim_RebuildFrameBitmaps(VMState *L);
