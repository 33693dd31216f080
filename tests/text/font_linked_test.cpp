// Fonts linked into an applet ("::font:" records of the linked-files section): the header that
// says what the font is, and a bitmap font whose size file lies elsewhere in the applet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/applet/apl_fixture.h"
#include "core/applet/apl_linked.h"
#include "support/test_support.h"
#include "text/amiga_font.h"
#include "text/font.h"
#include "vm/err/err.h"
#include "vm/vm_const.h"
#include "vm/err/err_codes.h"

using namespace apltest;

namespace {

class LinkedFonts : public AppletTest {
protected:
    Bytes sizeFile;

    void SetUp() override
    {
        AppletTest::SetUp();
        mvtest::TempDir fixtures;
        ASSERT_EQ(std::system(("python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + fixtures.path).c_str()),
                  0);
        const std::string bytes = mvtest::readFile(fixtures / "fonts/fixed/7");
        ASSERT_FALSE(bytes.empty());
        sizeFile.assign(bytes.begin(), bytes.end());
        ASSERT_EQ(font_Init(nullptr), 0);
    }
    void TearDown() override
    {
        font_FreeAll();
        AppletTest::TearDown();
    }

    // A contents file with one entry for size 7 that points at the applet's bytes.
    static Bytes Contents(const std::string &entry)
    {
        Bytes c;
        PutU16(c, 0x0F00);
        PutU16(c, 1);
        Bytes name(entry.begin(), entry.end());
        name.resize(256, 0);
        c.insert(c.end(), name.begin(), name.end());
        PutU16(c, 7);
        PutU16(c, 0);
        return c;
    }

    static void Inline(Bytes &section, const std::string &name, const Bytes &data)
    {
        PutStr(section, name);
        PutU32(section, uint32_t(data.size()));
        section.insert(section.end(), data.begin(), data.end());
    }

    // The header of a linked font, then the font.
    static Bytes Linked(uint32_t flags, const Bytes &font, int32_t blockLength = -1, uint32_t blockBytes = 0)
    {
        Bytes d;
        PutU32(d, flags);
        if (blockLength >= 0) {
            PutU32(d, uint32_t(blockLength));
            d.resize(d.size() + blockBytes, 0xEE);
        }
        d.insert(d.end(), font.begin(), font.end());
        return d;
    }

    // Writes and loads the applet whose font records all use the entry; the size file's data is
    // the record "sizefile".
    int32_t LoadFonts(const std::string &entry)
    {
        const Bytes contents = Contents(entry);
        Bytes d;
        PutU32(d, 7);
        PutU32(d, 0);
        Inline(d, "sizefile", sizeFile);
        Inline(d, "::font:bitmap", Linked(0, contents));
        Inline(d, "::font:outline", Linked(2, contents));
        Inline(d, "::font:blockedbitmap", Linked(4, contents));
        Inline(d, "::font:blocked", Linked(6, contents, 5, 5));
        Inline(d, "::font:cut", Linked(6, contents, 100000, 3));
        Inline(d, "::font:short", Bytes{0, 0});
        mvasm::AppletOptions o;
        o.sections = {Sec(26, d)};
        return Load(mvasm::WriteApplet(Chunk(), o));
    }

    int32_t OpenLinked(const char *name, FontHandle **font)
    {
        vm_SetRegistryPointer(L, "applet", settings);
        uint32_t isFont = 0;
        const char *resolved = apl_ResolveLinkedFile(L, name, 1, &isFont);
        EXPECT_EQ(isFont, 1u) << name;
        std::string copy = resolved;
        return font_OpenFont(copy.c_str(), 7, 1, 0, 0, isFont, "native", nullptr, nullptr, font);
    }
};

TEST_F(LinkedFonts, TheHeaderSaysWhichEngineMayOpenTheFont)
{
    // First with a place-holding entry of the same length, to learn where the size file lands.
    const char *pattern = ":::chunk%010u:%010u*fixed/7";
    char entry[64];
    std::snprintf(entry, sizeof entry, pattern, 0u, 0u);
    ASSERT_EQ(LoadFonts(entry), 0);
    const LinkedFile *lf = settings->linkedFiles;
    ASSERT_NE(lf, nullptr);
    ASSERT_STREQ(lf->name, "sizefile");
    const uint32_t offset = lf->offset, size = uint32_t(lf->size);
    apl_FreeSettings(settings, 0);
    settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    apl_InitSettings(settings);
    apl_InitDisplayOptions(settings);
    std::snprintf(entry, sizeof entry, pattern, offset, size);
    ASSERT_EQ(LoadFonts(entry), 0);

    struct Case {
        const char *name;
        int32_t code;
    } cases[] = {
        {"bitmap", 0},               // flags 0: an Amiga font
        {"blockedbitmap", 0},        // bit 2 alone brings no block
        {"outline", ERR_OPENFONT},   // flags 2: only the TrueType engine may open it
        {"blocked", ERR_OPENFONT},   // flags 6: an outline font behind a block of 5 bytes
        {"cut", ERR_READ},           // a block longer than the chunk
        {"short", ERR_READ},         // no whole flags word
    };
    for (const Case &c : cases) {
        FontHandle *font = nullptr;
        EXPECT_EQ(OpenLinked(c.name, &font), c.code) << c.name;
        if (c.code == 0) {
            ASSERT_NE(font, nullptr) << c.name;
            EXPECT_EQ(font->kind, uint32_t(FONTKIND_AMIGA));
            EXPECT_EQ(font->height, 7);
            FontHandle *again = nullptr;
            EXPECT_EQ(OpenLinked(c.name, &again), 0);
            EXPECT_EQ(again, font) << c.name;
            TextMetrics m;
            ASSERT_EQ(font_MeasureText(font, "abc", 3, 0, 0, ENCODING_ISO8859_1, &m, nullptr), 0);
            EXPECT_EQ(m.width, 18);
        }
    }
}

TEST_F(LinkedFonts, EntriesNamingTheAppletOnlyCountInALinkedFont)
{
    // The same contents file as a plain file may not reach into the applet.
    ASSERT_EQ(LoadFonts(":::chunk0:100*fixed"), 0);
    const std::string plain = Path("plain.font");
    const Bytes contents = Contents(":::chunk0:100*fixed");
    packtest::WriteAll(plain, contents);
    FontHandle handle{};
    EXPECT_EQ(amiga_OpenFont(plain.c_str(), 7, &handle, nullptr), 0);
}

TEST_F(LinkedFonts, AnUnreadableChunkIsNamed)
{
    const char *name = ":::chunk0:64*gone.font?/nonexistent/applet.mva";
    FontHandle *font = nullptr;
    EXPECT_EQ(font_OpenFont(name, 7, 1, 0, 0, 1, "native", nullptr, nullptr, &font), ERR_READFILE);
    EXPECT_STREQ(err_Words().stringArg, name);
    // Without the linked flag the name is an ordinary one.
    EXPECT_EQ(font_OpenFont(name, 7, 1, 0, 0, 0, "native", nullptr, nullptr, &font), ERR_OPENFONT);
}

}  // namespace
