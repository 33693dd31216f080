// Loading anims: LoadAnim and OpenAnim (frames in memory or read from disk when shown), one frame
// of an animation file as a brush (LoadAnimFrame), IsAnim, and how one frame of a stream becomes
// an AnimFrame. A file that is no animation is loaded as a still picture, from which frames can
// be cut on a grid.
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "core/player/plr_startup.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_declared.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/anim.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The kind of the default loader list that animation files use.
constexpr uint32_t kLoaderAnim = 1;

// The pen value a stream reports when a frame's transparency lies in its alpha bytes.
constexpr int32_t kPenInAlpha = -2;

// The options of one load, preset to what holds when a key is missing; -1 stands for no
// transparent colour or pen. The struct owns the user tags, so an early return on an error frees
// them through the destructor.
struct AnimLoadOptions {
    uint32_t loadAlpha = 0, loadTransparency = 0, loadPalette = 0;
    int32_t transparentColour = -1, transparentPen = -1;
    int32_t x = 0, y = 0, width = 0, height = 0, frames = 0, fpr = 0;
    // Kept apart from the value because the mere presence of the key matters: it makes
    // LoadAnimCommon skip the animation formats and load a still picture.
    bool framesGiven = false;
    uint32_t fromDisk = 0, skipLoopFrames = 0;
    int32_t deinterlace = 0;
    char loaders[256] = "";
    char adapter[256] = "";
    char cache[GFX_CACHE_NAMESIZE] = "";
    char cached[GFX_CACHE_NAMESIZE] = "";
    uint32_t cacheAlpha = 0;
    UserTag *userTags = nullptr;

    ~AnimLoadOptions() { aux_FreeUserTags(userTags); }
};

// A missing key leaves v at 0 and so reads as false; a nonzero number of either sign reads as
// true.
bool flag(VMState *L, int32_t t, const char *key)
{
    int32_t v = 0;
    aux_GetIntegerField(L, t, key, &v, nullptr);
    return v != 0;
}

// The option table at t (full: every key of LoadAnim; else those of LoadAnimFrame). The user tags
// come last: every other field may raise.
int32_t readOptions(VMState *L, int32_t t, bool full, AnimLoadOptions *o)
{
    // Read as unsigned so that the full 32 bits fit, then stored as signed. 0xFFFFFFFF therefore
    // turns into -1, which is the same as giving no colour.
    uint32_t colour;
    if (aux_GetUnsignedField(L, t, "transparency", &colour, nullptr))
        o->transparentColour = int32_t(colour);
    aux_GetIntegerField(L, t, "transparentpen", &o->transparentPen, nullptr);
    o->loadAlpha = flag(L, t, "loadalpha");
    o->loadTransparency = flag(L, t, "loadtransparency");
    o->loadPalette = flag(L, t, "loadpalette");
    aux_GetIntegerField(L, t, "deinterlace", &o->deinterlace, nullptr);
    aux_GetStringField(L, t, "loader", o->loaders, sizeof o->loaders, nullptr);
    aux_GetStringField(L, t, "adapter", o->adapter, sizeof o->adapter, nullptr);
    // LoadAnimFrame stops short of these keys, so for it the frame grid, fromdisk and the cache
    // names keep their presets.
    if (full) {
        aux_GetIntegerField(L, t, "x", &o->x, nullptr);
        aux_GetIntegerField(L, t, "y", &o->y, nullptr);
        aux_GetIntegerField(L, t, "width", &o->width, nullptr);
        aux_GetIntegerField(L, t, "height", &o->height, nullptr);
        o->framesGiven = aux_GetIntegerField(L, t, "frames", &o->frames, nullptr);
        aux_GetIntegerField(L, t, "fpr", &o->fpr, nullptr);
        // The local starts from the caller's default, so a missing key keeps the 1 of OpenAnim or
        // the 0 of LoadAnim, and a key that is present overrides either.
        int32_t fromDisk = int32_t(o->fromDisk);
        aux_GetIntegerField(L, t, "fromdisk", &fromDisk, nullptr);
        o->fromDisk = fromDisk != 0;
        o->skipLoopFrames = flag(L, t, "skiploopframes");
        aux_GetStringField(L, t, "__cache", o->cache, sizeof o->cache, nullptr);
        aux_GetStringField(L, t, "__cachedload", o->cached, sizeof o->cached, nullptr);
        o->cacheAlpha = flag(L, t, "__cachealpha");
    }
    return aux_GetUserTags(L, t, nullptr, nullptr, &o->userTags);
}

