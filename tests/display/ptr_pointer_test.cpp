// Mouse pointers: images from brushes and the standard pointers, shown as X cursors on a real
// server (the cursor image read back through XFixes) or handed to a display adapter.
#include <gtest/gtest.h>

#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>

#include "display/disp_adapter.h"
#include "display/disp_satellite.h"
#include "display/input/pointer_lib.h"
#include "display/input/ptr_pointer.h"
#include "display/x11/x11_cursor.h"
#include "gfx/gfx_position.h"
#include "gfx/test_adapter.h"
#include "image/brush/brush.h"
#include "refresh_fixture.h"
#include "support/command_call.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// XFixes is opened here as the back end opens it: linking it would keep the tests that hide the
// library from starting at all.
XFixesCursorImage *CursorImage(Display *dpy)
{
    // The static makes the library load and the symbol lookup happen once, on the first call, and
    // the library is never closed, so the function pointer stays valid. A symbol that isn't found
    // gives a null image, which the callers assert against. The caller releases the image with
    // XFree.
    static auto get = reinterpret_cast<XFixesCursorImage *(*)(Display *)>(
        dlsym(dlopen("libXfixes.so.3", RTLD_LAZY), "XFixesGetCursorImage"));
    return get ? get(dpy) : nullptr;
}

using mvtest::CallCommand;
using mvtest::CommandStatus;
using gfxtest::FakeAdapter;
using mvtest::Picture;

// Each test gets its own VM state with the pointer constants and commands registered. Tests drive
// the code either through script commands, with Create or CallCommand, or by calling the ptr_
// functions directly on a display record. Tests that need a real server ask for it with UseServer
// and skip without one.
class Pointers : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        vm_RegisterConstants(L, "pointer", ptr_GetConstants(), 0);
        // The globals table is on top of the stack when the library is initialised. The stack is
        // emptied afterwards so that a test finds its first command result at index 1.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(ptr_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        // The displays let go of their pointers first, so that none still refers to a node that
        // ptr_FreeAll releases. Pointers and brushes are freed through L and therefore go before
        // the state is closed.
        for (DisplayRecord *d : displays)
            d->pointer = nullptr;
        ptr_FreeAll(L);
        brush_FreeAll(L);
        // The library name outlives the VM state, so it is reset here for the tests that follow
        // one that changed it.
        x11_SetXcursorLibraryName(nullptr);
        vm_CloseState(L);
        RefreshTest::TearDown();
    }

    // A 32 x 32 brush of that number whose pixel (x, y) is ARGB 0xFF000000 | (x << 8 | y).
    void MakeBrush(int32_t number)
    {
        ObjectId id{number, nullptr};
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_CreateBrushObject(L, &id, 32, 32, 0xFF0000, -1, 0, 0, 0, 0, 0, 0, 24, nullptr, nullptr, 0,
                                          nullptr, -1, -1, &b),
                  0);
        // Both coordinates stay below 32, so x and y never overlap in the value and each pixel is
        // unique. Pixel (7, 3) is 0xFF000703, which lets a test detect swapped axes or a shifted
        // image.
        for (int32_t y = 0; y < 32; y++)
            for (int32_t x = 0; x < 32; x++)
                gfx_WritePixel(b->bitmaps.pixels, x, y, 0xFF000000u | uint32_t(x << 8 | y), 0);
    }

    // Gives one error number whether the command raised the error or returned it, and 0 on
    // success. The stack is emptied, so a test that needs the command's result has to use
    // CallCommand itself.
    int Create(std::function<void()> push)
    {
        CommandStatus s = CallCommand(L, "CreatePointer", push);
        vm_SetTop(L, 0);
        return s.raised ? s.raised : s.returned;
    }

    static void PushNumbers(VMState *L, std::initializer_list<double> values)
    {
        for (double v : values)
            vm_PushNumber(L, v);
    }
};

