// The image cache, the flagging of declared images that share a load, and the graphics shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_style.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

namespace {

// Handle n of the program: a producer handle without callbacks, kept for the whole run, so
// the cache's own references can come and go.
ImageHandle *fakeHandle(uintptr_t n)
{
    // The array starts out all null and each slot is filled on first use, so the same n gives the
    // same pointer throughout the run and tests can compare handles by address. Nothing checks n,
    // which must stay below 64.
    static ImageHandle *handles[64];
    if (!handles[n])
        handles[n] = img_CreateImage(IMGKIND_CALLBACKS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1,
                                     nullptr, nullptr, nullptr);
    return handles[n];
}

// Receives everything one lookup hands out and frees the copies when it goes out of scope. The
// numbers start at -1, so a 0 seen later was written by the lookup. The handle is not released
// here. Use a fresh object for each lookup that returns copies: a second one writes to the same
// pointers, and the destructor frees only what they hold last.
struct Found {
    int32_t w = -1, h = -1, v1 = -1, v2 = -1, v3 = -1, v4 = -1, v5 = -1, cycles = -1;
    ImageHandle *handle = nullptr;
    EngineBitmap *alpha = nullptr;
    uint32_t *palette = nullptr;
    void *cycleTable = nullptr;
    char format[GFX_CACHE_FORMATSIZE] = {};
    // With wantCycles false the lookup gets a null pointer in place of the cycle table's address,
    // while the cycle count is still asked for.
    int32_t find(const char *name, uint32_t wantAlpha, bool wantCycles = true)
    {
        return gfx_FindImageCacheEntry(name, wantAlpha, &w, &h, &v1, &handle, &alpha, &palette, &v2, &v3, &v4,
                                       wantCycles ? &cycleTable : nullptr, &cycles, &v5, format);
    }
    ~Found()
    {
        if (alpha)
            gfx_FreeAlpha(alpha);
        // Both pointers stay null when the entry had no such part or the lookup failed, so os_Free
        // has to accept null.
        os_Free(palette);
        os_Free(cycleTable);
    }
};

struct ImageCache : ::testing::Test {
    // The cache is shared by the whole process, so it is emptied on both sides of each test. The
    // exact counts checked below rely on starting from zero.
    void SetUp() override { gfx_FreeImageCache(); }
    void TearDown() override { gfx_FreeImageCache(); }
};

TEST_F(ImageCache, AddFindAndOwnCopies)
{
    EngineBitmap *alpha = gfx_AllocAlpha(3, 2, 1, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    uint8_t *px = nullptr;
    int32_t bpr = 0;
    uintptr_t tok = gfx_LockBitmap(alpha, &px, &bpr, 1);
    ASSERT_NE(tok, 0u);
    px[0] = 200;
    // Column 2 of row 1, the last pixel of the 3 by 2 bitmap. Rows are stepped by bpr, which need
    // not equal the width.
    px[bpr + 2] = 7;
    gfx_UnlockBitmap(tok);
    uint32_t palette[256];
    // Each entry repeats its index in three bytes, so index 5 holds 0x050505, the value expected
    // after the original has been overwritten.
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = i * 0x010101u;
    const uint8_t cycles[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The numbers 11, 22, 33, 44 and 55 all differ, so two fields swapped between storing and
    // finding would show up. The cycle count is 2 for 12 bytes, that is 6 bytes per cycle.
    ASSERT_EQ(gfx_AddImageCacheEntry("Pics/Hero.PNG", 3, 2, 11, fakeHandle(1), alpha, palette, 22, 33, 44, cycles, 2,
                                     55, "PNG"),
              0);
    // The cache holds its own copies of what it was given.
    palette[5] = 0xDEAD;
    gfx_FreeAlpha(alpha);
    EXPECT_EQ(gfx_ImageCacheCount(), 1);

    Found f;
    // Stored as "Pics/Hero.PNG" and looked up in lower case: names match without regard to case.
    ASSERT_EQ(f.find("pics/hero.png", 1), 0);
    EXPECT_EQ(f.w, 3);
    EXPECT_EQ(f.h, 2);
    EXPECT_EQ(f.v1, 11);
    EXPECT_EQ(f.v2, 22);
    EXPECT_EQ(f.v3, 33);
    EXPECT_EQ(f.v4, 44);
    EXPECT_EQ(f.v5, 55);
    EXPECT_EQ(f.handle, fakeHandle(1));
    EXPECT_STREQ(f.format, "PNG");
    ASSERT_NE(f.palette, nullptr);
    EXPECT_EQ(f.palette[5], 0x050505u);
    ASSERT_NE(f.cycleTable, nullptr);
    EXPECT_EQ(f.cycles, 2);
    EXPECT_EQ(std::memcmp(f.cycleTable, cycles, 12), 0);
    ASSERT_NE(f.alpha, nullptr);
    tok = gfx_LockBitmap(f.alpha, &px, &bpr, 1);
    ASSERT_NE(tok, 0u);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[bpr + 2], 7);
    // The copy handed out is the caller's: changing it leaves the entry alone.
    px[0] = 1;
    gfx_UnlockBitmap(tok);
    f.palette[5] = 0;
    static_cast<uint8_t *>(f.cycleTable)[0] = 99;

    // The first result stays alive during this second lookup, so differing addresses really mean
    // separate copies and not a freed block handed out again.
    Found g;
    ASSERT_EQ(g.find("PICS/HERO.PNG", 1), 0);
    tok = gfx_LockBitmap(g.alpha, &px, &bpr, 0);
    ASSERT_NE(tok, 0u);
    EXPECT_EQ(px[0], 200);
    gfx_UnlockBitmap(tok);
    EXPECT_EQ(g.palette[5], 0x050505u);
    EXPECT_EQ(static_cast<uint8_t *>(g.cycleTable)[0], 1);
    EXPECT_NE(g.palette, f.palette);
    EXPECT_NE(g.alpha, f.alpha);

    // Without alpha wanted none is handed out; without a cycle pointer none is copied.
    Found h;
    // The entry does hold two cycles, yet the count comes back as 0 when no table is asked for, so
    // count and table always agree for the caller.
    ASSERT_EQ(h.find("pics/hero.png", 0, false), 0);
    EXPECT_EQ(h.alpha, nullptr);
    EXPECT_EQ(h.cycleTable, nullptr);
    EXPECT_EQ(h.cycles, 0);
}

TEST_F(ImageCache, MissingNameOrMissingAlpha)
{
    Found f;
    EXPECT_EQ(f.find("never.png", 0), ERR_CACHEERROR);
    ASSERT_EQ(gfx_AddImageCacheEntry("plain.bmp", 4, 4, 0, fakeHandle(2), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0,
                                     nullptr),
              0);
    // An entry without alpha counts as a miss when alpha is wanted, with the same error as an
    // unknown name, rather than as a hit with a null bitmap.
    EXPECT_EQ(f.find("plain.bmp", 1), ERR_CACHEERROR);
    // Reusing f is fine here, since the two failed lookups left it no copies to lose.
    ASSERT_EQ(f.find("plain.bmp", 0), 0);
    EXPECT_EQ(f.palette, nullptr);  // no palette in the entry
    EXPECT_EQ(f.cycleTable, nullptr);
    EXPECT_EQ(f.cycles, 0);
    EXPECT_STREQ(f.format, "");
}

TEST_F(ImageCache, FirstOfEqualNamesIsFoundAndFreeEmpties)
{
    ASSERT_EQ(gfx_AddImageCacheEntry("a.png", 1, 1, 1, fakeHandle(3), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr), 0);
    // Differs from the first name only in case. Adding does not replace or reject it: the count
    // reaches 3, and the width of 1 found below shows that the older entry wins.
    ASSERT_EQ(gfx_AddImageCacheEntry("A.PNG", 2, 2, 2, fakeHandle(4), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr), 0);
    ASSERT_EQ(gfx_AddImageCacheEntry("b.png", 3, 3, 3, fakeHandle(5), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(gfx_ImageCacheCount(), 3);
    Found f;
    ASSERT_EQ(f.find("a.png", 0), 0);
    EXPECT_EQ(f.w, 1);
    ASSERT_EQ(f.find("b.png", 0), 0);
    EXPECT_EQ(f.handle, fakeHandle(5));
    gfx_FreeImageCache();
    EXPECT_EQ(gfx_ImageCacheCount(), 0);
    EXPECT_EQ(f.find("a.png", 0), ERR_CACHEERROR);
}

TEST_F(ImageCache, NamesTooLongToKeepAreNotCached)
{
    // Two names alike in their first 1023 characters must not share one entry.
    std::string one(1023, 'x'), two(1023, 'x');
    // Both names are now 1028 characters long and first differ at index 1023, so cutting them to
    // 1023 characters would make them equal.
    one += "1.png";
    two += "2.png";
    // A name that is too long is no error: the call returns 0 but keeps nothing, so callers cannot
    // take 0 as proof that an entry exists.
    ASSERT_EQ(gfx_AddImageCacheEntry(one.c_str(), 1, 1, 0, fakeHandle(6), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0,
                                     nullptr),
              0);
    EXPECT_EQ(gfx_ImageCacheCount(), 0);
    Found f;
    EXPECT_EQ(f.find(two.c_str(), 0), ERR_CACHEERROR);
    // The longest name that is kept: 1023 characters, or 1024 bytes with the terminating null.
    std::string fits(1023, 'y');
    ASSERT_EQ(gfx_AddImageCacheEntry(fits.c_str(), 1, 1, 0, fakeHandle(7), nullptr, nullptr, 0, 0, 0, nullptr, 0, 0,
                                     nullptr),
              0);
    EXPECT_EQ(f.find(fits.c_str(), 0), 0);
}

TEST_F(ImageCache, AllocationFailuresKeepNothing)
{
    EngineBitmap *alpha = gfx_AllocAlpha(8, 8, 1, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    const uint8_t cycles[6] = {};
    int32_t failures = 0;
    ImageHandle *handle = fakeHandle(8);  // made before allocations start failing
    // Each round makes a later allocation fail, until the add gets through. If it needs three
    // allocations, rounds 1 to 3 fail and round 4 succeeds, so every step of the add is
    // interrupted once.
    for (int32_t n = 1; n < 12; n++) {
        os_FailNthAlloc(n);
        int32_t rc = gfx_AddImageCacheEntry("f.png", 8, 8, 0, handle, alpha, nullptr, 0, 0, 0, cycles, 1, 0,
                                            nullptr);
        // Switched off at once, because a failure not yet used up would otherwise hit some later,
        // unrelated allocation.
        os_FailNthAlloc(0);
        if (rc == 0) {
            // The entry of the successful round stays in the cache for the lookups in the second
            // loop.
            EXPECT_EQ(gfx_ImageCacheCount(), 1) << n;
            break;
        }
        failures++;
        EXPECT_TRUE(rc == ERR_MEM || rc == ERR_ALLOCALPHA) << n << " " << rc;
        EXPECT_EQ(gfx_ImageCacheCount(), 0) << n;
    }
    // Guards against the loop passing without having tested anything, as it would if the first add
    // succeeded.
    EXPECT_GE(failures, 2);
    // The finder's copies fail cleanly too.
    for (int32_t n = 1; n < 12; n++) {
        // Declared inside the loop, so whatever a round was given is freed before the next one
        // begins.
        Found f;
        os_FailNthAlloc(n);
        int32_t rc = f.find("f.png", 1);
        os_FailNthAlloc(0);
        if (rc == 0)
            break;
        // A lookup reports ERR_MEM whichever copy failed, while adding may also return
        // ERR_ALLOCALPHA.
        EXPECT_EQ(rc, ERR_MEM) << n;
        EXPECT_EQ(f.alpha, nullptr);
    }
    gfx_FreeAlpha(alpha);
}

// ---------------------------------------------------------------------------------------------
// Declared images that share a load

struct Declared {
    // One declaration with the storage its pointers refer to: obj points into desc and name of the
    // same object. It must therefore not be copied or moved after being set up, which is why the
    // fixture keeps pointers to heap objects.
    DeclaredObject obj{};
    DeclaredImageDesc desc{};
    std::string name;
};

// Builds the linked list of declarations that the flagging walks. The vector holds the same
// objects in the same order and is what owns them.
struct SharedDeclarations : ::testing::Test {
    std::vector<Declared *> list;
    AppletSettings settings{};
    // Appends at the tail, so the order of calls is the order of declaration, which decides who
    // counts as the first user of a file. One frame is the default because an animation with 0
    // frames takes no part in sharing.
    Declared *add(uint32_t type, const char *file, uint32_t flags = 0, int32_t frames = 1)
    {
        auto *d = new Declared;
        d->name = file;
        d->obj.type = type;
        d->obj.name = d->name.data();
        d->obj.extra2 = flags;
        d->obj.typeData = &d->desc;
        d->desc.frames = frames;
        if (!list.empty())
            list.back()->obj.next = &d->obj;
        else
            settings.declaredObjects = &d->obj;
        list.push_back(d);
        return d;
    }
    void TearDown() override
    {
        for (Declared *d : list)
            delete d;
    }
};

TEST_F(SharedDeclarations, SameFileInAnyCaseSharesOneLoad)
{
    Declared *bg = add(DECL_BGPIC, "pic.png");
    Declared *a = add(DECL_BRUSH, "Pic.PNG");
    Declared *b = add(DECL_BRUSH, "pic.png");
    Declared *c = add(DECL_ANIM, "PIC.png");
    Declared *d = add(DECL_SPRITE, "pic.png");
    gfx_FlagSharedDeclaredImages(&settings);
    // The sum is 0 only if neither flag is set. Although bg comes first in the list, the first
    // brush is the one that gets the cache flag.
    EXPECT_EQ(bg->desc.cache + bg->desc.cachedLoad, 0);  // background pictures take no part
    EXPECT_EQ(a->desc.cache, 1);
    EXPECT_EQ(a->desc.cachedLoad, 0);
    for (Declared *later : {b, c, d}) {
        EXPECT_EQ(later->desc.cachedLoad, 1);
        EXPECT_EQ(later->desc.cache, 0);  // the first one stays the only "__cache"
    }
    EXPECT_EQ(a->desc.cacheAlpha, 0);
}

TEST_F(SharedDeclarations, OptionsMustMatch)
{
    // One difference between two otherwise equal brushes, and whether they may still share a load.
    struct Row {
        const char *what;
        std::function<void(Declared *)> change;
        bool shares;
    };
    // Scaling, transparency and palette options keep images apart; alpha and position do not. The
    // sprite row still has the one frame given by add. The file row fetches data() again, since
    // assigning to the string may move its buffer.
    const Row rows[] = {
        {"scale width", [](Declared *d) { d->desc.scaleWidth = 10; }, false},
        {"scale height", [](Declared *d) { d->desc.scaleHeight = 10; }, false},
        {"smooth scale", [](Declared *d) { d->desc.smoothScale = 1; }, false},
        {"load transparency", [](Declared *d) { d->obj.extra2 |= DECLIMG_LOADTRANSPARENCY; }, false},
        {"load palette", [](Declared *d) { d->obj.extra2 |= DECLIMG_LOADPALETTE; }, false},
        {"other file", [](Declared *d) { d->name = "other.png"; d->obj.name = d->name.data(); }, false},
        {"anim without frames", [](Declared *d) { d->obj.type = DECL_ANIM; d->desc.frames = 0; }, false},
        {"sprite with frames", [](Declared *d) { d->obj.type = DECL_SPRITE; }, true},
        {"not an image", [](Declared *d) { d->obj.type = DECL_SAMPLE; }, false},
        {"load alpha", [](Declared *d) { d->obj.extra2 |= DECLIMG_LOADALPHA; }, true},
        {"other x and y", [](Declared *d) { d->desc.x = 5; d->desc.y = 9; }, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Flags stay in the descriptions once set, so each row starts with new objects. Clearing
        // the list also makes the next add set the head pointer again.
        for (Declared *d : list)
            delete d;
        list.clear();
        settings.declaredObjects = nullptr;
        Declared *first = add(DECL_BRUSH, "img.png");
        Declared *later = add(DECL_BRUSH, "img.png");
        row.change(later);
        gfx_FlagSharedDeclaredImages(&settings);
        // Both ends are checked: either the first caches and the later one uses it, or neither is
        // flagged.
        EXPECT_EQ(first->desc.cache, row.shares ? 1 : 0);
        EXPECT_EQ(later->desc.cachedLoad, row.shares ? 1 : 0);
    }
}

TEST_F(SharedDeclarations, AlphaOfALaterOneIsCachedByTheFirst)
{
    Declared *first = add(DECL_BRUSH, "x.png");
    // Wanting alpha does not prevent sharing, but a lookup that wants alpha misses an entry
    // without it. The first image, which did not ask for alpha itself, is therefore told to cache
    // it too.
    Declared *later = add(DECL_BRUSH, "x.png", DECLIMG_LOADALPHA);
    gfx_FlagSharedDeclaredImages(&settings);
    EXPECT_EQ(first->desc.cache, 1);
    EXPECT_EQ(first->desc.cacheAlpha, 1);
    EXPECT_EQ(later->desc.cachedLoad, 1);

    for (Declared *d : list)
        delete d;
    list.clear();
    settings.declaredObjects = nullptr;
    first = add(DECL_BRUSH, "x.png", DECLIMG_LOADALPHA);
    later = add(DECL_BRUSH, "x.png", DECLIMG_LOADALPHA);
    gfx_FlagSharedDeclaredImages(&settings);
    EXPECT_EQ(first->desc.cacheAlpha, 0);  // the first loads its alpha anyway
}

TEST_F(SharedDeclarations, AFlaggedCachedLoadIsNoFirst)
{
    Declared *a = add(DECL_BRUSH, "y.png");
    Declared *b = add(DECL_BRUSH, "y.png");
    // Set before the flagging runs. b cannot become a first image, so c is paired with a and b
    // gets no cache flag of its own.
    b->desc.cachedLoad = 1;  // flagged before
    Declared *c = add(DECL_BRUSH, "y.png");
    gfx_FlagSharedDeclaredImages(&settings);
    EXPECT_EQ(a->desc.cache, 1);
    EXPECT_EQ(b->desc.cache, 0);
    EXPECT_EQ(c->desc.cachedLoad, 1);
}

TEST_F(SharedDeclarations, DeclarationsWithoutDescriptionOrNameAreSkipped)
{
    Declared *a = add(DECL_BRUSH, "z.png");
    Declared *b = add(DECL_BRUSH, "z.png");
    b->obj.typeData = nullptr;
    Declared *c = add(DECL_BRUSH, "z.png");
    c->obj.name = nullptr;
    gfx_FlagSharedDeclaredImages(&settings);
    // The first brush has two would-be partners, one without a description and one without a name.
    // Neither counts, so it is left with nobody to share with.
    EXPECT_EQ(a->desc.cache, 0);
    // Null settings are accepted and do nothing.
    gfx_FlagSharedDeclaredImages(nullptr);
}

TEST(GraphicsShutdown, FreesTheCacheAndResetsTheStyles)
{
    EngineBitmap *alpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    uint32_t palette[256] = {};
    const uint8_t cycles[6] = {};
    // The entry has alpha, palette, cycles and a format, so the shutdown has each kind of copy to
    // free.
    ASSERT_EQ(gfx_AddImageCacheEntry("s.png", 4, 4, 0, fakeHandle(9), alpha, palette, 0, 0, 0, cycles, 1, 0, "BMP"), 0);
    gfx_FreeAlpha(alpha);
    // Both values are moved away from what the shutdown should leave behind, so the checks below
    // can tell a reset from an untouched default.
    gfx_ShapeStyle.fillStyle = FILLCOLOR;
    gfx_DefaultTags.transparency = 50;
    gfx_Shutdown(nullptr);
    EXPECT_EQ(gfx_ImageCacheCount(), 0);
    EXPECT_EQ(gfx_ShapeStyle.fillStyle, FILLNONE);
    EXPECT_EQ(gfx_DefaultTags.transparency, 0);
    // LeakSanitizer checks that nothing of the entry is left.
}

}  // namespace
