// Anims: the node of an anim and its frames, the list of all anims, the lookup every use of an
// anim goes through, freeing (anims that layers show are kept alive), per-frame access and
// delays, the attributes scripts read, building anims from brushes, pictures and animation
// streams, and copies. The script library is anim_lib.cpp.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "plugins/plug_api.h"  // AnimType

struct VMState;
struct EngineBitmap;
struct DeclaredObject;
struct FileHandle;
struct ImageHandle;
struct AnimStream;
struct PluginBase;
struct UserTag;

// One frame of an anim (sprites use the same record). The first four fields are a BitmapSet in
// its order.
struct AnimFrame {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *pendingPixels;  // ARGB words of a frame loaded while preloading, not built yet
    ImageHandle *image;       // the vector or plug-in image the frame was rendered from (one reference)
    uint32_t *palette;        // 256 colours of a pen frame, owned by the frame; else NULL
    int32_t transparentPen;   // RGB frames: the colour the mask was made from; pen frames: the pen; -1 none
    int32_t depth;            // 1 to 8 with pens, else 32 with a mask or alpha channel, else 24
    int32_t delay;            // milliseconds; -1 not set
};


enum { ANIM_NAMESIZE = 256 };

struct AnimNode {
    ObjectNode header;  // type 4
    AnimFrame *frames;  // frameCount entries
    int32_t frameCount;
    int32_t width;      // the size frames are shown at
    int32_t height;
    uint32_t animType;           // AnimType
    uint32_t vectorTransformed;
    int32_t frameWidth, frameHeight;  // 0: the anim's size
    uint32_t diskBased;          // frames are read from the stream when shown
    uint32_t locked;             // running playbacks; nothing may modify the anim meanwhile
    int32_t storedWidth;         // the size of the frame bitmaps, of the stream's frames, of a vector anim as loaded
    int32_t storedHeight;
    uint32_t smoothScale;
    uint32_t keptAlive;          // freed or replaced while layers show it, or the layers' copy
    uint32_t loadAlpha, loadPalette, loadTransparency;
    uint32_t paletteAnim;        // frames are pen planes with palettes
    AnimStream *stream;          // one reference: disk, vector and deferred anims only
    char *fileName;              // disk anims
    int32_t deinterlace;
    PluginBase *loader;          // NULL the built-in readers
    char adapter[ANIM_NAMESIZE];
    char formatName[ANIM_NAMESIZE];
    AnimFrame diskFrame;         // the disk frame decoded last (its palette is the anim's)
    uint32_t vectorScaled;
    UserTag *userTags;
};

// Attributes of anims (GetAttribute).
enum AnimAttr : int32_t {
    ANIMATTR_WIDTH = 0,
    ANIMATTR_HEIGHT = 1,
    ANIMATTR_TRANSPARENTCOLOR = 5,
    ANIMATTR_TYPE = 9,
    ANIMATTR_NUMFRAMES = 11,
    ANIMATTR_HASMASK = 16,
    ANIMATTR_HASALPHA = 17,
    ANIMATTR_FORMAT = 19,
    ANIMATTR_FRAMEDELAY = 37,
    ANIMATTR_LOADER = 91,
    ANIMATTR_DEPTH = 103,
    ANIMATTR_PALETTE = 104,
    ANIMATTR_TRANSPARENTPEN = 105,
};

// ---- the list and the lookup ----

ObjectNode **anim_ListHead();

// The anim an identifier names (id and handle both match): 0 and the node, else NULL and
// ERR_FINDARRAY (an automatic id that matches none), ERR_FINDANIM with the id as the error's
// number, or ERR_LOCKEDOBJ for a locked anim with LOOKUP_MODIFY. Kept-alive anims answer only
// with LOOKUP_KEPTALIVE; LOOKUP_MODIFY without LOOKUP_NOLAYERCOPY first gives the layers that
// show the anim a kept-alive copy of their own. The flags are LookupFlags.
int32_t anim_FindAnim(VMState *vm, const ObjectId *id, AnimNode **node, uint32_t flags);

