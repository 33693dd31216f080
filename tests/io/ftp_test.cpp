// The FTP client against replies it must cope with: the reply reader over streams in memory, the
// passive-mode and opening-reply parsers, and whole dialogues with a scripted server on loopback.
#include <chrono>
#include <fstream>

#include "ftp_fixture.h"
#include "support/test_support.h"

using namespace ftptest;

namespace {

std::string readAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FtpReplyTest : public nettest::NetTest {};

TEST_F(FtpReplyTest, ReadsOneReplyAndKeepsItsLastLine)
{
    struct Case {
        std::vector<std::string> segments;
        int32_t rc;
        int32_t code;
        std::string message;
        int32_t number;  // the error's number, -1 when none is set
        std::string rest;  // what the stream still holds after the reply
    } cases[] = {
        {{"220 ready\r\n"}, 0, 220, "220 ready", -1, ""},
        {{"220-Welcome\r\n220-to the\r\n220 server\r\n331 next\r\n"}, 0, 220, "220 server", -1, "331 next"},
        {{"22", "0-a\r", "\n220 b\r\n"}, 0, 220, "220 b", -1, ""},
        {{"220-a\r\nno code\r\n220 b\r\n"}, ERR_FTPERROR, 0, "", 1, ""},
        {{"220-a\r\n221 b\r\n"}, ERR_FTPERROR, 0, "", 1, ""},
        {{"220-a\r\n 220 b\r\n"}, ERR_FTPERROR, 0, "", 1, ""},
        {{"220-a\r\n220-b\r\n"}, ERR_RECVCLOSED, 0, "", -1, ""},
        {{"hello\r\n"}, 0, 0, "hello", -1, ""},
        {{"abc-x\r\nabc y\r\n"}, ERR_FTPERROR, 0, "", 1, ""},  // a continuation of a reply without a code
        {{"220"}, ERR_RECVCLOSED, 0, "", -1, ""},
        {{"226 done\n"}, 0, 226, "226 done", -1, ""},
        {{"2"}, ERR_RECVCLOSED, 0, "", -1, ""},
        {{"12345 x\r\n"}, 0, 12345, "12345 x", -1, ""},
        {{"220 " + std::string(1019, 'x') + "\r\n"}, 0, 220, "220 " + std::string(1019, 'x'), -1, ""},
        {{"220 " + std::string(1020, 'x') + "\r\n"}, ERR_MEM, 0, "", -1, ""},
        {{"220-" + std::string(1020, 'x') + "\r\n220 b\r\n"}, ERR_MEM, 0, "", -1, ""},
    };
    for (const Case &c : cases) {
        nettest::MemoryStream m;
        m.segments = c.segments;
        NetConnection *conn = nettest::memoryConnection(&m);
        conn->noEventPolling = 1;
        err_Words().numberArg = -1;
        int32_t code = -7;
        char message[FTP_REPLY_SIZE] = "untouched";
        const int32_t rc = ftp_ReadReply(L, conn, &code, message, sizeof message);
        EXPECT_EQ(rc, c.rc) << c.segments[0];
        EXPECT_EQ(err_Words().numberArg, c.number) << c.segments[0];
        if (rc == 0) {
            EXPECT_EQ(code, c.code) << c.segments[0];
            EXPECT_EQ(std::string(message), c.message);
            if (!c.rest.empty()) {
                ASSERT_EQ(ftp_ReadReply(L, conn, &code, message, sizeof message), 0);
                EXPECT_EQ(std::string(message), c.rest);
            }
        } else {
            EXPECT_STREQ(message, "untouched") << c.segments[0];
        }
        net_CloseConnection(conn);
    }
}

TEST(FtpParse, PassiveRepliesNeedExactlySixNumbers)
{
    struct Case {
        const char *reply;
        uint32_t ok;
        uint32_t n[6];
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,210).", 1, {127, 0, 0, 1, 4, 210}},
        {"227 =10,1,2,3,255,255", 1, {10, 1, 2, 3, 255, 255}},
        {"227 1x,2y,3z,4,5,6", 1, {1, 2, 3, 4, 5, 6}},           // the rest of a field up to "," is skipped
        {"227 (1 2 3,4,5,6,7,8)", 1, {1, 4, 5, 6, 7, 8}},        // ... spaces and digits included
        {"227 (1 2 3,4,5,6,7)", 0, {}},
        {"227 (127,0,0,1,4)", 0, {}},
        {"227 (127,0,0,1,4,210,9)", 0, {}},
        {"227 ", 0, {}},
        {"227", 0, {}},
        {"", 0, {}},
        {"2271,2,3,4,5,6,7", 1, {2, 3, 4, 5, 6, 7}},              // the first four characters are never read
        {"227 no numbers at all", 0, {}},
    };
    for (const Case &c : cases) {
        uint32_t n[6] = {99, 99, 99, 99, 99, 99};
        const uint32_t ok = ftp_ParsePassiveReply(c.reply, n);
        EXPECT_EQ(ok, c.ok) << c.reply;
        if (ok) {
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(n[i], c.n[i]) << c.reply << " " << i;
        }
    }
}

