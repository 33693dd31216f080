// The brush services of the plug-in graphics table called as a plug-in calls them: ARGB copies,
// locks and brushes made from a plug-in's records, with a vector brush drawn by routines here.
#include <cstring>

#include "brush_fixture.h"
#include "core/player/plr_startup.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal_standard.h"
#include "image/brush/brush_plugin.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;

namespace {

// Brushes are built with script commands, through create() and alphaBrush(), and then handed to
// the plug-in functions by ObjectId. The tests therefore check that a brush made on the script
// side reads the same from the plug-in side, and the node returned by find() serves as the
// reference.
struct PluginBrushes : BrushLib {
    void TearDown() override
    {
        // The system scale outlives a test. Resetting it here rather than at the end of a test
        // body also covers a fatal assertion, which returns from the body early but still lets
        // TearDown run.
        os_SetSystemScale(1.0);
        BrushLib::TearDown();
    }
    // Pushes the numbers in the order given and the options table after them, then expects the
    // command to return no values. A fatal assertion here leaves this helper but not the calling
    // test, which goes on with the brush missing.
    void create(const char *command, std::vector<double> numbers, const std::vector<std::pair<std::string, double>> &o)
    {
        ASSERT_EQ(call(command, [&] {
                      for (double n : numbers)
                          vm_PushNumber(L, n);
                      pushOptions(o);
                  }).returned,
                  0);
    }
    // Brush 1: 3 x 2 with an alpha channel of different bytes.
    void alphaBrush()
    {
        // The arguments are id, table of words, width, height and transparency type. The words run
        // row by row, so the alpha bytes are FF 80 00 in row 0 and 40 C0 FF in row 1. Later checks
        // rely on these positions.
        ASSERT_EQ(call("RGBArrayToBrush", [&] {
                      vm_PushNumber(L, 1);
                      vm_NewTable(L);
                      const double words[6] = {0xFF112233, 0x80445566, 0x00778899, 0x40AABBCC, 0xC0DDEEFF, 0xFF000102};
                      for (int i = 0; i < 6; i++) {
                          vm_PushNumber(L, words[i]);
                          // The table lies just below the word pushed last, hence -2. Keys start
                          // at 0, not 1.
                          vm_RawSetIndex(L, -2, i);
                      }
                      vm_PushNumber(L, 3);
                      vm_PushNumber(L, 2);
                      vm_PushNumber(L, ALPHACHANNEL);
                  }).returned,
                  0);
    }
    // Copies n words into a vector so that a comparison looks at contents and not addresses. The
    // caller must pass a non-null pointer to at least n words.
    static std::vector<uint32_t> words(const uint32_t *p, size_t n) { return std::vector<uint32_t>(p, p + n); }
};

// A plug-in's vector image: a colour drawn at whatever size it was last transformed to.
struct TestVector {
    uint32_t colour = 0xFF204060;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Call counters, through which the tests see when the brush code uses the routines below.
    int transforms = 0, frees = 0;
    // Fills width x height words with the one colour, using the size that transform() stored last.
    // The buffer stays the property of this object, and the pointer holds until the next call
    // refills the vector. Before the first transform the size is 0 x 0 and the buffer is empty.
    static uint32_t *get(void *h, LoadedImageInfo *info)
    {
        auto *v = static_cast<TestVector *>(h);
        v->pixels.assign(size_t(v->width) * size_t(v->height), v->colour);
        info->width = v->width;
        info->height = v->height;
        info->pixelsPerRow = v->width;
        return v->pixels.data();
    }
    // Only counts the call. The object itself belongs to the test that declared it, so nothing is
    // released here.
    static void free(void *h) { static_cast<TestVector *>(h)->frees++; }
    // Stores the target size for the next get() and ignores the matrix, which a plain colour does
    // not need.
    static int32_t transform(void *h, const double *, int32_t w, int32_t hgt)
    {
        auto *v = static_cast<TestVector *>(h);
        v->transforms++;
        v->width = w;
        v->height = hgt;
        return 1;
    }
};

}  // namespace

