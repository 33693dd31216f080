// The section parser over applets from the assembler's applet writer: every section into the
// settings, the player's words, the default display or the registry; the error codes.
#include <gtest/gtest.h>

#include "apl_fixture.h"
#include "core/util/util.h"
#include "display/disp_desc.h"
#include "vm/err/err_codes.h"

using namespace apltest;

namespace {

// ---------------------------------------------------------------------------------------------
// Errors

struct ErrorCase {
    // The applet is given as a function, so it is built when its case runs and not while the
    // static table is set up.
    const char *name;
    Bytes (*make)();
    int32_t code;
    const char *errorArg;  // expected error argument, NULL: not checked
};

// A whole applet with the smallest script behind the given sections. The version defaults to 11.0,
// the highest that loads; 11.1 and 12.0 are refused.
Bytes WithSections(std::vector<mvasm::AppletSection> sections, uint8_t major = 11, uint8_t minor = 0)
{
    mvasm::AppletOptions o;
    o.version_major = major;
    o.version_minor = minor;
    o.sections = std::move(sections);
    return mvasm::WriteApplet(Chunk(), o);
}

// The first cases walk along the start of a file. Three bytes are too few for the magic, and the
// magic alone ends where a section id is due. {10, 11, 0} is a complete version section, so the
// end behind it is an unexpected one, while {10, 11} breaks off inside the section and is a read
// error.
const ErrorCase kErrors[] = {
    {"MagicOnly", [] { return Bytes{'M', 'V', 'A', 0}; }, ERR_UNEXPECTEDEOF, nullptr},
    {"CompressedMagicOnly", [] { return Bytes{'M', 'V', 'Z', 0}; }, ERR_NOAPPLET, "test.mva"},
    {"FourOtherBytes", [] { return Bytes{'M', 'V', 'A', 1}; }, ERR_NOAPPLET, "test.mva"},
    {"ThreeBytes", [] { return Bytes{'M', 'V', 'A'}; }, ERR_NOAPPLET, "test.mva"},
    {"NoApplet", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; }, ERR_NOAPPLET,
     "test.mva"},
    {"EndWhereAnIdIsDue", [] { return Bytes{'M', 'V', 'A', 0, 10, 11, 0}; }, ERR_UNEXPECTEDEOF, nullptr},
    {"EndInsideASection", [] { return Bytes{'M', 'V', 'A', 0, 10, 11}; }, ERR_READ, nullptr},
    {"Section39", [] { return WithSections({Sec(39)}); }, ERR_UNKNOWNSEC, nullptr},
    {"Section255", [] { return WithSections({Sec(255)}); }, ERR_UNKNOWNSEC, nullptr},
    {"StringTooLong", [] { return WithSections({mvasm::SectionText(11, std::string(256, 'x'))}); }, ERR_STACK,
     nullptr},
    {"LabelTooLong",
     [] { return WithSections({mvasm::SectionLabels({{std::string(300, 'l'), 1}})}); }, ERR_STACK, nullptr},
    {"TitleTooLong",
     [] {
         // 256 letters are already too many for a title, and the answer is ERR_STACK, the same
         // code as for overlong texts ended by a NUL.
         Bytes t;
         PutShort(t, std::string(256, 't'));
         return WithSections({Sec(4, t)});
     },
     ERR_STACK, nullptr},
    {"Version11_1", [] { return WithSections({}, 11, 1); }, ERR_APPLETVERSION, "11.1"},
    {"Version12_0", [] { return WithSections({}, 12, 0); }, ERR_APPLETVERSION, "12.0"},
    {"ScriptShort",
     [] {
         // The script is the last thing in the applet, so three bytes off the end leave it shorter
         // than announced while the sections before it stay whole.
         Bytes a = WithSections({});
         a.resize(a.size() - 3);
         return a;
     },
     ERR_READ, nullptr},
    {"DeclaredNameShort",
     [] {
         // A declared object whose text lies beyond the end of the file.
         Bytes d;
         PutU32(d, 1);
         d.push_back(DECL_MUSIC);
         for (uint32_t w : {3u, 100000u, 10u, 0u, 0u, 0u, 0u, 7u})
             PutU32(d, w);
         PutStr(d, "");
         PutStr(d, "");
         PutU32(d, 0);
         return WithSections({Sec(2, d)});
     },
     ERR_READ, nullptr},
    {"LinkedSizeBelowMinusTwo",
     [] {
         Bytes d;
         PutU32(d, 1);
         PutU32(d, 0);
         PutStr(d, "x");
         // Sizes of 0 and up announce inline data, -1 a size and an offset, and -2 a dropped file.
         // -3 is the first value without a meaning and must not be taken for a length.
         PutU32(d, uint32_t(-3));
         return WithSections({Sec(26, d)});
     },
     ERR_READ, nullptr},
};

class AppletErrors : public AppletTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(AppletErrors, GiveTheirCode)
{
    const ErrorCase &c = GetParam();
    // Emptied first, so an argument left by an earlier case cannot pass for this one's.
    file_SetErrorArg("");
    EXPECT_EQ(Load(c.make()), c.code);
    if (c.errorArg) {
        EXPECT_STREQ(file_GetErrorArg(), c.errorArg);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppletErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppletTest, MissingFileNamesItsFullPath)
{
    // Load would write the file first, so the path is set by hand and the loader is called
    // directly.
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path("absent.mva").c_str());
    EXPECT_EQ(apl_LoadApplet(L, ctx, settings), ERR_FILEEXIST);
    EXPECT_STREQ(file_GetErrorArg(), Path("absent.mva").c_str());
}

