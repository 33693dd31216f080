// The header probe, compressed applets unpacked into memory or a temporary file, applets behind
// a joined offset, the join block and the extraction of joined items.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include "apl_fixture.h"
#include "core/util/util.h"
#include "core/util/util_pack.h"
#include "vm/err/err_codes.h"

using namespace apltest;

namespace {

// ---------------------------------------------------------------------------------------------
// The probe

struct ProbeCase {
    const char *name;
    uint8_t version;
    uint32_t flags;
    bool packed;
    uint32_t joinedAt;  // 0: a plain file
    // Expected results after the probe. A 9 in quiet or options, or a 7 in quietDefault, is the
    // value the test put there beforehand and means that the probe did not write it.
    uint32_t quiet, options, quietDefault, unpackToFile, legacy, ancient;
    const char *plugins;
};

// quietDefault is 1 or 0 when one of the two default flags is set and stays 7 without them. A
// plain version 10 file counts as legacy while a joined one does not. The plain version 8 file
// sets the quiet flag, yet quiet and options are expected to stay at 9.
const ProbeCase kProbes[] = {
    {"PlainFlags", 11, APPLETFLAG_QUIET | APPLETFLAG_UNPACKTOFILE | APPLETFLAG_QUIETDEFAULTON, false, 0, 1, 0, 1, 1,
     0, 0, "jpeg.mvp|ogg.mvp"},
    {"PlainOptionsLegacy", 11, APPLETFLAG_OPTIONS | APPLETFLAG_LEGACY | APPLETFLAG_QUIETDEFAULTOFF, false, 0, 0, 1, 0,
     0, 1, 0, ""},
    {"Packed", 11, APPLETFLAG_QUIET | APPLETFLAG_OPTIONS, true, 0, 1, 1, 7, 0, 0, 0, "jpeg.mvp|ogg.mvp"},
    {"Joined", 11, APPLETFLAG_OPTIONS, false, 3000, 0, 1, 7, 0, 0, 0, "jpeg.mvp|ogg.mvp"},
    {"JoinedPacked", 11, APPLETFLAG_UNPACKTOFILE, true, 777, 0, 0, 7, 1, 0, 0, "jpeg.mvp|ogg.mvp"},
    {"PlainVersion10IsLegacy", 10, APPLETFLAG_QUIET, false, 0, 1, 0, 7, 0, 1, 0, ""},
    {"JoinedVersion10IsNot", 10, 0, false, 100, 0, 0, 7, 0, 0, 0, ""},
    {"PlainVersion8IsAncient", 8, APPLETFLAG_QUIET, false, 0, 9, 9, 7, 0, 1, 1, ""},
};

class AppletProbe : public AppletTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(AppletProbe, FillsTheHeaderWords)
{
    const ProbeCase &c = GetParam();
    mvasm::AppletOptions o;
    o.version_major = c.version;
    o.flags = c.flags;
    // Every case asks for the same two plug-ins. Where the list is read, the names come back with
    // their extension and a bar between them; the legacy-flag, version 10 and version 8 cases
    // expect it empty.
    o.plugins = {"jpeg", "ogg"};
    Bytes applet = mvasm::WriteApplet(Chunk(), o);
    if (c.packed) {
        // Big enough that only a part of it is ever unpacked.
        const Bytes big = packtest::TestData(200000);
        Bytes skipped;
        // The section begins with the length of its contents, 200000, followed by the bytes
        // themselves.
        PutU32(skipped, uint32_t(big.size()));
        skipped.insert(skipped.end(), big.begin(), big.end());
        o.sections = {Sec(0, skipped)};
        applet = mvasm::PackApplet(mvasm::WriteApplet(Chunk(), o));
    }
    // Filler stands in for the program in front of a joined applet. With joinedAt 0 the vector is
    // empty and the applet starts the file.
    Bytes file(c.joinedAt, 0x90);
    file.insert(file.end(), applet.begin(), applet.end());
    packtest::WriteAll(Path("a.mva"), file);
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path("a.mva").c_str());
    // Start values outside 0 and 1, so an output the probe skipped can be told from one it set.
    uint32_t quiet = 9, options = 9, quietDefault = 7;
    EXPECT_EQ(apl_ProbeHeader(ctx, c.joinedAt, &quiet, &options, nullptr, &quietDefault), 0);
    EXPECT_EQ(quiet, c.quiet);
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(quietDefault, c.quietDefault);
    EXPECT_EQ(ctx->unpackToFile, c.unpackToFile);
    EXPECT_EQ(ctx->legacyApplet, c.legacy);
    EXPECT_EQ(ctx->ancientApplet, c.ancient);
    EXPECT_STREQ(ctx->requiredPluginList, c.plugins);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, AppletProbe, ::testing::ValuesIn(kProbes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppletTest, ProbeOfShortOrMissingFilesChangesNothing)
{
    uint32_t quiet = 5, options = 5, quietDefault = 5;
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path("none.mva").c_str());
    // A missing file is no error for the probe: it returns 0 and leaves reporting to the later
    // load.
    EXPECT_EQ(apl_ProbeHeader(ctx, 0, &quiet, &options, nullptr, &quietDefault), 0);
    // Starts with the right magic but ends after nine bytes, so a matching magic alone must not
    // make the probe fill in anything.
    packtest::WriteAll(Path("short.mva"), Bytes{'M', 'V', 'A', 0, 10, 11, 0, 36, 0});
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path("short.mva").c_str());
    EXPECT_EQ(apl_ProbeHeader(ctx, 0, &quiet, &options, nullptr, &quietDefault), 0);
    EXPECT_EQ(quiet + options + quietDefault, 15u);
    EXPECT_EQ(ctx->legacyApplet, 0u);
}

