// Transfer URLs: escaping a script's URL (or normalising one it escaped itself) and taking the
// result apart into what the HTTP and FTP clients and the network adapters need.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "io/net_transfer.h"
#include "vm/err/err.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns 0 to 15, or -1 for a character that is no hex digit; 'F' gives 70 - 65 + 10 = 15.
int hexValue(uint8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test comes first because a string_view need not end in a zero byte, and strncasecmp
    // could read past a shorter text.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

struct Scheme {
    // Includes the "://", so its length is also the offset at which the authority starts.
    std::string_view prefix;
    int32_t kind;
    uint32_t secure;
    int32_t port;
};

constexpr Scheme kSchemes[] = {
    {"http://", TRANSFER_HTTP, 0, 80},
    {"https://", TRANSFER_HTTP, 1, 443},
    {"ftp://", TRANSFER_FTP, 0, 21},
    {"ftps://", TRANSFER_FTP, 1, 21},
};

// Longer user names and passwords are shortened without an error.
std::string cut(std::string_view text)
{
    return std::string(text.substr(0, URL_CREDENTIAL_MAX));
}

}  // namespace

uint32_t net_UrlCharNeedsEscape(uint8_t byte)
{
    // Covers control bytes, the space (32) and everything above 'z' (122), which includes '~' and
    // the bytes of UTF-8 sequences.
    if (byte < 33 || byte > 122)
        return 1;
    // A zero byte would match the terminator of this string, but the range test has already caught
    // it.
    return std::strchr("\"<>%\\^[]`+$,", byte) ? 1 : 0;
}