TEST_F(AppletTest, MissingPackedContainerOfTheIconTrailerNamesIt)
{
    // The icons of an unpacked applet are read from the packed file, which must still be there.
    Bytes a = WithSections({});
    packtest::WriteAll(Path("plain.mva"), a);
    FileHandle *h = file_Open(Path("plain.mva").c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Zeroed as a whole because the name fills only the front of the buffer; the copy is held to
    // 1024 bytes for that reason.
    char packed[APL_PACKEDSOURCE_SIZE] = {0};
    util_StrCopy(packed, 1024, Path("gone.mvz").c_str());
    // A non-empty packed name makes the parser treat the open file as the unpacked copy. That file
    // parses, but the container it is said to come from is missing, so the error names gone.mvz
    // and not plain.mva.
    EXPECT_EQ(apl_ParseApplet(L, ctx, h, Path("plain.mva").c_str(), 0, settings, 0, packed), ERR_READFILE);
    EXPECT_STREQ(file_GetErrorArg(), Path("gone.mvz").c_str());
    // The handle stays with the caller, after a failed parse as well.
    file_Close(h);
}

// ---------------------------------------------------------------------------------------------
// Sections

TEST_F(AppletTest, ScriptTextsAndRegistryScriptName)
{
    mvasm::AppletOptions o;
    // The version text starts with the byte 0xFF in the file and is expected back with a '$' in
    // its place; the other texts come back unchanged.
    o.sections = {mvasm::SectionText(11, "Title"),     mvasm::SectionText(12, "\xff" "VER: x 1.0"),
                  mvasm::SectionText(13, "(c) me"),    mvasm::SectionText(14, "Author"),
                  mvasm::SectionText(15, "What it is"), mvasm::SectionText(34, "com.example.app")};
    const Bytes chunk = Chunk();
    ASSERT_EQ(Load(mvasm::WriteApplet(chunk, o)), 0);
    EXPECT_EQ(Bytes(settings->script, settings->script + settings->scriptSize), chunk);
    EXPECT_STREQ(settings->title, "Title");
    EXPECT_STREQ(settings->versionText, "$VER: x 1.0");
    EXPECT_STREQ(settings->copyright, "(c) me");
    EXPECT_STREQ(settings->author, "Author");
    EXPECT_STREQ(settings->description, "What it is");
    EXPECT_STREQ(settings->identifier, "com.example.app");
    EXPECT_EQ(settings->versionChecks, 1u);
    EXPECT_EQ(ctx->isApplet, 1u);
    // With a null key this reads the registry entry "script" itself, which holds a string and not
    // a table.
    EXPECT_EQ(RegistryString("script", nullptr), ":none:");
    EXPECT_STREQ(ctx->appletPath, Path("test.mva").c_str());
}

TEST_F(AppletTest, SectionsAfterTheScriptAreNeverRead)
{
    mvasm::AppletOptions o;
    // Read as sections, these bytes would first set the title to "X" and then stop at id 39 with
    // ERR_UNKNOWNSEC. A return of 0 and an empty title rule out both.
    o.after_script = {11, 'X', 0, 39, 255, 0, 1, 2, 3};  // would be a title, then unknown sections
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_STREQ(settings->title, "");
}

TEST_F(AppletTest, SkippedAndIgnoredSections)
{
    Bytes skip;
    // Section 0 is a four-byte length and that many bytes; sections 37 and 38 are lists of strings
    // that end with an empty one.
    PutU32(skip, 5);
    skip.insert(skip.end(), {1, 2, 3, 4, 5});
    Bytes list;
    PutStr(list, "one");
    PutStr(list, "two");
    PutStr(list, "");
    mvasm::AppletOptions o;
    // The title comes last as a probe: one byte too many or too few in any section before it, and
    // the parser would take payload for a section id.
    o.sections = {Sec(0, skip), Sec(37, list), Sec(38, list), Sec(21, {7}), mvasm::SectionText(11, "after")};
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_STREQ(settings->title, "after");
    EXPECT_EQ(plr_Globals.appletSection21, 7u);
}

TEST_F(AppletTest, IncludeRecordsPlainAndComplemented)
{
    mvasm::AppletOptions o;
    // Three forms of the same record. Section 8 carries no chunk name, so the applet's own path is
    // filled in. Sections 27 and 33 name their chunk, and the texts of 33 must come out readable,
    // the byte 0xE4 included.
    o.sections = {mvasm::SectionInclude(8, 1, 10, 1, "main.mvs"),
                  mvasm::SectionInclude(27, 11, 20, 5, "inc.mvs", "chunk-a"),
                  mvasm::SectionInclude(33, 21, 30, 2, "secret/\xe4.mvs", "hidden")};
    ASSERT_EQ(LoadWith(o), 0);
    // The list keeps the order of the file, so walking it by next meets the sections as written.
    AppletRecord *r = settings->appletRecords;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->firstLine, 1);
    EXPECT_EQ(r->lastLine, 10);
    EXPECT_STREQ(r->sourceFile, "main.mvs");
    EXPECT_STREQ(r->chunkName, ctx->appletPath);
    r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sourceFirstLine, 5);
    EXPECT_STREQ(r->sourceFile, "inc.mvs");
    EXPECT_STREQ(r->chunkName, "chunk-a");
    r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->firstLine, 21);
    EXPECT_STREQ(r->sourceFile, "secret/\xe4.mvs");
    EXPECT_STREQ(r->chunkName, "hidden");
    EXPECT_EQ(r->next, nullptr);
}

TEST_F(AppletTest, LabelsAreStoredLowerCased)
{
    mvasm::AppletOptions o;
    o.sections = {mvasm::SectionLabels({{"MainLoop", 12}, {"END", 99}})};
    ASSERT_EQ(LoadWith(o), 0);
    // The key is folded to lower case when it is stored, not when it is looked up, so a caller has
    // to ask in lower case; the spelling of the source finds nil.
    const VMValue *v = Registry("labels", "mainloop");
    ASSERT_EQ(v->tag, VT_NUMBER);
    EXPECT_EQ(v->value.number, 12);
    EXPECT_EQ(Registry("labels", "end")->value.number, 99);
    EXPECT_EQ(Registry("labels", "MainLoop")->tag, VT_NIL);
}

TEST_F(AppletTest, UserConstantsOfBothKinds)
{
    mvasm::AppletOptions o;
    // Each entry gives name, whether it is text, the text, the number and, for the last one, a
    // kind of its own. Kind 7 must still arrive as a string, and the '#' stays part of the name.
    o.sections = {mvasm::SectionUserConstants({{"#MYNUMBER", false, "", 42.5},
                                               {"My_Text", true, "Hello", 0},
                                               {"Flagged", true, "kind 7", 0, 7}})};
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_EQ(Registry("userconstants", "#mynumber")->value.number, 42.5);
    EXPECT_EQ(RegistryString("userconstants", "my_text"), "Hello");
    EXPECT_EQ(RegistryString("userconstants", "flagged"), "kind 7");
}

