// The .ini file beside a joined applet.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "plr_options_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs ini text through the parser in memory or from real files in a temporary folder, and checks
// what lands in the option words, the user arguments and the failure record. ParseText and
// ReadFile both write into the state inherited from OptionsFixture, so a test that loops over
// cases clears whatever the next case must not see. The path cases at the end need none of this
// state and stand outside the fixture.
struct IniFixture : OptionsFixture {
    std::string dir;
    std::string text;  // parsed in place, so it lives as long as the option words

    void SetUp() override
    {
        OptionsFixture::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mv_ini_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        OptionsFixture::TearDown();
    }
    // The copy into the member comes first because the option words point into the parsed buffer.
    // A second call replaces that buffer, so read text values from one parse before starting the
    // next.
    int32_t ParseText(const std::string &t)
    {
        text = t;
        return plr_ParseIniText(text.data(), values, ctx.get(), &failure);
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before the path is returned. Binary mode keeps line ends and Latin-1 bytes as given.
    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Releases the text of the previous read first, so a test can read several files in a row.
    // Option words that point into the old text are dead from then on.
    int32_t ReadFile(const std::string &path)
    {
        plr_FreeOptionText(iniText);
        iniText = nullptr;
        return plr_ReadIniFile(path.c_str(), values, ctx.get(), &iniText, &failure);
    }
};

// The flag starts at 1, so an expected 0 proves that the ini entry overwrote it. Numbers count as
// set when they are not zero, as -1 and 2 show, while "2x" is neither a whole number nor one of
// the accepted words and gives 0.
TEST_F(IniFixture, FlagValues)
{
    const std::pair<const char *, OptionWord> cases[] = {
        {"QUIET = no", 0},   {"QUIET = 2", 1},    {"QUIET=yes", 1},   {"quiet = On", 1}, {"QUIET = TRUE", 1},
        {"QUIET = 0", 0},    {"QUIET = -1", 1},   {"QUIET = 2x", 0},  {"QUIET =", 0},    {"QUIET = false", 0},
        {"QUIET = 00", 0},   {"QUIET = \"yes\"", 1},
    };
    for (const auto &c : cases) {
        values[OPT_QUIET] = 1;  // as if the command line had set it
        ASSERT_EQ(ParseText(c.first), 0) << c.first;
        EXPECT_EQ(values[OPT_QUIET], c.second) << c.first;
    }
}

// A null text asks the loop to build an entry with a very long key.
struct EntryCase {
    const char *name;
    const char *text;
    int32_t result;
    uint32_t line;  // of the syntax error
};

TEST_F(IniFixture, SyntaxErrors)
{
    const EntryCase cases[] = {
        {"semicolon comment", "QUIET = 1\n; comment\n", ERR_INISYNTAX, 2},
        {"key starting with a digit", "1KEY = x", ERR_INISYNTAX, 1},
        {"missing equals sign", "\n\nKEY x\n", ERR_INISYNTAX, 3},
        {"unterminated quote", "KEY = \"abc", ERR_INISYNTAX, 1},
        {"line end inside quotes", "KEY = \"ab\ncd\"", ERR_INISYNTAX, 1},
        {"carriage return inside quotes", "KEY = \"ab\rcd\"", ERR_INISYNTAX, 1},
        {"overlong key", nullptr, ERR_INISYNTAX, 1},
        {"key of 127 characters", nullptr, 0, 0},
        {"bad character in key", "KE-Y = 1", ERR_INISYNTAX, 1},
    };
    for (const EntryCase &c : cases) {
        std::string t;
        // The expected result picks the length: 128 letters for the case that must fail, 127 for
        // the one that must pass, which pins the longest key at 127.
        if (c.text)
            t = c.text;
        else
            t = std::string(c.result ? 128 : 127, 'K') + " = 1";
        failure = {};
        EXPECT_EQ(ParseText(t), c.result) << c.name;
        EXPECT_EQ(failure.line, c.line) << c.name;
        plr_FreeUserArgs(ctx.get());
    }
}

// Keys that name an option match without regard to case, as TempDir does. The others become user
// arguments, in file order and with their spelling kept. A "#" starts a comment at the start of a
// line or after a closing quote, but inside an unquoted value it is part of the value.
TEST_F(IniFixture, EntriesCommentsAndValues)
{
    ASSERT_EQ(ParseText("[Player]\n"
                        "  # an indented comment\n"
                        "\t[another section]\r\n"
                        "WINWIDTH = 50%\r\n"
                        "TempDir = \"/tmp/a b#c\"\n"
                        "FOO = bar baz \t \n"
                        "EMPTY = \"\"\n"
                        "Bare=\n"
                        "hash = value # not a comment\n"
                        "XSERVER=\":0\"   # after a quoted value\n"),
              0);
    EXPECT_STREQ(Text(OPT_WINWIDTH), "50%");
    EXPECT_STREQ(Text(OPT_TEMPDIR), "/tmp/a b#c");
    EXPECT_STREQ(Text(OPT_XSERVER), ":0");
    EXPECT_EQ(UserArgs(), (Pairs{{"FOO", "bar baz"}, {"EMPTY", ""}, {"Bare", ""}, {"hash", "value # not a comment"}}));
}

// The ini text is parsed after the command line and before the options are applied, so its entries
// replace the earlier ones: QUIET goes from 1 to 0 and the width from 100 to 25%.
TEST_F(IniFixture, IniValuesApplyLikeCommandLineValues)
{
    ASSERT_EQ(Parse({"-QUIET", "-WINWIDTH", "100"}, 1, 1), 0);
    ASSERT_EQ(ParseText("QUIET = no\nWINWIDTH = 25%\nNUMCHANNELS = 16\n"), 0);
    ASSERT_EQ(plr_ApplyOptions(nullptr, values, ctx.get(), settings.get(), &failure), 0);
    EXPECT_EQ(ctx->quiet, 0u);
    // A percentage is stored as a negative number, so 25% becomes -25.
    EXPECT_EQ(settings->windowWidth, -25);
    EXPECT_EQ(ctx->numChannels, 16u);
}

TEST_F(IniFixture, MissingFileIsNoError)
{
    EXPECT_EQ(ReadFile(dir + "/none.ini"), 0);
    EXPECT_EQ(iniText, nullptr);
    EXPECT_EQ(ctx->userArgs, nullptr);
}

TEST_F(IniFixture, ByteOrderSignAndLatin1)
{
    struct Case {
        const char *name;
        std::string bytes;
        int32_t result;
        Pairs args;
    };
    // The literals are split after \xBF because the F of FOO is a hex digit and would be taken
    // into the escape. Bytes that are not valid UTF-8 are read as Latin-1: E9 becomes C3 A9, while
    // the three bytes E2 82 AC stay as they are.
    const Case cases[] = {
        {"byte order sign", "\xEF\xBB\xBF" "FOO = caf\xC3\xA9", 0, {{"FOO", "caf\xC3\xA9"}}},
        {"only a byte order sign", "\xEF\xBB\xBF", 0, {}},
        {"Latin-1 text", "FOO = caf\xE9\n", 0, {{"FOO", "caf\xC3\xA9"}}},
        {"UTF-8 text kept", "FOO = \xE2\x82\xAC", 0, {{"FOO", "\xE2\x82\xAC"}}},
        // Two bytes cannot hold the sign: they are Latin-1 letters that start no key.
        {"two bytes of a sign", "\xEF\xBB", ERR_INISYNTAX, {}},
    };
    for (const Case &c : cases) {
        plr_FreeUserArgs(ctx.get());
        EXPECT_EQ(ReadFile(Write("a.ini", c.bytes)), c.result) << c.name;
        EXPECT_EQ(UserArgs(), c.args) << c.name;
    }
}

// Only a missing file counts as no error; a path that exists but cannot be read as a file has to
// be reported.
TEST_F(IniFixture, FolderInPlaceOfTheFileFails)
{
    ASSERT_EQ(mkdir((dir + "/x.ini").c_str(), 0700), 0);
    EXPECT_EQ(ReadFile(dir + "/x.ini"), ERR_READ);
}

TEST_F(IniFixture, UnreadableFileFails)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    std::string path = Write("locked.ini", "QUIET = 1\n");
    // Mode 0 does not hinder TearDown, since removing a file needs write permission on its folder
    // and not on the file.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(path), ERR_READ);
}

// The extension starts at the last dot of the file part, even when that dot is its first
// character: ".hidden" becomes ".ini". Without a dot there, ".ini" is appended.
TEST(IniPath, ExtensionOfTheFilePartIsReplaced)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/game/game.bin", "/opt/game/game.ini"},
        {"/opt/game.d/game", "/opt/game.d/game.ini"},
        {"/opt/app.tar.gz", "/opt/app.tar.ini"},
        {"/opt/.hidden", "/opt/.ini"},
        {"player", "player.ini"},
        // A dot before the last ':' or '\\' lies outside the file part.
        {"/opt/game.v1:beta", "/opt/game.v1:beta.ini"},
        {"/opt/game.v1\\beta", "/opt/game.v1\\beta.ini"},
        {"/opt/game:beta.bin", "/opt/game:beta.ini"},
    };
    for (const auto &c : cases) {
        char out[1024];
        plr_GetIniPath(c.first, out, sizeof out);
        EXPECT_STREQ(out, c.second) << c.first;
    }
}

}  // namespace