// The third argument: an option table, or in the older form the transparent colour.
int32_t readArgument(VMState *L, int32_t index, bool full, AnimLoadOptions *o)
{
    // A missing or nil argument leaves the presets alone and is no error.
    if (vm_GetTop(L) < index || vm_Type(L, index) == VT_NIL)
        return 0;
    if (vm_Type(L, index) == VT_TABLE)
        return readOptions(L, index, full, o);
    o->transparentColour = aux_CheckInteger(L, index);
    return 0;
}

// The conflicts between the options, in the order they are reported.
int32_t checkOptions(const AnimLoadOptions &o, bool withFrames)
{
    // With a palette, transparency is named by pen, otherwise by colour. The two checks that
    // follow refuse the one that does not belong to the mode.
    const int32_t colourOrPen = o.loadPalette ? o.transparentPen : o.transparentColour;
    if (o.transparentColour != -1 && o.loadPalette)
        return ERR_WRONGUSAGE;
    if (o.transparentPen != -1 && !o.loadPalette)
        return ERR_WRONGUSAGE;
    // Transparency is either taken from the file or named by the caller, not both.
    if (o.loadTransparency && (o.transparentColour != -1 || o.transparentPen != -1))
        return ERR_WRONGUSAGE;
    if (o.loadAlpha && (o.loadTransparency || o.loadPalette))
        return ERR_WRONGUSAGE;
    // A frames count means cutting up a still picture, and that is held in memory. OpenAnim
    // presets fromDisk, so there a frames key also needs fromdisk turned off.
    if (withFrames && o.framesGiven && o.fromDisk)
        return ERR_WRONGUSAGE;
    // loadPalette was already ruled out together with loadAlpha above, so the value tested here is
    // the colour. A colour would yield a mask, and a frame takes a mask or an alpha channel.
    if (withFrames && o.loadAlpha && colourOrPen != -1)
        return ERR_MASKNALPHA;
    return 0;
}

// Everything a load holds until the anim takes it; released on any way out.
struct Held {
    // LoadAnimCommon passes these pointers to the descriptor as well. After the creation it copies
    // back what the descriptor still holds, so that the destructor frees just what was not taken.
    AnimStream *stream = nullptr;
    ImageHandle *image = nullptr;
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;

    ~Held()
    {
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
        img_Release(image);
        if (stream)
            fmt_ReleaseAnimStream(stream);
    }
};

// A pen plane of the picture's one-byte pixels.
int32_t pensFromPicture(const uint8_t *pixels, int32_t pixelsPerRow, int32_t width, int32_t height,
                        EngineBitmap **out)
{
    // The pens are copied into a plane of their own, so the caller may release the picture
    // afterwards. On an error the new plane is freed and out stays unset.
    EngineBitmap *pens = gfx_AllocPenPlane(width, height, 0);
    if (!pens)
        return ERR_ALLOCCHUNKY;
    uint8_t *dst;
    int32_t dstRow;
    const uintptr_t token = gfx_LockBitmap(pens, &dst, &dstRow, 1);
    if (!token) {
        gfx_FreePenPlane(pens);
        return ERR_LOCKBMAP;
    }
    // Rows go one by one because the two sides may pad them differently. With width 5, 8 pixels
    // per source row and 16 bytes per target row, row 2 copies 5 bytes from offset 16 to offset
    // 32.
    for (int32_t row = 0; row < height; row++)
        std::memcpy(dst + size_t(row) * size_t(dstRow), pixels + size_t(row) * size_t(pixelsPerRow), size_t(width));
    gfx_UnlockBitmap(token);
    *out = pens;
    return 0;
}

