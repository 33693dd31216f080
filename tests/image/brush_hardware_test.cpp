// Hardware brushes on the display adapter of the tests: video bitmaps made at load, read back
// when their display closes and made again with the mode their transparency asks for when it
// opens, the rebuild's deferral and demotion, and the quiet fallback to normal brushes.
#include <cstring>

#include "brush_fixture.h"
#include "display/disp.h"
#include "gfx/test_adapter.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using gfxtest::FakeAdapter;
using gfxtest::FakeBitmap;

namespace {

// Each test installs the adapter itself with the abilities it needs, so SetUp prepares just the
// adapter's format, a current display and the picture. The display is a bare record with the few
// fields that these tests rely on.
struct HardwareBrush : BrushLib {
    FakeAdapter adapter;
    DisplayRecord *display = nullptr;
    std::string file;

    void SetUp() override
    {
        BrushLib::SetUp();
        adapter.format = PIXFMT_NATIVE;
        // An open display for the brushes that ask for the current one.
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        display->header.type = OBJ_DISPLAY;
        // This number is what BRUSHATTR_DISPLAY answers for a brush on this display.
        display->header.id = 1;
        // A platform handle other than zero makes the display count as open; with zero, loading a
        // hardware brush fails with ERR_HWBMCLOSEDISP.
        display->input.platformHandle = 1;
        disp_SetCurrentDisplay(display);
        file = imgfix::fixtures() / "rgba.png";  // 9 x 5 with alpha x * 28
    }
    // The order matters. The brushes go first, as they need both the adapter and the display
    // record; then the leftovers are counted, and last come the adapter and the display.
    void TearDown() override
    {
        BrushLib::TearDown();  // frees the brushes while the adapter still serves them
        EXPECT_TRUE(adapter.live.empty()) << "video bitmaps left";
        EXPECT_EQ(adapter.openLocks, 0);
        EXPECT_EQ(adapter.openReads, 0);
        // Bitmaps that a failing test left behind are reported above and deleted here, so that
        // they don't add to the trouble.
        for (FakeBitmap *b : adapter.live)
            delete b;
        // The adapter is a member and ends with the fixture, so the library must not keep a
        // pointer to it.
        gfx_SetDisplayAdapter(nullptr);
        FakeAdapter::current = nullptr;
        // The current display is cleared before its memory is released, so the library is not left
        // with a dangling pointer.
        disp_SetCurrentDisplay(nullptr);
        os_Free(display);
    }
    // The pixels are checked for null first, because a brush whose display has closed or whose
    // bitmap is deferred has none.
    bool isVideo(BrushNode *b) { return b->bitmaps.pixels && gfx_GetBitmapAttr(b->bitmaps.pixels, BMATTR_VIDEO); }
};

}  // namespace

TEST_F(HardwareBrush, WithoutVideoBitmapsHardwareQuietlyGivesANormalBrush)
{
    // No adapter is installed here, so the request for hardware cannot be met. The load still
    // succeeds, and the transparent colour ends up in an ordinary mask.
    ASSERT_EQ(load(1, file, {{"hardware", 1}, {"transparency", 0}}).returned, 0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->hardware, 0u);
    EXPECT_NE(b->bitmaps.mask, nullptr);
    EXPECT_EQ(attr(1, BRUSHATTR_HARDWARE), 0);
    EXPECT_EQ(attr(1, BRUSHATTR_DISPLAY), -1);
}

