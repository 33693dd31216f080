// The ncurses binding against the system's library and against stand-in libraries built for the
// test: which names load, what makes the binding unusable, and the wide character values of the
// ABI 5 library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/console/nc_binding.h"
#include "support/test_support.h"

namespace {

const char *const kFunctions[] = {
    "waddch", "keypad", "killchar", "leaveok", "initscr", "init_color", "init_pair", "erasechar",
    "has_colors", "start_color", "use_default_colors", "curs_set", "overlay", "overwrite", "nocbreak",
    "nodelay", "noecho", "nonl", "mvwin", "copywin", "delwin", "derwin", "subwin", "newwin", "cbreak",
    "echo", "nl", "halfdelay", "immedok", "clearok", "scrollok", "wtouchln", "wvline", "whline", "winch",
    "winchnstr", "beep", "flash", "endwin", "waddnstr", "wgetnstr", "wrefresh", "wborder", "wattr_on",
    "wattr_off", "wbkgd", "wchgat", "wmove", "wdelch", "werase", "wclear", "wgetch", "winsch", "winsnstr",
    "winsdelln", "wscrl", "color_content", "pair_content",
};
const char *const kVariables[] = {"stdscr", "COLORS", "COLOR_PAIRS", "acs_map"};

// C source of a stand-in library: every function and variable except `without`, plus `extra`.
std::string standIn(const std::string &without, const std::string &extra = "", const char *chtype = "unsigned")
{
    std::string src = "typedef " + std::string(chtype) + " chtype;\n";
    for (const char *f : kFunctions)
        if (without != f && extra.find(std::string(" ") + f + "(") == std::string::npos)
            src += std::string("int ") + f + "(void) { return 0; }\n";
    if (without != "stdscr")
        src += "void *stdscr;\n";
    if (without != "COLORS")
        src += "int COLORS = 8;\n";
    if (without != "COLOR_PAIRS")
        src += "int COLOR_PAIRS = 64;\n";
    if (without != "acs_map" && extra.find("acs_map") == std::string::npos)
        src += "chtype acs_map[128];\n";
    return src + extra;
}

// Builds the source into dir/name; false when no C compiler could.
bool build(const mvtest::TempDir &dir, const std::string &name, const std::string &source)
{
    mvtest::writeFile(dir / "src.c", source);
    const std::string cmd = "cc -shared -fPIC -o '" + (dir / name) + "' '" + (dir / "src.c") + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

class NcBinding : public ::testing::Test {
protected:
    void TearDown() override
    {
        nc_UnloadLibrary();
        nc_SetLibraryNames(nullptr);
    }
    void load(const std::string &path)
    {
        names_ = {path.c_str(), nullptr};
        path_ = path;
        names_[0] = path_.c_str();
        nc_SetLibraryNames(names_.data());
        nc_LoadLibrary();
    }
    std::string path_;
    std::vector<const char *> names_;
};

TEST_F(NcBinding, TheSystemLibraryLoadsWhole)
{
    // Debian's "libncurses.so" is a linker script and no ".so.5" is installed: ".so.6" is the one.
    nc_LoadLibrary();
    EXPECT_EQ(nc_IsUsable(), 1u);
    EXPECT_EQ(nc_CharWidth(), 4u);
    EXPECT_EQ(nc_Colors(), 0);  // until start_color
}

TEST_F(NcBinding, NoLibraryIsNoError)
{
    mvtest::TempDir dir;
    load(dir / "libncurses.so.6");
    EXPECT_EQ(nc_LoadLibrary(), 0);
    EXPECT_EQ(nc_IsUsable(), 0u);
    EXPECT_EQ(nc_CharWidth(), 0u);
    EXPECT_EQ(nc_Stdscr(), nullptr);
}

TEST_F(NcBinding, ALibraryLackingAnySymbolIsUnusable)
{
    mvtest::TempDir dir;
    if (!build(dir, "libncurses.so.6", standIn("")))
        GTEST_SKIP() << "no C compiler";
    load(dir / "libncurses.so.6");
    EXPECT_EQ(nc_IsUsable(), 1u);
    EXPECT_EQ(nc_Colors(), 8);
    EXPECT_EQ(nc_ColorPairs(), 64);
    nc_UnloadLibrary();

    std::vector<std::string> missing = {"use_default_colors", "waddch", "pair_content", "wchgat"};
    missing.insert(missing.end(), std::begin(kVariables), std::end(kVariables));
    for (const std::string &name : missing) {
        SCOPED_TRACE(name);
        mvtest::TempDir d;
        ASSERT_TRUE(build(d, "libncurses.so.6", standIn(name)));
        load(d / "libncurses.so.6");
        EXPECT_EQ(nc_IsUsable(), 0u);
        nc_UnloadLibrary();
    }
}

TEST_F(NcBinding, TheAbi5LibraryHasWideCharacterValues)
{
    // Its chtype is an unsigned long: acs_map has that stride, winch answers one and winchnstr
    // writes n + 1 of them. Values above 32 bits would show as garbage if read as 32-bit words.
    const std::string extra = R"(
chtype acs_map[128] = {['q'] = 0x400071UL, ['x'] = 0x400078UL, ['0'] = 0xFFFFFFFF00400030UL};
chtype winch(void *w) { return 0xABCD000000200041UL; }
int winchnstr(void *w, chtype *out, int n) {
    int i;
    for (i = 0; i < n; i++) out[i] = 0x7700000000000000UL | (chtype)('a' + i % 26);
    out[n] = 0;
    return n;
}
)";
    mvtest::TempDir dir;
    if (!build(dir, "libncurses.so.5", standIn("", extra, "unsigned long")))
        GTEST_SKIP() << "no C compiler";
    load(dir / "libncurses.so.5");
    ASSERT_EQ(nc_IsUsable(), 1u);
    if (sizeof(unsigned long) != 8)
        GTEST_SKIP() << "chtype is 32 bits on this host either way";
    EXPECT_EQ(nc_CharWidth(), 8u);
    EXPECT_EQ(nc_AcsValue('q'), 0x400071u);
    EXPECT_EQ(nc_AcsValue('x'), 0x400078u);
    EXPECT_EQ(nc_AcsValue('0'), 0x400030u);
    EXPECT_EQ(nc_winch(nullptr), 0x200041u);
    std::vector<uint32_t> out(1025, 0xDEADBEEF);
    EXPECT_EQ(nc_winchnstr(nullptr, out.data(), 1024), 1024);
    EXPECT_EQ(out[0], uint32_t('a'));
    EXPECT_EQ(out[1023], uint32_t('a' + 1023 % 26));
    EXPECT_EQ(out[1024], 0u);
}

TEST_F(NcBinding, TheAbi6StandInKeeps32BitValues)
{
    const std::string extra = R"(
chtype acs_map[128] = {['q'] = 0x400071u, ['r'] = 0x400072u};
)";
    mvtest::TempDir dir;
    if (!build(dir, "libncurses.so.6", standIn("", extra)))
        GTEST_SKIP() << "no C compiler";
    load(dir / "libncurses.so.6");
    ASSERT_EQ(nc_IsUsable(), 1u);
    EXPECT_EQ(nc_CharWidth(), 4u);
    EXPECT_EQ(nc_AcsValue('q'), 0x400071u);
    EXPECT_EQ(nc_AcsValue('r'), 0x400072u);
}

}  // namespace
