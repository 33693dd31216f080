// The script library "string": thin handlers over the string engine (str_*.cpp), the pattern
// matcher, the expression evaluator, number formatting and the digests.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "libs/string/digest.h"
#include "libs/string/eval.h"
#include "libs/string/format.h"
#include "libs/mem.h"
#include "libs/string/pattern.h"
#include "libs/string/str.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Shared by all VM states in the process, not kept per script. Nonzero makes optCase default to
// ignoring case; calls that pass the case argument explicitly are unaffected.
int32_t g_ignoreCase = 0;

// ---- arguments ----

// Positions, lengths, counts and codes: truncated toward zero, saturating at the 32-bit range,
// NaN as the smallest value (so it is refused wherever a negative value is).
int32_t argInt(VMState *L, int32_t i)
{
    return aux_ObjectIdNumber(aux_CheckNumber(L, i));
}

// Only an argument that is absent (VT_NONE) takes the default; any other value goes through argInt
// and its type check.
int32_t optInt(VMState *L, int32_t i, int32_t def)
{
    return vm_Type(L, i) == VT_NONE ? def : argInt(L, i);
}

// A switch: a number (0 is off) or a boolean.
uint32_t argSwitch(VMState *L, int32_t i)
{
    if (vm_Type(L, i) == VT_BOOLEAN)
        return vm_ToBoolean(L, i) ? 1 : 0;
    // Goes through argInt, so a fraction such as 0.5 truncates to 0 and counts as off.
    return argInt(L, i) != 0 ? 1 : 0;
}

uint32_t optSwitch(VMState *L, int32_t i, uint32_t def)
{
    return vm_Type(L, i) == VT_NONE ? def : argSwitch(L, i);
}

// The case-sensitivity argument: its default follows IgnoreCase.
uint32_t optCase(VMState *L, int32_t i)
{
    return optSwitch(L, i, g_ignoreCase ? 0 : 1);
}

// The encoding argument: the default string encoding when it is left out. Only ENCODING_UTF8
// counts characters; every other value works on bytes.
Encoding optEnc(VMState *L, int32_t i)
{
    const Encoding e = vm_Type(L, i) == VT_NONE ? plr_GetDefaultEncodings()->string : argInt(L, i);
    return e == ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}

// A string argument with its lengths in units (characters in UTF-8, validated there) and bytes.
struct Text {
    const char *s;
    uint32_t units;
    uint32_t bytes;
};

// Units and bytes come from the same call, so they always describe the same text under the same
// encoding. Handlers must pass the enc they use afterwards, or the unit counts will not fit the
// offsets.
Text checkText(VMState *L, int32_t i, Encoding enc)
{
    Text t{};
    t.s = aux_CheckEncodedString(L, i, &t.units, enc, &t.bytes);
    return t;
}

// units must lie within the text; handlers check positions against t.units before they come here.
size_t unitOffset(const Text &t, uint32_t units, Encoding enc)
{
    return str_UnitOffset(t.s, t.bytes, units, enc);
}

// Pushes count units from unit start (both inside the text).
void pushUnits(VMState *L, const Text &t, uint32_t start, uint32_t count, Encoding enc)
{
    const size_t a = unitOffset(t, start, enc);
    // The end is counted onward from a rather than from the start of the text, so the bytes before
    // a are not walked a second time.
    const size_t b = enc == ENCODING_UTF8 ? a + str_CharsToBytes(t.s + a, t.bytes - a, count) : a + count;
    vm_PushStringLen(L, t.s + a, b - a);
}

// The value of one character at a byte offset: a code point or a byte.
uint32_t charAt(const char *s, size_t bytes, size_t off, Encoding enc)
{
    if (enc != ENCODING_UTF8)
        return uint8_t(s[off]);
    uint32_t c = 0;
    chr_Utf8DecodeLenient(s + off, s + bytes, &c);
    return c;
}

// Scripts receive the number 1 or 0 here, not a boolean value. Returning 1 tells the VM there is
// one result, so handlers can return this call directly.
int32_t pushBool(VMState *L, int32_t v)
{
    vm_PushNumber(L, v ? 1 : 0);
    return 1;
}

// ---- lengths and positions ----

int StrLen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    vm_PushNumber(L, checkText(L, 1, enc).units);
    return 1;
}

// Takes no encoding and does not validate, so the count is right for any binary string.
int ByteLen(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    aux_CheckString(L, 1, &n);
    vm_PushNumber(L, n);
    return 1;
}

// Turns a character position into a byte offset. The position must name an existing character: one
// equal to the length is refused, so an empty string always fails. For "éa", position 1 gives 2.
int ByteOffset(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t pos = argInt(L, 2);
    if (pos < 0 || uint32_t(pos) >= t.units)
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, double(unitOffset(t, uint32_t(pos), enc)));
    return 1;
}

// The opposite of ByteOffset: turns a byte offset into a character position. The limit is the byte
// length here, not the unit count.
int CharOffset(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    int32_t off = argInt(L, 2);
    if (off < 0 || uint32_t(off) >= n)
        return ERR_WRONGUSAGE;
    if (enc == ENCODING_UTF8) {
        // Not validated: the character-set layer's own counting, which any bytes survive.
        while (off > 0 && (uint8_t(s[off]) & 0xC0) == 0x80)
            off--;
        off = chr_Utf8BytesToChars(s, off);
    }
    vm_PushNumber(L, off);
    return 1;
}

