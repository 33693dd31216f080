// Reading animation streams: the loader-list walk of the open, and the frames, delays and names
// by the kind of reader that took the file.
#include <cstring>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim/fmt_avi.h"
#include "formats/anim/fmt_iffanim.h"
#include "formats/fmt_platform.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_gif.h"
#include "image/img.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

namespace {

// What the plug-in field of a native stream holds.
PluginBase *nativeMarker()
{
    // The value 1 is a mark to compare with and no real address. It must not reach entry, which
    // would read through it; the code below calls entry only for streams of the plug-in kind or
    // with a plug-in from the loader list.
    return reinterpret_cast<PluginBase *>(uintptr_t{1});
}

// Fetches a plug-in routine by its word number and casts it to the type the caller names, so word
// and type must belong together. The result is null for a null plug-in or an empty word, and
// callers test it before the call.
template <typename Fn>
Fn entry(const PluginBase *plugin, uint32_t word)
{
    return plugin ? reinterpret_cast<Fn>(plugin->words[word]) : nullptr;
}

// The player's own readers. The file is opened once; it goes to the reader its first twelve
// bytes name, which owns it from then on (and has closed it when it fails).
bool openInbuilt(AnimStream *s, const char *fileName, const char *adapterList, UserTag *userTags,
                 int32_t deinterlace, int32_t loadPalette, int32_t loadTransparency, int32_t *frameCount)
{
    FileHandle *file = file_Open(fileName, FILEMODE_READ | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!file)
        return false;
    // Twelve bytes reach the end of the second tag at offset 8. A shorter file fails the read and
    // is turned down here, and the seek back lets the chosen reader start at byte 0.
    uint8_t head[12];
    // The readers seek in their files; a stream that cannot go back is no use to them.
    if (file_IsNoSeek(file) || file_Read(file, head, sizeof head) != sizeof head ||
        file_Seek(file, 0, SEEK_BEGINNING) < 0) {
        file_Close(file);
        return false;
    }
    int32_t width = 0, height = 0, frames = 0;
    // Both container formats have a tag in bytes 0 to 3, a size in bytes 4 to 7 and the type in
    // bytes 8 to 11, so the size is skipped in the comparison. GIF needs only its first five
    // bytes, without the closing letter.
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ANIM", 4) == 0) {
        s->backend = fmt_AnimOpenReader(file, deinterlace, loadPalette, loadTransparency, &width, &height, &frames);
        s->kind = ANIMKIND_IFF;
    } else if (std::memcmp(head, "GIF87", 5) == 0 || std::memcmp(head, "GIF89", 5) == 0) {
        // The conditional operator binds more loosely than the bitwise or, so both flags are set
        // together or not at all.
        uint32_t flags = loadPalette ? FMTREAD_PENS | FMTREAD_PALETTE : 0;
        if (loadTransparency)
            flags |= FMTREAD_TRANSPARENCY;
        uint32_t depth = 0;
        s->backend = fmt_GifOpenReader(file, flags, &width, &height, &depth, &frames);
        s->kind = ANIMKIND_GIF;
    } else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        s->backend = avi_OpenReader(file, &width, &height, &frames);
        s->kind = ANIMKIND_AVI;
    } else {
        file_Close(file);
        return false;
    }
    // The reader has already closed the file when it fails, so closing it here would do so twice.
    // The kind set above does no harm, as the loader that succeeds later sets its own.
    if (!s->backend)
        return false;
    s->width = width;
    s->height = height;
    *frameCount = frames;
    return true;
}

// Tries the platform's decoder and writes to the record only after it has accepted the file, so a
// refusal leaves the record ready for the next loader.
bool openNative(AnimStream *s, const char *fileName, const char *adapterList, UserTag *userTags, int32_t loadPalette,
                int32_t loadTransparency, int32_t *frameCount)
{
    uintptr_t width = 0, height = 0, frames = 0;
    void *reader = fmt_PlatformOpenAnim(fileName, adapterList, userTags, static_cast<uint32_t>(loadPalette),
                                        static_cast<uint32_t>(loadTransparency), &width, &height, &frames);
    if (!reader)
        return false;
    s->backend = reader;
    s->kind = ANIMKIND_NATIVE;
    s->plugin = nativeMarker();
    s->width = static_cast<int32_t>(width);
    s->height = static_cast<int32_t>(height);
    *frameCount = static_cast<int32_t>(frames);
    return true;
}

