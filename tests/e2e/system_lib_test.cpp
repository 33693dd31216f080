// The system library through the real binary: coroutines, defaults and switches as applets use
// them, the bell, notifications sent to a notification server on a private session bus, and the
// desktop opener.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"
#include "support/host_env.h"

using e2e::mainListing;
using e2e::writeApplet;

namespace {

// Assembles small applets from text listings, runs them in the player as a child process and
// compares exit status and printed output with exact values. Plain cases go through runBody;
// notification cases go through runOnBus, which wraps the player in a private bus and reads back
// what the server recorded; the opener case puts its own xdg-open first on the PATH. The arguments
// below are shared by these routes and come before the applet's path. With them an applet that
// dies of an uncaught error exits with 9, which tells it apart from a normal 0 and from the 5 that
// the coroutine tests pass to end.
const std::vector<std::string> kBaseArgs = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};

// Extra options go after the shared ones and before the applet path, which must come last. The
// temporary directory lives until the player has finished, so the applet file is there for the
// whole run.
e2e::RunResult runBody(const std::string &body, const std::vector<std::string> &options = {},
                       mvasm::AppletOptions applet = {})
{
    mvtest::TempDir dir;
    std::string path = writeApplet(dir, "a.mva", mainListing(body), applet);
    std::vector<std::string> args = kBaseArgs;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return e2e::runPlayer(dir, args);
}

// f(a, b): YieldCoroutine(1, 2) gives c, then it returns a + b + c.
constexpr const char *kAdder = R"(
  function adder params=2
    getglobal r2, "yieldcoroutine"
    loadconst r3, 1
    loadconst r4, 2
    call r2, args=2, results=1
    add r2, r2, r0
    add r2, r2, r1
    return r2, values=1
  end)";

TEST(SystemLibApplet, ACoroutineFromItsFirstResumeToItsDeath)
{
    // The std::string wrapper is needed because two character pointers cannot be joined with +. In
    // the listing a call's results replace the function's own register and those above it, so
    // debugprint is fetched anew before each line is built in the registers after it.
    e2e::RunResult r = runBody(std::string(R"(
  getglobal r0, "createcoroutine"
  closure r1, adder
  call r0, args=1, results=1
  getglobal r1, "debugprint"
  getglobal r2, "getcoroutinestatus"
  move r3, r0
  call r2, args=1, results=1
  getglobal r3, "gettype"
  move r4, r0
  call r3, args=1, results=1
  call r1, args=2, results=0
  getglobal r1, "debugprint"
  getglobal r2, "resumecoroutine"
  move r3, r0
  loadconst r4, 10
  loadconst r5, 20
  call r2, args=3, results=2
  getglobal r4, "getcoroutinestatus"
  move r5, r0
  call r4, args=1, results=1
  call r1, args=3, results=0
  getglobal r1, "debugprint"
  getglobal r2, "resumecoroutine"
  move r3, r0
  loadconst r4, 5
  call r2, args=2, results=1
  getglobal r3, "getcoroutinestatus"
  move r4, r0
  call r3, args=1, results=1
  call r1, args=2, results=0
  getglobal r1, "debugprint"
  getglobal r2, "resumecoroutine"
  move r3, r0
  callcode r2, args=1, results=1
  call r1, args=1, results=0
  .line 7
  getglobal r1, "resumecoroutine"
  move r2, r0
  call r1, args=1, results=0)") +
                               kAdder);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "1 10\n1 2 1\n35 2\n1636\n\ntest.mvs:7: Cannot resume dead coroutine!\n");
}

