// The clipboard: text and pictures to and from the desktop clipboard, through an installed
// clipboard-adapter plug-in when there is one, else through the X11 selection back end. The
// script library is clipboard_lib.cpp. Main thread only.
#pragma once

#include <cstdint>

struct VMState;
struct PluginBase;
struct EngineBitmap;
struct DisplayRecord;
struct ConstantRow;

// What the clipboard holds (the script's CLIPBOARD_ constants).
enum ClipboardKind : uint32_t {
    CLIPBOARD_EMPTY = 0,
    CLIPBOARD_TEXT = 1,
    CLIPBOARD_IMAGE = 2,
    CLIPBOARD_SOUND = 3,
    CLIPBOARD_UNKNOWN = 4,
};

// One read or write of the clipboard; the caller zeroes it. A read hands over what it filled:
// text (os_Alloc, in the script's character set) or the bitmaps of a picture (mask always NULL
// from X11, alpha NULL when the picture has none).
struct ClipboardData {
    char *text;
    int32_t width;
    int32_t height;
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
};

// ---- the clipboard adapter ----

// What passes between the library and a clipboard adapter: kind 1 carries NUL-terminated text,
// kind 2 an AdapterImage.
struct AdapterClipboard {
    uint32_t kind;
    void *data;
};
// 32-bit ARGB pixels, rows packed.
struct AdapterImage {
    uint32_t *pixels;
    int32_t width;
    int32_t height;
    uint32_t reserved;
};

// The adapter's entry points (plug-in words 264 to 267); the reserved argument is always 0.
// Text and ARGB pixels a GetClipboard hands out must be freeable with os_Free.
using ClipAdapterSetFn = int32_t (*)(AdapterClipboard *clip, uintptr_t reserved);
using ClipAdapterGetFn = int32_t (*)(AdapterClipboard *clip, uintptr_t reserved);
using ClipAdapterPeekFn = int32_t (*)(uint32_t *kind, uintptr_t reserved);
using ClipAdapterClearFn = int32_t (*)(uintptr_t reserved);

enum : uint32_t {
    PLUGWORD_CLIPBOARDADAPTERFLAGS = 29,
    PLUGWORD_CLIP_SETCLIPBOARD = 264,
    PLUGWORD_CLIP_GETCLIPBOARD = 265,
    PLUGWORD_CLIP_PEEKCLIPBOARD = 266,
    PLUGWORD_CLIP_CLEARCLIPBOARD = 267,
};
// Bit 0 of the adapter flags: no other plug-in may replace it.
constexpr uint32_t CLIPADAPTER_EXCLUSIVE = 0x1;

// A plug-in installs itself as the clipboard adapter, replacing an earlier one: ERR_WRONGUSAGE
// without PLUGINCAPS_CLIPBOARDADAPTER, ERR_SETADAPTER over an exclusive adapter. Unlike the other
// adapters it may do so at any time.
int32_t plug_SetClipboardAdapter(PluginBase *plugin, uint32_t flags);
// The installed adapter, NULL while X11 serves.
PluginBase *clip_GetClipboardAdapter();
// Tests: back to X11.
void clip_RemoveClipboardAdapter();
// Puts back the adapter that served before (NULL: none; its flags are in its record) without the
// checks of installing one: the plug-in host, when a plug-in that installed itself fails to load.
void clip_RestoreClipboardAdapter(PluginBase *plugin);

// ---- the script library ----

int32_t clipboard_InitLibrary(VMState *vm);
const ConstantRow *clipboard_GetConstants();
// Shutdown's free-all step.
void clip_Shutdown(VMState *vm);
// A display's clipboardchange handler was installed, or a display with one opened its window:
// makes sure its window hears of clipboard changes. 0.
int32_t clip_SetChangeWatch(DisplayRecord *display);

// ---- the X11 back end (no adapter) ----
// Every operation is served by the first display whose window is open: ERR_CLIPOPEN without one,
// and while a display adapter is installed.

// Kind 1 (text in the script's character set) or 2 (the bitmaps of the record, saved as PNG):
// the window becomes the owner of "CLIPBOARD" and serves the data. Other kinds just take the
// selection.
int32_t x11_SetClipboard(uint32_t kind, const ClipboardData *data);
// Reads the clipboard into the record (NULL only asks what it holds): the kind, 0 when it holds
// nothing the player reads. Lets the event pump run until the owner answered.
int32_t x11_ReadClipboard(VMState *vm, ClipboardData *data, uint32_t *kind);
int32_t x11_PeekClipboard(VMState *vm, uint32_t *kind);
// The same read for the other subsystems (the text input's paste); the event information is
// not used.
int32_t x11_GetClipboard(VMState *vm, void *eventInfo, ClipboardData *data, uint32_t *kind);
// Takes the selection with nothing to serve.
int32_t x11_ClearClipboard();
int32_t x11_WatchClipboard(DisplayRecord *display);
int32_t x11_ClipboardInit();
void x11_ClipboardShutdown();

// How long and how much a read takes at most: a silent or endless owner must not hang the script
// or fill the memory. idleMs: without any answer; totalMs: for the whole read; maxBytes: of the
// data. 0 restores a default.
void x11_SetClipboardReadLimits(uint32_t idleMs, uint32_t totalMs, uint32_t maxBytes);
// How what the window owns goes out: data larger than one chunk of chunkBytes (never more than
// the server's largest request) goes incrementally, and a requestor that takes no chunk for
// idleMs is given up. 0 restores a default.
void x11_SetClipboardSendLimits(uint32_t idleMs, uint32_t chunkBytes);