// Rebuilds from the stream the same flag word that the plug-in received when it opened the file.
uintptr_t loadFlags(const AnimStream *s)
{
    return (s->loadTransparency ? ANIMLOAD_TRANSPARENCY : 0) | (s->loadPalette ? ANIMLOAD_PALETTE : 0);
}

void storeFrameOutputs(const AnimFrameRecord &record, int32_t *depth, int32_t *transparentPen)
{
    if (depth)
        *depth = static_cast<int32_t>(record.depth);
    // Alpha transparency takes precedence over a pen: with hasTransparency set the caller gets -2,
    // even if the record also names a pen.
    if (transparentPen)
        *transparentPen = record.hasTransparency ? -2 : static_cast<int32_t>(record.transparentPen);
}

void *readPluginFrame(AnimStream *s, int32_t index, int32_t wantAlpha, uint32_t **palette, int32_t *depth,
                      int32_t *transparentPen, ImageHandle **vectorImage)
{
    // A plug-in without this routine yields no frame, and the caller keeps the defaults that
    // fmt_ReadAnimFrame has stored.
    auto loadFrame = entry<PluginLoadFrameFn>(s->plugin, PLUGWORD_LOADFRAME);
    if (!loadFrame)
        return nullptr;
    AnimFrameRecord record{};
    record.wantAlpha = wantAlpha ? 1 : 0;
    record.flags = loadFlags(s);
    // Preset to -1, so a plug-in that leaves the field alone reports no transparent pen instead of
    // pen 0.
    record.transparentPen = -1;
    void *frame = loadFrame(s->backend, index, &record);
    if (!frame) {
        // The outputs are filled in even without a frame, from whatever the plug-in left in the
        // record.
        storeFrameOutputs(record, depth, transparentPen);
        return nullptr;
    }
    ImageHandle *image = nullptr;
    if (s->animType == ANIMTYPE_VECTOR) {
        auto getFrame = entry<PluginGetFrameFn>(s->plugin, PLUGWORD_GETFRAME);
        // The image renders the frame again through the plug-in's own routines; it reads the
        // frame record through the same words, so the entry points keep their own types.
        image = img_CreateImage(IMGKIND_ANIMFRAME, frame, reinterpret_cast<ImgGetImageFn>(getFrame),
                                entry<ImgFreeImageFn>(s->plugin, PLUGWORD_FREEVECTORFRAME),
                                entry<ImgTransformImageFn>(s->plugin, PLUGWORD_TRANSFORMFRAME), nullptr, nullptr,
                                s->width, s->height, nullptr, nullptr, nullptr);
        if (!image) {
            fmt_FreeAnimFrame(s, frame);
            return nullptr;
        }
        image->isVector = s->plugin->words[PLUGWORD_ANIMHEADER14] == 2 ? 1 : 0;
        // The same record is passed again, so what getFrame writes into it is what the palette
        // step and the outputs below use.
        if (!getFrame || !getFrame(frame, &record)) {
            // The frame belongs to the image by now, so only the image is released.
            img_Release(image);
            storeFrameOutputs(record, depth, transparentPen);
            return nullptr;
        }
    }
    // A stream opened for pens must deliver a palette with its frame: without one the read fails,
    // even if the caller did not ask for the palette. The caller gets its own copy of 1024 bytes,
    // 256 entries of four bytes, which it can free independently of the plug-in.
    if (s->loadPalette) {
        uint32_t *copy = nullptr;
        if (record.palette && palette)
            copy = static_cast<uint32_t *>(os_Alloc(1024, 0));
        if (!record.palette || (palette && !copy)) {
            // Only one of the two may be released. Without an image the stream is not a vector
            // anim, so fmt_FreeAnimFrame does pass the frame to the plug-in.
            if (image)
                img_Release(image);
            else
                fmt_FreeAnimFrame(s, frame);
            return nullptr;
        }
        if (copy) {
            std::memcpy(copy, record.palette, 1024);
            *palette = copy;
        }
    }
    storeFrameOutputs(record, depth, transparentPen);
    if (vectorImage)
        *vectorImage = image;
    return frame;
}

}  // namespace

