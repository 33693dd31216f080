// The layers library's services that other subsystems call: the layer lookups behind commands
// that take a layer (type 22, LAYER), and what drawing, palettes and the object renderer need of
// layers. Layers are reached through the current background picture, never through the object
// registry.
#pragma once

#include <cstdint>

struct VMState;
struct RenderTarget;  // a background picture's node begins with its render target
struct mvLayer;
struct ObjectId;

// The current display's background picture when that display has layers enabled, else NULL
// (the caller fails with ERR_NOLAYERS).
RenderTarget *layer_CurrentLayerTarget(VMState *vm);

// The layer number of an argument: a number as it is; a string is looked up among the layer
// names of the background picture. Raises 1183 for another kind of value and 1369 with the name
// for an unknown one (does not return then).
int32_t layer_GetLayerArg(VMState *vm, int32_t index, RenderTarget *bgpic);

// The n-th layer (from 1) of the background picture, NULL when n is below 1 or past the last.
mvLayer *layer_GetNthLayer(RenderTarget *bgpic, int32_t n);

// Kind bits of layer_PurgeKeptAlive.
enum LayerPurgeKind : uint32_t {
    LAYER_PURGE_BRUSHES = 1,
    LAYER_PURGE_ANIMS = 2,
    LAYER_PURGE_TEXTOBJECTS = 4,
    LAYER_PURGE_BGPICS = 8,
    LAYER_PURGE_VIDEOS = 16,
    LAYER_PURGE_ALL = 31,
};

// Frees the objects of the kinds given that were kept alive only for layers and that no layer
// shows any more; the kept clip regions are purged in every case.
void layer_PurgeKeptAlive(VMState *vm, uint32_t kinds);

// An object library's copy of one of its nodes under an automatic id, kept alive so that it lives
// exactly as long as the layers that show it: 0 and the copy, or an error with nothing made.
using LayerCopyRoutine = int32_t (*)(VMState *vm, void *node, void **copy);

// Before an object that layers show is changed: the copy routine makes a copy of the node, the
// layers that show the object (type, id) are pointed at the copy's automatic id and the copy goes
// to *copy. When no layer shows the object nothing is copied and *copy is left alone. 0 or the
// copy routine's error (nothing redirected then). A clip region is held by pointer: its layers
// are not redirected.
int32_t layer_DetachObject(VMState *vm, int32_t type, const ObjectId *id, LayerCopyRoutine copyRoutine, void *node,
                           void **copy);

// Points every layer that shows the object node (of that type, under the id it has now) at the
// new id. For a clip region nothing changes: the answer is whether any layer's current data uses
// the region. Whether any layer matched.
uint32_t layer_RetargetLayers(int32_t type, const ObjectId *newId, void *object);

// Gives one layer a copy of its source of its own before a layer command changes what that layer
// alone shows: *source is the node, the copy routine's copy takes its place there and the layer
// shows the copy's automatic id. With onlyWhenShared nothing happens unless another layer shows
// the same object. 0 or the copy routine's error (the layer unchanged then).
int32_t layer_MakePrivateSource(VMState *vm, mvLayer *layer, int32_t type, void **source, uint32_t onlyWhenShared,
                                LayerCopyRoutine copyRoutine);

struct DisplayRecord;
struct EngineBitmap;
struct ClipRegion;

// What the layer pass draws into: the planes of the target, its palette and depth (for a pen
// plane) and its transparent pen (-1 none). The alpha plane, when given, is written with the
// pixels, so that a composition into an offscreen bitmap keeps its coverage.
struct LayerComposeTarget {
    EngineBitmap *pixels;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *palette;
    int32_t depth;
    int32_t transparentPen;
};

// The layer pass: draws the layers of the picture that meet the rectangle (x, y, width x height
// of the picture) into the target at (destX, destY), cut to the target's size, back to front.
// flags are the RedrawFlags of gfx_RedrawDisplayRect. Never fails: a layer whose image cannot be
// had is left out.
void layer_ComposeLayers(VMState *vm, DisplayRecord *display, RenderTarget *bgpic, int32_t x, int32_t y,
                         int32_t width, int32_t height, const LayerComposeTarget *target, int32_t destX,
                         int32_t destY, int32_t targetWidth, int32_t targetHeight, uint32_t flags);

// One blit of the layer pass: the source planes at (sx, sy) into the target at (dx, dy). A
// transparency T above 0 mixes with opacity 255 - T; under a shape-masked clip region without a
// target alpha plane the mix goes through a scratch copy of the target area (nothing is drawn
// when the scratch cannot be had). T = 0 blits in the composition mode.
void layer_BlitLayerPart(VMState *vm, EngineBitmap *source, int32_t sx, int32_t sy, const LayerComposeTarget *target,
                         int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourceWidth,
                         int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, EngineBitmap *mask,
                         EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette, int32_t transparentPen,
                         int32_t transparency, int32_t paletteMode, int32_t drawPen, int32_t ditherMode,
                         ClipRegion *region);

