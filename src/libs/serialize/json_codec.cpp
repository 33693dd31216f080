// The JSON serializer: script tables as JSON text, one key and value at a time, through the read
// or write callback it was given. The writer lays the text out with one member per line and TABs
// for the depth; the reader takes any white space and is lenient with numbers, as the platform
// always was, but never reads past its input or accepts text after the outermost container.
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/player/plr_encodings.h"
#include "libs/serialize/json.h"
#include "libs/serialize/ser.h"
#include "vm/chr.h"

namespace {

constexpr size_t kReadBufferSize = 16384;
constexpr size_t kWriteBufferSize = 16384;
constexpr size_t kMaxKeyText = 128;
constexpr size_t kMaxNumberText = 255;
constexpr size_t kBase64Piece = 80;

enum ListState : uint32_t {
    LIST_NORMAL = 0,
    LIST_PAIRDONE = 1,
    LIST_KEYPENDING = 2,
    LIST_VALUEPENDING = 3,
};

struct JsonContainer {
    char bracket = 0;           // '[' or '{'; 0 while a LIST bracket is held back
    bool outermost = false;
    bool first = true;          // no member read or written yet
    bool opened = false;        // writing: the bracket is out
    bool parentIsArray = false; // writing: opens on its own line
    uint32_t elements = 0;      // reading: the next array key
    uint32_t members = 0;       // reading, LIST: the next list index
    uint32_t listState = LIST_NORMAL;
    std::string key;            // reading: key and value text of the current item
    std::string value;
    double keyNumber = 0;
    double valueNumber = 0;
};

struct JsonCodec {
    SerializerReadFn read = nullptr;
    SerializerWriteFn write = nullptr;
    void *userData = nullptr;
    int32_t depth = 0;
    std::vector<std::unique_ptr<JsonContainer>> containers;
    // Reading.
    std::unique_ptr<uint8_t[]> readBuffer;
    size_t readPos = 0, readLeft = 0;
    int32_t pushedBack = -1;
    bool atEnd = false;
    bool done = false;
    bool failed = false;
    // Writing.
    std::string out;
    bool writeFailed = false;
    Encoding src = ENCODING_UTF8, dst = ENCODING_UTF8;
    Encoding defaultText = ENCODING_UTF8;  // what the table walker's binary test used
    uint32_t mode = 0;
    uint32_t options = 0;
    bool hasPending = false;  // LIST writing: the "key" item waiting for its "value"
    SerializedItem pending{};
    std::string pendingData;
    double pendingNumber = 0;
    double endKey = 0;
    // Item buffers of the reader that do not belong to a container.
    std::string scratch;

