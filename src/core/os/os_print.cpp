// Printing to standard output in the player's current encoding.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/os/os.h"

namespace {

// Formatted text goes to standard output, unchanged in UTF-8 mode and otherwise built in a heap
// buffer and re-encoded from ISO-8859-1. The mode comes from a callback held in one atomic
// pointer, which is called again for each print, so a change of encoding takes effect with the
// next one.
std::atomic<OsEncodingQuery> encodingQuery{nullptr};

// ISO-8859-1 to UTF-8: 80-BF become C2 xx, C0-FF become C3 (xx - 0x40).
char *latin1ToUtf8(const char *src, size_t len, size_t *outLen)
{
    size_t high = 0;
    for (size_t i = 0; i < len; ++i)
        high += static_cast<unsigned char>(src[i]) >= 0x80;
    // Every byte from 80 up grows to two, so the count gives the exact size plus the final zero:
    // E9 alone needs 3 bytes, C3 A9 00.
    char *out = static_cast<char *>(std::malloc(len + high + 1));
    if (!out)
        return nullptr;
    char *q = out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            *q++ = static_cast<char>(c);
        } else if (c < 0xC0) {
            *q++ = static_cast<char>(0xC2);
            *q++ = static_cast<char>(c);
        } else {
            *q++ = static_cast<char>(0xC3);
            *q++ = static_cast<char>(c - 0x40);
        }
    }
    *q = 0;
    *outLen = static_cast<size_t>(q - out);
    return out;
}

}  // namespace

void os_SetEncodingQuery(OsEncodingQuery query)
{
    encodingQuery.store(query, std::memory_order_release);
}

uint32_t os_IsUtf8Mode()
{
    OsEncodingQuery query = encodingQuery.load(std::memory_order_acquire);
    // Until a query is set, the mode counts as UTF-8.
    return query ? (query() ? 1 : 0) : 1;
}

void os_VPrint(const char *format, va_list args)
{
    if (os_IsUtf8Mode()) {
        std::vfprintf(stdout, format, args);
        return;
    }
    // The list is read up to three times (measure, format, fall back), each from its own copy.
    va_list measure;
    va_copy(measure, args);
    int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length is a formatting error and takes the fallback below.
    char *text = len >= 0 ? static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1)) : nullptr;
    if (text) {
        va_list fill;
        va_copy(fill, args);
        std::vsnprintf(text, static_cast<size_t>(len) + 1, format, fill);
        va_end(fill);
        size_t outLen = 0;
        char *utf8 = latin1ToUtf8(text, static_cast<size_t>(len), &outLen);
        std::free(text);
        if (utf8) {
            // Written by length, so a zero byte from %c does not cut the text.
            std::fwrite(utf8, 1, outLen, stdout);
            std::free(utf8);
            return;
        }
    }
    // Without memory the text still comes out, only unconverted.
    va_list plain;
    va_copy(plain, args);
    std::vfprintf(stdout, format, plain);
    va_end(plain);
}
