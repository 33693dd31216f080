// The display-adapter seam and display satellites: a test adapter installed the way a plug-in is,
// displays whose windows belong to it, and satellites attached as plug-ins attach them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "gfx/os_pixmap.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/disp_adapter.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_satellite.h"
#include "gfx/test_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "refresh_fixture.h"
#include "support/command_call.h"
#include "display/display_lib.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

using gfxtest::FakeAdapter;
using mvtest::Picture;

// Keeps just the tag numbers, in the order the adapter received them, so one comparison covers
// which tags were sent, how many, and in what sequence.
std::vector<uintptr_t> TagNumbers(const std::vector<AdapterTag> &tags)
{
    std::vector<uintptr_t> v;
    for (const AdapterTag &t : tags)
        v.push_back(t.tag);
    return v;
}

// Takes the first entry with the wanted number. A missing tag gives all one bits rather than 0, so
// a check such as "tag 1 is 0" after disp_Flip(L, 0) fails when the tag was not sent at all.
uintptr_t TagValue(const std::vector<AdapterTag> &tags, uintptr_t tag)
{
    for (const AdapterTag &t : tags)
        if (t.tag == tag)
            return t.value;
    return ~uintptr_t(0);
}

// What satellites heard, in order.
struct Heard {
    DisplaySatellite *satellite;
    uint32_t code;
    // Filled for SATCODE_RECTFILL and SATCODE_SIZE; zero for other codes.
    SatelliteRect rect;
    // A copy of the description alone, filled for SATCODE_REFRESH. Its data pointer still refers
    // to the sender's pixels, so the tests don't follow it later and use firstPixel instead.
    SatellitePixels pixels;
    // The pixel at (sx, sy), read during the callback and only when the pixels came as
    // SATPIX_LOCKED with data; otherwise 0.
    uint32_t firstPixel;
};

// Gives each test an adapter, a plug-in allowed to install it, a VM state and an input queue
// mutex, and records what satellites are told. Nothing is installed by SetUp: a test calls Install
// when it needs the adapter, and normally before AdapterDisplay, which copies the adapter's window
// handle into the display.
class AdapterSeam : public mvtest::RefreshTest {
protected:
    FakeAdapter adapter;
    PluginBase plugin{};
    // Static because Record is a plain callback with no object to work on. It therefore outlives
    // each test, and SetUp has to empty it.
    static std::vector<Heard> heard;
    // Run by Record after it has noted a call, so that a test can attach or detach satellites in
    // the middle of a pass.
    static std::function<void(DisplaySatellite *, uint32_t)> onCall;
    VMState *L = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        // The input queue is locked by posted satellite events and by the test that walks it, so
        // its mutex is in place before any display exists. TearDown takes it back and frees it.
        evt_SetInputQueueMutex(os_CreateMutex());
        heard.clear();
        onCall = nullptr;
        // Without this capability word disp_SetDisplayAdapter answers ERR_WRONGUSAGE, as the first
        // test shows.
        plugin.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
        L = vm_OpenState();
        evt_SetEventsEnabled(1);
    }

    void TearDown() override
    {
        // The function may hold references to locals of the test body, which are gone by now, so
        // it is dropped before anything below could reach a satellite.
        onCall = nullptr;
        // The handles are numbers made up by the test adapter with no window behind them. They are
        // cleared while the adapter is still installed, before the base class tears the displays
        // down.
        for (DisplayRecord *d : displays)
            d->input.platformHandle = 0;
        disp_RemoveDisplayAdapter();
        FakeAdapter::current = nullptr;
        plr_SetCanInstallAdapter(0);
        // The order matters: the events are removed while the mutex is still installed and L is
        // still open, then the mutex is taken out of the queue, and only then is it freed.
        Mutex *q = evt_GetInputQueueMutex();
        evt_RemoveInputEvents(L, 0xFFFFFFFF, 1);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(q);
        // The HandleEvents test leaves an end request behind; it must not leak into the next test.
        evt_SetEndRequested(0);
        vm_CloseState(L);
        RefreshTest::TearDown();
    }

    // Installs the test adapter as a plug-in would be, during start-up.
    void Install(uint32_t flags, const AdapterTag *tags = nullptr)
    {
        // The table has to be complete, from both install and addDisplayEntries, before it is
        // handed over. The start-up window is open just for the one call. A failing ASSERT here
        // returns from this helper only, so the calling test runs on; TearDown closes the window
        // in that case.
        FakeAdapter::current = &adapter;
        adapter.install(flags);
        adapter.addDisplayEntries();
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(disp_SetDisplayAdapter(&plugin, &adapter.table, flags, tags), 0);
        plr_SetCanInstallAdapter(0);
    }

    // A display whose window the adapter made.
    DisplayRecord *AdapterDisplay(Picture *p, bool open = true)
    {
        // Ids count up from 1 with the displays of the fixture, so they stay distinct as long as
        // every display is pushed onto the list below.
        const ObjectId id{int32_t(displays.size() + 1), nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&id);
        EXPECT_NE(d, nullptr);
        d->input.x = 10;
        d->input.y = 20;
        d->input.width = p->node.target.shownWidth;
        d->input.height = p->node.target.shownHeight;
        d->bgpic = &p->node;
        d->palettePicture = p->node.target.shown.pens != nullptr;
        disp_LinkDisplay(d);
        displays.push_back(d);
        // Buffers are allocated before the window handle is set, so this allocation does not show
        // up as a ChangeBufferSize call. Tests that compare adapter.entries() without clearing it
        // first depend on that.
        EXPECT_EQ(disp_AllocBuffers(d, &p->node), 0);
        // With open false the display keeps the handle and state of a new record. Tests use this
        // for displays the adapter has not opened, and for satellites without any adapter.
        if (open) {
            d->input.platformHandle = adapter.openHandle;
            d->input.state = DISPSTATE_OPEN;
        }
        // The newest display becomes the current one. Calls that name no display, such as
        // disp_BeginDoubleBuffer(L, 1) or disp_VWait(L, 0), act on it, so a test with several
        // displays must switch back by hand.
        disp_SetCurrentDisplay(d);
        disp_SetCurrentOutput(&p->node.target);
        return d;
    }

    // The callback of all satellites in these tests. What data points to depends on the code, so
    // it is cast only for codes whose type is known, and never when it is null.
    static intptr_t Record(DisplaySatellite *s, uint32_t code, void *data, void *)
    {
        Heard h{s, code, {}, {}, 0};
        if ((code == SATCODE_RECTFILL || code == SATCODE_SIZE) && data)
            h.rect = *static_cast<SatelliteRect *>(data);
        if (code == SATCODE_REFRESH && data) {
            h.pixels = *static_cast<SatellitePixels *>(data);
            if (h.pixels.kind == SATPIX_LOCKED && h.pixels.data) {
                // sy whole rows down, then sx pixels of 4 bytes across. With 64-byte rows and
                // corner (2, 3) that is 3 * 64 + 2 * 4 = 200 bytes, which is pixel 50. bytesPerRow
                // is used rather than width * 4 because rows may be padded.
                const uint8_t *row = reinterpret_cast<const uint8_t *>(h.pixels.data) + h.pixels.sy * h.pixels.bytesPerRow;
                const uint8_t *b = row + h.pixels.sx * 4;
                // The words are in the format the description names.
                if (h.pixels.format == PIXFMT_ARGB32)
                    h.firstPixel = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                else
                    std::memcpy(&h.firstPixel, b, 4);
            }
        }
        // Stored before onCall runs, so a satellite that detaches itself in its own callback is
        // still on record.
        heard.push_back(h);
        if (onCall)
            onCall(s, code);
        // An arbitrary non-zero answer; the vertical wait test recognises it as the result of
        // disp_VWait.
        return 7;
    }

    // Takes the tags by value so that the closing {0, 0} can be added without changing the
    // caller's list, which may be used again. The list ends with this call; out tags hold
    // addresses of the caller's own variables, which must live through it. The result is null when
    // attaching is refused.
    DisplaySatellite *Attach(DisplayRecord *d, std::vector<AdapterTag> tags = {})
    {
        tags.push_back({0, 0});
        return disp_AttachSatellite(d->header.id, Record, nullptr, tags.data(), 0);
    }

    // The codes alone, in the order heard, for tests that care which calls came but not what they
    // carried.
    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> v;
        for (const Heard &h : heard)
            v.push_back(h.code);
        return v;
    }
};

