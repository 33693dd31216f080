// The mode requester of displays in whole runs on X.Org's dummy driver: the monitor's screen
// modes offered as a list (the desktop dialog answered with xdotool keys, or the console with the
// toolkit hidden), the preselected row the first mode the display fits in, a choice switching the
// monitor to that mode, and Cancel ending the script with no window made.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace {

class ModeRequester : public ::testing::Test {
protected:
    mvtest::XServer x;
    mvtest::TempDir dir;

    void SetUp() override
    {
        std::string why;
        if (!x.StartTwoOutputs(dir / "xorg.log", &why)) {
            if (x.pid < 0)
                GTEST_SKIP() << why;
            FAIL() << why;
        }
    }

    // The toolkit's process-wide caches are no leaks of the player.
    std::string LeakOptions()
    {
        mvtest::writeFile(dir / "lsan.supp",
                          "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-x11-2.0.so\n"
                          "leak:libgdk-x11-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
                          "leak:libgio-2.0.so\nleak:libX11.so\nleak:libgdk_pixbuf\n");
        return "LSAN_OPTIONS=suppressions=" + (dir / "lsan.supp");
    }

    // Waits for the dialog of that title, activates it and sends the keys; then waits until it
    // has gone.
    void Answer(const std::string &title, const std::string &keys)
    {
        std::string id = x.Run("timeout 20 xdotool search --sync --name " + e2e::quote("^" + title + "$"));
        id = id.substr(0, id.find('\n'));
        ASSERT_FALSE(id.empty()) << "no dialog titled " << title;
        x.Run("timeout 10 xdotool windowactivate --sync " + id + " >/dev/null 2>&1; sleep 0.3");
        x.Run("xdotool key " + keys);
        x.Run("sh -c " + e2e::quote("for i in $(seq 100); do xwininfo -id " + id +
                                    " >/dev/null 2>&1 || break; sleep 0.1; done"));
    }
};

// The monitor's mode as the script sees it while the display is open, and after it closed.
std::string OpenAndReport(const char *id, const char *title)
{
    const std::string size = std::string("  getglobal r0, \"getattribute\"\n  loadconst r1, 21\n  loadconst r2, ") + id +
                             "\n  loadconst r3, 28\n  call r0, args=3, results=1\n  getglobal r4, \"getattribute\"\n"
                             "  loadconst r5, 21\n  loadconst r6, " + id + "\n  loadconst r7, 29\n"
                             "  call r4, args=3, results=1\n  getglobal r8, \"debugprint\"\n  move r9, r0\n"
                             "  move r10, r4\n  call r8, args=2, results=0\n";
    return "  getglobal r0, \"createdisplay\"\n  loadconst r1, " + std::string(id) +
           "\n  newtable r2\n  loadconst r3, 1000\n  setindex r2, \"width\", r3\n  loadconst r3, 700\n"
           "  setindex r2, \"height\", r3\n  loadconst r3, \"moderequester\"\n  setindex r2, \"mode\", r3\n"
           "  loadconst r3, \"" + title + "\"\n  setindex r2, \"title\", r3\n  call r0, args=2, results=0\n"
           "  getglobal r0, \"opendisplay\"\n  loadconst r1, " + id + "\n  call r0, args=1, results=0\n" + size +
           "  getglobal r0, \"closedisplay\"\n  loadconst r1, " + id + "\n  call r0, args=1, results=0\n" + size;
}

const char *kAfter = "  getglobal r0, \"debugprint\"\n  loadconst r1, \"after\"\n  call r0, args=1, results=0\n";

TEST_F(ModeRequester, TheDialogOffersTheModesAndCancelEndsTheScript)
{
    ASSERT_TRUE(x.StartWindowManager());
    const std::string listing =
        "  .line 1\n" + OpenAndReport("2", "Pick") + OpenAndReport("3", "First") + OpenAndReport("4", "None") + kAfter;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    mvtest::writeFile(dir / "empty.txt", "");
    e2e::RunResult r;
    std::thread player([&] {
        r = e2e::runProgram(dir, "/usr/bin/env",
                            {"DISPLAY=" + x.name, LeakOptions(), "timeout", "60", e2e::playerPath(), "-QUIET",
                             "-PRINTERROR", "-ERRORCODE", "9", applet},
                            dir / "empty.txt");
    });
    // The preselected row: the first mode at least 1000 x 700.
    Answer("Pick", "alt+o");
    Answer("First", "Home alt+o");
    Answer("None", "Escape");
    player.join();
    const std::vector<std::pair<int, int>> modes = x.ModeSizes("DUMMY0");
    ASSERT_FALSE(modes.empty());
    const auto fits = std::find_if(modes.begin(), modes.end(), [](const auto &m) { return m.first >= 1000 && m.second >= 700; });
    ASSERT_NE(fits, modes.end());
    const std::string chosen = std::to_string(fits->first) + " " + std::to_string(fits->second) + "\n";
    const std::string first = std::to_string(modes[0].first) + " " + std::to_string(modes[0].second) + "\n";
    EXPECT_EQ(r.out, chosen + "1920 1080\n" + first + "1920 1080\n") << r.err;
    // Cancel ends the run as a user's abort would, and leaves no window of that display.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(x.Run("xdotool search --name '^None$' 2>/dev/null"), "");
}

// With the toolkit hidden the console lists every mode size of the monitor as "%dx%d" lines.
TEST_F(ModeRequester, TheConsoleListsTheModesOfTheMonitor)
{
    int status = 0;
    mvtest::run("unshare -rm true", &status);
    if (status != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    const std::vector<std::pair<int, int>> modes = x.ModeSizes("DUMMY0");
    ASSERT_FALSE(modes.empty());
    const std::string listing = "  .line 1\n" + OpenAndReport("2", "Pick") + OpenAndReport("3", "None") + kAfter;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    // The second choice, then the end of input, which cancels.
    mvtest::writeFile(dir / "answers.txt", "2\n");
    const std::string lib = mvtest::run("readlink -f /usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0");
    const e2e::RunResult r = e2e::runProgram(
        dir, "unshare",
        {"-rm", "sh", "-c", "mount --bind /dev/null \"$0\" && exec env DISPLAY=" + x.name + " \"$@\"",
         lib.substr(0, lib.find('\n')), e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet},
        dir / "answers.txt");
    std::string list;
    for (size_t i = 0; i < modes.size(); i++)
        list += "(" + std::to_string(i + 1) + ") " + std::to_string(modes[i].first) + "x" +
                std::to_string(modes[i].second) + "\n";
    const std::string question = "Please select desired display mode!\n" + list;
    const size_t at = r.out.find(question);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(question, at + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(modes[1].first) + " " + std::to_string(modes[1].second) + "\n1920 1080\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
