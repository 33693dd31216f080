// DownloadFile and UploadFile in a running player: the commands sit in the network library's table,
// a script gets the data and the count, and a synchronous download lets events run between its
// steps, so that a close request to the applet's window (on Xvfb) ends a download that pv trickles.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/display_run.h"
#include "io/net_applet.h"
#include "io/net_peer.h"
#include "support/x_close.h"
#include "support/xserver.h"

namespace {

std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

}  // namespace

TEST(NetTransferApplet, ScriptsDownloadAndUpload)
{
    mvtest::TempDir dir;
    mkdir((dir / "www").c_str(), 0755);
    mkdir((dir / "ftp").c_str(), 0755);
    mvtest::writeFile(dir / "www/hello.txt", "hello from the server");
    mvtest::Peer http, ftp;
    ASSERT_TRUE(http.start({"/usr/bin/python3", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                            dir / "www"}));
    ASSERT_TRUE(ftp.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/ftp_pyftpd.py", dir / "ftp",
                           dir / "ftp.log"}));
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port);
    const std::string ftpBase = "ftp://127.0.0.1:" + std::to_string(ftp.port);
    netapp::Script s;
    s.call("downloadfile", {q(base + "/hello.txt")}, {"d", "n"})
        .print({q("download"), "g:d", "g:n"})
        .call("downloadfile", {q(base + "/hello.txt"), "{file=\"copy.txt\"}"}, {"d", "n"})
        .print({q("file"), q("["), "g:d", q("]"), "g:n"})
        .call("uploadfile", {q(ftpBase + "/up.txt"), "{data=\"stored bytes\"}"}, {"u"})
        .print({q("upload"), "g:u"})
        .call("downloadfile", {q(base + "/missing"), "{fail404=1,silentfail=1}"}, {"d", "n"})
        .print({q("missing"), "g:n"});
    const std::string applet = e2e::writeApplet(dir, "t.mva", s.listing());
    netapp::LivePlayer player;
    ASSERT_TRUE(player.start(dir, applet));
    EXPECT_EQ(player.line(), "download hello from the server 21");
    EXPECT_EQ(player.line(), "file [  ] 21");
    EXPECT_EQ(player.line(), "upload Nil");
    EXPECT_EQ(player.line(), "missing -1");
    EXPECT_EQ(player.finish(), 0) << player.errors();
    EXPECT_EQ(mvtest::readFile(dir / "copy.txt"), "hello from the server");
    EXPECT_EQ(mvtest::readFile(dir / "ftp/up.txt"), "stored bytes");
}

// A close request to the applet's window ends a synchronous download at once, whether it waits
// in its set-up for a server that never answers (with no time-out at all) or for a head that
// comes late, or between the steps of a body that pv trickles (a megabyte at 2000 bytes a second
// would take minutes).
TEST(NetTransferApplet, ACloseRequestEndsADownloadAtOnce)
{
    mvtest::XServer server;
    ASSERT_TRUE(server.Start());
    const struct {
        const char *name;
        const char *peer;
        int timeout;
    } cases[] = {
        {"silent in set-up", "sleep 120\n", 0},
        {"head late", "sleep 1; printf 'HTTP/1.1 200 OK\\r\\nContent-Length: 1000000\\r\\n\\r\\n'\n"
                     "head -c 1000000 /dev/zero | pv -qL 2000\n", 10000},
        {"trickled", "printf 'HTTP/1.1 200 OK\\r\\nContent-Length: 1000000\\r\\n\\r\\n'\n"
                     "head -c 1000000 /dev/zero | pv -qL 2000\n", 10000},
    };
    for (const auto &c : cases) {
        // A title of its own: the window of the run before may linger while the server is busy.
        const std::string title = std::string("Transfer ") + c.name;
        mvtest::TempDir dir;
        mvtest::writeFile(dir / "peer.sh", c.peer);
        mvtest::Peer peer;
        ASSERT_TRUE(peer.start({"socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", "EXEC:sh " + dir / "peer.sh"}));
        const std::string port = std::to_string(peer.port);
        netapp::Script s;
        s.call("setnetworktimeout", {std::to_string(c.timeout)})
            .print({q("start")})
            .call("downloadfile", {q("http://127.0.0.1:" + port + "/")}, {"d", "n"})
            .print({q("finished"), "g:n"});
        mvasm::AppletOptions options;
        options.sections.push_back(e2e::shownDisplaySection(title));
        const std::string applet = e2e::writeApplet(dir, "t.mva", s.listing(), options, "test.mvs", true);
        e2e::BackgroundRun run(server, dir, applet);
        ASSERT_TRUE(run.WaitFor("start")) << c.name;
        const std::string window = run.Window(title, true);
        ASSERT_FALSE(window.empty()) << c.name;
        // The download is under way while the peer holds its connection.
        const auto established = [&] {
            return !mvtest::run("ss -tnH state established '( sport = :" + port + " )'").empty();
        };
        bool connected = false;
        for (int i = 0; i < 200 && !connected; i++) {
            connected = established();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(connected) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(mvtest::RequestClose(server.name, window)) << c.name;
        // The transfer goes at once (its connection with it); the shutdown that follows may take
        // its time on a busy machine.
        while (established() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(established()) << c.name;
        ASSERT_TRUE(run.Ended(30000)) << c.name << ": " << run.Output();
        EXPECT_EQ(run.Output().find("finished"), std::string::npos) << c.name << ": " << run.Output();
    }
}