// The expected words come from running the brush's own bitmaps through gfx_BitmapSetToARGB. That
// comparison alone would miss a fault in the shared conversion, so fixed alpha bytes are checked
// as well.
TEST_F(PluginBrushes, CopiesAreTheBrushFlattened)
{
    alphaBrush();
    create("CreateBrush", {2, 4, 3, 0x00FF0000}, {{"mask", 1}});
    // Fill pen and transparent pen are the same, so the whole brush is transparent. The table
    // below still expects opaque to read 1 for it: the value is 0 for the mask and alpha brushes,
    // not for a transparent pen.
    create("CreateBrush", {3, 2, 2}, {{"palette", PALETTE_CGA}, {"fillpen", 4}, {"transparentpen", 4}});
    create("CreateBrush", {4, 5, 1, 0x00123456}, {});
    struct Case {
        int32_t id, width, height, opaque;
    };
    for (const Case &c : {Case{1, 3, 2, 0}, Case{2, 4, 3, 0}, Case{3, 2, 2, 1}, Case{4, 5, 1, 1}}) {
        // Starting at -1, which no case expects, shows up a result that was not written.
        int32_t w = -1, h = -1, opaque = -1;
        // Results come back through the tags: each carries the address of an int32_t as an
        // integer, and PLUGTAG_END closes the list.
        const PluginTag tags[] = {{PLUGBRUSH_READ_WIDTH, reinterpret_cast<uintptr_t>(&w)},
                                  {PLUGBRUSH_READ_HEIGHT, reinterpret_cast<uintptr_t>(&h)},
                                  {PLUGBRUSH_READ_OPAQUE, reinterpret_cast<uintptr_t>(&opaque)},
                                  {PLUGTAG_END, 0}};
        const ObjectId id{c.id, nullptr};
        uint32_t *copy = brush_GetBrushPixelsCopy(L, &id, tags);
        ASSERT_NE(copy, nullptr) << c.id;
        BrushNode *b = find(c.id);
        // The transparent colour is passed on for pen brushes alone. The others get -1, as their
        // transparency lies in the mask or alpha plane.
        uint32_t *want = gfx_BitmapSetToARGB(b->bitmaps.pixels, 0, 0, b->width, b->height, b->bitmaps.mask,
                                             b->bitmaps.alpha, b->bitmaps.pens, b->bitmaps.palette,
                                             b->bitmaps.pens ? b->transparentColor : -1, -1, 0);
        const size_t n = size_t(c.width) * size_t(c.height);
        EXPECT_EQ(words(copy, n), words(want, n)) << c.id;
        EXPECT_EQ(w, c.width) << c.id;
        EXPECT_EQ(h, c.height) << c.id;
        EXPECT_EQ(opaque, c.opaque) << c.id;
        // The copy belongs to the caller, who releases it with os_Free.
        os_Free(copy);
        os_Free(want);
    }
    // The pen brush shows its transparent pen as alpha 0, the alpha brush its alpha bytes.
    const ObjectId one{1, nullptr}, three{3, nullptr};
    uint32_t *a = brush_GetBrushPixelsCopy(L, &one, nullptr);
    ASSERT_NE(a, nullptr);
    // Word 1 was given as 0x80445566 and word 2 as 0x00778899, so the copy has to carry 0x80 and 0
    // in the top byte.
    EXPECT_EQ(a[1] >> 24, 0x80u);
    EXPECT_EQ(a[2] >> 24, 0u);
    os_Free(a);
    uint32_t *p = brush_GetBrushPixelsCopy(L, &three, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] >> 24, 0u);
    os_Free(p);
    // An id without a brush gives null and no script error.
    const ObjectId missing{9, nullptr};
    EXPECT_EQ(brush_GetBrushPixelsCopy(L, &missing, nullptr), nullptr);
}