// ---------------------------------------------------------------------------------------------
// Compressed applets

Bytes PlainWithTitle(const std::string &title, uint32_t flags = 0)
{
    // The result has to depend on the arguments alone: the temporary-file test builds the same
    // applet a second time and compares it with the unpacked bytes.
    mvasm::AppletOptions o;
    o.flags = flags;
    o.sections = {mvasm::SectionText(11, title)};
    return mvasm::WriteApplet(Chunk(), o);
}

TEST_F(AppletTest, CompressedAppletUnpacksToMemory)
{
    ASSERT_EQ(Load(mvasm::PackApplet(PlainWithTitle("packed"))), 0);
    EXPECT_STREQ(settings->title, "packed");
    EXPECT_EQ(Bytes(settings->script, settings->script + settings->scriptSize), Chunk());
    ASSERT_NE(plr_Globals.unpackedApplet, nullptr);
    EXPECT_EQ(plr_Globals.appletTempFile, nullptr);
    // The load holds one reference, so the single release below is enough to free the block and
    // clear the pointer.
    EXPECT_EQ(plr_Globals.unpackedRefs, 1u);
    apl_ReleaseUnpackedApplet();
    EXPECT_EQ(plr_Globals.unpackedApplet, nullptr);
}

TEST_F(AppletTest, MemoryFileHasTheSizeActuallyProduced)
{
    // A stored size larger than the data: the block is bigger, the applet is not.
    const Bytes plain = PlainWithTitle("sized");
    Bytes packed = mvasm::PackApplet(plain);
    // Bytes 4 to 7 hold the unpacked size the file claims. The compressed data is left alone, so
    // the claim and the real length disagree, and the size recorded after loading must be the real
    // one.
    packed[4] = 0;
    packed[5] = 0;
    packed[6] = 0x40;
    packed[7] = 0;
    ASSERT_EQ(Load(packed), 0);
    EXPECT_EQ(plr_Globals.unpackedAppletSize, plain.size());
}

