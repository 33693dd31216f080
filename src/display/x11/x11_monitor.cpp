// Monitors of an X screen (XRandR CRTCs, else the whole screen), the screen modes of a monitor
// (XRandR, else XF86VidMode), switching a monitor's mode and back, and reading the desktop.
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

X11Window *record(DisplayRecord *d)
{
    return x11_WindowOf(d);
}

// The window's connection while it has one, else the connection of the display's server.
X11Connection *connectionOf(DisplayRecord *d)
{
    X11Window *w = record(d);
    // A window record alone is not enough: its connection is used only while the window itself
    // exists. In other cases the server name decides, and a missing record passes NULL as that
    // name.
    if (w && w->connection && w->display)
        return w->connection;
    X11Connection *c = nullptr;
    if (x11_OpenConnection(d ? d->xServer : nullptr, &c))
        return nullptr;
    return c;
}

int32_t refreshOf(const XRRModeInfo &m)
{
    return x11_ModeRefresh(m.dotClock, m.hTotal, m.vTotal);
}

// The result points into res, so it is valid only until the resources are freed. NULL means that
// the server's mode list lacks the id.
const XRRModeInfo *findMode(const XRRScreenResources *res, RRMode id)
{
    for (int i = 0; i < res->nmode; i++)
        if (res->modes[i].id == id)
            return &res->modes[i];
    return nullptr;
}

// Whether an output counts as a monitor: x11_GetMonitors lists exactly these, in the server's
// order of outputs.
bool isMonitor(const XRROutputInfo *out)
{
    // An output of unknown connection state still counts; one that is plugged in but driven by no
    // CRTC does not. Two outputs that mirror one CRTC count as two monitors.
    return out->connection != RR_Disconnected && out->crtc;
}

// The output that is the given monitor (free it with XRRFreeOutputInfo), NULL when there is
// none. Monitors are numbered by output, not by CRTC: the server may drive the first output
// from any of its CRTCs.
XRROutputInfo *monitorOutput(Display *dpy, XRRScreenResources *res, int32_t monitor)
{
    const X11Extensions *e = x11_GetExtensions();
    int32_t seen = 0;
    // A negative number never enters the loop and so finds nothing.
    for (int i = 0; monitor >= 0 && i < res->noutput; i++) {
        auto *out = static_cast<XRROutputInfo *>(e->XRRGetOutputInfo(dpy, res, res->outputs[i]));
        if (!out)
            continue;
        // The counter moves only for outputs that pass isMonitor. With outputs lit, unplugged,
        // lit, monitor 1 is the third output: seen is 0 at the first and 1 at the third. The match
        // is returned unfreed, and the others are released below.
        if (isMonitor(out) && seen++ == monitor)
            return out;
        e->XRRFreeOutputInfo(out);
    }
    return nullptr;
}

// The XRandR modes of the display's monitor; without an array only their count.
int32_t randrModes(X11Connection *c, int32_t monitor, ScreenModeEntry *array)
{
    const X11Extensions *e = x11_GetExtensions();
    auto *res = static_cast<XRRScreenResources *>(e->XRRGetScreenResources(c->display, c->root));
    if (!res)
        return 0;
    int32_t count = 0;
    if (XRROutputInfo *out = monitorOutput(c->display, res, monitor)) {
        auto *crtc = static_cast<XRRCrtcInfo *>(e->XRRGetCrtcInfo(c->display, res, out->crtc));
        // The mode in use is copied out so that the CRTC record can go at once; None matches no
        // listed mode, so nothing is then marked current.
        const RRMode inUse = crtc ? crtc->mode : None;
        if (crtc)
            e->XRRFreeCrtcInfo(crtc);
        if (!array) {
            // This is an upper bound, since modes that share a size are counted separately here
            // but merged when the array is filled. A caller sizes its array by it and then goes by
            // the count of the second call.
            count = out->nmode;
        } else {
            for (int i = 0; i < out->nmode; i++) {
                const XRRModeInfo *m = findMode(res, out->modes[i]);
                if (!m)
                    continue;  // the server lists every mode an output names
                int32_t refresh = refreshOf(*m);
                uint32_t current = out->modes[i] == inUse ? 1 : 0;
                ScreenModeEntry *same = nullptr;
                for (int32_t k = 0; k < count; k++)
                    if (array[k].width == int32_t(m->width) && array[k].height == int32_t(m->height))
                        same = &array[k];
                if (same) {
                    // One entry is kept for each size, the one whose refresh lies nearest to 60.
                    // For 1920x1080 at 75, 60 and 50 the distances are 15, 0 and 10: the second
                    // replaces the first and the third is dropped. On a tie the earlier mode
                    // stays. Refresh, current flag and mode id change together, so that they
                    // describe the same mode.
                    if (std::abs(60 - refresh) < std::abs(60 - same->refresh)) {
                        same->refresh = refresh;
                        same->current = current;
                        same->modeId = out->modes[i];
                    }
                } else {
                    array[count++] =
                        ScreenModeEntry{int32_t(m->width), int32_t(m->height), refresh, current, out->modes[i]};
                }
            }
        }
        e->XRRFreeOutputInfo(out);
    }
    e->XRRFreeScreenResources(res);
    return count;
}