TEST_F(PluginBrushes, CopiesScaleWithTheSystemScale)
{
    create("CreateBrush", {1, 5, 3, 0x00336699}, {});
    int32_t w = 0, h = 0;
    // Each call overwrites w and h through the captured references, so they have to be checked
    // before the next read.
    auto read = [&](uintptr_t scale) {
        const PluginTag tags[] = {{PLUGBRUSH_READ_SCALE, scale},
                                  {PLUGBRUSH_READ_WIDTH, reinterpret_cast<uintptr_t>(&w)},
                                  {PLUGBRUSH_READ_HEIGHT, reinterpret_cast<uintptr_t>(&h)},
                                  {PLUGTAG_END, 0}};
        const ObjectId id{1, nullptr};
        return brush_GetBrushPixelsCopy(L, &id, tags);
    };
    uint32_t *same = read(1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    os_Free(same);
    os_SetSystemScale(2.0);
    // Both values have bit 0 set, so both scale. The brush has a single colour, so bit 1 must not
    // alter the resulting words.
    for (uintptr_t flags : {uintptr_t{1}, uintptr_t{3}}) {
        uint32_t *big = read(flags);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(w, 10);
        EXPECT_EQ(h, 6);
        // 10 x 6 gives 60 words. The fill colour 0x00336699 comes out with alpha 0xFF because the
        // brush has no transparency.
        EXPECT_EQ(words(big, 60), std::vector<uint32_t>(60, 0xFF336699u)) << flags;
        os_Free(big);
    }
    // The system scale is still 2.0 here, so a width of 5 can only come from the cleared bit.
    uint32_t *unscaled = read(0);
    EXPECT_EQ(w, 5) << "without bit 0 the scale is not applied";
    os_Free(unscaled);
    os_SetSystemScale(1.5);
    // 5 x 1.5 is 7.5 and 3 x 1.5 is 4.5. The width is the telling one: rounding to nearest would
    // give 8, while 4.5 could also round to 4.
    uint32_t *odd = read(1);
    EXPECT_EQ(w, 7) << "sizes are truncated";
    EXPECT_EQ(h, 4);
    os_Free(odd);
}

TEST_F(PluginBrushes, LocksTrueColourBrushes)
{
    alphaBrush();
    create("CreateBrush", {2, 4, 3, 0x00FF0000}, {{"mask", 1}});
    const ObjectId one{1, nullptr}, two{2, nullptr};
    PluginBrushLock lock;
    // Filled with junk so that the null pointers and the zero depth checked below prove that the
    // lock writes those fields itself.
    std::memset(&lock, 0xAB, sizeof lock);
    void *h = brush_LockBrushForPlugin(L, &one, nullptr, &lock);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(lock.pixels, nullptr);
    // A row may be longer than the brush is wide, so code using the lock must step by pixelsPerRow
    // and not by width.
    EXPECT_GE(lock.pixelsPerRow, 3);
    EXPECT_EQ(lock.format, PIXFMT_NATIVE);
    EXPECT_EQ(lock.bytesPerPixel, 4);
    EXPECT_EQ(lock.width, 3);
    EXPECT_EQ(lock.height, 2);
    ASSERT_NE(lock.alpha, nullptr);
    EXPECT_EQ(lock.alpha[1], 0x80);
    EXPECT_EQ(lock.alpha[lock.alphaBytesPerRow], 0x40) << "row 1 starts a row length further";
    EXPECT_EQ(lock.mask, nullptr);
    EXPECT_EQ(lock.pens, nullptr);
    EXPECT_EQ(lock.palette, nullptr);
    EXPECT_EQ(lock.depth, 0) << "the depth only with tag 3";
    // A write through the lock is the brush's pixel.
    const uint32_t red = 0xFFFF0000;
    // Replaces pixel 0, which was 0xFF112233. The result is read back from the node after the
    // unlock.
    std::memcpy(lock.pixels, &red, 4);
    brush_UnlockBrushForPlugin(h);
    EXPECT_EQ(pixels(find(1))[0], 0xFFFF0000u);

    const PluginTag depthTags[] = {{PLUGBRUSH_LOCK_READONLY, 1}, {PLUGBRUSH_LOCK_DEPTH, 1}, {PLUGTAG_END, 0}};
    h = brush_LockBrushForPlugin(L, &two, depthTags, &lock);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(lock.mask, nullptr);
    EXPECT_GT(lock.maskBytesPerRow, 0);
    // The structure still holds brush 1's alpha pointer from the first lock, so null here shows
    // that a lock clears planes the brush lacks.
    EXPECT_EQ(lock.alpha, nullptr);
    EXPECT_EQ(lock.depth, 32);
    brush_UnlockBrushForPlugin(h);
    // Every lock was released: the brush can be locked and freed again.
    h = brush_LockBrushForPlugin(L, &two, nullptr, &lock);
    ASSERT_NE(h, nullptr);
    brush_UnlockBrushForPlugin(h);
}

TEST_F(PluginBrushes, LocksPaletteBrushesOnlyWhenAsked)
{
    create("CreateBrush", {1, 3, 2}, {{"palette", PALETTE_CGA}, {"fillpen", 6}, {"transparentpen", 2}});
    const ObjectId one{1, nullptr};
    PluginBrushLock lock{};
    // A plug-in that does not ask for pens gets null instead of a format it may not expect.
    EXPECT_EQ(brush_LockBrushForPlugin(L, &one, nullptr, &lock), nullptr);
    const PluginTag tags[] = {{PLUGBRUSH_LOCK_PALETTE, 1}, {PLUGBRUSH_LOCK_DEPTH, 1}, {PLUGTAG_END, 0}};
    void *h = brush_LockBrushForPlugin(L, &one, tags, &lock);
    ASSERT_NE(h, nullptr);
    BrushNode *b = find(1);
    EXPECT_EQ(lock.format, PIXFMT_PLANE8);
    EXPECT_EQ(lock.bytesPerPixel, 1);
    ASSERT_NE(lock.pens, nullptr);
    EXPECT_EQ(lock.pens[0], 6);
    // The last pixel: row 1 starts pensBytesPerRow bytes in, and column 2 follows.
    EXPECT_EQ(lock.pens[lock.pensBytesPerRow + 2], 6);
    // The same pointer, not an equal copy: the lock exposes the brush's own palette.
    EXPECT_EQ(lock.palette, b->bitmaps.palette);
    EXPECT_EQ(lock.transparentPen, 2);
    EXPECT_EQ(lock.depth, b->depth);
    // Row 0, column 1, hence the second of the six pens compared below.
    lock.pens[1] = 3;
    brush_UnlockBrushForPlugin(h);
    EXPECT_EQ(plane(b->bitmaps.pens, 3, 2), (std::vector<uint8_t>{6, 3, 6, 6, 6, 6}));
}

TEST_F(PluginBrushes, VectorHardwareAndKeptAliveBrushesAreNotServed)
{
    TestVector v;
    const PluginBrushDesc desc{nullptr, 0, 0, PLUGBRUSH_VECTOR, &v, TestVector::get, TestVector::free,
                               TestVector::transform, 0, nullptr};
    ObjectId vec{1, nullptr};
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &vec, 4, 4, &desc, nullptr), 0);
    create("CreateBrush", {2, 4, 4, 0}, {});
    create("CreateBrush", {3, 4, 4, 0}, {});
    // The flags are set by hand on ordinary brushes, so a refusal depends on the flag alone. Brush
    // 2 is served again further down once its flag is cleared.
    find(2)->keptAlive = 1;
    find(3)->hardware = 1;
    // Four grounds for refusal: a vector image, a kept-alive brush, a hardware brush and an id
    // that has no brush.
    for (int32_t id : {1, 2, 3, 7}) {
        const ObjectId oid{id, nullptr};
        PluginBrushLock lock{};
        EngineBitmap *px = nullptr;
        EXPECT_EQ(brush_GetBrushForPlugin(L, &oid, &px, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr),
                  0)
            << id;
        EXPECT_EQ(brush_GetBrushPixelsCopy(L, &oid, nullptr), nullptr) << id;
        EXPECT_EQ(brush_LockBrushForPlugin(L, &oid, nullptr, &lock), nullptr) << id;
    }
    find(3)->hardware = 0;
    find(2)->keptAlive = 0;
    const ObjectId two{2, nullptr};
    int32_t w = 0, depth = 0, transparent = 0;
    // Null stands for a result the caller does not want. The return value is 1 when the brush is
    // served, against 0 for the refusals above.
    EXPECT_EQ(brush_GetBrushForPlugin(L, &two, nullptr, nullptr, nullptr, nullptr, nullptr, &w, nullptr, &depth,
                                      &transparent),
              1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(transparent, -1);
}