// Lets one plug-in try the file and wraps its handle in a new stream with a reference count of 1.
// The optional outputs are written only on success, so a refusal does not disturb the caller's
// values.
AnimStream *fmt_OpenAnimWithPlugin(PluginBase *plugin, const char *fileName, const char *adapterList,
                                   UserTag *userTags, int32_t loadPalette, int32_t loadTransparency,
                                   int32_t *frameCount, int32_t *hasAlpha)
{
    auto open = entry<PluginOpenAnimFn>(plugin, PLUGWORD_OPENANIM);
    if (!open)
        return nullptr;
    AnimOpenRecord record{};
    record.adapter = adapterList;
    record.flags = (loadTransparency ? ANIMLOAD_TRANSPARENCY : 0) | (loadPalette ? ANIMLOAD_PALETTE : 0);
    record.userTags = userTags;
    void *handle = open(fileName, &record);
    if (!handle)
        return nullptr;
    auto *s = static_cast<AnimStream *>(os_Alloc(sizeof(AnimStream), 1));
    if (!s) {
        // The handle has no other holder at this point, so it must be closed before giving up.
        if (auto close = entry<PluginCloseAnimFn>(plugin, PLUGWORD_CLOSEANIM))
            close(handle);
        return nullptr;
    }
    s->backend = handle;
    s->kind = ANIMKIND_PLUGIN;
    s->plugin = plugin;
    s->animType = static_cast<uint32_t>(record.animType);
    s->width = static_cast<int32_t>(record.width);
    s->height = static_cast<int32_t>(record.height);
    s->loadPalette = loadPalette ? 1 : 0;
    s->loadTransparency = loadTransparency ? 1 : 0;
    s->refCount = 1;
    if (frameCount)
        *frameCount = static_cast<int32_t>(record.frameCount);
    if (hasAlpha)
        *hasAlpha = record.hasAlpha ? 1 : 0;
    return s;
}

int32_t fmt_OpenAnimStream(const char *fileName, const char *loaderList, const char *adapterList, UserTag *userTags,
                           int32_t deinterlace, int32_t loadPalette, int32_t loadTransparency, AnimStream **stream,
                           int32_t *width, int32_t *height, int32_t *frameCount, int32_t *hasAlpha,
                           uint32_t *animType, PluginBase **plugin)
{
    *stream = nullptr;
    // This record serves the built-in and native loaders; a plug-in that takes the file brings its
    // own.
    auto *s = static_cast<AnimStream *>(os_Alloc(sizeof(AnimStream), 1));
    if (!s)
        return ERR_MEM;
    int32_t frames = 0, alpha = 0;
    bool opened = false;
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaderList, PLUGINCAPS_ANIM, 1);
    // Checking opened first means that no further loader is fetched once one has succeeded.
    for (uint32_t loader; !opened && (loader = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        if (loader == LOADER_INBUILT) {
            opened = openInbuilt(s, fileName, adapterList, userTags, deinterlace, loadPalette, loadTransparency,
                                 &frames);
        } else if (loader == LOADER_NATIVE) {
            opened = openNative(s, fileName, adapterList, userTags, loadPalette, loadTransparency, &frames);
        } else if (loader == LOADER_PLUGIN && sel.current && sel.current->base) {
            if (AnimStream *p = fmt_OpenAnimWithPlugin(sel.current->base, fileName, adapterList, userTags,
                                                       loadPalette, loadTransparency, &frames, &alpha)) {
                // The spare record is freed before the plug-in's stream takes its place, otherwise
                // it would be lost.
                os_Free(s);
                s = p;
                opened = true;
            }
        }
    }
    // When every loader has declined, stream stays null and the other outputs are left untouched.
    // The existence test separates a file nobody understood from one that is not there.
    if (!opened) {
        os_Free(s);
        file_SetErrorArg(fileName);
        return file_Exists(fileName, adapterList, userTags) ? ERR_OPENANIM2 : ERR_READFILE;
    }
    // Needed for the built-in and native records; a plug-in's stream already holds the same
    // values.
    s->loadPalette = loadPalette ? 1 : 0;
    s->loadTransparency = loadTransparency ? 1 : 0;
    s->refCount = 1;
    *stream = s;
    if (width)
        *width = s->width;
    if (height)
        *height = s->height;
    if (frameCount)
        *frameCount = frames;
    // Only the plug-in step can set alpha, so the other loaders report 0 here.
    if (hasAlpha)
        *hasAlpha = alpha;
    if (animType)
        *animType = s->animType;
    // Null for a built-in reader, the marker value 1 for the native decoder, otherwise the plug-in
    // itself.
    if (plugin)
        *plugin = s->plugin;
    return 0;
}

