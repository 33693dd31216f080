// The HTTP client against real servers on loopback: nginx's static files, server-side includes
// (chunked) and redirect chains, python's http.server speaking HTTP/1.0, tinyproxy with Basic
// authorisation, and php's built-in server parsing multipart uploads beside curl's.
#include <gtest/gtest.h>

#include <string>

#include "http_fixture.h"

using namespace httptest;

namespace {

const char *kLocations =
    "    location /ssi/ { ssi on; }\n"
    "    location = /r1 { return 302 /r2; }\n"
    "    location = /r2 { return 302 /r3; }\n"
    "    location = /r3 { return 302 /r4; }\n"
    "    location = /r4 { return 302 /r5; }\n"
    "    location = /r5 { return 302 /r6; }\n"
    "    location = /r6 { return 302 /r7; }\n"
    "    location = /r7 { return 200 'end of chain'; }\n"
    "    location = /a1 { absolute_redirect on; return 301 /a2; }\n"
    "    location = /a2 { absolute_redirect off; return 302 /files/small.txt; }\n"
    "    location = /rel { absolute_redirect off; return 302 files/small.txt; }\n"
    "    location = /away { return 302 http://localhost:$server_port/files/small.txt; }\n"
    "    location = /same { return 302 http://127.0.0.1:$server_port/files/small.txt; }\n"
    "    location = /otherport { return 302 http://127.0.0.1:@PORT2@/files/small.txt; }\n"
    "    location = /seeother { return 303 /files/small.txt; }\n";

class HttpServers : public HttpTest {
protected:
    TempDir tmp;
    Nginx nginx;
    std::string big;

    void SetUp() override
    {
        HttpTest::SetUp();
        ASSERT_TRUE(nginx.start(tmp.path, kLocations)) << readFile(tmp.path + "/error.log");
        const std::string www = tmp.path + "/www";
        mkdir((www + "/files").c_str(), 0755);
        mkdir((www + "/ssi").c_str(), 0755);
        mkdir((www + "/folder").c_str(), 0755);
        big.resize(300001);
        for (size_t i = 0; i < big.size(); i++)
            big[i] = static_cast<char>((i * 7919u) >> 3);
        writeFile(www + "/files/big.bin", big);
        writeFile(www + "/files/small.txt", "small file\n");
        writeFile(www + "/folder/index.html", "folder index\n");
        std::string page = "<p>start</p>\n<!--# set var=\"who\" value=\"included\" -->\n";
        for (int i = 0; i < 2000; i++)
            page += "<!--# echo var=\"who\" --> line " + std::to_string(i) + "\n";
        writeFile(www + "/ssi/page.html", page);
    }

    std::string at(const std::string &rest, int port = 0)
    {
        return "http://127.0.0.1:" + std::to_string(port ? port : nginx.port) + rest;
    }
    std::string curl(const std::string &args) { return shell("curl -s " + args); }
    // The log once it has at least n lines (the connection let go first, so nginx ends its request).
    std::vector<std::string> logOf(size_t n)
    {
        release();
        std::vector<std::string> lines;
        for (int i = 0; i < 300 && (lines = nginx.log()).size() < n; i++)
            usleep(10000);
        return lines;
    }
    std::string lastLog()
    {
        release();
        // nginx logs a request as it ends: the client saw the end before the line may be there.
        for (int i = 0; i < 200; i++) {
            const auto lines = nginx.log();
            if (!lines.empty())
                return lines.back();
            usleep(10000);
        }
        return {};
    }
};

TEST_F(HttpServers, KnownLengthIntoMemoryAndAFile)
{
    const Outcome o = fetch(at("/files/big.bin"));
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.data, big);
    EXPECT_EQ(o.data, curl("'" + at("/files/big.bin") + "'"));
    EXPECT_EQ(t->total, big.size());

