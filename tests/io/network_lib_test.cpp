// The network library in a running player: scripts against loopback peers (socat, curl, Python
// clients and the test's own sockets), with what they print compared to what ss, the peers and the
// kernel say. The player runs under the sanitizers, so shutdown closing every object is checked too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netdb.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "io/net_applet.h"
#include "io/sock.h"
#include "io/net_peer.h"

using netapp::ControlPeer;
using netapp::LivePlayer;
using netapp::Script;
using netapp::shell;
using netapp::words;

namespace {

// Puts quotes around the text and changes nothing inside it. A backslash sequence therefore
// reaches the listing as written: the C++ text "ab\\r\\ncdX" arrives there as ab\r\ncdX, which the
// script sends as 7 bytes.
std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

// Starts the script as an applet; the run and its applet folder live as long as the fixture.
struct ScriptRun {
    // Declared before the player, so it is destroyed after it and the folder is still there while
    // the player object is being torn down.
    mvtest::TempDir dir;
    LivePlayer player;
    // Writes the listing into the folder and starts the player on it; env holds extra environment
    // variables as name and value pairs.
    bool start(const Script &s, const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        const std::string applet = e2e::writeApplet(dir, "net.mva", s.listing());
        return player.start(dir, applet, env);
    }
};

// An ss row (state, queues, local, peer) with these two ends.
bool ssHasRow(const std::string &table, const std::string &local, const std::string &peer)
{
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        const auto w = words(line);
        // The size check guards the two lookups against short lines. Whole columns are compared,
        // so a port that merely begins with the wanted digits does not match.
        if (w.size() >= 5 && w[3] == local && w[4] == peer)
            return true;
    }
    return false;
}

