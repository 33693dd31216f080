// Reading sfnt faces for the font catalogue: the name table, collections, .dfont data areas, and
// the copy of a collection face into a font file of its own.
#include "text/font_sfnt.h"

#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "vm/chr.h"

namespace {

// Numbers in sfnt files are big-endian. Building them from single bytes works on a machine of
// either byte order and at odd addresses: 01 02 gives 258.
uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Each byte is widened before its shift, since a byte from 0x80 up shifted by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The inverse of be32, used to put new table offsets into a copied directory.
void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A short read counts as failure. After success the file stands right behind the bytes read, and
// callers go on from there with readBytes.
bool readAt(FileHandle *h, uint64_t offset, void *buf, uint32_t n)
{
    // The seek takes a signed offset, and a larger value would turn negative in the cast.
    if (offset > uint64_t(INT64_MAX))
        return false;
    if (file_Seek(h, int64_t(offset), SEEK_BEGINNING) < 0)
        return false;
    return file_Read(h, buf, n) == n;
}

bool readBytes(FileHandle *h, void *buf, uint32_t n)
{
    return file_Read(h, buf, n) == n;
}

// Seeking by nothing tells where the file stands; a negative answer is a failure the caller has to
// check.
int64_t position(FileHandle *h)
{
    return file_Seek(h, 0, SEEK_CURRENT);
}

// The tag "ttcf" is not among these, so a collection has to be entered at the directory of one of
// its faces.
bool isSfntVersion(uint32_t v)
{
    return v == 0x00010000u || v == 0x4F54544Fu /* OTTO */ || v == 0x74727565u /* true */;
}

// Mac Roman from 0x80 on.
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Appends whole characters in the current encoding while they fit (one byte kept for the end).
struct NameWriter {
    char *out;
    uint32_t size;
    // Counts the bytes without the end byte. The buffer must hold an empty string beforehand,
    // because put writes an end byte only behind a character.
    uint32_t used = 0;
    // Stays set once a character did not fit, so a shorter one after it cannot slip in and leave a
    // gap in the name.
    bool full = false;

    void put(uint32_t c)
    {
        // A zero character would end the string in its middle.
        if (c == 0 || full)
            return;
        char encoded[8];
        chr_EncodeChar(encoded, c);
        const uint32_t n = uint32_t(std::strlen(encoded));
        // The end byte needs a place too: with size 8 and 5 bytes used, a character of 2 bytes
        // fits and one of 3 does not.
        if (used + n >= size) {
            full = true;
            return;
        }
        std::memcpy(out + used, encoded, n);
        used += n;
        out[used] = 0;
    }
};

// A name's bytes as text. Unicode and Windows names are UTF-16BE and Mac names Mac Roman; taking
// their bytes with the zero bytes dropped would garble every name beyond Latin-1 and leave
// Latin-1 ones invalid in UTF-8 mode. Other platforms' bytes are taken as Latin-1.
void decodeName(uint32_t platform, const uint8_t *s, uint32_t n, char *out, uint32_t size)
{
    // Needs an output of at least one byte, which is why font_ReadSfntNames tests the sizes before
    // it calls.
    out[0] = 0;
    NameWriter w{out, size};
    if (platform == 0 || platform == 3) {
        // Takes two bytes at a time; an odd byte at the end is dropped, so 5 bytes give two units.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            uint32_t c = be16(s + i);
            // A high surrogate and the low one behind it make one character: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step skips the second half.
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < n && be16(s + i + 2) >= 0xDC00 && be16(s + i + 2) < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (be16(s + i + 2) - 0xDC00);
                i += 2;
            } else if (c >= 0xD800 && c < 0xE000) {
                // Half a pair on its own is no character, so the replacement character takes its
                // place.
                c = 0xFFFD;
            }
            w.put(c);
        }
    } else if (platform == 1) {
        for (uint32_t i = 0; i < n; i++)
            w.put(s[i] < 0x80 ? s[i] : kMacRoman[s[i] - 0x80]);
    } else {
        for (uint32_t i = 0; i < n; i++)
            w.put(s[i]);
    }
}

// The ids share the low byte 0x09, the primary language English. Only the ids listed count, so a
// Windows name in another language is passed over.
bool isEnglishWindows(uint32_t language)
{
    static constexpr uint16_t kEnglish[] = {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x4009};
    for (uint16_t l : kEnglish)
        if (language == l)
            return true;
    return false;
}

}  // namespace

