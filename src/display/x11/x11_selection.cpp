// The clipboard over ICCCM selections on "CLIPBOARD": the first open display window owns what the
// script puts there and serves other clients' requests, in one piece or, past one chunk,
// incrementally; reads ask the owner for its targets, then for the best text or picture type,
// and take the answer in one piece or incrementally. Pictures travel as PNG files' bytes.
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "display/desktop/clip.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_xfer.h"
#include "formats/image/fmt_png.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kDefaultIdleMs = 10000;
constexpr uint32_t kDefaultTotalMs = 120000;
constexpr uint32_t kDefaultMaxBytes = 256u << 20;

uint32_t g_idleMs = kDefaultIdleMs;
uint32_t g_totalMs = kDefaultTotalMs;
uint32_t g_maxBytes = kDefaultMaxBytes;
// Room of the incremental buffer (transferData); chunks are appended without copying all that
// came before each time.
uint32_t g_transferCapacity = 0;
// Raised by every answer that belongs to the read, so that the wait knows the owner is alive.
uint32_t g_answers = 0;

// Sending. Chunks stay well below every server's largest request, and below the 4 MB that some
// requestors (xsel) read of a property at most: data larger than one chunk goes incrementally.
constexpr uint32_t kDefaultChunkBytes = 256u << 10;
constexpr uint32_t kDefaultSendIdleMs = 10000;
uint32_t g_chunkBytes = kDefaultChunkBytes;
uint32_t g_sendIdleMs = kDefaultSendIdleMs;

// One incremental send in flight: the requestor takes a chunk by deleting its property. Several
// may run at once, to several requestors; they all read the owned data in place, so a new
// SetClipboard hands the old data over to the sends still reading it (orphan) and the last of
// them frees it.
struct Send {
    Display *display;
    X11Window *owner;
    Window requestor;
    Atom property;
    Atom type;
    const unsigned char *data;
    uint32_t length;
    uint32_t offset;
    // What this connection selected on the requestor's window before, given back at the end.
    long savedMask;
    bool orphan;
    TimeVal last;
};
std::vector<Send> g_sends;

X11Window *servingWindow()
{
    if (disp_GetDisplayAdapterPlugin())
        return nullptr;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *w = reinterpret_cast<X11Window *>(reinterpret_cast<DisplayRecord *>(n)->input.platformHandle);
        if (w && w->display && w->window)
            return w;
    }
    return nullptr;
}

void freeTransfer(X11Window *w)
{
    os_Free(w->transferData);
    w->transferData = nullptr;
    w->transferLength = 0;
    g_transferCapacity = 0;
}

void finishRead(X11Window *w, int32_t error)
{
    if (error && !w->transferError)
        w->transferError = error;
    w->transferReading = 0;
    w->transferIncr = 0;
}

char *copyBytes(const unsigned char *data, uint32_t size)
{
    auto *text = static_cast<char *>(os_Alloc(size + 1, 0));
    if (text) {
        if (size)
            std::memcpy(text, data, size);
        text[size] = 0;
    }
    return text;
}

// The PNG bytes through a temporary file and the built-in loaders into the record's bitmaps.
int32_t decodePicture(const unsigned char *data, uint32_t size, ClipboardData *out)
{
    char name[1024];
    if (os_MakeTempFileName(name, sizeof name) != 0)
        return ERR_CLIPREAD;
    FileHandle *fh = file_Open(name, FILEMODE_WRITE, nullptr, nullptr);
    if (!fh) {
        os_DeleteFile(name);
        err_SetStringArg(name);
        return ERR_WRITEFILE;
    }
    const uint32_t written = file_Write(fh, data, size);
    // The close writes what is still buffered: a failure there is a short write too.
    const int32_t closed = file_Close(fh);
    if (written != size || !closed) {
        os_DeleteFile(name);
        return ERR_WRITE;
    }
    ImageLoadOptions options{};
    options.flags = IMGLOAD_NOPLUGINS;
    ImageHandle *image = nullptr;
    int32_t width = 0, height = 0, perRow = 0;
    int32_t err = img_LoadImage(name, &options, &image, &width, &height, &perRow, nullptr);
    if (err) {
        os_DeleteFile(name);
        err_SetStringArg(name);
        return ERR_LOADPICTURE2;
    }
    os_DeleteFile(name);
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr;
    // The alpha channel takes the top byte of every pixel when the picture has one.
    err = img_CreateBitmaps(image, -1, width, height, perRow, options.hasAlpha ? 8 : 0, &pixels, &mask, &alpha);
    img_Release(image);
    if (err)
        return err;
    if (mask)
        gfx_FreeMask(mask);
    out->width = width;
    out->height = height;
    out->pixels = pixels;
    out->mask = nullptr;
    out->alpha = alpha;
    return 0;
}

