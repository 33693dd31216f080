// The application library through the player: the command line, the program's paths and type,
// the applet's texts, and preferences kept between two runs of the same applet in a home folder
// of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;

namespace {

std::string binaryDir()
{
    const char *dir = std::getenv("MV_BINARY_DIR");
    return dir ? dir : MV_BINARY_DIR;
}

// Runs the player with HOME set to home.
e2e::RunResult runWithHome(const mvtest::TempDir &dir, const std::string &home, std::vector<std::string> args)
{
    args.insert(args.begin(), {"HOME=" + home, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9"});
    return e2e::runProgram(dir, "env", args);
}

mvasm::AppletOptions withTexts(const std::string &identifier)
{
    mvasm::AppletOptions o;
    o.sections.push_back(mvasm::SectionText(11, "The Title"));
    o.sections.push_back(mvasm::SectionText(12, "1.2"));
    o.sections.push_back(mvasm::SectionText(13, "(c) Someone"));
    o.sections.push_back(mvasm::SectionText(14, "An Author"));
    o.sections.push_back(mvasm::SectionText(15, "What it does"));
    if (!identifier.empty())
        o.sections.push_back(mvasm::SectionText(34, identifier));
    return o;
}

// Prints "[text]" of register r so that empty strings show.
std::string printBracketed(int r)
{
    std::ostringstream s;
    s << "  loadconst r40, \"[\"\n  move r41, r" << r << "\n  loadconst r42, \"]\"\n  concat r43, r40, r42\n"
      << "  getglobal r44, \"debugprint\"\n  move r45, r43\n  call r44, args=1, results=0\n";
    return s.str();
}

const char *kCommandLine = R"(
  .line 1
  getglobal r0, "getcommandline"
  call r0, args=0, results=3
  getglobal r10, "debugprint"
  move r11, r1
  move r12, r2
  call r10, args=2, results=0
  getindex r3, r0, 0
  getindex r4, r3, "arg"
  getindex r5, r3, "param"
)";

}  // namespace

TEST(AppLib, CommandLineArgumentsInTheirOrder)
{
    mvtest::TempDir dir;
    std::string listing = kCommandLine;
    listing += printBracketed(4) + printBracketed(5);
    listing += "  getindex r3, r0, 1\n  getindex r4, r3, \"arg\"\n  getindex r5, r3, \"param\"\n";
    listing += printBracketed(4) + printBracketed(5);
    listing += "  getindex r3, r0, 2\n  getindex r4, r3, \"arg\"\n  getindex r5, r3, \"param\"\n";
    listing += printBracketed(4) + printBracketed(5);
    const std::string applet = e2e::writeApplet(dir, "a.mva", mainListing(listing));
    e2e::RunResult r = runWithHome(dir, dir.path, {applet, "-FOO", "bar", "-NOVALUE", "-Last", "\xc3\xa9"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out, "3 1\n[FOO]\n[bar]\n[NOVALUE]\n[]\n[Last]\n[\xc3\xa9]\n");
    // One argument: {[0] = {arg = "FOO", param = "bar"}}, 1, 1; in 8-bit mode "é" is one byte.
    listing = kCommandLine + printBracketed(4) + printBracketed(5);
    const std::string one = e2e::writeApplet(dir, "b.mva", mainListing(listing));
    r = runWithHome(dir, dir.path, {one, "-FOO", "bar"});
    EXPECT_EQ(r.out, "1 1\n[FOO]\n[bar]\n");
    // In 8-bit mode "é" arrives as the one byte 0xE9 (debug output shows it as UTF-8 again, so
    // the byte count tells).
    listing = kCommandLine + std::string("  getglobal r20, \"strlen\"\n  move r21, r5\n  loadconst r22, 0\n"
                                         "  call r20, args=2, results=1\n  getglobal r23, \"asc\"\n  move r24, r5\n"
                                         "  call r23, args=1, results=1\n  getglobal r10, \"debugprint\"\n"
                                         "  move r11, r20\n  move r12, r23\n  call r10, args=2, results=0\n");
    const std::string bytes = e2e::writeApplet(dir, "c.mva", mainListing(listing));
    r = runWithHome(dir, dir.path, {"-ENCODING", "iso8859_1", bytes, "-FOO", "\xc3\xa9"});
    EXPECT_EQ(r.out, "1 1\n1 233\n") << r.err;
    r = runWithHome(dir, dir.path, {bytes, "-FOO", "\xc3\xa9"});
    EXPECT_EQ(r.out, "1 1\n2 233\n") << r.err;
}

// In 8-bit mode both forms of the file argument come in ISO-8859-1, like every other path the
// script is given: "\xc3\xa9" is the one byte 0xE9 in each.
TEST(AppLib, FileArgumentIn8BitMode)
{
    mvtest::TempDir dir;
    const std::string listing = R"(
  .line 1
  getglobal r0, "getfileargument"
  call r0, args=0, results=1
  getglobal r1, "getfileargument"
  loadconst r2, 1
  call r1, args=1, results=1
  getglobal r2, "findstr"
  move r3, r0
  loadconst r4, "\xe9"
  call r2, args=2, results=1
  getglobal r3, "findstr"
  move r4, r1
  loadconst r5, "\xe9"
  call r3, args=2, results=1
  getglobal r4, "findstr"
  move r5, r1
  loadconst r6, "\xc3"
  call r4, args=2, results=1
  getglobal r10, "debugprint"
  move r11, r2
  move r12, r3
  move r13, r4
  call r10, args=3, results=0
)";
    e2e::writeApplet(dir, "\xc3\xa9.mva", mainListing(listing));
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-ENCODING", "iso8859_1", "\xc3\xa9.mva"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The short form is the byte at 0; the full form ends in "/\xe9.mva" and holds no 0xC3.
    const std::string full = dir.path + "/";
    EXPECT_EQ(r.out, "0 " + std::to_string(full.size()) + " -1\n") << r.err;
}

TEST(AppLib, RawArgumentsFileArgumentProgramInfoAndTexts)
{
    mvtest::TempDir dir;
    const std::string listing = R"(
  .line 1
  getglobal r0, "getrawarguments"
  call r0, args=0, results=1
  getindex r1, r0, 0
  getindex r2, r0, 1
  getindex r3, r0, 2
  getglobal r10, "debugprint"
  move r11, r1
  move r12, r2
  move r13, r3
  call r10, args=3, results=0
  getglobal r0, "getfileargument"
  call r0, args=0, results=1
  getglobal r1, "getfileargument"
  loadconst r2, 1
  call r1, args=1, results=1
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  call r10, args=2, results=0
  getglobal r0, "getprograminfo"
  callcode r0, args=0, results=4
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  move r14, r3
  call r10, args=4, results=0
  getglobal r0, "getapplicationinfo"
  call r0, args=0, results=1
  getindex r1, r0, "title"
  getindex r2, r0, "version"
  getindex r3, r0, "copyright"
  getindex r4, r0, "author"
  getindex r5, r0, "description"
  getindex r6, r0, "identifier"
  getglobal r10, "debugprint"
  move r11, r1
  move r12, r2
  move r13, r3
  move r14, r4
  move r15, r5
  move r16, r6
  call r10, args=6, results=0
)";
    const std::string applet = e2e::writeApplet(dir, "info.mva", mainListing(listing), withTexts("info.id"));
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "info.mva", "-X", "y"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_FALSE(r.out.empty()) << r.err;
    std::istringstream lines(r.out);
    std::string raw, file, info, texts;
    std::getline(lines, raw);
    std::getline(lines, file);
    std::getline(lines, info);
    std::getline(lines, texts);
    EXPECT_EQ(raw, e2e::playerPath() + " -QUIET info.mva");
    EXPECT_EQ(file, "info.mva " + applet);
    // A plain run: code 0, then three results: applet type, the applet path, the program path.
    char real[4096];
    ASSERT_NE(realpath(e2e::playerPath().c_str(), real), nullptr);
    EXPECT_EQ(info.substr(0, 4), "0 1 ");
    EXPECT_NE(info.find("info.mva " + std::string(real)), std::string::npos) << info;
    EXPECT_EQ(texts, "The Title 1.2 (c) Someone An Author What it does info.id");

