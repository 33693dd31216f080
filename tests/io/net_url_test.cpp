// Transfer URLs: escaping, normalising an escaped URL, and taking URLs apart (schemes, ports,
// proxies, FTP types, credentials), each against a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "io/net_transfer.h"
#include "vm/err/err.h"

namespace {

// Walks all 256 byte values instead of a sample, so a wrong bound at either end of a range shows
// up. The table then checks whole strings, and the last case how far the result can grow.
TEST(NetUrl, EscapesExactlyTheBytesThatNeedIt)
{
    // Every byte's verdict against the rule written out independently: the 12 characters by
    // their codes, the rest by range.
    const std::string twelve = "\"<>%\\^[]`+$,";
    for (int b = 0; b < 256; b++) {
        // The bytes 33 to 122 stay as they are unless they are among the twelve. So "!" (33) and
        // "z" (122) stay, while the space (32) and "{" (123) are escaped.
        const bool want = b < 33 || b > 122 || twelve.find(static_cast<char>(b)) != std::string::npos;
        // The verdict has to be exactly 1 or 0; another non-zero value would fail here.
        EXPECT_EQ(net_UrlCharNeedsEscape(static_cast<uint8_t>(b)), want ? 1u : 0u) << b;
    }
    // Both columns are std::string, not char pointers, so that the case starting with a zero byte
    // keeps its length of 4 and is compared in full.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a+b~c", "http://h/a%2bb%7ec"},
        {"http://h/p?x=1&y=2#f:/", "http://h/p?x=1&y=2#f:/"},
        {"\"<>%\\^[]`+$,", "%22%3c%3e%25%5c%5e%5b%5d%60%2b%24%2c"},
        {std::string("\x00\x7f\xff\x1f", 4), "%00%7f%ff%1f"},
        {"{|}", "%7b%7c%7d"},
        {"azAZ09-._!*'();@", "azAZ09-._!*'();@"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(net_EscapeUrl(c.in), c.out) << c.in;
    // Each escaped byte becomes three characters, "%" and two lower-case digits, so 100 spaces
    // give 300. The result must not be cut at the length of the input.
    const std::string worst(100, ' ');
    EXPECT_EQ(net_EscapeUrl(worst).size(), 300u);
}

// An escape is decoded when its byte could stand unescaped in a URL. Otherwise it stays as
// written, digit case included, so "%7E" and "%7e" both survive. A "%" with no hexadecimal digit
// after it fails the whole call, which is why "%%41" is refused although "%41" alone would decode.
TEST(NetUrl, NormalisesOnlyEscapesOfPlainBytes)
{
    struct Case {
        std::string in;
        int32_t code;
        std::string out;
    } cases[] = {
        {"http://h/%41%42c", 0, "http://h/ABc"},
        {"http://h/a%20b", 0, "http://h/a%20b"},
        {"http://h/%7E%7e", 0, "http://h/%7E%7e"},  // a tilde needs escaping: kept as written
        {"http://h/%2F", 0, "http://h//"},
        {"%4", 0, "%4"},          // one digit: byte 4, which needs escaping
        {"%6", 0, "%6"},
        {"%414", 0, "A4"},        // at most two digits
        {"%4g", 0, "%4g"},
        {"a b+", 0, "a b+"},      // bytes other than "%" are copied
        {"http://h/%zz", ERR_WRONGUSAGE, ""},
        {"http://h/%", ERR_WRONGUSAGE, ""},
        {"%%41", ERR_WRONGUSAGE, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(net_NormaliseUrl(c.in, &out), c.code) << c.in;
        // The output is compared on success alone; what a refused URL leaves in it is not laid
        // down here.
        if (c.code == 0) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

// One row: the three inputs of net_ParseUrl, then the fields expected in the ParsedUrl. With a
// proxy, host, port, path and credentials describe the proxy, and the target column holds what was
// asked for.
struct ParseCase {
    const char *url;
    const char *proxy;
    // With 1, https, ftps and unknown schemes are accepted, as is FTP through a proxy. With 0 the
    // same URLs are refused, as the next test shows.
    uint32_t adapter;
    int32_t kind;
    uint32_t secure;
    int32_t port;
    const char *host;
    // A URL without a path gets "/". A ";type=" ending is taken off for FTP, while HTTP keeps it
    // as part of the path.
    const char *path;
    const char *user;
    const char *password;
    int32_t type;
    // Host and port as written in the requested URL, such as "t.test:81"; empty when no proxy is
    // used.
    const char *target;
};

// Three kinds of refusal: a scheme that needs an adapter, a malformed port, host, type or
// credentials, and a proxy that does not fit. A port has to begin with a digit, so "x80" fails
// here while "80x" is read as 80 in the next test. Credentials need both a user and a password
// that are not empty.
TEST(NetUrl, RefusesUrlsThatCannotBeServed)
{
    struct Case {
        const char *url;
        const char *proxy;
        uint32_t adapter;
        int32_t code;
    } cases[] = {
        {"https://h/s", "", 0, ERR_UNKPROTOCOL},
        {"ftps://h/s", "", 0, ERR_UNKPROTOCOL},
        {"gopher://h/s", "", 0, ERR_UNKPROTOCOL},
        {"h/s", "", 0, ERR_UNKPROTOCOL},
        {"http://h:x80/p", "", 0, ERR_BADURL},
        {"http://h:/p", "", 0, ERR_BADURL},
        {"http://[::1]/p", "", 0, ERR_BADURL},
        {"http://[::1]:80/p", "", 0, ERR_BADURL},
        {"ftp://h/f.txt;type=x", "", 0, ERR_BADURL},
        {"ftp://u@h/f", "", 0, ERR_BADURL},
        {"ftp://u:@h/f", "", 0, ERR_BADURL},
        {"ftp://:p@h/f", "", 0, ERR_BADURL},
        {"ftp://u@h:21/f", "", 0, ERR_BADURL},  // the first ":" comes after the "@"
        {"ftp://t/p", "http://proxy", 0, ERR_WRONGUSAGE},
        {"http://t/p", "socks://proxy", 0, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        // A new object for each row, so nothing from an earlier parse can reach the next one.
        ParsedUrl u;
        EXPECT_EQ(net_ParseUrl(c.url, c.proxy, c.adapter, FTPBINARY, &u), c.code) << c.url << " " << c.proxy;
    }
}

TEST(NetUrl, TakesUrlsApart)
{
    const ParseCase cases[] = {
        // schemes in any case, their ports, no path
        {"http://example.test", "", 0, TRANSFER_HTTP, 0, 80, "example.test", "/", "", "", 'i', ""},
        {"HtTp://h/x", "", 0, TRANSFER_HTTP, 0, 80, "h", "/x", "", "", 'i', ""},
        {"FTP://h", "", 0, TRANSFER_FTP, 0, 21, "h", "/", "", "", 'i', ""},
        {"https://h/s", "", 1, TRANSFER_HTTP, 1, 443, "h", "/s", "", "", 'i', ""},
        {"ftps://h/s", "", 1, TRANSFER_FTP, 1, 21, "h", "/s", "", "", 'i', ""},
        // another scheme with a plug-in: the whole URL follows, no port is read
        {"gopher://h:70/s", "", 1, TRANSFER_ADAPTER, 0, 0, "gopher:", "//h:70/s", "", "", 'i', ""},
        // ports
        {"http://h:8080/p", "", 0, TRANSFER_HTTP, 0, 8080, "h", "/p", "", "", 'i', ""},
        {"ftp://h:2121", "", 0, TRANSFER_FTP, 0, 2121, "h", "/", "", "", 'i', ""},
        {"http://h:80x/p", "", 0, TRANSFER_HTTP, 0, 80, "h", "/p", "", "", 'i', ""},
        // FTP types
        {"ftp://h/f.txt;type=a", "", 0, TRANSFER_FTP, 0, 21, "h", "/f.txt", "", "", 'a', ""},
        {"ftp://h/f.txt;type=I", "", 0, TRANSFER_FTP, 0, 21, "h", "/f.txt", "", "", 'i', ""},
        {"ftp://h/;type=a", "", 0, TRANSFER_FTP, 0, 21, "h", "/", "", "", 'a', ""},
        {"ftp://h;type=a", "", 0, TRANSFER_FTP, 0, 21, "h;type=a", "/", "", "", 'i', ""},  // too short a path
        {"http://h/f;type=x", "", 0, TRANSFER_HTTP, 0, 80, "h", "/f;type=x", "", "", 'i', ""},
        // credentials: the last "@" ends them, the first ":" splits them
        {"ftp://u:p@h:99/f", "", 0, TRANSFER_FTP, 0, 99, "h", "/f", "u", "p", 'i', ""},
        {"ftp://u:p:q@r@h/f", "", 0, TRANSFER_FTP, 0, 21, "h", "/f", "u", "p:q@r", 'i', ""},
        {"ftp://h/a@b:c", "", 0, TRANSFER_FTP, 0, 21, "h", "/a@b:c", "", "", 'i', ""},  // "@" in the path
        // proxies
        {"http://t.test:81/p?q", "http://u:w@proxy:3128", 0, TRANSFER_HTTP, 0, 3128, "proxy", "/", "u", "w", 'i',
         "t.test:81"},
        {"http://t.test/p", "HTTP://proxy/", 0, TRANSFER_HTTP, 0, 80, "proxy", "/", "", "", 'i', "t.test"},
        {"ftp://t/p", "http://proxy", 1, TRANSFER_FTP, 0, 21, "proxy", "/", "", "", 'i', "t"},
    };
    for (const ParseCase &c : cases) {
        ParsedUrl u;
        // Stops the test at the first URL that is refused, since the fields compared below have no
        // meaning then.
        ASSERT_EQ(net_ParseUrl(c.url, c.proxy, c.adapter, FTPBINARY, &u), 0) << c.url;
        EXPECT_EQ(u.kind, c.kind) << c.url;
        EXPECT_EQ(u.secure, c.secure) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
        EXPECT_EQ(u.user, c.user) << c.url;
        EXPECT_EQ(u.password, c.password) << c.url;
        // The flag has no column of its own: a row with a user name expects 1, a row without one
        // expects 0.
        EXPECT_EQ(u.hasCredentials, *c.user ? 1u : 0u) << c.url;
        EXPECT_EQ(u.transferType, c.type) << c.url;
        EXPECT_EQ(u.targetAuthority, c.target) << c.url;
        // The URL is kept as it was given, even where a proxy has replaced the host, port and
        // path.
        EXPECT_EQ(u.url, c.url);
    }
}

TEST(NetUrl, SchemeLengthsAndTheTypeGivenByTheTransfer)
{
    ParsedUrl u;
    ASSERT_EQ(net_ParseUrl("http://h/", "", 0, FTPBINARY, &u), 0);
    EXPECT_EQ(u.schemeLength, 7);
    ASSERT_EQ(net_ParseUrl("https://h/", "", 1, FTPBINARY, &u), 0);
    EXPECT_EQ(u.schemeLength, 8);
    // The transfer's own type holds unless the URL names one.
    ASSERT_EQ(net_ParseUrl("ftp://h/f", "", 0, FTPASCII, &u), 0);
    EXPECT_EQ(u.transferType, 'a');
    ASSERT_EQ(net_ParseUrl("ftp://h/f;type=i", "", 0, FTPASCII, &u), 0);
    EXPECT_EQ(u.transferType, 'i');
}

// Both parts are longer than the limit, 300 and 400 characters, and each is cut by itself. The
// host must still be "h", so the cut may not move the place where the parser goes on reading.
TEST(NetUrl, CredentialsAreCutTo255Characters)
{
    const std::string user(300, 'u'), password(400, 'p');
    ParsedUrl u;
    ASSERT_EQ(net_ParseUrl("ftp://" + user + ":" + password + "@h/f", "", 0, FTPBINARY, &u), 0);
    EXPECT_EQ(u.user, std::string(255, 'u'));
    EXPECT_EQ(u.password, std::string(255, 'p'));
    EXPECT_EQ(u.host, "h");
}

TEST(NetUrl, SecureUrlsReachAdaptersAsHostText)
{
    struct Case {
        const char *url;
        const char *host;
    } cases[] = {
        {"https://h.test:8443/x", "https://h.test/"},
        {"ftps://h.test/x", "ftps://h.test/"},
        {"http://h.test:8080/x", "h.test"},
        {"ftp://h.test/x", "h.test"},
    };
    for (const Case &c : cases) {
        ParsedUrl u;
        ASSERT_EQ(net_ParseUrl(c.url, "", 1, FTPBINARY, &u), 0) << c.url;
        EXPECT_EQ(net_UrlConnectHost(u), c.host) << c.url;
    }
}

TEST(NetUrl, EscapedPathsAndCredentialsComeBackUnescaped)
{
    // What a script wrote survives escaping, parsing and unescaping unchanged.
    struct Case {
        // The user names hold no ":", because escaping leaves that character alone and the parser
        // splits at the first one.
        const char *user, *password, *path;
    } cases[] = {
        {"me", "p+ss$", "/my file"},
        {"a b", "%2b,", "/100% [sure]^`\"<>"},
        {"\xc3\xa9t\xc3\xa9", "x\x01y", "/~home/\xff"},
    };
    for (const Case &c : cases) {
        // The whole URL is escaped in one go, which works because ":", "/" and "@" are left alone.
        // The password "%2b," becomes "%252b%2c" and must come back as "%2b,"; unescaping it twice
        // would give "+,".
        const std::string url = net_EscapeUrl(std::string("ftp://") + c.user + ":" + c.password + "@h" + c.path);
        ParsedUrl u;
        ASSERT_EQ(net_ParseUrl(url, "", 0, FTPBINARY, &u), 0) << url;
        EXPECT_EQ(net_UnescapeUrlText(u.user), c.user);
        EXPECT_EQ(net_UnescapeUrlText(u.password), c.password);
        EXPECT_EQ(net_UnescapeUrlText(u.path), c.path);
    }
    // Escapes that are not two hexadecimal digits stay as they are.
    EXPECT_EQ(net_UnescapeUrlText("%4%zz%%41%4"), "%4%zz%A%4");
}

}  // namespace
