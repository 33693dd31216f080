// The graphics, requester and font tables as a plug-in reaches them: the slots are called through
// the directory and their answers set against the engine's own functions, a linked display, a
// requester adapter plug-in that answers from a file, and fontconfig's fc-match and FreeType.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/requester/req.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/transform/gfx_scale.h"
#include "image/brush/brush.h"
#include "image/brush/brush_plugin.h"
#include "display/disp_satellite.h"
#include "image/icon.h"
#include "image/img.h"
#include "plugins/plug_api.h"
#include "plugins/plug_fixture.h"
#include "support/test_support.h"
#include "text/font_catalogue.h"
#include "vm/aux/aux_args_conv.h"

namespace {

using plugtest::PluginHost;

// The slot comes back as a generic function pointer. The caller must cast it to the function's
// real signature, since nothing checks the cast.
PluginSlot Slot(uint32_t table, uint32_t slot)
{
    return MVP_SLOT(plug_GetApi(), table, slot);
}

// Compares addresses, not behaviour: these slots must hold the engine's functions themselves, so
// putting a wrapper into one of them fails here even if it works alike. Slots 20 and 35 are tested
// by calling them below.
TEST(PluginGfxTable, ImageBrushIconAndDisplaySlotsAreTheirOwnersOperations)
{
    const std::vector<std::pair<uint32_t, PluginSlot>> rows{
        {0, reinterpret_cast<PluginSlot>(&img_ProbeBuiltinImage)},
        {1, reinterpret_cast<PluginSlot>(&img_LoadImagePixels)},
        {2, reinterpret_cast<PluginSlot>(&img_GetPixels)},
        {3, reinterpret_cast<PluginSlot>(&img_Release)},
        {4, reinterpret_cast<PluginSlot>(&brush_LockBrushForPlugin)},
        {5, reinterpret_cast<PluginSlot>(&brush_UnlockBrushForPlugin)},
        {6, reinterpret_cast<PluginSlot>(&brush_GetBrushPixelsCopy)},
        {12, reinterpret_cast<PluginSlot>(&brush_CreateBrushFromPlugin)},
        {14, reinterpret_cast<PluginSlot>(&icon_CollectApplicationIcons)},
        {15, reinterpret_cast<PluginSlot>(&icon_FreeImageList)},
        {18, reinterpret_cast<PluginSlot>(&disp_QueryDisplayTags)},
        {30, reinterpret_cast<PluginSlot>(&brush_GetHardwareBitmap)},
        {32, reinterpret_cast<PluginSlot>(&icon_GetIconImagesForPlugin)},
        {33, reinterpret_cast<PluginSlot>(&icon_GetScaledIconImage)},
        {34, reinterpret_cast<PluginSlot>(&icon_FreeIconImage)},
    };
    for (const auto &[slot, fn] : rows)
        EXPECT_EQ(Slot(PLUGTABLE_GFX, slot), fn) << "slot " << slot;
}

// Slot 20 in both directions over a display linked into the list, then with the display gone.
TEST(PluginGfxTable, DisplayIdentifiersAndAdapterHandlesMapBothWays)
{
    using HandleFn = uintptr_t (*)(ObjectId *, uintptr_t);
    // With 0 as second argument the slot looks up the display by its ObjectId and returns its
    // platform handle. With a handle it searches the other way, fills in the ObjectId and returns
    // the handle. 0 means not found in both directions.
    const auto handle = reinterpret_cast<HandleFn>(Slot(PLUGTABLE_GFX, 20));
    ASSERT_EQ(disp_StartList(), 0);
    ObjectId missing{9, nullptr};
    EXPECT_EQ(handle(&missing, 0), 0u);

    const ObjectId id{7, nullptr};
    DisplayRecord *d = disp_NewDisplayRecord(&id);
    ASSERT_NE(d, nullptr);
    // A made-up number: the lookup just compares it, and no window has to exist for it.
    d->input.platformHandle = 0x5A7E0;
    disp_LinkDisplay(d);
    ObjectId asked{7, nullptr};
    EXPECT_EQ(handle(&asked, 0), 0x5A7E0u);
    // Starts with a wrong id and a non-null handle, so the checks below prove that both fields
    // were overwritten.
    ObjectId found{0, reinterpret_cast<void *>(1)};
    EXPECT_EQ(handle(&found, 0x5A7E0), 0x5A7E0u);
    EXPECT_EQ(found.id, 7);
    EXPECT_EQ(found.handle, nullptr);
    // A handle that no display has must leave the caller's ObjectId as it was.
    ObjectId untouched{3, nullptr};
    EXPECT_EQ(handle(&untouched, 0xBAD), 0u);
    EXPECT_EQ(untouched.id, 3);
    EXPECT_EQ(handle(&missing, 0), 0u);

    *disp_DisplayListHead() = nullptr;
    d->input.platformHandle = 0;  // no window of the back end's behind it
    // The record was taken off the list first, so the list holds no pointer to freed memory. Its
    // contents go before the record, because they are reached through it.
    disp_FreeDisplayContents(nullptr, d, 1);
    os_Free(d);
    // The same identifier gave 0x5A7E0 while the display was linked.
    EXPECT_EQ(handle(&asked, 0), 0u);
}

// Slot 35 against the engine's scaler over a table of formats, rectangles and smoothing.
TEST(PluginGfxTable, ScalingIsTheEnginesPixelBufferScaler)
{
    using ScaleFn = int32_t (*)(const void *, const PluginScaleRequest *, void *, uint32_t);
    // The slot returns 1 when it has scaled and 0 when the request or the destination is null.
    const auto scale = reinterpret_cast<ScaleFn>(Slot(PLUGTABLE_GFX, 35));
    // The format stands beside the request; the loop writes it into its own copy of r before the
    // call.
    struct Case {
        int32_t format;
        PluginScaleRequest r;
        uint32_t flags;
    };
    const std::vector<Case> cases{
        {PIXFMT_ARGB32, {0, 0, 16, 12, 0, 0, 40, 30, 16, 40, 0}, 0},
        {PIXFMT_ARGB32, {0, 0, 16, 12, 0, 0, 40, 30, 16, 40, 0}, 1},
        {PIXFMT_NATIVE, {4, 2, 8, 8, 3, 1, 5, 7, 16, 12, 0}, 1},   // a part into a part, shrunk
        {PIXFMT_BGRA32, {2, 3, 10, 6, 0, 0, 10, 6, 16, 10, 0}, 0},  // same size
        {PIXFMT_PLANE8, {0, 0, 16, 12, 0, 0, 7, 33, 16, 9, 0}, 0},  // a plane of bytes
    };
    // Large enough for the lowest row that a case reads: row 12 at most, with 16 pixels to a row.
    std::vector<uint32_t> source(16 * 12);
    // The multiplier is odd, so the 192 pixels all differ modulo 2^32 and one fetched from the
    // wrong place changes the result. Pixel 0 is 0x80000000, pixel 1 is 0x1E3779B1.
    for (size_t i = 0; i < source.size(); i++)
        source[i] = 0x80000000u ^ uint32_t(i * 2654435761u);
    for (size_t n = 0; n < cases.size(); n++) {
        SCOPED_TRACE(n);
        PluginScaleRequest r = cases[n].r;
        r.format = cases[n].format;
        // Counts the rows above the destination rectangle too. The third case has 12 * (1 + 7) =
        // 96 words. For the plane of bytes this is more than needed, as a word is reserved for
        // each byte.
        const size_t words = size_t(r.destinationPerRow) * size_t(r.dy + r.destinationHeight);
        // Both buffers start with the same pattern, so a write outside the destination rectangle
        // by one of the two calls shows up in the comparison.
        std::vector<uint32_t> viaSlot(words, 0x11111111u), direct(words, 0x11111111u);
        EXPECT_EQ(scale(source.data(), &r, viaSlot.data(), cases[n].flags), 1);
        // The slot is given the whole flags word, the scaler bit 0 of it, which turns smoothing
        // on.
        ASSERT_NE(gfx_ScalePixelBuffer(source.data(), int32_t(r.sx), int32_t(r.sy), int32_t(r.sourceWidth),
                                       int32_t(r.sourceHeight), direct.data(), int32_t(r.dx), int32_t(r.dy),
                                       int32_t(r.destinationWidth), int32_t(r.destinationHeight),
                                       int32_t(r.sourcePerRow), int32_t(r.destinationPerRow), int32_t(r.format),
                                       cases[n].flags & 1),
                  nullptr);
        EXPECT_EQ(viaSlot, direct);
    }
    PluginScaleRequest r = cases[0].r;
    EXPECT_EQ(scale(source.data(), &r, nullptr, 0), 0);
    EXPECT_EQ(scale(source.data(), nullptr, source.data(), 0), 0);
}

// ---- The requester table through a requester adapter that answers from a file ----

class RequesterTable : public PluginHost {
protected:
    // Brings the adapter plug-in into place and proves that it is the installed one before a test
    // asks it anything.
    void SetUp() override
    {
        PluginHost::SetUp();
        answers_ = (dir_ / "answers.txt").string();
        setenv("MVP_REQ_ANSWERS", answers_.c_str(), 1);
        // Must come before the adapter is installed: without this permission installing one fails
        // with ERR_SETADAPTER, as the last test of this fixture shows.
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(load("reqadapter", &base_), 0);
        // Calls the plug-in's own entry point as the manager would, for version 1, revision 0,
        // with neither a VM nor tags.
        auto require = reinterpret_cast<PluginRequireFn>(base_->words[PLUGWORD_REQUIREPLUGIN]);
        ASSERT_NE(require, nullptr);
        ASSERT_EQ(require(nullptr, 1, 0, 0, nullptr), 0);
        ASSERT_EQ(req_GetRequesterAdapter(), base_);
        // Drops the lines that loading and requiring left behind, so a test compares its own lines
        // alone.
        reports();
    }

