// Display records and the display list: lookups, freeing with its refusals, the attribute query
// of type 21, shutdown order, and the list mutex against a walking thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/obj_fixture_test.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "display/disp.h"
#include "display/display_lib.h"
#include "display/x11/x11_conn.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_target.h"
#include "image/bgpic/bgpic.h"

namespace {

// A background picture as the display reads it: a render target with a size, depth and pens.
struct FakeBGPic {
    // The layer list has to go through util_NewList before anything walks it; value-initialising
    // the node does not do that.
    FakeBGPic() { util_NewList(&target.layers); }
    BGPicNode node{};
    // Refers into node, so sizes written through target are what a record sees after its bgpic is
    // pointed at node. A copied FakeBGPic would still refer to the first one's node.
    RenderTarget &target = node.target;
    uint32_t palette[256]{};
};

// Gives each test a script state with the display library started, an input queue mutex and
// helpers that run script commands. Records made by Add live in the shared display list, and
// whatever a test leaves there is freed in TearDown.
class DisplayList : public ObjLib {
protected:
    void SetUp() override
    {
        ObjLib::SetUp();
        // These records need no X server; none is reached.
        unsetenv("DISPLAY");
        // The globals table is pushed as the place where the constants are registered; the stack
        // is emptied further down because the helpers count results from index 1.
        vm_PushValue(L, VM_GLOBALSINDEX);
        vm_RegisterConstants(L, "display", display_GetConstants(), 0);
        ASSERT_EQ(display_Init(L), 0);
        vm_SetTop(L, 0);
        evt_SetInputQueueMutex(os_CreateMutex());
    }
    void TearDown() override
    {
        // The monitor list outlives a test, so invented monitors are dropped before the next one
        // starts.
        X11MonitorList *m = x11_GetMonitorList(nullptr);
        m->count = 0;
        disp_FreeAll(L);
        // The mutex pointer is fetched first and the events are removed while it is still
        // installed. Only after it has been uninstalled is it freed, so the queue never refers to
        // a dead mutex.
        Mutex *q = evt_GetInputQueueMutex();
        evt_RemoveInputEvents(L, 0xFFFFFFFF, 1);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(q);
        ObjLib::TearDown();
    }

    // Links a record with default values into the list. An automatic record is requested with id 0
    // and a non-null pointer, and is later found by its own address.
    DisplayRecord *Add(int32_t id, bool automatic = false)
    {
        ObjectId oid{automatic ? 0 : id, automatic ? reinterpret_cast<void *>(1) : nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&oid);
        disp_LinkDisplay(d);
        return d;
    }

    // Calls GetAttribute(#DISPLAY, id, attribute): the number of results (minus the error code)
    // and every result as text.
    int Attr(double id, int attribute, std::vector<std::string> *results)
    {
        int code = Run("GetAttribute", {21, id, attribute});
        int n = vm_GetTop(L);
        results->clear();
        for (int i = 1; i <= n; i++)
            results->push_back(objtest::Text(L, i));
        vm_SetTop(L, 0);
        // An error comes back negated, which keeps it apart from a count of results.
        return code ? -code : n;
    }

    // For attributes with exactly one result. With no result it returns an empty string, so a
    // comparison fails without reading past the vector.
    std::string One(double id, int attribute)
    {
        std::vector<std::string> r;
        int code = Run("GetAttribute", {21, id, attribute});
        EXPECT_GE(code, 0) << attribute;
        for (int i = 1; i <= vm_GetTop(L); i++)
            r.push_back(objtest::Text(L, i));
        vm_SetTop(L, 0);
        EXPECT_EQ(r.size(), 1u) << attribute;
        return r.empty() ? "" : r[0];
    }

