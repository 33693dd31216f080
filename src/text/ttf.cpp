// The TrueType engine: faces opened by FreeType from the embedded fonts, from files through the
// file layer, and from the installed fonts; sized so that the requested pixel size spans the ink
// of the Latin-1 characters; glyphs rendered in one bit or 8-bit coverage with synthetic bold and
// slant, and cached per font.
//
// FreeType hints with its default TrueType interpreter (v40); the sizing heights and the advances
// depend on it, so it is left as FreeType sets it.
#include "text/ttf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_FONT_FORMATS_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "text/font.h"
#include "text/font_catalogue.h"
#include "vm/err/err_codes.h"

// Opens, sizes, measures and draws fonts through one FreeType library handle shared by every font.
// ttf_Init has to succeed before ttf_OpenFont, which finds the source, sizes the face, picks a
// charmap and hangs a TrueTypeFont record on the handle; later calls reach the face through that
// record. Measuring and drawing share one loop, walk, which turns codes into glyph indices, gets
// each glyph from ttf_LoadGlyph and moves the pen, so a measured width agrees with where the
// glyphs land. Cached glyphs hold only for the scale they were made at, so ttf_SetScale drops
// them. Fonts have to be closed before ttf_Shutdown.
constexpr int32_t kTtfPathSize = 1024;
constexpr int32_t kCacheCodes = 256;

// An entry owns its glyph until freeCache releases it. A null glyph marks the entry as empty, so
// the advance counts only beside a glyph.
struct CachedGlyph {
    FT_Glyph glyph;     // an FT_BitmapGlyph, or NULL
    FT_Pos advance;     // 26.6 at the face's size, without the transform
};

// The engine's state for one open font, owned by the handle's engineData. FreeType keeps a pointer
// to the stream, and the stream points at the source, so the record must stay at one address while
// the face is open.
struct TrueTypeFont {
    FT_StreamRec stream;
    TtfStreamSource source;
    FT_Face face;
    int32_t dpiX, dpiY;
    // The em that advances and kerning are scaled to. When sized in pixels it is normally one more
    // than the em the glyphs are rendered at, which is why the two are kept apart.
    int32_t emSize;
    char tempPath[kTtfPathSize];
    uint32_t isTempFile;
    uint32_t cache;
    // Indexed by character code, not glyph index, with separate tables because the same code has a
    // different bitmap in each render mode.
    CachedGlyph aaCache[kCacheCodes];
    CachedGlyph monoCache[kCacheCodes];
    char filePath[kTtfPathSize];
    // Set only for an embedded font. It points at the built-in data, so freeFont leaves it alone.
    const uint8_t *memoryData;
    uint32_t memorySize;
};

int32_t ttf_LoadGlyph(TrueTypeFont *f, uint32_t code, uint32_t index, uint32_t style, int32_t *left, int32_t *top,
                      FT_Pos *advance, const FT_Bitmap **bitmap);
int32_t ttf_ComputeBaseline(TrueTypeFont *f, int32_t h);

