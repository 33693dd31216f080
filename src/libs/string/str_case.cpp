// Case mapping of whole strings and the character classes of the class commands.
#include <cctype>
#include <cstring>

#include "libs/string/str.h"

namespace {

// The mappings of the ASCII range, taken from the character-set layer once, so that runs of
// ASCII text are mapped without decoding.
struct AsciiCase {
    uint8_t lower[128], upper[128];
    AsciiCase()
    {
        for (uint32_t c = 0; c < 128; c++) {
            lower[c] = uint8_t(chr_UniToLower(c));
            upper[c] = uint8_t(chr_UniToUpper(c));
        }
    }
};

const AsciiCase &asciiCase()
{
    // The table is built on the first call and shared by later ones; C++ makes this initialisation
    // run once even if threads race to it.
    static const AsciiCase table;
    return table;
}

}  // namespace

// The bytes of s must not belong to out, because out is resized and overwritten while s is still
// being read.
void str_MapCase(const char *s, size_t n, uint32_t upper, Encoding enc, std::string *out)
{
    // For 8-bit text this is the final size, one byte out per byte in; for UTF-8 it is a first
    // estimate that the end of the function corrects.
    out->resize(n);
    char *d = out->data();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    if (enc != ENCODING_UTF8) {
        for (size_t i = 0; i < n; i++)
            d[i] = char(upper ? chr_ByteToUpper(p[i]) : chr_ByteToLower(p[i]));
        return;
    }
    const uint8_t *map = upper ? asciiCase().upper : asciiCase().lower;
    size_t i = 0, o = 0;
    while (i < n) {
        // The output is at most as long as the input until a character grows.
        if (p[i] < 0x80) {
            if (o >= out->size()) {
                out->resize(out->size() + (n - i) + 16);
                // Resizing may move the buffer, so d has to be fetched again before the next
                // write.
                d = out->data();
            }
            d[o++] = char(map[p[i++]]);
            continue;
        }
        uint32_t c = 0;
        uint32_t used = chr_Utf8DecodeLenient(s + i, s + n, &c);
        // Stepping at least one byte keeps the loop moving when the decoder consumes nothing.
        if (used == 0)
            used = 1;
        i += used;
        c = upper ? chr_UniToUpper(c) : chr_UniToLower(c);
        char buffer[8];
        chr_Utf8Encode(buffer, c);
        // A zero byte in s has already been copied by the ASCII branch, so measuring up to the
        // terminator does not lose it here.
        const size_t len = std::strlen(buffer);
        // If s is one two-byte character whose mapping takes three bytes, then o = 0, len = 3 and
        // the size is 2, so out grows to 2 + 0 + 3 + 16 = 21 and is cut to 3 at the end.
        if (o + len > out->size()) {
            out->resize(out->size() + (n - i) + len + 16);
            d = out->data();
        }
        std::memcpy(d + o, buffer, len);
        o += len;
    }
    out->resize(o);
}

int32_t str_IsPlatformSpace(uint8_t c)
{
    return std::isspace(c) ? 1 : 0;
}

int32_t str_IsClass(uint32_t c, StrClass cls, Encoding enc)
{
    if (enc == ENCODING_UTF8) {
        switch (cls) {
        case STRCLASS_ALNUM: return chr_UniIsAlnum(c);
        case STRCLASS_ALPHA: return chr_UniIsAlpha(c);
        case STRCLASS_CNTRL: return chr_UniIsCntrl(c);
        case STRCLASS_DIGIT: return chr_UniIsDigit(c);
        case STRCLASS_GRAPH: return chr_UniIsGraph(c);
        case STRCLASS_LOWER: return chr_UniIsLower(c);
        case STRCLASS_PRINT: return chr_UniIsPrint(c);
        case STRCLASS_PUNCT: return chr_UniIsPunct(c);
        case STRCLASS_SPACE: return chr_UniIsSpace(c);
        case STRCLASS_UPPER: return chr_UniIsUpper(c);
        case STRCLASS_XDIGIT: return chr_UniIsXDigit(c);
        }
        return 0;
    }
    // Only the low byte counts, so 0x141 is classified as 0x41; this also keeps the value in the
    // range the C functions accept.
    const int b = int(c & 0xFF);
    switch (cls) {
    case STRCLASS_ALNUM: return chr_ByteIsAlnum(uint32_t(b));
    case STRCLASS_ALPHA: return chr_ByteIsAlpha(uint32_t(b));
    // The C functions may return any non-zero value for a match, hence the reduction to 1.
    case STRCLASS_CNTRL: return std::iscntrl(b) ? 1 : 0;
    case STRCLASS_DIGIT: return std::isdigit(b) ? 1 : 0;
    case STRCLASS_GRAPH: return chr_ByteIsGraph(uint32_t(b));
    case STRCLASS_LOWER: return chr_ByteIsLower(uint32_t(b));
    case STRCLASS_PRINT: return b == 32 || chr_ByteIsGraph(uint32_t(b)) ? 1 : 0;
    case STRCLASS_PUNCT: return std::ispunct(b) ? 1 : 0;
    case STRCLASS_SPACE: return std::isspace(b) ? 1 : 0;
    case STRCLASS_UPPER: return chr_ByteIsUpper(uint32_t(b));
    case STRCLASS_XDIGIT: return std::isxdigit(b) ? 1 : 0;
    }
    return 0;
}
