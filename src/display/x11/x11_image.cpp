// Pictures into X11 windows: engine bitmaps wrapped in an XImage without converting wherever the
// bitmap already has the server's layout (on a local server with MIT-SHM the rows are copied into
// the connection's shared segment, which costs less than writing them into the socket), pen
// planes through their palette, alpha windows premultiplied by the window's own alpha, and the
// line, point and rectangle primitives. Large pictures go out in bands of rows.
#include "display/x11/x11_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_shm.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/pixel/gfx_pixel.h"
#include "video/vid_display.h"

namespace {

void (*g_putTrace)(DisplayRecord *, int32_t, int32_t, int32_t, int32_t) = nullptr;

X11Window *record(DisplayRecord *d)
{
    return d ? reinterpret_cast<X11Window *>(d->input.platformHandle) : nullptr;
}

// The window can take output: the display is open and its window and GC exist.
X11Window *drawable(DisplayRecord *d)
{
    if (!d || d->input.state != DISPSTATE_OPEN)
        return nullptr;
    X11Window *w = record(d);
    if (!w || !w->display || !w->window || !w->gc)
        return nullptr;
    return w;
}

constexpr int kHostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// A heap buffer released with its scope.
struct Buffer {
    void *data = nullptr;
    Buffer() = default;
    explicit Buffer(uint64_t bytes) { reset(bytes); }
    ~Buffer() { os_Free(data); }
    void reset(uint64_t bytes)
    {
        os_Free(data);
        data = bytes > 0 && bytes <= UINT32_MAX ? os_Alloc(uint32_t(bytes), 0) : nullptr;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

// Where the pixels of one put come from: 4-byte pixels of a PixelFormat with their row stride.
struct Source {
    const uint8_t *pixels;
    int32_t format;
    int32_t bytesPerPixel;
    int32_t pixelsPerRow;
    int32_t width, height;
    int32_t x, y;  // the rectangle's corner inside the source
};

// Cuts the rectangle to the source's size, moving the destination with it.
bool clipToSource(int32_t sourceWidth, int32_t sourceHeight, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy,
                  int32_t *width, int32_t *height)
{
    if (*sx < 0) {
        *dx -= *sx;
        *width += *sx;
        *sx = 0;
    }
    if (*sy < 0) {
        *dy -= *sy;
        *height += *sy;
        *sy = 0;
    }
    *width = int32_t(std::min<int64_t>(*width, int64_t(sourceWidth) - *sx));
    *height = int32_t(std::min<int64_t>(*height, int64_t(sourceHeight) - *sy));
    return *width > 0 && *height > 0;
}

// One row of the source as engine colours: the row itself when it is in the engine's layout,
// else converted into scratch.
const uint32_t *argbRow(const Source &s, int32_t row, uint32_t *scratch, int32_t width)
{
    if (s.format == PIXFMT_NATIVE && s.bytesPerPixel == 4)
        return reinterpret_cast<const uint32_t *>(s.pixels + (int64_t(s.y + row) * s.pixelsPerRow + s.x) * 4);
    gfx_LoadArgbPixels(s.pixels, scratch, Rect{s.x, s.y + row, width, 1}, s.pixelsPerRow, s.bytesPerPixel, s.format);
    return scratch;
}

void trace(DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (g_putTrace)
        g_putTrace(d, x, y, width, height);
}

// X addresses a window with 16-bit coordinates: nothing past this can be shown.
constexpr int32_t kMaxCoordinate = 32767;
// Xlib computes image offsets in int: each band of one XPutImage stays well below 2^31 bytes.
constexpr int64_t kBandBytes = int64_t(1) << 28;

// Puts the rectangle of an image over memory that belongs to someone else: through the
// connection's shared segment where it can take one, else with XPutImage in bands of rows, each
// wrapped in an image header of its own that gives the memory back before Xlib frees the header
// (it would free the data too).
void putWrapped(X11Window *w, DisplayRecord *d, int32_t depth, int32_t pad, int byteOrder, uint8_t *data,
                int32_t imageWidth, int32_t imageHeight, int32_t bytesPerRow, int32_t sx, int32_t sy, int32_t dx,
                int32_t dy, int32_t width, int32_t height)
{
    trace(d, dx, dy, width, height);
    if (dx < 0) {
        sx -= dx;
        width += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        height += dy;
        dy = 0;
    }
    width = std::min(width, kMaxCoordinate + 1 - dx);
    height = std::min(height, kMaxCoordinate + 1 - dy);
    width = std::min(width, imageWidth - sx);
    height = std::min(height, imageHeight - sy);
    if (width <= 0 || height <= 0)
        return;
    const int32_t bytesPerPixel = depth == 24 || depth == 32 ? 4 : 2;
    const uint8_t *first = data + int64_t(sy) * bytesPerRow + int64_t(sx) * bytesPerPixel;
    if (x11_ShmPutRows(w, depth, pad, byteOrder, first, bytesPerRow, bytesPerPixel, dx, dy, width, height))
        return;
    const auto bandRows = int32_t(std::clamp<int64_t>(kBandBytes / std::max(bytesPerRow, 1), 1, height));
    for (int32_t done = 0; done < height;) {
        const int32_t rows = std::min(bandRows, height - done);
        char *band = reinterpret_cast<char *>(data + int64_t(sy + done) * bytesPerRow);
        XImage *image = XCreateImage(w->display, w->visual, unsigned(depth), ZPixmap, 0, band, unsigned(imageWidth),
                                     unsigned(rows), pad, bytesPerRow);
        if (!image)
            break;
        if (byteOrder >= 0)
            image->byte_order = byteOrder;
        XPutImage(w->display, w->window, w->gc, image, sx, 0, dx, dy + done, unsigned(width), unsigned(rows));
        image->data = nullptr;
        XDestroyImage(image);
        done += rows;
    }
    XFlush(w->display);
}

// The opaque window: the source as it is when it has the server's layout, else the rectangle
// converted into that layout (16-bit screens, sources of another 32-bit order).
void putOpaque(X11Window *w, DisplayRecord *d, const Source &s, int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    const int32_t depth = w->depth;
    const int32_t pad = depth == 24 ? 32 : depth;
    const int32_t format = w->connection ? w->connection->pixelFormat : -1;
    if (format < 0)
        return;
    const bool wide = depth == 24 || depth == 32;
    if (wide && s.format == format && s.bytesPerPixel == 4) {
        putWrapped(w, d, depth, pad, -1, const_cast<uint8_t *>(s.pixels), s.width, s.height,
                   s.pixelsPerRow * s.bytesPerPixel, s.x, s.y, dx, dy, width, height);
        return;
    }
    const int32_t targetBytes = wide ? 4 : 2;
    const int32_t bytesPerRow = (width * targetBytes + 3) & ~3;
    Buffer converted(uint64_t(bytesPerRow) * uint64_t(height));
    Buffer scratch(uint64_t(width) * 4);
    if (!converted.data || !scratch.data)
        return;
    auto *out = static_cast<uint8_t *>(converted.data);
    for (int32_t row = 0; row < height; row++) {
        const uint32_t *colors = argbRow(s, row, static_cast<uint32_t *>(scratch.data), width);
        gfx_PackColorRow(colors, out + int64_t(row) * bytesPerRow, width, format, 0);
    }
    putWrapped(w, d, depth, pad, -1, out, width, height, bytesPerRow, 0, 0, dx, dy, width, height);
}

// The window with an alpha shape: the rectangle is composed into the window's compose bitmap
// with the colours premultiplied by the window's alpha (the source's own alpha is not used).
void putAlpha(X11Window *w, DisplayRecord *d, const Source &s, int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    PixelAccess compose{};
    if (!gfx_BeginPixelAccess(w->composeBitmap, 0, &compose))
        return;
    uint8_t *alpha = nullptr;
    int32_t alphaPerRow = 0;
    uintptr_t alphaToken = gfx_LockBitmap(w->alphaPlane, &alpha, &alphaPerRow, 0);
    if (!alphaToken || !alpha || compose.bytesPerPixel != 4) {
        if (alphaToken)
            gfx_UnlockBitmap(alphaToken);
        gfx_EndPixelAccess(&compose);
        return;
    }
    // Only the part of the rectangle that lies in the window is composed.
    Source src = s;
    if (dx < 0) {
        src.x -= dx;
        width += dx;
        dx = 0;
    }
    if (dy < 0) {
        src.y -= dy;
        height += dy;
        dy = 0;
    }
    width = int32_t(std::min<int64_t>(width, int64_t(compose.width) - dx));
    height = int32_t(std::min<int64_t>(height, int64_t(compose.height) - dy));
    Buffer scratch(uint64_t(std::max(width, 1)) * 4);
    if (width > 0 && height > 0 && scratch.data) {
        for (int32_t row = 0; row < height; row++) {
            const uint32_t *colors = argbRow(src, row, static_cast<uint32_t *>(scratch.data), width);
            const uint8_t *a = alpha + int64_t(dy + row) * alphaPerRow + dx;
            uint8_t *out = compose.pixels + (int64_t(dy + row) * compose.pixelsPerRow + dx) * 4;
            for (int32_t x = 0; x < width; x++) {
                const uint32_t c = colors[x], k = a[x];
                const uint32_t word = (k << 24) | ((((c >> 16) & 0xFF) * k / 255) << 16) |
                                      ((((c >> 8) & 0xFF) * k / 255) << 8) | ((c & 0xFF) * k / 255);
                const uint32_t value = compose.format == PIXFMT_NATIVE ? word : gfx_PackColor(word, compose.format, 1);
                std::memcpy(out + int64_t(x) * 4, &value, 4);
            }
        }
    }
    gfx_UnlockBitmap(alphaToken);
    if (width > 0 && height > 0 && scratch.data)
        putWrapped(w, d, 32, 32, compose.format == PIXFMT_NATIVE ? kHostByteOrder : -1, compose.pixels,
                   compose.width, compose.height, compose.pixelsPerRow * 4, dx, dy, dx, dy, width, height);
    gfx_EndPixelAccess(&compose);
}

// The pixel value of a colour under a visual: each channel's top bits into its mask.
unsigned long visualPixel(const Visual *visual, uint32_t color)
{
    if (!visual)
        return color & 0xFFFFFF;
    auto channel = [](uint32_t value, unsigned long mask) -> unsigned long {
        if (!mask)
            return 0;
        const int shift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        const unsigned long v = bits >= 8 ? (unsigned long)value << (bits - 8) : value >> (8 - bits);
        return (v << shift) & mask;
    };
    return channel((color >> 16) & 0xFF, visual->red_mask) | channel((color >> 8) & 0xFF, visual->green_mask) |
           channel(color & 0xFF, visual->blue_mask);
}

// The shared frame of the primitives: clip around the videos, draw, flush, release.
template <typename Draw>
void primitive(DisplayRecord *d, uint32_t color, Draw draw)
{
    X11Window *w = drawable(d);
    if (!w)
        return;
    Region clip = nullptr;
    x11_BuildClipRegion(d, &clip, 0);
    x11_SetForeground(w, color);
    draw(w, d->marginLeft, d->marginTop);
    XFlush(w->display);
    x11_ReleaseClipRegion(d, clip);
}

}  // namespace

void x11_SetPutTrace(void (*t)(DisplayRecord *, int32_t, int32_t, int32_t, int32_t))
{
    g_putTrace = t;
}

void x11_SetForeground(X11Window *w, uint32_t color)
{
    if (!w || !w->display || !w->gc)
        return;
    // A GC foreground is a pixel value, read through the visual's masks whatever the byte order.
    XSetForeground(w->display, w->gc, visualPixel(w->visual, color));
}

void x11_BuildClipRegion(DisplayRecord *d, Region *out, uint32_t flags)
{
    *out = nullptr;
    X11Window *w = record(d);
    VideoNode *videos = *vid_VideoListHead();
    if ((flags & 0x20) || !videos || !w || !w->display || !w->gc)
        return;
    Region clip = XCreateRegion();
    if (!clip)
        return;
    auto clamp16 = [](int64_t v) { return (unsigned short)std::clamp<int64_t>(v, 0, 65535); };
    auto short16 = [](int64_t v) { return short(std::clamp<int64_t>(v, -32768, 32767)); };
    XRectangle all{0, 0, clamp16(d->input.width), clamp16(d->input.height)};
    XUnionRectWithRegion(&all, clip, clip);
    bool applied = false;
    for (VideoNode *v = videos; v; v = v->next) {
        if (v->state < 1 || v->state > 4 || v->display != d || v->layer)
            continue;
        Region hole = XCreateRegion();
        if (!hole)
            continue;
        XRectangle r{short16(int64_t(v->x) + d->marginLeft), short16(int64_t(v->y) + d->marginTop),
                     clamp16(v->width), clamp16(v->height)};
        XUnionRectWithRegion(&r, hole, hole);
        XXorRegion(clip, hole, clip);
        XDestroyRegion(hole);
        applied = true;
    }
    if (!applied) {
        XDestroyRegion(clip);
        return;
    }
    XSetRegion(w->display, w->gc, clip);
    *out = clip;
}

void x11_ReleaseClipRegion(DisplayRecord *d, Region region)
{
    if (!region)
        return;
    X11Window *w = record(d);
    if (w && w->display && w->gc)
        XSetClipMask(w->display, w->gc, None);
    XDestroyRegion(region);
}

void x11_PutImage(EngineBitmap *bitmap, int32_t sx, int32_t sy, DisplayRecord *d, int32_t dx, int32_t dy,
                  int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t flags)
{
    X11Window *w = drawable(d);
    if (!w || w->moving || w->resizing || width <= 0 || height <= 0)
        return;
    if (w->alphaPlane && !w->composeBitmap)
        return;
    dx = int32_t(int64_t(dx) + d->marginLeft);
    dy = int32_t(int64_t(dy) + d->marginTop);

    Source src{};
    PixelAccess access{};
    Buffer penColors;
    if (pens) {
        if (!palette)
            return;
        const auto planeWidth = int32_t(gfx_GetBitmapAttr(pens, BMATTR_WIDTH));
        const auto planeHeight = int32_t(gfx_GetBitmapAttr(pens, BMATTR_HEIGHT));
        if (!clipToSource(planeWidth, planeHeight, &sx, &sy, &dx, &dy, &width, &height))
            return;
        penColors.reset(uint64_t(width) * uint64_t(height) * 4);
        if (!penColors.data)
            return;
        uint8_t *plane = nullptr;
        int32_t planePerRow = 0;
        uintptr_t token = gfx_LockBitmap(pens, &plane, &planePerRow, 0);
        if (!token || !plane) {
            if (token)
                gfx_UnlockBitmap(token);
            return;
        }
        auto *out = static_cast<uint32_t *>(penColors.data);
        for (int32_t y = 0; y < height; y++) {
            const uint8_t *row = plane + int64_t(sy + y) * planePerRow + sx;
            for (int32_t x = 0; x < width; x++)
                out[int64_t(y) * width + x] = palette[row[x]];
        }
        gfx_UnlockBitmap(token);
        src = Source{static_cast<uint8_t *>(penColors.data), PIXFMT_NATIVE, 4, width, width, height, 0, 0};
    } else {
        if (!bitmap || !gfx_BeginPixelAccess(bitmap, PIXACCESS_READONLY, &access))
            return;
        if (!access.pixels || access.bytesPerPixel != 4 ||
            !clipToSource(access.width, access.height, &sx, &sy, &dx, &dy, &width, &height)) {
            gfx_EndPixelAccess(&access);
            return;
        }
        src = Source{access.pixels, access.format, access.bytesPerPixel, access.pixelsPerRow, access.width,
                     access.height, sx, sy};
    }

    Region clip = nullptr;
    x11_BuildClipRegion(d, &clip, flags);
    if (w->alphaPlane)
        putAlpha(w, d, src, dx, dy, width, height);
    else
        putOpaque(w, d, src, dx, dy, width, height);
    x11_ReleaseClipRegion(d, clip);
    if (!pens)
        gfx_EndPixelAccess(&access);
}

void x11_DrawLine(DisplayRecord *d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    primitive(d, color, [&](X11Window *w, int32_t left, int32_t top) {
        XDrawLine(w->display, w->window, w->gc, x1 + left, y1 + top, x2 + left, y2 + top);
    });
}

void x11_DrawPoint(DisplayRecord *d, int32_t x, int32_t y, uint32_t color)
{
    primitive(d, color, [&](X11Window *w, int32_t left, int32_t top) {
        XDrawPoint(w->display, w->window, w->gc, x + left, y + top);
    });
}

void x11_FillRect(DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color)
{
    if (width <= 0 || height <= 0)
        return;
    primitive(d, color, [&](X11Window *w, int32_t left, int32_t top) {
        XFillRectangle(w->display, w->window, w->gc, x + left, y + top, unsigned(width), unsigned(height));
    });
}
