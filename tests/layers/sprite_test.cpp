// The sprite engine on a display record without a window: link sprites and their sources, locks,
// a scale that fails part way, and the order of the on-screen list with a foreign entry.
#include "layer_fixture.h"

#include <vector>

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/pixel/gfx_argb.h"
#include "layers/sprite.h"
#include "layers/sprite_make.h"
#include "vm/err/err_codes.h"

namespace {

class SpriteTest : public layertest::LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        display->layersOn = 0;
    }

    void TearDown() override
    {
        sprite_FreeAll(L);
        LayerTest::TearDown();
    }

    // A sprite of count frames of size x size pixels; frame k (from 0) of side sizes[k] when given.
    Sprite *Make(int32_t id, int32_t count, int32_t size, const std::vector<int32_t> &sides = {})
    {
        AnimFrame *frames = anim_InitFrames(count);
        for (int32_t k = 0; k < count; k++) {
            const int32_t side = k < int32_t(sides.size()) ? sides[size_t(k)] : size;
            std::vector<uint32_t> argb(size_t(side) * size_t(side), 0xff000000u | uint32_t(k * 40));
            EXPECT_EQ(gfx_CreateBitmapsFromARGB(argb.data(), -1, side, side, side, 0, 0, nullptr, &frames[k].pixels,
                                                nullptr, nullptr),
                      0);
            frames[k].depth = 24;
        }
        ObjectId oid{id, nullptr};
        Sprite *s = nullptr;
        EXPECT_EQ(sprite_AddSprite(&oid, size, size, nullptr, frames, count, nullptr, &s), 0);
        return s;
    }

    static ObjectId Id(int32_t id) { return ObjectId{id, nullptr}; }
};

TEST_F(SpriteTest, ALinkSpritesFramesAreItsSourcesInOrderAndGoWithThem)
{
    Sprite *a = Make(1, 2, 8), *b = Make(2, 3, 8);
    const ObjectId sources[] = {Id(2), Id(1)};
    ObjectId link = Id(3);
    ASSERT_EQ(sprite_CreateLink(sources, 2, &link), 0);
    Sprite *l;
    ASSERT_EQ(sprite_FindSprite(&link, &l, 0), 0);
    EXPECT_EQ(l->frameCount, 5);
    EXPECT_EQ(sprite_GetFrame(l, 0), &b->frames[0]);
    EXPECT_EQ(sprite_GetFrame(l, 2), &b->frames[2]);
    EXPECT_EQ(sprite_GetFrame(l, 3), &a->frames[0]);
    EXPECT_EQ(sprite_GetFrame(l, 5), nullptr);
    EXPECT_TRUE(sprite_IsLinkSource(a));
    // A copy of the link shares the sources; freeing one source takes both links with it.
    ObjectId copy = Id(4);
    ASSERT_EQ(sprite_Copy(L, l, &copy), 0);
    const ObjectId one = Id(1);
    EXPECT_EQ(sprite_FreeById(L, &one, 1), 0);
    Sprite *s;
    EXPECT_EQ(sprite_FindSprite(&link, &s, 0), ERR_FINDSPRITE);
    EXPECT_EQ(sprite_FindSprite(&copy, &s, 0), ERR_FINDSPRITE);
    const ObjectId two = Id(2);
    EXPECT_EQ(sprite_FindSprite(&two, &s, 0), 0);
    EXPECT_FALSE(sprite_IsLinkSource(b));
}

TEST_F(SpriteTest, ALockedSpriteIsNeverFreedAndAMissingOneOnlyWhenStrict)
{
    Sprite *s = Make(1, 1, 8);
    s->locked = 1;
    const ObjectId one = Id(1), seven = Id(7);
    EXPECT_EQ(sprite_FreeById(L, &one, 0), ERR_LOCKEDOBJ);
    EXPECT_EQ(sprite_FreeById(L, &one, 1), ERR_LOCKEDOBJ);
    EXPECT_EQ(sprite_FreeById(L, &seven, 0), 0);
    EXPECT_EQ(sprite_FreeById(L, &seven, 1), ERR_FINDSPRITE);
    const ObjectId automatic{0, reinterpret_cast<void *>(uintptr_t{8})};
    EXPECT_EQ(sprite_FreeById(L, &automatic, 1), ERR_FINDARRAY);
    // Shown while locked, but neither removed nor cleared away with the rest.
    EXPECT_EQ(sprite_Show(L, &one, 10, 10, 0), 0);
    EXPECT_EQ(sprite_Remove(L, &one), ERR_LOCKEDOBJ);
    EXPECT_EQ(sprite_RemoveAll(L, 0), ERR_LOCKEDOBJ);
    EXPECT_EQ(sprite_CountOnScreen(picture), 1);
    s->locked = 0;
    EXPECT_EQ(sprite_RemoveAll(L, 0), 0);
    EXPECT_EQ(sprite_CountOnScreen(picture), 0);
}

