// Image saving: what a picture becomes for the format it is written in (true colour as it is,
// flattened to ARGB, or quantised to pens), and the one dispatch over the built-in writers and
// the saver plug-ins.
#include "image/img_save.h"

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_bmp.h"
#include "formats/image/fmt_gifwrite.h"
#include "formats/image/fmt_ilbm.h"
#include "formats/image/fmt_jpeg.h"
#include "formats/image/fmt_png.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/img_quant.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

namespace {

// The flags of the saver format a plug-in registered for this id; 0 when none did.
uint32_t pluginFormatFlags(int32_t format, PluginBase **base = nullptr, int32_t *index = nullptr)
{
    // Stays 0 when no plug-in claims the format, and it selects one format among those a single
    // plug-in may have registered.
    int32_t at = 0;
    PluginBase *found = plug_FindSaverPlugin(static_cast<uint32_t>(format), PLUGINCAPS_SAVEIMAGE, &at);
    // The plug-in is handed out even if its format entry turns out to be missing. A caller that
    // must tell "no plug-in" from "a format with no flags" has to test the base, since both return
    // 0.
    if (base)
        *base = found;
    if (index)
        *index = at;
    const SaverFormat *entry = found ? plug_GetSaverFormat(found, PLUGINCAPS_SAVEIMAGE, at) : nullptr;
    return entry ? entry->flags : 0;
}

// A range test, so the built-in ids have to stay contiguous from BMP to ILBM. An id added inside
// the range also needs its own case in img_WriteImageFile, or it ends up with the plug-ins. The
// two img_FormatSupports functions would report it as holding both true colour and pens.
bool isBuiltin(int32_t format)
{
    return format >= static_cast<int32_t>(IMGFMT_BMP) && format <= static_cast<int32_t>(IMGFMT_ILBM);
}

// The file is opened before anything is encoded, so that an unwritable name fails as such; the
// stream is then written in one piece.
int32_t writeJpeg(const uint32_t *argb, int32_t width, int32_t height, const char *filename, const char *adapter,
                  UserTag *userTags, int32_t quality)
{
    // JPEG takes only true-colour words. A picture that has just pens is refused here, before the
    // open could create a file.
    if (!argb)
        return ERR_WRONGUSAGE;
    FileHandle *file = file_Open(filename, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapter, userTags);
    if (!file) {
        file_SetErrorArg(filename);
        return ERR_WRITEFILE;
    }
    JpegEncodeRequest request{};
    request.pixels = argb;
    // The words are packed without row padding: a picture 640 wide has rows of 2560 bytes.
    request.bytesPerRow = width * 4;
    request.width = width;
    request.height = height;
    request.quality = quality;
    request.byteOrder = 0;
    int32_t result = fmt_EncodeJpeg(&request);
    if (!result) {
        // A short write counts as a failure too. The encoder's buffer is released either way, but
        // only after an encode that succeeded.
        if (file_Write(file, request.buffer, request.size) != request.size)
            result = ERR_WRITE;
        fmt_JpegFreeEncoded(request.encoded);
    }
    // The close stands on the left of the test so that it runs after a failure as well; its own
    // error is reported only when nothing went wrong earlier.
    if (!file_Close(file) && !result)
        result = ERR_CLOSEFILE;
    return result;
}

int32_t writeGif(int32_t width, int32_t height, const char *filename, const char *adapter, UserTag *userTags,
                 int32_t transparentPen, EngineBitmap *penPlane, const uint32_t *palette, int32_t depth)
{
    // The counterpart of the JPEG check: a GIF needs pens, so true-colour pixels must have been
    // quantised before they get here.
    if (!penPlane)
        return ERR_WRONGUSAGE;
    GifWriter *writer = nullptr;
    int32_t result = fmt_GifCreateWriter(filename, adapter, userTags, width, height, &writer);
    if (result)
        return result;
    result = fmt_GifWriteFrame(writer, penPlane, 0, palette, depth, transparentPen, 0, 0);
    // The writer is closed even when the frame failed, and the frame's error then takes precedence
    // over the one from closing.
    const int32_t closed = fmt_GifCloseWriter(writer);
    return result ? result : closed;
}

int32_t writeWithPlugin(int32_t format, const uint32_t *argb, int32_t width, int32_t height, const char *filename,
                        const char *adapter, const UserTag *userTags, int32_t transparentPen, EngineBitmap *penPlane,
                        const uint32_t *palette, int32_t depth, uint32_t hasAlpha, int32_t quality)
{
    PluginBase *base = nullptr;
    const uint32_t formatFlags = pluginFormatFlags(format, &base);
    // The test is on the base and not on the flags, because a registered format may have no flags
    // set.
    if (!base)
        return ERR_UNKNOWNIMGOUT;
    auto save = reinterpret_cast<PluginSaveImageRecordFn>(base->words[PLUGWORD_SAVEIMAGE]);
    if (!save)
        return ERR_SAVEIMAGE;
    PluginImageSaveRecord record{};
    record.width = width;
    record.height = height;
    record.quality = quality;
    record.format = static_cast<uint32_t>(format);
    record.adapter = adapter;
    record.userTags = userTags;
    uintptr_t token = 0;
    // Pens win when both pens and words are given, so a caller that wants the words written has to
    // pass a null pen plane.
    if (penPlane) {
        uint8_t *pens = nullptr;
        int32_t bytesPerRow = 0;
        if (!(token = gfx_LockBitmap(penPlane, &pens, &bytesPerRow, 0)))
            return ERR_LOCKBMAP;
        record.pixels = pens;
        record.bytesPerRow = bytesPerRow;
        record.palette = palette;
        record.isPalette = 1;
        // Depth 4 gives 16 colours; a depth outside 1 to 8, such as 0 or 24, counts as 256.
        record.colors = depth >= 1 && depth <= 8 ? 1u << depth : 256u;
        // The record starts zeroed and pen 0 is a valid transparent pen, so the flag is what tells
        // pen 0 from no transparency.
        if (transparentPen != -1) {
            record.transparentPen = transparentPen;
            record.flags |= SAVEREC_TRANSPEN;
        }
    } else {
        record.pixels = argb;
        record.bytesPerRow = width * 4;
        // Alpha is announced only to a format registered as able to store it; otherwise the same
        // words go out without the flag.
        if (hasAlpha && (formatFlags & SAVERFMT_ALPHA))
            record.flags |= SAVEREC_ALPHA;
    }
    const int32_t ok = save(filename, &record);
    // The record points straight into the locked pens, so the lock is held until the plug-in has
    // returned. A token of 0 means the words were used and nothing was locked.
    if (token)
        gfx_UnlockBitmap(token);
    // Plug-ins report success as non-zero, the reverse of the error codes used here.
    return ok ? 0 : ERR_SAVEIMAGE;
}

}  // namespace

