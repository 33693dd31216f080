// The layer model: the layer node of a background picture's layer list, the data records of the
// layer kinds, the move lists, and the small operations every part of the layers engine and the
// text and drawing code share: lookups by position and name, names and groups, the iteration over
// a group, stacking, colours and pens, the shape-style fields, and freeing.
//
// A layer has no identity but its position in the list (from 1, backmost first): positions
// change with every insertion, removal and reorder, so code keeps node pointers only within one
// command and positions across commands.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "core/util/util.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "layers/layer_image.h"

struct VMState;
struct mvLayer;
struct RenderTarget;
struct BGPicNode;
struct mvBGPicButton;
struct TextDrawData;
struct ClipRegion;
struct DirtyRectList;

// ---- data records ----

// An anim layer: the frame shown.
struct AnimLayerData {
    LayerImage image;
    int32_t currentFrame;
    int32_t frameCount;
    int32_t frameDelay;
};

// The drawn shapes, BOX to ARC.
struct ShapeDrawData {
    LayerImage image;
    ShapeStyle style;
    int32_t x1, y1, x2, y2;  // LINE
    int32_t thickness;
    uint32_t arrowheads;
    uint32_t color;
    int32_t cornerRadii[4];  // BOX
    int32_t radiusA, radiusB;
    int32_t startAngle, endAngle;  // ARC, whole degrees
    uint32_t clockwise;
    double *vertices;        // POLYGON: owned (x, y) pairs
    int32_t vertexCount;
};

// A vector-path layer: the layer owns its copy of the path's elements and of the dash array.
struct PathDrawData {
    LayerImage image;
    void *elements;
    int32_t elementCount;
    double *dashes;
    int32_t dashCount;
};

constexpr int32_t LAYER_MAXMERGED = 256;

// A merged layer: its image is the composed picture of the members.
struct MergedLayerData {
    LayerImage image;
    struct mvLayer *members[LAYER_MAXMERGED + 1];  // ended by NULL
    int32_t memberCount;
};

// ---- the layer node ----

// The three data records of a layer. With no transformation and an unscaled display all three
// are the same record.
enum LayerDataSlot : int32_t {
    LAYERDATA_CURRENT = 0,      // what the layer was made from
    LAYERDATA_TRANSFORMED = 1,  // the transformed images at the picture's size
    LAYERDATA_SCREEN = 2,       // what the display shows
    LAYERDATA_COUNT = 3,
};

struct LayerPaletteOverride {
    uint32_t *palette;       // owned, NULL for none
    int32_t transparentPen;  // -1 none; the colour of a layer whose image is a bare alpha channel
    int32_t depth;
};

struct mvLayer {
    ListNode node;
    int32_t type;             // the layer kind (an object type); OBJ_NOOBJECT while being removed
    ObjectId sourceId;        // the object shown; {0, NULL} for kinds that own their picture
    ObjectId firstSourceId;   // the id the script drew with, kept when the source is redirected
    uint32_t hidden;
    uint32_t selectionPending;  // added while its own picture was the selected output
    uint32_t transparency;    // 0 opaque .. 255
    uint32_t shadowFollowsTransparency;
    char *name;               // NULL or an owned copy of 1 to 255 characters
    char *groups;             // NULL or an owned block: names each ended by NUL, then an empty one
    uint32_t redrawSuppressed;
    // Fresh transformed planes at the next display rescale; the transition effects use the same
    // field to mark a layer whose effect holds it.
    uint32_t rescale;
    uint32_t noClipTransform;
    DrawTransform transform;
    double anchorX, anchorY;
    ShadowStyle shadow;
    uint32_t shadowOpacity;   // 0 none, v = 1..256 scales by (v - 1) / 255
    BorderStyle border;
    uint32_t borderOpacity;
    FilterSlot filters[FILTER_COUNT];
    uint32_t geometricFilter; // an enabled filter moves pixels
    ObjectDataEntry *objectData;
    int32_t paletteMode;      // PALETTEMODE_PEN or PALETTEMODE_REMAP
    int32_t drawPen;
    int32_t ditherMode;
    uint32_t forceRemap;
    uint32_t effectBorder;
    uint32_t transition;
    mvBGPicButton *button;
    LayerPaletteOverride paletteOverride;
    LayerImage *data[LAYERDATA_COUNT];
};

