// libFuzzer target over transfer URLs: the input's first byte picks the options (encoded, a
// plug-in adapter named, the FTP type, a proxy taken from after the first NUL), the rest is the
// URL. Escaping must stay within three times the input and leave only its own escapes; an
// escaped URL must normalise to itself and unescape to the input; every parsed field must stay
// within its bound and come from the text it was cut from.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "io/net_transfer.h"
#include "vm/err/err.h"

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

void checkParsed(const ParsedUrl &u, const std::string &url, const std::string &proxy)
{
    Check(u.kind == TRANSFER_HTTP || u.kind == TRANSFER_FTP || u.kind == TRANSFER_ADAPTER);
    Check(u.user.size() <= URL_CREDENTIAL_MAX && u.password.size() <= URL_CREDENTIAL_MAX);
    Check(u.hasCredentials || (u.user.empty() && u.password.empty()));
    Check(!u.hasCredentials || !u.user.empty());
    Check(!u.path.empty() && u.path[0] == '/');
    Check(u.port >= 0);
    Check(u.transferType == FTPBINARY || u.transferType == FTPASCII);
    Check(u.url == url);
    const std::string &source = proxy.empty() ? url : proxy;
    Check(u.host.size() <= source.size() && u.path.size() <= source.size() + 1);
    Check(source.find(u.host) != std::string::npos);
    Check(u.targetAuthority.size() <= url.size());
    Check(!u.secure || u.kind != TRANSFER_ADAPTER);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1), proxy;
    if (flags & 8) {
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            proxy = text.substr(nul + 1);
            text.resize(nul);
        }
    }
    const uint32_t adapterNamed = (flags & 2) ? 1 : 0;
    const int32_t type = (flags & 4) ? FTPASCII : FTPBINARY;

    const std::string escaped = net_EscapeUrl(text);
    Check(escaped.size() <= 3 * text.size());
    for (size_t i = 0; i < escaped.size(); i++) {
        const uint8_t ch = static_cast<uint8_t>(escaped[i]);
        if (ch == '%') {
            Check(i + 2 < escaped.size() && isHex(escaped[i + 1]) && isHex(escaped[i + 2]));
            i += 2;
        } else {
            Check(!net_UrlCharNeedsEscape(ch));
        }
    }
    Check(net_UnescapeUrlText(escaped) == text);
    std::string again;
    Check(net_NormaliseUrl(escaped, &again) == 0 && again == escaped);

    std::string url;
    if (flags & 1) {
        const int32_t rc = net_NormaliseUrl(text, &url);
        Check(rc == 0 || rc == ERR_WRONGUSAGE);
        if (rc)
            return 0;
        Check(url.size() <= text.size());
    } else {
        url = escaped;
    }
    Check(net_UnescapeUrlText(url).size() <= url.size());

    ParsedUrl u;
    const int32_t rc = net_ParseUrl(url, proxy, adapterNamed, type, &u);
    Check(rc == 0 || rc == ERR_UNKPROTOCOL || rc == ERR_BADURL || rc == ERR_WRONGUSAGE);
    if (rc == 0) {
        checkParsed(u, url, proxy);
        const std::string host = net_UrlConnectHost(u);
        Check(host.size() <= u.host.size() + 9);
    }
    return 0;
}