TEST_F(SpriteTest, AScaleThatFailsAtTheThirdFrameChangesNothing)
{
    // The third frame's bitmap is smaller than the sprite: its rectangle cannot be read.
    Sprite *s = Make(1, 3, 16, {16, 16, 4});
    std::vector<EngineBitmap *> before;
    for (int k = 0; k < 3; k++)
        before.push_back(s->frames[k].pixels);
    EXPECT_NE(sprite_Scale(s, 32, 32, 0), 0);
    EXPECT_EQ(s->width, 16);
    EXPECT_EQ(s->height, 16);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(s->frames[k].pixels, before[size_t(k)]);
    Sprite *t = Make(2, 3, 16);
    EXPECT_EQ(sprite_Scale(t, 8, 24, 0), 0);
    EXPECT_EQ(t->width, 8);
    EXPECT_EQ(t->height, 24);
}

TEST_F(SpriteTest, SpritesStayBeneathAForeignEntryAndItCountsAsNoSprite)
{
    Make(1, 1, 8);
    Make(2, 1, 8);
    EngineBitmap *videoFrame = nullptr;
    ASSERT_EQ(sprite_AddOnScreen(picture, 0, 0, 8, 8, 1, nullptr, &videoFrame, nullptr, nullptr, nullptr), 0);
    const ObjectId one = Id(1), two = Id(2);
    EXPECT_EQ(sprite_Show(L, &one, 1, 1, 0), 0);
    EXPECT_EQ(sprite_Show(L, &two, 2, 2, 0), 0);
    EXPECT_EQ(sprite_CountOnScreen(picture), 2);
    std::vector<int32_t> order;
    for (OnScreenSprite *e = picture->sprites; e; e = e->next)
        order.push_back(e->sprite ? e->id.id : -1);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, -1}));
    // Brought to the top, a sprite still stays below the video.
    EXPECT_EQ(sprite_SetZPos(L, &one, 0), 0);
    order.clear();
    for (OnScreenSprite *e = picture->sprites; e; e = e->next)
        order.push_back(e->sprite ? e->id.id : -1);
    EXPECT_EQ(order, (std::vector<int32_t>{2, 1, -1}));
    EXPECT_EQ(sprite_SetZPos(L, &one, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(sprite_HitsRect(picture, 8, 8, 1, 1), 1u);
    EXPECT_EQ(sprite_HitsRect(picture, 10, 10, 5, 5), 0u);
}

// Drawing where a sprite is shown: into the composed buffer between the background and the
// sprites, or with option 4 into the background itself; either way the sprite stays on top.
class SpriteBufferTest : public SpriteTest {
protected:
    void SetUp() override
    {
        SpriteTest::SetUp();
        display->selection.targetType = SELTARGET_DISPLAY;
        // The buffers are drawn; no window is shown.
        display->refreshBatched = 1;
        for (DisplayBuffer *b : {&display->backgroundCopy, &display->backBuffer}) {
            b->pixels = gfx_AllocPixelBitmap(320, 200, 0, nullptr);
            ASSERT_NE(b->pixels, nullptr);
            gfx_FillBitmapRect(b->pixels, 0, 0, 320, 200, kBackground);
        }
        source = gfx_AllocPixelBitmap(20, 20, 0, nullptr);
        gfx_FillBitmapRect(source, 0, 0, 20, 20, kDrawn);
    }

    void TearDown() override
    {
        sprite_FreeOnScreenList(picture);
        gfx_FreePixelBitmap(source);
        for (DisplayBuffer *b : {&display->backgroundCopy, &display->backBuffer})
            gfx_FreePixelBitmap(b->pixels);
        SpriteTest::TearDown();
    }

    uint32_t At(EngineBitmap *b, int32_t x, int32_t y) { return gfx_ReadPixel(b, x, y, 0) & 0xFFFFFF; }

    static constexpr uint32_t kBackground = 0x102030, kDrawn = 0x00FF00;
    EngineBitmap *source = nullptr;
};

TEST_F(SpriteBufferTest, ADrawMeetingASpriteGoesBeneathItIntoTheBufferItNames)
{
    // The frame is black, apart from the background and the drawing.
    const uint32_t sprite = At(Make(1, 1, 8)->frames[0].pixels, 0, 0);
    const ObjectId one = Id(1);
    ASSERT_EQ(sprite_Show(L, &one, 10, 10, 0), 0);
    EXPECT_EQ(At(display->backBuffer.pixels, 12, 12), sprite);
    struct Case {
        uint32_t flags;
        bool intoBackground;
    };
    for (const Case c : {Case{0, false}, Case{BLIT_DRAWBUFFER, true}, Case{BLIT_DRAWBUFFER | BLIT_NOSHOW, true}}) {
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, 320, 200, kBackground);
        ASSERT_EQ(gfx_Blit(L, source, 0, 0, nullptr, nullptr, nullptr, 0, 5, 5, 20, 20, 20, 20, 320, 200, c.flags,
                           nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr),
                  0);
        EXPECT_EQ(At(display->backBuffer.pixels, 12, 12), sprite) << c.flags;
        EXPECT_EQ(At(display->backBuffer.pixels, 6, 6), kDrawn) << c.flags;
        EXPECT_EQ(At(display->backBuffer.pixels, 30, 30), kBackground) << c.flags;
        EXPECT_EQ(At(display->backgroundCopy.pixels, 6, 6), c.intoBackground ? kDrawn : kBackground) << c.flags;
        EXPECT_EQ(At(display->backgroundCopy.pixels, 12, 12), c.intoBackground ? kDrawn : kBackground) << c.flags;
    }
    // Kept sprites become part of the background; the list is empty.
    EXPECT_EQ(sprite_RemoveAll(L, 1), 0);
    EXPECT_EQ(sprite_CountOnScreen(picture), 0);
    EXPECT_EQ(At(display->backgroundCopy.pixels, 12, 12), sprite);
}

