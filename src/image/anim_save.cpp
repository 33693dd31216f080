// Writing anims to files: a whole anim at once, or a stream object that takes one brush per
// frame, composed to the file's size. The formats are the writers of the animation streams.
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_types.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/anim.h"
#include "image/anim_save.h"
#include "image/brush/brush.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Writes anims to files in two ways. SaveAnim runs a loaded anim through a temporary writer, frame
// by frame, while the stream commands keep a writer open between calls in a node on a shared list,
// found again by id or handle. A stream must be begun before frames are written, and finishing it,
// or beginning another under the same numeric id, closes the writer and frees the node. Options
// are filled with defaults first and then overwritten by whatever keys the script's table holds.
// Failures travel back as non-zero error codes.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// The user tags the writer copied, freed when the command returns.
struct HeldTags {
    UserTag *list = nullptr;
    ~HeldTags() { aux_FreeUserTags(list); }
};

// The options at index (0: none) into o, whose defaults the caller set.
int32_t readWriteOptions(VMState *L, int32_t index, AnimWriteOptions *o, bool file, HeldTags *tags)
{
    // Without a table the defaults stand, and skipping the depth check is harmless because the
    // default depth of 8 is in range.
    if (!index || vm_Type(L, index) != VT_TABLE)
        return 0;
    aux_GetIntegerField(L, index, "dither", &o->dither, nullptr);
    aux_GetIntegerField(L, index, "depth", &o->depth, nullptr);
    int32_t colours = 0;
    uint32_t haveColours = 0;
    aux_GetIntegerField(L, index, "colors", &colours, &haveColours);
    aux_GetIntegerField(L, index, "optimize", &o->optimize, nullptr);
    // Read through a separate variable so that an absent key leaves -1, meaning no fill colour, in
    // place.
    uint32_t fill = 0, haveFill = 0;
    aux_GetUnsignedField(L, index, "fillcolor", &fill, &haveFill);
    if (haveFill)
        o->fillColour = int32_t(fill);
    aux_GetIntegerField(L, index, "delay", &o->delay, nullptr);
    aux_GetIntegerField(L, index, "x", &o->x, nullptr);
    aux_GetIntegerField(L, index, "y", &o->y, nullptr);
    // These settings are consumed when a writer is created, so they are read only for the commands
    // that open a file.
    if (file) {
        aux_GetIntegerField(L, index, "quality", &o->quality, nullptr);
        aux_GetIntegerField(L, index, "fps", &o->fps, nullptr);
        aux_GetStringField(L, index, "adapter", o->adapter, sizeof o->adapter, nullptr);
        if (int32_t e = aux_GetUserTags(L, index, nullptr, nullptr, &tags->list))
            return e;
    }
    // A colour count wins over a depth given in the same table. A count below 1 becomes depth 0,
    // so colors = 0 ends in ERR_DEPTHRANGE below.
    if (haveColours)
        o->depth = colours < 1 ? 0 : gfx_DepthForColors(colours);
    if (o->depth < 1 || o->depth > 8)
        return ERR_DEPTHRANGE;
    return 0;
}

// Must run before readWriteOptions, which leaves the fields of absent keys untouched. Everything
// not set here is zero, including the delay, dithering and position.
void defaultOptions(AnimWriteOptions *o)
{
    *o = AnimWriteOptions{};
    o->depth = 8;
    o->optimize = 1;
    o->fillColour = -1;
    o->quality = 90;
    o->fps = 25;
    plr_GetDefaultAdapter(o->adapter, PLR_ADAPTER_FILE);
}

// Returns the node, or NULL with *error set; *error is untouched on success. The cast relies on
// the header being the first member of AnimStreamNode.
AnimStreamNode *findStream(const ObjectId *id, int32_t *error)
{
    for (ObjectNode *n = *anim_StreamListHead(); n; n = n->next)
        if (obj_NodeMatches(n, id))
            return reinterpret_cast<AnimStreamNode *>(n);
    // Only a numeric id can be quoted in the message, so a handle that matches nothing gets an
    // error without a number.
    if (id->handle) {
        *error = ERR_FINDARRAY;
    } else {
        err_SetNumberArg(id->id);
        *error = ERR_FINDANIMSTREAM;
    }
    return nullptr;
}

// Unlinks through the pointer that leads to the node, so the head of the list needs no special
// case. The node is freed even when closing the writer fails, so the caller must not touch it
// after any result.
int32_t finishStream(VMState *vm, AnimStreamNode *s)
{
    for (ObjectNode **p = anim_StreamListHead(); *p; p = &(*p)->next)
        if (*p == &s->header) {
            *p = s->header.next;
            break;
        }
    const int32_t rc = s->writer ? fmt_CloseAnimWriter(s->writer) : 0;
    obj_FreeDataList(vm, s->header.data);
    os_Free(s);
    return rc;
}