TEST_F(AppletTest, UnpackToFileAndStoredSizeZeroUseATemporaryFile)
{
    char tmp[1024];
    // The temporary folder is global state. It is copied into a local buffer before being
    // redirected to the test's folder, and put back after the loop.
    util_StrCopy(tmp, sizeof tmp, os_GetTempFolder());
    os_SetTempFolder(dir.c_str());
    for (int variant = 0; variant < 2; variant++) {
        Bytes packed = mvasm::PackApplet(PlainWithTitle("to file"));
        // The two variants reach the same result by different routes: the first asks for a file
        // through the flag, the second clears the flag and stores a size of zero, so that the size
        // alone has to bring about the file.
        if (variant == 0) {
            ctx->unpackToFile = 1;
        } else {
            ctx->unpackToFile = 0;
            packed[4] = packed[5] = packed[6] = packed[7] = 0;
        }
        ASSERT_EQ(Load(packed), 0) << variant;
        EXPECT_STREQ(settings->title, "to file");
        EXPECT_EQ(plr_Globals.unpackedApplet, nullptr);
        ASSERT_NE(plr_Globals.appletTempFile, nullptr);
        // Holds a copy of the path, so the file can still be looked for once the exit cleanup has
        // run.
        const std::string temp = plr_Globals.appletTempFile;
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test.
        EXPECT_EQ(temp.rfind(dir + "/marivelle.", 0), 0u) << temp;
        EXPECT_EQ(packtest::ReadAll(temp), PlainWithTitle("to file"));
        // Shutdown removes it.
        file_DeleteFilesAtExit();
        EXPECT_FALSE(packtest::Exists(temp));
        // Drops the settings of this variant before the next one loads into the same structure.
        apl_FreeSettings(settings, 1);
    }
    os_SetTempFolder(tmp);
}

TEST_F(AppletTest, DamagedCompressedAppletFails)
{
    Bytes packed = mvasm::PackApplet(PlainWithTitle("bad"));
    // Without its last ten bytes the zlib stream cannot be completed. The load must report that
    // and leave no half-filled block behind.
    packed.resize(packed.size() - 10);
    EXPECT_EQ(Load(packed), ERR_ZLIBDATA);
    EXPECT_EQ(plr_Globals.unpackedApplet, nullptr);
    // Unpacked bytes without the plain magic are no applet.
    EXPECT_EQ(Load(mvasm::PackApplet(Bytes{'n', 'o', 'p', 'e', 0, 0, 0})), ERR_NOAPPLET);
}

// ---------------------------------------------------------------------------------------------
// Applets behind a joined offset

Bytes KeyDeclaration(uint32_t dataOffset, uint32_t dataSize)
{
    Bytes d;
    PutU32(d, 1);
    d.push_back(DECL_KEY);
    // The fourth and fifth of the eight words are the data offset and size. The tests pass 0 and
    // 4, which point at the first four bytes of the applet.
    for (uint32_t w : {1u, 0u, 0u, dataOffset, dataSize, 0u, 0u, 1u})
        PutU32(d, w);
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    return d;
}

TEST_F(AppletTest, JoinedPlainAppletChunkOffsetsCountFromTheJoinedOffset)
{
    mvasm::AppletOptions o;
    o.sections = {Sec(2, KeyDeclaration(0, 4))};  // the first four bytes: the magic
    const Bytes applet = mvasm::WriteApplet(Chunk(), o);
    // The filler byte differs from the magic, so a chunk read from the start of the program
    // instead of from 5000 would give 0x55 four times and fail the comparison.
    Bytes program(5000, 0x55);
    program.insert(program.end(), applet.begin(), applet.end());
    plr_Globals.isJoined = 1;
    plr_Globals.joinedOffset = 5000;
    ASSERT_EQ(Load(program, "program"), 0);
    ASSERT_NE(settings->declaredObjects, nullptr);
    char chunk[1024];
    // The declared offset 0 has to turn into file position 5000 in the chunk name, since the name
    // refers to the whole program file.
    ASSERT_EQ(apl_MakeObjectChunkName(ctx, settings->declaredObjects, chunk, sizeof chunk), 1);
    EXPECT_EQ(ReadName(chunk), (Bytes{'M', 'V', 'A', 0}));
}