// libXxf86vm is opened here, at the first question only it can answer.
bool vidModeReady(X11Connection *c)
{
    const X11Extensions *e = x11_VidModeExtension();
    if (!e->xvidmode || !e->XF86VidModeQueryExtension || !e->XF86VidModeGetAllModeLines)
        return false;
    // Only a positive answer is remembered; after a failed query the next call asks the server
    // again.
    if (!c->vidModePresent) {
        int ev = 0, err = 0;
        if (!e->XF86VidModeQueryExtension(c->display, &ev, &err))
            return false;
        c->vidModePresent = 1;
    }
    return true;
}

// The fallback list for servers where XRandR gives no modes. The count without an array again
// includes repeated sizes, which the filling pass drops.
int32_t vidModeModes(X11Connection *c, ScreenModeEntry *array)
{
    if (!vidModeReady(c))
        return 0;
    const X11Extensions *e = x11_GetExtensions();
    int n = 0;
    XF86VidModeModeInfo **lines = nullptr;
    if (!e->XF86VidModeGetAllModeLines(c->display, c->screen, &n, reinterpret_cast<void ***>(&lines)) || !lines)
        return 0;
    int32_t count = 0;
    if (!array) {
        count = n;
    } else {
        for (int i = 0; i < n; i++) {
            bool known = false;
            for (int32_t k = 0; k < count; k++)
                if (array[k].width == lines[i]->hdisplay && array[k].height == lines[i]->vdisplay)
                    known = true;
            // Refresh, current flag and mode id are all 0 here: an entry from this path carries a
            // size only and has no XRandR mode behind it.
            if (!known)
                array[count++] = ScreenModeEntry{lines[i]->hdisplay, lines[i]->vdisplay, 0, 0, 0};
        }
    }
    XFree(lines);
    return count;
}

}  // namespace

// Whole frames per second, rounded down: 148500000 / (2200 * 1125) gives 60, while 148351648 over
// the same totals is 59.94 and gives 59. The totals are widened before the multiplication so that
// their product cannot overflow, and a zero total answers 0 instead of dividing by it.
int32_t x11_ModeRefresh(unsigned long dotClock, unsigned hTotal, unsigned vTotal)
{
    if (hTotal == 0 || vTotal == 0)
        return 0;
    return int32_t(uint64_t(dotClock) / (uint64_t(hTotal) * uint64_t(vTotal)));
}

