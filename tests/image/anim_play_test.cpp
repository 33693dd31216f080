// Anims played and anims changed: the timing of the speeds on a clock of the test's own,
// asynchronous playback through the playback's step routine (the window read back by another X
// client), the refusals, and ModifyAnimFrames, ScaleAnim and GetAnimFrame. The pictures of whole
// playbacks are anim_play_applet_test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/refresh_fixture.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "core/events/evt_handlers.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_style.h"
#include "image/anim.h"
#include "image/anim_play.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "support/command_call.h"
#include "support/test_support.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

constexpr int32_t kW = 24, kH = 16;      // the anim
constexpr int32_t kPicW = 64, kPicH = 48;  // the picture under it
// As an x or y of PlayAnim this centres the anim: the asynchronous test expects its 24 x 16 frames
// at (64 - 24) / 2 = 20 and (48 - 16) / 2 = 16.
constexpr double kCenter = -100000;
// As one side of ScaleAnim this derives that side from the other one, so giving it for both sides
// is a usage error.
constexpr double kKeepAspect = 100000;

// Neighbouring pixels get different colours, so a frame drawn one pixel off, or a transparent part
// painted over, shows up in the comparison. At (20, 16) red is 756 % 256 = 244, green 848 % 256 =
// 80 and blue 396 % 256 = 140, which gives 0xFFF4508C.
uint32_t background(int32_t x, int32_t y)
{
    return 0xFF000000u | uint32_t((x * 37 + y) % 256) << 16 | uint32_t((y * 53) % 256) << 8 |
           uint32_t(((x + y) * 11) % 256);
}

// Five frames of PIL's making with transparent parts (disposal 2, so that no frame keeps what an
// earlier one drew), the second one opaque, and each frame as PIL composes it (RGBA).
const char *kMakeGif = R"(
import sys
from PIL import Image, ImageDraw
w, h = 24, 16
frames = []
for i in range(5):
    im = Image.new('P', (w, h), 0)
    pal = [0, 0, 0]
    for k in range(1, 256):
        pal += [(k * 67) % 256, (k * 131) % 256, (k * 29 + 60) % 256]
    im.putpalette(pal)
    d = ImageDraw.Draw(im)
    if i == 1:
        d.rectangle([0, 0, w - 1, h - 1], fill=9)
        d.rectangle([3, 2, 12, 9], fill=10)
    else:
        d.rectangle([i * 3, i * 2, i * 3 + 9, i * 2 + 6], fill=1 + i)
    # Corners of their own keep every frame whole, so that no writer crops it.
    d.point((0, 0), fill=20 + i)
    d.point((w - 1, h - 1), fill=30 + i)
    frames.append(im)
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=[100, 200, 300, 400, 500],
               transparency=0, disposal=2, loop=0, optimize=False)
src = Image.open(sys.argv[1])
with open(sys.argv[2], 'wb') as out:
    for i in range(src.n_frames):
        src.seek(i)
        out.write(src.convert('RGBA').tobytes())
)";

