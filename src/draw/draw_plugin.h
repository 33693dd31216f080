// The drawing services of the plug-in graphics table (PluginGfxTable, plugins/plug_api.h): a
// one-pixel line and a filled polygon into a plug-in's raw pixel buffer. Plug-ins are native code
// in the process: the services refuse what is cheap to see is wrong and trust the rest.
#pragma once

#include <cstdint>

#include "plugins/plug_api.h"

constexpr uint32_t PLUGGFX_DRAWLINE = 24;
constexpr uint32_t PLUGGFX_DRAWPOLYGON = 31;
// The most points slot 31 takes.
constexpr int32_t DRAW_MAXPLUGINPOLYGON = 1 << 20;

// Tags of slots 24 and 31.
enum PluginDrawTag : uintptr_t {
    PLUGTAG_DRAW_FORMAT = 1,       // a PixelFormat; without it the engine's own (PIXFMT_NATIVE)
    PLUGTAG_DRAW_BYTESPERROW = 2,  // required
    PLUGTAG_LINE_CLIP = 3,         // slot 24: a Rect the line is cut to
    PLUGTAG_POLYGON_X = 3,         // slot 31: where the polygon's bounding box goes (0)
    PLUGTAG_POLYGON_Y = 4,
    PLUGTAG_DRAW_WIDTH = 5,        // the buffer's size in pixels, required: drawing stays inside
    PLUGTAG_DRAW_HEIGHT = 6,
};

// Slot 24: a one-pixel line from (x1, y1) to (x2, y2) in the colour's low 24 bits, its top byte
// the strength when flags bit 0 is set. 1 carried out (a line wholly clipped draws nothing), 0
// refused.
int32_t draw_PluginDrawLine(void *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                            uint32_t flags, const PluginTag *tags);
// Slot 31: the filled polygon of count integer {x, y} points, not smoothed, its bounding box's
// top-left corner at tags 3, 4 of the buffer. 1 carried out (an empty bounding box or a failed
// allocation draws nothing), 0 refused.
int32_t draw_PluginDrawPolygon(void *pixels, const int32_t *points, int32_t count, uint32_t color, uint32_t flags,
                               const PluginTag *tags);

// Puts slots 24 and 31 into a graphics table.
void draw_FillPluginGfxSlots(PluginGfxTable *table);
