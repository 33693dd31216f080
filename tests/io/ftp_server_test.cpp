// The FTP client against real servers on loopback: vsftpd (anonymous and a local user, its
// transfer log) and pyftpdlib (anonymous with write access, and a subclass that logs every
// command and can drop the size command or announce sizes in its 150 reply). Retrieved bytes are
// compared with the server's file and with curl's download, stored bytes with sha1sum.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "ftp_fixture.h"
#include "support/test_support.h"

using namespace ftptest;

namespace {

std::string readAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::string s(n, 0);
    for (char &c : s)
        c = static_cast<char>(g());
    return s;
}

// Text with bare line feeds, which an ASCII transfer turns into CR LF on the wire.
std::string textLines(size_t lines)
{
    std::string s;
    for (size_t i = 0; i < lines; i++)
        s += "line " + std::to_string(i) + " of the text\n";
    return s;
}

// Equal byte strings, or where they part (large transfers make plain comparisons unreadable).
testing::AssertionResult same(const std::string &got, const std::string &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    return testing::AssertionFailure() << got.size() << " bytes against " << want.size() << ", first difference at "
                                       << at;
}

std::string sha1(const std::string &file)
{
    return mvtest::run("sha1sum '" + file + "' | cut -d' ' -f1");
}

std::string sha1Of(const std::string &bytes, const std::string &scratch)
{
    mvtest::writeFile(scratch, bytes);
    return sha1(scratch);
}

std::string curl(const std::string &url)
{
    return mvtest::run("curl -s --max-time 20 '" + url + "'");
}