std::vector<Heard> AdapterSeam::heard;
std::function<void(DisplaySatellite *, uint32_t)> AdapterSeam::onCall;

TEST_F(AdapterSeam, InstallationIsCheckedAndTag1SetsThePixelFormat)
{
    FakeAdapter::current = &adapter;
    // Set up by hand rather than with Install, which expects success and would leave no refusal to
    // look at.
    adapter.install(0);
    adapter.addDisplayEntries();
    // Takes the adapter out of the gfx layer again, so the cases start with none installed there.
    gfx_SetDisplayAdapter(nullptr);
    PluginBase noCaps{};
    struct Case {
        const char *what;
        PluginBase *plugin;
        uint32_t window;
        int32_t expected;
    } cases[] = {
        {"without the capability", &noCaps, 1, ERR_WRONGUSAGE},
        {"after start-up", &plugin, 0, ERR_SETADAPTER},
        {"during start-up", &plugin, 1, 0},
    };
    // Each refused case breaks one condition only: the first has the window open but no
    // capability, the second the capability but a closed window. The accepted case comes last
    // because the checks after the loop need its plug-in installed.
    for (const Case &c : cases) {
        plr_SetCanInstallAdapter(c.window);
        EXPECT_EQ(disp_SetDisplayAdapter(c.plugin, &adapter.table, 0, nullptr), c.expected) << c.what;
    }
    EXPECT_EQ(os_GetDisplayFormat(), PIXFMT_ARGB32) << "the default format is 10";
    EXPECT_EQ(disp_GetDisplayAdapterPlugin(), &plugin);

    // A replaceable adapter gives way; one with flag 0x1 does not.
    PluginBase second{}, third{};
    second.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    third.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    // A tag list ends at tag 0, so the pixel format is the only request here.
    const AdapterTag tags[] = {{DISPADAPTERTAG_PIXELFORMAT, PIXFMT_RGB16}, {0, 0}};
    plr_SetCanInstallAdapter(1);
    EXPECT_EQ(disp_SetDisplayAdapter(&second, &adapter.table, DISPADAPTER_EXCLUSIVE | DISPADAPTER_SLEEP, tags), 0);
    // The accepted flags are also written into the words of the installing plug-in, not only kept
    // by the display code.
    EXPECT_EQ(second.words[PLUGWORD_DISPLAYADAPTERFLAGS], uintptr_t(DISPADAPTER_EXCLUSIVE | DISPADAPTER_SLEEP));
    EXPECT_EQ(os_GetDisplayFormat(), PIXFMT_RGB16);
    EXPECT_EQ(gfx_GetDisplayAdapter()->format, PIXFMT_RGB16);
    // The third plug-in has the capability and the start-up window is still open, so the exclusive
    // flag of the second is the one thing left to refuse it. The refusal must leave the second
    // installed.
    EXPECT_EQ(disp_SetDisplayAdapter(&third, &adapter.table, 0, nullptr), ERR_SETADAPTER);
    EXPECT_EQ(disp_GetDisplayAdapterPlugin(), &second);
}

TEST_F(AdapterSeam, APluginInstallsWithTheEntriesItRegistered)
{
    FakeAdapter::current = &adapter;
    adapter.install(0);
    adapter.addDisplayEntries();
    gfx_SetDisplayAdapter(nullptr);
    // The entries are registered first because the form of disp_SetDisplayAdapter used below takes
    // no table and has to find the one belonging to this plug-in.
    disp_RegisterAdapterEntries(&plugin, &adapter.table);
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(disp_SetDisplayAdapter(&plugin, DISPADAPTER_SLEEP, nullptr), 0);
    // Registration is withdrawn after the installation; the Sleep call that follows still reaches
    // the adapter, so an installed adapter does not depend on its registration.
    disp_RegisterAdapterEntries(&plugin, nullptr);
    EXPECT_EQ(disp_Sleep(L, 3), 0);
    EXPECT_EQ(adapter.entries(), std::vector<std::string>{"Sleep"});
}

