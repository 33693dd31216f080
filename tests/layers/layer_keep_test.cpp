// Objects that layers show, against real layers on real background pictures: what counts as
// showing an object, the kept objects of the free protocol, the one shared copy of the modify
// protocol, the sweeps, a layer's private source and the mask and alpha places of a source.
#include "layer_fixture.h"

#include <set>

#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_render.h"
#include "image/anim.h"
#include "image/brush/brush.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

using layertest::LayerTest;

// Kept brushes stay in the same list as ordinary ones, and only the flag tells them apart: true
// counts the kept ones, false the others.
int brushCount(bool kept)
{
    int n = 0;
    for (ObjectNode *o = *brush_ListHead(); o; o = o->next)
        n += (reinterpret_cast<BrushNode *>(o)->keptAlive != 0) == kept;
    return n;
}

// Compares addresses and never reads through the pointer, so a test may ask about a brush that is
// already freed. A new brush made at the same address would also answer true, so ask before making
// more.
bool brushListed(const void *node)
{
    for (ObjectNode *o = *brush_ListHead(); o; o = o->next)
        if (o == node)
            return true;
    return false;
}

// Like brushListed, for the anim list: the pointer may be stale because it is only compared.
bool animListed(const void *node)
{
    for (ObjectNode *o = *anim_ListHead(); o; o = o->next)
        if (o == node)
            return true;
    return false;
}

// Walks the pictures with their own iterator; here too a stale pointer is only compared.
bool bgpicListed(const BGPicNode *node)
{
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        if (b == node)
            return true;
    return false;
}

// Looks at the regions' own list, not at a lookup by id, because a kept region can't be found by
// any id a script could give.
bool regionListed(const ClipRegion *region)
{
    for (ObjectNode *o = gfx_ClipRegionList; o; o = o->next)
        if (o == &region->header)
            return true;
    return false;
}