// The number of bytes one character takes; in byte encodings this is 1, though the position is
// still checked first.
int CharWidth(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t pos = optInt(L, 2, 0);
    if (pos < 0 || uint32_t(pos) >= t.units)
        return ERR_WRONGUSAGE;
    if (enc != ENCODING_UTF8) {
        vm_PushNumber(L, 1);
        return 1;
    }
    const size_t a = unitOffset(t, uint32_t(pos), enc);
    // Asking for the start of character 1, seen from a, gives the width of the character at a; for
    // the last character the end of the text serves as that start.
    vm_PushNumber(L, double(str_CharsToBytes(t.s + a, t.bytes - a, 1)));
    return 1;
}

// Uses aux_CheckString rather than checkText, because checkText validates UTF-8 itself and the
// script is meant to get an answer about bad text, not an error. In byte encodings every string is
// valid, and the second result is -1 in place of a count.
int ValidateStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    if (enc != ENCODING_UTF8) {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, -1);
        return 2;
    }
    uint32_t count = 0;
    const int32_t ok = chr_Utf8Validate(s, n, &count);
    vm_PushNumber(L, ok ? 1 : 0);
    vm_PushNumber(L, count);
    return 2;
}

// ---- taking strings apart and putting them together ----

int LeftStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t n = argInt(L, 2);
    if (n < 1)
        vm_PushStringLen(L, "", 0);
    else if (uint32_t(n) >= t.units)
        vm_PushValue(L, 1);
    else
        pushUnits(L, t, 0, uint32_t(n), enc);
    return 1;
}

// Follows the same limits as LeftStr; the early exit for n >= t.units also keeps t.units - n from
// wrapping.
int RightStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t n = argInt(L, 2);
    if (n < 1)
        vm_PushStringLen(L, "", 0);
    else if (uint32_t(n) >= t.units)
        vm_PushValue(L, 1);
    else
        pushUnits(L, t, t.units - uint32_t(n), uint32_t(n), enc);
    return 1;
}

// A length of -1, also the default, means up to the end; any other length below 1 gives an empty
// string. Lengths past the end are cut: with 5 units, position 3 and length 10, count becomes 2.
int MidStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text t = checkText(L, 1, enc);
    int32_t pos = argInt(L, 2);
    const int32_t len = optInt(L, 3, -1);
    // A position before the start counts from the start: nothing outside the string is read.
    if (pos < 0)
        pos = 0;
    // -1 must be let through here because it stands for "to the end", unlike 0 and the other
    // negative values.
    if (len != -1 && len < 1) {
        vm_PushStringLen(L, "", 0);
        return 1;
    }
    if (uint32_t(pos) >= t.units) {
        vm_PushStringLen(L, "", 0);
        return 1;
    }
    uint32_t count = t.units - uint32_t(pos);
    if (len != -1 && uint32_t(len) < count)
        count = uint32_t(len);
    pushUnits(L, t, uint32_t(pos), count, enc);
    return 1;
}

// Drops the last n units and keeps what is to the left of them: "hello" with 2 gives "hel". Unlike
// LeftStr, a negative count is an error.
int UnleftStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t n = argInt(L, 2);
    if (n < 0)
        return ERR_WRONGUSAGE;
    if (uint32_t(n) >= t.units)
        vm_PushStringLen(L, "", 0);
    else
        pushUnits(L, t, 0, t.units - uint32_t(n), enc);
    return 1;
}

// Drops the first n units and keeps the rest: "hello" with 2 gives "llo". The n >= t.units case
// must come first, as it keeps the unsigned subtraction from wrapping.
int UnrightStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t n = argInt(L, 2);
    if (n < 0)
        return ERR_WRONGUSAGE;
    if (uint32_t(n) >= t.units)
        vm_PushStringLen(L, "", 0);
    else
        pushUnits(L, t, uint32_t(n), t.units - uint32_t(n), enc);
    return 1;
}

// A string handed back unchanged keeps all of its bytes, zero bytes included.
int UnmidStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text t = checkText(L, 1, enc);
    const int32_t pos = argInt(L, 2);
    int32_t len = argInt(L, 3);
    if (len < 0 || pos < 0)
        return ERR_WRONGUSAGE;
    if (uint32_t(pos) >= t.units || len == 0) {
        vm_PushValue(L, 1);
        return 1;
    }
    // The sum is formed in 64 bits because pos + len can exceed the 32-bit range, for example when
    // a script passes a huge length to cut everything from pos on.
    if (int64_t(pos) + len > int64_t(t.units))
        len = int32_t(t.units - uint32_t(pos));
    // a and b are the byte offsets where the removed part begins and ends; the result is
    // everything before a followed by everything from b on. For "abcdef", position 1 and length 3,
    // that is "a" and "ef".
    const size_t a = unitOffset(t, uint32_t(pos), enc);
    const size_t b = enc == ENCODING_UTF8 ? a + str_CharsToBytes(t.s + a, t.bytes - a, uint32_t(len)) : a + size_t(len);
    StringBuffer B;
    aux_BufferInit(L, &B);
    aux_BufferAddBytes(&B, t.s, a);
    aux_BufferAddBytes(&B, t.s + b, t.bytes - b);
    aux_BufferPushResult(&B);
    return 1;
}