TEST_F(HardwareBrush, AVideoBrushRemembersItsTransparencyAndFollowsItsDisplay)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32);
    // The key is a colour taken from the picture, that of pixel (1, 0), so that it really occurs
    // there.
    const uint32_t key = imgfix::pattern(1, 0);
    // The three brushes stand for the three kinds of transparency: a colour key, an alpha channel
    // and none. The order of their numbers is used again when they are rebuilt.
    ASSERT_EQ(load(1, file, {{"hardware", 1}, {"transparency", key}}).returned, 0);
    ASSERT_EQ(load(2, file, {{"hardware", 1}, {"loadalpha", 1}}).returned, 0);
    ASSERT_EQ(load(3, file, {{"hardware", 1}}).returned, 0);
    BrushNode *b = find(1);
    ASSERT_TRUE(isVideo(b));
    EXPECT_EQ(b->bitmaps.mask, nullptr) << "a video bitmap keeps its transparency inside";
    EXPECT_EQ(b->display, display);
    EXPECT_EQ(attr(1, BRUSHATTR_HARDWARE), 1);
    EXPECT_EQ(attr(1, BRUSHATTR_DISPLAY), 1);
    // The mask pointer is null, so this answer cannot come from the planes; it is remembered in
    // the flags of the brush.
    EXPECT_EQ(attr(1, BRUSHATTR_HASMASK), 1);
    EXPECT_EQ(attr(1, BRUSHATTR_HASALPHA), 0);
    EXPECT_EQ(attr(2, BRUSHATTR_HASMASK), 0);
    EXPECT_EQ(attr(2, BRUSHATTR_HASALPHA), 1);
    EXPECT_EQ(find(2)->bitmaps.alpha, nullptr);
    EXPECT_EQ(attr(3, BRUSHATTR_HASALPHA), 0);
    const ObjectId one{1, nullptr};
    BrushNode *n;
    // A lookup without LOOKUP_ALLOWHARDWARE refuses a hardware brush, which protects callers that
    // expect software planes.
    EXPECT_EQ(brush_FindBrush(L, &one, &n, 0), ERR_HWBRUSH);

    // The display closes: the pixels come back and wait.
    for (int32_t id : {1, 2, 3}) {
        FakeBitmap *fb = adapter.of(find(id)->bitmaps.pixels);
        for (size_t i = 0; i < fb->pixels.size(); i += 4) {
            // Each word tells which brush and which byte offset it belongs to. The picture has 45
            // pixels, so the largest offset is 176 and never runs into the brush number above it.
            // The top byte 0x80 shows whether alpha is altered on the way.
            const uint32_t word = 0x80000000u | uint32_t(id << 8) | uint32_t(i);
            std::memcpy(&fb->pixels[i], &word, 4);
        }
    }
    ASSERT_EQ(brush_DetachHardwareBrushes(display), 0);
    b = find(1);
    EXPECT_EQ(b->bitmaps.pixels, nullptr);
    EXPECT_EQ(b->display, nullptr);
    ASSERT_NE(b->pendingPixels, nullptr);
    // Pixel 2 starts at byte 8, so brush 1 must hold 0x108 there.
    EXPECT_EQ(b->pendingPixels[2] & 0xFFFFFF, uint32_t((1 << 8) | 8));
    EXPECT_TRUE(adapter.live.empty());
    EXPECT_EQ(attr(1, BRUSHATTR_HASMASK), 1) << "the flags stay";

    // It opens again: each brush gets its video bitmap in the mode of its transparency.
    adapter.videoFlags.clear();
    adapter.videoArgb.clear();
    ASSERT_EQ(brush_RealizeHardwareBrushes(display), 0);
    ASSERT_EQ(adapter.videoFlags.size(), 3u);
    for (int32_t id : {1, 2, 3}) {
        b = find(id);
        EXPECT_TRUE(isVideo(b)) << id;
        EXPECT_EQ(b->pendingPixels, nullptr) << id;
        EXPECT_EQ(b->display, display) << id;
    }
    // The adapter keeps the words of the latest video bitmap, which is that of brush 3; entry 2 is
    // its pixel at byte 8.
    EXPECT_EQ(adapter.videoArgb[2], 0x80000000u | (3u << 8) | 8u) << "the read-back words go over as they are";
    EXPECT_NE(adapter.videoFlags[0] & PIXBM_ALPHA, 0u) << "mode 4 keeps alpha";
    EXPECT_NE(adapter.videoFlags[1] & PIXBM_ALPHA, 0u) << "mode 2 keeps alpha";
    EXPECT_EQ(adapter.videoFlags[2] & PIXBM_ALPHA, 0u) << "mode 1 is opaque";
}

