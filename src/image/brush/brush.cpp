// The brush list: lookup, making and freeing nodes, brushes kept alive for layers, bitmaps built
// once the display format is known, hardware brushes following their display, attributes.
#include "image/brush/brush.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/os_pixmap.h"
#include "gfx/palette/pal_standard.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Holds the brush nodes in one linked list and carries each from brush_AllocNode to deleteNode. A
// brush may start with only an image or pending pixels, which brush_RebuildBitmaps turns into
// bitmaps. Hardware brushes move between a video bitmap and pendingPixels through
// brush_DetachHardwareBrushes and brush_RealizeHardwareBrushes. Layers are reached through
// replaceable hooks: a modifying lookup lets them take a copy first, and a freed brush that they
// still show stays in the list until brush_FreeUnusedKeptAlive finds it unused.
ObjectNode *brushList = nullptr;

const BrushLayerHooks kLayersLibrary = {layer_DetachObject, layer_RetargetLayers, layer_IsObjectUsed};
// Never null, because brush_SetLayerHooks puts the default back when given null; the callers
// therefore use it without a test.
const BrushLayerHooks *layerHooks = &kLayersLibrary;

// Capability bits of os_QueryAdapterCaps.
constexpr uint32_t CAPS_VIDEOBITMAPS = 8;
constexpr uint32_t CAPS_NEEDREALIZED = 32;

bool platformHasVideoBitmaps()
{
    return (os_QueryAdapterCaps(CAPS_VIDEOBITMAPS) & CAPS_VIDEOBITMAPS) != 0;
}

// A request for a video bitmap can end in a software one, so callers test the bitmap they got and
// not the one they asked for. Null counts as not video.
bool isVideo(const EngineBitmap *bitmap)
{
    return bitmap && gfx_GetBitmapAttr(bitmap, BMATTR_VIDEO) != 0;
}

// Changes the fields only; the bitmaps stay as they are. All four are reset together, so that no
// display or flag is left behind on a software brush.
void makeNormal(BrushNode *b)
{
    b->hardware = 0;
    b->hardwareFlags = 0;
    b->displayId = ObjectId{0, nullptr};
    b->display = nullptr;
}

// p is the address of the link that leads to the node, so the head is unlinked like any other
// entry. A node that is not in the list changes nothing.
void unlink(BrushNode *node)
{
    for (ObjectNode **p = &brushList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            node->header.next = nullptr;
            return;
        }
}

// Releases what the node owns but not the node itself, and clears each pointer so that nothing is
// left to be freed twice.
void freeContents(VMState *vm, BrushNode *b)
{
    // The entry leaves the chain before its release runs, so c->next is not read from an entry
    // that is already gone.
    while (BrushRenderCache *c = b->renderCache) {
        b->renderCache = c->next;
        c->release(c);
    }
    gfx_FreeBitmapSetSlots(&b->bitmaps);
    img_Release(b->image);
    b->image = nullptr;
    os_Free(b->pendingPixels);
    b->pendingPixels = nullptr;
    if (b->paletteBitmap)
        gfx_FreePixelBitmap(b->paletteBitmap);
    b->paletteBitmap = nullptr;
    os_Free(b->colourRanges);
    b->colourRanges = nullptr;
    b->colourRangeCount = 0;
    obj_FreeDataList(vm, b->header.data);
    b->header.data = nullptr;
}

// Unlinking comes first, so that nothing called while the contents are released can reach the
// half-freed brush through the list.
void deleteNode(VMState *vm, BrushNode *b)
{
    unlink(b);
    freeContents(vm, b);
    os_Free(b);
}

// An automatic id has no number to report and gets an error of its own; a numbered id is stored as
// the error's argument first.
int32_t notFound(const ObjectId *id)
{
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBRUSH;
}

// The copy the layers that show a brush are given before it changes: it goes to its automatic
// id, and disappears with its last layer.
int32_t copyForLayers(VMState *vm, void *node, void **copy)
{
    // A non-null handle asks brush_AllocNode for an automatic id. The value is only that signal:
    // it is overwritten with the address of the copy.
    ObjectId id{0, node};
    BrushNode *c = nullptr;
    if (int32_t e = brush_CopyBrush(vm, static_cast<BrushNode *>(node), &id, 0, 0, nullptr, &c))
        return e;
    // From here on, lookups without LOOKUP_KEPTALIVE pass over the copy, and
    // brush_FreeUnusedKeptAlive may collect it.
    c->keptAlive = 1;
    *copy = c;
    return 0;
}

