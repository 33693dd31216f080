// Applying a draw style's filters and transparency to a freshly rendered image set. The filter
// kernels are the convolution engine's and the image effects'; this is the glue that orders and
// feeds them.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct FilterSlot;
struct DrawTags;

// Runs the enabled slots from priority 255 down (equal priorities in slot order), each once; with
// geometricOnly only the filters that move pixels. With pens the colour filters change the
// palette (a 256 x 1 bitmap over it) and the pixel-moving ones the pens; the filters that need true
// colour are skipped. Nothing is done when the palette cannot be wrapped.
void gfx_ApplyFilters(const FilterSlot *filters, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                      EngineBitmap *pens, uint32_t *palette, int32_t width, int32_t height, uint32_t geometricOnly);
// A style's filters, then its transparency, on a rendered set. Nothing while the current display
// has layers enabled (the layers apply their style themselves) or without tags. 0 or the error of
// gfx_ApplyTransparencyToAlpha.
int32_t gfx_ApplyStyleFilters(const DrawTags *tags, EngineBitmap *pixels, EngineBitmap **maskSlot,
                              EngineBitmap **alphaSlot, EngineBitmap *pens, uint32_t *palette, int32_t width,
                              int32_t height);
// Scales an alpha channel by opacity / 255, or makes one of width x height: from the mask (set
// bits become the opacity, clear ones 0; the mask is freed and its slot cleared), else filled with
// the opacity. 0, ERR_ALLOCALPHA or ERR_LOCKBMAP (nothing changed).
int32_t gfx_ApplyTransparencyToAlpha(EngineBitmap **alphaSlot, EngineBitmap **maskSlot, int32_t width, int32_t height,
                                     int32_t opacity);
// Every byte of the first rows of the source (whole rows, padding included) goes to the same place
// of the destination as byte * opacity / 255, truncated. The planes may be the same. 0 or
// ERR_LOCKBMAP.
int32_t gfx_ScaleAlphaPlane(EngineBitmap *source, EngineBitmap *destination, int32_t rows, int32_t opacity);