// The log once it holds the text (servers write their logs while the client goes on).
std::string logWith(const std::string &file, const std::string &text)
{
    for (int i = 0; i < 300; i++) {
        const std::string log = readAll(file);
        if (log.find(text) != std::string::npos)
            return log;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readAll(file);
}

const char kUser[] = "mvftptest";
const char kPassword[] = "p+ss$";
const char kPasswordEscaped[] = "p%2bss%24";

class PyftpdlibTest : public FtpTest {
protected:
    mvtest::TempDir dir;
    mvtest::Peer server;
    std::string root, logFile;

    void SetUp() override
    {
        FtpTest::SetUp();
        root = dir / "root";
        logFile = dir / "commands.log";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    }
    // The command-line server (anonymous, writable) or the logging subclass with its flags.
    void start(std::vector<std::string> flags, bool subclass)
    {
        std::vector<std::string> argv;
        if (subclass) {
            argv = {"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/ftp_pyftpd.py", root, logFile};
            argv.insert(argv.end(), flags.begin(), flags.end());
        } else {
            argv = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w", "-d", root};
        }
        ASSERT_TRUE(server.start(argv)) << "pyftpdlib did not start";
    }
    std::string url(const std::string &path, const std::string &credentials = "") const
    {
        return "ftp://" + credentials + "127.0.0.1:" + std::to_string(server.port) + path;
    }
};

TEST_F(PyftpdlibTest, AnonymousDownloadsEqualTheFileAndCurl)
{
    struct Case {
        std::string name;
        std::string bytes;
        int32_t type;
    } cases[] = {
        {"empty.bin", "", FTPBINARY},
        {"small.bin", randomBytes(1000, 1), FTPBINARY},
        {"large.bin", randomBytes(700000, 2), FTPBINARY},
        {"crlf.bin", "a\r\nb\rc\n\0d", FTPBINARY},
        {"text.txt", textLines(2000), FTPASCII},
    };
    start({}, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::writeFile(root + "/" + c.name, c.bytes);
        const std::string u = url("/" + c.name) + (c.type == FTPASCII ? ";type=a" : "");
        const Outcome o = transfer(u, server.port, false);
        ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
        EXPECT_EQ(o.finishCode, 0);
        // From the size command, which pyftpdlib refuses in ASCII mode.
        EXPECT_EQ(o.total, c.type == FTPBINARY ? c.bytes.size() : 0u);
        if (c.type == FTPBINARY) {
            EXPECT_TRUE(same(o.data, c.bytes));
            EXPECT_TRUE(same(o.data, curl(url("/" + c.name))));
        } else {
            // ASCII mode: pyftpdlib sends CR LF line ends (curl would take them out again).
            std::string crlf;
            for (char ch : c.bytes) {
                if (ch == '\n')
                    crlf += '\r';
                crlf += ch;
            }
            EXPECT_TRUE(same(o.data, crlf));
        }
    }
}

TEST_F(PyftpdlibTest, AnonymousUploadsLandExactly)
{
    start({}, false);
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"up1.bin", randomBytes(1, 3)},
        {"up2.bin", randomBytes(300000, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = transfer(url("/" + c.name), server.port, true, c.bytes);
        ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
        EXPECT_EQ(o.finishCode, 0);
        release();
        EXPECT_EQ(sha1(root + "/" + c.name), sha1Of(c.bytes, dir / "expected"));
    }
}

TEST_F(PyftpdlibTest, UserLoginWithUnescapedNamesAndPassword)
{
    start({}, true);
    const std::string bytes = randomBytes(5000, 5);
    mvtest::writeFile(root + "/my file", bytes);
    // The script's URL is escaped before it is parsed: the server must still see "my file" and
    // "p+ss$", not their escapes (the log keeps the command lines as they came, lower case).
    const std::string u = net_EscapeUrl("ftp://tester:p+ss$@127.0.0.1:" + std::to_string(server.port) + "/my file");
    const Outcome o = transfer(u, server.port, false);
    ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
    EXPECT_TRUE(same(o.data, bytes));
    const std::string log = logWith(logFile, "quit");
    EXPECT_NE(log.find("user tester\npass p+ss$\n"), std::string::npos) << log;
    EXPECT_NE(log.find("size /my file\nretr /my file\n"), std::string::npos) << log;
    EXPECT_NE(log.find("type i\n"), std::string::npos) << log;

    // The same user stores a file under a name with a space.
    const std::string up = randomBytes(20000, 6);
    const Outcome s = transfer(
        net_EscapeUrl("ftp://tester:p+ss$@127.0.0.1:" + std::to_string(server.port) + "/new file.bin"),
        server.port, true, up);
    ASSERT_EQ(s.startCode, 0) << err_Words().stringArg;
    EXPECT_EQ(s.finishCode, 0);
    release();
    EXPECT_EQ(sha1(root + "/new file.bin"), sha1Of(up, dir / "expected"));
}

TEST_F(PyftpdlibTest, WrongPasswordIsRefusedAndMissingFilesNamed)
{
    start({}, true);
    const Outcome bad = transfer(url("/x", "tester:wrong@"), server.port, false);
    EXPECT_EQ(bad.startCode, ERR_FTPAUTH);
    const Outcome missing = transfer(url("/not%20here.bin"), server.port, false);
    EXPECT_EQ(missing.startCode, ERR_FILENOTFOUND);
    EXPECT_EQ(missing.stringArg, "/not%20here.bin");
}

TEST_F(PyftpdlibTest, WithoutSizeTheOpeningReplyGivesTheTotal)
{
    start({"--no-size", "--bytes-150"}, true);
    const std::string bytes = randomBytes(1234, 7);
    mvtest::writeFile(root + "/f.bin", bytes);
    const Outcome o = transfer(url("/f.bin"), server.port, false);
    ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
    EXPECT_EQ(o.total, 1234u);
    EXPECT_TRUE(same(o.data, bytes));
    EXPECT_NE(logWith(logFile, "quit").find("size /f.bin\nretr /f.bin\n"), std::string::npos);
}

// vsftpd on a kernel-chosen port, its passive ports in a range, with an anonymous root, a writable
// folder for the local test user, the transfer log and the protocol log.
class VsftpdTest : public FtpTest {
protected:
    mvtest::TempDir dir;
    mvtest::Peer server;
    std::string anon, home, xferlog, protocolLog;

    // The local user vsftpd logs in through the system's password check; made once per machine.
    static bool haveTestUser()
    {
        if (mvtest::run(std::string("id -u ") + kUser + " 2>/dev/null").empty()) {
            if (geteuid() != 0)
                return false;
            for (int i = 0; i < 20; i++) {
                int status = 0;
                mvtest::run(std::string("useradd -M -N -d /nonexistent -s /bin/sh ") + kUser + " 2>/dev/null &&" +
                                " echo '" + kUser + ":" + kPassword + "' | chpasswd",
                            &status);
                if (!mvtest::run(std::string("id -u ") + kUser + " 2>/dev/null").empty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return !mvtest::run(std::string("id -u ") + kUser + " 2>/dev/null").empty();
    }

    void SetUp() override
    {
        FtpTest::SetUp();
        if (access("/usr/sbin/vsftpd", X_OK) != 0 || geteuid() != 0)
            GTEST_SKIP() << "vsftpd needs to be installed and started as root";
        anon = dir / "anon";
        home = dir / "home";
        xferlog = dir / "xferlog";
        protocolLog = dir / "vsftpd.log";
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(anon.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
        ASSERT_EQ(chmod(home.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
        std::mt19937 g(static_cast<uint32_t>(getpid()));
        const int low = 30000 + static_cast<int>(g() % 20000);
        const std::string conf = dir / "vsftpd.conf";
        mvtest::writeFile(conf, "listen=YES\nlisten_address=127.0.0.1\nlisten_port=0\nbackground=NO\n"
                                "anonymous_enable=YES\nanon_root=" + anon + "\n"
                                "local_enable=YES\nwrite_enable=YES\nlocal_root=" + home + "\n"
                                "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" + std::to_string(low) +
                                "\npasv_max_port=" + std::to_string(low + 200) + "\n"
                                "xferlog_enable=YES\nxferlog_std_format=YES\nxferlog_file=" + xferlog + "\n"
                                "dual_log_enable=YES\nvsftpd_log_file=" + protocolLog + "\nlog_ftp_protocol=YES\n"
                                "secure_chroot_dir=" + (dir / "empty") + "\npam_service_name=vsftpd\n"
                                "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n");
        ASSERT_TRUE(server.start({"/usr/sbin/vsftpd", conf})) << "vsftpd did not start";
    }
    std::string url(const std::string &path, const std::string &credentials = "") const
    {
        return "ftp://" + credentials + "127.0.0.1:" + std::to_string(server.port) + path;
    }
};

TEST_F(VsftpdTest, AnonymousDownloadsInBothTypesWithTheirSizes)
{
    const std::string binary = randomBytes(123457, 8), text = textLines(500);
    mvtest::writeFile(anon + "/b.bin", binary);
    mvtest::writeFile(anon + "/t.txt", text);
    chmod((anon + "/b.bin").c_str(), 0644);
    chmod((anon + "/t.txt").c_str(), 0644);

    const Outcome b = transfer(url("/b.bin"), server.port, false);
    ASSERT_EQ(b.startCode, 0) << err_Words().stringArg;
    EXPECT_EQ(b.finishCode, 0);
    EXPECT_EQ(b.total, binary.size());
    EXPECT_TRUE(same(b.data, binary));
    EXPECT_TRUE(same(b.data, curl(url("/b.bin"))));

    // vsftpd sends ASCII files as they are stored (it does not rewrite line ends by default).
    const Outcome a = transfer(url("/t.txt;type=a"), server.port, false);
    ASSERT_EQ(a.startCode, 0) << err_Words().stringArg;
    EXPECT_TRUE(same(a.data, text));
    EXPECT_TRUE(same(a.data, curl(url("/t.txt;type=a"))));

    // The transfer log: size, name, type (b binary, a ASCII), direction out, anonymous.
    const std::string log = logWith(xferlog, "/t.txt a");
    EXPECT_NE(log.find(" " + std::to_string(binary.size()) + " /b.bin b _ o a "), std::string::npos) << log;
    EXPECT_NE(log.find(" " + std::to_string(text.size()) + " /t.txt a _ o a "), std::string::npos) << log;
    // The greeting passed, the anonymous password was the setting (vsftpd logs it in the user
    // field), and the goodbye arrived.
    EXPECT_NE(log.find(std::string(" /b.bin b _ o a ") + ftp_GetAnonymousPassword() + " ftp "), std::string::npos)
        << log;
    const std::string protocol = logWith(protocolLog, "\"QUIT\"");
    EXPECT_NE(protocol.find("\"TYPE A\""), std::string::npos);
    EXPECT_NE(protocol.find("\"SIZE /b.bin\""), std::string::npos);
    EXPECT_NE(protocol.find("\"QUIT\""), std::string::npos);
}

TEST_F(VsftpdTest, LocalUserStoresUnderAnUnescapedName)
{
    if (!haveTestUser())
        GTEST_SKIP() << "no local test user";
    const std::string bytes = randomBytes(250001, 9);
    const std::string u = net_EscapeUrl(std::string("ftp://") + kUser + ":" + kPassword + "@127.0.0.1:" +
                                        std::to_string(server.port) + home + "/my file");
    ASSERT_NE(u.find(kPasswordEscaped), std::string::npos);
    const Outcome o = transfer(u, server.port, true, bytes);
    ASSERT_EQ(o.startCode, 0) << err_Words().stringArg;
    EXPECT_EQ(o.finishCode, 0);
    release();
    EXPECT_EQ(sha1(home + "/my file"), sha1Of(bytes, dir / "expected"));
    const std::string log = logWith(xferlog, "my");
    EXPECT_NE(log.find(" " + std::to_string(bytes.size()) + " " + home + "/my"), std::string::npos) << log;
    EXPECT_NE(log.find(" b _ i r " + std::string(kUser) + " "), std::string::npos) << log;
    const std::string protocol = logWith(protocolLog, "\"QUIT\"");
    EXPECT_NE(protocol.find("\"STOR " + home + "/my file\""), std::string::npos) << protocol;
    EXPECT_EQ(protocol.find("SIZE"), std::string::npos);  // no size command for uploads
    EXPECT_NE(protocol.find("OK LOGIN"), std::string::npos);

    // A wrong password is refused with 530.
    const Outcome bad = transfer(url("/x", std::string(kUser) + ":wrong@"), server.port, false);
    EXPECT_EQ(bad.startCode, ERR_FTPAUTH);
}

TEST_F(VsftpdTest, RefusedUploadAndMissingDownload)
{
    // Anonymous may not write: vsftpd answers stor with 550.
    const Outcome up = transfer(url("/new.bin"), server.port, true, "data");
    EXPECT_EQ(up.startCode, ERR_UPLOADFORBIDDEN);
    EXPECT_EQ(up.stringArg, "/new.bin");
    const Outcome down = transfer(url("/missing.bin"), server.port, false);
    EXPECT_EQ(down.startCode, ERR_FILENOTFOUND);
    EXPECT_EQ(down.stringArg, "/missing.bin");
}

}  // namespace
