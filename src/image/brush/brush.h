// Brushes as every subsystem sees them: the node of a brush, the list of all brushes, the lookup
// that every use of a brush goes through, freeing (with the rule that keeps a brush alive while
// layers still show it), the late building of bitmaps from loaded pixels, hardware (video-bitmap)
// brushes and the attributes scripts read. The script library is brush_lib.cpp.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct ImageHandle;
struct CycleRange;
struct DisplayRecord;
struct DeclaredObject;
struct FileHandle;
struct UserTag;

enum ImageType : uint32_t {
    IMAGETYPE_RASTER = 0,
    IMAGETYPE_VECTOR = 1,
};

// Bits of BrushNode::hardwareFlags: a video bitmap keeps no separate mask or alpha channel, so
// the node remembers what the brush had.
enum BrushHardwareFlags : uint32_t {
    BRUSHHW_MASK = 1,
    BRUSHHW_ALPHA = 2,
};

// A rendering that object conversion attached to a brush; release frees the entry with all it
// holds.
struct BrushRenderCache {
    BrushRenderCache *next;
    void (*release)(BrushRenderCache *entry);
};

enum { BRUSH_FORMATNAME_SIZE = 256 };

struct BrushNode {
    ObjectNode header;            // type 3
    ImageHandle *image;           // loaded pixels not built yet; the vector image of a vector brush
    BitmapSet bitmaps;            // pixels, mask, alpha channel, pen plane, palette (256 colours)
    EngineBitmap *paletteBitmap;  // 256 x 1 true-colour view of the palette, made on demand
    CycleRange *colourRanges;     // colour-cycling ranges, owned
    uint32_t colourRangeCount;
    int32_t width;
    int32_t height;
    int32_t pixelsPerRow;         // row length of the pending pixels of image
    int32_t depth;                // 24 or 32 for true colour, 1 to 8 with a pen plane
    uint32_t locked;              // asynchronous work uses the brush: it cannot be modified
    uint32_t keptAlive;           // freed by the script, still shown by layers
    int32_t transparentColor;     // RGB, or the transparent pen of a palette brush; -1 none
    uint32_t vectorTransformed;   // a vector brush away from its natural size or orientation
    uint32_t imageType;           // ImageType
    int32_t cropX, cropY;         // the part of the loaded picture that becomes the brush
    int32_t cropWidth, cropHeight;
    int32_t loadedWidth, loadedHeight;  // size of the pending picture the part lies in
    uint32_t hardware;            // the pixel bitmap is a video bitmap of a display
    uint32_t smoothScale;         // bitmaps are made with the smooth flag
    uint32_t hardwareFlags;       // BrushHardwareFlags
    ObjectId displayId;           // the display a hardware brush is meant for
    DisplayRecord *display;       // the display whose video bitmap holds the pixels
    uint32_t *pendingPixels;      // ARGB pixels of a hardware brush waiting for its display
    uintptr_t loader;             // 0 the built-in readers, 1 the native decoder, else a PluginBase
    BrushRenderCache *renderCache;
    char formatName[BRUSH_FORMATNAME_SIZE];
};

// Attributes of brushes (GetAttribute).
enum BrushAttr : int32_t {
    BRUSHATTR_WIDTH = 0,
    BRUSHATTR_HEIGHT = 1,
    BRUSHATTR_TRANSPARENTCOLOR = 5,
    BRUSHATTR_TYPE = 9,
    BRUSHATTR_HASMASK = 16,
    BRUSHATTR_HASALPHA = 17,
    BRUSHATTR_FORMAT = 19,
    BRUSHATTR_HARDWARE = 73,
    BRUSHATTR_DISPLAY = 85,
    BRUSHATTR_LOADER = 91,
    BRUSHATTR_DEPTH = 103,
    BRUSHATTR_PALETTE = 104,
    BRUSHATTR_TRANSPARENTPEN = 105,
    BRUSHATTR_CYCLE = 106,
};

// ---- the list and the lookup ----

// The head of the brush list (registered with the object registry as type 3).
ObjectNode **brush_ListHead();

// The brush an identifier names, checked against the LookupFlags in this order: ERR_BRUSHTYPE (a
// vector brush with LOOKUP_NOVECTOR), ERR_NOPALETTEIMAGE (a pen plane with LOOKUP_NOPALETTE),
// ERR_HWBRUSH (a hardware brush without LOOKUP_ALLOWHARDWARE); a kept-alive brush is passed over
// without LOOKUP_KEPTALIVE; ERR_LOCKEDOBJ (a locked brush with LOOKUP_MODIFY). LOOKUP_MODIFY
// without LOOKUP_NOLAYERCOPY first gives the layers that show the brush a kept-alive copy of their
// own. No match: ERR_FINDARRAY for an automatic id, else ERR_FINDBRUSH with the id as the error's
// number. *node is NULL on failure.
int32_t brush_FindBrush(VMState *vm, const ObjectId *id, BrushNode **node, uint32_t flags);