// Inserts before unit pos; a position past the end appends. With overwrite, as many units of s as
// the insertion has are replaced, not as many bytes: "XY" over "abcdef" at 1 gives "aXYdef".
int InsertStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    const Encoding enc = optEnc(L, 5);
    const Text t = checkText(L, 1, enc);
    const Text ins = checkText(L, 2, enc);
    const int32_t pos = argInt(L, 3);
    const uint32_t overwrite = optSwitch(L, 4, 0);
    if (pos < 0)
        return ERR_WRONGUSAGE;
    // Both shortcuts come after the check of pos, so a negative position is an error even when one
    // of the strings is empty.
    if (t.bytes == 0) {
        vm_PushValue(L, 2);
        return 1;
    }
    if (ins.bytes == 0) {
        vm_PushValue(L, 1);
        return 1;
    }
    const uint32_t p = uint32_t(pos) < t.units ? uint32_t(pos) : t.units;
    const size_t a = unitOffset(t, p, enc);
    size_t b = a;
    if (overwrite) {
        // Added in 64 bits so that the sum cannot wrap. An insertion reaching past the end
        // replaces everything up to the end and makes the result longer than s.
        const uint64_t after = uint64_t(p) + ins.units;
        b = after >= t.units ? t.bytes : unitOffset(t, uint32_t(after), enc);
    }
    StringBuffer B;
    aux_BufferInit(L, &B);
    aux_BufferAddBytes(&B, t.s, a);
    aux_BufferAddBytes(&B, ins.s, ins.bytes);
    aux_BufferAddBytes(&B, t.s + b, t.bytes - b);
    aux_BufferPushResult(&B);
    return 1;
}

int AddStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    // Both arguments are checked as strings before vm_Concat joins the two pushed values, so a
    // wrong type is reported against its own argument.
    aux_CheckString(L, 1, nullptr);
    aux_CheckString(L, 2, nullptr);
    vm_PushValue(L, 1);
    vm_PushValue(L, 2);
    vm_Concat(L, 2);
    return 1;
}

// A negative count is an error, while a count of 0 or an empty string gives an empty string; that
// exit also keeps n from being 0 in the division below.
int RepeatStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const int32_t count = argInt(L, 2);
    if (count < 0)
        return ERR_WRONGUSAGE;
    if (count == 0 || n == 0) {
        vm_PushStringLen(L, "", 0);
        return 1;
    }
    // A script string holds at most 4 GB.
    if (uint64_t(n) * uint64_t(count) > UINT32_MAX)
        return ERR_MEM;
    StringBuffer B;
    aux_BufferInit(L, &B);
    if (n <= AUX_BUFFERSIZE / 2) {
        // Copies of short strings go into the buffer a block at a time.
        char block[AUX_BUFFERSIZE];
        // At least 2 here, since n is at most half of the buffer size. With per 4 and count 10,
        // the loop adds two full blocks and the last call adds the remaining 2 copies.
        const uint32_t per = AUX_BUFFERSIZE / n;
        for (uint32_t k = 0; k < per; k++)
            std::memcpy(block + size_t(k) * n, s, n);
        uint32_t left = uint32_t(count);
        while (left >= per) {
            aux_BufferAddBytes(&B, block, size_t(per) * n);
            left -= per;
        }
        aux_BufferAddBytes(&B, block, size_t(left) * n);
    } else {
        for (int32_t k = 0; k < count; k++)
            aux_BufferAddBytes(&B, s, n);
    }
    aux_BufferPushResult(&B);
    return 1;
}

// Walks from the end to the start and copies each character with its bytes in their original
// order, so UTF-8 characters stay whole. The text is not validated, so chr_Utf8Prev decides where
// a character begins.
int ReverseStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    StringBuffer B;
    aux_BufferInit(L, &B);
    char block[AUX_BUFFERSIZE];
    size_t used = 0;
    const char *p = s + n;
    while (p > s) {
        const char *q = enc == ENCODING_UTF8 ? chr_Utf8Prev(s, p) : p - 1;
        const size_t len = size_t(p - q);
        // The block is flushed before anything that will not fit. This also keeps the order right
        // for a piece larger than the whole block, which then goes to the buffer directly.
        if (used + len > sizeof block) {
            aux_BufferAddBytes(&B, block, used);
            used = 0;
        }
        if (len > sizeof block) {
            aux_BufferAddBytes(&B, q, len);
        } else {
            std::memcpy(block + used, q, len);
            used += len;
        }
        p = q;
    }
    aux_BufferAddBytes(&B, block, used);
    aux_BufferPushResult(&B);
    return 1;
}

// Removes a run of one given character from the start, or from the end if argument 3 is on; it
// never trims both ends in one call. The character argument must be exactly one unit long.
int TrimStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text t = checkText(L, 1, enc);
    const Text c = checkText(L, 2, enc);
    const uint32_t fromEnd = argSwitch(L, 3);
    if (c.units != 1)
        return ERR_WRONGUSAGE;
    // Comparing by value, a code point or a byte, lets one loop body serve both encodings.
    const uint32_t code = charAt(c.s, c.bytes, 0, enc);
    size_t a = 0, b = t.bytes;
    if (!fromEnd) {
        while (a < b) {
            const size_t next = enc == ENCODING_UTF8 ? a + str_CharsToBytes(t.s + a, b - a, 1) : a + 1;
            if (charAt(t.s, t.bytes, a, enc) != code)
                break;
            a = next;
        }
    } else {
        while (b > a) {
            // b always sits on a character boundary, so stepping back one character gives the
            // offset of the last one still kept.
            const size_t prev = enc == ENCODING_UTF8 ? size_t(chr_Utf8Prev(t.s, t.s + b) - t.s) : b - 1;
            if (charAt(t.s, t.bytes, prev, enc) != code)
                break;
            b = prev;
        }
    }
    vm_PushStringLen(L, t.s + a, b - a);
    return 1;
}