    // A joined program: type 2 and the program's path, two results.
    const std::string programInfo = mainListing(R"(
  .line 1
  getglobal r0, "getprograminfo"
  callcode r0, args=0, results=4
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  move r14, r3
  call r10, args=4, results=0)");
    std::vector<uint8_t> bytes = e2e::makeApplet(programInfo, withTexts("info.id"));
    mvtest::writeFile(dir / "applet.bin", std::string(bytes.begin(), bytes.end()));
    mvtest::run(e2e::quote(binaryDir() + "/mvjoin") + " " + e2e::quote(e2e::playerPath()) + " " +
                e2e::quote(dir / "joined") + " --applet " + e2e::quote(dir / "applet.bin") + " >/dev/null");
    ::chmod((dir / "joined").c_str(), 0755);
    r = e2e::runProgram(dir, dir / "joined", {});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out, "0 2 " + (dir / "joined") + " Nil\n");
}

namespace {

// Saves a table of every kind of value in the first run; the second run loads it into a table
// that already holds one key and prints what it got.
const char *kSave = R"(
  .line 1
  newtable r1, 0, 0
  setindex r1, "n", 1.5
  setindex r1, "s", "text"
  setindex r1, "b", 1
  setindex r1, "f", 0
  newtable r3, 0, 0
  setindex r3, 0, "first"
  setindex r3, "deep", -7
  setindex r1, "t", r3
  getglobal r0, "saveprefs"
  OPTIONS
  callcode r0, args=ARGS, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
)";