namespace {

FT_Library g_library = nullptr;

struct EmbeddedFont {
    const char *name;
    const uint8_t *data;
    const uint32_t *size;
};
const EmbeddedFont kEmbedded[] = {
    {"Bitstream Vera Sans", ttf_VeraSans, &ttf_VeraSansSize},
    {"Bitstream Vera Serif", ttf_VeraSerif, &ttf_VeraSerifSize},
    {"Bitstream Vera Sans Mono", ttf_VeraMono, &ttf_VeraMonoSize},
};

// FreeType's encoding tags and the script's CHARMAP_ numbers, in the script's order.
struct CharmapRow {
    FT_Encoding encoding;
    uint8_t constant;
};
constexpr CharmapRow kCharmaps[] = {
    {FT_ENCODING_MS_SYMBOL, 1},     {FT_ENCODING_UNICODE, 2},        {FT_ENCODING_SJIS, 3},
    {FT_ENCODING_BIG5, 4},          {FT_ENCODING_WANSUNG, 5},        {FT_ENCODING_JOHAB, 6},
    {FT_ENCODING_ADOBE_STANDARD, 7}, {FT_ENCODING_ADOBE_EXPERT, 8}, {FT_ENCODING_ADOBE_LATIN_1, 10},
    {FT_ENCODING_OLD_LATIN_2, 11},  {FT_ENCODING_APPLE_ROMAN, 12},
};

// An encoding outside the table gives 0, the same number selectCharmap takes as no request.
uint8_t charmapConstant(FT_Encoding encoding)
{
    for (const CharmapRow &r : kCharmaps)
        if (r.encoding == encoding)
            return r.constant;
    return 0;
}

bool endsWithFontSuffix(const char *name)
{
    // Names shorter than the suffix are turned away first, since name + n - 4 would otherwise
    // point before the string.
    const size_t n = std::strlen(name);
    if (n < 4)
        return false;
    return chr_StrCaseCmp(name + n - 4, ".ttf") == 0 || chr_StrCaseCmp(name + n - 4, ".otf") == 0;
}

TrueTypeFont *recordOf(FontHandle *font)
{
    // The kind is not checked here; callers that may be handed another engine's font test it
    // themselves.
    return static_cast<TrueTypeFont *>(font->engineData);
}

// Clearing each entry after release makes a second call harmless and lets the cache fill again.
void freeCache(CachedGlyph *cache)
{
    for (int32_t i = 0; i < kCacheCodes; i++) {
        if (cache[i].glyph)
            FT_Done_Glyph(cache[i].glyph);
        cache[i] = {};
    }
}

void freeGlyphCache(TrueTypeFont *f)
{
    freeCache(f->aaCache);
    freeCache(f->monoCache);
}

// Also cleans up after a failed open, so each part is released only if it was set. This relies on
// the record starting out as zeros.
void freeFont(TrueTypeFont *f)
{
    if (!f)
        return;
    if (f->cache)
        freeGlyphCache(f);
    // The face goes before its file, because FreeType may still use the stream until the face is
    // done. The file in turn is closed before a temporary font is deleted.
    if (f->face)
        FT_Done_Face(f->face);
    if (f->source.file)
        file_Close(f->source.file);
    if (f->isTempFile)
        font_DeleteTemporaryFont(f->tempPath);
    os_Free(f);
}

// Loads a glyph rendered (no auto-hinter) and widens the ink extent above (T) and below (B) the
// baseline.
void widenInk(FT_Face face, FT_UInt index, int32_t *above, int32_t *below)
{
    // Index 0 means the font has no glyph for the character. Skipping it keeps the missing-glyph
    // box from counting as ink.
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT))
        return;
    const FT_GlyphSlot slot = face->glyph;
    *above = std::max(*above, slot->bitmap_top);
    *below = std::max(*below, int32_t(slot->bitmap.rows) - slot->bitmap_top);
}

// Centres the ink of 'A', 0xC0, 0xC4 and 'q' in a line of height h.
int32_t computeBaseline(TrueTypeFont *f, int32_t h)
{
    int32_t above = 0, below = 0;
    bool loaded = false;
    for (FT_ULong code : {FT_ULong(0x41), FT_ULong(0xC0), FT_ULong(0xC4), FT_ULong(0x71)}) {
        const FT_UInt index = FT_Get_Char_Index(f->face, code);
        if (index && !FT_Load_Glyph(f->face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT)) {
            loaded = true;
            above = std::max(above, f->face->glyph->bitmap_top);
            below = std::max(below, int32_t(f->face->glyph->bitmap.rows) - f->face->glyph->bitmap_top);
        }
    }
    // With none of the four characters to measure, the baseline falls at three quarters of the
    // height: 15 for a height of 20.
    if (!loaded)
        return int32_t((int64_t(h) * 3) / 4);
    // With h 20, above 15 and below 4 this gives (20 + 1 + 11) / 2 = 16: the ink fills rows 1 to
    // 19, and the added 1 puts the odd spare row on top.
    return int32_t((int64_t(h) + 1 + above - below) / 2);
}

// Takes the size as the em in points and derives line height and baseline from the face's own
// metrics, not from measured ink.
bool sizeInPoints(TrueTypeFont *f, FontHandle *font, int32_t size)
{
    f->emSize = size;
    if (FT_Set_Char_Size(f->face, 0, FT_F26Dot6(size) * 64, FT_UInt(f->dpiX), FT_UInt(f->dpiY)))
        return false;
    const FT_Fixed yScale = f->face->size->metrics.y_scale;
    // MulFix turns font units into 26.6 pixels, and adding 32 before dividing by 64 rounds to the
    // nearest pixel: 1192 is 18.6 pixels and gives 19.
    font->height = font->baseHeight = int32_t((FT_MulFix(f->face->height, yScale) + 32) / 64);
    font->baseline = font->baseBaseline = int32_t((FT_MulFix(f->face->ascender, yScale) + 32) / 64);
    return true;
}