// Trims both ends byte by byte without an encoding argument. The second loop stops at a, so a
// string of nothing but whitespace becomes empty instead of running past its start.
int StripStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    size_t a = 0, b = n;
    while (a < b && str_IsPlatformSpace(uint8_t(s[a])))
        a++;
    while (b > a && str_IsPlatformSpace(uint8_t(s[b - 1])))
        b--;
    vm_PushStringLen(L, s + a, b - a);
    return 1;
}

// A string of nothing but whitespace counts as empty, and so does one of length 0, for which the
// loop never runs.
int EmptyStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    for (uint32_t i = 0; i < n; i++)
        if (!str_IsPlatformSpace(uint8_t(s[i])))
            return pushBool(L, 0);
    return pushBool(L, 1);
}

// The last piece keeps every byte up to the end of s, zero bytes included.
int SplitStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t n = 0, sepLen = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const char *sep = aux_CheckString(L, 2, &sepLen);
    const uint32_t merge = optSwitch(L, 3, 0);
    // str_Split would return the whole string as one piece for an empty separator; for scripts it
    // is an error instead.
    if (sepLen == 0)
        return ERR_WRONGUSAGE;
    std::vector<std::pair<size_t, size_t>> pieces;
    str_Split(s, n, sep, sepLen, merge, &pieces);
    // Pieces are stored from index 0, so the highest index is one less than their number, and that
    // is the size asked for. str_Split always returns at least one piece.
    vm_NewTableSized(L, int(pieces.size() > 1 ? pieces.size() - 1 : 0), 0);
    for (size_t i = 0; i < pieces.size(); i++) {
        vm_PushStringLen(L, s + pieces[i].first, pieces[i].second);
        vm_RawSetIndex(L, -2, int(i));
    }
    vm_PushNumber(L, double(pieces.size()));
    return 2;
}

// Stores one number per character from index 0 and a closing 0 at index t.units, the mark at which
// ArrayToStr stops. "AB" becomes 65, 66, 0.
int StrToArray(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    const Text t = checkText(L, 1, enc);
    vm_NewTableSized(L, int(t.units), 0);
    size_t off = 0;
    for (uint32_t i = 0; i < t.units; i++) {
        uint32_t c;
        if (enc == ENCODING_UTF8) {
            c = 0;
            uint32_t used = chr_Utf8DecodeLenient(t.s + off, t.s + t.bytes, &c);
            // Advances at least one byte even if the decoder reports none, so off keeps moving
            // through the text.
            off += used ? used : 1;
        } else {
            c = uint8_t(t.s[off++]);
        }
        vm_PushNumber(L, c);
        vm_RawSetIndex(L, -2, int(i));
    }
    vm_PushNumber(L, 0);
    vm_RawSetIndex(L, -2, int(t.units));
    return 1;
}

// Reads elements from index 0 until the first zero or the first value that is not a number, so an
// array without a closing 0 ends at its first gap.
int ArrayToStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    aux_CheckTable(L, 1);
    StringBuffer B;
    aux_BufferInit(L, &B);
    // Each element is pushed, read and popped before anything goes into the buffer, so the
    // buffer's pieces stay the top values.
    for (int32_t i = 0; i < INT32_MAX; i++) {
        vm_RawGetIndex(L, 1, i);
        if (vm_Type(L, -1) != VT_NUMBER) {
            vm_Pop(L, 1);
            break;
        }
        const double d = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        const int32_t code = aux_ObjectIdNumber(d);
        if (code == 0)
            break;
        if (enc == ENCODING_UTF8) {
            // A code outside the Unicode range is an error in UTF-8, while byte encodings keep
            // only the low eight bits: 321 is stored as 65.
            if (code < 0 || code > 0x10FFFF)
                return ERR_WRONGUSAGE;
            char buffer[8];
            chr_Utf8Encode(buffer, uint32_t(code));
            aux_BufferAddString(&B, buffer);
        } else {
            // The conversion to unsigned comes before the mask, so negative codes wrap
            // predictably: -1 becomes byte 255.
            const char byte = char(uint32_t(code) & 0xFF);
            aux_BufferAddBytes(&B, &byte, 1);
        }
    }
    aux_BufferPushResult(&B);
    return 1;
}

// ---- searching and comparing ----

struct SearchArgs {
    Text s, find;
    uint32_t cs;
    int32_t start;
    Encoding enc;
};

// s, find, [cs], [start] and enc at encIndex (the arguments of FindStr and CountStr; ReplaceStr
// has its replacement between).
SearchArgs checkSearch(VMState *L, int32_t findIndex, int32_t csIndex, int32_t encIndex)
{
    // The start position always follows the case switch, hence csIndex + 1. It is returned
    // unchecked: callers must refuse a negative start before turning it into an offset.
    SearchArgs a{};
    a.enc = optEnc(L, encIndex);
    a.s = checkText(L, 1, a.enc);
    a.find = checkText(L, findIndex, a.enc);
    a.cs = optCase(L, csIndex);
    a.start = optInt(L, csIndex + 1, 0);
    return a;
}

int FindStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    const SearchArgs a = checkSearch(L, 2, 3, 5);
    if (a.start < 0)
        return ERR_WRONGUSAGE;
    // No match is -1, also for an empty s, an empty find or a start beyond the text. Only a
    // negative start is an error.
    if (a.s.bytes == 0 || a.find.bytes == 0 || uint32_t(a.start) >= a.s.units) {
        vm_PushNumber(L, -1);
        return 1;
    }
    StrSearch search;
    str_PrepareSearch(&search, a.find.s, a.find.bytes, a.cs, a.enc);
    const size_t from = unitOffset(a.s, uint32_t(a.start), a.enc);
    size_t at = 0, len = 0;
    if (!str_FindNext(&search, a.s.s, a.s.bytes, from, &at, &len)) {
        vm_PushNumber(L, -1);
        return 1;
    }
    // The match offset is in bytes, so in UTF-8 the characters between from and at are counted and
    // added to start. In "naïve", searching "v" from 1 gives from 1 and at 4; "aï" is 2
    // characters, so the result is 3.
    const double pos = a.enc == ENCODING_UTF8 ? double(a.start) + str_CountChars(a.s.s + from, at - from) : double(at);
    vm_PushNumber(L, pos);
    return 1;
}

// Counts matches that do not overlap, since the search resumes behind each one: "aa" occurs twice
// in "aaaa". find is not empty at the loop, so len is at least 1 and from always advances.
int CountStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    const SearchArgs a = checkSearch(L, 2, 3, 5);
    if (a.start < 0)
        return ERR_WRONGUSAGE;
    if (a.s.bytes == 0 || a.find.bytes == 0 || uint32_t(a.start) >= a.s.units) {
        vm_PushNumber(L, 0);
        return 1;
    }
    StrSearch search;
    str_PrepareSearch(&search, a.find.s, a.find.bytes, a.cs, a.enc);
    size_t from = unitOffset(a.s, uint32_t(a.start), a.enc), at = 0, len = 0;
    double count = 0;
    while (str_FindNext(&search, a.s.s, a.s.bytes, from, &at, &len)) {
        count++;
        from = at + len;
    }
    vm_PushNumber(L, count);
    return 1;
}

// Replaces each match from start on; the text before start is copied unchanged. Replacement text
// is never searched itself, so replacing "a" by "aa" ends.
int ReplaceStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 6, 0, 0);
    const Encoding enc = optEnc(L, 6);
    const Text s = checkText(L, 1, enc);
    const Text find = checkText(L, 2, enc);
    const Text repl = checkText(L, 3, enc);
    const uint32_t cs = optCase(L, 4);
    const int32_t start = optInt(L, 5, 0);
    if (start < 0)
        return ERR_WRONGUSAGE;
    if (find.bytes == 0 || s.bytes == 0 || uint32_t(start) >= s.units) {
        vm_PushValue(L, 1);
        return 1;
    }
    StrSearch search;
    str_PrepareSearch(&search, find.s, find.bytes, cs, enc);
    size_t from = unitOffset(s, uint32_t(start), enc), at = 0, len = 0, copied = 0;
    // The first search runs before a buffer is set up, so a string without a match is handed back
    // as it is.
    if (!str_FindNext(&search, s.s, s.bytes, from, &at, &len)) {
        vm_PushValue(L, 1);
        return 1;
    }
    StringBuffer B;
    aux_BufferInit(L, &B);
    do {
        // copied marks the end of what has been taken from s. For "abab" with "b" replaced by "c",
        // the rounds add "a" and "c" with copied at 2, then "a" and "c" with copied at 4, and the
        // tail is empty.
        aux_BufferAddBytes(&B, s.s + copied, at - copied);
        aux_BufferAddBytes(&B, repl.s, repl.bytes);
        copied = from = at + len;
    } while (str_FindNext(&search, s.s, s.bytes, from, &at, &len));
    aux_BufferAddBytes(&B, s.s + copied, s.bytes - copied);
    aux_BufferPushResult(&B);
    return 1;
}

int ReverseFindStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 5, 0, 0);
    const Encoding enc = optEnc(L, 5);
    const Text s = checkText(L, 1, enc);
    const Text find = checkText(L, 2, enc);
    const uint32_t cs = optCase(L, 3);
    const bool haveStart = vm_Type(L, 4) != VT_NONE;
    int32_t start = haveStart ? argInt(L, 4) : 0;
    // The checks come in this order: the default start of an empty s is no error.
    if (haveStart && start < 0)
        return ERR_WRONGUSAGE;
    if (s.bytes == 0) {
        vm_PushNumber(L, -1);
        return 1;
    }
    // By default the search begins at the last unit. The subtraction relies on the empty string
    // having been dealt with above.
    if (!haveStart)
        start = int32_t(s.units - 1);
    if (uint32_t(start) >= s.units)
        return ERR_WRONGUSAGE;
    // str_ReverseFind computes s.units - find.units without checking it, so a longer find must be
    // turned away here.
    if (find.bytes == 0 || find.units > s.units) {
        vm_PushNumber(L, -1);
        return 1;
    }
    vm_PushNumber(L, str_ReverseFind(s.s, s.bytes, s.units, find.s, find.bytes, find.units, start, cs, enc));
    return 1;
}

int StartsWith(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text s = checkText(L, 1, enc);
    const Text p = checkText(L, 2, enc);
    const uint32_t cs = optCase(L, 3);
    // Case mapping here goes character by character, so a prefix with more characters than s
    // cannot match. An empty prefix gets past this test, but str_StartsWith answers 0 for it.
    if (p.units > s.units)
        return pushBool(L, 0);
    return pushBool(L, str_StartsWith(s.s, s.bytes, p.s, p.bytes, cs, enc));
}