TEST_F(HardwareBrush, ARefusedVideoBitmapGivesASoftwareBrushWithItsPlanes)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL);
    // The adapter offers video bitmaps and then refuses this one. With DISPADAPTER_VIDEOMAYFAIL
    // that leads to a software brush and not to an error.
    adapter.refuseAlloc = 1;
    ASSERT_EQ(load(1, file, {{"hardware", 1}, {"loadalpha", 1}}).returned, 0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->hardware, 0u);
    EXPECT_FALSE(isVideo(b));
    ASSERT_NE(b->bitmaps.alpha, nullptr) << "the alpha channel survives the refusal";
    // The first row has nine pixels with alpha x * 28, from 0 up to 8 * 28 = 224, so the values
    // came through unchanged.
    EXPECT_EQ(plane(b->bitmaps.alpha, 9, 1), (std::vector<uint8_t>{0, 28, 56, 84, 112, 140, 168, 196, 224}));
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 32);
}

TEST_F(HardwareBrush, TheRebuildDefersWaitsForRealizedDisplaysAndDemotes)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32);
    // While this tag is set, loading records what is wanted and makes no bitmap, which is why the
    // pixels are still null afterwards.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    ASSERT_EQ(load(1, file, {{"hardware", 1}, {"x", 1}, {"width", 4}}).returned, 0);
    ASSERT_EQ(load(2, file, {{"hardware", 1}, {"loadalpha", 1}}).returned, 0);
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    EXPECT_EQ(find(1)->bitmaps.pixels, nullptr);
    // The last argument set to 1 makes the rebuild leave hardware brushes waiting; the call with 0
    // then builds them.
    ASSERT_EQ(brush_RebuildBitmaps(L, 0, 1), 0);
    EXPECT_EQ(find(1)->bitmaps.pixels, nullptr) << "deferred until the display is realized";
    ASSERT_EQ(brush_RebuildBitmaps(L, 0, 0), 0);
    BrushNode *b = find(1);
    ASSERT_TRUE(isVideo(b));
    // The part of the picture asked for at load is remembered through the delay: the brush is 4
    // wide and not 9.
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->display, display);
    // Once the bitmap exists, the source image is no longer held.
    EXPECT_EQ(b->image, nullptr);
    EXPECT_EQ(attr(2, BRUSHATTR_HASALPHA), 1);

    // Demoted: a normal brush with its alpha channel.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    ASSERT_EQ(load(3, file, {{"hardware", 1}, {"loadalpha", 1}}).returned, 0);
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    // The middle argument set to 1 turns the waiting hardware brush into a normal one. Brushes 1
    // and 2 already have their bitmaps, so brush 3 is the one to look at.
    ASSERT_EQ(brush_RebuildBitmaps(L, 1, 0), 0);
    b = find(3);
    EXPECT_EQ(b->hardware, 0u);
    EXPECT_FALSE(isVideo(b));
    EXPECT_NE(b->bitmaps.alpha, nullptr);
    EXPECT_EQ(b->depth, 32);

    // A display that has no window refuses the video bitmap at load.
    display->input.platformHandle = 0;
    // A closed display is an error even though hardware was merely asked for, unlike the quiet
    // fallback when the adapter has no video bitmaps.
    EXPECT_EQ(load(4, file, {{"hardware", 1}}).returned, ERR_HWBMCLOSEDISP);
}

