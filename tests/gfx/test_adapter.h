// A display adapter of the tests: engine bitmaps in storage of its own (pixel bitmaps in a format
// of the test's choice, RGB16 unless told otherwise), refusing on request, counting every call and
// every lock it hands out. Installed with install(); the fixture removes it again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux_args_conv.h"

namespace gfxtest {

// One bitmap as the adapter sees it: the engine holds its address as the opaque inner handle. It
// either owns its bytes in pixels or points at the caller's memory through buffer; with a buffer,
// pixels stays empty, and deleting the record leaves the caller's memory alone.
struct FakeBitmap {
    int32_t kind;
    int32_t width, height;
    // For own storage this is worked out in make(); for a caller's buffer it is what the
    // ALLOCBM_BYTESPERROW tag said, or 0 when that tag was not passed.
    int32_t bytesPerRow;
    int32_t format;
    std::vector<uint8_t> pixels;
    uint8_t *buffer;     // the caller's, from tag 2
    // Set by allocVideoBitMap alone. The two free entries check it, so that a bitmap handed to the
    // wrong one fails the test.
    bool video;
};

struct FakeAdapter {
    // The entries in the table are plain function pointers with no object of their own, so they
    // reach the test's settings and records through this pointer. install() sets it and the
    // fixture's TearDown clears it; only one adapter can be in use at a time.
    static FakeAdapter *current;

    // Read at each allocation and kept in the bitmap, so a later change affects new bitmaps only.
    // install() copies it into the table, so set it before installing if the engine is to see the
    // same format.
    int32_t format = PIXFMT_RGB16;
    uint32_t refuseAlloc = 0;   // AllocBitMap / AllocVideoBitMap answer NULL
    uint32_t refuseLock = 0;    // LockBitMap answers 0
    int32_t refuseNthLock = 0;  // LockBitMap answers 0 for the nth call from now (1 = the next)
    int32_t methodAnswer = 1;   // DoVideoBitMapMethod
    uint32_t refuseRead = 0;    // ReadVideoPixels answers NULL
    int32_t readFormat = -1;    // the format ReadVideoPixels reports (-1: the bitmap's own)
    uint32_t readHasAlpha = 0;  // what it reports as has-alpha
    // openReads counts buffers handed out and not yet given back, and must be 0 at the end of a
    // test. reads counts the requests, refused ones included.
    int32_t openReads = 0, reads = 0;

    // The bitmaps made and not yet freed, video ones too. The adapter's entries look a handle up
    // here before they trust it to be one of theirs, and TearDown expects the set to be empty.
    std::set<FakeBitmap *> live;
    // locks counts granted locks only, while lockReadOnly below gets an entry for refused ones as
    // well, so the two can differ in a test that refuses.
    int32_t openLocks = 0, locks = 0, unlocks = 0, frees = 0, videoFrees = 0;
    // allocKinds and allocTags grow together, one entry for each AllocBitMap call, so the same
    // index in both describes the same call. Refused calls are in them too.
    std::vector<int32_t> allocKinds;
    std::vector<std::vector<AdapterTag>> allocTags;
    std::vector<uint32_t> lockReadOnly;
    struct WriteCall {
        int32_t x, y;
        uint32_t color, flags;
    };
    std::vector<WriteCall> writes;
    std::vector<std::pair<int32_t, intptr_t>> methods;
    std::vector<uint32_t> videoFlags;
    struct BlitCall {
        void *source, *destination;
        AdapterBlitRequest request;
        uint32_t flags;
    };
    std::vector<BlitCall> blits;
    struct FillCall {
        void *bitmap;
        int32_t x, y, width, height;
        uint32_t color, flags;
    };
    std::vector<FillCall> fills;
    std::vector<std::vector<AdapterTag>> videoTags;
    std::vector<double> videoMatrix;   // tag 5 of the last AllocVideoBitMap
    std::vector<uint32_t> videoArgb;   // its tag-1 ARGB words (not for flag 2)

    // The engine is given the address of this member, so the FakeAdapter has to stay where it is
    // for as long as it is installed.
    DisplayAdapter table{};