// A pen other than -1 that does not fit in depth bits.
bool penOutOfRange(int32_t pen, int32_t depth)
{
    if (pen == -1)
        return false;
    // At depth 4, pen 15 shifts to 0 and fits, while 16 shifts to 1 and does not. Negative pens
    // turn into large unsigned values and are refused too. Depths from 32 up are caught first,
    // since shifting a 32-bit value that far is undefined.
    return depth >= 32 || (uint32_t(pen) >> uint32_t(depth)) != 0;
}

void setLoadFlags(const AnimLoadOptions &o, bool preloading, ImageLoadOptions *io)
{
    io->flags = IMGLOAD_KEEPALPHAPLANE;
    // A picture that is about to enter the cache may need its alpha channel even if this anim did
    // not ask for it; LoadAnimCommon drops the channel again once the entry is made.
    if (o.loadAlpha || (preloading && o.cache[0] && o.cacheAlpha))
        io->flags |= IMGLOAD_ALPHA;
    if (o.loadTransparency)
        io->flags |= IMGLOAD_TRANSPARENCY;
    // Palette mode needs one-byte pens instead of ARGB pixels, as pensFromPicture copies single
    // bytes.
    if (o.loadPalette)
        io->flags |= IMGLOAD_PALETTE | IMGLOAD_DECODERPENS;
}

}  // namespace

// Reads frame index, counted from 0, and fills frame. On entry frame->transparentPen holds the
// wanted colour or pen, or -1; its planes must be empty, as a failure frees them. On success the
// frame owns the planes, palette and image, and with deferred also the raw pixel buffer. The file
// name serves error messages and may be null.
int32_t anim_DecodeStreamFrame(AnimStream *stream, int32_t index, AnimFrame *frame, int32_t width, int32_t height,
                               uint32_t loadAlpha, uint32_t loadPalette, uint32_t loadTransparency,
                               const char *fileName, uint32_t deferred)
{
    uint32_t *palette = nullptr;
    int32_t depth = 0, pen = -1;
    ImageHandle *image = nullptr;
    // The palette is requested in palette mode alone, so a null palette further down means that
    // the file has none.
    void *buffer = fmt_ReadAnimFrame(stream, index, int32_t(loadAlpha), loadPalette ? &palette : nullptr, &depth,
                                     &pen, &image);
    if (!buffer) {
        // The read may have set these before it failed, so they are given back here as well.
        os_Free(palette);
        img_Release(image);
        return ERR_LOADFRAME;
    }
    // Undoes the work up to any failure below. The palette is freed through the local, because the
    // frame receives it only after the last step that can fail.
    auto fail = [&](int32_t e) {
        fmt_FreeAnimFrame(stream, buffer);
        os_Free(palette);
        img_Release(image);
        gfx_FreeBitmapSet(&frame->pixels, &frame->mask, &frame->alpha, &frame->pens, nullptr);
        return e;
    };
    if (!loadPalette) {
        const auto *argb = static_cast<const uint32_t *>(buffer);
        // In ARGB mode, transparency from the file is accepted only if it lies in the alpha bytes;
        // a pen number would mean nothing without the palette.
        if (loadTransparency && pen != kPenInAlpha) {
            err_SetStringArg(fileName ? fileName : "");
            return fail(ERR_NOTRANSPARENCY);
        }
        // Transparency carried in the alpha bytes becomes an alpha channel.
        if (loadAlpha || pen == kPenInAlpha)
            if (!(frame->alpha = gfx_AlphaFromARGB(argb, width, height, width)))
                return fail(ERR_ALLOCALPHA);
        // During preloading the raw pixels stay with the frame, and anim_RebuildFrameBitmaps later
        // turns them into bitmaps and frees them. The depth is provisional, since a mask found
        // then raises it from 24 to 32.
        if (deferred) {
            frame->pendingPixels = static_cast<uint32_t *>(buffer);
            frame->image = image;
            frame->depth = frame->alpha ? 32 : 24;
            return 0;
        }
        // In this mode transparentPen carries a colour, from which the mask is made.
        if (int32_t e = gfx_CreateBitmapsFromARGB(argb, frame->transparentPen, width, height, width, 0, 0, nullptr,
                                                  &frame->pixels, &frame->mask, nullptr))
            return fail(e);
        // The bitmaps are built and the buffer is done with. fail must not be called from here on,
        // as it would free the buffer a second time.
        fmt_FreeAnimFrame(stream, buffer);
        frame->image = image;
        frame->depth = (frame->alpha || frame->mask) ? 32 : 24;
        return 0;
    }
    if (!palette) {
        err_SetStringArg(fileName ? fileName : "");
        return fail(ERR_NOPALETTE);
    }
    if (loadTransparency) {
        if (pen == -1) {
            err_SetStringArg(fileName ? fileName : "");
            return fail(ERR_NOTRANSPARENCY);
        }
        // The pen reported by the file replaces the -1 that checkOptions enforces when
        // loadtransparency is set.
        frame->transparentPen = pen;
    } else if (penOutOfRange(frame->transparentPen, depth)) {
        return fail(ERR_PENRANGE);
    }
    // Stream frames have no padding, so the width serves as the row length too.
    if (int32_t e = pensFromPicture(static_cast<const uint8_t *>(buffer), width, width, height, &frame->pens))
        return fail(e);
    fmt_FreeAnimFrame(stream, buffer);
    frame->palette = palette;
    frame->image = image;
    frame->depth = depth;
    return 0;
}