// A new node at the tail of the list taking over frames, fileName, userTags and the stream
// reference (they stay the caller's on failure); adapter and formatName are copied. An id whose
// handle is set asks for an automatic id: the node's address becomes its handle and is written
// back into *id. 0 or ERR_MEM.
int32_t anim_AllocNode(ObjectId *id, uint32_t animType, int32_t width, int32_t height, AnimFrame *frames,
                       int32_t frameCount, uint32_t paletteAnim, uint32_t loadAlpha, uint32_t loadPalette,
                       uint32_t loadTransparency, uint32_t fromDisk, int32_t deinterlace, uint32_t vectorScaled,
                       char *fileName, const char *adapter, UserTag *userTags, AnimStream *stream,
                       PluginBase *loader, const char *formatName, AnimNode **out);

// ---- frames ----

// A new array of count frames, each with transparentPen and delay -1 and all else zero; NULL
// when memory runs out.
AnimFrame *anim_InitFrames(int32_t count);
// Forgets the images of a frame whose record was copied from another (frees nothing).
void anim_ClearFrameImages(AnimFrame *frame);
// Frees the bitmaps, palette, image reference and pending pixels of count frames (pending
// pixels go back to owner when one is given), then the array.
void anim_FreeFrames(AnimStream *owner, AnimFrame *frames, int32_t count);

// Frame n (from 0) of the anim: its bitmaps, palette, depth, transparent colour or pen and image
// handle; every output may be NULL. copy 0 lends the bitmaps of a frame in memory; copy 1, and
// every frame of a disk anim, gives new ones that the caller frees (*isNew set). A disk frame is
// scaled to the anim's size unless noScale. An image reference nobody asked for is released.
// 0 or an error code.
int32_t anim_GetFrameImage(VMState *vm, AnimNode *anim, int32_t frame, int32_t copy, int32_t noScale,
                           EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                           uint32_t **palette, int32_t *depth, int32_t *transparentPen, ImageHandle **image,
                           uint32_t *isNew);
// The frame's delay in milliseconds, else the stream's for disk anims, else 0.
int32_t anim_GetFrameDelay(AnimNode *anim, int32_t frame);
// One frame (from 0) of the stream into frame, whose transparentPen holds the colour or pen asked
// for on entry: bitmaps, or with deferred the ARGB words as pendingPixels. 0 or an error code
// with nothing left in the frame.
int32_t anim_DecodeStreamFrame(AnimStream *stream, int32_t index, AnimFrame *frame, int32_t width, int32_t height,
                               uint32_t loadAlpha, uint32_t loadPalette, uint32_t loadTransparency,
                               const char *fileName, uint32_t deferred);

// ---- freeing ----

// Whether the current output draws into a frame of this anim: its pixels, mask or alpha channel.
bool anim_IsActiveOutput(const AnimNode *anim);

// FreeAnim: ERR_MODIFYAANIM for the anim the current output draws into; then an anim that layers
// show is moved to its automatic id and kept alive, any other is freed. Without strict only
// ERR_LOCKEDOBJ is reported (a missing anim is no error).
int32_t anim_FreeAnim(VMState *vm, const ObjectId *id, uint32_t strict);
// Frees every kept-alive anim that no layer shows any more.
void anim_FreeUnusedKeptAlive(VMState *vm);
// Every anim and every anim stream object (their files finished).
void anim_FreeAll(VMState *vm);

// Builds the bitmaps of every frame loaded while preloading, then lets go of the streams that
// only those frames needed. 0 or the first error.
int32_t anim_RebuildFrameBitmaps(VMState *L);

// GetAttribute for type 4 (per-frame attributes read the frame from argument 4, default 1).
int32_t anim_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);

// ---- making anims ----

enum AnimSourceKind : uint32_t {
    ANIMSRC_PICTURE = 3,  // a brush, or a picture given as bitmaps or a preloaded ImageHandle
    ANIMSRC_ANIM = 4,     // an anim, or an open stream
};

enum AnimTargetKind : uint32_t {
    ANIMTARGET_ANIM = 4,
    ANIMTARGET_DISKPLAYBACK = 20,
};

