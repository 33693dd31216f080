// The socket layer over real loopback sockets: connecting, accepting and transfers in both
// families, refusals, the fixed texts, name lookups and interface queries inside network
// namespaces of the test's own, and descriptors past the old select limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <regex>

#include "net_fixture.h"
#include "support/host_env.h"
#include "support/test_support.h"

using namespace nettest;

namespace {

int boundPort(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// A port of the family's loopback address on which nothing listens.
int freePort(int family)
{
    const int s = socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    bind(s, reinterpret_cast<sockaddr *>(&a), len);
    const int port = boundPort(s);
    close(s);
    return port;
}

// Runs body in a child process inside new mount and network namespaces with the loopback
// interface up; the child's exit status (0 for success), or 77 when namespaces are refused.
int inNamespaces(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            _exit(77);
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (std::system("ip link set lo up") != 0)
            _exit(78);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace

class SockTest : public NetTest {};

// Connect, accept, send and receive over each family, against socat and against a server socket
// of the layer's own.
TEST_F(SockTest, ConnectAcceptSendReceiveOverBothFamilies)
{
    for (int family : {4, 6}) {
        SCOPED_TRACE(family);
        mvtest::Peer echo;
        ASSERT_TRUE(echo.start(mvtest::socatEcho(family)));
        NetConnection *c = connect(echo, family);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(net_Send(L, c, "ping\r\npong\n", 11), 0);
        auto line = receiveString(c, RECEIVELINE, 0, 1);
        EXPECT_EQ(line.code, 3);
        EXPECT_EQ(line.data, "ping");
        EXPECT_EQ(line.done, 1);
        EXPECT_EQ(receiveString(c, RECEIVELINE, 0, 1).data, "pong");
        ASSERT_EQ(net_SocketInfo(L, net_ConnectionSocket(c)->fd, net_ConnectionSocket(c)->family, 0, 0), 1);
        EXPECT_EQ(vm_ToNumber(L, -1), family == 6 ? NETPROTO_IPV6 : NETPROTO_IPV4);
        ASSERT_EQ(net_SocketInfo(L, net_ConnectionSocket(c)->fd, net_ConnectionSocket(c)->family, 'p', 0), 1);
        EXPECT_EQ(vm_ToNumber(L, -1), echo.port);
        vm_SetTop(L, 0);
        net_CloseConnection(c);

        // A server of our own: the accepted end sends, the client reads.
        StreamSocket *server = nullptr;
        uint32_t lookupFailed = 0;
        ASSERT_EQ(net_OpenServerSocket(&server, family == 6 ? "::1" : "127.0.0.1", "0", 5,
                                       family == 6 ? AF_INET6 : AF_INET, &lookupFailed),
                  0);
        mvtest::Peer none;
        none.port = boundPort(server->fd);
        c = connect(none, family);
        ASSERT_NE(c, nullptr);
        int32_t accepted = -1;
        SocketTimeout wait{2, -1, 0};
        sock_TimeoutStart(&wait);
        ASSERT_EQ(sock_Accept(server->fd, &accepted, nullptr, nullptr, &wait), 0);
        EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
        size_t sent = 0;
        ASSERT_EQ(sock_Send(accepted, "from server", 11, &sent, &wait), 0);
        EXPECT_EQ(sent, 11u);
        close(accepted);
        auto all = receiveString(c, RECEIVEALL, 0, 1);
        EXPECT_EQ(all.data, "from server");
        EXPECT_EQ(all.done, 1);
        net_CloseConnection(c);
        net_FreeSocketRecord(server);
    }
}

// Every socket is closed on exec, so programs the script starts hold none of them.
TEST_F(SockTest, SocketsAreClosedOnExec)
{
    for (int family : {AF_INET, AF_INET6}) {
        StreamSocket *s = nullptr;
        ASSERT_EQ(net_NewSocketRecord(&s, family), 0);
        EXPECT_NE(fcntl(s->fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(fcntl(s->fd, F_GETFL) & O_NONBLOCK, 0);
        net_FreeSocketRecord(s);
    }
}

// An IPv6 server takes IPv6 peers only: an IPv4-mapped connect to its port is refused.
TEST_F(SockTest, IPv6ServerRefusesIPv4MappedPeers)
{
    StreamSocket *server = nullptr;
    uint32_t lookupFailed = 0;
    ASSERT_EQ(net_OpenServerSocket(&server, "*", "0", 5, AF_INET6, &lookupFailed), 0);
    const int port = boundPort(server->fd);

    auto tryConnect = [&](const char *address) {
        const int s = socket(AF_INET6, SOCK_STREAM, 0);
        int off = 0;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address, &a.sin6_addr);
        const int r = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        const int err = r == 0 ? 0 : errno;
        close(s);
        return err;
    };
    EXPECT_EQ(tryConnect("::1"), 0);
    EXPECT_EQ(tryConnect("::ffff:127.0.0.1"), ECONNREFUSED);
    net_FreeSocketRecord(server);
}

// A port where nothing listens: the system's connection-refused text and 1410, nothing left open.
TEST_F(SockTest, ClosedPortGivesConnectionRefused)
{
    for (int family : {AF_INET, AF_INET6}) {
        NetConnection *c = reinterpret_cast<NetConnection *>(1);
        const int32_t rc = net_OpenConnection(L, family == AF_INET6 ? "::1" : "127.0.0.1", freePort(family),
                                              family == AF_INET6 ? NETPROTO_IPV6 : NETPROTO_IPV4, nullptr, nullptr,
                                              nullptr, 0, &c);
        EXPECT_EQ(rc, ERR_SOCKET);
        EXPECT_STREQ(err_Words().stringArg, std::strerror(ECONNREFUSED));
        EXPECT_EQ(c, nullptr);
    }
}

// The fixed texts of the statuses and of the address-lookup errors.
TEST_F(SockTest, StatusAndLookupTexts)
{
    const struct {
        int32_t code;
        const char *text;
    } gai[] = {
        {EAI_OVERFLOW, "argument buffer overflow"},
        {EAI_MEMORY, "memory allocation failure"},
        {EAI_SERVICE, "service not supported for socket type"},
        {EAI_SOCKTYPE, "ai_socktype not supported"},
        {EAI_FAMILY, "ai_family not supported"},
        {EAI_FAIL, "non-recoverable failure in name resolution"},
        {EAI_AGAIN, "temporary failure in name resolution"},
        {EAI_NONAME, "host or service not provided, or not known"},
        {EAI_BADFLAGS, "invalid value for ai_flags"},
    };
    for (const auto &row : gai)
        EXPECT_STREQ(sock_GaiErrorText(row.code), row.text) << row.code;
    EXPECT_EQ(sock_GaiErrorText(0), nullptr);
    errno = ENOENT;
    EXPECT_STREQ(sock_GaiErrorText(EAI_SYSTEM), std::strerror(ENOENT));
    EXPECT_STREQ(sock_GaiErrorText(EAI_NODATA), gai_strerror(EAI_NODATA));

    EXPECT_EQ(sock_StatusText(0), nullptr);
    EXPECT_STREQ(sock_ErrorText(-1), "timeout");
    EXPECT_STREQ(sock_ErrorText(-2), "closed");
    EXPECT_STREQ(sock_ErrorText(-3), "unknown error");
    EXPECT_STREQ(sock_ErrorText(ECONNRESET), std::strerror(ECONNRESET));
    EXPECT_STREQ(sock_HostErrorText(HOST_NOT_FOUND), hstrerror(HOST_NOT_FOUND));
    EXPECT_STREQ(sock_HostErrorText(-2), "closed");
}

// A name with an IPv6 and an IPv4 address (the test's hosts file over /etc/hosts, in namespaces of
// its own): nothing listens on the first, the connect reaches the second within one time-out.
TEST_F(SockTest, DualStackNameReachesTheSecondAddress)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "hosts", "::1 dual.test\n127.0.0.1 dual.test\n");
    const std::string hosts = dir / "hosts";
    const int rc = inNamespaces([&] {
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return 10;
        addrinfo hints{}, *list = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo("dual.test", "1", &hints, &list) != 0 || !list || list->ai_family != AF_INET6 ||
            !list->ai_next || list->ai_next->ai_family != AF_INET)
            return 11;
        freeaddrinfo(list);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0)
            return 12;
        net_SetNetworkTimeout(3000);
        const auto began = std::chrono::steady_clock::now();
        NetConnection *c = nullptr;
        if (net_OpenConnection(L, "dual.test", boundPort(s), NETPROTO_AUTO, nullptr, nullptr, nullptr, 0, &c) != 0)
            return 13;
        if (msSince(began) >= 3000)
            return 14;
        if (net_ConnectionSocket(c)->family != AF_INET)
            return 15;
        net_CloseConnection(c);
        // A name the hosts file does not know fails as a lookup, with the resolver's text.
        if (net_OpenConnection(L, "unknown.test", 1, NETPROTO_AUTO, nullptr, nullptr, nullptr, 0, &c) != ERR_SOCKET)
            return 16;
        close(s);
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "network namespaces are not available";
    EXPECT_EQ(rc, 0);
}

// The interface list and the hardware address in a network namespace with one veth of known
// addresses, against what ip(8) shows under the same filters.
TEST_F(SockTest, InterfaceListAndMACAddressMatchIp)
{
    mvtest::TempDir dir;
    const std::string outPath = dir / "out";
    const int rc = inNamespaces([&] {
        const char *setup =
            "ip link add v0 type veth peer name v1 && ip link set v0 address 02:00:5e:10:00:01 && "
            "ip link set v0 addrgenmode none && ip link set v1 addrgenmode none && "
            "ip addr add 192.0.2.1/24 dev v0 && ip addr add 169.254.9.9/16 dev v0 && "
            "ip addr add 2001:db8::1/64 dev v0 nodad && ip addr add fe80::9/64 dev v0 nodad && "
            "ip link set v0 up && ip link set v1 up";
        if (std::system(setup) != 0)
            return 20;
        std::string out;
        for (uint32_t all : {0u, 1u}) {
            char *list = sock_GetInterfaceList(all);
            if (!list)
                return 21;
            std::vector<std::string> rows;
            for (const char *p = list; *p;) {
                std::string name = p;
                p += name.size() + 1;
                rows.push_back(name + " " + p);
                p += std::strlen(p) + 1;
            }
            std::free(list);
            std::sort(rows.begin(), rows.end());
            out += "list" + std::to_string(all) + ":";
            for (const auto &r : rows)
                out += r + ";";
            out += "\n";
        }
        char mac[18] = "unset";
        sock_GetMACAddress(mac);
        out += std::string("mac:") + mac + "\n";
        out += mvtest::run("ip -o addr; echo; ip -o link");
        mvtest::writeFile(outPath, out);
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "network namespaces are not available";
    ASSERT_EQ(rc, 0);

    const auto lines = mvtest::lines(mvtest::readFile(outPath));
    ASSERT_GE(lines.size(), 3u);
    // What ip shows: "N: name inet|inet6 address/prefix ...", loopback left out, link-local
    // addresses only for the list of all.
    std::vector<std::string> expected[2];
    std::string expectedMac;
    const std::regex addr(R"(^\d+: (\S+)\s+(inet6?) ([0-9a-f.:]+)/)");
    const std::regex link(R"(^\d+: ([^:@]+)[^<]*<([^>]*)>.*link/\S+ ([0-9a-f:]{17}))");
    for (size_t i = 3; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_search(lines[i], m, addr)) {
            if (m[1] == "lo")
                continue;
            const std::string a = m[3];
            const bool linkLocal = a.rfind("169.254.", 0) == 0 || a.rfind("fe80:", 0) == 0;
            expected[1].push_back(std::string(m[1]) + " " + a);
            if (!linkLocal)
                expected[0].push_back(std::string(m[1]) + " " + a);
        } else if (std::regex_search(lines[i], m, link) && expectedMac.empty()) {
            // The first interface with an IPv4 address that is not the loopback one: v0.
            if (std::string(m[2]).find("LOOPBACK") == std::string::npos && m[1] == "v0")
                expectedMac = m[3];
        }
    }
    for (int all : {0, 1}) {
        std::sort(expected[all].begin(), expected[all].end());
        std::string want = "list" + std::to_string(all) + ":";
        for (const auto &r : expected[all])
            want += r + ";";
        EXPECT_EQ(lines[all], want);
    }
    std::transform(expectedMac.begin(), expectedMac.end(), expectedMac.begin(), ::toupper);
    EXPECT_EQ(expectedMac, "02:00:5E:10:00:01");
    EXPECT_EQ(lines[2], "mac:" + expectedMac);
}

// Descriptors above 1024 connect, wait and receive like any other.
TEST_F(SockTest, DescriptorsAbove1024ConnectAndReceive)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2048) {
        lim.rlim_cur = std::min<rlim_t>(2048, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<int> held;
    for (int i = 0; i < 1100; i++) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        held.push_back(fd);
    }
    ASSERT_EQ(held.size(), 1100u);

    mvtest::Peer echo;
    ASSERT_TRUE(echo.start(mvtest::socatEcho(4)));
    NetConnection *c = connect(echo);
    ASSERT_NE(c, nullptr);
    const int fd = net_ConnectionSocket(c)->fd;
    EXPECT_GE(fd, 1024);
    SocketTimeout now{0, -1, 0};
    EXPECT_EQ(sock_WaitFd(fd, SOCKWAIT_READ, &now), SOCKSTATUS_TIMEOUT);
    ASSERT_EQ(net_Send(L, c, "high\n", 5), 0);
    SocketTimeout wait{2, -1, 0};
    sock_TimeoutStart(&wait);
    EXPECT_EQ(sock_WaitFd(fd, SOCKWAIT_READ, &wait), 0);
    EXPECT_EQ(receiveString(c, RECEIVELINE, 0, 1).data, "high");
    net_CloseConnection(c);
    for (int h : held)
        close(h);
}

// The time-out record: the time still allowed under each combination of limits.
TEST_F(SockTest, TimeoutRetry)
{
    const struct {
        double block, total, ago, low, high;
    } rows[] = {
        {-1, -1, 0, -1, -1},       // no limit
        {-1, 5, 2, 2.9, 3.0},      // what is left of the total
        {4, -1, 1, 2.9, 3.0},      // the block less the time spent
        {1, 5, 2, 1, 1},           // the block, the total being farther
        {4, 3, 2, 0.9, 1.0},       // what is left of the total, being nearer
        {-1, 1, 5, 0, 0},          // spent: never below 0
    };
    for (const auto &r : rows) {
        SocketTimeout t{r.block, r.total, os_GetSeconds(0) - r.ago};
        const double left = sock_TimeoutRetry(&t);
        EXPECT_GE(left, r.low) << r.block << " " << r.total;
        EXPECT_LE(left, r.high + 0.01) << r.block << " " << r.total;
    }
}

namespace {

uint32_t g_connectSteps = 0;

// Ends the wait with a code of its own after 100 steps.
int32_t stopLater(VMState *, uint32_t, uint32_t, uint32_t *result)
{
    if (++g_connectSteps < 100)
        return 0;
    *result = 4242;
    return 1;
}

}  // namespace

// A connect that the peer never answers (its accept queue is full, so the kernel drops the SYN):
// the network time-out ends it, and a time-out of 0 waits on until an event step ends it.
TEST_F(SockTest, PendingConnectObeysTheTimeout)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 0), 0);
    a.sin_port = htons(static_cast<uint16_t>(boundPort(s)));
    // Fill the queue until a connect stays pending.
    std::vector<int> fillers;
    bool pending = false;
    for (int i = 0; i < 16 && !pending; i++) {
        const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers.push_back(f);
        ::connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        pollfd p{f, POLLOUT, 0};
        pending = poll(&p, 1, 100) == 0;
    }
    ASSERT_TRUE(pending);

    net_SetNetworkTimeout(250);
    NetConnection *c = nullptr;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(net_OpenConnection(L, "127.0.0.1", boundPort(s), NETPROTO_IPV4, nullptr, nullptr, nullptr, 0, &c),
              ERR_SOCKET);
    EXPECT_STREQ(err_Words().stringArg, "timeout");
    EXPECT_GE(msSince(began), 240u);

    AuxEventServices services{};
    services.checkEvents = stopLater;
    aux_SetEventServices(&services);
    net_SetNetworkTimeout(0);
    g_connectSteps = 0;
    began = std::chrono::steady_clock::now();
    EXPECT_EQ(net_OpenConnection(L, "127.0.0.1", boundPort(s), NETPROTO_IPV4, nullptr, nullptr, nullptr, 0, &c), 4242);
    EXPECT_EQ(g_connectSteps, 100u);
    EXPECT_GE(msSince(began), 900u);  // 10 ms polls between the steps
    EXPECT_EQ(c, nullptr);
    for (int f : fillers)
        close(f);
    close(s);
}
