// The display-adapter seam: the entry points and words of a display-adapter plug-in that the
// graphics core calls. The display library fills one DisplayAdapter from the plug-in it installs
// (disp_SetDisplayAdapter) and hands it to gfx_SetDisplayAdapter; tests fill one directly. While
// none is installed the graphics core works on its own planes and the platform's pixmaps.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct MenuItem;
struct PluginBase;
struct VMState;

// DisplayAdapterFlags (word 24 of the plug-in's base).
enum DisplayAdapterFlags : uint32_t {
    DISPADAPTER_EXCLUSIVE = 0x1,          // no other adapter may replace it
    DISPADAPTER_CAPS32 = 0x2,             // grants capability 32 of gfx_QueryAdapterCaps
    DISPADAPTER_VIDEOMAYFAIL = 0x4,       // a refused video bitmap falls back to a pixel bitmap
    DISPADAPTER_SCALES = 0x8,             // the adapter scales itself in BltBitMap
    DISPADAPTER_VIDEOBITMAPS = 0x10,      // makes video bitmaps
    DISPADAPTER_OWNSBITMAPS = 0x20,       // owns every engine bitmap
    DISPADAPTER_DOUBLEBUFFERS = 0x40,     // double buffers itself (manual BeginDoubleBuffer)
    DISPADAPTER_REALALPHA = 0x80,         // wants colours with a real alpha byte
    DISPADAPTER_SLEEP = 0x100,
    DISPADAPTER_VWAIT = 0x200,            // waits for the vertical blank itself
    DISPADAPTER_MONITORS = 0x400,         // lists monitors and screen modes
    DISPADAPTER_GRABSCREEN = 0x800,       // grabs screen pixels
    DISPADAPTER_DRAWSCLOSED = 0x1000,     // draws into windows of displays that are not open
    DISPADAPTER_VIDEOPENS = 0x2000,       // blits pen planes into video bitmaps
    DISPADAPTER_PENSASKIND3 = 0x4000,     // pen planes are allocated as kind 3, not 1
    DISPADAPTER_MENUS = 0x20000,          // does menu strips
    DISPADAPTER_TRAYICON = 0x40000,       // shows a tray icon
    DISPADAPTER_POPUPMENUS = 0x80000,     // opens pop-up menus
    DISPADAPTER_TRAYMENUS = 0x100000,     // gives the tray icon a menu
};

// The callback AdapterMainLoop runs: it makes the protected call of the main chunk.
typedef int32_t (*AdapterMainChunkCallback)(VMState *vm);

// AdapterBlitFlags (tag 2 of the installation): software operations the adapter takes over even
// for bitmaps that are not video bitmaps.
enum AdapterBlitFlags : uint32_t {
    ADAPTERBLIT_COPY = 1,
    ADAPTERBLIT_MASKED = 2,
    ADAPTERBLIT_ALPHA = 4,
    ADAPTERBLIT_RECTFILL = 8,
    ADAPTERBLIT_PIXEL = 16,
    ADAPTERBLIT_LINE = 32,
    ADAPTERBLIT_PENS = 64,
};

// Capability bits of gfx_QueryAdapterCaps.
enum AdapterCaps : uint32_t {
    ADAPTERCAPS_4 = 4,        // feature bit 0
    ADAPTERCAPS_VIDEO = 8,    // video bitmaps (DisplayAdapterFlags 0x10)
    ADAPTERCAPS_16 = 16,      // feature bit 1
    ADAPTERCAPS_32 = 32,      // DisplayAdapterFlags 0x2
    ADAPTERCAPS_DRAWINTO = 64,       // feature bit 2: scripts may draw into video brushes
    ADAPTERCAPS_DRAWINTOPLANES = 128, // feature bit 3: ... into their masks and alpha channels
    ADAPTERCAPS_200 = 0x200,  // feature bit 4
    ADAPTERCAPS_400 = 0x400,  // feature bit 5
};

// {tag, value} pairs ended by tag 0.
struct AdapterTag {
    uintptr_t tag;
    uintptr_t value;
};

// Tags of AllocBitMap.
enum : uintptr_t {
    ALLOCBM_FRIEND = 1,       // the friend's inner bitmap (masks)
    ALLOCBM_BUFFER = 2,       // caller's pixel buffer
    ALLOCBM_BYTESPERROW = 3,  // its bytes per row
};

// Tags of ReadVideoPixels: each value is the address the adapter writes its answer to.
enum : uintptr_t {
    READVIDEO_FORMAT = 1,    // int32_t: the PixelFormat of the pixels handed back
    READVIDEO_HASALPHA = 2,  // uint32_t: non-zero when their alpha bytes are real
};