// What anim_CreateAnimFromSource builds from. Zeroed by the caller; bitmaps taken over are
// cleared in it, so that the caller frees only what is left.
struct AnimSourceDesc {
    ObjectId *targetId;      // a handle set: an automatic id
    ObjectId *sourceId;      // the source brush or anim; NULL for a source in the fields below
    uint32_t sourceKind;     // AnimSourceKind
    uint32_t targetKind;     // AnimTargetKind
    int32_t frameWidth, frameHeight, frames, fpr, x, y;  // the grid; frames is also a stream's count
    int32_t sourceWidth, sourceHeight;
    int32_t depth;           // of a pen-plane source
    int32_t pixelsPerRow;    // of the image's pixels
    int32_t argCount;        // 3 or less: one frame of the whole source; the grid needs 7
    uint32_t fromDisk;
    uint32_t vectorScaled;
    int32_t transparentColour;
    AnimStream *stream;
    ImageHandle *image;
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    const char *fileName;
    uint32_t pictureIsVector;
    uint32_t vector;
    uint32_t loadAlpha;
    int32_t deinterlace;
    const char *adapter;
    const char *formatName;
    PluginBase *loaderPlugin;
    uint32_t loadTransparency, loadPalette;
    UserTag *userTags;       // taken over by the anim on success
    uint32_t deferred;       // frames stay ARGB until anim_RebuildFrameBitmaps
};

// Makes the anim: 0, or 1 with the automatic id's handle pushed, or an error code with nothing
// made.
int32_t anim_CreateAnimFromSource(VMState *vm, AnimSourceDesc *desc);
// An independent anim with the same frames under target (a handle set: automatic, written back).
// 0 or an error code with nothing made.
int32_t anim_CopyAnim(VMState *vm, AnimNode *source, ObjectId *target);

// ---- loading ----

// LoadAnim and OpenAnim after nothing: reads the arguments itself (id, file, options), the
// result count or an error code.
int32_t anim_LoadAnimCommon(VMState *vm, uint32_t targetKind, uint32_t fromDiskDefault);

// Reads the anim part of a declaration (the applet's version major.minor) into a declared-image
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t anim_ReadDeclaredAnim(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);

// ---- the layers' part ----

// How the anim code reaches the layers: copy an anim for the layers that show it, point those
// layers at a new id, ask whether a layer still shows one. The layers library serves them; tests
// put their own in place.
using AnimCopyRoutine = int32_t (*)(VMState *vm, void *node, void **copy);
struct mvLayer;
struct AnimLayerHooks {
    int32_t (*detach)(VMState *vm, int32_t type, const ObjectId *id, AnimCopyRoutine copy, void *node,
                      void **copied);
    uint32_t (*retarget)(int32_t type, const ObjectId *newId, void *object);
    uint32_t (*isUsed)(int32_t type, const ObjectId *id, const mvLayer *skip, void **bgpic, mvLayer **layer);
};
// NULL puts the layers library's own back.
void anim_SetLayerHooks(const AnimLayerHooks *hooks);
const AnimLayerHooks *anim_LayerHooks();

struct DrawTransform;
struct DrawTags;

// Inserts a layer for the anim on the current background picture; the bitmaps (all NULL when the
// layer refers to the anim) pass to the layer, the image handle is released on failure.
int32_t anim_AddAnimLayer(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t width, int32_t height,
                          const DrawTransform *transform, const DrawTags *tags, EngineBitmap *pixels,
                          EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                          ImageHandle *image, int32_t frame, int32_t frameCount, int32_t delay, intptr_t layer,
                          uint32_t flags);

// ---- the script library ----

struct ConstantRow;
int32_t anim_InitLibrary(VMState *vm);
const ConstantRow *anim_GetConstants();

// An animation file being written (BeginAnimStream): type 52.
struct AnimStreamNode {
    ObjectNode header;
    int32_t width, height;  // the frame size of the file
    AnimStream *writer;
};
ObjectNode **anim_StreamListHead();
