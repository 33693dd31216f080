// Writing animation streams: the format's writer starts at the first frame, and every frame
// becomes what its format takes, ARGB words or pens with a palette.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim/fmt_avi.h"
#include "formats/anim/fmt_iffanim.h"
#include "formats/image/fmt_gifwrite.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/img_quant.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "core/util/util.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

// Drives one animation stream from creation to close through an AnimStream that callers hold as a
// handle. Creating it only records the settings and finds a plugin for formats not built in; the
// first frame written opens the backend, and closing finishes that backend and frees the stream. A
// frame goes either as ARGB words or as pens with a palette, as the stream's paletteOutput says.
// GIF, IFF and MJPEG go to built-in writers, other formats through function pointers in the
// plugin's word table.
template <typename Fn>
Fn entry(const PluginBase *plugin, uint32_t word)
{
    // A null plugin gives a null pointer, so callers test the result before calling through it.
    return plugin ? reinterpret_cast<Fn>(plugin->words[word]) : nullptr;
}

// The three ids named here must match the cases of the switches in startBackend,
// fmt_WriteAnimFrame and fmt_CloseAnimWriter, whose default branches treat the backend as a
// plugin's handle.
bool isPluginFormat(uint32_t format)
{
    return format != ANMFMT_GIF && format != ANMFMT_MJPEG && format != ANMFMT_IFF;
}

uint32_t saverFlags(const AnimStream *s)
{
    // With no description found the flags are 0, which makes startPlugin choose pens.
    const SaverFormat *f = plug_GetSaverFormat(s->plugin, PLUGINCAPS_SAVEANIM, static_cast<int32_t>(s->saverIndex));
    return f ? f->flags : 0;
}

// The first frame settles the output kind for the whole stream. With both SAVERFMT_TRUECOLOR and
// SAVERFMT_PALETTE set, a first frame with pens gives 1 and one without gives 0; later frames are
// converted to that choice whatever they bring.
int32_t startPlugin(AnimStream *s, bool havePens)
{
    const uint32_t flags = saverFlags(s);
    // A frame that comes with pens goes as pens when the format takes them, and so does every
    // frame of a format that takes no true colour.
    s->paletteOutput = (!(flags & SAVERFMT_TRUECOLOR) || (havePens && (flags & SAVERFMT_PALETTE))) ? 1 : 0;
    void *handle = nullptr;
    // The extended entry wins when the plugin has one; if it returns null, the plain entry is not
    // tried.
    if (auto beginExt = entry<PluginBeginAnimStreamExtFn>(s->plugin, PLUGWORD_BEGINANIMSTREAMEXT)) {
        // Four slots are exactly enough for the format, the adapter, the user tags and the end
        // tag, so a further tag needs a larger array.
        AnimStreamTag tags[4] = {};
        uint32_t n = 0;
        tags[n++] = {ANIMTAG_FORMAT, s->kind};
        if (s->adapterList[0])
            tags[n++] = {ANIMTAG_ADAPTER, reinterpret_cast<uintptr_t>(s->adapterList)};
        if (s->userTags)
            tags[n++] = {ANIMTAG_USERTAGS, reinterpret_cast<uintptr_t>(s->userTags)};
        tags[n] = {ANIMTAG_END, 0};
        handle = beginExt(s->fileName, s->width, s->height, s->paletteOutput, s->quality, s->fps, tags);
    } else if (auto begin = entry<PluginBeginAnimStreamFn>(s->plugin, PLUGWORD_BEGINANIMSTREAM)) {
        handle = begin(s->fileName, s->width, s->height, s->paletteOutput, s->quality, s->fps);
    }
    // The backend stays null here, so the next frame tries to start it again.
    if (!handle)
        return ERR_SAVEANIM;
    s->backend = handle;
    return 0;
}

int32_t startBackend(AnimStream *s, bool havePens)
{
    switch (s->kind) {
    case ANMFMT_GIF:
        return fmt_GifCreateWriter(s->fileName, s->adapterList, s->userTags, s->width, s->height,
                                   reinterpret_cast<GifWriter **>(&s->backend));
    case ANMFMT_IFF:
        return fmt_AnimCreateWriter(s->fileName, s->adapterList, s->userTags, s->width, s->height,
                                    reinterpret_cast<IffAnimState **>(&s->backend));
    case ANMFMT_MJPEG:
        return avi_CreateWriter(s->fileName, s->adapterList, s->userTags, s->fps, s->width, s->height, s->quality,
                                file_FilePartEx(s->fileName), reinterpret_cast<AviWriter **>(&s->backend));
    default: return startPlugin(s, havePens);
    }
}

