// The graphics core's part in preloading: declared pictures, brushes, anims and sprites realised
// through their load commands, the image cache they share, and declared palettes.
#pragma once

#include <cstdint>

struct VMState;
struct AppletSettings;
struct DeclaredObject;

// Calls the load command of a declared image (LoadBGPic, LoadBrush, LoadAnim, LoadSprite; looked
// up lower-cased among the globals) with the declaration's id, the file argument and an option
// table built from the declaration. *release is cleared when the object keeps reading the
// applet's data after the call (an anim read from disk out of the applet). The error of the
// call, 0 on success.
int32_t gfx_CallDeclaredImageCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj,
                                     uint32_t *release);
// Flags declared images that load the same file with the same options, so that the first one
// fills the image cache and the later ones take it from there.
void gfx_FlagSharedDeclaredImages(AppletSettings *settings);
// Releases every entry of the image cache.
void gfx_FreeImageCache();

// Realises a declared palette (type 21) through CreatePalette.
int32_t pal_CreateDeclaredPalette(VMState *L, DeclaredObject *obj);