TEST_F(AppletTest, JoinedCompressedAppletInATemporaryFileHasOffsetsOfItsOwn)
{
    mvasm::AppletOptions o;
    o.sections = {Sec(2, KeyDeclaration(0, 4))};
    const Bytes packed = mvasm::PackApplet(mvasm::WriteApplet(Chunk(), o));
    Bytes program(3000, 0x55);
    program.insert(program.end(), packed.begin(), packed.end());
    plr_Globals.isJoined = 1;
    plr_Globals.joinedOffset = 3000;
    // In the temporary file the applet begins at 0, so the joined offset of 3000 must not be added
    // to the chunk position here, unlike in the plain joined case.
    ctx->unpackToFile = 1;
    ASSERT_EQ(Load(program, "program"), 0);
    char chunk[1024];
    ASSERT_EQ(apl_MakeObjectChunkName(ctx, settings->declaredObjects, chunk, sizeof chunk), 1);
    EXPECT_EQ(ReadName(chunk), (Bytes{'M', 'V', 'A', 0}));

    // The same in memory.
    apl_FreeSettings(settings, 1);
    // Settings and unpacked data from the first round are released before loading again, so the
    // block checked below belongs to the second load.
    apl_ReleaseUnpackedApplet();
    ctx->unpackToFile = 0;
    ASSERT_EQ(Load(program, "program"), 0);
    ASSERT_NE(plr_Globals.unpackedApplet, nullptr);
    ASSERT_EQ(apl_MakeObjectChunkName(ctx, settings->declaredObjects, chunk, sizeof chunk), 1);
    EXPECT_EQ(ReadName(chunk), (Bytes{'M', 'V', 'A', 0}));
}

TEST_F(AppletTest, FourBytesBehindTheJoinedOffsetAreNoApplet)
{
    Bytes program(100, 0);
    program.insert(program.end(), {'M', 'V', 'A', 0});
    plr_Globals.isJoined = 1;
    plr_Globals.joinedOffset = 100;
    // The magic matches, but nothing follows it. The error names the file as it was passed to the
    // loader.
    EXPECT_EQ(Load(program, "program"), ERR_NOAPPLET);
    EXPECT_STREQ(file_GetErrorArg(), "program");
}

// ---------------------------------------------------------------------------------------------
// The join block and joined items

TEST(JoinBlock, TheProgramsOwnBlockSaysNothingIsJoined)
{
    const JoinBlock *b = plr_GetJoinBlock();
    EXPECT_EQ(plr_JoinBlockOffset(b), JOINBLOCK_NOTJOINED);
    EXPECT_EQ(std::memcmp(b->marker, JOINBLOCK_MARKER_TEXT, 32), 0);
    // The copy belongs to the caller, who frees it with os_Free. The comparison covers the whole
    // structure, so the offset and both magic fields must be copied along with the marker.
    JoinBlock *copy = plr_CopyJoinBlock(b);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, b, sizeof(JoinBlock)), 0);
    EXPECT_EQ(copy->magic1[0], 0xC0);
    EXPECT_EQ(copy->magic2[3], 0x1A);
    os_Free(copy);
}

class JoinTest : public AppletTest {
protected:
    // The tests run the real join tool on the real player, so both programs have to be built
    // before this one is run.
    std::string Mvjoin() { return std::string(MV_BINARY_DIR) + "/mvjoin"; }
    std::string Player() { return std::string(MV_BINARY_DIR) + "/marivelleplayer"; }

    void SetUp() override
    {
        AppletTest::SetUp();
        util_StrCopy(savedTemp, sizeof savedTemp, os_GetTempFolder());
        // Sends extraction into the test's own folder, which lets the tests check where files
        // land. The earlier folder is restored in TearDown before the base class cleans up.
        os_SetTempFolder(dir.c_str());
    }
    void TearDown() override
    {
        os_SetTempFolder(savedTemp);
        AppletTest::TearDown();
    }
    char savedTemp[1024];

