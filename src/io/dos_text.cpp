// Bytes, values, characters, strings and lines of file objects. Every transfer goes through the
// file layer; a byte read one too far on a handle that cannot seek back is kept in the object and
// handed out first by the next read.
#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/player/plr_encodings.h"
#include "io/dos.h"
#include "io/dos_engine.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Reads and writes the content of file objects as bytes, blocks, single values and text,
// converting between UTF-8 and ISO-8859-1 where file and caller differ. Reads look at the one-byte
// pushback before they touch the file, so a byte given back comes first again. Text functions take
// the caller's encoding as T or D and the file's as F; where F is -1 they convert nothing. They
// convert after reading and before writing. Unbuffered mode is a global setting, looked up again
// where it matters.
bool unbufferedMode()
{
    return file_GetIOMode() == IO_UNBUFFERED;
}

bool isContinuation(uint8_t b)
{
    // Continuation bytes have the form 10xxxxxx: 0xA9 passes, while 0x41 and 0xC3 do not.
    return (b & 0xC0) == 0x80;
}

// The characters the UTF-8 to ISO-8859-1 conversion makes of n bytes: each lead byte takes the
// continuation bytes behind it (a zero byte takes none), as the conversion walks them.
size_t latin1Length(const uint8_t *s, size_t n)
{
    // For C3 A9 41 the first step takes two bytes and the second one, which makes 2 characters.
    size_t chars = 0;
    for (size_t i = 0; i < n; chars++) {
        size_t k = 1;
        if (s[i] != 0)
            while (i + k < n && isContinuation(s[i + k]))
                k++;
        i += k;
    }
    return chars;
}

// All bytes that are left: up to the size when it is known, else until a read gives nothing.
int32_t readRest(FileObject *f, std::string &out)
{
    out.clear();
    // Without a known size the buffer grows by one block per read, and the last resize cuts off
    // what was not filled.
    if (f->unknownEnd) {
        size_t have = 0;
        for (;;) {
            out.resize(have + DOS_FILETOSTRING_BLOCK);
            const uint32_t got = dos_ReadBlock(f, out.data() + have, DOS_FILETOSTRING_BLOCK);
            have += got;
            if (got == 0)
                break;
        }
        out.resize(have);
        return 0;
    }
    const uint64_t size = file_GetSize(f->file);
    const int64_t pos = dos_Tell(f);
    // At or behind the end there is nothing left, which counts as success with empty text.
    if (pos < 0 || uint64_t(pos) >= size)
        return 0;
    const uint64_t left = size - uint64_t(pos);
    // More than INT32_MAX bytes are refused before any memory is requested.
    if (left > uint64_t(INT32_MAX))
        return ERR_MEM;
    out.resize(size_t(left));
    if (dos_ReadBlock(f, out.data(), uint32_t(left)) != left)
        return ERR_READ;
    return 0;
}

int32_t readExact(FileObject *f, uint32_t n, std::string &out)
{
    out.resize(n);
    // A short read is an error, and out then still has n bytes with an unread tail, so callers
    // must not use it.
    if (dos_ReadBlock(f, out.data(), n) != n)
        return ERR_READ;
    return 0;
}

// n characters (0: up to the end) with the UTF-8 character reader.
int32_t readChars(FileObject *f, int32_t n, std::string &out)
{
    out.clear();
    // Characters are counted, not bytes: n = 2 on "é€" returns 5 bytes.
    for (int32_t count = 0; n == 0 || count < n; count++) {
        uint32_t code, length;
        char bytes[4];
        const int32_t r = dos_ReadUtf8Char(f, &code, bytes, &length);
        // An end between two characters is the normal finish when reading everything, but an error
        // when n were demanded. An end inside a character arrives as an error code of its own.
        if (r == 1)
            return n == 0 ? 0 : ERR_READ;
        if (r)
            return r;
        out.append(bytes, length);
    }
    return 0;
}

}  // namespace

// ---- bytes and values ----

int32_t dos_GetByte(FileObject *f)
{
    // The held byte lies before the file position, so it must go out first to keep the order.
    if (f->hasPushback) {
        f->hasPushback = 0;
        return f->pushback;
    }
    if (unbufferedMode()) {
        uint8_t b;
        return file_ReadUnbuffered(f->file, &b, 1) == 1 ? b : -1;
    }
    return file_GetC(f->file);
}

