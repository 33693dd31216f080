// The native fallback loader: gdk-pixbuf 2 decodes what the built-in readers do not know. The
// library is opened by file name at run time, so a system without it still runs every other
// loader.
#include "formats/image/fmt_pixbuf.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "formats/image/fmt.h"
#include "vm/err/err_codes.h"

namespace {

constexpr const char *kPixbufLibrary = "libgdk_pixbuf-2.0.so.0";
constexpr const char *kGObjectLibrary = "libgobject-2.0.so.0";
constexpr uint32_t kNameBufferSize = 1024;

using LoaderNewFn = void *(*)();
using LoaderWriteFn = int (*)(void *loader, const uint8_t *buf, size_t count, void **error);
using LoaderCloseFn = int (*)(void *loader, void **error);
using LoaderGetPixbufFn = void *(*)(void *loader);
using PixbufIntFn = int (*)(const void *pixbuf);
using PixbufPixelsFn = uint8_t *(*)(const void *pixbuf);
using LoaderGetFormatFn = void *(*)(void *loader);
using FormatGetDescriptionFn = char *(*)(void *format);
using TypeInitFn = void (*)();
using ObjectUnrefFn = void (*)(void *object);
using FreeFn = void (*)(void *memory);
using LoaderSetSizeFn = void (*)(void *loader, int width, int height);
using SignalCallback = void (*)();
using SignalConnectFn = unsigned long (*)(void *instance, const char *signal, SignalCallback handler, void *data,
                                          void *destroyData, int flags);

struct PixbufLayer {
    void *pixbufBase = nullptr;
    void *gobjectBase = nullptr;
    LoaderNewFn loaderNew = nullptr;
    LoaderWriteFn loaderWrite = nullptr;
    LoaderCloseFn loaderClose = nullptr;
    LoaderGetPixbufFn loaderGetPixbuf = nullptr;
    PixbufIntFn getWidth = nullptr;
    PixbufIntFn getHeight = nullptr;
    PixbufIntFn getColorspace = nullptr;
    PixbufIntFn getNChannels = nullptr;
    PixbufIntFn getBitsPerSample = nullptr;
    PixbufIntFn getHasAlpha = nullptr;
    PixbufIntFn getRowstride = nullptr;
    PixbufPixelsFn getPixels = nullptr;
    LoaderGetFormatFn loaderGetFormat = nullptr;
    FormatGetDescriptionFn formatGetDescription = nullptr;
    TypeInitFn typeInit = nullptr;
    ObjectUnrefFn objectUnref = nullptr;
    // The guards of the pixel limit and of half pictures; every gdk-pixbuf 2 and GObject 2 has them.
    LoaderSetSizeFn loaderSetSize = nullptr;
    SignalConnectFn signalConnect = nullptr;
    bool complete = false;
};

PixbufLayer g_layer;
uint32_t g_pixbufAvailable = 0;
uint32_t g_typeSystemReady = 0;
// fmt_InitPixbufLoader asked; the first picture for the native loader opens the libraries.
uint32_t g_pending = 0;
char g_nameBuffer[kNameBufferSize];
const char *g_pixbufName = kPixbufLibrary;
const char *g_gobjectName = kGObjectLibrary;

template <typename Fn>
bool resolve(void *library, const char *nickname, const char *name, Fn *out)
{
    void *p = dlsym(library, name);
    if (!p)
        util_Print("WARNING: Library function %s not found in %s!\n", name, nickname);
    *out = reinterpret_cast<Fn>(p);
    return p != nullptr;
}

// What the loader's signals tell of one load.
struct LoadWatch {
    bool refused;       // the size the decoder announced is beyond the pixel limit
    bool failed;        // the row record could not be allocated
    bool trackRows;     // the format's decoder reports every row it writes
    int32_t height;     // announced; 0 before the announcement
    uint8_t *rowsSeen;  // one bit a row
};

// The decoder announces the size before it allocates the picture: a size beyond the limit is
// set to nothing, which the decoders take as the end of the load.
void onSizePrepared(void *loader, int width, int height, void *data)
{
    LoadWatch *watch = static_cast<LoadWatch *>(data);
    const bool allowed =
        width > 0 && height > 0 && fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (!allowed) {
        watch->refused = true;
        g_layer.loaderSetSize(loader, 0, 0);
        return;
    }
    if (!watch->trackRows || watch->rowsSeen)
        return;
    watch->height = height;
    watch->rowsSeen = static_cast<uint8_t *>(os_Alloc((static_cast<uint32_t>(height) + 7) / 8, 1));
    if (!watch->rowsSeen)
        watch->failed = true;
}

void onAreaUpdated(void *loader, int x, int y, int width, int height, void *data)
{
    (void)loader;
    (void)x;
    (void)width;
    LoadWatch *watch = static_cast<LoadWatch *>(data);
    if (!watch->rowsSeen)
        return;
    const int32_t from = y < 0 ? 0 : y;
    const int64_t to = std::min<int64_t>(int64_t{y} + height, watch->height);
    for (int64_t row = from; row < to; ++row)
        watch->rowsSeen[row >> 3] |= static_cast<uint8_t>(1u << (row & 7));
}

// Every row of the announced height was written.
bool allRowsSeen(const LoadWatch &watch)
{
    const uint32_t h = static_cast<uint32_t>(watch.height);
    for (uint32_t i = 0; i < h / 8; ++i)
        if (watch.rowsSeen[i] != 0xFF)
            return false;
    return (h & 7) == 0 || watch.rowsSeen[h / 8] == static_cast<uint8_t>((1u << (h & 7)) - 1);
}

}  // namespace