// Whether a display answers to the id a hardware brush names ({0, NULL}: any, it follows the
// current display).
bool namesDisplay(const ObjectId &id, const DisplayRecord *display)
{
    if (!id.id && !id.handle)
        return true;
    return display && display->header.id == id.id && display->header.handle == id.handle;
}

}  // namespace

ObjectNode **brush_ListHead()
{
    return &brushList;
}

void brush_SetLayerHooks(const BrushLayerHooks *hooks)
{
    layerHooks = hooks ? hooks : &kLayersLibrary;
}

// The order of the tests decides which error is reported when several apply: a locked vector brush
// looked up with LOOKUP_NOVECTOR and LOOKUP_MODIFY gives ERR_BRUSHTYPE, not ERR_LOCKEDOBJ.
int32_t brush_FindBrush(VMState *vm, const ObjectId *id, BrushNode **node, uint32_t flags)
{
    *node = nullptr;
    for (ObjectNode *n = brushList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        auto *b = reinterpret_cast<BrushNode *>(n);
        if ((flags & LOOKUP_NOVECTOR) && b->imageType == IMAGETYPE_VECTOR)
            return ERR_BRUSHTYPE;
        if ((flags & LOOKUP_NOPALETTE) && b->bitmaps.pens)
            return ERR_NOPALETTEIMAGE;
        if (!(flags & LOOKUP_ALLOWHARDWARE) && b->hardware)
            return ERR_HWBRUSH;
        // Passed over instead of refused, so that the walk can still reach a later brush that
        // matches the id.
        if (!(flags & LOOKUP_KEPTALIVE) && b->keptAlive)
            continue;
        if ((flags & LOOKUP_MODIFY) && b->locked)
            return ERR_LOCKEDOBJ;
        // The layers get their copy only after the lock test has passed, so a refused lookup
        // copies nothing. If detaching fails, *node stays null and the caller must not go on with
        // the change.
        if ((flags & LOOKUP_MODIFY) && !(flags & LOOKUP_NOLAYERCOPY)) {
            const ObjectId own{b->header.id, b->header.handle};
            void *copy = nullptr;
            if (int32_t e = layerHooks->detach(vm, OBJ_BRUSH, &own, copyForLayers, b, &copy))
                return e;
        }
        *node = b;
        return 0;
    }
    return notFound(id);
}

// New nodes go to the end, so of two that match the same id the earlier one is found. The node
// must not be in the list already: clearing its next would cut off the nodes behind it, and the
// last step would then link it to itself.
void brush_AppendNode(BrushNode *node)
{
    node->header.type = OBJ_BRUSH;
    node->header.next = nullptr;
    ObjectNode **tail = &brushList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
}

void brush_RemoveNode(BrushNode *node)
{
    unlink(node);
}

// Makes a node and appends it without looking for another brush of the same id. The image,
// bitmaps, palette and colour ranges belong to the node once this succeeds; on ERR_MEM they are
// still the caller's to free. The format name and display id are copied.
int32_t brush_AllocNode(ObjectId *id, uint32_t imageType, int32_t width, int32_t height, int32_t pixelsPerRow,
                        uint32_t vectorTransformed, ImageHandle *image, EngineBitmap *pixelBitmap,
                        int32_t transparentColour, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *penPlane,
                        int32_t depth, uint32_t *palette, const ObjectId *displayId, CycleRange *colourRanges,
                        uint32_t colourRangeCount, const char *formatName, BrushNode **node)
{
    *node = nullptr;
    auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
    if (!b)
        return ERR_MEM;
    // Any non-null handle asks for an automatic id. The node's own address becomes the handle,
    // which no other live node can share, and is written back so that the caller learns it.
    if (id->handle) {
        b->header.id = 0;
        b->header.handle = b;
        id->id = 0;
        id->handle = b;
    } else {
        b->header.id = id->id;
    }
    b->imageType = imageType;
    b->width = width;
    b->height = height;
    b->pixelsPerRow = pixelsPerRow;
    b->vectorTransformed = vectorTransformed;
    b->image = image;
    b->bitmaps = BitmapSet{pixelBitmap, mask, alpha, penPlane, palette};
    b->transparentColor = transparentColour;
    b->depth = depth;
    if (displayId)
        b->displayId = *displayId;
    b->colourRanges = colourRanges;
    b->colourRangeCount = colourRangeCount;
    // The crop size starts as the whole image, which lets brush_CropPixels hand the pixels through
    // uncopied until the crop is changed.
    b->cropWidth = b->loadedWidth = width;
    b->cropHeight = b->loadedHeight = height;
    if (formatName) {
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand and longer names are cut.
        std::strncpy(b->formatName, formatName, BRUSH_FORMATNAME_SIZE - 1);
        b->formatName[BRUSH_FORMATNAME_SIZE - 1] = 0;
    }
    brush_AppendNode(b);
    *node = b;
    return 0;
}