uint32_t dos_ReadBlock(FileObject *f, void *buf, uint32_t n)
{
    // Must come before the pushback is touched: with n = 0 the held byte would be lost and written
    // into a buffer without room.
    if (n == 0)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint32_t done = 0;
    // The held byte counts towards n: of 4 bytes asked, only 3 then come from the file.
    if (f->hasPushback) {
        f->hasPushback = 0;
        *p = f->pushback;
        done = 1;
    }
    // A stream or an adapter may give fewer bytes than asked long before its end.
    while (done < n) {
        const uint32_t got = file_Read(f->file, p + done, n - done);
        // Callers recognise the end or a failure by a result smaller than n.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void dos_UngetByte(FileObject *f, int32_t byte)
{
    // The end of the file, -1 from dos_GetByte, is not a byte and leaves nothing to give back.
    if (byte < 0)
        return;
    // Seeking back is preferred. Otherwise the byte is kept in the object, which has room for just
    // one, so a second call without a read between them would overwrite it.
    if (!f->unknownEnd && file_Seek(f->file, -1, SEEK_CURRENT) >= 0)
        return;
    f->pushback = uint8_t(byte);
    f->hasPushback = 1;
}

int32_t dos_WriteAll(FileObject *f, const void *buf, size_t n, uint32_t unbuffered)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        // The file layer takes 32-bit counts, so larger buffers go out in pieces of at most 1 GiB:
        // 2.5 GiB makes three writes. After a failure the earlier pieces remain in the file.
        const uint32_t piece = n > 0x40000000u ? 0x40000000u : uint32_t(n);
        const uint32_t put = unbuffered ? file_WriteUnbuffered(f->file, p, piece) : file_Write(f->file, p, piece);
        if (put != piece)
            return ERR_WRITE;
        p += piece;
        n -= piece;
    }
    return 0;
}

int32_t dos_ReadValue(FileObject *f, void *value, int32_t size, uint32_t flags)
{
    if (!f->hasPushback)
        return file_ReadValue(f->file, value, 0, size, flags, nullptr);
    // With a byte held back, the value is assembled here and decoded from memory. For a 4-byte
    // value that is the held byte plus 3 from the file. The size is tested first, so a refused
    // size leaves the pushback in place.
    uint8_t bytes[8];
    const uint32_t n = uint32_t(size);
    if (n > sizeof bytes)
        return ERR_WRONGUSAGE;
    bytes[0] = f->pushback;
    f->hasPushback = 0;
    if (n > 1) {
        const uint32_t got = unbufferedMode() ? file_ReadUnbuffered(f->file, bytes + 1, n - 1)
                                              : file_Read(f->file, bytes + 1, n - 1);
        if (got != n - 1)
            return ERR_READ;
    }
    // With no file given, file_ReadValue takes the bytes through this cursor and applies size and
    // flags as usual.
    const uint8_t *cursor = bytes;
    return file_ReadValue(nullptr, value, 0, size, flags, &cursor);
}

int32_t dos_WriteValue(FileObject *f, const void *value, int32_t size, uint32_t flags)
{
    return file_WriteValue(f->file, value, 0, size, flags, nullptr);
}

// ---- text ----

int32_t dos_ConvertText(const char *src, size_t n, int32_t from, int32_t to, std::string &out)
{
    // Clearing comes first, so src must not point into out; callers convert into a second string
    // and swap.
    out.clear();
    // Equal encodings are refused too, so callers handle F == T themselves. The test precedes the
    // one for empty text, which therefore fails as well for an unsupported pair.
    const bool known = (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) ||
                       (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8);
    if (!known)
        return ERR_TEXTCONVERT2;
    if (n == 0)
        return 0;
    // The length tag lets the source contain zero bytes and lack a terminator.
    const ChrTag tags[] = {{CHRTAG_LENGTH, n}, {CHRTAG_END, 0}};
    char *converted = chr_ConvertEncoding(src, Encoding(from), Encoding(to), tags);
    if (!converted)
        return ERR_TEXTCONVERT2;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
    // The result comes without a length, and strlen would stop at a zero byte inside the text, so
    // the length is worked out from the source.
    size_t length;
    if (from == ENCODING_ISO8859_1) {
        length = n;
        // Bytes from 0x80 up take two bytes in UTF-8, and the shift yields 1 for exactly those: 41
        // E9 gives 2 + 1 = 3.
        for (size_t i = 0; i < n; i++)
            length += s[i] >> 7;
    } else {
        length = latin1Length(s, n);
    }
    out.assign(converted, length);
    chr_FreeString(converted);
    return 0;
}

