// Plug-ins through the real player: start-up loading from the joined folder, the plug-in folders
// and the required lists with its progress lines, saving through a saver plug-in, a disabled
// image plug-in, and a clean shutdown with many plug-ins loaded.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "plugins/mvp_files.h"

using e2e::mainListing;
using e2e::runProgram;

namespace {

namespace fs = std::filesystem;

// The environment variable wins over the compiled-in MV_BINARY_DIR, so the tests can be pointed at
// another build folder without recompiling. Only an unset variable falls back to the macro; one
// set to an empty string is returned as it is.
std::string binaryDir()
{
    const char *dir = std::getenv("MV_BINARY_DIR");
    return dir ? dir : MV_BINARY_DIR;
}

// Prints HavePlugin's answer for each file name, one line each.
std::string haveListing(const std::vector<std::string> &names)
{
    // Each name gets its own script line. The answer in r0 is moved to r3 because debugprint goes
    // into r1 and its two arguments must follow in r2 and r3; a loaded "t" then prints "t 1".
    std::string body;
    int line = 1;
    for (const std::string &n : names)
        body += "  .line " + std::to_string(line++) + "\n  getglobal r0, \"haveplugin\"\n  loadconst r1, \"" + n +
                "\"\n  call r0, args=1, results=1\n  getglobal r1, \"debugprint\"\n  loadconst r2, \"" + n +
                "\"\n  move r3, r0\n  call r1, args=2, results=0\n";
    return mainListing(body);
}

// The player copied into bin/ of a folder of its own, so that bin/ is its system root and
// bin/Plugins its plug-in folder.
struct PluginRun : ::testing::Test {
    // Root of all files of one test: the copied program, its plug-ins, the applet and the
    // pictures. The fixture is built anew for each test, so no plug-in of one test is seen by the
    // next.
    mvtest::TempDir dir;
    std::string program;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no path is ever built on an
        // empty folder name.
        ASSERT_FALSE(dir.path.empty());
        fs::create_directories(dir / "bin/Plugins");
        program = dir / "bin/marivelleplayer";
        fs::copy_file(e2e::playerPath(), program);
    }

    void plugin(const char *file, const std::string &folder = "bin/Plugins")
    {
        fs::copy_file(mvtest::PluginFile(file), dir / (folder + "/" + file + ".mvp"));
    }

    // Writes the listing as a.mva and runs the copied player on it. The given options come first
    // and the applet path last; the fixed options between them turn a script or start-up error
    // into printed text and status 9, so a status of 0 means that no such error ended the run.
    e2e::RunResult run(const std::vector<std::string> &options, const std::string &listing,
                       mvasm::AppletOptions applet = {})
    {
        const std::string path = e2e::writeApplet(dir, "a.mva", listing, applet);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-PRINTERROR", "-ERRORCODE", "9", path});
        return runProgram(dir, program, args);
    }
};