// Lists the monitors in output order, the numbering that monitorOutput uses for
// DisplayRecord::monitor. The caller owns the list and releases it with x11_FreeMonitors. NULL
// means no connection or no memory, since a screen without usable XRandR data still gives one
// node.
MonitorNode *x11_GetMonitors(DisplayRecord *d)
{
    X11Connection *c = connectionOf(d);
    if (!c)
        return nullptr;
    const X11Extensions *e = x11_GetExtensions();
    // The tail pointer appends each node at the end; putting nodes in front would reverse the
    // monitor numbers.
    MonitorNode *head = nullptr, **tail = &head;
    bool failed = false;
    if (x11_CheckRandR(c)) {
        // The "Current" request returns what the server already knows and does not probe the
        // hardware for changes, which can be slow. The mode functions below use the probing
        // request.
        auto *res = static_cast<XRRScreenResources *>(e->XRRGetScreenResourcesCurrent(c->display, c->root));
        for (int i = 0; res && i < res->noutput && !failed; i++) {
            auto *out = static_cast<XRROutputInfo *>(e->XRRGetOutputInfo(c->display, res, res->outputs[i]));
            if (!out)
                continue;
            if (isMonitor(out)) {
                auto *crtc = static_cast<XRRCrtcInfo *>(e->XRRGetCrtcInfo(c->display, res, out->crtc));
                if (crtc) {
                    auto *n = static_cast<MonitorNode *>(os_Alloc(sizeof(MonitorNode), 1));
                    if (!n) {
                        // The flag ends the loop through its condition, so the CRTC, the output
                        // and the resources of this round are still freed before the partial list
                        // is given up.
                        failed = true;
                    } else {
                        *n = MonitorNode{nullptr, crtc->x, crtc->y, int32_t(crtc->width), int32_t(crtc->height)};
                        *tail = n;
                        tail = &n->next;
                    }
                    e->XRRFreeCrtcInfo(crtc);
                }
            }
            e->XRRFreeOutputInfo(out);
        }
        if (res)
            e->XRRFreeScreenResources(res);
    }
    if (failed) {
        x11_FreeMonitors(head);
        return nullptr;
    }
    // Without XRandR, or when it yielded no monitor, the whole screen stands in as the single
    // monitor.
    if (!head) {
        head = static_cast<MonitorNode *>(os_Alloc(sizeof(MonitorNode), 1));
        if (!head)
            return nullptr;
        head->width = DisplayWidth(c->display, c->screen);
        head->height = DisplayHeight(c->display, c->screen);
    }
    // The display library's attribute queries read the connection's copy.
    int32_t k = 0;
    // The copy stops at X11_MAXMONITORS, but the returned list keeps all its nodes.
    for (MonitorNode *n = head; n && k < X11_MAXMONITORS; n = n->next, k++)
        c->monitors.monitors[k] = DisplayMonitor{n->x, n->y, n->width, n->height};
    c->monitors.count = k;
    return head;
}

void x11_FreeMonitors(MonitorNode *list)
{
    while (list) {
        // The link is read before the node that holds it is freed.
        MonitorNode *next = list->next;
        os_Free(list);
        list = next;
    }
}

// Fills the array, or only counts when it is NULL. XF86VidMode is asked only when XRandR gave
// nothing, so one result never mixes entries of both.
int32_t x11_GetScreenModes(DisplayRecord *d, ScreenModeEntry *array)
{
    X11Connection *c = connectionOf(d);
    if (!c)
        return 0;
    int32_t count = 0;
    if (x11_CheckRandR(c))
        count = randrModes(c, d ? d->monitor : 0, array);
    if (count == 0)
        count = vidModeModes(c, array);
    return count;
}

// Sizes are width, height pairs; the answer is an index into them, or -1 when no size holds the
// request. A later size replaces the choice only if it is no larger in either direction and
// differs in one. For 1000x700 among 1920x1080, 1280x720 and 1024x768 the second wins: 1024x768 is
// narrower but taller than 720. The order of the list therefore matters, and of equal sizes the
// first is taken.
int32_t x11_ChooseMode(const int32_t *sizes, int32_t count, int32_t width, int32_t height)
{
    int32_t bestWidth = 100000, bestHeight = 100000, choice = -1;
    for (int32_t i = 0; i < count; i++) {
        int32_t w = sizes[2 * i], h = sizes[2 * i + 1];
        if (w >= width && h >= height && w <= bestWidth && h <= bestHeight && (w != bestWidth || h != bestHeight)) {
            choice = i;
            bestWidth = w;
            bestHeight = h;
        }
    }
    return choice;
}

