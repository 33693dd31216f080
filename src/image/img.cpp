// Image handles and the loading pipeline: the loader list walked over the built-in readers, the
// native decoder and image plug-ins; size, alpha, transparency and row packing applied to
// whatever loaded the picture; vector rendering; the plug-in services.
#include "image/brush/brush.h"
#include "image/img.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_pixbuf.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_types.h"
#include "image/bgpic/bgpic.h"
#include "image/img_scale.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kPaletteBytes = 256 * 4;

// Reads one word of the plug-in's table as a function of the given type. Nothing is checked here:
// the caller picks the type that belongs to the word, and tests a word that may be empty first, as
// loadWithPlugin does for PLUGWORD_GETIMAGEFORMAT.
template <typename Fn>
Fn pluginEntry(const PluginBase *plugin, uint32_t word)
{
    return reinterpret_cast<Fn>(plugin->words[word]);
}

const char *pluginText(const PluginBase *plugin, uint32_t word)
{
    return reinterpret_cast<const char *>(plugin->words[word]);
}

// Names of the files whose plug-in was handed a rewritten chunk name; nested loads push on top.
std::vector<std::string> g_callerNames;

// Truncation toward zero that saturates at the 32-bit range; NaN gives 0.
int32_t truncSize(double v)
{
    // NaN has to go first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The wanted size of one axis: 0 natural, -N percent of it. At least one pixel: N percent of a
// small picture can truncate to nothing.
int32_t targetAxis(int32_t wanted, int32_t natural)
{
    if (wanted == 0)
        return natural;
    if (wanted < 0) {
        // Negated as a double, because negating the smallest int32_t as an integer would overflow.
        // -50 of 101 gives 50.5 and so 50; -10 of 5 gives 0.5, cut to 0 and raised to 1.
        const int32_t v = truncSize(-static_cast<double>(wanted) / 100.0 * natural);
        return v < 1 ? 1 : v;
    }
    return wanted;
}

void closeDecoded(void *loaderHandle)
{
    fmt_FreeDecodedImage(static_cast<DecodedImage *>(loaderHandle));
}

// The whole loader handle goes: the own close routine, then the plug-in's or host's FreeImage
// for kinds that produced their own image (a renderBitmaps producer frees its image in close).
void closeLoader(ImageHandle *h)
{
    // Also makes a second call harmless, as the handle is cleared at the end.
    if (!h->loaderHandle)
        return;
    if (h->close)
        h->close(h->loaderHandle);
    // A plug-in's image is released through the plug-in's own table, so h->loader must still be
    // set when this runs. The host's freeImage is used only when there is no plug-in.
    if ((h->kind == IMGKIND_CALLBACKS || h->kind == IMGKIND_ANIMFRAME) && !h->renderBitmaps) {
        if (h->loader)
            pluginEntry<PluginFreeImageFn>(h->loader, PLUGWORD_FREEIMAGE)(h->loaderHandle);
        else if (h->freeImage)
            h->freeImage(h->loaderHandle);
    }
    h->loaderHandle = nullptr;
}

// Starts with one reference, the caller's. Everything else relies on the zeroed memory: unset
// pointers are NULL, which img_Release and closeLoader test for.
ImageHandle *newHandle()
{
    auto *h = static_cast<ImageHandle *>(os_Alloc(sizeof(ImageHandle), 1));
    if (h)
        h->refCount = 1;
    return h;
}

// One open file for every built-in and native token of a walk: opened at the first, rewound
// for each later one.
struct LoaderFile {
    // The first three members are filled by position in LoaderFile{name, adapter, userTags}, so
    // their order matters.
    const char *name;
    const char *adapter;
    UserTag *userTags;
    FileHandle *file = nullptr;
    bool tried = false;
    FileHandle *get()
    {
        // tried is set before opening, so a file that failed to open is not tried again for each
        // later loader; get() then keeps returning NULL.
        if (!tried) {
            tried = true;
            file = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapter, userTags);
        } else if (file) {
            // The previous reader may have stopped anywhere in the file, and the next one has to
            // see it from the first byte.
            file_Seek(file, 0, SEEK_BEGINNING);
        }
        return file;
    }
    ~LoaderFile()
    {
        if (file)
            file_Close(file);
    }
};

// The rewritten chunk name an old plug-in expects, or false when the rule does not apply.
bool chunkNameForOldPlugin(const PluginBase *plugin, const char *name, std::string &rewritten)
{
    const char *module = pluginText(plugin, PLUGWORD_MODULENAME);
    // Applies to a single module, at version 1 with a revision of at most 1, and only when the
    // name really is a chunk name.
    if (!module || std::strcmp(module, "tarnvoly") != 0 || plugin->words[PLUGWORD_VERSION] != 1 ||
        plugin->words[PLUGWORD_REVISION] > 1 || !file_IsChunkName(name))
        return false;
    void *memory = nullptr;
    uint32_t offset = 0, size = 0;
    char source[1024] = "", enclosing[1024] = "", extension[64] = "";
    MemoryFile *registered = nullptr;
    if (!file_ParseChunkName(name, &memory, &offset, &size, source, sizeof source, enclosing, sizeof enclosing,
                             extension, sizeof extension, &registered))
        return false;
    // Room enough for the longest case: two names of 1023 characters, two numbers of ten digits
    // and the fixed text stay below 2200. Offset 512 and size 2048 of "a.png" in "app" give
    // ":::chunk512:2048*a.png/app".
    char text[2200];
    std::snprintf(text, sizeof text, ":::chunk%u:%u*%s/%s", offset, size, file_FilePart(source), enclosing);
    rewritten = text;
    return true;
}