TEST_F(AdapterSeam, WindowFlagsFollowTheDisplayRecord)
{
    Picture *p = MakePicture(8, 8, 0xFF000000);
    // No adapter is installed and the display is not opened: the flags are worked out from the
    // record alone.
    DisplayRecord *d = AdapterDisplay(p, false);
    struct Case {
        const char *what;
        std::function<void(DisplayRecord *)> set;
        uint32_t expected;
    } cases[] = {
        {"borderless", [](DisplayRecord *r) { r->flags = DISPF_BORDERLESS; }, DWF_BORDERLESS},
        {"sizeable", [](DisplayRecord *r) { r->flags = DISPF_SIZEABLE; }, DWF_SIZEABLE},
        {"fixed", [](DisplayRecord *r) { r->flags = DISPF_FIXED; }, DWF_FIXED},
        {"nohide", [](DisplayRecord *r) { r->flags = DISPF_NOHIDE; }, DWF_NOHIDE},
        {"noclose", [](DisplayRecord *r) { r->flags = DISPF_NOCLOSE; }, DWF_NOCLOSE},
        {"autoscale", [](DisplayRecord *r) { r->flags = DISPF_SCALEAUTO; }, DWF_AUTOSCALE},
        {"layer scale", [](DisplayRecord *r) { r->flags = DISPF_SCALELAYER; }, DWF_LAYERSCALE},
        {"layers on", [](DisplayRecord *r) { r->layersOn = 1; }, DWF_LAYERSON},
        {"double buffering", [](DisplayRecord *r) { r->doubleBuffering = 1; }, DWF_DOUBLEBUFFER},
        {"adapter double buffering", [](DisplayRecord *r) { r->adapterDoubleBuffer = 1; }, DWF_ADAPTERDOUBLEBUFFER},
        {"full screen", [](DisplayRecord *r) { r->input.fullscreen = 1; }, DWF_FULLSCREEN},
        {"disableblanker", [](DisplayRecord *r) { r->flags = DISPF_DISABLEBLANKER; }, DWF_DISABLEBLANKER},
        {"alwaysontop", [](DisplayRecord *r) { r->flags = DISPF_ALWAYSONTOP; }, DWF_ALWAYSONTOP},
        {"system scaling", [](DisplayRecord *r) { r->input.systemScale = 1; }, DWF_SYSTEMSCALE},
        {"traprmb", [](DisplayRecord *r) { r->flags = DISPF_TRAPRMB; }, DWF_TRAPRMB},
        {"keepproportions", [](DisplayRecord *r) { r->flags = DISPF_KEEPPROPORTIONS; }, DWF_KEEPPROPORTIONS},
        {"backdrop", [](DisplayRecord *r) { r->extraFlags = DISPXF_BACKDROP; }, DWF_BACKDROP},
        {"options without a window bit", [](DisplayRecord *r) { r->flags = DISPF_HIDEPOINTER | DISPF_SMOOTHSCALE; }, 0},
    };
    // Every field that a case may set is cleared first, so each result comes from one option. A
    // new case that sets some other field needs that field cleared here too, or it will spill into
    // the cases after it.
    for (const Case &c : cases) {
        d->flags = 0;
        d->extraFlags = 0;
        d->layersOn = d->doubleBuffering = d->adapterDoubleBuffer = 0;
        d->input.fullscreen = d->input.systemScale = 0;
        c.set(d);
        EXPECT_EQ(disp_GetAdapterFlags(d), c.expected) << c.what;
    }
    // Options from different fields are combined into one word, and bits that were not asked for
    // stay clear.
    d->flags = DISPF_BORDERLESS | DISPF_KEEPPROPORTIONS;
    d->input.fullscreen = 1;
    EXPECT_EQ(disp_GetAdapterFlags(d), DWF_BORDERLESS | DWF_KEEPPROPORTIONS | DWF_FULLSCREEN);
}

TEST_F(AdapterSeam, OpenDisplayGetsTitleGeometryFlagsAndTagsInOrder)
{
    Install(0);
    Picture *p = MakePicture(64, 48, 0xFF102030);
    DisplayRecord *d = AdapterDisplay(p, false);
    std::strcpy(d->title, "Adapter window");
    d->flags = DISPF_SIZEABLE;
    // Twice the 64 by 48 of the picture. The scaled size goes out in tags of its own, so tags 1
    // and 2 still carry 64 and 48 while tag 10 carries 128.
    d->scaledWidth = 128;
    d->scaledHeight = 96;
    d->smoothScale = 1;
    uint32_t flags = 0;
    ASSERT_EQ(disp_AdapterOpenDisplay(L, d, &flags), 0);
    ASSERT_EQ(adapter.opens.size(), 1u);
    const FakeAdapter::OpenCall &o = adapter.opens[0];
    EXPECT_EQ(o.title, "Adapter window");
    EXPECT_EQ((std::array<int32_t, 4>{o.x, o.y, o.width, o.height}), (std::array<int32_t, 4>{10, 20, 64, 48}));
    EXPECT_EQ(o.flags, uint32_t(DWF_SIZEABLE));
    // Fixes the order of the tags as well as their presence. Tags 10 and 11 are here because the
    // display has a scaled size; the second display has none and its list lacks both.
    const std::vector<uintptr_t> order{1, 2, 3, 4, 5, 6, 13, 17, 18, 19, 10, 11, 12, 20};
    EXPECT_EQ(TagNumbers(o.tags), order);
    EXPECT_EQ(o.count, int32_t(order.size()));
    EXPECT_EQ(TagValue(o.tags, 1), 64u);
    EXPECT_EQ(TagValue(o.tags, 2), 48u);
    EXPECT_EQ(TagValue(o.tags, 5), uintptr_t(L));
    EXPECT_EQ(TagValue(o.tags, 10), 128u);
    EXPECT_EQ(TagValue(o.tags, 12), 1u);
    // The handle returned by the adapter is kept in the record; later calls pass it back as the
    // window.
    EXPECT_EQ(d->input.platformHandle, adapter.openHandle);

    // A palette picture adds its palette and out word; full screen its mode; a refusal is 1010.
    Picture *pens = MakePenPicture(16, 16, 3, {0xFF000000, 0xFFFFFFFF});
    DisplayRecord *e = AdapterDisplay(pens, false);
    e->input.fullscreen = 1;
    // The mode goes out only for a full-screen display: tags 7, 8 and 9 are in the second list and
    // not in the first, with tag 7 carrying the 800.
    e->mode.screenWidth = 800;
    e->mode.screenHeight = 600;
    e->mode.screenDepth = 24;
    // A zero handle is how the adapter refuses. The call is still recorded, so its tags can be
    // checked, and the display must be left without a handle. The null passed for the flags also
    // shows that this argument may be left out.
    adapter.openHandle = 0;
    EXPECT_EQ(disp_AdapterOpenDisplay(L, e, nullptr), ERR_WINDOW);
    ASSERT_EQ(adapter.opens.size(), 2u);
    EXPECT_EQ(TagNumbers(adapter.opens[1].tags),
              (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6, 13, 17, 18, 19, 14, 15, 7, 8, 9, 12, 20}));
    EXPECT_EQ(TagValue(adapter.opens[1].tags, 14), uintptr_t(pens->palette));
    EXPECT_EQ(TagValue(adapter.opens[1].tags, 7), 800u);
    EXPECT_EQ(e->input.platformHandle, 0u);
    adapter.openHandle = 0x5A7E0;
}

