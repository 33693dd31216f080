// Palettes and pens: the nearest-pen search, the colour-to-pen choice of palette outputs, and the
// global pen and palette settings that drawing reads.
#pragma once

#include <cstdint>

enum PaletteMode : int32_t {
    PALETTEMODE_PEN = 0,    // pens are copied as they are; colours drawn become the draw pen
    PALETTEMODE_REMAP = 1,  // colours are mapped to the nearest pen of the target palette
};

enum DitherMode : int32_t {
    DITHERMODE_NONE = 0,
    DITHERMODE_FLOYDSTEINBERG = 1,
};

// The transparent pen "none" (scripts see 4294967295).
constexpr int32_t NOPEN = -1;

// Palette library state (SetPaletteMode, SetDitherMode, SetTransparentThreshold).
extern int32_t pal_PaletteMode;     // PALETTEMODE_REMAP at start
extern int32_t pal_DitherMode;      // DITHERMODE_NONE at start
extern int32_t pal_AlphaThreshold;  // 128 at start
// The draw pen of the current shape style (SetDrawPen), 1 at start.
extern int32_t gfx_DrawPen;

// The index of the entry of 2^depth 0x00RRGGBB colours nearest to an 0xRRGGBB colour (squared
// distance over the 8-bit channels, ties to the lower index, an exact match ends the search);
// -1 when there are no entries or the depth is 32 or more.
int32_t pal_FindNearestPen(uint32_t color, const uint32_t *palette, int32_t depth);
// The pen a colour becomes in a palette target: the draw pen in PALETTEMODE_PEN, the nearest pen
// in PALETTEMODE_REMAP.
int32_t pal_PenForColor(uint32_t color, const uint32_t *palette, int32_t depth);

// The given palette when useGiven is set, else the palette of the picture the current display
// shows (NULL without one).
uint32_t *gfx_PaletteOrCurrentBGPic(uint32_t useGiven, uint32_t *palette);
// Whether the current output shows an image of that depth without remapping.
bool gfx_TargetDepthFits(uint32_t paletteImage, int32_t depth);
