// Whole runs of applets that show displays on an X server of the test's own: the player (or any
// program) in the background, the window's pixels read back, and applets of one call after
// another whose codes and results they print (arguments are literals, tables written as
// {key=value, ...} included).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace e2e {

// A program in the background on an X server, run in a folder with its standard output in a file
// there (standard input from /dev/null); stopped when it goes out of scope.
struct BackgroundProgram {
    // Where its standard error goes: the test's own, the output file, or nowhere.
    enum class Errors { Inherit, IntoOutput, Discard };
    pid_t pid = -1;
    int status = -1;  // once ended: its exit code, 128 + the signal that ended it

    BackgroundProgram(const std::string &display, const std::string &dir, const std::vector<std::string> &argv,
                      const std::string &outFile = "out.txt", Errors errors = Errors::IntoOutput)
    {
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0)
                dup2(out, 1);
            if (errors == Errors::IntoOutput && out >= 0)
                dup2(out, 2);
            else if (errors == Errors::Discard)
                dup2(null, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;
    ~BackgroundProgram() { Stop(); }

    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        pid = -1;
    }

    // Whether the program ended by itself within the time (its exit status then in status); 0
    // looks once without waiting.
    bool Ended(int ms = 5000)
    {
        for (int waited = 0; pid > 0; waited += 20) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            if (waited >= ms)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits for the end, stopping the program when the time is up: its exit status, -1 when it
    // had to be stopped.
    int Wait(int ms)
    {
        if (Ended(ms))
            return status;
        Stop();
        return -1;
    }
};

// The first window whose name matches, waiting up to ten seconds (only mapped ones with
// visible); "" when none came.
inline std::string findWindow(const mvtest::XServer &server, const std::string &name, bool visible = false)
{
    std::string out = server.Run(std::string("timeout 10 xdotool search --sync ") + (visible ? "--onlyvisible " : "") +
                                 "--name '^" + name + "$' 2>/dev/null");
    const size_t nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
}

// The player running an applet in the background on a server of the test's own, with these
// options before the applet, printing into out.txt of the folder (its errors left to the test's
// own standard error unless asked otherwise).
struct BackgroundRun : BackgroundProgram {
    const mvtest::XServer &server;
    std::string outFile;

    BackgroundRun(const mvtest::XServer &s, const mvtest::TempDir &dir, const std::string &applet,
                  const std::vector<std::string> &options = {}, Errors errors = Errors::Inherit)
        : BackgroundProgram(s.name, dir.path, playerArgs(applet, options), "out.txt", errors), server(s),
          outFile(dir / "out.txt")
    {
    }

