// Anims changed after they exist: ModifyAnimFrames, ScaleAnim and GetAnimFrame on a GIF of PIL's
// making.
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
constexpr double kKeepAspect = 100000;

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
    static inline TimeVal now{1000, 0};
    static inline std::vector<int32_t> sleeps;
    static void read(TimeVal *out) { *out = now; }
    static void advance(int32_t ms)
    {
        const TimeVal step{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
        os_TimeValAdd(&now, &step);
    }
};

// Asynchronous draws as the test holds them.
struct FakeAsync {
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
        return &state;
    }
    static void freeIt()
    {
        if (state)
            release(state, 0);
        state = nullptr;
    }
};

// What the event step of the synchronous loop does: the test's callback, run between frames.
struct Between {
    static inline std::function<uint32_t(int)> callback;
    static inline int calls = 0;
    static int32_t checkEvents(VMState *, uint32_t, uint32_t, uint32_t *result)
    {
        const int n = ++calls;
        *result = callback ? callback(n) : 0;
        return *result ? 1 : 0;
    }
};

struct Call {
    int raised = 0, returned = 0, results = 0;
    void *handle = nullptr;
};

class AnimPlay : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    mvtest::TempDir dir;
    std::string gif;
    std::vector<uint32_t> pil;  // PIL's RGBA frames, one after the other
    mvtest::Picture *picture = nullptr;
    DisplayRecord *display = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "brush", brush_GetConstants(), 0);
        vm_RegisterConstants(L, "anim", anim_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(brush_InitLibrary(L), 0);
        ASSERT_EQ(anim_InitLibrary(L), 0);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        gfx_ResetDrawStyles();
        static const DisplayFrameClock clock{FakeClock::read, FakeClock::advance};
        disp_SetFrameClock(&clock);
        static const AnimAsyncHost host{FakeAsync::create};
        anim_SetAsyncHost(&host);
        AuxEventServices *services = aux_EventServices();
        services->checkEvents = Between::checkEvents;
        Between::callback = nullptr;
        Between::calls = 0;
        FakeClock::sleeps.clear();

        gif = dir / "five.gif";
        const std::string py = dir / "make.py", raw = dir / "frames.rgba";
        mvtest::writeFile(py, kMakeGif);
        int status = -1;
        mvtest::run("/usr/bin/python3 " + py + " " + gif + " " + raw + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::string bytes = mvtest::readFile(raw);
        ASSERT_EQ(bytes.size(), size_t(5 * kW * kH * 4));
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const auto b = [&](size_t k) { return uint32_t(static_cast<uint8_t>(bytes[i + k])); };
            pil.push_back(b(3) << 24 | b(0) << 16 | b(1) << 8 | b(2));
        }
    }

    void TearDown() override
    {
        FakeAsync::freeIt();
        aux_EventServices()->checkEvents = nullptr;
        anim_SetAsyncHost(nullptr);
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
        if (window)
            disp_RefreshAll(L, display, 0);
        return true;
    }

    Call call(const char *name, const std::function<void()> &push)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, name, push);
        Call r{st.raised, st.returned, st.results, nullptr};
        if (r.results >= 1 && vm_Type(L, 1) == VT_LIGHTUSERDATA)
            r.handle = vm_ToUserdata(L, 1);
        vm_SetTop(L, 0);
        return r;
    }
    Call numbers(const char *name, std::vector<double> args)
    {
        return call(name, [&] {
            for (double a : args)
                vm_PushNumber(L, a);
        });
    }
    int LoadGif(double id, const std::string &file, bool disk = false)
    {
        return call(disk ? "OpenAnim" : "LoadAnim", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, file.c_str());
        }).returned;
    }
    AnimNode *Find(int32_t id)
    {
        const ObjectId oid{id, nullptr};
        AnimNode *a = nullptr;
        EXPECT_EQ(anim_FindAnim(L, &oid, &a, LOOKUP_KEPTALIVE), 0);
        return a;
    }
};

// ---- changing anims ----

