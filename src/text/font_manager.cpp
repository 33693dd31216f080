// The font manager's state: the default font, the open-font list, the font folders; and how a
// font request is resolved to an engine's font.
#include <cmath>
#include <cstring>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "draw/path.h"
#include "plugins/plug.h"
#include "text/amiga_font.h"
#include "text/font.h"
#include "text/font_catalogue.h"
#include "text/font_platform.h"
#include "text/font_plugin.h"
#include "text/ttf.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kLoaderNameSize = 256;
constexpr uint32_t kAdapterSize = 256;
constexpr uint32_t kMsgCannotOpenFont = 116;

// One entry of the open-font list; entries stay until font_FreeAll.
struct OpenFontNode {
    OpenFontNode *next;
    // The name as the opening loader used it: the native loader's entries lack the ".font" ending,
    // so lookups must strip it too.
    char name[FONT_NAME_SIZE];
    // The kind of loader that opened the font ("inbuilt", "native" or "plugin"), not the loader
    // list the caller asked for.
    char loader[kLoaderNameSize];
    char adapter[kAdapterSize];
    int32_t size;
    uint32_t cache;
    uint32_t usePoints;
    // Owned by the node; every font_OpenFont call that matches this entry gets the same pointer.
    FontHandle *font;
    // The node's own copy of the caller's tags, or NULL when none were given.
    UserTag *userTags;
};

struct FontPath {
    FontPath *next;
    // Grows past its declared length: the node is allocated with the text's length added, and this
    // one byte already covers the terminator.
    char path[1];
};

// NULL until font_Init succeeds and again after font_FreeAll. It is never put in g_openFonts, so
// code that walks the list must treat it separately.
FontHandle *g_defaultFont = nullptr;
// Set only when the built-in font, the platform and the TrueType engine are all up, so a failed
// font_Init can be tried again.
bool g_started = false;
OpenFontNode *g_openFonts = nullptr;
FontPath *g_fontPaths = nullptr;

// The length test comes first, so a text shorter than the ending never yields a pointer before its
// start.
bool endsWithNoCase(const char *s, const char *ending)
{
    const size_t n = std::strlen(s), m = std::strlen(ending);
    return n >= m && chr_StrCaseCmp(s + n - m, ending) == 0;
}

// The aliases of the default fonts: the font they stand for and the one loader that opens it.
struct Alias {
    // Compared with case, and against the whole requested name.
    const char *name;
    const char *font;
    const char *loaders;
};
constexpr Alias kAliases[] = {
    {":::default_bitmap", "topaz", "native"},
    {":::default_truetype", "Bitstream Vera Sans", "inbuilt"},
    {":::default_sans", "Bitstream Vera Sans", "inbuilt"},
    {":::default_serif", "Bitstream Vera Serif", "inbuilt"},
    {":::default_mono", "Bitstream Vera Sans Mono", "inbuilt"},
};

// Any kind other than the inbuilt and native loaders counts as a plug-in, so LOADER_EXHAUSTED must
// not be passed in.
const char *loaderName(uint32_t kind)
{
    return kind == LOADER_INBUILT ? "inbuilt" : kind == LOADER_NATIVE ? "native" : "plugin";
}

// The name the native loader works with: a ".font" ending is dropped from a file name.
void nativeName(const char *name, char *out)
{
    util_StrCopy(out, FONT_NAME_SIZE, name);
    // Chunk names are kept whole because they are not file names. For a file, "Topaz.FONT" has 10
    // characters and is cut at index 5, leaving "Topaz".
    if (!file_IsChunkName(out) && endsWithNoCase(out, ".font"))
        out[std::strlen(out) - 5] = 0;
}