TEST_F(Pointers, CreatePointerFromBrushesAndStandardPointers)
{
    MakeBrush(5);
    // The arguments are the pointer number, the image type, its source and an optional hot spot.
    // For the 32 x 32 brush, a hot spot that is omitted or negative becomes the centre, 16, on
    // that axis alone: -7, 2 gives 16, 2. One at or past the size is clamped to the last pixel, so
    // 40 and 32 both give 31. The three types in use are 3 for a brush, 32 for a sprite and 36 for
    // a standard pointer.
    struct Case {
        const char *what;
        std::vector<double> args;
        int32_t error;
        int32_t hotX, hotY;
    } cases[] = {
        {"default hot spot", {1, 3, 5}, 0, 16, 16},
        {"hot spot past the width", {1, 3, 5, 40, 3}, 0, 31, 3},
        {"hot spot at the size", {1, 3, 5, 32, 32}, 0, 31, 31},
        {"negative hot spot", {1, 3, 5, -7, 2}, 0, 16, 2},
        {"another type", {1, 4, 5}, ERR_WRONGUSAGE, 0, 0},
        {"a standard kind that does not exist", {1, 36, 2}, ERR_WRONGUSAGE, 0, 0},
        {"no such brush", {1, 3, 9}, ERR_FINDBRUSH, 0, 0},
        {"no such sprite", {1, 32, 2, 0}, ERR_FINDSPRITE, 0, 0},
    };
    FakeAdapter adapter;
    // The hot spot reaches the adapter's CreatePointer as the pointer is made.
    FakeAdapter::current = &adapter;
    adapter.install(0);
    // Static because the adapter's entries are plain function pointers: a lambda can only convert
    // to one if it captures nothing, so it can't reach an ordinary local.
    static int32_t lastHot[2];
    adapter.table.CreatePointer = [](const uint32_t *, int32_t hx, int32_t hy, int32_t *, int32_t *,
                                     uintptr_t) -> void * {
        lastHot[0] = hx;
        lastHot[1] = hy;
        // Any non-null handle means success here. It is never dereferenced, and FreePointer
        // ignores it.
        return reinterpret_cast<void *>(0x77);
    };
    adapter.table.FreePointer = [](void *) {};
    gfx_SetDisplayAdapter(&adapter.table);
    for (const Case &c : cases) {
        // No case expects -99, so a successful command that never reached the adapter fails the
        // comparison below. The successful cases all create pointer 1, which shows that a number
        // already in use is accepted.
        lastHot[0] = lastHot[1] = -99;
        EXPECT_EQ(Create([&] {
                      for (double v : c.args)
                          vm_PushNumber(L, v);
                  }),
                  c.error)
            << c.what;
        if (!c.error) {
            EXPECT_EQ((std::array<int32_t, 2>{lastHot[0], lastHot[1]}), (std::array<int32_t, 2>{c.hotX, c.hotY}))
                << c.what;
        }
    }
    adapter.table.CreatePointer = [](const uint32_t *, int32_t, int32_t, int32_t *, int32_t *, uintptr_t) -> void * {
        return nullptr;
    };
    // The table is handed over again after the change, so the test doesn't depend on whether the
    // earlier call kept a copy.
    gfx_SetDisplayAdapter(&adapter.table);
    EXPECT_EQ(Create([&] { PushNumbers(L, {2, 3, 5}); }), ERR_POINTERIMG) << "the adapter refused";
    // The pointers are freed while the adapter that made them is still installed. The adapter is a
    // local and is gone before TearDown runs, so it has to be uninstalled here.
    ptr_FreeAll(L);
    gfx_SetDisplayAdapter(nullptr);
    FakeAdapter::current = nullptr;
}