// ---- move lists ----

constexpr int32_t MOVELIST_CAPACITY = 512;
// x1 of an entry without a recorded rectangle.
constexpr int32_t MOVE_NORECT = 100000;

struct MoveList {
    ObjectNode header;  // type OBJ_MOVELIST
    uint32_t kind[MOVELIST_CAPACITY];
    ObjectId object[MOVELIST_CAPACITY];
    int32_t x[MOVELIST_CAPACITY];  // UNDO: the object type
    int32_t y[MOVELIST_CAPACITY];  // UNDO: the level
    uint32_t done[MOVELIST_CAPACITY];
    int32_t parameter[MOVELIST_CAPACITY];
    int32_t x1[MOVELIST_CAPACITY], y1[MOVELIST_CAPACITY];  // inclusive
    int32_t x2[MOVELIST_CAPACITY], y2[MOVELIST_CAPACITY];
    int32_t count;
};

// The head of the chain of every move list, in creation order.
ObjectNode **layer_MoveListHead();
// A new empty move list at the tail of the chain: 0 and the list, or ERR_MEM.
int32_t layer_NewMoveList(const ObjectId *id, MoveList **out);
// Appends an entry (done 0, no rectangle): its index, or -1 when the list is full.
int32_t layer_AppendMove(MoveList *list, uint32_t kind, const ObjectId *object, int32_t x, int32_t y,
                         int32_t parameter);

// ---- the current picture ----

// The background picture the current display shows, layers on or not; NULL without one.
BGPicNode *layer_CurrentBGPic();

// ---- lookups (positions from 1) ----

int32_t layer_CountAllLayers();
// The position of the first layer named so (case ignored in the current encoding), 0 when none.
// NULL asks the current picture.
int32_t layer_FindLayerByName(RenderTarget *bgpic, const char *name);
// The iteration over a layer or a group: start with *member 0 and call again with the index
// handed back until it is -1. 0, ERR_LAYERRANGE, ERR_FINDLAYER or ERR_STRORNUM (the error's
// argument set).
int32_t layer_GetLayerOrGroup(VMState *vm, int32_t index, RenderTarget *bgpic, mvLayer **layer, int32_t *member,
                              uint32_t *moreFollow);
// 1 when no layer in front that is neither hidden nor selection-pending meets the layer.
uint32_t layer_IsUncovered(RenderTarget *bgpic, const mvLayer *layer);
uint32_t layer_IsMergeMember(const mvLayer *layer);
uint32_t layer_CanDrawWithPens(VMState *vm, const mvLayer *layer, uint32_t checkFont);
// BOX, CIRCLE, ELLIPSE, POLYGON, ARC and VECTORPATH (not LINE).
uint32_t layer_IsShapeType(int32_t kind);

// ---- names and groups ----

int32_t layer_CheckName(const char *name);
int32_t layer_SetName(mvLayer *layer, const char *name);
int32_t layer_AddGroup(mvLayer *layer, const char *group);
// Sets t[0], t[1], ... of the table on the stack top to the names of the list.
void layer_PushGroups(VMState *vm, const char *groups);
// An owned copy of a name list (NULL gives a block of the closing NUL alone); NULL without memory.
char *layer_CopyNameList(const char *groups);

// ---- changes to one layer ----

