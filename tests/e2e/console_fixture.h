// Console tests: scripts made of command calls whose outcome is printed, and the player run on a
// real terminal inside a private tmux server, answered with send-keys and read with
// capture-pane, so the tests see what a user sees.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace contest {

// One command call. Arguments are listing literals (12, -1, "text", nil) or "@name" for the
// global of that name. With store set, the call's first result goes to that global and nothing
// is printed; otherwise the call runs in the code-returning form and its outcome is printed as
// one line: the error code, or 0 and the results.
struct Step {
    std::string name;
    std::vector<std::string> args;
    std::string store;
    bool print = true;
    std::string raw;  // listing lines put in as they stand (name empty)
    bool code = false; // with store: keep the call's error code (0 on success) instead
};

// Listing lines of their own, e.g. to build a table into a global.
inline Step Raw(std::string lines)
{
    Step s;
    s.raw = std::move(lines);
    return s;
}

// A call whose outcome is printed.
inline Step Call(std::string name, std::vector<std::string> args = {})
{
    Step s;
    s.name = std::move(name);
    s.args = std::move(args);
    return s;
}

// A call whose results are dropped (its errors end the script).
inline Step Quiet(std::string name, std::vector<std::string> args = {})
{
    Step s = Call(std::move(name), std::move(args));
    s.print = false;
    return s;
}

inline Step Store(std::string global, std::string name, std::vector<std::string> args = {})
{
    Step s = Quiet(std::move(name), std::move(args));
    s.store = std::move(global);
    return s;
}

// The call's error code (0 on success) into a global.
inline Step StoreCode(std::string global, std::string name, std::vector<std::string> args = {})
{
    Step s = Store(std::move(global), std::move(name), std::move(args));
    s.code = true;
    return s;
}

// Escapes a text as a listing string literal.
inline std::string Lit(const std::string &text)
{
    std::string q = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            q += b;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

// The main function of the steps, printing through printer (a global command name).
inline std::string Listing(const std::vector<Step> &steps, const std::string &printer = "consoleprint")
{
    std::string body;
    for (const Step &s : steps) {
        if (s.name.empty()) {
            body += s.raw + "\n";
            continue;
        }
        body += "  getglobal r1, \"" + s.name + "\"\n";
        int reg = 2;
        for (const std::string &a : s.args) {
            if (!a.empty() && a[0] == '@')
                body += "  getglobal r" + std::to_string(reg) + ", \"" + a.substr(1) + "\"\n";
            else
                body += "  loadconst r" + std::to_string(reg) + ", " + a + "\n";
            ++reg;
        }
        const std::string nargs = std::to_string(s.args.size());
        if (!s.store.empty()) {
            body += std::string("  ") + (s.code ? "callcode" : "call") + " r1, args=" + nargs + ", results=1\n";
            body += "  setglobal r1, \"" + s.store + "\"\n";
        } else if (!s.print) {
            body += "  call r1, args=" + nargs + ", results=0\n";
        } else {
            body += "  getglobal r0, \"" + printer + "\"\n";
            body += "  callcode r1, args=" + nargs + ", results=all\n";
            body += "  call r0, args=top, results=0\n";
        }
    }
    return e2e::mainListing(body);
}

// The steps, then "READY" on the screen, then a wait for one key before the script ends.
inline std::vector<Step> HoldScreen(std::vector<Step> steps)
{
    steps.push_back(Quiet("consoleprintnr", {"\"READY\""}));
    steps.push_back(Quiet("refreshconsole"));
    steps.push_back(Quiet("readconsolekey"));
    return steps;
}

// The SGR attribute numbers in force at the start of a row of capture-pane -e lines, which
// carry attributes over from row to row.
inline std::vector<int> ActiveSgr(const std::vector<std::string> &rows, size_t row)
{
    std::vector<int> on;
    auto drop = [&on](auto pred) {
        std::vector<int> kept;
        for (int a : on)
            if (!pred(a))
                kept.push_back(a);
        on = kept;
    };
    for (size_t r = 0; r <= row && r < rows.size(); ++r) {
        const std::string &line = rows[r];
        size_t i = 0;
        // Row `row` counts only up to its first printable character.
        while (i < line.size()) {
            if (line.compare(i, 2, "\x1b[") != 0) {
                if (r == row)
                    break;
                ++i;
                continue;
            }
            size_t end = line.find('m', i);
            if (end == std::string::npos)
                break;
            std::string params = line.substr(i + 2, end - i - 2) + ";";
            for (size_t p = 0, q; (q = params.find(';', p)) != std::string::npos; p = q + 1) {
                const int a = std::atoi(params.substr(p, q - p).c_str());
                if (a == 0)
                    on.clear();
                else if (a == 39)
                    drop([](int x) { return x >= 30 && x <= 38; });
                else if (a == 49)
                    drop([](int x) { return x >= 40 && x <= 48; });
                else if (a == 22)
                    drop([](int x) { return x == 1 || x == 2; });
                else if (a >= 23 && a <= 29)
                    drop([a](int x) { return x == a - 20; });
                else
                    on.push_back(a);
            }
            i = end + 1;
        }
    }
    return on;
}

inline bool Has(const std::vector<int> &list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The player on an 80 x 24 (or other) terminal of a tmux server of its own.
class Terminal {
public:
    Terminal(const mvtest::TempDir &dir, const std::string &applet, const std::string &term,
             const std::vector<std::string> &options = {}, int width = 80, int height = 24,
             const std::string &prefix = "")
        : dir_(dir)
    {
        socket_ = dir / "tmux.sock";
        std::string cmd = "cd " + e2e::quote(dir.path) + " && " + prefix + " env -u TMUX TERM=" + term +
                          " LANG=C.UTF-8 LC_ALL=C.UTF-8 " + e2e::quote(e2e::playerPath()) +
                          " -QUIET -PRINTERROR -ERRORCODE 9";
        for (const std::string &o : options)
            cmd += " " + e2e::quote(o);
        cmd += " " + e2e::quote(applet) + " 2>stderr.txt; echo $? >status.txt; sleep 60";
        tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + e2e::quote(cmd));
    }
    ~Terminal() { tmux("kill-server"); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    std::string tmux(const std::string &args) const
    {
        return mvtest::run("tmux -S " + e2e::quote(socket_) + " -f /dev/null " + args + " 2>/dev/null");
    }

    // The pane's text; with escapes, its attributes as SGR sequences.
    std::string capture(bool escapes = false) const { return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "")); }

    std::vector<std::string> lines(bool escapes = false) const
    {
        std::vector<std::string> out;
        std::string text = capture(escapes), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            out.push_back(line);
        return out;
    }

    bool waitFor(const std::string &text, int seconds = 20) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (capture().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || exited())
                return capture().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void keys(const std::string &args) const { tmux("send-keys " + args); }

    bool exited() const { return !mvtest::readFile(dir_ / "status.txt").empty(); }

    // The player's exit status, -1 when it did not end in time.
    int waitExit(int seconds = 20) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!exited()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::atoi(mvtest::readFile(dir_ / "status.txt").c_str());
    }

    std::string stderrText() const { return mvtest::readFile(dir_ / "stderr.txt"); }

    // The screen's rows, each cut at its last non-blank.
    std::string row(int y) const
    {
        std::vector<std::string> l = lines();
        return y < int(l.size()) ? l[size_t(y)] : "";
    }

private:
    const mvtest::TempDir &dir_;
    std::string socket_;
};

}  // namespace contest