TEST_F(AppletTest, LinkedFilesInlineAtAnOffsetAndDropped)
{
    Bytes d;
    PutU32(d, 3);
    PutU32(d, 0);
    PutStr(d, "::font:Sans");
    // A size of -1 means that the data lies elsewhere: the real size, 1234, and its offset, 5678,
    // follow as two more words.
    PutU32(d, uint32_t(-1));
    PutU32(d, 1234);
    PutU32(d, 5678);
    PutStr(d, "dropped.txt");
    // A size of -2 is the whole record. Nothing follows it, and the file gets no entry in the
    // list, which is why three records leave two entries.
    PutU32(d, uint32_t(-2));
    PutStr(d, "inline.bin");
    // A size of 0 or more puts the data right here. The parser notes where it starts and steps
    // over it, 6 bytes in this case.
    PutU32(d, 6);
    const Bytes payload = {'p', 'a', 'y', 'l', 'o', 'd'};
    d.insert(d.end(), payload.begin(), payload.end());
    mvasm::AppletOptions o;
    o.sections = {Sec(26, d), mvasm::SectionText(11, "next")};
    const Bytes applet = mvasm::WriteApplet(Chunk(), o);
    ASSERT_EQ(Load(applet), 0);
    EXPECT_STREQ(settings->title, "next");  // the inline data was skipped exactly
    LinkedFile *f = settings->linkedFiles;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "::font:Sans");
    EXPECT_EQ(f->size, 1234);
    EXPECT_EQ(f->offset, 5678u);
    EXPECT_STREQ(f->container, ctx->appletPath);
    f = f->next;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "inline.bin");
    EXPECT_EQ(f->size, 6);
    // The stored offset counts from the start of the applet file, so it can index the written
    // bytes directly.
    EXPECT_EQ(Bytes(applet.begin() + f->offset, applet.begin() + f->offset + 6), payload);
    EXPECT_EQ(f->next, nullptr);
}

// The version gates of section 32.
struct FlagsCase {
    // The two flags say which parts the writer adds: words for the two words and the byte that
    // come with version 6, channels for the byte that comes with version 11.
    uint8_t major;
    bool words, channels;
};

class AppletFlagsSection : public AppletTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(AppletFlagsSection, ReadsTheWordsOfItsVersion)
{
    const FlagsCase &c = GetParam();
    Bytes d;
    PutU32(d, 0x18);
    // The payload grows with the version and has no length of its own. The parser must therefore
    // go by the version alone, and a wrong gate would swallow the title behind it or read it as
    // words.
    if (c.words) {
        PutU32(d, 111);
        PutU32(d, 222);
        d.push_back(3);
    }
    if (c.channels)
        d.push_back(6);
    mvasm::AppletOptions o;
    o.version_major = c.major;
    o.sections = {Sec(32, d), mvasm::SectionText(11, "next")};
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_STREQ(settings->title, "next");
    EXPECT_EQ(plr_Globals.appletFlags, 0x18u);
    // What an old version does not carry is set to a default, -1 for the two words and 0 for the
    // byte, so a value from an earlier applet does not linger.
    EXPECT_EQ(plr_Globals.appletWords[0], c.words ? 111 : -1);
    EXPECT_EQ(plr_Globals.appletWords[1], c.words ? 222 : -1);
    EXPECT_EQ(plr_Globals.appletWords[2], c.words ? 3 : 0);
    EXPECT_EQ(plr_Globals.appletChannels, c.channels ? 6u : 0u);
}

// Chosen on both sides of each gate: 5 and 6 around the words, 10 and 11 around the channel byte.
INSTANTIATE_TEST_SUITE_P(Versions, AppletFlagsSection,
                         ::testing::Values(FlagsCase{5, false, false}, FlagsCase{6, true, false},
                                           FlagsCase{10, true, false}, FlagsCase{11, true, true}));

TEST_F(AppletTest, FlagsSectionAndVersion)
{
    Bytes flags;
    // Section 36 fills the same flags word as section 32 but ends after it, whatever the version.
    PutU32(flags, 0x0C08);
    mvasm::AppletOptions o;
    o.version_minor = 0;
    o.sections = {Sec(36, flags)};
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_EQ(plr_Globals.appletFlags, 0x0C08u);
    EXPECT_EQ(settings->requiredVersion.major, 11);
    EXPECT_EQ(settings->requiredVersion.minor, 0);
}

TEST_F(AppletTest, OldVersionAndSection35SwitchTo8BitStrings)
{
    chr_SetEncoding(ENCODING_UTF8);
    mvasm::AppletOptions o;
    // Version 7 keeps UTF-8 and version 6 gives it up, so the switch lies between these two.
    o.version_major = 7;
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_EQ(chr_GetEncoding(), ENCODING_UTF8);
    apl_FreeSettings(settings, 1);

    o.version_major = 6;
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_EQ(settings->requiredVersion.major, 6);
    EXPECT_NE(chr_GetEncoding(), ENCODING_UTF8);
    apl_FreeSettings(settings, 1);

    // The version 6 load left the 8-bit mode behind, and it must be undone before section 35 can
    // be tested by itself.
    chr_SetEncoding(ENCODING_UTF8);
    o.version_major = 11;
    // Section 35 decides by its value and not by being there: 1 keeps UTF-8, 0 switches to 8-bit
    // strings even in an applet of version 11.
    o.short_id = 35;
    o.short_value = 1;
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_EQ(chr_GetEncoding(), ENCODING_UTF8);
    apl_FreeSettings(settings, 1);
    o.short_value = 0;
    ASSERT_EQ(LoadWith(o), 0);
    EXPECT_NE(chr_GetEncoding(), ENCODING_UTF8);
}

