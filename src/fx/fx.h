// The transition effects' shared core: the record of one running effect, the effect identifiers
// and their script constants, the sets of identifiers the dispatcher treats specially, the step
// arithmetic of the renderers, and the step drawing that every renderer shares (the partial blit
// into a layer, the layer step, the refresh of an effect rectangle).
#pragma once

#include <cstdint>

#include "fx/fx_transition.h"

struct VMState;
struct mvLayer;
struct EngineBitmap;
struct BGPicNode;
struct DisplayRecord;
struct ConstantRow;
struct AsyncDraw;
struct TransitionContext;
struct LayerImage;

// ---- what an effect works on: the script's object-type numbers ----

enum TransitionKind : int32_t {
    FXKIND_BGPIC = 1,
    FXKIND_BRUSH = 3,
    FXKIND_TEXTOBJECT = 8,
    FXKIND_BGPICPART = 13,
    FXKIND_LAYER = 22,
    FXKIND_HIDELAYER = 25,
    FXKIND_REMOVELAYER = 26,
};

// ---- effect identifiers ----

enum FxEffect : int32_t {
    FX_HSTRIPES = 0, FX_HSTRIPES2 = 1, FX_HSTRIPES4 = 2, FX_HSTRIPES8 = 3, FX_HSTRIPES16 = 4, FX_HSTRIPES32 = 5,
    FX_HSTRIPES64 = 6, FX_VSTRIPES = 7, FX_VSTRIPES2 = 8, FX_VSTRIPES4 = 9, FX_VSTRIPES8 = 10, FX_VSTRIPES16 = 11,
    FX_VSTRIPES32 = 12, FX_VSTRIPES64 = 13, FX_HBLINDS8 = 14, FX_HBLINDS16 = 15, FX_HBLINDS32 = 16, FX_HBLINDS64 = 17,
    FX_HBLINDS128 = 18, FX_VBLINDS8 = 19, FX_VBLINDS16 = 20, FX_VBLINDS32 = 21, FX_VBLINDS64 = 22, FX_VBLINDS128 = 23,
    FX_VOPENCURTAIN = 24, FX_VCLOSECURTAIN = 25, FX_HOPENCURTAIN = 26, FX_HCLOSECURTAIN = 27, FX_BARS = 28,
    FX_QUARTERS = 29, FX_REVEALLEFT = 30, FX_REVEALRIGHT = 31, FX_REVEALTOP = 32, FX_REVEALBOTTOM = 33,
    FX_VLINES2 = 34, FX_HLINES2 = 35, FX_HLINES = 36, FX_VLINES = 37, FX_RECTCENTER = 38, FX_RECTNORTH = 39,
    FX_RECTNORTHEAST = 40, FX_RECTEAST = 41, FX_RECTSOUTHEAST = 42, FX_RECTSOUTH = 43, FX_RECTSOUTHWEST = 44,
    FX_RECTWEST = 45, FX_RECTNORTHWEST = 46, FX_SCROLLLEFT = 47, FX_SCROLLRIGHT = 48, FX_SCROLLTOP = 49,
    FX_SCROLLBOTTOM = 50, FX_SCROLLNORTHEAST = 51, FX_SCROLLSOUTHEAST = 52, FX_SCROLLSOUTHWEST = 53,
    FX_SCROLLNORTHWEST = 54, FX_STRETCHLEFT = 55, FX_STRETCHRIGHT = 56, FX_STRETCHTOP = 57, FX_STRETCHBOTTOM = 58,
    FX_HSTRETCHCENTER = 59, FX_VSTRETCHCENTER = 60, FX_ZOOMCENTER = 61, FX_ZOOMNORTH = 62, FX_ZOOMNORTHEAST = 63,
    FX_ZOOMEAST = 64, FX_ZOOMSOUTHEAST = 65, FX_ZOOMSOUTH = 66, FX_ZOOMSOUTHWEST = 67, FX_ZOOMWEST = 68,
    FX_ZOOMNORTHWEST = 69, FX_HFLOWTOP = 70, FX_HFLOWBOTTOM = 71, FX_VFLOWLEFT = 72, FX_VFLOWRIGHT = 73,
    FX_HOPENGATE = 74, FX_HCLOSEGATE = 75, FX_VOPENGATE = 76, FX_VCLOSEGATE = 77, FX_PUSHLEFT = 78, FX_PUSHRIGHT = 79,
    FX_PUSHTOP = 80, FX_PUSHBOTTOM = 81, FX_PUZZLE = 82, FX_DIAGONAL = 83, FX_ROLLTOP = 84, FX_ROLLLEFT = 85,
    FX_WALLPAPERTOP = 86, FX_WALLPAPERLEFT = 87, FX_RECTBACKCENTER = 88, FX_RECTBACKNORTH = 89,
    FX_RECTBACKNORTHEAST = 90, FX_RECTBACKEAST = 91, FX_RECTBACKSOUTHEAST = 92, FX_RECTBACKSOUTH = 93,
    FX_RECTBACKSOUTHWEST = 94, FX_RECTBACKWEST = 95, FX_RECTBACKNORTHWEST = 96, FX_CLOCKWIPE = 97, FX_STAR = 98,
    FX_HSTRANGEPUSH = 99, FX_VSTRANGEPUSH = 100, FX_SLIDELEFT = 101, FX_SLIDERIGHT = 102, FX_SLIDETOP = 103,
    FX_SLIDEBOTTOM = 104, FX_SPIRAL = 105, FX_SWISS = 106, FX_QUADRECT = 107, FX_HSPLIT = 108, FX_VSPLIT = 109,
    FX_UPNDOWN = 110, FX_CARDTOP = 111, FX_CARDBOTTOM = 112, FX_SUN = 114, FX_CROSSFADE = 115, FX_FADE = 116,
    FX_BLEND = 117, FX_ZOOMIN = 118, FX_ZOOMOUT = 119, FX_CRUSHLEFT = 120, FX_CRUSHRIGHT = 121, FX_CRUSHTOP = 122,
    FX_CRUSHBOTTOM = 123, FX_VFLIPCOIN = 124, FX_VLOWFLIPCOIN = 125, FX_HFLIPCOIN = 126, FX_HLOWFLIPCOIN = 127,
    FX_TURNDOWNTOP = 128, FX_TURNDOWNBOTTOM = 129, FX_TURNDOWNLEFT = 130, FX_TURNDOWNRIGHT = 131, FX_PIXELZOOM1 = 132,
    FX_PIXELZOOM2 = 133, FX_WATER1 = 134, FX_WATER2 = 135, FX_WATER3 = 136, FX_WATER4 = 137, FX_STRUDEL = 138,
    FX_DISSOLVE = 139,
    FX_UNNAMED113 = 113,  // no constant: run as RANDOMEFFECT
    FX_EFFECTCOUNT = 140,  // real effects are 0 .. 139
    FX_RANDOMEFFECT = 140,
    FX_RANDOMPARAMETER = -1,
};