// The brush as a frame of the stream's size: at x, y over the fill colour (pixels), pen 0
// (pens), transparency (mask or alpha channel).
struct ComposedFrame {
    // All start as NULL so that the destructor can clean up after composeFrame stops halfway.
    // Either pens or pixels get allocated, not both.
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    ~ComposedFrame() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
};

// On an error the planes allocated so far stay in f, whose destructor in the caller frees them.
int32_t composeFrame(const BrushNode *b, int32_t width, int32_t height, int32_t x, int32_t y, int32_t fillColour,
                     ComposedFrame *f)
{
    const BitmapSet &src = b->bitmaps;
    if (src.pens) {
        if (!(f->pens = gfx_AllocPenPlane(width, height, 1)))
            return ERR_ALLOCCHUNKY;
    } else {
        if (!(f->pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr)))
            return ERR_BITMAP;
        // No fill colour means black. The top byte is replaced by full opacity: 0x12FF8000 fills
        // with 0xFFFF8000, and -1 with 0xFF000000.
        const uint32_t fill = fillColour == -1 ? 0 : uint32_t(fillColour);
        gfx_FillBitmapRect(f->pixels, 0, 0, width, height, kOpaqueBlack | (fill & 0xFFFFFFu));
        // The alpha channel takes precedence: a mask is made only for a brush without one, and the
        // copying below follows the same choice.
        if (src.alpha) {
            if (!(f->alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0)))
                return ERR_ALLOCALPHA;
        } else if (src.mask) {
            if (!(f->mask = gfx_AllocMask(f->pixels, width, height, 1, nullptr, 0)))
                return ERR_ALLOCMASK;
        }
    }
    // Source start, target and size have to be cut together. A brush 50 wide at x = -10
    // contributes 40 columns, from its column 10 to the frame's column 0.
    int32_t sx = 0, sy = 0, dx = x, dy = y, w = b->width, h = b->height;
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, b->width, b->height, width, height, 0);
    // A brush wholly outside the frame is no error; the frame is then written without any of it.
    if (w <= 0 || h <= 0)
        return 0;
    if (int32_t e = gfx_CopyBitmapRect(src.pixels, src.pens, sx, sy, f->pixels, f->pens, dx, dy, w, h))
        return e;
    if (f->alpha)
        return gfx_BlitPlane(src.alpha, sx, sy, f->alpha, dx, dy, w, h, PLANECOMBINE_COPY, 0);
    if (f->mask)
        return gfx_BlitMask(src.mask, sx, sy, f->mask, dx, dy, w, h, MASKVANILLACOPY, nullptr, 0);
    return 0;
}

}  // namespace

// SaveAnim(id, file[, format[, options]])
int32_t anim_CmdSaveAnim(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    const uint32_t format = uint32_t(aux_OptInteger(L, 3, 0));
    AnimWriteOptions o;
    defaultOptions(&o);
    HeldTags tags;
    if (int32_t e = readWriteOptions(L, vm_GetTop(L) >= 4 ? 4 : 0, &o, true, &tags))
        return e;
    AnimNode *a;
    if (int32_t e = anim_FindAnim(L, &id, &a, 0))
        return e;
    // Created only after the anim was found, so an unknown id fails before any writer exists.
    AnimStream *writer = nullptr;
    if (int32_t e = fmt_CreateAnimWriter(file.c_str(), o.adapter, tags.list, format, a->width, a->height, o.quality,
                                         o.fps, &writer))
        return e;
    int32_t rc = 0;
    for (int32_t i = 0; i < a->frameCount && !rc; i++) {
        EngineBitmap *pixels, *mask, *alpha, *pens;
        uint32_t *palette;
        int32_t depth, pen;
        uint32_t isNew;
        if ((rc = anim_GetFrameImage(L, a, i, 0, 0, &pixels, &mask, &alpha, &pens, &palette, &depth, &pen, nullptr,
                                     &isNew)))
            break;
        rc = fmt_WriteAnimFrame(writer, pixels, mask, alpha, pens, palette, depth, o.depth, pen,
                                anim_GetFrameDelay(a, i), o.dither, o.fillColour, o.optimize);
        // Bitmaps not marked as new are left alone here. The palette is freed along with new
        // bitmaps only for a disk-based anim.
        if (isNew)
            gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, a->diskBased ? &palette : nullptr);
    }
    // The frames written so far stay a readable file whatever failed.
    const int32_t closed = fmt_CloseAnimWriter(writer);
    // The first frame error wins; a closing error is reported only when every frame was written.
    return rc ? rc : closed;
}

