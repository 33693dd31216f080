// The icon commands from assembled chunks: the library's table, entries made from brushes in
// their sorted order, the attributes of icons, entries and images, and every refusal leaving the
// icon as it was.
#include "icon_fixture.h"

#include <cstring>
#include <set>

#include "plugins/plug_api.h"

using namespace icontest;

namespace {

// The entries of an icon as (width, height, depth, standard, has a selected image).
std::vector<std::vector<int>> shape(const IconNode *icon)
{
    // The rows follow the entry list from its head, so comparing two shapes checks the order of
    // the entries as well as what they hold. Pixels are not part of a row.
    std::vector<std::vector<int>> v;
    for (const IconEntry *e = icon->entries; e; e = e->next)
        v.push_back({e->width, e->height, int(e->normal.depth), int(e->standard), e->selected.data ? 1 : 0});
    return v;
}

}  // namespace

TEST_F(IconLib, RegistersItsTwelveCommandsAndTwentyConstants)
{
    // SetUp runs the library initialisers with the globals table on the stack, so each command has
    // to be found as a function under its lower-case name there.
    const std::set<std::string> commands = {
        "createicon",  "addiconimage",      "removeiconimage", "setstandardiconimage", "freeicon",   "geticonproperties",
        "seticonproperties", "setwbicon", "changeapplicationicon", "saveicon", "loadicon",  "settrayicon"};
    for (const std::string &c : commands) {
        vm_PushCString(L, c.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << c;
        vm_SetTop(L, 0);
    }
    int n = 0;
    for (const ConstantRow *r = icon_GetConstants(); r->name; ++r)
        ++n;
    // The count and the lookups below work together: twenty different names are each found in a
    // table of twenty rows, so an added constant fails here and a renamed one fails in the loop.
    EXPECT_EQ(n, 20);
    const struct {
        const char *name;
        double value;
    } table[] = {
        {"ICON", 59},          {"ATTRWIDTH", 0},       {"ATTRHEIGHT", 1},           {"ATTRNUMFRAMES", 11},
        {"ATTRDEPTH", 103},    {"ATTRPALETTE", 104},   {"ATTRTRANSPARENTPEN", 105}, {"ATTRSTANDARD", 99},
        {"ATTRNUMENTRIES", 98}, {"ATTRLOADER", 91},    {"ATTRFORMAT", 19},          {"ICNFMT_MARIVELLE", 0},
        {"AMIGAICON_NONE", 0}, {"AMIGAICON_DISK", 1},  {"AMIGAICON_DRAWER", 2},     {"AMIGAICON_TOOL", 3},
        {"AMIGAICON_PROJECT", 4}, {"AMIGAICON_GARBAGE", 5}, {"AMIGAICON_DEVICE", 6}, {"AMIGAICON_KICKSTART", 7},
    };
    for (const auto &row : table) {
        const ConstantRow *r = icon_GetConstants();
        // The search ends at the match or at the closing row, whose name is null. The assertion
        // after it therefore has to come before the row's number is trusted.
        while (r->name && std::strcmp(r->name, row.name) != 0)
            ++r;
        ASSERT_NE(r->name, nullptr) << row.name;
        EXPECT_EQ(r->number, row.value) << row.name;
    }
    // The type is known to the object registry under its name.
    bool found = false;
    for (const ObjectTypeRecord *t = obj_GetTypeRegistry(); t; t = t->next)
        found |= t->typeId == OBJ_ICON && std::strcmp(t->name, "Icons") == 0;
    EXPECT_TRUE(found);
}

TEST_F(IconLib, CreateAndLoadNeedAppletVersionEight)
{
    // The brush exists from the start, so the applet version is the only thing that differs
    // between the refused createicon and the accepted one.
    brush(1, 8, 8);
    // VersionCheck compares against this number: with 7, a command asking for version 8 gets 0
    // back and raises the error. The number is static and outlives the test, which is why SetUp
    // sets it to 8 again.
    AppletMajor() = 7;
    EXPECT_EQ(raised("createicon", {num(1), entries({Fields{{"image", 1.0}}})}), ERR_OLDAPPLET);
    // The file need not exist, since the version error has to come before any error about opening
    // it.
    EXPECT_EQ(raised("loadicon", {num(1), str("x.png")}), ERR_OLDAPPLET);
    EXPECT_EQ(find(1), nullptr);
    AppletMajor() = 8;
    EXPECT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}})}), 0);
    EXPECT_NE(find(1), nullptr);
}