TEST_F(Pointers, StandardPointersHaveThePlatformSize)
{
    // With nil in place of a number the command picks the identity itself and returns it as light
    // userdata, the one result checked below.
    CommandStatus s = CallCommand(L, "CreatePointer", [&] {
        vm_PushNil(L);
        PushNumbers(L, {36, 1});
    });
    // The OR is 0 only if the command neither raised nor returned an error.
    ASSERT_EQ(s.raised | s.returned, 0);
    ASSERT_EQ(s.results, 1);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    // A pointer made without a number is looked up by its userdata, with the number left at 0.
    ObjectId id{0, vm_ToUserdata(L, 1)};
    vm_SetTop(L, 0);
    struct Case {
        int32_t attribute;
        double value;
    } cases[] = {{PTRATTR_TYPE, 1}, {PTRATTR_WIDTH, 16}, {PTRATTR_HEIGHT, 16}};
    // On success ptr_GetAttribute answers 1 and leaves the value on top of the stack; otherwise it
    // answers an error code.
    for (const Case &c : cases) {
        ASSERT_EQ(ptr_GetAttribute(L, c.attribute, &id), 1);
        EXPECT_EQ(vm_ToNumber(L, -1), c.value) << c.attribute;
        vm_SetTop(L, 0);
    }
    EXPECT_EQ(ptr_GetAttribute(L, 4, &id), ERR_UNKNOWNATTR);
    ObjectId missing{12, nullptr};
    EXPECT_EQ(ptr_GetAttribute(L, 0, &missing), ERR_FINDPOINTER);
}

TEST_F(Pointers, WithoutXcursorCustomImagesFailAndStandardOnesWork)
{
    ptr_FreeAll(L);
    // The name has to be set before x11_LoadXcursor, which is what looks for the library.
    x11_SetXcursorLibraryName("libXcursor-not-here.so.0");
    x11_LoadXcursor();
    MakeBrush(5);
    // An image made from a brush needs Xcursor, a standard pointer does not. The failed attempt
    // also leaves number 1 usable for the next one.
    EXPECT_EQ(Create([&] { PushNumbers(L, {1, 3, 5}); }), ERR_XCURSOR);
    EXPECT_EQ(Create([&] { PushNumbers(L, {1, 36, 1}); }), 0);
    ObjectId id{1, nullptr};
    PointerNode *p;
    EXPECT_EQ(ptr_FindPointer(&id, &p), 0);
}

TEST_F(Pointers, ACustomImageIsTheCursorOfTheWindow)
{
    if (!UseServer())
        GTEST_SKIP() << "no X server";
    Picture *pic = MakePicture(640, 480, 0xFF000000);
    DisplayRecord *d = MakeDisplay(pic);
    MakeBrush(5);
    ASSERT_EQ(Create([&] { PushNumbers(L, {1, 3, 5, 4, 6}); }), 0);
    // The platform's 16 x 16 pointer is centred; the pointer is then over the window, where the
    // server reports the window's cursor.
    CommandStatus s = CallCommand(L, "MovePointer", [&] { PushNumbers(L, {CENTER, CENTER}); });
    ASSERT_EQ(s.raised | s.returned, 0);
    vm_SetTop(L, 0);
    s = CallCommand(L, "SetPointer", [&] { vm_PushNumber(L, 1); });
    ASSERT_EQ(s.raised | s.returned, 0);
    vm_SetTop(L, 0);
    // The checks below ask the server through peer, so the display's own requests have to be
    // carried out before them.
    Sync(d);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    ASSERT_TRUE(XQueryPointer(peer, Win(d)->window, &root, &child, &rx, &ry, &wx, &wy, &mask));
    // The position comes from the 16 x 16 pointer: (640 - 16) / 2 = 312 and (480 - 16) / 2 = 232.
    // MovePointer therefore has to run before SetPointer installs the 32 x 32 image.
    EXPECT_EQ((std::array<int, 2>{wx, wy}), (std::array<int, 2>{312, 232})) << "the pointer centred";

    XFixesCursorImage *image = CursorImage(peer);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);
    EXPECT_EQ((std::array<int, 2>{image->xhot, image->yhot}), (std::array<int, 2>{4, 6}));
    // Index 3 * 32 + 7 is row 3, column 7, so the brush's pixel (7, 3) is expected. XFixes stores
    // each pixel in an unsigned long, hence the cast to 32 bits.
    EXPECT_EQ(uint32_t(image->pixels[3 * 32 + 7]), 0xFF000000u | (7 << 8 | 3)) << "the brush's pixel";
    XFree(image);

    s = CallCommand(L, "HidePointer", nullptr);
    vm_SetTop(L, 0);
    Sync(d);
    image = CursorImage(peer);
    ASSERT_NE(image, nullptr);
    bool blank = true;
    // The top byte of a pixel is its alpha, so the cursor counts as blank only if every pixel is
    // fully transparent, whatever its size.
    for (int i = 0; i < image->width * image->height; i++)
        blank &= (image->pixels[i] >> 24) == 0;
    EXPECT_TRUE(blank) << "the blank cursor";
    XFree(image);
    EXPECT_EQ(d->pointerHidden, 1u);

    s = CallCommand(L, "SetPointer", [&] { vm_PushNumber(L, 1); });
    vm_SetTop(L, 0);
    Sync(d);
    EXPECT_EQ(d->pointerHidden, 0u);
    image = CursorImage(peer);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 32) << "SetPointer after HidePointer shows the image";
    XFree(image);
}