    // Copies a tag list up to, but not including, the entry whose tag is 0; a null list gives an
    // empty vector. Only the tag and value words are copied, so a value that is a pointer is good
    // only as long as what it points at.
    static std::vector<AdapterTag> copyTags(const AdapterTag *tags)
    {
        std::vector<AdapterTag> v;
        for (; tags && tags->tag; tags++)
            v.push_back(*tags);
        return v;
    }

    static FakeBitmap *make(int32_t kind, int32_t w, int32_t h, int32_t format, uint8_t *buffer, int32_t bpr)
    {
        auto *b = new FakeBitmap{kind, w, h, 0, format, {}, buffer, false};
        if (buffer) {
            b->bytesPerRow = bpr;
        } else {
            // Only pixel bitmaps depend on the format. Planes take one byte for each pixel, and
            // masks one bit, which the next line handles apart.
            int32_t bpp = kind == BITMAP_PIXELS ? gfx_PixelFormatBytes(format) : 1;
            // A mask row is rounded up to whole bytes: a width of 9 gives (9 + 7) / 8 = 2 bytes, a
            // width of 8 gives 1.
            b->bytesPerRow = kind == BITMAP_MASK ? (w + 7) / 8 : w * bpp;
            // The fill is not zero, so a bitmap made without the clear argument can be told from a
            // cleared one.
            b->pixels.assign(size_t(b->bytesPerRow) * h, 0x5C);
        }
        return b;
    }

    static void *allocBitMap(int32_t kind, int32_t w, int32_t h, uint32_t clear, const AdapterTag *tags)
    {
        FakeAdapter *a = current;
        // The call is recorded before any refusal, so that a test can check what was asked for
        // even when the answer is null.
        a->allocKinds.push_back(kind);
        a->allocTags.push_back(copyTags(tags));
        if (a->refuseAlloc)
            return nullptr;
        uint8_t *buffer = nullptr;
        int32_t bpr = 0;
        // Only these two tags change the bitmap. Others are ignored here but stay in allocTags for
        // the test to look at.
        for (const AdapterTag &t : a->allocTags.back()) {
            if (t.tag == ALLOCBM_BUFFER)
                buffer = reinterpret_cast<uint8_t *>(t.value);
            if (t.tag == ALLOCBM_BYTESPERROW)
                bpr = int32_t(t.value);
        }
        FakeBitmap *b = make(kind, w, h, a->format, buffer, bpr);
        // This touches the adapter's own storage only: with a caller's buffer, pixels is empty and
        // the fill does nothing.
        if (clear)
            std::fill(b->pixels.begin(), b->pixels.end(), 0);
        a->live.insert(b);
        return b;
    }

    static void freeBitMap(void *inner)
    {
        FakeAdapter *a = current;
        auto *b = static_cast<FakeBitmap *>(inner);
        EXPECT_EQ(a->live.count(b), 1u) << "freeing a bitmap the adapter did not make";
        EXPECT_FALSE(b->video) << "a video bitmap goes to FreeVideoBitMap";
        // The record leaves the set before it is deleted; if it stayed, TearDown would report it
        // as a leak and delete it a second time.
        a->live.erase(b);
        a->frees++;
        delete b;
    }

    static uintptr_t lockBitMap(void *inner, uint32_t readOnly, BitmapLockInfo *info, uintptr_t)
    {
        FakeAdapter *a = current;
        a->lockReadOnly.push_back(readOnly);
        if (a->refuseLock)
            return 0;
        // The countdown runs only while it is above 0. Set to 2, the first call lowers it to 1 and
        // is served, the second lowers it to 0 and is refused, and later calls are served again
        // because it stays at 0. Calls refused by refuseLock do not count.
        if (a->refuseNthLock > 0 && --a->refuseNthLock == 0)
            return 0;
        auto *b = static_cast<FakeBitmap *>(inner);
        EXPECT_EQ(a->live.count(b), 1u);
        int32_t bpp = b->kind == BITMAP_PIXELS ? gfx_PixelFormatBytes(b->format) : 1;
        info->pixels = b->buffer ? b->buffer : b->pixels.data();
        // The unit depends on the kind: pixels for a pixel bitmap, bytes for masks and planes. A
        // mask 40 wide in own storage reports 5 here, a plane 40 wide reports 40.
        info->pixelsPerRow = b->kind == BITMAP_PIXELS ? b->bytesPerRow / bpp : b->bytesPerRow;
        info->format = b->kind == BITMAP_PIXELS ? b->format : b->kind == BITMAP_MASK ? PIXFMT_PLANE1 : PIXFMT_PLANE8;
        info->bytesPerPixel = bpp;
        info->width = b->width;
        info->height = b->height;
        a->openLocks++;
        a->locks++;
        // A heap record is aligned, so the lowest bit of its address is 0 and the token is the
        // address plus 1. It is never 0, which would mean failure, and code that took the token
        // for the inner handle would not find it in live.
        return reinterpret_cast<uintptr_t>(b) ^ 0x1;  // a token that is not the pointer
    }