// A clock of the test's own: sleeps move it on and are recorded.
struct FakeClock {
    // SetUp does not reset the time, so it runs on from one test to the next; tests must compare
    // differences and never absolute times.
    static inline TimeVal now{1000, 0};
    static inline std::vector<int32_t> sleeps;
    static void read(TimeVal *out) { *out = now; }
    // Takes no negative time, since the casts to unsigned would wrap. 1500 ms becomes a step of 1
    // s and 500000 us. This moves the clock without touching sleeps; whoever wants a wait recorded
    // pushes it there as well.
    static void advance(int32_t ms)
    {
        const TimeVal step{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
        os_TimeValAdd(&now, &step);
    }
};

// Asynchronous draws as the test holds them.
struct FakeAsync {
    // The routines and the state that PlayAnim hands over for an asynchronous draw. The test calls
    // them itself, in place of a timer, so it decides when a step happens. There is room for one
    // draw, so freeIt must run before the next one is created.
    static inline int32_t (*step)(void *, int32_t *) = nullptr;
    static inline void (*release)(void *, int32_t) = nullptr;
    static inline int32_t (*event)(int32_t, uintptr_t, void *) = nullptr;
    static inline void *state = nullptr;
    static void *create(VMState *, int32_t kind, int32_t (*s)(void *, int32_t *), void (*f)(void *, int32_t),
                        int32_t (*e)(int32_t, uintptr_t, void *), void *st, int32_t *)
    {
        EXPECT_EQ(kind, ANIM_ASYNCKIND);
        step = s;
        release = f;
        event = e;
        state = st;
        // The address of the static slot serves as the handle: it is never null, and the test can
        // recognise it when PlayAnim returns it to the caller.
        return &state;
    }
    static void freeIt()
    {
        // Clearing the state after the release makes a second call harmless, which TearDown relies
        // on when a test has already freed its draw.
        if (state)
            release(state, 0);
        state = nullptr;
    }
};

// What the event step of the synchronous loop does: the test's callback, run between frames.
struct Between {
    // Gets the number of the call, counted from 1, and returns 0 to let the playback go on or an
    // error code to end it. Without a callback the playback is never interrupted.
    static inline std::function<uint32_t(int)> callback;
    static inline int calls = 0;
    static int32_t checkEvents(VMState *, uint32_t, uint32_t, uint32_t *result)
    {
        // The count goes up even without a callback, so it can be read after a playback as the
        // number of event checks, one per frame.
        const int n = ++calls;
        *result = callback ? callback(n) : 0;
        // The return value says that there is something to stop for, while the code itself travels
        // through result and comes out as what PlayAnim returns.
        return *result ? 1 : 0;
    }
};

struct Call {
    // The outcome of one command: the status fields of CallCommand, copied because the stack is
    // cleared before the caller sees them.
    int raised = 0, returned = 0, results = 0;
    // The first result if it is a light userdata, otherwise null; a number or another type leaves
    // it null as well.
    void *handle = nullptr;
};

// Gives each test a fresh VM with the brush, anim and obj libraries, the fake clock, async host
// and event check in place of the real ones, and the GIF together with its expected pixels. Tests
// that need a display call Show themselves.
class AnimPlay : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    mvtest::TempDir dir;
    std::string gif;
    std::vector<uint32_t> pil;  // PIL's RGBA frames, one after the other
    // Both pointers stay null until Show has run, which is why TearDown tests the display before
    // looking at its selection.
    mvtest::Picture *picture = nullptr;
    DisplayRecord *display = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "brush", brush_GetConstants(), 0);
        vm_RegisterConstants(L, "anim", anim_GetConstants(), 0);
        // The globals table is on top of the stack while the libraries are initialised; the SetTop
        // to 0 below clears the stack again, so that the commands start from an empty one.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(brush_InitLibrary(L), 0);
        ASSERT_EQ(anim_InitLibrary(L), 0);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        gfx_ResetDrawStyles();
        // Static, like the host below, because the pointer is handed to code that runs after SetUp
        // has returned.
        static const DisplayFrameClock clock{FakeClock::read, FakeClock::advance};
        disp_SetFrameClock(&clock);
        static const AnimAsyncHost host{FakeAsync::create};
        anim_SetAsyncHost(&host);
        AuxEventServices *services = aux_EventServices();
        services->checkEvents = Between::checkEvents;
        // These members are static and outlive the fixture, so a callback or count left by an
        // earlier test must be cleared here.
        Between::callback = nullptr;
        Between::calls = 0;
        FakeClock::sleeps.clear();

        gif = dir / "five.gif";
        const std::string py = dir / "make.py", raw = dir / "frames.rgba";
        mvtest::writeFile(py, kMakeGif);
        // Starts at a failing value, so a run that never reports a status does not pass for a
        // success.
        int status = -1;
        mvtest::run("/usr/bin/python3 " + py + " " + gif + " " + raw + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::string bytes = mvtest::readFile(raw);
        // Five frames of 24 x 16 pixels with 4 bytes each are 7680 bytes. The check also keeps the
        // loop below, which reads four bytes at a time, inside the data.
        ASSERT_EQ(bytes.size(), size_t(5 * kW * kH * 4));
        for (size_t i = 0; i < bytes.size(); i += 4) {
            // The detour through uint8_t matters where char is signed: 0xFF would otherwise widen
            // to 0xFFFFFFFF and spill into the other channels.
            const auto b = [&](size_t k) { return uint32_t(static_cast<uint8_t>(bytes[i + k])); };
            // Turns the bytes R, G, B, A into one ARGB word: 10 20 30 FF becomes 0xFF102030.
            pil.push_back(b(3) << 24 | b(0) << 16 | b(1) << 8 | b(2));
        }
    }

    void TearDown() override
    {
        // Goes before anim_FreeAll, because a living draw holds its anim and its state may still
        // refer to it.
        FakeAsync::freeIt();
        aux_EventServices()->checkEvents = nullptr;
        anim_SetAsyncHost(nullptr);
        // A test that stopped at a failed assertion can leave a selection open. It is ended while
        // the anim or brush it points to still exists.
        if (display && display->selection.targetType != SELTARGET_DISPLAY)
            gfx_EndSelection(L, display, 1);
        anim_FreeAll(L);
        brush_FreeAll(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
        gfx_ResetDrawStyles();
        RefreshTest::TearDown();
    }

    // A window showing the patterned picture; false when no X server could start.
    bool Show(bool window = true)
    {
        // Without a window no X server is needed, so Show(false) cannot fail this way and the
        // timing test runs everywhere.
        if (window && !UseServer(24))
            return false;
        std::vector<uint32_t> words(size_t(kPicW * kPicH));
        for (int32_t y = 0; y < kPicH; y++)
            for (int32_t x = 0; x < kPicW; x++)
                words[size_t(y * kPicW + x)] = background(x, y);
        picture = MakePicture(kPicW, kPicH, 0xFF000000u, words.data());
        display = MakeDisplay(picture, 0, 0, 0, 0, window);
        gfx_CopyBitmapRect(picture->node.target.shown.pixels, nullptr, 0, 0, display->backgroundCopy.pixels, nullptr,
                           0, 0, kPicW, kPicH);
        // Brings the picture into the window, so that a comparison before the first frame already
        // finds the background there.
        if (window)
            disp_RefreshAll(L, display, 0);
        return true;
    }

    // Runs a command with the arguments that push puts on the stack. The results are read before
    // the stack is cleared, and the clearing lets the next call find its own first result at index
    // 1 again.
    Call call(const char *name, const std::function<void()> &push)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, name, push);
        Call r{st.raised, st.returned, st.results, nullptr};
        if (r.results >= 1 && vm_Type(L, 1) == VT_LIGHTUSERDATA)
            r.handle = vm_ToUserdata(L, 1);
        vm_SetTop(L, 0);
        return r;
    }
    // Shorthand for commands whose arguments are all numbers, pushed in the order given; trailing
    // optional arguments are simply left out.
    Call numbers(const char *name, std::vector<double> args)
    {
        return call(name, [&] {
            for (double a : args)
                vm_PushNumber(L, a);
        });
    }
    // The GIF as an anim; transparent: with the file's transparent pen (as alpha).
    int LoadGif(double id, const std::string &file, bool disk = false, bool transparent = false)
    {
        return call(disk ? "OpenAnim" : "LoadAnim", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, file.c_str());
            if (transparent) {
                vm_NewTable(L);
                vm_PushCString(L, "loadtransparency");
                vm_PushNumber(L, 1);
                // The table lies below the key and the value, hence -3. Setting the entry pops
                // both and leaves the table on top as the command's last argument.
                vm_SetTable(L, -3);
            }
        }).returned;
    }
    AnimNode *Find(int32_t id)
    {
        const ObjectId oid{id, nullptr};
        AnimNode *a = nullptr;
        EXPECT_EQ(anim_FindAnim(L, &oid, &a, LOOKUP_KEPTALIVE), 0);
        return a;
    }

    // The window against the picture with PIL's frame (from 0) at x, y: the number of pixels
    // that differ, the first one described.
    int Differences(int32_t frame, int32_t x, int32_t y, std::string *first)
    {
        const std::vector<unsigned long> got = Read(display, 0, 0, kPicW, kPicH);
        // A window that could not be read whole gives -1, which fails a comparison with 0 just as
        // a wrong pixel does.
        if (got.size() != size_t(kPicW * kPicH))
            return -1;
        int bad = 0;
        for (int32_t j = 0; j < kPicH; j++)
            for (int32_t i = 0; i < kPicW; i++) {
                uint32_t want = background(i, j) & 0xFFFFFFu;
                // A negative frame switches the overlay off and compares with the bare picture.
                if (frame >= 0 && i >= x && i < x + kW && j >= y && j < y + kH) {
                    // Frames lie one after the other, 384 pixels each. For frame 1 at (20, 16),
                    // window pixel (23, 17) is word 384 + 1 * 24 + 3 = 411.
                    const uint32_t p = pil[size_t(frame * kW * kH + (j - y) * kW + (i - x))];
                    // Where PIL has alpha 0 the picture must show through; any other alpha takes
                    // the frame's colour as it is, without blending.
                    if (p >> 24)
                        want = p & 0xFFFFFFu;
                }
                const uint32_t have = uint32_t(got[size_t(j * kPicW + i)] & 0xFFFFFFu);
                // The count goes up for every differing pixel, but only the first finds it at 0
                // and is described. The order of the conditions matters: with first tested
                // earlier, a null pointer would stop the counting.
                if (have != want && bad++ == 0 && first)
                    *first = std::to_string(i) + "," + std::to_string(j) + ": " + std::to_string(have) +
                             " != " + std::to_string(want);
            }
        return bad;
    }
};