// The three coroutines are kept in globals because registers r1 to r6 are filled one after another
// as the arguments of a single debugprint. A callcode puts the error code first and the call's own
// results after it, so the last resume asks for three results to get its code and both returned
// values.
TEST(SystemLibApplet, ErrorsInsideACoroutineAreTheResumesErrors)
{
    // Each coroutine function gets the coroutine itself as its argument.
    e2e::RunResult r = runBody(R"(
  getglobal r0, "createcoroutine"
  closure r1, returned
  call r0, args=1, results=1
  setglobal r0, "c1"
  getglobal r0, "createcoroutine"
  closure r1, raised
  call r0, args=1, results=1
  setglobal r0, "c2"
  getglobal r0, "createcoroutine"
  closure r1, itself
  call r0, args=1, results=1
  setglobal r0, "c3"
  getglobal r0, "debugprint"
  getglobal r1, "resumecoroutine"
  getglobal r2, "c1"
  getglobal r3, "c1"
  callcode r1, args=2, results=1
  getglobal r2, "getcoroutinestatus"
  getglobal r3, "c1"
  call r2, args=1, results=1
  getglobal r3, "resumecoroutine"
  getglobal r4, "c2"
  callcode r3, args=1, results=1
  getglobal r4, "resumecoroutine"
  getglobal r5, "c3"
  getglobal r6, "c3"
  callcode r4, args=2, results=3
  call r0, args=6, results=0
  return
  function returned params=1
    getglobal r1, "getmemoryinfo"
    loadconst r2, 2
    call r1, args=1, results=0
    return
  end
  function raised params=1
    getglobal r1, "gettype"
    call r1, args=0, results=0
    return
  end
  function itself params=1
    getglobal r1, "getcoroutinestatus"
    move r2, r0
    call r1, args=1, results=1
    getglobal r2, "resumecoroutine"
    move r3, r0
    callcode r2, args=1, results=1
    return r1, values=2
  end)");
    EXPECT_EQ(r.status, 0) << r.out;
    // 1055 returned inside, then dead; 1014 raised inside; running inside itself, and resuming
    // itself is refused: its code, then the values it returned, after the resume's own 0.
    EXPECT_EQ(r.out, "1055 2 1014 0 0 1637\n");
}

// The end is called two levels down, in a coroutine that main is still waiting for. It must stop
// main as well: "after" never appears, and the status is the 5 given to end, not the 0 of an
// applet that runs to its close.
TEST(SystemLibApplet, EndInsideACoroutineEndsTheRun)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "createcoroutine"
  closure r1, ender
  call r0, args=1, results=1
  getglobal r1, "resumecoroutine"
  move r2, r0
  call r1, args=1, results=0
  getglobal r1, "debugprint"
  loadconst r2, "after"
  call r1, args=1, results=0
  return
  function ender
    getglobal r0, "end"
    loadconst r1, 5
    call r0, args=1, results=0
    return
  end)");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
}

TEST(SystemLibApplet, EndInsideACoroutineThatTookManyTurnsEndsTheRun)
{
    // The coroutine yields its turn number; main prints each. On its fourth turn it ends the run.
    e2e::RunResult r = runBody(R"(
  getglobal r0, "createcoroutine"
  closure r1, turns
  call r0, args=1, results=1
  getglobal r5, "resumecoroutine"
  getglobal r9, "debugprint"
  loadconst r2, 0
  loadconst r3, 10
  loadconst r4, 1
  jump next
body:
  move r6, r5
  move r7, r0
  call r6, args=1, results=1
  move r10, r9
  move r11, r6
  call r10, args=1, results=0
next:
  forstep r2, body
  getglobal r1, "debugprint"
  loadconst r2, "after"
  call r1, args=1, results=0
  return
  function turns
    loadconst r0, 0
    getglobal r1, "yieldcoroutine"
  again:
    add r0, r0, 1
    loadconst r2, 4
    testeq 1, r0, r2
    jump stop
    move r2, r1
    move r3, r0
    call r2, args=1, results=0
    jump again
  stop:
    getglobal r2, "end"
    loadconst r3, 5
    call r2, args=1, results=0
    return
  end)");
    // The loop in main has a limit of 10, well past the fourth turn, so only the end inside the
    // coroutine can account for this status.
    EXPECT_EQ(r.status, 5);
    // Turns 1 to 3 yield and are printed. On turn 4 the count equals r2, the coroutine jumps to
    // stop, and the resume never comes back to main, so neither 4 nor "after" is printed.
    EXPECT_EQ(r.out, "1\n2\n3\n");
}

// The yield is made straight from the main function, where there is no resume to hand the value
// to. It is an ordinary uncaught error: the message carries the line set by .line, and the exit
// status is 9.
TEST(SystemLibApplet, YieldingOutsideACoroutineFails)
{
    e2e::RunResult r = runBody(R"(
  .line 3
  getglobal r0, "yieldcoroutine"
  loadconst r1, 1
  call r0, args=1, results=0)");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "\ntest.mvs:3: Attempt to yield across metamethod/C-call boundary!\n");
}