// Measures the ink at a trial em of 100 pixels, then picks the em whose ink should span the
// requested size. The trial size stays on the face until FT_Set_Pixel_Sizes replaces it.
bool sizeInPixels(TrueTypeFont *f, FontHandle *font, int32_t size)
{
    // At 72 dpi a point is a pixel, so this is an em of 100 pixels and the ink sums below read as
    // percentages of the em.
    if (FT_Set_Char_Size(f->face, 0, 100 * 64, 72, 72))
        return false;
    int32_t above = 0, below = 0;
    for (FT_ULong code = 0x21; code <= 0xFF; code++)
        widenInk(f->face, FT_Get_Char_Index(f->face, code), &above, &below);
    // A face with no ink in this range, such as one holding only other scripts, gives nothing to
    // divide by and is sized by its em instead.
    if (above + below == 0)
        return sizeInPoints(f, font, size);
    // For size 20 with 98 above and 25 below, 2000 / 123 gives an em of 16, and the glyphs are
    // then rendered at 15.
    f->emSize = int32_t((int64_t(size) * 100) / (above + below));
    // Below an em of 2 the pixel size would be 0 or less, which FreeType's unsigned size reads as
    // 65,535.
    if (FT_Set_Pixel_Sizes(f->face, FT_UInt(std::max(f->emSize - 1, 1)), 0))
        return false;
    font->height = font->baseHeight = size;
    // Has to follow the final sizing, because the baseline is measured from glyphs rendered at the
    // face's current size.
    font->baseline = font->baseBaseline = computeBaseline(f, size);
    return true;
}

bool selectCharmap(TrueTypeFont *f, uint32_t charmap)
{
    // Zero keeps the charmap FreeType chose when it opened the face.
    if (charmap == 0)
        return true;
    FT_Encoding wanted = FT_ENCODING_NONE;
    for (const CharmapRow &r : kCharmaps)
        if (r.constant == charmap)
            wanted = r.encoding;
    // A number missing from the table fails the open, as does a charmap the face doesn't have.
    if (wanted == FT_ENCODING_NONE)
        return false;
    for (FT_Int i = 0; i < f->face->num_charmaps; i++)
        if (f->face->charmaps[i]->encoding == wanted)
            return FT_Set_Charmap(f->face, f->face->charmaps[i]) == 0;
    return false;
}

// Opens a face from the part of a file that starts at offset; a size of 0 means up to the end of
// the file. On failure the file stays in the record for freeFont to close.
bool openFromFile(TrueTypeFont *f, const char *path, int32_t offset, int32_t size)
{
    util_StrCopy(f->filePath, sizeof f->filePath, path);
    f->source.file = file_Open(path, FILEMODE_READ, nullptr, nullptr);
    if (!f->source.file)
        return false;
    uint64_t length = uint64_t(uint32_t(size));
    if (offset) {
        if (file_Seek(f->source.file, offset, SEEK_BEGINNING) < 0)
            return false;
    }
    if (!size) {
        const uint64_t whole = file_GetSize(f->source.file);
        // A file of 5000 bytes with offset 1000 leaves 4000. An offset at or past the end leaves
        // 0, which is refused below.
        length = whole > uint64_t(uint32_t(offset)) ? whole - uint32_t(offset) : 0;
    }
    if (length == 0 || length > UINT32_MAX)
        return false;
    f->source.start = uint32_t(offset);
    f->source.length = uint32_t(length);
    f->stream.base = nullptr;
    f->stream.size = f->source.length;
    f->stream.pos = 0;
    f->stream.descriptor.pointer = &f->source;
    f->stream.read = vec_StreamRead;
    // FreeType gets no close callback, so closing the file remains freeFont's job.
    f->stream.close = nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &f->stream;
    return FT_Open_Face(g_library, &args, 0, &f->face) == 0;
}