    JsonContainer *current() { return containers.empty() ? nullptr : containers.back().get(); }
};

locale_t cLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isJsonSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ---- text conversions ----

// src bytes into dst encoding; false when no conversion between the two exists.
bool convertText(const char *s, size_t len, Encoding from, Encoding to, std::string &out)
{
    out.clear();
    if (from == to) {
        out.assign(s, len);
        return true;
    }
    if (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8) {
        out.reserve(len + len / 2);
        for (size_t i = 0; i < len; i++) {
            uint8_t b = static_cast<uint8_t>(s[i]);
            if (b < 0x80) {
                out += static_cast<char>(b);
            } else {
                out += static_cast<char>(0xC0 | b >> 6);
                out += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        return true;
    }
    if (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) {
        // As the character-set layer converts: one byte per character, "?" beyond U+00FF.
        const char *p = s, *end = s + len;
        while (p < end) {
            uint32_t c = 0;
            uint32_t n = chr_Utf8DecodeLenient(p, end, &c);
            if (n == 0)
                break;
            out += c <= 0xFF ? static_cast<char>(c) : '?';
            p += n;
        }
        return true;
    }
    return false;
}

// ---- writing ----

void flushOut(JsonCodec *c)
{
    if (c->out.empty() || c->writeFailed)
        return;
    size_t done = 0;
    while (done < c->out.size()) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(c->out.size() - done, 0x40000000u));
        if (c->write(c->out.data() + done, n, c->userData) != n) {
            c->writeFailed = true;
            break;
        }
        done += n;
    }
    c->out.clear();
}

void put(JsonCodec *c, const char *s, size_t n)
{
    c->out.append(s, n);
    if (c->out.size() >= kWriteBufferSize)
        flushOut(c);
}

void put(JsonCodec *c, char ch)
{
    c->out += ch;
    if (c->out.size() >= kWriteBufferSize)
        flushOut(c);
}

void putTabs(JsonCodec *c, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        put(c, '\t');
}

// Text with the escapes of JSON, in the destination encoding; bytes from 127 up pass unchanged.
bool putEscapedRaw(JsonCodec *c, const char *p, size_t len);

bool putEscaped(JsonCodec *c, const char *s, size_t len)
{
    if (c->src == c->dst)
        return putEscapedRaw(c, s, len);
    std::string conv;
    if (!convertText(s, len, c->src, c->dst, conv))
        return false;
    return putEscapedRaw(c, conv.data(), conv.size());
}

bool putEscapedRaw(JsonCodec *c, const char *p, size_t len)
{
    static const char hexDigits[] = "0123456789abcdef";
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        const char *esc = nullptr;
        char u[7];
        switch (b) {
        case '\b': esc = "\\b"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\f': esc = "\\f"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        default:
            // The reader refuses a raw DEL as a control character, so it goes escaped like the
            // others: a written table must read again.
            if (b < 32 || b == 127) {
                u[0] = '\\';
                u[1] = 'u';
                u[2] = '0';
                u[3] = '0';
                u[4] = hexDigits[b >> 4];
                u[5] = hexDigits[b & 15];
                u[6] = 0;
                esc = u;
            }
        }
        if (!esc)
            continue;
        put(c, p + run, i - run);
        put(c, esc, std::strlen(esc));
        run = i + 1;
    }
    put(c, p + run, len - run);
    return true;
}

bool putQuoted(JsonCodec *c, const char *s, size_t len)
{
    put(c, '"');
    if (!putEscaped(c, s, len))
        return false;
    put(c, '"');
    return true;
}

bool putBase64(JsonCodec *c, const uint8_t *bytes, size_t len)
{
    put(c, '"');
    // Pieces of at most 80 characters (60 bytes).
    char piece[kBase64Piece];
    for (size_t at = 0; at < len; at += 60) {
        size_t n = std::min<size_t>(60, len - at);
        uint64_t count = 0;
        ser_EncodeBase64(nullptr, nullptr, piece, bytes + at, n, &count, 1);
        put(c, piece, static_cast<size_t>(count));
    }
    put(c, '"');
    return true;
}

