// The memblock library in a running player: the codes each command returns through the
// code-returning call, a dump on standard output, and shutdown freeing the blocks a script left
// (the player runs under the leak checker).
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

struct Case {
    const char *build;    // listing lines that leave the arguments in r1, r2 ...
    const char *command;
    // Must match the number of registers that build fills, counted from r1.
    int args;
    const char *printed;  // what debugprint shows of the code and the first result
};

// Turns each case into a callcode and a debugprint of r0, the code, and r1, the first result or
// Nil. The cases get .line numbers from 1 on, so the tail stands at cases.size() + 1 and an error
// raised in it names that line.
std::string casesListing(const std::vector<Case> &cases, const std::string &tail)
{
    std::ostringstream s;
    int line = 1;
    for (const Case &c : cases) {
        s << "  .line " << line++ << "\n" << c.build << "\n  getglobal r0, \"" << c.command << "\"\n";
        s << "  callcode r0, args=" << c.args << ", results=2\n";
        s << "  getglobal r10, \"debugprint\"\n  move r11, r0\n  move r12, r1\n  call r10, args=2, results=0\n";
    }
    s << "  .line " << line << "\n" << tail;
    return mainListing(s.str());
}

}  // namespace

TEST(MemblockLibApplet, ReturnedCodesDumpAndShutdown)
{
    // The cases run in one applet and share block 1, so their order matters. Order 0 stores 258 as
    // 00 00 01 02, hence byte 3 reads 2. Written with order 2, it reads back as 258 with the same
    // order but as 33619968, which is 0x02010000, with the default one. A 4-byte value at offset 1
    // needs 5 bytes of a block of 4, which gives 1146.
    const std::vector<Case> cases = {
        {"  loadconst r1, 1\n  loadconst r2, 4", "allocmem", 2, "0 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 258\n  loadconst r4, 1\n  loadconst r5, 0", "poke", 5,
         "0 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 3\n  loadconst r3, 7", "peek", 3, "0 2"},
        {"  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 258\n  loadconst r4, 1\n  loadconst r5, 2", "poke", 5,
         "0 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 1\n  loadconst r4, 2", "peek", 4, "0 258"},
        {"  loadconst r1, 1\n  loadconst r2, 0", "peek", 2, "0 33619968"},
        {"  loadconst r1, 1\n  loadconst r2, 1\n  loadconst r3, 1\n  loadconst r4, 1", "poke", 4, "1146 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, -1", "peek", 2, "1146 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 1\n  loadconst r4, -1", "fillmem", 4, "1146 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, -1", "getmemstring", 2, "1055 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, -1", "getmempointer", 2, "1055 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 1\n  loadconst r3, -1", "dumpmem", 3, "1055 Nil"},
        {"  loadconst r1, 7\n  loadconst r2, 0", "peek", 2, "1180 Nil"},
        {"  loadconst r1, 2\n  loadconst r2, 0", "allocmem", 2, "1000 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 3\n  loadconst r4, 0\n  loadconst r5, 6", "fillmem", 5,
         "1055 Nil"},
        {"  loadconst r1, 1\n  loadconst r2, 1\n  loadconst r3, 1", "copymem", 3, "1055 Nil"},
        {"  loadconst r1, 39\n  loadconst r2, 1\n  loadconst r3, 57", "getattribute", 3, "0 4"},
    };
    // Cases that need a value kept between calls are written out by hand.
    std::string tail = R"(
  getglobal r0, "allocmem"
  loadnil r1, r1
  loadconst r2, 4
  call r0, args=2, results=1
  move r20, r0
  getglobal r0, "freemem"
  move r1, r20
  call r0, args=1, results=0
  getglobal r0, "peek"
  move r1, r20
  loadconst r2, 0
  callcode r0, args=2, results=2
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  call r10, args=2, results=0
  getglobal r0, "allocmem"
  loadconst r1, 4
  loadconst r2, 8
  call r0, args=2, results=0
  getglobal r0, "tabletomem"
  newtable r1, 0, 0
  setindex r1, 0, 1
  setindex r1, 1, 2
  setindex r1, 2, 3
  loadconst r2, 4
  loadconst r3, 1
  callcode r0, args=3, results=2
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  call r10, args=2, results=0
  getglobal r0, "peek"
  loadconst r1, 4
  loadconst r2, 4
  call r0, args=2, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
  getglobal r0, "allocmem"
  loadnil r1, r1
  loadconst r2, 3
  call r0, args=2, results=1
  move r20, r0
  getglobal r0, "poke"
  move r1, r20
  loadconst r2, 0
  loadconst r3, "A\0"
  loadconst r4, 3
  call r0, args=4, results=0
  getglobal r0, "poke"
  move r1, r20
  loadconst r2, 2
  loadconst r3, 66
  loadconst r4, 7
  call r0, args=4, results=0
  getglobal r0, "dumpmem"
  move r1, r20
  call r0, args=1, results=0
  getglobal r0, "peek"
  loadconst r1, 7
  loadconst r2, 0
  call r0, args=2, results=1
)";
    const std::vector<Case> &run = cases;
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "m.mva", casesListing(run, tail));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    std::string expected;
    for (const Case &c : run)
        expected += std::string(c.printed) + "\n";
    // The freed automatic block answers 1041, where the unknown number 7 gave 1180 above. Three
    // table values of 4 bytes need 12 bytes, but block 4 has 8, so tabletomem returns 1146. The
    // values that fitted are stored all the same: the peek at offset 4 finds the 2.
    expected += "1041 Nil\n1146 Nil\n2\n";
    // The string gives 41 00 and the poke at offset 2 gives 42. A dump row has room for 16 bytes,
    // so the 13 unused ones are padded with three spaces each to keep the text column in place,
    // where the zero byte shows as a dot.
    expected += "00000000: 41 00 42 " + std::string(13 * 3, ' ') + "A.B\n";
    expected += "\ntest.mvs:" + std::to_string(run.size() + 1) + ": Could not find memory block 7!\n";
    EXPECT_EQ(r.out, expected);
    // Blocks left at the end are freed by shutdown: the leak checker would fail the run.
    EXPECT_EQ(r.status, 9) << r.err;
    // Status 9 comes from that raised error, while block 1, block 4 and the second automatic block
    // are still allocated. A leak report would appear on standard error.
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}