void fmt_RetainAnimStream(AnimStream *stream)
{
    if (stream)
        stream->refCount++;
}

void fmt_ReleaseAnimStream(AnimStream *stream)
{
    // The count goes down inside the condition, after the null test: from 2 it drops to 1 and the
    // stream stays open, from 1 it reaches 0 and the closing below runs.
    if (!stream || --stream->refCount > 0)
        return;
    switch (stream->kind) {
    case ANIMKIND_GIF: fmt_GifCloseReader(static_cast<GifReader *>(stream->backend)); break;
    case ANIMKIND_AVI: avi_CloseReader(static_cast<AviReader *>(stream->backend)); break;
    case ANIMKIND_IFF: fmt_AnimFree(static_cast<IffAnimState *>(stream->backend)); break;
    case ANIMKIND_NATIVE: fmt_PlatformCloseAnim(); break;
    case ANIMKIND_PLUGIN:
        // A plug-in without a close routine is passed over, and the record is still freed below.
        if (auto close = entry<PluginCloseAnimFn>(stream->plugin, PLUGWORD_CLOSEANIM))
            close(stream->backend);
        break;
    default: break;
    }
    os_Free(stream);
}

void *fmt_ReadAnimFrame(AnimStream *stream, int32_t index, int32_t wantAlpha, uint32_t **palette, int32_t *depth,
                        int32_t *transparentPen, ImageHandle **vectorImage)
{
    // The outputs get their defaults before anything can fail, so a caller may read them even when
    // the result is null.
    if (palette)
        *palette = nullptr;
    if (depth)
        *depth = 0;
    if (transparentPen)
        *transparentPen = -1;
    if (vectorImage)
        *vectorImage = nullptr;
    if (!stream)
        return nullptr;
    uint32_t frameDepth = 0;
    void *frame = nullptr;
    switch (stream->kind) {
    case ANIMKIND_GIF:
        // The GIF and IFF readers write palette and pen straight through the caller's pointers;
        // only the depth takes the detour over frameDepth.
        frame = fmt_GifReadFrame(static_cast<GifReader *>(stream->backend), index, palette, &frameDepth,
                                 transparentPen);
        break;
    case ANIMKIND_IFF:
        frame = fmt_AnimReadFrame(static_cast<IffAnimState *>(stream->backend), index, palette, &frameDepth,
                                  transparentPen);
        break;
    // Returns at once, which leaves the defaults standing: no palette, depth 0 and pen -1.
    case ANIMKIND_AVI: return avi_ReadFrame(static_cast<AviReader *>(stream->backend), index);
    case ANIMKIND_NATIVE: {
        uintptr_t words[3] = {};
        frame = fmt_PlatformDecodeAnimFrame(stream->backend, index, words);
        // Of the three words the decoder fills in, only the second is used, as the depth.
        frameDepth = static_cast<uint32_t>(words[1]);
        break;
    }
    case ANIMKIND_PLUGIN:
        // The plug-in path stores its own outputs and must not fall through to the shared store
        // below, which would overwrite the depth with 0.
        return readPluginFrame(stream, index, wantAlpha, palette, depth, transparentPen, vectorImage);
    default: return nullptr;
    }
    if (depth)
        *depth = static_cast<int32_t>(frameDepth);
    return frame;
}

