// The serialize library in a running player: JSON text byte for byte, and its errors as codes of
// the code-returning call.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Runs tables of calls in one player process each and compares the whole printed output. A row
// supplies the assembly that loads its arguments, the command and the expected text; casesListing
// turns the rows into one applet that prints a code and a result per row. Rows run in order and
// share the player's state, so a mode set by one row still holds for the rows after it.
struct Case {
    const char *build;    // listing lines that leave the arguments in r1, r2 ...
    const char *command;
    int args;
    const char *printed;  // what debugprint shows of the code and the result
};

// Builds the main listing by giving row n the source line n, so a raised error names the row that
// caused it.
std::string casesListing(const std::vector<Case> &cases)
{
    std::ostringstream s;
    int line = 1;
    for (const Case &c : cases) {
        // The arguments are loaded before r0 receives the function, so a build text may use r1
        // upwards but must leave r10 to r12 to the printing below.
        s << "  .line " << line++ << "\n" << c.build << "\n  getglobal r0, \"" << c.command << "\"\n";
        // The call leaves its code in r0 and its first result in r1; both are copied up to r11 and
        // r12 for debugprint.
        s << "  callcode r0, args=" << c.args << ", results=2\n";
        s << "  getglobal r10, \"debugprint\"\n  move r11, r0\n  move r12, r1\n  call r10, args=2, results=0\n";
    }
    return mainListing(s.str());
}

}  // namespace

TEST(SerializeLibApplet, JsonTextAndReturnedCodes)
{
    // The string holding a zero byte comes out as base64 under a changed key: bytes 61 00 62
    // become YQBi, and "d" becomes "d b".
    const std::vector<Case> cases = {
        {"  newtable r1, 0, 0", "serializetable", 1, "0 []\n"},
        {"  newtable r1, 0, 0\n  loadconst r2, \"inbuilt\"", "serializetable", 2, "0 MVT0"},
        {"  newtable r1, 0, 0\n  setindex r1, 0, 1\n  setindex r1, 1, \"a\"", "serializetable", 1,
         "0 [\n\t1,\n\t\"a\"\n]\n"},
        {"  newtable r1, 0, 0\n  newtable r3, 0, 0\n  setindex r3, 0, 1\n  setindex r3, 1, 2\n"
         "  setindex r1, \"a\", r3",
         "serializetable", 1, "0 {\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}\n"},
        {"  newtable r1, 0, 0\n  setindex r1, 0, 0.1\n  setindex r1, 1, 3\n  setindex r1, 2, -2", "serializetable", 1,
         "0 [\n\t0.10000000000000001,\n\t3,\n\t-2\n]\n"},
        {"  newtable r1, 0, 0\n  setindex r1, 0, \"x\"\n  setindex r1, \"y\", 1", "serializetable", 1,
         "0 {\n\t\"0\": \"x\",\n\t\"y\": 1\n}\n"},
        {"  newtable r1, 0, 0\n  setindex r1, \"d\", \"a\\0b\"", "serializetable", 1,
         "0 {\n\t\"d b\": \"YQBi\"\n}\n"},
        {"  newtable r1, 0, 0\n  setindex r1, \"d\", \"a\\0b\"\n  newtable r2, 0, 0\n  setindex r2, \"mode\", 1",
         "serializetable", 2, "1639 Nil"},
        {"  loadconst r1, 1\n  newtable r2, 0, 0\n  newtable r3, 0, 0\n  setindex r3, \"textmode\", 1\n"
         "  setindex r3, \"adapter\", \"default\"\n  move r4, r3\n  move r3, r2\n  move r2, r3\n  move r3, r4",
         "writetable", 3, "1055 Nil"},
        {"  loadconst r1, \"MVT100000008TVZUMAA==\"\n  loadconst r2, \"inbuilt\"", "deserializetable", 2, "1328 Nil"},
        {"  loadconst r1, \"[1,]\"", "deserializetable", 1, "1641 Nil"},
        {"  loadconst r1, \"TWF\"\n  loadconst r2, 1", "base64str", 2, "1323 Nil"},
        {"  loadconst r1, \"Man\"\n  loadconst r2, 0", "base64str", 2, "0 TWFu"},
        {"  loadconst r1, 7", "writetable", 1, "1014"},
        {"  loadconst r1, -1", "setserializemode", 1, "0 Nil"},
        {"  newtable r1, 0, 0", "serializetable", 1, "1639 Nil"},
    };
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "s.mva", casesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    std::string expected;
    // The inbuilt row prints a zero byte before its newline, which a C string cannot carry, so it
    // is added here with an explicit length.
    for (const Case &c : cases)
        expected += std::string(c.printed) + (std::string(c.printed) == "0 MVT0" ? std::string("\0\n", 2) : "\n");
    // WriteTable with one argument fails before anything runs: the prologue raises.
    EXPECT_NE(r.out.find(std::string("0 MVT0\0\n", 8)), std::string::npos) << r.out;
    const size_t cut = expected.find("1014\n");
    EXPECT_EQ(r.out, expected.substr(0, cut) + "\ntest.mvs:14: Not enough arguments!\n");
    // The exit status is the number passed with -ERRORCODE.
    EXPECT_EQ(r.status, 9) << r.err;
}

TEST(SerializeLibApplet, ModeSetBeforeIsRefusedByJson)
{
    // Order matters: the mode is set first, then the call without an adapter is refused while the
    // one naming "inbuilt" still succeeds.
    const std::vector<Case> cases = {
        {"  loadconst r1, -1", "setserializemode", 1, "0 Nil"},
        {"  newtable r1, 0, 0", "serializetable", 1, "1639 Nil"},
        {"  newtable r1, 0, 0\n  loadconst r2, \"inbuilt\"", "serializetable", 2, "0 MVT0"},
    };
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "m.mva", casesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 0) << r.err;
    // The length counts the embedded zero byte: 6 + 9 + 8 = 23.
    EXPECT_EQ(r.out, std::string("0 Nil\n1639 Nil\n0 MVT0\0\n", 23));
}