int32_t img_FormatSupportsTrueColor(int32_t format)
{
    if (isBuiltin(format))
        return format != static_cast<int32_t>(IMGFMT_GIF);
    return (pluginFormatFlags(format) & SAVERFMT_TRUECOLOR) ? 1 : 0;
}

int32_t img_FormatSupportsPalette(int32_t format)
{
    if (isBuiltin(format))
        return format != static_cast<int32_t>(IMGFMT_JPEG);
    return (pluginFormatFlags(format) & SAVERFMT_PALETTE) ? 1 : 0;
}

int32_t img_WriteImageFile(int32_t format, const uint32_t *argbPixels, int32_t width, int32_t height,
                           const char *filename, const char *adapter, const UserTag *userTags, int32_t transparentPen,
                           EngineBitmap *penPlane, const uint32_t *palette, int32_t depth, uint32_t hasAlpha,
                           int32_t quality)
{
    // Only the presence of some picture data is checked; whether it is the kind the format needs
    // is left to the writers.
    if (!filename || width < 1 || height < 1 || (!argbPixels && !penPlane))
        return ERR_WRONGUSAGE;
    // The writers hand the tags on to the file layer, which only reads them.
    UserTag *tags = const_cast<UserTag *>(userTags);
    switch (format) {
    case IMGFMT_BMP:
        return fmt_WriteBmp(filename, adapter, tags, argbPixels, width, height, penPlane, palette, depth);
    case IMGFMT_PNG:
        return fmt_SavePNG(filename, adapter, tags, argbPixels, width, height, penPlane, palette, depth,
                           transparentPen, hasAlpha ? 1 : 0);
    case IMGFMT_JPEG:
        return writeJpeg(argbPixels, width, height, filename, adapter, tags, quality);
    case IMGFMT_GIF:
        return writeGif(width, height, filename, adapter, tags, transparentPen, penPlane, palette, depth);
    case IMGFMT_ILBM:
        return fmt_WriteIlbm(filename, adapter, tags, argbPixels, width, height, penPlane, palette, depth,
                             transparentPen);
    default:
        return writeWithPlugin(format, argbPixels, width, height, filename, adapter, userTags, transparentPen,
                               penPlane, palette, depth, hasAlpha, quality);
    }
}