void decode(X11Window *w, const unsigned char *data, uint32_t size)
{
    auto *out = static_cast<ClipboardData *>(w->transferResult);
    if (!out)
        return;
    int32_t err = 0;
    if (w->transferType == w->atomUtf8String) {
        if (chr_GetEncoding() == ENCODING_UTF8 || size == 0)
            out->text = copyBytes(data, size);
        else
            out->text = chr_Utf8ToLatin1Dup(reinterpret_cast<const char *>(data), size);
        if (!out->text)
            err = ERR_MEM;
    } else if (w->transferType == w->atomTextPlain) {
        out->text = copyBytes(data, size);
        if (!out->text)
            err = ERR_MEM;
    } else if (w->transferType == w->atomImagePng) {
        err = decodePicture(data, size, out);
    }
    if (err && !w->transferError)
        w->transferError = err;
}

// The owner's list of targets has come: the best type the player reads.
void takeTargets(X11Window *w, bool refused)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool utf8 = false, plain = false, png = false;
    if (!refused &&
        XGetWindowProperty(w->display, w->window, w->atomXclipOut, 0, 0x8000000, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Format-32 items come as longs, whatever the width of the host's long: count items,
        // not bytes.
        const auto *atoms = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; i++) {
            utf8 = utf8 || atoms[i] == w->atomUtf8String;
            plain = plain || atoms[i] == w->atomTextPlain;
            png = png || atoms[i] == w->atomImagePng;
        }
    }
    if (data)
        XFree(data);
    w->transferType = utf8 ? w->atomUtf8String : plain ? w->atomTextPlain : png ? w->atomImagePng : None;
    if (!w->transferResult || w->transferType == None) {
        finishRead(w, 0);
        return;
    }
    XConvertSelection(w->display, w->atomClipboard, w->transferType, w->atomXclipOut, w->window, CurrentTime);
    XFlush(w->display);
}

void takeData(X11Window *w, bool refused)
{
    uint32_t size = 0, isIncr = 0;
    unsigned char *data = refused ? nullptr : x11_ReadWindowProperty(w, w->atomXclipOut, &size, &isIncr);
    if (isIncr) {
        // Deleting the announcement asks the owner for the first chunk.
        freeTransfer(w);
        w->transferIncr = 1;
        XDeleteProperty(w->display, w->window, w->atomXclipOut);
        XFlush(w->display);
        return;
    }
    if (!data) {
        finishRead(w, ERR_CLIPREAD);
        return;
    }
    XDeleteProperty(w->display, w->window, w->atomXclipOut);
    XFlush(w->display);
    if (size > g_maxBytes)
        w->transferError = ERR_CLIPREAD;
    else
        decode(w, data, size);
    XFree(data);
    finishRead(w, 0);
}

void takeChunk(X11Window *w)
{
    uint32_t size = 0;
    unsigned char *data = x11_ReadWindowProperty(w, w->atomXclipOut, &size, nullptr);
    XDeleteProperty(w->display, w->window, w->atomXclipOut);
    XFlush(w->display);
    if (data && size) {
        const uint64_t need = uint64_t{w->transferLength} + size;
        int32_t err = 0;
        if (need > g_maxBytes) {
            err = ERR_CLIPREAD;
        } else if (need > g_transferCapacity) {
            uint64_t room = std::max<uint64_t>(need, uint64_t{g_transferCapacity} * 2);
            room = std::min<uint64_t>(room, g_maxBytes);
            auto *grown = static_cast<unsigned char *>(os_Alloc(static_cast<uint32_t>(room), 0));
            if (!grown) {
                err = ERR_MEM;
            } else {
                if (w->transferLength)
                    std::memcpy(grown, w->transferData, w->transferLength);
                os_Free(w->transferData);
                w->transferData = grown;
                g_transferCapacity = static_cast<uint32_t>(room);
            }
        }
        if (!err) {
            std::memcpy(static_cast<unsigned char *>(w->transferData) + w->transferLength, data, size);
            w->transferLength += size;
        }
        XFree(data);
        if (err) {
            freeTransfer(w);
            finishRead(w, err);
        }
        return;
    }
    if (data)
        XFree(data);
    // An empty chunk ends the transfer.
    decode(w, static_cast<const unsigned char *>(w->transferData), w->transferLength);
    freeTransfer(w);
    finishRead(w, 0);
}

