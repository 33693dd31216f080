// Icons an applet declares: the image records read from the applet file and the CreateIcon call
// made for them at preloading, names of pictures outside the applet and virtual names of those
// inside it, and records that point past the applet's end.
#include "core/applet/apl_preload_fixture.h"

#include <algorithm>
#include <regex>

#include "image/icon.h"

using namespace preloadtest;

namespace {

int IconRecorder(VMState *L)
{
    return Record(L, "createicon");
}

class DeclaredIcons : public PreloadTest {
protected:
    void SetUp() override
    {
        PreloadTest::SetUp();
        icon_RegisterDeclaredIcons();
        static const CommandRow rows[] = {{"CreateIcon", IconRecorder}, {nullptr, nullptr}};
        mvtest::RegisterGlobalCommands(L, rows);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        PreloadTest::TearDown();
        icon_UnregisterDeclaredIcons();
    }
};

// A file record: name (or data) offset and size, the virtual data's offset and size, loader and
// adapter as short strings.
Bytes FileRecord(uint32_t nameOffset, uint32_t nameSize, uint32_t dataOffset, uint32_t dataSize,
                 const std::string &loader = "", const std::string &adapter = "")
{
    Bytes b;
    for (uint32_t w : {nameOffset, nameSize, dataOffset, dataSize})
        PutU32(b, w);
    for (const std::string &s : {loader, adapter}) {
        apltest::PutU16(b, uint16_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

// Where the bytes first stand in the applet.
uint32_t Find(const Bytes &applet, const std::string &text)
{
    const auto at = std::search(applet.begin(), applet.end(), text.begin(), text.end());
    EXPECT_NE(at, applet.end()) << text;
    return uint32_t(at - applet.begin());
}

const std::string kTexts = "pic.pngsel.pngPIXELDATA";

// The icon's type part with the file records placed at the texts' offsets.
Bytes TypePart(uint32_t texts)
{
    Bytes b;
    // A brush entry with a selected brush, standard.
    b.push_back(3);
    PutU32(b, 1 | 2);
    PutU32(b, 5);
    PutU32(b, 6);
    // A file outside the applet, loading its palette.
    b.push_back(44);
    PutU32(b, 4);
    const Bytes outside = FileRecord(texts, 7, 0, 0, "inbuilt", "");
    b.insert(b.end(), outside.begin(), outside.end());
    // Linked data with a selected picture outside.
    b.push_back(44);
    PutU32(b, 1);
    const Bytes linked = FileRecord(0, 0, texts + 14, 9);
    b.insert(b.end(), linked.begin(), linked.end());
    const Bytes selected = FileRecord(texts + 7, 7, 0, 0);
    b.insert(b.end(), selected.begin(), selected.end());
    // A kind of no reader: passed on as it is.
    b.push_back(9);
    PutU32(b, 0);
    b.push_back(0);
    return b;
}

Bytes IconApplet(uint32_t texts)
{
    Decl icon{DECL_ICON, 1, "", Bytes(kTexts.begin(), kTexts.end())};
    icon.typePart = TypePart(texts);
    return DeclaringApplet({icon});
}

TEST_F(DeclaredIcons, EntriesBecomeOneCreateIconCallWithNamesAndVirtualFiles)
{
    const Bytes probe = IconApplet(0);
    const Bytes applet = IconApplet(Find(probe, kTexts));
    ASSERT_EQ(applet.size(), probe.size());
    ASSERT_EQ(Load(applet), 0);
    ASSERT_EQ(Preload(), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    const Call &c = g_calls[0];
    EXPECT_EQ(c.command, "createicon");
    ASSERT_EQ(c.args.size(), 2u);
    EXPECT_EQ(c.args[0], "1");
    // The linked picture's virtual name reads the applet's bytes.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.args[1], m, std::regex("2=\\{image=\"([^\"]*)\"")));
    const std::string chunk = m[1];
    EXPECT_TRUE(file_IsChunkName(chunk.c_str())) << chunk;
    const Bytes data = apltest::AppletTest::ReadName(chunk.c_str());
    EXPECT_EQ(std::string(data.begin(), data.end()), "PIXELDATA");
    EXPECT_EQ(c.args[1], "{0={image=5,selimage=6,standard=1,type=3},1={image=\"pic.png\",loadpalette=1,type=44},"
                         "2={image=\"" + chunk + "\",selimage=\"sel.png\",type=44},3={type=9}}");
}

// An applet declaring icon 1 of one file entry with that record.
Bytes OneRecordApplet(const Bytes &record)
{
    Bytes part{44, 0, 0, 0, 0};
    part.insert(part.end(), record.begin(), record.end());
    part.push_back(0);
    Decl icon{DECL_ICON, 1, ""};
    icon.typePart = part;
    return DeclaringApplet({icon});
}

struct RangeCase {
    const char *name;
    Bytes (*record)(uint32_t size);  // from the applet's size (records of one length make one size)
    int32_t code;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordRanges : public DeclaredIcons, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RecordRanges, AreCheckedAgainstTheAppletFile)
{
    const uint32_t size = uint32_t(OneRecordApplet(FileRecord(0, 0, 0, 0)).size());
    const Bytes applet = OneRecordApplet(GetParam().record(size));
    EXPECT_EQ(Load(applet), GetParam().code);
    if (GetParam().code == 0) {
        ASSERT_NE(settings->declaredObjects, nullptr);
        EXPECT_NE(settings->declaredObjects->typeData, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeclaredIcons, RecordRanges,
    ::testing::Values(
        RangeCase{"NameEndsAtTheEnd", [](uint32_t size) { return FileRecord(size - 4, 4, 0, 0); }, 0},
        RangeCase{"NamePastTheEnd", [](uint32_t size) { return FileRecord(size - 3, 4, 0, 0); }, ERR_READ},
        RangeCase{"DataEndsAtTheEnd", [](uint32_t size) { return FileRecord(0, 0, size - 9, 9); }, 0},
        RangeCase{"DataPastTheEnd", [](uint32_t size) { return FileRecord(0, 0, size - 8, 9); }, ERR_READ},
        RangeCase{"OffsetAndSizeWrap", [](uint32_t) { return FileRecord(0xFFFFFFF0u, 0x20, 0, 0); }, ERR_READ},
        RangeCase{"LoaderTooLong",
                  [](uint32_t) {
                      Bytes b = FileRecord(0, 0, 0, 0);
                      b.resize(16);
                      apltest::PutU16(b, 300);
                      b.insert(b.end(), 300, 'x');
                      apltest::PutU16(b, 0);
                      return b;
                  },
                  ERR_STACK}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
