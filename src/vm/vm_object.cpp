// Value operations shared by the VM: equality, coercions, chunk names, the formatter.
#include <charconv>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vm/vm_do.h"
#include "vm/vm_gc.h"
#include "vm/vm_string.h"

// Compares values, converts them between numbers and text, and builds chunk names and formatted
// messages. Both the coercion to string and the formatter print numbers through vm_NumberToText,
// so a number reads the same in either. The formatter gathers its pieces in the global state's
// scratch buffer and then pushes the finished string on the stack.
const VMValue vm_NilValue = {VT_NIL, {nullptr}};

const char *vm_TypeName(int tag)
{
    static const char *const names[] = {"no value", "nil",   "boolean",  "userdata", "number", "string",
                                        "table",    "function", "userdata", "thread"};
    if (tag < VT_NONE || tag > VT_THREAD)
        return "no value";
    // The names are shifted by one because the lowest tag, VT_NONE, lies one below nil.
    return names[tag + 1];
}

int vm_RawEqualValues(const VMValue *a, const VMValue *b)
{
    if (a->tag != b->tag)
        return 0;
    switch (a->tag) {
    case VT_NIL:
        return 1;
    case VT_NUMBER:
        // Plain double comparison: NaN differs from itself, and 0 equals -0.
        return a->value.number == b->value.number;
    case VT_BOOLEAN:
        return a->value.boolean == b->value.boolean;
    case VT_LIGHTUSERDATA:
        return a->value.pointer == b->value.pointer;
    default:
        // Everything else compares by identity, so two strings are equal only when both values
        // hold the same object.
        return a->value.object == b->value.object;
    }
}

