// The pen-plane side of the blitter: pens copied between palette images (as they are or remapped
// to another palette), true-colour pixels and alpha planes turned into pens or alpha values,
// pens drawn into pixels through a palette, and the pen plane that shapes and text are drawn
// into on palette outputs. The colour matching is the image library's img_RemapToPalette.
//
// Rectangles are clipped by the callers, as for the other plane loops. Wherever an argument is
// -1 the global setting stands in: the palette mode (pal_PaletteMode), the dither mode
// (pal_DitherMode) and the draw pen (gfx_DrawPen); the alpha intensity and the mask mode are
// always the offscreen library's (gfx_AlphaIntensity, gfx_MaskMode).
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct VMState;
struct DisplayRecord;
struct RenderTarget;
struct DrawTags;
struct ObjectId;

// Flags of gfx_BlitPenPlane.
enum PenPlaneBlitFlags : uint32_t {
    PENBLIT_TOALPHA = 1,    // the destination is an alpha channel, not pens
    PENBLIT_HASPIXELS = 2,  // the destination has pixels beside the plane
};

// The flags gfx_RemapToPenPlane and gfx_RemapPlaneToPens hand to img_RemapToPalette: the remapped
// pixels are drawn over the destination's pens onto the given palette, which comes back
// unchanged.
constexpr uint32_t GFX_REMAPFLAGS = 44;
constexpr uint32_t GFX_REMAPFLAGS_DITHER = 46;
constexpr uint32_t GFX_REMAPFLAGS_PLANE = 108;

// Whether pens can be copied without remapping: in PALETTEMODE_PEN exactly when no transparent
// pen is set (-1), in PALETTEMODE_REMAP when the palettes' 1024 bytes are equal, in any other mode
// always. A missing palette is equal only to another missing one.
bool gfx_PalettesMatch(int32_t paletteMode, const uint32_t *paletteA, const uint32_t *paletteB,
                       int32_t transparentPen);

// Source pixels (under read-only pixel access), or source pens through their palette when there
// are no pixels, drawn as the nearest pens of the destination palette (2^depth colours) over the
// destination plane; where a mask or alpha channel is given only its visible area is drawn, and
// source pens equal to the transparent pen are skipped. The dither mode decides Floyd-Steinberg
// diffusion. The out value (may be NULL) receives the remapper's transparent pen. 0, or
// ERR_LOCKBMAP / ERR_MEM with nothing drawn.
int32_t gfx_RemapToPenPlane(EngineBitmap *sourcePixels, EngineBitmap *mask, EngineBitmap *alpha,
                            EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, const uint32_t *sourcePalette,
                            int32_t transparentPen, const uint32_t *destinationPalette, int32_t depth,
                            int32_t ditherMode, int32_t *outValue);
// An 8-bit coverage plane drawn in the key colour (0xRRGGBB) as pens of the palette. 0, or
// ERR_LOCKBMAP / ERR_MEM.
int32_t gfx_RemapPlaneToPens(EngineBitmap *plane, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, const uint32_t *palette, int32_t depth,
                             int32_t key);

// A blit of plain pixels into a plane: an alpha channel (pens clear) is filled with the alpha
// intensity, or 255 when the destination has pixels or the intensity is VANILLACOPY; a pen plane
// (pens set) gets the source pixels remapped. These three give 0 or the error of the fill, blit or
// remap (ERR_LOCKBMAP when a lock fails, ERR_MEM).
int32_t gfx_WritePlaneRect(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, const uint32_t *palette, int32_t depth,
                           uint32_t pens, uint32_t hasPixels, int32_t paletteMode, int32_t drawPen, int32_t ditherMode);
// The same through a mask (read at the source position): the alpha value is written where the
// mask is set, or the pixels are remapped there.
int32_t gfx_BlitMaskToPlane(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, EngineBitmap *mask, const uint32_t *palette,
                            int32_t depth, uint32_t pens, uint32_t hasPixels, int32_t paletteMode, int32_t drawPen,
                            int32_t ditherMode);
// The same through an alpha channel: pens set remaps the pixels through it; pens clear lays the
// alpha over the plane, as the intensity where it is not 0 when an intensity is set and the
// destination has no pixels, else by the combo alpha mode (0 copied, 2 coverages laid over each
// other, any other copied where not 0).
int32_t gfx_BlitAlphaToPlane(EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, EngineBitmap *alpha, const uint32_t *palette,
                             int32_t depth, uint32_t pens, uint32_t hasPixels, int32_t paletteMode, int32_t drawPen,
                             int32_t ditherMode, int32_t key, int32_t comboAlphaMode);