TEST(FtpParse, OpeningReplySizeIsTheLastNumberBeforeBytes)
{
    struct Case {
        const char *reply;
        uint64_t size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for f (1234 bytes).", 1234},
        {"150 Opening data connection for f (1234 BYTES)", 1234},
        {"150 5 files, 77 bytes", 77},
        {"150 77 bytes", 77},
        {"150 77bytes", 0},
        {"150 (1234 octets)", 0},
        {"150 1234", 0},           // a number at the very end has no " bytes" after it
        {"150 bytes", 0},
        {"150 ", 0},
        {"1500 bytes", 0},         // the code's digits are not searched
        {"150 18446744073709551615 bytes", UINT64_MAX},
        {"150 18446744073709551616 bytes", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ftp_SizeFromOpeningReply(c.reply), c.size) << c.reply;
}

TEST(FtpParse, AnonymousPasswordIsASettingOf23Characters)
{
    EXPECT_EQ(std::strlen(ftp_GetAnonymousPassword()), FTP_ANONPASSWORD_LENGTH);
    EXPECT_NE(std::strchr(ftp_GetAnonymousPassword(), '@'), nullptr);
    ftp_SetAnonymousPassword("someone.much.longer@example.invalid");
    EXPECT_EQ(std::string(ftp_GetAnonymousPassword()), "someone.much.longer@exa");
    ftp_SetAnonymousPassword(nullptr);
    EXPECT_EQ(std::strlen(ftp_GetAnonymousPassword()), FTP_ANONPASSWORD_LENGTH);
}

// A scripted server and the commands it received.
class FtpScriptTest : public FtpTest {
protected:
    mvtest::TempDir dir;
    mvtest::Peer peer;
    std::string logFile;

    // script: the JSON object's members without its braces; the log is added.
    bool serve(const std::string &script)
    {
        logFile = dir / "log";
        peer.stop();
        peer.port = 0;
        const std::string json = "{" + script + (script.empty() ? "" : ", ") + "\"log\": \"" + logFile + "\"}";
        return peer.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/ftp_peer.py", json});
    }
    std::string commands() { return readAll(logFile); }
    // The log once it holds the text (the server writes it after the client has gone on).
    std::string commandsWith(const std::string &text)
    {
        for (int i = 0; i < 300; i++) {
            const std::string log = commands();
            if (log.find(text) != std::string::npos)
                return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return commands();
    }
};

TEST_F(FtpScriptTest, DownloadDialogueInOrder)
{
    ASSERT_TRUE(serve(R"("greeting": ["220-Hello", "220-there", "220 ready"],
        "replies": {"user": ["331 password please"], "pass": ["230 in"], "type": ["200 binary"],
                    "size": ["213 5"], "retr": ["150 here it comes"]},
        "finish": ["226 done"], "data": "68656c6c6f")"));
    const Outcome o = transfer("ftp://127.0.0.1/dir/f.txt", peer.port, false);
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.finishCode, 0);
    EXPECT_EQ(o.data, "hello");
    EXPECT_EQ(o.total, 5u);
    EXPECT_EQ(t->chunked, 1u);
    EXPECT_EQ(commandsWith("quit"), std::string("user anonymous\npass ") + ftp_GetAnonymousPassword() +
                                        "\npasv\ntype i\nsize /dir/f.txt\nretr /dir/f.txt\nquit\n");
}

TEST_F(FtpScriptTest, UploadSendsNoSizeAndStoresTheBytes)
{
    ASSERT_TRUE(serve(R"("replies": {"user": ["331 p"], "pass": ["230 in"], "stor": ["150 send"]},
        "finish": ["226 stored"])"));
    const Outcome o = transfer("ftp://me:secret@127.0.0.1/up.bin;type=a", peer.port, true, "some\r\nbytes");
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.finishCode, 0);
    EXPECT_EQ(commandsWith("quit"), "user me\npass secret\npasv\ntype a\nstor /up.bin\nstored " +
                                        mvtest::hex("some\r\nbytes") + "\nquit\n");
}

TEST_F(FtpScriptTest, RepliesTheDialogueRefuses)
{
    struct Case {
        const char *name;
        std::string script;
        bool upload;
        int32_t startCode;
        int32_t number;           // -1: no number expected
        const char *stringArg;    // NULL: not checked
        const char *lastCommand;  // the last command the server received
    } cases[] = {
        {"uncoded middle line", R"("greeting": ["220-a", "middle", "220 b"])", false, ERR_FTPERROR, 1, nullptr, ""},
        {"greeting not 2xx", R"("greeting": ["421 busy"])", false, ERR_FTPERROR, 0, nullptr, ""},
        {"1xx greeting then 421", R"("greeting": ["120 soon", "421 no"])", false, ERR_FTPERROR, 0, nullptr, ""},
        {"closed after the greeting", R"("greeting": ["220 hi", "close"])", false, ERR_RECVCLOSED, -1, nullptr,
         ""},
        {"user refused", R"("replies": {"user": ["530 who"]})", false, ERR_FTPERROR, 0, nullptr, "user anonymous"},
        {"password refused", R"("replies": {"user": ["331 p"], "pass": ["530 no"]})", false, ERR_FTPAUTH, -1,
         nullptr, "pass"},
        {"password answered 332", R"("replies": {"user": ["331 p"], "pass": ["332 acct"]})", false, ERR_FTPERROR,
         0, nullptr, "pass"},
        {"pasv refused", R"("replies": {"user": ["230 in"], "pasv": ["502 no"]})", false, ERR_FTPERROR, 0, nullptr,
         "pasv"},
        {"pasv with five numbers", R"J("replies": {"user": ["230 in"], "pasv": ["227 ok (127,0,0,1,{p1})"]})J", false,
         ERR_FTPERROR, 2, nullptr, "pasv"},
        {"pasv with seven numbers",
         R"J("replies": {"user": ["230 in"], "pasv": ["227 ok ({h},{p1},{p2},9)"]})J", false, ERR_FTPERROR, 2,
         nullptr, "pasv"},
        {"pasv with no text", R"("replies": {"user": ["230 in"], "pasv": ["227"]})", false, ERR_FTPERROR, 2,
         nullptr, "pasv"},
        {"type answered 250", R"("replies": {"user": ["230 in"], "type": ["250 fine"]})", false, ERR_FTPERROR, 0,
         nullptr, "type i"},
        {"retr 550", R"("replies": {"user": ["230 in"], "retr": ["550 missing"]})", false, ERR_FILENOTFOUND, -1,
         "/no%20such", "retr /no such"},
        {"stor 550", R"("replies": {"user": ["230 in"], "stor": ["550 denied"]})", true, ERR_UPLOADFORBIDDEN, -1,
         "/no%20such", "stor /no such"},
        {"retr 450", R"("replies": {"user": ["230 in"], "retr": ["450 busy"]})", false, ERR_FTPERROR, 0, nullptr,
         "retr /no such"},
        {"1024-character reply", R"("replies": {"user": ["230 )" + std::string(1020, 'x') + R"("]})", false,
         ERR_MEM, -1, nullptr, "user anonymous"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir / "log").c_str());
        ASSERT_TRUE(serve(c.script));
        const Outcome o = transfer("ftp://127.0.0.1/no%20such", peer.port, c.upload);
        EXPECT_EQ(o.startCode, c.startCode);
        if (c.number >= 0) {
            EXPECT_EQ(o.number, c.number);
        }
        if (c.stringArg) {
            EXPECT_EQ(o.stringArg, c.stringArg);
        }
        release();
        // Nothing was sent after the reply that failed.
        std::string log = commands();
        if (!log.empty() && log.back() == '\n')
            log.pop_back();
        const size_t nl = log.rfind('\n');
        const std::string last = nl == std::string::npos ? log : log.substr(nl + 1);
        EXPECT_EQ(last.substr(0, std::strlen(c.lastCommand)), c.lastCommand) << log;
    }
}

TEST_F(FtpScriptTest, EscapedLineEndsNeverReachTheServer)
{
    // Unescaped, these would end the command and start another one on the control connection.
    const char *const urls[] = {
        "ftp://127.0.0.1/a%0d%0adele%20b",
        "ftp://127.0.0.1/a%0Adele%20b",
        "ftp://127.0.0.1/a%00b",
        "ftp://u%0d%0asite:p@127.0.0.1/f",
        "ftp://u:p%0aquit@127.0.0.1/f",
    };
    ASSERT_TRUE(serve(R"("replies": {"user": ["331 p"], "pass": ["230 in"]})"));
    for (const char *u : urls) {
        const Outcome o = transfer(u, peer.port, false);
        EXPECT_EQ(o.startCode, ERR_BADURL) << u;
    }
    release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(commands(), "");
}

TEST_F(FtpScriptTest, UserAcceptedAtOnceSendsNoPassword)
{
    ASSERT_TRUE(serve(R"("replies": {"user": ["230 welcome"], "retr": ["150 go"]}, "finish": ["226 ok"],
        "data": "00ff")"));
    const Outcome o = transfer("ftp://u:p@127.0.0.1/f", peer.port, false);
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.data, std::string("\0\xff", 2));
    EXPECT_EQ(commandsWith("quit"), "user u\npasv\ntype i\nsize /f\nretr /f\nquit\n");
}

TEST_F(FtpScriptTest, SizeFromTheOpeningReplyWhenTheServerHasNoSize)
{
    struct Case {
        const char *size;
        const char *retr;
        uint64_t total;
    } cases[] = {
        {"500 unknown command", "150 Opening data connection for f (1234 bytes).", 1234},
        {"550 no size here", "150 Opening data connection for f (1234 bytes).", 1234},
        {"213 99", "150 Opening data connection for f (1234 bytes).", 99},  // a known size is kept
        {"500 unknown command", "150 Opening data connection", 0},
        {"500 unknown command", "125 Transfer starting (1234 bytes)", 0},  // only a 150 is searched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retr);
        ASSERT_TRUE(serve(std::string(R"("replies": {"user": ["230 in"], "size": [")") + c.size +
                          R"("], "retr": [")" + c.retr + R"("]}, "finish": ["226 ok"], "data": "616263")"));
        const Outcome o = transfer("ftp://127.0.0.1/f", peer.port, false);
        ASSERT_EQ(o.startCode, 0);
        EXPECT_EQ(o.finishCode, 0);
        EXPECT_EQ(o.total, c.total);
        EXPECT_EQ(o.data, "abc");
    }
}

