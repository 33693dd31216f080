// The HTTP client against real peers on loopback: request heads as a raw listener and nginx's log
// see them, responses replayed byte for byte by a raw peer, bodies and redirects from nginx, a proxy.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "http_fixture.h"

using namespace httptest;

namespace {

std::string python(const std::string &code)
{
    return shell("/usr/bin/python3 -c '" + code + "'");
}

class HttpPeers : public HttpTest {
protected:
    TempDir tmp;

    // A peer that answers every connection with exactly these bytes once the request's head is
    // in, then ends its side. (socat's SYSTEM either races the request into a reader already gone,
    // dropping the answer, or, told to drain, never closes.)
    void replay(mvtest::Peer &peer, const std::string &bytes, const std::string &name = "response")
    {
        const std::string file = tmp.path + "/" + name;
        writeFile(file, bytes);
        ASSERT_TRUE(peer.start(
            {"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/http_peer.py", "replay", file}));
    }

    // A raw listener that keeps what each connection sent as tmp/reqN and answers with response.
    void capture(mvtest::Peer &peer, const std::string &response)
    {
        writeFile(tmp.path + "/answer", response);
        ASSERT_TRUE(peer.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/http_peer.py", "capture",
                                tmp.path, tmp.path + "/answer"}));
    }

    std::string captured(int n)
    {
        const std::string file = tmp.path + "/req" + std::to_string(n);
        for (int i = 0; i < 500 && access(file.c_str(), F_OK) != 0; i++)
            usleep(10000);
        return readFile(file);
    }

    std::string url(const mvtest::Peer &peer, const std::string &rest = "/")
    {
        return "http://127.0.0.1:" + std::to_string(peer.port) + rest;
    }
};

// ---------------------------------------------------------------------------------------------
// Request heads