TEST_F(AppletTest, DisplayOverrideSectionsAndNoUserDefaultDisplay)
{
    Bytes geo;
    PutU16(geo, 800);
    PutU16(geo, 600);
    Bytes backfill = {2};
    PutU32(backfill, 0x112233);
    PutU32(backfill, 0x445566);
    mvasm::AppletOptions o;
    // Sections 7 and 29 have no payload and count by being present. The others feed the override
    // record: 16 gives word0, 22 the width and height, 23 the depth and 17 the backfill.
    o.sections = {Sec(7), Sec(16, {2}), Sec(22, geo), Sec(23, {24}), Sec(17, backfill), Sec(29)};
    ASSERT_EQ(LoadWith(o), 0);
    // The sections are only collected at load time. The declarations stay empty until
    // disp_ApplyCommandLineGeometry copies the record into declared display 1.
    const DisplayOverrideRecord &r = plr_Globals.displayOverride;
    EXPECT_EQ(r.word0, 2);
    EXPECT_EQ(r.word1, 800);
    EXPECT_EQ(r.word2, 600);
    EXPECT_EQ(r.word3, 24);
    EXPECT_EQ(r.word4, 1u);
    EXPECT_EQ(r.backfill.kind, 2u);
    EXPECT_EQ(r.backfill.startColor, 0x112233);
    EXPECT_EQ(r.backfill.endColor, 0x445566);
    EXPECT_EQ(ctx->noUserDefaultDisplay, 1u);
    // None of these touch the declared displays.
    EXPECT_EQ(settings->declaredObjects, nullptr);

    // Applied to declared display 1, made for it.
    ASSERT_EQ(disp_ApplyCommandLineGeometry(&r, 0x20, settings), 0);
    // No display was declared, so the one found here was made by the call. The 0x20 passed in
    // turns up in its flags.
    DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mode.mode, 2);
    EXPECT_EQ(d->mode.screenWidth, 800);
    EXPECT_EQ(d->mode.screenDepth, 24);
    EXPECT_EQ(d->mode.desktop, 1u);
    EXPECT_EQ(d->mode.backfill.kind, 2u);
    EXPECT_EQ(d->flags & 0x20, 0x20u);
}

TEST_F(AppletTest, NothingToApplyLeavesTheDeclarationsAlone)
{
    DisplayOverrideRecord r;
    apl_InitDisplayOverride(&r);
    // An untouched record and flags of 0 hold nothing to apply, and in that case no display may be
    // made just to hold defaults.
    EXPECT_EQ(disp_ApplyCommandLineGeometry(&r, 0, settings), 0);
    EXPECT_EQ(settings->declaredObjects, nullptr);
}

TEST_F(AppletTest, DefaultDisplaySectionsFillOneDeclaration)
{
    Bytes title;
    PutShort(title, "My window");
    Bytes size;
    PutU16(size, 320);
    PutU16(size, 200);
    Bytes pos;
    PutU32(pos, 10);
    // A negative position travels as its 32-bit two's complement and must come back signed, as the
    // check for -100000 shows.
    PutU32(pos, uint32_t(-100000));
    Bytes color;
    PutU32(color, 0xFF8000);
    Bytes scale = {1};
    PutU32(scale, 640);
    PutU32(scale, 400);
    scale.push_back(1);
    mvasm::AppletOptions o;
    // Eleven sections and one declaration: the first of them makes display 1, and the others must
    // find it again instead of adding their own. That is why obj->next is null below.
    o.sections = {Sec(4, title), Sec(3, size), Sec(6, pos),  Sec(5, color), Sec(18, {1}), Sec(19, {0}),
                  Sec(20, {5}),  Sec(24, {1}), Sec(25, {0}), Sec(28, scale), Sec(30, {1})};
    ASSERT_EQ(LoadWith(o), 0);
    DeclaredObject *obj = settings->declaredObjects;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->next, nullptr);
    EXPECT_EQ(obj->type, DECL_DISPLAY);
    EXPECT_EQ(obj->id, 1u);
    const DisplayDesc *d = static_cast<DisplayDesc *>(obj->typeData);
    EXPECT_STREQ(d->title, "My window");
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 200);
    EXPECT_EQ(d->x, 10);
    EXPECT_EQ(d->y, -100000);
    EXPECT_EQ(d->color, 0xFF8000u);
    EXPECT_EQ(d->scaleWidth, 640);
    // The on/off sections each own one bit. Those sent with 0, sections 19 and 25, leave theirs
    // clear, and the sum of the rest is 0x5B3.
    EXPECT_EQ(d->scaleHeight, 400);
    // 0x400 active (the default display), 1, 2, 16, 0x100 (layer scale), 128, 32; 4 and 8 had 0.
    EXPECT_EQ(d->flags, 0x400u | 1 | 2 | 16 | 0x100 | 128 | 32);
}

TEST_F(AppletTest, DefaultDisplaySectionsWithAutoscaleAndNoTitle)
{
    // The leading byte picks the kind of scaling: 0 sets flag 64, where 1 set 0x100 in the test
    // above. The closing 0 adds no flag.
    Bytes scale = {0};
    PutU32(scale, 1);
    PutU32(scale, 2);
    scale.push_back(0);
    mvasm::AppletOptions o;
    o.sections = {Sec(28, scale)};
    ASSERT_EQ(LoadWith(o), 0);
    const DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    ASSERT_NE(d, nullptr);
    // The display was made for the scale section alone, so title and width still hold the values a
    // new display starts with.
    EXPECT_STREQ(d->title, "Marivelle");
    EXPECT_EQ(d->flags, 0x400u | 64);
    EXPECT_EQ(d->width, 640);
}

// ---------------------------------------------------------------------------------------------
// Declared objects

struct RecordSpec {
    // The members stand in file order, and PutRecordHead writes them in that order: one type byte
    // and eight words, 33 bytes in all.
    uint8_t type;
    uint32_t id, nameOffset, nameSize, dataOffset, dataSize, extra1, extra2, line;
};

void PutRecordHead(Bytes &d, const RecordSpec &r)
{
    d.push_back(r.type);
    for (uint32_t w : {r.id, r.nameOffset, r.nameSize, r.dataOffset, r.dataSize, r.extra1, r.extra2, r.line})
        PutU32(d, w);
}