    Request req;
    req.file = tmp.path + "/copy.bin";
    const Outcome f = fetch(at("/files/big.bin"), req);
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.received, big.size());
    EXPECT_EQ(readFile(req.file), big);

    // What nginx saw of the head.
    EXPECT_EQ(lastLog(), "GET /files/big.bin HTTP/1.1|127.0.0.1|Marivelle 11.0|-|trailers|close, TE|-|-");
}

TEST_F(HttpServers, ChunkedFromServerSideIncludes)
{
    // The fixture's page does come chunked.
    const std::string raw = curl("--raw -D- '" + at("/ssi/page.html") + "'");
    ASSERT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw.substr(0, 400);
    const Outcome o = fetch(at("/ssi/page.html"));
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(t->chunked, 1u);
    EXPECT_EQ(o.data, curl("'" + at("/ssi/page.html") + "'"));
    EXPECT_NE(o.data.find("included line 1999"), std::string::npos);
    EXPECT_EQ(o.received, o.data.size());
}

TEST_F(HttpServers, CredentialsInTheLogAndOnlyWithinTheirOrigin)
{
    const std::string basic =
        shell("/usr/bin/python3 -c 'import base64; print(base64.b64encode(b\"ann:s3cret\").decode(), end=\"\")'");
    // Same scheme, host and port: sent again.
    Outcome o = fetch("http://ann:s3cret@127.0.0.1:" + std::to_string(nginx.port) + "/same");
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.data, "small file\n");
    auto log = logOf(2);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "GET /same HTTP/1.1|127.0.0.1|Marivelle 11.0|Basic " + basic +
                                       "|trailers|close, TE|-|-");
    EXPECT_EQ(log.back(), "GET /files/small.txt HTTP/1.1|127.0.0.1|Marivelle 11.0|Basic " + basic +
                              "|trailers|close, TE|-|-");
    // Another host name: not sent.
    o = fetch("http://ann:s3cret@127.0.0.1:" + std::to_string(nginx.port) + "/away");
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.urls.back(), "http://localhost:" + std::to_string(nginx.port) + "/files/small.txt");
    log = logOf(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back(), "GET /files/small.txt HTTP/1.1|localhost|Marivelle 11.0|-|trailers|close, TE|-|-");
    // Another port of the same host: not sent either.
    o = fetch("http://ann:s3cret@127.0.0.1:" + std::to_string(nginx.port) + "/otherport");
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.urls.back(), "http://127.0.0.1:" + std::to_string(nginx.port2) + "/files/small.txt");
    log = logOf(6);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log.back(), "GET /files/small.txt HTTP/1.1|127.0.0.1|Marivelle 11.0|-|trailers|close, TE|-|-");
    // An absolute location to the port asked: sent.
    o = fetch("http://ann:s3cret@127.0.0.1:" + std::to_string(nginx.port2) + "/a1");
    ASSERT_EQ(o.code, 0);
    ASSERT_EQ(o.urls.size(), 3u);
    EXPECT_EQ(o.urls[1], "http://127.0.0.1:" + std::to_string(nginx.port2) + "/a2");
    log = logOf(9);
    ASSERT_EQ(log.size(), 9u);
    EXPECT_NE(log.back().find("|Basic " + basic + "|"), std::string::npos);
}