TEST_F(HttpPeers, GetHeadHasTheTemplateLinesInOrder)
{
    mvtest::Peer peer;
    capture(peer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string user = "us%20er", password = "p:w@rd";
    Request req;
    req.headers = "X-One: 1\r\nx-two:  two words \r\n";
    const Outcome o = fetch("http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(peer.port) +
                                "/a/b%2fc?q=1&r=%41",
                            req);
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(o.data, "ok");
    // The script's credentials as it meant them, Base64 as Python writes it.
    const std::string basic = python("import base64; print(base64.b64encode(b\"us er:p:w@rd\").decode(), end=\"\")");
    ASSERT_FALSE(basic.empty());
    EXPECT_EQ(captured(0), "GET /a/b%2fc?q=1&r=%41 HTTP/1.1\r\n"
                           "TE: trailers\r\n"
                           "Connection: close, TE\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: Marivelle 11.0\r\n"
                           "Authorization: Basic " +
                               basic +
                               "\r\n"
                               "X-One: 1\r\nx-two:  two words \r\n"
                               "\r\n");
}

TEST_F(HttpPeers, PostBodyIsFollowedByAnUncountedLineEnd)
{
    mvtest::Peer peer;
    capture(peer, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Request req;
    req.hasPost = true;
    req.post = std::string("a=1&b=\0x", 7);
    req.userAgent = "Agent/2";
    const Outcome o = fetch(url(peer, ""), req);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.data, "");
    EXPECT_EQ(captured(0), "POST / HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: 127.0.0.1\r\n"
                           "User-Agent: Agent/2\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n" +
                               req.post + "\r\n");
}

TEST(HttpHead, ContentLengthIsA64BitDecimal)
{
    ParsedUrl u;
    ASSERT_EQ(net_ParseUrl("http://h/up", "", 0, FTPBINARY, &u), 0);
    FormPart part{};
    part.name = const_cast<char *>("f");
    TransferOptions o{};
    o.parts = &part;
    o.uploadSize = 5000000000ull;
    const std::string head = http_RequestHead(u, o, "-----------Marivelle0000000100000002");
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=---------Marivelle0000000100000002\r\n"
                        "Content-Length: 5000000000\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.substr(0, 5), "POST ");
}

TEST_F(HttpPeers, ProxyGetsTheWholeUrlHostWithPortAndProxyCredentials)
{
    mvtest::Peer proxy;
    capture(proxy, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    Request req;
    req.proxy = "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port);
    const Outcome o = fetch("http://tu:tp@target.invalid:8081/x?y", req);
    ASSERT_EQ(o.code, 0) << o.number;
    const std::string basic = python("import base64; print(base64.b64encode(b\"pu:pp\").decode(), end=\"\")");
    EXPECT_EQ(captured(0), "GET http://target.invalid:8081/x?y HTTP/1.1\r\nTE: trailers\r\n"
                           "Connection: close, TE\r\nHost: target.invalid:8081\r\nUser-Agent: Marivelle 11.0\r\n"
                           "Proxy-Authorization: Basic " +
                               basic + "\r\n\r\n");
}

// ---------------------------------------------------------------------------------------------
// Status lines and headers, replayed byte for byte

struct HeadCase {
    const char *what;
    std::string bytes;
    int32_t code;
    int32_t number;  // -1: not checked
    std::string data;
    int32_t status;
};

TEST_F(HttpPeers, StatusAndHeaderDecisions)
{
    const std::string tail = "Content-Length: 4\r\n\r\nbody";
    const std::vector<HeadCase> cases = {
        {"not HTTP", "ICY 200 OK\r\n" + tail, ERR_HTTPERROR, 1001, "", 0},
        {"no version", "HTTP/x 200 OK\r\n" + tail, ERR_HTTPERROR, 1002, "", 0},
        {"nothing after version", "HTTP/1.1\r\n" + tail, ERR_HTTPERROR, 1003, "", 0},
        {"status not a number", "HTTP/1.1 abc\r\n" + tail, ERR_HTTPERROR, 1003, "", 0},
        {"spaces before the status", "HTTP/1.1   201 OK\r\n" + tail, 0, -1, "body", 201},
        {"no status after the space", "HTTP/1.1 \r\n" + tail, ERR_HTTPERROR, 1003, "", 0},
        {"version not a number", "HTTP/.1 200 OK\r\n" + tail, ERR_HTTPERROR, 1002, "", 0},
        {"endless interim responses", [] {
             std::string s;
             for (int i = 0; i < 1100; i++)
                 s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s;
         }(), ERR_MEM, -1, "", 0},
        {"lower-case http", "http/1.1 200 OK\r\n" + tail, ERR_HTTPERROR, 1001, "", 0},
        {"100 then 200", "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\n" + tail, 0, -1, "body", 200},
        {"401 without credentials", "HTTP/1.1 401 No\r\n" + tail, ERR_REQAUTH, -1, "", 401},
        {"404 delivered", "HTTP/1.1 404 Not Found\r\n" + tail, 0, -1, "body", 404},
        {"500 delivered", "HTTP/1.0 500 Oops\r\n" + tail, 0, -1, "body", 500},
        {"303 delivered", "HTTP/1.1 303 See\r\nLocation: /x\r\n" + tail, 0, -1, "body", 303},
        {"307 delivered", "HTTP/1.1 307 T\r\nLocation: /x\r\n" + tail, 0, -1, "body", 307},
        {"308 delivered", "HTTP/1.1 308 P\r\nLocation: /x\r\n" + tail, 0, -1, "body", 308},
        {"302 without location", "HTTP/1.1 302 F\r\n" + tail, 0, -1, "body", 302},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", ERR_HTTPERROR, 204, "", 204},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", ERR_HTTPERROR, 304, "", 304},
        {"101", "HTTP/1.1 101 Switching\r\n\r\n", ERR_HTTPERROR, 101, "", 101},
        {"199", "HTTP/1.1 199 Odd\r\n\r\n", ERR_HTTPERROR, 199, "", 199},
        {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + tail, ERR_HTTPTE, -1, "", 200},
        {"identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n" + tail, 0, -1, "body", 200},
        {"names in any case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:    2\r\n\r\nbody", 0, -1, "bo", 200},
        {"chunked in any case", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 0, -1,
         "ab", 200},
        {"other headers ignored", "HTTP/1.1 200 OK\r\nContent-Lengthy: 1\r\nX: Content-Length: 1\r\n" + tail, 0,
         -1, "body", 200},
        {"1023-character status line",
         "HTTP/1.1 200 " + std::string(1023 - 13, 'x') + "\r\n" + tail, 0, -1, "body", 200},
        {"1024-character status line", "HTTP/1.1 200 " + std::string(1024 - 13, 'x') + "\r\n" + tail, ERR_MEM, -1,
         "", 0},
        {"32767-character header line", "HTTP/1.1 200 OK\r\nX: " + std::string(32767 - 3, 'h') + "\r\n" + tail, 0,
         -1, "body", 200},
        {"32768-character header line", "HTTP/1.1 200 OK\r\nX: " + std::string(32768 - 3, 'h') + "\r\n" + tail,
         ERR_MEM, -1, "", 200},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const HeadCase &c = cases[i];
        SCOPED_TRACE(c.what);
        mvtest::Peer peer;
        replay(peer, c.bytes, "case" + std::to_string(i));
        const Outcome o = fetch(url(peer, "/p"));
        EXPECT_EQ(o.code, c.code);
        if (c.number >= 0) {
            EXPECT_EQ(o.number, c.number);
        }
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.status, c.status);
    }
}