bool brush_IsActiveOutput(const ObjectId *id)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    const RenderTarget *t = disp_GetCurrentOutput();
    if (!d || !t || t != d->selectionTarget || d->selection.targetType == SELTARGET_DISPLAY)
        return false;
    // The pixels, the mask (28) and the alpha channel (30) of a brush all belong to its node.
    return t->ownerKind == OBJ_BRUSH && t->owner.id == id->id && t->owner.handle == id->handle;
}

// Refuses the active output first. A brush that cannot be found is an error only when strict is
// set, while a locked one is reported either way.
int32_t brush_FreeBrush(VMState *vm, const ObjectId *id, uint32_t strict)
{
    if (brush_IsActiveOutput(id))
        return ERR_MODIFYABR;
    BrushNode *b;
    // LOOKUP_NOLAYERCOPY keeps the lookup from giving the layers a copy, since they can take over
    // the node itself below.
    if (int32_t e = brush_FindBrush(vm, id, &b, LOOKUP_MODIFY | LOOKUP_NOLAYERCOPY | LOOKUP_ALLOWHARDWARE)) {
        if (strict || e == ERR_LOCKEDOBJ)
            return e;
        return 0;
    }
    const ObjectId own{0, b};
    // A nonzero answer means that layers now refer to the node by its address, so it must stay
    // allocated and its header has to take on the same automatic id.
    if (layerHooks->retarget(OBJ_BRUSH, &own, b)) {
        // The layers keep the picture under the automatic id; the number is free at once.
        b->header.id = 0;
        b->header.handle = b;
        b->keptAlive = 1;
        return 0;
    }
    deleteNode(vm, b);
    return 0;
}

// Makes none of the checks of brush_FreeBrush: lock, active output and layers are the caller's
// concern. When a node is given, the id is not read.
int32_t brush_DeleteBrush(VMState *vm, const ObjectId *id, BrushNode *node)
{
    if (!node) {
        for (ObjectNode *n = brushList; n && !node; n = n->next)
            if (obj_NodeMatches(n, id))
                node = reinterpret_cast<BrushNode *>(n);
        if (!node)
            return notFound(id);
    }
    deleteNode(vm, node);
    return 0;
}

void brush_FreeAll(VMState *vm)
{
    while (brushList)
        deleteNode(vm, reinterpret_cast<BrushNode *>(brushList));
}

void brush_FreeUnusedKeptAlive(VMState *vm)
{
    ObjectNode *n = brushList;
    while (n) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        // The next node is read before this one may be deleted, as its link is gone afterwards.
        n = n->next;
        const ObjectId own{b->header.id, b->header.handle};
        if (b->keptAlive && !layerHooks->isUsed(OBJ_BRUSH, &own, 0, nullptr, 0))
            deleteNode(vm, b);
    }
}

void brush_FreeDisplayBrushes(VMState *vm, DisplayRecord *display)
{
    ObjectNode *n = brushList;
    while (n) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        n = n->next;
        // A brush taken off its display by brush_DetachHardwareBrushes has a null display, so it
        // does not match a real one here and survives.
        if (b->hardware && b->display == display)
            deleteNode(vm, b);
    }
}