TEST(SystemLibApplet, DefaultsAndSwitches)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "setdefaultloader"
  loadconst r1, 2
  loadconst r2, "plugin|inbuilt"
  call r0, args=2, results=0
  getglobal r0, "setdefaultencoding"
  loadconst r1, 0
  loadconst r2, 0
  call r0, args=2, results=0
  getglobal r0, "debugprint"
  getglobal r1, "getdefaultloader"
  loadconst r2, 2
  call r1, args=1, results=1
  getglobal r2, "getdefaultloader"
  loadconst r3, 3
  call r2, args=1, results=1
  getglobal r3, "setdefaultloader"
  loadconst r4, 6
  loadconst r5, "inbuilt"
  callcode r3, args=2, results=1
  getglobal r4, "setdefaultencoding"
  loadconst r5, 1
  loadconst r6, 5
  callcode r4, args=2, results=1
  getglobal r5, "getdefaultencoding"
  call r5, args=0, results=2
  getglobal r7, "legacycontrol"
  loadconst r8, "SingleMusic"
  loadconst r9, 0
  callcode r7, args=2, results=1
  call r0, args=7, results=0
  .line 12
  getglobal r0, "legacycontrol"
  loadconst r1, "x"
  loadconst r2, 1
  call r0, args=2, results=0)");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "plugin|inbuilt  1055 1584 1 0 0\n\ntest.mvs:12: Unknown tag \"x\"!\n");
}

// One bell comes from a call without arguments and one from a call with 1. The output is compared
// whole, so a newline or other text around the bell characters would fail the test.
TEST(SystemLibApplet, BeepRingsTheTerminalBell)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "beep"
  call r0, args=0, results=0
  getglobal r0, "beep"
  loadconst r1, 1
  call r0, args=1, results=0)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\a\a");
}

TEST(SystemLibApplet, BellAndNotificationsNeedAnApplet8)
{
    // Applets this old open their display 1.
    mvtest::XServer server;
    // Asserted rather than expected, since the old applets below cannot run without a display. The
    // server is a local of the whole test and so outlives the runs.
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    server.MakeDefault();
    mvasm::AppletOptions old;
    old.version_major = 7;
    old.version_minor = 9;
    // These fragments start in the middle of a line: the loop body supplies the opening of the
    // getglobal up to its first quote, and the fragment goes on with the function's name, the
    // closing quote and the call.
    for (const char *call : {"beep\"\n  call r0, args=0, results=0",
                             "shownotification\"\n  loadconst r1, \"t\"\n  loadconst r2, \"x\"\n"
                             "  call r0, args=2, results=0"}) {
        e2e::RunResult r = runBody(std::string("  .line 2\n  getglobal r0, \"") + call, {}, old);
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, "\ntest.mvs:2: This functionality is only available to applets compiled by Marivelle 8.0 or "
                         "higher!\n");
    }
    // The other side of the limit: 7.9 is refused above, and major version 8 is enough for the
    // same beep to ring.
    mvasm::AppletOptions v8;
    v8.version_major = 8;
    e2e::RunResult r = runBody("  getglobal r0, \"beep\"\n  call r0, args=0, results=0", {}, v8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\a");
}

// ---- notifications on a private session bus ----

// One line of the server's record: the string field key of a JSON object written by
// fake_notifyd.py (its fields carry no nested quotes but escaped ones).
std::string jsonField(const std::string &line, const std::string &key)
{
    // The tag includes the space after the colon, so a record written without that space would
    // read as "<absent>". The first match in the line wins.
    const std::string tag = "\"" + key + "\": ";
    size_t p = line.find(tag);
    if (p == std::string::npos)
        return "<absent>";
    p += tag.size();
    // A value without quotes, such as a number, runs to the next comma or closing brace:
    // "timeout": 3500, gives 3500 as text.
    if (line[p] != '"') {
        size_t end = line.find_first_of(",}", p);
        return line.substr(p, end - p);
    }
    std::string out;
    for (p++; p < line.size() && line[p] != '"'; p++) {
        if (line[p] == '\\' && p + 1 < line.size())
            p++;
        out += line[p];
    }
    return out;
}