void fmt_SetPixbufLibraryNames(const char *pixbufName, const char *gobjectName)
{
    g_pixbufName = pixbufName ? pixbufName : kPixbufLibrary;
    g_gobjectName = gobjectName ? gobjectName : kGObjectLibrary;
}

int32_t fmt_InitPixbufLoader()
{
    // gdk-pixbuf and the GLib stack under it wait for the first picture that needs them.
    g_pending = 1;
    return 0;
}

int32_t fmt_LoadPixbufLibrary()
{
    if (g_layer.pixbufBase && g_layer.gobjectBase)
        return 1;
    fmt_UnloadPixbufLibrary();
    g_layer.pixbufBase = dlopen(g_pixbufName, RTLD_LAZY);
    g_layer.gobjectBase = dlopen(g_gobjectName, RTLD_LAZY);
    if (!g_layer.pixbufBase || !g_layer.gobjectBase)
        return 0;
    void *p = g_layer.pixbufBase;
    const char *pn = "gdkpixbuf_base";
    bool all = true;
    all &= resolve(p, pn, "gdk_pixbuf_loader_new", &g_layer.loaderNew);
    all &= resolve(p, pn, "gdk_pixbuf_loader_write", &g_layer.loaderWrite);
    all &= resolve(p, pn, "gdk_pixbuf_loader_close", &g_layer.loaderClose);
    all &= resolve(p, pn, "gdk_pixbuf_loader_get_pixbuf", &g_layer.loaderGetPixbuf);
    all &= resolve(p, pn, "gdk_pixbuf_get_width", &g_layer.getWidth);
    all &= resolve(p, pn, "gdk_pixbuf_get_height", &g_layer.getHeight);
    all &= resolve(p, pn, "gdk_pixbuf_get_colorspace", &g_layer.getColorspace);
    all &= resolve(p, pn, "gdk_pixbuf_get_n_channels", &g_layer.getNChannels);
    all &= resolve(p, pn, "gdk_pixbuf_get_bits_per_sample", &g_layer.getBitsPerSample);
    all &= resolve(p, pn, "gdk_pixbuf_get_has_alpha", &g_layer.getHasAlpha);
    all &= resolve(p, pn, "gdk_pixbuf_get_rowstride", &g_layer.getRowstride);
    all &= resolve(p, pn, "gdk_pixbuf_get_pixels", &g_layer.getPixels);
    all &= resolve(p, pn, "gdk_pixbuf_loader_get_format", &g_layer.loaderGetFormat);
    all &= resolve(p, pn, "gdk_pixbuf_format_get_description", &g_layer.formatGetDescription);
    all &= resolve(g_layer.gobjectBase, "gobject_base", "g_type_init", &g_layer.typeInit);
    all &= resolve(g_layer.gobjectBase, "gobject_base", "g_object_unref", &g_layer.objectUnref);
    // Looked up without a warning: a library without them loads nothing, as one without a function
    // of the table above.
    g_layer.loaderSetSize = reinterpret_cast<LoaderSetSizeFn>(dlsym(p, "gdk_pixbuf_loader_set_size"));
    g_layer.signalConnect = reinterpret_cast<SignalConnectFn>(dlsym(g_layer.gobjectBase, "g_signal_connect_data"));
    all &= g_layer.loaderSetSize && g_layer.signalConnect;
    g_layer.complete = all;
    return 1;
}