TEST_F(AnimPlay, TimingFollowsTheSpeedsAndTheFileDelays)
{
    // No window: a display adapter that only sleeps takes the waits, on the test's clock.
    ASSERT_TRUE(Show(false));
    DisplayAdapter sleeper{};
    // Records the wait and moves the clock on by it, so the playback finds the time passed as if
    // it had really slept.
    sleeper.Sleep = [](VMState *, int32_t ms) -> int32_t {
        FakeClock::sleeps.push_back(ms);
        FakeClock::advance(ms);
        return 0;
    };
    sleeper.flags = DISPADAPTER_SLEEP;
    sleeper.format = os_GetDisplayFormat();
    gfx_SetDisplayAdapter(&sleeper);
    // Takes the adapter out on every way out of the test, including a failed ASSERT. Being
    // declared after sleeper, it is destroyed first, so the installed pointer never outlives the
    // adapter.
    struct Uninstall {
        ~Uninstall() { gfx_SetDisplayAdapter(nullptr); }
    } uninstall;
    ASSERT_EQ(LoadGif(1, gif), 0);
    TimeVal last = FakeClock::now;
    Between::callback = [&](int) -> uint32_t {
        // 30 ms pass while each frame is drawn.
        FakeClock::advance(30);
        return 0;
    };
    struct Case {
        double speed;
        double times;
        int32_t frames;
        int64_t perFrame;  // of the clock from one frame to the next
    };
    // The frame times include the 30 ms of drawing: speed -1 waits another 30 ms, -3 another 130
    // and 5 another 70, while -2 leaves nothing to wait for. Two passes at speed 5 make 10 frames
    // and 1000 ms.
    const Case cases[] = {
        {-1, 1, 5, 60}, {-2, 1, 5, 30}, {-3, 1, 5, 160}, {5, 1, 5, 100}, {5, 2, 10, 100},
    };
    for (const Case &k : cases) {
        Between::calls = 0;
        last = FakeClock::now;
        ASSERT_EQ(numbers("PlayAnim", {1, 0, 0, k.speed, k.times}).returned, 0) << k.speed;
        EXPECT_EQ(Between::calls, k.frames) << k.speed;
        // Signed 64-bit arithmetic lets the microseconds go backwards across a second: from 1000 s
        // 900000 us to 1001 s 200000 us is 1000 - 700 = 300 ms.
        const int64_t elapsed = (int64_t(FakeClock::now.sec) - last.sec) * 1000 +
                                (int64_t(FakeClock::now.usec) - last.usec) / 1000;
        // The last frame is shown for its full time too; without its wait, speed -1 would take 270
        // ms instead of 300.
        EXPECT_EQ(elapsed, k.perFrame * k.frames) << "speed " << k.speed << " times " << k.times;
    }
    // #DEFAULTSPEED: the file's 100, 200, ... ms per frame, less the 30 ms each frame took.
    last = FakeClock::now;
    FakeClock::sleeps.clear();
    // With times left out the anim plays once, hence five sleeps.
    ASSERT_EQ(numbers("PlayAnim", {1, 0, 0, -4}).returned, 0);
    EXPECT_EQ(FakeClock::sleeps, (std::vector<int32_t>{70, 170, 270, 370, 470}));
    const int64_t elapsed = (int64_t(FakeClock::now.sec) - last.sec) * 1000 +
                            (int64_t(FakeClock::now.usec) - last.usec) / 1000;
    // The sleeps add up to 1350 ms, and five times 30 ms of drawing make up the rest of the 1500.
    EXPECT_EQ(elapsed, 100 + 200 + 300 + 400 + 500);

    // Times 0 plays until a callback ends the run; its error is the command's.
    Between::calls = 0;
    // With five frames to a pass, the twelfth call falls on the second frame of the third pass.
    // The code is not ERR_USERABORT itself, which shows that the callback's value is passed on
    // unchanged.
    Between::callback = [](int n) -> uint32_t { return n == 12 ? ERR_USERABORT + 1 : 0; };
    const Call c = numbers("PlayAnim", {1, 0, 0, 0, 0});
    EXPECT_EQ(c.returned, ERR_USERABORT + 1);
    EXPECT_EQ(Between::calls, 12) << "past the end of the first pass";
    // A playback that was broken off must give up its hold on the anim as well.
    EXPECT_EQ(Find(1)->locked, 0u);
}