    static void unLockBitMap(uintptr_t token)
    {
        FakeAdapter *a = current;
        EXPECT_NE(token, 0u);
        // Undoing the XOR gives back the record's address. Looking it up in live also catches a
        // bitmap that was freed while it was still locked.
        EXPECT_EQ(a->live.count(reinterpret_cast<FakeBitmap *>(token ^ 0x1)), 1u) << "unlocking an unknown token";
        a->openLocks--;
        a->unlocks++;
        EXPECT_GE(a->openLocks, 0) << "more unlocks than locks";
    }

    static intptr_t getBitMapAttr(void *inner, int32_t attr, uintptr_t, uintptr_t)
    {
        auto *b = static_cast<FakeBitmap *>(inner);
        return attr == 0 ? b->width : attr == 1 ? b->height : attr == 2 ? b->bytesPerRow : 0;
    }

    // This entry, like the line, blit and fill entries below, draws nothing: it records its
    // arguments and answers 0. Tests therefore check the recorded calls and not the bitmap's
    // bytes.
    static int32_t writePixel(void *, int32_t x, int32_t y, uint32_t color, uint32_t flags, uintptr_t)
    {
        current->writes.push_back({x, y, color, flags});
        return 0;
    }

    struct LineCall {
        void *bitmap;
        int32_t x1, y1, x2, y2;
        uint32_t color, flags;
    };
    std::vector<LineCall> lines;
    static int32_t line(void *inner, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, uint32_t flags,
                        uintptr_t)
    {
        current->lines.push_back({inner, x1, y1, x2, y2, color, flags});
        return 0;
    }

    static int32_t bltBitMap(void *src, void *dst, AdapterBlitRequest *req, uint32_t flags, uintptr_t)
    {
        // The request is copied by value, because the caller's structure need not outlive the
        // call.
        current->blits.push_back({src, dst, *req, flags});
        return 0;
    }

    static int32_t rectFill(void *inner, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, uint32_t flags,
                            uintptr_t)
    {
        current->fills.push_back({inner, x, y, w, h, color, flags});
        return 0;
    }

    static void *allocVideoBitMap(int32_t w, int32_t h, uint32_t flags, const AdapterTag *tags)
    {
        FakeAdapter *a = current;
        // videoFlags and videoTags get one entry for each call, refused ones included, so their
        // indexes match.
        a->videoFlags.push_back(flags);
        a->videoTags.push_back(copyTags(tags));
        // What tags 1 and 5 point at lives only during the call.
        a->videoMatrix.clear();
        a->videoArgb.clear();
        for (const AdapterTag &t : a->videoTags.back()) {
            // Four doubles are read and copied. A call without this tag leaves videoMatrix empty,
            // since it was cleared above.
            if (t.tag == 5) {
                const auto *m = reinterpret_cast<const double *>(t.value);
                a->videoMatrix.assign(m, m + 4);
            }
            // With flag 2 the value of tag 1 is not read as ARGB words, so videoArgb stays empty
            // for such a call.
            if (t.tag == 1 && !(flags & 2)) {
                const auto *p = reinterpret_cast<const uint32_t *>(t.value);
                // The words are taken as packed rows of exactly w: 40 x 30 copies 1200 of them.
                a->videoArgb.assign(p, p + size_t(w) * size_t(h));
            }
        }
        if (a->refuseAlloc)
            return nullptr;
        // The bitmap gets the adapter's format and the usual fill. The ARGB words are not
        // converted into it; a test that reads the bitmap back sees the fill unless it wrote the
        // bytes itself.
        FakeBitmap *b = make(BITMAP_PIXELS, w, h, a->format, nullptr, 0);
        b->video = true;
        a->live.insert(b);
        return b;
    }