// Cuts a rectangle out of the pixels and the alpha channel. A rectangle that covers the whole
// image gives back the inputs themselves, so the caller compares the pointers to learn whether it
// owns the results. Nothing is clipped: the rectangle must lie inside the image. On failure
// neither output is set.
int32_t brush_CropPixels(const uint32_t *pixels, int32_t pixelsPerRow, EngineBitmap *alpha, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight, uint32_t **newPixels,
                         EngineBitmap **newAlpha)
{
    if (x == 0 && y == 0 && width == fullWidth && height == fullHeight) {
        *newPixels = const_cast<uint32_t *>(pixels);
        *newAlpha = alpha;
        return 0;
    }
    auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(width) * uint32_t(height) * 4, 0));
    if (!out)
        return ERR_MEM;
    // Source rows are pixelsPerRow words apart, rows of the cut only width words. With
    // pixelsPerRow 100, x 10, y 5 and width 20, row 2 is read from word 7 * 100 + 10 = 710 and
    // written to word 40.
    for (int32_t row = 0; row < height; row++)
        std::memcpy(out + size_t(row) * size_t(width), pixels + size_t(y + row) * size_t(pixelsPerRow) + size_t(x),
                    size_t(width) * 4);
    EngineBitmap *cut = nullptr;
    if (alpha) {
        cut = gfx_AllocAlpha(width, height, 0, nullptr, 0);
        if (!cut) {
            os_Free(out);
            return ERR_ALLOCALPHA;
        }
        if (int32_t e = gfx_BlitPlane(alpha, x, y, cut, 0, 0, width, height, 0, 0)) {
            gfx_FreeAlpha(cut);
            os_Free(out);
            return e;
        }
    }
    *newPixels = out;
    *newAlpha = cut;
    return 0;
}

