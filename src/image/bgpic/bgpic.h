// Background pictures: the list of every BGPic, its lookup and lifetime, the background fill that
// renders a picture again at any size, the three bitmap sets, and the workers behind the bgpic
// library's commands that the display, clip-region and palette code call too.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"
#include "core/objects/obj.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"

struct VMState;
struct BGPicNode;
struct EngineBitmap;
struct ClipRegion;
struct DisplayRecord;
struct CycleRange;
struct DeclaredObject;
struct FileHandle;
struct ImageHandle;
struct UserTag;
struct mvBGPicButton;
struct OnScreenSprite;

// How the background of a picture is filled, and so how it is rendered again at another size.
// Copied into and out of BGPics whole; the texture bitmaps belong to the BGPic holding the fill.
struct BackgroundFill {
    uint32_t kind;              // FILLNONE, FILLCOLOR, FILLGRADIENT, FILLTEXTURE
    uint32_t colour;            // RGB, or the fill pen of a palette BGPic
    Gradient gradient;
    ObjectId textureBrush;
    EngineBitmap *texturePixels;  // copied from the texture brush the first time it is needed
    EngineBitmap *texturePens;
    uint32_t *texturePalette;
    int32_t textureX, textureY;   // where in the texture the tiling starts
    int32_t textureWidth, textureHeight;
    uint32_t fillOnly;          // the picture shows nothing but its fill (until SelectBGPic)
};

enum { BGPIC_FORMATNAME_SIZE = 256 };

// A background picture. Its node begins with its render target, so that a picture is drawn into
// like any other output: the target's shown set is what a display shows, its scaled set the
// picture at its current size (the size scripts see), its source set the picture as loaded or
// created (what drawing goes into). A smaller set that is no separate copy holds the very bitmaps
// of the next larger one; bgpic_FreeBitmapSets is the one place that tells them apart.
struct BGPicNode {
    RenderTarget target;       // sets, sizes, depth (24/32, or 1-8 with pens), palette, layers, clip region
    ObjectNode header;         // type 1, the id, the next picture of the list
    ImageHandle *image;        // pixels not yet built into bitmaps, or the kept handle of a vector picture
    int32_t pixelsPerRow;      // row length of the pending pixels
    uint32_t imageType;        // IMAGETYPE_VECTOR pictures are rendered, they cannot be drawn into
    int32_t transparentColor;  // or the transparent pen of a palette picture; -1 none
    uint32_t *decoderPalette;  // the palette the decoder delivered with the file, owned
    CycleRange *colourRanges;  // owned
    uint32_t colourRangeCount;
    uint32_t locked;
    uint32_t keptAlive;        // freed by the script while layers or a display still show it
    BackgroundFill fill;
    uint32_t copying;          // CopyBGPic copies this picture: its shown set is not copied
    void *loader;              // 0 built in, 1 native, else the plug-in's PluginBase
    char formatName[BGPIC_FORMATNAME_SIZE];
    mvBGPicButton *buttons;    // newest first; they go with the picture
    uint32_t layersChanged;    // a layer command changed its layers since a transition effect looked
    OnScreenSprite *sprites;   // shown above the picture, the bottom first
};

// The three sets, for bgpic_FreeBitmapSets.
enum BGPicSets : uint32_t {
    BGPICSET_SHOWN = 1,
    BGPICSET_CURRENT = 2,
    BGPICSET_BASE = 4,
    BGPICSET_ALL = 7,
};

// ---- the list and the lookup ----

ObjectNode **bgpic_ListHead();
// The picture an identifier names (LookupFlags 1, 2 and 4): 0 and the node; a kept-alive picture
// only with LOOKUP_KEPTALIVE; ERR_LOCKEDOBJ for a locked picture with LOOKUP_MODIFY, which also
// gives the layers that show parts of the picture a copy of their own unless LOOKUP_NOLAYERCOPY;
// ERR_FINDARRAY for an automatic id that matches none, else ERR_FINDBGPIC with the id as the
// error's number.
int32_t bgpic_FindBGPic(VMState *vm, const ObjectId *id, BGPicNode **node, uint32_t flags);
// Links a node the caller made at the tail / unlinks it without freeing anything.
void bgpic_AppendNode(BGPicNode *node);
void bgpic_RemoveNode(BGPicNode *node);
// Walks every background picture: the first, then the next; NULL at the end.
BGPicNode *bgpic_First();
BGPicNode *bgpic_Next(BGPicNode *bgpic);