// All fields are text, numbers included, so that "<absent>" can stand in for any of them and show
// up in a failed comparison. The defaulted equality lets the tests compare whole vectors, order
// included.
struct Notified {
    std::string app, summary, body, icon, timeout, urgency;
    bool operator==(const Notified &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable records on a mismatch; it
// has to stay in the same namespace as Notified.
std::ostream &operator<<(std::ostream &os, const Notified &n)
{
    return os << "{" << n.app << " | " << n.summary << " | " << n.body << " | " << n.icon << " | " << n.timeout
              << " | " << n.urgency << "}";
}

struct BusRun {
    e2e::RunResult result;
    std::vector<Notified> notified;
};

// Runs the applet inside a session bus of its own with the test server owning the name.
BusRun runOnBus(const std::string &listing, const std::vector<std::string> &options = {},
                mvasm::AppletOptions applet = {})
{
    mvtest::TempDir dir;
    std::string path = writeApplet(dir, "a.mva", listing, applet);
    // The record lies in the temporary directory and must be read before this function returns and
    // the directory goes.
    const std::string record = dir / "notified.jsonl";
    // A player that never ends must not hold the suite: the bus goes after a minute.
    std::vector<std::string> args = {"60", "dbus-run-session", "--", "/usr/bin/python3",
                                     std::string(MV_SOURCE_DIR) + "/tests/support/fake_notifyd.py", record, "--",
                                     e2e::playerPath()};
    // The command is nested: timeout starts the bus, the bus starts the server script, and the
    // script gets the player with its arguments after the second "--". Whatever is appended from
    // here on therefore belongs to the player. If the minute runs out, timeout exits with 124,
    // which the tests' check for status 0 catches.
    args.insert(args.end(), kBaseArgs.begin(), kBaseArgs.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    BusRun run;
    run.result = e2e::runProgram(dir, "timeout", args);
    for (const std::string &line : mvtest::lines(mvtest::readFile(record))) {
        // The urgency is a member of the nested hints object, so it is searched for only from that
        // object's opening brace, 9 characters into the matched text. A line without hints gives
        // an empty string and so an urgency of "<absent>".
        const size_t hints = line.find("\"hints\": {");
        const std::string hintText = hints == std::string::npos ? "" : line.substr(hints + 9);
        run.notified.push_back({jsonField(line, "app"), jsonField(line, "summary"), jsonField(line, "body"),
                                jsonField(line, "icon"), jsonField(line, "timeout"), jsonField(hintText, "urgency")});
    }
    return run;
}

// ShowNotification(title, text, {icon = icon, timeout = timeout}); a negative icon leaves the
// options out.
std::string notifyCall(const std::string &title, const std::string &text, int icon, int timeout)
{
    // Title and text are pasted between quotes as they are. Escapes in them are left for the
    // assembler to decode, and a bare quote would end the string early.
    std::string s = "  getglobal r0, \"shownotification\"\n  loadconst r1, \"" + title + "\"\n  loadconst r2, \"" +
                    text + "\"\n";
    // The timeout is ignored as well in this case, because it travels in the same table as the
    // icon.
    if (icon < 0)
        return s + "  call r0, args=2, results=0\n";
    return s + "  newtable r3, 0, 2\n  setindex r3, \"icon\", " + std::to_string(icon) +
           "\n  setindex r3, \"timeout\", " + std::to_string(timeout) + "\n  call r0, args=3, results=0\n";
}

TEST(SystemLibNotify, IconsUrgenciesAndTimeouts)
{
    mvasm::AppletOptions applet;
    // The text of section 11 is the applet's title: the server sees it as the application name,
    // and it replaces an empty notification title.
    applet.sections.push_back(mvasm::SectionText(11, "Notifying applet"));
    BusRun run = runOnBus(mainListing(notifyCall("Error", "went wrong", 2, -2) + notifyCall("Warning", "careful", 3, -1) +
                                      notifyCall("Info", "5 s", 1, 5000) + notifyCall("Plain", "default", 0, 0) +
                                      notifyCall("Other", "kind 7", 7, 1) + notifyCall("No options", "none", -1, 0) +
                                      notifyCall("", "untitled", 1, 0)),
                          {}, applet);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::string app = "Notifying applet";
    // Icon 2 becomes dialog-error with urgency 2, icon 3 dialog-warning with urgency 1 and icon 1
    // dialog-information with urgency 0; 0 and the unknown 7 give no icon and urgency 0. Timeout
    // -2 becomes 3500 and -1 becomes 2000, positive values pass unchanged, and 0 or no options at
    // all is sent as -1, which leaves the duration to the server.
    const std::vector<Notified> expected = {
        {app, "Error", "went wrong", "dialog-error", "3500", "2"},
        {app, "Warning", "careful", "dialog-warning", "2000", "1"},
        {app, "Info", "5 s", "dialog-information", "5000", "0"},
        {app, "Plain", "default", "", "-1", "0"},
        {app, "Other", "kind 7", "", "1", "0"},
        {app, "No options", "none", "", "-1", "0"},
        // An empty title is the applet's.
        {app, app, "untitled", "dialog-information", "-1", "0"},
    };
    EXPECT_EQ(run.notified, expected);
}

// No title section is added here, so the application name falls back to the player's own.
TEST(SystemLibNotify, AnAppletWithoutTitleIsMarivelle)
{
    BusRun run = runOnBus(mainListing(notifyCall("Hello", "world", 1, 100)));
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.notified, (std::vector<Notified>{{"Marivelle", "Hello", "world", "dialog-information", "100", "0"}}));
}

TEST(SystemLibNotify, EightBitTextReachesTheServerAsUtf8)
{
    mvasm::AppletOptions applet;
    // The literal is split before the e because a C++ hex escape takes all the hex digits that
    // follow, and \xdfe would be read as one number.
    applet.sections.push_back(mvasm::SectionText(11, "Gr\xfc\xdf" "e"));
    // The doubled backslashes put the escapes into the listing, where the assembler turns them
    // into single ISO 8859-1 bytes. The -ENCODING option tells the player how to read them: byte
    // 0xC4 must arrive as Ä in UTF-8. The second call has an empty title, so the converted applet
    // title is checked in that place too.
    BusRun run = runOnBus(mainListing(notifyCall("\\xc4rger", "Stra\\xdf" "e", 3, 0) + notifyCall("", "\\xe9t\\xe9", 0, 0)),
                          {"-ENCODING", "iso8859_1"}, applet);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.notified,
              (std::vector<Notified>{{"Grüße", "Ärger", "Straße", "dialog-warning", "-1", "1"},
                                     {"Grüße", "Grüße", "été", "", "-1", "0"}}));
}

// Byte 0xFF can never occur in UTF-8, and D-Bus strings must be valid UTF-8. The byte is replaced
// by one question mark, the text around it stays, and the notification is still sent.
TEST(SystemLibNotify, BrokenUtf8IsRepairedNotRefused)
{
    BusRun run = runOnBus(mainListing(notifyCall("bad \\xff byte", "ok", 0, 0)));
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.notified, (std::vector<Notified>{{"Marivelle", "bad ? byte", "ok", "", "-1", "0"}}));
}