void fmt_FreeAnimFrame(AnimStream *stream, void *frame)
{
    if (!frame)
        return;
    // Whoever allocated the frame has to free it: a plug-in's frame goes back to the plug-in,
    // while the other kinds, and a call without a stream, use os_Free.
    if (stream && stream->kind == ANIMKIND_PLUGIN) {
        // A vector anim's frame belongs to the image made for it.
        if (stream->animType == ANIMTYPE_VECTOR)
            return;
        if (auto freeFrame = entry<PluginFreeFrameFn>(stream->plugin, PLUGWORD_FREEFRAME))
            freeFrame(frame);
        return;
    }
    os_Free(frame);
}

int32_t fmt_GetAnimFrameDelay(AnimStream *stream, int32_t index)
{
    if (!stream)
        return 0;
    // AVI and native streams have no case of their own and report 0.
    switch (stream->kind) {
    case ANIMKIND_GIF:
        return static_cast<int32_t>(fmt_GifGetFrameDelay(static_cast<GifReader *>(stream->backend), index));
    case ANIMKIND_IFF:
        return static_cast<int32_t>(fmt_AnimGetFrameDelay(static_cast<IffAnimState *>(stream->backend), index));
    case ANIMKIND_PLUGIN:
        if (auto delay = entry<PluginGetFrameDelayFn>(stream->plugin, PLUGWORD_GETFRAMEDELAY))
            return delay(stream->backend, index);
        return 0;
    default: return 0;
    }
}

const char *fmt_GetAnimStreamFormat(AnimStream *stream)
{
    const char *name = nullptr;
    // A null stream is given a value that matches no kind, so it ends up as "Unknown" like a
    // plug-in that supplies no name.
    switch (stream ? stream->kind : ~0u) {
    case ANIMKIND_GIF: return "GIF ANIM";
    case ANIMKIND_AVI: return "AVI MJPEG";
    case ANIMKIND_IFF: return "IFF ANIM";
    case ANIMKIND_NATIVE: name = fmt_PlatformGetAnimFormatName(); break;
    case ANIMKIND_PLUGIN:
        if (auto format = entry<PluginGetAnimFormatFn>(stream->plugin, PLUGWORD_GETANIMFORMAT))
            name = format(stream->backend);
        break;
    default: break;
    }
    return name ? name : "Unknown";
}

int32_t fmt_IsIFFAnimStream(AnimStream *stream)
{
    return stream && stream->kind == ANIMKIND_IFF ? 1 : 0;
}

int32_t fmt_IsAnimFile(const char *fileName, const char *loaderList, const char *adapterList, UserTag *userTags)
{
    AnimStream *stream = nullptr;
    int32_t frames = 0;
    // The question is settled by really opening the file, so a failure also sets the file name as
    // the error argument, just as a normal open would.
    if (fmt_OpenAnimStream(fileName, loaderList, adapterList, userTags, 0, 0, 0, &stream, nullptr, nullptr, &frames,
                           nullptr, nullptr, nullptr))
        return 0;
    // The frame count matters for GIF alone: a GIF with one frame answers 0, an AVI with one frame
    // answers 1. The kind must be read before the release, which frees the record.
    const int32_t answer = stream->kind == ANIMKIND_GIF && frames <= 1 ? 0 : 1;
    fmt_ReleaseAnimStream(stream);
    return answer;
}