    static void freeVideoBitMap(void *inner)
    {
        FakeAdapter *a = current;
        auto *b = static_cast<FakeBitmap *>(inner);
        EXPECT_TRUE(b->video);
        a->live.erase(b);
        a->videoFrees++;
        delete b;
    }

    static int32_t doVideoBitMapMethod(void *, int32_t method, intptr_t arg)
    {
        // The argument is kept as a bare number, so a method that passes a pointer shows its
        // address and not what it points at.
        current->methods.push_back({method, arg});
        return current->methodAnswer;
    }

    // A copy of the video bitmap's bytes (the fixture's bitmaps are packed rows).
    static void *readVideoPixels(void *inner, const AdapterTag *tags)
    {
        FakeAdapter *a = current;
        auto *b = static_cast<FakeBitmap *>(inner);
        EXPECT_EQ(a->live.count(b), 1u);
        EXPECT_TRUE(b->video) << "only video bitmaps are read back";
        a->reads++;
        if (a->refuseRead)
            return nullptr;
        // The value of each of these tags is the address of a variable of the caller's, which is
        // filled in here. A caller that leaves a tag out is simply not told.
        for (; tags && tags->tag; tags++) {
            if (tags->tag == READVIDEO_FORMAT)
                *reinterpret_cast<int32_t *>(tags->value) = a->readFormat >= 0 ? a->readFormat : b->format;
            if (tags->tag == READVIDEO_HASALPHA)
                *reinterpret_cast<uint32_t *>(tags->value) = a->readHasAlpha;
        }
        auto *copy = new std::vector<uint8_t>(b->pixels);
        // An empty vector may give a null data(), which would look like a refusal. At least one
        // byte makes the answer a real address that can serve as the key in readBuffers.
        copy->resize(std::max<size_t>(copy->size(), 1));
        a->openReads++;
        a->readBuffers.insert({copy->data(), copy});
        return copy->data();
    }

    static void freeVideoPixels(void *pixels)
    {
        FakeAdapter *a = current;
        auto it = a->readBuffers.find(pixels);
        EXPECT_NE(it, a->readBuffers.end()) << "freeing pixels the adapter did not hand out";
        // The expectation above only reports; erasing or following the end iterator would be
        // undefined, so an unknown pointer stops here.
        if (it == a->readBuffers.end())
            return;
        delete it->second;
        a->readBuffers.erase(it);
        a->openReads--;
    }
    // Finds the vector that owns a buffer by the data address the engine was given. What is still
    // here at the end of a test is deleted by TearDown.
    std::map<void *, std::vector<uint8_t> *> readBuffers;

    // ---- display entry points: what the display library told the adapter ----
    struct DisplayCall {
        std::string entry;
        void *handle;
        intptr_t a, b;
        std::vector<AdapterTag> tags;
    };
    std::vector<DisplayCall> displayCalls;
    struct OpenCall {
        std::string title;
        int32_t x, y, width, height;
        uint32_t flags;
        std::vector<AdapterTag> tags;
        int32_t count;
        std::vector<std::string> userTags;  // what tag 20 pointed at, "name=value"
    };
    std::vector<OpenCall> opens;
    // The number is handed out as a pointer but never followed here; it only has to come back
    // unchanged as the handle of later calls.
    uintptr_t openHandle = 0x5A7E0;     // what OpenDisplay gives (0: refuses)
    int32_t handleEventsAnswer = 0;     // what HandleEvents writes to its result
    int32_t vwaitAnswer = 0;
    int32_t beginAnswer = 0;            // BeginDoubleBuffer's error
    int32_t mainLoopResult = 0;         // what AdapterMainLoop answers itself
    // Stays -1 until AdapterMainLoop has run its callback.
    int32_t mainChunkResult = -1;       // what its callback gave
    int32_t closeAnswer = 0;            // CloseDisplay's error
    int32_t frame[4] = {3, 5, 20, 4};   // DetermineBorderSizes: left, right, top, bottom (none borderless)
    int32_t mouseX = 0, mouseY = 0;     // GetMousePos
    uint32_t qualifiers = 0x80000000u;  // GetQualifiers
    // A DisplayCall has room for two numbers only, and SizeMoveDisplay uses them for the position,
    // so the sizes are kept here.
    std::vector<std::pair<int32_t, int32_t>> sizes;  // SizeMoveDisplay's width and height
    std::vector<std::string> titles;                 // SetDisplayTitle's titles

