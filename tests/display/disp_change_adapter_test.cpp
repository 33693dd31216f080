// Changing displays whose windows a display adapter owns: the adapter's monitor and mode lists,
// its SizeMoveDisplay instead of the X11 back end, which monitor a window belongs to, when a
// mode switch may toggle full screen, and satellites told of size changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/events/evt_queue.h"
#include "core/player/plr_startup.h"
#include "display/disp_adapter.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/disp_satellite.h"
#include "display/disp_snapshot.h"
#include "gfx/test_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "refresh_fixture.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

using gfxtest::FakeAdapter;

// Two monitors of 1920 x 1080 side by side, and what the adapter was asked.
struct MonitorAdapter {
    static inline int32_t monitors[][4] = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {0, 0, 0, 0}};
    static inline std::vector<int32_t> modes;  // triples, ended by a zero triple
    static inline int32_t answer = 0;
    static inline std::vector<int32_t> asked, freed;
    struct Move {
        int32_t x, y, w, h;
    };
    static inline std::vector<Move> moves;

    static void Fill(DisplayAdapter &t)
    {
        asked.clear();
        freed.clear();
        moves.clear();
        answer = 0;
        modes = {800, 600, 60, 640, 480, 60, 1920, 1080, 60, 640, 400, 70, 800, 600, 75, 0, 0, 0};
        t.GetMonitorInfo = [](int32_t kind, int32_t, void **array, uintptr_t) -> int32_t {
            asked.push_back(kind);
            *array = kind == 0 ? static_cast<void *>(monitors) : static_cast<void *>(modes.data());
            return answer;
        };
        t.FreeMonitorInfo = [](int32_t kind, void *) { freed.push_back(kind); };
        t.SizeMoveDisplay = [](void *, int32_t x, int32_t y, int32_t w, int32_t h, uintptr_t, uintptr_t) -> int32_t {
            moves.push_back({x, y, w, h});
            return 0;
        };
    }
};

class ChangeWithAdapter : public mvtest::RefreshTest {
protected:
    FakeAdapter adapter;
    PluginBase plugin{};
    std::vector<BGPicNode *> made;
    static inline std::vector<SatelliteRect> sizes;
    static inline std::vector<uint32_t> codes;

    void SetUp() override
    {
        RefreshTest::SetUp();
        evt_SetInputQueueMutex(os_CreateMutex());
        sizes.clear();
        codes.clear();
        plugin.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
        FakeAdapter::current = &adapter;
        adapter.install(DISPADAPTER_MONITORS);
        adapter.addDisplayEntries();
        MonitorAdapter::Fill(adapter.table);
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(disp_SetDisplayAdapter(&plugin, &adapter.table, DISPADAPTER_MONITORS, nullptr), 0);
        plr_SetCanInstallAdapter(0);
    }

    void TearDown() override
    {
        for (DisplayRecord *d : displays) {
            d->input.platformHandle = 0;
            while (disp_HasSatellites(d))
                disp_DetachSatellite(reinterpret_cast<DisplaySatellite *>(d->satellites.head));
            // The pictures are the test's: the record lets go of them before it is freed.
            d->bgpic = nullptr;
        }
        for (BGPicNode *b : made)
            bgpic_DeleteBGPic(nullptr, b);
        disp_RemoveDisplayAdapter();
        FakeAdapter::current = nullptr;
        Mutex *q = evt_GetInputQueueMutex();
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFF, 1);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(q);
        RefreshTest::TearDown();
    }

    // An open display of the adapter showing a picture of its own at x, y.
    DisplayRecord *Open(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        ObjectId pic{0, reinterpret_cast<void *>(1)};
        BGPicNode *b = nullptr;
        EXPECT_EQ(bgpic_CreateFilledBGPic(&pic, w, h, 0x808080, nullptr, 24, -1, nullptr, 0, &b), 0);
        made.push_back(b);
        const ObjectId id{int32_t(displays.size() + 1), nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&id);
        d->input.x = x;
        d->input.y = y;
        d->input.width = w;
        d->input.height = h;
        d->bgpic = b;
        disp_LinkDisplay(d);
        displays.push_back(d);
        EXPECT_EQ(disp_AllocBuffers(d, b), 0);
        d->input.platformHandle = adapter.openHandle;
        d->input.state = DISPSTATE_OPEN;
        return d;
    }

    static intptr_t Heard(DisplaySatellite *, uint32_t code, void *data, void *)
    {
        codes.push_back(code);
        if (code == SATCODE_SIZE && data)
            sizes.push_back(*static_cast<SatelliteRect *>(data));
        return 0;
    }
};

