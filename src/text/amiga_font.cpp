// Amiga disk fonts: the contents file, the size files (AmigaDOS load files whose pointers count
// from the first hunk's data at file offset 32), colour fonts, and the built-in topaz.
//
// Everything is read from the file's bytes in memory, and every count, pointer and size is checked
// against the file before anything is allocated for it, so that a damaged or hostile font costs
// no more memory than its own bytes (a colour font's pen plane: eight times its strike).
#include "text/amiga_font.h"

#include <bit>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_scoped.h"
#include "gfx/pixel/gfx_pixel.h"
#include "text/font.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Opens a bitmap font in two steps: amiga_FindSizeEntry looks up the requested height in the
// contents file, then amiga_ReadSizeFile decodes the size file named there into an AmigaFont,
// which amiga_OpenFont hangs on the FontHandle. Numbers in both files are big-endian and go
// through be16 and be32; pointers go through at(), which adds this base and checks the range. The
// tables are copied, so the file's bytes can be released when opening ends, and amiga_CloseFont
// frees the copies. The built-in font uses static tables instead and has its own create and free
// functions.
constexpr uint32_t kHunkBase = 32;          // pointers inside a size file count from here
// A name field of 256 bytes, the height word at 256 and two more bytes.
constexpr size_t kContentsEntry = 260;
// The kerning pointer is the last field read from the plain header: 138 + 4 = 142.
constexpr size_t kSizeHeader = 142;         // through the kerning pointer
// Eight plane pointers of four bytes start at 154: 154 + 8 * 4 = 186.
constexpr size_t kColorHeader = 186;        // through the eighth plane pointer
constexpr uint16_t kDiskFontId = 0x0F80;
constexpr char kIncomplete[] = "::incomplete";
constexpr char kChunkEntry[] = ":::chunk";
constexpr char kLinkedEntry[] = "::linkedfont";

uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// The casts keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The file bytes a hunk pointer names, when count bytes of them lie inside the file.
const uint8_t *at(const uint8_t *data, size_t size, uint32_t pointer, uint64_t count)
{
    // Added in 64 bits, so a pointer near the 32-bit limit cannot wrap round to a small offset.
    const uint64_t start = uint64_t(pointer) + kHunkBase;
    // start is compared first, as size - start would wrap otherwise. In a file of 1000 bytes,
    // pointer 900 gives start 932, so 68 bytes pass and 69 do not.
    if (start > size || count > size - start)
        return nullptr;
    return data + start;
}

bool endsWithNoCase(const char *s, const char *ending)
{
    const size_t n = std::strlen(s), m = std::strlen(ending);
    return n >= m && chr_StrCaseCmp(s + n - m, ending) == 0;
}