    void note(const char *entry, void *handle = nullptr, intptr_t a = 0, intptr_t b = 0,
              const AdapterTag *tags = nullptr)
    {
        displayCalls.push_back({entry, handle, a, b, copyTags(tags)});
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> v;
        for (const DisplayCall &c : displayCalls)
            v.push_back(c.entry);
        return v;
    }

    // Fills the display and event entry points besides the bitmap ones.
    void addDisplayEntries()
    {
        // The lambdas capture nothing, as they have to turn into plain function pointers; that is
        // why they use current and not this.
        table.HandleEvents = [](VMState *, uintptr_t argument, uintptr_t, int32_t *result) -> int32_t {
            current->note("HandleEvents", nullptr, intptr_t(argument));
            *result = current->handleEventsAnswer;
            return 0;
        };
        table.WaitEvents = [](VMState *, uintptr_t argument, const AdapterTag *tags) -> int32_t {
            current->note("WaitEvents", nullptr, intptr_t(argument), 0, tags);
            return 0;
        };
        table.ForceEventLoopIteration = [](uintptr_t) -> int32_t {
            current->note("ForceEventLoopIteration");
            return 0;
        };
        table.Sleep = [](VMState *, int32_t ms) -> int32_t {
            current->note("Sleep", nullptr, ms);
            return 0;
        };
        table.VWait = [](void *handle, const AdapterTag *tags, uint32_t flag) -> int32_t {
            current->note("VWait", handle, flag, 0, tags);
            return current->vwaitAnswer;
        };
        table.OpenDisplay = [](const char *title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                               const AdapterTag *tags, int32_t count) -> void * {
            current->opens.push_back({title ? title : "", x, y, w, h, flags, copyTags(tags), count, {}});
            // The user tags are a linked list of the caller's, so they are turned into text during
            // the call. An entry with a string gives name=string, one without gives the number as
            // std::to_string writes it.
            for (const AdapterTag *t = tags; t && t->tag; t++)
                if (t->tag == 20)
                    for (auto *u = reinterpret_cast<const UserTag *>(t->value); u; u = u->next)
                        current->opens.back().userTags.push_back(std::string(u->name) + "=" +
                                                                 (u->string ? u->string : std::to_string(u->number)));
            current->note("OpenDisplay");
            return reinterpret_cast<void *>(current->openHandle);
        };
        table.CloseDisplay = [](void *handle) -> int32_t {
            current->note("CloseDisplay", handle);
            return current->closeAnswer;
        };
        table.ShowHideDisplay = [](void *handle, int32_t show, uintptr_t) -> int32_t {
            current->note("ShowHideDisplay", handle, show);
            return 0;
        };
        table.SizeMoveDisplay = [](void *handle, int32_t x, int32_t y, int32_t w, int32_t h, uintptr_t,
                                   uintptr_t) -> int32_t {
            current->note("SizeMoveDisplay", handle, x, y);
            current->sizes.push_back({w, h});
            return 0;
        };
        table.SetDisplayTitle = [](void *handle, const char *title) {
            current->note("SetDisplayTitle", handle);
            current->titles.push_back(title ? title : "");
        };
        table.ActivateDisplay = [](void *handle, int32_t flag) { current->note("ActivateDisplay", handle, flag); };
        table.DetermineBorderSizes = [](uint32_t flags, int32_t *left, int32_t *right, int32_t *top,
                                        int32_t *bottom) -> int32_t {
            current->note("DetermineBorderSizes", nullptr, intptr_t(flags));
            // Bit 0 of the flags means borderless, and then all four sides are 0 whatever frame
            // holds.
            const bool none = flags & 0x1;
            *left = none ? 0 : current->frame[0];
            *right = none ? 0 : current->frame[1];
            *top = none ? 0 : current->frame[2];
            *bottom = none ? 0 : current->frame[3];
            return 0;
        };
        table.ShowHidePointer = [](void *handle, int32_t show) { current->note("ShowHidePointer", handle, show); };
        table.GetMousePos = [](void *handle, int32_t *x, int32_t *y) {
            current->note("GetMousePos", handle);
            *x = current->mouseX;
            *y = current->mouseY;
        };
        table.GetQualifiers = [](void *handle) -> uint32_t {
            current->note("GetQualifiers", handle);
            return current->qualifiers;
        };
        // One monitor of 1280 x 1024 (kind 0) with two screen modes (kind 1), for adapters that
        // list them (DisplayAdapterFlags 0x400).
        table.GetMonitorInfo = [](int32_t kind, int32_t monitor, void **array, uintptr_t) -> int32_t {
            current->note("GetMonitorInfo", nullptr, kind, monitor);
            // The arrays are static, so the address handed out stays good after the return and
            // FreeMonitorInfo has nothing to release. The element types differ: the monitor list
            // is of int32_t, the mode list of intptr_t.
            static const int32_t monitors[] = {0, 0, 1280, 1024, 0, 0, 0, 0};
            static const intptr_t modes[] = {1280, 1024, 0, 800, 600, 0, 0, 0, 0};
            *array = kind == 0 ? const_cast<int32_t *>(monitors) : static_cast<void *>(const_cast<intptr_t *>(modes));
            return 0;
        };
        table.FreeMonitorInfo = [](int32_t kind, void *) { current->note("FreeMonitorInfo", nullptr, kind); };
        table.ChangeBufferSize = [](void *handle, int32_t w, int32_t h, uintptr_t, const AdapterTag *tags) -> int32_t {
            current->note("ChangeBufferSize", handle, w, h, tags);
            return 0;
        };
        // Runs the callback once and returns, so a test gets a single pass through the main loop.
        // The callback's answer and the loop's own answer are kept apart.
        table.AdapterMainLoop = [](VMState *vm, AdapterMainChunkCallback callback, VMState *argument, uintptr_t,
                                   uintptr_t) -> int32_t {
            current->note("AdapterMainLoop");
            EXPECT_EQ(vm, argument);
            current->mainChunkResult = callback(argument);
            return current->mainLoopResult;
        };
        table.BeginDoubleBuffer = [](void *handle, uintptr_t) -> int32_t {
            current->note("BeginDoubleBuffer", handle);
            return current->beginAnswer;
        };
        table.EndDoubleBuffer = [](void *handle, uintptr_t) -> int32_t {
            current->note("EndDoubleBuffer", handle);
            return 0;
        };
        table.Flip = [](void *handle, const AdapterTag *tags) -> int32_t {
            current->note("Flip", handle, 0, 0, tags);
            return 0;
        };
        table.Cls = [](void *handle, uint32_t color, uintptr_t) -> int32_t {
            current->note("Cls", handle, color);
            return 0;
        };
    }