// Returns the value itself when it is already a number, else scratch holding the converted one, so
// the result lives no longer than either. Nil counts as 0; text that is no number, and other
// types, give NULL.
const VMValue *vm_ValueToNumber(const VMValue *value, VMValue *scratch)
{
    switch (value->tag) {
    case VT_NUMBER:
        return value;
    case VT_NIL:
        vm_SetNumber(scratch, 0);
        return scratch;
    case VT_STRING: {
        double n;
        if (vm_StringToNumber(vm_StringData(vm_AsString(value)), &n)) {
            vm_SetNumber(scratch, n);
            return scratch;
        }
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// Converts in place: a number or nil in the slot is overwritten by its string, nil becoming the
// empty one. Other types are left untouched and give 0.
int vm_ValueToString(VMState *L, VMValue *value)
{
    switch (value->tag) {
    case VT_STRING:
        return 1;
    case VT_NUMBER: {
        char text[32];
        int n = vm_NumberToText(value->value.number, text);
        vm_SetObject(value, VT_STRING, vm_NewString(L, text, size_t(n)));
        return 1;
    }
    case VT_NIL:
        vm_SetObject(value, VT_STRING, vm_NewString(L, "", 0));
        return 1;
    default:
        return 0;
    }
}

namespace {

// Script numbers read and print the same under any process locale.
locale_t vm_CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool vm_IsBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

int vm_StringToNumber(const char *text, double *result)
{
    size_t n = strlen(text);
    const char *start;
    char *end;
    double value;
    // A bare "0x" is too short for this branch: strtod_l then reads the 0, stops at the x, and the
    // check for leftover text rejects it.
    if (n >= 3 && text[0] == '0' && text[1] == 'x') {
        start = text + 2;
        value = double(strtoll_l(start, &end, 16, vm_CLocale()));
    } else if (n >= 1 && text[0] == '$') {
        start = text + 1;
        value = double(strtoll_l(start, &end, 16, vm_CLocale()));
    } else {
        start = text;
        value = strtod_l(start, &end, vm_CLocale());
    }
    // Nothing was consumed, as with an empty text or a lone "$".
    if (end == start)
        return 0;
    // Blanks may follow the number, so "12 " is accepted while "12a" is not. Leading blanks are
    // skipped by the parsing calls themselves.
    while (vm_IsBlank(static_cast<unsigned char>(*end)))
        end++;
    if (*end != '\0')
        return 0;
    *result = value;
    return 1;
}

int vm_NumberToText(double n, char *out)
{
    // The same text as printf's "%.14g" in the C locale. Whole numbers of up to 14 digits
    // print as their plain digits there (no exponent, no point), and they are most of what
    // scripts turn into text: loop counters, indices, sizes. -0 keeps its sign, so it goes
    // the general way.
    if (n > -1e14 && n < 1e14) {
        // The range check makes this cast defined; NaN fails both comparisons and never gets here.
        int64_t whole = int64_t(n);
        if (double(whole) == n && (whole != 0 || !signbit(n))) {
            uint64_t u = whole < 0 ? uint64_t(-whole) : uint64_t(whole);
            char digits[16];
            int d = 0;
            // Digits come out lowest first, 42 as '2' then '4', and are copied back in reverse.
            // Testing at the end lets 0 yield one digit.
            do {
                digits[d++] = char('0' + u % 10);
                u /= 10;
            } while (u);
            int len = 0;
            if (whole < 0)
                out[len++] = '-';
            while (d > 0)
                out[len++] = digits[--d];
            out[len] = '\0';
            return len;
        }
    }
    // to_chars writes no terminator, so one of the 32 bytes that out must have is held back for
    // it. 1e14 takes this way and prints as "1e+14".
    std::to_chars_result r = std::to_chars(out, out + 31, n, std::chars_format::general, 14);
    *r.ptr = '\0';
    return int(r.ptr - out);
}

// A source starting with '=' is copied as it is, one starting with '@' keeps its end, and any
// other is quoted by its first line. The result is terminated and fits in size bytes.
void vm_ChunkId(char *out, const char *source, int size)
{
    if (size <= 0)
        return;
    if (source == nullptr)
        source = "";
    size_t room = size_t(size);
    if (source[0] == '=') {
        size_t len = strnlen(source + 1, room - 1);
        memcpy(out, source + 1, len);
        out[len] = '\0';
    } else if (source[0] == '@') {
        source++;
        size_t keep = size > 8 ? size_t(size - 8) : 0;
        size_t len = strlen(source);
        size_t pos = 0;
        // A long name loses its front: with size 60, a name of 70 characters becomes "..." and its
        // last 52. With a size of 3 or less even the dots are dropped.
        if (len > keep) {
            source += len - keep;
            len = keep;
            if (room > 3) {
                memcpy(out, "...", 3);
                pos = 3;
            }
        }
        if (pos + len >= room)
            len = room - pos - 1;
        memcpy(out + pos, source, len);
        out[pos + len] = '\0';
    } else {
        size_t keep = size > 17 ? size_t(size - 17) : 0;
        size_t line = strcspn(source, "\n");
        // The dots mark either further lines or a first line that was clipped: "a = 1\nb = 2"
        // gives [string "a = 1..."] when there is room.
        bool cut = source[line] != '\0' || line > keep;
        if (line > keep)
            line = keep;
        // Buffers smaller than the frame get as much as fits.
        size_t pos = 0;
        auto put = [&](const char *s, size_t len) {
            // The bound leaves the last byte for the terminator.
            for (size_t i = 0; i < len && pos + 1 < room; i++)
                out[pos++] = s[i];
        };
        put("[string \"", 9);
        put(source, line);
        if (cut)
            put("...", 3);
        put("\"]", 2);
        out[pos] = '\0';
    }
}

// Floor of the base-2 logarithm, with -1 for 0. The highest non-zero byte is looked up and its
// position added: 1000 >> 8 is 3, whose entry is 1, so the result is 1 + 8 = 9.
int vm_Log2(uint32_t x)
{
    static constexpr auto table = [] {
        struct T {
            int8_t v[256];
        } t{};
        t.v[0] = -1;
        for (int i = 1; i < 256; i++) {
            int l = 0;
            while ((i >> (l + 1)) != 0)
                l++;
            t.v[i] = int8_t(l);
        }
        return t;
    }();
    if (x >= 0x10000u) {
        if (x >= 0x1000000u)
            return table.v[x >> 24] + 24;
        return table.v[x >> 16] + 16;
    }
    if (x >= 0x100u)
        return table.v[x >> 8] + 8;
    return table.v[x];
}

namespace {

// Appends at *length, which the caller keeps, as the buffer's size is only its capacity. Doubling
// keeps the number of regrowths low: at size 32 with 30 bytes used, 5 more ask for 64.
void vm_AppendPiece(VMState *L, size_t *length, const char *bytes, size_t n)
{
    if (n == 0)
        return;
    VMBuffer *b = &L->global->scratch;
    if (*length + n > b->size) {
        size_t want = b->size * 2;
        if (want < *length + n)
            want = *length + n;
        vm_BufferReserve(L, b, want);
    }
    // The data pointer is read only now, since growing may have moved the block.
    memcpy(b->data + *length, bytes, n);
    *length += n;
}

} // namespace

// The returned text belongs to the pushed string. A "%s" argument must not point into the scratch
// buffer, which is overwritten while the pieces are joined.
const char *vm_PushFormatted(VMState *L, const char *format, va_list args)
{
    // Every piece is a string or a number that concatenation would print with "%.14g",
    // so the pieces are joined straight into the scratch buffer.
    size_t length = 0;
    for (;;) {
        const char *e = strchr(format, '%');
        if (e == nullptr)
            break;
        vm_AppendPiece(L, &length, format, size_t(e - format));
        char text[32];
        switch (e[1]) {
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr)
                s = "(null)";
            vm_AppendPiece(L, &length, s, strlen(s));
            break;
        }
        case 'c': {
            char c = char(va_arg(args, int));
            vm_AppendPiece(L, &length, &c, 1);
            break;
        }
        case 'd': {
            // A double holds every int exactly, so this prints plain digits.
            int n = vm_NumberToText(double(va_arg(args, int)), text);
            vm_AppendPiece(L, &length, text, size_t(n));
            break;
        }
        case 'f': {
            // Unlike printf's, this directive pads no decimals: 0.5 prints as "0.5".
            int n = vm_NumberToText(va_arg(args, double), text);
            vm_AppendPiece(L, &length, text, size_t(n));
            break;
        }
        case '%':
            vm_AppendPiece(L, &length, "%", 1);
            break;
        case '\0':
            // A lone "%" at the end stays as it is.
            vm_AppendPiece(L, &length, "%", 1);
            // Stepping by two here would pass the terminator; stepping by one leaves an empty
            // rest, and the loop ends.
            format = e + 1;
            continue;
        default:
            // An unknown directive is copied, not interpreted.
            vm_AppendPiece(L, &length, e, 2);
            break;
        }
        format = e + 2;
    }
    vm_AppendPiece(L, &length, format, strlen(format));
    // With nothing appended, the scratch buffer may never have been allocated, so its data is not
    // used.
    VMString *s = vm_NewString(L, length ? L->global->scratch.data : "", length);
    VMValue v;
    vm_SetObject(&v, VT_STRING, s);
    vm_PushSlot(L, &v);
    return vm_StringData(s);
}