// Reads the table directory from where the file stands, jumps to the name table and walks its
// records. The outputs are emptied first, and a face that has the table but neither name still
// gives 1 with empty strings.
int32_t font_ReadSfntNames(FileHandle *h, char *family, uint32_t familySize, char *style, uint32_t styleSize,
                           uint32_t base)
{
    if (familySize)
        family[0] = 0;
    if (styleSize)
        style[0] = 0;
    uint8_t header[12];
    if (!readBytes(h, header, sizeof header) || !isSfntVersion(be32(header)))
        return 0;
    const uint32_t tables = be16(header + 4);
    uint64_t nameOffset = 0;
    bool found = false;
    // The directory's records are read one behind the other, so nothing in this loop may move the
    // file.
    for (uint32_t i = 0; i < tables && !found; i++) {
        uint8_t record[16];
        if (!readBytes(h, record, sizeof record))
            return 0;
        if (std::memcmp(record, "name", 4) == 0) {
            // With a base of 260, a table offset of 300 means byte 560 of the file.
            nameOffset = uint64_t(base) + be32(record + 8);
            found = true;
        }
    }
    if (!found)
        return 0;
    uint8_t table[6];
    if (!readAt(h, nameOffset, table, sizeof table))
        return 0;
    const uint32_t count = be16(table + 2);
    // The strings have an area of their own: its start counts from the name table, and each
    // record's offset counts from that start.
    const uint64_t strings = nameOffset + be16(table + 4);
    bool haveFamily = false, haveStyle = false;
    // Ends as soon as both names are there. Until then, a later record that passes the tests
    // replaces an earlier one with the same id.
    for (uint32_t i = 0; i < count && !(haveFamily && haveStyle); i++) {
        uint8_t record[12];
        if (!readBytes(h, record, sizeof record))
            return 0;
        const uint32_t platform = be16(record), language = be16(record + 4), id = be16(record + 6);
        const uint32_t length = be16(record + 8), offset = be16(record + 10);
        if (id != 1 && id != 2)
            continue;
        // Language 0 is English on the Mac platform. Records of platforms other than 1 and 3 pass
        // in any language.
        if ((platform == 1 && language != 0) || (platform == 3 && !isEnglishWindows(language)))
            continue;
        // Has to come before the read, because the buffer below holds exactly this many bytes.
        if (length > FONT_SFNT_MAX_NAME)
            return 0;
        // The string lies elsewhere in the file, so the place in the record list is kept and
        // restored; otherwise the next round would read string bytes as a record.
        const int64_t resume = position(h);
        uint8_t text[FONT_SFNT_MAX_NAME];
        if (resume < 0 || !readAt(h, strings + offset, text, length) ||
            file_Seek(h, resume, SEEK_BEGINNING) < 0)
            return 0;
        if (id == 1) {
            if (familySize)
                decodeName(platform, text, length, family, familySize);
            haveFamily = true;
        } else {
            if (styleSize)
                decodeName(platform, text, length, style, styleSize);
            haveStyle = true;
        }
    }
    return 1;
}

uint32_t font_WalkCollection(FileHandle *h, FontFaceVisitor visit, void *context)
{
    const uint64_t size = file_GetSize(h);
    uint8_t header[12];
    if (size == FILE_UNKNOWNSIZE || !readAt(h, 0, header, sizeof header) || std::memcmp(header, "ttcf", 4) != 0)
        return 0;
    const uint32_t faces = be32(header + 8);
    // The header was read, so the size is at least 12 and the subtraction cannot wrap. A file of
    // 20 bytes has room for two offsets.
    if (uint64_t(faces) * 4 > size - 12)
        return 0;
    for (uint32_t i = 0; i < faces; i++) {
        uint8_t word[4];
        // Each offset is read at its absolute place, so the visitor may move the file as it likes.
        if (!readAt(h, 12 + uint64_t(i) * 4, word, 4))
            return i;
        visit(context, be32(word), 0);
    }
    return faces;
}