TEST_F(HardwareBrush, ALockThatFailsLeavesNoBrush)
{
    // With this ability the adapter also supplies ordinary bitmaps, so the commands have to lock
    // them through it and can be made to fail there.
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    struct Row {
        const char *command;
        // The value -1 means that the type argument is left out, which gives the command its
        // default form.
        int32_t type;
    } rows[] = {{"PenArrayToBrush", -1}, {"RGBArrayToBrush", -1}, {"RGBArrayToBrush", MASK}};
    for (const Row &r : rows) {
        // The refusal is set anew for each command and lifted right after it, so it hits the first
        // lock of that command.
        adapter.refuseNthLock = 1;
        const brushtest::Call c = call(r.command, [&] {
            vm_PushNumber(L, 1);
            vm_NewTable(L);
            for (int i = 0; i < 4; i++) {
                vm_PushNumber(L, 1);
                // The table sits below the pushed value, hence -2. The entries count from 0, and
                // four of them fill the 2 x 2 brush.
                vm_RawSetIndex(L, -2, i);
            }
            vm_PushNumber(L, 2);
            vm_PushNumber(L, 2);
            if (r.type != -1)
                vm_PushNumber(L, r.type);
        });
        adapter.refuseNthLock = 0;
        EXPECT_EQ(c.returned, ERR_LOCKBMAP) << r.command;
        const ObjectId one{1, nullptr};
        BrushNode *n;
        // The half-made brush must not stay registered, which also lets the next row use number 1
        // again.
        EXPECT_EQ(brush_FindBrush(L, &one, &n, 0), ERR_FINDBRUSH) << r.command;
    }
    // The palette form of LoadBrush locks its pen plane too.
    adapter.refuseNthLock = 1;
    EXPECT_EQ(load(1, imgfix::fixtures() / "pal.png", {{"loadpalette", 1}}).returned, ERR_LOCKBMAP);
    adapter.refuseNthLock = 0;
    EXPECT_TRUE(adapter.live.empty());
}

TEST_F(HardwareBrush, CreateBrushAndCopyBrushOnVideoBitmaps)
{
    // DISPADAPTER_VIDEOMAYFAIL is left out on purpose, so the refusal further down is an error
    // first.
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, 3);
                  vm_PushNumber(L, 0x102030);
                  pushOptions({{"hardware", 1}, {"mask", 1}});
              }).returned,
              0);
    BrushNode *b = find(1);
    ASSERT_TRUE(isVideo(b));
    EXPECT_EQ(b->hardware, 1u);
    EXPECT_EQ(attr(1, BRUSHATTR_HASMASK), 1);
    EXPECT_EQ(attr(1, BRUSHATTR_HASALPHA), 0);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    // One word for each pixel of the 4 x 3 brush.
    ASSERT_EQ(adapter.videoArgb.size(), 12u);
    EXPECT_EQ(adapter.videoArgb[0], 0xFF102030u) << "the colour, opaque unless cleared";
    EXPECT_NE(adapter.videoFlags.back() & PIXBM_ALPHA, 0u) << "a mask asks for alpha";

    // Copies of a hardware source stay hardware; "hardware" may not be switched off.
    ASSERT_EQ(call("CopyBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 2);
              }).returned,
              0);
    EXPECT_TRUE(isVideo(find(2)));
    EXPECT_EQ(attr(2, BRUSHATTR_HASMASK), 1) << "the flags of a hardware source are copied";
    // A hardware source with "hardware" set to 0 is refused, whereas the same option is accepted
    // below for a normal source.
    EXPECT_EQ(call("CopyBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 3);
                  pushOptions({{"hardware", 0}});
              }).returned,
              ERR_WRONGUSAGE);

    // A normal source copied as hardware takes its flags from its planes.
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 2);
                  pushOptions({{"alphachannel", 1}});
              }).returned,
              0);
    // The source has an alpha plane and no mask. The copy keeps no planes beside its video bitmap,
    // so the flags have to be worked out while copying.
    ASSERT_EQ(call("CopyBrush", [&] {
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, 5);
                  pushOptions({{"hardware", 1}});
              }).returned,
              0);
    b = find(5);
    EXPECT_TRUE(isVideo(b));
    EXPECT_EQ(attr(5, BRUSHATTR_HASALPHA), 1);
    EXPECT_EQ(attr(5, BRUSHATTR_HASMASK), 0);
    EXPECT_EQ(call("CopyBrush", [&] {
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, 6);
                  pushOptions({{"hardware", 0}});
              }).returned,
              0)
        << "a normal source copied plainly";

    // A refused video bitmap: an error, unless the adapter falls back.
    adapter.refuseAlloc = 1;
    EXPECT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 7);
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 2);
                  pushOptions({{"hardware", 1}});
              }).returned,
              ERR_BITMAP);
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL);
    // Number 7 is used again, since the failed call made no brush. This time "mask" must produce a
    // real mask plane, because no video bitmap holds the transparency.
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 7);
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 2);
                  pushOptions({{"hardware", 1}, {"mask", 1}});
              }).returned,
              0);
    b = find(7);
    EXPECT_EQ(b->hardware, 0u);
    EXPECT_NE(b->bitmaps.mask, nullptr);
    adapter.refuseAlloc = 0;
}