// Picks a mode that holds the requested size, first through XRandR and then through XF86VidMode,
// and returns 0 or an error code. The mode to go back to is kept in the window record for
// x11_RestoreScreenMode.
int32_t x11_SwitchScreenMode(DisplayRecord *d, int32_t width, int32_t height)
{
    X11Window *w = record(d);
    if (!w)
        return ERR_MEM;
    // When the record says that a mode switch is already in force, the mode in use is the player's
    // own; saving it would overwrite the desktop's mode.
    const uint32_t save = d->fullscreenModeSwitch ? 0 : 1;
    X11Connection *c = nullptr;
    if (int32_t err = x11_OpenConnection(d->xServer, &c))
        return err;
    // Stored in the window so that x11_SetCrtcMode and the later restore work over this same
    // connection.
    w->connection = c;
    const X11Extensions *e = x11_GetExtensions();

    if (x11_CheckRandR(c)) {
        int32_t count = x11_GetScreenModes(d, nullptr);
        if (count == 0)
            return ERR_NODISPMODES;
        std::vector<ScreenModeEntry> modes;
        std::vector<int32_t> sizes;
        try {
            modes.resize(size_t(count));
        } catch (const std::bad_alloc &) {
            return ERR_MEM;
        }
        int32_t filled = x11_GetScreenModes(d, modes.data());
        if (filled < 1)
            return ERR_SCREEN;
        // Only the filled entries are copied, as the counting pass may have promised more. Index i
        // of the pairs stays index i of modes, which is how the choice finds its mode id below.
        for (int32_t i = 0; i < filled; i++) {
            sizes.push_back(modes[size_t(i)].width);
            sizes.push_back(modes[size_t(i)].height);
        }
        int32_t choice = x11_ChooseMode(sizes.data(), filled, width, height);
        if (choice < 0)
            return ERR_SCREEN;
        // A refused XRandR switch is not an error yet: control falls through to XF86VidMode.
        if (x11_SetCrtcMode(d, modes[size_t(choice)].modeId, save))
            return 0;
    }

    // The readiness check has to come first, because it is what opens the library; the two entry
    // points are looked at only after it.
    if (!vidModeReady(c) || !e->XF86VidModeSwitchToMode || !e->XF86VidModeSetViewPort)
        return ERR_XF86VIDMODEEXT;
    int n = 0;
    XF86VidModeModeInfo **lines = nullptr;
    if (!e->XF86VidModeGetAllModeLines(c->display, c->screen, &n, reinterpret_cast<void ***>(&lines)) || !lines)
        return ERR_SCREEN;
    if (n < 1) {
        XFree(lines);
        return ERR_SCREEN;
    }
    std::vector<int32_t> sizes;
    for (int i = 0; i < n; i++) {
        sizes.push_back(lines[i]->hdisplay);
        sizes.push_back(lines[i]->vdisplay);
    }
    int32_t choice = x11_ChooseMode(sizes.data(), n, width, height);
    if (choice < 0) {
        XFree(lines);
        return ERR_SCREEN;
    }
    if (save) {
        // The first mode line of the list is the one in use. It is copied by value because the
        // list is freed before this function returns.
        w->savedModeLine = *lines[0];
        // The private words live in a block of their own that the list's release does not own;
        // the copy never points at them.
        w->savedModeLine.privsize = 0;
        w->savedModeLine.c_private = nullptr;
    }
    // The chosen line lies inside the list, so the list is released only after the switch. The
    // viewport then goes to the origin, so that the smaller mode shows the top left corner of the
    // screen.
    e->XF86VidModeSwitchToMode(c->display, c->screen, lines[choice]);
    e->XF86VidModeSetViewPort(c->display, c->screen, 0, 0);
    // Nothing here waits for a reply, so without the flush the requests could stay in Xlib's
    // buffer.
    XFlush(c->display);
    XFree(lines);
    return 0;
}

