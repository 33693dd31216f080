// The loopback peers of the network tests: outside programs (socat, /usr/bin/python3 servers)
// listening on kernel-chosen ports of 127.0.0.1 or ::1 only. A peer is started in a process group
// of its own, its listening port is read from /proc once the kernel shows the socket listening
// (so readiness costs no connection), and it is stopped by its pid when the object goes.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

// A port nobody listens on just now (servers that cannot be told port 0 get one of these).
inline int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The inodes of the sockets process pid holds open.
inline std::set<std::string> socketInodes(pid_t pid)
{
    std::set<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        char target[128];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        if (std::strncmp(target, "socket:[", 8) == 0)
            out.insert(std::string(target + 8, std::strlen(target + 8) - 1));
    }
    closedir(d);
    return out;
}

// The port of a listening TCP socket among the inodes, 0 when none listens yet.
inline int listeningPort(const std::set<std::string> &inodes)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode)) {
                const size_t colon = local.rfind(':');
                return static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
            }
        }
    }
    return 0;
}

struct Peer {
    pid_t pid = -1;
    int port = 0;

    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { stop(); }

    // Starts argv and waits up to 10 s for its listening socket; false when none appeared.
    bool start(const std::vector<std::string> &argv)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // A test that dies leaves no peer behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid < 0)
            return false;
        for (int i = 0; i < 1000 && port == 0; i++) {
            // The group: socat's listening socket belongs to the socat process itself.
            port = listeningPort(socketInodes(pid));
            if (port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return port != 0;
    }

    void stop()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        // A restarted peer is waited for on the port it chooses then.
        port = 0;
    }

    // Waits for the peer to end by itself; its exit status, -1 after 10 s.
    int wait()
    {
        for (int i = 0; i < 1000; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

inline std::string peerScript()
{
    return std::string(MV_SOURCE_DIR) + "/tests/io/net_peer.py";
}

// A scripted peer of net_peer.py (family 4 or 6).
inline std::vector<std::string> scriptedPeer(int family, std::vector<std::string> part)
{
    std::vector<std::string> argv = {"/usr/bin/python3", peerScript(), family == 6 ? "6" : "4"};
    argv.insert(argv.end(), part.begin(), part.end());
    return argv;
}

// A socat echo server on the loopback address of the family (4 or 6), one child per connection.
inline std::vector<std::string> socatEcho(int family)
{
    if (family == 6)
        return {"socat", "TCP6-LISTEN:0,bind=[::1],ipv6only=1,reuseaddr,fork", "PIPE"};
    return {"socat", "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "PIPE"};
}

inline std::string hex(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

}  // namespace mvtest
