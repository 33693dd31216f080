// Real X servers for tests: an Xvfb (or X.Org on the dummy driver) on a free display number (it reports the number itself once
// it accepts connections, and keeps its resources when its last client leaves), optionally a
// window manager on it, both killed by pid when the object goes, also when a test fails. Servers
// listen on no TCP port, so nothing leaves the machine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace mvtest {

struct XServer {
    pid_t pid = -1;
    pid_t wmPid = -1;
    int number = -1;
    std::string name;  // ":N"

    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer() { Stop(); }

    // Starts Xvfb with one screen of that size and depth; false when it could not start.
    bool Start(int depth = 24, int width = 1280, int height = 1024)
    {
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
        return Launch({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen});
    }

    // Starts X.Org on the dummy video driver with that configuration file (an absolute path); its
    // log goes to logFile. Monitors and screen modes are real RandR objects there.
    bool StartDummy(const std::string &config, const std::string &logFile)
    {
        return Launch({"Xorg", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts",
                       "-config", config, "-logfile", logFile});
    }

    // X.Org on the dummy driver (tests/display/data/xorg-dummy.conf) with two outputs of 1920 x
    // 1080 side by side, DUMMY0 at the origin and DUMMY1 right of it; DUMMY0 also knows a
    // 1600 x 900 mode. The log goes to logFile; false when the server does not start (pid stays
    // -1) or xrandr refuses (the server keeps running), with the reason in *why.
    bool StartTwoOutputs(const std::string &logFile, std::string *why)
    {
        if (!StartDummy(std::string(MV_SOURCE_DIR) + "/tests/display/data/xorg-dummy.conf", logFile)) {
            *why = "X.Org with the dummy driver does not start here";
            return false;
        }
        for (const char *cmd : {"xrandr --fb 4096x2048",
                                "xrandr --newmode m1920 148.5 1920 2008 2052 2200 1080 1084 1089 1125",
                                "xrandr --newmode m1600 108 1600 1624 1704 1800 900 901 904 1000",
                                "xrandr --addmode DUMMY0 m1920", "xrandr --addmode DUMMY1 m1920",
                                "xrandr --addmode DUMMY0 m1600", "xrandr --output DUMMY0 --mode m1920 --pos 0x0",
                                "xrandr --output DUMMY1 --mode m1920 --right-of DUMMY0", "xrandr"}) {
            int status = 0;
            const std::string out = Run(std::string(cmd) + " 2>&1", &status);
            if (status != 0) {
                *why = std::string(cmd) + "\n" + out;
                return false;
            }
        }
        return true;
    }

    // Runs a server that reports its display number on descriptor 3.
    bool Launch(const std::vector<std::string> &argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 3);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        std::string digits;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            digits.append(buf, size_t(n));
            if (digits.find('\n') != std::string::npos)
                break;
        }
        close(fds[0]);
        if (digits.empty() || digits[0] < '0' || digits[0] > '9') {
            Stop();
            return false;
        }
        number = std::atoi(digits.c_str());
        name = ":" + std::to_string(number);
        return true;
    }

    // Makes this server the process's default ($DISPLAY).
    void MakeDefault() const { setenv("DISPLAY", name.c_str(), 1); }

    // Runs a shell command against this server.
    std::string Run(const std::string &cmd, int *status = nullptr) const
    {
        return mvtest::run("DISPLAY=" + name + " " + cmd, status);
    }

    // The distinct sizes of an output's modes as `xrandr --verbose` lists them, sorted by width,
    // then height.
    std::vector<std::pair<int, int>> ModeSizes(const std::string &output) const
    {
        std::vector<std::pair<int, int>> sizes;
        std::istringstream in(Run("xrandr --verbose"));
        std::string line;
        bool inside = false;
        int width = 0, height = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
                inside = line.rfind(output + " ", 0) == 0;
                continue;
            }
            if (!inside)
                continue;
            if (std::sscanf(line.c_str(), " h: width %d", &width) == 1)
                continue;
            if (std::sscanf(line.c_str(), " v: height %d", &height) == 1)
                sizes.push_back({width, height});
        }
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        return sizes;
    }

    // Starts openbox and waits until it manages the screen and holds its key bindings: it
    // announces itself before it grabs them, and a key pressed in between reaches the focused
    // window instead.
    bool StartWindowManager()
    {
        // The first key that comes through XTEST moves the server's core keyboard over to the
        // XTEST device and its keymap, which sends every client a MappingNotify. Openbox answers
        // one by dropping all its key grabs and making them anew, and a key pressed meanwhile
        // reaches the focused window: the move is made here, before openbox runs.
        Run("xdotool key shift 2>&1");
        wmPid = fork();
        if (wmPid == 0) {
            setenv("DISPLAY", name.c_str(), 1);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (wmPid < 0)
            return false;
        bool announced = false;
        for (int i = 0; i < 200 && !announced; i++) {
            announced =
                Run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
            if (!announced)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!announced)
            return false;
        int status = -1;
        Run("/usr/bin/python3 '" MV_SOURCE_DIR "/tests/support/wm_keys_ready.py' 20 2>&1", &status);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void Stop()
    {
        for (pid_t *p : {&wmPid, &pid}) {
            if (*p > 0) {
                kill(*p, SIGTERM);
                int status;
                for (int i = 0; i < 100 && waitpid(*p, &status, WNOHANG) == 0; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (waitpid(*p, &status, WNOHANG) == 0) {
                    kill(*p, SIGKILL);
                    waitpid(*p, &status, 0);
                }
                *p = -1;
            }
        }
    }
};

// Whole-player runs open the applet's first display: without a $DISPLAY of its own, the test
// process gets one Xvfb for all its runs (stopped when the process ends).
inline void UseSharedServer()
{
    if (std::getenv("DISPLAY"))
        return;
    static XServer shared;
    if (shared.pid < 0 && shared.Start(24, 1280, 1024))
        shared.MakeDefault();
}

}  // namespace mvtest