TEST_F(AdapterSeam, BlitDescriptionsCarryTheFlagByte)
{
    Install(DISPADAPTER_SCALES);
    Picture *p = MakePicture(32, 32, 0xFF336699);
    DisplayRecord *d = AdapterDisplay(p);
    // One bitmap with an alpha plane and one pen plane, both owned by this test and freed at its
    // end; the back buffer used in other cases belongs to the display.
    EngineBitmap *withAlpha = gfx_AllocPixelBitmap(8, 8, PIXBM_ALPHA, nullptr);
    ASSERT_NE(withAlpha, nullptr);
    EngineBitmap *pens = gfx_AllocPenPlane(8, 8, 1);
    ASSERT_NE(pens, nullptr);

    // Exactly one of pixels and pens is set in each case. The two pen cases differ only in the
    // adapter's flags: with DISPADAPTER_VIDEOPENS the pens go through as they are and 0x40 is set,
    // without it they arrive as pixels and the byte is 0.
    struct Case {
        const char *what;
        uint32_t adapterFlags;
        EngineBitmap *pixels, *pens;
        int32_t scaledWidth, scaledHeight;
        uint32_t flagByte;
    } cases[] = {
        {"plain pixels", DISPADAPTER_SCALES, d->backBuffer.pixels, nullptr, 0, 0, 0},
        {"pixels with alpha", DISPADAPTER_SCALES, withAlpha, nullptr, 0, 0, 0x1},
        {"pens the adapter takes", DISPADAPTER_SCALES | DISPADAPTER_VIDEOPENS, nullptr, pens, 0, 0, 0x40},
        {"pens made pixels first", DISPADAPTER_SCALES, nullptr, pens, 0, 0, 0},
        {"scaled by the adapter", DISPADAPTER_SCALES, d->backBuffer.pixels, nullptr, 64, 48, 0x20},
    };
    for (const Case &c : cases) {
        // The flags are changed in the table itself, which is then given to the gfx layer
        // directly. That goes round the start-up check, which would refuse a second installation
        // now.
        adapter.table.flags = c.adapterFlags;
        gfx_SetDisplayAdapter(&adapter.table);
        adapter.blits.clear();
        // Source corner, destination corner and size are all different numbers, so swapped
        // arguments would show up in the checks below.
        disp_BlitToWindow(c.pixels, 1, 2, d, 3, 4, 5, 6, c.scaledWidth, c.scaledHeight, 0, nullptr, nullptr, c.pens,
                          p->palette, -1, nullptr);
        ASSERT_EQ(adapter.blits.size(), 1u) << c.what;
        const auto &b = adapter.blits[0];
        EXPECT_EQ(b.flags, c.flagByte) << c.what;
        EXPECT_EQ(b.destination, reinterpret_cast<void *>(adapter.openHandle)) << c.what;
        EXPECT_EQ(b.request.scaledWidth, c.scaledWidth) << c.what;
        EXPECT_EQ(b.request.scaledHeight, c.scaledHeight) << c.what;
        EXPECT_EQ((std::array<intptr_t, 4>{b.request.dx, b.request.dy, b.request.width, b.request.height}),
                  (std::array<intptr_t, 4>{3, 4, 5, 6}))
            << c.what;
    }
    // An adapter that does not scale itself gets the scaled pixels, not the scaled size.
    adapter.table.flags = 0;
    gfx_SetDisplayAdapter(&adapter.table);
    adapter.blits.clear();
    // The adapter has no scaling flag, so the engine stretches 32 by 32 to 64 by 48 first. The
    // request then has the stretched size as its plain width and height, and a scaled width of 0.
    disp_BlitToWindow(d->backBuffer.pixels, 0, 0, d, 0, 0, 32, 32, 64, 48, 0, nullptr, nullptr, nullptr, nullptr, -1,
                      nullptr);
    ASSERT_EQ(adapter.blits.size(), 1u);
    EXPECT_EQ(adapter.blits[0].request.scaledWidth, 0);
    EXPECT_EQ(adapter.blits[0].request.width, 64);
    EXPECT_EQ(adapter.blits[0].request.height, 48);
    gfx_FreePixelBitmap(withAlpha);
    gfx_FreePenPlane(pens);
}