// Whole numbers as integers, others with 17 significant digits; infinities and NaN have no JSON
// text and fail. Whole numbers beyond 64 bits take the 17-digit form.
bool formatNumber(double d, char *buf, size_t size, size_t *len)
{
    if (std::isnan(d) || std::isinf(d))
        return false;
    std::to_chars_result r;
    if (d == std::ceil(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        r = std::to_chars(buf, buf + size, static_cast<long long>(d));
    else
        r = std::to_chars(buf, buf + size, d, std::chars_format::general, 17);
    if (r.ec != std::errc())
        return false;
    *len = static_cast<size_t>(r.ptr - buf);
    return true;
}

bool putNumber(JsonCodec *c, double d)
{
    char buf[64];
    size_t n;
    if (!formatNumber(d, buf, sizeof buf, &n))
        return false;
    put(c, buf, n);
    return true;
}

// Opens a container's bracket where it stands: on its own line for an array element, else right
// behind its key text (the outermost one at the very start).
void openContainer(JsonCodec *c, JsonContainer *k, char bracket)
{
    if (k->parentIsArray)
        putTabs(c, c->depth + 1);
    put(c, bracket);
    put(c, '\n');
    k->bracket = bracket;
    k->opened = true;
    if (!k->outermost)
        c->depth++;
}

// Closes the innermost container: "[]" when nothing was written into it.
void closeContainer(JsonCodec *c, JsonContainer *k)
{
    if (!k->opened) {
        if (k->parentIsArray)
            putTabs(c, c->depth + 1);
        put(c, "[]", 2);
    } else {
        put(c, '\n');
        putTabs(c, c->depth);
        put(c, k->bracket == '{' ? '}' : ']');
        c->depth--;
    }
    c->containers.pop_back();
}

char bracketFor(uint32_t keyFlags)
{
    return keyFlags & (SERFLAG_NOTARRAY | SERFLAG_BINARY) ? '{' : '[';
}

bool isKeyNamed(const SerializedItem *key, const char *name)
{
    size_t n = std::strlen(name);
    return key->type == SERTYPE_STRING && key->size == n && std::memcmp(key->data, name, n) == 0;
}

bool putKeyText(JsonCodec *c, const SerializedItem *key, const char *suffix)
{
    put(c, '"');
    if (key->type == SERTYPE_NUMBER) {
        double d;
        std::memcpy(&d, key->data, 8);
        if (std::isnan(d) || std::isinf(d) || d != std::floor(d))
            return false;
        char buf[64];
        size_t n;
        if (!formatNumber(d, buf, sizeof buf, &n))
            return false;
        put(c, buf, n);
    } else if (key->type == SERTYPE_STRING) {
        const char *s = static_cast<const char *>(key->data);
        if (key->size > kMaxKeyText || (key->size && std::memchr(s, 0, key->size)))
            return false;
        // MARIVELLE text reads an empty key as an error, so it never writes one.
        if (c->mode == SERIALIZEMODE_MARIVELLE && key->size == 0)
            return false;
        if (c->mode == SERIALIZEMODE_MARIVELLE)
            for (uint32_t i = 0; i < key->size; i++)
                if (static_cast<uint8_t>(s[i]) <= 32)
                    return false;
        // Escaped like a string value: a key holding a quote or a backslash stays valid JSON.
        if (!putEscaped(c, s, key->size))
            return false;
    } else {
        return false;
    }
    put(c, suffix, std::strlen(suffix));
    put(c, "\": ", 3);
    return true;
}

int32_t serializeItem(JsonCodec *c, const SerializedItem *key, const SerializedItem *value)
{
    const uint32_t kf = key->flags;
    const bool list = c->mode == SERIALIZEMODE_LIST;
    if (c->mode != SERIALIZEMODE_MARIVELLE && (kf & SERFLAG_NUMBERKEYS) &&
        (kf & (SERFLAG_STRINGKEYS | SERFLAG_NOTARRAY | SERFLAG_BINARY)))
        return 0;
    const bool isTable = value->type == SERTYPE_TABLE;
    const bool isStart = isTable && value->size == 1;
    const bool isEnd = isTable && value->size == 0;

    // LIST mode: pairs of "key" and "value" become members of an object.
    const SerializedItem *k = key;
    bool listValue = false;
    if (list && key->type == SERTYPE_STRING) {
        if (isKeyNamed(key, "key")) {
            if (value->type != SERTYPE_STRING && value->type != SERTYPE_NUMBER)
                return 0;
            c->pendingData.assign(static_cast<const char *>(value->data), value->size);
            c->pending = *value;
            if (value->type == SERTYPE_NUMBER) {
                std::memcpy(&c->pendingNumber, value->data, 8);
                c->pending.data = &c->pendingNumber;
            } else {
                c->pending.data = c->pendingData.data();
            }
            c->hasPending = true;
            return 1;
        }
        if (!isKeyNamed(key, "value"))
            return 0;
        if (isEnd) {
            // The value's end closes what its start opened, also when that value is a pair.
            JsonContainer *cur = c->current();
            if (cur && !cur->outermost)
                closeContainer(c, cur);
            return 1;
        }
        if (!c->hasPending)
            return 0;
        c->pending.flags = kf;
        k = &c->pending;
        listValue = true;
    }
    // A list element that is a pair pushes nothing and writes nothing itself: its "value" is the
    // member, written into the current container (none at all for a pair without a value), and
    // the end of such a value closes it. The value of a pair is a container of its own, also
    // when it is a pair.
    const bool pairElement = list && isTable && (value->flags & SERFLAG_PAIRTABLE) && !listValue;
    const bool pairStart = pairElement && isStart;

    JsonContainer *cur = c->current();
    if (!cur) {
        c->containers.push_back(std::make_unique<JsonContainer>());
        cur = c->current();
        cur->outermost = true;
        // LIST holds the bracket back while the element is a table: a pair opens an object.
        if (!(list && isTable && !listValue))
            openContainer(c, cur, listValue ? '{' : bracketFor(kf));
    } else if (!cur->first && !isEnd && !pairStart) {
        put(c, ",\n", 2);
    }
    if (!cur->opened && !isEnd && !pairStart)
        openContainer(c, cur, listValue ? '{' : (list ? '[' : bracketFor(kf)));

    const bool object = cur->opened && cur->bracket == '{';
    bool binary = false;
    if (value->type == SERTYPE_FUNCTION) {
        binary = true;
    } else if (value->type == SERTYPE_STRING && object &&
               // The walker found no binary value in this table under the same encoding.
               ((kf & SERFLAG_BINARY) || c->src != c->defaultText) &&
               ser_IsBinaryString(static_cast<const char *>(value->data), value->size, c->src)) {
        binary = true;
    }
    if (binary && c->mode != SERIALIZEMODE_MARIVELLE)
        return 0;

    if (object && !isEnd && !pairStart) {
        putTabs(c, c->depth + 1);
        if (!putKeyText(c, k, binary ? (value->type == SERTYPE_FUNCTION ? " f" : " b") : ""))
            return 0;
    }

    switch (value->type) {
    case SERTYPE_NUMBER: {
        if (!object)
            putTabs(c, c->depth + 1);
        double d;
        std::memcpy(&d, value->data, 8);
        if (!putNumber(c, d))
            return 0;
        break;
    }
    case SERTYPE_STRING:
        if (!object)
            putTabs(c, c->depth + 1);
        if (binary) {
            putBase64(c, static_cast<const uint8_t *>(value->data), value->size);
        } else if (!putQuoted(c, static_cast<const char *>(value->data), value->size)) {
            return 0;
        }
        break;
    case SERTYPE_FUNCTION:
        // A function needs its key's suffix; an array has no keys.
        if (!object)
            return 0;
        putBase64(c, static_cast<const uint8_t *>(value->data), value->size);
        break;
    case SERTYPE_TABLE:
        if (isStart) {
            if (pairStart)
                break;
            auto nested = std::make_unique<JsonContainer>();
            nested->parentIsArray = !object;
            c->containers.push_back(std::move(nested));
        } else if (isEnd) {
            if (pairElement || cur->outermost)
                break;
            closeContainer(c, cur);
        } else {
            return 0;
        }
        break;
    default:
        return 0;
    }
    if (!isEnd && !pairStart)
        cur->first = false;
    c->hasPending = false;
    return c->writeFailed ? 0 : 1;
}

// ---- reading ----

int getChar(JsonCodec *c)
{
    if (c->pushedBack >= 0) {
        int ch = c->pushedBack;
        c->pushedBack = -1;
        return ch;
    }
    if (c->readLeft == 0) {
        if (c->atEnd)
            return -1;
        uint32_t n = c->read(c->readBuffer.get(), kReadBufferSize, c->userData);
        if (n == 0 || n > kReadBufferSize) {
            c->atEnd = true;
            return -1;
        }
        c->readPos = 0;
        c->readLeft = n;
    }
    c->readLeft--;
    return c->readBuffer[c->readPos++];
}

int skipSpace(JsonCodec *c)
{
    int ch;
    do
        ch = getChar(c);
    while (ch >= 0 && isJsonSpace(ch));
    return ch;
}

int hexValue(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool readHex4(JsonCodec *c, uint32_t *v)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) {
        int d = hexValue(getChar(c));
        if (d < 0)
            return false;
        n = n << 4 | static_cast<uint32_t>(d);
    }
    *v = n;
    return true;
}

void appendUtf8(std::string &s, uint32_t cp)
{
    if (cp == 0) {
        s += '\0';
        return;
    }
    char b[8];
    chr_Utf8Encode(b, cp);
    s += b;
}

// The escapes other than \\u: false for any other character.
bool simpleEscape(int ch, std::string &out)
{
    switch (ch) {
    case '"': out += '"'; return true;
    case '/': out += '/'; return true;
    case '\\': out += '\\'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    default: return false;
    }
}

// The body of a string after its opening quote, in the source encoding, into out.
bool readStringBody(JsonCodec *c, std::string &out)
{
    out.clear();
    for (;;) {
        // Plain bytes straight from the buffer.
        if (c->pushedBack < 0 && c->readLeft) {
            const uint8_t *p = c->readBuffer.get() + c->readPos;
            size_t n = 0;
            while (n < c->readLeft && p[n] != '"' && p[n] != '\\' && p[n] >= 32 && p[n] != 127)
                n++;
            out.append(reinterpret_cast<const char *>(p), n);
            c->readPos += n;
            c->readLeft -= n;
        }
        int ch = getChar(c);
        if (ch < 0 || ch < 32 || ch == 127)
            return false;
        if (ch == '"')
            return true;
        if (ch != '\\') {
            out += static_cast<char>(ch);
            continue;
        }
        ch = getChar(c);
        uint32_t v = 0;
        bool haveHex = false;  // v is already read: the second escape of a broken pair
        for (;;) {
            if (!haveHex) {
                if (ch != 'u') {
                    if (!simpleEscape(ch, out))
                        return false;
                    break;
                }
                if (!readHex4(c, &v))
                    return false;
            }
            haveHex = false;
            if (c->src != ENCODING_UTF8) {
                if (v > 255)
                    return false;
                out += static_cast<char>(v);
                break;
            }
            // A high and a low surrogate make one character; a lone one cannot be UTF-8 and
            // stands as U+FFFD, and whatever follows it is read as it stands.
            if (v >= 0xDC00 && v <= 0xDFFF) {
                appendUtf8(out, 0xFFFD);
                break;
            }
            if (v < 0xD800 || v > 0xDBFF) {
                appendUtf8(out, v);
                break;
            }
            int a = getChar(c);
            if (a != '\\') {
                appendUtf8(out, 0xFFFD);
                if (a >= 0)
                    c->pushedBack = a;
                break;
            }
            ch = getChar(c);
            if (ch != 'u') {
                appendUtf8(out, 0xFFFD);
                continue;
            }
            uint32_t lo;
            if (!readHex4(c, &lo))
                return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
                break;
            }
            appendUtf8(out, 0xFFFD);
            v = lo;
            haveHex = true;
        }
    }
}

