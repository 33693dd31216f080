// Icon images for plug-ins and the tray: an icon's image at a scale chosen as the rules say, its
// image list with and without pens, the application icon with the defaults, the slots of the
// graphics table, and SetTrayIcon's checks and its call of the display adapter.
#include "icon_fixture.h"

#include <cstring>

#include "core/player/plr_startup.h"
#include "gfx/gfx_adapter.h"
#include "plugins/plug_api.h"

using namespace icontest;

namespace {

// The slots as a plug-in reaches them.
struct Slots {
    // Zeroed first, so a slot that the fill function leaves alone stays empty.
    PluginGfxTable table{};
    Slots() { icon_FillPluginGfxSlots(&table); }
    template <typename Fn>
    Fn get(uint32_t slot) const
    {
        // The slots carry no type. The caller must name the function type that belongs to the slot
        // number, as nothing checks the pair.
        return reinterpret_cast<Fn>(table.slots[slot]);
    }
};

struct ScaledCase {
    const char *name;
    double scale;
    bool nullScale;  // the desktop's scale (2) instead
    uint32_t flags;
    int32_t width;  // 0: no image
    int32_t source;  // the entry whose pixels it shows (its width), 0 when scaled
    uint32_t imageFlags;
};

// Icon 1 gets entries of 32, 48 and 16 pixels, in that order, with 16 as the standard and the only
// one with a selected image. Each brush is made with a different last argument, and entryWords()
// gives the stored pixels to compare results with.
class IconServices : public IconLib {
protected:
    void SetUp() override
    {
        IconLib::SetUp();
        brush(1, 16, 16, 0x160000);
        brush(2, 32, 32, 0x320000);
        brush(3, 48, 48, 0x480000);
        brush(4, 16, 16, 0x170000);
        ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 2.0}}, Fields{{"image", 3.0}},
                                                      Fields{{"image", 1.0}, {"standard", 1.0}, {"selimage", 4.0}}})}),
                  0);
    }
    // The desktop scale and the display adapter are global. Resetting them here keeps a test that
    // stops at a failed ASSERT from passing them on to the next one.
    void TearDown() override
    {
        os_SetSystemScale(1);
        gfx_SetDisplayAdapter(nullptr);
        IconLib::TearDown();
    }

    // The words of the icon entry of that width (normal image).
    std::vector<uint32_t> entryWords(int32_t width, bool selected = false)
    {
        for (const IconEntry *e = find(1)->entries; e; e = e->next)
            if (e->width == width)
                return Words(selected ? e->selected : e->normal, e);
        // No such entry gives an empty vector, which cannot equal the pixels of a real image, so a
        // missing entry fails the comparison.
        return {};
    }
    static std::vector<uint32_t> Words(const IconSlot &s, const IconEntry *e)
    {
        const auto *p = static_cast<const uint32_t *>(s.data);
        return p ? std::vector<uint32_t>(p, p + size_t(e->width) * e->height) : std::vector<uint32_t>{};
    }
};