// Pens into a plane (PenPlaneBlitFlags). Into pens: copied as they are (skipping the transparent
// pen) in PALETTEMODE_PEN and in PALETTEMODE_REMAP between byte-equal palettes, else remapped to
// the destination palette; other modes do nothing. Into an alpha channel: the alpha value (the
// intensity, or 255 with PENBLIT_HASPIXELS or no intensity) fills the rectangle, or with a
// transparent pen goes wherever the pen differs from it. With a mask (read at the source
// position) only the pixels whose bit is set change; when the plane that saves the others cannot
// be made nothing is drawn (ERR_ALLOCCHUNKY). The out value (may be NULL) receives the transparent
// pen first. 0, ERR_LOCKBMAP when a lock fails, or the remapper's ERR_MEM.
int32_t gfx_BlitPenPlane(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                         int32_t dy, int32_t width, int32_t height, const uint32_t *sourcePalette,
                         const uint32_t *destinationPalette, int32_t depth, int32_t transparentPen, uint32_t flags,
                         int32_t paletteMode, int32_t drawPen, int32_t ditherMode, EngineBitmap *mask,
                         int32_t *outValue);

// Pens drawn as their palette colours (256 engine colours), skipping the transparent pen (-1
// none). A pen-plane destination gets the pens other than 0 copied. A real video bitmap, or any
// destination while the adapter's AdapterBlitFlags have ADAPTERBLIT_PENS, goes to the adapter's
// BltBitMap (only with DISPADAPTER_VIDEOPENS; else nothing is drawn). In software the first given
// of mask (read at the source position), alpha and second alpha (written at the destination
// position with the flags value as alpha) takes part; only 4-byte pixels are drawn. 1 when the
// pens were drawn or handed on, 0 when a lock failed or nothing could draw them.
int32_t gfx_BlitPensToPixels(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, const uint32_t *palette,
                             int32_t transparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                             EngineBitmap *secondAlpha, uint32_t flags);
// The same for callers that report a refused lock: 0 when the pens were drawn or handed on or when
// nothing can draw them, ERR_LOCKBMAP when a lock failed (nothing is drawn).
int32_t gfx_BlitPensToPixelsChecked(EngineBitmap *sourcePens, int32_t sx, int32_t sy, EngineBitmap *destination,
                                    int32_t dx, int32_t dy, int32_t width, int32_t height, const uint32_t *palette,
                                    int32_t transparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                                    EngineBitmap *secondAlpha, uint32_t flags);

// Decides whether a shape or text is drawn into a pen plane and makes it. The pens and colours
// are the shape's main, second and third (the second and third take part when their flags are
// set); the slots are the fill, border and shadow transparencies that they write. A palette
// target (the render target has a palette, trueColor clear, no gradient fill, and a texture fill
// only with a palette texture) gets a plane filled with the lowest pen below 2^depth that no
// listed pen (or none of the shape's pens in use) takes, and a copy of its palette (the output's
// selected palette when it has one); the slots receive 255 - pen. A true-colour target gets a
// cleared plane and a palette whose entries from 1 are the listed colours (or the three colours,
// the slots receiving 254, 253 and 252), unless the skip flag, more than 255 listed colours, a
// non-zero slot, a fill above FILLCOLOR, a colour filter or a transparency on an output without
// alpha (or, without tags, draw flag 0x400) rule it out: then 0 with the made flag clear. 0,
// ERR_PENRANGE (no free pen, or a pen beyond the depth) or ERR_ALLOCCHUNKY, with nothing made on
// failure. The palette is os_Alloc memory; plane and palette are the caller's. Any slot and the
// output may be NULL.
int32_t gfx_PreparePenPlane(VMState *vm, DisplayRecord *output, RenderTarget *target, int32_t width, int32_t height,
                            uint32_t trueColor, uint32_t color, uint32_t secondColor, uint32_t thirdColor,
                            int32_t pen, int32_t secondPen, int32_t thirdPen, const uint32_t *list, int32_t count,
                            uint32_t skip, uint32_t secondFlag, uint32_t thirdFlag, int32_t fillStyle,
                            const ObjectId *textureBrush, int32_t *fillTransparency, int32_t *borderTransparency,
                            int32_t *shadowTransparency, const DrawTags *tags, uint32_t drawFlags,
                            EngineBitmap **planeOut, uint32_t **paletteOut, int32_t *backgroundPenOut,
                            uint32_t *madeOut);