TEST_F(IconLib, CreateIconSortsEntriesAndMarksTheStandardOne)
{
    brush(1, 32, 32);
    brush(2, 16, 16);
    // The wider image is given first and the standard mark sits on the second, so the expected
    // shape shows both that the entries were reordered and that the mark moved with its own entry.
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}, Fields{{"image", 2.0}, {"standard", 1.0}}})}),
              0);
    IconNode *icon = find(1);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(shape(icon), (std::vector<std::vector<int>>{{16, 16, 32, 1, 0}, {32, 32, 32, 0, 0}}));
    // The attribute gives the position of the standard entry in sorted order, counted from 1. The
    // 16-wide entry was second in the list but is now first, hence 1 and not 2.
    EXPECT_EQ(attr(1, ICONATTR_STANDARD), 1);
    EXPECT_EQ(attr(1, ICONATTR_NUMENTRIES), 2);
    EXPECT_EQ(attr(1, ICONATTR_WIDTH, {num(1)}), 16);
    EXPECT_EQ(attr(1, ICONATTR_HEIGHT, {num(2)}), 32);
    vm_SetTop(L, 0);
    const Ran format = run("getattribute", {num(OBJ_ICON), num(1), num(ICONATTR_FORMAT)});
    EXPECT_EQ(format.code, 0);
    // The pixels are the brush's, alpha included.
    const auto *words = static_cast<const uint32_t *>(icon->entries->normal.data);
    EXPECT_EQ(words[0], 0xFF100000u);
    // A 16 x 16 image has 256 words, so index 255 is the last pixel: 0x100000 + 255 = 0x1000FF,
    // with 0xFF as its alpha.
    EXPECT_EQ(words[255], 0xFF1000FFu);
    EXPECT_EQ(std::string(icon->formatName), "Marivelle Icon");
    // A Nil id gives the new icon's handle.
    const Ran made = run("createicon", {nil(), entries({Fields{{"image", 2.0}}})});
    EXPECT_EQ(made.code, 0);
    ASSERT_NE(made.handle, nullptr);
    // An automatic object is looked up by its handle: the numeric id is 0 and the pointer
    // identifies it.
    const ObjectId auto_{0, made.handle};
    IconNode *automatic = nullptr;
    EXPECT_EQ(icon_FindIcon(&auto_, &automatic), 0);
}

TEST_F(IconLib, AddIconImageReportsTheSortedPosition)
{
    brush(1, 32, 32);
    brush(2, 16, 16);
    brush(3, 48, 48);
    brush(4, 24, 24);
    penBrush(5, 24, 24, 4, -1);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}})}), 0);
    // The steps build on each other, so their order matters. Starting from width 32, adding 16
    // gives position 1 (16, 32), 48 gives 3 (16, 32, 48), 24 gives 2 (16, 24, 32, 48), and the
    // 4-bit 24 gives 2 again because it goes before the 32-bit one.
    const struct {
        double brush;
        double position;
    } steps[] = {{2, 1}, {3, 3}, {4, 2}, {5, 2}};
    for (const auto &s : steps) {
        const Ran r = run("addiconimage", {num(1), table({{"image", s.brush}})});
        EXPECT_EQ(r.code, 0) << s.brush;
        EXPECT_EQ(r.value, s.position) << s.brush;
    }
    // Equally wide entries go by depth: the 4-bit one before the 32-bit one.
    EXPECT_EQ(shape(find(1)), (std::vector<std::vector<int>>{
                                  {16, 16, 32, 0, 0}, {24, 24, 4, 0, 0}, {24, 24, 32, 0, 0}, {32, 32, 32, 0, 0},
                                  {48, 48, 32, 0, 0}}));
}