// The order decides which source wins: chunk names, then embedded names, then font file suffixes,
// then installed fonts. A name that matches one kind but fails to open is not tried as the next.
bool openSource(TrueTypeFont *f, const char *name)
{
    if (file_IsChunkName(name))
        return openFromFile(f, name, 0, 0);
    for (const EmbeddedFont &e : kEmbedded) {
        if (chr_StrCaseCmp(name, e.name) == 0) {
            f->memoryData = e.data;
            f->memorySize = *e.size;
            return FT_New_Memory_Face(g_library, e.data, FT_Long(*e.size), 0, &f->face) == 0;
        }
    }
    if (endsWithFontSuffix(name))
        return openFromFile(f, name, 0, 0);
    int32_t offset = 0, size = 0;
    uint32_t isTemporary = 0;
    const char *path = font_FindSystemFont(name, -1, -1, 0, &offset, &size, &isTemporary);
    if (!path)
        return false;
    if (isTemporary) {
        util_StrCopy(f->tempPath, sizeof f->tempPath, path);
        // Flagged before the open is tried, so that freeFont deletes the temporary file even when
        // FreeType rejects it.
        f->isTempFile = 1;
        return openFromFile(f, f->tempPath, offset, size);
    }
    // The catalogue's buffer may be reused: the path is copied into the record first.
    char copy[kTtfPathSize];
    util_StrCopy(copy, sizeof copy, path);
    return openFromFile(f, copy, offset, size);
}

// The pixels one character moves the pen before spacing: the advance a (26.6) and the kerning k
// (font units) with the next character, scaled to the em size.
int32_t advancePixels(const TrueTypeFont *f, FT_Pos a, FT_Pos k, double scaleX)
{
    // P is the em the glyph was rendered at and S the em wanted. Dividing by one and multiplying
    // by the other undoes the difference left by the sizing.
    const int64_t P = f->face->size ? f->face->size->metrics.x_ppem : 0;
    const int64_t U = f->face->units_per_EM;
    const int64_t S = (int64_t(f->dpiX) * f->emSize) / 72;
    // Both terms are 16.16 fractions of an em; 1024 is 65536 / 64, as the advance is in 26.6. With
    // a 576, P 15, k 0 and S 16 this is 39321 * 16 = 629136, or 9.6 pixels, cut to 9. A kerning of
    // -100 in 2048 units takes off 3200 first and leaves 8.
    const int64_t v = ((P ? (int64_t(a) * 1024) / P : 0) + (U ? (int64_t(k) * 65536) / U : 0)) * S;
    // The advance carries no transform, so the horizontal scale is applied here; a scaleX of 1.5
    // turns 9 into 13.
    return int32_t(double(int32_t(v / 65536)) * scaleX);
}

FT_Pos kerningOf(const TrueTypeFont *f, FT_UInt left, FT_UInt right)
{
    if (!FT_HAS_KERNING(f->face) || !left || !right)
        return 0;
    // Unscaled kerning comes in font units, which is what advancePixels and ttf_GetKerning expect
    // to divide by units_per_EM.
    FT_Vector delta{};
    if (FT_Get_Kerning(f->face, left, right, FT_KERNING_UNSCALED, &delta))
        return 0;
    return delta.x;
}

// The characters of a text as codes, decoded or its bytes.
struct Codes {
    uint32_t buffer[FONT_DECODE_BUFFER_BYTES / 4];
    uint32_t *codes = nullptr;
    int32_t count = 0;
    uint32_t allocated = 0;
    const char *bytes = nullptr;

    Codes(const char *text, int32_t length, Encoding encoding)
    {
        // When decoding fails the text is read as one code per byte. The bytes are not copied, so
        // the caller's text has to outlive this object.
        if (font_DecodeText(text, length, encoding, buffer, sizeof buffer, &codes, &count, &allocated)) {
            codes = nullptr;
            bytes = text;
            count = length < 0 ? int32_t(std::strlen(text)) : length;
        }
    }
    ~Codes()
    {
        if (allocated)
            font_FreeCodePoints(codes);
    }
    // A copy would free the same decoded codes a second time.
    Codes(const Codes &) = delete;
    Codes &operator=(const Codes &) = delete;
    uint32_t at(int32_t i) const { return codes ? codes[i] : uint8_t(bytes[i]); }
};

struct LoadedGlyph {
    int32_t left, top;
    FT_Pos advance;
    const FT_Bitmap *bitmap;
};