// Appends a node the caller made at the tail of the list / unlinks it without freeing anything.
void brush_AppendNode(BrushNode *node);
void brush_RemoveNode(BrushNode *node);

// A new node at the tail of the list, taking over the bitmaps, handle, palette and ranges given
// (they stay the caller's on failure). An id whose handle is set asks for an automatic id: the
// node's own address becomes its handle and is written back into *id. The format name is copied
// (at most 255 characters); a NULL displayId leaves {0, NULL}. 0 or ERR_MEM.
int32_t brush_AllocNode(ObjectId *id, uint32_t imageType, int32_t width, int32_t height, int32_t pixelsPerRow,
                        uint32_t vectorTransformed, ImageHandle *image, EngineBitmap *pixelBitmap,
                        int32_t transparentColour, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *penPlane,
                        int32_t depth, uint32_t *palette, const ObjectId *displayId, CycleRange *colourRanges,
                        uint32_t colourRangeCount, const char *formatName, BrushNode **node);

// ---- freeing ----

// Whether the current output draws into the brush of that id: its pixels, mask or alpha channel.
bool brush_IsActiveOutput(const ObjectId *id);
// FreeBrush: ERR_MODIFYABR for the active output; then a brush that layers show is moved to its
// automatic id and kept alive, any other is deleted. Without strict only ERR_LOCKEDOBJ is
// reported (a missing brush is no error).
int32_t brush_FreeBrush(VMState *vm, const ObjectId *id, uint32_t strict);
// Unlinks and frees the node (NULL: the node of that id, kept-alive ones included; 1041 or 1174
// when there is none).
int32_t brush_DeleteBrush(VMState *vm, const ObjectId *id, BrushNode *node);
void brush_FreeAll(VMState *vm);
// Deletes every kept-alive brush that no layer uses any more.
void brush_FreeUnusedKeptAlive(VMState *vm);
// Frees the hardware brushes bound to a display that goes away.
void brush_FreeDisplayBrushes(VMState *vm, DisplayRecord *display);

// ---- bitmaps built late, hardware brushes ----

// Builds the bitmaps of every brush that has neither a pixel bitmap nor a pen plane. demoteHardware
// makes hardware brushes normal ones; deferHardware leaves them for later where video bitmaps need
// a realized display. Stops at the first error (the brushes before keep their bitmaps; the failing
// one keeps its picture for a later try).
int32_t brush_RebuildBitmaps(VMState *vm, uint32_t demoteHardware, uint32_t deferHardware);
// A display opened: hardware brushes with pending pixels get their video bitmaps on it.
int32_t brush_RealizeHardwareBrushes(DisplayRecord *display);
// A display closes: its hardware brushes read their pixels back and wait for it.
int32_t brush_DetachHardwareBrushes(DisplayRecord *display);
// For plug-ins: with nativeBitmap NULL, the display adapter's bitmap inside the hardware brush of
// the id (NULL for a brush that is not a hardware brush or does not exist); with one, the first
// hardware brush of the list holding it has its id and handle written into *id and the bitmap is
// the answer (NULL, *id unchanged, when none holds it).
void *brush_GetHardwareBitmap(ObjectId *id, void *nativeBitmap);
// Clears the hardware fields when the brush's pixel bitmap is a video bitmap and its replacement
// is not.
void brush_DropHardwareIfSoftware(BrushNode *node, EngineBitmap *newBitmap);
// The pixels of a rectangle of a fullWidth x fullHeight picture whose rows are pixelsPerRow long:
// the whole picture passes through (the outputs are the inputs); otherwise new pixels (os_Alloc,
// width x height) and, when alpha is given, a new alpha channel of the rectangle. 0, ERR_MEM or
// ERR_ALLOCALPHA (nothing made).
int32_t brush_CropPixels(const uint32_t *pixels, int32_t pixelsPerRow, EngineBitmap *alpha, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight, uint32_t **newPixels,
                         EngineBitmap **newAlpha);

// The bitmap colour effects change: the 256 x 1 palette view of a palette brush (made on first use,
// pointed at the palette each time) with its width of 2^depth colours and *isPalette 1, else the
// pixel bitmap with the brush's width (its height is the brush's). The outputs stay untouched
// when the view cannot be made.
void brush_GetColourTarget(BrushNode *node, EngineBitmap **bitmap, int32_t *count, uint32_t *isPalette);