TEST_F(IconLib, AttributesOfEntriesAndImages)
{
    brush(1, 16, 16);
    brush(2, 16, 16, 0x200000);
    penBrush(3, 8, 8, 2, 3);
    ASSERT_EQ(code("createicon",
                   {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}}, Fields{{"image", 3.0}}})}),
              0);
    // The pen entry (8 wide) comes first.
    EXPECT_EQ(attr(1, ICONATTR_NUMFRAMES, {num(1)}), 1);
    // The count covers the normal image and, where there is one, the selected image, so an entry
    // has one or two frames.
    EXPECT_EQ(attr(1, ICONATTR_NUMFRAMES, {num(2)}), 2);
    EXPECT_EQ(attr(1, ICONATTR_DEPTH, {num(1)}), 2);
    // The arguments after the attribute are the entry, counted from 1, and then the image: 1 asks
    // for the selected one, and leaving it out gives the normal one.
    EXPECT_EQ(attr(1, ICONATTR_DEPTH, {num(2), num(1)}), 32);
    EXPECT_EQ(attr(1, ICONATTR_TRANSPARENTPEN, {num(1)}), 3);
    // This is 2^32 - 1, which is how the -1 that argbBrush passes as transparent pen looks when
    // read as an unsigned 32-bit number.
    EXPECT_EQ(attr(1, ICONATTR_TRANSPARENTPEN, {num(2)}), 4294967295.0);
    EXPECT_EQ(attr(1, ICONATTR_STANDARD), 0);
    // The palette of a pen image: its 2^depth colours from index 0; none for a 32-bit image.
    Ran pal = run("getattribute", {num(OBJ_ICON), num(1), num(ICONATTR_PALETTE), num(1)}, true);
    ASSERT_EQ(pal.code, 0);
    ASSERT_TRUE(pal.table);
    // The length counts from index 1 and does not see index 0, so the four colours of a 2-bit
    // image give 3.
    EXPECT_EQ(aux_GetN(L, -1), 3) << "indices 1 to 3 follow index 0";
    vm_PushNumber(L, 3);
    vm_GetTable(L, -2);
    EXPECT_EQ(vm_ToNumber(L, -1), double(3 * 0x010203));
    // The colour fetched before is still on the stack, so with the new key pushed the table is one
    // slot deeper: -3 here, where it was -2 for the first lookup.
    vm_PushNumber(L, 4);
    vm_GetTable(L, -3);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);
    pal = run("getattribute", {num(OBJ_ICON), num(1), num(ICONATTR_PALETTE), num(2), num(1)}, true);
    // A 32-bit image still gives a table, only one without a colour at index 0. A script can index
    // the result without testing for Nil first.
    ASSERT_TRUE(pal.table);
    vm_PushNumber(L, 0);
    vm_GetTable(L, -2);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);
    // The loader of an icon made here.
    vm_SetTop(L, 0);
    // run() keeps only numbers, handles and tables, so a string result has to be read from the
    // stack directly: the code is in slot 1 and the loader's name in slot 2.
    ASSERT_EQ(mvtest::RunListing(L, listingOf("getattribute", {num(OBJ_ICON), num(1), num(ICONATTR_LOADER)},
                                              "callcode")),
              0);
    EXPECT_STREQ(vm_ToString(L, 2), "inbuilt");
    vm_SetTop(L, 0);

    const struct {
        const char *what;
        std::vector<Arg> args;
        int32_t code;
    } refusals[] = {
        {"a missing selected image", {num(ICONATTR_DEPTH), num(1), num(1)}, ERR_WRONGUSAGE},
        {"an entry past the end", {num(ICONATTR_WIDTH), num(3)}, ERR_ICONENTRY},
        {"entry 0", {num(ICONATTR_HEIGHT), num(0)}, ERR_ICONENTRY},
        {"another attribute", {num(ICONATTR_FORMAT + 1)}, ERR_UNKNOWNATTR},
    };
    for (const auto &r : refusals) {
        // Each row starts at the attribute; the object type and the icon id are the same for all
        // rows and are put in front here.
        std::vector<Arg> args{num(OBJ_ICON), num(1)};
        args.insert(args.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(code("getattribute", args), r.code) << r.what;
    }
    EXPECT_EQ(code("getattribute", {num(OBJ_ICON), num(9), num(ICONATTR_NUMENTRIES)}), ERR_FINDICON);
}