// The progress lines of plug-ins in what the player printed, sorted.
std::vector<std::string> loadingLines(const std::string &out)
{
    // Folder listings come in no fixed order, so the lines are sorted to make them comparable. The
    // rfind with position 0 is a starts-with test; the reason lines of failed plug-ins therefore
    // drop out.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Loading plugin ", 0) == 0)
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(PluginRun, AnAppletThatAsksForAllLoadsEveryFolderPluginButHiddenShortAndForeignNames)
{
    plugin("t");
    plugin("ppm");
    plugin("_foo");
    // This one has a proper name and is tried, so it must show up as failed, whereas the next
    // three entries must leave no progress line at all: a bare extension, a foreign extension and
    // a folder with a plug-in's name.
    mvtest::writeFile(dir / "bin/Plugins/broken.mvp", "no shared object");
    mvtest::writeFile(dir / "bin/Plugins/.mvp", "too short a name");
    mvtest::writeFile(dir / "bin/Plugins/notes.txt", "another extension");
    fs::create_directory(dir / "bin/Plugins/folder.mvp");
    mvasm::AppletOptions legacy;
    // Header bit 11 makes the applet ask for all plug-ins. The next test leaves the flags at their
    // default, and there a plug-in on no list stays unloaded.
    legacy.flags = 1u << 11;
    const std::string listing = haveListing({"t", "ppm", "_foo", "broken"});
    e2e::RunResult r = run({}, listing, legacy);
    // A plug-in that fails to load from the folder does not end the run: the status stays 0
    // although broken.mvp is no shared object.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(loadingLines(r.out), (std::vector<std::string>{"Loading plugin broken.mvp...failed",
                                                             "Loading plugin ppm.mvp...done",
                                                             "Loading plugin t.mvp...done"}));
    // The failure's reason is the loader's error on a line of its own.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\\nfailed\\n\\(Reason: Cannot load plugin: [^\\n]*broken\\.mvp[^\\n]*\\)\\n"))
                || std::regex_search(r.out, std::regex("broken\\.mvp\\.\\.\\.failed\\n\\(Reason: Cannot load plugin: [^\\n]*\\)\\n")))
        << r.out;
    // _foo is present in the folder but was passed by, so the script sees it as missing, just like
    // the one that failed to load.
    EXPECT_NE(r.out.find("t 1\nppm 1\n_foo 0\nbroken 0\n"), std::string::npos) << r.out;

    // Skip lists: "*" passes every plug-in by; names get ".mvp" and match in any case.
    r = run({"-SKIPPLUGINS", "*"}, listing, legacy);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Not even broken.mvp is tried, so its failure line is gone too.
    EXPECT_TRUE(loadingLines(r.out).empty()) << r.out;
    r = run({"-SKIPPLUGINS", "T|Broken.mvp"}, listing, legacy);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // "T" becomes "T.mvp" and matches t.mvp, "Broken.mvp" matches broken.mvp, and only ppm is left
    // to load.
    EXPECT_EQ(loadingLines(r.out), (std::vector<std::string>{"Loading plugin ppm.mvp...done"}));

    // Quiet runs drop the progress lines and also the reason for the failure, so the whole output
    // is the script's four lines.
    r = run({"-QUIET"}, listing, legacy);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "t 1\nppm 1\n_foo 0\nbroken 0\n");
}

TEST_F(PluginRun, TheHeadersRequiredListLoadsInOrderAndAnOptionalFailureGoesOn)
{
    plugin("t");
    plugin("ppm");
    // In the folder but on neither list: its answer of 0 below shows that a required list replaces
    // the loading of the whole folder.
    plugin("req");
    mvtest::writeFile(dir / "bin/Plugins/b.mvp", "no shared object");
    mvasm::AppletOptions applet;
    // A leading "?" marks a plug-in as optional; it is no part of the file name, as the progress
    // line for b.mvp shows.
    applet.plugins = {"t", "?b"};
    const std::string listing = haveListing({"t", "ppm", "req"});
    // REQUIREPLUGINS comes after the header's names; the folder's other plug-ins stay out.
    e2e::RunResult r = run({"-REQUIREPLUGINS", "ppm"}, listing, applet);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Collected in printed order rather than through loadingLines, whose sorting would hide the
    // load order tested here.
    std::string lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Loading plugin ", 0) == 0)
            lines += line + "\n";
    // Header names are shown with ".mvp" added, the name from the option just as it was given.
    EXPECT_EQ(lines, "Loading plugin t.mvp...done\nLoading plugin b.mvp...failed\nLoading plugin ppm...done\n") << r.out;
    // The script's three lines are 4 + 6 + 6 = 16 bytes. Checking the size first keeps the
    // unsigned subtraction on the next line from wrapping around on short output.
    ASSERT_GE(r.out.size(), 16u);
    EXPECT_EQ(r.out.substr(r.out.size() - 16), "t 1\nppm 1\nreq 0\n");
    r = run({"-QUIET", "-REQUIREPLUGINS", "ppm"}, listing, applet);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "t 1\nppm 1\nreq 0\n");

    // Without the "?" the broken plug-in ends start-up with the loader's error.
    applet.plugins = {"t", "b"};
    r = run({"-QUIET"}, listing, applet);
    EXPECT_EQ(r.status, 9) << r.out;
    EXPECT_NE(r.out.find("Cannot load plugin: "), std::string::npos) << r.out;
    // t stands before b in the list, yet the script prints nothing: the failure comes before the
    // main chunk starts.
    EXPECT_EQ(r.out.find("t 1"), std::string::npos) << r.out;

    // Header names are file names of the plug-in folders, never paths.
    fs::copy_file(mvtest::PluginFile("t"), dir / "t.mvp");
    // Seen from bin, the system root, "../t.mvp" is the working plug-in just copied, so a player
    // that followed the path from there would load it and end with status 0.
    applet.plugins = {"../t"};
    r = run({"-QUIET"}, listing, applet);
    EXPECT_EQ(r.status, 9) << r.out;
    EXPECT_NE(r.out.find("Error loading plugin \"../t.mvp\"!"), std::string::npos) << r.out;
}