int64_t msSince(const TimeVal &start)
{
    TimeVal now;
    os_GetTimeVal(&now);
    return (int64_t{now.sec} - start.sec) * 1000 + (int64_t{now.usec} - start.usec) / 1000;
}

// ---- incremental sends ----

// A connection that closed or broke takes no more requests: its sends end without a word.
bool liveDisplay(Display *dpy)
{
    for (X11Connection *c = x11_FirstConnection(); c; c = c->next)
        if (c->display == dpy)
            return !c->broken;
    return false;
}

// The largest request the server takes, in bytes of property data.
uint64_t requestRoom(Display *dpy)
{
    long units = XExtendedMaxRequestSize(dpy);
    if (units == 0)
        units = XMaxRequestSize(dpy);
    return units > 64 ? (uint64_t(units) - 64) * 4 : 0;
}

uint32_t chunkBytes(Display *dpy)
{
    return static_cast<uint32_t>(std::min<uint64_t>(g_chunkBytes, requestRoom(dpy)));
}

bool requestorWatched(const Send &send, size_t except)
{
    for (size_t i = 0; i < g_sends.size(); i++)
        if (i != except && g_sends[i].display == send.display && g_sends[i].requestor == send.requestor)
            return true;
    return false;
}

bool dataInUse(const unsigned char *data, size_t except)
{
    for (size_t i = 0; i < g_sends.size(); i++)
        if (i != except && g_sends[i].data == data)
            return true;
    return false;
}

// Ends the send at the index: the requestor's window gets its old event mask back once no other
// send watches it, and orphaned data goes once no other send reads it.
void endSend(size_t index)
{
    Send &send = g_sends[index];
    if (!requestorWatched(send, index) && liveDisplay(send.display)) {
        XSelectInput(send.display, send.requestor, send.savedMask);
        XFlush(send.display);
    }
    if (send.orphan && !dataInUse(send.data, index))
        os_Free(const_cast<unsigned char *>(send.data));
    g_sends.erase(g_sends.begin() + static_cast<std::ptrdiff_t>(index));
}

// A request that names a property a send still fills: the requestor gave up on the old one.
void endSendInto(Display *dpy, Window requestor, Atom property)
{
    for (size_t i = 0; i < g_sends.size(); i++) {
        if (g_sends[i].display == dpy && g_sends[i].requestor == requestor && g_sends[i].property == property) {
            endSend(i);
            return;
        }
    }
}

// Announces an incremental send of the owned data: false when the requestor's window is gone.
bool startSend(X11Window *w, Window requestor, Atom property, Atom type)
{
    Display *dpy = w->display;
    Send send{};
    send.display = dpy;
    send.owner = w;
    send.requestor = requestor;
    send.property = property;
    send.type = type;
    send.data = static_cast<const unsigned char *>(w->ownedClipboardData);
    send.length = w->ownedClipboardLength;
    bool watched = false;
    for (const Send &other : g_sends) {
        if (other.display == dpy && other.requestor == requestor) {
            send.savedMask = other.savedMask;
            watched = true;
            break;
        }
    }
    if (!watched) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(dpy, requestor, &attrs))
            return false;
        send.savedMask = attrs.your_event_mask;
        // The deletions that ask for chunks must not be missed: listen before the announcement.
        XSelectInput(dpy, requestor, send.savedMask | PropertyChangeMask);
    }
    const long size = static_cast<long>(send.length);
    XChangeProperty(dpy, requestor, property, w->atomIncr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&size), 1);
    os_GetTimeVal(&send.last);
    g_sends.push_back(send);
    return true;
}