// The header of a font linked into the applet: what it holds and how long the header is. 0, or
// the error of the chunk's read.
int32_t readLinkedHeader(const char *name, uint32_t *outline, uint32_t *headerBytes)
{
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    if (!h) {
        err_SetStringArg(name);
        return ERR_READFILE;
    }
    const uint64_t size = file_GetSize(h);
    uint8_t word[4];
    int32_t err = 0;
    uint32_t length = 4;
    uint32_t flags = 0;
    if (file_Read(h, word, 4) != 4) {
        err = ERR_READ;
    } else {
        // The words are stored with the highest byte first, so they are put together by hand and
        // do not depend on the machine's byte order.
        flags = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
        // Only when both bits, 2 and 4, are set does a second word follow with the length of an
        // extra block. With flags 2 or 4 alone the header is just 4 bytes.
        if ((flags & 6) == 6) {
            if (file_Read(h, word, 4) != 4) {
                err = ERR_READ;
            } else {
                const uint32_t n = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
                // The block is read and dropped piece by piece: its length is the file's word,
                // not a size to allocate.
                if (size != FILE_UNKNOWNSIZE && (size < 8 || uint64_t(n) > size - 8))
                    err = ERR_READ;
                uint8_t scrap[512];
                for (uint32_t left = n; !err && left;) {
                    const uint32_t piece = left < sizeof scrap ? left : uint32_t(sizeof scrap);
                    if (file_Read(h, scrap, piece) != piece)
                        err = ERR_READ;
                    left -= piece;
                }
                // Two words and the block: a block of 100 bytes makes a header of 108.
                length = 8 + n;
            }
        }
    }
    // Read errors are collected in err instead of returned at once, so the file is closed on every
    // path.
    file_Close(h);
    *outline = flags & 2 ? 1 : 0;
    *headerBytes = length;
    return err;
}

// The chunk name of the font behind a linked header.
int32_t skipLinkedHeader(char *name, uint32_t headerBytes)
{
    void *memory = nullptr;
    uint32_t offset = 0, size = 0;
    char source[FILE_CHUNKNAME_SIZE], enclosing[FILE_CHUNKNAME_SIZE];
    if (!file_ParseChunkName(name, &memory, &offset, &size, source, sizeof source, enclosing, sizeof enclosing,
                             nullptr, 0, nullptr) ||
        headerBytes > size)
        return ERR_MEM;
    char rewritten[FILE_CHUNKNAME_SIZE];
    // A chunk in memory has its address moved on as well; one without memory keeps a null address
    // and relies on the offset.
    void *start = memory ? static_cast<uint8_t *>(memory) + headerBytes : nullptr;
    if (!file_MakeChunkName(source, rewritten, sizeof rewritten, start, offset + headerBytes, size - headerBytes, 0,
                            enclosing))
        return ERR_MEM;
    util_StrCopy(name, FONT_NAME_SIZE, rewritten);
    return 0;
}

// Puts back the values that are not zero in an unused handle: no transparent pen and a scale of 1.
void resetHandle(FontHandle *font, uint32_t usePoints)
{
    std::memset(font, 0, sizeof *font);
    font->usePoints = usePoints;
    font->transparentPen = -1;
    font->scaleX = font->scaleY = 1.0;
}

// Every part of the request must match, so the same face in another size or with other cache
// settings is a separate font. A plugin value of 0 skips the plug-in test; otherwise it tells
// apart plug-ins that all share the loader name "plugin".
FontHandle *findOpen(const char *name, int32_t size, uint32_t cache, uint32_t usePoints, const char *loader,
                     const char *adapter, const UserTag *userTags, uintptr_t plugin)
{
    for (OpenFontNode *n = g_openFonts; n; n = n->next)
        if (n->size == size && n->cache == cache && n->usePoints == usePoints && chr_StrCaseCmp(n->name, name) == 0 &&
            chr_StrCaseCmp(n->loader, loader) == 0 && chr_StrCaseCmp(n->adapter, adapter) == 0 &&
            util_CompareUserTags(n->userTags, userTags) && (!plugin || n->font->loader == plugin))
            return n->font;
    return nullptr;
}

// Fills in message 116 without handing the font's name to a formatter.
void setCannotOpenText(const char *name, int32_t size)
{
    const char *text = err_GetMessage(kMsgCannotOpenFont);
    if (!text)
        text = "Cannot open font %s with size %d!";
    // The text is cut to fit: put stops one byte early so that the terminator always has room.
    char out[1024];
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        for (size_t i = 0; i < len && n + 1 < sizeof out; i++)
            out[n++] = s[i];
    };
    // Only %s and %d are replaced, and any other percent sign is copied as it is. With name
    // "Foo%d" and size 12, the fallback text gives "Cannot open font Foo%d with size 12!", since
    // the inserted name is not scanned again.
    for (const char *p = text; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            put(name, std::strlen(name));
            p++;
        } else if (p[0] == '%' && p[1] == 'd') {
            char number[16];
            const int len = std::snprintf(number, sizeof number, "%d", int(size));
            put(number, size_t(len));
            p++;
        } else {
            put(p, 1);
        }
    }
    out[n] = 0;
    err_SetStringArg(out);
}

}  // namespace