void PutTags(Bytes &d)
{
    PutU32(d, 2);
    // The size word counts the name and a text value with both NULs, here 11, but not the kind
    // byte between them. For the number below it is 4, the name alone, without the eight bytes of
    // the value. The parsed tag then reports 5, the length of "value" itself.
    PutU32(d, 5 + 6);  // "name" + NUL, "value" + NUL
    PutStr(d, "name");
    d.push_back(1);
    PutStr(d, "value");
    PutU32(d, 4);
    PutStr(d, "num");
    d.push_back(0);
    PutF64(d, 2.5);
}

struct DeclCase {
    // The last two members tell the test whether a record of this type and version carries the
    // loader and adapter strings, and whether it carries a tag list.
    const char *name;
    uint8_t major;
    uint8_t type;
    bool strings, tags;
};

class DeclaredRecords : public AppletTest, public ::testing::WithParamInterface<DeclCase> {};

TEST_P(DeclaredRecords, ReadTheFieldsOfTheirVersion)
{
    const DeclCase &c = GetParam();
    // The applet ends with the texts the records point at; their offsets are counted from the
    // applet's start.
    const std::string text = "music/song.mod";
    // The name's offset is known only once the applet is written, so it is built twice. The offset
    // is a four-byte word whatever its value, so both builds have the same size and the first can
    // be used to measure.
    auto build = [&](uint32_t textOffset) {
        Bytes d;
        PutU32(d, 1);
        PutRecordHead(d, {c.type, 7, textOffset, uint32_t(text.size()), 0, 99, 1, 2, 42});
        if (c.strings) {
            PutStr(d, "myloader");
            PutStr(d, "myadapter");
        }
        if (c.tags)
            PutTags(d);
        mvasm::AppletOptions o;
        o.version_major = c.major;
        o.sections = {Sec(2, d)};
        o.after_script.assign(text.begin(), text.end());
        return mvasm::WriteApplet(Chunk(), o);
    };
    Bytes probe = build(0);
    // The text is the last thing in the file, so its offset is the size less its 14 letters: in a
    // file of 200 bytes it would be 186.
    const Bytes applet = build(uint32_t(probe.size() - text.size()));
    ASSERT_EQ(Load(applet), 0);
    DeclaredObject *o = settings->declaredObjects;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, c.type);
    EXPECT_EQ(o->id, 7u);
    ASSERT_NE(o->name, nullptr);
    EXPECT_EQ(std::string(o->name), text);
    EXPECT_EQ(o->dataSize, 99u);
    EXPECT_EQ(o->dataInApplet, 1u);
    EXPECT_EQ(o->extra1, 1u);
    EXPECT_EQ(o->extra2, 2u);
    EXPECT_EQ(o->line, 42u);
    EXPECT_STREQ(o->container, ctx->appletPath);
    // A record without the two strings gives empty ones, not null pointers, while a missing tag
    // list is null.
    EXPECT_STREQ(o->loader, c.strings ? "myloader" : "");
    EXPECT_STREQ(o->adapter, c.strings ? "myadapter" : "");
    if (c.tags) {
        ASSERT_NE(o->tags, nullptr);
        EXPECT_STREQ(o->tags->name, "name");
        EXPECT_STREQ(o->tags->string, "value");
        EXPECT_EQ(o->tags->size, 5u);
        ASSERT_NE(o->tags->next, nullptr);
        EXPECT_STREQ(o->tags->next->name, "num");
        EXPECT_EQ(o->tags->next->string, nullptr);
        EXPECT_EQ(o->tags->next->number, 2.5);
    } else {
        EXPECT_EQ(o->tags, nullptr);
    }
}