TEST_F(AdapterSeam, EventSleepAndVWaitEntriesGoToTheAdapterThatTakesThem)
{
    Install(DISPADAPTER_VWAIT | DISPADAPTER_SLEEP);
    Picture *p = MakePicture(16, 16, 0xFF000000);
    AdapterDisplay(p);
    adapter.vwaitAnswer = 5;
    EXPECT_EQ(disp_VWait(L, 0), 5);
    EXPECT_EQ(disp_Sleep(L, 12), 0);
    EXPECT_EQ(disp_WaitEvents(L, 3), 0);
    EXPECT_EQ(disp_ForceEventLoopIteration(), 1);
    // The log is compared without being cleared first, so it also shows that installing the
    // adapter and making the display called none of these entries.
    EXPECT_EQ(adapter.entries(),
              (std::vector<std::string>{"VWait", "Sleep", "WaitEvents", "ForceEventLoopIteration"}));
    EXPECT_EQ(adapter.displayCalls[0].handle, reinterpret_cast<void *>(adapter.openHandle));
    EXPECT_EQ(TagNumbers(adapter.displayCalls[0].tags), std::vector<uintptr_t>{1});
    EXPECT_EQ(adapter.displayCalls[1].a, 12);
    EXPECT_TRUE(adapter.displayCalls[2].tags.empty()) << "WaitEvents gets an empty tag list";

    // HandleEvents answering 1003 requests the end.
    uint32_t result = 99;
    // result starts at 99 so that the 0 expected below must have been written by the call.
    adapter.handleEventsAnswer = 0;
    EXPECT_EQ(disp_HandleEvents(L, 2, 0, &result), 0);
    EXPECT_EQ(result, 0u);
    // The end is reported by the return value 1 and the stored end request, while the result word
    // stays 0 as for an ordinary pass.
    adapter.handleEventsAnswer = 1003;
    EXPECT_EQ(disp_HandleEvents(L, 2, 0, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(evt_EndRequested(), 1u);

    // Without the flags the adapter is not asked to wait or sleep.
    adapter.displayCalls.clear();
    adapter.table.flags = 0;
    gfx_SetDisplayAdapter(&adapter.table);
    // Turns vertical waits on, so that a missing VWait entry is due to the adapter's flags and not
    // to the switch.
    disp_SetVWaitSwitch(0);
    disp_VWait(L, 0);
    disp_Sleep(L, 1);
    // Only these two entries are ruled out; the engine may still call others while it waits by its
    // own means.
    for (const std::string &e : adapter.entries())
        EXPECT_TRUE(e != "VWait" && e != "Sleep") << e;
}

// Serves as a main chunk that does nothing but fail, so the path of an error through the adapter's
// main loop can be followed.
int RaiseError(VMState *L)
{
    vm_RaiseError(L, ERR_WRONGUSAGE);
}

TEST_F(AdapterSeam, TheMainChunkRunsInsideTheAdapterMainLoopProtected)
{
    Install(0);
    // The chunk to run is the value on top of the VM stack.
    vm_PushCClosure(L, RaiseError, 0);
    // The main loop itself reports success, so the ERR_WRONGUSAGE returned below can only have
    // come from the chunk.
    adapter.mainLoopResult = 0;
    // The error stays inside the protected call; the run step still gets it.
    EXPECT_EQ(disp_RunMainChunk(L), ERR_WRONGUSAGE);
    EXPECT_EQ(adapter.entries(), std::vector<std::string>{"AdapterMainLoop"});
    EXPECT_EQ(adapter.mainChunkResult, ERR_WRONGUSAGE);
}

TEST_F(AdapterSeam, HardwareDoubleBuffers)
{
    Install(DISPADAPTER_DOUBLEBUFFERS);
    Picture *pens = MakePenPicture(16, 16, 1, {0xFF000000, 0xFFFFFFFF});
    // This display becomes the current one, so the refusal below is about its palette picture.
    // Each refusal in this test has its own error code.
    AdapterDisplay(pens);
    EXPECT_EQ(disp_BeginDoubleBuffer(L, 1), ERR_DBPALETTE);

    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    DisplaySatellite *s = Attach(d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(disp_BeginDoubleBuffer(L, 1), ERR_SATELLITE);
    disp_DetachSatellite(s);

    // Making this display also makes it current, so the next call meets a display without an open
    // window. The open one has to be made current again afterwards.
    DisplayRecord *closed = AdapterDisplay(MakePicture(16, 16, 0xFF000000), false);
    EXPECT_EQ(disp_BeginDoubleBuffer(L, 1), ERR_CLOSEDDISPLAY);
    EXPECT_EQ(closed->doubleBuffering, 0u);

    disp_SetCurrentDisplay(d);
    disp_SetCurrentOutput(&p->node.target);
    adapter.beginAnswer = ERR_WRONGUSAGE;
    EXPECT_EQ(disp_BeginDoubleBuffer(L, 1), ERR_WRONGUSAGE) << "the adapter's error is returned";
    EXPECT_EQ(d->doubleBuffering, 0u);
    adapter.beginAnswer = 0;
    // The refused attempt has already logged a BeginDoubleBuffer; it is cleared so the comparison
    // below covers one complete run from begin to end.
    adapter.displayCalls.clear();
    ASSERT_EQ(disp_BeginDoubleBuffer(L, 1), 0);
    EXPECT_EQ(d->adapterDoubleBuffer, 1u);
    EXPECT_EQ(d->doubleBuffer.pixels, nullptr) << "no software buffers";
    EXPECT_EQ(Attach(d), nullptr) << "no satellites while the adapter double buffers";
    EXPECT_EQ(disp_GetAdapterFlags(d) & DWF_ADAPTERDOUBLEBUFFER, uint32_t(DWF_ADAPTERDOUBLEBUFFER));
    EXPECT_EQ(disp_Flip(L, 1), 0);
    EXPECT_EQ(disp_Flip(L, 0), 0);
    EXPECT_EQ(disp_Cls(L, 0x123456), 0);
    EXPECT_EQ(disp_EndDoubleBuffer(L, d), 0);
    EXPECT_EQ(adapter.entries(),
              (std::vector<std::string>{"BeginDoubleBuffer", "Flip", "Flip", "Cls", "EndDoubleBuffer"}));
    for (const auto &c : adapter.displayCalls)
        EXPECT_EQ(c.handle, reinterpret_cast<void *>(adapter.openHandle)) << c.entry;
    // Calls 1 and 2 are the two flips, after the begin at 0. The argument of disp_Flip arrives as
    // tag 1, first 1 and then 0; call 3 is the clear, with its colour as a plain argument.
    EXPECT_EQ(TagValue(adapter.displayCalls[1].tags, 1), 1u);
    EXPECT_EQ(TagValue(adapter.displayCalls[2].tags, 1), 0u);
    EXPECT_EQ(adapter.displayCalls[3].a, 0x123456);
    EXPECT_EQ(d->doubleBuffering, 0u);
    EXPECT_EQ(d->adapterDoubleBuffer, 0u);

    // Without manual the software double buffer is used even here.
    ASSERT_EQ(disp_BeginDoubleBuffer(L, 0), 0);
    EXPECT_EQ(d->adapterDoubleBuffer, 0u);
    EXPECT_NE(d->doubleBuffer.pixels, nullptr);
    EXPECT_EQ(disp_EndDoubleBuffer(L, d), 0);
}

// CloseDisplay refuses a display on which the adapter double buffers, also while that is only
// suspended, and leaves its window; once the double buffer has ended the window closes.
TEST_F(AdapterSeam, CloseDisplayWaitsForTheAdaptersDoubleBufferToEnd)
{
    Install(DISPADAPTER_DOUBLEBUFFERS);
    // With the globals table on the stack and no library name, the display commands become
    // globals, so CloseDisplay can be called by name. The stack is emptied afterwards.
    vm_PushValue(L, VM_GLOBALSINDEX);
    aux_RegisterCommands(L, nullptr, display_Commands, 0);
    vm_SetTop(L, 0);
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    ASSERT_EQ(disp_BeginDoubleBuffer(L, 1), 0);
    // A command may raise its error or return it. Both are folded into one number, where 0 means
    // success, and the stack is reset so that calls do not build up on it.
    auto close = [&] {
        const mvtest::CommandStatus s = mvtest::CallCommand(L, "CloseDisplay", [&] { vm_PushNumber(L, d->header.id); });
        vm_SetTop(L, 0);
        return s.raised ? s.raised : s.returned;
    };
    adapter.displayCalls.clear();
    EXPECT_EQ(close(), ERR_HWDBFREEDISP);
    // Puts the record by hand into the suspended state: the adapter's flag is off, but the double
    // buffer has not ended.
    d->adapterDoubleBuffer = 0;
    d->doubleBufferSuspended = 1;
    EXPECT_EQ(close(), ERR_HWDBFREEDISP) << "suspended";
    EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_OPEN));
    // Covers both refusals: neither may have reached the adapter, or the window would be affected
    // although the display stays open.
    EXPECT_TRUE(adapter.entries().empty());
    // Goes back to the state disp_BeginDoubleBuffer left, so that the end below is a normal one.
    d->adapterDoubleBuffer = 1;
    d->doubleBufferSuspended = 0;
    ASSERT_EQ(disp_EndDoubleBuffer(L, d), 0);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_CLOSED));
    // Only the last entry is checked because ending the double buffer was logged before it.
    EXPECT_EQ(adapter.entries().back(), "CloseDisplay");
}