int EndsWith(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text s = checkText(L, 1, enc);
    const Text p = checkText(L, 2, enc);
    const uint32_t cs = optCase(L, 3);
    if (p.units > s.units)
        return pushBool(L, 0);
    // Both unit counts are passed along because the caseless UTF-8 path finds where the suffix
    // would begin by counting characters, not bytes.
    return pushBool(L, str_EndsWith(s.s, s.bytes, s.units, p.s, p.bytes, p.units, cs, enc));
}

int CompareStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    const Text a = checkText(L, 1, enc);
    const Text b = checkText(L, 2, enc);
    const uint32_t cs = optCase(L, 3);
    // enc only affects how checkText treats the arguments; the comparison itself is given neither
    // the encoding nor the lengths.
    vm_PushNumber(L, chr_StrCompare(a.s, b.s, cs));
    return 1;
}

// Stores 1 or 0 and returns no results. The new default applies to later calls that leave out the
// case argument.
int IgnoreCase(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    g_ignoreCase = int32_t(argSwitch(L, 1));
    return 0;
}

// ---- characters and codes ----

int Asc(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t pos = optInt(L, 2, 0);
    // A first byte of zero, which covers the empty string and its terminator, gives 0 before the
    // position is looked at. So Asc of an empty string is 0 rather than an error.
    if (t.s[0] == 0) {
        vm_PushNumber(L, 0);
        return 1;
    }
    if (pos < 0 || uint32_t(pos) >= t.units)
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, charAt(t.s, t.bytes, unitOffset(t, uint32_t(pos), enc), enc));
    return 1;
}

int Chr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    // The cast turns negative codes into very large ones, so the single upper limit below refuses
    // them too: -1 becomes 4294967295.
    const uint32_t code = uint32_t(aux_CheckInteger(L, 1));
    if (enc == ENCODING_UTF8) {
        if (code > 0x10FFFF)
            return ERR_WRONGUSAGE;
    } else if (code > 0xFF) {
        return ERR_WRONGUSAGE;
    }
    // Code 0 gives an empty string, not a string holding one zero byte; ByteChr(0) gives the
    // latter.
    if (code == 0) {
        vm_PushStringLen(L, "", 0);
        return 1;
    }
    char buffer[8];
    if (enc == ENCODING_UTF8) {
        chr_Utf8Encode(buffer, code);
        vm_PushCString(L, buffer);
    } else {
        buffer[0] = char(code);
        vm_PushStringLen(L, buffer, 1);
    }
    return 1;
}

// Unlike Asc, an empty string is an error here, because no position lies below a length of 0.
// Positions are byte offsets and nothing is validated.
int ByteAsc(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const int32_t pos = optInt(L, 2, 0);
    if (pos < 0 || uint32_t(pos) >= n)
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, uint8_t(s[pos]));
    return 1;
}

int ByteChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t code = argInt(L, 1);
    if (code < 0 || code > 255)
        return ERR_WRONGUSAGE;
    // The length is passed explicitly, so code 0 yields a string of one zero byte.
    const char byte = char(code);
    vm_PushStringLen(L, &byte, 1);
    return 1;
}

// Common body of the Is... commands below, which differ only in the class they pass. It looks at a
// single character, at position 0 by default, not at the whole string; an empty string is
// therefore an error.
int classCommand(VMState *L, StrClass cls)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    const Text t = checkText(L, 1, enc);
    const int32_t pos = optInt(L, 2, 0);
    if (pos < 0 || uint32_t(pos) >= t.units)
        return ERR_WRONGUSAGE;
    return pushBool(L, str_IsClass(charAt(t.s, t.bytes, unitOffset(t, uint32_t(pos), enc), enc), cls, enc));
}

int IsAlNum(VMState *L) { return classCommand(L, STRCLASS_ALNUM); }
int IsAlpha(VMState *L) { return classCommand(L, STRCLASS_ALPHA); }
int IsCntrl(VMState *L) { return classCommand(L, STRCLASS_CNTRL); }
int IsDigit(VMState *L) { return classCommand(L, STRCLASS_DIGIT); }
int IsGraph(VMState *L) { return classCommand(L, STRCLASS_GRAPH); }
int IsLower(VMState *L) { return classCommand(L, STRCLASS_LOWER); }
int IsPrint(VMState *L) { return classCommand(L, STRCLASS_PRINT); }
int IsPunct(VMState *L) { return classCommand(L, STRCLASS_PUNCT); }
int IsSpace(VMState *L) { return classCommand(L, STRCLASS_SPACE); }
int IsUpper(VMState *L) { return classCommand(L, STRCLASS_UPPER); }
int IsXDigit(VMState *L) { return classCommand(L, STRCLASS_XDIGIT); }

int mapCaseCommand(VMState *L, uint32_t upper)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const Encoding enc = optEnc(L, 2);
    const Text t = checkText(L, 1, enc);
    std::string out;
    str_MapCase(t.s, t.bytes, upper, enc, &out);
    // The length is taken from the mapped text, not from t, because a character's other case can
    // need a different number of bytes in UTF-8.
    vm_PushStringLen(L, out.data(), out.size());
    return 1;
}

int LowerStr(VMState *L) { return mapCaseCommand(L, 0); }
int UpperStr(VMState *L) { return mapCaseCommand(L, 1); }