// BeginAnimStream(id, file, width, height[, format[, options]])
int32_t anim_CmdBeginAnimStream(VMState *L)
{
    L = aux_CheckArgs(L, 4, 6, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    const int32_t width = aux_CheckInteger(L, 3);
    const int32_t height = aux_CheckInteger(L, 4);
    const uint32_t format = uint32_t(aux_OptInteger(L, 5, 0));
    AnimWriteOptions o;
    defaultOptions(&o);
    HeldTags tags;
    if (int32_t e = readWriteOptions(L, vm_GetTop(L) >= 6 ? 6 : 0, &o, true, &tags))
        return e;
    // Checked before the lookup below, so wrong arguments do not end a running stream with the
    // same id.
    if (file.empty() || width <= 0 || height <= 0)
        return ERR_WRONGUSAGE;
    ObjectId id = nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
    if (!nid.isNil) {
        // A numeric id in use is taken over: the old stream is finished before the new writer
        // opens its file. Finding none is the normal case, so that error is dropped. If closing
        // fails, the command stops with the old stream already gone.
        int32_t missing = 0;
        if (AnimStreamNode *old = findStream(&id, &missing))
            if (int32_t e = finishStream(L, old))
                return e;
    }
    AnimStream *writer = nullptr;
    if (int32_t e = fmt_CreateAnimWriter(file.c_str(), o.adapter, tags.list, format, width, height, o.quality, o.fps,
                                         &writer))
        return e;
    auto *s = static_cast<AnimStreamNode *>(os_Alloc(sizeof(AnimStreamNode), 1));
    // No node owns the writer yet, so it has to be closed here.
    if (!s) {
        fmt_CloseAnimWriter(writer);
        return ERR_MEM;
    }
    s->header.type = OBJ_ANIMSTREAM;
    s->header.id = nid.isNil ? 0 : nid.value;
    // An automatic stream is identified by its own node address, the same pointer that is pushed
    // for the script below.
    s->header.handle = nid.isNil ? s : nullptr;
    s->width = width;
    s->height = height;
    s->writer = writer;
    ObjectNode **tail = anim_StreamListHead();
    while (*tail)
        tail = &(*tail)->next;
    *tail = &s->header;
    // The return value is a result count here: 0 for a numeric id, 1 with the handle pushed.
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, s);
    return 1;
}

// WriteAnimFrame(streamId, brush[, options])
int32_t anim_CmdWriteAnimFrame(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    ObjectId streamId, brushId;
    aux_CheckObjectId(&streamId, L, 1);
    aux_CheckObjectId(&brushId, L, 2);
    AnimWriteOptions o;
    // Each frame starts from the defaults again; the stream node keeps only its size and writer,
    // so depth, dithering or fill colour must be passed with every frame that needs them.
    defaultOptions(&o);
    HeldTags tags;
    if (int32_t e = readWriteOptions(L, vm_GetTop(L) >= 3 ? 3 : 0, &o, false, &tags))
        return e;
    int32_t error = 0;
    AnimStreamNode *s = findStream(&streamId, &error);
    if (!s)
        return error;
    BrushNode *b;
    if (int32_t e = brush_FindBrush(L, &brushId, &b, 0))
        return e;
    // Resolved against both sizes first, so the comparison below works on final coordinates.
    const int32_t x = gfx_ResolveXPosition(o.x, b->width, s->width, 0.0);
    const int32_t y = gfx_ResolveYPosition(o.y, b->height, s->height, 0.0);
    const BitmapSet &src = b->bitmaps;
    // A brush that covers the frame exactly goes to the writer without a copy. In a 320x200
    // stream, a 320x200 brush at 0,0 takes this path; at x = 1 it is composed.
    if (x == 0 && y == 0 && b->width == s->width && b->height == s->height)
        return fmt_WriteAnimFrame(s->writer, src.pixels, src.mask, src.alpha, src.pens, src.palette, b->depth, o.depth,
                                  b->transparentColor, o.delay, o.dither, o.fillColour, o.optimize);
    ComposedFrame f;
    if (int32_t e = composeFrame(b, s->width, s->height, x, y, o.fillColour, &f))
        return e;
    // Composing copies no palette, so palette, depth and transparent colour still come from the
    // brush. The composed planes are freed once the write has returned.
    return fmt_WriteAnimFrame(s->writer, f.pixels, f.mask, f.alpha, f.pens, src.palette, b->depth, o.depth,
                              b->transparentColor, o.delay, o.dither, o.fillColour, o.optimize);
}

// FinishAnimStream(streamId)
int32_t anim_CmdFinishAnimStream(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    int32_t error = 0;
    AnimStreamNode *s = findStream(&id, &error);
    if (!s)
        return error;
    // The closing result is the command's result, but the stream is gone either way, so finishing
    // cannot be retried.
    return finishStream(L, s);
}