TEST_F(Pointers, SoftEdgesArePremultiplied)
{
    if (!UseServer())
        GTEST_SKIP() << "no X server";
    Picture *pic = MakePicture(64, 64, 0xFF000000);
    DisplayRecord *d = MakeDisplay(pic);
    // X cursors hold colours already multiplied by alpha: 0xFF * 0x80 / 0xFF = 0x80 for each
    // channel, so 0x80FFFFFF has to arrive as 0x80808080.
    std::vector<uint32_t> argb(4 * 4, 0x80FFFFFFu);
    const ObjectId id{3, nullptr};
    PointerNode *p = nullptr;
    ASSERT_EQ(ptr_CreateCustom(&id, argb.data(), 4, 4, 0, 0, &p), 0);
    ASSERT_EQ(ptr_SetPointer(L, d, p), 0);
    // The pointer is moved into the 64 x 64 window, because the server reports the cursor at the
    // pointer's position.
    ptr_MovePointer(d, 10, 10);
    Sync(d);
    XFixesCursorImage *image = CursorImage(peer);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(uint32_t(image->pixels[0]), 0x80808080u) << "half white at half alpha";
    XFree(image);
}

TEST_F(Pointers, FreeingTheShownImageKeepsItUntilTheNextSetPointer)
{
    if (!UseServer())
        GTEST_SKIP() << "no X server";
    Picture *pic = MakePicture(64, 64, 0xFF000000);
    DisplayRecord *d = MakeDisplay(pic);
    MakeBrush(5);
    ASSERT_EQ(Create([&] { PushNumbers(L, {1, 3, 5}); }), 0);
    ObjectId one{1, nullptr};
    PointerNode *shown = nullptr;
    ASSERT_EQ(ptr_FindPointer(&one, &shown), 0);
    ASSERT_EQ(ptr_SetPointer(L, d, shown), 0);
    CommandStatus s = CallCommand(L, "FreePointer", [&] { vm_PushNumber(L, 1); });
    vm_SetTop(L, 0);
    EXPECT_EQ(s.raised | s.returned, 0);
    // Freeing a pointer that a display shows only marks its node. The node stays in the list, but
    // lookups no longer find it.
    EXPECT_EQ(shown->pendingFree, 1u) << "still on screen";
    PointerNode *p;
    EXPECT_EQ(ptr_FindPointer(&one, &p), ERR_FINDPOINTER) << "its number is free at once";
    ASSERT_EQ(Create([&] { PushNumbers(L, {1, 36, 1}); }), 0);
    ASSERT_EQ(ptr_FindPointer(&one, &p), 0);
    EXPECT_NE(p, shown);
    int32_t count = 0;
    // The walk counts marked nodes too, so the two are the freed image and the new pointer 1.
    for (ObjectNode *n = *ptr_ListHead(); n; n = n->next)
        count++;
    EXPECT_EQ(count, 2);
    // Showing another pointer releases the marked node, so shown must not be dereferenced after
    // this call.
    ASSERT_EQ(ptr_SetPointer(L, d, p), 0);
    count = 0;
    for (ObjectNode *n = *ptr_ListHead(); n; n = n->next)
        count++;
    EXPECT_EQ(count, 1) << "gone once no display shows it";
    s = CallCommand(L, "FreePointer", [&] { vm_PushNumber(L, 7); });
    vm_SetTop(L, 0);
    EXPECT_EQ(s.raised | s.returned, ERR_FINDPOINTER);
}