// Loads from one of three sources: a cached picture while preloading, an animation stream, or a
// still picture if the file is no animation. Each fills the same descriptor d, and
// anim_CreateAnimFromSource builds the anim from it. Until then h and o own what was loaded, so
// the early returns need no cleanup of their own. fromDiskDefault applies where the fromdisk
// option is missing.
int32_t anim_LoadAnimCommon(VMState *L, uint32_t targetKind, uint32_t fromDiskDefault)
{
    AnimLoadOptions o;
    o.fromDisk = fromDiskDefault;
    IntegerOrNil nid{};
    std::string file;
    // Disk playback has no id argument: the file comes first, the colour sixth, and frames are
    // read from disk whatever the caller's default.
    if (targetKind == ANIMTARGET_DISKPLAYBACK) {
        file = aux_CheckFileName(L, 1, 0, nullptr);
        nid.isNil = 1;
        o.fromDisk = 1;
        o.transparentColour = aux_OptInteger(L, 6, -1);
    } else {
        aux_GetIntegerOrNil(&nid, L, 1);
        file = aux_CheckFileName(L, 2, 0, nullptr);
        if (int32_t e = readArgument(L, 3, true, &o))
            return e;
    }
    if (!o.loaders[0])
        plr_GetDefaultLoader(o.loaders, kLoaderAnim);
    if (!o.adapter[0])
        plr_GetDefaultAdapter(o.adapter, PLR_ADAPTER_FILE);
    if (int32_t e = checkOptions(o, true))
        return e;
    if (o.loadAlpha)
        o.cacheAlpha = 0;
    ObjectId id = nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
    // An explicit id is free before anything is loaded.
    if (!nid.isNil)
        if (int32_t e = anim_FreeAnim(L, &id, 0))
            return e;
    // Playback shows its frames at once, so it is excluded from the late building of bitmaps.
    const bool preloading = targetKind != ANIMTARGET_DISKPLAYBACK && plr_GetRunTag(RUNTAG_PRELOADING) != 0;
    const bool cachedLoad = preloading && o.cached[0];

    Held h;
    AnimSourceDesc d{};
    // The descriptor points into id, file, o and formatName, which therefore have to live until
    // the creation returns.
    d.targetId = &id;
    d.targetKind = targetKind;
    d.fileName = file.c_str();
    d.loadAlpha = o.loadAlpha;
    d.loadPalette = o.loadPalette;
    d.loadTransparency = o.loadTransparency;
    d.deinterlace = o.deinterlace;
    d.adapter = o.adapter;
    d.deferred = preloading;
    // One field serves both modes: a pen with a palette, a colour without.
    d.transparentColour = o.loadPalette ? o.transparentPen : o.transparentColour;
    char formatName[256] = "";
    int32_t width = 0, height = 0, pixelsPerRow = 0, depth = 0, pictureTransparent = -1;
    bool still = true;

    // The cache entry replaces both the stream and the picture loader, and the shared still path
    // below carries on from it.
    if (cachedLoad) {
        int32_t vector = 0, loader = 0, cycles = 0;
        void *ranges = nullptr;
        if (int32_t e = gfx_FindImageCacheEntry(o.cached, o.loadAlpha, &width, &height, &pixelsPerRow, &h.image,
                                                &h.alpha, &h.palette, &vector, &pictureTransparent, &depth, &ranges,
                                                &cycles, &loader, formatName))
            return e;
        os_Free(ranges);
        d.pictureIsVector = uint32_t(vector);
        // A real loader is found through the image. Otherwise the number from the cache is turned
        // back into the pointer value 0 or 1 that was stored as an integer when the entry was
        // made.
        d.loaderPlugin = h.image && h.image->loader ? h.image->loader
                                                    : reinterpret_cast<PluginBase *>(uintptr_t(loader));
    } else {
        int32_t frameCount = 0, hasAlpha = 0;
        uint32_t animType = 0;
        PluginBase *plugin = nullptr;
        // Preset to the error for a file that is no animation, so that a given frames count goes
        // straight to the picture branch.
        int32_t e = ERR_OPENANIM2;
        if (!o.framesGiven)
            e = fmt_OpenAnimStream(file.c_str(), o.loaders, o.adapter, o.userTags, o.deinterlace,
                                   int32_t(o.loadPalette), int32_t(o.loadTransparency), &h.stream, &width, &height,
                                   &frameCount, &hasAlpha, &animType, &plugin);
        if (e == 0) {
            still = false;
            util_StrCopy(formatName, sizeof formatName, fmt_GetAnimStreamFormat(h.stream));
            // An IFF ANIM ends on two frames that repeat its first two, for looping.
            if (o.skipLoopFrames && fmt_IsIFFAnimStream(h.stream)) {
                // Two frames or fewer would leave nothing to show; a count of 12 becomes 10.
                if (frameCount <= 2)
                    return ERR_WRONGUSAGE;
                frameCount -= 2;
            }
            if (o.loadAlpha && !hasAlpha) {
                err_SetStringArg(file.c_str());
                return ERR_NOALPHA;
            }
            d.sourceKind = ANIMSRC_ANIM;
            // h keeps the stream too, so that it is released if the anim does not take it.
            d.stream = h.stream;
            d.frames = frameCount;
            d.sourceWidth = width;
            d.sourceHeight = height;
            d.vector = animType;
            d.loaderPlugin = plugin;
            d.fromDisk = o.fromDisk;
        } else if (e != ERR_OPENANIM2) {
            // Only ERR_OPENANIM2 leads on to the picture loader; any other error ends the load.
            return e;
        } else {
            ImageLoadOptions io{};
            io.loaders = o.loaders;
            io.adapter = o.adapter;
            io.userTags = o.userTags;
            io.decoderValue = d.transparentColour;
            setLoadFlags(o, preloading, &io);
            int32_t isVector = 0;
            e = img_LoadImage(file.c_str(), &io, &h.image, &width, &height, &pixelsPerRow, &isVector);
            // Neither loader knew the file, so the script gets the anim error with the file name,
            // not one about pictures.
            if (e == ERR_LOADPICTURE2) {
                err_SetStringArg(file.c_str());
                return ERR_OPENANIM2;
            }
            if (e)
                return e;
            // Held takes the plane at once, so that the returns below free it.
            h.alpha = io.alphaPlane;
            depth = int32_t(io.depth);
            pictureTransparent = io.transparentColour;
            d.loaderPlugin = static_cast<PluginBase *>(io.loaderPlugin);
            d.pictureIsVector = uint32_t(isVector);
            util_StrCopy(formatName, sizeof formatName, io.formatName);
            if (o.loadPalette)
                h.palette = io.palette;
            else
                os_Free(io.palette);
            if (preloading && o.cache[0]) {
                if ((e = gfx_AddImageCacheEntry(o.cache, width, height, pixelsPerRow, h.image, h.alpha, h.palette,
                                                isVector, pictureTransparent, depth, nullptr, 0,
                                                io.loaderPlugin <= reinterpret_cast<void *>(1)
                                                    ? int32_t(reinterpret_cast<uintptr_t>(io.loaderPlugin))
                                                    : 0,
                                                formatName)))
                    return e;
                // The alpha channel was loaded for the anims that take it from the cache.
                if (o.cacheAlpha && !o.loadAlpha && h.alpha) {
                    gfx_FreeAlpha(h.alpha);
                    // Cleared because d.alpha is taken from h.alpha below, and ~Held would free it
                    // again.
                    h.alpha = nullptr;
                }
            }
        }
    }
    d.formatName = formatName;

    if (still) {
        // Transparency found in the picture takes precedence over what the caller named.
        if (pictureTransparent != -1)
            d.transparentColour = pictureTransparent;
        d.sourceKind = ANIMSRC_PICTURE;
        d.sourceWidth = width;
        d.sourceHeight = height;
        d.pixelsPerRow = pixelsPerRow;
        // A row length of 0 or less stands for rows without padding, as long as the width.
        const int32_t ppr = pixelsPerRow > 0 ? pixelsPerRow : width;
        if (o.loadPalette) {
            if (penOutOfRange(d.transparentColour, depth))
                return ERR_PENRANGE;
            // Pens are stored one per byte, so a palette picture has 1 to 8 bits of depth.
            if (depth < 1 || depth > 8) {
                err_SetStringArg(file.c_str());
                return ERR_NOPALETTE;
            }
            if (int32_t e = pensFromPicture(static_cast<const uint8_t *>(img_GetPixels(h.image)), ppr, width, height,
                                            &h.pens))
                return e;
            img_Release(h.image);
            // Cleared so that ~Held does not release the image a second time.
            h.image = nullptr;
            d.depth = depth;
        } else if (preloading) {
            // No bitmaps are made yet; the image itself goes along, and h still gives up its own
            // reference at the end.
            d.image = h.image;
        } else {
            if (int32_t e = gfx_CreateBitmapsFromARGB(static_cast<const uint32_t *>(img_GetPixels(h.image)),
                                                      d.transparentColour, width, height, ppr, 0, 0, nullptr,
                                                      &h.pixels, &h.mask, nullptr))
                return e;
            img_Release(h.image);
            h.image = nullptr;
        }
        d.pixels = h.pixels;
        d.mask = h.mask;
        d.alpha = h.alpha;
        d.pens = h.pens;
        d.palette = h.palette;
        // Pens have already been copied into their plane, so only ARGB pictures are left to be
        // built later.
        d.deferred = preloading && !o.loadPalette;
        // A still picture has no stream to read frames from, so even OpenAnim keeps it in memory.
        d.fromDisk = 0;
    }
    // The grid counts only if both sizes are positive; with width 32 and height 0 the offsets and
    // fpr are ignored as well.
    if (o.width > 0 && o.height > 0) {
        d.argCount = 7;
        d.frameWidth = o.width;
        d.frameHeight = o.height;
        d.frames = o.frames;
        d.fpr = o.fpr;
        d.x = o.x;
        d.y = o.y;
    } else {
        d.argCount = 3;
    }
    d.userTags = o.userTags;
    const int32_t r = anim_CreateAnimFromSource(L, &d);
    // What the descriptor still holds goes back to o, whose destructor frees it; tags the anim
    // kept must be null here.
    o.userTags = d.userTags;
    // What the anim took over is no longer the load's to free.
    h.pixels = d.pixels;
    h.mask = d.mask;
    h.alpha = d.alpha;
    h.pens = d.pens;
    h.palette = d.palette;
    // A null in the descriptor means that the anim keeps the stream for itself; otherwise ~Held
    // releases it.
    if (!d.stream)
        h.stream = nullptr;
    return r;
}

