// libFuzzer target over the Base64 decoder: it never writes more than three quarters of its
// text, and whatever it decodes encodes to a text that decodes to the same bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libs/serialize/ser.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the promised room: ASan sees any byte beyond it.
    std::vector<uint8_t> out(size / 4 * 3);
    size_t n = 0;
    int32_t err = ser_DecodeBase64(reinterpret_cast<const char *>(data), out.data(), nullptr, size, &n);
    Check(n <= out.size());
    if (err)
        return 0;
    std::vector<char> text(ser_Base64Length(n));
    uint64_t count = 0;
    Check(ser_EncodeBase64(nullptr, nullptr, text.data(), out.data(), n, &count, 0) == 0);
    Check(count == text.size());
    std::vector<uint8_t> back(text.size() / 4 * 3);
    size_t m = 0;
    Check(ser_DecodeBase64(text.data(), back.data(), nullptr, text.size(), &m) == 0);
    Check(m == n && (n == 0 || std::memcmp(back.data(), out.data(), n) == 0));
    return 0;
}