TEST_F(ChangeWithAdapter, MonitorsComeFromTheAdapterInItsOrderAndAreHandedBack)
{
    DisplayRecord *d = Open(1800, 100, 400, 300);
    const DisplayMonitor *list = nullptr;
    ASSERT_EQ(disp_GetMonitorList(d, &list), 2);
    EXPECT_EQ(list[1].x, 1920);
    EXPECT_EQ(list[1].width, 1920);
    EXPECT_EQ(disp_CountMonitors(d), 2);
    EXPECT_EQ(MonitorAdapter::asked, MonitorAdapter::freed);
    EXPECT_EQ(MonitorAdapter::asked, (std::vector<int32_t>{0, 0}));

    // 280 x 300 of the window lie on the second monitor, 120 x 300 on the first.
    EXPECT_EQ(disp_FindBestMonitor(d, d->input.x, d->input.y, 400, 300), 1);
    EXPECT_EQ(disp_FindMonitorOfWindow(d), 1);
    struct Case {
        int32_t x, width, best, touched;
    } cases[] = {
        {1500, 400, 0, 0},   // ends at 1899: inside the first
        {1520, 400, 0, 0},   // ends at the last pixel of the first
        {1521, 400, 0, 1},   // one pixel on the second
        {1720, 400, 0, 1},   // 200 on each: the first of equals, the last touched
        {5000, 400, 0, 0},   // on none
    };
    for (const Case &c : cases) {
        d->input.x = c.x;
        d->input.width = c.width;
        EXPECT_EQ(disp_FindBestMonitor(d, c.x, 100, c.width, 300), c.best) << c.x;
        EXPECT_EQ(disp_FindMonitorOfWindow(d), c.touched) << c.x;
    }
    // A failing adapter lists none.
    MonitorAdapter::answer = 1;
    EXPECT_EQ(disp_GetMonitorList(d, &list), 0);
}

TEST_F(ChangeWithAdapter, AMonitorThatIsNotThereHasNoGeometry)
{
    DisplayRecord *d = Open(0, 0, 400, 300);
    struct Case {
        int32_t monitor, error, x, width;
    } cases[] = {
        {0, 0, 0, 1920},
        {1, 0, 1920, 1920},
        {2, ERR_GETMONITORINFO, -1, -1},
        {-1, ERR_GETMONITORINFO, -1, -1},
        {1000, ERR_GETMONITORINFO, -1, -1},
    };
    for (const Case &c : cases) {
        int32_t x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(disp_GetMonitorGeometry(d, c.monitor, &x, &y, &w, &h), c.error) << c.monitor;
        // A failure leaves the caller's values alone.
        EXPECT_EQ(x, c.x) << c.monitor;
        EXPECT_EQ(w, c.width) << c.monitor;
        EXPECT_EQ(h, c.error ? -1 : 1080) << c.monitor;
        EXPECT_EQ(y, c.error ? -1 : 0) << c.monitor;
    }
    // Only the values asked for are written.
    int32_t w = 0;
    EXPECT_EQ(disp_GetMonitorGeometry(d, 1, nullptr, nullptr, &w, nullptr), 0);
    EXPECT_EQ(w, 1920);
    // No list at all.
    MonitorAdapter::answer = 1;
    EXPECT_EQ(disp_GetMonitorGeometry(d, 0, nullptr, nullptr, &w, nullptr), ERR_GETMONITORINFO);
    MonitorAdapter::answer = 0;

    // A desktop display whose monitor went away is not grabbed from the first one instead.
    d->mode.desktop = 1;
    d->monitor = 2;
    EXPECT_EQ(disp_GrabDesktopPicture(d), ERR_GETMONITORINFO);
    d->mode.desktop = 0;
    d->monitor = 0;
}