// Builds bitmaps for brushes that have neither a pixel bitmap nor a pen plane but do have pixels.
// Those already built are skipped, so it can run again after an error or a deferral. An error ends
// the walk and leaves the later brushes unbuilt.
int32_t brush_RebuildBitmaps(VMState *, uint32_t demoteHardware, uint32_t deferHardware)
{
    for (ObjectNode *n = brushList; n; n = n->next) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        if (b->bitmaps.pixels || b->bitmaps.pens)
            continue;
        const uint32_t *pixels = b->image ? static_cast<const uint32_t *>(img_GetPixels(b->image)) : b->pendingPixels;
        if (!pixels)
            continue;
        if (b->hardware) {
            // A hardware brush that cannot or may not have a video bitmap becomes a software one
            // and is built right away; a deferred one keeps its pixels and stays unbuilt.
            if (!platformHasVideoBitmaps() || demoteHardware)
                makeNormal(b);
            else if (deferHardware && (os_QueryAdapterCaps(CAPS_NEEDREALIZED) & CAPS_NEEDREALIZED))
                continue;
        }
        DisplayRecord *display = nullptr;
        if (b->hardware) {
            // Recorded before the build, because the alpha channel may then move into the video
            // bitmap; brush_GetAttribute answers from these flags later.
            b->hardwareFlags = (b->transparentColor != -1 ? BRUSHHW_MASK : 0u) | (b->bitmaps.alpha ? BRUSHHW_ALPHA : 0u);
            if (int32_t e = disp_GetVideoBitmapDisplay(&b->displayId, &display))
                return e;
        }
        const int32_t ppr = b->pixelsPerRow > 0 ? b->pixelsPerRow : b->width;
        uint32_t *cut;
        EngineBitmap *cutAlpha;
        if (int32_t e = brush_CropPixels(pixels, ppr, b->bitmaps.alpha, b->cropX, b->cropY, b->cropWidth,
                                         b->cropHeight, b->loadedWidth, b->loadedHeight, &cut, &cutAlpha))
            return e;
        // Only a real cut is new memory. Otherwise cut and cutAlpha are the brush's own and must
        // not be freed as temporaries.
        const bool cropped = cut != pixels;
        // The video path takes the alpha channel into the bitmap and frees it, also when the
        // adapter then refuses: it gets a copy, so that a software fallback keeps the original.
        EngineBitmap *videoAlpha = nullptr;
        if (b->hardware && cutAlpha && !(videoAlpha = gfx_CloneAlpha(cutAlpha, b->cropWidth, b->cropHeight))) {
            if (cropped) {
                os_Free(cut);
                if (cutAlpha)
                    gfx_FreeAlpha(cutAlpha);
            }
            return ERR_ALLOCALPHA;
        }
        EngineBitmap *px = nullptr, *mask = nullptr;
        const uint32_t flags = b->smoothScale ? 16 : 0;
        // A cut has rows of exactly cropWidth words, while uncut pixels keep the stride they came
        // with.
        const int32_t stride = cropped ? b->cropWidth : ppr;
        // A software vector brush goes through the copying call, because it may keep its image
        // after the build and the words must stay with it.
        int32_t e;
        // Software bitmaps take over words that have their layout instead of copying them.
        if (b->hardware || b->imageType == IMAGETYPE_VECTOR || (!cropped && !b->image))
            e = gfx_CreateBitmapsFromARGB(cut, b->transparentColor, b->cropWidth, b->cropHeight, stride, b->hardware,
                                          flags, display, &px, &mask, b->hardware ? &videoAlpha : nullptr);
        else if (cropped)
            e = gfx_CreateBitmapsFromOwnedARGB(&cut, b->transparentColor, b->cropWidth, b->cropHeight, stride, flags,
                                               &px, &mask, nullptr);
        else
            e = img_CreateBitmaps(b->image, b->transparentColor, b->cropWidth, b->cropHeight, stride, flags, &px,
                                  &mask, nullptr);
        if (videoAlpha)
            gfx_FreeAlpha(videoAlpha);
        // The owned variant got cut by address, so this frees whatever that call left in it.
        if (cropped)
            os_Free(cut);
        if (e) {
            // The brush keeps its picture, so that a later rebuild can try again.
            if (cutAlpha && cutAlpha != b->bitmaps.alpha)
                gfx_FreeAlpha(cutAlpha);
            return e;
        }
        EngineBitmap *alpha = cutAlpha;
        // The video bitmap carries the alpha channel itself, so a separate one is dropped.
        if (isVideo(px) && alpha) {
            gfx_FreeAlpha(alpha);
            alpha = nullptr;
        }
        // Without a cut, cutAlpha is the brush's own channel, which was either freed just above or
        // is being kept. Freeing it here as well would free it twice or leave the brush with a
        // dead pointer.
        if (cutAlpha != b->bitmaps.alpha && b->bitmaps.alpha)
            gfx_FreeAlpha(b->bitmaps.alpha);
        b->bitmaps.alpha = alpha;
        b->bitmaps.pixels = px;
        b->bitmaps.mask = mask;
        // The bitmaps now hold just the cropped part, so the fields must describe that, or a later
        // rebuild would crop again. A 100 x 80 image cropped to 40 x 30 at (10, 5) ends as a 40 x
        // 30 image with its crop origin at (0, 0).
        b->width = b->cropWidth;
        b->height = b->cropHeight;
        b->cropX = b->cropY = 0;
        b->loadedWidth = b->width;
        b->loadedHeight = b->height;
        b->pixelsPerRow = b->width;
        if (b->hardware) {
            if (!isVideo(px))
                makeNormal(b);
            else
                b->display = display;
        }
        if (b->hardware && b->imageType == IMAGETYPE_VECTOR)
            b->imageType = IMAGETYPE_RASTER;
        // An uncropped software vector brush keeps its image; for the others the bitmaps now hold
        // the picture and the image's reference is given back.
        if (b->imageType != IMAGETYPE_VECTOR || b->hardware || cropped) {
            img_Release(b->image);
            b->image = nullptr;
        }
        // Tells which source the build read: the pending pixels are freed only when they were the
        // ones used.
        if (pixels == b->pendingPixels) {
            os_Free(b->pendingPixels);
            b->pendingPixels = nullptr;
        }
        b->depth = (b->bitmaps.mask || b->bitmaps.alpha) ? 32 : 24;
    }
    return 0;
}

