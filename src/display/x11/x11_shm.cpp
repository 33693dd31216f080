// Shared-memory window output: one segment per connection that pictures are copied into and put
// from with XShmPutImage. The segment is marked for removal as soon as it exists (Linux keeps a
// removed segment attachable while someone holds it), so it goes away with the last of the player
// and the server to let go, whatever way the run ends: no segment outlives the process.
#include "display/x11/x11_shm.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/os/os.h"
#include "display/x11/x11_conn.h"

// Xlibint.h declares it among macros that collide with C++; this is its signature.
extern "C" int (*XESetCloseDisplay(Display *display, int extension, int (*proc)(Display *, XExtCodes *)))(
    Display *, XExtCodes *);

namespace {

// The segment grows to the largest part asked for, up to this; larger puts go in row bands.
constexpr uint64_t kMaxSegmentBytes = uint64_t(32) << 20;
constexpr uint64_t kSegmentStep = uint64_t(1) << 20;

struct ShmLibrary {
    bool tried;
    void *handle;
    Bool (*queryExtension)(Display *);
    Bool (*attach)(Display *, XShmSegmentInfo *);
    Bool (*detach)(Display *, XShmSegmentInfo *);
    Bool (*putImage)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned, Bool);
    int (*getEventBase)(Display *);
};

ShmLibrary g_lib{};

// What a connection can do with shared memory, made at its first put.
struct ShmConnection {
    ShmConnection *next;
    Display *display;
    bool usable;
    int completionType;
    XShmSegmentInfo segment;  // shmaddr NULL while none is held
    uint64_t capacity;
};

ShmConnection *g_connections = nullptr;
uint32_t g_enabled = 1;
uint32_t g_attachFault = 0;
X11ShmStats g_stats{};

bool loadLibrary()
{
    if (g_lib.tried)
        return g_lib.handle != nullptr;
    g_lib.tried = true;
    void *h = dlopen("libXext.so.6", RTLD_LAZY);
    if (!h)
        return false;
    g_lib.queryExtension = reinterpret_cast<decltype(g_lib.queryExtension)>(dlsym(h, "XShmQueryExtension"));
    g_lib.attach = reinterpret_cast<decltype(g_lib.attach)>(dlsym(h, "XShmAttach"));
    g_lib.detach = reinterpret_cast<decltype(g_lib.detach)>(dlsym(h, "XShmDetach"));
    g_lib.putImage = reinterpret_cast<decltype(g_lib.putImage)>(dlsym(h, "XShmPutImage"));
    g_lib.getEventBase = reinterpret_cast<decltype(g_lib.getEventBase)>(dlsym(h, "XShmGetEventBase"));
    if (!g_lib.queryExtension || !g_lib.attach || !g_lib.detach || !g_lib.putImage || !g_lib.getEventBase) {
        dlclose(h);
        g_lib = ShmLibrary{true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        return false;
    }
    g_lib.handle = h;
    return true;
}

// The server shares this machine's memory only over a Unix-domain socket; over TCP a segment id
// could name another machine's segment.
bool isLocal(Display *d)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(d), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    return address.ss_family == AF_UNIX;
}

// Lets go of the segment: the server first (while the connection works), then this process.
void dropSegment(ShmConnection *s, bool serverHasIt)
{
    if (!s->segment.shmaddr)
        return;
    if (serverHasIt)
        g_lib.detach(s->display, &s->segment);
    shmdt(s->segment.shmaddr);
    s->segment = XShmSegmentInfo{};
    s->segment.shmid = -1;
    s->capacity = 0;
    g_stats.segments--;
}

// Xlib closes the connection: the server drops what the client held, the mapping goes here.
int onCloseDisplay(Display *d, XExtCodes *)
{
    for (ShmConnection **link = &g_connections; *link; link = &(*link)->next) {
        ShmConnection *s = *link;
        if (s->display != d)
            continue;
        *link = s->next;
        dropSegment(s, false);
        s->~ShmConnection();
        os_Free(s);
        break;
    }
    return 0;
}

ShmConnection *connectionState(X11Window *w)
{
    Display *d = w->display;
    for (ShmConnection *s = g_connections; s; s = s->next)
        if (s->display == d)
            return s;
    void *mem = os_Alloc(sizeof(ShmConnection), 1);
    if (!mem)
        return nullptr;
    auto *s = new (mem) ShmConnection{};
    s->display = d;
    s->segment.shmid = -1;
    // The record goes with the connection, also when it says no: a later connection may get the
    // same address.
    XExtCodes *codes = XAddExtension(d);
    if (!codes) {
        os_Free(mem);
        return nullptr;
    }
    XESetCloseDisplay(d, codes->extension, onCloseDisplay);
    s->usable = loadLibrary() && isLocal(d) && g_lib.queryExtension(d);
    if (s->usable)
        s->completionType = g_lib.getEventBase(d) + ShmCompletion;
    s->next = g_connections;
    g_connections = s;
    return s;
}