// A plug-in's load into the handle. 0, 1358 (not this plug-in's picture) or another error.
int32_t loadWithPlugin(PluginBase *plugin, const char *name, ImageLoadOptions *o, ImageHandle *h, int32_t *width,
                       int32_t *height, int32_t *pixelsPerRow, int32_t *naturalWidth, int32_t *naturalHeight,
                       uint32_t **deliveredPalette)
{
    // The request and the answer share this record: size, adapter and flags go in, and the
    // plug-in's values are read back from it after the call.
    LoadedImageInfo info{};
    info.requestedWidth = o->width;
    info.requestedHeight = o->height;
    info.smooth = o->smooth;
    info.transparentColour = -1;
    info.adapter = o->adapter;
    info.userTags = o->userTags;
    if (o->flags & IMGLOAD_TRANSPARENCY)
        info.flags |= LOADEDIMAGE_TRANSPARENCY;
    if (o->flags & IMGLOAD_PALETTE)
        info.flags |= LOADEDIMAGE_PALETTE;

    h->loader = plugin;
    std::string rewritten;
    const bool old = chunkNameForOldPlugin(plugin, name, rewritten);
    // Pushed only around the call, so img_GetCallerFileName gives the original name while the
    // plug-in runs. A stack is needed because the plug-in may load another image meanwhile.
    if (old)
        g_callerNames.emplace_back(name);
    void *image = pluginEntry<PluginLoadImageFn>(plugin, PLUGWORD_LOADIMAGE)(old ? rewritten.c_str() : name, &info);
    if (old)
        g_callerNames.pop_back();
    if (!image) {
        // The handle is put back as it was, since the walk offers the same handle to the next
        // loader.
        h->loader = nullptr;
        h->loaderHandle = nullptr;
        return ERR_LOADPICTURE2;
    }
    h->loaderHandle = image;
    h->kind = IMGKIND_CALLBACKS;
    *width = info.width;
    *height = info.height;
    *pixelsPerRow = info.pixelsPerRow;
    o->depth = info.depth;
    o->transparentColour = info.transparentColour;
    o->hasAlpha = info.hasAlpha;
    o->formatName[0] = 0;
    if (plugin->words[PLUGWORD_GETIMAGEFORMAT]) {
        const char *format = pluginEntry<PluginGetImageFormatFn>(plugin, PLUGWORD_GETIMAGEFORMAT)(image);
        if (format) {
            std::strncpy(o->formatName, format, FMT_FORMATNAME_SIZE - 1);
            o->formatName[FMT_FORMATNAME_SIZE - 1] = 0;
        }
    }
    *naturalWidth = info.width;
    *naturalHeight = info.height;
    // For a vector image already rendered to the request, the true natural size is kept apart and
    // the delivered size becomes the wanted one. targetAxis then returns just that size, so unless
    // a scale is set no second rendering follows.
    if (info.isVector == 1) {
        h->isVector = 1;
        if (info.flags & LOADEDIMAGE_RENDERED) {
            *naturalWidth = info.naturalWidth;
            *naturalHeight = info.naturalHeight;
            o->width = info.width;
            o->height = info.height;
        }
    }
    // The plug-in can insist on alpha: the caller's options change, and img_LoadImage then goes
    // through its alpha steps.
    if (info.alphaRequired)
        o->flags |= IMGLOAD_ALPHA;
    // The pixels stay the plug-in's. They are released with its image in closeLoader, not by
    // os_Free.
    h->pixels = pluginEntry<PluginGetImageFn>(plugin, PLUGWORD_GETIMAGE)(image, &info);
    int32_t err = h->pixels ? 0 : ERR_LOADPICTURE2;
    if (!err && (o->flags & IMGLOAD_PALETTE)) {
        if (!info.palette) {
            err = ERR_NOPALETTE;
        } else {
            // Copied, because info.palette is the plug-in's memory while the palette in the
            // options is later released with os_Free.
            auto *palette = static_cast<uint32_t *>(os_Alloc(kPaletteBytes, 0));
            if (!palette) {
                err = ERR_MEM;
            } else {
                std::memcpy(palette, info.palette, kPaletteBytes);
                *deliveredPalette = palette;
                o->palette = palette;
            }
        }
    }
    if (err) {
        // closeLoader comes first because it needs h->loader and the kind to reach the plug-in's
        // free routine; only then are they reset for the next loader.
        closeLoader(h);
        h->loader = nullptr;
        h->pixels = nullptr;
        h->kind = IMGKIND_BUFFER;
        h->isVector = 0;
        return err;
    }
    o->loaderPlugin = plugin;
    return 0;
}