    // The offset word of the join block in a joined program file.
    static uint32_t PatchedOffset(const Bytes &program)
    {
        const std::string marker = JOINBLOCK_MARKER_TEXT;
        // The marker takes 32 bytes, the offset word 4 and the first magic field the next 4, hence
        // the bound of 40. Marker text alone is not enough, as it may also appear elsewhere in the
        // program, so two magic bytes are checked too. The result is 0 when no block is found.
        for (size_t i = 0; i + 40 <= program.size(); i++)
            if (std::memcmp(&program[i], marker.data(), 32) == 0 && program[i + 36] == 0xC0 && program[i + 37] == 0xDE)
                return packtest::GetU32(program, i + 32);
        return 0;
    }
};

TEST_F(JoinTest, ToolPatchesTheBuiltPlayerAndItemsAreExtracted)
{
    // Two items of some size with different contents and one of three bytes, so mixed-up items and
    // very small ones are both noticed.
    const Bytes lib = packtest::TestData(40000, 1), p1 = packtest::TestData(20000, 2), p2 = {1, 2, 3};
    packtest::WriteAll(Path("lib.so"), lib);
    packtest::WriteAll(Path("p1.so"), p1);
    packtest::WriteAll(Path("p2.so"), p2);
    packtest::WriteAll(Path("app.mva"), PlainWithTitle("joined"));
    const std::string joined = Path("joined-player");
    ASSERT_EQ(packtest::Shell(Mvjoin() + " " + Player() + " " + joined + " --lib mylib " + Path("lib.so") +
                              " --plugin first " + Path("p1.so") + " --plugin second " + Path("p2.so") +
                              " --pack-plugins --applet " + Path("app.mva") + " > " + Path("out.txt")),
              0);
    const Bytes program = packtest::ReadAll(joined);
    const uint32_t start = PatchedOffset(program);
    // The tool appends its data to an unchanged-length copy of the player, so the patched offset
    // must be the player's own size.
    EXPECT_EQ(start, packtest::ReadAll(Player()).size());

    uint32_t offset = start;
    // The offset goes in as the start of a group and comes out as its end. That is why libraries
    // have to be extracted before plug-ins, and why the final value is the start of the applet.
    ASSERT_EQ(apl_ExtractJoinedItems(joined.c_str(), "MVL!", ctx, settings, &offset), 0);
    const uint32_t afterLibs = offset;
    EXPECT_GT(afterLibs, start);
    ASSERT_EQ(apl_ExtractJoinedItems(joined.c_str(), "MVP!", ctx, settings, &offset), 0);
    EXPECT_GT(offset, afterLibs);

    const std::string folder = plr_Globals.tempFolder;
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(dir + "/", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask removes the file-type bits. The folder is open to its owner alone, while the files
    // in it are readable and executable for others too.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The group tag decides the extension: MVL! items become .mvl files and MVP! items .mvp files,
    // whatever their source files were called.
    const std::pair<const char *, const Bytes *> items[] = {{"mylib.mvl", &lib}, {"first.mvp", &p1}, {"second.mvp", &p2}};
    for (const auto &[name, data] : items) {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(packtest::ReadAll(path), *data) << name;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
    }

    // The applet starts where the groups end.
    plr_Globals.isJoined = 1;
    // The applet is loaded from the same program file with the offset left by the two extractions,
    // which shows that neither stopped short nor read too far.
    plr_Globals.joinedOffset = offset;
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, joined.c_str());
    ASSERT_EQ(apl_LoadApplet(L, ctx, settings), 0);
    EXPECT_STREQ(settings->title, "joined");

    apl_RemoveTempFolder();
    EXPECT_FALSE(packtest::Exists(folder));
}