TEST_F(IconLib, RefusalsLeaveTheIconAsItWas)
{
    // The brushes are chosen so that one property decides each refusal: 2 matches 1 in size and
    // depth, 3 differs from 1 in depth alone, 6 differs in size from 4, and 7 has the size of 4
    // but is a vector brush.
    brush(1, 16, 16);
    brush(2, 16, 16, 0x300000);
    penBrush(3, 16, 16, 8, -1);
    brush(4, 32, 32);
    vectorBrush(5, 24, 24);
    brush(6, 16, 8);
    vectorBrush(7, 32, 32);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"standard", 1.0}}})}), 0);
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"image", 5.0}}})}), 0);
    // Another depth of the same size is a new entry.
    ASSERT_EQ(code("addiconimage", {num(1), table({{"image", 3.0}})}), 0);
    const auto before = shape(find(1));

    const struct {
        const char *what;
        int32_t icon;
        Fields entry;
        int32_t code;
        // A null message means that only the code is compared, not the text.
        const char *message;
    } refusals[] = {
        {"the same size and depth", 1, {{"image", 2.0}}, ERR_ICONSIZE, nullptr},
        {"a second standard entry", 1, {{"image", 4.0}, {"standard", 1.0}}, ERR_ICONSTANDARD, nullptr},
        {"a vector brush after a raster entry", 1, {{"image", 5.0}}, ERR_ICONVECTOR, nullptr},
        {"a raster brush after a vector entry", 2, {{"image", 4.0}}, ERR_ICONVECTOR, nullptr},
        {"a selected image of another size", 1, {{"image", 4.0}, {"selimage", 6.0}}, ERR_ICONPARMS, nullptr},
        {"a selected image of another kind", 1, {{"image", 4.0}, {"selimage", 7.0}}, ERR_ICONPARMS, nullptr},
        {"no image", 1, {{"selimage", 4.0}}, ERR_MISSINGFIELD, "Table field \"Image\" must be specified!"},
        {"another type", 1, {{"image", 4.0}, {"type", 7.0}}, ERR_WRONGUSAGE, nullptr},
        {"a missing brush", 1, {{"image", 77.0}}, ERR_FINDBRUSH, nullptr},
    };
    for (const auto &r : refusals) {
        // The shape is taken anew for each row because the rows address two icons, one with raster
        // entries and one with a single vector entry.
        const auto was = shape(find(r.icon));
        EXPECT_EQ(code("addiconimage", {num(r.icon), table(r.entry)}), r.code) << r.what;
        EXPECT_EQ(shape(find(r.icon)), was) << r.what;
        if (r.message) {
            char text[512];
            // The text is fetched straight after the refused command, because it includes the
            // field name belonging to that error. The message writes the field as "Image" although
            // the script's key is lower case.
            err_GetErrorText(r.code, text, sizeof text);
            EXPECT_STREQ(text, r.message);
        }
    }
    // CreateIcon refuses an element that is no table, and an empty list; the entries it made
    // before are freed (the sanitizer sees to that).
    EXPECT_EQ(code("createicon", {num(3), entries({Fields{{"image", 4.0}}, 5.0})}), ERR_TABLEORNIL);
    EXPECT_EQ(code("createicon", {num(3), entries({})}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("createicon", {num(3), entries({Fields{{"image", 4.0}}, Fields{{"image", 4.0}}})}), ERR_ICONSIZE);
    // None of the three failed calls may leave an icon behind under the id, not even one holding
    // the entries accepted before the failure.
    EXPECT_EQ(find(3), nullptr);
    // The only entry stays; entries out of range.
    EXPECT_EQ(code("removeiconimage", {num(2), num(1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("removeiconimage", {num(1), num(3)}), ERR_ICONENTRY);
    // Here 0 is out of range like any other wrong position, while setstandardiconimage accepts 0
    // as "no standard entry".
    EXPECT_EQ(code("removeiconimage", {num(1), num(0)}), ERR_ICONENTRY);
    EXPECT_EQ(code("setstandardiconimage", {num(1), num(3)}), ERR_ICONENTRY);
    EXPECT_EQ(shape(find(1)), before);
    // Icon 1 exists, so the refusal is about the feature and not about a missing icon.
    EXPECT_EQ(code("setwbicon", {num(1)}), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(code("changeapplicationicon", {num(1)}), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(code("freeicon", {num(9)}), ERR_FINDICON);
    EXPECT_EQ(code("addiconimage", {num(9), table({{"image", 4.0}})}), ERR_FINDICON);
}

TEST_F(IconLib, StandardMarksAndRemovingEntries)
{
    brush(1, 16, 16);
    brush(2, 32, 32);
    brush(3, 48, 48);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}, Fields{{"image", 2.0}, {"standard", 1.0}},
                                                  Fields{{"image", 3.0}}})}),
              0);
    EXPECT_EQ(attr(1, ICONATTR_STANDARD), 2);
    // The mark moves in one call: entry 2 loses it without being cleared first. This differs from
    // addiconimage, which refuses a second standard entry.
    ASSERT_EQ(code("setstandardiconimage", {num(1), num(3)}), 0);
    EXPECT_EQ(attr(1, ICONATTR_STANDARD), 3);
    ASSERT_EQ(code("setstandardiconimage", {num(1), num(0)}), 0);
    EXPECT_EQ(attr(1, ICONATTR_STANDARD), 0);
    ASSERT_EQ(code("removeiconimage", {num(1), num(2)}), 0);
    EXPECT_EQ(shape(find(1)), (std::vector<std::vector<int>>{{16, 16, 32, 0, 0}, {48, 48, 32, 0, 0}}));
    ASSERT_EQ(code("freeicon", {num(1)}), 0);
    EXPECT_EQ(find(1), nullptr);
    // A numeric id replaces the icon of that id.
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}})}), 0);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 2.0}}})}), 0);
    // One entry of width 32 shows that the second createicon replaced the icon; merging would have
    // kept the 16-wide entry as well. The object count then shows that the old icon left the list.
    EXPECT_EQ(shape(find(1)), (std::vector<std::vector<int>>{{32, 32, 32, 0, 0}}));
    EXPECT_EQ(obj_CountObjects(OBJ_ICON), 1);
}

