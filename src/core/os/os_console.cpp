// Raw mode of the terminal on standard input, and single key presses.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/os/os.h"

namespace {

// Main-thread state.
struct ConsoleState {
    uint32_t raw = 0;
    bool saved = false;
    termios savedAttrs{};
};
ConsoleState console;

void restoreAtExit()
{
    // A run that ends by exit() must not leave the user's terminal without echo.
    if (console.saved && console.raw)
        tcsetattr(0, TCSANOW, &console.savedAttrs);
}

}  // namespace

uint32_t os_SetConsoleRawMode(uint32_t on)
{
    on = on ? 1 : 0;
    uint32_t previous = console.raw;
    if (on == previous)
        return previous;
    if (!console.saved && tcgetattr(0, &console.savedAttrs) == 0) {
        console.saved = true;
        std::atexit(restoreAtExit);
    }
    // The mode is the one the player asked for, terminal or not: callers that remember and
    // restore it (WaitKey) must get back what they set. Without saved attributes there is no
    // terminal to change, and a later switch tries to read them again.
    if (console.saved) {
        termios attrs = console.savedAttrs;
        if (on) {
            attrs.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
            attrs.c_cc[VMIN] = 1;
        }
        tcsetattr(0, TCSANOW, &attrs);
    }
    console.raw = on;
    return previous;
}

int32_t os_GetKeyNoWait()
{
    os_SetConsoleRawMode(1);
    int waiting = 0;
    if (ioctl(0, FIONREAD, &waiting) != 0 || waiting <= 0)
        return 0;
    unsigned char c = 0;
    if (read(0, &c, 1) != 1)
        return 0;
    return c;
}

void os_WaitKeyPress()
{
    uint32_t previous = os_SetConsoleRawMode(1);
    unsigned char c;
    while (read(0, &c, 1) < 0 && errno == EINTR) {
    }
    os_SetConsoleRawMode(previous);
}