// Walks the text: each character whose glyph loads is handed with its pen position, then the pen
// moves by its advance (with kerning and spacing). A glyph that fails neither draws nor moves.
template <typename Visit>
int32_t walk(FontHandle *font, const Codes &text, uint32_t style, int32_t spacing, Visit visit)
{
    TrueTypeFont *f = recordOf(font);
    int32_t pen = 0;
    FT_UInt index = text.count > 0 ? FT_Get_Char_Index(f->face, text.at(0)) : 0;
    for (int32_t i = 0; i < text.count; i++) {
        const uint32_t code = text.at(i);
        // The next character is looked up early because kerning needs both glyphs; the result is
        // then reused as the following index.
        const FT_UInt next = i + 1 < text.count ? FT_Get_Char_Index(f->face, text.at(i + 1)) : 0;
        LoadedGlyph g;
        if (ttf_LoadGlyph(f, code, index, style, &g.left, &g.top, &g.advance, &g.bitmap) == 0) {
            // The bitmap may belong to the face's glyph slot, which the next load overwrites, so a
            // visitor must finish with it before returning.
            visit(code, pen, g);
            // Added in 64 bits so that a large spacing can't overflow. The pen never moves back:
            // an advance of 9 with a spacing of -12 leaves it in place.
            const int64_t px = int64_t(advancePixels(f, g.advance, kerningOf(f, index, next), font->scaleX)) + spacing;
            if (px > 0)
                pen = int32_t(std::min<int64_t>(int64_t(pen) + px, INT32_MAX));
        }
        // Also done after a failed load, or the next character would be drawn with the wrong
        // glyph.
        index = next;
    }
    return pen;
}

// A glyph rectangle cut to a box [x1, x2) x [y1, y2); false when nothing is left.
struct GlyphRect {
    int32_t sx, sy, dx, dy, width, height;
    bool clip(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        // Cutting the left edge moves the source start by as much as the target: dx -3 against x1
        // 0 gives sx 3, dx 0 and a width of 10 becomes 7. A rectangle wholly outside ends with a
        // width of 0 or less.
        if (dx < x1) {
            sx += x1 - dx;
            width -= x1 - dx;
            dx = x1;
        }
        if (dy < y1) {
            sy += y1 - dy;
            height -= y1 - dy;
            dy = y1;
        }
        width = std::min(width, x2 - dx);
        height = std::min(height, y2 - dy);
        return width > 0 && height > 0;
    }
};

}  // namespace

// FreeType's read callback. Positions count from the start of the font, so the source's start is
// added: position 12 of a font at 4096 reads from 4108. A count of 0 asks only for a seek and
// answers with a status, while other calls answer with the bytes read.
unsigned long vec_StreamRead(FT_StreamRec_ *stream, unsigned long position, unsigned char *buffer,
                             unsigned long count)
{
    const auto *source = static_cast<const TtfStreamSource *>(stream->descriptor.pointer);
    const int64_t at = int64_t(source->start) + int64_t(position);
    if (file_Seek(source->file, at, SEEK_BEGINNING) < 0)
        return count ? 0 : 1;  // FreeType reads a non-zero answer to a pure seek as a failure
    if (!count)
        return 0;
    return file_Read(source->file, buffer, uint32_t(std::min<unsigned long>(count, UINT32_MAX)));
}

int32_t ttf_Init()
{
    // Repeated calls keep the existing library, as open faces belong to it.
    if (g_library)
        return 0;
    if (FT_Init_FreeType(&g_library)) {
        g_library = nullptr;
        return ERR_FT2;
    }
    return 0;
}

// FT_Done_FreeType also destroys faces still open, so closing a font after this would release its
// face twice.
void ttf_Shutdown()
{
    if (g_library)
        FT_Done_FreeType(g_library);
    g_library = nullptr;
}