const char *kLoad = R"(
  .line 1
  newtable r1, 0, 0
  setindex r1, "kept", 9
  setindex r1, "n", -1
  setindex r1, "s", "none"
  setindex r1, "b", -1
  setindex r1, "f", -1
  newtable r20, 0, 0
  setindex r20, 0, "none"
  setindex r20, "deep", -1
  setindex r1, "t", r20
  getglobal r0, "loadprefs"
  OPTIONS
  callcode r0, args=ARGS, results=1
  getglobal r10, "debugprint"
  move r11, r0
  getindex r12, r1, "n"
  getindex r13, r1, "s"
  getindex r14, r1, "b"
  getindex r15, r1, "f"
  getindex r19, r1, "t"
  getindex r16, r19, 0
  getindex r17, r19, "deep"
  getindex r18, r1, "kept"
  call r10, args=8, results=0
)";

std::string withOptions(std::string listing, const std::string &adapter)
{
    std::string options = adapter.empty() ? "" : "newtable r2, 0, 0\n  setindex r2, \"adapter\", \"" + adapter + "\"";
    listing.replace(listing.find("OPTIONS"), 7, options);
    listing.replace(listing.find("ARGS"), 4, adapter.empty() ? "1" : "2");
    return mainListing(listing);
}

}  // namespace

TEST(AppLib, PreferencesBetweenRuns)
{
    for (const std::string adapter : {"", "default", "inbuilt"}) {
        SCOPED_TRACE(adapter);
        mvtest::TempDir dir, home;
        const std::string save = e2e::writeApplet(dir, "s.mva", withOptions(kSave, adapter), withTexts("my.app"));
        const std::string load = e2e::writeApplet(dir, "l.mva", withOptions(kLoad, adapter), withTexts("my.app"));
        // A first run: no file, no error, the table as it was.
        e2e::RunResult r = runWithHome(dir, home.path, {load});
        EXPECT_EQ(r.out, "0 -1 none -1 -1 none -1 9\n") << r.err;
        r = runWithHome(dir, home.path, {save});
        EXPECT_EQ(r.out, "0\n") << r.err;
        const std::string file = mvtest::readFile(home / ".marivelle-kit/preferences/my.app");
        if (adapter == "inbuilt")
            EXPECT_EQ(file.substr(0, 4), "PRFS");
        else
            EXPECT_EQ(file.substr(0, 2), "{\n");
        r = runWithHome(dir, home.path, {load});
        // True and False are the numbers 1 and 0.
        EXPECT_EQ(r.out, "0 1.5 text 1 0 first -7 9\n") << r.err;
    }
}