// What one frame made for its format; freed whatever the frame's outcome.
struct FrameBuffers {
    // These hold only what the frame itself allocated; pens and a palette passed in by the caller
    // are never stored here, so they are not freed.
    uint32_t *argb = nullptr;
    EngineBitmap *pens = nullptr;
    uint32_t *palette = nullptr;
    ~FrameBuffers()
    {
        os_Free(argb);
        if (pens)
            gfx_FreePenPlane(pens);
        os_Free(palette);
    }
};

int32_t writePluginFrame(AnimStream *s, AnimWriteRecord &record, bool transparency)
{
    auto write = entry<PluginWriteAnimFrameFn>(s->plugin, PLUGWORD_WRITEANIMFRAME);
    // Only ARGB output is checked: in pen output transparency travels as a pen number and needs no
    // alpha support.
    if (!s->paletteOutput && transparency && !(saverFlags(s) & SAVERFMT_ALPHA))
        return ERR_SAVERALPHA;
    // The plugin reports success with a non-zero value, the reverse of the codes returned here.
    return write && write(s->backend, &record) ? 0 : ERR_SAVEANIM;
}

}  // namespace

int32_t fmt_CreateAnimWriter(const char *fileName, const char *adapterList, UserTag *userTags, uint32_t format,
                             int32_t width, int32_t height, int32_t quality, int32_t fps, AnimStream **stream)
{
    *stream = nullptr;
    // Fields not set below must start as zero: a null backend marks a stream not yet started, and
    // a zero paletteOutput sends MJPEG frames as ARGB.
    auto *s = static_cast<AnimStream *>(os_Alloc(sizeof(AnimStream), 1));
    if (!s)
        return ERR_MEM;
    s->kind = format;
    s->width = width;
    s->height = height;
    s->quality = quality;
    s->fps = fps;
    util_StrCopy(s->fileName, sizeof s->fileName, fileName ? fileName : "");
    util_StrCopy(s->adapterList, sizeof s->adapterList, adapterList ? adapterList : "");
    // The stream keeps its own copy because the tags are used only when the first frame arrives,
    // after this call has returned.
    if (userTags && !(s->userTags = util_CopyUserTags(userTags))) {
        os_Free(s);
        return ERR_MEM;
    }
    if (format == ANMFMT_GIF || format == ANMFMT_IFF) {
        s->paletteOutput = 1;
    } else if (isPluginFormat(format)) {
        int32_t index = 0;
        s->plugin = plug_FindSaverPlugin(format, PLUGINCAPS_SAVEANIM, &index);
        if (!s->plugin) {
            aux_FreeUserTags(s->userTags);
            os_Free(s);
            return ERR_UNKNOWNANMOUT;
        }
        s->saverIndex = static_cast<uint32_t>(index);
    }
    *stream = s;
    return 0;
}