bool readNumber(JsonCodec *c, int first, double *d)
{
    char text[kMaxNumberText + 1];
    size_t n = 0;
    bool dot = false, exp = false, expSign = false;
    int ch = first;
    for (;;) {
        bool take;
        if (ch >= '0' && ch <= '9')
            take = true;
        else if (ch == '-' && n == 0)
            take = true;
        else if (ch == '.' && !dot && n > 0)
            take = dot = true;
        else if ((ch == 'e' || ch == 'E') && !exp && n > 0)
            take = exp = true;
        else if ((ch == '+' || ch == '-') && exp && !expSign)
            take = expSign = true;
        else
            take = false;
        if (!take)
            break;
        if (n == kMaxNumberText)
            return false;
        text[n++] = static_cast<char>(ch);
        ch = getChar(c);
    }
    if (ch >= 0)
        c->pushedBack = ch;
    if (n == 0)
        return false;
    text[n] = 0;
    char *end = nullptr;
    *d = strtod_l(text, &end, cLocale());
    return end != text;
}

bool readWord(JsonCodec *c, const char *rest)
{
    for (const char *p = rest; *p; p++)
        if (getChar(c) != static_cast<uint8_t>(*p))
            return false;
    return true;
}

// The value that starts with ch into item; a container is opened.
bool readValue(JsonCodec *c, int ch, JsonContainer *k, SerializedItem *value)
{
    *value = SerializedItem{};
    if (ch == '"') {
        if (c->src == c->dst) {
            if (!readStringBody(c, k->value))
                return false;
        } else if (!readStringBody(c, c->scratch) ||
                   !convertText(c->scratch.data(), c->scratch.size(), c->src, c->dst, k->value)) {
            return false;
        }
        value->type = SERTYPE_STRING;
        value->data = k->value.data();
        value->size = static_cast<uint32_t>(k->value.size());
        return true;
    }
    if (ch == '[' || ch == '{') {
        auto nested = std::make_unique<JsonContainer>();
        nested->bracket = static_cast<char>(ch);
        c->containers.push_back(std::move(nested));
        value->type = SERTYPE_TABLE;
        value->size = 1;
        return true;
    }
    double d;
    if (ch == 't') {
        if (!readWord(c, "rue"))
            return false;
        d = 1;
    } else if (ch == 'f') {
        if (!readWord(c, "alse"))
            return false;
        d = 0;
    } else if (ch == 'n') {
        if (!readWord(c, "ull"))
            return false;
        d = 0;
    } else if (!readNumber(c, ch, &d)) {
        return false;
    }
    k->valueNumber = d;
    value->type = SERTYPE_NUMBER;
    value->data = &k->valueNumber;
    value->size = 8;
    return true;
}