// The adapter blit request of BltBitMap: twenty words, zero unless stated.
struct AdapterBlitRequest {
    intptr_t sx, sy, dx, dy, width, height;
    intptr_t scaledWidth, scaledHeight, smooth;  // zero for plain copies
    uintptr_t mask;    // the mask's inner bitmap (masked copies)
    uintptr_t alpha;   // the alpha channel's inner bitmap (alpha copies)
    uintptr_t rest[9]; // transformation words, palette (word 17), transparent pen (word 18)
};

// A request for the rectangle, every other word zero.
inline AdapterBlitRequest gfx_AdapterBlitRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width,
                                              int32_t height)
{
    AdapterBlitRequest req{};
    req.sx = sx;
    req.sy = sy;
    req.dx = dx;
    req.dy = dy;
    req.width = width;
    req.height = height;
    return req;
}

// Entry points in the order of the plug-in's words 166-169 and 186-195, then the four words the
// graphics core reads. Any entry may be NULL when the flags say the adapter does not take that
// part.
struct DisplayAdapter {
    // 166: BltBitMap(source inner, destination inner, request, flags, 0)
    int32_t (*BltBitMap)(void *src, void *dst, AdapterBlitRequest *req, uint32_t flags, uintptr_t zero);
    // 167: RectFill(inner, x, y, width, height, colour, flags, 0)
    int32_t (*RectFill)(void *inner, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                        uint32_t flags, uintptr_t zero);
    // 168: WritePixel(inner, x, y, colour, flags, 0); flags 1 adapter bitmap, 2 video bitmap,
    // +4 into the video bitmap's mask or alpha channel
    int32_t (*WritePixel)(void *inner, int32_t x, int32_t y, uint32_t color, uint32_t flags, uintptr_t zero);
    // 169: Line(inner, x1, y1, x2, y2, colour, flags, 0); the flags as for WritePixel. A display's
    // window handle stands for the inner bitmap when the line goes to the window.
    int32_t (*Line)(void *inner, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, uint32_t flags,
                    uintptr_t zero);
    // 186: AllocVideoBitMap(width, height, flags, tags) -> video bitmap or NULL
    void *(*AllocVideoBitMap)(int32_t width, int32_t height, uint32_t flags, const AdapterTag *tags);
    // 187: FreeVideoBitMap(video bitmap)
    void (*FreeVideoBitMap)(void *bitmap);
    // 188: ReadVideoPixels(video bitmap, tags {1 out format, 2 out has-alpha}) -> the whole
    // bitmap as width x height packed pixels, rows without padding, or NULL
    void *(*ReadVideoPixels)(void *bitmap, const AdapterTag *tags);
    // 189: FreeVideoPixels(pixels)
    void (*FreeVideoPixels)(void *pixels);
    // 190: DoVideoBitMapMethod(video bitmap, method, argument); method 1 with 1 enables alpha
    int32_t (*DoVideoBitMapMethod)(void *bitmap, int32_t method, intptr_t arg);
    // 191: AllocBitMap(kind, width, height, clear, tags) -> inner bitmap or NULL
    void *(*AllocBitMap)(int32_t kind, int32_t width, int32_t height, uint32_t clear, const AdapterTag *tags);
    // 192: FreeBitMap(inner)
    void (*FreeBitMap)(void *inner);
    // 193: LockBitMap(inner, read only, lock info, 0) -> token, 0 on failure
    uintptr_t (*LockBitMap)(void *inner, uint32_t readOnly, BitmapLockInfo *info, uintptr_t zero);
    // 194: UnLockBitMap(token)
    void (*UnLockBitMap)(uintptr_t token);
    // 195: GetBitMapAttr(inner, attribute, 0, extra): 0 width, 1 height, 2 bytes per row
    intptr_t (*GetBitMapAttr)(void *inner, int32_t attribute, uintptr_t zero, uintptr_t extra);

