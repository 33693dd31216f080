// A library plug-in's commands called from an assembled applet through the real player: the
// plug-in reaches the VM only through the VM table, and an error it raises from deep inside its
// own C calls reaches the script as any command's error would.
#include <gtest/gtest.h>


#include "e2e/e2e_fixture.h"
#include "plugins/mvp_files.h"

namespace {

// The applet loads the test plug-in with LoadPlugin, then calls its commands.
struct VmTableRun : ::testing::Test {
    mvtest::TempDir dir;

    e2e::RunResult run(std::string listing)
    {
        const std::string load = "  getglobal r0, \"loadplugin\"\n  loadconst r1, \"" + mvtest::PluginFile("vmlib") +
                                 "\"\n  call r0, args=1, results=0\n";
        listing.insert(listing.find("  .line 1\n") + 10, load);
        const std::string path = e2e::writeApplet(dir, "a.mva", listing);
        setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
        e2e::RunResult r = e2e::runProgram(dir, e2e::playerPath(), {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", path});
        unsetenv("ASAN_OPTIONS");
        return r;
    }
};

// Each line: the call, then debugprint of what it gave.
const char *const kCalls = R"(function main source="vm.mvs" line=0
  .line 1
  getglobal r0, "vmsum"
  newtable r1, 0, 0
  setindex r1, 1, 10
  setindex r1, 2, 20
  setindex r1, 3, 12.5
  call r0, args=1, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
  .line 2
  getglobal r0, "vmargs"
  loadconst r1, 21
  loadconst r2, "hi"
  newtable r3, 0, 0
  setindex r3, 1, "first"
  loadconst r4, 77
  loadnil r5, r5
  call r0, args=5, results=1
  getglobal r10, "debugprint"
  getindex r11, r0, 1
  getindex r12, r0, 2
  getindex r13, r0, 3
  getindex r14, r0, 4
  getindex r15, r0, 5
  getindex r16, r0, 6
  getindex r17, r0, 7
  call r10, args=7, results=0
  .line 3
  getglobal r0, "vmargs"
  loadconst r1, 1
  loadconst r2, "x"
  newtable r3, 0, 0
  loadnil r4, r4
  loadconst r5, -4
  call r0, args=5, results=1
  getglobal r10, "debugprint"
  getindex r11, r0, 4
  getindex r12, r0, 5
  getindex r13, r0, 6
  getindex r14, r0, 7
  call r10, args=4, results=0
  .line 4
  getglobal r0, "vmcall"
  closure r1, triple
  loadconst r2, 4
  call r0, args=2, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
  .line 5
  getglobal r0, "vmconst"
  loadconst r1, "#BRUSH"
  call r0, args=1, results=3
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  call r10, args=3, results=0
  getglobal r0, "vmconst"
  loadconst r1, "#NOSUCHCONSTANT"
  call r0, args=1, results=3
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  call r10, args=3, results=0
  .line 6
  getglobal r0, "vmmisc"
  call r0, args=0, results=3
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  call r10, args=3, results=0
  getglobal r0, "vmupvalues"
  call r0, args=0, results=3
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  move r13, r2
  call r10, args=3, results=0
  .line 8
  getglobal r0, "vmraise"
  loadconst r1, 1055
  call r0, args=1, results=0
  getglobal r10, "debugprint"
  loadconst r11, "not reached"
  call r10, args=1, results=0
  return
  function triple params=1
    mul r0, r0, 3
    return r0, values=1
  end
end
)";

TEST_F(VmTableRun, CommandsReadArgumentsPushResultsCallBackAndRaiseFromDeepInsideThePlugin)
{
    const e2e::RunResult r = run(kCalls);
    // The last line's error ends the run with -ERRORCODE's status and -PRINTERROR's message.
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Read the documentation")),
              "42.5\n"
              "42 hi! first 77 0 0 1\n"
              "0 0 -4 0\n"
              "12\n"
              "true 3 0\n"
              "false -1 99\n"
              "true 1 -1\n"
              "7 up 2\n"
              "\nError: Wrong usage/parameters for this command!\n")
        << r.out << r.err;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}

}  // namespace