uint32_t layer_MoveToPosition(mvLayer *layer, int32_t z);
// colour is 0xTTRRGGBB.
void layer_ApplyColor(mvLayer *layer, uint32_t color);
void layer_ReplacePen(LayerImage *image, int32_t oldPen, int32_t newPen, int32_t transparentPen);
void layer_ClearImageSlots(LayerImage *image);
void layer_CopyStyleFields(mvLayer *target, const mvLayer *source);
// The cached style images of layer_RebuildStyleImages.
enum LayerStyleImages : uint32_t {
    LAYERSTYLE_SHADOW = 1,    // the shadow images of the three records, when the shadow is on
    LAYERSTYLE_BORDER = 2,    // the border images, when the border is on
    LAYERSTYLE_FILTERED = 4,  // the filtered images, when a geometric filter is on
};
// Drops the cached style images named by the flags, so that the compositor builds them again.
void layer_RebuildStyleImages(mvLayer *layer, uint32_t flags);
// How many style images were built since start-up (the cache tests watch them).
struct LayerDecorCounts {
    uint32_t borders, shadows, filtered;
};
extern LayerDecorCounts layer_DecorBuilds;
// The border plane of the record from the layer's image: colour 0xTTRRGGBB, pen (palette mode
// PEN), size; flags 8: no display scaling. Replaces the record's border image. 0 or an error code.
int32_t layer_BuildBorderImage(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t color, int32_t pen,
                               int32_t size, uint32_t flags);
// Where the border lies on the picture, building a missing border image: 0 when it cannot be had.
uint32_t layer_GetBorderRect(VMState *vm, mvLayer *layer, LayerImage *record, int32_t *x, int32_t *y, int32_t *w,
                             int32_t *h);
// Where the shadow lies on the picture (flags 8: its offset not scaled to the display).
void layer_GetShadowRect(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t flags, int32_t *x, int32_t *y,
                         int32_t *w, int32_t *h);
// The shadow plane of the record, from its border image when it has one, else from the layer's
// image; penTarget: the picture drawn into is a pen plane. flags are the redraw flags (0x800:
// the opacity factor does not apply). 0 or an error code.
int32_t layer_BuildShadowImage(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t penTarget, uint32_t flags);
// The filtered copy of the layer's image in the record, when the layer has an enabled filter and
// the record none yet (from the transformed image with the flag). 0, or an error with the slots
// left empty.
int32_t layer_BuildFilteredImage(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t fromTransformed);
// The palette mode of a new layer on the current picture.
int32_t layer_ChoosePaletteMode();
// Reads the shape-style keys of the table at index into the style; the layer's shadow and border
// switch with the SHADOW and EDGE bits (*changed set then). 0 or an error code. flags: unused
// bits for the callers' readers, 0 here.
int32_t layer_ReadShapeStyleFields(VMState *vm, mvLayer *layer, int32_t index, ShapeStyle *style, uint32_t flags,
                                   uint32_t *changed);
void layer_PushShapeStyle(VMState *vm, const ShapeStyle *style);

// ---- freeing ----

void layer_FreeFilteredImage(LayerImage *image);
void layer_FreeBorderImage(LayerImage *image);
void layer_FreeImageData(VMState *vm, LayerImage *image);
void layer_FreeTextDrawData(VMState *vm, TextDrawData *text);
TextDrawData *layer_CopyTextDrawData(const TextDrawData *text);
void layer_FreeLayerData(VMState *vm, int32_t kind, LayerImage *data);
// Every distinct record, the name, the groups, the palette override and the object data; the
// node stays the caller's.
void layer_FreeLayerContents(VMState *vm, mvLayer *layer);
// layer_FreeAllLayers is in layer_display.h.
// Every layer of the picture whose records use the shared region lets go of it.
void layer_ClearClipRegion(RenderTarget *bgpic, const ClipRegion *region);

// ---- insertion and drawing ----

// Insertion flags of layer_AddLayer; the drawing code that calls it shares the numbers.
enum LayerInsertFlags : uint32_t {
    LAYERINS_HIDDEN = 1,          // the layer starts hidden
    LAYERINS_SCREENRECORD = 2,    // build the on-screen record when the display scales its layers
    LAYERINS_CALLERDRAWS = 4,     // no drawing forced by a transformation
    LAYERINS_NODRAW = 8,          // do not draw the layer
    LAYERINS_REPLACE = 16,        // the layer at the position is taken over and removed
    LAYERINS_INTORECORDS = 32,    // the drawing code redraws into the layer's own records
    LAYERINS_SCREENREDRAW = 128,  // with 32: the record drawn is the on-screen record
    LAYERINS_NEWPATH = 0x100,
    LAYERINS_TAKEFILTERS = 0x200, // with 16: the old layer's filters come along
    LAYERINS_GEOMETRIC = 0x400,   // a geometric filter is on
};