    void TearDown() override
    {
        // Forgets the adapter while its plug-in is still there; otherwise the requester code would
        // keep a pointer to base_ past the host's teardown.
        req_ForgetAdapter();
        plr_SetCanInstallAdapter(0);
        unsetenv("MVP_REQ_ANSWERS");
        PluginHost::TearDown();
    }

    // Writes the three answers as lines in a fixed order: button, file, path. A file or path of
    // "-" is a request without a choice, for which the slots return 0.
    void Answer(const std::string &button, const std::string &file, const std::string &path)
    {
        mvtest::writeFile(answers_, button + "\n" + file + "\n" + path + "\n");
    }

    using AskFn = int32_t (*)(const char *, char *, int32_t);
    // Member initialisers run before SetUp, so the API directory has to be usable before the host
    // fixture is set up. The last argument is the buffer's size, with room for the NUL.
    AskFn file_ = reinterpret_cast<AskFn>(Slot(PLUGTABLE_REQUESTER, 1));
    AskFn path_ = reinterpret_cast<AskFn>(Slot(PLUGTABLE_REQUESTER, 2));
    std::string answers_;
    PluginBase *base_ = nullptr;
};

TEST_F(RequesterTable, MessageRequesterGivesTheChosenButton)
{
    using MessageFn = int32_t (*)(const char *, const char *, const char *);
    const auto message = reinterpret_cast<MessageFn>(Slot(PLUGTABLE_REQUESTER, 0));
    Answer("2", "-", "-");
    EXPECT_EQ(message("Question", "Go on?", "Yes|Maybe|No"), 2);
    // The button list reaches the adapter as one string with its bars; the message text is not
    // part of the report line.
    EXPECT_EQ(reports(), std::vector<std::string>{"system Question Yes|Maybe|No reqadapter"});
}

TEST_F(RequesterTable, FileRequesterJoinsFolderAndFileOrLeavesTheBuffer)
{
    char buffer[64];
    std::strcpy(buffer, "unchanged");
    Answer("0", "/home/user/pictures/cat.png", "-");
    EXPECT_EQ(file_("Open", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/home/user/pictures/cat.png");
    // The pattern "#?" filters nothing, so the adapter is handed none; the path was copied and
    // handed back.
    EXPECT_EQ(reports(), (std::vector<std::string>{"file Open (none) reqadapter", "free 0 reqadapter"}));

    // No choice at all, then two paths one byte too long: the picture's path has 27 characters and
    // needs 28 bytes, "/a/b" needs 5.
    const struct {
        const char *answer;
        int32_t size;
    } unchanged[] = {{"-", 64}, {"/home/user/pictures/cat.png", 27}, {"/a/b", 4}};
    for (const auto &c : unchanged) {
        SCOPED_TRACE(c.answer);
        // Filled afresh for each case, so that even a partly copied path would be noticed.
        std::strcpy(buffer, "unchanged");
        Answer("0", c.answer, "-");
        EXPECT_EQ(file_("Open", buffer, c.size), 0);
        EXPECT_STREQ(buffer, "unchanged");
    }
    // Exactly as long as the buffer holds with its NUL.
    Answer("0", "/a/b", "-");
    EXPECT_EQ(file_("Open", buffer, 5), 1);
    EXPECT_STREQ(buffer, "/a/b");
}

TEST_F(RequesterTable, PathRequesterCopiesThePath)
{
    char buffer[32];
    std::strcpy(buffer, "unchanged");
    Answer("0", "-", "/srv/music");
    EXPECT_EQ(path_("Folder", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/srv/music");
    EXPECT_EQ(reports(), (std::vector<std::string>{"path Folder (none) reqadapter", "free 1 reqadapter"}));
    std::strcpy(buffer, "unchanged");
    Answer("0", "-", "-");
    EXPECT_EQ(path_("Folder", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "unchanged");
    Answer("0", "-", "/srv/music");
    // "/srv/music" has 10 characters and needs 11 bytes, so it must be refused whole, not cut
    // short.
    EXPECT_EQ(path_("Folder", buffer, 10), 0);
    EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(RequesterTable, AnAdapterCannotBeInstalledOnceTheWindowIsClosed)
{
    using SetFn = int32_t (*)(PluginBase *, uint32_t);
    const auto set = reinterpret_cast<SetFn>(Slot(PLUGTABLE_REQUESTER, 3));
    // SetUp has installed the adapter. It has to go first, or the check for a null adapter below
    // could not tell a refused call from an accepted one.
    req_ForgetAdapter();
    plr_SetCanInstallAdapter(0);
    EXPECT_EQ(set(base_, 2), ERR_SETADAPTER);
    EXPECT_EQ(req_GetRequesterAdapter(), nullptr);
    PluginBase *probe = nullptr;
    ASSERT_EQ(load("apiprobe", &probe), 0);
    // With the permission back, the refusal that follows is due to the plug-in itself and not to
    // the closed window.
    plr_SetCanInstallAdapter(1);
    EXPECT_EQ(set(probe, 2), ERR_WRONGUSAGE);
}

// ---- The font table against fontconfig ----

std::string FcMatch(const std::string &pattern)
{
    int status = -1;
    // The single quotes keep a pattern with spaces together as one argument, so a pattern must not
    // contain a single quote. A failed command gives an empty string, which equals no font path.
    std::string out = mvtest::run("fc-match -f '%{file}' '" + pattern + "'", &status);
    return status == 0 ? out : "";
}

class FontTable : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Clears what a test left in the font code, such as the entry that the bitmap test adds,
        // so the next lookup does not find it.
        font_DeleteTemporaryFonts();
        font_FreeCatalogue();
    }

    using LookupFn = const char *(*)(const char *, int32_t, int32_t, const void *, int32_t *, int32_t *,
                                     uint32_t *);
    // Takes name, weight, slant and filter, then three results: offset, size and whether the file
    // is a temporary one. Null is accepted for results that are not wanted. With weight -1 the
    // name is a full font name, otherwise a family name.
    LookupFn lookup_ = reinterpret_cast<LookupFn>(Slot(PLUGTABLE_FONT, 0));
};

TEST_F(FontTable, FullNamesAndFamilyWeightSlantFindFontconfigsFiles)
{
    // The results start with values that the lookup should not give, so the checks prove that it
    // wrote them.
    int32_t offset = -1, size = -1;
    uint32_t temporary = 9;
    const char *sans = lookup_("DejaVu Sans", -1, 0, nullptr, &offset, &size, &temporary);
    ASSERT_NE(sans, nullptr);
    EXPECT_EQ(std::string(sans), FcMatch("DejaVu Sans:fullname=DejaVu Sans"));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(temporary, 0u);

    int32_t kind = 0, bold = 0, oblique = 0;
    // Takes the numbers for weight and slant from the engine's own style words; kind is required
    // by the call but not looked at.
    ASSERT_EQ(font_LookupStyleWord("Bold", &kind, &bold), 1);
    ASSERT_EQ(font_LookupStyleWord("Oblique", &kind, &oblique), 1);
    const char *boldOblique = lookup_("DejaVu Sans", bold, oblique, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(boldOblique, nullptr);
    EXPECT_EQ(std::string(boldOblique), FcMatch("DejaVu Sans:bold:oblique"));
    // fc-match would answer with the nearest installed font here, whereas the slot must find
    // nothing rather than substitute one.
    EXPECT_EQ(lookup_("No Such Font Family", -1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(FontTable, ACollectionFaceComesAsATemporaryFileOfOneFace)
{
    const std::string collection = FcMatch("WenQuanYi Micro Hei Mono");
    // fc-match names some other font when this one is not installed, so the ending decides whether
    // the test can run. The length check comes first because size() - 4 would wrap around on an
    // empty answer.
    if (collection.size() < 4 || collection.compare(collection.size() - 4, 4, ".ttc") != 0)
        GTEST_SKIP() << "no .ttc font installed (fonts-wqy-microhei)";
    uint32_t temporary = 0;
    const char *path = lookup_("WenQuanYi Micro Hei Mono", -1, 0, nullptr, nullptr, nullptr, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(temporary, 1u);
    // Keeps the path in a string of its own, since it is needed again after the temporary fonts
    // have been deleted.
    const std::string copy = path;
    FT_Library ft;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    FT_Face face;
    // Face 0 of the extracted file must be the face asked for, wherever it stood in the
    // collection.
    ASSERT_EQ(FT_New_Face(ft, copy.c_str(), 0, &face), 0);
    EXPECT_EQ(face->num_faces, 1);
    EXPECT_STREQ(face->family_name, "WenQuanYi Micro Hei Mono");
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    // A filter asks for fonts that are files of their own: the collection face is left out.
    EXPECT_EQ(lookup_("WenQuanYi Micro Hei Mono", -1, 0, &temporary, nullptr, nullptr, nullptr), nullptr);
    font_DeleteTemporaryFonts();
    EXPECT_FALSE(std::ifstream(copy).good());
}

TEST_F(FontTable, BitmapFontsNeverMatch)
{
    // An Amiga font of that name in a catalogue that holds the installed fonts as well.
    font_BuildCatalogue(FONT_CATALOGUE_LOOKUP);
    const uint8_t sizes[] = {8};
    // Asserted because a failed add would make both null answers below meaningless. They ask for
    // the entry by full name, then by family with weight and slant.
    ASSERT_EQ(font_AddCatalogueEntry("Pixelfont", "", "/tmp/fonts/pixelfont.font", 0, 0, 0, 1, sizes, 1), 1);
    EXPECT_EQ(lookup_("Pixelfont", -1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(lookup_("Pixelfont", FONTWEIGHT_NORMAL, FONTSLANT_ROMAN, nullptr, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