// The speeds as the moveobject library names them.
enum FxSpeed : int32_t {
    FX_NORMALSPEED = -1,
    FX_FASTSPEED = -2,
    FX_SLOWSPEED = -3,
};

// The renderer families, one per row of the effect table.
enum FxFamily : int32_t {
    FXFAM_NONE = 0,  // not an effect (113, 140 and anything out of range)
    FXFAM_HSTRIPES, FXFAM_VSTRIPES, FXFAM_HBLINDS, FXFAM_VBLINDS, FXFAM_CURTAIN, FXFAM_BARS, FXFAM_QUARTERS,
    FXFAM_REVEAL, FXFAM_LINES, FXFAM_RECTGROW, FXFAM_SCROLL, FXFAM_STRETCH, FXFAM_FLOW, FXFAM_GATE, FXFAM_PUSH,
    FXFAM_PUZZLE, FXFAM_DIAGONAL, FXFAM_ROLL, FXFAM_RECTSHRINK, FXFAM_CLOCKWIPE, FXFAM_STAR, FXFAM_STRANGEPUSH,
    FXFAM_SLIDE, FXFAM_SPIRAL, FXFAM_SWISS, FXFAM_QUADRECT, FXFAM_SPLIT, FXFAM_UPNDOWN, FXFAM_CARD, FXFAM_SUN,
    FXFAM_CROSSFADE, FXFAM_FADE, FXFAM_ZOOMINOUT, FXFAM_CRUSH, FXFAM_FLIPCOIN, FXFAM_TURNDOWN, FXFAM_PIXELZOOM,
    FXFAM_WATER, FXFAM_STRUDEL, FXFAM_DISSOLVE,
};