TEST(AppLib, PreferencesErrorsAndSafety)
{
    mvtest::TempDir dir, home;
    const std::string save = e2e::writeApplet(dir, "s.mva", withOptions(kSave, "inbuilt"), withTexts("app"));
    const std::string load = e2e::writeApplet(dir, "l.mva", withOptions(kLoad, "inbuilt"), withTexts("app"));
    const std::string loadJson = e2e::writeApplet(dir, "lj.mva", withOptions(kLoad, ""), withTexts("app"));
    ASSERT_EQ(runWithHome(dir, home.path, {save}).status, 0);
    const std::string path = home / ".marivelle-kit/preferences/app";
    const std::string good = mvtest::readFile(path);
    // "PRFS" read with the default serializer goes to JSON, which refuses it; the table stays.
    e2e::RunResult r = runWithHome(dir, home.path, {loadJson});
    EXPECT_EQ(r.out, "1641 -1 none -1 -1 none -1 9\n") << r.err;
    // A truncated or damaged built-in form: the reader's code, the table as it was.
    mvtest::writeFile(path, good.substr(0, good.size() - 3));
    r = runWithHome(dir, home.path, {load});
    EXPECT_EQ(r.out, "1009 -1 none -1 -1 none -1 9\n") << r.err;
    mvtest::writeFile(path, "PRFS\x07");
    r = runWithHome(dir, home.path, {load});
    EXPECT_EQ(r.out, "1577 -1 none -1 -1 none -1 9\n") << r.err;
    // A file that is there but cannot be opened is no first run.
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink((home / "nowhere").c_str(), path.c_str()), 0);
    r = runWithHome(dir, home.path, {load});
    EXPECT_EQ(r.out, "1045 -1 none -1 -1 none -1 9\n") << r.err;
    ::unlink(path.c_str());
    // A file that cannot be created: 1052 with its path, and nothing left behind.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    r = runWithHome(dir, home.path, {save});
    EXPECT_EQ(r.out, "1052\n") << r.err;
    ::rmdir(path.c_str());

    // Without HOME there is no preferences folder: saving fails, loading finds nothing.
    r = e2e::runProgram(dir, "env", {"-u", "HOME", e2e::playerPath(), "-QUIET", save});
    EXPECT_EQ(r.out, "1052\n") << r.err;
    r = e2e::runProgram(dir, "env", {"-u", "HOME", e2e::playerPath(), "-QUIET", load});
    EXPECT_EQ(r.out, "0 -1 none -1 -1 none -1 9\n") << r.err;

    // No identifier, or one that would leave the folder: 1055 for all three commands.
    const std::string del = mainListing(R"(
  .line 1
  getglobal r0, "deleteprefs"
  callcode r0, args=0, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
  getglobal r0, "deleteprefs"
  callcode r0, args=0, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0)");
    for (const std::string id : {"", "../x", "a/b", "..", "...", "a\\b", "bad\x01id"}) {
        SCOPED_TRACE(id);
        e2e::writeApplet(dir, "s2.mva", withOptions(kSave, "inbuilt"), withTexts(id));
        e2e::writeApplet(dir, "l2.mva", withOptions(kLoad, "inbuilt"), withTexts(id));
        e2e::writeApplet(dir, "d2.mva", del, withTexts(id));
        EXPECT_EQ(runWithHome(dir, home.path, {"s2.mva"}).out, "1055\n");
        EXPECT_EQ(runWithHome(dir, home.path, {"l2.mva"}).out, "1055 -1 none -1 -1 none -1 9\n");
        EXPECT_EQ(runWithHome(dir, home.path, {"d2.mva"}).out, "1055\n1055\n");
    }
    EXPECT_FALSE(mvtest::readFile(home / ".marivelle-kit/x").size());
    // DeletePrefs removes the file; a second one is no error.
    ASSERT_EQ(runWithHome(dir, home.path, {save}).status, 0);
    e2e::writeApplet(dir, "d.mva", del, withTexts("app"));
    EXPECT_EQ(runWithHome(dir, home.path, {"d.mva"}).out, "0\n0\n");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // An adapter name of 256 characters, an unknown serializer, a data argument that is no table.
    const std::string longName(256, 'a');
    e2e::writeApplet(dir, "n.mva", withOptions(kSave, longName), withTexts("app"));
    EXPECT_EQ(runWithHome(dir, home.path, {"n.mva"}).out, "1373\n");
    e2e::writeApplet(dir, "u.mva", withOptions(kSave, "nosuch"), withTexts("app"));
    EXPECT_EQ(runWithHome(dir, home.path, {"u.mva"}).out, "1531\n");
    e2e::writeApplet(dir, "t.mva", mainListing(R"(
  .line 3
  getglobal r0, "saveprefs"
  loadconst r1, 5
  call r0, args=1, results=0)"), withTexts("app"));
    r = runWithHome(dir, home.path, {"t.mva"});
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("Table expected in argument 1!"), std::string::npos) << r.out;
}

// A preferences folder that cannot be made (a file stands where it goes): the error names the
// file that could not be written, under the real home folder.
TEST(AppLib, SaveWithoutAPreferencesFolderNamesThePath)
{
    mvtest::TempDir dir, home;
    mvtest::writeFile(home / ".marivelle-kit", "a file, not a folder");
    e2e::writeApplet(dir, "s.mva", mainListing(R"(
  .line 2
  newtable r1, 0, 0
  getglobal r0, "saveprefs"
  call r0, args=1, results=0)"), withTexts("app"));
    const e2e::RunResult r = runWithHome(dir, home.path, {"s.mva"});
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("Cannot write to file " + (home / ".marivelle-kit/preferences/app") + " !"), std::string::npos)
        << r.out;
}