// Later calls start nothing and only hand out the default font. If a step fails, the steps before
// it are undone in reverse order and the error is returned, leaving g_defaultFont unset.
int32_t font_Init(FontHandle **current)
{
    if (!g_started) {
        FontHandle *font = nullptr;
        if (amiga_CreateBuiltinFont(&font))
            return ERR_MEM;
        if (int32_t e = font_PlatformInit()) {
            amiga_FreeBuiltinFont(font);
            return e;
        }
        if (int32_t e = ttf_Init()) {
            font_PlatformShutdown();
            amiga_FreeBuiltinFont(font);
            return e;
        }
        g_defaultFont = font;
        g_started = true;
    }
    if (current)
        *current = g_defaultFont;
    return 0;
}

namespace {

void freeVectorFonts(FontHandle *font)
{
    if (!font)
        return;
    for (auto *entry = static_cast<VectorFontEntry *>(font->vectorFonts); entry;) {
        // The next pointer is read before the entry is freed.
        auto *next = entry->next;
        path_FreeEngineFont(entry);
        os_Free(entry);
        entry = next;
    }
    font->vectorFonts = nullptr;
}

}  // namespace

// Drops only the cached vector forms; the fonts stay open and usable. The default font is handled
// apart because the list does not hold it.
void font_FreeVectorFontCaches()
{
    for (OpenFontNode *n = g_openFonts; n; n = n->next)
        freeVectorFonts(n->font);
    freeVectorFonts(g_defaultFont);
}

// The fonts are closed before the platform and TrueType engines shut down, because font_CloseFont
// calls into those engines. All handles given out earlier are invalid afterwards. The font folders
// stay until font_FreeFontPaths.
void font_FreeAll()
{
    for (OpenFontNode *n = g_openFonts; n;) {
        OpenFontNode *next = n->next;
        font_CloseFont(n->font);
        aux_FreeUserTags(n->userTags);
        os_Free(n);
        n = next;
    }
    g_openFonts = nullptr;
    if (g_started) {
        // font_CloseFont refuses the default font, so it is freed here directly.
        amiga_FreeBuiltinFont(g_defaultFont);
        g_defaultFont = nullptr;
        font_PlatformShutdown();
        ttf_Shutdown();
        g_started = false;
    }
    font_FreeCatalogue();
    // Every font is closed by now, so no engine still reads a temporary copy of a face.
    font_DeleteTemporaryFonts();
}

FontHandle *font_DefaultFont()
{
    return g_defaultFont;
}

int32_t font_AddFontPath(const char *folder)
{
    const size_t len = std::strlen(folder);
    auto *node = static_cast<FontPath *>(os_Alloc(uint32_t(sizeof(FontPath) + len), 1));
    if (!node)
        return ERR_MEM;
    std::memcpy(node->path, folder, len + 1);
    // Appending at the end keeps the folders in the order they were added, which is the order
    // font_FindAmigaFontFile searches them.
    FontPath **tail = &g_fontPaths;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    // A catalogue built earlier does not know the new folder; dropping it makes the next use scan
    // again. Paths answered from the old catalogue become invalid here.
    font_FreeCatalogue();
    return 0;
}

// Counts from 0 and gives NULL past the last folder, so a caller can list the folders by counting
// up until NULL.
const char *font_GetFontPath(uint32_t index)
{
    const FontPath *p = g_fontPaths;
    for (; p && index; index--)
        p = p->next;
    return p ? p->path : nullptr;
}

void font_FreeFontPaths()
{
    for (FontPath *p = g_fontPaths; p;) {
        FontPath *next = p->next;
        os_Free(p);
        p = next;
    }
    g_fontPaths = nullptr;
}