// Both words must agree: {1, h} and {1, null} are different ids although the number is the same.
bool sameId(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

// Adds brushes, anims, regions and further pictures to the fixture, and releases them in an order
// that never leaves a layer pointing at something freed.
class KeepTest : public LayerTest {
protected:
    void TearDown() override
    {
        // A test may have purged or freed one of these pictures already, so the list is asked
        // before each deletion.
        for (BGPicNode *b : extra)
            if (bgpicListed(b))
                bgpic_DeleteBGPic(L, b);
        // Layers go first, together with the fixture's picture, and only then the objects they
        // show. The base also closes the VM, which is why the three calls after it pass a null
        // state.
        LayerTest::TearDown();
        brush_FreeAll(nullptr);
        anim_FreeAll(nullptr);
        gfx_FreeAllClipRegions(nullptr);
    }

    // A true-colour brush of one colour, with a mask.
    BrushNode *NewBrush(int32_t number, uint32_t rgb, int32_t w = 8, int32_t h = 6)
    {
        EngineBitmap *px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                gfx_WritePixel(px, x, y, rgb, 0);
        EngineBitmap *mask = gfx_AllocMask(px, w, h, 1, nullptr, 0);
        ObjectId id{number, nullptr};
        BrushNode *b = nullptr;
        // The node takes over the pixels and the mask, so no test frees them itself.
        EXPECT_EQ(brush_AllocNode(&id, IMAGETYPE_RASTER, w, h, w, 0, nullptr, px, -1, mask, nullptr, nullptr, 32,
                                  nullptr, nullptr, nullptr, 0, "PNG", &b),
                  0);
        return b;
    }

    // Every frame has a mask and an alpha of its own, so a test can tell the places of frame 0
    // from those of frame 2.
    AnimNode *NewAnim(int32_t number, int32_t frames)
    {
        AnimFrame *f = anim_InitFrames(frames);
        for (int32_t i = 0; i < frames; i++) {
            f[i].pixels = gfx_AllocPixelBitmap(4, 4, 1, nullptr);
            f[i].mask = gfx_AllocMask(f[i].pixels, 4, 4, 1, nullptr, 0);
            f[i].alpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
            f[i].depth = 32;
        }
        ObjectId id{number, nullptr};
        AnimNode *a = nullptr;
        EXPECT_EQ(anim_AllocNode(&id, ANIMTYPE_RASTER, 4, 4, f, frames, 0, 0, 0, 0, 0, 0, 0, nullptr, "", nullptr,
                                 nullptr, nullptr, "", &a),
                  0);
        return a;
    }

    // A box region of the number, 20 x 20.
    ClipRegion *NewRegion(int32_t number)
    {
        IntegerOrNil rid{number, 0};
        ClipRegion *region = nullptr;
        const ObjectId id{number, nullptr};
        // The lookup runs only when the creation returned 0. If either fails the result is null,
        // so callers check it before use.
        if (gfx_CreateClipRegion(&rid, 0, 0, 20, 20, nullptr, nullptr) || gfx_FindClipRegion(&id, &region, 0))
            return nullptr;
        return region;
    }

    BGPicNode *ExtraPicture(int32_t id)
    {
        // Recorded in extra, so TearDown deletes the picture if the test hasn't.
        BGPicNode *b = NewPicture(id);
        extra.push_back(b);
        return b;
    }

    // Sets only the ids; the object need not exist. Both ids start out equal, and a later free or
    // change moves sourceId while firstSourceId stays, which is how tests see a redirection.
    mvLayer *Shows(int32_t kind, ObjectId id, BGPicNode *pic = nullptr)
    {
        mvLayer *l = Add(kind, nullptr, 0, 0, 10, 10, pic);
        l->sourceId = l->firstSourceId = id;
        return l;
    }

    // Entries may outlive their pictures, so each goes through bgpicListed before it is used.
    std::vector<BGPicNode *> extra;
};

// ---- the matching rule ----

TEST_F(KeepTest, ALayerShowsAnObjectByKindAndByBothWordsOfItsId)
{
    // Only the address matters: it gives a handle word that differs from null.
    int handleWord = 0;
    void *h = &handleWord;
    struct Row {
        const char *what;
        int32_t layerKind;
        ObjectId layerId;
        int32_t kind;
        ObjectId asked;
        uint32_t shown;
    };
    const Row rows[] = {
        {"same kind, same id", OBJ_BRUSH, {1, nullptr}, OBJ_BRUSH, {1, nullptr}, 1},
        {"a brush part shows its brush", OBJ_BRUSHPART, {1, nullptr}, OBJ_BRUSH, {1, nullptr}, 1},
        {"a brush part is no anim", OBJ_BRUSHPART, {1, nullptr}, OBJ_ANIM, {1, nullptr}, 0},
        {"a brush is no brush part", OBJ_BRUSH, {1, nullptr}, OBJ_BRUSHPART, {1, nullptr}, 0},
        {"a layer being removed shows an anim", OBJ_NOOBJECT, {1, nullptr}, OBJ_ANIM, {1, nullptr}, 1},
        {"... and a picture part", OBJ_NOOBJECT, {1, nullptr}, OBJ_BGPICPART, {1, nullptr}, 1},
        {"... but no brush", OBJ_NOOBJECT, {1, nullptr}, OBJ_BRUSH, {1, nullptr}, 0},
        {"another kind", OBJ_ANIM, {1, nullptr}, OBJ_BRUSH, {1, nullptr}, 0},
        {"the number alone equal", OBJ_BRUSH, {1, h}, OBJ_BRUSH, {1, nullptr}, 0},
        {"the handle alone equal", OBJ_BRUSH, {0, h}, OBJ_BRUSH, {1, h}, 0},
        {"an automatic id, both equal", OBJ_BRUSH, {0, h}, OBJ_BRUSH, {0, h}, 1},
        {"another number", OBJ_VIDEO, {2, nullptr}, OBJ_VIDEO, {3, nullptr}, 0},
        {"a text object", OBJ_TEXTOBJECT, {2, nullptr}, OBJ_TEXTOBJECT, {2, nullptr}, 1},
    };
    // Each row's layer is removed before the next row, so no answer can come from an earlier one.
    for (const Row &r : rows) {
        mvLayer *l = Shows(r.layerKind, r.layerId);
        EXPECT_EQ(layer_IsObjectUsed(r.kind, &r.asked, nullptr, nullptr, nullptr), r.shown) << r.what;
        // The freeing leaves the record of an OBJ_NOOBJECT layer to its caller, so without this
        // change of type Remove would leak it.
        if (l->type == OBJ_NOOBJECT)
            l->type = OBJ_BRUSH;  // its record is a plain image head, freed as a brush layer's
        Remove(l);
    }
}

TEST_F(KeepTest, TheFirstPictureAndLayerFoundComeBackAndTheSkipLayerDoesNotCount)
{
    BGPicNode *other = ExtraPicture(7);
    // A box ahead of the brush layer makes sure that the match is found, not just the first layer
    // returned.
    Add(OBJ_BOX);
    mvLayer *first = Shows(OBJ_BRUSH, {1, nullptr});
    mvLayer *second = Shows(OBJ_BRUSHPART, {1, nullptr}, other);
    const ObjectId id{1, nullptr};
    void *pic = nullptr;
    mvLayer *layer = nullptr;
    EXPECT_EQ(layer_IsObjectUsed(OBJ_BRUSH, &id, nullptr, &pic, &layer), 1u);
    // The fixture's picture comes first in the list.
    EXPECT_EQ(pic, picture);
    EXPECT_EQ(layer, first);
    // With the fixture's layer skipped, the search has to go on into the next picture, where a
    // brush part matches.
    EXPECT_EQ(layer_IsObjectUsed(OBJ_BRUSH, &id, first, &pic, &layer), 1u);
    EXPECT_EQ(pic, other);
    EXPECT_EQ(layer, second);
    Remove(second);
    // A miss also clears both outputs, which still hold the previous answer; second is already
    // freed at this point.
    EXPECT_EQ(layer_IsObjectUsed(OBJ_BRUSH, &id, first, &pic, &layer), 0u);
    EXPECT_EQ(pic, nullptr);
    EXPECT_EQ(layer, nullptr);
}

TEST_F(KeepTest, AClipRegionIsUsedThroughTheRegionOfALayersCurrentData)
{
    ClipRegion *region = NewRegion(4);
    ASSERT_NE(region, nullptr);
    // Regions are matched by address, so the id asked for has number 0 and the region itself as
    // its handle.
    const ObjectId asked{0, region};
    mvLayer *l = Add(OBJ_BOX);
    // A separate record for the screen slot lets the region sit there alone; with Add's shared
    // record it would appear in the current data as well.
    l->data[LAYERDATA_SCREEN] = layertest::NewRecord(OBJ_BOX);
    l->data[LAYERDATA_SCREEN]->clipRegion = region;
    EXPECT_EQ(layer_IsObjectUsed(OBJ_CLIPREGION, &asked, nullptr, nullptr, nullptr), 0u) << "screen record only";
    // The result is the number of layers that matched: 0 while only the screen record has the
    // region, 1 once the current data has it.
    EXPECT_EQ(layer_RetargetLayers(OBJ_CLIPREGION, &asked, region), 0u);
    l->data[LAYERDATA_CURRENT]->clipRegion = region;
    EXPECT_EQ(layer_IsObjectUsed(OBJ_CLIPREGION, &asked, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(layer_IsObjectUsed(OBJ_CLIPREGION, &asked, l, nullptr, nullptr), 0u);
    EXPECT_EQ(layer_RetargetLayers(OBJ_CLIPREGION, &asked, region), 1u);
    EXPECT_TRUE(sameId(l->sourceId, ObjectId{0, nullptr})) << "nothing is redirected for a region";
    l->data[LAYERDATA_SCREEN]->clipRegion = nullptr;
}

// ---- freeing what layers show ----

TEST_F(KeepTest, AFreedBrushThatLayersShowIsKeptUnderItsOwnAddressAndItsNumberIsFree)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    EngineBitmap *pixels = b->bitmaps.pixels;
    mvLayer *l = Shows(OBJ_BRUSH, {1, nullptr});
    const ObjectId one{1, nullptr};
    // The layer must be there before the free; without it the brush would be deleted at once. The
    // id then changes from {1, null} to {0, b} in the brush and in the layer's sourceId alike.
    ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
    EXPECT_TRUE(b->keptAlive);
    EXPECT_TRUE(sameId(ObjectId{b->header.id, b->header.handle}, ObjectId{0, b}));
    EXPECT_TRUE(sameId(l->sourceId, ObjectId{0, b}));
    EXPECT_TRUE(sameId(l->firstSourceId, one)) << "the id the script drew with stays";
    BrushNode *found = nullptr;
    EXPECT_EQ(brush_FindBrush(L, &one, &found, 0), ERR_FINDBRUSH);
    void *shown = nullptr;
    EXPECT_EQ(layer_GetShownObject(l, &shown), OBJ_BRUSH);
    EXPECT_EQ(shown, b);
    EXPECT_EQ(b->bitmaps.pixels, pixels);

    // A second brush takes number 1 while the first is still alive. The layer keeps showing the
    // old one, because it now refers to it by address.
    BrushNode *fresh = NewBrush(1, 0x00FF00);
    ASSERT_EQ(brush_FindBrush(L, &one, &found, 0), 0);
    EXPECT_EQ(found, fresh);
    layer_PurgeKeptAlive(L, LAYER_PURGE_BRUSHES);
    EXPECT_TRUE(brushListed(b)) << "still shown";
    Remove(l);
    // With the last layer gone the same purge frees the kept brush. The fresh one stays although
    // no layer shows it, because it was never marked as kept.
    layer_PurgeKeptAlive(L, LAYER_PURGE_BRUSHES);
    EXPECT_FALSE(brushListed(b));
    EXPECT_TRUE(brushListed(fresh));
}

TEST_F(KeepTest, ABrushShownOnlyByABrushPartIsKept)
{
    BrushNode *b = NewBrush(2, 0x0000FF);
    // The only user is of another kind than the brush, so the free must apply the rule that a
    // brush part shows its brush.
    Shows(OBJ_BRUSHPART, {2, nullptr});
    const ObjectId two{2, nullptr};
    ASSERT_EQ(brush_FreeBrush(L, &two, 1), 0);
    EXPECT_TRUE(brushListed(b));
    EXPECT_TRUE(b->keptAlive);
}

TEST_F(KeepTest, AFreedBrushThatNoLayerShowsGoesAtOnce)
{
    BrushNode *b = NewBrush(2, 0x0000FF);
    // The id words match but the kind doesn't, so this layer must not hold the brush back.
    Shows(OBJ_ANIM, {2, nullptr});  // another kind under the same number
    const ObjectId two{2, nullptr};
    ASSERT_EQ(brush_FreeBrush(L, &two, 1), 0);
    EXPECT_FALSE(brushListed(b));
}

TEST_F(KeepTest, ABGPicThatAPictureLayerShowsIsKeptWhenFreed)
{
    BGPicNode *shown = ExtraPicture(5);
    // The layer lies in the fixture's picture and shows picture 5, so the picture freed below is
    // not the one that owns the layer.
    mvLayer *l = Shows(OBJ_BGPICPART, {5, nullptr});
    const ObjectId five{5, nullptr};
    ASSERT_EQ(bgpic_FreeBGPic(L, &five, 1), 0);
    ASSERT_TRUE(bgpicListed(shown));
    EXPECT_TRUE(shown->keptAlive);
    EXPECT_TRUE(sameId(l->sourceId, ObjectId{0, shown}));
    layer_PurgeKeptAlive(L, LAYER_PURGE_BGPICS);
    EXPECT_TRUE(bgpicListed(shown));
    // Removing the layer takes away the only reason to keep the picture, so the next purge deletes
    // it. TearDown then finds it unlisted and leaves it alone.
    Remove(l);
    layer_PurgeKeptAlive(L, LAYER_PURGE_BGPICS);
    EXPECT_FALSE(bgpicListed(shown));
}

TEST_F(KeepTest, AKeptBGPicThatADisplayShowsSurvivesItsSweep)
{
    // The fixture's display, listed, shows the fixture's picture; no layer shows it.
    ObjectNode **displays = disp_DisplayListHead();
    // The fixture makes its display current without listing it, so the list is empty here. The
    // test links the display in and empties the list again at the end, before TearDown frees the
    // record.
    ASSERT_EQ(*displays, nullptr);
    *displays = &display->header;
    const ObjectId one{1, nullptr};
    // No layer shows picture 1, so the display alone has to make this free keep it and the purge
    // below spare it.
    EXPECT_EQ(bgpic_FreeBGPic(L, &one, 1), 0);
    ASSERT_TRUE(bgpicListed(picture));
    EXPECT_TRUE(picture->keptAlive);
    layer_PurgeKeptAlive(L, LAYER_PURGE_ALL);
    EXPECT_TRUE(bgpicListed(picture));
    *displays = nullptr;
}

TEST_F(KeepTest, AFreedClipRegionThatALayerUsesIsKeptInvisiblyUntilNoLayerUsesIt)
{
    ClipRegion *region = NewRegion(4);
    ASSERT_NE(region, nullptr);
    const ObjectId four{4, nullptr};
    mvLayer *l = Add(OBJ_BOX);
    l->data[LAYERDATA_CURRENT]->clipRegion = region;
    // As with brushes, the number is released and the region goes on under number 0 and its own
    // address.
    ASSERT_EQ(gfx_FreeClipRegion(L, &four, 1), 0);
    ASSERT_TRUE(regionListed(region));
    EXPECT_EQ(region->header.id, 0);
    EXPECT_EQ(region->header.handle, region);
    ClipRegion *found = nullptr;
    EXPECT_EQ(gfx_FindClipRegion(&four, &found, 0), ERR_FINDCLIPREGION);
    // Asking by the region's own address fails with a different error than asking by its old
    // number.
    const ObjectId own{0, region};
    EXPECT_EQ(gfx_FindClipRegion(&own, &found, 0), ERR_FINDARRAY) << "scripts never see it";
    layer_PurgeKeptAlive(L, 0);
    EXPECT_TRUE(regionListed(region));
    // Dropping the pointer is enough to end the use; the layer itself stays.
    l->data[LAYERDATA_CURRENT]->clipRegion = nullptr;
    // Kept regions go with every purge, whatever kinds it names.
    layer_PurgeKeptAlive(L, 0);
    EXPECT_FALSE(regionListed(region));
}

// ---- modifying what layers show ----

TEST_F(KeepTest, LayersThatShowAModifiedBrushShareOneCopyOfItsOldState)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    mvLayer *a = Shows(OBJ_BRUSH, {1, nullptr});
    mvLayer *c = Shows(OBJ_BRUSHPART, {1, nullptr});
    const ObjectId one{1, nullptr};
    BrushNode *found = nullptr;
    // Looking the brush up for modification is what detaches the layers. The caller still gets the
    // original node to change, and the layers move to a copy of its old state.
    ASSERT_EQ(brush_FindBrush(L, &one, &found, LOOKUP_MODIFY), 0);
    EXPECT_EQ(found, b);
    EXPECT_FALSE(b->keptAlive);
    ASSERT_NE(a->sourceId.handle, nullptr);
    EXPECT_EQ(a->sourceId.id, 0);
    EXPECT_TRUE(sameId(a->sourceId, c->sourceId)) << "one shared copy";
    auto *copy = static_cast<BrushNode *>(a->sourceId.handle);
    ASSERT_TRUE(brushListed(copy));
    EXPECT_NE(copy, b);
    EXPECT_TRUE(copy->keptAlive);
    EXPECT_NE(copy->bitmaps.pixels, b->bitmaps.pixels);
    // The mask drops the top byte, so only the colour is compared; (3, 3) lies inside the 8 x 6
    // brush.
    EXPECT_EQ(gfx_ReadPixel(copy->bitmaps.pixels, 3, 3, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(sameId(a->firstSourceId, one));
    // The next change finds no layer on brush 1: no second copy.
    ASSERT_EQ(brush_FindBrush(L, &one, &found, LOOKUP_MODIFY), 0);
    EXPECT_EQ(brushCount(true), 1);
    // The copy lives exactly as long as its layers.
    Remove(a);
    layer_PurgeKeptAlive(L, LAYER_PURGE_BRUSHES);
    EXPECT_TRUE(brushListed(copy));
    Remove(c);
    layer_PurgeKeptAlive(L, LAYER_PURGE_BRUSHES);
    EXPECT_FALSE(brushListed(copy));
    EXPECT_TRUE(brushListed(b));
}

TEST_F(KeepTest, ALockedBrushIsRefusedBeforeAnyCopyIsMade)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    mvLayer *a = Shows(OBJ_BRUSH, {1, nullptr});
    b->locked = 1;
    const ObjectId one{1, nullptr};
    BrushNode *found = nullptr;
    // The lock is checked before the layers are detached, so a refused change leaves neither a
    // copy nor a redirected layer behind.
    EXPECT_EQ(brush_FindBrush(L, &one, &found, LOOKUP_MODIFY), ERR_LOCKEDOBJ);
    EXPECT_EQ(brushCount(true), 0);
    EXPECT_TRUE(sameId(a->sourceId, one));
    b->locked = 0;
}

// Counts the calls of both copy routines below; a test sets it to 0 before it counts.
int copyCalls = 0;

int32_t failingCopy(VMState *, void *, void **)
{
    // Counts the call and fails without writing to the output, so callers can check that they cope
    // with an untouched pointer.
    ++copyCalls;
    return ERR_MEM;
}

// Stands in for a library's copy routine: a true-colour copy of a brush under an automatic id.
int32_t brushCopy(VMState *vm, void *node, void **copy)
{
    ++copyCalls;
    ObjectId id{0, node};
    BrushNode *made = nullptr;
    // On an error the output stays unset, as in failingCopy.
    if (int32_t e = brush_CopyBrush(vm, static_cast<BrushNode *>(node), &id, 0, 0, nullptr, &made))
        return e;
    // The purges sweep only kept nodes, so without this mark the copy would outlive its last
    // layer.
    made->keptAlive = 1;
    *copy = made;
    return 0;
}

TEST_F(KeepTest, DetachingWhatNoLayerShowsCopiesNothingAndACopyErrorRedirectsNothing)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    const ObjectId one{1, nullptr};
    int marker = 0;
    // Starts as the address of a local, so a write to the output is noticed even if it stores
    // null.
    void *out = &marker;
    copyCalls = 0;
    // Shows brush 2 while brush 1 is detached, so the call succeeds without calling the copy
    // routine.
    Shows(OBJ_BRUSH, {2, nullptr});
    EXPECT_EQ(layer_DetachObject(L, OBJ_BRUSH, &one, brushCopy, b, &out), 0);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(copyCalls, 0);

    mvLayer *l = Shows(OBJ_BRUSH, one);
    // Now a layer matches and the copy is attempted once. Its error is passed on, and the layer
    // keeps its id, so it still shows the original.
    EXPECT_EQ(layer_DetachObject(L, OBJ_BRUSH, &one, failingCopy, b, &out), ERR_MEM);
    EXPECT_EQ(copyCalls, 1);
    EXPECT_EQ(out, &marker);
    EXPECT_TRUE(sameId(l->sourceId, one));

    // The same call with a working routine redirects the layer to the copy by its address.
    EXPECT_EQ(layer_DetachObject(L, OBJ_BRUSH, &one, brushCopy, b, &out), 0);
    ASSERT_NE(out, &marker);
    EXPECT_TRUE(sameId(l->sourceId, ObjectId{0, out}));
}

TEST_F(KeepTest, APrivateSourceIsMadeOnlyWhenAskedOrShared)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    const ObjectId one{1, nullptr};
    mvLayer *alone = Shows(OBJ_BRUSH, one);
    void *source = b;
    copyCalls = 0;
    // With the flag at 1 a copy is made only if another layer shows the object too. Here none
    // does, so the source and the layer's id stay as they are.
    EXPECT_EQ(layer_MakePrivateSource(L, alone, OBJ_BRUSH, &source, 1, brushCopy), 0);
    EXPECT_EQ(copyCalls, 0) << "the only layer that shows it";
    EXPECT_EQ(source, b);
    EXPECT_TRUE(sameId(alone->sourceId, one));

    // A brush part counts as another user, so from here on the brush is shared.
    mvLayer *other = Shows(OBJ_BRUSHPART, one);
    // A failed copy changes neither the source pointer nor the layer's id.
    EXPECT_EQ(layer_MakePrivateSource(L, alone, OBJ_BRUSH, &source, 1, failingCopy), ERR_MEM);
    EXPECT_EQ(source, b);
    EXPECT_TRUE(sameId(alone->sourceId, one));
    // Only the layer passed in moves to the copy, unlike layer_DetachObject, which moves every
    // layer that shows the object.
    EXPECT_EQ(layer_MakePrivateSource(L, alone, OBJ_BRUSH, &source, 1, brushCopy), 0);
    ASSERT_NE(source, b);
    EXPECT_TRUE(sameId(alone->sourceId, ObjectId{0, source}));
    EXPECT_TRUE(sameId(other->sourceId, one)) << "the other layer keeps the script's brush";

    // Without the flag a layer that alone shows its source gets a copy too.
    void *second = source;
    // With the flag at 0 being the only user no longer matters: the layer moves from its first
    // private copy to a second one.
    EXPECT_EQ(layer_MakePrivateSource(L, alone, OBJ_BRUSH, &second, 0, brushCopy), 0);
    EXPECT_NE(second, source);
    EXPECT_TRUE(sameId(alone->sourceId, ObjectId{0, second}));
}