TEST_F(JoinTest, TagMismatchLeavesTheOffset)
{
    packtest::WriteAll(Path("app.mva"), PlainWithTitle("direct"));
    const std::string joined = Path("joined-player");
    ASSERT_EQ(packtest::Shell(Mvjoin() + " " + Player() + " " + joined + " --applet " + Path("app.mva") + " > /dev/null"),
              0);
    uint32_t offset = PatchedOffset(packtest::ReadAll(joined));
    const uint32_t start = offset;
    // A tag that does not match means an absent group, not an error. Both calls return 0 and leave
    // the offset where the applet starts, so a caller can try each tag in turn.
    EXPECT_EQ(apl_ExtractJoinedItems(joined.c_str(), "MVL!", ctx, settings, &offset), 0);
    EXPECT_EQ(apl_ExtractJoinedItems(joined.c_str(), "MVP!", ctx, settings, &offset), 0);
    EXPECT_EQ(offset, start);
    EXPECT_STREQ(plr_Globals.tempFolder, "");  // nothing extracted, no folder made
    // Joined data that starts with the applet opens as the applet.
    plr_Globals.isJoined = 1;
    plr_Globals.joinedOffset = offset;
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, joined.c_str());
    ASSERT_EQ(apl_LoadApplet(L, ctx, settings), 0);
    EXPECT_STREQ(settings->title, "direct");
}

// Groups built by hand for the error paths.
Bytes Group(const char *tag, uint32_t flags, const std::vector<std::pair<std::string, Bytes>> &items)
{
    // Lays out the tag, a flags word and then the items, each with its name, data size and data.
    // The closing zero byte stands where the next name would begin and so ends the group.
    Bytes g(tag, tag + 4);
    PutU32(g, flags);
    for (const auto &[name, data] : items) {
        PutStr(g, name);
        PutU32(g, uint32_t(data.size()));
        g.insert(g.end(), data.begin(), data.end());
    }
    g.push_back(0);
    return g;
}

Bytes Packed(const Bytes &data)
{
    // compressBound gives the largest size the result can have. compress2 takes it as the room
    // available and writes back the real length, to which the buffer is then cut. In front stand
    // the four tag letters and the unpacked size, eight bytes in all.
    uLongf len = compressBound(data.size());
    Bytes out = {'P', 'L', 'P', 'K'};
    PutU32(out, uint32_t(data.size()));
    out.resize(8 + len);
    EXPECT_EQ(compress2(out.data() + 8, &len, data.data(), data.size(), 6), Z_OK);
    out.resize(8 + len);
    return out;
}