// Looks for the file in the added folders first, then in the current folder and its font folders.
// Returns 1 with the path of the first file that opens, else 0. Names starting with '/' or '~' are
// turned down.
int32_t font_FindAmigaFontFile(const char *name, char *path, uint32_t pathSize)
{
    if (!name || name[0] == '/' || name[0] == '~' || pathSize == 0)
        return 0;
    // The ending is added only when it is absent, so "topaz" and "topaz.font" lead to the same
    // file.
    const char *ending = endsWithNoCase(name, ".font") ? "" : ".font";
    // A candidate counts only if it can be opened and its path copied out; otherwise the search
    // goes on.
    auto tryPath = [&](const char *candidate) {
        FileHandle *h = file_Open(candidate, FILEMODE_READ, nullptr, nullptr);
        if (!h)
            return false;
        file_Close(h);
        return util_StrCopy(path, pathSize, candidate) != 0;
    };
    char candidate[FILE_PLATFORMNAME_SIZE];
    for (const FontPath *p = g_fontPaths; p; p = p->next) {
        util_StrCopy(candidate, sizeof candidate, p->path);
        if (file_AddPart(candidate, name, sizeof candidate) && util_StrCat(candidate, sizeof candidate, ending) &&
            tryPath(candidate))
            return 1;
    }
    for (const char *folder : {"", "Fonts/", "FONTS/", "fonts/"}) {
        if (util_StrCopy(candidate, sizeof candidate, folder) && util_StrCat(candidate, sizeof candidate, name) &&
            util_StrCat(candidate, sizeof candidate, ending) && tryPath(candidate))
            return 1;
    }
    return 0;
}