// GetAttribute for type 3.
int32_t brush_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);

// ---- copies ----

// A copy of the brush under destinationId (a handle set: an automatic id, written back), made
// hardware on display when hardware is set and the platform has video bitmaps; the copy shares a
// vector brush's picture. The new node goes to *copy (may be NULL). 0 or an error code with
// nothing made.
int32_t brush_CopyBrush(VMState *vm, BrushNode *source, ObjectId *destinationId, uint32_t hardware, uint32_t smooth,
                        DisplayRecord *display, BrushNode **copy);

// ---- making ----

// A new brush of width x height (depth 0: 32 with a mask or alpha channel, else 24; 1-8 a palette
// brush of the 256 palette colours, zeroed for NULL, filled with the colour as a pen). A true-
// colour one is filled with the colour unless noFill; mask and alpha are all transparent with
// clear, else all visible (a mask brush reports the colour 0xAFC0DE). hardware makes a video
// bitmap on display where the platform has them. With a callback (a registry reference, -1 none;
// userdata likewise) the brush is a vector brush that the function draws: it is drawn once now,
// and the references belong to the brush on success. 0 or an error code with nothing made.
int32_t brush_CreateBrushObject(VMState *vm, ObjectId *id, int32_t width, int32_t height, uint32_t colour,
                                int32_t transparentPen, uint32_t mask, uint32_t alpha, uint32_t clear, uint32_t noFill,
                                uint32_t hardware, uint32_t smooth, int32_t depth, const uint32_t *palette,
                                const CycleRange *colourRanges, int32_t colourRangeCount, DisplayRecord *display,
                                int32_t callback, int32_t userdata, BrushNode **out);
// Draws a script-drawn brush (its picture's loader handle) at the 2 x 2 matrix through its
// function: the bitmaps and their size, or the error of the function.
int32_t brush_RenderScriptBrush(void *loaderHandle, const double *matrix, EngineBitmap **pixelBitmap,
                                EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **penPlane, int32_t *width,
                                int32_t *height);
// Set while a brush's drawing function runs.
extern uint32_t brush_ScriptCallbackActive;

// ---- loading ----

struct BrushLoadOptions {
    int32_t transparentColour;  // -1 none
    int32_t transparentPen;     // -1 none
    uint32_t loadAlpha, loadTransparency, loadPalette;
    int32_t globalAlpha;        // -1 none, else 0-255
    int32_t x, y, width, height;
    uint32_t hardware;
    ObjectId display;           // {0, NULL}: the current display
    int32_t scaleWidth, scaleHeight;  // 0 natural; -N N percent
    uint32_t smoothScale;
    uint32_t legacy;            // the five-argument form
    int32_t decoderValue;
    uint32_t decoderFlag;
    const char *loaders;
    const char *adapter;
    UserTag *userTags;
    const char *cacheName;      // "__cache"
    const char *cachedLoad;     // "__cachedload"
    uint32_t cacheAlpha;        // "__cachealpha"
};

// Every option at its default.
void brush_InitLoadOptions(BrushLoadOptions *options);
// LoadBrush after the arguments were read: an old brush of a numeric id is freed first (a failure
// has freed it already). 0 or an error code; *id takes the automatic id when one was made.
int32_t brush_LoadBrush(VMState *vm, ObjectId *id, const char *file, const BrushLoadOptions *options);

// Reads the brush part of a declaration (the applet's version major.minor) into a declared-image
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t brush_ReadDeclaredBrush(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);

// ---- the layers' part ----

// How the brush code reaches the layers: copy a brush for the layers that show it, point those
// layers at a new id, ask whether a layer still shows one. The layers library serves them; tests
// put their own in place.
using BrushCopyRoutine = int32_t (*)(VMState *vm, void *node, void **copy);
struct mvLayer;
struct BrushLayerHooks {
    int32_t (*detach)(VMState *vm, int32_t type, const ObjectId *id, BrushCopyRoutine copy, void *node,
                      void **copied);
    uint32_t (*retarget)(int32_t type, const ObjectId *newId, void *object);
    uint32_t (*isUsed)(int32_t type, const ObjectId *id, const mvLayer *skip, void **bgpic, mvLayer **layer);
};
// NULL puts the layers library's own back.
void brush_SetLayerHooks(const BrushLayerHooks *hooks);

// ---- showing ----

// The brush drawn at (x, y) with the current draw style (the draw options at optionsIndex, 0
// none) into the current output, or as a new layer where layers are on.
int32_t brush_RenderBrushStyled(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t optionsIndex);

// ---- the script library ----

struct ConstantRow;
int32_t brush_InitLibrary(VMState *vm);
const ConstantRow *brush_GetConstants();