// The fixed sets of identifiers. Each is bounded by the identifier range: anything outside it is
// in no set, so an identifier from a script may be asked about before it has been checked.
enum FxSet : int32_t {
    FXSET_MOVESPICTURE = 0,      // moves the whole picture: only for backgrounds (or bgpicemu layers);
                                 // in a layer they redraw the whole image and need no mask
    FXSET_NEVERRANDOM,           // never chosen at random
    FXSET_DRAWSTRANSPARENCY,     // draws the picture's transparency itself: no flattening first
    FXSET_OLDALWAYS,             // needs the old picture in every mode
    FXSET_OLDOUTSIDELAYERMODE,   // needs it only when not drawing into the layer
    FXSET_OLDINLAYERMODE,        // needs it only when drawing into the layer
    FXSET_OLDWITHLAYERALWAYS,    // hiding or removing: the old picture is taken with the layer visible
    FXSET_OLDWITHLAYEROUTSIDELAYERMODE,  // the same, only when not drawing into the layer
    FXSET_REMAPOLDPENS,          // palette backgrounds: the old pens go to the new palette
    FXSET_FORCELAYERMODE,        // hiding or removing always draws into the layer
    FXSET_PENSHAPE,              // the shape effects that redraw pen pictures in real time
    FXSET_SCROLL,
    FXSET_DRAWSANYSTEP,          // phase 2 redraws any step at once; the others replay from step 0
    FXSET_PIXELEFFECT,           // CROSSFADE, FADE, BLEND, WATER1-4, STRUDEL: every pixel changes
    FXSET_COUNT,
};

// ---- the record of one running effect ----

// A renderer: 0 or an error code. phase 0 sets up (done is NULL), 1 draws the next step and sets
// *done after the last, 2 redraws the state after stepIndex steps.
using TransitionRenderer = int32_t (*)(TransitionContext *ctx, uint32_t *done);
// Releases what the renderer's state owns (not the state); flag 1 after a normal end.
using TransitionCleanup = void (*)(TransitionContext *ctx, uint32_t flag);

