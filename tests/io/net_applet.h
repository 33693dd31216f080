// Whole-player runs of network scripts: a small writer of listings (calls whose results go to
// globals, a handler for the four network events), a player run whose output is read line by line
// while it runs, and the control connection through which the test tells a waiting script to go on.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace netapp {

// The listing of a script's main function and its one event handler. Arguments are literals of
// the listing ("text", 12, nil), globals ("g:name"), registers ("r0") or option tables
// ("{key=literal,...}").
class Script {
public:
    // outs: the globals that take the results; with code the first takes the command's code.
    Script &call(const std::string &fn, const std::vector<std::string> &args, const std::vector<std::string> &outs = {},
                 bool code = false)
    {
        emit(main_, fn, args, outs, code);
        return *this;
    }
    Script &code(const std::string &fn, const std::vector<std::string> &args, const std::vector<std::string> &outs)
    {
        return call(fn, args, outs, true);
    }
    Script &print(const std::vector<std::string> &args) { return call("debugprint", args); }
    Script &set(const std::string &global, const std::string &literal)
    {
        main_ << "  loadconst r30, " << literal << "\n  setglobal r30, \"" << global << "\"\n";
        return *this;
    }
    // Prints "sync" and waits for a line on the control connection (client 99).
    Script &sync()
    {
        print({"\"sync\""});
        return call("receivedata", {"99", "2"});
    }
    // Installs the handler for the four network events and waits until it ran `count` times in all.
    Script &handleUntil(int count)
    {
        install();
        const std::string label = "wait" + std::to_string(labels_++);
        main_ << label << ":\n  getglobal r30, \"waitevent\"\n  call r30, args=0, results=0\n";
        main_ << "  getglobal r30, \"n\"\n  testlt 1, r30, " << count << "\n  jump " << label << "\n";
        return *this;
    }
    // Installs the handler and waits until an event of the control connection (the test wrote
    // to it) was handled.
    Script &handleUntilControl()
    {
        set("m_id", "nil");
        install();
        const std::string label = "wait" + std::to_string(labels_++);
        main_ << label << ":\n  getglobal r30, \"waitevent\"\n  call r30, args=0, results=0\n";
        // A handle and a number cannot be compared with ==: RawEqual can.
        emit(main_, "rawequal", {"g:m_id", "99"}, {"isctl"}, false);
        main_ << "  getglobal r30, \"isctl\"\n  testeq 0, r30, 1\n  jump " << label << "\n";
        return *this;
    }
    Script &raw(const std::string &text)
    {
        main_ << text;
        return *this;
    }

    // The handler prints what each event carries and keeps the first accepted client in the
    // global "first". With the global "autoread" set it answers
    // "OnReceiveData" by reading all that waits and sending it back; "OnDisconnect" closes the
    // client, "OnReceiveUDPData" reads the datagram.
    std::string listing() const
    {
        std::ostringstream h;
        h << "  function handler params=1\n";
        // Fields an event does not carry are nil: rawget reads them without raising.
        for (const char *k : {"action", "id", "serverid", "clientid"})
            emit(h, "rawget", {"r0", "\"" + std::string(k) + "\""}, {std::string("m_") + k}, false);
        h << "    getglobal r1, \"n\"\n    add r1, r1, 1\n    setglobal r1, \"n\"\n    getglobal r1, \"m_action\"\n";
        h << "    testeq 1, r1, \"OnConnect\"\n    jump onconnect\n";
        h << "    testeq 1, r1, \"OnReceiveData\"\n    jump ondata\n";
        h << "    testeq 1, r1, \"OnDisconnect\"\n    jump ondisconnect\n";
        h << "    testeq 1, r1, \"OnReceiveUDPData\"\n    jump onudp\n    return\n";
        h << "onconnect:\n    getglobal r1, \"first\"\n    testeq 0, r1, nil\n    jump printconnect\n";
        h << "    getglobal r1, \"m_clientid\"\n    setglobal r1, \"first\"\nprintconnect:\n";
        emit(h, "debugprint", {"\"OnConnect\"", "g:m_serverid", "g:m_clientid"}, {}, false);
        h << "    return\nondata:\n    getglobal r1, \"autoread\"\n    testeq 1, r1, nil\n    jump plaindata\n";
        emit(h, "receivedata", {"g:m_id", "0", "0"}, {"d", "c", "f"}, false);
        emit(h, "debugprint", {"\"OnReceiveData\"", "g:m_id", "g:d", "g:c"}, {}, false);
        emit(h, "senddata", {"g:m_id", "g:d"}, {}, false);
        h << "    return\nplaindata:\n";
        emit(h, "debugprint", {"\"OnReceiveData\"", "g:m_id"}, {}, false);
        h << "    return\nondisconnect:\n";
        emit(h, "debugprint", {"\"OnDisconnect\"", "g:m_id"}, {}, false);
        emit(h, "closeconnection", {"g:m_id"}, {}, false);
        h << "    return\nonudp:\n";
        emit(h, "receiveudpdata", {"g:m_id"}, {"ud", "ua", "up"}, false);
        emit(h, "debugprint", {"\"OnReceiveUDPData\"", "g:m_id", "g:ud", "g:ua", "g:up"}, {}, false);
        h << "    return\n  end\n";
        return e2e::mainListing("  .line 1\n  loadconst r30, 0\n  setglobal r30, \"n\"\n" + main_.str() + h.str());
    }

private:
    void install()
    {
        if (installed_)
            return;
        installed_ = true;
        main_ << "  newtable r31, 0, 0\n";
        // Table keys are lower case, as the compiler writes them.
        for (const char *e : {"onconnect", "onreceivedata", "ondisconnect", "onreceiveudpdata"})
            main_ << "  closure r32, handler\n  setindex r31, \"" << e << "\", r32\n";
        main_ << "  getglobal r30, \"installeventhandler\"\n  call r30, args=1, results=0\n";
    }