TEST_F(PluginRun, AJoinedPluginWinsOverTheSameFileInTheSystemRoot)
{
    // A joined program's system root is its own folder.
    plugin("t", "bin");
    // The header requires "t", which now exists twice: beside the joined program and inside it.
    // The script prints the path of the first loaded plug-in and the number of plug-ins, so
    // loading both would show as a count of 2.
    mvasm::AppletOptions options;
    options.plugins = {"t"};
    const std::string listing = mainListing(R"(
  .line 1
  getglobal r0, "getplugins"
  call r0, args=0, results=1
  getindex r1, r0, 0
  getindex r2, r1, "path"
  getglobal r3, "listitems"
  move r4, r0
  call r3, args=1, results=1
  getglobal r4, "debugprint"
  move r5, r2
  move r6, r3
  call r4, args=2, results=0)");
    const std::vector<uint8_t> applet = e2e::makeApplet(listing, options);
    mvtest::writeFile(dir / "applet.bin", std::string(applet.begin(), applet.end()));
    // The joined program is written into bin, where the competing t.mvp lies.
    const std::string joined = dir / "bin/joined";
    mvtest::run(e2e::quote(binaryDir() + "/mvjoin") + " " + e2e::quote(program) + " " + e2e::quote(joined) +
                " --plugin t " + e2e::quote(mvtest::PluginFile("t")) + " --applet " + e2e::quote(dir / "applet.bin") +
                " >/dev/null");
    ::chmod(joined.c_str(), 0755);
    // The applet is part of the program, so no path is passed.
    e2e::RunResult r = runProgram(dir, joined, {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // One plug-in, from the player's temporary folder.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("/tmp/marivelle\\.[^/\\n]+/t\\.mvp 1\\n"))) << r.out;
}

TEST_F(PluginRun, SaveBrushWritesThroughTheSaverAndADisabledImagePluginIsPassedBy)
{
    // Four different corner colours blended over an odd-sized picture make swapped channels,
    // mirrored rows or a wrong row length change the pixels compared at the end.
    ASSERT_EQ(std::system(("/usr/bin/convert -size 7x5 xc: -sparse-color bilinear "
                           "'0,0 red 6,0 lime 0,4 blue 6,4 yellow' -depth 8 '" + (dir / "in.png") + "'").c_str()),
              0);
    mvtest::run("/usr/bin/convert '" + (dir / "in.png") + "' '" + (dir / "in.ppm") + "'");
    const std::string listing = mainListing(R"(
  .line 1
  getglobal r0, "loadplugin"
  loadconst r1, ")" + mvtest::PluginFile("saver") + R"("
  call r0, args=1, results=0
  getglobal r0, "loadplugin"
  loadconst r1, ")" + mvtest::PluginFile("ppm") + R"("
  call r0, args=1, results=0
  getglobal r0, "loadbrush"
  loadconst r1, 1
  loadconst r2, "in.png"
  call r0, args=2, results=0
  getglobal r0, "savebrush"
  loadconst r1, 1
  loadconst r2, "out.ppm"
  loadconst r3, -1
  loadconst r4, 902
  call r0, args=4, results=0
  .line 2
  getglobal r0, "loadbrush"
  loadconst r1, 2
  loadconst r2, "in.ppm"
  newtable r3
  loadconst r4, "ppm"
  setindex r3, "loader", r4
  call r0, args=3, results=0
  getglobal r0, "disableplugin"
  loadconst r1, "ppm.mvp"
  call r0, args=1, results=0
  .line 3
  getglobal r0, "loadbrush"
  loadconst r1, 3
  loadconst r2, "in.ppm"
  newtable r3
  loadconst r4, "ppm"
  setindex r3, "loader", r4
  call r0, args=3, results=0)");
    e2e::RunResult r = run({"-QUIET"}, listing);
    // The picture went through the plug-in; the PPM loader, disabled, did not read in.ppm.
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("test.mvs:3: Image file \"in.ppm\" is in an unknown/unsupported format!"), std::string::npos) << r.out;
    // Prints the decoded RGB pixels as hex, so a PNG and a PPM can be compared by picture instead
    // of by file bytes.
    const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "print(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())\" ";
    const std::string expected = mvtest::run(pil + e2e::quote(dir / "in.png"));
    // Two empty outputs would compare equal, so an empty reference must stop the test here.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(mvtest::run(pil + e2e::quote(dir / "out.ppm")), expected);
}

TEST_F(PluginRun, TenPluginsLoadedShutDownWithoutLeaks)
{
    std::string body;
    for (const char *file : {"t", "ppm", "saver", "texts", "lib", "libnamed", "libobj", "libup", "req", "reqfile"})
        body += "  getglobal r0, \"loadplugin\"\n  loadconst r1, \"" + mvtest::PluginFile(file) +
                "\"\n  call r0, args=1, results=0\n";
    // Index 9 is the tenth and last entry, counted from 0. Printing "reqfile", the last name
    // loaded, shows that the list holds all ten in load order.
    body += "  getglobal r0, \"getplugins\"\n  call r0, args=0, results=1\n  getindex r1, r0, 9\n"
            "  getindex r2, r1, \"modulename\"\n  getglobal r3, \"debugprint\"\n  move r4, r2\n"
            "  call r3, args=1, results=0";
    // The player inherits this variable from the test process. It is removed right after the run
    // so that programs started by later tests do not get it.
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    e2e::RunResult r = run({"-QUIET"}, mainListing(body));
    unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "reqfile\n");
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}