// Releases what a failed load made: the handle, and a palette that this load delivered.
int32_t failLoad(ImageHandle *h, ImageLoadOptions *o, uint32_t *callerPalette, int32_t err, const char *name)
{
    // A palette the caller passed in is never freed here, only one that this load put in its
    // place. The caller's pointer is then restored.
    if (o->palette && o->palette != callerPalette)
        os_Free(o->palette);
    o->palette = callerPalette;
    img_Release(h);
    file_SetErrorArg(name);
    return err;
}

// Hands each rendered bitmap to the caller that asked for it and frees the ones nobody asked for.
void handOutBitmaps(EngineBitmap *pb, EngineBitmap *mk, EngineBitmap *al, EngineBitmap *pp, EngineBitmap **pixelBitmap,
                    EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **penPlane)
{
    // Each bitmap either changes owner or is freed, so after this call the producer's four
    // pointers must not be used again. A requested slot is written even when the bitmap is NULL.
    if (pixelBitmap)
        *pixelBitmap = pb;
    else if (pb)
        gfx_FreePixelBitmap(pb);
    if (mask)
        *mask = mk;
    else if (mk)
        gfx_FreeMask(mk);
    if (alpha)
        *alpha = al;
    else if (al)
        gfx_FreeAlpha(al);
    if (penPlane)
        *penPlane = pp;
    else if (pp)
        gfx_FreePenPlane(pp);
}

}  // namespace