// Returns 1 when the mode was set and 0 on any failure. Only the mode changes: position, rotation
// and outputs are passed back as the server reported them.
int32_t x11_SetCrtcMode(DisplayRecord *d, unsigned long modeId, uint32_t save)
{
    X11Window *w = record(d);
    X11Connection *c = w && w->connection ? w->connection : connectionOf(d);
    if (!c || !x11_CheckRandR(c))
        return 0;
    const X11Extensions *e = x11_GetExtensions();
    auto *res = static_cast<XRRScreenResources *>(e->XRRGetScreenResources(c->display, c->root));
    if (!res)
        return 0;
    int32_t set = 0;
    if (XRROutputInfo *out = monitorOutput(c->display, res, d ? d->monitor : 0)) {
        // The id is copied because the output record that holds it is freed on the next line.
        const RRCrtc id = out->crtc;
        e->XRRFreeOutputInfo(out);
        auto *crtc = static_cast<XRRCrtcInfo *>(e->XRRGetCrtcInfo(c->display, res, id));
        // A CRTC without outputs cannot be given a mode, so the request is not made.
        if (crtc && crtc->noutput > 0) {
            RRMode before = crtc->mode;
            // A mode larger than the screen is refused with BadMatch, and a stale configuration
            // time with a failed status: either leaves the CRTC as it was.
            x11_BeginErrorTrap(c->display);
            int status = e->XRRSetCrtcConfig(c->display, res, id, CurrentTime, crtc->x, crtc->y, modeId,
                                             crtc->rotation, crtc->outputs, crtc->noutput);
            int32_t xerr = x11_EndErrorTrap(c->display);
            if (xerr == 0 && status == RRSetConfigSuccess) {
                set = 1;
                // The old mode is recorded only after a successful switch; a refused one leaves an
                // earlier saved mode untouched.
                if (save && w)
                    w->savedCrtcMode = before;
            }
        }
        if (crtc)
            e->XRRFreeCrtcInfo(crtc);
    }
    e->XRRFreeScreenResources(res);
    return set;
}

// Goes back by the route that has something saved, XRandR first. Its answer is 0 even when nothing
// could be restored.
int32_t x11_RestoreScreenMode(DisplayRecord *d)
{
    X11Window *w = record(d);
    if (!w)
        return 0;
    X11Connection *c = w->connection ? w->connection : connectionOf(d);
    if (!c)
        return 0;
    // Save is 0 here, so that going back does not record the player's mode as the one to return
    // to. If XRandR refuses, the saved mode line is tried.
    if (x11_CheckRandR(c) && w->savedCrtcMode && x11_SetCrtcMode(d, w->savedCrtcMode, 0))
        return 0;
    const X11Extensions *e = x11_GetExtensions();
    // Without a saved mode line there is nothing to go back to.
    if (e->xvidmode && e->XF86VidModeSwitchToMode && e->XF86VidModeSetViewPort && w->savedModeLine.hdisplay) {
        e->XF86VidModeSwitchToMode(c->display, c->screen, &w->savedModeLine);
        e->XF86VidModeSetViewPort(c->display, c->screen, 0, 0);
        XFlush(c->display);
    }
    return 0;
}