bool allDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char ch : s)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

void lowerCase(JsonCodec *c, std::string &s)
{
    if (c->options & SEROPTION_NOLOWERCASE)
        return;
    bool plainLower = true;
    for (char ch : s)
        if ((ch >= 'A' && ch <= 'Z') || static_cast<uint8_t>(ch) >= 0x80) {
            plainLower = false;
            break;
        }
    if (plainLower)
        return;
    // The lower-case forms of ISO-8859-1 and UTF-8 text never get longer, so each piece between
    // zero bytes is lowered in place and moved down behind the last.
    size_t in = 0, out = 0;
    for (;;) {
        size_t end = s.find('\0', in);
        if (end == std::string::npos)
            end = s.size();
        char *piece = s.data() + in;
        const char saved = s[end];
        s[end] = 0;
        chr_StrToLowerEnc(piece, c->dst);
        const size_t n = std::strlen(piece);
        s[end] = saved;
        std::memmove(s.data() + out, piece, n);
        out += n;
        if (end == s.size())
            break;
        s[out++] = 0;
        in = end + 1;
    }
    s.resize(out);
}

// An object key of MARIVELLE mode: suffix, number keys, the character rule.
enum class Suffix { None, Binary, Function };

bool marivelleKey(JsonCodec *c, JsonContainer *k, SerializedItem *key, Suffix *suffix)
{
    std::string &name = c->scratch;
    *suffix = Suffix::None;
    if (name.empty())
        return false;
    size_t space = name.find(' ');
    if (space != std::string::npos) {
        if (space == 0 || space + 2 != name.size())
            return false;
        char s = name[space + 1];
        if (s == 'b')
            *suffix = Suffix::Binary;
        else if (s == 'f')
            *suffix = Suffix::Function;
        else
            return false;
        name.resize(space);
    }
    if (allDigits(name)) {
        double d = 0;
        for (char ch : name)
            d = d * 10 + (ch - '0');
        k->keyNumber = d;
        *key = SerializedItem{SERTYPE_NUMBER, &k->keyNumber, 8, 0};
        return true;
    }
    if (!convertText(name.data(), name.size(), c->src, c->dst, k->key))
        return false;
    for (char ch : k->key)
        if (static_cast<uint8_t>(ch) <= 32)
            return false;
    lowerCase(c, k->key);
    *key = SerializedItem{SERTYPE_STRING, k->key.data(), static_cast<uint32_t>(k->key.size()), 0};
    return true;
}