TEST_F(HardwareBrush, ColourTablesAreStoredInTheBitmapsOwnFormat)
{
    // The format is chosen before the brush is made, because the bitmap takes it over when it is
    // allocated.
    adapter.format = PIXFMT_RGB16;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    const uint32_t colours[3] = {0xFF0000, 0x00FF00, 0x123456};
    ASSERT_EQ(call("RGBArrayToBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_NewTable(L);
                  for (int i = 0; i < 3; i++) {
                      vm_PushNumber(L, colours[i]);
                      vm_RawSetIndex(L, -2, i);
                  }
                  vm_PushNumber(L, 3);
                  vm_PushNumber(L, 1);
              }).returned,
              0);
    FakeBitmap *fb = adapter.of(find(1)->bitmaps.pixels);
    ASSERT_EQ(fb->format, PIXFMT_RGB16);
    for (int i = 0; i < 3; i++) {
        // The expected value comes from the library's own packing, and the test checks how it is
        // laid out: two bytes for each pixel, the high byte first. Pixel 2 therefore lies in bytes
        // 4 and 5.
        const uint32_t packed = gfx_PackColor(colours[i], PIXFMT_RGB16, 1);
        EXPECT_EQ(fb->pixels[size_t(i * 2)], uint8_t(packed >> 8)) << i;
        EXPECT_EQ(fb->pixels[size_t(i * 2 + 1)], uint8_t(packed)) << i;
    }
}

TEST_F(HardwareBrush, FreeingADisplayFreesItsHardwareBrushes)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32);
    ASSERT_EQ(load(1, file, {{"hardware", 1}}).returned, 0);
    ASSERT_EQ(load(2, file).returned, 0);
    ASSERT_TRUE(isVideo(find(1)));
    brush_FreeDisplayBrushes(L, display);
    const ObjectId one{1, nullptr};
    BrushNode *n;
    // The lookup allows hardware brushes. Without that flag a brush that had wrongly survived
    // would answer ERR_HWBRUSH and not be told apart as clearly.
    EXPECT_EQ(brush_FindBrush(L, &one, &n, LOOKUP_ALLOWHARDWARE), ERR_FINDBRUSH);
    EXPECT_EQ(find(2)->hardware, 0u) << "normal brushes stay";
    EXPECT_TRUE(adapter.live.empty());
}

