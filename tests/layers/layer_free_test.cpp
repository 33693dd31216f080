// Freeing under the sanitizers: records shared between the three data pointers, every kind's
// data, text copies that run out of memory at each step, whole pictures, and clip regions that go
// while layers use them. A double free or a leak fails the run.
#include "layer_fixture.h"

#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

using layertest::LayerTest;
using layertest::NewRecord;

namespace {

// Images in every slot the freeing walks.
void FillImages(LayerImage *rec)
{
    // Each slot gets an allocation of its own, so a slot that the freeing skips shows up as a leak
    // and a slot it frees twice as a double free.
    rec->source.pixels = gfx_AllocPixelBitmap(4, 4, 0, nullptr);
    rec->source.mask = gfx_AllocMask(nullptr, 4, 4, 1, nullptr, 0);
    rec->transformed.alpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    rec->filtered.pens = gfx_AllocPenPlane(4, 4, 1);
    rec->borderPixels = gfx_AllocPenPlane(4, 4, 1);
    rec->borderAlpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    rec->shadowMask = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    rec->shadowAlpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    // The list holds the addresses of the four palette pointers, so the loop assigns through them;
    // 1024 bytes are 256 entries of four bytes.
    for (uint32_t **p : {&rec->sourcePalette, &rec->transformedPalette, &rec->filteredPalette, &rec->borderPalette})
        *p = static_cast<uint32_t *>(os_Alloc(1024, 1));
}

template <typename T>
T *Owned(int32_t count)
{
    // The count is in elements, not bytes: Owned<int32_t>(3) asks for 12 bytes. The block comes
    // from os_Alloc because the layer code takes it over and frees it.
    return static_cast<T *>(os_Alloc(static_cast<uint32_t>(sizeof(T) * count), 1));
}

// A record of the kind with its own tables and arrays as well as images.
LayerImage *FullRecord(int32_t kind)
{
    // NewRecord sizes the block for the kind, and the casts below depend on that: a record starts
    // with its LayerImage, and the fields of the kind lie behind it.
    LayerImage *rec = NewRecord(kind);
    FillImages(rec);
    switch (kind) {
    case OBJ_TEXTOUT:
    case OBJ_PRINT: {
        auto *t = reinterpret_cast<TextDrawData *>(rec);
        t->text = Owned<char>(6);
        std::strcpy(t->text, "hello");
        // Setting the count inside the argument keeps table and count in step: breakCount becomes
        // 3 and three entries are allocated.
        t->breakWords = Owned<int32_t>(t->breakCount = 3);
        t->tabChoices = Owned<int32_t>(t->tabChoiceCount = 2);
        break;
    }
    case OBJ_POLYGON:
        // Eight doubles for a vertexCount of 4, two to a vertex.
        reinterpret_cast<ShapeDrawData *>(rec)->vertices = Owned<double>(8);
        reinterpret_cast<ShapeDrawData *>(rec)->vertexCount = 4;
        break;
    case OBJ_VECTORPATH:
        reinterpret_cast<PathDrawData *>(rec)->elements = Owned<double>(16);
        reinterpret_cast<PathDrawData *>(rec)->dashes = Owned<double>(2);
        break;
    default:
        break;
    }
    return rec;
}

}  // namespace