TEST_F(IconServices, ScaledImagesFollowTheReferenceAndTheFlags)
{
    // Scales count from the standard entry, 16 pixels wide: 2 asks for 32 and 1.5 for 24. As 24 is
    // 8 away from both 16 and 32, the nearest rule meets a tie, and 16 is expected although 32 was
    // given first to createicon. A selected image is not borrowed from another entry, so asking
    // for one at 32 gives nothing.
    const ScaledCase cases[] = {
        {"TwiceTheStandardIsThe32Entry", 2, false, 0, 32, 32, 8 | 4},
        {"TheDesktopScale", 0, true, 0, 32, 32, 8 | 4},
        {"ExactOnlyAt24", 1.5, false, ICONSCALE_EXACT, 0, 0, 0},
        {"NearestAt24TakesTheFirstOfTheTie", 1.5, false, ICONSCALE_NEAREST, 16, 16, 8 | 4 | 1},
        {"ScaledTo24", 1.5, false, 0, 24, 0, 8 | 4 | 1},
        {"SmoothTo24", 1.5, false, ICONSCALE_SMOOTH, 24, 0, 8 | 4 | 1},
        {"TheSelectedImageOfTheStandard", 1, false, ICONSCALE_SELECTED, 16, 16, 8 | 4 | 2 | 1},
        {"NoSelectedImageAt32", 2, false, ICONSCALE_SELECTED, 0, 0, 0},
        {"FarFromEveryEntry", 30000, false, 0, 0, 0, 0},
    };
    const Slots slots;
    const auto scaled = slots.get<PluginGetScaledIconImageFn>(PLUGGFX_GETSCALEDICONIMAGE);
    const auto freeImage = slots.get<PluginFreeIconImageFn>(PLUGGFX_FREEICONIMAGE);
    ASSERT_EQ(scaled, &icon_GetScaledIconImage);
    const ObjectId id{1, nullptr};
    for (const ScaledCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Explicit scales run with the desktop at 1, and the null one with the desktop at 2, so
        // the null row gets its 32 pixels only if the desktop's scale is really used.
        os_SetSystemScale(c.nullScale ? 2 : 1);
        IconImage *image = scaled(&id, c.nullScale ? nullptr : &c.scale, c.flags);
        if (c.width == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.width);
        EXPECT_EQ(image->depth, 32u);
        EXPECT_EQ(image->transparentColour, -1);
        EXPECT_EQ(image->flags, c.imageFlags);
        const auto *px = static_cast<const uint32_t *>(image->pixels);
        const std::vector<uint32_t> words(px, px + size_t(c.width) * c.width);
        // Unscaled images must match the stored entry word for word. For a smooth one no pixels
        // are compared, just the size, format and flags above.
        if (c.source) {
            EXPECT_EQ(words, entryWords(c.source, c.flags & ICONSCALE_SELECTED));
        } else if (!(c.flags & ICONSCALE_SMOOTH)) {
            // Scaled from the 16 entry: its first pixel stays in the corner.
            EXPECT_EQ(words[0], entryWords(16)[0]);
        }
        freeImage(image);
    }
    // An icon that does not exist.
    const ObjectId missing{9, nullptr};
    const double two = 2;
    EXPECT_EQ(scaled(&missing, &two, 0), nullptr);
}

TEST_F(IconServices, ImageListsForPluginsLeaveOutPensUnlessAsked)
{
    // The list below reports this brush with depth 4 and transparent colour 3, where the other
    // brush has 32-bit pixels.
    penBrush(5, 8, 8, 4, 3);
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"image", 5.0}}, Fields{{"image", 2.0}}})}), 0);
    const Slots slots;
    const auto get = slots.get<PluginGetIconImagesForPluginFn>(PLUGGFX_GETICONIMAGES);
    const auto freeList = slots.get<PluginFreeIconImageListFn>(PLUGGFX_FREEICONIMAGELIST);
    const ObjectId id{2, nullptr};
    // Turns a list into width, depth and flags per node, so one comparison covers the number of
    // images and their order too. A null list gives an empty vector.
    auto shape = [](const IconImageNode *list) {
        std::vector<std::vector<uint32_t>> v;
        for (const IconImageNode *n = list; n; n = n->next)
            v.push_back({uint32_t(n->image.width), n->image.depth, n->image.flags});
        return v;
    };
    IconImageNode *plain = get(&id, nullptr);
    EXPECT_EQ(shape(plain), (std::vector<std::vector<uint32_t>>{{32, 32, 8 | 4}}));
    freeList(plain);
    // The tag list ends with a zero tag. Passing null, as above, means no tags and leaves the pen
    // image out.
    const PluginTag pens[] = {{1, 1}, {0, 0}};
    IconImageNode *all = get(&id, pens);
    EXPECT_EQ(shape(all), (std::vector<std::vector<uint32_t>>{{8, 4, 8}, {32, 32, 8 | 4}}));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->image.transparentColour, 3);
    freeList(all);
    const ObjectId missing{9, nullptr};
    EXPECT_EQ(get(&missing, pens), nullptr);
}

TEST_F(IconServices, TheApplicationIconHoldsTheDefaultSizes)
{
    const Slots slots;
    // The test sets no application icon beforehand, so the list holds the default sizes, expected
    // from small to large.
    IconImageNode *list = slots.get<PluginCollectAppIconsFn>(PLUGGFX_COLLECTAPPICONS)();
    ASSERT_NE(list, nullptr);
    std::vector<int32_t> sizes;
    for (const IconImageNode *n = list; n; n = n->next) {
        EXPECT_EQ(n->image.depth, 32u);
        EXPECT_EQ(n->image.width, n->image.height);
        sizes.push_back(n->image.width);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{16, 24, 32, 48, 256}));
    slots.get<PluginFreeIconImageListFn>(PLUGGFX_FREEICONIMAGELIST)(list);
}