TEST_F(FtpScriptTest, RetrievalAnswered226ReadsNoFurtherReply)
{
    // The server answers 226 at once and says nothing more: a client waiting for another reply
    // would run into the time-out.
    ASSERT_TRUE(serve(R"("replies": {"user": ["230 in"], "retr": ["226 all sent"]}, "data": "7a")"));
    net_SetNetworkTimeout(5000);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = transfer("ftp://127.0.0.1/f", peer.port, false);
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.finishCode, 0);
    EXPECT_EQ(o.data, "z");
    EXPECT_LT(nettest::msSince(t0), 4000u);
    EXPECT_NE(commandsWith("quit").find("retr /f\nquit\n"), std::string::npos);
}

TEST_F(FtpScriptTest, ClosingReplyMustBe2xx)
{
    ASSERT_TRUE(serve(R"("replies": {"user": ["230 in"], "retr": ["150 go"]}, "finish": ["451 aborted"],
        "data": "7a")"));
    const Outcome o = transfer("ftp://127.0.0.1/f", peer.port, false);
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.finishCode, ERR_FTPERROR);
    EXPECT_EQ(o.number, 0);
    // No goodbye after a failed closing reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(commands().find("quit"), std::string::npos);
}

TEST_F(FtpScriptTest, QuitIsSentWithoutWaitingForItsReply)
{
    ASSERT_TRUE(serve(R"("replies": {"user": ["230 in"], "retr": ["150 go"]}, "finish": ["226 ok"],
        "data": "7a", "quit": "silent")"));
    net_SetNetworkTimeout(5000);
    // The server never answers the goodbye: waiting for it would take the whole time-out.
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = transfer("ftp://127.0.0.1/f", peer.port, false);
    EXPECT_LT(nettest::msSince(t0), 4000u);
    ASSERT_EQ(o.startCode, 0);
    EXPECT_EQ(o.finishCode, 0);
    EXPECT_NE(commandsWith("quit").find("\nquit\n"), std::string::npos);
}

TEST_F(FtpScriptTest, DataConnectionGoesToTheControlPeerWhateverPasvNames)
{
    // Nothing listens on 127.0.0.2: only the port of the reply may be used.
    ASSERT_TRUE(serve(R"J("replies": {"user": ["230 in"], "pasv": ["227 Entering Passive Mode (127,0,0,2,{p1},{p2})"],
        "retr": ["150 go"]}, "finish": ["226 ok"], "data": "6f6b")J"));
    const Outcome o = transfer("ftp://127.0.0.1/f", peer.port, false);
    ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
    EXPECT_EQ(o.data, "ok");
}

}  // namespace