TEST_F(AnimPlay, AsynchronousPlaybackStepsWhenEachFrameIsDue)
{
    if (!Show())
        GTEST_SKIP() << "no X server";
    // Loaded with transparency, so the comparisons also check that the picture shows through the
    // frames.
    ASSERT_EQ(LoadGif(1, gif, false, true), 0);
    const Call c = call("PlayAnim", [&] {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, kCenter);
        vm_PushNumber(L, kCenter);
        vm_NewTable(L);
        vm_PushCString(L, "async");
        vm_PushNumber(L, 1);
        vm_SetTable(L, -3);
        vm_PushCString(L, "speed");
        vm_PushNumber(L, -4);
        vm_SetTable(L, -3);
    });
    ASSERT_EQ(c.returned, 0);
    ASSERT_EQ(c.results, 1);
    EXPECT_EQ(c.handle, &FakeAsync::state);
    const int32_t x = (kPicW - kW) / 2, y = (kPicH - kH) / 2;
    std::string first;
    EXPECT_EQ(Differences(-1, x, y, &first), 0) << "nothing is drawn before the first step";

    int32_t done = 0;
    ASSERT_EQ(FakeAsync::step(FakeAsync::state, &done), 0);
    EXPECT_EQ(Differences(0, x, y, &first), 0) << first;
    // The first frame lasts 100 ms in the file. At 99 ms a step must succeed and draw nothing new,
    // and one more millisecond makes the second frame due.
    FakeClock::advance(99);
    ASSERT_EQ(FakeAsync::step(FakeAsync::state, &done), 0);
    EXPECT_EQ(Differences(0, x, y, &first), 0) << "not due yet";
    FakeClock::advance(1);
    ASSERT_EQ(FakeAsync::step(FakeAsync::state, &done), 0);
    EXPECT_EQ(Differences(1, x, y, &first), 0) << first;

    // The event codes: the target (no layer on this display) and nothing else.
    void *target = &first;
    EXPECT_EQ(FakeAsync::event(6, reinterpret_cast<uintptr_t>(&target), FakeAsync::state), 0);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(FakeAsync::event(0, 0, FakeAsync::state), 0);

    // The anim is held while the draw lives.
    EXPECT_EQ(numbers("ScaleAnim", {1, 12, 8}).returned, ERR_LOCKEDOBJ);
    // The second frame is on screen here and lasts 200 ms, so the first round waits that long for
    // the third. The last round waits out the 500 ms of the fifth frame, after which the step
    // reports the end.
    for (int frame = 2; frame <= 5 && !done; frame++) {
        FakeClock::advance(frame * 100);
        ASSERT_EQ(FakeAsync::step(FakeAsync::state, &done), 0);
    }
    EXPECT_EQ(done, 1);
    // The hold on the anim is gone once the draw is released, so the ScaleAnim refused above now
    // goes through.
    FakeAsync::freeIt();
    EXPECT_EQ(numbers("ScaleAnim", {1, 12, 8}).returned, 0);
}