// The script does its steps up to sync(), where it waits with its connection still open. The test
// can then compare the printed addresses with the table of ss before control.go() lets the script
// continue.
TEST(NetworkLibApplet, ClientReceivesSendsAndReportsItsEnds)
{
    // Peers first: until its exec a peer's process holds the test's listening sockets too.
    mvtest::Peer echo;
    ASSERT_TRUE(echo.start({"socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}));
    // The listener that the script reaches as connection 99. A sync() in the script is answered by
    // the test reading "sync" and then calling control.go().
    ControlPeer control;
    Script s;
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("isonline", {}, {"online"})
        .print({q("online"), "g:online"})
        .call("openconnection", {"nil", q("127.0.0.1"), std::to_string(echo.port)}, {"h"})
        .call("senddata", {"g:h", q("ab\\r\\ncdX")}, {"n"})
        .print({q("sent"), "g:n"})
        .call("receivedata", {"g:h", "2"}, {"d", "c", "f"})
        .print({q("line"), "g:d", "g:c", "g:f"})
        .call("receivedata", {"g:h", "1", "3"}, {"d", "c", "f"})
        .print({q("bytes"), "g:d", "g:c", "g:f"})
        .call("receivedata", {"g:h", "0", "0"}, {"d", "c", "f"})
        .print({q("nowait"), q("["), "g:d", q("]"), "g:c", "g:f"});
    // The function names also serve as names of globals: the result of getlocalip is kept in
    // x_getlocalip, and so on for the print below.
    const char *ends[] = {"getlocalip", "getlocalport", "getlocalprotocol",
                          "getconnectionip", "getconnectionport", "getconnectionprotocol"};
    for (const char *e : ends)
        s.call(e, {"g:h"}, {std::string("x_") + e});
    // The order of the fields matters: the test reads them back by position, with e[1] to e[3] for
    // the local end and e[4] to e[6] for the peer.
    s.print({q("ends"), "g:x_getlocalip", "g:x_getlocalport", "g:x_getlocalprotocol", "g:x_getconnectionip",
             "g:x_getconnectionport", "g:x_getconnectionprotocol"})
        .call("getattribute", {"54", "g:h", "87"}, {"a"})
        .print({q("adapter"), "g:a"})
        .sync()
        // A time-out shows in the count and the flag, with what had arrived.
        .call("setnetworktimeout", {"300"})
        .call("senddata", {"g:h", q("xy")})
        .call("receivedata", {"g:h", "1", "5"}, {"d", "c", "f"})
        .print({q("timedout"), "g:d", "g:c", "g:f"})
        .call("setnetworktimeout", {"10000"});
    // Codes of wrong arguments and missing objects.
    const std::vector<std::pair<std::string, std::vector<std::string>>> codes = {
        {"openconnection", {"nil", q("127.0.0.1"), "0"}},
        {"openconnection", {"nil", q("127.0.0.1"), "65536"}},
        {"createserver", {"nil", "65536"}},
        {"setnetworktimeout", {"-1"}},
        {"receivedata", {"g:h", "1", "0"}},
        {"receivedata", {"g:h", "7"}},
        {"getattribute", {"54", "g:h", "1"}},
        {"getconnectionip", {"g:h", "115"}},
        {"closeconnection", {"7"}},
        {"closeserver", {"8"}},
        {"closeudpobject", {"9"}},
        {"getlocalport", {"10", "115"}},
    };
    // Each line begins with the function's name, so a wrong code can be traced to its call. The
    // same table drives the check further down, which keeps both in step.
    for (const auto &[fn, args] : codes)
        s.code(fn, args, {"e"}).print({q(fn), "g:e"});
    // The id is still in the global after the close, so the send is made with an id that no longer
    // stands for a connection.
    s.call("closeconnection", {"g:h"}).code("senddata", {"g:h", q("x")}, {"e"}).print({q("closed"), "g:e"});
    // The last lookup is raised: its text names the id.
    s.call("closeserver", {"3"});

    // Declared after the peers and therefore destroyed before them, so the peers outlast the
    // player.
    ScriptRun run;
    // The probe of IsOnline names the control's listener (its connection waits in the backlog).
    ASSERT_TRUE(run.start(s, {{"MV_ONLINE_PROBE", "127.0.0.1:" + std::to_string(control.port)}}));
    LivePlayer &p = run.player;
    EXPECT_EQ(p.line(), "online 1");
    // The 7 bytes are "ab", a carriage return, a line feed and "cdX".
    EXPECT_EQ(p.line(), "sent 7");
    // The line arrives as "ab" without its ending, but the count of 4 includes the two bytes of
    // the ending. The last number tells that the read was completed.
    EXPECT_EQ(p.line(), "line ab 4 1");
    EXPECT_EQ(p.line(), "bytes cdX 3 1");
    // An empty string still gets its separators in the print, hence two spaces between the
    // brackets.
    EXPECT_EQ(p.line(), "nowait [  ] 0 0");
    const auto e = words(p.line());
    ASSERT_EQ(e.size(), 7u) << p.lines.back();
    EXPECT_EQ(e[0], "ends");
    EXPECT_EQ(e[1], "127.0.0.1");
    EXPECT_EQ(e[3], "1");
    EXPECT_EQ(e[4], "127.0.0.1");
    EXPECT_EQ(e[5], std::to_string(echo.port));
    EXPECT_EQ(e[6], "1");
    EXPECT_EQ(p.line(), "adapter inbuilt");
    ASSERT_EQ(p.line(), "sync");
    // Taken while the script waits at its sync, because the connection is closed later on. The
    // local port e[2] is chosen by the kernel and can't be known beforehand, so this table is what
    // confirms it.
    const std::string all = shell("ss -tnH");
    EXPECT_TRUE(ssHasRow(all, e[1] + ":" + e[2], e[4] + ":" + e[5])) << all;
    ASSERT_TRUE(control.go());
    // Five bytes were asked for and two came: the two are delivered, and the flag is 0.
    EXPECT_EQ(p.line(), "timedout xy 2 0");
    for (const auto &[fn, args] : codes) {
        // A missing object gives a code for its kind: 1409 for a connection, 1412 for a server,
        // 1429 for a UDP object. getlocalport with 115 looks for a server, so it shares 1412 with
        // closeserver. An attribute that is not known gives 1080, and the remaining calls fail on
        // their arguments with 1055.
        const std::string expect = fn == "closeconnection" ? "1409"
                                   : fn == "closeserver"   ? "1412"
                                   : fn == "closeudpobject" ? "1429"
                                   : fn == "getlocalport"  ? "1412"
                                   : fn == "getattribute"  ? "1080"
                                                           : "1055";
        EXPECT_EQ(p.line(), fn + " " + expect);
    }
    EXPECT_EQ(p.line(), "closed 1041");
    // The raised error ends the player with status 9, unlike the codes above, which the script
    // caught and printed.
    EXPECT_EQ(p.finish(), 9);
    EXPECT_EQ(p.lines.back(), "test.mvs:1: Could not find server 3!");
}

}  // namespace

namespace {

// A TCP client of the test: connects to 127.0.0.1:port.
struct Client {
    // Is -1 when the connect failed or after shut(). A constructor can't report failure by a
    // result, so a test that depends on the connection checks this.
    int fd = -1;
    explicit Client(int port)
    {
        // Close-on-exec keeps the socket out of the shell commands that the tests run. A copy held
        // by such a process would keep the connection open after shut(), and the player would not
        // see the close.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client() { shut(); }
    void shut()
    {
        if (fd >= 0)
            close(fd);
        // Resetting it makes a second call harmless: the destructor runs shut() again, and by then
        // the number could belong to another descriptor.
        fd = -1;
    }
    // True when the kernel took the whole text in one call. MSG_NOSIGNAL turns a closed peer into
    // an error result; without it SIGPIPE could end the test program.
    bool put(const std::string &text) { return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    // Reads until n bytes came (or 10 s passed, or the peer closed).
    std::string get(size_t n)
    {
        std::string out;
        // TCP keeps no message boundaries, so an echo may come in pieces and has to be collected.
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            // The 10 seconds count anew for each wait, not for the whole call.
            if (poll(&p, 1, 10000) != 1)
                break;
            char buf[4096];
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            // Zero means that the peer closed, a negative result an error. Either way the caller
            // gets what had come so far and finds the shortfall by comparing.
            if (r <= 0)
                break;
            // Everything received is kept, so the result can be longer than n.
            out.append(buf, size_t(r));
        }
        return out;
    }
};

// A UDP port nothing is bound to at the moment.
int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the kernel picks a free one; getsockname() below reads back
    // which it was.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // Closing frees the port for the program that is meant to bind it.
    close(fd);
    return ntohs(a.sin_port);
}

// Counts the entries of the process's fd folder in /proc, leaving out "." and "..". The result is
// 0 when the folder can't be opened, for example because the process has gone.
size_t openDescriptors(pid_t pid)
{
    size_t n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

// The script stops at two sync() points. Whatever the test does meanwhile piles up in the kernel,
// so one pass of event handling finds a known set of events and their order can be checked.
TEST(NetworkLibApplet, ServerEventsComeInOrderAndOnce)
{
    ControlPeer control;
    // The numbers given to handleUntil() count from the start of the script: 3 covers the
    // datagram, the connect and the data, and 4 adds just the connect of the second client. After
    // autoread is set, the handlers read and echo what arrives.
    Script s;
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("createserver", {"nil", "0", q("127.0.0.1")}, {"s"})
        .call("getlocalport", {"g:s", "115"}, {"sp"})
        .print({q("server"), "g:s", "g:sp"})
        .call("createudpobject", {"nil", "0", q("127.0.0.1")}, {"u"})
        .call("getlocalport", {"g:u", "117"}, {"up"})
        .print({q("udp"), "g:u", "g:up"})
        .sync()
        .handleUntil(3)
        .sync()
        .handleUntil(4)
        .call("receivedata", {"g:first", "0", "0"}, {"d", "c", "f"})
        .print({q("read"), "g:d", "g:c", "g:f"})
        .set("autoread", "1")
        .print({q("echoing")})
        .handleUntilControl()
        .print({q("end")});
    ScriptRun run;
    ASSERT_TRUE(run.start(s));
    LivePlayer &p = run.player;
    const auto server = words(p.line());
    ASSERT_EQ(server.size(), 3u) << p.lines.back();
    const int port = std::stoi(server[2]);
    // The space after the port ends the match, so that port 4000 would not be found in a line with
    // 40001.
    EXPECT_NE(shell("ss -ltnH").find("127.0.0.1:" + server[2] + " "), std::string::npos);
    const auto udp = words(p.line());
    ASSERT_EQ(udp.size(), 3u) << p.lines.back();
    ASSERT_EQ(p.line(), "sync");

    // Before the handlers exist: a client with data, and a datagram from a known port.
    Client a(port);
    ASSERT_GE(a.fd, 0);
    ASSERT_TRUE(a.put("one"));
    // The sending port is fixed beforehand so that the sender's port printed by the handler can be
    // compared with it.
    const int source = freeUdpPort();
    // The status of a shell pipeline is that of its last command, here socat.
    ASSERT_EQ(std::system(("printf dgram | socat -u - UDP4-SENDTO:127.0.0.1:" + udp[2] +
                           ",sourceport=" + std::to_string(source))
                              .c_str()),
              0);
    ASSERT_TRUE(control.go());
    // One pass finds all three, in the order UDP, connect, data.
    EXPECT_EQ(p.line(), "OnReceiveUDPData " + udp[1] + " dgram 127.0.0.1 " + std::to_string(source));
    const auto connected = words(p.line());
    ASSERT_EQ(connected.size(), 3u) << p.lines.back();
    EXPECT_EQ(connected[0], "OnConnect");
    EXPECT_EQ(connected[1], server[1]);
    // The id the player gave this client; later lines are matched against it.
    const std::string clientA = connected[2];
    EXPECT_EQ(p.line(), "OnReceiveData " + clientA);
    ASSERT_EQ(p.line(), "sync");

    // More data while the first is unanswered raises nothing; the next client does.
    ASSERT_TRUE(a.put("two"));
    // Gives "two" time to arrive before the second client connects. If it raised another event,
    // that line would then come ahead of the expected OnConnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client b(port);
    ASSERT_TRUE(control.go());
    const auto second = words(p.line());
    ASSERT_EQ(second.size(), 3u) << p.lines.back();
    EXPECT_EQ(second[0], "OnConnect");
    EXPECT_NE(second[2], clientA);
    // The handler had left the data unread, so one read returns both pieces: 3 and 3 bytes make 6.
    EXPECT_EQ(p.line(), "read onetwo 6 0");
    ASSERT_EQ(p.line(), "echoing");

    // Answered, the next arrival raises the event again; the close raises one OnDisconnect.
    ASSERT_TRUE(a.put("three"));
    EXPECT_EQ(a.get(5), "three");
    EXPECT_EQ(p.line(), "OnReceiveData " + clientA + " three 5");
    a.shut();
    EXPECT_EQ(p.line(), "OnDisconnect " + clientA);

    // Outside clients: socat half-closes after its line, curl speaks HTTP (the echo is its answer).
    EXPECT_EQ(shell("printf 'hello\\n' | socat -t 5 - TCP:127.0.0.1:" + server[2]), "hello\n");
    // The echo has no HTTP status line, which curl accepts only with --http0.9. The time limit
    // ends the request if the connection stays open.
    const std::string curl = shell("curl -s --http0.9 --max-time 2 http://127.0.0.1:" + server[2] + "/net");
    EXPECT_EQ(curl.rfind("GET /net HTTP/1.1\r\n", 0), 0u) << curl;
    b.shut();
    // Counts the printed lines that begin with the text. The callers put a space after the event
    // name so that the whole name has to match.
    auto count = [&](const char *action) {
        return std::count_if(p.lines.begin(), p.lines.end(),
                             [&](const std::string &l) { return l.rfind(action, 0) == 0; });
    };
    // The disconnects must be read before control.go(), because handleUntilControl() ends then and
    // later events would go unhandled. A line beginning with "<" ends the loop too.
    while (count("OnDisconnect ") < 4 && p.line(10000)[0] != '<') {
    }
    ASSERT_TRUE(control.go());
    EXPECT_EQ(p.until("end"), "end");
    EXPECT_EQ(p.finish(), 0) << p.errors() << testing::PrintToString(p.lines);
    // Four clients (A, B, socat, curl), each connected once and closed once.
    EXPECT_EQ(count("OnConnect "), 4);
    EXPECT_EQ(count("OnDisconnect "), 4);
}

// The echo proves that each client got its own text back, and the count of descriptors that the
// player closed its side of the connections.
TEST(NetworkLibApplet, TwoHundredClientsAreEchoedAndLeaveNoDescriptor)
{
    ControlPeer control;
    Script s;
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("createserver", {"nil", "0", q("127.0.0.1")}, {"s"})
        .call("getlocalport", {"g:s", "115"}, {"sp"})
        .set("autoread", "1")
        .print({q("server"), "g:sp"})
        .sync()
        .handleUntilControl()
        .print({q("end")});
    ScriptRun run;
    ASSERT_TRUE(run.start(s));
    LivePlayer &p = run.player;
    const auto server = words(p.line());
    ASSERT_EQ(server.size(), 2u);
    const int port = std::stoi(server[1]);
    ASSERT_EQ(p.line(), "sync");
    // Taken while the script waits, with the server and the control connection already open, so
    // the base count includes them.
    const size_t before = openDescriptors(p.pid);
    ASSERT_TRUE(control.go());

    // Twenty at a time, each with its own text.
    const auto began = std::chrono::steady_clock::now();
    int echoed = 0;
    for (int batch = 0; batch < 10; batch++) {
        // Held by pointer because a growing vector would copy the clients and destroy the old
        // ones, closing descriptors that the copies still use. The vector ends with each batch,
        // which closes its twenty connections.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; i++)
            clients.push_back(std::make_unique<Client>(port));
        // Connecting, writing and reading are separate loops, so all twenty connections are open
        // at once. The numbers run from 0 (batch 0, client 0) to 199 (9 * 20 + 19).
        for (int i = 0; i < 20; i++)
            clients[i]->put("client-" + std::to_string(batch * 20 + i) + "\n");
        for (int i = 0; i < 20; i++) {
            const std::string text = "client-" + std::to_string(batch * 20 + i) + "\n";
            echoed += clients[i]->get(text.size()) == text;
        }
    }
    EXPECT_EQ(echoed, 200);
    // Every close is seen and its client closed: the descriptors are what they were.
    size_t now = 0;
    // The player sees the closes some time after they happen, so the count is taken again for up
    // to 500 rounds. Reading lines in between also takes in what the player keeps printing.
    for (int i = 0; i < 500 && (now = openDescriptors(p.pid)) != before; i++)
        p.line(20);
    EXPECT_EQ(now, before);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    ASSERT_TRUE(control.go());
    EXPECT_EQ(p.until("end"), "end");
    EXPECT_EQ(p.finish(), 0) << p.errors();
}

namespace {

// A shell command in the background, in a process group of its own, ended with the object.
struct Background {
    pid_t pid = -1;
    explicit Background(const std::string &command)
    {
        // In the parent this is the child's id, which is also the id of the group that the child
        // makes for itself.
        pid = fork();
        if (pid == 0) {
            // The shell and what it starts share this group, so a single signal can end them
            // together.
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            // Reached only when the exec failed. It leaves the child at once, without running the
            // exit handlers and static destructors that belong to the test program.
            _exit(127);
        }
    }
    ~Background()
    {
        // After a failed fork the id is -1, and the negated id would then name process 1.
        if (pid > 0) {
            // A negative number addresses the whole process group.
            kill(-pid, SIGTERM);
            // Collects the ended child, so that no zombie is left and the process is gone when the
            // object is.
            waitpid(pid, nullptr, 0);
        }
    }
};

// Waits up to 10 s for a shell command to print something that holds the text.
bool eventually(const std::string &command, const std::string &text)
{
    // 500 rounds with pauses of 20 ms make the 10 seconds; the time the command itself takes comes
    // on top.
    for (int i = 0; i < 500; i++) {
        if (shell(command).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// u1 is made with the default mode and receives, u2 with mode 1 and a fixed peer, u3 with mode 2
// and an address given at each send. socat processes record what u2 and u3 send, while u1 is fed
// from ports that the test picks.
TEST(NetworkLibApplet, UdpObjectsInTheirThreeModes)
{
    mvtest::TempDir files;
    const int toClient = freeUdpPort(), toNone = freeUdpPort();
    const std::string clientFile = files / "client.bin", noneFile = files / "none.bin";
    // socat prints each datagram's sender before its bytes.
    Background clientPeer("exec socat -u UDP4-RECV:" + std::to_string(toClient) + ",bind=127.0.0.1 OPEN:" +
                          clientFile + ",creat,append");
    Background nonePeer("exec socat -u UDP4-RECV:" + std::to_string(toNone) + ",bind=127.0.0.1 OPEN:" + noneFile +
                        ",creat,append");
    // UDP has no connection to wait for: a datagram sent before socat has bound its port would be
    // lost.
    ASSERT_TRUE(eventually("ss -ulnH", "127.0.0.1:" + std::to_string(toClient) + " "));
    ASSERT_TRUE(eventually("ss -ulnH", "127.0.0.1:" + std::to_string(toNone) + " "));
    // Made after the background processes were forked, so they hold no copy of its listening
    // socket.
    ControlPeer control;
    const std::string none = std::to_string(toNone);
    Script s;
    // The four calls made with code() must fail: an empty datagram, the peer of an object that has
    // none, a fixed peer given as "*", and a mode of 3. The last call of the script is raised and
    // ends the player.
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("createudpobject", {"nil", "0", q("127.0.0.1")}, {"u1"})
        .call("getlocalport", {"g:u1", "117"}, {"p1"})
        .print({q("server"), "g:p1"})
        .call("receiveudpdata", {"g:u1"}, {"d", "a", "p"})
        .print({q("nothing"), q("["), "g:d", "g:a", q("]"), "g:p"})
        .call("createudpobject", {"nil", std::to_string(toClient), q("127.0.0.1"), "1"}, {"u2"})
        .call("sendudpdata", {"g:u2", q("fromclient")}, {"n"})
        .call("getconnectionip", {"g:u2", "117"}, {"ip"})
        .call("getconnectionport", {"g:u2", "117"}, {"port"})
        .call("getlocalport", {"g:u2", "117"}, {"lp"})
        .print({q("client"), "g:n", "g:ip", "g:port", "g:lp"})
        .call("createudpobject", {"nil", "0", q("*"), "2", "0"}, {"u3"})
        .call("getlocalprotocol", {"g:u3", "117"}, {"before"})
        .call("sendudpdata", {"g:u3", q("fromnone"), q("127.0.0.1"), none}, {"n"})
        .call("getlocalprotocol", {"g:u3", "117"}, {"after"})
        .print({q("none"), "g:before", "g:n", "g:after"})
        .code("sendudpdata", {"g:u1", q(""), q("127.0.0.1"), none}, {"e"})
        .print({q("empty"), "g:e"})
        .code("getconnectionip", {"g:u1", "117"}, {"e"})
        .print({q("serverpeer"), "g:e"})
        .code("createudpobject", {"nil", "0", q("*"), "1"}, {"e"})
        .print({q("anyclient"), "g:e"})
        .code("createudpobject", {"nil", "0", q("*"), "3"}, {"e"})
        .print({q("badmode"), "g:e"})
        .sync()
        .call("receiveudpdata", {"g:u1"}, {"d", "a", "p"})
        .print({q("got"), "g:d", "g:a", "g:p"})
        .call("receiveudpdata", {"g:u1", "0"}, {"d", "a", "p"})
        .call("strlen", {"g:d"}, {"n"})
        .print({q("big"), "g:n", "g:a", "g:p"})
        .call("receiveudpdata", {"g:u1", "4"}, {"d", "a", "p"})
        .print({q("short"), "g:d", "g:p"})
        .call("sendudpdata", {"g:u1", q("x"), q("localhost"), none});
    ScriptRun run;
    ASSERT_TRUE(run.start(s));
    LivePlayer &p = run.player;
    const auto server = words(p.line());
    ASSERT_EQ(server.size(), 2u);
    // With no datagram waiting the call returns at once, with empty texts and port 0. The two
    // empty fields give the three spaces between the brackets.
    EXPECT_EQ(p.line(), "nothing [   ] 0");
    const auto client = words(p.line());
    ASSERT_EQ(client.size(), 5u) << p.lines.back();
    EXPECT_EQ(client[1], "10");
    EXPECT_EQ(client[2], "127.0.0.1");
    EXPECT_EQ(client[3], std::to_string(toClient));
    // Before its first send the object reports protocol 0; after sending the 8 bytes of "fromnone"
    // to an IPv4 address it reports 1.
    EXPECT_EQ(p.line(), "none 0 8 1");
    EXPECT_EQ(p.line(), "empty 1055");
    EXPECT_EQ(p.line(), "serverpeer 1055");
    EXPECT_EQ(p.line(), "anyclient 1055");
    EXPECT_EQ(p.line(), "badmode 1055");
    ASSERT_EQ(p.line(), "sync");
    EXPECT_TRUE(eventually("cat " + clientFile, "fromclient"));
    EXPECT_TRUE(eventually("cat " + noneFile, "fromnone"));

    // Two datagrams from ports socat is told to send from; the second too long for the buffer.
    const int s1 = freeUdpPort(), s2 = freeUdpPort();
    const std::string to = "UDP4-SENDTO:127.0.0.1:" + server[1];
    ASSERT_EQ(std::system(("printf hello | socat -u - " + to + ",sourceport=" + std::to_string(s1)).c_str()), 0);
    // The option -b 9000 raises socat's block size, so that the 9000 bytes can go out as one
    // datagram.
    ASSERT_EQ(std::system(("head -c 9000 /dev/zero | tr '\\0' z | socat -u -b 9000 - " + to +
                           ",sourceport=" + std::to_string(s2))
                              .c_str()),
              0);
    // The script's receive does not wait, so both datagrams have to be in the player's socket
    // before it continues.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(control.go());
    EXPECT_EQ(p.line(), "got hello 127.0.0.1 " + std::to_string(s1));
    // Of the 9000 bytes 8192 are delivered.
    EXPECT_EQ(p.line(), "big 8192 127.0.0.1 " + std::to_string(s2));
    // The other 808 bytes of the long datagram are not kept for the next call, which finds
    // nothing: an empty text and port 0.
    EXPECT_EQ(p.line(), "short  0");
    EXPECT_EQ(p.finish(), 9);
    // A host name is no numeric address: the resolver's text (the fixed EAI_NONAME one).
    EXPECT_EQ(p.lines.back(), sock_GaiErrorText(EAI_NONAME));
}

namespace {

// Runs the script's applet in new mount, network and host-name namespaces with the test's hosts
// file over /etc/hosts, the host name "mvtest-host", and, with veth, one veth of known addresses.
// Prints `before` (shell commands run in the namespaces) ahead of the player's output.
e2e::RunResult runInNamespaces(const Script &s, bool veth, const std::string &before)
{
    mvtest::TempDir dir;
    // dual.test has an address of each protocol, v4.test and v6.test one each, and named.test
    // serves the lookup from address to name. The file takes the place of /etc/hosts inside the
    // namespace.
    mvtest::writeFile(dir / "hosts", "127.0.0.1 localhost v4.test\n::1 v6.test\n::1 dual.test\n"
                                     "127.0.0.1 dual.test\n192.0.2.7 named.test\n");
    const std::string applet = e2e::writeApplet(dir, "net.mva", s.listing());
    // Making the mounts private first keeps the bind mount from spreading to the host's namespace.
    // A new network namespace starts with its loopback interface down, hence the "ip link". Exit
    // status 70 tells a failed set-up from a failed script.
    std::string script = "mount --make-rprivate / && mount --bind hosts /etc/hosts && ip link set lo up && "
                         "hostname mvtest-host || exit 70\n";
    // Switching addrgenmode off keeps the kernel from adding link-local addresses of its own, so
    // the interface has exactly the four given here. The nodad option makes the IPv6 addresses
    // usable at once, without the check for duplicates.
    if (veth)
        script += "ip link add v0 type veth peer name v1 && ip link set v0 address 02:00:5e:10:00:01 && "
                  "ip link set v1 address 02:00:5e:10:00:02 && "
                  "ip link set v0 addrgenmode none && ip link set v1 addrgenmode none && "
                  "ip addr add 192.0.2.1/24 dev v0 && ip addr add 169.254.9.9/16 dev v0 && "
                  "ip addr add 2001:db8::1/64 dev v0 nodad && ip addr add fe80::9/64 dev v0 nodad && "
                  "ip link set v0 up && ip link set v1 up || exit 71\n";
    // The probe points at a port of the namespace's own loopback where nothing listens. The exec
    // makes the player's exit status that of the whole run.
    script += before + "\nMV_ONLINE_PROBE=127.0.0.1:9 exec " + e2e::quote(e2e::playerPath()) +
              " -QUIET -PRINTERROR -ERRORCODE 9 net.mva\n";
    mvtest::writeFile(dir / "run.sh", script);
    return e2e::runProgram(dir, "unshare", {"-m", "-n", "-u", "sh", "run.sh"});
}

// Prints entries 0 to 3 of the table in the global: the fields given, Nil for absent entries.
void printEntries(Script &s, const std::string &table, const std::vector<std::string> &fields)
{
    // The table's name is part of the jump labels, so each table can be printed once in a script.
    for (int i = 0; i < 4; i++) {
        s.call("rawget", {"g:" + table, std::to_string(i)}, {"entry"});
        // An absent entry jumps past the field lookups and the print, so it leaves no line at all.
        // The tests rely on this when they compare the complete list of lines.
        s.raw("  getglobal r30, \"entry\"\n  testeq 1, r30, nil\n  jump skip" + table + std::to_string(i) + "\n");
        std::vector<std::string> args = {q(table)};
        for (const std::string &f : fields) {
            // Each field is first copied to a global of its own, f_ and its name, because print
            // takes its arguments from globals.
            s.call("rawget", {"g:entry", q(f)}, {"f_" + f});
            args.push_back("g:f_" + f);
        }
        s.print(args);
        s.raw("skip" + table + std::to_string(i) + ":\n");
    }
}

}  // namespace

TEST(NetworkLibApplet, LookupsInterfacesAndHostNameInNamespaces)
{
    Script s;
    // The second argument of toip picks the protocol: 1 gives the IPv4 address, 2 the IPv6 one,
    // and 0 is refused with 1055.
    s.call("tohostname", {q("192.0.2.7")}, {"name"})
        .call("toip", {q("v4.test"), "1"}, {"a4"})
        .call("toip", {q("dual.test"), "2"}, {"a6"})
        .print({q("names"), "g:name", "g:a4", "g:a6"})
        .code("toip", {q("v4.test"), "0"}, {"e"})
        .print({q("auto"), "g:e"})
        .call("gethostname", {}, {"h"})
        .print({q("host"), "g:h"})
        .call("resolvehostname", {q("dual.test")}, {"resolved"});
    printEntries(s, "resolved", {"protocol", "address"});
    s.call("getlocalinterfaces", {}, {"some"});
    printEntries(s, "some", {"name", "protocol", "address"});
    s.call("getlocalinterfaces", {"1"}, {"all"});
    printEntries(s, "all", {"name", "protocol", "address"});
    s.call("getmacaddress", {}, {"mac"}).call("isonline", {}, {"online"}).print({q("mac"), "g:mac", "g:online"});
    // A name with no IPv6 address, raised.
    s.call("toip", {q("v4.test"), "2"});

    // getent lists an address once for each socket type, so awk keeps the STREAM lines and each
    // address appears once. It runs in the same namespaces and therefore sees the same hosts file
    // as the player.
    const e2e::RunResult r =
        runInNamespaces(s, true, "getent ahosts dual.test | awk '$2 == \"STREAM\" {print \"getent\", $1}'");
    // Status 9 is the wanted end, from the raised lookup at the close of the script; 70 or 71
    // would mean that the namespaces could not be set up.
    ASSERT_EQ(r.status, 9) << r.out << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);)
        lines.push_back(l);
    std::vector<std::string> getent, resolved, some, all;
    for (const std::string &l : lines) {
        const auto w = words(l);
        if (w.empty())
            continue;
        if (w[0] == "getent")
            getent.push_back(w[1]);
        // Turned round to address and protocol, the order in which the expected values are built
        // below.
        if (w[0] == "resolved")
            resolved.push_back(w[2] + " " + w[1]);
        // Cuts off "some " (5 characters); the "all " lines below lose 4.
        if (w[0] == "some")
            some.push_back(l.substr(5));
        if (w[0] == "all")
            all.push_back(l.substr(4));
    }
    auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("names named.test 127.0.0.1 ::1")) << r.out;
    EXPECT_TRUE(has("auto 1055"));
    EXPECT_TRUE(has("host mvtest-host"));
    // From index 0, in the resolver's order.
    ASSERT_EQ(getent.size(), 2u) << r.out;
    // The protocol is worked out from the address: "::1" has to come with 2, the IPv4 address with
    // 1. The order is not sorted, since it is part of what is checked.
    EXPECT_EQ(resolved, (std::vector<std::string>{getent[0] + " " + (getent[0] == "::1" ? "2" : "1"),
                                                  getent[1] + " " + (getent[1] == "::1" ? "2" : "1")}));
    // The order of the interfaces is not part of the check, so both lists are sorted before they
    // are compared. Loopback has addresses too and must not appear in either.
    std::sort(some.begin(), some.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(some, (std::vector<std::string>{"v0 1 192.0.2.1", "v0 2 2001:db8::1"}));
    EXPECT_EQ(all, (std::vector<std::string>{"v0 1 169.254.9.9", "v0 1 192.0.2.1", "v0 2 2001:db8::1",
                                             "v0 2 fe80::9"}));
    // No listener on the probe's port here.
    EXPECT_TRUE(has("mac 02:00:5E:10:00:01 0"));
    EXPECT_EQ(lines.back(), "cannot resolve hostname") << r.out;
}

// Asks for the wider list on purpose: even then the loopback addresses are left out, so the table
// prints nothing and "mac Unknown" is the only output.
TEST(NetworkLibApplet, WithOnlyLoopbackNoInterfaceQualifies)
{
    Script s;
    s.call("getlocalinterfaces", {"1"}, {"all"});
    printEntries(s, "all", {"name", "address"});
    s.call("getmacaddress", {}, {"mac"}).print({q("mac"), "g:mac"});
    const e2e::RunResult r = runInNamespaces(s, false, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "mac Unknown\n");
}

TEST(NetworkLibApplet, ServersOfEachProtocol)
{
    ControlPeer control;
    Script s;
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("createserver", {"nil", "0", q("::1"), "32", "2"}, {"s6"})
        .call("getlocalport", {"g:s6", "115"}, {"p6"})
        .call("getlocalprotocol", {"g:s6", "115"}, {"f6"})
        .call("getlocalip", {"g:s6", "115"}, {"a6"})
        .print({q("v6"), "g:p6", "g:f6", "g:a6"})
        .call("createserver", {"nil", "0", q("127.0.0.1"), "32", "0"}, {"sa"})
        .call("getlocalport", {"g:sa", "115"}, {"pa"})
        .call("getlocalprotocol", {"g:sa", "115"}, {"fa"})
        .print({q("auto"), "g:pa", "g:fa"})
        .sync()
        .handleUntil(2);
    ScriptRun run;
    ASSERT_TRUE(run.start(s));
    LivePlayer &p = run.player;
    const auto v6 = words(p.line());
    ASSERT_EQ(v6.size(), 4u) << p.lines.back();
    EXPECT_EQ(v6[2], "2");
    EXPECT_EQ(v6[3], "::1");
    const auto automatic = words(p.line());
    ASSERT_EQ(automatic.size(), 3u) << p.lines.back();
    EXPECT_EQ(automatic[2], "1");
    ASSERT_EQ(p.line(), "sync");
    EXPECT_NE(shell("ss -ltnH").find("[::1]:" + v6[1] + " "), std::string::npos);
    // An IPv4 client finds no IPv6 server; IPv6 and automatic servers accept their own.
    EXPECT_NE(std::system(("socat -u /dev/null TCP4:127.0.0.1:" + v6[1] + " 2>/dev/null").c_str()), 0);
    // Both clients come and go while the script waits in its sync; their connections stay in the
    // backlogs until the events are handled.
    EXPECT_EQ(std::system(("printf a | socat -u - TCP6:[::1]:" + v6[1]).c_str()), 0);
    EXPECT_EQ(std::system(("printf b | socat -u - TCP4:127.0.0.1:" + automatic[1]).c_str()), 0);
    ASSERT_TRUE(control.go());
    // The two connects bring handleUntil(2) to its end. Just the event name is compared, so the
    // servers may be served in either order.
    EXPECT_EQ(words(p.line())[0], "OnConnect");
    EXPECT_EQ(words(p.line())[0], "OnConnect");
    EXPECT_EQ(p.finish(), 0) << p.errors();
}