    static std::vector<std::string> playerArgs(const std::string &applet, const std::vector<std::string> &options)
    {
        std::vector<std::string> args{e2e::playerPath(), "-QUIET", "-PRINTERROR"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(applet);
        return args;
    }

    std::string Output() const { return mvtest::readFile(outFile); }

    // Waits until the output holds the text (or the time passed).
    bool WaitFor(const std::string &text, int ms = 20000) const { return WaitForAfter(0, text, ms); }

    // How much has been printed so far: a mark for WaitForAfter.
    size_t Mark() const { return Output().size(); }

    // Waits until the text appears past the mark. An event can come more than once in a run (a
    // window starts shown and active, a minimised one goes inactive), and a wait over the whole
    // output returns at once on the earlier one.
    bool WaitForAfter(size_t mark, const std::string &text, int ms = 20000) const
    {
        for (int i = 0; i < ms / 20; ++i) {
            if (Output().find(text, mark) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string Window(const std::string &name, bool visible = false) const
    {
        return findWindow(server, name, visible);
    }
};

// The window's pixels as the server holds them: width, height and RGB bytes (netpbm's reading
// of an xwd dump).
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// "root" captures the whole screen.
inline Capture CaptureWindow(const mvtest::XServer &server, const mvtest::TempDir &dir, const std::string &window)
{
    const std::string file = dir / "shot.ppm";
    const std::string which = window == "root" ? "-root" : "-id " + window;
    server.Run("xwd -silent " + which + " | xwdtopnm 2>/dev/null > " + e2e::quote(file));
    Capture c;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> c.width >> c.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || c.width <= 0 || c.height <= 0)
        return Capture{};
    c.rgb.resize(size_t(c.width) * size_t(c.height) * 3);
    in.read(reinterpret_cast<char *>(c.rgb.data()), std::streamsize(c.rgb.size()));
    return c;
}


// Listing lines that build a table from a literal such as {width=5, dragregion={{x=0}}} in
// register reg (registers above it are scratch): values are numbers, "strings" or tables; fields
// without a key are the list from index 0.
struct TableWriter {
    std::ostringstream out;
    const char *p;

    void Skip()
    {
        while (*p == ' ')
            p++;
    }
    // The value at p into register reg.
    void Value(int reg)
    {
        Skip();
        if (*p == '{') {
            p++;
            out << "  newtable r" << reg << ", 0, 0\n";
            int index = 0;
            for (;;) {
                Skip();
                if (*p == '}') {
                    p++;
                    return;
                }
                std::string key;
                const char *q = p;
                while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_')
                    q++;
                if (q != p && *q == '=') {
                    key.assign(p, q);
                    p = q + 1;
                }
                Value(reg + 1);
                if (key.empty())
                    out << "  setindex r" << reg << ", " << index++ << ", r" << reg + 1 << "\n";
                else
                    out << "  setindex r" << reg << ", \"" << key << "\", r" << reg + 1 << "\n";
                Skip();
                if (*p == ',')
                    p++;
            }
        }
        const char *q = p;
        if (*q == '"') {
            q++;
            while (*q && *q != '"')
                q++;
            q++;
        } else {
            while (*q && *q != ',' && *q != '}' && *q != ' ')
                q++;
        }
        out << "  loadconst r" << reg << ", " << std::string(p, q) << "\n";
        p = q;
    }
};

// One call whose code (and results) the applet prints: the arguments are literals, tables
// included. With fields, those keys of the last result are printed in its place.
struct TableCase {
    const char *command;
    std::vector<std::string> args;
    int results;
    const char *printed;
    std::vector<std::string> fields = {};
};

// The listing of the cases, one printed line each, and the lines it prints.
inline std::string tableCasesListing(const std::vector<TableCase> &cases, std::string *expected)
{
    std::ostringstream s;
    int line = 1;
    for (const TableCase &c : cases) {
        s << "  .line " << line++ << "\n  getglobal r0, \"" << c.command << "\"\n";
        TableWriter w;
        for (size_t i = 0; i < c.args.size(); i++) {
            if (c.args[i] == "nil") {
                w.out << "  loadnil r" << 20 + i << ", r" << 20 + i << "\n";
                continue;
            }
            w.p = c.args[i].c_str();
            w.Value(int(20 + i * 10));
        }
        s << w.out.str();
        for (size_t i = 0; i < c.args.size(); i++)
            s << "  move r" << i + 1 << ", r" << 20 + i * (c.args[i] == "nil" ? 1 : 10) << "\n";
        s << "  callcode r0, args=" << c.args.size() << ", results=" << c.results + 1 << "\n";
        s << "  getglobal r10, \"debugprint\"\n";
        const int shown = c.fields.empty() ? c.results : c.results - 1;
        for (int i = 0; i <= shown; i++)
            s << "  move r" << 11 + i << ", r" << i << "\n";
        for (size_t i = 0; i < c.fields.size(); i++)
            s << "  getindex r" << 12 + shown + int(i) << ", r" << c.results << ", \"" << c.fields[i] << "\"\n";
        s << "  call r10, args=" << shown + 1 + int(c.fields.size()) << ", results=0\n";
        *expected += std::string(c.printed) + "\n";
    }
    return s.str();
}

// Runs the cases in one applet against the server (NULL: none, DISPLAY unset; display 1 is
// then declared hidden) and compares what it printed.
inline void expectTableCasesOn(const mvtest::XServer *server, const std::vector<TableCase> &cases)
{
    std::string expected;
    const std::string listing = tableCasesListing(cases, &expected);
    mvtest::TempDir dir;
    const std::string applet =
        e2e::writeApplet(dir, "cases.mva", e2e::mainListing(listing), {}, "test.mvs", server != nullptr);
    const std::string env = server ? "DISPLAY=" + server->name : "-u";
    std::vector<std::string> args{env};
    if (!server)
        args.push_back("DISPLAY");
    for (const char *a : {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"})
        args.push_back(a);
    args.insert(args.begin() + (server ? 1 : 2), e2e::playerPath());
    args.push_back(applet);
    const e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/env", args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
}

// The same on an Xvfb of that size.
inline void expectTableCases(const std::vector<TableCase> &cases, int width = 1280, int height = 1024)
{
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, width, height));
    expectTableCasesOn(&server, cases);
}

}  // namespace e2e