TEST_F(AnimPlay, RefusalsComeInTheirOrder)
{
    if (!Show())
        GTEST_SKIP() << "no X server";
    ASSERT_EQ(LoadGif(1, gif), 0);
    ASSERT_EQ(LoadGif(2, gif), 0);
    ASSERT_EQ(numbers("CreateBrush", {5, 8, 8}).returned, 0);
    // A picture of its own to select: the shown one cannot be.
    ObjectId picId{7, nullptr};
    ASSERT_EQ(bgpic_CreateFilledBGPic(&picId, 8, 8, 0, nullptr, 0, -1, nullptr, 0, nullptr), 0);
    const ObjectId anim2{2, nullptr}, brush{5, nullptr};
    // setUp brings about one state in which PlayAnim must refuse and returns 0 if that worked;
    // want is the error expected then.
    struct Case {
        const char *what;
        std::function<int32_t()> setUp;
        int32_t want;
    };
    const Case cases[] = {
        {"SelectBGPic", [&] { return gfx_BeginSelection(L, OBJ_BGPIC, &picId, SELTARGET_BGPIC, 0, SELMODE_NORMAL, 0); },
         ERR_SELECTBG},
        {"double buffer", [&] { return disp_BeginDoubleBuffer(L, 0); }, ERR_ENDDOUBLEBUFFER},
        {"SelectAnim", [&] { return gfx_BeginSelection(L, OBJ_ANIM, &anim2, SELTARGET_PIXELS, 1, SELMODE_NORMAL, 0); },
         ERR_SELECTANIM},
        {"SelectBrush", [&] { return gfx_BeginSelection(L, OBJ_BRUSH, &brush, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0); },
         ERR_SELECTBRUSH},
        {"SelectMask", [&] { return gfx_BeginSelection(L, OBJ_BRUSH, &brush, MASK, 0, SELMODE_NORMAL, 0); },
         ERR_SELECTMASK},
        {"SelectAlphaChannel",
         [&] { return gfx_BeginSelection(L, OBJ_BRUSH, &brush, ALPHACHANNEL, 0, SELMODE_NORMAL, 0); },
         ERR_SELECTALPHACHANNEL},
        {"modal commands forbidden", [&] { evt_SetModalForbidden(1); return 0; }, ERR_FORBIDMODAL},
        {"BeginRefresh", [&] { display->refreshBatched = 1; return 0; }, ERR_BEGINREFRESH},
    };
    // Each state is undone before the next one is set up, otherwise a leftover could cause the
    // refusal in place of the one under test.
    for (const Case &k : cases) {
        const int32_t setUp = k.setUp();
        // Nothing was set up, so there is nothing to undo, and the remaining cases still run.
        if (setUp) {
            ADD_FAILURE() << k.what << ": " << setUp;
            continue;
        }
        EXPECT_EQ(numbers("PlayAnim", {1, 0, 0, -2}).returned, k.want) << k.what;
        if (k.want == ERR_FORBIDMODAL) {
            // Only the synchronous playback waits.
            const Call c = call("PlayAnim", [&] {
                vm_PushNumber(L, 1);
                vm_PushNumber(L, 0);
                vm_PushNumber(L, 0);
                vm_NewTable(L);
                vm_PushCString(L, "async");
                vm_PushNumber(L, 1);
                vm_SetTable(L, -3);
            });
            EXPECT_EQ(c.returned, 0);
            // Frees the slot for a later draw and the anim for the next cases.
            FakeAsync::freeIt();
            evt_SetModalForbidden(0);
        } else if (k.want == ERR_BEGINREFRESH) {
            display->refreshBatched = 0;
        } else if (k.want == ERR_ENDDOUBLEBUFFER) {
            ASSERT_EQ(disp_EndDoubleBuffer(L, display), 0);
        } else {
            // The remaining cases are all selections and end the same way.
            ASSERT_EQ(gfx_EndSelection(L, display, 1), 0);
        }
    }
    // A selection of the played anim itself ends first.
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_ANIM, &anim2, SELTARGET_PIXELS, 1, SELMODE_NORMAL, 0), 0);
    EXPECT_EQ(numbers("PlayAnim", {2, 0, 0, -2}).returned, 0);
    EXPECT_EQ(display->selection.targetType, SELTARGET_DISPLAY);
}