void endItem(JsonCodec *c, SerializedItem *key, SerializedItem *value)
{
    *key = SerializedItem{SERTYPE_NUMBER, &c->endKey, 8, 0};
    *value = SerializedItem{SERTYPE_TABLE, nullptr, 0, 0};
}

bool deserializeItem(JsonCodec *c, SerializedItem *key, SerializedItem *value, int32_t *done)
{
    *done = 0;
    if (c->done) {
        *done = 1;
        endItem(c, key, value);
        return true;
    }
    if (c->containers.empty()) {
        int ch = skipSpace(c);
        if (ch != '[' && ch != '{')
            return false;
        auto outer = std::make_unique<JsonContainer>();
        outer->bracket = static_cast<char>(ch);
        outer->outermost = true;
        c->containers.push_back(std::move(outer));
    }
    JsonContainer *k = c->current();
    const bool list = c->mode == SERIALIZEMODE_LIST && k->bracket == '{';

    if (list && k->listState == LIST_KEYPENDING) {
        *key = SerializedItem{SERTYPE_STRING, const_cast<char *>("key"), 3, 0};
        *value = SerializedItem{SERTYPE_STRING, k->key.data(), static_cast<uint32_t>(k->key.size()), 0};
        k->listState = LIST_VALUEPENDING;
        return true;
    }
    if (list && k->listState == LIST_VALUEPENDING) {
        int ch = skipSpace(c);
        if (!readValue(c, ch, k, value))
            return false;
        *key = SerializedItem{SERTYPE_STRING, const_cast<char *>("value"), 5, 0};
        k->listState = LIST_PAIRDONE;
        return true;
    }
    if (list && k->listState == LIST_PAIRDONE) {
        k->listState = LIST_NORMAL;
        endItem(c, key, value);
        return true;
    }

    int ch = skipSpace(c);
    const char close = k->bracket == '[' ? ']' : '}';
    if (ch == ']' || ch == '}') {
        // A closing bracket ends an empty container or follows a member; after a comma the
        // next character must start a value.
        if (ch != close)
            return false;
        if (!k->outermost) {
            c->containers.pop_back();
            endItem(c, key, value);
            return true;
        }
        // Nothing but white space may follow the outermost container.
        if (skipSpace(c) >= 0)
            return false;
        c->done = true;
        *done = 1;
        endItem(c, key, value);
        return true;
    }
    if (!k->first) {
        if (ch != ',')
            return false;
        ch = skipSpace(c);
    }
    k->first = false;

    if (k->bracket == '[') {
        k->keyNumber = k->elements++;
        *key = SerializedItem{SERTYPE_NUMBER, &k->keyNumber, 8, 0};
        return readValue(c, ch, k, value);
    }

    // An object member: "name": value.
    if (ch != '"' || !readStringBody(c, c->scratch))
        return false;
    if (skipSpace(c) != ':')
        return false;
    if (list) {
        if (!convertText(c->scratch.data(), c->scratch.size(), c->src, c->dst, k->key))
            return false;
        k->keyNumber = k->members++;
        *key = SerializedItem{SERTYPE_NUMBER, &k->keyNumber, 8, 0};
        *value = SerializedItem{SERTYPE_TABLE, nullptr, 1, 0};
        k->listState = LIST_KEYPENDING;
        return true;
    }
    Suffix suffix = Suffix::None;
    if (c->mode == SERIALIZEMODE_MARIVELLE) {
        if (!marivelleKey(c, k, key, &suffix))
            return false;
    } else {
        if (!convertText(c->scratch.data(), c->scratch.size(), c->src, c->dst, k->key))
            return false;
        lowerCase(c, k->key);
        *key = SerializedItem{SERTYPE_STRING, k->key.data(), static_cast<uint32_t>(k->key.size()), 0};
    }
    ch = skipSpace(c);
    if (suffix == Suffix::None)
        return readValue(c, ch, k, value);
    // " b" and " f": the value is Base64 text of the bytes or of a bytecode chunk.
    if (ch != '"' || !readStringBody(c, c->scratch))
        return false;
    k->value.resize(c->scratch.size() / 4 * 3 + 3);
    size_t n = 0;
    if (ser_DecodeBase64(c->scratch.data(), reinterpret_cast<uint8_t *>(k->value.data()), nullptr, c->scratch.size(),
                         &n))
        return false;
    k->value.resize(n);
    *value = SerializedItem{suffix == Suffix::Binary ? uint32_t(SERTYPE_STRING) : uint32_t(SERTYPE_FUNCTION),
                            k->value.data(), static_cast<uint32_t>(n), 0};
    // A function item needs a chunk to point at, even an empty one.
    if (n == 0 && suffix == Suffix::Function)
        return false;
    return true;
}

}  // namespace