// The gates depend on the type as well as the version. Both strings come with version 6. Tags come
// with version 6 for DECL_PLUGIN, are absent in version 6 for DECL_PLUGIN2, and are there for
// samples in version 10 but not in 9.
INSTANTIATE_TEST_SUITE_P(Versions, DeclaredRecords,
                         ::testing::Values(DeclCase{"Music5", 5, DECL_MUSIC, false, false},
                                           DeclCase{"Music6", 6, DECL_MUSIC, true, false},
                                           DeclCase{"Plugin5", 5, DECL_PLUGIN, false, false},
                                           DeclCase{"Plugin6", 6, DECL_PLUGIN, true, true},
                                           DeclCase{"Plugin2_6", 6, DECL_PLUGIN2, true, false},
                                           DeclCase{"Sample9", 9, DECL_SAMPLE, true, false},
                                           DeclCase{"Sample10", 10, DECL_SAMPLE, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppletTest, DeclaredButtonDisplayAndChunkName)
{
    Bytes d;
    PutU32(d, 3);
    // A name size of 0 means that there is no name, and the parsed object then has a null pointer,
    // not an empty string.
    PutRecordHead(d, {DECL_BUTTON, 5, 0, 0, 0, 0, 0, 0, 3});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    // The button's type part is four 16-bit values in the order x, y, width, height, right behind
    // the tag count.
    for (uint16_t v : {10, 20, 30, 40})
        PutU16(d, v);
    // A display of version 11: every row of its form.
    PutRecordHead(d, {DECL_DISPLAY, 2, 0, 0, 0, 0, 0, 0, 4});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    // Ten words: the second to the fifth are x, y, width and height, then come the colour 0xABCDEF
    // and the flags 0x8, and the last two are the scaled size, 600 by 400.
    for (uint32_t w : {0u, 11u, 12u, 300u, 200u, 0xABCDEFu, 0x8u, 0u, 600u, 400u})
        PutU32(d, w);
    PutU32(d, 1);  // one drag region
    // A region is five words, a kind and then x, y, width and height, so the 4 at the end is the
    // height checked below.
    for (uint32_t w : {14u, 1u, 2u, 3u, 4u})
        PutU32(d, w);
    PutU32(d, 0);  // no size regions
    PutShort(d, "Second");
    d.push_back(2);                // fill style
    PutU32(d, 0x00FF00);           // gradient end colour
    PutU16(d, 45);                 // angle
    for (uint32_t w : {7u, 8u, 9u})
        PutU32(d, w);              // texture
    d.push_back(3);                // gradient: style, centre, balance, border
    // Gradient values are millionths: 250000 becomes a centre of 0.25, and the stop's 500000 a
    // position of 0.5.
    for (uint32_t w : {250000u, 750000u, 500000u, 0u})
        PutU32(d, w);
    d.push_back(1);                // one stop
    PutU32(d, 0x123456);
    PutU32(d, 500000);
    PutShort(d, "a note");
    d.insert(d.end(), {1, 2});     // orientation, monitor
    d.push_back(1);
    PutU32(d, 9);                  // menu 9
    d.insert(d.end(), {2, 0});     // mode, desktop
    PutU16(d, 1024);
    PutU16(d, 768);
    d.insert(d.end(), {32, 1});    // depth, hide title bar
    // The kind decides how much follows. A picture takes five words and, further on, two bytes for
    // scaling and smoothing. The title bar byte was written before the kind, yet it ends up in the
    // backfill structure too.
    d.push_back(4);                // backfill picture
    for (uint32_t w : {3u, 5u, 6u, 0x111111u, 0x222222u})
        PutU32(d, w);
    d.insert(d.end(), {1, 1});     // scale picture, smooth
    PutShort(d, ":0");
    PutShort(d, "s1");
    PutShort(d, "s2");
    PutShort(d, "s3");
    // A 16.16 number: 2 * 65536 is a factor of 2.0, and 65536 would be 1.0.
    PutU32(d, 2 * 65536);          // scale factor
    PutU32(d, 0x10);               // extra flags
    d.push_back(1);                // immersive
    PutU32(d, 4);
    PutU32(d, 5);
    // A key whose text is linked data, to make a chunk name of.
    PutRecordHead(d, {DECL_KEY, 6, 0, 0, 4, 3, 0, 0, 5});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    mvasm::AppletOptions o;
    // The title after the declarations shows that each row of the display was read at its exact
    // length; the field checks alone would miss surplus bytes at the end.
    o.sections = {Sec(2, d), mvasm::SectionText(11, "after")};
    const Bytes applet = mvasm::WriteApplet(Chunk(), o);
    ASSERT_EQ(Load(applet), 0);
    EXPECT_STREQ(settings->title, "after");

    DeclaredObject *b = settings->declaredObjects;
    ASSERT_NE(b, nullptr);
    const DeclaredButton *bt = static_cast<DeclaredButton *>(b->typeData);
    EXPECT_EQ(bt->x, 10);
    EXPECT_EQ(bt->height, 40);
    EXPECT_EQ(b->name, nullptr);

    DeclaredObject *disp = b->next;
    ASSERT_NE(disp, nullptr);
    const DisplayDesc *dd = static_cast<DisplayDesc *>(disp->typeData);
    EXPECT_STREQ(dd->title, "Second");
    EXPECT_EQ(dd->x, 11);
    EXPECT_EQ(dd->width, 300);
    EXPECT_EQ(dd->color, 0xABCDEFu);
    EXPECT_EQ(dd->flags, 0x8u);
    EXPECT_EQ(dd->scaleWidth, 600);
    EXPECT_EQ(dd->dragCount, 1u);
    EXPECT_EQ(dd->dragRegions[0].height, 4);
    EXPECT_EQ(dd->fillStyle, 2);
    EXPECT_EQ(dd->gradient.endColor, 0x00FF00u);
    EXPECT_EQ(dd->gradient.angle, 45);
    EXPECT_EQ(dd->gradient.style, 3u);
    EXPECT_DOUBLE_EQ(dd->gradient.centerX, 0.25);
    EXPECT_EQ(dd->gradient.stopCount, 1);
    EXPECT_DOUBLE_EQ(dd->gradient.stops[0].position, 0.5);
    EXPECT_EQ(dd->textureY, 9);
    EXPECT_STREQ(dd->note, "a note");
    EXPECT_EQ(dd->orientation, 1);
    EXPECT_EQ(dd->monitor, 2);
    EXPECT_EQ(dd->menu, 9);
    EXPECT_EQ(dd->mode.mode, 2);
    EXPECT_EQ(dd->mode.screenWidth, 1024);
    EXPECT_EQ(dd->mode.screenDepth, 32);
    EXPECT_EQ(dd->mode.backfill.kind, 4u);
    EXPECT_EQ(dd->mode.backfill.brushId, 3);
    EXPECT_EQ(dd->mode.backfill.endColor, 0x222222);
    EXPECT_EQ(dd->mode.backfill.scalePicture, 1u);
    EXPECT_EQ(dd->mode.backfill.smoothScale, 1u);
    EXPECT_EQ(dd->mode.backfill.hideTitleBar, 1u);
    EXPECT_STREQ(dd->xServer, ":0");
    EXPECT_STREQ(dd->string3, "s3");
    EXPECT_DOUBLE_EQ(dd->scaleFactor, 2.0);
    EXPECT_EQ(dd->extraFlags, 0x10u);
    EXPECT_EQ(dd->immersiveMode, 1);
    EXPECT_EQ(dd->palette, 4);
    EXPECT_EQ(dd->fillPen, 5);

    DeclaredObject *key = disp->next;
    ASSERT_NE(key, nullptr);
    char chunk[1024];
    // The key's data was declared at offset 4 with size 3. Opening the chunk name must therefore
    // give just the three bytes behind the applet's four-byte magic, and not the file from its
    // start.
    ASSERT_EQ(apl_MakeObjectChunkName(ctx, key, chunk, sizeof chunk), 1);
    EXPECT_EQ(ReadName(chunk), Bytes(applet.begin() + 4, applet.begin() + 7));
}

TEST_F(AppletTest, DefaultDisplaySectionsGoToDeclaredDisplayOneNotToTheLastObject)
{
    // Display 1 declared first, then another object: the section still writes display 1.
    Bytes d;
    PutU32(d, 2);
    PutRecordHead(d, {DECL_DISPLAY, 1, 0, 0, 0, 0, 0, 0, 1});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    // Position, size, colour and flags are all 0 here, so whatever is set in the result was put
    // there by the sections that follow.
    for (int i = 0; i < 10; i++)
        PutU32(d, 0);
    PutU32(d, 0);
    PutU32(d, 0);
    PutShort(d, "Declared");
    // The rows of version 10.0 behind the title.
    d.push_back(1);
    PutU32(d, 0);
    PutU16(d, 0);
    for (int i = 0; i < 3; i++)
        PutU32(d, 0);
    d.push_back(2);
    for (int i = 0; i < 4; i++)
        PutU32(d, 0);
    d.push_back(0);
    PutShort(d, "");
    d.insert(d.end(), {0, 0, 0});
    PutU32(d, 0);
    d.insert(d.end(), {1, 0});
    PutU16(d, 0);
    PutU16(d, 0);
    // Depth, title bar and backfill kind. Kind 0 has no words of its own, so the four strings
    // follow at once.
    d.insert(d.end(), {0, 0, 0});
    PutShort(d, "");
    PutShort(d, "");
    PutShort(d, "");
    PutShort(d, "");
    PutU32(d, 65536);
    PutU32(d, 0);
    d.push_back(0);
    PutU32(d, 0);
    PutU32(d, 0);
    PutRecordHead(d, {DECL_SAMPLE, 2, 0, 0, 0, 0, 0, 0, 2});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    Bytes size;
    PutU16(size, 123);
    PutU16(size, 45);
    mvasm::AppletOptions o;
    o.version_major = 10;
    // Sections 3 and 18 come when the sample is the latest object, which is what a parser writing
    // to the last declaration would get wrong.
    o.sections = {Sec(2, d), Sec(3, size), Sec(18, {1})};
    ASSERT_EQ(LoadWith(o), 0);
    DeclaredObject *first = settings->declaredObjects;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);  // no second display was made
    const DisplayDesc *dd = static_cast<DisplayDesc *>(first->typeData);
    EXPECT_STREQ(dd->title, "Declared");
    EXPECT_EQ(dd->width, 123);
    EXPECT_EQ(dd->height, 45);
    // The 1 is from section 18. The 0x400 of a display made by the parser is missing, because this
    // one was declared with flags of 0 and is used as it stands.
    EXPECT_EQ(dd->flags, 1u);
    EXPECT_EQ(first->next->typeData, nullptr);
}

// Older displays stop at the first row their version lacks; the stream goes on right behind.
class DeclaredDisplayVersions : public AppletTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeclaredDisplayVersions, ConsumeExactlyTheirRows)
{
    // 47 stands for version 4.7 and 110 for 11.0, so versions can be compared as plain numbers.
    // This works while the minor number stays below 10.
    const int version = GetParam();  // major * 10 + minor
    const int major = version / 10, minor = version % 10;
    auto at = [&](int v) { return version >= v; };
    Bytes d;
    PutU32(d, 1);
    PutRecordHead(d, {DECL_DISPLAY, 3, 0, 0, 0, 0, 0, 0, 1});
    // The head of the record has gates of its own, apart from the display's rows: the two strings
    // from major version 6 on, the tag count from 10 on.
    if (major > 5) {
        PutStr(d, "");
        PutStr(d, "");
    }
    if (major > 9)
        PutU32(d, 0);
    for (int i = 0; i < 10; i++)
        PutU32(d, uint32_t(i));
    PutU32(d, 0);
    PutU32(d, 0);
    PutShort(d, "T");
    if (at(47)) {
        d.push_back(1);
        PutU32(d, 0);
        PutU16(d, 0);
        for (int i = 0; i < 3; i++)
            PutU32(d, 0);
    }
    if (at(50)) {
        d.push_back(2);
        for (int i = 0; i < 4; i++)
            PutU32(d, 0);
        d.push_back(0);
    }
    if (at(52))
        PutShort(d, "n");
    // Orientation stands alone as one byte from 5.3 to the end of major version 5. From 6.0 on it
    // is the first byte of a longer row, so writing both would shift all that follows.
    if (at(53) && major == 5)
        d.push_back(1);
    if (at(60)) {
        d.insert(d.end(), {0, 0, 0});
        PutU32(d, uint32_t(-1));
        d.insert(d.end(), {1, 0});
        PutU16(d, 0);
        PutU16(d, 0);
        d.insert(d.end(), {0, 0});
        // Kind 1 is followed by a single colour word, unlike the picture with its five words and
        // two bytes.
        d.push_back(1);  // backfill colour
        PutU32(d, 0xFF);
        PutShort(d, "");
        PutShort(d, "");
        PutShort(d, "");
    }
    // The fourth string arrives in version 8.0, together with the scale factor and the extra
    // flags; the three before it belong to 6.0.
    if (at(80)) {
        PutShort(d, "");
        PutU32(d, 65536);
        PutU32(d, 0);
    }
    if (at(90)) {
        d.push_back(0);
        PutU32(d, 0);
        PutU32(d, 0);
    }
    mvasm::AppletOptions o;
    o.version_major = uint8_t(major);
    o.version_minor = uint8_t(minor);
    o.sections = {Sec(2, d), mvasm::SectionText(11, "after")};
    ASSERT_EQ(LoadWith(o), 0) << version;
    EXPECT_STREQ(settings->title, "after");
    const DisplayDesc *dd = disp_FindDeclaredDisplay(settings, 3);
    ASSERT_NE(dd, nullptr);
    EXPECT_STREQ(dd->title, "T");
    // The writer sends 1 in the lone byte of version 5 and 0 in the row of version 6. Only 5.3 and
    // 5.9 may show 1, and 5.2 keeps the default of 0.
    EXPECT_EQ(dd->orientation, at(53) ? (major == 5 ? 1 : 0) : 0);
    EXPECT_STREQ(dd->note, at(52) ? "n" : "");
}