// Returns 1 with the record attached to the font, or 0 with nothing left open. The sizing writes
// height and baseline before the charmap is tried, so a failed open may have changed those fields.
int32_t ttf_OpenFont(const char *name, int32_t size, uint32_t cache, uint32_t charmap, FontHandle *font)
{
    if (!g_library || !name || size < 1)
        return 0;
    auto *f = static_cast<TrueTypeFont *>(os_Alloc(sizeof(TrueTypeFont), 1));
    if (!f)
        return 0;
    f->dpiX = f->dpiY = 72;
    // The charmap is selected last, so the sizing measures through the charmap FreeType chose and
    // the requested one has no effect on the em.
    if (!openSource(f, name) || !(font->usePoints ? sizeInPoints(f, font, size) : sizeInPixels(f, font, size)) ||
        !selectCharmap(f, charmap)) {
        freeFont(f);
        return 0;
    }
    const FT_Face face = f->face;
    font->charmapCount = uint32_t(std::min<FT_Int>(face->num_charmaps, 32));
    for (uint32_t i = 0; i < font->charmapCount; i++)
        font->charmapKinds[i] = charmapConstant(face->charmaps[i]->encoding);
    font->size = size;
    font->scalable = 1;
    font->antiAlias = 1;
    font->kind = FONTKIND_TRUETYPE;
    font->charmap = charmap;
    font->engineData = f;
    const char *format = FT_Get_Font_Format(face);
    util_StrCopy(font->typeName, sizeof font->typeName, format ? format : "");
    util_StrCopy(font->name, sizeof font->name, face->family_name ? face->family_name : "");
    if (!font_IsRegularStyle(face->style_name)) {
        const size_t n = std::strlen(font->name);
        // Leaves room for the space and the terminator. A family "Foo" with the style "Bold"
        // becomes "Foo Bold"; a name that fills the buffer stays as it is.
        if (n + 1 < sizeof font->name) {
            font->name[n] = ' ';
            util_StrCopy(font->name + n + 1, uint32_t(sizeof font->name - n - 1), face->style_name);
        }
    }
    f->cache = cache;
    return 1;
}

void ttf_CloseFont(FontHandle *font)
{
    freeFont(recordOf(font));
    // Clearing the pointer makes a second close harmless, since freeFont accepts null.
    font->engineData = nullptr;
}

void ttf_SetScale(FontHandle *font, double sx, double sy)
{
    TrueTypeFont *f = recordOf(font);
    // Cached bitmaps were rendered under the old transform and would go on being drawn at the old
    // scale.
    freeGlyphCache(f);
    FT_Matrix m{FT_Fixed(sx * 65536), 0, 0, FT_Fixed(sy * 65536)};
    FT_Set_Transform(f->face, &m, nullptr);
    // Comes after the transform, because the baseline is measured from glyphs loaded through it.
    font->baseline = computeBaseline(f, font->height);
}

void ttf_FreeFontGlyphCache(FontHandle *font)
{
    freeGlyphCache(recordOf(font));
}

// Gives a rendered glyph and its placement, from the cache when possible; returns 0, or -1 when
// FreeType can't load or render it. The bitmap stays owned by the cache entry or the face's slot,
// so callers must not free it or keep it past the next load.
int32_t ttf_LoadGlyph(TrueTypeFont *f, uint32_t code, uint32_t index, uint32_t style, int32_t *left, int32_t *top,
                      FT_Pos *advance, const FT_Bitmap **bitmap)
{
    const bool aa = style & FONTSTYLE_ANTIALIAS;
    // Bold and italic are left out because the tables have no key for style: a cached bold glyph
    // would come back for regular text.
    const bool cacheable = f->cache && !(style & (FONTSTYLE_BOLD | FONTSTYLE_ITALIC)) && code < kCacheCodes;
    CachedGlyph *entry = cacheable ? &(aa ? f->aaCache : f->monoCache)[code] : nullptr;
    if (entry && entry->glyph) {
        const auto *g = reinterpret_cast<FT_BitmapGlyph>(entry->glyph);
        *left = g->left;
        *top = g->top;
        *bitmap = &g->bitmap;
        *advance = entry->advance;
        return 0;
    }
    if (FT_Load_Glyph(f->face, index, FT_LOAD_NO_AUTOHINT))
        return -1;
    const FT_GlyphSlot slot = f->face->glyph;
    if (style & FONTSTYLE_BOLD) {
        // The strength is a 24th of the em in 26.6 pixels: an em of 15 pixels is 960, which gives
        // 40, or 0.6 of a pixel.
        const FT_Pos s = FT_MulFix(f->face->units_per_EM, f->face->size->metrics.y_scale) / 24;
        FT_Pos x = 0, y = 0;
        bool grown = false;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            // The glyph grows by the strength on each side, so its metrics by twice the strength.
            grown = FT_Outline_Embolden(&slot->outline, s) == 0;
            x = y = 2 * s;
        } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
            // Bitmaps grow by whole pixels only. A strength of 40 rounds down to 0, so the width
            // is raised to one pixel to keep bold visible, while the height may stay unchanged.
            x = std::max<FT_Pos>(s & ~63, 64);
            y = s & ~63;
            // The slot's bitmap may be borrowed from the face, so the slot takes its own copy
            // before it is changed in place.
            grown = FT_GlyphSlot_Own_Bitmap(slot) == 0 && FT_Bitmap_Embolden(g_library, &slot->bitmap, x, y) == 0;
        }
        // If emboldening failed the metrics stay as they were, so a glyph drawn regular also
        // advances as regular.
        if (grown) {
            if (slot->advance.x)
                slot->advance.x += x;
            if (slot->advance.y)
                slot->advance.y += y;
            slot->metrics.width += x;
            slot->metrics.height += y;
            slot->metrics.horiAdvance += x;
            slot->metrics.horiBearingY += y;
            slot->metrics.vertBearingX -= x / 2;
            slot->metrics.vertBearingY += y;
            slot->metrics.vertAdvance += y;
            // Rendering sets bitmap_top for an outline but leaves an existing bitmap's placement
            // alone, so it is raised here.
            if (slot->format == FT_GLYPH_FORMAT_BITMAP)
                slot->bitmap_top += FT_Int(y / 64);
        }
    }
    if ((style & FONTSTYLE_ITALIC) && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // Shifts x by 0x6000 / 0x10000, or 0.375, of the height: a point 24 pixels above the
        // baseline moves 9 to the right. The advance is unaffected, and bitmap glyphs stay
        // upright.
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    if (FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO))
        return -1;
    if (entry) {
        FT_Glyph copy = nullptr;
        // Taken after rendering so that the copy is a bitmap. If copying fails the glyph is still
        // returned from the slot, merely uncached.
        if (FT_Get_Glyph(slot, &copy) == 0) {
            if (copy->format == FT_GLYPH_FORMAT_BITMAP) {
                entry->glyph = copy;
                entry->advance = slot->metrics.horiAdvance;
            } else {
                FT_Done_Glyph(copy);
            }
        }
    }
    *left = slot->bitmap_left;
    *top = slot->bitmap_top;
    *bitmap = &slot->bitmap;
    *advance = slot->metrics.horiAdvance;
    return 0;
}