void *json_InitSerializer(SerializerReadFn read, SerializerWriteFn write, void *userData, const SerializerTag *tags)
{
    auto *c = new (std::nothrow) JsonCodec();
    if (!c)
        return nullptr;
    c->read = read;
    c->write = write;
    c->userData = userData;
    c->src = c->dst = c->defaultText = plr_GetDefaultEncodings()->text;
    for (const SerializerTag *t = tags; t && t->tag != SERTAG_END; t++) {
        switch (t->tag) {
        case SERTAG_MODE: c->mode = static_cast<uint32_t>(t->value); break;
        case SERTAG_OPTIONS: c->options = static_cast<uint32_t>(t->value); break;
        case SERTAG_SRCENCODING: c->src = static_cast<Encoding>(t->value); break;
        case SERTAG_DSTENCODING: c->dst = static_cast<Encoding>(t->value); break;
        default: break;  // user tags mean nothing to JSON
        }
    }
    if (c->mode > 2 || (!read && !write)) {
        delete c;
        return nullptr;
    }
    if (read) {
        c->readBuffer.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
        if (!c->readBuffer) {
            delete c;
            return nullptr;
        }
    }
    return c;
}

int32_t json_FreeSerializer(void *handle)
{
    auto *c = static_cast<JsonCodec *>(handle);
    int32_t ok = 1;
    if (c->write) {
        JsonContainer *outer = c->containers.empty() ? nullptr : c->containers.front().get();
        if (!outer || !outer->opened) {
            put(c, "[]\n", 3);
        } else {
            put(c, '\n');
            put(c, outer->bracket == '{' ? '}' : ']');
            put(c, '\n');
        }
        flushOut(c);
        ok = c->writeFailed ? 0 : 1;
    }
    delete c;
    return ok;
}