// A display adapter of its own: only the tray entry, recording its calls.
struct TrayAdapter {
    static inline std::vector<std::string> calls;
    static inline int32_t answer = 1;
    static inline std::vector<uint32_t> lastPixels;
    DisplayAdapter table{};
    explicit TrayAdapter(uint32_t flags, bool withEntry = true)
    {
        calls.clear();
        answer = 1;
        table.flags = flags;
        if (withEntry)
            table.SetTrayIcon = [](void *, const uint32_t *pixels, int32_t w, int32_t h, const AdapterTag *tags) {
                // A call is recorded as text, such as "32x32 tag1=..." for an icon with a tooltip
                // and "0x0 none" for a removal. Tag values are read as C strings, so this works
                // for text tags only.
                std::string c = std::to_string(w) + "x" + std::to_string(h) + (pixels ? "" : " none");
                for (const AdapterTag *t = tags; t && t->tag; ++t)
                    c += " tag" + std::to_string(t->tag) + "=" + reinterpret_cast<const char *>(t->value);
                calls.push_back(c);
                lastPixels.assign(pixels, pixels + size_t(w) * h);
                return answer;
            };
        // The global adapter pointer refers to this object's own table, so the destructor has to
        // unset it before the table goes away.
        gfx_SetDisplayAdapter(&table);
    }
    ~TrayAdapter() { gfx_SetDisplayAdapter(nullptr); }
};

TEST_F(IconServices, SetTrayIconChecksInOrderThenCallsTheAdapter)
{
    // One character too long: 128 is refused here, and 127 is accepted further down.
    const std::string tooLong(128, 't');
    // The tooltip first, then the image, then the adapter.
    EXPECT_EQ(code("settrayicon", {num(1), str(tooLong)}), ERR_WRONGUSAGE);
    // No tray icon has been set yet, so there is nothing to remove.
    EXPECT_EQ(code("settrayicon", {num(-1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("settrayicon", {num(1)}), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(code("settrayicon", {num(1), nil(), num(7)}), ERR_WRONGUSAGE);
    // No adapter is set at this point, so getting the error for the missing icon shows that the
    // image is looked up before the adapter is asked for.
    EXPECT_EQ(code("settrayicon", {num(9), nil(), num(OBJ_ICON)}), ERR_FINDICON);
    {
        // Here the entry exists but the flag is missing; the next block has it the other way
        // round. Both must be present. The blocks also end these adapters before the next is made,
        // as their destructors would otherwise unset it.
        TrayAdapter without(0);
        EXPECT_EQ(code("settrayicon", {num(1)}), ERR_DISPLAYADAPTERSUPPORT);
    }
    {
        TrayAdapter noEntry(DISPADAPTER_TRAYICON, false);
        EXPECT_EQ(code("settrayicon", {num(1)}), ERR_DISPLAYADAPTERSUPPORT);
    }
    TrayAdapter tray(DISPADAPTER_TRAYICON);
    const std::string tip(127, 'x');
    ASSERT_EQ(code("settrayicon", {num(2), str(tip)}), 0);
    ASSERT_EQ(TrayAdapter::calls.size(), 1u);
    EXPECT_EQ(TrayAdapter::calls[0], "32x32 tag1=" + tip);
    EXPECT_EQ(TrayAdapter::lastPixels, entryWords(32));
    // An icon at the desktop scale, nearest size; the application icon near 16 x the scale.
    os_SetSystemScale(2);
    // The standard 16 times the desktop scale 2 gives 32, which the icon has as an entry. No
    // tooltip was passed, so the recorded call has no tag.
    ASSERT_EQ(code("settrayicon", {num(1), nil(), num(OBJ_ICON)}), 0);
    EXPECT_EQ(TrayAdapter::calls[1], "32x32");
    EXPECT_EQ(TrayAdapter::lastPixels, entryWords(32));
    // The application icon also aims at 16 x 2 = 32, which is one of its default sizes.
    ASSERT_EQ(code("settrayicon", {num(-2)}), 0);
    EXPECT_EQ(TrayAdapter::calls[2], "32x32");
    os_SetSystemScale(1);
    // Removing, then nothing left to remove; a refusing adapter.
    ASSERT_EQ(code("settrayicon", {num(-1)}), 0);
    EXPECT_EQ(TrayAdapter::calls[3], "0x0 none");
    EXPECT_EQ(code("settrayicon", {num(-1)}), ERR_WRONGUSAGE);
    // From here the adapter refuses. The refused icon does not count as set, so the removal after
    // it fails just like the one before.
    TrayAdapter::answer = 0;
    EXPECT_EQ(code("settrayicon", {num(1)}), ERR_TRAYICON);
    EXPECT_EQ(code("settrayicon", {num(-1)}), ERR_WRONGUSAGE);
}

}  // namespace