// Returns 0 or an error code. Given pixels, a pen stream quantizes them anew, even if pens came
// too; without pixels it writes the caller's pens and palette as they are.
int32_t fmt_WriteAnimFrame(AnimStream *stream, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                           EngineBitmap *pens, const uint32_t *palette, int32_t frameDepth, int32_t paletteDepth,
                           int32_t transparentPen, int32_t delay, int32_t dither, int32_t fillColor,
                           int32_t optimize)
{
    // The writer exists from the first frame whose start succeeded; a frame that failed after it
    // does not start a second one.
    if (!stream->backend)
        if (int32_t rc = startBackend(stream, pens != nullptr))
            return rc;
    int32_t depth = frameDepth;
    // Without pens there is no pen to be transparent, and the depth comes from the palette wanted,
    // not from the frame.
    if (!pens) {
        transparentPen = -1;
        depth = paletteDepth;
    }
    // Kept within 1 to 8, so that 1 << depth gives 2 to 256 colours; a depth of 0 becomes 1 and
    // asks for 2.
    if (depth < 1)
        depth = 1;
    if (depth > 8)
        depth = 8;

    FrameBuffers made;
    bool transparency = false;
    EngineBitmap *framePens = pens;
    const uint32_t *framePalette = palette;
    if (!stream->paletteOutput) {
        made.argb = gfx_BitmapSetToARGB(pixels, 0, 0, stream->width, stream->height, mask, alpha, pens, palette,
                                        transparentPen, fillColor, 0);
        if (!made.argb)
            return ERR_MEM;
        // Must be worked out before transparentPen is cleared, or a frame transparent only by its
        // pen would count as opaque.
        transparency = mask || alpha || transparentPen != -1;
        transparentPen = -1;
    } else {
        // Differencing needs one pen of the palette kept free for the pixels that stay; only a
        // GIF frame whose colours are all opaque can spare it.
        const bool optimized = optimize && stream->kind == ANMFMT_GIF && !mask && !alpha;
        if (pixels) {
            int32_t pen = -1;
            if (int32_t rc = img_QuantizeImage(pixels, nullptr, nullptr, -1, nullptr, 0, stream->width,
                                               stream->height, 1 << depth, dither, fillColor, nullptr, -1, mask,
                                               alpha, 0, optimized ? 1 : 0, &made.pens, &made.palette, &pen, -1))
                return rc;
            framePens = made.pens;
            framePalette = made.palette;
            transparentPen = pen;
        }
        // Turned off for the caller's own pens, since only the quantizer was asked to keep a pen
        // free.
        optimize = pixels && optimized ? 1 : 0;
    }

    int32_t result = 0;
    switch (stream->kind) {
    case ANMFMT_MJPEG: result = avi_WriteFrame(static_cast<AviWriter *>(stream->backend), made.argb); break;
    case ANMFMT_GIF:
        result = fmt_GifWriteFrame(static_cast<GifWriter *>(stream->backend), framePens, delay, framePalette, depth,
                                   transparentPen, optimize, 1);
        break;
    case ANMFMT_IFF:
        result = fmt_AnimWriteFrame(static_cast<IffAnimState *>(stream->backend), framePens, delay, framePalette,
                                    depth, transparentPen);
        break;
    default: {
        AnimWriteRecord record{};
        record.delay = delay;
        record.format = stream->kind;
        if (!stream->paletteOutput) {
            record.pixels = made.argb;
            // Four bytes per ARGB word: a width of 320 gives rows of 1280 bytes.
            record.bytesPerRow = static_cast<intptr_t>(stream->width) * 4;
            record.flags = transparency ? ANIMWRITE_ALPHA : 0;
            result = writePluginFrame(stream, record, transparency);
            break;
        }
        uint8_t *plane = nullptr;
        int32_t bytesPerRow = 0;
        // The plane pointer comes from this lock, so it is held until the plugin has returned.
        const uintptr_t token = gfx_LockBitmap(framePens, &plane, &bytesPerRow, 0);
        if (!token) {
            result = ERR_LOCKBMAP;
            break;
        }
        record.pixels = plane;
        record.bytesPerRow = bytesPerRow;
        record.palette = framePalette;
        record.colors = intptr_t{1} << depth;
        // Pen 0 can be transparent too, and the zeroed record already holds 0, so the flag tells
        // the two cases apart.
        if (transparentPen != -1) {
            record.transparentPen = transparentPen;
            record.flags = ANIMWRITE_TRANSPEN;
        }
        result = writePluginFrame(stream, record, false);
        gfx_UnlockBitmap(token);
        break;
    }
    }
    if (!result)
        stream->framesWritten++;
    return result;
}

int32_t fmt_CloseAnimWriter(AnimStream *stream)
{
    if (!stream)
        return 0;
    int32_t result = 0;
    // A stream that never started a backend has nothing to finish and closes with 0.
    if (stream->backend) {
        switch (stream->kind) {
        case ANMFMT_MJPEG: result = avi_FinishWriter(static_cast<AviWriter *>(stream->backend)); break;
        case ANMFMT_GIF: result = fmt_GifCloseWriter(static_cast<GifWriter *>(stream->backend)); break;
        case ANMFMT_IFF: result = fmt_AnimCloseWriter(static_cast<IffAnimState *>(stream->backend)); break;
        default:
            if (auto finish = entry<PluginFinishAnimStreamFn>(stream->plugin, PLUGWORD_FINISHANIMSTREAM))
                finish(stream->backend);
            break;
        }
    }
    // The stream is freed even when finishing failed, so the caller must not use it again whatever
    // the result.
    aux_FreeUserTags(stream->userTags);
    os_Free(stream);
    return result;
}