// Builds each sharing pattern by hand and lets Remove free the layer. There is no expectation to
// fail; the sanitizers decide.
TEST_F(LayerTest, EachRecordIsFreedOnceHoweverThePointersShareIt)
{
    const struct {
        const char *what;
        int a, b, c;  // which of up to three records each slot holds, -1 none
    } cases[] = {
        {"three on one", 0, 0, 0}, {"two on one", 0, 1, 1}, {"first and last", 0, 1, 0},
        {"three apart", 0, 1, 2},  {"empty slots", 0, -1, -1}, {"only the last", -1, -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mvLayer *l = Add(OBJ_TEXTOUT);
        // Add put one record in all three slots, so one call frees it. The slots dangle until the
        // loop below has overwritten all three.
        layer_FreeLayerData(L, OBJ_TEXTOUT, l->data[0]);
        LayerImage *recs[3] = {FullRecord(OBJ_TEXTOUT), FullRecord(OBJ_TEXTOUT), FullRecord(OBJ_TEXTOUT)};
        const int which[3] = {c.a, c.b, c.c};
        bool used[3] = {};
        for (int i = 0; i < 3; ++i) {
            l->data[i] = which[i] >= 0 ? recs[which[i]] : nullptr;
            if (which[i] >= 0)
                used[which[i]] = true;
        }
        // A record that no slot holds is out of Remove's reach and has to go here. With 0, 1, 1
        // that is recs[2]; with -1, -1, 2 it is the first two.
        for (int i = 0; i < 3; ++i)
            if (!used[i])
                layer_FreeLayerData(L, OBJ_TEXTOUT, recs[i]);
        Remove(l);
    }
}

// Kinds that share a data struct are still listed one by one, because the freeing is told the kind
// and chooses by it. What it misses in a full record is reported as a leak.
TEST_F(LayerTest, EveryKindsDataIsFreedWithWhatItOwns)
{
    for (int32_t kind : std::initializer_list<int32_t>{OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_TEXTOUT, OBJ_PRINT, OBJ_BRUSHPART, OBJ_BGPICPART,
                         OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_LINE, OBJ_POLYGON, OBJ_ARC, OBJ_VECTORPATH, OBJ_VIDEO,
                         OBJ_MERGED})
        layer_FreeLayerData(L, kind, FullRecord(kind));
    // Other kinds own nothing here: the record stays the caller's.
    LayerImage *other = NewRecord(OBJ_NOOBJECT);
    layer_FreeLayerData(L, OBJ_NOOBJECT, other);
    os_Free(other);
    layer_FreeLayerData(L, OBJ_BOX, nullptr);
}

TEST_F(LayerTest, ALayersNameGroupsPaletteAndObjectDataGoWithIt)
{
    mvLayer *l = Add(OBJ_BOX, "named");
    ASSERT_EQ(layer_AddGroup(l, "g"), 0);
    l->paletteOverride.palette = Owned<uint32_t>(256);
    vm_PushNumber(L, 42);
    ASSERT_EQ(obj_SetData(L, &l->objectData, "key", 1), 0);
    vm_SetTop(L, 0);
    // Only the contents go here. The layer itself stays allocated and linked, so its pointers can
    // be checked for null before the last two lines do the rest of what Remove does.
    layer_FreeLayerContents(L, l);
    EXPECT_EQ(l->name, nullptr);
    EXPECT_EQ(l->groups, nullptr);
    EXPECT_EQ(l->paletteOverride.palette, nullptr);
    EXPECT_EQ(l->objectData, nullptr);
    for (LayerImage *rec : l->data)
        EXPECT_EQ(rec, nullptr);
    util_Remove(&l->node);
    os_Free(l);
}

TEST_F(LayerTest, ATextCopyOwnsItsTablesAndFreesWhatItMadeWhenMemoryRunsOut)
{
    auto *text = reinterpret_cast<TextDrawData *>(FullRecord(OBJ_TEXTOUT));
    // Different marks in the two tables would show if the copy mixed them up.
    text->breakWords[1] = 11;
    text->tabChoices[1] = 22;
    // Fail each allocation in turn until the copy goes through.
    uint32_t failing = 1;
    TextDrawData *copy = nullptr;
    // Runs 1 to 4 each hit one of the copy's four allocations and must return null without a leak.
    // In run 5 nothing is left to fail, so the loop stops with failing at 5. The bound of 10 ends
    // the loop if the copy never succeeds.
    for (; failing < 10; ++failing) {
        os_FailNthAlloc(failing);
        copy = layer_CopyTextDrawData(text);
        // Disarmed before anything else allocates, so the failure can only strike inside the copy.
        os_FailNthAlloc(0);
        if (copy)
            break;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(failing, 5u);  // the record, the text and both tables failed in turn
    EXPECT_NE(copy->text, text->text);
    EXPECT_STREQ(copy->text, "hello");
    EXPECT_NE(copy->breakWords, text->breakWords);
    EXPECT_EQ(copy->breakWords[1], 11);
    EXPECT_EQ(copy->tabChoices[1], 22);
    // The images stay the original's.
    EXPECT_EQ(copy->image.source.pixels, nullptr);
    EXPECT_EQ(copy->image.borderPalette, nullptr);
    // Copy and original are freed separately; a table they still shared would be freed twice here.
    layer_FreeTextDrawData(L, copy);
    layer_FreeTextDrawData(L, text);
}

TEST_F(LayerTest, FreeingAllLayersLeavesTheContentsOfALayerBeingRemoved)
{
    Add(OBJ_BOX, "a");
    mvLayer *removing = Add(OBJ_TEXTOUT, "b");
    // Its contents belong to the removal under way.
    LayerImage *held = removing->data[0];
    // Both pointers are saved before the layer goes, since afterwards nothing else leads to this
    // memory.
    char *heldName = removing->name;
    removing->type = OBJ_NOOBJECT;
    // A layer behind the one being removed shows that the walk carries on past it.
    Add(OBJ_VIDEO);
    layer_FreeAllLayers(L, picture, 1, 1);
    EXPECT_EQ(layer_CountLayers(picture), 0);
    layer_FreeTextDrawData(L, reinterpret_cast<TextDrawData *>(held));
    os_Free(heldName);
}

TEST_F(LayerTest, FreeingAPictureFreesItsLayers)
{
    BGPicNode *other = NewPicture(5);
    for (int32_t kind : std::initializer_list<int32_t>{OBJ_BRUSH, OBJ_TEXTOUT, OBJ_POLYGON, OBJ_VECTORPATH}) {
        mvLayer *l = Add(kind, nullptr, 0, 0, 10, 10, other);
        layer_FreeLayerData(L, kind, l->data[0]);
        for (LayerImage *&rec : l->data)
            rec = nullptr;
        // The full record sits in the first and last slots with an empty one between, so the
        // picture's deletion also meets a shared record and a null.
        l->data[0] = l->data[2] = FullRecord(kind);
    }
    const ObjectId id{5, nullptr};
    // No layer has picture 5 as its source, so the free deletes it at once instead of keeping it.
    ASSERT_EQ(bgpic_FreeBGPic(L, &id, 1), 0);
    BGPicNode *found = nullptr;
    EXPECT_EQ(bgpic_FindBGPic(L, &id, &found, LOOKUP_KEPTALIVE), ERR_FINDBGPIC);
}

TEST_F(LayerTest, AFreedClipRegionLeavesEveryLayerThatUsedIt)
{
    IntegerOrNil id{3, 0};
    ASSERT_EQ(gfx_CreateClipRegion(&id, 0, 0, 20, 20, nullptr, nullptr), 0);
    ClipRegion *region = nullptr;
    const ObjectId rid{3, nullptr};
    ASSERT_EQ(gfx_FindClipRegion(&rid, &region, 0), 0);
    BGPicNode *other = NewPicture(6);
    mvLayer *a = Add(OBJ_BOX);
    mvLayer *b = Add(OBJ_BOX, nullptr, 0, 0, 10, 10, other);
    // Slots 0 and 1 of b go on sharing the first record while slot 2 has its own, so clearing the
    // region through one slot would not be enough. Layer c never gets the region and serves as the
    // control.
    b->data[2] = NewRecord(OBJ_BOX);
    mvLayer *c = Add(OBJ_BOX);
    for (mvLayer *l : {a, b})
        for (LayerImage *rec : l->data)
            rec->clipRegion = region;
    int32_t x, y, w, h;
    EngineBitmap *mask;
    EXPECT_EQ(layer_GetClipShape(a, &x, &y, &w, &h, &mask), 1u);
    EXPECT_EQ(w, 20);
    ASSERT_EQ(gfx_RemoveClipRegion(L, &rid), 0);
    for (mvLayer *l : {a, b, c}) {
        for (LayerImage *rec : l->data)
            EXPECT_EQ(rec->clipRegion, nullptr);
        EXPECT_EQ(layer_GetClipShape(l, &x, &y, &w, &h, &mask), 0u);
    }
    // TearDown deletes only the fixture's own picture, so this one and its layer b have to go
    // here.
    bgpic_DeleteBGPic(L, other);
}

TEST_F(LayerTest, APrivateClipRegionIsFreedWithItsRecord)
{
    mvLayer *l = Add(OBJ_BRUSH);
    auto *own = static_cast<ClipRegion *>(os_Alloc(sizeof(ClipRegion), 1));
    // This mark makes the region the record's own. It is in no list, so freeing the record is the
    // only thing that can release it and its shape.
    own->privateCopy = 1;
    own->width = own->height = 4;
    own->shape = gfx_AllocMask(nullptr, 4, 4, 1, nullptr, 0);
    // All three slots point to this record, so the region must be freed once, not three times.
    l->data[0]->clipRegion = own;
    Remove(l);
}