// A required plug-in whose answer has bit 0 set makes the declared display open hidden: its
// window is never mapped. The same applet requiring a plug-in that answers 0 shows it.
TEST_F(PluginRun, ARequiredPluginsHideBitKeepsTheDeclaredDisplayUnmapped)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    plugin("req");
    plugin("t");
    // "ready" tells the test that the main chunk is running, after the display had its chance to
    // open; the sleep then keeps the player alive while its window is examined.
    const std::string listing = mainListing("  .line 1\n  getglobal r0, \"debugprint\"\n  loadconst r1, \"ready\"\n"
                                            "  call r0, args=1, results=0\n  getglobal r0, \"sleep\"\n"
                                            "  loadconst r1, 20000\n  call r0, args=1, results=0\n");
    for (const auto &[name, mapped] : {std::pair<std::string, bool>{"t", true}, {"req", false}}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = e2e::namedDeclarationsApplet({{12, name}}, listing, "Shown");
        mvtest::writeFile(dir / "a.mva", std::string(bytes.begin(), bytes.end()));
        e2e::BackgroundProgram run(server.name, dir.path, {program, "-QUIET", "-PRINTERROR", dir / "a.mva"});
        bool ready = false;
        // Waits at most 1000 times 20 ms, about 20 seconds, for the script's output to reach
        // out.txt.
        for (int i = 0; i < 1000 && !ready; i++) {
            ready = mvtest::readFile(dir / "out.txt").find("ready") != std::string::npos;
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(ready) << mvtest::readFile(dir / "out.txt");
        const std::string tree = server.Run("xwininfo -root -tree");
        // The hidden case uses a plain search because finding no window is a valid answer there.
        std::string window = mapped ? e2e::findWindow(server, "Shown")
                                    : server.Run("xdotool search --name '^Shown$' 2>/dev/null");
        // Keeps the first window id only; without a newline, find returns npos and the whole
        // string stays.
        window = window.substr(0, window.find('\n'));
        if (mapped) {
            ASSERT_FALSE(window.empty()) << tree;
            EXPECT_NE(server.Run("xwininfo -id " + window).find("Map State: IsViewable"), std::string::npos);
        } else {
            // Either no window at all or one that stays unmapped.
            if (!window.empty()) {
                EXPECT_NE(server.Run("xwininfo -id " + window).find("Map State: IsUnMapped"), std::string::npos);
            }
            // Covers every window of that title, while the check above looks at the first match
            // only.
            EXPECT_EQ(server.Run("xdotool search --onlyvisible --name '^Shown$'"), "") << tree;
        }
    }
}

}  // namespace