// ---- the sweeps ----

TEST_F(KeepTest, EachPurgeFlagSweepsItsOwnLibrary)
{
    // The last three fields say which of the objects must be gone after a purge with these flags.
    struct Row {
        uint32_t flags;
        bool brushGoes, animGoes, bgpicGoes;
    };
    const Row rows[] = {
        {LAYER_PURGE_BRUSHES, true, false, false},      {LAYER_PURGE_ANIMS, false, true, false},
        {LAYER_PURGE_TEXTOBJECTS, false, false, false}, {LAYER_PURGE_BGPICS, false, false, true},
        {LAYER_PURGE_VIDEOS, false, false, false},      {LAYER_PURGE_ALL, true, true, true},
    };
    for (const Row &r : rows) {
        BrushNode *b = NewBrush(1, 0xFF0000);
        AnimNode *a = NewAnim(1, 2);
        // Not added to extra, because the full purge at the end of each row deletes it.
        BGPicNode *p = NewPicture(9);
        const ObjectId one{1, nullptr}, nine{9, nullptr};
        // The layers have to exist before the three frees below, or the objects would be deleted
        // at once and there would be nothing to purge. Brush and anim share number 1 because ids
        // are matched within a kind.
        mvLayer *lb = Shows(OBJ_BRUSH, one), *la = Shows(OBJ_ANIM, one), *lp = Shows(OBJ_BGPICPART, nine);
        ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
        ASSERT_EQ(anim_FreeAnim(L, &one, 1), 0);
        ASSERT_EQ(bgpic_FreeBGPic(L, &nine, 1), 0);
        ASSERT_TRUE(b->keptAlive && a->keptAlive && p->keptAlive);
        // While a layer shows an object no purge frees it, so the layers go first.
        for (mvLayer *l : {lb, la, lp})
            Remove(l);
        layer_PurgeKeptAlive(L, r.flags);
        EXPECT_EQ(!brushListed(b), r.brushGoes) << r.flags;
        EXPECT_EQ(!animListed(a), r.animGoes) << r.flags;
        EXPECT_EQ(!bgpicListed(p), r.bgpicGoes) << r.flags;
        // Clears what this row's flags left, so the next row can use numbers 1 and 9 again.
        layer_PurgeKeptAlive(L, LAYER_PURGE_ALL);
        ASSERT_FALSE(brushListed(b) || animListed(a) || bgpicListed(p));
    }
}