TEST_F(HardwareBrush, ASoftwareReplacementEndsTheHardwareState)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32);
    ASSERT_EQ(load(1, file, {{"hardware", 1}, {"loadalpha", 1}}).returned, 0);
    BrushNode *b = find(1);
    ASSERT_TRUE(isVideo(b));
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 2, PIXBM_VIDEO, nullptr);
    // The function only looks at the bitmap that is to replace the old one; it does not take it
    // over, so the test frees both bitmaps itself.
    brush_DropHardwareIfSoftware(b, video);
    EXPECT_EQ(b->hardware, 1u) << "another video bitmap keeps it";
    gfx_FreePixelBitmap(video);
    EngineBitmap *soft = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    brush_DropHardwareIfSoftware(b, soft);
    // The flag, its remembered transparency and the display go together, as a brush with software
    // pixels must not be treated as tied to a display.
    EXPECT_EQ(b->hardware, 0u);
    EXPECT_EQ(b->hardwareFlags, 0u);
    EXPECT_EQ(b->display, nullptr);
    gfx_FreePixelBitmap(soft);
}

TEST_F(HardwareBrush, PlugInsMapBetweenHardwareBrushesAndTheAdaptersBitmaps)
{
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_CAPS32);
    ASSERT_EQ(load(1, file, {{"hardware", 1}}).returned, 0);
    ASSERT_EQ(load(2, file).returned, 0);
    // A nil id asks for an automatic one, which comes back as a handle. That gives a hardware
    // brush that no number can name.
    brushtest::Call automatic = call("LoadBrush", [&] {
        vm_PushNil(L);
        vm_PushCString(L, file.c_str());
        pushOptions({{"hardware", 1}});
    });
    ASSERT_EQ(automatic.returned, 0);
    ASSERT_NE(automatic.handle, nullptr);
    ASSERT_TRUE(isVideo(find(1)));
    void *inner1 = adapter.of(find(1)->bitmaps.pixels);
    // The handle of an automatic brush is the address of its node, so no lookup is needed to reach
    // it.
    BrushNode *autoNode = static_cast<BrushNode *>(automatic.handle);
    void *innerAuto = adapter.of(autoNode->bitmaps.pixels);
    ASSERT_NE(inner1, innerAuto);

    // With a null bitmap the function maps an id to the adapter's bitmap. A normal brush and a
    // missing one both answer null, so the caller cannot tell them apart.
    struct Lookup {
        const char *what;
        ObjectId id;
        void *answer;
    } lookups[] = {
        {"a hardware brush", {1, nullptr}, inner1},
        {"an automatic hardware brush", {0, automatic.handle}, innerAuto},
        {"a plain brush", {2, nullptr}, nullptr},
        {"no such brush", {9, nullptr}, nullptr},
    };
    for (Lookup &c : lookups)
        EXPECT_EQ(brush_GetHardwareBitmap(&c.id, nullptr), c.answer) << c.what;

    // The id starts with values that belong to no brush here, so the checks show that both fields
    // are written, including the handle reset to null.
    ObjectId id{77, reinterpret_cast<void *>(0x1234)};
    EXPECT_EQ(brush_GetHardwareBitmap(&id, inner1), inner1);
    EXPECT_EQ(id.id, 1);
    EXPECT_EQ(id.handle, nullptr);
    // In the other direction an automatic brush is reported with number 0 and its handle, the same
    // form that the lookup by id accepts.
    EXPECT_EQ(brush_GetHardwareBitmap(&id, innerAuto), innerAuto);
    EXPECT_EQ(id.id, 0);
    EXPECT_EQ(id.handle, automatic.handle);
    // A pointer that belongs to no hardware brush must leave the caller's id alone, so both fields
    // are given values that would show a write.
    ObjectId untouched{5, reinterpret_cast<void *>(0x99)};
    int other = 0;
    EXPECT_EQ(brush_GetHardwareBitmap(&untouched, &other), nullptr);
    EXPECT_EQ(untouched.id, 5);
    EXPECT_EQ(untouched.handle, reinterpret_cast<void *>(0x99));
    // The plain brush's own pixel bitmap is no adapter bitmap to look up.
    EXPECT_EQ(brush_GetHardwareBitmap(&untouched, gfx_GetBitmapInner(find(2)->bitmaps.pixels)), nullptr);
    EXPECT_EQ(untouched.id, 5);
}