bool startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A size-file name from a contents file is a path below the contents file's folder: no absolute
// name and no step up.
bool isRelativeBelow(const char *name)
{
    if (!name[0] || name[0] == '/' || name[0] == '\\' || name[0] == '~')
        return false;
    // Checks the name part by part, with both slashes as separators. Only a part that is exactly
    // ".." is refused: "a..b/8" passes, "a/../8" does not.
    for (const char *p = name; *p;) {
        const char *end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

// An entry ":::chunk<offset>?<size>*<source>" or "::linkedfont<offset>?<size>*<source>" names the
// size file's data inside the applet the contents file belongs to.
bool linkedSizeFileName(const char *contents, const char *entry, char *out, uint32_t outSize)
{
    // The entry must begin with one of the two prefixes, which sizeFilePath has checked; the - 1
    // below leaves out the terminator that sizeof counts.
    const bool chunk = startsWith(entry, kChunkEntry);
    const char *p = entry + (chunk ? sizeof kChunkEntry : sizeof kLinkedEntry) - 1;
    // Moves p past the digits. At most ten are read, so the 64-bit sum cannot overflow; no digits
    // at all, or a value above 32 bits, is a failure.
    auto number = [&p](uint32_t *value) {
        uint64_t v = 0;
        const char *start = p;
        while (*p >= '0' && *p <= '9' && p - start < 10)
            v = v * 10 + uint32_t(*p++ - '0');
        *value = uint32_t(v);
        return p > start && v <= UINT32_MAX;
    };
    uint32_t offset = 0, size = 0;
    // One character of any kind may separate the two numbers, but "*" must follow the second. The
    // order of the tests matters, as each one moves p and a terminator stops the chain.
    // ":::chunk4096?1200*topaz/8" gives offset 4096, size 1200 and source "topaz/8".
    if (!number(&offset) || !*p++ || !number(&size) || *p++ != '*')
        return false;
    char source[256];
    if (!util_StrCopy(source, sizeof source, p))
        return false;
    // In the chunk form the source is cut at its first slash, so "topaz/8" becomes "topaz"; the
    // linked form keeps it whole.
    if (chunk)
        if (char *slash = std::strchr(source, '/'))
            *slash = 0;
    char container[FILE_CHUNKNAME_SIZE];
    if (!file_ParseChunkName(contents, nullptr, nullptr, nullptr, nullptr, 0, container, sizeof container, nullptr, 0,
                             nullptr))
        return false;
    return file_MakeChunkName(source, out, int32_t(outSize), nullptr, offset, size, 0, container) != 0;
}

// The path of the size file a contents entry names.
bool sizeFilePath(const char *contents, const char *entry, char *out, uint32_t outSize)
{
    if (startsWith(entry, kChunkEntry) || startsWith(entry, kLinkedEntry)) {
        // Only a linked contents file may point into the applet: elsewhere such a name would
        // reach memory the font does not own.
        return file_IsChunkName(contents) && linkedSizeFileName(contents, entry, out, outSize);
    }
    if (!isRelativeBelow(entry))
        return false;
    const char *part = file_FilePart(contents);
    // The length includes the separator: for "fonts/topaz.font" it is 6, and the entry "topaz/8"
    // leads to "fonts/topaz/8".
    const size_t folder = size_t(part - contents);
    if (folder >= outSize)
        return false;
    std::memcpy(out, contents, folder);
    out[folder] = 0;
    // A path that fills the buffer to its last byte is refused too, since it could have been cut
    // short.
    return file_AddPart(out, entry, outSize) && std::strlen(out) + 1 < outSize;
}

// Owns the bytes of one loaded file and frees them at the end of its scope. Call load once per
// object, as a second call would overwrite the pointer to the first block.
struct Loaded {
    void *data = nullptr;
    uint32_t size = 0;
    ~Loaded() { os_Free(data); }
    bool load(const char *name)
    {
        return file_LoadFile(name, nullptr, nullptr, nullptr, &data, &size, 0, 0) == 0;
    }
};

template <typename T>
T *copyOut(const uint8_t *src, size_t bytes)
{
    // At least one byte is requested, so an empty strike still gives a pointer and null means that
    // memory ran out.
    T *p = static_cast<T *>(os_Alloc(uint32_t(bytes ? bytes : 1), 0));
    if (p && bytes)
        std::memcpy(p, src, bytes);
    return p;
}

// Turns big-endian words into native ones. The caller must have checked that count words lie
// inside the file.
int16_t *readWords(const uint8_t *src, int32_t count)
{
    auto *p = static_cast<int16_t *>(os_Alloc(uint32_t(count) * 2, 0));
    if (p)
        for (int32_t i = 0; i < count; i++)
            p[i] = int16_t(be16(src + 2 * i));
    return p;
}

// The colour part of a size file: palette, depth and the pen plane built from the planes.
bool readColor(const uint8_t *data, size_t size, AmigaFont *f)
{
    // Offsets up to 185 are read below without further checks. On a later failure f may hold some
    // tables already, which amiga_ReadSizeFile then frees.
    if (size < kColorHeader)
        return false;
    const uint32_t depth = data[144], planePick = data[148];
    const uint8_t *record = at(data, size, be32(data + 150), 8);
    if (!record)
        return false;
    const uint32_t colors = be16(record + 2);
    // The palette allocated below has 256 entries, and the loop that fills it relies on this
    // limit.
    if (colors > 256)
        return false;
    const uint8_t *table = at(data, size, be32(record + 4), uint64_t(colors) * 2);
    if (!table)
        return false;
    const uint64_t planeBytes = uint64_t(f->modulo) * uint64_t(f->ySize);
    // The pen plane is as large as the strike: a strike the file could not even hold once is
    // refused before it is allocated, also when no plane of it is stored.
    if (planeBytes > size)
        return false;
    // Keeps the bits below the depth: depth 3 gives 7. From 8 on the mask is 0xFF, so at most
    // eight planes are counted and plane[] cannot overflow.
    const uint32_t below = depth >= 8 ? 0xFFu : (1u << depth) - 1;
    const int32_t planes = std::popcount(planePick & below);
    const uint8_t *plane[8] = {};
    for (int32_t p = 0; p < planes; p++) {
        // A zero pointer marks a plane that is not stored; it stays null and adds no bits to the
        // pens.
        const uint32_t pointer = be32(data + 154 + 4 * p);
        if (pointer && !(plane[p] = at(data, size, pointer, planeBytes)))
            return false;
    }

    f->palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
    if (!f->palette)
        return false;
    for (uint32_t i = 0; i < colors; i++) {
        const uint32_t rgb = be16(table + 2 * i);
        // Widens each 4-bit channel to 8 bits by repeating its digit: 0x0FA3 becomes 0xFFAA33. The
        // top four bits are ignored.
        f->palette[i] = ((rgb >> 8) & 15) * 0x110000u + ((rgb >> 4) & 15) * 0x1100u + (rgb & 15) * 0x11u;
    }
    f->depth = gfx_DepthForColors(int32_t(colors));

    // The width covers whole rows including padding, so x >> 3 stays below modulo and glyph
    // offsets apply to the pen plane unchanged.
    const int32_t width = f->modulo * 8;
    f->penPlane = gfx_AllocPenPlane(width, f->ySize, 1);
    if (!f->penPlane)
        return false;
    gfx_scoped::PlaneLock lock(f->penPlane, 1);
    if (!lock.ok)
        return false;
    for (int32_t y = 0; y < f->ySize; y++) {
        // The locked plane has its own row length, which need not equal the font's modulo.
        uint8_t *row = lock.pixels + intptr_t(y) * lock.bytesPerRow;
        for (int32_t p = 0; p < planes; p++) {
            if (!plane[p])
                continue;
            const uint8_t *bits = plane[p] + intptr_t(y) * f->modulo;
            // The highest bit is the leftmost pixel: x = 10 tests byte 1 with mask 0x20. Bits are
            // only ORed in, so the pen plane has to start out cleared.
            for (int32_t x = 0; x < width; x++)
                if (bits[x >> 3] & (0x80 >> (x & 7)))
                    row[x] = uint8_t(row[x] | (1u << p));
        }
    }
    return true;
}

}  // namespace

int32_t amiga_FindSizeEntry(const uint8_t *data, size_t size, int32_t height, AmigaSizeEntry *entry)
{
    if (size < 4)
        return 0;
    const uint32_t id = be16(data);
    if (id != 0x0F00 && id != 0x0F02)
        return 0;
    // The count is signed, so a value of 0x8000 or more is negative and the loop does not run.
    const int32_t count = int16_t(be16(data + 2));
    for (int32_t i = 0; i < count; i++) {
        const size_t base = 4 + kContentsEntry * size_t(i);
        // Entry 1 starts at 264 and needs a file of at least 524 bytes. An entry that is cut off
        // ends the search without a result.
        if (base + kContentsEntry > size)
            return 0;
        const uint8_t *name = data + base;
        // A terminator must lie inside the name field. That bounds both the comparison and the
        // copy below, which takes at most 256 bytes.
        const void *end = std::memchr(name, 0, 256);
        if (!end)
            return 0;
        // The height must match exactly, and the first match wins; no nearest size is looked for.
        if (int32_t(be16(name + 256)) != height || std::strcmp(reinterpret_cast<const char *>(name), kIncomplete) == 0)
            continue;
        std::memcpy(entry->file, name, size_t(static_cast<const uint8_t *>(end) - name) + 1);
        return 1;
    }
    return 0;
}

int32_t amiga_ReadSizeFile(const uint8_t *data, size_t size, AmigaFont *font, uint32_t *kind)
{
    *font = AmigaFont{};
    if (size < kSizeHeader || be16(data + 50) != kDiskFontId)
        return 0;
    // Built up locally and copied out at the end, so on failure the caller's font stays empty and
    // kind is not written.
    AmigaFont f{};
    f.ySize = int32_t(be16(data + 110));
    f.style = data[112];
    f.flags = data[113];
    f.xSize = int32_t(be16(data + 114));
    f.baseline = int32_t(be16(data + 116));
    f.boldSmear = int32_t(be16(data + 118));
    f.accessors = int32_t(be16(data + 120));
    f.lowest = data[122];
    f.highest = data[123];
    f.modulo = int32_t(be16(data + 128));
    // highest may be one below lowest, which leaves a single slot; a lower value would give no
    // slot or a negative count.
    if (f.highest < f.lowest - 1)
        return 0;
    // One slot per character plus one for characters outside the range: 32 to 126 gives 95 + 1 =
    // 96.
    f.slots = f.highest - f.lowest + 2;

    const uint8_t *locations = at(data, size, be32(data + 130), uint64_t(f.slots) * 4);
    const uint32_t spacingPointer = be32(data + 134), kerningPointer = be32(data + 138);
    // A zero pointer means the font has no such table, which is allowed. A pointer that leads
    // outside the file makes the whole font fail.
    const uint8_t *spacing = spacingPointer ? at(data, size, spacingPointer, uint64_t(f.slots) * 2) : nullptr;
    const uint8_t *kerning = kerningPointer ? at(data, size, kerningPointer, uint64_t(f.slots) * 2) : nullptr;
    if (!locations || (spacingPointer && !spacing) || (kerningPointer && !kerning))
        return 0;
    const uint32_t rowBits = uint32_t(f.modulo) * 8;
    // Each glyph's offset plus width must stay within a strike row. With modulo 24 a row has 192
    // bits, so offset 184 with width 8 passes and width 9 does not.
    for (int32_t i = 0; i < f.slots; i++)
        if (be16(locations + 4 * i) + be16(locations + 4 * i + 2) > rowBits)
            return 0;
    const uint64_t strikeBytes = uint64_t(f.modulo) * uint64_t(f.ySize);
    const bool color = f.style & AMIGA_STYLE_COLOR;
    const uint8_t *strike = color ? nullptr : at(data, size, be32(data + 124), strikeBytes);
    if (!color && !strike)
        return 0;

    // A colour font gets a pen plane and leaves strike null; a plain font gets a copy of its
    // strike and has no pen plane.
    bool ok = color ? readColor(data, size, &f) : (f.strike = copyOut<uint8_t>(strike, size_t(strikeBytes))) != nullptr;
    if (ok) {
        auto *loc = static_cast<AmigaGlyphLocation *>(os_Alloc(uint32_t(f.slots) * sizeof(AmigaGlyphLocation), 0));
        // f.locations is assigned inside the condition so that amiga_FreeTables finds the table if
        // a later allocation fails.
        if ((f.locations = loc))
            for (int32_t i = 0; i < f.slots; i++)
                loc[i] = {uint16_t(be16(locations + 4 * i)), uint16_t(be16(locations + 4 * i + 2))};
        ok = loc && (!spacing || (f.spacing = readWords(spacing, f.slots))) &&
             (!kerning || (f.kerning = readWords(kerning, f.slots)));
    }
    if (!ok) {
        amiga_FreeTables(&f);
        return 0;
    }
    *font = f;
    *kind = color ? FONTKIND_AMIGACOLOR : FONTKIND_AMIGA;
    return 1;
}

void amiga_FreeTables(AmigaFont *font)
{
    // The built-in font's tables are static arrays and must not reach os_Free. Clearing the struct
    // afterwards leaves no stale pointers for a second call.
    if (!font->builtin) {
        if (font->penPlane)
            gfx_FreePenPlane(font->penPlane);
        os_Free(font->palette);
        os_Free(const_cast<uint8_t *>(font->strike));
        os_Free(const_cast<AmigaGlyphLocation *>(font->locations));
        os_Free(const_cast<int16_t *>(font->spacing));
        os_Free(const_cast<int16_t *>(font->kerning));
    }
    *font = AmigaFont{};
}

int32_t amiga_OpenFont(const char *path, int32_t size, FontHandle *font, const char *displayName)
{
    char contents[FILE_CHUNKNAME_SIZE];
    if (file_IsChunkName(path)) {
        // A chunk name is used as it stands, while an ordinary path such as "topaz" becomes
        // "topaz.font" unless it has that ending.
        if (!util_StrCopy(contents, sizeof contents, path))
            return 0;
        if (!displayName)
            displayName = file_FilePartEx(path);
    } else {
        if (!util_StrCopy(contents, sizeof contents, path) ||
            (!endsWithNoCase(contents, ".font") && !util_StrCat(contents, sizeof contents, ".font")))
            return 0;
        if (!displayName)
            displayName = path;
    }
    // The handle is not written before the end, so path and displayName may point into it.
    char name[FONT_NAME_SIZE];
    util_StrCopy(name, sizeof name, displayName ? displayName : "");

    AmigaSizeEntry entry;
    char sizePath[FILE_CHUNKNAME_SIZE];
    {
        // The inner scope releases the contents file before the size file is loaded.
        Loaded file;
        if (!file.load(contents) || !amiga_FindSizeEntry(static_cast<const uint8_t *>(file.data), file.size, size, &entry))
            return 0;
    }
    if (!sizeFilePath(contents, entry.file, sizePath, sizeof sizePath))
        return 0;
    Loaded file;
    if (!file.load(sizePath))
        return 0;
    auto *record = static_cast<AmigaFont *>(os_Alloc(sizeof(AmigaFont), 1));
    if (!record)
        return 0;
    uint32_t kind = 0;
    if (!amiga_ReadSizeFile(static_cast<const uint8_t *>(file.data), file.size, record, &kind)) {
        // amiga_ReadSizeFile has already freed its tables on failure, so only the record is left
        // to free.
        os_Free(record);
        return 0;
    }
    font->kind = kind;
    font->engineData = record;
    font->size = size;
    // The height comes from the size file, while font->size keeps the height that was asked for.
    font->height = font->baseHeight = record->ySize;
    font->baseline = font->baseBaseline = record->baseline;
    font->antiAlias = 0;
    util_StrCopy(font->name, sizeof font->name, name);
    util_StrCopy(font->typeName, sizeof font->typeName, "Amiga bitmap");
    return 1;
}

// Frees the engine data but not the handle. A second call finds a null pointer and does nothing.
void amiga_CloseFont(FontHandle *font)
{
    if (auto *record = static_cast<AmigaFont *>(font->engineData)) {
        amiga_FreeTables(record);
        os_Free(record);
    }
    font->engineData = nullptr;
}

int32_t amiga_CreateBuiltinFont(FontHandle **out)
{
    *out = nullptr;
    auto *font = static_cast<FontHandle *>(os_Alloc(sizeof(FontHandle), 1));
    auto *record = static_cast<AmigaFont *>(os_Alloc(sizeof(AmigaFont), 1));
    // Either allocation may have failed, so both are handed back before the error is reported.
    if (!font || !record) {
        os_Free(font);
        os_Free(record);
        return ERR_MEM;
    }
    *record = AmigaFont{};
    record->ySize = 8;
    record->flags = 0x40;
    record->xSize = 8;
    record->baseline = 6;
    record->boldSmear = 1;
    record->lowest = 32;
    record->highest = 255;
    record->slots = AMIGA_TOPAZ_SLOTS;
    record->modulo = AMIGA_TOPAZ_MODULO;
    record->strike = amiga_TopazStrike;
    record->locations = amiga_TopazLocations;
    // Tells amiga_FreeTables to leave the static strike and locations alone.
    record->builtin = 1;
    util_StrCopy(font->name, sizeof font->name, "topaz");
    util_StrCopy(font->typeName, sizeof font->typeName, "Amiga bitmap");
    font->size = 8;
    font->height = font->baseHeight = 8;
    font->baseline = font->baseBaseline = 6;
    font->kind = FONTKIND_AMIGA;
    // This handle is made from scratch, so scale, pen and loader are set here; amiga_OpenFont does
    // not touch these fields.
    font->scaleX = font->scaleY = 1.0;
    font->transparentPen = -1;
    font->loader = FONTLOADER_NATIVE;
    font->engineData = record;
    *out = font;
    return 0;
}

// Only for fonts from amiga_CreateBuiltinFont: it frees the record without its tables, which a
// font read from disk would lose.
void amiga_FreeBuiltinFont(FontHandle *font)
{
    if (!font)
        return;
    os_Free(font->engineData);
    os_Free(font);
}

int32_t amiga_GetDepth(FontHandle *font)
{
    const auto *record = static_cast<const AmigaFont *>(font->engineData);
    return font->kind == FONTKIND_AMIGACOLOR && record ? record->depth : 1;
}

// The palette still belongs to the font and is gone once the font is closed.
uint32_t *amiga_GetPalette(FontHandle *font)
{
    const auto *record = static_cast<const AmigaFont *>(font->engineData);
    return font->kind == FONTKIND_AMIGACOLOR && record ? record->palette : nullptr;
}

int32_t amiga_GetKerning(FontHandle *)
{
    return 0;
}