TEST_F(KeepTest, FreeingAllLayersWithPurgeLeavesNoKeptObject)
{
    NewBrush(1, 0xFF0000);
    ExtraPicture(5);
    const ObjectId one{1, nullptr}, five{5, nullptr};
    Shows(OBJ_BRUSH, one);
    Shows(OBJ_BGPICPART, five);
    ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
    ASSERT_EQ(bgpic_FreeBGPic(L, &five, 1), 0);
    ASSERT_EQ(brushCount(true), 1);
    // The layers have to be freed before the purge, since they are what keeps the two objects
    // alive.
    layer_FreeAllLayers(L, picture, LAYER_PURGE_ALL, 1);
    EXPECT_EQ(brushCount(true), 0);
    // The fixture's picture is still the current one and stays; of the others none may still be
    // marked as kept.
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        EXPECT_TRUE(b == picture || !b->keptAlive);
}

// Many brushes on many layers: half drawn into (one shared copy each), half freed (kept), then
// every layer freed. The sanitizers watch for leaks and for layers reaching freed brushes.
TEST_F(KeepTest, TwoHundredBrushesOnAThousandLayersLeaveNoKeptBrushBehind)
{
    // 200 brushes with five layers each make the thousand layers.
    constexpr int kBrushes = 200, kLayersEach = 5;
    std::vector<BrushNode *> brushes;
    for (int i = 1; i <= kBrushes; i++)
        brushes.push_back(NewBrush(i, uint32_t(i) * 0x010203u, 4, 4));
    // Rounds 0, 2 and 4 add brush layers and rounds 1 and 3 brush parts, so each brush has three
    // of one kind and two of the other.
    for (int n = 0; n < kLayersEach; n++)
        for (int i = 1; i <= kBrushes; i++)
            Shows(n % 2 ? OBJ_BRUSHPART : OBJ_BRUSH, {i, nullptr});
    for (int i = 1; i <= kBrushes; i++) {
        const ObjectId id{i, nullptr};
        // Odd numbers are looked up for modification and drawn into, even numbers are freed while
        // shown: 100 of each.
        if (i % 2) {
            BrushNode *found = nullptr;
            ASSERT_EQ(brush_FindBrush(L, &id, &found, LOOKUP_MODIFY), 0);
            gfx_WritePixel(found->bitmaps.pixels, 0, 0, 0x123456, 0);
        } else {
            ASSERT_EQ(brush_FreeBrush(L, &id, 1), 0);
        }
    }
    // 100 copies from the modified brushes and 100 originals from the freed ones, 200 in all.
    EXPECT_EQ(brushCount(true), kBrushes);
    std::set<void *> sources;
    // Positions count from 1, and the null behind the last layer ends the loop.
    for (int32_t i = 1; mvLayer *l = layer_GetNthLayer(Target(), i); i++) {
        void *shown = nullptr;
        ASSERT_EQ(layer_GetShownObject(l, &shown), l->type);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(static_cast<BrushNode *>(shown)->keptAlive);
        // The mark 0x123456 went into the modified originals only, and no starting colour equals
        // it: the multiples of 0x010203 nearest to it are the 18th, 0x122436, and the 19th,
        // 0x132639. Reading it here would mean that a layer still shows the changed brush.
        EXPECT_NE(gfx_ReadPixel(static_cast<BrushNode *>(shown)->bitmaps.pixels, 0, 0, 0) & 0xFFFFFF, 0x123456u);
        sources.insert(shown);
    }
    // A thousand layers lead to just 200 nodes, so the five layers of a brush share one.
    EXPECT_EQ(sources.size(), size_t(kBrushes));
    layer_FreeAllLayers(L, picture, LAYER_PURGE_ALL, 1);
    EXPECT_EQ(brushCount(true), 0);
    // What remains are the 100 modified originals, which were never kept; the freed half is gone.
    EXPECT_EQ(brushCount(false), kBrushes / 2);
}