int32_t dos_ReadUtf8Char(FileObject *f, uint32_t *code, char bytes[4], uint32_t *length)
{
    for (;;) {
        const int32_t lead = dos_GetByte(f);
        // Returning 1 marks an end between characters, distinct from 0 and the error codes, so
        // that readers of a whole file can stop without an error.
        if (lead < 0)
            return 1;
        // A byte that fits none of the lead patterns, such as 0x80, keeps n at 1 and is left to
        // the legality check below.
        uint32_t n = 1;
        if ((lead & 0xE0) == 0xC0)
            n = 2;
        else if ((lead & 0xF0) == 0xE0)
            n = 3;
        else if ((lead & 0xF8) == 0xF0)
            n = 4;
        bytes[0] = char(lead);
        for (uint32_t i = 1; i < n; i++) {
            const int32_t c = dos_GetByte(f);
            if (c < 0)
                return ERR_READ;
            bytes[i] = char(c);
        }
        const uint8_t *u = reinterpret_cast<const uint8_t *>(bytes);
        // A byte order mark is skipped wherever it stands and does not count as a character; the
        // loop goes on to the next one.
        if (n == 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            continue;
        if (!chr_Utf8IsLegal(bytes, n))
            return ERR_INVALIDUTF8;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask
        // 0x0F, which leaves 2; adding six bits twice gives 0x82 and then 0x20AC.
        uint32_t c = n == 1 ? u[0] : u[0] & (0x7F >> n);
        for (uint32_t i = 1; i < n; i++)
            c = (c << 6) | (u[i] & 0x3F);
        *code = c;
        *length = n;
        return 0;
    }
}

int32_t dos_ReadText(FileObject *f, int32_t n, int32_t T, std::string &out)
{
    enum Way { RAW, CHARS, CHARS_TO_T, BYTES_TO_UTF8 } way;
    // Decides whether n counts characters or bytes. UTF-8 files go through the character reader,
    // also for n = 0, which checks the text and drops byte order marks. With F = -1 that reader is
    // used only for a counted read with T as UTF-8. Any other file has one byte per character, so
    // n bytes are read and then converted.
    const int32_t F = f->encoding;
    if (F == -1)
        way = n > 0 && T == ENCODING_UTF8 ? CHARS : RAW;
    else if (F == T)
        way = T == ENCODING_UTF8 ? CHARS : RAW;
    else if (F == ENCODING_UTF8)
        way = CHARS_TO_T;
    else
        way = BYTES_TO_UTF8;

    if (way == CHARS || way == CHARS_TO_T) {
        if (int32_t err = readChars(f, n, out))
            return err;
        // With T = -1 no target is named, and the characters stay in UTF-8.
        if (way == CHARS || T == -1)
            return 0;
        std::string converted;
        if (int32_t err = dos_ConvertText(out.data(), out.size(), ENCODING_UTF8, T, converted))
            return err;
        out.swap(converted);
        return 0;
    }
    if (int32_t err = n > 0 ? readExact(f, uint32_t(n), out) : readRest(f, out))
        return err;
    if (way == RAW)
        return 0;
    std::string converted;
    if (int32_t err = dos_ConvertText(out.data(), out.size(), F, ENCODING_UTF8, converted))
        return err;
    out.swap(converted);
    return 0;
}

int32_t dos_WriteText(FileObject *f, const char *s, size_t n, int32_t T)
{
    const int32_t F = f->encoding;
    if (F == -1 || F == T)
        return dos_WriteAll(f, s, n, 0);
    std::string converted;
    if (int32_t err = dos_ConvertText(s, n, T, F, converted))
        return err;
    return dos_WriteAll(f, converted.data(), converted.size(), 0);
}

namespace {

// Whether a character code goes to and from the file as UTF-8 rather than as one byte.
bool asUtf8(int32_t F, int32_t T)
{
    // A single byte is used as soon as either side is ISO-8859-1 or the caller names no encoding.
    // F = -1 with T as UTF-8 still means UTF-8.
    return T != -1 && T != ENCODING_ISO8859_1 && F != ENCODING_ISO8859_1;
}

}  // namespace

int32_t dos_ReadChr(FileObject *f, int32_t T, uint32_t *code)
{
    if (asUtf8(f->encoding, T)) {
        uint32_t length;
        char bytes[4];
        const int32_t r = dos_ReadUtf8Char(f, code, bytes, &length);
        // The caller asked for a character, so even a regular end is an error here.
        return r == 1 ? ERR_READ : r;
    }
    const int32_t c = dos_GetByte(f);
    if (c < 0)
        return ERR_READ;
    *code = uint32_t(c);
    return 0;
}

int32_t dos_WriteChr(FileObject *f, uint32_t code, int32_t T)
{
    if (asUtf8(f->encoding, T)) {
        // The encoded text is measured with strlen, which would find nothing to write for code 0.
        if (code == 0)
            return ERR_WRONGUSAGE;
        char buf[8];
        chr_Utf8Encode(buf, code);
        return dos_WriteAll(f, buf, std::strlen(buf), 0);
    }
    const uint8_t b = uint8_t(code);
    return dos_WriteAll(f, &b, 1, 0);
}

namespace {

// The bytes of one line up to its break; a lone CR's follower is given back for the next line.
int32_t readLineBytes(FileObject *f, std::string &out, bool &sawCR, bool &endedLF)
{
    // 0 while no break is found, 10 or 13 for the break, negative at the end of the file.
    int32_t brk = 0;
    // The held byte may itself be the break; the line is then empty and both read loops are
    // skipped.
    if (f->hasPushback) {
        f->hasPushback = 0;
        brk = f->pushback == 10 || f->pushback == 13 ? f->pushback : 0;
        if (!brk)
            out.push_back(char(f->pushback));
    }
    if (!brk && unbufferedMode()) {
        for (;;) {
            const int32_t c = dos_GetByte(f);
            if (c < 0 || c == 10 || c == 13) {
                brk = c;
                break;
            }
            out.push_back(char(c));
        }
    }
    // A line longer than the chunk leaves brk at 0 and takes further rounds: 10000 bytes need
    // three.
    while (!brk) {
        char chunk[4096];
        const uint32_t got = file_ReadToLineBreak(f->file, chunk, sizeof chunk, &brk);
        out.append(chunk, got);
    }
    if (brk == 10) {
        endedLF = true;
    } else if (brk == 13) {
        sawCR = true;
        // CR and LF together form one break, so the byte behind a CR must be looked at. In "a\rb"
        // the b is given back and begins the next line; at the end of the file there is nothing to
        // return.
        const int32_t c = dos_GetByte(f);
        if (c == 10)
            endedLF = true;
        else
            // A lone CR is a line break of its own: the byte behind it starts the next line.
            dos_UngetByte(f, c);
    } else if (!f->unknownEnd && !file_Eof(f->file)) {
        // Nothing more: the end of a stream, or of a file when the file says so; a file that
        // says otherwise could not be read.
        return ERR_READ;
    }
    return 0;
}

}  // namespace

int32_t dos_ReadLine(FileObject *f, uint32_t keep, int32_t D, std::string &out)
{
    // Without keep, an empty line and the end of the file both give empty text and 0, so callers
    // need another test to tell them apart.
    out.clear();
    bool sawCR = false, endedLF = false;
    if (int32_t err = readLineBytes(f, out, sawCR, endedLF))
        return err;
    // The break is restored as it was found, CR, LF or both; a last line without a break gets
    // none.
    if (keep) {
        if (sawCR)
            out.push_back('\r');
        if (endedLF)
            out.push_back('\n');
    }
    const int32_t F = f->encoding;
    // The mark is removed from the start of any line, not only the first, if the file is UTF-8 or
    // has no encoding and the caller uses UTF-8.
    if ((F == ENCODING_UTF8 || (F == -1 && D == ENCODING_UTF8)) && out.size() >= 3 &&
        std::memcmp(out.data(), "\xEF\xBB\xBF", 3) == 0)
        out.erase(0, 3);
    if (F == -1 || F == D)
        return 0;
    std::string converted;
    if (int32_t err = dos_ConvertText(out.data(), out.size(), F, D, converted))
        return err;
    out.swap(converted);
    return 0;
}

int32_t dos_WriteLine(FileObject *f, const char *s, size_t n, int32_t D)
{
    const int32_t F = f->encoding;
    std::string converted;
    if (F != -1 && F != D) {
        // Converting before the first write means that a failed conversion leaves the file
        // untouched. From here s points into converted, which must therefore outlive this block.
        if (int32_t err = dos_ConvertText(s, n, D, F, converted))
            return err;
        s = converted.data();
        n = converted.size();
    }
    // The mode is read once so that text, CR and LF take the same route and cannot overtake each
    // other.
    const uint32_t unbuffered = unbufferedMode() ? 1 : 0;
    if (int32_t err = dos_WriteAll(f, s, n, unbuffered))
        return err;
    if (dos_GetUseCarriageReturn())
        if (int32_t err = dos_WriteAll(f, "\r", 1, unbuffered))
            return err;
    return dos_WriteAll(f, "\n", 1, unbuffered);
}
