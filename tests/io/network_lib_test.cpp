// The network library in a running player: scripts against loopback peers (socat, curl, Python
// clients and the test's own sockets), with what they print compared to what ss, the peers and the
// kernel say. The player runs under the sanitizers, so shutdown closing every object is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "io/net_applet.h"
#include "io/net_peer.h"

using netapp::ControlPeer;
using netapp::LivePlayer;
using netapp::Script;
using netapp::shell;
using netapp::words;

namespace {

std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

// Starts the script as an applet; the run and its applet folder live as long as the fixture.
struct ScriptRun {
    mvtest::TempDir dir;
    LivePlayer player;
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
        if (w.size() >= 5 && w[3] == local && w[4] == peer)
            return true;
    }
    return false;
}

TEST(NetworkLibApplet, ClientReceivesSendsAndReportsItsEnds)
{
    // Peers first: until its exec a peer's process holds the test's listening sockets too.
    mvtest::Peer echo;
    ASSERT_TRUE(echo.start({"socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"}));
    ControlPeer control;
    Script s;
    s.call("openconnection", {"99", q("127.0.0.1"), std::to_string(control.port)})
        .call("openconnection", {"nil", q("127.0.0.1"), std::to_string(echo.port)}, {"h"})
        .call("senddata", {"g:h", q("ab\\r\\ncdX")}, {"n"})
        .print({q("sent"), "g:n"})
        .call("receivedata", {"g:h", "2"}, {"d", "c", "f"})
        .print({q("line"), "g:d", "g:c", "g:f"})
        .call("receivedata", {"g:h", "1", "3"}, {"d", "c", "f"})
        .print({q("bytes"), "g:d", "g:c", "g:f"})
        .call("receivedata", {"g:h", "0", "0"}, {"d", "c", "f"})
        .print({q("nowait"), q("["), "g:d", q("]"), "g:c", "g:f"});
    const char *ends[] = {"getlocalip", "getlocalport", "getlocalprotocol",
                          "getconnectionip", "getconnectionport", "getconnectionprotocol"};
    for (const char *e : ends)
        s.call(e, {"g:h"}, {std::string("x_") + e});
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
    for (const auto &[fn, args] : codes)
        s.code(fn, args, {"e"}).print({q(fn), "g:e"});
    s.call("closeconnection", {"g:h"}).code("senddata", {"g:h", q("x")}, {"e"}).print({q("closed"), "g:e"});
    // The last lookup is raised: its text names the id.
    s.call("closeserver", {"3"});

    ScriptRun run;
    ASSERT_TRUE(run.start(s));
    LivePlayer &p = run.player;
    EXPECT_EQ(p.line(), "sent 7");
    EXPECT_EQ(p.line(), "line ab 4 1");
    EXPECT_EQ(p.line(), "bytes cdX 3 1");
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
    const std::string all = shell("ss -tnH");
    EXPECT_TRUE(ssHasRow(all, e[1] + ":" + e[2], e[4] + ":" + e[5])) << all;
    ASSERT_TRUE(control.go());
    EXPECT_EQ(p.line(), "timedout xy 2 0");
    for (const auto &[fn, args] : codes) {
        const std::string expect = fn == "closeconnection" ? "1409"
                                   : fn == "closeserver"   ? "1412"
                                   : fn == "closeudpobject" ? "1429"
                                   : fn == "getlocalport"  ? "1412"
                                   : fn == "getattribute"  ? "1080"
                                                           : "1055";
        EXPECT_EQ(p.line(), fn + " " + expect);
    }
    EXPECT_EQ(p.line(), "closed 1041");
    EXPECT_EQ(p.finish(), 9);
    EXPECT_EQ(p.lines.back(), "test.mvs:1: Could not find server 3!");
}

}  // namespace
