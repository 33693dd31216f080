// Catalogs of translated strings: the IFF form ("FORM" ... "CTLG" with "FVER" and "STRS",
// ISO-8859-1 texts) and the line-based UTF-8 text form, parsed once at load into an index by id,
// and their strings converted to the script's encoding on first use.
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/os/os.h"
#include "libs/locale/loc.h"
#include "vm/chr.h"

struct Catalog {
    uint8_t *data = nullptr;  // the loaded file (IFF) or the unescaped strings (text)
    uint32_t size = 0;
    bool iff = false;
    // IFF: the entries in file order up to the end entry, and where each id is first found.
    struct Entry {
        const char *text;
        char *converted;  // UTF-8 form, made on first use
    };
    std::vector<Entry> entries;
    std::unordered_map<int32_t, uint32_t> byId;
    // Text: one string a line; 8-bit forms made on first use.
    std::vector<const char *> lines;
    std::vector<char *> convertedLines;
};

namespace {

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A file of more than 100 bytes that begins with "FORM" is taken as IFF; it is a catalog only with
// "CTLGFVER" behind the size field, and is never read as text.
bool isIff(const uint8_t *data, uint32_t size)
{
    return size > 100 && std::memcmp(data, "FORM", 4) == 0;
}

// The entries of the first "STRS" chunk. Every length is checked against the loaded bytes, and
// a text that runs past them ends where they end.
bool parseIff(Catalog *cat)
{
    const uint8_t *d = cat->data;
    const uint32_t size = cat->size;
    if (std::memcmp(d + 8, "CTLGFVER", 8) != 0)
        return false;
    uint64_t strs = 0;
    for (uint64_t o = 16; o + 4 <= size; o += 2)
        if (std::memcmp(d + o, "STRS", 4) == 0) {
            strs = o;
            break;
        }
    if (!strs)
        return false;
    // A list without an end entry ends with the data.
    for (uint64_t pos = strs + 8; pos + 8 <= size;) {
        const int32_t id = static_cast<int32_t>(be32(d + pos));
        if (id == -1)
            break;
        const uint64_t length = be32(d + pos + 4);
        const uint64_t text = pos + 8;
        // The text is NUL-terminated in the file; one that is not, or whose length runs past
        // the data, ends at the zero bytes behind the loaded data.
        cat->entries.push_back({reinterpret_cast<const char *>(d + text), nullptr});
        cat->byId.emplace(id, static_cast<uint32_t>(cat->entries.size() - 1));
        pos = text + ((length + 3) & ~uint64_t(3));
    }
    return true;
}

// One pass over a text catalog. With out NULL it only counts the strings; else it writes the
// unescaped strings, each NUL-terminated, to out and their starts to lines.
uint32_t scanText(const uint8_t *s, uint32_t size, char *out, std::vector<const char *> *lines)
{
    uint32_t pos = 0, count = 0;
    if (size >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        pos = 3;
    char *w = out;
    while (pos < size) {
        // One string: a line, with the lines that a trailing backslash joins to it.
        char *start = w;
        bool content = false;  // a character other than blanks
        bool comment = false;
        for (; pos < size; pos++) {
            const uint8_t c = s[pos];
            if (c == '\n') {
                pos++;
                break;
            }
            if (c == '\r' || comment)
                continue;
            if (c == ';') {
                // The string ends here; the rest of the line is the comment.
                comment = true;
                continue;
            }
            if (c != '\\') {
                if (c != ' ' && c != '\t')
                    content = true;
                if (w)
                    *w++ = char(c);
                continue;
            }
            // An escape.
            content = true;
            if (pos + 1 >= size) {
                // A backslash at the very end: another character follows nothing, so it is kept.
                if (w)
                    *w++ = '\\';
                continue;
            }
            const uint8_t e = s[pos + 1];
            if (e == '\n' || (e == '\r' && pos + 2 < size && s[pos + 2] == '\n')) {
                pos += e == '\n' ? 1 : 2;  // joins the next line, without a break
                continue;
            }
            if (e >= '0' && e <= '7') {
                uint32_t v = 0, k = 0;
                while (k < 3 && pos + 1 < size && s[pos + 1] >= '0' && s[pos + 1] <= '7') {
                    v = v * 8 + (s[pos + 1] - '0');
                    pos++;
                    k++;
                }
                if (w)
                    *w++ = char(v & 0xFF);
                continue;
            }
            char r;
            switch (e) {
            case 'n': r = '\n'; break;
            case 'r': r = '\r'; break;
            case 't': r = '\t'; break;
            case '\'': case '"': case ';': case '\\': r = char(e); break;
            default: r = '\\'; break;  // the character after it is dropped
            }
            if (w)
                *w++ = r;
            pos++;
        }
        if (!content) {
            w = start;  // blank lines get no number
            continue;
        }
        if (w) {
            *w++ = 0;
            lines->push_back(start);
        }
        count++;
    }
    return count;
}

bool parseText(Catalog *cat, uint8_t *file, uint32_t size)
{
    const uint32_t count = scanText(file, size, nullptr, nullptr);
    if (count == 0)
        return false;
    // The strings never grow on unescaping; one terminator each at most replaces a line break,
    // and the last string may have none.
    char *buffer = static_cast<char *>(os_Alloc(size + 1, 1));
    if (!buffer)
        return false;
    cat->lines.reserve(count);
    scanText(file, size, buffer, &cat->lines);
    cat->convertedLines.assign(cat->lines.size(), nullptr);
    cat->data = reinterpret_cast<uint8_t *>(buffer);
    cat->size = size + 1;
    return true;
}

}  // namespace

Catalog *cat_Parse(uint8_t *data, uint32_t size)
{
    Catalog *cat = new (std::nothrow) Catalog();
    if (!cat)
        return nullptr;
    // Zero bytes behind the data end every text that runs past it.
    std::memset(data + size, 0, 8);
    if (isIff(data, size)) {
        cat->iff = true;
        cat->data = data;
        cat->size = size;
        if (parseIff(cat))
            return cat;
        cat->data = nullptr;
        delete cat;
        return nullptr;
    }
    if (!parseText(cat, data, size)) {
        delete cat;
        return nullptr;
    }
    os_Free(data);
    return cat;
}

const char *cat_GetString(Catalog *cat, int32_t id, const char *def)
{
    if (!cat)
        return def;
    const bool utf8 = chr_GetEncoding() == ENCODING_UTF8;
    if (cat->iff) {
        auto it = cat->byId.find(id);
        if (it == cat->byId.end())
            return def;
        Catalog::Entry &e = cat->entries[it->second];
        if (e.converted)
            return e.converted;
        if (!utf8)
            return e.text;
        e.converted = chr_Latin1ToUtf8Dup(e.text, static_cast<uint32_t>(std::strlen(e.text)));
        return e.converted ? e.converted : e.text;
    }
    if (id < 0 || static_cast<uint32_t>(id) >= cat->lines.size())
        return def;
    if (char *c = cat->convertedLines[id])
        return c;
    if (utf8)
        return cat->lines[id];
    char *c = chr_Utf8ToLatin1Dup(cat->lines[id], static_cast<uint32_t>(std::strlen(cat->lines[id])));
    cat->convertedLines[id] = c;
    return c ? c : cat->lines[id];
}

void cat_Free(Catalog *cat)
{
    if (!cat)
        return;
    for (Catalog::Entry &e : cat->entries)
        chr_FreeString(e.converted);
    for (char *c : cat->convertedLines)
        chr_FreeString(c);
    os_Free(cat->data);
    delete cat;
}
