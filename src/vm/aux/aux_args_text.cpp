// Strings checked for their encoding, cut by characters and lower-cased, and "#NAME" references
// to named constants.
#include <string.h>

#include <string>

#include "vm/aux/aux_args_internal.h"
#include "vm/chr.h"
#include "vm/vm_const.h"

using namespace aux_args;

// Validates and transforms text by the encoding passed in, and looks up constants by name. In
// UTF-8 the checked string's length is in characters and bytes holds the byte count; in other
// encodings both are the same, and invalid UTF-8 raises. Lower-casing goes through this check
// first, while cutting takes plain text without one. The constant lookup raises nothing itself and
// returns a code.
const char *aux_CheckEncodedString(VMState *L, int32_t index, uint32_t *length, int32_t encoding, uint32_t *bytes)
{
    uint32_t n = 0;
    const char *s = aux_CheckString(L, index, &n);
    uint32_t chars = n;
    if (encoding == ENCODING_UTF8) {
        uint32_t invalid = 0;
        chars = chr_Utf8CheckedCount(s, n, &invalid);
        if (invalid)
            RaiseArgument(L, index, ERR_INVALIDUTF8ARG);
    }
    if (length)
        *length = chars;
    if (bytes)
        *bytes = n;
    return s;
}

void aux_PushSubString(VMState *L, const char *text, int32_t start, int32_t count, int32_t encoding)
{
    // Negative values become 0. The text's length is not passed in, so outside UTF-8 the caller
    // must keep start plus count within the text.
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    if (encoding == ENCODING_UTF8) {
        // start has to become a byte offset first, because count is measured from there: for "äbc"
        // with start 1 and count 1, start becomes 2, count stays 1 and "b" is pushed.
        start = chr_Utf8CharsToBytes(text, start);
        count = chr_Utf8CharsToBytes(text + start, count);
    }
    vm_PushStringLen(L, text + start, size_t(count));
}

void aux_PushLowerCaseArg(VMState *L, int32_t index, int32_t encoding)
{
    uint32_t n = 0;
    const char *s = aux_CheckEncodedString(L, index, nullptr, encoding, &n);
    std::string out;
    if (encoding == ENCODING_UTF8) {
        // Lower case can take more bytes than upper case (U+023A to U+2C65): built piece by piece.
        out.reserve(n);
        const char *p = s, *end = s + n;
        char buffer[8];
        while (p < end) {
            uint32_t c = 0;
            uint32_t used = chr_Utf8DecodeLenient(p, end, &c);
            // Without progress the loop would never end.
            if (used == 0)
                break;
            p += used;
            // A zero character is added by hand, since appending the buffer as a C string would
            // add nothing for it.
            if (c == 0) {
                out.push_back('\0');
                continue;
            }
            chr_Utf8Encode(buffer, chr_UniToLower(c));
            out.append(buffer);
        }
    } else {
        out.assign(s, n);
        for (char &c : out)
            c = static_cast<char>(chr_ByteToLower(static_cast<unsigned char>(c)));
    }
    vm_PushStringLen(L, out.data(), out.size());
}

namespace {

// Letters A-Z and a-z through the upper-case mapping of the current encoding.
bool isNameLetter(uint32_t c)
{
    uint32_t u = chr_ToUpper(c);
    // The test on c keeps out bytes from 0x80 up whose upper-case form falls within A-Z.
    return u >= 'A' && u <= 'Z' && c < 0x80;
}

bool isNameChar(uint32_t c)
{
    return isNameLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '!';
}

} // namespace

// Parses the name at the start of text and reports its extent, so a caller can go on behind it:
// "#RED+1" looks up RED and sets consumed to 4, counting the "#". On an error no output is
// written.
int32_t aux_ResolveConstant(VMState *L, const char *text, uint32_t *consumed, const char **string, double *number)
{
    if (text == nullptr || text[0] != '#')
        return ERR_WRONGUSAGE;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) + 1;
    // Digits, "$" and "!" may follow but not lead, so "#1A" is a syntax error.
    if (!isNameLetter(p[0]) && p[0] != '_')
        return ERR_SYNTAXERROR;
    char name[AUX_CONSTNAME_MAX + 1];
    uint32_t n = 0;
    while (n < AUX_CONSTNAME_MAX && isNameChar(p[n])) {
        name[n] = static_cast<char>(p[n]);
        n++;
    }
    name[n] = 0;
    const char *s = nullptr;
    double v = 0;
    if (!vm_LookupConstant(L, name, &s, &v))
        return ERR_FINDCST;
    if (string)
        *string = s;
    if (number)
        *number = v;
    if (consumed)
        *consumed = n + 1;
    return 0;
}