TEST_F(AdapterSeam, NewBuffersTellTheAdapterTheSize)
{
    Install(0);
    Picture *p = MakePicture(40, 30, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    adapter.displayCalls.clear();
    // A second allocation for the same display. Unlike the one in AdapterDisplay it finds an open
    // window, and so the adapter is told the picture's 40 by 30.
    ASSERT_EQ(disp_AllocBuffers(d, &p->node), 0);
    ASSERT_EQ(adapter.entries(), std::vector<std::string>{"ChangeBufferSize"});
    EXPECT_EQ(adapter.displayCalls[0].a, 40);
    EXPECT_EQ(adapter.displayCalls[0].b, 30);
    EXPECT_EQ(TagValue(adapter.displayCalls[0].tags, 1), 24u);
}

// ---- satellites ----

TEST_F(AdapterSeam, AttachingIsRefusedWhereNoPictureCanBeMirrored)
{
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p, false);
    EXPECT_EQ(disp_AttachSatellite(99, Record, nullptr, nullptr, 0), nullptr) << "no such display";
    // From here one obstacle is set at a time and removed before the next, so each refusal has a
    // single cause. The attach that succeeds at the end shows that none was left over.
    d->windowHasAlpha = 1;
    EXPECT_EQ(Attach(d), nullptr) << "transparent";
    d->windowHasAlpha = 0;
    // 0 is a real colour, black, and counts as transparency; -1 is the value for none.
    p->node.transparentColor = 0x000000;
    EXPECT_EQ(Attach(d), nullptr) << "transparent colour";
    p->node.transparentColor = -1;
    d->adapterDoubleBuffer = 1;
    EXPECT_EQ(Attach(d), nullptr) << "adapter double buffering";
    d->adapterDoubleBuffer = 0;
    DisplaySatellite *s = Attach(d, {{SATTAG_VALUE, 77}, {SATTAG_VERTICALBLANK, 1}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->display, d);
    EXPECT_EQ(s->value, 77u);
    EXPECT_EQ(s->verticalBlank, 1u);
    const ObjectId id{d->header.id, nullptr};
    // The display is no longer current when it is freed, so its satellite is the reason for the
    // refusal.
    disp_SetCurrentDisplay(nullptr);
    EXPECT_EQ(disp_FreeDisplay(L, &id, 1), ERR_SATFREEDISP) << "a display with satellites stays";
    disp_DetachSatellite(s);
    EXPECT_FALSE(disp_HasSatellites(d));
}

TEST_F(AdapterSeam, AttachOutTagsGiveScaledAndShownSizes)
{
    Picture *p = MakePicture(40, 30, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p, false);
    intptr_t sw = 0, sh = 0, w = 0, h = 0;
    // These tags carry addresses: attaching writes the sizes through them before it returns.
    std::vector<AdapterTag> tags{{SATTAG_SCALEDWIDTH, uintptr_t(&sw)},
                                 {SATTAG_SCALEDHEIGHT, uintptr_t(&sh)},
                                 {SATTAG_SHOWNWIDTH, uintptr_t(&w)},
                                 {SATTAG_SHOWNHEIGHT, uintptr_t(&h)}};
    DisplaySatellite *a = Attach(d, tags);
    EXPECT_EQ((std::array<intptr_t, 4>{sw, sh, w, h}), (std::array<intptr_t, 4>{40, 30, 40, 30}));
    // Different factors, 2 for the width and 3 for the height, so a mixed-up pair would be
    // noticed. The shown size stays at 40 by 30.
    d->scaledWidth = 80;
    d->scaledHeight = 90;
    DisplaySatellite *b = Attach(d, tags);
    EXPECT_EQ((std::array<intptr_t, 4>{sw, sh, w, h}), (std::array<intptr_t, 4>{80, 90, 40, 30}));
    disp_DetachSatellite(a);
    disp_DetachSatellite(b);
}

TEST_F(AdapterSeam, SatellitesHearFillsAndVerticalWaits)
{
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p, false);
    DisplaySatellite *plain = Attach(d);
    DisplaySatellite *blanks = Attach(d, {{SATTAG_VERTICALBLANK, 1}});
    disp_RectFill(d, 1, 2, 3, 4, 0xFF00FF00, 0);
    ASSERT_EQ(heard.size(), 2u);
    // Satellites are called in the order they were attached.
    EXPECT_EQ(heard[0].satellite, plain);
    EXPECT_EQ(heard[1].satellite, blanks);
    EXPECT_EQ((std::array<intptr_t, 5>{heard[0].rect.x, heard[0].rect.y, heard[0].rect.width, heard[0].rect.height,
                                       intptr_t(heard[0].rect.color)}),
              (std::array<intptr_t, 5>{1, 2, 3, 4, 0xFF00FF00}));

    heard.clear();
    disp_SetVWaitSwitch(0);
    // 7 is what Record answers, so the satellite's result becomes the result of the wait.
    EXPECT_EQ(disp_VWait(L, 0), 7) << "the result of the last call";
    ASSERT_EQ(heard.size(), 1u) << "only the satellite that asked for vertical blanks";
    EXPECT_EQ(heard[0].satellite, blanks);
    EXPECT_EQ(heard[0].code, uint32_t(SATCODE_VWAIT));

    heard.clear();
    disp_SetVWaitSwitch(1);
    EXPECT_EQ(disp_VWait(L, 0), 0);
    EXPECT_TRUE(heard.empty()) << "not after DisableVWait";
    // The switch belongs to no display, so it is set back for whatever runs next.
    disp_SetVWaitSwitch(0);
    disp_DetachSatellite(plain);
    disp_DetachSatellite(blanks);
}

TEST_F(AdapterSeam, SatellitesHearTheNewSize)
{
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p, false);
    DisplaySatellite *s = Attach(d);
    // The size reported is that of the window in the record, set here without any change to the 16
    // by 16 picture.
    d->input.width = 320;
    d->input.height = 200;
    disp_NotifySatellitesSize(d);
    ASSERT_EQ(Codes(), std::vector<uint32_t>{SATCODE_SIZE});
    EXPECT_EQ((std::array<intptr_t, 2>{heard[0].rect.width, heard[0].rect.height}), (std::array<intptr_t, 2>{320, 200}));
    disp_DetachSatellite(s);
}

TEST_F(AdapterSeam, ACallbackMayDetachItselfOrAttachAnother)
{
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p, false);
    DisplaySatellite *first = Attach(d);
    DisplaySatellite *second = Attach(d);
    DisplaySatellite *added = nullptr;
    // The first satellite removes itself while the list is being walked, so the walk must not need
    // the removed entry to go on. The check on added makes the second attach just one more,
    // however often it is called.
    onCall = [&](DisplaySatellite *s, uint32_t) {
        if (s == first)
            disp_DetachSatellite(first);
        if (s == second && !added)
            added = Attach(d);
    };
    disp_RectFill(d, 0, 0, 1, 1, 0, 0);
    // The function refers to locals of this test and would act again on the fills below.
    onCall = nullptr;
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].satellite, first);
    EXPECT_EQ(heard[1].satellite, second);
    EXPECT_EQ(heard[2].satellite, added) << "the one attached during the pass is told in it";

    // A pass of one refreshed satellite calls no other.
    heard.clear();
    // While this field is set, calls go to that satellite alone. The second is still attached here
    // but must hear nothing.
    d->refreshingSatellite = added;
    disp_RectFill(d, 0, 0, 1, 1, 0, 0);
    d->refreshingSatellite = nullptr;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].satellite, added);
    disp_DetachSatellite(second);
    disp_DetachSatellite(added);
}