// ---- changing anims ----

TEST_F(AnimPlay, ModifyAnimFramesInsertsAndRemoves)
{
    ASSERT_EQ(LoadGif(1, gif), 0);
    struct Case {
        // The anim, the number of frames to insert or, if negative, to remove, and optionally the
        // position, counted from 1.
        std::vector<double> args;
        int32_t want;
        std::vector<int> frames;  // the old frames from 1, 0 for a new one
    };
    // Without a position both work at the end. Inserting at 1 puts the new frames in front, and 6,
    // one past the last frame, still appends while 7 is refused. Removing two from 4 takes frames
    // 4 and 5; from 5 it would run past the end, and removing all five would leave no frame.
    const Case cases[] = {
        {{1, 2}, 0, {1, 2, 3, 4, 5, 0, 0}},  {{1, 2, 1}, 0, {0, 0, 1, 2, 3, 4, 5}},
        {{1, -2}, 0, {1, 2, 3}},             {{1, -2, 4}, 0, {1, 2, 3}},
        {{1, -2, 5}, ERR_WRONGUSAGE, {}},    {{1, -5}, ERR_WRONGUSAGE, {}},
        {{1, 1, 6}, 0, {1, 2, 3, 4, 5, 0}},  {{1, 1, 7}, ERR_WRONGUSAGE, {}},
        {{1, 0}, ERR_WRONGUSAGE, {}},
    };
    for (const Case &k : cases) {
        // Loading under the same id replaces the anim changed by the previous case, so every case
        // starts from five frames.
        ASSERT_EQ(LoadGif(1, gif), 0);
        std::vector<void *> before;
        for (int i = 0; i < 5; i++) {
            const AnimFrame &f = Find(1)->frames[i];
            // A frame has its image either in pixels or in pens, and the address of that image
            // identifies the frame when it has moved.
            before.push_back(f.pixels ? static_cast<void *>(f.pixels) : static_cast<void *>(f.pens));
        }
        const Call c = numbers("ModifyAnimFrames", k.args);
        const std::string what = std::to_string(k.args[1]) + (k.args.size() > 2 ? "," + std::to_string(k.args[2]) : "");
        ASSERT_EQ(c.returned, k.want) << what;
        AnimNode *a = Find(1);
        // A refused call must leave the number of frames as it was.
        if (k.want) {
            EXPECT_EQ(a->frameCount, 5) << what;
            continue;
        }
        ASSERT_EQ(a->frameCount, int32_t(k.frames.size())) << what;
        for (size_t i = 0; i < k.frames.size(); i++) {
            const AnimFrame &f = a->frames[i];
            void *image = f.pixels ? static_cast<void *>(f.pixels) : static_cast<void *>(f.pens);
            // Old frames must keep their very image, moved and not copied, and a new frame must
            // not share the image of an old one.
            if (k.frames[i])
                EXPECT_EQ(image, before[size_t(k.frames[i] - 1)]) << what << " frame " << i;
            else
                EXPECT_EQ(std::find(before.begin(), before.end(), image), before.end()) << what << " frame " << i;
        }
    }
}