// The bytes chr_ConvertEncoding writes for UTF-8 text in ISO-8859-1: one for every lead byte
// with the continuation bytes behind it, and for every byte that follows nothing it can join.
size_t latin1Length(const char *s, size_t n)
{
    size_t i = 0, out = 0;
    // A zero byte never takes continuation bytes with it, so each one following it counts
    // separately: 00 A9 gives 2, while C3 A9 gives 1.
    while (i < n) {
        size_t k = 1;
        if (s[i] != 0)
            while (i + k < n && (uint8_t(s[i + k]) & 0xC0) == 0x80)
                k++;
        i += k;
        out++;
    }
    return out;
}

int ConvertStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const int32_t from = argInt(L, 2);
    const int32_t to = argInt(L, 3);
    // Equal encodings hand the string back before the numbers are checked, so even an unknown
    // encoding passes if both are the same.
    if (from == to) {
        vm_PushValue(L, 1);
        return 1;
    }
    // Empty input never reaches the converter. Only the two directions between UTF-8 and
    // ISO-8859-1 succeed; any other pair is reported as a conversion error.
    if (n == 0) {
        if ((from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) || (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8)) {
            vm_PushStringLen(L, "", 0);
            return 1;
        }
        return ERR_TEXTCONVERT;
    }
    const ChrTag tags[] = {{CHRTAG_LENGTH, n}, {CHRTAG_END, 0}};
    char *converted = chr_ConvertEncoding(s, from, to, tags);
    if (!converted)
        return ERR_TEXTCONVERT;
    size_t len = 0;
    // The converter returns only a pointer, so the output length is worked out from the input.
    // Going to UTF-8, each byte from 0x80 up takes two bytes: 41 E9 becomes three bytes long.
    if (to == ENCODING_UTF8) {
        len = n;
        for (uint32_t i = 0; i < n; i++)
            len += uint8_t(s[i]) >= 0x80;
    } else {
        len = latin1Length(s, n);
    }
    vm_PushStringLen(L, converted, len);
    // Must stay behind the push, which reads from this memory.
    chr_FreeString(converted);
    return 1;
}

// ---- numbers, bytes and raw values ----

int ToNumber(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    if (vm_Type(L, 1) == VT_LIGHTUSERDATA) {
        // The whole address: a pointer that goes through ToUserData comes back unchanged.
        vm_PushNumber(L, double(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 1))));
        return 1;
    }
    const int32_t base = optInt(L, 2, 10);
    // In base 10, anything that is neither a number nor a numeric string gives 0 without an error.
    // Other bases insist on a string argument.
    if (base == 10) {
        const int t = vm_Type(L, 1);
        double v = 0;
        if (t == VT_NUMBER || (t == VT_STRING && vm_IsNumber(L, 1)))
            v = vm_ToNumber(L, 1);
        vm_PushNumber(L, v);
        return 1;
    }
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    // This also refuses base 0, for which strtoll would pick the base from the text's prefix.
    // Values too large for 64 bits saturate at the limits of long long.
    if (base < 2 || base > 36)
        return ERR_WRONGUSAGE;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    double result = double(v);
    if (end == s) {
        result = 0;
    } else {
        // Trailing whitespace is accepted, but any other leftover makes the result 0: in base 16
        // "ff " gives 255 and "fg" gives 0. Comparing with s + n also catches text behind an
        // embedded zero byte, where strtoll stops.
        while (end < s + n && str_IsPlatformSpace(uint8_t(*end)))
            end++;
        if (end != s + n)
            result = 0;
    }
    vm_PushNumber(L, result);
    return 1;
}

int ToUserData(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const double d = aux_CheckNumber(L, 1);
    // Addresses keep every bit of the host's pointers; out-of-range numbers saturate.
    uintptr_t p = 0;
    // Two to the power of the pointer width. UINTPTR_MAX itself may have no exact double, so the
    // test is against the first value that no longer fits.
    const double top = std::ldexp(1.0, int(sizeof(uintptr_t) * 8));
    // The branches keep every cast within range, because converting a double that does not fit the
    // integer type is undefined in C++. NaN becomes a null pointer, and negative values take their
    // two's complement form, so -1 becomes UINTPTR_MAX.
    if (d != d)
        p = 0;
    else if (d >= top)
        p = UINTPTR_MAX;
    else if (d >= 0)
        p = uintptr_t(d);
    else if (d > -std::ldexp(1.0, int(sizeof(uintptr_t) * 8 - 1)))
        p = uintptr_t(intptr_t(d));
    else
        p = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);
    vm_PushLightUserdata(L, reinterpret_cast<void *>(p));
    return 1;
}

// Turns the script's byte order into the two flags that mem_PeekValue and mem_PokeValue take. With
// big-endian, the default in both callers, both flags are 0, and so they are for any unknown
// value.
void byteOrderFlags(int32_t endian, uint32_t *native, uint32_t *swap)
{
    *native = endian == MEM_NATIVEENDIAN ? 1 : 0;
    *swap = endian == MEM_LITTLEENDIAN ? 1 : 0;
}

int ByteVal(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const int32_t type = optInt(L, 2, MEM_INTEGER);
    const int32_t endian = optInt(L, 3, MEM_BIGENDIAN);
    const int32_t size = mem_TypeSize(type);
    // A size of 0 marks an unknown type, which is refused before any data is read.
    if (size == 0)
        return ERR_WRONGUSAGE;
    if (n == 0) {
        // The terminating zero byte is all there is.
        if (size != 1)
            return ERR_MEMRANGE;
        vm_PushNumber(L, 0);
        return 1;
    }
    uint32_t native, swap;
    byteOrderFlags(endian, &native, &swap);
    // The bound is a signed 32-bit value, so strings beyond 2 GB are limited to INT32_MAX instead
    // of turning negative.
    const int32_t bound = n > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(n);
    if (int32_t err = mem_PeekValue(L, s, bound, type, 0, native, swap))
        return err;
    return 1;
}