// Makes a layer of the kind from its data record (the layer's from the call on; freed on every
// failure with the bitmaps handed in), links it into the current picture at the insert position
// (-1 or 0 append, 1 backmost, n makes it layer n, beyond the list appends) and draws it unless
// it was appended plain: the drawing code has then put its picture on the display already. The
// draw tags' insert position, when above 0, wins and is lowered to the count + 1 in the caller's
// tags. transform and tags may be NULL; out may be NULL. 0 or an error code (ERR_NAMEUSED ...).
int32_t layer_AddLayer(VMState *vm, int32_t kind, const ObjectId *sourceId, int32_t x, int32_t y, int32_t width,
                       int32_t height, const DrawTransform *transform, DrawTags *tags, EngineBitmap *pixels,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                       LayerImage *data, int32_t insertPos, uint32_t flags, int32_t overrideDepth,
                       int32_t overrideTransparentPen, mvLayer **out);

// Builds the unscaled transformed record and the on-screen record of a layer (mode bits: 1 the
// on-screen record only, 2 handed on as the old area's refresh flag, 4 a new layer, 8 a
// geometric filter); without 1 or 4 the old and the new area are shown. Layers of the kinds that
// their own drawing code renders again (text, shapes, paths, merged) keep their records. 0 or an
// error code; the record whose build failed stays as it was.
int32_t layer_BuildTransformedRecords(VMState *vm, mvLayer *layer, uint32_t mode);

// What the layer covers on screen in the record (NULL: the on-screen record): its on-screen
// rectangle, grown by its border and shadow unless flags hold 0x200 / 0x100 (REDRAW_NOBORDERS,
// REDRAW_NOSHADOWS).
void layer_GetLayerBounds(VMState *vm, mvLayer *layer, LayerImage *record, uint32_t flags, int32_t *x, int32_t *y,
                          int32_t *width, int32_t *height);

// Redraw flags of layer_RedrawLayerArea.
enum LayerMoveFlags : uint32_t {
    LAYERMOVE_NOREDRAW = 1,      // move only: no redraw, no rectangle
    LAYERMOVE_RELATIVEX = 2,     // x counts from the current requested x
    LAYERMOVE_RELATIVEY = 4,
    LAYERMOVE_SCREEN = 8,        // x, y are the on-screen position itself (no anchor, no other record)
    LAYERMOVE_IGNOREANCHOR = 16, // x, y name the top-left corner
};
// Moves the layer to x, y (100000 + n: the current requested position + n; both 100000: no move)
// and redraws what the move covers and uncovers, its shadow and border included: into *output
// (union) when given, else into the list, else at once. 0 or the refresh's error.
int32_t layer_RedrawLayerArea(VMState *vm, mvLayer *layer, Rect *output, int32_t x, int32_t y, uint32_t flags,
                              DirtyRectList *list);
// The same with special positions resolved against the record's source size (NULL: the layer's
// current data) for the coordinates asked, and redrawn at once.
int32_t layer_MoveLayerTo(VMState *vm, mvLayer *layer, LayerImage *record, int32_t x, int32_t y, uint32_t resolveX,
                          uint32_t resolveY, uint32_t flags);

// The command refresh list: a command that changes several layers empties it at its start, adds
// every changed rectangle and redraws the merged rectangles once at its end. While a background
// picture is the selected output each rectangle is refreshed at once instead.
void layer_BeginRefreshList();
void layer_AddRefreshRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height);
void layer_EndRefreshList(VMState *vm);

// ---- the library ----

// The style engine's three scratch buffers: the buffer of that number, grown to at least size
// bytes (contents not kept); NULL without memory.
void *layer_ScratchBuffer(int32_t which, uint32_t size);
int32_t layers_Init(VMState *vm);
void layer_Shutdown(VMState *vm);