TEST_F(PluginBrushes, CreatesPaletteBrushes)
{
    uint32_t palette[256];
    // Entry i is the opaque grey of level i, for example 0xFF050505 for entry 5. All entries
    // differ, so a shifted or shortened copy would be noticed.
    for (int i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | uint32_t(i * 0x010101);
    // Flag 8 without pixels: an empty pen plane of the depth.
    PluginBrushDesc desc{nullptr, 0, 3, PLUGBRUSH_PALETTE | PLUGBRUSH_TRANSPARENT, nullptr, nullptr, nullptr,
                         nullptr, 4, palette};
    ObjectId one{1, nullptr};
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &one, 3, 2, &desc, nullptr), 0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->depth, 4);
    EXPECT_EQ(b->bitmaps.pixels, nullptr);
    EXPECT_EQ(plane(b->bitmaps.pens, 3, 2), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(b->transparentColor, 3);
    ASSERT_NE(b->bitmaps.palette, palette) << "the palette is copied";
    EXPECT_EQ(words(b->bitmaps.palette, 256), words(palette, 256));

    // With pens: rows are word 1 apart, width bytes of each taken.
    const uint8_t pens[2 * 5] = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99};
    // The row length is 5 for a width of 3, so the two 99s ending each row are padding and must
    // not reach the brush.
    desc = PluginBrushDesc{pens, 5, 0, PLUGBRUSH_PALETTE, nullptr, nullptr, nullptr, nullptr, 8, palette};
    // Id 0 with a handle of 1 asks for an automatic id. The call overwrites the handle, which then
    // finds the brush.
    ObjectId automatic{0, reinterpret_cast<void *>(uintptr_t{1})};
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &automatic, 3, 2, &desc, nullptr), 0);
    ASSERT_NE(automatic.handle, reinterpret_cast<void *>(uintptr_t{1})) << "the automatic id is written back";
    BrushNode *made = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &automatic, &made, 0), 0);
    EXPECT_EQ(plane(made->bitmaps.pens, 3, 2), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // The transparent field is 0, yet pen 0 stays visible because PLUGBRUSH_TRANSPARENT is not
    // set.
    EXPECT_EQ(made->transparentColor, -1);
    EXPECT_EQ(made->depth, 8);

    // A numeric id replaces the brush of that id.
    desc.depth = 2;
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &one, 3, 2, &desc, nullptr), 0);
    EXPECT_EQ(find(1)->depth, 2);
    // A pen is one byte, so 9 bits cannot be held. The call reports this with an error code.
    desc.depth = 9;
    EXPECT_EQ(brush_CreateBrushFromPlugin(L, &one, 3, 2, &desc, nullptr), ERR_WRONGUSAGE);
}