// The opposite of ByteVal: writes a number as raw bytes in the chosen type and order, with the
// same defaults, so both commands agree when their options are left out.
int ByteStrStr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const int32_t type = optInt(L, 2, MEM_INTEGER);
    const int32_t endian = optInt(L, 3, MEM_BIGENDIAN);
    const int32_t size = mem_TypeSize(type);
    if (size == 0)
        return ERR_WRONGUSAGE;
    int32_t integer = 0;
    float f = 0;
    double d = 0;
    // Float and double types read a plain number, all others an integer. The variables not used by
    // the type stay 0 but are still passed, since mem_PokeValue takes all of them and selects by
    // type.
    if (type == MEM_FLOAT) {
        d = aux_CheckNumber(L, 1);
        f = mem_ToSingle(d);
    } else if (type == MEM_DOUBLE) {
        d = aux_CheckNumber(L, 1);
    } else {
        integer = aux_CheckInteger(L, 1);
    }
    uint32_t native, swap;
    byteOrderFlags(endian, &native, &swap);
    // Must be large enough for the biggest size that mem_TypeSize returns.
    uint8_t bytes[8];
    if (int32_t err = mem_PokeValue(bytes, size, type, 0, integer, native, swap, f, d))
        return err;
    vm_PushStringLen(L, reinterpret_cast<const char *>(bytes), size_t(size));
    return 1;
}

}  // namespace

// The registration order.
CommandRow str_Commands[] = {
    {"LowerStr", LowerStr},
    {"UpperStr", UpperStr},
    {"Val", eval_Val},
    {"StrStr", fmt_StrStr},
    {"UnrightStr", UnrightStr},
    {"UnleftStr", UnleftStr},
    {"Chr", Chr},
    {"MidStr", MidStr},
    {"RightStr", RightStr},
    {"LeftStr", LeftStr},
    {"FindStr", FindStr},
    {"AddStr", AddStr},
    {"HexStr", fmt_HexStr},
    {"Asc", Asc},
    {"StrLen", StrLen},
    {"ReplaceStr", ReplaceStr},
    {"BinStr", fmt_BinStr},
    {"SplitStr", SplitStr},
    {"PadNum", fmt_PadNum},
    {"StrToArray", StrToArray},
    {"TrimStr", TrimStr},
    {"ToNumber", ToNumber},
    {"UnmidStr", UnmidStr},
    {"CountStr", CountStr},
    {"InsertStr", InsertStr},
    {"RepeatStr", RepeatStr},
    {"MD5Str", dig_MD5Str},
    {"CRC32Str", dig_CRC32Str},
    {"FormatStr", fmt_FormatStr},
    {"PatternFindStr", pat_FindStr},
    {"PatternReplaceStr", pat_ReplaceStr},
    {"Eval", eval_Eval},
    {"PatternFindStrDirect", pat_FindStrDirect},
    {"PatternFindStrShort", pat_FindStrShort},
    {"ArrayToStr", ArrayToStr},
    {"ToUserData", ToUserData},
    {"ByteOffset", ByteOffset},
    {"CharOffset", CharOffset},
    {"CharWidth", CharWidth},
    {"ValidateStr", ValidateStr},
    {"ConvertStr", ConvertStr},
    {"ReverseStr", ReverseStr},
    {"ByteLen", ByteLen},
    {"IsAlNum", IsAlNum},
    {"IsAlpha", IsAlpha},
    {"IsCntrl", IsCntrl},
    {"IsDigit", IsDigit},
    {"IsGraph", IsGraph},
    {"IsLower", IsLower},
    {"IsPrint", IsPrint},
    {"IsPunct", IsPunct},
    {"IsSpace", IsSpace},
    {"IsUpper", IsUpper},
    {"IsXDigit", IsXDigit},
    {"CompareStr", CompareStr},
    {"ByteAsc", ByteAsc},
    {"ByteChr", ByteChr},
    {"StartsWith", StartsWith},
    {"EndsWith", EndsWith},
    {"StripStr", StripStr},
    {"EmptyStr", EmptyStr},
    {"ByteVal", ByteVal},
    {"ByteStrStr", ByteStrStr},
    {"ReverseFindStr", ReverseFindStr},
    {"IgnoreCase", IgnoreCase},
    {"FormatNumber", fmt_FormatNumber},
    {"SHA1Str", dig_SHA1Str},
    {nullptr, nullptr},
};

// Resets the case default first, so a setting left by an earlier script does not carry over. The
// command table is then registered and its library name recorded; the result of that last step is
// returned.
int32_t str_Init(VMState *L)
{
    g_ignoreCase = 0;
    aux_RegisterCommands(L, nullptr, str_Commands, 0);
    return plr_RegisterLibraryName(str_Commands, "string");
}

// Together with str_SetIgnoreCase, gives code outside this unit access to the default that scripts
// change through IgnoreCase.
int32_t str_GetIgnoreCase()
{
    return g_ignoreCase;
}

// Stores flag as given, without reducing it to 0 or 1 as IgnoreCase does; optCase only tests for
// zero, so any nonzero value turns case off.
void str_SetIgnoreCase(int32_t flag)
{
    g_ignoreCase = flag;
}