// Walks the loaders until one delivers, then brings the picture to the wanted size, checks alpha
// or transparency and packs the rows. options is both input and output: size, depth, flags,
// palette and format name may change. On success the caller owns one reference in *handleOut; on
// failure *handleOut stays NULL and everything made here is released.
int32_t img_LoadImage(const char *name, ImageLoadOptions *options, ImageHandle **handleOut, int32_t *widthOut,
                      int32_t *heightOut, int32_t *pixelsPerRowOut, int32_t *isVectorOut)
{
    ImageLoadOptions local{};
    ImageLoadOptions *o = options ? options : &local;
    o->transparentColour = -1;
    if (handleOut)
        *handleOut = nullptr;
    ImageHandle *h = newHandle();
    if (!h)
        return ERR_MEM;
    // Kept so that a palette made by a loader can be told from the caller's own, both between
    // attempts and in failLoad.
    uint32_t *const callerPalette = o->palette;
    uint32_t *delivered = nullptr;

    int32_t width = 0, height = 0, pixelsPerRow = 0, naturalWidth = 0, naturalHeight = 0;
    int32_t remembered = 0;
    bool loaded = false, builtin = false;
    {
        // The file belongs to this block and is closed at its end, before any scaling or rendering
        // starts.
        LoaderFile file{name, o->adapter, o->userTags};
        LoaderSelection sel;
        plug_InitLoaderSelection(&sel, o->loaders, PLUGINCAPS_IMAGE, 0);
        // loaded is tested before the next loader is fetched, so the selection does not move on
        // past the one that succeeded.
        for (uint32_t kind; !loaded && (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
            int32_t err = 0;
            if (kind == LOADER_INBUILT || kind == LOADER_NATIVE) {
                FileHandle *f = file.get();
                if (!f)
                    continue;
                DecodedImage *decoded = nullptr;
                // Each reader starts from the caller's palette, not from what an earlier failed
                // attempt may have stored.
                o->palette = callerPalette;
                err = fmt_LoadImageFile(f, static_cast<int32_t>(kind), o, &decoded, &width, &height);
                if (!err) {
                    if (o->palette != callerPalette)
                        delivered = o->palette;
                    h->kind = IMGKIND_BUILTIN;
                    h->loaderHandle = decoded;
                    h->close = closeDecoded;
                    h->pixels = decoded ? fmt_GetDecodedPixels(decoded) : nullptr;
                    pixelsPerRow = width;
                    naturalWidth = width;
                    naturalHeight = height;
                    loaded = builtin = true;
                } else {
                    o->palette = callerPalette;
                }
            } else if (kind == LOADER_PLUGIN) {
                if ((o->flags & IMGLOAD_NOPLUGINS) || !sel.current || !sel.current->base)
                    continue;
                err = loadWithPlugin(sel.current->base, name, o, h, &width, &height, &pixelsPerRow, &naturalWidth,
                                     &naturalHeight, &delivered);
                if (!err)
                    loaded = true;
                else
                    o->palette = callerPalette;
            }
            // ERR_LOADPICTURE2 only says that the picture is not this loader's. Any other error is
            // kept, the last one winning, and is reported if no loader succeeds: ERR_MEM from one
            // followed by "not mine" from the next ends as ERR_MEM.
            if (err && err != ERR_LOADPICTURE2)
                remembered = err;
        }
    }
    if (!loaded) {
        int32_t err = remembered;
        // With no specific error, the file's existence decides between an unknown format and an
        // unreadable file.
        if (!err)
            err = file_Exists(name, o->adapter, o->userTags) ? ERR_LOADPICTURE2 : ERR_READFILE;
        return failLoad(h, o, callerPalette, err, name);
    }
    h->naturalWidth = naturalWidth;
    h->naturalHeight = naturalHeight;
    const bool pens = (o->flags & IMGLOAD_PALETTE) != 0;

    // Only the palette is wanted: sizing, alpha and packing are skipped, and a load that delivered
    // none is an error.
    if (o->flags & IMGLOAD_PALETTEONLY) {
        if (!delivered)
            return failLoad(h, o, callerPalette, ERR_NOPALETTE, name);
    } else {
        // A built-in or native reader that leaves -2 here turns a transparency request into an
        // alpha one, so the checks below ask for alpha instead of a transparent colour.
        if (builtin && o->transparentColour == -2) {
            o->transparentColour = -1;
            o->flags = (o->flags | IMGLOAD_ALPHA) & ~IMGLOAD_TRANSPARENCY;
            o->hasAlpha = 1;
        }

        int32_t tw, th;
        // A scale other than 0 and 1 overrides the wanted width and height: 0.5 of 101 pixels is
        // 50.5, cut to 50. At 0 or 1 targetAxis works from the width and height in the options.
        if (o->scale != 0.0 && o->scale != 1.0) {
            tw = truncSize(o->scale * naturalWidth);
            th = truncSize(naturalHeight * o->scale);
            tw = tw < 1 ? 1 : tw;
            th = th < 1 ? 1 : th;
        } else {
            tw = targetAxis(o->width, naturalWidth);
            th = targetAxis(o->height, naturalHeight);
        }
        o->width = tw;
        o->height = th;

        // width and height are what the loader delivered, which can differ from the natural size
        // when a plug-in already applied the request.
        if (tw != width || th != height) {
            if (!fmt_PixelCountAllowed(static_cast<uint32_t>(tw), static_cast<uint32_t>(th)))
                return failLoad(h, o, callerPalette, ERR_MEM, name);
            if (h->isVector) {
                // The factors are relative to the delivered size: a picture delivered 100 wide and
                // wanted 250 wide is rendered with 2.5.
                const double matrix[4] = {static_cast<double>(tw) / width, 0, 0, static_cast<double>(th) / height};
                uint32_t *rendered = nullptr;
                int32_t ppr = 0;
                int32_t err = img_RenderVectorImage(nullptr, h, matrix, 0, 0, tw, th, nullptr, &rendered, nullptr,
                                                    nullptr, nullptr, nullptr, &ppr);
                if (err)
                    return failLoad(h, o, callerPalette, err, name);
                // These words belong to the plug-in, like the ones they replace, so the old
                // pointer is dropped without freeing.
                h->pixels = rendered;
                pixelsPerRow = ppr;
            } else {
                // Pens take one byte per pixel and are never smoothed: blending two pen numbers
                // would give a third, unrelated colour.
                void *scaled = img_ScalePixels(h->pixels, width, height, pixelsPerRow, tw, th, pens ? 1 : 4,
                                               pens ? 0 : o->smooth);
                if (!scaled)
                    return failLoad(h, o, callerPalette, ERR_MEM, name);
                // Kept beside h->pixels, not in its place, because those still belong to the
                // decoder or plug-in. img_GetPixels prefers the scaled copy from now on.
                h->scaledPixels = scaled;
                pixelsPerRow = tw;
            }
            width = tw;
            height = th;
        }

        EngineBitmap *alphaPlane = nullptr;
        if (o->flags & IMGLOAD_ALPHA) {
            if (o->hasAlpha) {
                // Pens carry no alpha bytes: a palette load's alpha comes from its transparent pen.
                if (!pens) {
                    // Read after resizing, so the plane has the final size, and before packing,
                    // while pixelsPerRow still matches the buffer.
                    alphaPlane = gfx_AlphaFromARGB(static_cast<const uint32_t *>(img_GetPixels(h)), width, height,
                                                   pixelsPerRow);
                    if (!alphaPlane)
                        return failLoad(h, o, callerPalette, ERR_MEM, name);
                }
            } else if (!(o->flags & IMGLOAD_ALPHAOPTIONAL)) {
                return failLoad(h, o, callerPalette, ERR_NOALPHA, name);
            }
        } else if ((o->flags & IMGLOAD_TRANSPARENCY) && o->transparentColour == -1 &&
                   !(o->flags & IMGLOAD_TRANSPARENCYOPTIONAL)) {
            return failLoad(h, o, callerPalette, ERR_NOTRANSPARENCY, name);
        }

        // Removes padding at the end of rows: a picture 5 wide with 8 pixels per row is copied to
        // one with 5, for callers that walk the pixels as one block.
        if ((o->flags & IMGLOAD_PACKROWS) && pixelsPerRow != width) {
            void *packed = img_PackRows(h->scaledPixels ? h->scaledPixels : h->pixels, width, height, pixelsPerRow,
                                        pens ? 1 : 4);
            if (!packed) {
                if (alphaPlane)
                    gfx_FreeAlpha(alphaPlane);
                return failLoad(h, o, callerPalette, ERR_MEM, name);
            }
            h->packedPixels = packed;
            pixelsPerRow = width;
        }

        if (alphaPlane) {
            // On request the plane passes to the caller through the options; otherwise it is
            // released here.
            if (o->flags & IMGLOAD_KEEPALPHAPLANE)
                o->alphaPlane = alphaPlane;
            else
                gfx_FreeAlpha(alphaPlane);
        }
    }

    if (widthOut)
        *widthOut = width;
    if (heightOut)
        *heightOut = height;
    if (pixelsPerRowOut)
        *pixelsPerRowOut = pixelsPerRow;
    if (isVectorOut)
        *isVectorOut = h->isVector ? 1 : 0;
    // Without a place for the handle the picture is dropped at once, so a caller can ask for sizes
    // and options only.
    if (handleOut)
        *handleOut = h;
    else
        img_Release(h);
    return 0;
}

void img_AddRef(ImageHandle *handle)
{
    if (handle)
        ++handle->refCount;
}

// Drops one reference and tears the handle down at the last one. NULL is allowed.
void img_Release(ImageHandle *handle)
{
    if (!handle || --handle->refCount > 0)
        return;
    // The producer's image goes first. h->pixels is freed here only for IMGKIND_BUFFER, whose
    // memory img_CreateImage allocated; for the other kinds it belonged to the producer. Scaled
    // and packed copies are always the handle's own.
    closeLoader(handle);
    if (handle->kind == IMGKIND_BUFFER)
        os_Free(handle->pixels);
    os_Free(handle->scaledPixels);
    os_Free(handle->packedPixels);
    // Attached data without a free routine is left alone; it stays the business of whoever
    // attached it.
    if (handle->freeAttached && handle->attachedData)
        handle->freeAttached(handle->attachedData);
    if (handle->freeClone && handle->cloneHandle)
        handle->freeClone(nullptr, handle->cloneHandle);
    os_Free(handle);
}

// Gives the result of the latest step taken: rows are packed after scaling, so the packed copy
// comes first, then the scaled one, then the producer's pixels. The pointer is borrowed and valid
// only while the handle keeps that buffer.
void *img_GetPixels(ImageHandle *handle)
{
    if (!handle)
        return nullptr;
    if (handle->packedPixels)
        return handle->packedPixels;
    if (handle->scaledPixels)
        return handle->scaledPixels;
    return handle->pixels;
}

// Turns the handle's current pixels into engine bitmaps, giving the buffer away instead of copying
// it when the handle owns it. After a buffer was taken, img_GetPixels returns NULL for this
// handle.
int32_t img_CreateBitmaps(ImageHandle *handle, int32_t transparentColor, int32_t width, int32_t height,
                          int32_t pixelsPerRow, uint32_t flags, EngineBitmap **outPixels, EngineBitmap **outMask,
                          EngineBitmap **alphaSlot)
{
    auto *argb = static_cast<uint32_t *>(img_GetPixels(handle));
    // Only buffers of the handle's own can be given away: a plug-in's or a native decoder's are
    // freed by their makers.
    auto *decoded = handle && handle->kind == IMGKIND_BUILTIN ? static_cast<DecodedImage *>(handle->loaderHandle)
                                                              : nullptr;
    // Own buffers are the packed and scaled copies, a buffer handle's memory, and the pixels of a
    // decoder other than the native one.
    const bool own = argb && (handle->packedPixels || handle->scaledPixels || handle->kind == IMGKIND_BUFFER ||
                              (decoded && decoded->format != IMGFMT_NATIVE && fmt_GetDecodedPixels(decoded) == argb));
    if (!own)
        return gfx_CreateBitmapsFromARGB(argb, transparentColor, width, height, pixelsPerRow, 0, flags, nullptr,
                                         outPixels, outMask, alphaSlot);
    uint32_t *given = argb;
    // given is cleared by the callee when it keeps the buffer, and that, not the error code,
    // decides what happens next.
    const int32_t err = gfx_CreateBitmapsFromOwnedARGB(&given, transparentColor, width, height, pixelsPerRow, flags,
                                                       outPixels, outMask, alphaSlot);
    if (!given) {
        // The bitmap holds the words now; the handle lets go of every copy it kept.
        if (argb == handle->packedPixels)
            handle->packedPixels = nullptr;
        else if (argb == handle->scaledPixels)
            handle->scaledPixels = nullptr;
        else if (decoded)
            fmt_TakeDecodedPixels(decoded);
        os_Free(handle->packedPixels);
        os_Free(handle->scaledPixels);
        handle->packedPixels = handle->scaledPixels = nullptr;
        // The remaining original is no longer needed either. For a buffer handle it is freed only
        // if it is not the one just given away.
        if (decoded)
            fmt_ReleaseDecodedPixels(decoded);
        else if (handle->kind == IMGKIND_BUFFER && handle->pixels != argb)
            os_Free(handle->pixels);
        handle->pixels = nullptr;
    }
    return err;
}

// The size before any scaling. A buffer handle made by img_CreateImage reports 0 x 0, as its size
// is not stored.
void img_GetNaturalSize(ImageHandle *handle, int32_t *width, int32_t *height)
{
    if (width)
        *width = handle ? handle->naturalWidth : 0;
    if (height)
        *height = handle ? handle->naturalHeight : 0;
}

uint32_t img_GetKind(ImageHandle *handle)
{
    return handle ? handle->kind : 0;
}

// The former loader handle is replaced without being closed, so the caller has to deal with it.
void img_SetLoaderHandle(ImageHandle *handle, void *loaderHandle)
{
    if (handle)
        handle->loaderHandle = loaderHandle;
}

// The handle calls freeAttached on data at its last release. A clone does not inherit the data.
void img_AttachData(ImageHandle *handle, void *data, ImgFreeAttachedFn freeAttached)
{
    if (!handle)
        return;
    handle->attachedData = data;
    handle->freeAttached = freeAttached;
}

// Makes a handle around pixels allocated here (IMGKIND_BUFFER) or around a producer's callbacks.
// For a buffer only kind, owner and size count and the callbacks are ignored. On failure NULL is
// returned and loaderHandle is not closed, so it stays the caller's.
ImageHandle *img_CreateImage(uint32_t kind, void *loaderHandle, ImgGetImageFn getImage, ImgFreeImageFn freeImage,
                             ImgTransformImageFn transformImage, ImgRenderBitmapsFn renderBitmaps, ImgCloseFn close,
                             int32_t width, int32_t height, ImgCloneLoaderFn cloneLoader, ImgFreeCloneFn freeClone,
                             PluginBase *owner)
{
    ImageHandle *h = newHandle();
    if (!h)
        return nullptr;
    h->kind = kind;
    h->owner = owner;
    if (kind == IMGKIND_BUFFER) {
        // Negative sizes are replaced by 0 because converting them to an unsigned 64-bit number
        // would give a huge one. The product is only used after the checks below accept the size.
        const uint64_t bytes = static_cast<uint64_t>(width < 0 ? 0 : width) * static_cast<uint64_t>(height < 0 ? 0 : height) * 4;
        if (width < 1 || height < 1 ||
            !fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) ||
            !(h->pixels = os_Alloc(static_cast<uint32_t>(bytes), 0))) {
            os_Free(h);
            return nullptr;
        }
        return h;
    }
    h->loaderHandle = loaderHandle;
    h->getImage = getImage;
    h->freeImage = freeImage;
    h->transformImage = transformImage;
    h->renderBitmaps = renderBitmaps;
    h->close = close;
    h->naturalWidth = width;
    h->naturalHeight = height;
    h->cloneLoader = cloneLoader;
    h->freeClone = freeClone;
    return h;
}