    // Returns only the error code and drops any results, leaving an empty stack for the next
    // command.
    int Code(const char *name, std::initializer_list<objtest::Arg> args)
    {
        int code = Run(name, args);
        vm_SetTop(L, 0);
        return code;
    }
};

TEST_F(DisplayList, FindDisplayTellsAutomaticAndNumericMissesApart)
{
    DisplayRecord *a = Add(3);
    DisplayRecord *out = nullptr;
    ObjectId three{3, nullptr};
    EXPECT_EQ(disp_FindDisplay(&three, &out), 0);
    EXPECT_EQ(out, a);

    ObjectId seven{7, nullptr};
    EXPECT_EQ(disp_FindDisplay(&seven, &out), ERR_FINDDISPLAY);
    // A miss also clears the output, which still held display 3 from the lookup before.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(objtest::ErrorText(ERR_FINDDISPLAY), "Could not find display 7!");

    // An address that belongs to no display gives a different error from an unknown number, so
    // scripts can tell the two kinds of id apart.
    ObjectId automatic{0, reinterpret_cast<void *>(0x1234)};
    EXPECT_EQ(disp_FindDisplay(&automatic, &out), ERR_FINDARRAY);

    // An automatic display answers to its own address, never to its number 0.
    DisplayRecord *b = Add(0, true);
    ObjectId bid{0, b};
    EXPECT_EQ(disp_FindDisplay(&bid, &out), 0);
    EXPECT_EQ(out, b);
    ObjectId zero{0, nullptr};
    EXPECT_EQ(disp_FindDisplay(&zero, &out), ERR_FINDDISPLAY);
}

TEST_F(DisplayList, NewRecordsStartWithTheirDefaults)
{
    DisplayRecord *d = Add(1);
    EXPECT_EQ(d->header.type, OBJ_DISPLAY);
    EXPECT_EQ(d->input.x, -100000);
    EXPECT_EQ(d->input.y, -100000);
    EXPECT_EQ(d->input.width, 640);
    EXPECT_EQ(d->input.height, 480);
    EXPECT_STREQ(d->title, "Marivelle");
    EXPECT_EQ(d->selection.targetType, SELTARGET_DISPLAY);
    // Both halves of a handler start at -1, meaning that no registry reference is held.
    for (const HandlerPair &h : d->input.handlers) {
        EXPECT_EQ(h.function, -1);
        EXPECT_EQ(h.userdata, -1);
    }
    // Key codes and raw key codes lie in one run of 628 bytes.
    EXPECT_EQ(sizeof d->input.keyState + sizeof d->input.rawKeyState, 628u);
    EXPECT_EQ(d->input.rawKeyState - d->input.keyState, 314);
    // The event system reads the list and the input part through the installed table.
    EXPECT_EQ(evt_FirstDisplay(), d);
    EXPECT_EQ(evt_DisplayInput(d), &d->input);
    // An invented handle, used only for the lookup; it is set back to 0 because no real window
    // stands behind it.
    d->input.platformHandle = 77;
    EXPECT_EQ(evt_FindDisplayByHandle(77), d);
    d->input.platformHandle = 0;
}

TEST_F(DisplayList, FreeDisplayRefusalsLeaveTheRecordAlone)
{
    DisplayRecord *current = Add(1);
    DisplayRecord *other = Add(2);
    disp_SetCurrentDisplay(current);

    ObjectId nine{9, nullptr};
    // The last argument decides whether a missing display is an error: 0 accepts it silently, 1
    // reports it. The script command below reports it too.
    EXPECT_EQ(disp_FreeDisplay(L, &nine, 0), 0);
    EXPECT_EQ(disp_FreeDisplay(L, &nine, 1), ERR_FINDDISPLAY);

    struct Case {
        const char *what;
        double id;
        int expected;
    } cases[] = {
        {"not found", 9, ERR_FINDDISPLAY},
        {"current display", 1, ERR_FREEADISPLAY},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Code("FreeDisplay", {c.id}), c.expected) << c.what;
    }

    // Satellites attached: refused, record and list unchanged.
    ListNode *sat = static_cast<ListNode *>(os_Alloc(sizeof(ListNode) + 16, 1));
    util_AddTail(&other->satellites, sat);
    // A byte copy taken after the satellite is attached, so the comparison shows that a refused
    // call changed no field at all.
    DisplayRecord before = *other;
    EXPECT_EQ(Code("FreeDisplay", {2}), ERR_SATFREEDISP);
    EXPECT_EQ(std::memcmp(&before, other, sizeof before), 0);
    DisplayRecord *out;
    ObjectId two{2, nullptr};
    EXPECT_EQ(disp_FindDisplay(&two, &out), 0);
    // With the satellite gone the reason for the refusal is gone, and the same command now
    // succeeds.
    util_Remove(sat);
    os_Free(sat);

