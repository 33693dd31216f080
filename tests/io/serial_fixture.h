// Serial ports for the tests: pseudo-terminal pairs whose master the test holds (the far end),
// socat pairs, a control line on which the applet waits while the test looks at a device, and
// listings that call the serial commands and print what they give.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace sertest {

// A pseudo-terminal whose master the test holds; the player opens the slave by its name. The
// descriptors do not leak into the player, so closing the master hangs the line up.
struct PtyPair {
    int master = -1;
    std::string slave;
    PtyPair()
    {
        master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~PtyPair() { closeMaster(); }
    void closeMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    void writeAll(const std::string &bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
};

inline std::string stty(const std::string &device, const char *what)
{
    std::string out = mvtest::run("stty -F '" + device + "' " + what + " 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The words of stty -a, split at blanks, newlines and semicolons.
inline std::vector<std::string> sttyWords(const std::string &device)
{
    std::vector<std::string> words;
    std::string w;
    for (char c : stty(device, "-a") + "\n") {
        if (c == ' ' || c == '\n' || c == ';') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return words;
}

// Waits until the slave's receive queue holds n bytes (the test's own descriptor of the slave
// sees the same queue as the player's).
inline bool waitForQueue(const std::string &slave, int n)
{
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int waiting = -1;
    for (int i = 0; i < 5000 && waiting != n; i++) {
        if (ioctl(fd, FIONREAD, &waiting) != 0)
            break;
        if (waiting != n)
            usleep(1000);
    }
    close(fd);
    return waiting == n;
}

// The control line: every byte the applet writes on it is a marker; the test runs its handler
// for the marker and answers "k", on which the applet goes on.
class ControlLine {
public:
    explicit ControlLine(std::function<void(char)> handler) : handler_(std::move(handler))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~ControlLine()
    {
        stop_ = true;
        thread_.join();
    }
    const std::string &device() const { return pty_.slave; }
    std::string markers() const { return markers_; }

private:
    void serve()
    {
        while (!stop_) {
            struct pollfd p = {pty_.master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                // No slave open yet (or any more): the master reports a hang-up at once.
                if (p.revents & POLLHUP)
                    usleep(5000);
                continue;
            }
            char c;
            if (read(pty_.master, &c, 1) != 1)
                continue;
            markers_ += c;
            handler_(c);
            pty_.writeAll("k");
        }
    }
    PtyPair pty_;
    std::function<void(char)> handler_;
    std::string markers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A socat pair of linked pseudo-terminals, A and B in the folder, stopped by its pid.
class SocatPair {
public:
    explicit SocatPair(const mvtest::TempDir &dir) : a(dir / "ttyA"), b(dir / "ttyB")
    {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string left = "PTY,link=" + a + ",raw,echo=0", right = "PTY,link=" + b + ",raw,echo=0";
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("socat", "socat", "-d", "-d", left.c_str(), right.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        struct stat st;
        for (int i = 0; i < 500 && (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0); i++)
            usleep(10000);
    }
    ~SocatPair() { stop(); }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool ready() const
    {
        struct stat st;
        return pid_ > 0 && stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0;
    }
    std::string a, b;

private:
    pid_t pid_ = -1;
};

// A main function that calls commands with the code first (callcode) and prints the code and
// the results on a line of their own. Arguments are listing literals, registers ("r20"), or
// option tables written "{key=value,...}". The listing's own values live in r20 to r39; a call
// stands above them (a native command's stack starts behind its arguments), in r40 (the code)
// and r41 up (the results), its printing in r50 up.
class Script {
public:
    Script &call(const std::string &command, const std::vector<std::string> &args, int results, bool print = true)
    {
        s_ << "  .line " << line_++ << "\n  getglobal r40, \"" << command << "\"\n";
        for (size_t i = 0; i < args.size(); i++) {
            const std::string r = "r" + std::to_string(41 + i);
            const std::string &a = args[i];
            if (a.size() > 1 && a[0] == 'r' && std::isdigit(static_cast<unsigned char>(a[1]))) {
                s_ << "  move " << r << ", " << a << "\n";
            } else if (!a.empty() && a[0] == '{') {
                s_ << "  newtable " << r << ", array=0, hash=8\n";
                std::istringstream fields(a.substr(1, a.size() - 2));
                std::string f;
                while (std::getline(fields, f, ',')) {
                    const size_t eq = f.find('=');
                    s_ << "  setindex " << r << ", \"" << f.substr(0, eq) << "\", " << f.substr(eq + 1) << "\n";
                }
            } else {
                s_ << "  loadconst " << r << ", " << a << "\n";
            }
        }
        s_ << "  callcode r40, args=" << args.size() << ", results=" << results + 1 << "\n";
        if (print) {
            s_ << "  getglobal r50, \"debugprint\"\n";
            for (int i = 0; i <= results; i++)
                s_ << "  move r" << 51 + i << ", r" << 40 + i << "\n";
            s_ << "  call r50, args=" << results + 1 << ", results=0\n";
        }
        return *this;
    }
    // Writes the marker on the control line (port 2) and waits for the test's answer.
    Script &sync(char marker)
    {
        call("writeserialdata", {"2", std::string("\"") + marker + "\""}, 2, false);
        return call("readserialdata", {"2", "1", "30000"}, 3, false);
    }
    Script &raw(const std::string &text)
    {
        s_ << text << "\n";
        return *this;
    }
    std::string listing() const { return e2e::mainListing(s_.str()); }

private:
    std::ostringstream s_;
    int line_ = 1;
};

inline std::string literal(const std::string &s)
{
    return "\"" + s + "\"";
}

// Runs the listing's applet; a player that blocks is stopped after a minute.
inline e2e::RunResult runListing(const std::string &listing, mvasm::AppletOptions options = {})
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "serial.mva", listing, options);
    return e2e::runProgram(dir, "timeout",
                           {"60", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
}

// The printed lines.
inline std::vector<std::string> lines(const std::string &out)
{
    std::vector<std::string> v;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

}  // namespace sertest
