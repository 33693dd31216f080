// The dos library's directories and paths in a running player, on folders the test makes:
// listings beside find and date, counts with an unreadable level (the player run as another
// user), folders and files made, temporary files gone at the end, and the commands this
// platform refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

using e2e::CodeCase;

namespace {

// Prints name, type, size (or -) and both dates of every entry NextDirectoryEntry gives for
// directory id, then "end" and the answer of one more call.
std::string listingOf(int id)
{
    // The id is both the directory argument and the suffix of the labels, so listings for
    // different ids can be joined in one script; the same id used twice would define its labels
    // twice.
    const std::string n = std::to_string(id);
    // The jump after testeq is taken when the two values are equal. An entry of type 1, a folder,
    // therefore skips the read of "size" and keeps the "-" put in r5 beforehand. After the end,
    // one more call leaves its answer in r4, printed next to "end".
    return R"(
loop)" + n + R"(:
  getglobal r1, "nextdirectoryentry"
  loadconst r2, )" + n + R"(
  call r1, args=1, results=1
  testeq 1, r1, nil
  jump done)" + n + R"(
  getglobal r2, "debugprint"
  getindex r3, r1, "name"
  getindex r4, r1, "type"
  loadconst r5, "-"
  testeq 1, r4, 1
  jump dir)" + n + R"(
  getindex r5, r1, "size"
dir)" + n + R"(:
  getindex r6, r1, "time"
  getindex r7, r1, "lastaccesstime"
  call r2, args=5, results=0
  jump loop)" + n + R"(
done)" + n + R"(:
  getglobal r2, "debugprint"
  loadconst r3, "end"
  getglobal r4, "nextdirectoryentry"
  loadconst r5, )" + n + R"(
  call r4, args=1, results=1
  call r2, args=2, results=0
)";
}

std::vector<std::string> lines(const std::string &text)
{
    // getline drops the newline, so text ending in one gives no empty last element, while a blank
    // line in the middle is kept and counts.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string run(const std::string &cmd)
{
    std::string out = mvtest::run(cmd);
    // Trailing newlines go so that the output can be put inside a longer expected line.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(DosDirApplet, ListingsEqualFindAndDate)
{
    mvtest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "D").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "D/c").c_str(), 0755), 0);
    mvtest::writeFile(dir / "D/a", "abc");
    mvtest::writeFile(dir / "D/b", "");
    // Only the access time of a is set, so it differs from the modification time. 01:30 is half an
    // hour before Berlin's clocks jump from 02:00 to 03:00, so the winter offset must be used; the
    // summer one would print 02:30.
    ASSERT_EQ(std::system(("TZ=Europe/Berlin touch -a -d '2020-03-29 01:30:00' '" + dir / "D/a" + "'").c_str()), 0);
    std::string body = "  getglobal r1, \"opendirectory\"\n  loadconst r2, 1\n  loadconst r3, \"D\"\n"
                       "  call r1, args=2, results=0\n";
    body += listingOf(1);
    body += "  getglobal r1, \"rewinddirectory\"\n  loadconst r2, 1\n  call r1, args=1, results=0\n";
    body += "  getglobal r1, \"countdirectoryentries\"\n  loadconst r2, 1\n  loadconst r3, 3\n"
            "  call r1, args=2, results=2\n  getglobal r3, \"debugprint\"\n  move r4, r1\n  move r5, r2\n"
            "  call r3, args=2, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "list.mva", e2e::mainListing(body));
    // The expected dates below are formatted for Europe/Berlin, so the zone is put into the
    // environment before the player starts.
    setenv("TZ", "Europe/Berlin", 1);
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    unsetenv("TZ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    // Three entries, the end line and the count line. This has to stop the test on failure,
    // because the indices and begin() + 3 below rely on five elements.
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[3], "end Nil");
    EXPECT_EQ(out[4], "2 1");
    // Folder order is not defined, so the entries are compared as sets.
    std::set<std::string> got(out.begin(), out.begin() + 3), expected;
    std::istringstream find(mvtest::run("cd '" + dir.path + "' && find D -mindepth 1 -maxdepth 1 -printf '%y %f %s\\n'"));
    for (std::string line; std::getline(find, line);) {
        std::istringstream words(line);
        std::string kind, name, size;
        words >> kind >> name >> size;
        const std::string path = dir / ("D/" + name);
        // LC_ALL=C keeps the month names English whatever the machine's locale. date -r gives the
        // modification time; the access time has to go through stat as seconds.
        const std::string modified = run("LC_ALL=C TZ=Europe/Berlin date -r '" + path + "' '+%d-%b-%Y %H:%M:%S'");
        const std::string accessed =
            run("LC_ALL=C TZ=Europe/Berlin date -d @$(stat -c %X '" + path + "') '+%d-%b-%Y %H:%M:%S'");
        // Builds the line the script prints: c starts "c 1 - " and a starts "a 0 3 ", each
        // followed by its two dates.
        expected.insert(name + " " + (kind == "d" ? "1 - " : "0 " + size + " ") + modified + " " + accessed);
    }
    EXPECT_EQ(got, expected);
    // The set above takes both dates from the tools. This line fixes the access time to the
    // literal given to touch, so swapped date fields would show.
    EXPECT_EQ(got.count("a 0 3 " + run("LC_ALL=C TZ=Europe/Berlin date -r '" + dir / "D/a" +
                                       "' '+%d-%b-%Y %H:%M:%S'") + " 29-Mar-2020 01:30:00"),
              1u);
}