TEST_F(IconLib, PenAndVectorEntriesKeepWhatTheBrushHas)
{
    penBrush(1, 4, 2, 3, 5);
    vectorBrush(2, 20, 10);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}})}), 0);
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"image", 2.0}}})}), 0);
    const IconEntry *pens = find(1)->entries;
    EXPECT_EQ(pens->normal.depth, 3u);
    EXPECT_EQ(pens->normal.transparentColour, 5);
    const auto *bytes = static_cast<const uint8_t *>(pens->normal.data);
    // Pens take one byte each whatever the depth, with no padding between rows here: 4 x 2 pixels
    // are 8 bytes, and at depth 3 the pens run from 0 to 7.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(pens->normal.palette[7], 7u * 0x010203u);
    const IconEntry *vector = find(2)->entries;
    EXPECT_EQ(vector->kind, uint32_t(ICONENTRY_VECTOR));
    EXPECT_EQ(vector->standard, 1u) << "a vector entry is the standard one";
    // It holds a reference of the brush's picture: the brush goes, the picture stays.
    const BrushNode *b = nullptr;
    for (ObjectNode *n = *brush_ListHead(); n; n = n->next)
        if (n->id == 2)
            b = reinterpret_cast<const BrushNode *>(n);
    ASSERT_NE(b, nullptr);
    // For a vector entry the data pointer is the picture handle itself, not pixels. The count of 2
    // below is one reference for the brush and one for the entry.
    EXPECT_EQ(vector->normal.data, b->image);
    EXPECT_EQ(b->image->refCount, 2);
}

TEST_F(IconLib, ImagesLentToOtherLibraries)
{
    brush(1, 4, 4, 0x400000);
    brush(2, 4, 4, 0x500000);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}, {"standard", 1.0}}})}),
              0);
    const ObjectId id{1, nullptr};
    const IconImage *image = nullptr;
    ASSERT_EQ(icon_GetIconImage(L, &id, 1, 1, &image), 0);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->depth, 32u);
    // The standard mark belongs to the entry, so it is reported for the selected image too.
    EXPECT_EQ(image->flags, uint32_t(ICONIMG_STANDARD | ICONIMG_SELECTED));
    // Pixel 5 of brush 2 is 0x500000 + 5. The normal image would give 0xFF400005, so the word
    // shows which of the two was lent.
    EXPECT_EQ(static_cast<const uint32_t *>(image->pixels)[5], 0xFF500005u);
    EXPECT_EQ(icon_GetIconImage(L, &id, 2, 0, &image), ERR_ICONENTRY);
    const ObjectId missing{4, nullptr};
    EXPECT_EQ(icon_GetIconImage(L, &missing, 1, 0, &image), ERR_FINDICON);
    // With id 0 the pointer is taken as a handle. The address of a local variable was never an
    // icon's handle, and this case has its own error code, different from that of an unknown
    // number.
    const ObjectId automatic{0, &image};
    EXPECT_EQ(icon_GetIconImage(L, &automatic, 1, 0, &image), ERR_FINDARRAY);
}