// What a show refreshes, told by marks painted into the composed buffer: a refreshed pixel is
// drawn anew from the background and the sprites, a pixel left alone keeps its mark.
TEST_F(SpriteBufferTest, AShowRefreshesNothingUnchangedOneUnionBoxForAnOverlapAndTwoBoxesApart)
{
    constexpr uint32_t kMark = 0xABCDEF;
    Make(1, 2, 8);
    const ObjectId one = Id(1);
    ASSERT_EQ(sprite_Show(L, &one, 10, 10, 1), 0);
    auto mark = [&] { gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, 320, 200, kMark); };
    auto marked = [&](int32_t x, int32_t y) { return At(display->backBuffer.pixels, x, y) == kMark; };
    mark();
    ASSERT_EQ(sprite_Show(L, &one, 10, 10, 1), 0);
    EXPECT_TRUE(marked(12, 12)) << "nothing changed, nothing drawn";
    // Two pixels to the right: the union of the boxes (10..19) and nothing beside it.
    ASSERT_EQ(sprite_Show(L, &one, 12, 10, 1), 0);
    EXPECT_FALSE(marked(10, 10));
    EXPECT_FALSE(marked(19, 17));
    EXPECT_TRUE(marked(20, 10));
    EXPECT_TRUE(marked(12, 18));
    // Far away: the old box and the new one, not the space between them.
    mark();
    ASSERT_EQ(sprite_Show(L, &one, 100, 10, 2), 0);
    EXPECT_FALSE(marked(12, 10));
    EXPECT_FALSE(marked(107, 17));
    EXPECT_TRUE(marked(50, 12));
    EXPECT_TRUE(marked(99, 12));
}

}  // namespace