uint32_t font_WalkDfont(FileHandle *h, FontFaceVisitor visit, void *context)
{
    const uint64_t size = file_GetSize(h);
    if (size == FILE_UNKNOWNSIZE)
        return 0;
    uint32_t visited = 0;
    // Offsets are 32-bit words: a block must end inside both the file and that range.
    for (uint64_t at = 256; at + 4 <= size && at + 4 <= UINT32_MAX;) {
        uint8_t word[4];
        if (!readAt(h, at, word, 4))
            break;
        const uint64_t length = be32(word);
        if (at + 4 + length > size || at + 4 + length > UINT32_MAX)
            break;
        visit(context, uint32_t(at + 4), uint32_t(length));
        visited++;
        // A block of 100 bytes at 256 is visited at 260, and the next length word is at 360. An
        // empty block still moves on by 4, so the loop always ends.
        at += 4 + length;
    }
    return visited;
}

// Checks all tables first, writes the directory to take up its room, copies the tables while
// correcting the directory in memory, and then writes it again from the start. The output must
// therefore stand at its beginning and allow seeking.
int32_t font_WriteSfntFace(FileHandle *in, uint32_t directory, FileHandle *out)
{
    const uint64_t size = file_GetSize(in);
    uint8_t header[12];
    if (size == FILE_UNKNOWNSIZE || !readAt(in, directory, header, sizeof header) || !isSfntVersion(be32(header)))
        return 0;
    const uint32_t tables = be16(header + 4);
    const uint64_t directoryBytes = 12 + uint64_t(tables) * 16;
    // The header was read at this place, so directory lies inside the file and the subtraction
    // cannot wrap.
    if (directoryBytes > size - directory)
        return 0;
    // The table count is a 16-bit word, which bounds this buffer at 12 + 65535 * 16 = 1048572
    // bytes.
    std::vector<uint8_t> dir(directoryBytes);
    std::memcpy(dir.data(), header, sizeof header);
    if (!readBytes(in, dir.data() + 12, uint32_t(directoryBytes - 12)))
        return 0;
    // A face's tables never overlap, so together they are no longer than the collection; a
    // directory that says otherwise would make the copy many times the file.
    uint64_t total = 0;
    for (uint32_t i = 0; i < tables; i++) {
        const uint8_t *record = dir.data() + 12 + size_t(i) * 16;
        // Both are 64-bit, so their sum cannot wrap past the check against the size.
        const uint64_t offset = be32(record + 8), length = be32(record + 12);
        total += length;
        if (offset + length > size || total > size)
            return 0;
    }
    // Offsets in the copy are 32-bit words, padding included.
    if (directoryBytes + total + 3 * uint64_t(tables) > UINT32_MAX)
        return 0;
    // These offsets are still the collection's; this write only makes the table data land behind
    // the directory.
    if (file_Write(out, dir.data(), uint32_t(directoryBytes)) != directoryBytes)
        return 0;
    uint64_t at = directoryBytes;
    static constexpr uint8_t kPad[3] = {0, 0, 0};
    uint8_t chunk[16384];
    for (uint32_t i = 0; i < tables; i++) {
        uint8_t *record = dir.data() + 12 + size_t(i) * 16;
        uint64_t offset = be32(record + 8), left = be32(record + 12);
        // Tables start on 4-byte boundaries, as sfnt readers expect.
        const uint32_t pad = uint32_t((4 - (at & 3)) & 3);
        // With two tables the directory ends at 44. A first table of 10 bytes ends at 54, so 2
        // bytes of padding put the second at 56.
        if (pad && file_Write(out, kPad, pad) != pad)
            return 0;
        at += pad;
        // The old offset was taken out above, before this line overwrites it.
        putBe32(record + 8, uint32_t(at));
        if (file_Seek(in, int64_t(offset), SEEK_BEGINNING) < 0)
            return 0;
        at += left;
        while (left) {
            // Goes through a fixed buffer, so a table's size does not decide how much memory the
            // copy needs.
            const uint32_t piece = left < sizeof chunk ? uint32_t(left) : uint32_t(sizeof chunk);
            if (file_Read(in, chunk, piece) != piece || file_Write(out, chunk, piece) != piece)
                return 0;
            left -= piece;
        }
    }
    // Now the directory holds the new offsets and replaces the first one, which has the same
    // length.
    if (file_Seek(out, 0, SEEK_BEGINNING) < 0 || file_Write(out, dir.data(), uint32_t(directoryBytes)) != directoryBytes)
        return 0;
    return 1;
}