ImageHandle *img_CloneImage(ImageHandle *handle, uint32_t cloneAlways)
{
    // Built-in and other kinds below IMGKIND_CALLBACKS cannot be cloned and give NULL.
    if (!handle || handle->kind < IMGKIND_CALLBACKS)
        return nullptr;
    ImageHandle *copy = newHandle();
    if (!copy)
        return nullptr;
    *copy = *handle;
    copy->refCount = 1;
    // The pixel buffers stay with the source; sharing them would have two handles free the same
    // memory. The clone's pixels have to be rendered anew.
    copy->pixels = copy->scaledPixels = copy->packedPixels = nullptr;
    // The attached data stays the source's: the copy must not free it a second time.
    copy->attachedData = nullptr;
    copy->freeAttached = nullptr;
    void *from = handle->cloneHandle ? handle->cloneHandle : (cloneAlways ? handle->loaderHandle : nullptr);
    if (from) {
        void *made = handle->cloneLoader ? handle->cloneLoader(from) : nullptr;
        if (!made) {
            os_Free(copy);
            return nullptr;
        }
        copy->cloneHandle = made;
        copy->loaderHandle = made;
    } else {
        copy->cloneHandle = nullptr;
    }
    return copy;
}

// Renders a vector image through a 2x2 matrix and an offset. A producer with renderBitmaps
// delivers bitmaps directly; any other transforms first and then hands out ARGB words, which are
// returned as they are or built into bitmaps. Slots left NULL are not wanted.
int32_t img_RenderVectorImage(VMState *vm, ImageHandle *handle, const double *matrix, double x, double y,
                              int32_t width, int32_t height, const BackgroundFill *fill, uint32_t **pixels,
                              EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                              EngineBitmap **penPlane, int32_t *pixelsPerRow)
{
    if (!handle)
        return ERR_TFIMAGE;
    if (handle->renderBitmaps) {
        // Such a producer has no ARGB words to give, so a caller asking for them gets NULL
        // together with a 0 result.
        if (pixels)
            *pixels = nullptr;
        EngineBitmap *pb = nullptr, *mk = nullptr, *al = nullptr, *pp = nullptr;
        // Passed by address: the producer may change the size, and the resulting width is reported
        // as the row length.
        int32_t w = width, hgt = height;
        const int32_t err = handle->renderBitmaps(handle->loaderHandle, matrix, &pb, &mk, &al, &pp, &w, &hgt);
        if (err)
            return err;
        handOutBitmaps(pb, mk, al, pp, pixelBitmap, mask, alpha, penPlane);
        if (pixelsPerRow)
            *pixelsPerRow = w;
        return 0;
    }
    ImgTransformImageFn transform = handle->transformImage;
    ImgGetImageFn getImage = handle->getImage;
    // A handle loaded by a plug-in has no callbacks of its own; the plug-in's table supplies them.
    if (handle->loader) {
        transform = pluginEntry<PluginTransformImageFn>(handle->loader, PLUGWORD_TRANSFORMIMAGE);
        getImage = pluginEntry<PluginGetImageFn>(handle->loader, PLUGWORD_GETIMAGE);
    }
    if (!getImage || !transform)
        return ERR_TFIMAGE;
    // The four matrix values followed by the offset, in the order the transform call expects.
    const double record[6] = {matrix[0], matrix[1], matrix[2], matrix[3], x, y};
    if (!transform(handle->loaderHandle, record, width, height))
        return ERR_TFIMAGE;
    // Animation-stream producers are host code and fill the same record.
    LoadedImageInfo info{};
    info.transparentColour = -1;
    uint32_t *argb = getImage(handle->loaderHandle, &info);
    if (!argb)
        return ERR_TFIMAGE;
    // Fields the producer left at 0 fall back to the requested size, and the row length falls back
    // to the width.
    const int32_t w = info.width > 0 ? info.width : width;
    const int32_t hgt = info.height > 0 ? info.height : height;
    const int32_t ppr = info.pixelsPerRow > 0 ? info.pixelsPerRow : w;
    if (pixelsPerRow)
        *pixelsPerRow = ppr;
    // The words still belong to the producer and must not be freed by the caller. The bitmap slots
    // are not touched on this path.
    if (pixels) {
        *pixels = argb;
        return 0;
    }
    EngineBitmap *alphaPlane = nullptr;
    if (info.hasAlpha) {
        alphaPlane = gfx_AlphaFromARGB(argb, w, hgt, ppr);
        if (!alphaPlane)
            return ERR_ALLOCALPHA;
    }
    EngineBitmap *pb = nullptr, *mk = nullptr, *al = alphaPlane, *pp = nullptr;
    int32_t err;
    // With a fill, the alpha plane goes to the builder by address and may come back changed.
    // Without one it is left out of the call and handed over as it is.
    if (fill) {
        err = bgpic_BuildBitmapsWithFill(vm, argb, fill, -1, w, hgt, ppr, &pb, &mk, &al, &pp);
    } else {
        err = gfx_CreateBitmapsFromARGB(argb, -1, w, hgt, ppr, 0, 0, nullptr, &pb, &mk, nullptr);
    }
    if (err) {
        // Whatever plane al holds after the failure is still ours to free.
        if (al)
            gfx_FreeAlpha(al);
        return err;
    }
    handOutBitmaps(pb, mk, al, pp, pixelBitmap, mask, alpha, penPlane);
    return 0;
}