TEST_F(Pointers, OneImageOnTwoServersMakesOneCursorEach)
{
    if (!UseServer())
        GTEST_SKIP() << "no X server";
    mvtest::XServer second;
    if (!second.Start(24, 640, 480))
        GTEST_SKIP() << "no second X server";
    Picture *pic = MakePicture(64, 64, 0xFF000000);
    DisplayRecord *a = MakeDisplay(pic);
    Picture *pic2 = MakePicture(64, 64, 0xFF000000);
    const ObjectId id2{int32_t(displays.size() + 1), nullptr};
    DisplayRecord *b = disp_NewDisplayRecord(&id2);
    // The server name has to be in the record before x11_OpenWindow connects, so that this display
    // gets a connection of its own.
    std::snprintf(b->xServer, sizeof b->xServer, "%s", second.name.c_str());
    ASSERT_EQ(x11_AllocWindowRecord(nullptr, b), 0);
    b->input.width = 64;
    b->input.height = 64;
    b->flags = DISPF_BORDERLESS;
    b->bgpic = &pic2->node;
    disp_LinkDisplay(b);
    displays.push_back(b);
    ASSERT_EQ(disp_AllocBuffers(b, &pic2->node), 0);
    ASSERT_EQ(x11_OpenWindow(b, 0, nullptr, nullptr), 0);
    b->input.state = DISPSTATE_OPEN;
    ASSERT_NE(Win(a)->connection, Win(b)->connection);

    std::vector<uint32_t> argb(8 * 8, 0xFFFF0000u);
    const ObjectId id{4, nullptr};
    PointerNode *p = nullptr;
    ASSERT_EQ(ptr_CreateCustom(&id, argb.data(), 8, 8, 1, 1, &p), 0);
    auto *chain = static_cast<CursorImageRecord *>(p->platformCursor);
    // Setting the same pointer twice on one display must reuse the cursor made the first time, so
    // the count stays at 1. Only the display on the other server adds a second.
    ASSERT_EQ(ptr_SetPointer(L, a, p), 0);
    ASSERT_EQ(ptr_SetPointer(L, a, p), 0);
    EXPECT_EQ(x11_CursorImageCount(chain), 1);
    ASSERT_EQ(ptr_SetPointer(L, b, p), 0);
    EXPECT_EQ(x11_CursorImageCount(chain), 2);
    // The second server is a local and ends with this test, so its window is closed here and not
    // left to TearDown. Neither display may still refer to the pointer by then.
    a->pointer = b->pointer = nullptr;
    x11_CloseWindow(b);
}

