// The base library through the real binary: the debug console, ToString, IIf, NODEBUG, and
// single keys on a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Runs assembly text as the main function of an applet through the real player and hands back exit
// status and output for the tests to compare. Each run gets its own temporary directory, its input
// comes from a file there, and a script error ends it with status 9. Extra options go in before
// the applet path. The last test instead drives a PtyPlayer, because single keys need a terminal:
// start it, wait for its output, type, then call finish for the exit status.
e2e::RunResult runBody(const std::string &body, std::vector<std::string> options = {},
                       const std::string &input = "")
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "a.mva", mainListing(body));
    mvtest::writeFile(dir / "input.txt", input);
    std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(applet);
    return runPlayer(dir, args, dir / "input.txt");
}

TEST(BaseLib, DebugPrintConvertsEachArgumentThroughTostring)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "debugprint"
  loadconst r1, "a"
  loadconst r2, 1
  loadnil r3, r3
  loadconst r4, 2.5
  call r0, args=4, results=0
  getglobal r0, "debugprintnr"
  loadconst r1, "no"
  loadconst r2, "newline"
  call r0, args=2, results=0
  getglobal r0, "debugstr"
  loadconst r1, "!"
  call r0, args=1, results=0
  getglobal r0, "debugval"
  loadconst r1, 1e100
  call r0, args=1, results=0)");
    EXPECT_EQ(r.status, 0) << r.out;
    // "no newline" and "!" come from separate calls: debugprintnr ends no line, so the debugstr
    // text lands right behind it.
    EXPECT_EQ(r.out, "a 1 Nil 2.5\nno newline!\n1e+100\n");
}

TEST(BaseLib, DebugPrintNeedsAnArgument)
{
    e2e::RunResult r = runBody(R"(
  .line 4
  getglobal r0, "debugprint"
  call r0, args=0, results=0)");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "\ntest.mvs:4: Not enough arguments!\n");
}