// Builds the bitmaps of brushes that wait with pending pixels for this display. A brush that names
// another display goes on waiting, and one that names none takes the display passed in.
int32_t brush_RealizeHardwareBrushes(DisplayRecord *display)
{
    for (ObjectNode *n = brushList; n; n = n->next) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        if (!b->pendingPixels || b->bitmaps.pixels || !namesDisplay(b->displayId, display))
            continue;
        // The mask wins when both flags are set: mask and alpha give 4, alpha alone 2, neither 1.
        // Smooth scaling adds 16, so a masked smooth brush passes 20.
        const uint32_t mode = (b->hardwareFlags & BRUSHHW_MASK) ? 4 : (b->hardwareFlags & BRUSHHW_ALPHA) ? 2 : 1;
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        // The brush's width is also passed as the stride, so pendingPixels must be packed without
        // gaps between rows.
        if (int32_t e = gfx_CreateBitmapsFromARGB(b->pendingPixels, b->transparentColor, b->width, b->height,
                                                  b->width, 1, mode | (b->smoothScale ? 16 : 0), display, &px,
                                                  &mask, &alpha))
            return e;
        // The old mask and alpha go only after the build has succeeded; an error leaves the brush
        // pending with what it had.
        gfx_FreeBitmapSet(nullptr, &b->bitmaps.mask, &b->bitmaps.alpha, nullptr, nullptr);
        b->bitmaps.pixels = px;
        b->bitmaps.mask = mask;
        b->bitmaps.alpha = alpha;
        if (isVideo(px)) {
            b->hardware = 1;
            b->display = display;
        } else {
            makeNormal(b);
            b->depth = (mask || alpha) ? 32 : 24;
        }
        os_Free(b->pendingPixels);
        b->pendingPixels = nullptr;
    }
    return 0;
}

// Moves the pixels of this display's brushes from video bitmaps back into pendingPixels. The
// hardware mark, its flags and displayId stay, so that brush_RealizeHardwareBrushes can build them
// again for a display that answers to the same id.
int32_t brush_DetachHardwareBrushes(DisplayRecord *display)
{
    for (ObjectNode *n = brushList; n; n = n->next) {
        auto *b = reinterpret_cast<BrushNode *>(n);
        if (!b->hardware || b->display != display || !b->bitmaps.pixels)
            continue;
        uint32_t hasAlpha = 0;
        uint32_t *argb = nullptr;
        // Reading comes before any freeing, so a failure leaves this brush on its video bitmap;
        // those earlier in the list are already detached.
        if (int32_t e = gfx_ReadVideoBitmapARGB(b->bitmaps.pixels, 0, 0, b->width, b->height, &hasAlpha, &argb))
            return e;
        os_Free(b->pendingPixels);
        b->pendingPixels = argb;
        gfx_FreePixelBitmap(b->bitmaps.pixels);
        b->bitmaps.pixels = nullptr;
        b->display = nullptr;
    }
    return 0;
}

// Must be called while the node still holds its old pixel bitmap, since the change from video to
// software is found by comparing that one with the new one.
void brush_DropHardwareIfSoftware(BrushNode *node, EngineBitmap *newBitmap)
{
    if (node->hardware && isVideo(node->bitmaps.pixels) && !isVideo(newBitmap))
        makeNormal(node);
}

// Gives the colours an effect may change: the palette of a pen brush, else the pixels. With depth
// 4 the palette count is 16, and a depth outside 1 to 8 gives 256. If the palette or its view is
// missing, the outputs are left untouched, so callers must set them beforehand.
void brush_GetColourTarget(BrushNode *node, EngineBitmap **bitmap, int32_t *count, uint32_t *isPalette)
{
    if (node->bitmaps.pens) {
        if (!node->bitmaps.palette)
            return;
        // A view over the palette itself: what an effect changes there is the brush's palette.
        if (!node->paletteBitmap) {
            node->paletteBitmap = gfx_AllocPixelBitmap(256, 1, PIXBM_WRAP, node->bitmaps.palette);
            if (!node->paletteBitmap)
                return;
        } else {
            // The palette may have been replaced since the view was made, so the view is pointed
            // at the present one.
            gfx_SetWrappedPixels(node->paletteBitmap, node->bitmaps.palette);
        }
        *bitmap = node->paletteBitmap;
        *count = node->depth >= 1 && node->depth <= 8 ? (1 << node->depth) : 256;
        *isPalette = 1;
        return;
    }
    *bitmap = node->bitmaps.pixels;
    *count = node->width;
    *isPalette = 0;
}