int32_t ttf_ComputeBaseline(TrueTypeFont *f, int32_t h)
{
    return computeBaseline(f, h);
}

// Gives the kerning of exactly two characters in pixels at the em size, cut toward zero: -100 of
// 2048 units at an em of 48 is -2.3 and gives -2. Other lengths give 0.
int32_t ttf_GetKerning(FontHandle *font, const char *pair, Encoding encoding)
{
    const TrueTypeFont *f = recordOf(font);
    if (!FT_HAS_KERNING(f->face))
        return 0;
    const Codes text(pair, -1, encoding);
    if (text.count != 2)
        return 0;
    const FT_UInt a = FT_Get_Char_Index(f->face, text.at(0));
    const FT_UInt b = FT_Get_Char_Index(f->face, text.at(1));
    const int64_t k = kerningOf(f, a, b);
    const int64_t U = f->face->units_per_EM;
    if (!k || !U)
        return 0;
    const int64_t S = (int64_t(f->dpiX) * f->emSize) / 72;
    return int32_t(-((((-k * 65536) / U) * S) / 65536));
}

int32_t ttf_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                        Encoding encoding, TextMetrics *metrics)
{
    const Codes codes(text, length, encoding);
    metrics->width = 0;
    metrics->height = font->height;
    metrics->minX = metrics->minY = metrics->maxX = metrics->maxY = 0;
    bool first = true;
    metrics->width = walk(font, codes, style, spacing, [&](uint32_t code, int32_t pen, const LoadedGlyph &g) {
        // A space adds to the width through the pen but not to the ink box.
        if (code == 32)
            return;
        // The box is relative to the baseline with y downward: a glyph with top 15 and 19 rows
        // spans -15 to 4.
        const int32_t l = pen + g.left, t = -g.top;
        const int32_t r = l + int32_t(g.bitmap->width), b = t + int32_t(g.bitmap->rows);
        // The first glyph sets the minimum outright, or ink starting at 2 would leave minX at its
        // initial 0.
        if (first || l < metrics->minX)
            metrics->minX = l;
        if (first || t < metrics->minY)
            metrics->minY = t;
        first = false;
        metrics->maxX = std::max(metrics->maxX, r);
        metrics->maxY = std::max(metrics->maxY, b);
    });
    return 0;
}