TEST(BaseLib, ToStringOfEveryKind)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "debugprint"
  getglobal r10, "tostring"
  loadnil r11, r11
  call r10, args=1, results=1
  move r1, r10
  getglobal r10, "tostring"
  loadflag r11, 0
  call r10, args=1, results=1
  move r2, r10
  getglobal r10, "tostring"
  loadconst r11, 0.1
  call r10, args=1, results=1
  move r3, r10
  getglobal r10, "tostring"
  newtable r11, 0, 0
  call r10, args=1, results=1
  move r4, r10
  getglobal r10, "tostring"
  getglobal r11, "end"
  call r10, args=1, results=1
  move r5, r10
  getglobal r10, "tostring"
  closure r11, inner
  call r10, args=1, results=1
  move r6, r10
  call r0, args=6, results=0
  function inner
    return
  end)");
    EXPECT_EQ(r.status, 0) << r.out;
    // Addresses differ from run to run, so only their shape is checked. The flag 0 prints as 0,
    // not as a word, and the built-in "end" prints in the same form as the script function inner.
    std::regex expected("Nil 0 0\\.1 Table: 0x[0-9a-f]+ Function: 0x[0-9a-f]+ Function: 0x[0-9a-f]+\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(BaseLib, IIfChoosesByTruth)
{
    // Truth of a string is whether it is empty, not its numeric value: "0" chooses "yes" while the
    // number 0 chooses "no".
    struct Case {
        const char *condition;  // listing text that loads r1
        const char *printed;
    } cases[] = {
        {"loadconst r1, \"\"", "no\n"},
        {"loadconst r1, \"0\"", "yes\n"},
        {"loadconst r1, 0", "no\n"},
        {"loadconst r1, -2", "yes\n"},
        {"loadnil r1, r1", "no\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        // The case's line fills r1, between the function in r0 and the two choices in r2 and r3.
        // The chosen value comes back in r0, over the function.
        e2e::RunResult r = runBody(std::string(R"(
  getglobal r0, "iif"
  )") + c.condition + R"(
  loadconst r2, "yes"
  loadconst r3, "no"
  call r0, args=3, results=1
  getglobal r4, "debugprint"
  move r5, r0
  call r4, args=1, results=0)");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.printed);
    }
    for (const char *wrong : {"newtable r1, 0, 0", "getglobal r1, \"iif\""}) {
        SCOPED_TRACE(wrong);
        e2e::RunResult r = runBody(std::string(R"(
  .line 2
  getglobal r0, "iif"
  )") + wrong + R"(
  loadconst r2, "yes"
  loadconst r3, "no"
  call r0, args=3, results=1)");
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, "\ntest.mvs:2: Wrong data type specified!\n");
    }
}

// Reports the reply twice: as text between brackets and as the exit status, 3 for a non-empty line
// and 2 for an empty one. The status is what still tells the cases apart when debug output is
// silenced. The code after the jump needs no skip over the "empty" label, since calling "end"
// stops the applet there.
const char *kPromptBody = R"(
  getglobal r0, "debugprompt"
  loadconst r1, "name? "
  call r0, args=1, results=1
  getglobal r1, "debugprint"
  loadconst r2, "["
  move r3, r0
  loadconst r4, "]"
  call r1, args=3, results=0
  getglobal r1, "end"
  testeq 1, r0, ""
  jump empty
  loadconst r2, 3
  call r1, args=1, results=0
empty:
  loadconst r2, 2
  call r1, args=1, results=0)";

TEST(BaseLib, DebugPromptReadsALine)
{
    e2e::RunResult r = runBody(kPromptBody, {}, "typed text\nsecond line\n");
    EXPECT_EQ(r.status, 3);
    // Only the first input line is taken, without its newline. The spaces inside the brackets are
    // the separators debugprint puts between its arguments.
    EXPECT_EQ(r.out, "name? [ typed text ]\n");
}

TEST(BaseLib, NoDebugSilencesOutputAndPrompts)
{
    e2e::RunResult r = runBody(kPromptBody, {"-NODEBUG"}, "typed text\n");
    // Status 2 shows that debugprompt returned an empty string although a line was waiting in the
    // input.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");

    // The applet's header flag does the same.
    mvtest::TempDir dir;
    mvasm::AppletOptions o;
    // Bit 4 of the header flags; this run passes no -NODEBUG, so the silence can only come from
    // the applet itself.
    o.flags = 1u << 4;
    std::string applet = writeApplet(dir, "a.mva", mainListing(kPromptBody), o);
    mvtest::writeFile(dir / "input.txt", "typed\n");
    r = runPlayer(dir, {"-QUIET", applet}, dir / "input.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST(BaseLib, GetKeyWithNothingWaitingGivesTheEmptyString)
{
    e2e::RunResult r = runBody(R"(
  getglobal r0, "getkey"
  call r0, args=0, results=1
  getglobal r1, "debugprint"
  loadconst r2, "["
  move r3, r0
  loadconst r4, "]"
  call r1, args=3, results=0)");
    EXPECT_EQ(r.status, 0);
    // The two spaces are debugprint's separators on either side of an empty string.
    EXPECT_EQ(r.out, "[  ]\n");
}

// A player on a pseudo-terminal: reads its output and types keys.
struct PtyPlayer {
    int master = -1;
    pid_t pid = -1;
    // Everything read so far. It is never cleared, so waitFor also succeeds at once on text that
    // arrived earlier.
    std::string seen;

    bool start(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {e2e::playerPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            return false;
        if (pid == 0) {
            // execv needs a null-terminated array of writable pointers; these point into argv,
            // which lives until the exec.
            std::vector<char *> a;
            for (std::string &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            // Reached only if execv failed. _exit keeps the child from running the test program's
            // own exit handlers.
            _exit(127);
        }
        return true;
    }

    // Reads until text has appeared (at most 20 seconds).
    bool waitFor(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{master, POLLIN, 0};
            // The short timeout lets the loop check its deadline even when the player prints
            // nothing.
            if (poll(&p, 1, 100) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                // The read ends or fails once the player's side of the terminal is closed, so the
                // text seen so far decides.
                if (n <= 0)
                    return seen.find(text) != std::string::npos;
                seen.append(buf, size_t(n));
            }
        }
        return true;
    }

    bool canonical()
    {
        // The settings start zeroed, so a failed tcgetattr gives false.
        termios t{};
        tcgetattr(master, &t);
        return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
    }

    int finish()
    {
        int status = 0;
        for (int i = 0; i < 200; i++) {
            // Gives the player's exit code, or -1 if a signal ended it.
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            waitFor("\x01never");  // drains output for up to the poll step
            usleep(50000);
        }
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }

    ~PtyPlayer()
    {
        if (master >= 0)
            close(master);
    }
};

TEST(BaseLib, GetKeyAndWaitKeyOnATerminal)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "keys.mva", mainListing(R"(
  getglobal r0, "debugprint"
  loadconst r1, "ready"
  call r0, args=1, results=0
loop:
  getglobal r0, "getkey"
  call r0, args=0, results=1
  testeq 1, r0, ""
  jump loop
  getglobal r1, "debugprint"
  loadconst r2, "got"
  move r3, r0
  call r1, args=2, results=0
  getglobal r1, "waitkey"
  call r1, args=0, results=0
  getglobal r1, "debugprint"
  loadconst r2, "pressed"
  call r1, args=1, results=0
  getglobal r1, "end"
  loadconst r2, 3
  call r1, args=1, results=0)"));
    PtyPlayer p;
    ASSERT_TRUE(p.start({"-QUIET", applet}));
    ASSERT_TRUE(p.waitFor("ready")) << p.seen;
    ASSERT_EQ(write(p.master, "x", 1), 1);
    ASSERT_TRUE(p.waitFor("got x")) << p.seen;
    // GetKey left raw mode on; WaitKey now waits for one byte.
    EXPECT_FALSE(p.canonical());
    ASSERT_EQ(write(p.master, "y", 1), 1);
    ASSERT_TRUE(p.waitFor("pressed")) << p.seen;
    EXPECT_EQ(p.finish(), 3);
    // The typed keys were not echoed, and shutdown gave the terminal back as it was.
    EXPECT_EQ(p.seen.find("y", p.seen.find("got x")), std::string::npos) << p.seen;
    EXPECT_TRUE(p.canonical());
}

}  // namespace