// The fixed results push one value and return 1, while the table and id helpers return their own
// result. A failed lookup or an unknown attribute gives an error code with nothing pushed here.
// Kept-alive and hardware brushes may be asked too.
int32_t brush_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    BrushNode *b;
    if (int32_t e = brush_FindBrush(vm, id, &b, LOOKUP_KEPTALIVE | LOOKUP_ALLOWHARDWARE))
        return e;
    const bool pens = b->bitmaps.pens != nullptr;
    // The same number that a transparentColor of -1 becomes through uint32_t, so "none" reads
    // alike from either path.
    constexpr double kNone = 4294967295.0;
    switch (attribute) {
    case BRUSHATTR_WIDTH: vm_PushNumber(vm, b->width); return 1;
    case BRUSHATTR_HEIGHT: vm_PushNumber(vm, b->height); return 1;
    case BRUSHATTR_TRANSPARENTCOLOR:
        vm_PushNumber(vm, pens ? kNone : double(uint32_t(b->transparentColor)));
        return 1;
    case BRUSHATTR_TYPE: vm_PushNumber(vm, b->imageType); return 1;
    case BRUSHATTR_HASMASK:
        // A hardware brush answers from its flags, because its mask need not exist as a separate
        // bitmap.
        vm_PushNumber(vm, b->hardware ? (b->hardwareFlags & BRUSHHW_MASK) : (b->bitmaps.mask ? 1 : 0));
        return 1;
    case BRUSHATTR_HASALPHA:
        vm_PushNumber(vm, b->hardware ? ((b->hardwareFlags & BRUSHHW_ALPHA) ? 1 : 0) : (b->bitmaps.alpha ? 1 : 0));
        return 1;
    case BRUSHATTR_FORMAT: vm_PushCString(vm, b->formatName); return 1;
    case BRUSHATTR_HARDWARE: vm_PushNumber(vm, b->hardware); return 1;
    case BRUSHATTR_DISPLAY:
        if (!b->display) {
            vm_PushNumber(vm, -1);
            return 1;
        } else {
            const ObjectId d{b->display->header.id, b->display->header.handle};
            return aux_PushObjectId(vm, &d);
        }
    case BRUSHATTR_LOADER: vm_PushCString(vm, plug_GetLoaderName(b->loader)); return 1;
    case BRUSHATTR_DEPTH: vm_PushNumber(vm, b->depth); return 1;
    case BRUSHATTR_PALETTE: return pal_PushPaletteTable(vm, b->bitmaps.palette, b->depth);
    case BRUSHATTR_TRANSPARENTPEN:
        vm_PushNumber(vm, pens ? double(uint32_t(b->transparentColor)) : kNone);
        return 1;
    case BRUSHATTR_CYCLE: return pal_PushCycleTable(vm, b->colourRanges, int32_t(b->colourRangeCount));
    default: return ERR_UNKNOWNATTR;
    }
}