TEST_F(ChangeWithAdapter, ModesAreSortedByWidthThenHeightAndEmptyListsFail)
{
    DisplayRecord *d = Open(0, 0, 320, 200);
    DisplayModeInfo *modes = nullptr;
    int32_t n = 0;
    ASSERT_EQ(disp_GetDisplayModes(d, &modes, &n), 0);
    std::vector<std::string> got;
    for (int32_t i = 0; i < n; i++)
        got.push_back(std::to_string(modes[i].width) + "x" + std::to_string(modes[i].height) + "/" +
                      std::to_string(modes[i].extra));
    os_Free(modes);
    // Equal sizes keep the adapter's order.
    EXPECT_EQ(got, (std::vector<std::string>{"640x400/70", "640x480/60", "800x600/60", "800x600/75", "1920x1080/60"}));
    EXPECT_EQ(MonitorAdapter::freed, (std::vector<int32_t>{1}));

    MonitorAdapter::modes = {0, 0, 0};
    EXPECT_EQ(disp_GetDisplayModes(d, &modes, &n), ERR_NODISPMODES);
    EXPECT_EQ(modes, nullptr);
    MonitorAdapter::modes = {640, 480, 0, 0, 0, 0};
    MonitorAdapter::answer = 5;
    EXPECT_EQ(disp_GetDisplayModes(d, &modes, &n), ERR_NODISPMODES);
}

TEST_F(ChangeWithAdapter, MayToggleFullscreenAsATable)
{
    DisplayRecord *d = Open(2000, 100, 400, 300);   // on the second monitor
    DisplayRecord *other = Open(100, 100, 400, 300);
    struct Case {
        const char *what;
        uint32_t backfill, resource, fullscreen;
        uint32_t otherFullscreen;
        int32_t otherMonitor;
        uint32_t expected;
    } cases[] = {
        {"a plain window", 0, 0, 0, 0, 0, 1},
        {"a backfill display", 1, 0, 0, 0, 0, 0},
        {"a resource monitor", 0, 1, 0, 0, 0, 0},
        {"a full-screen display", 0, 0, 1, 1, 1, 1},
        {"another full screen on the touched monitor", 0, 0, 0, 1, 1, 0},
        {"another full screen elsewhere", 0, 0, 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        d->backfillDisplay = c.backfill;
        d->resourceMonitor = c.resource;
        d->input.fullscreen = c.fullscreen;
        other->input.fullscreen = c.otherFullscreen;
        other->monitor = c.otherMonitor;
        EXPECT_EQ(disp_MayToggleFullscreen(d), c.expected) << c.what;
    }
}

TEST_F(ChangeWithAdapter, ASizeChangeGoesToTheAdapterWithDefaultRegions)
{
    DisplayRecord *d = Open(100, 50, 320, 200);
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 400, 300, 0, 0, 0, DISPGEO_SIZE),
              0);
    ASSERT_EQ(MonitorAdapter::moves.size(), 1u);
    EXPECT_EQ(MonitorAdapter::moves[0].x, 100);
    EXPECT_EQ(MonitorAdapter::moves[0].y, 50);
    EXPECT_EQ(MonitorAdapter::moves[0].w, 400);
    EXPECT_EQ(MonitorAdapter::moves[0].h, 300);
    EXPECT_EQ(d->bgpic->target.scaledWidth, 400);
    EXPECT_EQ(d->dragRegions[0].width, 400);
    EXPECT_EQ(d->sizeRegions[0].x, 390);
    EXPECT_EQ(d->sizeRegions[0].y, 290);

    // A centred position on the second monitor is placed there.
    d->monitor = 1;
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, CENTER, CENTER, 400, 300, 0, 0, 0, DISPGEO_SIZE), 0);
    EXPECT_EQ(MonitorAdapter::moves.back().x, 1920 + 760);
    EXPECT_EQ(MonitorAdapter::moves.back().y, 390);

    // Closed, or with 0x2, the window is left alone.
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, 0, 0, 500, 300, 0, 0, 0, DISPGEO_SIZE | DISPGEO_NOWINDOW), 0);
    EXPECT_EQ(MonitorAdapter::moves.size(), 2u);
    EXPECT_EQ(d->input.width, 500);
}

TEST_F(ChangeWithAdapter, SatellitesHearEverySizeChangeUnlessAskedNot)
{
    DisplayRecord *d = Open(0, 0, 320, 200);
    const AdapterTag none[] = {{0, 0}};
    ASSERT_NE(disp_AttachSatellite(d->header.id, Heard, nullptr, none, 0), nullptr);
    codes.clear();
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 400, 300, 0, 0, 0,
                                      DISPGEO_SIZE | DISPGEO_NOWINDOW),
              0);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].width, 400);
    EXPECT_EQ(sizes[0].height, 300);
    // The same size again is no change; 0x4 keeps them out of it.
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 400, 300, 0, 0, 0,
                                      DISPGEO_SIZE | DISPGEO_NOWINDOW),
              0);
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 200, 100, 0, 0, 0,
                                      DISPGEO_SIZE | DISPGEO_NOWINDOW | DISPGEO_NOSATELLITES),
              0);
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(d->input.width, 200);
}

}  // namespace
