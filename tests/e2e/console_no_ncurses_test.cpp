// Without ncurses: every file the loader could open for it is hidden in a private mount
// namespace, the player starts, plain mode works and advanced mode is refused.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>

#include "e2e/console_fixture.h"

using contest::Call;
using contest::Listing;
using contest::Quiet;

namespace {

// The real files behind every libncurses.so* that the loader's cache knows.
std::set<std::string> ncursesFiles()
{
    std::set<std::string> files;
    // The cache listing has lines such as "name (kind) => path"; the full path of ldconfig is
    // given because /sbin may not be in a user's PATH.
    const std::string list = mvtest::run("/sbin/ldconfig -p 2>/dev/null");
    size_t p = 0;
    while ((p = list.find("=> ", p)) != std::string::npos) {
        p += 3;
        const size_t end = list.find('\n', p);
        const std::string path = list.substr(p, end - p);
        const std::string base = path.substr(path.rfind('/') + 1);
        // rfind with position 0 matches at the start alone, so "libncurses.so.6" passes and
        // "libncursesw.so.6" does not.
        if (base.rfind("libncurses.so", 0) == 0) {
            char resolved[PATH_MAX];
            // Several cache names can be links to one file; resolving them into a set mounts over
            // that file once.
            if (realpath(path.c_str(), resolved))
                files.insert(resolved);
        }
    }
    return files;
}

TEST(ConsoleNoNcurses, PlainModeGoesOnAndAdvancedModeIsRefused)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    const std::set<std::string> files = ncursesFiles();
    // An empty set would hide nothing, and the runs below would find ncurses.
    ASSERT_FALSE(files.empty());
    std::string hide;
    // The trailing "&&" chains the mounts to the player, which does not start if one of them
    // fails.
    for (const std::string &f : files)
        hide += "mount --bind /dev/null " + e2e::quote(f) + " && ";

    mvtest::TempDir dir;
    // The inner command is quoted twice: once by its parts and once as a whole for sh -c. A player
    // ended by a signal gives status -1.
    const auto run = [&](const std::vector<contest::Step> &steps) {
        const std::string applet = e2e::writeApplet(dir, "a.mva", Listing(steps));
        const std::string cmd = "cd " + e2e::quote(dir.path) + " && unshare -rm sh -c " +
                                e2e::quote(hide + e2e::quote(e2e::playerPath()) + " -QUIET -PRINTERROR -ERRORCODE 9 " +
                                           e2e::quote(applet) + " </dev/null") +
                                " 2>&1";
        int status = 0;
        std::string out = mvtest::run(cmd, &status);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
    };

    // 0x200341 splits into 0x41 = 65, pair 3 from the next byte, and style 0x20 << 2 = 128.
    auto [status, out] = run({
        Call("enableadvancedconsole"),
        Call("enableadvancedconsole"),
        Quiet("consoleprint", {"\"still\"", "\"here\""}),
        Call("getconsolesize"),
        Call("decomposeconsolechr", {"0x200341"}),
    });
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "1025\n1025\nstill here\n1676\n0 65 128 3\n");

    // Quiet leaves the error uncaught, so the run ends with the status set by -ERRORCODE.
    std::tie(status, out) = run({Quiet("enableadvancedconsole")});
    EXPECT_EQ(status, 9);
    EXPECT_NE(out.find("Cannot open libncurses.so !"), std::string::npos) << out;
}

}  // namespace
