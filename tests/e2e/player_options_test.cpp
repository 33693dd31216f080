// Command-line cases end to end: what the binary prints and how it exits.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;

namespace {

const std::string kHello = mainListing(R"(
  .line 1
  getglobal r0, "debugprint"
  loadconst r1, "hello"
  call r0, args=1, results=0)");

const std::string kFailing = mainListing(R"(
  .line 2
  getglobal r0, "nosuchcommand"
  call r0, args=0, results=0)");

TEST(PlayerOptions, CommandLineCases)
{
    struct Case {
        std::vector<std::string> args;  // "@" stands for the applet that prints hello, "!" for the failing one
        int status;
        std::string out;
    } cases[] = {
        {{"-WINDOW", "@"}, 0, "hello\n"},
        {{"-window", "@"}, 0, "hello\n"},
        // The failing row comes before PRINTERROR and ERRORCODE; the failure is still printed
        // and ends with the status asked for.
        {{"-WINDOW", "-FULLSCREEN", "-PRINTERROR", "-ERRORCODE", "3", "@"}, 3,
         "\nError: Invalid parameter for console argument!\n"},
        {{"-NUMCHANNELS", "0", "-PRINTERROR", "-ERRORCODE", "2", "@"}, 2,
         "\nError: Invalid parameter for console argument!\n"},
        {{"-FULLSCREEN", "-WINDOW", "@"}, 0, "Invalid parameter for console argument!\n"},
        {{"@", "-WINWIDTH"}, 0, "Wrong arguments specified!\n"},
        {{"-WINWIDTH", "50%", "@"}, 0, "hello\n"},
        {{"-FOO", "bar", "@"}, 0, "hello\n"},
        {{"-NUMCHANNELS", "0", "@"}, 0, "Invalid parameter for console argument!\n"},
        {{"-NUMCHANNELS", "128", "@"}, 0, "hello\n"},
        {{"-MONITOR", "0", "@"}, 0, "Specified monitor is out of range!\n"},
        {{"-BACKFILL", "COLOR", "@"}, 0, "Wrong backfill configuration!\n"},
        {{"-PRINTERROR", "-ERRORCODE", "4", "-ENCODING", "ebcdic", "@"}, 4, "\nError: Encoding not recognized!\n"},
        {{"-PRINTERROR", "-ERRORCODE=5", "!"}, 5, "\ntest.mvs:2: Function nosuchcommand() not found!\n"},
        {{"-PRINTERROR", "-ERRORCODE", "$10", "!"}, 16, "\ntest.mvs:2: Function nosuchcommand() not found!\n"},
        // PRINTERROR comes before ERRORCODE in the option table: it applies, the status stays 0.
        {{"-PRINTERROR", "-ERRORCODE", "x", "!"}, 0, "\nError: Value expected!\n"},
        {{"-ENCODING", "UTF8", "@"}, 0, "hello\n"},
        {{"-ENCODING", "iso8859_1", "@"}, 0, "hello\n"},
        {{"-HELP", "-NOCHDIR", "-SETCONSTANTS", "A=1", "-GLOBALPLUGINS", "-SOFTTIMER", "@"}, 0, "hello\n"},
        // No applet named: the file prompt asks for one; the end of input cancels it, with no
        // message and status 0.
        {{"-PRINTERROR", "-ERRORCODE", "3"}, 0, "Select Marivelle applet to run: "},
    };
    mvtest::TempDir dir;
    const std::string hello = e2e::writeApplet(dir, "my applet.mva", kHello);
    const std::string failing = e2e::writeApplet(dir, "failing.mva", kFailing);
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-QUIET"};
        std::string shown;
        for (const std::string &a : c.args) {
            args.push_back(a == "@" ? hello : a == "!" ? failing : a);
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        e2e::RunResult r = runPlayer(dir, args);
        EXPECT_EQ(r.status, c.status);
        // The error requester asks on the console: its text comes on standard output.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

namespace {

// With 8-bit strings the script's ISO-8859-1 text goes out as UTF-8.
TEST(PlayerOptions, EncodingSwitchesTheScriptsStrings)
{
    mvtest::TempDir dir;
    std::string applet = e2e::writeApplet(dir, "enc.mva", mainListing(R"(
  getglobal r0, "debugprint"
  loadconst r1, "\xe4"
  call r0, args=1, results=0)"));
    EXPECT_EQ(runPlayer(dir, {"-QUIET", "-ENCODING", "iso8859_1", applet}).out, "\xC3\xA4\n");
    EXPECT_EQ(runPlayer(dir, {"-QUIET", applet}).out, "\xE4\n");
}

}  // namespace