// ---- what a layer shows ----

TEST_F(KeepTest, TheMaskAndAlphaPlacesAreThoseOfWhatTheLayerShows)
{
    BrushNode *b = NewBrush(1, 0xFF0000);
    AnimNode *a = NewAnim(2, 3);
    BGPicNode *p = ExtraPicture(3);
    mvLayer *brush = Shows(OBJ_BRUSH, {1, nullptr});
    mvLayer *part = Shows(OBJ_BRUSHPART, {1, nullptr});
    mvLayer *anim = Shows(OBJ_ANIM, {2, nullptr});
    mvLayer *pic = Shows(OBJ_BGPICPART, {3, nullptr});
    mvLayer *box = Add(OBJ_BOX);
    // The expected values are the addresses of the pointers in the source, not the bitmaps, so a
    // place counts even while its pointer is null.
    struct Row {
        const char *what;
        mvLayer *layer;
        int32_t frame;
        EngineBitmap **mask, **alpha;
    };
    const Row rows[] = {
        {"brush", brush, 0, &b->bitmaps.mask, &b->bitmaps.alpha},
        {"brush part", part, 0, &b->bitmaps.mask, &b->bitmaps.alpha},
        {"anim frame 0", anim, 0, &a->frames[0].mask, &a->frames[0].alpha},
        {"anim frame 2", anim, 2, &a->frames[2].mask, &a->frames[2].alpha},
        {"anim past its frames", anim, 3, nullptr, nullptr},
        {"picture part without pixels of its own", pic, 0, &p->target.source.mask, &p->target.source.alpha},
        {"box", box, 0, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        // Both outputs start at a non-null dummy address, so the rows that expect null prove that
        // the call wrote it. The anim has frames 0 to 2, and frame 3 is the first without a place.
        EngineBitmap **mask = reinterpret_cast<EngineBitmap **>(1), **alpha = mask;
        layer_GetSourceMaskAlpha(L, r.layer, r.frame, &mask, &alpha);
        EXPECT_EQ(mask, r.mask) << r.what;
        EXPECT_EQ(alpha, r.alpha) << r.what;
    }
    LayerImage *own = pic->data[LAYERDATA_CURRENT];
    // Once the layer's record has pixels of its own, its mask and alpha places take over from
    // those of the picture shown.
    own->source.pixels = gfx_AllocPixelBitmap(4, 4, 1, nullptr);
    EngineBitmap **mask, **alpha;
    layer_GetSourceMaskAlpha(L, pic, 0, &mask, &alpha);
    EXPECT_EQ(mask, &own->source.mask);
    EXPECT_EQ(alpha, &own->source.alpha);

    // A kept brush is still found.
    const ObjectId one{1, nullptr};
    // Two layers still show the brush, so it is kept and their sourceId now holds its address. The
    // places must be found through that, since number 1 no longer leads to it.
    ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
    layer_GetSourceMaskAlpha(L, brush, 0, &mask, &alpha);
    EXPECT_EQ(mask, &b->bitmaps.mask);
    EXPECT_EQ(alpha, &b->bitmaps.alpha);
}

}  // namespace