// What a layer shows: its object type (4 an anim, 63 merged, ...) and the object's node (kept
// objects included), or NULL for a layer that shows no object.
int32_t layer_GetShownObject(const mvLayer *layer, void **object);
// Gives the layer an image of its own in new bitmaps (the caller's) before its pixels are changed.
// 0 or an error code (1404 for a layer tied to an asynchronous drawing).
int32_t layer_RenderLayerImage(VMState *vm, mvLayer *layer, int32_t frame, EngineBitmap **pixels,
                               EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette,
                               int32_t *width, int32_t *height, int32_t *depth);
// The addresses of the mask and alpha slots of what the layer shows: of the frame (from 0) of an
// anim; of a picture part's own image when it has pixels, else of the picture as loaded; of a
// brush. Both NULL for other kinds, for a frame out of range and for a source that is gone.
void layer_GetSourceMaskAlpha(VMState *vm, mvLayer *layer, int32_t frame, EngineBitmap ***maskSlot,
                              EngineBitmap ***alphaSlot);
// Rebuilds a layer's images after its source changed and draws it; flag: a mask or alpha channel
// was changed. 0 or an error code.
int32_t layer_RebuildLayer(VMState *vm, mvLayer *layer, uint32_t flag);

// ---- what the object renderer needs of layers ----

struct DrawTransform;
struct DrawTags;
struct DirtyRectList;
struct ImageHandle;

// Inserts a layer showing the object (type and id; the bitmaps, when given, are the layer's own
// from the call on, freed on failure too) into the current background picture at the insert
// position (layer: -1 or 0 append, n makes it layer n). flags are the insertion flags of
// layer_AddLayer; an appended plain layer leaves its first drawing to the caller. extra, when not
// 0, is an mvLayer ** that receives the new layer. 0 or an error code.
int32_t layer_AddImageLayer(VMState *vm, int32_t type, const ObjectId *id, int32_t sx, int32_t sy, int32_t x,
                            int32_t y, int32_t width, int32_t height, const DrawTransform *transform, DrawTags *tags,
                            EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                            uint32_t *palette, intptr_t layer, uint32_t flags, uintptr_t extra);
// The bitmaps and geometry of what the layer currently shows (borrowed). 0 or an error (1055 for
// a layer without object).
int32_t layer_GetLayerImage(VMState *vm, mvLayer *layer, void *record, int32_t frame, int32_t mode,
                            EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                            uint32_t **palette, int32_t *depth, int32_t *transparentPen, int32_t *width,
                            int32_t *height, ImageHandle **image);
// The layer's object type, anchor and text offsets (0 for layers that show no text).
void layer_GetLayerPlacement(const mvLayer *layer, int32_t *type, double *anchorX, double *anchorY,
                             int32_t *textOffsetX, int32_t *textOffsetY);
// Stores a re-rendered image (the layer owns it from now on; NULL planes keep the record's) in the
// record (NULL: the on-screen record): x, y, width x height is where it now lies on the picture,
// the offsets where the rendered block lies in it. The filtered image is dropped, every
// transformed plane is made anew at the new size, and unless the layer is hidden, pending or
// flags hold LAYERUPDATE_NOREFRESH the box over the old and the new rectangle is refreshed.
// 0 or an error code.
constexpr uint32_t LAYERUPDATE_NOREFRESH = 0x8;
int32_t layer_UpdateLayerImage(VMState *vm, mvLayer *layer, void *record, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t offsetX, int32_t offsetY, EngineBitmap *pixels,
                               EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                               int32_t transparentPen, uint32_t flags);
// Adds the layer's on-screen rectangle (the whole picture for NULL) to the list.
void layer_AddBoundsToRects(VMState *vm, DirtyRectList *list, RenderTarget *bgpic, mvLayer *layer);
// A layer named by a number or a name in the field key of the table at tableIndex: 1 with the
// number (and *found set when found is given) when the field is present, 0 when it is nil. An
// unknown name raises 1369, another kind of value 1055.
int32_t layer_GetLayerField(VMState *vm, int32_t tableIndex, const char *key, int32_t *layer, uint32_t *found);
// Shows a layer that changed. Without direct its bounds are composed again and shown; with direct
// (new frames of video layers) an opaque, unmasked, uncovered layer goes straight to the window,
// and otherwise through the display's back buffer. 0 or the refresh's error.
int32_t layer_DrawLayer(VMState *vm, mvLayer *layer, uint32_t direct);

// A layer's own copy of its palette, made the first time the palette commands change it: 256
// colours (os_Alloc'd, the layer's), the depth and the transparent pen (-1 none).
struct LayerPalette {
    uint32_t *colors;
    int32_t depth;
    int32_t transparentPen;
};
// The layer's slot for that copy (NULL in the slot until it is made; the layer frees it).
LayerPalette **layer_GetPaletteCopy(mvLayer *layer);
// The frame an anim layer shows (from 1) and its frame count; 0 and 0 for other layers.
void layer_GetLayerFrames(const mvLayer *layer, int32_t *current, int32_t *count);

// At the end of a selection of the picture the display shows: the layers added during it stop
// being selection-pending, so that the redraw that follows shows them.
void layer_EndSelectionPending(RenderTarget *bgpic);