    // ---- menu entries: an adapter that draws the menus keeps their items' states itself ----
    struct MenuCall {
        std::string entry;
        void *handle;
        MenuItem *item;  // the item, or the items of a bar, pop-up or tray menu
        uint32_t set, clear;
        int32_t x, y;
    };
    std::vector<MenuCall> menuCalls;
    // Keyed by the item's address. The items' own flags are never written by this adapter, so a
    // test can tell a state changed through the adapter from one changed in the tree.
    std::map<const MenuItem *, uint32_t> menuStates;  // the shown items' attributes
    int32_t menuAnswer = 1;                           // what every menu entry answers (0: failure)

    std::vector<std::string> menuEntries() const
    {
        std::vector<std::string> v;
        for (const MenuCall &c : menuCalls)
            v.push_back(c.entry);
        return v;
    }
    // A new menu strip shows the items as the tree has them.
    void takeTree(const MenuItem *items)
    {
        // Follows the siblings with the loop and the submenus by recursion; a null submenu ends
        // it, as the loop then does not run. States already held for an item are overwritten with
        // its flags.
        for (const MenuItem *it = items; it; it = it->next) {
            menuStates[it] = it->flags;
            takeTree(it->submenu);
        }
    }
    void addMenuEntries()
    {
        table.SetMenuBar = [](void *handle, void *menu, uintptr_t) -> int32_t {
            current->menuCalls.push_back({"SetMenuBar", handle, static_cast<MenuItem *>(menu), 0, 0, 0, 0});
            // A refused menu bar is recorded but leaves the states as they were.
            if (current->menuAnswer)
                current->takeTree(static_cast<MenuItem *>(menu));
            return current->menuAnswer;
        };
        table.SetMenuAttributes = [](void *handle, MenuItem *item, uint32_t set, uint32_t clear, uintptr_t) -> int32_t {
            current->menuCalls.push_back({"SetMenuAttributes", handle, item, set, clear, 0, 0});
            if (current->menuAnswer) {
                // An item not seen before starts from its own flags; for a known one try_emplace
                // keeps the state it has.
                uint32_t &state = current->menuStates.try_emplace(item, item->flags).first->second;
                // Clearing comes last, so a bit in both words ends up off: state 1 with set 2 and
                // clear 1 gives 3 and then 2.
                state = (state | set) & ~clear;
            }
            return current->menuAnswer;
        };
        table.GetMenuAttributes = [](void *handle, MenuItem *item, uint32_t *attributes, uintptr_t) -> int32_t {
            current->menuCalls.push_back({"GetMenuAttributes", handle, item, 0, 0, 0, 0});
            auto it = current->menuStates.find(item);
            *attributes = it != current->menuStates.end() ? it->second : item->flags;
            return current->menuAnswer;
        };
        table.OpenPopupMenu = [](void *handle, MenuItem *items, int32_t x, int32_t y, uintptr_t) -> int32_t {
            current->menuCalls.push_back({"OpenPopupMenu", handle, items, 0, 0, x, y});
            return current->menuAnswer;
        };
        table.SetTrayMenu = [](void *handle, MenuItem *items, uintptr_t) -> int32_t {
            current->menuCalls.push_back({"SetTrayMenu", handle, items, 0, 0, 0, 0});
            return current->menuAnswer;
        };
    }