// A command front end fills a zeroed record as its request; the dispatcher copies it into a
// context of its own. Fields that can hold a pointer are pointers on every host, so the record is
// not one of 32-bit words.
struct TransitionContext {
    VMState *vm;
    mvLayer *layer;               // shown, hidden or removed; NULL for other kinds
    EngineBitmap *blitTarget;     // NULL: the current output
    TransitionRenderer renderer;
    TransitionCleanup cleanup;    // NULL for families without one
    int32_t kind;                 // TransitionKind
    int32_t effect;               // 0 .. 139 once random choices and mirroring are resolved
    int32_t objectId;             // layer kinds: the layer's position, from 1 at the bottom
    void *objectHandle;           // an automatic id's pointer half, else NULL
    int32_t x, y;
    int32_t step;                 // the speed as given; the step in pixels after phase 0
    int32_t speedGiven;
    int32_t parameter;            // FX_RANDOMPARAMETER: the effect's default
    int32_t width, height;
    int32_t depth;                // of the new picture: 24, 1 .. 8 for pens, 32 once flattened
    int32_t prevDepth;
    int32_t targetWidth, targetHeight;
    int32_t undoType;
    int32_t undoLevel;
    EngineBitmap *newPixels;
    EngineBitmap *oldPixels, *oldPens;
    EngineBitmap *prevPixels, *prevPens;  // the whole previous background after a switch
    EngineBitmap *newMask, *newAlpha, *newPens;
    uint32_t *newPalette;         // 256 colours
    uint32_t *prevPalette;        // of prevPens
    int32_t transparentPen;       // -1 none
    uint32_t layerPrepared;
    int32_t savedPartX, savedPartY;
    int32_t layerOffsetX, layerOffsetY;
    BGPicNode *prevBGPic;
    uint32_t ownsNewPixels, ownsNewMask, ownsNewAlpha, ownsNewPens, ownsNewPalette;
    int32_t partX, partY;
    uint32_t withLayers;
    uint32_t reverse;             // hiding, removing or undoing: mirrored and run backwards
    uint32_t blitFlags;
    uint32_t scaledDisplay;
    uint32_t async;
    uint32_t repeat;
    uint32_t sizeChanged;
    uint32_t layerMode;           // drawing into the layer's own image
    uint32_t forceRealtimeLayers;
    uint32_t restoreOnFree;
    uint32_t removeOnFree;
    uint32_t *busyCounter;        // of the source object (a brush's locked word), held while the
                                  // effect uses it; NULL once released
    int32_t bgX, bgY;
    uint32_t bgpicEmu;
    BGPicNode *layerBGPic;
    void *state;                  // the renderer's, made in phase 0
    EngineBitmap *effectMask, *effectAlpha;  // what the effect has revealed of the layer so far
    int32_t phase;
    int32_t stepIndex;
    int32_t stepCount;
    uint32_t restoring;
    uint32_t layerChanged;
    uint32_t finished;
    uint32_t layerStyled;
    int32_t fadeLevel;            // 0 .. 255
    uint32_t noBorderFade;
    uint32_t realtimeLayers;
    uint32_t waitAsync;
    uint32_t isScroll;
    uint32_t penShape;
    int32_t layerWidth, layerHeight;
    uint32_t visibleCrop;
    int32_t savedLayerWidth, savedLayerHeight;
    int32_t cropX, cropY;
    uint32_t cropRestored;
    uint32_t borrowedSource;
    uint32_t savedTransparency;
    uint32_t transparencySaved;
    uint32_t borderFx;
    uint32_t borderFxGiven;
    uint32_t skipLayerRedraw;
    uint32_t groupMember;
    AsyncDraw *groupDraw;
    AsyncDraw *groupHead, *groupTail;
    // While the effect holds a layer (fx_PrepareEffectLayer) its image's own planes and palette
    // wait here and the image shows the effect's planes; fx_RestoreEffectLayer puts them back.
    LayerImage *heldImage;
    EngineBitmap *heldPixels, *heldMask, *heldAlpha, *heldPens;
    uint32_t *heldPalette;
    uint32_t heldRescale;         // the layer's rescale word before the effect marked it held
};

// ---- the effect table ----

// The library's 145 constants: the effect names, RANDOMEFFECT and RANDOMPARAMETER.
const ConstantRow *fx_GetConstants();
// The family of an identifier; FXFAM_NONE outside 0 .. 139 and for 113.
FxFamily fx_EffectFamily(int32_t effect);
// Whether the family installs a clean-up.
bool fx_FamilyHasCleanup(FxFamily family);
bool fx_InSet(FxSet set, int32_t effect);
// The identifier a reversed effect runs; every other identifier (also out of range) stays.
int32_t fx_MirrorEffect(int32_t effect);
// Whether the effect needs the old picture, drawing into the layer or not.
bool fx_NeedsOldPicture(int32_t effect, uint32_t layerMode);
// Hiding or removing: whether the old picture is taken with the layer still visible.
bool fx_OldPictureWithLayer(int32_t effect, uint32_t layerMode);

// ---- step arithmetic ----