// Resolves aliases and linked headers, then looks for an open font to share, and only then opens a
// new one. The font given out belongs to the manager and may be shared with other callers, so
// callers must not close it.
int32_t font_OpenFont(const char *requested, int32_t size, uint32_t cache, uint32_t usePoints, uint32_t charmap,
                      uint32_t isLinked, const char *loaders, const char *adapter, const UserTag *userTags,
                      FontHandle **out)
{
    *out = nullptr;
    if (!adapter)
        adapter = "";
    char name[FONT_NAME_SIZE];
    util_StrCopy(name, sizeof name, requested ? requested : "");
    for (const Alias &a : kAliases) {
        if (std::strcmp(name, a.name) != 0)
            continue;
        // The bitmap alias cannot be sized in points.
        if (usePoints && std::strcmp(a.font, "topaz") == 0)
            return ERR_WRONGUSAGE;
        util_StrCopy(name, sizeof name, a.font);
        // The alias replaces the caller's loader list too, so the font comes from that one loader
        // or not at all.
        loaders = a.loaders;
        break;
    }

    // These two flags steer only the native loader's choice between a bitmap and an outline font.
    // For a linked font the header decides, and exactly one of them stays true.
    bool bitmapAllowed = true, outlineAllowed = true;
    if (isLinked && file_IsChunkName(name)) {
        uint32_t outline = 0, headerBytes = 0;
        if (int32_t e = readLinkedHeader(name, &outline, &headerBytes))
            return e;
        if (int32_t e = skipLinkedHeader(name, headerBytes))
            return e;
        bitmapAllowed = !outline;
        outlineAllowed = outline;
    }

    // One handle is allocated ahead and offered to each loader in turn. It must be freed whenever
    // it is not the font handed out.
    auto *font = static_cast<FontHandle *>(os_Alloc(sizeof(FontHandle), 1));
    if (!font)
        return ERR_MEM;

    // Pass one: a font opened before with the same request is shared.
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaders, PLUGINCAPS_FONT, 0);
    for (uint32_t kind; (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        char looked[FONT_NAME_SIZE];
        // The native loader lists the name it opened without its ".font" ending.
        if (kind == LOADER_NATIVE)
            nativeName(name, looked);
        else
            util_StrCopy(looked, sizeof looked, name);
        // The plug-in's base address identifies it, so a font opened by one plug-in is not shared
        // with a request that has reached another.
        const uintptr_t plugin = kind == LOADER_PLUGIN && sel.current ? reinterpret_cast<uintptr_t>(sel.current->base) : 0;
        if (kind == LOADER_PLUGIN && !plugin)
            continue;
        if (FontHandle *found = findOpen(looked, size, cache, usePoints, loaderName(kind), adapter, userTags, plugin)) {
            os_Free(font);
            // An earlier user may have left the shared font scaled, so it is set back to its
            // opened size.
            font_SetScale(found, 1.0, 1.0);
            *out = found;
            return 0;
        }
    }

    // Pass two: the loaders in order until one opens the font.
    FontHandle *opened = nullptr;
    uint32_t openedBy = LOADER_EXHAUSTED;
    char listedName[FONT_NAME_SIZE];
    plug_InitLoaderSelection(&sel, loaders, PLUGINCAPS_FONT, 0);
    for (uint32_t kind; !opened && (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        // A loader that failed may have left fields filled in, so each attempt starts from a fresh
        // handle.
        resetHandle(font, usePoints);
        // Restores the full name, since an earlier native attempt may have cut off its ending.
        util_StrCopy(listedName, sizeof listedName, name);
        if (kind == LOADER_INBUILT) {
            if (ttf_OpenFont(name, size, cache, charmap, font)) {
                font->loader = FONTLOADER_INBUILT;
                opened = font;
            }
        } else if (kind == LOADER_NATIVE) {
            // Topaz in size 8 is the built-in font, so no file is searched and the default font
            // itself is given out.
            if (chr_StrCaseCmp(name, "topaz") == 0 && size == 8) {
                opened = g_defaultFont;
            } else {
                nativeName(name, listedName);
                char path[FILE_PLATFORMNAME_SIZE];
                // Bitmap fonts are tried first, but never for a size in points. A chunk name
                // serves as the path directly, while a file name is searched in the font folders.
                // If no bitmap font opens, the TrueType engine gets the same name.
                if (bitmapAllowed && !usePoints &&
                    (file_IsChunkName(listedName) ? util_StrCopy(path, sizeof path, listedName) != 0
                                                  : font_FindAmigaFontFile(listedName, path, sizeof path) != 0) &&
                    amiga_OpenFont(path, size, font, listedName)) {
                    font->loader = FONTLOADER_NATIVE;
                    opened = font;
                } else if (outlineAllowed && ttf_OpenFont(listedName, size, cache, charmap, font)) {
                    font->loader = FONTLOADER_NATIVE;
                    opened = font;
                }
            }
        } else if (sel.current && sel.current->base &&
                   font_LoadPluginFont(sel.current->base, name, size, usePoints, adapter, userTags, font)) {
            opened = font;
        }
        if (opened)
            openedBy = kind;
    }

    if (!opened) {
        os_Free(font);
        setCannotOpenText(name, size);
        return ERR_OPENFONT;
    }
    // This test must come before the listing below: font_FreeAll frees the default font by itself
    // and must not meet it in the list.
    if (opened == g_defaultFont) {
        // The default font belongs to the manager and is never listed.
        os_Free(font);
        *out = opened;
        return 0;
    }
    auto *node = static_cast<OpenFontNode *>(os_Alloc(sizeof(OpenFontNode), 1));
    UserTag *tags = node && userTags ? util_CopyUserTags(userTags) : nullptr;
    // Without a complete list entry nobody would own the font, so it is closed again.
    // font_CloseFont frees the handle as well, so no separate os_Free follows.
    if (!node || (userTags && !tags)) {
        os_Free(node);
        font_CloseFont(font);
        return ERR_MEM;
    }
    util_StrCopy(node->name, sizeof node->name, listedName);
    // Stored in the same spelling pass one looks for, so a later request can find this entry.
    util_StrCopy(node->loader, sizeof node->loader, loaderName(openedBy));
    util_StrCopy(node->adapter, sizeof node->adapter, adapter);
    node->size = size;
    node->cache = cache;
    node->usePoints = usePoints;
    node->font = font;
    node->userTags = tags;
    OpenFontNode **tail = &g_openFonts;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    *out = font;
    return 0;
}

void font_SetScale(FontHandle *font, double sx, double sy)
{
    // Fonts that cannot scale keep their size, and an unchanged scale spares the engine the work.
    if (!font || !font->scalable || (sx == font->scaleX && sy == font->scaleY))
        return;
    font->scaleX = sx;
    font->scaleY = sy;
    // Worked out from the unscaled base values, so repeated calls do not add up. Rounding up
    // leaves room for partial rows: a base height of 13 at 1.5 gives 19.5 and becomes 20.
    font->height = int32_t(std::ceil(font->baseHeight * sy));
    font->baseline = int32_t(std::ceil(font->baseBaseline * sy));
    if (font->kind == FONTKIND_TRUETYPE)
        ttf_SetScale(font, sx, sy);
    else if (font->kind == FONTKIND_PLUGIN)
        font_PluginSetScale(font);
    else if (font->kind == FONTKIND_NATIVE)
        font_PlatformSetFontScale(font);
}

// A given font is cleared alone, and NULL clears all listed ones. Kinds other than TrueType are
// left as they are.
void font_FreeGlyphCache(FontHandle *font)
{
    if (font) {
        if (font->kind == FONTKIND_TRUETYPE)
            ttf_FreeFontGlyphCache(font);
        return;
    }
    for (OpenFontNode *n = g_openFonts; n; n = n->next)
        if (n->font->kind == FONTKIND_TRUETYPE)
            ttf_FreeFontGlyphCache(n->font);
}

// Turns UTF-8 into code points, using the caller's buffer when it is large enough. Returns 0 on
// success; on 1 the outputs stay NULL and 0, and nothing is left to free. Text in another encoding
// also gets 1.
int32_t font_DecodeText(const char *text, int32_t length, Encoding encoding, uint32_t *buffer, uint32_t bufferBytes,
                        uint32_t **codePoints, int32_t *count, uint32_t *allocated)
{
    *codePoints = nullptr;
    *count = 0;
    *allocated = 0;
    if (encoding != ENCODING_UTF8 || length < 0)
        return 1;
    uint32_t *out = buffer;
    // Each byte yields at most one code point of 4 bytes, so this bound always suffices. A length
    // of 100 needs 400 bytes, and a 256-byte buffer would lead to an allocation. The product is 64
    // bits wide so it cannot overflow.
    const uint64_t bytes = uint64_t(length) * 4;
    if (bytes > bufferBytes) {
        if (bytes > UINT32_MAX || !(out = static_cast<uint32_t *>(os_Alloc(uint32_t(bytes), 0))))
            return 1;
    }
    // Frees the list only when it was allocated here; the caller's buffer is never freed.
    auto fail = [&] {
        if (out != buffer)
            os_Free(out);
        return 1;
    };
    static constexpr uint8_t kLeadMask[6] = {0, 0, 0x1F, 0x0F, 0x07, 0x03};
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    int32_t n = 0;
    for (int32_t i = 0; i < length;) {
        const uint8_t lead = s[i];
        if (lead < 0x80) {
            out[n++] = lead;
            i++;
            continue;
        }
        // The number of leading one bits in the first byte is the length of the sequence.
        int32_t ones = 0;
        while (ones < 8 && (lead & (0x80 >> ones)))
            ones++;
        // A count of 1 is a continuation byte without a lead. The last test stops a sequence cut
        // off by the end of the text before it is read past.
        if (ones < 2 || ones > 5 || ones > length - i)
            return fail();
        // The lead's bits go on top and each further byte adds 6 below. E2 82 AC has three leading
        // ones: 2 << 12 is 0x2000, 2 << 6 is 0x80 and the last byte adds 0x2C, giving 0x20AC.
        uint32_t value = uint32_t(lead & kLeadMask[ones]) << (6 * (ones - 1));
        for (int32_t k = 1; k < ones; k++) {
            const uint8_t next = s[i + k];
            if (!(next & 0x80))
                return fail();
            value |= uint32_t(next & 0x3F) << (6 * (ones - 1 - k));
        }
        out[n++] = value;
        i += ones;
    }
    *codePoints = out;
    *count = n;
    *allocated = out != buffer ? 1 : 0;
    return 0;
}

// For lists that font_DecodeText reported as allocated; a list in the caller's own buffer must not
// be passed.
void font_FreeCodePoints(uint32_t *codePoints)
{
    os_Free(codePoints);
}