TEST_F(AnimPlay, NewFramesAreBlackAndOpaqueOfTheFirstFramesKind)
{
    ASSERT_EQ(LoadGif(1, gif), 0);
    // With loadpalette the frames keep pens and a palette, the second kind that a new frame has to
    // follow.
    ASSERT_EQ(call("LoadAnim", [&] {
                  vm_PushNumber(L, 2);
                  vm_PushCString(L, gif.c_str());
                  vm_NewTable(L);
                  vm_PushCString(L, "loadpalette");
                  vm_PushNumber(L, 1);
                  vm_SetTable(L, -3);
              }).returned,
              0);
    ASSERT_EQ(numbers("ModifyAnimFrames", {1, 1}).returned, 0);
    ASSERT_EQ(numbers("ModifyAnimFrames", {2, 1}).returned, 0);
    // Index 5 is the sixth frame, the one just appended.
    const AnimFrame &rgb = Find(1)->frames[5];
    ASSERT_NE(rgb.pixels, nullptr);
    const AnimFrame &model = Find(1)->frames[0];
    EXPECT_EQ(rgb.mask != nullptr, model.mask != nullptr) << "of the first frame's kind";
    EXPECT_EQ(rgb.alpha != nullptr, model.alpha != nullptr);
    EXPECT_EQ(rgb.depth, (model.mask || model.alpha) ? 32 : 24);
    // Combines colour with mask or alpha, so one check of black and opaque serves whichever of
    // them the frame has. The caller owns the result and frees it with os_Free.
    uint32_t *argb = gfx_BitmapToARGB(rgb.pixels, rgb.mask, rgb.alpha, kW, kH);
    ASSERT_NE(argb, nullptr);
    for (int i = 0; i < kW * kH; i++)
        ASSERT_EQ(argb[i], 0xFF000000u) << i;
    os_Free(argb);
    const AnimFrame &pens = Find(2)->frames[5];
    ASSERT_NE(pens.pens, nullptr);
    EXPECT_EQ(pens.depth, 8);
    ASSERT_NE(pens.palette, nullptr);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pens.palette[i], 0u) << i;

    // Disk anims and the selected anim are refused.
    ASSERT_EQ(LoadGif(3, gif, true), 0);
    EXPECT_EQ(numbers("ModifyAnimFrames", {3, 1}).returned, ERR_ANIMDISK);
    // Selecting an anim needs a display. Without an X server just this part is left out, and the
    // checks above still count.
    if (Show()) {
        const ObjectId one{1, nullptr};
        ASSERT_EQ(gfx_BeginSelection(L, OBJ_ANIM, &one, SELTARGET_PIXELS, 1, SELMODE_NORMAL, 0), 0);
        EXPECT_EQ(numbers("ModifyAnimFrames", {1, 1}).returned, ERR_MODIFYAANIM);
        EXPECT_EQ(numbers("ScaleAnim", {1, 10, 10}).returned, ERR_MODIFYAANIM);
        ASSERT_EQ(gfx_EndSelection(L, display, 1), 0);
    }
}