// Copies bitmaps, palette, colour ranges, pending pixels and attached data, but shares the image
// through its reference count. Everything that can fail comes before the node is complete, and
// each failure frees what was made so far. The new brush joins the list even when copy is null.
int32_t brush_CopyBrush(VMState *vm, BrushNode *source, ObjectId *destinationId, uint32_t hardware, uint32_t smooth,
                        DisplayRecord *display, BrushNode **copy)
{
    if (copy)
        *copy = nullptr;
    // Hardware is a wish: on a platform without video bitmaps the copy is made in software and no
    // error is given.
    const uint32_t hw = hardware && platformHasVideoBitmaps() ? 1u : 0u;
    BitmapSet s = source->bitmaps;
    BitmapSet converted{};
    // A video bitmap holds colours only: pens become pixels first, their transparent pen a mask.
    if (hw && s.pens) {
        if (int32_t e = gfx_PensToPixelBitmap(s.pens, 0, 0, source->width, source->height, source->transparentColor,
                                              1, s.palette, &converted.pixels, &converted.mask, &converted.alpha))
            return e;
        s = converted;
        s.palette = nullptr;
    }
    BitmapSet out{};
    int32_t e = 0;
    if (s.pixels || s.pens || s.mask || s.alpha)
        e = gfx_CopyBitmapSet(s.pixels, s.mask, s.alpha, s.pens, s.palette, 0, 0, source->width, source->height, hw,
                              smooth ? 16 : 0, source->display, display, &out.pixels, &out.mask, &out.alpha,
                              &out.pens, &out.palette);
    // Freed before the error test, so that the converted bitmaps go on success and on failure
    // alike.
    gfx_FreeBitmapSetSlots(&converted);
    if (e)
        return e;
    uint32_t *pending = nullptr;
    // A brush that is not built yet, or was detached from its display, has its picture only here,
    // so the copy needs words of its own.
    if (!out.pixels && !out.pens && source->pendingPixels) {
        const size_t bytes = size_t(source->width) * size_t(source->height) * 4;
        pending = static_cast<uint32_t *>(os_Alloc(uint32_t(bytes), 0));
        if (!pending) {
            gfx_FreeBitmapSetSlots(&out);
            return ERR_MEM;
        }
        std::memcpy(pending, source->pendingPixels, bytes);
    }
    CycleRange *ranges = nullptr;
    int32_t rangeCount = 0;
    ObjectDataEntry *data = nullptr;
    if ((e = pal_CopyCycleTable(source->colourRanges, int32_t(source->colourRangeCount), &ranges, &rangeCount)) ||
        (e = obj_CopyDataList(vm, source->header.data, &data))) {
        os_Free(ranges);
        os_Free(pending);
        gfx_FreeBitmapSetSlots(&out);
        return e;
    }
    const bool video = isVideo(out.pixels);
    uint32_t imageType = source->imageType;
    ImageHandle *image = source->image;
    // A copy on a video bitmap is drawn from its pixels alone.
    if (video && !source->hardware && imageType == IMAGETYPE_VECTOR) {
        imageType = IMAGETYPE_RASTER;
        image = nullptr;
    }
    BrushNode *b;
    if ((e = brush_AllocNode(destinationId, imageType, source->width, source->height, source->pixelsPerRow,
                             source->vectorTransformed, image, out.pixels, source->transparentColor, out.mask,
                             out.alpha, out.pens, source->depth, out.palette, nullptr, ranges,
                             uint32_t(rangeCount), source->formatName, &b))) {
        obj_FreeDataList(vm, data);
        os_Free(ranges);
        os_Free(pending);
        gfx_FreeBitmapSetSlots(&out);
        return e;
    }
    // The shared image gets its reference only now that the node exists, so the failure path above
    // has none to give back.
    img_AddRef(image);
    b->header.data = data;
    b->loader = source->loader;
    b->smoothScale = source->smoothScale;
    b->cropX = source->cropX;
    b->cropY = source->cropY;
    b->cropWidth = source->cropWidth;
    b->cropHeight = source->cropHeight;
    b->loadedWidth = source->loadedWidth;
    b->loadedHeight = source->loadedHeight;
    b->pendingPixels = pending;
    // A copy that is still pending takes over the hardware fields, so that
    // brush_RealizeHardwareBrushes treats it like its source.
    if (pending) {
        b->hardware = source->hardware;
        b->hardwareFlags = source->hardwareFlags;
        b->displayId = source->displayId;
    }
    if (video) {
        b->hardware = 1;
        // Without a display given, the copy belongs to the one that holds the source's pixels.
        b->display = display ? display : source->display;
        if (b->display)
            b->displayId = ObjectId{b->display->header.id, b->display->header.handle};
        // After a conversion from pens, s still holds the addresses of bitmaps that are already
        // freed, so its slots may only be tested for null here. A software source with a mask and
        // no alpha gives BRUSHHW_MASK.
        b->hardwareFlags = source->hardware ? source->hardwareFlags
                                            : (s.mask ? BRUSHHW_MASK : 0u) | (s.alpha ? BRUSHHW_ALPHA : 0u);
    }
    if (copy)
        *copy = b;
    return 0;
}