void fmt_UnloadPixbufLibrary()
{
    if (g_layer.pixbufBase)
        dlclose(g_layer.pixbufBase);
    if (g_layer.gobjectBase)
        dlclose(g_layer.gobjectBase);
    g_layer = PixbufLayer{};
}

void fmt_ShutdownPixbufLoader()
{
    g_pending = 0;
    fmt_UnloadPixbufLibrary();
}

int32_t fmt_LoadPixbufImage(FileHandle *file, const char *adapter, UserTag *userTags, uint32_t flags, void **pixels,
                            uint32_t **palette, int32_t *width, int32_t *height, uint32_t *depth, uint32_t *hasAlpha,
                            char *formatName)
{
    if (pixels)
        *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    if (g_pending) {
        g_pending = 0;
        // The loader runs only with every function present: a partial library is refused whole,
        // so no load can reach a missing function.
        g_pixbufAvailable = fmt_LoadPixbufLibrary() && g_layer.complete ? 1 : 0;
    }
    if (!g_pixbufAvailable || !g_layer.complete)
        return ERR_LOADPICTURE2;
    if (!g_typeSystemReady) {
        g_layer.typeInit();
        g_typeSystemReady = 1;
    }
    // gdk-pixbuf's limits are not ours: a header of a format the built-in readers know is held
    // to their limits before the library sees a byte.
    uint32_t format = IMGFMT_UNKNOWN;
    file_Seek(file, 0, SEEK_BEGINNING);
    int32_t err = fmt_CheckImageLimits(file, &format);
    if (err)
        return err;
    void *data = nullptr;
    uint32_t size = 0;
    err = file_LoadFile(nullptr, adapter, userTags, file, &data, &size, 1, 0);
    if (err)
        return err;
    void *loader = g_layer.loaderNew();
    // The decoders of these formats report each row they write, and a file of theirs cut short
    // is broken for the built-in readers too. Others report frames or parts of rows; a cut GIF
    // fails its close by itself, and a cut BMP reads as a whole picture with blank rows, as the
    // built-in reader reads it.
    const bool trackRows = format == IMGFMT_PNG || format == IMGFMT_JPEG || format == IMGFMT_TIFF;
    LoadWatch watch{false, false, trackRows, 0, nullptr};
    auto finish = [&](int32_t code) {
        if (loader)
            g_layer.objectUnref(loader);
        os_Free(watch.rowsSeen);
        os_Free(data);
        return code;
    };
    if (!loader)
        return finish(ERR_LOADPICTURE2);
    // Formats the header test does not know are held to the limit when their decoder announces
    // the size, before it allocates the picture.
    g_layer.signalConnect(loader, "size-prepared", reinterpret_cast<SignalCallback>(onSizePrepared), &watch, nullptr,
                          0);
    g_layer.signalConnect(loader, "area-updated", reinterpret_cast<SignalCallback>(onAreaUpdated), &watch, nullptr,
                          0);
    // The loader keeps its own copy of what it still needs; both calls must succeed, and close
    // runs even after a failed write so the loader lets go of its decoder.
    const int wrote = g_layer.loaderWrite(loader, static_cast<const uint8_t *>(data), size, nullptr);
    const int closed = g_layer.loaderClose(loader, nullptr);
    if (watch.refused)
        return finish(ERR_LOADPICTURE2);
    if (watch.failed)
        return finish(ERR_MEM);
    if (!wrote || !closed)
        return finish(ERR_LOADPICTURE2);
    void *pixbuf = g_layer.loaderGetPixbuf(loader);
    if (!pixbuf)
        return finish(ERR_LOADPICTURE2);
    // A file that ends early leaves rows the decoder never wrote: that is a broken file, as the
    // built-in readers have it, and not a picture.
    if (watch.rowsSeen && (g_layer.getHeight(pixbuf) != watch.height || !allRowsSeen(watch)))
        return finish(ERR_LOADPICTURE2);
    const int channels = g_layer.getNChannels(pixbuf);
    if (g_layer.getColorspace(pixbuf) != 0 || (channels != 3 && channels != 4) ||
        g_layer.getBitsPerSample(pixbuf) != 8)
        return finish(ERR_LOADPICTURE2);
    if (flags & FMTREAD_PENS)
        return finish(ERR_NOPALETTE);
    const int w = g_layer.getWidth(pixbuf);
    const int h = g_layer.getHeight(pixbuf);
    const uint32_t alpha = g_layer.getHasAlpha(pixbuf) ? 1 : 0;
    if (w < 1 || h < 1 || !fmt_PixelCountAllowed(static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
        return finish(ERR_LOADPICTURE2);
    uint32_t *words = nullptr;
    if (!(flags & FMTREAD_PROBE)) {
        const int stride = g_layer.getRowstride(pixbuf);
        const uint8_t *src = g_layer.getPixels(pixbuf);
        // The last row may end right after its pixels, short of a whole stride.
        if (!src || stride < w * channels)
            return finish(ERR_LOADPICTURE2);
        words = static_cast<uint32_t *>(os_Alloc(static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 4), 0));
        if (!words)
            return finish(ERR_MEM);
        for (int y = 0; y < h; ++y) {
            const uint8_t *row = src + static_cast<size_t>(y) * stride;
            uint32_t *out = words + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x, row += channels) {
                uint32_t v = (uint32_t{row[0]} << 16) | (uint32_t{row[1]} << 8) | row[2];
                if (channels == 4 && alpha)
                    v |= uint32_t{row[3]} << 24;
                out[x] = v;
            }
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (depth)
        *depth = channels == 4 ? 32 : 24;
    if (hasAlpha)
        *hasAlpha = alpha;
    if (pixels)
        *pixels = words;
    else
        os_Free(words);
    if (formatName) {
        void *format = g_layer.loaderGetFormat(loader);
        const char *description = format ? g_layer.formatGetDescription(format) : nullptr;
        std::strncpy(g_nameBuffer, description ? description : "GDK image", kNameBufferSize - 1);
        g_nameBuffer[kNameBufferSize - 1] = 0;
        // The description is a new string of GLib's; the name buffer keeps the copy.
        if (description) {
            auto gfree = reinterpret_cast<FreeFn>(dlsym(g_layer.gobjectBase, "g_free"));
            if (gfree)
                gfree(const_cast<char *>(description));
        }
        std::memcpy(formatName, g_nameBuffer, FMT_FORMATNAME_SIZE - 1);
        formatName[FMT_FORMATNAME_SIZE - 1] = 0;
    }
    return finish(0);
}

void *fmt_NativePixels(void *buffer)
{
    return buffer;
}

void fmt_FreeNativePixels(void *buffer)
{
    os_Free(buffer);
}