int32_t ttf_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                       int32_t length, uint32_t style, int32_t spacing, Encoding encoding, const Rect *clip,
                       int32_t pen)
{
    const Codes codes(text, length, encoding);
    const bool aa = style & FONTSTYLE_ANTIALIAS;
    EngineBitmap *destination = nullptr;
    // A pen of -1 draws coverage into the alpha or mask plane; other values are colours drawn into
    // the pixels, or into pens when there are no pixels.
    if (pen == -1)
        destination = aa ? target->alpha : target->mask;
    else
        destination = target->pixels ? target->pixels : target->pens;
    if (!destination)
        return 0;
    int32_t x1 = 0, y1 = 0;
    int32_t x2 = int32_t(gfx_GetBitmapAttr(destination, BMATTR_WIDTH));
    int32_t y2 = int32_t(gfx_GetBitmapAttr(destination, BMATTR_HEIGHT));
    if (clip) {
        x1 = std::max(x1, clip->x);
        y1 = std::max(y1, clip->y);
        // The sum is taken in 64 bits, as a clip reaching far to the right could overflow 32.
        x2 = int32_t(std::min<int64_t>(x2, int64_t(clip->x) + clip->width));
        y2 = int32_t(std::min<int64_t>(y2, int64_t(clip->y) + clip->height));
    }
    const int32_t baseline = font->baseline;
    walk(font, codes, style, spacing, [&](uint32_t, int32_t at, const LoadedGlyph &g) {
        const FT_Bitmap *bm = g.bitmap;
        GlyphRect r{0, 0, x + at + g.left, y + baseline - g.top, int32_t(bm->width), int32_t(bm->rows)};
        // Glyphs without ink, such as a space, may have no buffer. The pen still moves for them
        // and for clipped glyphs, because walk does that after the visit.
        if (!bm->buffer || !r.clip(x1, y1, x2, y2))
            return;
        // FreeType's rows may run bottom-up (negative pitch); the row-0 pointer then lies last.
        const uint8_t *rows = bm->pitch < 0 ? bm->buffer - int64_t(bm->pitch) * (int64_t(bm->rows) - 1) : bm->buffer;
        // Chosen by the bitmap's own format, not by the style: rendering leaves a font's built-in
        // one-bit glyph as it is, even when antialiasing was asked for.
        if (bm->pixel_mode == FT_PIXEL_MODE_MONO) {
            if (pen == -1)
                gfx_BlitMask(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, MASKVISIBLE, rows,
                             bm->pitch);
            else
                gfx_DrawBitsInColor(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, uint32_t(pen),
                                    rows, bm->pitch);
        } else if (bm->pixel_mode == FT_PIXEL_MODE_GRAY) {
            if (pen == -1) {
                uint8_t *pixels = nullptr;
                int32_t bytesPerRow = 0;
                const uintptr_t token = gfx_LockBitmap(destination, &pixels, &bytesPerRow, 1);
                // Leaves out just this glyph; walk carries on with the rest of the text.
                if (!token)
                    return;
                // Overlapping glyphs of a negative spacing merge instead of erasing each other.
                gfx_BlitPlaneRaw(rows, r.sx, r.sy, pixels, r.dx, r.dy, r.width, r.height,
                                 spacing >= 0 ? PLANECOMBINE_NONZERO : PLANECOMBINE_COVER, 0, bm->pitch, bytesPerRow,
                                 nullptr, 0);
                gfx_UnlockBitmap(token);
            } else {
                gfx_BlitMaskColor(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, uint32_t(pen), 1,
                                  nullptr, 255, nullptr, 0, nullptr, rows, bm->pitch);
            }
        }
    });
    return 0;
}

void *ttf_GetFace(FontHandle *font)
{
    return font && font->kind == FONTKIND_TRUETYPE && font->engineData ? recordOf(font)->face : nullptr;
}

// Tells where the font's bytes came from: a path for a font read from a file, or data and size for
// an embedded one. Outputs passed as null are skipped. The path lies inside the record and is
// valid only until the font is closed.
void ttf_GetFontSource(FontHandle *font, const char **path, const uint8_t **data, uint32_t *size)
{
    const TrueTypeFont *f = font && font->kind == FONTKIND_TRUETYPE ? recordOf(font) : nullptr;
    if (path)
        *path = f && f->filePath[0] ? f->filePath : nullptr;
    if (data)
        *data = f ? f->memoryData : nullptr;
    if (size)
        *size = f ? f->memorySize : 0;
}
