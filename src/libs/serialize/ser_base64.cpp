// The Base64 codec of the whole system (RFC 4648 alphabet, "=" padding). The decoder is lenient
// in the platform's ways: it skips every byte below 33, reads "=" in the first two places of a
// block as 0 and stops after the first block that holds padding.
#include <cstring>

#include "core/files/file.h"
#include "io/dos.h"
#include "libs/serialize/ser.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kLineLength = 72;

enum : uint8_t { D_PAD = 64, D_SKIP = 65, D_BAD = 66 };

struct DecodeTable {
    uint8_t v[256];
    constexpr DecodeTable() : v()
    {
        for (int i = 0; i < 256; i++)
            v[i] = i < 33 ? D_SKIP : D_BAD;
        for (int i = 0; i < 64; i++)
            v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
        v[static_cast<uint8_t>('=')] = D_PAD;
    }
};
constexpr DecodeTable kDecode;

// Encodes whole groups of three: 4 characters each.
inline char *encodeGroups(char *out, const uint8_t *in, size_t groups)
{
    for (size_t g = 0; g < groups; g++, in += 3) {
        uint32_t w = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        out[0] = kAlphabet[w >> 18];
        out[1] = kAlphabet[(w >> 12) & 63];
        out[2] = kAlphabet[(w >> 6) & 63];
        out[3] = kAlphabet[w & 63];
        out += 4;
    }
    return out;
}

// The last one or two bytes with their padding.
inline char *encodeTail(char *out, const uint8_t *in, size_t rest)
{
    if (rest == 0)
        return out;
    uint32_t w = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
    out[0] = kAlphabet[w >> 18];
    out[1] = kAlphabet[(w >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

// Unbroken text into a character buffer.
char *encodeFlat(char *out, const uint8_t *bytes, size_t len)
{
    out = encodeGroups(out, bytes, len / 3);
    return encodeTail(out, bytes + len / 3 * 3, len % 3);
}

// Where decoded bytes go: a buffer, or a StringBuffer through a small staging area.
struct ByteOut {
    uint8_t *buffer;
    StringBuffer *sb;
    size_t count;
    uint8_t stage[768];
    size_t staged;

    void flushStage()
    {
        if (staged) {
            aux_BufferAddBytes(sb, reinterpret_cast<const char *>(stage), staged);
            staged = 0;
        }
    }
};

}  // namespace

int32_t ser_EncodeBase64(FileHandle *file, StringBuffer *sb, char *buffer, const uint8_t *bytes, size_t len,
                         uint64_t *counter, uint32_t noLineBreak)
{
    if (sb) {
        // Strings never break their text.
        char chunk[1024];
        while (len) {
            size_t take = len > 768 ? 768 : len;
            char *end = encodeFlat(chunk, bytes, take);
            aux_BufferAddBytes(sb, chunk, static_cast<size_t>(end - chunk));
            bytes += take;
            len -= take;
        }
        return 0;
    }
    if (buffer) {
        char *end = encodeFlat(buffer, bytes, len);
        if (counter)
            *counter += static_cast<uint64_t>(end - buffer);
        return 0;
    }
    // A file: lines of 72 characters, the break before the 73rd, none after the last line. The
    // text is staged in blocks so that the file layer sees few writes; the bytes are the same.
    const bool breaks = !noLineBreak;
    const bool crlf = dos_GetUseCarriageReturn() != 0;
    char block[16384 + 8];
    size_t used = 0;
    uint64_t lineChars = 0, written = 0;
    auto flush = [&]() -> bool {
        if (used && file_Write(file, block, static_cast<uint32_t>(used)) != used)
            return false;
        written += used;
        used = 0;
        return true;
    };
    const size_t total = len;
    size_t pos = 0;
    while (pos < total) {
        char quad[4];
        size_t rest = total - pos;
        if (rest >= 3) {
            encodeGroups(quad, bytes + pos, 1);
            pos += 3;
        } else {
            encodeTail(quad, bytes + pos, rest);
            pos = total;
        }
        for (char c : quad) {
            if (breaks && lineChars == kLineLength) {
                if (crlf)
                    block[used++] = '\r';
                block[used++] = '\n';
                lineChars = 0;
            }
            block[used++] = c;
            lineChars++;
        }
        if (used >= 16384 && !flush()) {
            if (counter)
                *counter += written;
            return ERR_WRITE;
        }
    }
    bool ok = flush();
    if (counter)
        *counter += written;
    return ok ? 0 : ERR_WRITE;
}

int32_t ser_DecodeBase64(const char *text, uint8_t *out, StringBuffer *sb, size_t len, size_t *outLen)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = p + len;
    ByteOut o{out, sb, 0, {}, 0};
    uint8_t *dst = out;
    auto emit = [&](const uint8_t *b, size_t n) {
        if (sb) {
            if (o.staged + n > sizeof o.stage)
                o.flushStage();
            std::memcpy(o.stage + o.staged, b, n);
            o.staged += n;
        } else {
            std::memcpy(dst, b, n);
            dst += n;
        }
        o.count += n;
    };
    int32_t result = 0;
    for (;;) {
        // The common case: four alphabet characters in a row.
        if (!sb) {
            while (end - p >= 4) {
                uint32_t a = kDecode.v[p[0]], b = kDecode.v[p[1]], c = kDecode.v[p[2]], d = kDecode.v[p[3]];
                if ((a | b | c | d) & ~63u)
                    break;
                uint32_t w = a << 18 | b << 12 | c << 6 | d;
                dst[0] = static_cast<uint8_t>(w >> 16);
                dst[1] = static_cast<uint8_t>(w >> 8);
                dst[2] = static_cast<uint8_t>(w);
                dst += 3;
                o.count += 3;
                p += 4;
            }
        }
        // One block the slow way: blanks skipped, padding and bad bytes looked at.
        uint32_t v[4];
        int n = 0;
        while (n < 4 && p < end) {
            uint8_t c = kDecode.v[*p++];
            if (c == D_SKIP)
                continue;
            if (c == D_BAD) {
                result = ERR_BADBASE64;
                break;
            }
            v[n++] = c;
        }
        if (result)
            break;
        if (n == 0)
            break;  // the end of the text between blocks
        if (n < 4) {
            result = ERR_BADBASE64;
            break;
        }
        for (int i = 0; i < 2; i++)
            if (v[i] == D_PAD)
                v[i] = 0;
        uint8_t bytes[3];
        if (v[2] == D_PAD) {
            bytes[0] = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
            emit(bytes, 1);
            break;
        }
        if (v[3] == D_PAD) {
            uint32_t w = v[0] << 18 | v[1] << 12 | v[2] << 6;
            bytes[0] = static_cast<uint8_t>(w >> 16);
            bytes[1] = static_cast<uint8_t>(w >> 8);
            emit(bytes, 2);
            break;
        }
        uint32_t w = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
        bytes[0] = static_cast<uint8_t>(w >> 16);
        bytes[1] = static_cast<uint8_t>(w >> 8);
        bytes[2] = static_cast<uint8_t>(w);
        emit(bytes, 3);
        if (p >= end)
            break;
    }
    if (sb)
        o.flushStage();
    if (outLen)
        *outLen += o.count;
    return result;
}