TEST_F(AnimPlay, ScaleAnimSizesAndFailures)
{
    ASSERT_EQ(LoadGif(1, gif), 0);
    // "50%" with the height kept in proportion halves both sides.
    ASSERT_EQ(call("ScaleAnim", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, "50%");
                  vm_PushNumber(L, kKeepAspect);
              }).returned,
              0);
    AnimNode *a = Find(1);
    EXPECT_EQ(a->width, kW / 2);
    EXPECT_EQ(a->height, kH / 2);
    EXPECT_EQ(a->storedWidth, kW / 2);
    // With both sides to be kept in proportion there is no side to derive the other from.
    EXPECT_EQ(numbers("ScaleAnim", {1, kKeepAspect, kKeepAspect}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(numbers("ScaleAnim", {1, 0, 10}).returned, ERR_BADDIMENSIONS);
    EXPECT_EQ(numbers("ScaleAnim", {1, -3, 10}).returned, ERR_BADDIMENSIONS);
    // The anim is already 12 x 8, so asking for that size must keep the image at the same address.
    void *pixels = a->frames[0].pixels;
    ASSERT_EQ(numbers("ScaleAnim", {1, kW / 2, kH / 2}).returned, 0);
    EXPECT_EQ(a->frames[0].pixels, pixels) << "the current size changes nothing";

    // An allocation failure while the third frame is scaled leaves every frame as it was.
    std::vector<void *> before;
    for (int i = 0; i < 5; i++)
        before.push_back(a->frames[i].pixels);
    int32_t failedWith = 0;
    // Makes the first allocation fail, then the second and so on, and checks after each failure
    // that the anim is untouched. It ends when ScaleAnim succeeds or when a late enough failure
    // has been seen.
    for (uint32_t n = 1; n < 400 && !failedWith; n++) {
        os_FailNthAlloc(n);
        const Call c = numbers("ScaleAnim", {1, 40, 30});
        // Switches the failures off before anything else allocates, and tells how many allocations
        // were counted.
        const uint32_t counted = os_FailNthAlloc(0);
        if (c.returned == 0) {
            // Past every allocation: undo for the next round is not needed, the test is over.
            break;
        }
        // Only when the count reached n did the failure really happen; otherwise the round proves
        // nothing.
        if (counted >= n) {
            std::vector<void *> after;
            for (int i = 0; i < 5; i++)
                after.push_back(a->frames[i].pixels);
            ASSERT_EQ(after, before) << "failure at allocation " << n;
            ASSERT_EQ(a->width, kW / 2);
            // Failures up to the eighth allocation just check that the frames are kept. The first
            // one after that is remembered and ends the loop, and if none comes the expectation
            // below fails.
            if (n > 8)
                failedWith = c.returned;
        }
    }
    EXPECT_NE(failedWith, 0) << "some failure came after the first frames were scaled";
}

TEST_F(AnimPlay, GetAnimFrameOfAScaledDiskAnimAndItsCopy)
{
    ASSERT_EQ(LoadGif(1, gif, true), 0);
    ASSERT_EQ(numbers("ScaleAnim", {1, 12, 8}).returned, 0);
    // The stored size stays 24 while the anim's own size becomes 12 x 8, unlike the anim in memory
    // above, whose stored width changes with the scaling.
    EXPECT_EQ(Find(1)->storedWidth, kW) << "disk frames are scaled as they are decoded";
    // Nil in place of a brush id makes the command choose the id and return a handle; the other
    // arguments are the frame and the anim.
    Call c = call("GetAnimFrame", [&] {
        vm_PushNil(L);
        vm_PushNumber(L, 1);
        vm_PushNumber(L, 1);
    });
    ASSERT_EQ(c.returned, 0);
    ASSERT_NE(c.handle, nullptr);
    BrushNode *b = static_cast<BrushNode *>(c.handle);
    EXPECT_EQ(b->width, 12);
    EXPECT_EQ(b->height, 8);
    ASSERT_EQ(numbers("CopyAnim", {1, 2}).returned, 0);
    // Brush 7 from frame 3 of the copy: the copy must take over the scaling of the disk anim and
    // not just its file.
    ASSERT_EQ(numbers("GetAnimFrame", {7, 3, 2}).returned, 0);
    const ObjectId seven{7, nullptr};
    BrushNode *copy = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &seven, &copy, 0), 0);
    EXPECT_EQ(copy->width, 12);
    EXPECT_EQ(copy->height, 8);
    // Frames count from 1 to 5, so 6 is the first number out of range.
    EXPECT_EQ(numbers("GetAnimFrame", {7, 6, 2}).returned, ERR_ANIMFRAME);
}

}  // namespace