// The requestor deleted the property of the send at the index: the next chunk, or after the last
// one the empty chunk that ends the send.
void sendChunk(size_t index)
{
    Send &send = g_sends[index];
    const uint32_t chunk = std::min(chunkBytes(send.display), send.length - send.offset);
    XChangeProperty(send.display, send.requestor, send.property, send.type, 8, PropModeReplace,
                    send.data + send.offset, static_cast<int>(chunk));
    XFlush(send.display);
    if (chunk == 0) {
        endSend(index);
        return;
    }
    send.offset += chunk;
    os_GetTimeVal(&send.last);
}

}  // namespace

// ---- properties ----

unsigned char *x11_ReadWindowProperty(X11Window *w, Atom property, uint32_t *size, uint32_t *isIncr)
{
    *size = 0;
    if (isIncr)
        *isIncr = 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(w->display, w->window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return nullptr;
    if (data)
        XFree(data);
    data = nullptr;
    if (type == None)
        return nullptr;
    if (isIncr && type == w->atomIncr) {
        *isIncr = 1;
        return nullptr;
    }
    if (after == 0)
        return nullptr;
    if (XGetWindowProperty(w->display, w->window, property, 0, static_cast<long>((after + 3) / 4), False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success)
        return nullptr;
    const uint64_t bytes = uint64_t{count} * static_cast<uint32_t>(format / 8);
    if (!data || bytes == 0 || bytes > UINT32_MAX) {
        if (data)
            XFree(data);
        return nullptr;
    }
    if (format == 32) {
        // Xlib hands 32-bit items out as longs: pack them so the size counts what is there.
        for (unsigned long i = 0; i < count; ++i) {
            long item;
            std::memcpy(&item, data + i * sizeof(long), sizeof item);
            const uint32_t word = static_cast<uint32_t>(item);
            std::memcpy(data + i * 4, &word, 4);
        }
    }
    *size = static_cast<uint32_t>(bytes);
    return data;
}

// ---- the event pump's steps ----

uint32_t x11_ClipboardTransferState(X11Window *w)
{
    if (!w->transferReading)
        return 0;
    return w->transferIncr ? 2 : 1;
}

void x11_HandleClipboardData(X11Window *w, XEvent *event)
{
    if (!w->transferReading)
        return;
    if (event->type == SelectionNotify) {
        const XSelectionEvent &s = event->xselection;
        const Atom expected = w->transferType != None ? w->transferType : w->atomTargets;
        if (w->transferIncr || s.requestor != w->window || s.selection != w->atomClipboard || s.target != expected)
            return;
        g_answers++;
        if (w->transferType == None)
            takeTargets(w, s.property == None);
        else
            takeData(w, s.property == None);
        return;
    }
    if (event->type == PropertyNotify) {
        // Only a new value of the transfer property is a chunk; other properties of the window
        // change too while the transfer runs.
        const XPropertyEvent &p = event->xproperty;
        if (!w->transferIncr || p.window != w->window || p.atom != w->atomXclipOut || p.state != PropertyNewValue)
            return;
        g_answers++;
        takeChunk(w);
    }
}

void x11_ServeSelectionRequest(X11Window *w, XSelectionRequestEvent *request)
{
    Display *dpy = w->display;
    const Atom type = w->ownedClipboardKind == 1   ? w->atomUtf8String
                      : w->ownedClipboardKind == 2 ? w->atomImagePng
                                                   : None;
    // Requestors of before ICCCM 2 name no property: the target is the property then.
    const Atom property = request->property != None ? request->property : request->target;
    endSendInto(dpy, request->requestor, property);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.property = property;
    reply.xselection.time = request->time;
    if (request->target == w->atomTargets) {
        const long atoms[2] = {static_cast<long>(w->atomTargets), static_cast<long>(type)};
        XChangeProperty(dpy, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms), 2);
    } else if (type != None) {
        if (w->ownedClipboardLength <= chunkBytes(dpy))
            XChangeProperty(dpy, request->requestor, property, type, 8, PropModeReplace,
                            static_cast<const unsigned char *>(w->ownedClipboardData),
                            static_cast<int>(w->ownedClipboardLength));
        else if (!startSend(w, request->requestor, property, type))
            reply.xselection.property = None;
    }
    XSendEvent(dpy, request->requestor, False, 0, &reply);
    XFlush(dpy);
}

int32_t x11_HandleSendProgress(Display *dpy, XPropertyEvent *event)
{
    if (event->state != PropertyDelete)
        return 0;
    for (size_t i = 0; i < g_sends.size(); i++) {
        const Send &send = g_sends[i];
        if (send.display == dpy && send.requestor == event->window && send.property == event->atom) {
            sendChunk(i);
            return 1;
        }
    }
    return 0;
}

void x11_ExpireSends()
{
    for (size_t i = g_sends.size(); i-- > 0;)
        if (msSince(g_sends[i].last) >= g_sendIdleMs || !liveDisplay(g_sends[i].display))
            endSend(i);
}

uint32_t x11_SendsInFlight()
{
    return static_cast<uint32_t>(g_sends.size());
}

void x11_DropClipboardData(X11Window *w)
{
    // A window that closed takes its sends along; otherwise they go on with what was owned when
    // they were asked for.
    for (size_t i = g_sends.size(); i-- > 0;) {
        if (g_sends[i].owner != w)
            continue;
        if (!w->window)
            endSend(i);
        else if (g_sends[i].data == w->ownedClipboardData)
            g_sends[i].orphan = true;
    }
    bool handedOver = false;
    for (const Send &send : g_sends)
        handedOver = handedOver || (send.orphan && send.data == w->ownedClipboardData);
    if (!handedOver)
        os_Free(w->ownedClipboardData);
    w->ownedClipboardData = nullptr;
    w->ownedClipboardLength = 0;
    w->ownedClipboardKind = 0;
    freeTransfer(w);
}

// ---- the clipboard operations ----

int32_t x11_ClipboardInit()
{
    return 0;
}

void x11_ClipboardShutdown()
{
    while (!g_sends.empty())
        endSend(g_sends.size() - 1);
}

void x11_SelectClipboardChanges(X11Window *w)
{
    const X11Extensions *e = x11_GetExtensions();
    const X11Connection *c = w->connection;
    // Owner changes, owners' windows destroyed and owners' connections closed.
    if (e->XFixesSelectSelectionInput && c && c->xfixesMajor > 0 && w->display && w->window)
        e->XFixesSelectSelectionInput(w->display, w->window, w->atomClipboard, 7);
}

int32_t x11_WatchClipboard(DisplayRecord *display)
{
    // Windows watch from the moment they open and the pump posts only to displays with a
    // handler: selecting again is one request and leaves a watching window as it was.
    if (X11Window *w = x11_WindowOf(display))
        x11_SelectClipboardChanges(w);
    return 0;
}

void x11_SetClipboardSendLimits(uint32_t idleMs, uint32_t chunk)
{
    g_sendIdleMs = idleMs ? idleMs : kDefaultSendIdleMs;
    g_chunkBytes = chunk ? chunk : kDefaultChunkBytes;
}

void x11_SetClipboardReadLimits(uint32_t idleMs, uint32_t totalMs, uint32_t maxBytes)
{
    g_idleMs = idleMs ? idleMs : kDefaultIdleMs;
    g_totalMs = totalMs ? totalMs : kDefaultTotalMs;
    g_maxBytes = maxBytes ? maxBytes : kDefaultMaxBytes;
}

int32_t x11_SetClipboard(uint32_t kind, const ClipboardData *data)
{
    X11Window *w = servingWindow();
    if (!w)
        return ERR_CLIPOPEN;
    x11_DropClipboardData(w);
    XSetSelectionOwner(w->display, w->atomClipboard, w->window, CurrentTime);
    XFlush(w->display);
    w->ownedClipboardKind = kind;
    int32_t err = 0;
    if (kind == CLIPBOARD_TEXT) {
        const char *text = data->text ? data->text : "";
        const auto length = static_cast<uint32_t>(std::strlen(text));
        char *copy = chr_GetEncoding() == ENCODING_UTF8 || length == 0
                         ? copyBytes(reinterpret_cast<const unsigned char *>(text), length)
                         : chr_Latin1ToUtf8Dup(text, length);
        if (!copy) {
            err = ERR_MEM;
        } else {
            w->ownedClipboardData = copy;
            w->ownedClipboardLength = static_cast<uint32_t>(std::strlen(copy));
        }
    } else if (kind == CLIPBOARD_IMAGE) {
        uint32_t *argb = gfx_BitmapSetToARGB(data->pixels, 0, 0, data->width, data->height, data->mask, data->alpha,
                                             nullptr, nullptr, -1, -1, PIXACCESS_READONLY);
        char name[1024];
        if (!argb) {
            err = ERR_MEM;
        } else if (os_MakeTempFileName(name, sizeof name) != 0) {
            os_Free(argb);
            err = ERR_CLIPWRITE;
        } else {
            err = fmt_SavePNG(name, nullptr, nullptr, argb, data->width, data->height, nullptr, nullptr, 32, -1,
                              data->alpha || data->mask ? 1 : 0);
            os_Free(argb);
            if (!err) {
                void *bytes = nullptr;
                uint32_t size = 0;
                err = file_LoadFile(name, nullptr, nullptr, nullptr, &bytes, &size, 0, 0);
                if (!err) {
                    w->ownedClipboardData = bytes;
                    w->ownedClipboardLength = size;
                }
            }
            os_DeleteFile(name);
        }
    }
    // A failed write offers nothing rather than a type without its data.
    if (err)
        x11_DropClipboardData(w);
    return err;
}

int32_t x11_ClearClipboard()
{
    X11Window *w = servingWindow();
    if (!w)
        return ERR_CLIPOPEN;
    x11_DropClipboardData(w);
    XSetSelectionOwner(w->display, w->atomClipboard, w->window, CurrentTime);
    XFlush(w->display);
    w->ownedClipboardKind = 0;
    return 0;
}

int32_t x11_ReadClipboard(VMState *vm, ClipboardData *data, uint32_t *kind)
{
    *kind = CLIPBOARD_EMPTY;
    X11Window *w = servingWindow();
    if (!w)
        return ERR_CLIPOPEN;
    Display *dpy = w->display;
    const Window window = w->window;
    // What an earlier read left there must not pass for this one's answer.
    XDeleteProperty(dpy, window, w->atomXclipOut);
    XConvertSelection(dpy, w->atomClipboard, w->atomTargets, w->atomXclipOut, window, CurrentTime);
    XFlush(dpy);
    freeTransfer(w);
    w->transferResult = data;
    w->transferReading = 1;
    w->transferIncr = 0;
    w->transferError = 0;
    w->transferType = None;

    // The owner is another program: the wait is bounded in time, and between passes of the pump
    // it sleeps on the connection instead of spinning.
    TimeVal start, lastAnswer;
    os_GetTimeVal(&start);
    lastAnswer = start;
    uint32_t answers = g_answers;
    int32_t code = 0;
    while (w->transferReading && !w->transferError) {
        uint32_t result = 0;
        if (aux_HandleEvents(vm, 2, nullptr, &result)) {
            code = static_cast<int32_t>(result);
            break;
        }
        if (!w->transferReading || w->transferError)
            break;
        if (w->display != dpy || w->window != window) {
            w->transferError = ERR_CLIPREAD;
            break;
        }
        if (answers != g_answers) {
            answers = g_answers;
            os_GetTimeVal(&lastAnswer);
        }
        if (msSince(lastAnswer) >= g_idleMs || msSince(start) >= g_totalMs) {
            w->transferError = ERR_CLIPREAD;
            break;
        }
        if (XEventsQueued(dpy, QueuedAlready) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    const bool finished = !w->transferReading;
    const int32_t error = w->transferError;
    const Atom type = w->transferType;
    w->transferReading = 0;
    w->transferIncr = 0;
    w->transferResult = nullptr;
    w->transferError = 0;
    freeTransfer(w);
    if (code)
        return code;
    if (error)
        return error;
    if (!finished)
        return 0;
    if (type == w->atomUtf8String || type == w->atomTextPlain)
        *kind = CLIPBOARD_TEXT;
    else if (type == w->atomImagePng && type != None)
        *kind = CLIPBOARD_IMAGE;
    return 0;
}

int32_t x11_PeekClipboard(VMState *vm, uint32_t *kind)
{
    return x11_ReadClipboard(vm, nullptr, kind);
}

int32_t x11_GetClipboard(VMState *vm, void *, ClipboardData *data, uint32_t *kind)
{
    return x11_ReadClipboard(vm, data, kind);
}