TEST_F(IconLib, PluginImageListsCopyEveryImage)
{
    brush(1, 2, 2, 0x600000);
    brush(2, 2, 2, 0x700000);
    penBrush(3, 4, 4, 1, -1);
    // One pixel with alpha 0x80 among nine is enough for the image to lose the opaque flag in the
    // list below.
    std::vector<uint32_t> halfClear = {0x80112233u, 0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                       0xFF000000u, 0xFF000000u, 0xFF000000u};
    argbBrush(4, 3, 3, halfClear);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}}, Fields{{"image", 3.0}},
                                                  Fields{{"image", 4.0}, {"standard", 1.0}}})}),
              0);
    IconNode *icon = find(1);
    IconImageNode *list = icon_EntriesToImageList(icon, 1);
    std::vector<std::vector<uint32_t>> seen;
    for (const IconImageNode *n = list; n; n = n->next)
        seen.push_back({uint32_t(n->image.width), n->image.depth, n->image.flags, n->reserved == 0 ? 1u : 0u});
    const uint32_t own = ICONIMG_OWNSEXTRA, opaque = ICONIMG_OPAQUE;
    // Three entries give four images: widths in sorted order, with a selected image directly after
    // its normal one. The 1-bit image counts as opaque because its brush has no transparent pen.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{2, 32, own | opaque, 1},
                                                        {2, 32, own | opaque | ICONIMG_SELECTED, 1},
                                                        {3, 32, own | ICONIMG_STANDARD, 1},
                                                        {4, 1, own | opaque, 1}}));
    EXPECT_NE(list->image.pixels, icon->entries->normal.data) << "a copy";
    icon_FreeImageList(list);
    // Without pens the pen entry is left out.
    list = icon_EntriesToImageList(icon, 0);
    int n = 0;
    for (const IconImageNode *i = list; i; i = i->next)
        ++n;
    // Of the four images only the 1-bit one goes: the two of the 2-wide entry and the 3-wide one
    // remain.
    EXPECT_EQ(n, 3);
    icon_FreeImageList(list);
}

TEST_F(IconLib, ConvertToBrushTakesAnEntrysImage)
{
    brush(1, 4, 2, 0x400000);
    brush(2, 4, 2, 0x500000);
    penBrush(3, 2, 2, 2, 1);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}}, Fields{{"image", 3.0}}})}),
              0);
    // Entry 2 (the 4-wide one), its selected image: the words come back through the brush.
    ASSERT_EQ(code("converttobrush", {num(OBJ_ICON), num(1), num(7), num(2), num(1)}), 0);
    const ObjectId seven{7, nullptr};
    BrushNode *b = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &seven, &b, 0), 0);
    uint32_t *argb = gfx_BitmapSetToARGB(b->bitmaps.pixels, 0, 0, 4, 2, b->bitmaps.mask, b->bitmaps.alpha, nullptr,
                                         nullptr, -1, -1, 0);
    ASSERT_NE(argb, nullptr);
    // Brush 2 counts up from 0x500000, so these words can only come from the selected image, and
    // their order shows that the rows survived the way through the bitmaps.
    EXPECT_EQ(std::vector<uint32_t>(argb, argb + 8), (std::vector<uint32_t>{0xFF500000, 0xFF500001, 0xFF500002,
                                                                           0xFF500003, 0xFF500004, 0xFF500005,
                                                                           0xFF500006, 0xFF500007}));
    os_Free(argb);
    // The pen entry becomes a palette brush with its transparent pen.
    ASSERT_EQ(code("converttobrush", {num(OBJ_ICON), num(1), num(8), num(1)}), 0);
    const ObjectId eight{8, nullptr};
    ASSERT_EQ(brush_FindBrush(L, &eight, &b, 0), 0);
    EXPECT_EQ(b->depth, 2);
    EXPECT_EQ(b->transparentColor, 1);
    // A missing selected image and an entry out of range.
    EXPECT_EQ(code("converttobrush", {num(OBJ_ICON), num(1), num(9), num(1), num(1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("converttobrush", {num(OBJ_ICON), num(1), num(9), num(3)}), ERR_ICONENTRY);
}