    static void load(std::ostream &o, int reg, const std::string &a)
    {
        if (a.size() > 1 && a[0] == 'r' && std::isdigit(static_cast<unsigned char>(a[1]))) {
            o << "    move r" << reg << ", " << a << "\n";
        } else if (a.rfind("g:", 0) == 0) {
            o << "    getglobal r" << reg << ", \"" << a.substr(2) << "\"\n";
        } else if (!a.empty() && a[0] == '{') {
            o << "    newtable r" << reg << ", 0, 0\n";
            std::istringstream in(a.substr(1, a.size() - 2));
            for (std::string pair; std::getline(in, pair, ',');) {
                const size_t eq = pair.find('=');
                o << "    setindex r" << reg << ", \"" << pair.substr(0, eq) << "\", " << pair.substr(eq + 1) << "\n";
            }
        } else {
            o << "    loadconst r" << reg << ", " << a << "\n";
        }
    }

    static void emit(std::ostream &o, const std::string &fn, const std::vector<std::string> &args,
                     const std::vector<std::string> &outs, bool code)
    {
        constexpr int base = 40;
        o << "    getglobal r" << base << ", \"" << fn << "\"\n";
        for (size_t i = 0; i < args.size(); i++)
            load(o, base + 1 + int(i), args[i]);
        o << "    " << (code ? "callcode" : "call") << " r" << base << ", args=" << args.size()
          << ", results=" << outs.size() << "\n";
        for (size_t i = 0; i < outs.size(); i++)
            o << "    setglobal r" << base + int(i) << ", \"" << outs[i] << "\"\n";
    }

    std::ostringstream main_;
    bool installed_ = false;
    int labels_ = 0;
};

// A listening socket of the test itself on 127.0.0.1; the script's client 99 connects to it.
struct ControlPeer {
    int listener = -1;
    int conn = -1;
    int port = 0;

    ControlPeer()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ControlPeer()
    {
        if (conn >= 0)
            close(conn);
        close(listener);
    }
    // Lets the script's waiting receive go on.
    bool go()
    {
        if (conn < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                return false;
            conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return send(conn, "go\n", 3, MSG_NOSIGNAL) == 3;
    }
};

// The player running an applet, its standard output read line by line as it comes.
struct LivePlayer {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::string errFile;
    std::vector<std::string> lines;  // every line read so far

    bool start(const mvtest::TempDir &dir, const std::string &applet,
               const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        errFile = dir / ".stderr";
        const std::string player = e2e::playerPath();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            for (const auto &[k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            execl(player.c_str(), player.c_str(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        return pid > 0;
    }

    // The next line, or "<timeout>" / "<eof>".
    std::string line(int ms = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                lines.push_back(l);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "<timeout>";
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return "<eof>";
            pending.append(buf, size_t(n));
        }
    }

    // Lines up to one that starts with the prefix (that one returned), "<timeout>" or "<eof>".
    std::string until(const std::string &prefix, int ms = 20000)
    {
        for (;;) {
            std::string l = line(ms);
            if (l.rfind(prefix, 0) == 0 || l == "<timeout>" || l == "<eof>")
                return l;
        }
    }

    // Waits for the exit: the status (-1 after a signal or 60 s, when the player is killed).
    int finish()
    {
        for (int i = 0; i < 6000; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (line(200)[0] != '<') {
                }
                close(out);
                out = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    std::string errors() const { return mvtest::readFile(errFile); }

    ~LivePlayer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// Splits a printed line at spaces; a handle ("UserData: 0x...") stays one word.
inline std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        if (!out.empty() && out.back() == "UserData:")
            out.back() += " " + w;
        else
            out.push_back(w);
    }
    return out;
}

// What a shell command prints.
inline std::string shell(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace netapp
