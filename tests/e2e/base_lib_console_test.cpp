// The base library's debug console through the real binary: lines typed in UTF-8 reach a script
// of 8-bit strings converted, long lines are read in pieces, 8-bit text goes out as UTF-8, and
// every debug line is on its way as soon as it is printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Reads two lines and prints each between brackets.
const char *kTwoPrompts = R"(
  getglobal r0, "debugprompt"
  loadconst r1, ""
  call r0, args=1, results=1
  getglobal r1, "debugprompt"
  loadconst r2, ""
  call r1, args=1, results=1
  getglobal r2, "debugprint"
  loadconst r3, "["
  move r4, r0
  loadconst r5, "]["
  move r6, r1
  loadconst r7, "]"
  call r2, args=5, results=0)";

TEST(BaseLibConsole, PromptedLinesComeInTheScriptsEncoding)
{
    const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string input;
        std::string out;
    } cases[] = {
        // Printed back, an 8-bit line shows as the UTF-8 that was typed; a line kept in UTF-8
        // would show doubly encoded.
        {"utf-8 script", {}, gruesse + "\n" + gruesse + "\n", "[ " + gruesse + " ][ " + gruesse + " ]\n"},
        {"8-bit script", {"-ENCODING", "iso8859_1"}, gruesse + "\r\n" + gruesse + "\n",
         "[ " + gruesse + " ][ " + gruesse + " ]\n"},
        {"line ends stripped", {"-ENCODING", "iso8859_1"}, "a\r\n\r\n", "[ a ][  ]\n"},
        {"input ends early", {}, "last", "[ last ][  ]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        const std::string applet = writeApplet(dir, "a.mva", mainListing(kTwoPrompts));
        mvtest::writeFile(dir / "input.txt", c.input);
        std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(applet);
        const e2e::RunResult r = runPlayer(dir, args, dir / "input.txt");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(BaseLibConsole, ALongLineIsReadInPiecesOf16K)
{
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "a.mva", mainListing(kTwoPrompts));
    mvtest::writeFile(dir / "input.txt", std::string(20000, 'x') + "\n");
    const e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", applet}, dir / "input.txt");
    EXPECT_EQ(r.status, 0);
    // The two pieces by their lengths: 16383 bytes and the rest.
    const size_t middle = r.out.find(" ][ ");
    ASSERT_NE(middle, std::string::npos);
    EXPECT_EQ(r.out.substr(0, 2), "[ ");
    EXPECT_EQ(middle - 2, 16383u);
    EXPECT_EQ(r.out.size() - (middle + 4) - 3, size_t(20000 - 16383));
    EXPECT_EQ(r.out.substr(r.out.size() - 3), " ]\n");
    EXPECT_EQ(r.out.find_first_not_of("[ x]\n"), std::string::npos);
}

TEST(BaseLibConsole, EightBitTextWithAZeroByteIsPrintedAsUtf8)
{
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "a.mva", mainListing(R"(
  getglobal r0, "debugprint"
  loadconst r1, "\xfc\0\xe9"
  call r0, args=1, results=0)"));
    const e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ENCODING", "iso8859_1", applet});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\xC3\xBC\0\xC3\xA9\n", 6));
}

// Reads from fd until text has appeared or the time is up.
bool waitForOutput(int fd, std::string &seen, const std::string &text, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return seen.find(text) != std::string::npos;
            seen.append(buf, size_t(n));
        }
    }
    return true;
}

TEST(BaseLibConsole, DebugLinesAreFlushedAtOnce)
{
    // The script prints, then polls standard input until a byte arrives: the line must be
    // readable through a pipe while the player still runs.
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "a.mva", mainListing(R"(
  getglobal r0, "debugprintnr"
  loadconst r1, "waiting"
  call r0, args=1, results=0
  getglobal r0, "debugprint"
  loadconst r1, "now"
  call r0, args=1, results=0
loop:
  getglobal r0, "getkey"
  call r0, args=0, results=1
  testeq 1, r0, ""
  jump loop
  getglobal r1, "end"
  loadconst r2, 6
  call r1, args=1, results=0)"));
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string player = e2e::playerPath();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(player.c_str(), player.c_str(), "-QUIET", applet.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string seen;
    EXPECT_TRUE(waitForOutput(out[0], seen, "waitingnow\n", 10)) << seen;
    EXPECT_EQ(write(in[1], "k", 1), 1);
    close(in[1]);
    waitForOutput(out[0], seen, "\x01never", 20);
    close(out[0]);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !(ended = waitpid(pid, &status, WNOHANG) == pid); i++)
        usleep(50000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    EXPECT_EQ(seen, "waitingnow\n");
}

}  // namespace