// Turns "a b" into "a%20b". The percent sign is escaped as well, so a second pass would turn "%20"
// into "%2520"; text with escapes of its own goes through net_NormaliseUrl.
std::string net_EscapeUrl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the unsigned cast, bytes from 128 up could be negative and index outside kHex.
        const auto ch = static_cast<uint8_t>(c);
        if (net_UrlCharNeedsEscape(ch)) {
            out.push_back('%');
            out.push_back(kHex[ch >> 4]);
            out.push_back(kHex[ch & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Decodes the escapes that were not needed and keeps the others as written: "%41" becomes "A",
// while "%20" stays. On an error, out holds the part done so far.
int32_t net_NormaliseUrl(std::string_view text, std::string *out)
{
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out->push_back(text[i++]);
            continue;
        }
        size_t digits = 0;
        int value = 0;
        // Takes one or two digits and stops at the end of the text. A single digit gives a value
        // below 16, which needs escaping, so "%4" is copied unchanged.
        while (digits < 2 && i + 1 + digits < text.size()) {
            const int v = hexValue(static_cast<uint8_t>(text[i + 1 + digits]));
            if (v < 0)
                break;
            value = value * 16 + v;
            digits++;
        }
        // A percent sign without a hex digit after it is an error here, whereas
        // net_UnescapeUrlText keeps it.
        if (digits == 0)
            return ERR_WRONGUSAGE;
        if (net_UrlCharNeedsEscape(static_cast<uint8_t>(value)))
            out->append(text.substr(i, 1 + digits));
        else
            out->push_back(static_cast<char>(value));
        i += 1 + digits;
    }
    return 0;
}

int32_t net_ParseUrl(std::string_view url, std::string_view proxy, uint32_t adapterNamed, int32_t ftpType,
                     ParsedUrl *out)
{
    *out = ParsedUrl{};
    out->url = std::string(url);
    out->transferType = ftpType;

    std::string_view rest;
    const Scheme *scheme = nullptr;
    for (const Scheme &s : kSchemes) {
        if (startsWithNoCase(url, s.prefix)) {
            scheme = &s;
            break;
        }
    }
    if (scheme) {
        out->kind = scheme->kind;
        out->secure = scheme->secure;
        out->port = scheme->port;
        out->schemeLength = static_cast<int32_t>(scheme->prefix.size());
        rest = url.substr(scheme->prefix.size());
    } else if (adapterNamed) {
        // Without a known scheme the whole text goes to the named adapter, and schemeLength keeps
        // its initial value.
        out->kind = TRANSFER_ADAPTER;
        rest = url;
    } else {
        return ERR_UNKPROTOCOL;
    }
    // The built-in clients speak no TLS.
    if (out->secure && !adapterNamed)
        return ERR_UNKPROTOCOL;

    if (!proxy.empty()) {
        // The built-in clients use a proxy just for plain HTTP, and the proxy itself must be given
        // as an http URL.
        if (!adapterNamed && (out->kind != TRANSFER_HTTP || !startsWithNoCase(proxy, "http://")))
            return ERR_WRONGUSAGE;
        // From here on host, port, path and credentials are read from the proxy. The real target
        // survives in url and targetAuthority.
        out->targetAuthority = std::string(rest.substr(0, rest.find('/')));
        rest = proxy.substr(proxy.size() < 7 ? proxy.size() : 7);
    }

    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A URL without a path asks for the root, so path is not empty.
    out->path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));

    if (out->kind == TRANSFER_FTP) {
        std::string &p = out->path;
        // The suffix has seven characters, and eight are required because the path starts with a
        // slash. "/f;type=A" sets transferType to 'a' and leaves "/f"; a letter other than i or a
        // is an error.
        if (p.size() >= 8 && p.compare(p.size() - 7, 6, ";type=") == 0) {
            const char t = static_cast<char>(std::tolower(static_cast<uint8_t>(p.back())));
            if (t != 'i' && t != 'a')
                return ERR_BADURL;
            out->transferType = t;
            p.resize(p.size() - 7);
        }
    }

    // The last '@' ends the credentials, so a password may contain one: "u:p@q@h" gives user "u",
    // password "p@q" and host "h".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const size_t colon = authority.find(':');
        // Refuses a missing colon, an empty user, a colon that belongs to the port, as in
        // "u@h:80", and an empty password.
        if (colon == std::string_view::npos || colon == 0 || colon > at || authority[colon + 1] == '@')
            return ERR_BADURL;
        out->user = cut(authority.substr(0, colon));
        out->password = cut(authority.substr(colon + 1, at - colon - 1));
        out->hasCredentials = 1;
        authority = authority.substr(at + 1);
    }

    // For an adapter URL the host keeps its colon and whatever follows, for the adapter to
    // interpret.
    if (out->kind != TRANSFER_ADAPTER) {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            // A colon must be followed by at least one digit; the scheme's default port applies
            // only when there is no colon.
            if (colon + 1 >= authority.size() || authority[colon + 1] < '0' || authority[colon + 1] > '9')
                return ERR_BADURL;
            // Digits past what a port can be saturate; the connect then refuses the number.
            int64_t port = 0;
            for (size_t i = colon + 1; i < authority.size() && authority[i] >= '0' && authority[i] <= '9'; i++)
                port = port < INT32_MAX / 10 ? port * 10 + (authority[i] - '0') : INT32_MAX;
            out->port = static_cast<int32_t>(port);
            authority = authority.substr(0, colon);
        }
    }
    out->host = std::string(authority);
    return 0;
}

// Unlike net_NormaliseUrl it cannot fail: an incomplete escape is copied literally, so "%41%4"
// gives "A%4". A plus sign stays a plus sign.
std::string net_UnescapeUrlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(static_cast<uint8_t>(text[i + 1])) >= 0 &&
            hexValue(static_cast<uint8_t>(text[i + 2])) >= 0) {
            out.push_back(static_cast<char>(hexValue(static_cast<uint8_t>(text[i + 1])) * 16 +
                                            hexValue(static_cast<uint8_t>(text[i + 2]))));
            // The loop adds the third step, past the percent sign.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string net_UrlConnectHost(const ParsedUrl &url)
{
    if (!url.secure)
        return url.host;
    return (url.kind == TRANSFER_FTP ? "ftps://" : "https://") + url.host + "/";
}