TEST_F(AdapterSeam, WindowOutputHandsSatellitesThePixels)
{
    Install(DISPADAPTER_SCALES);
    uint32_t words[16 * 16];
    // Each pixel holds its own index, so a colour tells where it was read: the pixel at (2, 3) is
    // 3 * 16 + 2 = 50.
    for (int32_t i = 0; i < 16 * 16; i++)
        words[i] = 0xFF000000u | uint32_t(i);
    Picture *p = MakePicture(16, 16, 0, words);
    DisplayRecord *d = AdapterDisplay(p);
    // The output below reads the back buffer, so the numbered pixels are copied there from the
    // picture first.
    gfx_CopyBitmapRect(p->node.target.shown.pixels, nullptr, 0, 0, d->backBuffer.pixels, nullptr, 0, 0, 16, 16);
    DisplaySatellite *scaledOne = Attach(d);
    DisplaySatellite *unscaledOne = Attach(d, {{SATTAG_UNSCALED, 1}});

    disp_BlitToWindow(d->backBuffer.pixels, 2, 3, d, 2, 3, 4, 5, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, -1,
                      nullptr);
    ASSERT_EQ(heard.size(), 2u);
    for (const Heard &h : heard) {
        EXPECT_EQ(h.code, uint32_t(SATCODE_REFRESH));
        EXPECT_EQ(h.pixels.kind, uintptr_t(SATPIX_LOCKED));
        EXPECT_EQ((std::array<intptr_t, 6>{h.pixels.sx, h.pixels.sy, h.pixels.dx, h.pixels.dy, h.pixels.width,
                                           h.pixels.height}),
                  (std::array<intptr_t, 6>{2, 3, 2, 3, 4, 5}));
        EXPECT_EQ(h.pixels.bitmapWidth, 16);
        // The top byte is masked off, since only the colour is of interest.
        EXPECT_EQ(h.firstPixel & 0xFFFFFF, uint32_t(3 * 16 + 2)) << "the pixel at the rectangle's corner";
    }

    // Scaled by the adapter itself: the satellite that wants the scaled picture gets it scaled,
    // the adapter gets the source and the scaled size.
    heard.clear();
    adapter.blits.clear();
    // One output of 16 by 16 shown at 32 by 32, received in three ways: the adapter gets the
    // source with the scaled size beside it, the first satellite gets 32 pixels across, and the
    // unscaled one gets 16.
    disp_BlitToWindow(d->backBuffer.pixels, 0, 0, d, 0, 0, 16, 16, 32, 32, 0, nullptr, nullptr, nullptr, nullptr, -1,
                      nullptr);
    ASSERT_EQ(adapter.blits.size(), 1u);
    EXPECT_EQ(adapter.blits[0].request.scaledWidth, 32);
    EXPECT_EQ(adapter.blits[0].request.width, 16);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].satellite, scaledOne);
    EXPECT_EQ(heard[0].pixels.width, 32);
    EXPECT_EQ(heard[0].pixels.bitmapWidth, 32);
    EXPECT_EQ(heard[1].satellite, unscaledOne);
    EXPECT_EQ(heard[1].pixels.width, 16);
    EXPECT_EQ(heard[1].pixels.bitmapWidth, 16);

    // Flag 0x40 tells no satellite.
    heard.clear();
    disp_BlitToWindow(d->backBuffer.pixels, 0, 0, d, 0, 0, 4, 4, 0, 0, REFRESH_SKIPSATS, nullptr, nullptr, nullptr,
                      nullptr, -1, nullptr);
    EXPECT_TRUE(heard.empty());
    disp_DetachSatellite(scaledOne);
    disp_DetachSatellite(unscaledOne);
}

TEST_F(AdapterSeam, PenPicturesReachSatellitesAsPensOnlyWhenKept)
{
    // The adapter takes pens itself, which must not decide for the satellites: each gets pens or
    // pixels by its own SATTAG_KEEPPENS.
    Install(DISPADAPTER_VIDEOPENS);
    Picture *p = MakePenPicture(8, 8, 1, {0xFF000000, 0xFF00FF00});
    DisplayRecord *d = AdapterDisplay(p);
    DisplaySatellite *pixelsOne = Attach(d);
    DisplaySatellite *pensOne = Attach(d, {{SATTAG_KEEPPENS, 1}});
    disp_BlitToWindow(nullptr, 0, 0, d, 0, 0, 8, 8, 0, 0, 0, nullptr, nullptr, d->backgroundCopy.pens, p->palette,
                      -1, nullptr);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].pixels.kind, uintptr_t(SATPIX_LOCKED));
    // 00FF00 is entry 1 of the palette without its top byte.
    EXPECT_EQ(heard[0].firstPixel & 0xFFFFFF, 0x00FF00u) << "the pen through the palette";
    EXPECT_EQ(heard[1].pixels.kind, uintptr_t(SATPIX_PENS));
    EXPECT_EQ(heard[1].pixels.palette, uintptr_t(p->palette));
    disp_DetachSatellite(pixelsOne);
    disp_DetachSatellite(pensOne);
}