// Brings an image to a new size by one of three ways: plain bitmaps are scaled, a vector image
// with a handle is rendered again, and one without a handle is rebuilt by the callback. outputs is
// written only on success.
int32_t img_RescaleImage(VMState *vm, int32_t imageType, const BitmapSet *bitmaps, int32_t width, int32_t height,
                         ImageHandle *handle, const BackgroundFill *fill, int32_t newWidth, int32_t newHeight,
                         uint32_t smooth, ImgRebuildFn rebuild, BitmapSet *outputs)
{
    BitmapSet out{};
    int32_t err;
    if (imageType != IMAGETYPE_VECTOR) {
        err = bitmaps ? img_ScaleBitmapSet(bitmaps, width, height, newWidth, newHeight, smooth, &out) : ERR_BITMAP;
    } else if (handle) {
        // Factors from the natural size, so repeated resizing does not add up rounding: a natural
        // 200 wanted at 50 is always 0.25.
        const double matrix[4] = {static_cast<double>(newWidth) / handle->naturalWidth, 0, 0,
                                  static_cast<double>(newHeight) / handle->naturalHeight};
        int32_t ppr = 0;
        err = img_RenderVectorImage(vm, handle, matrix, 0, 0, newWidth, newHeight, fill, nullptr, &out.pixels,
                                    &out.mask, &out.alpha, &out.pens, &ppr);
    } else if (rebuild) {
        err = rebuild(vm, nullptr, fill, -1, newWidth, newHeight, newWidth, &out.pixels, &out.mask, &out.alpha,
                      &out.pens);
    } else {
        err = ERR_TFIMAGE;
    }
    if (err)
        return err;
    // The new bitmaps belong to the caller; with no place to put them they are freed.
    if (outputs)
        *outputs = out;
    else
        gfx_FreeBitmapSetSlots(&out);
    return 0;
}

