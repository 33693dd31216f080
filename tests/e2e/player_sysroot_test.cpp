// sysroot.conf beside the program: its folders are what "SYSROOT:" names search, through the
// real binary copied into a folder of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runProgram;

namespace {

// The environment variable takes precedence over the compiled-in folder; the joined-program test
// finds mvjoin through it.
std::string binaryDir()
{
    const char *dir = std::getenv("MV_BINARY_DIR");
    return dir ? dir : MV_BINARY_DIR;
}

// Compresses SYSROOT:<name> into out for every name, then prints "ok".
std::string compressListing(const std::vector<std::pair<std::string, std::string>> &files)
{
    // compressfile has to open its source, so it serves as the probe for the search: a name not
    // found raises an error that ends the script, and "ok" is printed only when every file was
    // found.
    std::string body;
    for (const auto &f : files)
        body += "  getglobal r0, \"compressfile\"\n  loadconst r1, \"SYSROOT:" + f.first + "\"\n  loadconst r2, \"" +
                f.second + "\"\n  call r0, args=2, results=0\n";
    body += "  getglobal r0, \"debugprint\"\n  loadconst r1, \"ok\"\n  call r0, args=1, results=0";
    return mainListing(body);
}

// Lays out three text files, each reached by another route: relative.txt through a relative line
// (bin/fonts), placeholder.txt through a placeholder line (shared) and own.txt through the program
// folder itself.
struct SysrootRun : ::testing::Test {
    mvtest::TempDir dir;
    std::string program;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        // mkdir makes one level at a time, so bin has to come before bin/fonts.
        ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir / "bin/fonts").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0700), 0);
        program = dir / "bin/marivelleplayer";
        std::filesystem::copy_file(e2e::playerPath(), program);
        mvtest::writeFile(dir / "bin/fonts/relative.txt", "found beside the program\n");
        mvtest::writeFile(dir / "shared/placeholder.txt", "found through a placeholder line\n");
        mvtest::writeFile(dir / "bin/own.txt", "found in the program folder\n");
    }
};

TEST_F(SysrootRun, ConfLinesAndTheProgramFolderAreSearched)
{
    // A relative line lies in the program folder; the placeholder vanishes on this platform.
    mvtest::writeFile(dir / "bin/sysroot.conf", "# search paths\nfonts\n%APPDATA%" + dir.path + "/shared\n");
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        compressListing({{"relative.txt", dir / "1.z"}, {"placeholder.txt", dir / "2.z"}, {"own.txt", dir / "3.z"}}));
    e2e::RunResult r = runProgram(dir, program, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n");
    // The output files confirm that each name was really read and compressed.
    for (const char *z : {"1.z", "2.z", "3.z"})
        EXPECT_TRUE(std::filesystem::exists(dir / z)) << z;
}

TEST_F(SysrootRun, WithoutTheFileOnlyTheProgramFolderIsSearched)
{
    // No sysroot.conf is written here, and own.txt is still found.
    const std::string found = e2e::writeApplet(dir, "found.mva", compressListing({{"own.txt", dir / "3.z"}}));
    e2e::RunResult r = runProgram(dir, program, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", found});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n");

    // relative.txt lies one level down in bin/fonts. Without a line naming that folder it must not
    // be found, which shows that subfolders are not searched.
    const std::string missing = e2e::writeApplet(dir, "missing.mva", compressListing({{"relative.txt", dir / "1.z"}}));
    r = runProgram(dir, program, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", missing});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("relative.txt"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "1.z"));
}

TEST_F(SysrootRun, AJoinedProgramReadsNoConf)
{
    // Options allowed (header bit 9), so the failure is printed and gives the status asked for.
    mvasm::AppletOptions o;
    o.flags = 1u << 9;
    std::vector<uint8_t> applet = e2e::makeApplet(compressListing({{"relative.txt", dir / "1.z"}}), o);
    mvtest::writeFile(dir / "applet.bin", std::string(applet.begin(), applet.end()));
    // Placed in bin, so that fonts and the sysroot.conf written below lie right beside the joined
    // program.
    const std::string joined = dir / "bin/joined";
    mvtest::run(e2e::quote(binaryDir() + "/mvjoin") + " " + e2e::quote(e2e::playerPath()) + " " + e2e::quote(joined) +
                " --applet " + e2e::quote(dir / "applet.bin") + " >/dev/null");
    ASSERT_EQ(::chmod(joined.c_str(), 0755), 0);
    // The same line makes relative.txt findable in the first test, so the failure expected here
    // can only mean that the file was not read.
    mvtest::writeFile(dir / "bin/sysroot.conf", "fonts\n");

    // The applet is inside the program, so only options are passed.
    e2e::RunResult r = runProgram(dir, joined, {"-PRINTERROR", "-ERRORCODE", "9"});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("relative.txt"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "1.z"));
}

}  // namespace