// Counting stops silently at a level it cannot read; CI runs as root, which reads everything, so
// the player runs as nobody.
TEST(DosDirApplet, AnUnreadableLevelEndsItsCountSilently)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the player as another user";
    mvtest::TempDir dir;
    // The other user must be able to enter the test folder, whatever mode it was created with.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    for (const char *d : {"U", "U/locked", "U/locked/inner"})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    mvtest::writeFile(dir / "U/locked/hidden", "x");
    // Mode 0 comes last, after the contents are made.
    ASSERT_EQ(chmod((dir / "U/locked").c_str(), 0), 0);
    // Each expected text starts with the code. Mode 3 gives files and folders apart, here 0 and 1;
    // mode 2 gives one number, their sum.
    const std::vector<CodeCase> cases = {
        {"opendirectory", "1,\"U\"", 0, "0"},
        // The locked folder counts; what it holds does not, and nothing is reported.
        {"countdirectoryentries", "1,3,1", 2, "0 0 1"},
        {"countdirectoryentries", "1,2,1", 1, "0 1"},
    };
    const std::string applet = e2e::writeApplet(dir, "count.mva", e2e::codeCasesListing(cases));
    ASSERT_EQ(chmod(applet.c_str(), 0644), 0);
    e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups", e2e::playerPath(),
                                        "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // Restored before the assertion, which would leave the test at once on failure.
    chmod((dir / "U/locked").c_str(), 0755);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, e2e::codeCasesOutput(cases));
    // Where the level can be read, the same count reaches inside, as find does.
    r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    const std::string files = run("find '" + dir / "U" + "' -mindepth 1 -type f | wc -l");
    const std::string dirs = run("find '" + dir / "U" + "' -mindepth 1 -type d | wc -l");
    // find sees one file, hidden, and two folders, locked and inner, so the lines are "0", "0 1 2"
    // and "0 3".
    EXPECT_EQ(r.out, "0\n0 " + files + " " + dirs + "\n0 " + std::to_string(std::stoi(files) + std::stoi(dirs)) + "\n");
}

TEST(DosDirApplet, FoldersFilesAndRefusals)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "keep.txt", "contents");
    const std::string player = e2e::playerPath();
    const std::string programDir = player.substr(0, player.rfind('/'));
    // With a null buffer realpath allocates the result, hence the free. It returns null on
    // failure, and then the unresolved path is used.
    char *real = realpath(programDir.c_str(), nullptr);
    const std::string realProgramDir = real ? real : programDir;
    std::free(real);
    // A named string, because the pointer from c_str() in the cases is valid only while it lives
    // unchanged.
    const std::string printed = "0 " + realProgramDir;
    // Order matters: the first makedirectory creates the whole chain, the second shows that an
    // existing one is no error, and createdirectory then gets 1084 for the same leaf.
    const std::vector<CodeCase> cases = {
        {"makedirectory", "\"a/b/c\"", 0, "0"},
        {"makedirectory", "\"a/b/c\"", 0, "0"},
        {"createdirectory", "\"a/b\",\"c\"", 0, "1084"},
        {"createfile", "\"\",\"keep.txt\"", 0, "1052"},
        {"opendirectory", "2,\"missing\"", 0, "1286"},
        {"opendirectory", "2,\"keep.txt\"", 0, "1250"},
        {"monitordirectory", "3,\"a\"", 0, "1627"},
        {"getvolumeinfo", "\"/\",1", 1, "0 0"},
        {"getvolumename", "\"/\"", 1, "0 unimplemented"},
        {"matchpattern", "\"a.jpg\",\"*.png;*.jpg\"", 1, "0 1"},
        {"getprogramdirectory", "", 1, printed.c_str()},
        {"gettempfilename", "", 0, "0"},
        {"gettempfilename", "", 0, "0"},
    };
    const std::string applet = e2e::writeApplet(dir, "cases.mva", e2e::codeCasesListing(cases));
    // A separate folder lets the final ls -A, which also shows dot files, compare the complete
    // contents.
    const std::string tempDir = dir / "tmp";
    ASSERT_EQ(mkdir(tempDir.c_str(), 0700), 0);
    mvtest::writeFile(tempDir + "/other", "stays");
    e2e::RunResult r =
        e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", "-TEMPDIR", tempDir, applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, e2e::codeCasesOutput(cases));
    struct stat st;
    EXPECT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
    // The createfile refused with 1052 must not have emptied the existing file.
    EXPECT_EQ(mvtest::readFile(dir / "keep.txt"), "contents");
    // The two temporary files went with the player; what was there before stays.
    EXPECT_EQ(run("ls -A '" + tempDir + "'"), "other");
}

TEST(DosDirApplet, MonitorDirectoryNeedsAnApplet8)
{
    // Applets this old open their display 1.
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 640, 480));
    server.MakeDefault();
    mvtest::TempDir dir;
    mvasm::AppletOptions old;
    old.version_major = 7;
    old.version_minor = 9;
    // The .line directive gives the call the line number that the expected message names.
    const std::string body = "  .line 2\n  getglobal r0, \"monitordirectory\"\n  loadconst r1, 1\n"
                             "  loadconst r2, \".\"\n  callcode r0, args=2, results=1\n"
                             "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0";
    const std::string applet = e2e::writeApplet(dir, "old.mva", e2e::mainListing(body), old);
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // 9 is the value passed with -ERRORCODE. The exact output below also shows that the script
    // stopped before its debugprint.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, "\ntest.mvs:2: This functionality is only available to applets compiled by Marivelle 8.0 or "
                     "higher!\n");
}

}  // namespace