// Describes a picture without loading it and returns 1, or 0 when no loader knows it. *info is
// reset first, so after a 0 it holds IMGFMT_UNKNOWN and zeros.
int32_t img_QueryImageInfo(const char *name, const char *loaders, const char *adapters, const UserTag *tags,
                           ImageInfo *info)
{
    *info = ImageInfo{};
    info->format = IMGFMT_UNKNOWN;
    UserTag *userTags = const_cast<UserTag *>(tags);
    LoaderFile file{name, adapters, userTags};
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaders, PLUGINCAPS_IMAGE, 0);
    for (uint32_t kind; (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        if (kind == LOADER_INBUILT || kind == LOADER_NATIVE) {
            FileHandle *f = file.get();
            if (!f)
                continue;
            // Fresh options for each attempt, so nothing a failed reader wrote leaks into the next
            // one's answer.
            ImageLoadOptions o{};
            o.adapter = adapters;
            o.userTags = userTags;
            o.flags = IMGLOAD_PROBE;
            int32_t w = 0, h = 0;
            if (fmt_LoadImageFile(f, static_cast<int32_t>(kind), &o, nullptr, &w, &h) == 0) {
                // Even a probe may deliver a palette, and nobody else would free it.
                os_Free(o.palette);
                info->format = static_cast<int32_t>(o.format);
                info->width = w;
                info->height = h;
                info->depth = static_cast<int32_t>(o.depth);
                info->alpha = static_cast<int32_t>(o.hasAlpha);
                info->transparency = static_cast<int32_t>(o.hasTransparency);
                info->vector = 0;
                return 1;
            }
        } else if (kind == LOADER_PLUGIN && sel.current && sel.current->base) {
            PluginBase *plugin = sel.current->base;
            LoadedImageInfo li{};
            li.adapter = adapters;
            li.userTags = userTags;
            // The plug-in both recognises the file and fills in the record, so li is read only
            // after a non-zero answer.
            if (pluginEntry<PluginIsImageFn>(plugin, PLUGWORD_ISIMAGE)(name, &li)) {
                info->format = IMGFMT_PLUGIN;
                info->width = li.width;
                info->height = li.height;
                info->depth = static_cast<int32_t>(li.depth);
                info->alpha = static_cast<int32_t>(li.hasAlpha);
                info->transparency = (li.flags & LOADEDIMAGE_TRANSPARENCY) ? 1 : 0;
                info->vector = li.isVector == 1 ? 1 : 0;
                return 1;
            }
        }
    }
    return 0;
}