TEST_F(AdapterSeam, QueryDisplayTags)
{
    Picture *p = MakePicture(40, 30, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    d->scaledWidth = 80;
    d->scaledHeight = 60;
    d->flags = DISPF_SIZEABLE;
    DisplaySatellite *s = Attach(d);
    // 42 is a number the query does not know. It is passed over without being counted, so this
    // list gives 0, unlike the -1 for a display that cannot be found.
    const AdapterTag only42[] = {{42, 0}, {0, 0}};
    EXPECT_EQ(disp_QueryDisplayTags(0xDEAD, only42), -1) << "no display has that handle";
    EXPECT_EQ(disp_QueryDisplayTags(adapter.openHandle, only42), 0);
    EXPECT_EQ(disp_QueryDisplayTags(adapter.openHandle, nullptr), 0);
    // drop starts at 5 so that the 0 expected below has to be written by the query.
    intptr_t w = 0, h = 0, sw = 0, sh = 0, flags = 0, drop = 5;
    // The scale factor is written as a double; the other answers here are written as intptr_t, so
    // the types of these variables must match their tags.
    double scale = 0;
    const AdapterTag tags[] = {{SATQUERY_WIDTH, uintptr_t(&w)},         {SATQUERY_HEIGHT, uintptr_t(&h)},
                               {SATQUERY_SCALEDWIDTH, uintptr_t(&sw)},  {SATQUERY_SCALEDHEIGHT, uintptr_t(&sh)},
                               {SATQUERY_WINDOWFLAGS, uintptr_t(&flags)}, {SATQUERY_DROPFILE, uintptr_t(&drop)},
                               {SATQUERY_SCALEFACTOR, uintptr_t(&scale)}, {42, 0},
                               {SATQUERY_SATELLITE, uintptr_t(s)},       {0, 0}};
    // The return value counts the tags understood: seven answers and the satellite tag make 8. The
    // satellite tag stands last and the handle is 0, so the display is found from the whole list
    // before the other tags are answered.
    EXPECT_EQ(disp_QueryDisplayTags(0, tags), 8) << "found through its satellite; tag 42 skipped";
    EXPECT_EQ((std::array<intptr_t, 6>{w, h, sw, sh, flags, drop}),
              (std::array<intptr_t, 6>{40, 30, 80, 60, DWF_SIZEABLE, 0}));
    EXPECT_EQ(scale, 1.0);
    // Without system scaling the factor is 1.0; the stored factor counts only once this is set.
    d->input.systemScale = 1;
    d->input.systemScaleFactor = 1.5;
    EXPECT_EQ(disp_QueryDisplayTags(adapter.openHandle, tags), 8);
    EXPECT_EQ(scale, 1.5);
    disp_DetachSatellite(s);
    // The handle passed with this list is valid, yet the answer is -1: a satellite tag takes
    // precedence over the handle.
    const AdapterTag gone[] = {{SATQUERY_SATELLITE, uintptr_t(s)}, {0, 0}};
    EXPECT_EQ(disp_QueryDisplayTags(adapter.openHandle, gone), -1) << "a detached satellite has no display";
}

TEST_F(AdapterSeam, RefreshRequestsOfPlugins)
{
    Install(0);
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    DisplaySatellite *a = Attach(d);
    DisplaySatellite *b = Attach(d);
    EXPECT_EQ(disp_RefreshByHandle(L, 0xDEAD), ERR_FINDDISPLAY);
    EXPECT_EQ(disp_RefreshByHandle(L, adapter.openHandle), 0);
    EXPECT_FALSE(heard.empty());
    bool both = false;
    // The handle refresh must get as far as the last satellite attached, not stop at the first.
    for (const Heard &h : heard)
        both |= h.satellite == b;
    EXPECT_TRUE(both);
    heard.clear();
    disp_RefreshSatellite(L, a);
    ASSERT_FALSE(heard.empty());
    for (const Heard &h : heard)
        EXPECT_EQ(h.satellite, a) << "only the satellite that asked";
    // The restriction to one satellite must end with its refresh, or later output would pass the
    // other one by.
    EXPECT_EQ(d->refreshingSatellite, nullptr);
    disp_DetachSatellite(a);
    disp_DetachSatellite(b);
}

// An adapter that lists no monitors leaves them to the X server, which must not take the
// adapter's window handle for one of its own records.
TEST_F(AdapterSeam, MonitorsOfAnAdapterWithoutAListComeFromTheServer)
{
    Install(0);
    DisplayRecord *d = AdapterDisplay(MakePicture(16, 16, 0xFF000000));
    ASSERT_EQ(d->input.platformHandle, adapter.openHandle);
    // Asked without a display, so the number comes from the server and is the value to compare
    // with.
    const int32_t server = disp_CountMonitors(nullptr);
    EXPECT_EQ(disp_CountMonitors(d), server);
    EXPECT_EQ(disp_FindMonitorOfWindow(d), 0);
    DisplayModeInfo *modes = nullptr;
    int32_t count = 0;
    const int32_t e = disp_GetDisplayModes(d, &modes, &count);
    os_Free(modes);
    // A server may offer no list of modes, so that error is accepted along with success.
    EXPECT_TRUE(e == 0 || e == ERR_NODISPMODES) << e;
}

// The main thread keeps reading the pointer, qualifiers and button states while a plug-in's
// thread stores them (ThreadSanitizer runs this).
TEST_F(AdapterSeam, SatelliteStatesReadWhileAnotherThreadPosts)
{
    Install(0);
    DisplayRecord *d = AdapterDisplay(MakePicture(16, 16, 0xFF000000));
    DisplaySatellite *s = Attach(d);
    // Closed, the display answers from the states the satellite stored rather than asking the adapter.
    d->input.state = DISPSTATE_CLOSED;
    std::atomic<bool> done{false};
    std::thread plugin([&] {
        // The positions only rise, from 1 to 200, which lets the reading side check the order. The
        // last round has i & 1 == 0, so button and key both end up released.
        for (intptr_t i = 1; i <= 200; i++) {
            const intptr_t move[3] = {i, i + 1, 0}, button[3] = {i, i, i & 1}, key[3] = {65, i & 1, 0x3};
            disp_PostSatelliteEvent(s, 0, move);
            disp_PostSatelliteEvent(s, 1, button);
            disp_PostSatelliteEvent(s, 5, key);
        }
        done = true;
    });
    int32_t lastX = 0;
    while (!done) {
        int32_t x = 0, y = 0;
        disp_GetPointerPos(d, &x, &y);
        // Each x seen is at least the one before, because the thread stores rising values; a
        // smaller one would mean a stale or mixed-up read.
        EXPECT_GE(x, lastX);
        lastX = x;
        (void)disp_GetQualifiers(d);
        (void)evt_LoadShared(d->input.leftButton);
        (void)evt_LoadShared(d->input.keyState[65]);
        (void)evt_LoadShared(d->input.pointerMoved);
    }
    // Only after the join are the final states certain. The last move stored y as 201 and the
    // button event after it stored 200, so the 200 checked below shows that button events carry
    // the pointer along.
    plugin.join();
    int32_t x = 0, y = 0;
    disp_GetPointerPos(d, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(d->input.leftButton, 0u);
    EXPECT_EQ(d->input.keyState[65], 0u);
    disp_DetachSatellite(s);
}

TEST_F(AdapterSeam, SatelliteInputFromAnotherThreadIsQueued)
{
    Picture *p = MakePicture(16, 16, 0xFF000000);
    DisplayRecord *d = AdapterDisplay(p);
    DisplaySatellite *s = Attach(d);
    struct Post {
        uint32_t kind;
        intptr_t data[3];
    };
    // One post for each kind, sent in order. Kind 4 is the wheel: a third value of 1 means down
    // and 0 means up. Kind 0 only moves the pointer and 99 is unknown, so these ten posts give
    // eight queued events.
    const Post posts[] = {
        {0, {5, 6, 0}},  {1, {7, 8, 1}},    {2, {9, 10, 0}}, {3, {11, 12, 1}}, {4, {13, 14, 1}},
        {4, {15, 16, 0}}, {5, {65, 1, 0x3}}, {6, {'x', 0, 0}}, {8, {30, 1, 0}},  {99, {0, 0, 0}},
    };
    std::thread plugin([&] {
        for (const Post &post : posts)
            disp_PostSatelliteEvent(s, post.kind, post.data);
    });
    plugin.join();
    // The order of a, b and c is that of the queued event, not of the post. The key posted as {65,
    // 1, 0x3} is queued with 1 in a, 0x3 in b and 65 in c.
    struct Expected {
        uint32_t kind;
        int32_t a, b, c;
    } expected[] = {
        {IEV_LEFTMOUSE, 7, 8, 1}, {IEV_RIGHTMOUSE, 9, 10, 0}, {IEV_MIDMOUSE, 11, 12, 1}, {IEV_WHEELDOWN, 13, 14, 0},
        {IEV_WHEELUP, 15, 16, 0}, {IEV_KEY, 1, 0x3, 65},       {IEV_VANILLAKEY, 0, 0, 'x'}, {IEV_RAWKEY, 1, 0, 30},
    };
    evt_LockInputQueue();
    InputEvent *e = evt_FirstQueuedEvent();
    for (const Expected &x : expected) {
        ASSERT_NE(e, nullptr) << x.kind;
        EXPECT_EQ(e->kind, x.kind);
        EXPECT_EQ(e->display, d);
        EXPECT_EQ((std::array<int32_t, 3>{e->a, e->b, e->c}), (std::array<int32_t, 3>{x.a, x.b, x.c})) << x.kind;
        e = e->next;
    }
    // Nothing may be left over, which proves that the pointer move and the unknown kind were not
    // queued.
    EXPECT_EQ(e, nullptr);
    evt_UnlockInputQueue();
    EXPECT_EQ(d->input.leftButton, 1u);
    EXPECT_EQ(d->input.midButton, 1u);
    EXPECT_EQ(d->input.keyState[65], 1u);
    EXPECT_EQ(d->input.rawKeyState[30], 1u);
    EXPECT_EQ(d->lastQualifiers, 0x3u);
    EXPECT_EQ(d->input.pointerMoved, 1u);
    // Set by the last post with a position, the second wheel event at (15, 16); the key posts
    // after it leave the pointer alone.
    EXPECT_EQ(d->lastPointerX, 15);
    disp_DetachSatellite(s);
}

}  // namespace
