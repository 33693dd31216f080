// libFuzzer target over where a redirect leads: the input is the current URL, a NUL and the
// location. A location with "://" is taken whole; one starting with "/" keeps the current URL's
// scheme, host and port; any other is resolved against the current URL, and what it gives keeps
// that origin and has no "." or ".." segment left in its path.
#include <stdint.h>

#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "io/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const size_t nul = in.find('\0');
    const std::string_view current = in.substr(0, nul);
    const std::string_view location = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    const std::string next = http_RedirectUrl(current, location);

    if (location.find("://") != std::string_view::npos) {
        Check(next == location);
        return 0;
    }
    const size_t scheme = current.find("://");
    const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::string_view origin = current.substr(0, current.find('/', authority));
    Check(next.compare(0, origin.size(), origin) == 0);
    if (!location.empty() && location[0] == '/') {
        Check(next.size() == origin.size() + location.size());
        Check(next.compare(origin.size(), std::string::npos, location) == 0);
        return 0;
    }
    if (origin.find_first_of("?#") != std::string_view::npos || location.empty() || location[0] == '?' ||
        location[0] == '#')
        return 0;
    const std::string_view rest = std::string_view(next).substr(origin.size());
    Check(!rest.empty() && rest[0] == '/');
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at + 1);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(at + 1, end - at - 1);
        Check(segment != "." && segment != "..");
        at = end;
    }
    return 0;
}