TEST_F(Pointers, AnAdapterDoesThePointerWorkAndSatellitesHear)
{
    FakeAdapter adapter;
    FakeAdapter::current = &adapter;
    adapter.install(0);
    // Static so that the captureless lambdas can reach it, and cleared because it keeps its
    // contents if the test runs more than once in a process.
    static std::vector<std::string> calls;
    calls.clear();
    adapter.table.CreatePointer = [](const uint32_t *argb, int32_t, int32_t, int32_t *, int32_t *,
                                     uintptr_t) -> void * {
        calls.push_back("CreatePointer " + std::to_string(argb[0] & 0xFFFFFF));
        return reinterpret_cast<void *>(0x77);
    };
    adapter.table.FreePointer = [](void *) { calls.push_back("FreePointer"); };
    adapter.table.SetPointer = [](void *, int32_t kind, void *) { calls.push_back("SetPointer " + std::to_string(kind)); };
    adapter.table.ShowHidePointer = [](void *, int32_t show) { calls.push_back("ShowHide " + std::to_string(show)); };
    adapter.table.MovePointer = [](void *, int32_t x, int32_t y) {
        calls.push_back("Move " + std::to_string(x) + "," + std::to_string(y));
    };
    gfx_SetDisplayAdapter(&adapter.table);
    Picture *pic = MakePicture(100, 80, 0xFF000000);
    const ObjectId did{1, nullptr};
    DisplayRecord *d = disp_NewDisplayRecord(&did);
    d->bgpic = &pic->node;
    // The width is the 100 pixel picture plus a bar of 60 on each side. There is no bar at the
    // top, so MovePointer 10, 20 becomes 70, 20 in the window.
    d->input.width = 220;
    d->input.height = 80;
    d->marginLeft = 60;
    d->marginRight = 60;
    // The handle only has to be non-zero: the adapter entries set above ignore it. It is cleared
    // again at the end, before the fixture cleans up the display.
    d->input.platformHandle = 0x5A7E0;
    d->input.state = DISPSTATE_OPEN;
    disp_LinkDisplay(d);
    displays.push_back(d);
    disp_SetCurrentDisplay(d);
    static std::vector<std::pair<uint32_t, std::array<intptr_t, 2>>> heard;
    heard.clear();
    // The satellite gets its arguments in the x and y of a rectangle, whatever the event: the kind
    // and the image handle for a set, the visible flag in x for show and hide, and the window
    // position for a move.
    DisplaySatellite *sat = disp_AttachSatellite(1, [](DisplaySatellite *, uint32_t code, void *data, void *) -> intptr_t {
        auto *r = static_cast<SatelliteRect *>(data);
        heard.push_back({code, {r->x, r->y}});
        return 0;
    }, nullptr, nullptr, 0);
    ASSERT_NE(sat, nullptr);

    MakeBrush(5);
    ASSERT_EQ(Create([&] { PushNumbers(L, {1, 3, 5}); }), 0);
    for (const char *cmd : {"SetPointer", "HidePointer", "ShowPointer"}) {
        CommandStatus s = CallCommand(L, cmd, [&] {
            if (std::string(cmd) == "SetPointer")
                vm_PushNumber(L, 1);
        });
        EXPECT_EQ(s.raised | s.returned, 0) << cmd;
        vm_SetTop(L, 0);
    }
    CommandStatus s = CallCommand(L, "MovePointer", [&] { PushNumbers(L, {10, 20}); });
    EXPECT_EQ(s.raised | s.returned, 0);
    vm_SetTop(L, 0);
    // CreatePointer logs the colour of brush pixel (0, 0), which is 0. SetPointer also shows the
    // pointer, hence the first ShowHide 1, ahead of the ones from HidePointer and ShowPointer.
    EXPECT_EQ(calls, (std::vector<std::string>{"CreatePointer 0", "SetPointer 2", "ShowHide 1", "ShowHide 0",
                                               "ShowHide 1", "Move 70,20"}))
        << "the left bar is added to the window position";
    // SetPointer accounts for two of the five events, and the other three commands for one each.
    // The satellite hears the show before the set, the reverse of the order in which the adapter
    // is called.
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[0].first, uint32_t(SATCODE_SHOWHIDEPOINTER));
    EXPECT_EQ(heard[1].first, uint32_t(SATCODE_SETPOINTER));
    EXPECT_EQ(heard[1].second[0], STDPTR_CUSTOM);
    EXPECT_EQ(heard[1].second[1], 0x77);
    EXPECT_EQ(heard[2].first, uint32_t(SATCODE_SHOWHIDEPOINTER));
    EXPECT_EQ(heard[2].second[0], 0);
    EXPECT_EQ(heard[4].first, uint32_t(SATCODE_MOVEPOINTER));
    EXPECT_EQ((heard[4].second), (std::array<intptr_t, 2>{70, 20}));
    disp_DetachSatellite(sat);
    d->pointer = nullptr;
    d->input.platformHandle = 0;
    // The display drops the pointer first, and the adapter is still installed, so freeing the list
    // has to reach its FreePointer as the last logged call.
    ptr_FreeAll(L);
    EXPECT_EQ(calls.back(), "FreePointer");
    gfx_SetDisplayAdapter(nullptr);
    FakeAdapter::current = nullptr;
}

}  // namespace