// A new node at the tail of the list with the given bitmaps in all three sets and the size in all
// three sizes; it takes over the handle, bitmaps, palettes, ranges and the fill's texture bitmaps
// (they stay the caller's on failure). An id whose handle is set asks for an automatic id, written
// back. fill may be NULL. 0 or ERR_MEM.
int32_t bgpic_AllocNode(ObjectId *id, uint32_t imageType, int32_t width, int32_t height, int32_t pixelsPerRow,
                        ImageHandle *image, EngineBitmap *pixelBitmap, uint32_t *decoderPalette,
                        int32_t transparentColour, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *penPlane,
                        int32_t depth, uint32_t *palette, const BackgroundFill *fill, CycleRange *colourRanges,
                        uint32_t colourRangeCount, const char *formatName, BGPicNode **node);

// Frees the chosen sets of the picture and clears their slots, never a bitmap that the same slot
// of a larger set still holds; freeing a set frees the smaller sets that share its bitmaps too
// (the palette goes with the base set).
void bgpic_FreeBitmapSets(BGPicNode *bgpic, uint32_t sets);
// Whether the shown or current set is a copy of its own rather than the next larger set's bitmaps.
bool bgpic_IsSeparateSet(const BGPicNode *bgpic, uint32_t set);

// ---- freeing ----

// Whether the current output draws into the picture (SelectBGPic, its mask or alpha channel).
bool bgpic_IsActiveOutput(const BGPicNode *bgpic);
// FreeBGPic: ERR_MODIFYABGPIC for the active output; a picture that layers or a display show is
// moved to its automatic id and kept alive, any other is deleted. Without strict only
// ERR_LOCKEDOBJ is reported.
int32_t bgpic_FreeBGPic(VMState *vm, const ObjectId *id, uint32_t strict);
// Frees a background picture that a display owned and no longer shows (kept alive while layers
// still show it).
void bgpic_FreeBGPic(VMState *vm, BGPicNode *bgpic);
// Unlinks and frees the node with everything it owns.
void bgpic_DeleteBGPic(VMState *vm, BGPicNode *bgpic);
void bgpic_FreeAll(VMState *vm);
// Deletes every kept-alive picture that no display and no layer shows any more.
void bgpic_FreeUnusedKeptAlive(VMState *vm);

// Non-zero while any display shows the picture.
uint32_t bgpic_IsShownOnDisplay(const BGPicNode *bgpic);
// 1 when the base set has a mask or an alpha channel, or a palette picture has a transparent pen.
uint32_t bgpic_IsTransparent(const BGPicNode *bgpic);
// The given bitmaps become the picture's base set (after drawing into it, or a new pen plane of a
// palette operation); the current and shown sets follow: a set that is no copy of its own takes
// the same bitmaps, a separate one is scaled again from them to its size. Old bitmaps that no set
// holds any more are freed. 0, or a scaling error with all three sets unchanged and the given
// bitmaps still the caller's. fullSize: the bitmaps are the whole picture at its base size.
int32_t bgpic_UpdateBitmapSets(BGPicNode *bgpic, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                               EngineBitmap *pens, uint32_t fullSize);
// The window shape of a transparent picture on an autoscaled display: the mask (of a palette
// picture, the pens that are not its transparent pen) and the alpha channel of the base set,
// scaled to the display's scaled size into its shape mask and shape alpha. Nothing for an opaque
// picture. 0 or an error code with the display's shape unchanged.
int32_t bgpic_ScaleShapeToDisplay(BGPicNode *bgpic, DisplayRecord *display);

