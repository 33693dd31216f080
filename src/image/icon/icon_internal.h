// What the icon library's own files share: renderings of vector entries and the default lists.
#pragma once

#include <cstdint>

struct VMState;
struct ImageHandle;

// The loader-list kind of icon files (the scripts' LOADER_ICON).
constexpr uint32_t ICON_LOADERKIND = 4;

// The vector picture drawn at width x height with the identity matrix as packed ARGB words
// (os_Alloc, the caller frees them), or NULL when the rendering or memory fails.
uint32_t *icon_RenderVector(VMState *vm, ImageHandle *image, int32_t width, int32_t height);
// The same with the matrix (scale, 0, 0, scale).
uint32_t *icon_RenderVectorScaled(VMState *vm, ImageHandle *image, double scale, int32_t width, int32_t height);

// The commands of desktop-icon properties and the tray icon (the icon library's table names them).
int icon_CmdGetIconProperties(VMState *vm);
int icon_CmdSetIconProperties(VMState *vm);
int icon_CmdSetTrayIcon(VMState *vm);
