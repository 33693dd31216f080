// A private session bus for the message port tests, and the tools that look at it: a dbus-python
// peer (ipc_peer.py) that owns names and records or sends messages, dbus-send and dbus-monitor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ipctest {

// What a shell command prints on its standard output.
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

// A dbus-daemon of its own (session configuration), killed by its pid when the record goes.
struct Bus {
    std::string address;
    pid_t pid = -1;

    Bus()
    {
        const std::string out = shell("dbus-daemon --session --fork --print-address=1 --print-pid=1 </dev/null");
        const size_t nl = out.find('\n');
        if (nl == std::string::npos)
            return;
        address = out.substr(0, nl);
        pid = static_cast<pid_t>(std::atoi(out.c_str() + nl + 1));
    }
    ~Bus()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // A bus method of org.freedesktop.DBus, its reply as dbus-send prints it.
    std::string call(const std::string &method, const std::string &args = "") const
    {
        return shell("dbus-send --bus='" + address +
                     "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus." +
                     method + " " + args + " 2>&1");
    }
    bool hasName(const std::string &name) const
    {
        return call("ListNames").find("\"" + name + "\"") != std::string::npos;
    }
    // dbus-send of a message to a name; kind "method_call" or "signal". dbus-send always names an
    // interface, which the ports do not look at.
    std::string send(const std::string &kind, const std::string &name, const std::string &args) const
    {
        std::string path = "/" + name;
        for (char &c : path)
            if (c == '.')
                c = '/';
        return shell("dbus-send --bus='" + address + "' --type=" + kind + " --dest=" + name + " " + path +
                     " org.example.Test.foo " + args + " 2>&1");
    }
};

// One bus for the whole test program: libdbus reads the bus address once per process, so every
// test in it must talk to the same daemon. It is made, and the address exported, on first use.
inline Bus &processBus()
{
    static Bus bus;
    static const bool exported = setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1) == 0;
    (void)exported;
    return bus;
}

inline std::string peerScript()
{
    const char *dir = std::getenv("MV_SOURCE_DIR");
    return std::string(dir ? dir : MV_SOURCE_DIR) + "/tests/io/ipc_peer.py";
}

// A child process with its standard input and output on pipes, output read line by line.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string pending;

    bool start(const std::vector<std::string> &argv, const std::string &busAddress)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        return pid > 0;
    }

    // The next line, "<timeout>" or "<eof>".
    std::string line(int ms = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "<timeout>";
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return "<eof>";
            pending.append(buf, size_t(n));
        }
    }

    void write(const std::string &text)
    {
        if (in >= 0 && ::write(in, text.data(), text.size()) < 0) {
            // The child is gone; its output says so.
        }
    }

    int finish()
    {
        if (in >= 0) {
            close(in);
            in = -1;
        }
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return -1;
    }

    ~Child()
    {
        if (in >= 0)
            close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// A dbus-python peer that owns a name until it is told to leave.
struct Owner : Child {
    std::string owned;  // "owned", "refused N", or what went wrong

    Owner(const Bus &bus, const std::string &name)
    {
        if (start({"/usr/bin/python3", peerScript(), "own", name}, bus.address))
            owned = line();
    }
    // Gives the name back: true once the peer says so.
    bool leave()
    {
        write("leave\n");
        for (std::string l = line(); l != "<eof>" && l != "<timeout>"; l = line())
            if (l == "left")
                return finish() == 0;
        return false;
    }
};

}  // namespace ipctest