// What the display library answers about the picture it shows.
struct BGPicInfo {
    ObjectId id;
    int32_t width, height;       // the picture's size for the script
    int32_t depth;
    uint32_t *palette;           // 256 entries of a palette picture, else NULL
    EngineBitmap *pens;          // the pen plane of a palette picture, else NULL
    int32_t transparentPen;      // -1 none
    const uint8_t *cycles;       // colour-cycling entries of 6 bytes
    uint32_t cycleCount;
};

void bgpic_GetInfo(const BGPicNode *bgpic, BGPicInfo *out);

// A clip region that is being freed leaves every layer style of every picture that uses it.
void bgpic_ClearLayerClipRegion(ClipRegion *region);
// A clip region that is being freed leaves the on-screen sprites of the current display's
// picture, and the area they cover is shown again.
void bgpic_ClearSpriteClipRegion(VMState *vm, ClipRegion *region);

// ---- fills and late building ----

// Reads the BGPic part of a declaration (the applet's version major.minor) into a declared-BGPic
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t bgpic_ReadDeclaredBGPic(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Builds the bitmaps of every picture that still holds loaded pixels: 0 or the first error.
int32_t bgpic_RebuildBitmaps(VMState *vm);
// The same for one picture (nothing when it has its bitmaps): its pixels composed over its fill
// at the base size; on failure the picture keeps them. 0 or an error code.
int32_t bgpic_BuildPendingBitmaps(VMState *vm, BGPicNode *bgpic);
// Bitmaps of ARGB pixels composed over a background fill (no pixels: the fill alone). An alpha
// channel passed in *alpha is the picture's. The texture bitmaps are copied into the fill the first
// time (the fill is the caller's, so it may change). 0 or an error code.
int32_t bgpic_BuildBitmapsWithFill(VMState *vm, const uint32_t *pixels, const BackgroundFill *fill,
                                   int32_t transparentColour, int32_t width, int32_t height, int32_t pixelsPerRow,
                                   EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                                   EngineBitmap **penPlane);
// The fill alone into a pixel bitmap, a pen plane or (argb) a packed width x height ARGB buffer.
// A texture fill copies the brush's bitmaps into the fill unless keepTexture. 0 or an error code.
int32_t bgpic_RenderBackgroundFill(VMState *vm, BackgroundFill *fill, EngineBitmap *pixelBitmap, int32_t width,
                                   int32_t height, EngineBitmap *penPlane, uint32_t *argb, uint32_t keepTexture);
// Frees the texture bitmaps a fill holds and clears them.
void bgpic_FreeFillTexture(BackgroundFill *fill);

// ---- the workers of the commands ----

// A picture filled with a colour (or, at depth 1-8, a pen with a palette copy): fill-only colour
// fill, raster. 0 or an error code; *id takes the automatic id when one was made.
int32_t bgpic_CreateFilledBGPic(ObjectId *id, int32_t width, int32_t height, uint32_t colour, const uint32_t *palette,
                                int32_t depth, int32_t transparentPen, const CycleRange *colourRanges,
                                uint32_t colourRangeCount, BGPicNode **node);
// A copy of the source under id: 0 or an error code with nothing made.
int32_t bgpic_CopyBGPic(VMState *vm, BGPicNode *source, ObjectId *id, BGPicNode **copy);
// The picture at a new size: raster pictures scaled from the base set, vector pictures rendered
// again. 0 or an error code with the picture unchanged.
int32_t bgpic_ScaleBGPic(VMState *vm, BGPicNode *bgpic, int32_t width, int32_t height, uint32_t smooth);

struct BrushNode;
// A picture with a copy of the brush's bitmaps, palette and ranges (a vector brush's picture
// shared), no fill: 0, ERR_TFVBRUSHBGPIC for a vector brush away from its natural size, or an
// allocation error with nothing made.
int32_t bgpic_BrushToBGPic(VMState *vm, BrushNode *brush, ObjectId *id, BGPicNode **made);
// A brush with a copy of the current set, palette and ranges: 0, ERR_TFVBGPICBRUSH for a vector
// picture away from its base size, or an allocation error with nothing made. Only a picture with
// an image handle becomes a vector brush; gradient and texture pictures become raster brushes.
int32_t bgpic_BGPicToBrush(VMState *vm, BGPicNode *bgpic, ObjectId *id, BrushNode **made);

// ---- the layers' part ----

// How the BGPic code reaches the layers. The layers library serves them; tests put their own in
// place.
using BGPicCopyRoutine = int32_t (*)(VMState *vm, void *node, void **copy);
struct mvLayer;
struct BGPicLayerHooks {
    int32_t (*detach)(VMState *vm, int32_t type, const ObjectId *id, BGPicCopyRoutine copy, void *node,
                      void **copied);
    uint32_t (*retarget)(int32_t type, const ObjectId *newId, void *object);
    uint32_t (*isUsed)(int32_t type, const ObjectId *id, const mvLayer *skip, void **bgpic, mvLayer **layer);
    int32_t (*count)(BGPicNode *bgpic);
};
// NULL puts the layers library's own back.
void bgpic_SetLayerHooks(const BGPicLayerHooks *hooks);

// ---- the script library ----

// Attributes of GetAttribute for type 1.
enum BGPicAttribute : int32_t {
    BGPICATTR_WIDTH = 0,
    BGPICATTR_HEIGHT = 1,
    BGPICATTR_TRANSPARENTCOLOR = 5,
    BGPICATTR_LAYERS = 6,
    BGPICATTR_TYPE = 9,
    BGPICATTR_HASMASK = 16,
    BGPICATTR_HASALPHA = 17,
    BGPICATTR_FORMAT = 19,
    BGPICATTR_CLIPREGION = 39,
    BGPICATTR_LOADER = 91,
    BGPICATTR_SPRITES = 95,
    BGPICATTR_DEPTH = 103,
    BGPICATTR_PALETTE = 104,
    BGPICATTR_TRANSPARENTPEN = 105,
    BGPICATTR_CYCLE = 106,
};

// The object type of the layers that show a rectangle of a BGPic.
constexpr int32_t BGPICPART = OBJ_BGPICPART;

int32_t bgpic_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);
struct ConstantRow;
int32_t bgpic_InitLibrary(VMState *vm);
const ConstantRow *bgpic_GetConstants();