    // Installs the adapter with these flags, feature and blit words.
    void install(uint32_t flags, uint32_t blitFlags = 0, uint32_t featureFlags = 0)
    {
        current = this;
        // Starts from an empty table, which also drops what addDisplayEntries() and
        // addMenuEntries() filled in. Call those after install().
        table = DisplayAdapter{};
        table.WritePixel = writePixel;
        table.Line = line;
        table.AllocVideoBitMap = allocVideoBitMap;
        table.FreeVideoBitMap = freeVideoBitMap;
        table.DoVideoBitMapMethod = doVideoBitMapMethod;
        table.ReadVideoPixels = readVideoPixels;
        table.FreeVideoPixels = freeVideoPixels;
        table.AllocBitMap = allocBitMap;
        table.FreeBitMap = freeBitMap;
        table.LockBitMap = lockBitMap;
        table.UnLockBitMap = unLockBitMap;
        table.GetBitMapAttr = getBitMapAttr;
        table.BltBitMap = bltBitMap;
        table.RectFill = rectFill;
        table.flags = flags;
        table.format = format;
        table.blitFlags = blitFlags;
        table.featureFlags = featureFlags;
        gfx_SetDisplayAdapter(&table);
    }

    // The fake behind an engine bitmap, so that a test can look at its bytes. It is only
    // meaningful for a bitmap this adapter made.
    FakeBitmap *of(const EngineBitmap *bm) const { return static_cast<FakeBitmap *>(bm->inner); }
};

// Inline, so that several test sources can include this header without defining the pointer twice.
inline FakeAdapter *FakeAdapter::current = nullptr;

// Every test leaves no adapter behind, no lock open and nothing the adapter made alive.
struct AdapterTest : ::testing::Test {
    FakeAdapter adapter;
    void TearDown() override
    {
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        EXPECT_EQ(adapter.openReads, 0) << "read-back pixels were not handed back";
        // The leftovers are deleted after the check has reported them, so that one failure does
        // not bring a leak report with it.
        for (auto &r : adapter.readBuffers)
            delete r.second;
        EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
        for (FakeBitmap *b : adapter.live)
            delete b;
        // The engine has to let go of the table before the fixture, and the adapter inside it, is
        // destroyed.
        gfx_SetDisplayAdapter(nullptr);
        FakeAdapter::current = nullptr;
    }
};

}  // namespace gfxtest
