// sysroot.conf and the expansion of the system-root paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/player/plr_options.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Writes a sysroot.conf into a temporary program folder, has it read into a linked list and
// compares the list's texts in order, before or after expansion. The fixture owns the list and
// frees it in TearDown, so a test that reads twice has to free the first list itself.
struct SysrootFixture : ::testing::Test {
    std::string dir;  // stands for the program folder, with its trailing "/"
    StringNode *list = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/mv_sysroot_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[PATH_MAX];
        // Expansion resolves links in existing paths, so the expected paths must start from the
        // resolved folder too, in case /tmp is itself a link.
        ASSERT_NE(realpath(tmpl, real), nullptr);
        dir = std::string(real) + "/";
    }
    void TearDown() override
    {
        util_FreeList(list);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void WriteConf(const std::string &bytes) { std::ofstream(dir + "sysroot.conf", std::ios::binary) << bytes; }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        for (StringNode *n = list; n; n = n->next)
            out.emplace_back(n->text);
        return out;
    }
};

TEST_F(SysrootFixture, LinesBecomeEntriesAndTheProgramFolderComesLast)
{
    // Lines starting with "/", "~" or "%" are kept as written, while other paths get the program
    // folder in front. A lone carriage return also ends a line, lines of blanks vanish, and blanks
    // around a path belong to it, which is why the indented "#" is no comment.
    WriteConf("# a comment\n"
              "fonts\n"
              "/abs/path\r"
              "~/mine\n"
              "   \n"
              "\t\n"
              "\n"
              " #indented is a path\n"
              "%APPDATA%/fonts\n"
              "with blank inside \n"
              "#last");
    ASSERT_EQ(plr_ReadSysrootConf(dir.c_str(), 1, &list), 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{dir + "fonts", "/abs/path", "~/mine", dir + " #indented is a path",
                                                   "%APPDATA%/fonts", dir + "with blank inside ", dir}));
}

TEST_F(SysrootFixture, LongLinesAreSplit)
{
    std::string longLine = "/" + std::string(1100, 'a');
    WriteConf(longLine + "\n");
    ASSERT_EQ(plr_ReadSysrootConf(dir.c_str(), 1, &list), 0);
    // The line has 1101 characters, so the first piece takes 1023 and 78 remain. The second piece
    // no longer starts with "/" and is therefore treated as relative to the program folder.
    EXPECT_EQ(Entries(), (std::vector<std::string>{longLine.substr(0, 1023), dir + std::string(78, 'a'), dir}));
}

TEST_F(SysrootFixture, WithoutTheFileOnlyTheProgramFolder)
{
    ASSERT_EQ(plr_ReadSysrootConf(dir.c_str(), 1, &list), 0);
    EXPECT_EQ(Entries(), std::vector<std::string>{dir});
    util_FreeList(list);
    // Cleared so that TearDown cannot free the same nodes again if the next read fails.
    list = nullptr;
    WriteConf("fonts\n");
    ASSERT_EQ(plr_ReadSysrootConf(dir.c_str(), 0, &list), 0);  // a joined applet reads no file
    EXPECT_EQ(Entries(), std::vector<std::string>{dir});
}

TEST_F(SysrootFixture, ExpandingResolvesTheHomeFolder)
{
    // The file layer reads HOME once, at the first "~" it expands, and keeps it for the run; the
    // check therefore runs in a fresh process that sets HOME before any expansion.
    ASSERT_EQ(mkdir((dir + "fonts").c_str(), 0700), 0);
    WriteConf("~/fonts\n~/missing\n");
    auto expandInFreshProcess = [&] {
        setenv("HOME", dir.c_str(), 1);
        // The existing folder comes back resolved, the missing one keeps its "~", and the program
        // folder loses its trailing "/".
        bool ok = plr_ReadSysrootConf(dir.c_str(), 1, &list) == 0 && plr_ExpandSysrootPaths(&list) == 0 &&
                  Entries() == std::vector<std::string>{dir + "fonts", "~/missing", dir.substr(0, dir.size() - 1)};
        std::_Exit(ok ? 0 : 1);
    };
    // In this style the child starts the test program anew and runs only this test up to the exit
    // check, so no earlier test can have fixed the home folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expandInFreshProcess(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SysrootFixture, ExpandingDropsPlaceholdersAndResolvesExistingFolders)
{
    ASSERT_EQ(mkdir((dir + "fonts").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "lib").c_str(), 0700), 0);
    // The three known placeholders are removed, even two in a row, while %OTHER% stays. What
    // remains is resolved only if it exists: "lib/../lib" shrinks to "lib", but "/no/such/place"
    // is kept unchanged.
    WriteConf("fonts\n"
              "%APPDATA%/no-such-folder-here\n"
              "%COMMONAPPDATA%%LOCALAPPDATA%" + dir + "lib/../lib\n"
              "%OTHER%/x\n"
              "/no/such/place\n");
    ASSERT_EQ(plr_ReadSysrootConf(dir.c_str(), 1, &list), 0);
    ASSERT_EQ(plr_ExpandSysrootPaths(&list), 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{dir + "fonts", "/no-such-folder-here", dir + "lib", "%OTHER%/x",
                                                   "/no/such/place", dir.substr(0, dir.size() - 1)}));
}

}  // namespace