// One version at each gate, with 59 just below 6.0 to hold the lone orientation byte against the
// row that replaces it.
INSTANTIATE_TEST_SUITE_P(Versions, DeclaredDisplayVersions, ::testing::Values(40, 47, 50, 52, 53, 59, 60, 80, 90, 110));

TEST_F(AppletTest, TypeWithoutItsLibrarysReaderCannotBeFollowed)
{
    Bytes d;
    PutU32(d, 1);
    PutRecordHead(d, {DECL_BRUSH, 1, 0, 0, 0, 0, 0, 0, 1});
    PutStr(d, "");
    PutStr(d, "");
    PutU32(d, 0);
    mvasm::AppletOptions o;
    o.sections = {Sec(2, d)};
    // A brush record has a type part of unknown length, so without a reader the parser cannot tell
    // where the next record starts and must refuse the applet.
    EXPECT_EQ(LoadWith(o), ERR_UNSUPPORTEDFEAT);

    // With the brush library's reader installed the record parses.
    DeclaredTypeReader reader{[](FileHandle *f, DeclaredObject *obj, int32_t, int32_t, const char *, uint32_t) {
                                  // The reader has to take exactly the bytes of its type part.
                                  // Here that is two, the AB CD appended below, and a short read
                                  // is reported as ERR_READ.
                                  uint8_t b[2];
                                  obj->typeData = os_Alloc(4, 1);
                                  return file_Read(f, b, 2) == 2 ? 0 : int32_t(ERR_READ);
                              },
                              nullptr};
    apl_SetDeclaredTypeReader(DECL_BRUSH, &reader);
    apl_FreeSettings(settings, 1);
    d.insert(d.end(), {0xAB, 0xCD});
    o.sections = {Sec(2, d), mvasm::SectionText(11, "after")};
    EXPECT_EQ(LoadWith(o), 0);
    // The reader is a local variable, so its slot is emptied before the test ends; this comes
    // ahead of the checks that follow.
    apl_SetDeclaredTypeReader(DECL_BRUSH, nullptr);
    EXPECT_STREQ(settings->title, "after");
}