// Returns a new bitmap of the full requested size, with zeros where the rectangle leaves the root
// window. The result is NULL for an empty size, a rectangle wholly off the root, or a failed read
// or allocation.
EngineBitmap *x11_GrabDesktop(DisplayRecord *d, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    Display *dpy = nullptr;
    Display *temporary = nullptr;
    int screen = 0;
    int32_t serverFormat = -1;
    if (!gfx_GetDisplayAdapter()) {
        X11Connection *c = connectionOf(d);
        if (!c)
            return nullptr;
        dpy = c->display;
        screen = c->screen;
        serverFormat = c->pixelFormat;
    } else {
        // With a display adapter installed the desktop is read over a connection opened just for
        // this call, to the default server. No pixel format is known for it, so serverFormat keeps
        // its -1.
        temporary = XOpenDisplay(nullptr);
        if (!temporary)
            return nullptr;
        dpy = temporary;
        screen = DefaultScreen(dpy);
    }
    const int depth = DefaultDepth(dpy, screen);
    // Only the part on the root can be read; asking for more is a protocol error.
    const int32_t rootWidth = DisplayWidth(dpy, screen), rootHeight = DisplayHeight(dpy, screen);
    // The edges are computed in 64 bits, since x + width may exceed the 32-bit range. For x = -10
    // and width = 100, left is 0 and right is 90.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + width, rootWidth);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + height, rootHeight);
    EngineBitmap *bitmap = nullptr;
    XImage *image = nullptr;
    if (right > left && bottom > top) {
        // XGetImage can still be refused by the server, and Xlib's default error handler would end
        // the process; with the trap the failure shows up as a NULL image.
        x11_BeginErrorTrap(dpy);
        image = XGetImage(dpy, RootWindow(dpy, screen), int(left), int(top), unsigned(right - left),
                          unsigned(bottom - top), AllPlanes, ZPixmap);
        x11_EndErrorTrap(dpy);
    }
    if (image)
        bitmap = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    PixelAccess access{};
    if (bitmap && !gfx_BeginPixelAccess(bitmap, 0, &access)) {
        // The bitmap is dropped but the function goes on, so that the image and the temporary
        // connection are still released at the end.
        gfx_FreePixelBitmap(bitmap);
        bitmap = nullptr;
    }
    if (bitmap) {
        const int srcBytes = depth == 16 ? 2 : 4;
        const int dstBytes = access.bytesPerPixel;
        const bool sameLayout = access.format == serverFormat && dstBytes == srcBytes;
        const bool hostLsb = [] {
            uint16_t probe = 1;
            return *reinterpret_cast<uint8_t *>(&probe) == 1;
        }();
        // Pixels arrive in the byte order that the image names, which need not be this machine's.
        const bool swap = (image->byte_order == LSBFirst) != hostLsb;
        // Rows are cleared one at a time because pixelsPerRow, the distance between them, may be
        // larger than the width.
        for (int32_t row = 0; row < height; row++)
            std::memset(access.pixels + size_t(row) * size_t(access.pixelsPerRow) * size_t(dstBytes), 0,
                        size_t(width) * size_t(dstBytes));
        for (int64_t sy = 0; sy < bottom - top; sy++) {
            const auto *src = reinterpret_cast<const uint8_t *>(image->data) + size_t(sy) * size_t(image->bytes_per_line);
            // Skips the part of the request that lies off the root: with x = -10, left - x is 10,
            // so the copied pixels start in column 10 of the bitmap.
            uint8_t *dst = access.pixels + (size_t(top - y + sy) * size_t(access.pixelsPerRow) + size_t(left - x)) *
                                               size_t(dstBytes);
            const int64_t count = right - left;
            if (sameLayout) {
                std::memcpy(dst, src, size_t(count) * size_t(srcBytes));
                continue;
            }
            for (int64_t i = 0; i < count; i++) {
                uint32_t rgb;
                if (srcBytes == 2) {
                    uint16_t p;
                    // Copied through memcpy because the address in the byte buffer need not be
                    // aligned for the type.
                    std::memcpy(&p, src + i * 2, 2);
                    if (swap)
                        p = uint16_t((p >> 8) | (p << 8));
                    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                    // The top bits of each channel are repeated in its low bits, so that the full
                    // range is reached: 31 becomes 248 | 7 = 255, where a plain shift would stop
                    // at 248.
                    rgb = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
                } else {
                    uint32_t p;
                    std::memcpy(&p, src + i * 4, 4);
                    if (swap)
                        p = __builtin_bswap32(p);
                    // The top byte holds no colour and may contain anything, so it is masked off.
                    rgb = p & 0xFFFFFF;
                }
                gfx_StorePixel(dst + i * dstBytes, access.format, gfx_PackColor(rgb, access.format, 0));
            }
        }
        gfx_EndPixelAccess(&access);
    }
    // This frees the pixel data along with the image structure.
    if (image)
        XDestroyImage(image);
    if (temporary)
        XCloseDisplay(temporary);
    return bitmap;
}