TEST_F(PluginBrushes, CreatesTrueColourBrushes)
{
    // 2 x 2 ARGB, rows 3 words apart.
    const uint32_t argb[6] = {0x80112233, 0xFF445566, 0xDEADBEEF, 0x00778899, 0x40123456, 0xDEADBEEF};
    struct Case {
        uintptr_t flags;
        intptr_t transparent;
        int32_t depth;
        bool alpha, mask;
    };
    int32_t id = 1;
    // No flag gives a plain 24 bit brush, the alpha flag an alpha plane and depth 32, and the
    // transparent flag a mask at depth 24. Each case gets its own id, so one brush does not
    // replace another.
    for (const Case &c : {Case{0, 0, 24, false, false}, Case{PLUGBRUSH_ALPHA, 0, 32, true, false},
                          Case{PLUGBRUSH_TRANSPARENT, 0x445566, 24, false, true}}) {
        const PluginBrushDesc desc{argb, 3, c.transparent, c.flags, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
        ObjectId oid{id, nullptr};
        ASSERT_EQ(brush_CreateBrushFromPlugin(L, &oid, 2, 2, &desc, nullptr), 0) << c.flags;
        BrushNode *b = find(id);
        EXPECT_EQ(b->depth, c.depth) << c.flags;
        EXPECT_EQ(b->bitmaps.alpha != nullptr, c.alpha) << c.flags;
        EXPECT_EQ(b->bitmaps.mask != nullptr, c.mask) << c.flags;
        EXPECT_EQ(b->transparentColor, c.mask ? 0x445566 : -1) << c.flags;
        // The source row length of 3 is not carried over: the brush has rows of its own.
        EXPECT_EQ(b->pixelsPerRow, 2);
        const std::vector<uint32_t> got = pixels(b);
        ASSERT_EQ(got.size(), 4u);
        // The top byte depends on the kind of brush, so the colour is compared without it.
        EXPECT_EQ(got[0] & 0xFFFFFF, 0x112233u);
        // Pixel 2 opens row 1 and must be argb[3]. Stepping by the width of 2 would pick up the
        // padding word 0xDEADBEEF instead.
        EXPECT_EQ(got[2] & 0xFFFFFF, 0x778899u) << "row 1 is word 1 further";
        if (c.alpha) {
            EXPECT_EQ(plane(b->bitmaps.alpha, 2, 2), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x40}));
        }
        if (c.mask) {
            // Pixel 1 is 0xFF445566. Its colour matches 0x445566 although its alpha byte is set,
            // so the match disregards the top byte.
            EXPECT_EQ(got[1] >> 24, 0u) << "the transparent colour is masked out";
        }
        id++;
    }
    // Without pixels: a pixel bitmap and no transparency.
    const PluginBrushDesc empty{nullptr, 0, 5, PLUGBRUSH_TRANSPARENT, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    ObjectId oid{9, nullptr};
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &oid, 7, 3, &empty, nullptr), 0);
    EXPECT_NE(find(9)->bitmaps.pixels, nullptr);
    // The descriptor asks for transparent colour 5, but with no pixels to build a mask from the
    // request is dropped.
    EXPECT_EQ(find(9)->transparentColor, -1);
    EXPECT_EQ(find(9)->depth, 24);
    EXPECT_EQ(brush_CreateBrushFromPlugin(L, &oid, 0, 3, &empty, nullptr), ERR_BADDIMENSIONS);
}