int32_t json_SerializeItem(void *handle, const SerializedItem *key, const SerializedItem *value, uintptr_t)
{
    auto *c = static_cast<JsonCodec *>(handle);
    if (!c->write || c->failed)
        return 0;
    if (!serializeItem(c, key, value)) {
        c->failed = true;
        return 0;
    }
    return 1;
}

int32_t json_DeserializeItem(void *handle, SerializedItem *key, SerializedItem *value, int32_t *done, uintptr_t)
{
    auto *c = static_cast<JsonCodec *>(handle);
    if (!c->read || c->failed)
        return 0;
    if (!deserializeItem(c, key, value, done)) {
        c->failed = true;
        return 0;
    }
    return 1;
}

PluginBase *json_NewRecord()
{
    auto *b = static_cast<PluginBase *>(std::calloc(1, sizeof(PluginBase)));
    if (!b)
        return nullptr;
    b->words[PLUGWORD_INITSERIALIZER] = reinterpret_cast<uintptr_t>(&json_InitSerializer);
    b->words[PLUGWORD_FREESERIALIZER] = reinterpret_cast<uintptr_t>(&json_FreeSerializer);
    b->words[PLUGWORD_SERIALIZEITEM] = reinterpret_cast<uintptr_t>(&json_SerializeItem);
    b->words[PLUGWORD_DESERIALIZEITEM] = reinterpret_cast<uintptr_t>(&json_DeserializeItem);
    return b;
}

void json_FreeRecord(PluginBase *record)
{
    std::free(record);
}