TEST_F(AnimPlay, ModifyAnimFramesInsertsAndRemoves)
{
    ASSERT_EQ(LoadGif(1, gif), 0);
    struct Case {
        std::vector<double> args;
        int32_t want;
        std::vector<int> frames;  // the old frames from 1, 0 for a new one
    };
    const Case cases[] = {
        {{1, 2}, 0, {1, 2, 3, 4, 5, 0, 0}},  {{1, 2, 1}, 0, {0, 0, 1, 2, 3, 4, 5}},
        {{1, -2}, 0, {1, 2, 3}},             {{1, -2, 4}, 0, {1, 2, 3}},
        {{1, -2, 5}, ERR_WRONGUSAGE, {}},    {{1, -5}, ERR_WRONGUSAGE, {}},
        {{1, 1, 6}, 0, {1, 2, 3, 4, 5, 0}},  {{1, 1, 7}, ERR_WRONGUSAGE, {}},
        {{1, 0}, ERR_WRONGUSAGE, {}},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(LoadGif(1, gif), 0);
        std::vector<void *> before;
        for (int i = 0; i < 5; i++) {
            const AnimFrame &f = Find(1)->frames[i];
            before.push_back(f.pixels ? static_cast<void *>(f.pixels) : static_cast<void *>(f.pens));
        }
        const Call c = numbers("ModifyAnimFrames", k.args);
        const std::string what = std::to_string(k.args[1]) + (k.args.size() > 2 ? "," + std::to_string(k.args[2]) : "");
        ASSERT_EQ(c.returned, k.want) << what;
        AnimNode *a = Find(1);
        if (k.want) {
            EXPECT_EQ(a->frameCount, 5) << what;
            continue;
        }
        ASSERT_EQ(a->frameCount, int32_t(k.frames.size())) << what;
        for (size_t i = 0; i < k.frames.size(); i++) {
            const AnimFrame &f = a->frames[i];
            void *image = f.pixels ? static_cast<void *>(f.pixels) : static_cast<void *>(f.pens);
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
    ASSERT_EQ(numbers("ModifyAnimFrames", {1, 1}).returned, 0);
    const AnimFrame &rgb = Find(1)->frames[5];
    const AnimFrame &model = Find(1)->frames[0];
    ASSERT_NE(rgb.pixels, nullptr);
    EXPECT_EQ(rgb.mask != nullptr, model.mask != nullptr) << "of the first frame's kind";
    EXPECT_EQ(rgb.alpha != nullptr, model.alpha != nullptr);
    EXPECT_EQ(rgb.depth, (model.mask || model.alpha) ? 32 : 24);
    uint32_t *argb = gfx_BitmapToARGB(rgb.pixels, rgb.mask, rgb.alpha, kW, kH);
    ASSERT_NE(argb, nullptr);
    for (int i = 0; i < kW * kH; i++)
        ASSERT_EQ(argb[i], 0xFF000000u) << i;
    os_Free(argb);
    // Disk anims and the selected anim are refused.
    ASSERT_EQ(LoadGif(3, gif, true), 0);
    EXPECT_EQ(numbers("ModifyAnimFrames", {3, 1}).returned, ERR_ANIMDISK);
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
    EXPECT_EQ(numbers("ScaleAnim", {1, kKeepAspect, kKeepAspect}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(numbers("ScaleAnim", {1, 0, 10}).returned, ERR_BADDIMENSIONS);
    EXPECT_EQ(numbers("ScaleAnim", {1, -3, 10}).returned, ERR_BADDIMENSIONS);
    void *pixels = a->frames[0].pixels;
    ASSERT_EQ(numbers("ScaleAnim", {1, kW / 2, kH / 2}).returned, 0);
    EXPECT_EQ(a->frames[0].pixels, pixels) << "the current size changes nothing";

    // An allocation failure while the third frame is scaled leaves every frame as it was.
    std::vector<void *> before;
    for (int i = 0; i < 5; i++)
        before.push_back(a->frames[i].pixels);
    int32_t failedWith = 0;
    for (uint32_t n = 1; n < 400 && !failedWith; n++) {
        os_FailNthAlloc(n);
        const Call c = numbers("ScaleAnim", {1, 40, 30});
        const uint32_t counted = os_FailNthAlloc(0);
        if (c.returned == 0) {
            // Past every allocation: undo for the next round is not needed, the test is over.
            break;
        }
        if (counted >= n) {
            std::vector<void *> after;
            for (int i = 0; i < 5; i++)
                after.push_back(a->frames[i].pixels);
            ASSERT_EQ(after, before) << "failure at allocation " << n;
            ASSERT_EQ(a->width, kW / 2);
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
    EXPECT_EQ(Find(1)->storedWidth, kW) << "disk frames are scaled as they are decoded";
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
    ASSERT_EQ(numbers("GetAnimFrame", {7, 3, 2}).returned, 0);
    const ObjectId seven{7, nullptr};
    BrushNode *copy = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &seven, &copy, 0), 0);
    EXPECT_EQ(copy->width, 12);
    EXPECT_EQ(copy->height, 8);
    EXPECT_EQ(numbers("GetAnimFrame", {7, 6, 2}).returned, ERR_ANIMFRAME);
}

}  // namespace