// Tries the built-in readers and then the native decoder, without plug-ins. Returns 1 on success;
// on 0 the outputs are left unwritten.
int32_t img_ProbeBuiltinImage(const char *name, int32_t *width, int32_t *height, int32_t *hasAlpha)
{
    LoaderFile file{name, nullptr, nullptr};
    for (int32_t mode : {int32_t{LOADER_INBUILT}, int32_t{LOADER_NATIVE}}) {
        FileHandle *f = file.get();
        // Both attempts share one file, so when it cannot be opened the second has no chance
        // either.
        if (!f)
            return 0;
        ImageLoadOptions o{};
        o.flags = IMGLOAD_PROBE;
        int32_t w = 0, h = 0;
        if (fmt_LoadImageFile(f, mode, &o, nullptr, &w, &h) == 0) {
            os_Free(o.palette);
            if (width)
                *width = w;
            if (height)
                *height = h;
            if (hasAlpha)
                *hasAlpha = static_cast<int32_t>(o.hasAlpha);
            return 1;
        }
    }
    return 0;
}

// Loads a picture with packed rows and returns its handle, which the caller releases with
// img_Release; the pixels come from img_GetPixels. Only built-in readers are used unless a tag
// names other loaders.
ImageHandle *img_LoadImagePixels(const char *name, const PluginTag *tags, int32_t *width, int32_t *height,
                                 int32_t *hasAlpha)
{
    bool keepArgb = false;
    double factor = 1.0;
    ImageLoadOptions o{};
    o.loaders = "inbuilt";
    for (const PluginTag *t = tags; t && t->tag != 0; ++t) {
        switch (t->tag) {
        case IMGPIXTAG_KEEPARGB: keepArgb = t->value != 0; break;
        case IMGPIXTAG_SCALE:
            // The tag carries the address of a double, not the number itself; an empty one keeps
            // the factor at 1.
            if (t->value)
                factor = *reinterpret_cast<const double *>(t->value);
            break;
        case IMGPIXTAG_SMOOTH: o.smooth = t->value != 0; break;
        case IMGPIXTAG_ADAPTER: o.adapter = reinterpret_cast<const char *>(t->value); break;
        case IMGPIXTAG_LOADERS: o.loaders = reinterpret_cast<const char *>(t->value); break;
        default: break;
        }
    }
    // This form refuses NaN along with zero and negative factors.
    if (!(factor > 0.0))
        return nullptr;
    o.flags = IMGLOAD_PACKROWS;
    o.scale = factor;
    ImageHandle *h = nullptr;
    int32_t w = 0, hgt = 0;
    if (img_LoadImage(name, &o, &h, &w, &hgt, nullptr, nullptr) != 0)
        return nullptr;
    if (!keepArgb) {
        auto *p = static_cast<uint32_t *>(img_GetPixels(h));
        const bool opaque = o.hasAlpha == 0;
        const uint64_t n = static_cast<uint64_t>(w) * hgt;
        for (uint64_t i = 0; i < n; ++i) {
            // Converted in place, so the word is read in full before its four bytes are
            // overwritten. 0x80112233 becomes the bytes 11 22 33 80 in memory, whatever the
            // machine's byte order.
            const uint32_t v = p[i];
            auto *bytes = reinterpret_cast<uint8_t *>(p + i);
            bytes[0] = static_cast<uint8_t>(v >> 16);
            bytes[1] = static_cast<uint8_t>(v >> 8);
            bytes[2] = static_cast<uint8_t>(v);
            // A picture without alpha gets 0xFF, so its unused top byte cannot make it look
            // transparent.
            bytes[3] = opaque ? 0xFF : static_cast<uint8_t>(v >> 24);
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = hgt;
    if (hasAlpha)
        *hasAlpha = static_cast<int32_t>(o.hasAlpha);
    return h;
}

// Meant to be asked during a plug-in's load: outside one, or when no name was rewritten, it gives
// NULL. The pointer is valid only until that load returns.
const char *img_GetCallerFileName()
{
    return g_callerNames.empty() ? nullptr : g_callerNames.back().c_str();
}
