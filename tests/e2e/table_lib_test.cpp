// The table library and the collating order through the player: applets sort, compare, walk and
// edit lists and print what they get.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// r0 := a new list of the literals.
std::string list(const std::vector<std::string> &items)
{
    std::string s = "  newtable r0, 0, 0\n";
    for (size_t i = 0; i < items.size(); i++)
        s += "  setindex r0, " + std::to_string(i) + ", " + items[i] + "\n";
    return s;
}

// Prints Concat(r0, ",").
const char *kPrintList = R"(
  getglobal r1, "concat"
  move r2, r0
  loadconst r3, ","
  call r1, args=2, results=1
  getglobal r2, "debugprint"
  move r3, r1
  call r2, args=1, results=0
)";

// Prints the code of the code-returning call r1(r2, r3) set up before it.
const char *kPrintCode = R"(
  callcode r1, args=2, results=1
  getglobal r2, "debugprint"
  move r3, r1
  call r2, args=1, results=0
)";

std::string compare(const char *a, const char *b, int cs)
{
    return std::string("  getglobal r1, \"comparestr\"\n  loadconst r2, \"") + a + "\"\n  loadconst r3, \"" + b +
           "\"\n  loadconst r4, " + std::to_string(cs) +
           "\n  call r1, args=3, results=1\n  getglobal r2, \"debugprint\"\n  move r3, r1\n  call r2, args=1, "
           "results=0\n";
}

const char *kFunctions = R"(
  closure r10, always1
  setglobal r10, "always1"
  closure r10, fails
  setglobal r10, "fails"
)";

const char *kNested = R"(
  function always1 params=2
    loadconst r2, 1
    return r2, values=1
  end
  function fails params=2
    getglobal r2, "no such function"
    call r2, args=0, results=0
    return
  end
)";

TEST(TableLibApplet, SortsCompareAndLists)
{
    std::string body = kFunctions;
    body += "  .line 1\n" + list({"\"résumé\"", "\"Banana\"", "\"resume\"", "\"apple\"", "\"ab\"", "\"abc\""});
    body += "  getglobal r1, \"sort\"\n  move r2, r0\n  call r1, args=1, results=0\n";
    body += kPrintList;
    // Without an order function the list ends at the empty string.
    body += "  .line 2\n" + list({"\"b\"", "\"a\"", "\"\"", "\"c\""});
    body += "  getglobal r1, \"sort\"\n  move r2, r0\n  call r1, args=1, results=0\n";
    body += kPrintList;
    // An order function that always says "before" on four items.
    body += "  .line 3\n" + list({"1", "2", "3", "4"});
    body += "  getglobal r1, \"sort\"\n  move r2, r0\n  getglobal r3, \"always1\"\n";
    body += kPrintCode;
    // ForEach gives the callback's error as its code.
    body += "  .line 4\n  getglobal r1, \"foreach\"\n  move r2, r0\n  getglobal r3, \"fails\"\n";
    body += kPrintCode;
    // The collating order through CompareStr, with and without case.
    body += "  .line 5\n";
    body += compare("apple", "Banana", 1) + compare("résumé", "resume", 1) + compare("ab", "abc", 0);
    body += compare("a", "A", 1) + compare("a", "A", 0) + compare("a\xD0\x96", "a\xD0\x97", 1);
    // Stored sizes: a new list, two inserts, an explicit size, a removal.
    body += R"(
  .line 6
  getglobal r1, "createlist"
  call r1, args=0, results=1
  move r0, r1
  getglobal r1, "insertitem"
  move r2, r0
  loadconst r3, "x"
  call r1, args=2, results=0
  getglobal r1, "insertitem"
  move r2, r0
  loadconst r3, "y"
  loadconst r4, 0
  call r1, args=3, results=0
  getglobal r1, "listitems"
  move r2, r0
  call r1, args=1, results=1
  getglobal r5, "setlistitems"
  move r6, r0
  loadconst r7, 5
  call r5, args=2, results=0
  getglobal r5, "listitems"
  move r6, r0
  call r5, args=1, results=1
  getglobal r6, "removeitem"
  move r7, r0
  call r6, args=1, results=0
  getglobal r6, "tableitems"
  move r7, r0
  call r6, args=1, results=1
  getglobal r7, "debugprint"
  move r8, r1
  move r9, r5
  move r10, r6
  call r7, args=3, results=0
)";
    body += kPrintList;
    std::string listing = mainListing(body);
    listing.insert(listing.rfind("end\n"), kNested);
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "t.mva", listing);
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ab,abc,apple,Banana,resume,résumé\n"
                     "a,b,,c\n"
                     "1362\n"
                     "1133\n"  // calling Nil inside the callback
                     "-1\n1\n-1\n0\n0\n0\n"
                     "2 5 4\n"
                     "y,x\n");
}

// Without the code-returning call the failed sort ends the run with its message.
TEST(TableLibApplet, InvalidOrderFunctionEndsTheRun)
{
    std::string body = kFunctions;
    body += "  .line 7\n" + list({"1", "2", "3", "4", "5"});
    body += "  getglobal r1, \"sort\"\n  move r2, r0\n  getglobal r3, \"always1\"\n  call r1, args=2, results=0\n";
    std::string listing = mainListing(body);
    listing.insert(listing.rfind("end\n"), kNested);
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "t.mva", listing);
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("test.mvs:7: Invalid order function for sorting!"), std::string::npos) << r.out;
}

}  // namespace