// Works out which form the format can hold, then hands over either words or pens, never both.
// Pixels for a true-colour format go out as words, pixels for any other format are quantised, and
// a picture of pens alone stays pens if the format takes a palette.
int32_t img_SaveImage(int32_t format, EngineBitmap *pixelBitmap, int32_t width, int32_t height,
                      const char *filename, const char *adapter, const UserTag *userTags, EngineBitmap *mask,
                      int32_t fillColor, EngineBitmap *alpha, EngineBitmap *penPlane, const uint32_t *palette,
                      int32_t depth, int32_t transparentPen, int32_t quality, int32_t dither, uint32_t videoBitmap)
{
    if (width < 1 || height < 1 || (!pixelBitmap && !penPlane))
        return ERR_WRONGUSAGE;
    // Everything made on the way is freed on every return.
    struct Temporaries {
        uint32_t *argb = nullptr;
        EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        uint32_t *palette = nullptr;
        ~Temporaries()
        {
            os_Free(argb);
            gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
            os_Free(palette);
        }
    } t;

    // The video flag counts only when there is a pixel bitmap to read back; a picture of pens
    // alone ignores it.
    const bool video = videoBitmap && pixelBitmap;
    uint32_t hasAlpha = 0;
    if (video) {
        if (int32_t rc = gfx_ReadVideoBitmapARGB(pixelBitmap, 0, 0, width, height, &hasAlpha, &t.argb))
            return rc;
    }

    bool flatten = false;
    if (!pixelBitmap) {
        flatten = !img_FormatSupportsPalette(format);
    } else if (img_FormatSupportsTrueColor(format)) {
        flatten = !video;
        // A video bitmap's read-back pixels are written as they are, with their alpha.
        penPlane = nullptr;
        // The pens are dropped along with their palette and transparent pen, so the pixels decide
        // what is written even if the caller passed both.
        palette = nullptr;
        transparentPen = -1;
    } else {
        EngineBitmap *sourcePixels = pixelBitmap, *sourceMask = mask, *sourceAlpha = alpha;
        // The quantiser works on bitmaps, so the words read back are first split into pixels, mask
        // and alpha, which then replace the caller's own mask and alpha.
        if (video) {
            if (int32_t rc = gfx_CreateBitmapsFromARGB(t.argb, -1, width, height, width, 0, hasAlpha ? 8u : 0u,
                                                       nullptr, &t.pixels, &t.mask, &t.alpha))
                return rc;
            sourcePixels = t.pixels, sourceMask = t.mask, sourceAlpha = t.alpha;
        }
        const int32_t colors = depth >= 1 && depth <= 8 ? 1 << depth : 256;
        int32_t pen = -1;
        if (int32_t rc = img_QuantizeImage(sourcePixels, nullptr, nullptr, -1, nullptr, 0, width, height, colors,
                                           dither, fillColor, nullptr, -1, sourceMask, sourceAlpha, 0, 0, &t.pens,
                                           &t.palette, &pen, -1))
            return rc;
        // The words are no longer needed once the pens exist, so they are released before the
        // write. Clearing the pointer keeps the destructor from freeing them a second time.
        os_Free(t.argb);
        t.argb = nullptr;
        // The pens and palette belong to the temporaries, which are destroyed only after this call
        // has produced its result.
        return img_WriteImageFile(format, nullptr, width, height, filename, adapter, userTags, pen, t.pens,
                                  t.palette, depth, 0, quality);
    }

    if (flatten) {
        // No read-back buffer can be overwritten here: flattening is chosen only for pictures that
        // are not video bitmaps, so the pointer is still null.
        t.argb = gfx_BitmapSetToARGB(pixelBitmap, 0, 0, width, height, mask, alpha, penPlane, palette,
                                     transparentPen, fillColor, PIXACCESS_READONLY);
        if (!t.argb)
            return ERR_MEM;
        hasAlpha = alpha ? 1 : 0;
        // From here the words stand for the whole picture; a pen plane left set would be preferred
        // by the plug-in path.
        penPlane = nullptr;
        palette = nullptr;
        transparentPen = -1;
    }
    return img_WriteImageFile(format, t.argb, width, height, filename, adapter, userTags, transparentPen, penPlane,
                              palette, depth, hasAlpha, quality);
}