// LoadAnimFrame(brush, frame, file [, options | transcolor])
int32_t anim_CmdLoadAnimFrame(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    IntegerOrNil nid;
    aux_GetIntegerOrNil(&nid, L, 1);
    int32_t frame = aux_CheckInteger(L, 2);
    const std::string file = aux_CheckFileName(L, 3, 0, nullptr);
    AnimLoadOptions o;
    if (int32_t e = readArgument(L, 4, false, &o))
        return e;
    if (!o.loaders[0])
        plr_GetDefaultLoader(o.loaders, kLoaderAnim);
    if (!o.adapter[0])
        plr_GetDefaultAdapter(o.adapter, PLR_ADAPTER_FILE);
    if (int32_t e = checkOptions(o, false))
        return e;
    ObjectId id = nid.isNil ? ObjectId{0, reinterpret_cast<void *>(uintptr_t{1})} : ObjectId{nid.value, nullptr};
    // The brush under an explicit id is freed before the file is opened, so a failed load does not
    // bring it back.
    if (!nid.isNil)
        if (int32_t e = brush_FreeBrush(L, &id, 0))
            return e;
    Held h;
    int32_t width = 0, height = 0, count = 0, hasAlpha = 0;
    // There is no way back to a still picture here: a file that is no animation is an error.
    if (int32_t e = fmt_OpenAnimStream(file.c_str(), o.loaders, o.adapter, o.userTags, o.deinterlace,
                                       int32_t(o.loadPalette), int32_t(o.loadTransparency), &h.stream, &width,
                                       &height, &count, &hasAlpha, nullptr, nullptr))
        return e;
    if (o.loadAlpha && !hasAlpha) {
        err_SetStringArg(file.c_str());
        return ERR_NOALPHA;
    }
    // -1 asks for the last frame: in a file of 8 frames it becomes 8, which the range check then
    // accepts.
    if (frame == -1)
        frame = count;
    if (frame < 1 || frame > count)
        return ERR_ANIMFRAME;
    AnimFrame f{};
    f.transparentPen = o.loadPalette ? o.transparentPen : o.transparentColour;
    f.delay = -1;
    // Decoding counts from 0, hence the minus one. Nothing is deferred, because the brush gets
    // finished bitmaps.
    if (int32_t e = anim_DecodeStreamFrame(h.stream, frame - 1, &f, width, height, o.loadAlpha, o.loadPalette,
                                           o.loadTransparency, file.c_str(), 0))
        return e;
    img_Release(f.image);
    f.image = nullptr;
    // The pixel buffer was already given back to the stream during decoding, so the stream can go
    // before the brush is made.
    fmt_ReleaseAnimStream(h.stream);
    h.stream = nullptr;
    BrushNode *b;
    if (int32_t e = brush_AllocNode(&id, IMAGETYPE_RASTER, width, height, width, 0, nullptr, f.pixels,
                                    f.transparentPen, f.mask, f.alpha, f.pens, f.depth, f.palette, nullptr, nullptr,
                                    0, nullptr, &b)) {
        // Held does not know the planes in f, so they are freed by hand when no brush took them.
        gfx_FreeBitmapSet(&f.pixels, &f.mask, &f.alpha, &f.pens, &f.palette);
        return e;
    }
    if (!nid.isNil)
        return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// IsAnim(file [, options])
int32_t anim_CmdIsAnim(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string file = aux_CheckFileName(L, 1, 0, nullptr);
    AnimLoadOptions o;
    // A second argument that is not a table is ignored here, unlike in LoadAnim, which reads it as
    // a colour.
    if (vm_GetTop(L) >= 2 && vm_Type(L, 2) == VT_TABLE) {
        aux_GetStringField(L, 2, "loader", o.loaders, sizeof o.loaders, nullptr);
        aux_GetStringField(L, 2, "adapter", o.adapter, sizeof o.adapter, nullptr);
        if (int32_t e = aux_GetUserTags(L, 2, nullptr, nullptr, &o.userTags))
            return e;
    }
    if (!o.loaders[0])
        plr_GetDefaultLoader(o.loaders, kLoaderAnim);
    if (!o.adapter[0])
        plr_GetDefaultAdapter(o.adapter, PLR_ADAPTER_FILE);
    // A file that is no animation gives the result 0, not an error.
    vm_PushNumber(L, fmt_IsAnimFile(file.c_str(), o.loaders, o.adapter, o.userTags) ? 1 : 0);
    return 1;
}