// ---------------------------------------------------------------------------------------------
// The icon trailer

Bytes IconTrailer(const std::vector<std::tuple<int, int, uint8_t, Bytes>> &images)
{
    // An 'I' and two zero bytes open the trailer. Each image is width, height, a flag byte, a
    // four-byte size and its data, and a width of 0 ends the list.
    Bytes t = {'I', 0, 0};
    for (const auto &[w, h, flags, data] : images) {
        PutU16(t, uint16_t(w));
        PutU16(t, uint16_t(h));
        t.push_back(flags);
        PutU32(t, uint32_t(data.size()));
        t.insert(t.end(), data.begin(), data.end());
    }
    PutU16(t, 0);
    return t;
}

// The skipped images stand between and behind the good ones. The 50 bytes of the second must be
// stepped over by their size, or the third would not be found.
const std::vector<std::tuple<int, int, uint8_t, Bytes>> kIcons = {
    {16, 16, 0, Bytes{1, 2, 3}},
    {20, 20, 0, Bytes(50, 9)},  // no row of that size: skipped whole
    {32, 32, 3, Bytes{4, 5, 6, 7}},
    {48, 24, 0, Bytes{8}},      // not square: skipped
};

// Reads each image back through the name stored in the table, so the name must lead to exactly the
// bytes of that image. The 16 by 16 icon lands in row 0, the 32 by 32 one with flags 3 in row 12
// with its flag set.
void CheckIcons(AppIconEntry *table)
{
    ASSERT_NE(table[0].imageName, nullptr);
    EXPECT_EQ(AppletTest::ReadName(table[0].imageName), (Bytes{1, 2, 3}));
    EXPECT_EQ(table[0].flag, 0u);
    ASSERT_NE(table[12].imageName, nullptr);
    EXPECT_EQ(AppletTest::ReadName(table[12].imageName), (Bytes{4, 5, 6, 7}));
    EXPECT_EQ(table[12].flag, 1u);
    // These rows belong to sizes the trailer does not hold or to images that were skipped, and
    // must stay without a name.
    for (int row : {1, 2, 3, 10, 11, 13})
        EXPECT_EQ(table[row].imageName, nullptr) << row;
}

TEST_F(AppletTest, IconTrailerOfAPlainApplet)
{
    mvasm::AppletOptions o;
    // Three zero bytes part the script from the trailer, so the trailer has to be found even when
    // it does not start right behind the script.
    o.after_script = {0, 0, 0};
    Bytes t = IconTrailer(kIcons);
    o.after_script.insert(o.after_script.end(), t.begin(), t.end());
    ASSERT_EQ(LoadWith(o), 0);
    CheckIcons(plr_GetAppIconTable());
    EXPECT_EQ(plr_GetAppIconTable()[0].iconIndex, 53);
    EXPECT_EQ(plr_GetAppIconTable()[12].iconIndex, -1);
}

TEST_F(AppletTest, IconTrailerOfAnUnpackedAppletLiesBehindTheStream)
{
    const Bytes plain = mvasm::WriteApplet(Chunk(), {});
    // The trailer is handed to the packer and is not part of the packed applet. The parser works
    // on the unpacked copy, so it must go back to packed.mva for the icons.
    ASSERT_EQ(Load(mvasm::PackApplet(plain, IconTrailer(kIcons)), "packed.mva"), 0);
    CheckIcons(plr_GetAppIconTable());
}

TEST_F(AppletTest, ReadStringLimits)
{
    // Three parts in one file: two strings ended by NUL at offsets 0 and 4, a string of length 3
    // at offset 7, and at offset 12 a length of 4 with a single letter behind it.
    packtest::WriteAll(Path("s"), Bytes{'a', 'b', 'c', 0, 'd', 'e', 0, 0, 3, 'x', 'y', 'z', 0, 4, 'x'});
    FileHandle *h = file_Open(Path("s").c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    char buf[8];
    // The limit includes the NUL, so "abc" just fits into 4.
    EXPECT_EQ(apl_ReadCString(h, buf, 4), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(apl_ReadCString(h, buf, 2), ERR_STACK);  // "de" needs 3 bytes
    // The string before did not fit, so the position is set anew instead of relying on where the
    // failed read stopped.
    file_Seek(h, 7, SEEK_BEGINNING);
    EXPECT_EQ(apl_ReadShortString(h, buf, 4), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(apl_ReadShortString(h, buf, 8), ERR_READ);  // 4 announced, 1 there
    file_Seek(h, 7, SEEK_BEGINNING);
    // Length strings have no NUL in the file, but one is added in the buffer: "xyz" fitted into 4
    // above and is refused for 3.
    EXPECT_EQ(apl_ReadShortString(h, buf, 3), ERR_STACK);
    file_Close(h);
}

}  // namespace