TEST_F(HttpServers, RedirectChains)
{
    // Five followed, the sixth 302 delivered as it is.
    Outcome o = fetch(at("/r1"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.redirects, 5);
    EXPECT_EQ(o.status, 302);
    EXPECT_EQ(o.urls.back(), at("/r6"));
    EXPECT_NE(o.data.find("302 Found"), std::string::npos);
    // One fewer and the chain's end arrives.
    o = fetch(at("/r2"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.redirects, 5);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.data, "end of chain");
    // An absolute location, then one relative to the host.
    o = fetch(at("/a1"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.data, "small file\n");
    EXPECT_EQ(o.redirects, 2);
    // Relative to the request's folder.
    o = fetch(at("/rel"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.urls.back(), at("/files/small.txt"));
    EXPECT_EQ(o.data, "small file\n");
    // A folder's 301 leads to its index.
    o = fetch(at("/folder"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.urls.back(), at("/folder/"));
    EXPECT_EQ(o.data, "folder index\n");
    // Not followed when redirects are off, nor for a 303.
    Request off;
    off.redirect = false;
    o = fetch(at("/r1"), off);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 302);
    EXPECT_EQ(o.redirects, 0);
    o = fetch(at("/seeother"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 303);
    EXPECT_EQ(o.urls.size(), 1u);
}

TEST_F(HttpServers, ANotFoundPageIsDataUnlessFail404)
{
    Outcome o = fetch(at("/files/none"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 404);
    EXPECT_EQ(o.data, curl("'" + at("/files/none") + "'"));
    Request req;
    req.fail404 = true;
    o = fetch(at("/files/none"), req);
    EXPECT_EQ(o.code, ERR_FILENOTFOUND);
    EXPECT_EQ(o.stringArg, "/files/none");
}

TEST_F(HttpServers, PostThroughNginxLog)
{
    Request req;
    req.hasPost = true;
    req.post = "k=v&w=x";
    const Outcome o = fetch(at("/files/small.txt"), req);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 405);  // nginx serves no POST to a static file, but logs its head
    // nginx lingers over a connection with bytes after the body until the client lets go.
    release();
    EXPECT_EQ(lastLog(), "POST /files/small.txt HTTP/1.1|127.0.0.1|Marivelle 11.0|-|trailers|close, TE|"
                         "application/x-www-form-urlencoded|7");
}

TEST_F(HttpServers, UntilCloseFromAnHttp10Server)
{
    mvtest::Peer py;
    const std::string root = tmp.path + "/py";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/cgi-bin").c_str(), 0755);
    writeFile(root + "/cgi-bin/out.py", "#!/usr/bin/python3\nimport sys\nsys.stdout.write('Content-Type: text/plain\\n\\n')\n"
                                       "sys.stdout.write('x' * 50000 + 'end')\n");
    chmod((root + "/cgi-bin/out.py").c_str(), 0755);
    ASSERT_TRUE(py.start({"/bin/sh", "-c",
                          "cd '" + root + "' && exec /usr/bin/python3 -m http.server --cgi --bind 127.0.0.1 0 "
                                          ">/dev/null 2>&1"}));
    const std::string u = "http://127.0.0.1:" + std::to_string(py.port) + "/cgi-bin/out.py";
    const Outcome o = fetch(u);
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(t->untilClose, 1u);
    EXPECT_EQ(o.data, std::string(50000, 'x') + "end");
    EXPECT_EQ(o.data, curl("'" + u + "'"));
}

TEST_F(HttpServers, ThroughTinyproxyWithBasicAuth)
{
    mvtest::Peer proxy;
    const int port = freePort();
    writeFile(tmp.path + "/tinyproxy.conf", "Port " + std::to_string(port) +
                                                "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                                "Allow 127.0.0.1\nBasicAuth u p\nLogLevel Critical\n");
    ASSERT_TRUE(proxy.start({"tinyproxy", "-d", "-c", tmp.path + "/tinyproxy.conf"}));
    Request req;
    req.proxy = "http://u:p@127.0.0.1:" + std::to_string(port);
    Outcome o = fetch(at("/files/small.txt"), req);
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.data, "small file\n");
    // tinyproxy passes on the host with its port.
    const std::string expected = "GET /files/small.txt HTTP/1.1|127.0.0.1:" + std::to_string(nginx.port) + "|";
    EXPECT_EQ(lastLog().substr(0, expected.size()), expected);
    req.proxy = "http://u:wrong@127.0.0.1:" + std::to_string(port);
    o = fetch(at("/files/small.txt"), req);
    ASSERT_EQ(o.code, 0);
    // This proxy refuses with a 401, which the credentials given let through as the data.
    EXPECT_EQ(o.status, 401);
    EXPECT_EQ(o.data.find("small file"), std::string::npos);
    req.proxy = "http://127.0.0.1:" + std::to_string(port);
    o = fetch(at("/files/small.txt"), req);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 407);
}

}  // namespace