TEST_F(JoinTest, GroupsEndBehindTheirTerminatorAndFailWithTheirCodes)
{
    const Bytes plain = Group("MVP!", 0, {{"two", {9, 9}}, {"one", {7}}});
    Bytes file(10, 0xAA);
    file.insert(file.end(), plain.begin(), plain.end());
    file.insert(file.end(), {'M', 'V', 'A', 0});
    packtest::WriteAll(Path("prog"), file);
    uint32_t offset = 10;
    ASSERT_EQ(apl_ExtractJoinedItems(Path("prog").c_str(), "MVP!", ctx, settings, &offset), 0);
    // The group is 8 bytes of tag and flags, 10 for the first item, 9 for the second and 1
    // terminator, 28 in all. The offset therefore moves from 10 to 38, where the applet's magic
    // begins.
    EXPECT_EQ(offset, 10 + plain.size());
    EXPECT_EQ(packtest::ReadAll(std::string(plr_Globals.tempFolder) + "/two.mvp"), (Bytes{9, 9}));

    struct Bad {
        Bytes group;
        int32_t code;
    };
    Bytes damaged = Packed(packtest::TestData(5000));
    // Damage begins at byte 12, behind the eight bytes of tag and size, so the item is still
    // recognised as packed and the fault has to surface while unpacking.
    for (size_t i = 12; i < 40; i++)
        damaged[i] ^= 0x5A;
    Bytes cut = Group("MVL!", 0, {{"cut", Bytes(100, 1)}});
    // Removes the terminator and 59 data bytes, leaving 41 of the announced 100, so the item ends
    // in the middle of its data.
    cut.resize(cut.size() - 60);
    // The first and third groups fail on their names: one is a letter longer than the 255 bytes a
    // Linux file name may have, before the extension is even added, and the other would lead out
    // of the folder. Both are expected to give the write error.
    const Bad bad[] = {
        {Group("MVL!", 0, {{std::string(256, 'n'), {1}}}), ERR_WRITEFILE},
        {Group("MVL!", 1, {{"damaged", damaged}}), ERR_ZLIBDATA},
        {Group("MVL!", 0, {{"../escape", {1}}}), ERR_WRITEFILE},
        {cut, ERR_READ},
    };
    for (const Bad &b : bad) {
        packtest::WriteAll(Path("bad"), b.group);
        uint32_t at = 0;
        EXPECT_EQ(apl_ExtractJoinedItems(Path("bad").c_str(), "MVL!", ctx, settings, &at), b.code);
    }
    // A name too long for any file is named in the error, not taken for a stack overflow.
    packtest::WriteAll(Path("bad"), Group("MVL!", 0, {{std::string(300, 'n'), {1}}}));
    uint32_t at = 0;
    EXPECT_EQ(apl_ExtractJoinedItems(Path("bad").c_str(), "MVL!", ctx, settings, &at), ERR_WRITEFILE);
    // The reported name is cut to its first 255 letters and marked with three dots.
    EXPECT_EQ(std::string(file_GetErrorArg()), std::string(255, 'n') + "...");
    at = 0;
    // A program file that cannot be opened has a code of its own, distinct from ERR_READ for one
    // that ends too early.
    EXPECT_EQ(apl_ExtractJoinedItems(Path("missing").c_str(), "MVL!", ctx, settings, &at), ERR_READFILE);
    EXPECT_STREQ(file_GetErrorArg(), Path("missing").c_str());
}

TEST_F(JoinTest, PackedItemsUnpackToFilesAndToMemory)
{
    const Bytes data = packtest::TestData(70000, 4);
    const Bytes item = Packed(data);
    Bytes file = Group("MVL!", 1, {{"packed", item}});
    packtest::WriteAll(Path("prog"), file);
    uint32_t offset = 0;
    ASSERT_EQ(apl_ExtractJoinedItems(Path("prog").c_str(), "MVL!", ctx, settings, &offset), 0);
    // With no applet behind the group, the offset ends up exactly at the size of the file.
    EXPECT_EQ(offset, file.size());
    EXPECT_EQ(packtest::ReadAll(std::string(plr_Globals.tempFolder) + "/packed.mvl"), data);

    // The plug-in loader's form: into memory, the handle left behind the item.
    FileHandle *h = file_Open(Path("prog").c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // The tag and flags take 4 bytes each, the name 7 including its extra byte, and the size 4, so
    // the packed data starts at byte 19.
    const int64_t itemStart = 4 + 4 + 7 + 4;
    file_Seek(h, itemStart, SEEK_BEGINNING);
    uint8_t *mem = nullptr;
    uint32_t memSize = 0;
    // The length passed in is that of the packed data; the unpacked size comes back through
    // memSize. The buffer then belongs to the caller, who frees it with os_Free.
    ASSERT_EQ(apl_UnpackJoinedPlugin(h, nullptr, uint32_t(item.size()), &mem, &memSize), 0);
    EXPECT_EQ(Bytes(mem, mem + memSize), data);
    // The handle must stand at 19 plus the packed size, here on the terminator, so that a caller
    // can go on reading with the next name.
    EXPECT_EQ(file_Seek(h, 0, SEEK_CURRENT), itemStart + int64_t(item.size()));
    os_Free(mem);
    file_Close(h);
}

}  // namespace