TEST_F(PluginBrushes, VectorBrushesAreDrawnByThePlugin)
{
    TestVector v;
    const PluginBrushDesc desc{nullptr, 0, 0, PLUGBRUSH_VECTOR, &v, TestVector::get, TestVector::free,
                               TestVector::transform, 0, nullptr};
    // A made-up address: the test compares the pointer's value and does not look behind it.
    PluginBase *owner = reinterpret_cast<PluginBase *>(uintptr_t{0x1000});
    ObjectId id{1, nullptr};
    ASSERT_EQ(brush_CreateBrushFromPlugin(L, &id, 4, 3, &desc, owner), 0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->imageType, uint32_t(IMAGETYPE_VECTOR));
    ASSERT_NE(b->image, nullptr);
    EXPECT_EQ(b->image->kind, uint32_t(IMGKIND_CALLBACKS));
    EXPECT_EQ(b->image->owner, owner);
    EXPECT_EQ(b->image->loaderHandle, &v);
    int32_t nw = 0, nh = 0;
    // The natural size is the one given at creation, as the plug-in's image has no size of its own
    // until it is transformed.
    img_GetNaturalSize(b->image, &nw, &nh);
    EXPECT_EQ(nw, 4);
    EXPECT_EQ(nh, 3);
    // Scaled, the brush is drawn anew by the plug-in's routines at the new size.
    BitmapSet out{};
    ASSERT_EQ(img_RescaleImage(L, IMAGETYPE_VECTOR, &b->bitmaps, 4, 3, b->image, nullptr, 8, 6, 0, nullptr, &out), 0);
    // The single call carries 8 x 6, so it came from the rescale: creating the brush at 4 x 3 did
    // not transform the image.
    EXPECT_EQ(v.transforms, 1);
    EXPECT_EQ(v.width, 8);
    EXPECT_EQ(v.height, 6);
    uint32_t *drawn = gfx_BitmapToARGB(out.pixels, out.mask, out.alpha, 8, 6);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(words(drawn, 48), std::vector<uint32_t>(48, 0xFF204060u));
    os_Free(drawn);
    // The rescaled bitmaps in out are separate from the brush and have to be released by the
    // caller.
    gfx_FreeBitmapSetSlots(&out);
    // Freeing the brush frees the plug-in's image.
    ASSERT_EQ(brush_FreeBrush(L, &id, 1), 0);
    EXPECT_EQ(v.frees, 1);
}