// A window coordinate that is not given: the display keeps or centres it by the new size.
constexpr int32_t BGPIC_POSITIONNOTGIVEN = 200000;
// Makes the picture the current display's (DisplayBGPic: the display library's attribute change
// with the picture and x, y, 200000 meaning not given; given coordinates are the script's, before
// the system scale factor, which the attribute change applies). With grab it first takes a picture of what
// the display shows and hands out, as the caller's: the new picture as shown and the old one (at
// the new shown size when the display does not scale its layers), as pixels or pens, the old
// palette as a copy and the new one as the picture's own, and both depths; the window shows the
// old picture until the caller draws. 0 or an error with nothing handed out.
int32_t bgpic_ShowBGPic(VMState *vm, const ObjectId *id, int32_t x, int32_t y, uint32_t grab,
                        EngineBitmap **newPixels, EngineBitmap **oldPixels, EngineBitmap **newPens,
                        uint32_t **newPalette, int32_t *newDepth, EngineBitmap **oldPens, uint32_t **oldPalette,
                        int32_t *oldDepth);
// The rectangle of the picture drawn with its layers and sprites at its place in a bitmap of the
// picture's current size: the current display's composed back buffer when that display shows the
// picture without scaling its layers (*isPrivate 0), else a new pixel bitmap, or pen plane on a
// palette display, that the caller frees (*isPrivate 1). 0, ERR_BITMAP or ERR_ALLOCCHUNKY.
int32_t bgpic_RenderBGPicImage(VMState *vm, BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                               EngineBitmap **pixels, EngineBitmap **pens, uint32_t *isPrivate);