TEST_F(HttpPeers, FailOn404NamesThePathWithoutReadingTheHeaders)
{
    mvtest::Peer peer;
    // A header line longer than any buffer would fail the read: it must not be reached.
    replay(peer, "HTTP/1.1 404 Not Found\r\nX: " + std::string(40000, 'h') + "\r\n\r\n");
    Request req;
    req.fail404 = true;
    const Outcome o = fetch(url(peer, "/no/such%20file"), req);
    EXPECT_EQ(o.code, ERR_FILENOTFOUND);
    EXPECT_EQ(o.stringArg, "/no/such%20file");
}

TEST_F(HttpPeers, A401WithCredentialsIsDelivered)
{
    mvtest::Peer peer;
    replay(peer, "HTTP/1.1 401 No\r\nContent-Length: 6\r\n\r\ndenied");
    const Outcome o = fetch("http://u:p@127.0.0.1:" + std::to_string(peer.port) + "/");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.status, 401);
    EXPECT_EQ(o.data, "denied");
}

// ---------------------------------------------------------------------------------------------
// Bodies

struct BodyCase {
    const char *what;
    std::string bytes;
    int32_t code;
    int32_t number;
    std::string data;
};

TEST_F(HttpPeers, BodyFraming)
{
    const std::string big(70000, 'q');
    const std::vector<BodyCase> cases = {
        {"until close", "HTTP/1.0 200 OK\r\n\r\nto the end", 0, -1, "to the end"},
        {"until close, nothing", "HTTP/1.0 200 OK\r\n\r\n", ERR_RECVCLOSED, -1, ""},
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored", 0, -1, ""},
        {"known length closed early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", ERR_RECVCLOSED, -1,
         ""},
        {"negative length reads until close", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nall", 0, -1, "all"},
        {"chunked beats length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         0, -1, "hello world"},
        {"extensions ignored", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n", 0,
         -1, "hello"},
        {"upper-case hex and a large chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + big + "\r\n0\r\n\r\n", 0, -1, big},
        {"trailers not read",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-T: " + std::string(40000, 't'), 0,
         -1, "z"},
        {"no hex digit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ERR_HTTPERROR, 3000, ""},
        {"size over 31 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", ERR_HTTPERROR,
         3001, ""},
        {"missing last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", ERR_RECVCLOSED,
         -1, ""},
        {"close inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", ERR_RECVCLOSED, -1,
         ""},
        {"close before any byte", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ERR_RECVCLOSED, -1, ""},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const BodyCase &c = cases[i];
        SCOPED_TRACE(c.what);
        mvtest::Peer peer;
        replay(peer, c.bytes, "body" + std::to_string(i));
        const Outcome o = fetch(url(peer));
        EXPECT_EQ(o.code, c.code);
        if (c.number >= 0) {
            EXPECT_EQ(o.number, c.number);
        }
        EXPECT_EQ(o.data, c.data);
        if (c.code == 0) {
            EXPECT_EQ(o.received, c.data.size());
        }
    }
}

TEST_F(HttpPeers, AHugeAnnouncedLengthAllocatesOnlyWhatArrives)
{
    mvtest::Peer peer;
    replay(peer, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" + std::string(3000, 'b'));
    const Outcome o = fetch(url(peer));
    EXPECT_EQ(o.code, ERR_RECVCLOSED);
    EXPECT_EQ(o.received, 3000u);
    EXPECT_GE(o.capacity, 3000u);
    EXPECT_LE(o.capacity, HTTP_UPFRONT_BUFFER_MAX);
    EXPECT_EQ(t->total, 1099511627776ull);

    // The largest chunk a size line may announce, then a close: the buffer follows the bytes.
    mvtest::Peer chunked;
    replay(chunked, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n" + std::string(3000, 'c'),
           "chunked");
    const Outcome c = fetch(url(chunked));
    EXPECT_EQ(c.code, ERR_RECVCLOSED);
    EXPECT_EQ(c.received, 3000u);
    EXPECT_GE(c.capacity, 3000u);
    EXPECT_LE(c.capacity, 2u * 65536u);
}

TEST_F(HttpPeers, AnEndlessHeadEndsWithAnErrorAndFlatMemory)
{
    mvtest::Peer peer;
    ASSERT_TRUE(peer.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/http_peer.py", "endless"}));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = fetch(url(peer));
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(o.code, ERR_MEM);
    EXPECT_LT(nettest::msSince(start), 5000u);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // KiB
}

// ---------------------------------------------------------------------------------------------
// Readers on their own: the lines a connection's memory stream serves

TEST_F(HttpTest, ChunkSizeLines)
{
    struct Case {
        std::string line;
        int32_t code;
        int32_t number;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {"0", 0, -1, 0},          {"a", 0, -1, 10},          {"Ff", 0, -1, 255},
        {"5;a=b", 0, -1, 5},      {"10 ", 0, -1, 16},        {"7fffffff", 0, -1, 0x7fffffff},
        {"80000000", ERR_HTTPERROR, 3001, 0}, {"ffffffffffffffffff", ERR_HTTPERROR, 3001, 0},
        {"zz", ERR_HTTPERROR, 3000, 0},       {"", ERR_HTTPERROR, 3000, 0},
        {" 5", ERR_HTTPERROR, 3000, 0},       {"-1", ERR_HTTPERROR, 3000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        nettest::MemoryStream m;
        m.segments = {c.line + "\r\n"};
        NetConnection *conn = nettest::memoryConnection(&m);
        conn->noEventPolling = 1;
        uint64_t size = 99;
        err_Words().numberArg = -1;
        EXPECT_EQ(http_ReadChunkSize(L, conn, &size), c.code);
        EXPECT_EQ(err_Words().numberArg, c.number);
        EXPECT_EQ(size, c.size);
        net_CloseConnection(conn);
    }
}

TEST_F(HttpTest, StatusLinesSplitAcrossReads)
{
    nettest::MemoryStream m;
    m.segments = {"HT", "TP/1", ".1 2", "07 Whatever\r", "\n"};
    NetConnection *conn = nettest::memoryConnection(&m);
    conn->noEventPolling = 1;
    int32_t status = 0;
    EXPECT_EQ(http_ReadStatusLine(L, conn, &status), 0);
    EXPECT_EQ(status, 207);
    net_CloseConnection(conn);
}

TEST(HttpHeaders, LineFacts)
{
    struct Case {
        std::string line;
        int32_t code;
        int64_t length;
        uint32_t chunked, empty;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"Content-Length: 12", 0, 12, 0, 0, ""},
        {"content-length:0", 0, -7, 0, 0, ""},  // the name includes its space
        {"CONTENT-LENGTH: 0", 0, 0, 0, 1, ""},
        {"Content-Length: 9223372036854775807", 0, INT64_MAX, 0, 0, ""},
        {"Content-Length: 99999999999999999999", 0, INT64_MAX, 0, 0, ""},
        {"Transfer-Encoding:   chunked", 0, -7, 1, 0, ""},
        {"Transfer-Encoding: chunkedly", 0, -7, 1, 0, ""},
        {"Transfer-Encoding: identity", 0, -7, 0, 0, ""},
        {"Transfer-Encoding: Chunked", ERR_HTTPTE, -7, 0, 0, ""},
        {"Transfer-Encoding: gzip, chunked", ERR_HTTPTE, -7, 0, 0, ""},
        {"LOCATION:   /a b%d%s", 0, -7, 0, 0, "/a b%d%s"},
        {"X-Location: /no", 0, -7, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        HttpHeaderFacts f{-7, 0, 0};
        char location[64] = "";
        EXPECT_EQ(http_ApplyHeaderLine(c.line, &f, location, sizeof location), c.code);
        EXPECT_EQ(f.contentLength, c.length);
        EXPECT_EQ(f.chunked, c.chunked);
        EXPECT_EQ(f.emptyBody, c.empty);
        EXPECT_EQ(std::string(location), c.location);
    }
    // A location longer than its buffer is cut, never overrun.
    char small[8];
    HttpHeaderFacts f{};
    EXPECT_EQ(http_ApplyHeaderLine("Location: /0123456789", &f, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), "/012345");
}

// ---------------------------------------------------------------------------------------------
// Redirect locations

TEST(HttpRedirect, WhereALocationLeads)
{
    struct Case {
        const char *current;
        const char *location;
        const char *expected;
    };
    const Case cases[] = {
        {"http://a.example:81/x/y", "ftp://b/c", "ftp://b/c"},
        {"http://a.example:81/x/y", "http://u:p@c:9/", "http://u:p@c:9/"},
        {"http://a.example:81/x/y?q", "/z?w", "http://a.example:81/z?w"},
        {"http://u:p@a:81/x", "/", "http://u:p@a:81/"},
        {"http://a", "/b", "http://a/b"},
        // Relative references, as RFC 3986's examples resolve them against http://a/b/c/d;p?q.
        {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
        {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
        {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
        {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
        {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
        {"http://a/b/c/d;p?q", "..", "http://a/b/"},
        {"http://a/b/c/d;p?q", "../", "http://a/b/"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "../..", "http://a/"},
        {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
        {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
        {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
        {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
        {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
        {"http://a:1", "g", "http://a:1/g"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_RedirectUrl(c.current, c.location), c.expected) << c.current << " + " << c.location;
}

TEST(HttpRedirect, CredentialsStayWithTheirOrigin)
{
    struct Case {
        const char *a;
        const char *b;
        uint32_t same;
    };
    const Case cases[] = {
        {"http://h:80/x", "http://h/y", 1},
        {"http://H.Example/x", "http://h.example/y", 1},
        {"http://u:p@h/x", "http://h/y", 1},
        {"http://h/x", "http://h:81/y", 0},
        {"http://h/x", "http://g/y", 0},
        {"http://h/x", "ftp://h/y", 0},
        {"http://h/x", "http://h.evil/y", 0},
    };
    for (const Case &c : cases) {
        ParsedUrl a, b;
        ASSERT_EQ(net_ParseUrl(c.a, "", 0, FTPBINARY, &a), 0);
        ASSERT_EQ(net_ParseUrl(c.b, "", 0, FTPBINARY, &b), 0);
        EXPECT_EQ(http_SameOrigin(a, b), c.same) << c.a << " " << c.b;
    }
}

}  // namespace
