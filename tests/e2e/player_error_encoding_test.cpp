// The printed final error of a script of 8-bit strings reaches the terminal as UTF-8, like every
// other line the player prints.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

// Line 2 calls "nosuch" + a-umlaut: an ISO-8859-1 byte in an 8-bit script, two UTF-8 bytes in a
// UTF-8 one.
std::string failingCall(const std::string &name)
{
    return e2e::mainListing("  .line 2\n  getglobal r0, \"" + name + "\"\n  call r0, args=0, results=0");
}

TEST(PlayerErrorEncoding, PrintedErrorsOfEightBitScriptsAreUtf8)
{
    const std::string shown = "Function nosuch\xC3\xA4() not found!";
    const struct {
        const char *name;
        std::string listingName;
        std::vector<std::string> options;
        bool includeMap;
        std::string out;
    } cases[] = {
        {"8-bit, file known", "nosuch\\xe4", {"-ENCODING", "iso8859_1"}, true, "\ntest.mvs:2: " + shown + "\n"},
        {"8-bit, formatted", "nosuch\\xe4", {"-ENCODING", "iso8859_1", "-FORMATERROR"}, true,
         "\n@_mverror2:test.mvs*" + shown + "\n"},
        {"8-bit, no file", "nosuch\\xe4", {"-ENCODING", "iso8859_1"}, false, "\nError: " + shown + "\n"},
        {"8-bit, no file, formatted", "nosuch\\xe4", {"-ENCODING", "iso8859_1", "-FORMATERROR"}, false,
         "\n@_mverror0:\"\"*" + shown + "\n"},
        {"utf-8 stays as it is", "nosuch\\xc3\\xa4", {}, true, "\ntest.mvs:2: " + shown + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        const std::vector<uint8_t> bytes = e2e::makeApplet(failingCall(c.listingName), {}, "test.mvs", c.includeMap);
        mvtest::writeFile(dir / "a.mva", std::string(bytes.begin(), bytes.end()));
        std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "a.mva");
        const e2e::RunResult r = e2e::runPlayer(dir, args);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