// A segment of at least bytes attached on both sides; false turns the connection to the socket
// for good (a server that refuses one segment refuses them all).
bool ensureSegment(ShmConnection *s, uint64_t bytes)
{
    if (s->segment.shmaddr && s->capacity >= bytes)
        return true;
    dropSegment(s, true);
    const uint64_t size = std::min(kMaxSegmentBytes, (bytes + kSegmentStep - 1) / kSegmentStep * kSegmentStep);
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void *address = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void *>(-1))
        return false;
    s->segment.shmid = g_attachFault ? -1 : id;
    s->segment.shmaddr = static_cast<char *>(address);
    s->segment.readOnly = True;
    s->capacity = size;
    g_stats.segments++;
    x11_BeginErrorTrap(s->display);
    g_lib.attach(s->display, &s->segment);
    if (x11_EndErrorTrap(s->display) != 0) {
        // The server may still hold a resource id for the refused segment; the id is never used.
        g_stats.refusals++;
        dropSegment(s, false);
        s->usable = false;
        return false;
    }
    s->segment.shmid = id;
    return true;
}

struct CompletionMatch {
    int type;
    Drawable drawable;
};

Bool isCompletion(Display *, XEvent *event, XPointer arg)
{
    const auto *m = reinterpret_cast<const CompletionMatch *>(arg);
    return event->type == m->type && reinterpret_cast<XShmCompletionEvent *>(event)->drawable == m->drawable;
}

// Waits until the server has read the segment. Other events stay queued for the event pump; a
// server that goes away ends the wait (the I/O error marks the connection).
void waitForCompletion(X11Window *w, int type)
{
    CompletionMatch match{type, w->window};
    XEvent event;
    while (!XCheckIfEvent(w->display, &event, isCompletion, reinterpret_cast<XPointer>(&match))) {
        if (w->connection && w->connection->broken)
            return;
        pollfd p{ConnectionNumber(w->display), POLLIN, 0};
        if (poll(&p, 1, 1000) < 0 && errno != EINTR)
            return;
        if (p.revents & (POLLERR | POLLNVAL))
            return;
    }
}

}  // namespace

bool x11_ShmPutRows(X11Window *w, int32_t depth, int32_t pad, int byteOrder, const uint8_t *rows,
                    int64_t bytesPerRow, int32_t bytesPerPixel, int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    if (!g_enabled || !w || !w->display || width <= 0 || height <= 0)
        return false;
    if (w->connection && w->connection->broken)
        return false;
    ShmConnection *s = connectionState(w);
    if (!s || !s->usable)
        return false;
    // Rows in the segment are padded as the server reads a ZPixmap of that depth (its scanline
    // pad, not the image's: the server takes only the width from the request).
    int32_t serverPad = pad;
    int count = 0;
    if (XPixmapFormatValues *formats = XListPixmapFormats(w->display, &count)) {
        for (int i = 0; i < count; i++)
            if (formats[i].depth == depth)
                serverPad = formats[i].scanline_pad;
        XFree(formats);
    }
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    const int64_t padBytes = std::max(serverPad / 8, 1);
    const int64_t stride = (rowBytes + padBytes - 1) / padBytes * padBytes;
    const auto bandRows = int32_t(std::clamp<int64_t>(int64_t(kMaxSegmentBytes) / stride, 1, height));
    if (!ensureSegment(s, uint64_t(stride) * uint64_t(bandRows)))
        return false;
    const auto segmentRows = int32_t(std::min<int64_t>(int64_t(s->capacity) / stride, bandRows));
    XImage *image = XCreateImage(w->display, w->visual, unsigned(depth), ZPixmap, 0, s->segment.shmaddr,
                                 unsigned(width), unsigned(segmentRows), int(padBytes * 8), int(stride));
    if (!image)
        return false;
    if (byteOrder >= 0)
        image->byte_order = byteOrder;
    image->obdata = reinterpret_cast<char *>(&s->segment);
    for (int32_t done = 0; done < height && !(w->connection && w->connection->broken);) {
        const int32_t n = std::min(segmentRows, height - done);
        for (int32_t r = 0; r < n; r++)
            std::memcpy(s->segment.shmaddr + int64_t(r) * stride, rows + int64_t(done + r) * bytesPerRow,
                        size_t(rowBytes));
        image->height = n;
        g_lib.putImage(w->display, w->window, w->gc, image, 0, 0, dx, dy + done, unsigned(width), unsigned(n), True);
        XFlush(w->display);
        waitForCompletion(w, s->completionType);
        g_stats.puts++;
        done += n;
    }
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
    return true;
}

X11ShmStats x11_GetShmStats()
{
    return g_stats;
}

void x11_SetShmEnabled(uint32_t enabled)
{
    g_enabled = enabled ? 1 : 0;
}

void x11_SetShmAttachFault(uint32_t attachFault)
{
    g_attachFault = attachFault ? 1 : 0;
}