    EXPECT_EQ(Code("FreeDisplay", {2}), 0);
    EXPECT_EQ(disp_FindDisplay(&two, &out), ERR_FINDDISPLAY);
    EXPECT_EQ(evt_FirstDisplay(), current);
    EXPECT_EQ(current->header.next, nullptr);
}

TEST_F(DisplayList, FreeingReleasesHandlersDetachesEventsAndFreesContents)
{
    // Display 1 is made current because the current display may not be freed, and display 5 must
    // be.
    DisplayRecord *keep = Add(1);
    disp_SetCurrentDisplay(keep);
    DisplayRecord *d = Add(5);
    std::vector<int32_t> refs;
    // Every handler gets two real references, a function and its userdata. The 74 references
    // expected below therefore stand for 37 handlers, and a change in the number of handlers has
    // to change that figure.
    for (HandlerPair &h : d->input.handlers) {
        vm_NewTable(L);
        h.function = aux_Ref(L, VM_REGISTRYINDEX);
        vm_NewTable(L);
        h.userdata = aux_Ref(L, VM_REGISTRYINDEX);
        refs.push_back(h.function);
        refs.push_back(h.userdata);
    }
    ASSERT_EQ(refs.size(), 74u);
    // Contents a display may hold: buffers, data, placement, user tags and pending rectangles.
    d->backBuffer.pixels = gfx_AllocPixelBitmap(8, 8, 0, nullptr);
    d->placementData = os_Alloc(40, 1);
    d->dirty.entries = static_cast<DirtyRect *>(os_Alloc(sizeof(DirtyRect) * DISP_MAXDIRTYRECTS, 1));
    d->dirty.capacity = DISP_MAXDIRTYRECTS;
    d->userTags = static_cast<UserTag *>(os_Alloc(sizeof(UserTag) + 8, 1));
    vm_PushNumber(L, 42);
    ASSERT_EQ(obj_SetData(L, &d->header.data, "key", -1), 0);
    vm_SetTop(L, 0);
    evt_SetEventsEnabled(1);
    // One event for the display to be freed and one for the survivor, to show that only the first
    // loses its display.
    ASSERT_EQ(evt_PostInputEvent(d, 1, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(evt_PostInputEvent(keep, 1, 0, 0, 0, nullptr), 1);

    EXPECT_EQ(Code("FreeDisplay", {5}), 0);
    // A released reference's slot no longer holds its value.
    for (int32_t ref : refs) {
        vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
        EXPECT_NE(vm_Type(L, -1), VT_TABLE) << ref;
        vm_Pop(L, 1);
    }
    evt_LockInputQueue();
    InputEventInfo info;
    // The event of the freed display stays queued, but its display pointer is cleared. Each peek
    // returns the position after the event it read, so 0 gives 1 and 1 gives 2. The queue stays
    // locked throughout.
    ASSERT_EQ(evt_PeekInputEvent(L, 0, &info, 0), 1u);
    EXPECT_EQ(info.display, nullptr);
    ASSERT_EQ(evt_PeekInputEvent(L, 1, &info, 0), 2u);
    EXPECT_EQ(info.display, keep);
    evt_UnlockInputQueue();
}

TEST_F(DisplayList, GetAttributeAnswersFromTheRecord)
{
    FakeBGPic pic;
    // A picture at its loaded size: all three sizes alike.
    pic.target.sourceWidth = pic.target.scaledWidth = pic.target.shownWidth = 320;
    pic.target.sourceHeight = pic.target.scaledHeight = pic.target.shownHeight = 200;
    pic.target.depth = 32;
    DisplayRecord *d = Add(4);
    d->bgpic = &pic.node;
    // Left and top are the border itself, while width and height are sums of both sides. Right is
    // therefore 10 - 3 = 7 and bottom 25 - 20 = 5, as attributes 26 and 27 expect.
    d->borderLeft = 3;
    d->borderTop = 20;
    d->borderWidth = 10;
    d->borderHeight = 25;
    d->input.x = 11;
    d->input.y = 12;
    d->input.state = DISPSTATE_OPEN;
    d->flags = DISPF_FIXED | DISPF_NOCLOSE;
    d->extraFlags = DISPXF_SCALESWITCH;
    d->smoothScale = 1;
    std::strcpy(d->xServer, ":5");

    struct Case {
        int attribute;
        const char *value;
    } cases[] = {
        {0, "320"}, {1, "200"}, {7, "11"}, {8, "12"}, {24, "3"}, {25, "20"},
        {26, "7"}, {27, "5"}, {38, "-1"}, {40, "1"}, {42, "1"}, {43, "0"},
        {44, "640"}, {45, "480"}, {46, "0"}, {47, "1"}, {61, "1"}, {51, "Marivelle"},
        {55, "0"}, {56, "32"}, {67, "640"}, {68, "480"}, {78, "72"}, {79, "72"},
        {87, "inbuilt"}, {88, "-1"}, {90, ":5"}, {92, "0"}, {93, "0"}, {103, "32"},
        {105, "4294967295"}, {120, "0"}, {121, "1"}, {96, "1"}, {6, "0"}, {95, "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(One(4, c.attribute), c.value) << "attribute " << c.attribute;

    // Smooth scaling counts only while the display scales.
    d->input.autoScale = 1;
    EXPECT_EQ(One(4, 120), "1");
    EXPECT_EQ(One(4, 43), "1");
    d->input.autoScale = 0;
    // Attribute 43 gives the kind of scaling: 0 for none, 1 for autoscale and 2 for layer scale.
    // Autoscale is switched off first so that only one kind is set.
    d->input.layerScale = 1;
    EXPECT_EQ(One(4, 43), "2");

    std::vector<std::string> r;
    EXPECT_EQ(Attr(4, 94, &r), 5);
    EXPECT_EQ(r, (std::vector<std::string>{"0", "0", "0", "0", "0"}));
    // Attribute 54 names the current output by type, id and a third value. For the display itself
    // this is 21 and its number 4; while double buffering it becomes type 38 with two zeros.
    EXPECT_EQ(Attr(4, 54, &r), 3);
    EXPECT_EQ(r[0], "21");
    EXPECT_EQ(r[1], "4");
    EXPECT_EQ(r[2], "0");
    d->doubleBuffering = 1;
    EXPECT_EQ(Attr(4, 54, &r), 3);
    EXPECT_EQ(r, (std::vector<std::string>{"38", "0", "0"}));
    EXPECT_EQ(One(4, 55), "1");
}

TEST_F(DisplayList, TransparentPenAndPaletteOfAPalettePicture)
{
    FakeBGPic pic;
    pic.target.sourceWidth = 16;
    pic.target.sourceHeight = 16;
    // Two bits of depth mean four pens, so the returned table is read from index 0 to 3.
    pic.target.depth = 2;
    pic.target.palette = pic.palette;
    pic.palette[0] = 0xFF000000;
    pic.palette[1] = 0xFFFF0000;
    pic.palette[3] = 0x00123456;
    DisplayRecord *d = Add(1);
    d->bgpic = &pic.node;
    // No pen plane: no transparent pen either.
    EXPECT_EQ(One(1, 105), "4294967295");
    ASSERT_EQ(Run("GetAttribute", {21, 1, 104}), 0);
    ASSERT_EQ(vm_GetTop(L), 1);
    ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
    std::vector<double> colours;
    for (int i = 0; i < 4; i++) {
        vm_RawGetIndex(L, 1, i);
        colours.push_back(vm_ToNumber(L, -1));
        vm_Pop(L, 1);
    }
    vm_SetTop(L, 0);
    // The top byte of each entry is dropped: 0xFFFF0000 is returned as 0xFF0000. Pen 2 was never
    // set and is 0 from the initialisation.
    EXPECT_EQ(colours, (std::vector<double>{0, 0xFF0000, 0, 0x123456}));
}

TEST_F(DisplayList, UnknownAttributesAndTheCurrentDisplay)
{
    // Without a current display, id 0 finds nothing.
    EXPECT_EQ(Code("GetAttribute", {21, 0, 0}), ERR_FINDDISPLAY);
    DisplayRecord *d = Add(2);
    d->input.x = 99;
    disp_SetCurrentDisplay(d);
    EXPECT_EQ(One(0, 7), "99");
    for (int attribute : {129, 5, 9, 23, 57, 110, 122, 127, 1000})
        EXPECT_EQ(Code("GetAttribute", {21, 2, attribute}), ERR_UNKNOWNATTR) << attribute;
    // Above 128 is refused before the display is looked up.
    EXPECT_EQ(Code("GetAttribute", {21, 77, 129}), ERR_UNKNOWNATTR);
    // 128 is still within the accepted range, so the lookup runs and its error comes first.
    EXPECT_EQ(Code("GetAttribute", {21, 77, 128}), ERR_FINDDISPLAY);
    disp_SetCurrentDisplay(nullptr);
}

TEST_F(DisplayList, FullScreenCasesAndMonitorAttributes)
{
    X11MonitorList *m = x11_GetMonitorList(nullptr);
    // Two invented monitors side by side; the second starts at x = 1024, where the first ends.
    m->count = 2;
    m->monitors[0] = DisplayMonitor{0, 0, 1024, 768};
    m->monitors[1] = DisplayMonitor{1024, 0, 1920, 1080};
    DisplayRecord *d = Add(1);
    d->borderWidth = 8;
    d->borderHeight = 30;

    EXPECT_EQ(One(1, 28), "1024");
    EXPECT_EQ(One(1, 29), "768");
    // The largest window contents are the monitor less the borders: 1024 - 8 = 1016 and 768 - 30 =
    // 738.
    EXPECT_EQ(One(1, 2), "1016");
    EXPECT_EQ(One(1, 3), "738");
    EXPECT_EQ(One(1, 89), "2");
    d->input.x = 1500;
    d->input.y = 100;
    // Scripts count monitors from 1, so x = 1500, which lies on monitors[1], is reported as 2.
    EXPECT_EQ(One(1, 86), "2");
    d->input.x = 0;
    d->input.y = 0;

    struct Case {
        const char *what;
        void (*set)(DisplayRecord *);
        const char *mode;
    } cases[] = {
        {"window", [](DisplayRecord *) {}, "1"},
        {"mode switch", [](DisplayRecord *r) { r->fullscreenModeSwitch = 1; }, "2"},
        {"scaled", [](DisplayRecord *r) { r->fullscreenScale = 1; }, "2"},
        {"fake", [](DisplayRecord *r) { r->fakeFullscreen = 1; }, "2"},
        {"borderless at monitor size",
         [](DisplayRecord *r) {
             r->flags |= DISPF_BORDERLESS;
             r->input.width = 1024;
             r->input.height = 768;
         },
         "2"},
        {"borderless one pixel smaller",
         [](DisplayRecord *r) {
             r->flags |= DISPF_BORDERLESS;
             r->input.width = 1023;
             r->input.height = 768;
         },
         "1"},
        {"bordered at monitor size",
         [](DisplayRecord *r) {
             r->input.width = 1024;
             r->input.height = 768;
         },
         "1"},
        {"borderless at its own monitor's size",
         [](DisplayRecord *r) {
             r->flags |= DISPF_BORDERLESS;
             // The record counts monitors from 0, so the window is compared with the 1920 by 1080
             // monitor and not with the first one.
             r->monitor = 1;
             r->input.width = 1920;
             r->input.height = 1080;
         },
         "2"},
    };
    // All cases share one record, so everything a setter may touch is put back before each of
    // them.
    for (const Case &c : cases) {
        d->fullscreenModeSwitch = d->fullscreenScale = d->fakeFullscreen = 0;
        d->flags = 0;
        d->monitor = 0;
        d->input.width = 640;
        d->input.height = 480;
        c.set(d);
        EXPECT_EQ(One(1, 42), c.mode) << c.what;
        EXPECT_EQ(disp_CountsAsFullscreen(d), std::string(c.mode) == "2") << c.what;
    }
}

TEST_F(DisplayList, ConstantsOfTheLibrary)
{
    struct Case {
        const char *name;
        double value;
    } cases[] = {
        {"DISPLAY", 21},           {"DOUBLEBUFFER", 38},       {"ATTRTRANSPARENTPEN", 105},
        {"ATTRHOSTTASKBAR", 94},   {"ATTRSCALESWITCH", 121},   {"KEEPPOSITION", 100000},
        {"DISPMODE_ASKLAYERS", 13}, {"ORIENTATION_LANDSCAPE", 3}, {"IMMERSIVE_STICKY", 3},
        {"SNAPDESKTOP", 2},        {"DISPSTATE_MINIMIZED", 2}, {"DENSITY_HIGH", 3},
    };
    for (const Case &c : cases) {
        double n = 0;
        const char *s = nullptr;
        EXPECT_EQ(vm_LookupConstant(L, c.name, &s, &n), 1) << c.name;
        EXPECT_EQ(n, c.value) << c.name;
    }
    // Names are unique within the table.
    std::vector<std::string> names;
    // The table ends at a row with a null name. Each name is compared with those before it, since
    // registering a repeated name would hide one of the two values.
    for (const ConstantRow *r = display_GetConstants(); r->name; r++) {
        for (const std::string &seen : names)
            EXPECT_NE(seen, r->name);
        names.push_back(r->name);
    }
}

// Global because the trace callback is a lambda without captures and can reach its results no
// other way.
std::vector<std::string> g_steps;

TEST_F(DisplayList, FreeAllClosesThenFreesThenShutsDownTheServerConnection)
{
    DisplayRecord *open = Add(1);
    open->input.state = DISPSTATE_OPEN;
    DisplayRecord *backfill = Add(2);
    backfill->input.state = DISPSTATE_OPEN;
    backfill->backfillDisplay = 1;
    disp_SetCurrentDisplay(open);
    g_steps.clear();
    disp_SetFreeAllTrace([](const char *step) { g_steps.push_back(step); });
    disp_FreeAll(L);
    // Removed at once, because TearDown calls disp_FreeAll again and should not add steps.
    disp_SetFreeAllTrace(nullptr);
    // The order matters: draws and windows can refer to records, so they go before them, and the
    // server connection has to outlast the windows. The list mutex goes last, after the list has
    // been emptied.
    EXPECT_EQ(g_steps, (std::vector<std::string>{"async_FreeAllDraws", "close windows", "free records", "free caches",
                                                 "x11_Shutdown", "free list mutex"}));
    EXPECT_EQ(*disp_DisplayListHead(), nullptr);
    EXPECT_EQ(disp_GetCurrentDisplay(), nullptr);
    EXPECT_EQ(disp_DisplayListMutex(), nullptr);
    // The library starts again on the next run.
    ASSERT_EQ(disp_StartList(), 0);
}

TEST_F(DisplayList, WalkersUnderTheMutexSeeAWholeList)
{
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    // The walker takes the mutex for the whole walk, so a record cannot be unlinked and freed
    // while its next pointer is being read.
    std::thread walker([&] {
        while (!stop.load()) {
            Mutex *m = disp_DisplayListMutex();
            os_LockMutex(m);
            int n = 0;
            for (ObjectNode *node = *disp_DisplayListHead(); node; node = node->next) {
                EXPECT_EQ(node->type, OBJ_DISPLAY);
                n++;
            }
            os_UnlockMutex(m);
            EXPECT_LE(n, 8);
            walks++;
        }
    });
    // Each round ends with an empty list, so numbers 1 to 8 can be used again and a walk never
    // meets more than eight records.
    for (int round = 0; round < 300; round++) {
        for (int i = 1; i <= 8; i++)
            Add(i);
        for (int i = 1; i <= 8; i++) {
            ObjectId id{i, nullptr};
            ASSERT_EQ(disp_FreeDisplay(L, &id, 1), 0);
        }
    }
    // The thread has to be joined before the test returns, because it uses the local flag and
    // counter. The last check shows that it completed at least one walk.
    stop = true;
    walker.join();
    EXPECT_GT(walks.load(), 0);
}

}  // namespace