// The step in pixels for a speed over an extent: a named speed divides the extent by its divisor
// (each above 0), any other speed is the step; never below 1.
int32_t fx_SpeedToStep(int32_t speed, int32_t extent, int32_t normalDivisor, int32_t fastDivisor,
                       int32_t slowDivisor);
// The steps to cover the extent (step at least 1): the rounded-up quotient, plus one final step
// unless noExtraStep; 1 for an extent of 0 or less.
int32_t fx_StepCount(int32_t extent, int32_t step, uint32_t noExtraStep);

// ---- step drawing ----

enum BlitStepFlags : uint32_t {
    BLITSTEP_ADD = 0x01,             // transparency only added: mask bits set, non-zero alpha written
    BLITSTEP_THROUGH = 0x02,         // pixels drawn through the source mask or alpha
    BLITSTEP_ERASE = 0x04,           // no pixels; the rectangle's transparency cleared
    BLITSTEP_NOLAYERSTEP = 0x08,
    BLITSTEP_NOEFFECTPLANES = 0x10,
    BLITSTEP_SHOWNOW = 0x20,         // scaled display: the composed area goes to the window at once
    BLITSTEP_FILL = 0x40,            // with ERASE: the transparency is set instead
    BLITSTEP_STYLEONLY = 0x80,       // the layer step updates styles and fades only
};

// Clears the layer's hidden and selection-pending words, so that the layer an effect shows is
// composed from the first step on.
void fx_UnhideEffectLayer(mvLayer *layer);

// Copies a rectangle of the new picture into the layer image's planes (any may be NULL), or
// erases the rectangle's transparency, keeps the context's effect planes in step and has the
// layer shown. A negative source position draws nothing. ctx NULL: no effect planes, no layer step.
void fx_BlitStepRect(EngineBitmap *srcPixels, int32_t srcX, int32_t srcY, EngineBitmap *dstPixels,
                     EngineBitmap *dstMask, EngineBitmap *dstAlpha, EngineBitmap *dstPens, int32_t dstX, int32_t dstY,
                     int32_t width, int32_t height, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                     int32_t dstHeight, EngineBitmap *srcMask, EngineBitmap *srcAlpha, EngineBitmap *srcPens,
                     uint32_t *srcPalette, int32_t transparentPen, TransitionContext *ctx, uint32_t flags);

// Brings the layer's border and shadow fades and style images up to date for the step and shows
// the area (display coordinates) of the layer, straight from the source when nothing lies over or
// in it, else by redrawing it.
void fx_DrawLayerStep(TransitionContext *ctx, EngineBitmap *srcPixels, int32_t srcX, int32_t srcY, int32_t dispX,
                      int32_t dispY, int32_t width, int32_t height, int32_t srcWidth, int32_t srcHeight,
                      EngineBitmap *srcMask, EngineBitmap *srcAlpha, EngineBitmap *srcPens, uint32_t *srcPalette,
                      uint32_t flags);

// Shows a rectangle of the display's background buffer in the window (even while refreshes are
// batched), composed with the sprites first when one lies over it.
void fx_RefreshEffectRect(VMState *vm, int32_t srcX, int32_t srcY, DisplayRecord *display, int32_t dstX,
                          int32_t dstY, int32_t width, int32_t height);

// Fills the 8-bit plane over width x height: 255 where the mask is set and 0 elsewhere, else a copy
// of sourceAlpha, else 255.
void fx_AlphaFromTransparency(EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *sourceAlpha, int32_t width,
                              int32_t height);

// ---- effects inside layers (fx_layer.cpp) ----

// The image of the layer an effect draws into: the on-screen record, else the current one.
LayerImage *fx_EffectLayerImage(const mvLayer *layer);
// Gives the layer image of ctx->layer fresh planes of ctx->width x ctx->height for the effect
// (its own are held in the context until fx_RestoreEffectLayer); a hide starts from the whole new
// picture. 0, ERR_ALLOCCHUNKY, ERR_MEM, ERR_BITMAP, ERR_ALLOCALPHA or ERR_ALLOCMASK: what was made
// hangs off the image and the context, and fx_FreeTransitionContext frees it.
int32_t fx_PrepareEffectLayer(TransitionContext *ctx, uint32_t saveTransparency);
// Moves the layer image back by the crop and gives it its size again; with swapBack and a
// borrowed source first exchanges its source planes with the context's new picture.
void fx_UndoVisibleCrop(TransitionContext *ctx, uint32_t swapBack);