// ---- the desktop opener ----

TEST(SystemLibOpener, OpenURLAndShowDirectoryHandTheirTextToXdgOpen)
{
    mvtest::TempDir dir;
    mkdir((dir / "bin").c_str(), 0700);
    const std::string record = dir / "record";
    mvtest::writeFile(dir / "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$OPENER_RECORD\"\n"
                                            "echo >> \"$OPENER_RECORD\"\n");
    // Without the execute bit the PATH search would pass over this script.
    chmod((dir / "bin/xdg-open").c_str(), 0700);
    // The text is full of characters that mean something to a shell: a space, semicolons, a
    // command substitution and quotes. Its tail reaches the listing as '\" and the assembler makes
    // '" of it, which is what the record must show.
    const std::string url = "http://example.invalid/a b;touch canary1;$(touch canary2)'\\\"";
    const std::string applet = writeApplet(dir, "a.mva", mainListing(R"(
  getglobal r0, "openurl"
  loadconst r1, ")" + url + R"("
  call r0, args=1, results=0
  getglobal r0, "showdirectory"
  loadconst r1, "/tmp/my folder/`touch canary3`"
  newtable r2, 0, 2
  setindex r2, "showall", 0
  setindex r2, "viewmode", 1
  call r0, args=2, results=0
  getglobal r0, "showdirectory"
  loadconst r1, "-x"
  call r0, args=1, results=0)"));
    // env sets both variables for the player and what it starts. The bin directory comes first, so
    // the script above is found before an installed xdg-open.
    std::vector<std::string> args = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin", "OPENER_RECORD=" + record, e2e::playerPath()};
    args.insert(args.end(), kBaseArgs.begin(), kBaseArgs.end());
    args.push_back(applet);
    e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/env", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One line per call and one argument in each, unchanged down to the leading dash of -x. The
    // showall and viewmode options leave no trace in the command. The record is read as soon as
    // the player has ended, so the openers must have finished by then.
    EXPECT_EQ(mvtest::readFile(record),
              "[http://example.invalid/a b;touch canary1;$(touch canary2)'\"]\n[/tmp/my folder/`touch canary3`]\n[-x]\n");
    // Had a shell interpreted the text, a touch could have left one of these files in the
    // directory. A non-zero result from stat means the file is not there.
    struct stat st;
    for (const char *canary : {"canary1", "canary2", "canary3"})
        EXPECT_NE(stat((dir / canary).c_str(), &st), 0) << canary;
}

}  // namespace
