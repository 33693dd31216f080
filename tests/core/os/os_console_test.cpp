/*
 * Tests the console mode and key functions from two sides: a forked child switches a
 * pseudo-terminal on its standard input, and the parent reads the resulting settings with stty.
 * Two pipes keep them in step: the child sends one letter per finished step, 'x' for a wrong
 * answer, and at set points blocks until the parent has looked and sends a byte back. The child's
 * checks travel as letters because a test failure recorded in the forked copy would not reach the
 * parent. A second test puts /dev/null on standard input, where there are no terminal settings to
 * change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "core/os/os.h"
#include "support/test_support.h"

namespace {

// The terminal settings as an outside observer sees them.
std::set<std::string> sttyWords(const std::string &device)
{
    std::string cmd = "stty -a -F " + device + " 2>&1";
    std::string out = mvtest::run(cmd);
    // stty prints "min = 1;", so without this the semicolon would stay on the value and "min=1"
    // would not be found.
    for (char &c : out)
        if (c == ';' || c == '\n')
            c = ' ';
    std::set<std::string> words;
    std::istringstream in(out);
    std::string w, prev2, prev1;
    while (in >> w) {
        words.insert(w);
        if (prev1 == "=")
            words.insert(prev2 + "=" + w);  // "min = 1" becomes "min=1"
        prev2 = prev1;
        prev1 = w;
    }
    return words;
}

// A timeout (0) and an error (-1) both come back as false. A hang-up also makes poll return 1, so
// true alone does not prove that a byte is there.
bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

char readByte(int fd)
{
    char c = 0;
    EXPECT_TRUE(waitReadable(fd, 5000));
    EXPECT_EQ(read(fd, &c, 1), 1);
    return c;
}

void writeByte(int fd, char c)
{
    ASSERT_EQ(write(fd, &c, 1), 1);
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    // If a step fails early, slave stays -1, which the test asserts on. O_NOCTTY keeps the
    // pseudo-terminal from becoming the controlling terminal of the test process.
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(slave, &t);
        t.c_lflag |= ECHO | ICANON;
        t.c_cc[VMIN] = 5;  // so that raw mode's 1 is visible
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

TEST(Console, RawModeOnAPseudoTerminalAndRestoredAtExit)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pty.slave, 0);
        char c;
        auto report = [&](char v) { (void)!write(toParent[1], &v, 1); };
        auto wait = [&]() { (void)!read(toChild[0], &c, 1); };
        // Each call returns the mode that was set before it, so asking for 0, 1, 1 must answer 0,
        // 0, 1.
        report(os_SetConsoleRawMode(0) == 0 ? 'a' : 'x');  // before any switch: nothing
        report(os_SetConsoleRawMode(1) == 0 ? 'b' : 'x');
        report(os_SetConsoleRawMode(1) == 1 ? 'c' : 'x');
        wait();  // parent checked stty and typed "k"
        report(static_cast<char>(os_GetKeyNoWait()));
        // The only key has been taken, so this call must come back with 0 and not block.
        report(os_GetKeyNoWait() == 0 ? 'd' : 'x');
        report(os_SetConsoleRawMode(0) == 1 ? 'e' : 'x');
        wait();  // parent checked the normal mode and typed "w" without a newline
        os_WaitKeyPress();
        report('f');
        wait();  // parent checked that the mode is back to normal
        os_SetConsoleRawMode(1);
        report('g');
        wait();
        std::exit(0);  // leaves raw mode on; the exit handler must restore the terminal
    }

    EXPECT_EQ(readByte(toParent[0]), 'a');
    EXPECT_EQ(readByte(toParent[0]), 'b');
    EXPECT_EQ(readByte(toParent[0]), 'c');
    auto raw = sttyWords(pty.name);
    EXPECT_TRUE(raw.count("-echo")) << "echo still on";
    EXPECT_TRUE(raw.count("-icanon")) << "line editing still on";
    EXPECT_TRUE(raw.count("min=1"));

    writeByte(pty.master, 'k');
    // The child's key read does not wait, so 'k' must have arrived at the slave side before the
    // child is released.
    ASSERT_TRUE(waitReadable(pty.slave, 5000));
    writeByte(toChild[1], 'G');
    EXPECT_EQ(readByte(toParent[0]), 'k');
    EXPECT_EQ(readByte(toParent[0]), 'd');
    EXPECT_EQ(readByte(toParent[0]), 'e');
    auto normal = sttyWords(pty.name);
    EXPECT_TRUE(normal.count("echo"));
    EXPECT_TRUE(normal.count("icanon"));
    // 5 is the value Pty set, so finding it shows that the earlier settings came back and not some
    // default.
    EXPECT_TRUE(normal.count("min=5"));

    writeByte(toChild[1], 'G');
    writeByte(pty.master, 'w');  // a single byte: only raw mode lets the read return
    EXPECT_EQ(readByte(toParent[0]), 'f');
    auto after = sttyWords(pty.name);
    EXPECT_TRUE(after.count("icanon"));
    EXPECT_TRUE(after.count("echo"));

    writeByte(toChild[1], 'G');
    EXPECT_EQ(readByte(toParent[0]), 'g');
    EXPECT_TRUE(sttyWords(pty.name).count("-icanon"));
    writeByte(toChild[1], 'G');
    int status = 0;
    // The child restores the terminal while it exits, so the settings can be judged only once it
    // is gone.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    auto restored = sttyWords(pty.name);
    EXPECT_TRUE(restored.count("echo"));
    EXPECT_TRUE(restored.count("icanon"));
    EXPECT_TRUE(restored.count("min=5"));
}

TEST(Console, NoTerminalOnStandardInputStillReportsTheModeAskedFor)
{
    // Descriptor 0 belongs to the whole test process, so it is saved here and put back for the
    // tests that follow.
    int saved = dup(0);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    EXPECT_EQ(os_SetConsoleRawMode(0), 0u);  // already normal: nothing happens
    EXPECT_EQ(os_SetConsoleRawMode(1), 0u);
    EXPECT_EQ(os_SetConsoleRawMode(1), 1u);  // raw is what was asked for, terminal or not
    EXPECT_EQ(os_GetKeyNoWait(), 0);
    EXPECT_EQ(os_SetConsoleRawMode(0), 1u);
    EXPECT_EQ(os_SetConsoleRawMode(0), 0u);
    dup2(saved, 0);
    close(saved);
    close(devnull);
}

}  // namespace