// What fx_GetLayerSourceImage answers; the owns flags name the planes that are new copies, the
// caller's to free.
struct FxLayerPicture {
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t depth, transparentPen, width, height;
    uint32_t ownsPixels, ownsMask, ownsAlpha, ownsPens;
};
// The picture the layer shows, cut to the part a part or video layer shows. 0, the layers
// engine's error, ERR_BITMAP or the copy's error.
int32_t fx_GetLayerSourceImage(TransitionContext *ctx, mvLayer *layer, FxLayerPicture *out);
// Frees the effect's planes and palette in the held layer image and gives it its own back.
void fx_DropLayerImages(TransitionContext *ctx);
// The planes and palette an effect draws into.
struct FxEffectPlanes {
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
};
// The image of ctx->layer shows the planes (the image's from now on) and holds its own aside; the
// layer is marked as held by an effect and a part layer's source offset goes to 0/0.
void fx_GiveEffectPlanes(TransitionContext *ctx, const FxEffectPlanes *planes);
// The held image gets its own planes back (the effect's are handed out), its marks and offset
// too; nothing when no image is held.
void fx_TakeEffectPlanes(TransitionContext *ctx, FxEffectPlanes *planes);
void fx_FreeEffectPlanes(FxEffectPlanes *planes);
// Frees each new picture plane and the palette the context owns; clears the flags and pointers.
void fx_ReleaseContextBitmaps(TransitionContext *ctx);
// Gives the layer its own image back, once (then layerPrepared is clear), and removes or resets
// the layer as removeOnFree and restoreOnFree ask.
void fx_RestoreEffectLayer(TransitionContext *ctx);
// Lets go of the source object's busy word: decremented once (never below 0) and forgotten.
void fx_ReleaseBusy(TransitionContext *ctx);
// Copies what the display shows in the rectangle of the current picture (background, layers and
// sprites) to 0/0 of the pixel bitmap, or of the pen plane when dstPens is given; what lies
// outside the picture is left as it was. 0, or ERR_BITMAP / ERR_ALLOCCHUNKY with nothing copied.
int32_t fx_GrabDisplayRect(TransitionContext *ctx, EngineBitmap *dstPixels, EngineBitmap *dstPens, int32_t x,
                           int32_t y, int32_t width, int32_t height);

// ---- the context's end (fx_context.cpp) ----

// The destructor (os_Alloc'd context), also the free callback of an asynchronous effect:
// normalEnd 1 after a normal end.
void fx_FreeTransitionContext(TransitionContext *ctx, uint32_t normalEnd);

// ---- asynchronous effects (fx_async.cpp) ----

// Completes the show, hide or remove; show 1 when the effect ran to its end.
void fx_FinishAsyncEffect(TransitionContext *ctx, uint32_t show);
// One renderer call: 0 or an error code.
int32_t fx_AsyncEffectStep(TransitionContext *ctx, uint32_t *done);
// Answers an AsyncDrawEvent.
int32_t fx_AsyncEffectEvent(int32_t code, uintptr_t arg, TransitionContext *ctx);
// Brings the layer image to the state after step n (0 .. stepCount); force 0 with n the step
// shown already rebuilds only the transparency. 0 or the renderer's error.
int32_t fx_RestoreLayerStep(TransitionContext *ctx, int32_t n, uint32_t force);
// An ADF_FX draw for the context, whose phase 0 has run: the draw owns the context from now on.
// 0, or ERR_MEM with the context still the caller's.
int32_t fx_AddAsyncEffect(TransitionContext *ctx, AsyncDraw **out);
