// The icon library's services to the player core: the application icon built from the applet's
// icon table, and the icons an applet declares.
#pragma once

#include <cstdint>

struct VMState;
struct PlayerContext;
struct AppletSettings;
struct DeclaredObject;
struct IconImage;

// Builds the application icon images from the rows of the application icon table that carry an
// image name or pixels; with out NULL they become the library's application icon images.
// 0, or 1387 when an image's size does not match its row.
int32_t icon_BuildApplicationIcon(uint32_t notApplet, IconImage **out);
// Creates a declared icon (type 16) through CreateIcon.
int32_t icon_PreloadDeclaredIcon(VMState *L, AppletSettings *settings, PlayerContext *ctx, DeclaredObject *obj);