// Fails the first allocation of a create, then the second and so on, until a create gets through.
// If a create made five allocations, n = 1 to 5 would fail and n = 6 succeed. Each failure must
// leave the brush list empty.
TEST_F(PluginBrushes, AFailedCreateLeavesNothingBehind)
{
    TestVector v;
    uint32_t palette[256] = {};
    const uint8_t pens[4] = {1, 2, 3, 4};
    const uint32_t argb[4] = {0x80112233, 0xFF445566, 0x00778899, 0x40123456};
    const PluginBrushDesc descs[] = {
        {pens, 2, 1, PLUGBRUSH_PALETTE | PLUGBRUSH_TRANSPARENT, nullptr, nullptr, nullptr, nullptr, 8, palette},
        {argb, 2, 0, PLUGBRUSH_ALPHA | PLUGBRUSH_VECTOR, &v, TestVector::get, TestVector::free, TestVector::transform,
         0, nullptr},
    };
    for (const PluginBrushDesc &d : descs) {
        bool made = false;
        // The limit of 64 ends the loop should the create keep failing; made then stays false and
        // the check after the loop reports it.
        for (uint32_t n = 1; n < 64 && !made; n++) {
            ObjectId id{1, nullptr};
            os_FailNthAlloc(n);
            const int32_t e = brush_CreateBrushFromPlugin(L, &id, 2, 2, &d, nullptr);
            // Switched off before anything else runs, so that the checks and the later free do not
            // meet the planned failure.
            os_FailNthAlloc(0);
            made = e == 0;
            if (!made) {
                EXPECT_EQ(*brush_ListHead(), nullptr) << n;
            }
        }
        EXPECT_TRUE(made);
        // Until a create succeeds the plug-in still owns its image, so a free during a failed call
        // would lead to a second one later.
        EXPECT_EQ(v.frees, 0) << "a failed call leaves the plug-in its image";
        const ObjectId one{1, nullptr};
        // Empties the list for the next descriptor, whose failed rounds again expect a null list
        // head.
        ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
    }
}