    // Display entry points. Where a display handle is named it is the one OpenDisplay gave;
    // BltBitMap and RectFill above take it as their destination.
    int32_t (*HandleEvents)(VMState *vm, uintptr_t argument, uintptr_t zero, int32_t *result);
    int32_t (*WaitEvents)(VMState *vm, uintptr_t argument, const AdapterTag *tags);
    int32_t (*ForceEventLoopIteration)(uintptr_t zero);
    int32_t (*Sleep)(VMState *vm, int32_t ms);
    int32_t (*VWait)(void *handle, const AdapterTag *tags, uint32_t flag);
    int32_t (*DetermineBorderSizes)(uint32_t windowFlags, int32_t *left, int32_t *right, int32_t *top,
                                    int32_t *bottom);
    // -> handle, NULL when no window could be made; may rewrite the flags through tag 19
    void *(*OpenDisplay)(const char *title, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t windowFlags, const AdapterTag *tags, int32_t tagCount);
    int32_t (*CloseDisplay)(void *handle);
    int32_t (*ChangeBufferSize)(void *handle, int32_t width, int32_t height, uintptr_t zero, const AdapterTag *tags);
    int32_t (*ShowHideDisplay)(void *handle, int32_t show, uintptr_t zero);
    int32_t (*SizeMoveDisplay)(void *handle, int32_t x, int32_t y, int32_t width, int32_t height, uintptr_t zero1,
                               uintptr_t zero2);
    void (*SetDisplayTitle)(void *handle, const char *title);
    void (*ActivateDisplay)(void *handle, int32_t flag);
    void (*GetMousePos)(void *handle, int32_t *x, int32_t *y);
    uint32_t (*GetQualifiers)(void *handle);
    // kind 0 monitors, 1 modes; the array ends with an entry of width or height 0
    int32_t (*GetMonitorInfo)(int32_t kind, int32_t monitor, void **array, uintptr_t zero);
    void (*FreeMonitorInfo)(int32_t kind, void *array);
    uint32_t *(*GrabScreenPixels)(void *handle, int32_t x, int32_t y, int32_t width, int32_t height, uintptr_t zero1,
                                  uintptr_t zero2);
    void (*FreeGrabScreenPixels)(uint32_t *pixels);
    int32_t (*AdapterMainLoop)(VMState *vm, AdapterMainChunkCallback callback, VMState *argument, uintptr_t zero1,
                               uintptr_t zero2);
    // The menu entries (177, 178, 180, 181 beside 176) answer non-zero for success; the items
    // are those of the menu tree, walked by the adapter.
    int32_t (*SetMenuBar)(void *handle, void *menu, uintptr_t zero);
    int32_t (*SetMenuAttributes)(void *handle, MenuItem *item, uint32_t set, uint32_t clear, uintptr_t zero);
    int32_t (*GetMenuAttributes)(void *handle, MenuItem *item, uint32_t *attributes, uintptr_t zero);
    int32_t (*OpenPopupMenu)(void *handle, MenuItem *items, int32_t x, int32_t y, uintptr_t zero);
    int32_t (*SetTrayMenu)(void *handle, MenuItem *items, uintptr_t zero);
    // 179: SetTrayIcon(handle, ARGB pixels or NULL to remove, width, height, tags {1 tooltip})
    // -> non-zero for success.
    int32_t (*SetTrayIcon)(void *handle, const uint32_t *pixels, int32_t width, int32_t height, const AdapterTag *tags);
    int32_t (*BeginDoubleBuffer)(void *handle, uintptr_t zero);
    int32_t (*EndDoubleBuffer)(void *handle, uintptr_t zero);
    int32_t (*Flip)(void *handle, const AdapterTag *tags);
    int32_t (*Cls)(void *handle, uint32_t color, uintptr_t zero);

    // Pointer entry points: CreatePointer(ARGB pixels, hot x, hot y, width and height in and
    // out, 0) -> the adapter's pointer, NULL when refused.
    void *(*CreatePointer)(const uint32_t *argb, int32_t hotX, int32_t hotY, int32_t *width, int32_t *height,
                           uintptr_t zero);
    void (*FreePointer)(void *pointer);
    void (*SetPointer)(void *handle, int32_t kind, void *pointer);
    void (*ShowHidePointer)(void *handle, int32_t show);
    void (*MovePointer)(void *handle, int32_t x, int32_t y);

    uint32_t flags;         // DisplayAdapterFlags (word 24)
    int32_t format;         // the adapter's PixelFormat (word 17, tag 1; PIXFMT_NATIVE by default)
    uint32_t blitFlags;     // AdapterBlitFlags (word 20, tag 2)
    uint32_t featureFlags;  // AdapterFeatureFlags (word 16, tag 3): bits 0-5 grant caps
    PluginBase *plugin;     // the plug-in behind it, NULL for one made in the player
};

// Makes the adapter the active one (NULL: none). The record is copied.
void gfx_SetDisplayAdapter(const DisplayAdapter *adapter);
// The active adapter, NULL when none is installed.
const DisplayAdapter *gfx_GetDisplayAdapter();

// The active adapter's flags, 0 without one.
uint32_t gfx_AdapterFlags();
// An adapter owning the engine bitmaps is installed.
bool gfx_AdapterOwnsBitmaps();
// An adapter making video bitmaps is installed.
bool gfx_AdapterHasVideoBitmaps();

// The requested capability bits that the active adapter grants: 8 for DisplayAdapterFlags 0x10,
// 32 for 0x2, and 4, 16, 64, 128, 0x200, 0x400 for bits 0-5 of its AdapterFeatureFlags; 0 without
// an adapter. Bits 1, 2 and 256 are never granted.
uint32_t gfx_QueryAdapterCaps(uint32_t requested);
