// The installed-font catalogue: the folders walked in their order, the files of each kind read
// into entries, and the lookup that the TrueType engine and plug-ins use.
#include "text/font_catalogue.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "text/font.h"
#include "text/font_sfnt.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Gathers the fonts found in a series of folders into one linked list and looks faces up in it.
// The build scans each folder, picks a reader by file suffix and passes the faces it can read to
// font_AddCatalogueEntry, which refuses a name already present, so folders scanned earlier win.
// font_FindSystemFont builds the list on first use and copies a collection face into a temporary
// file, remembered in a second list until it is deleted. The state is global to the file; folder
// changes count only after font_FreeCatalogue has cleared the entries and a new build runs.
constexpr uint32_t kTempPathSize = 1024;

FontCatalogueEntry *g_entries = nullptr;
// Address of the link the next entry goes into: g_entries while the list is empty, else the last
// entry's next. Appending keeps scan order, and lookups take the first match.
FontCatalogueEntry **g_tail = &g_entries;
// Set even when nothing was found, so an empty catalogue is not scanned for again at each lookup.
bool g_built = false;

constexpr const char *kSystemFolders[] = {
    "/usr/share/fonts/truetype", "/usr/share/fonts/opentype", "/usr/local/share/fonts/truetype",
    "/usr/local/share/fonts/opentype", "/usr/share/X11/fonts/TTF", nullptr,
};
const char *const *g_systemOverride = nullptr;

// The temporary fonts made for collection faces, deleted when their font goes or at shutdown.
struct TempFont {
    TempFont *next;
    // The path runs on past the struct; this one byte already covers the terminator.
    char path[1];
};
TempFont *g_tempFonts = nullptr;
char g_tempPath[kTempPathSize];

struct StyleWord {
    const char *word;
    int32_t kind;
    int32_t value;
};
constexpr StyleWord kStyleWords[] = {
    {"Thin", 0, 0},
    {"Extralight", 0, 40}, {"Extra-light", 0, 40}, {"Ultralight", 0, 40}, {"Ultra-light", 0, 40},
    {"Light", 0, 50},
    {"Book", 0, 75},
    {"Normal", 0, 80}, {"Regular", 0, 80},
    {"Medium", 0, 100},
    {"Semibold", 0, 180}, {"Semi-bold", 0, 180}, {"Semi", 0, 180},
    {"Demibold", 0, 180}, {"Demi-bold", 0, 180}, {"Demi", 0, 180},
    {"Bold", 0, 200},
    {"Extrabold", 0, 205}, {"Extra-bold", 0, 205}, {"Ultrabold", 0, 205}, {"Ultra-bold", 0, 205},
    {"Heavy", 0, 210}, {"Black", 0, 210},
    {"Extrablack", 0, 215}, {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215},
    {"Roman", 1, 0},
    {"Italic", 1, 100},
    {"Oblique", 1, 110},
};

bool endsWithNoCase(const char *s, const char *ending)
{
    const size_t n = std::strlen(s), m = std::strlen(ending);
    return n >= m && chr_StrCaseCmp(s + n - m, ending) == 0;
}

uint32_t characterCount(const char *s)
{
    if (chr_GetEncoding() != ENCODING_UTF8)
        return uint32_t(std::strlen(s));
    uint32_t invalid = 0;
    const uint32_t n = chr_Utf8Length(s, &invalid);
    return invalid ? uint32_t(std::strlen(s)) : n;
}

enum FileKind { KIND_NONE, KIND_AMIGA, KIND_SFNT, KIND_COLLECTION, KIND_DFONT };

FileKind kindOf(const char *name)
{
    if (characterCount(name) < 6)
        return KIND_NONE;
    if (endsWithNoCase(name, ".font"))
        return KIND_AMIGA;
    if (endsWithNoCase(name, ".ttf") || endsWithNoCase(name, ".otf"))
        return KIND_SFNT;
    if (endsWithNoCase(name, ".ttc"))
        return KIND_COLLECTION;
    if (endsWithNoCase(name, ".dfont"))
        return KIND_DFONT;
    return KIND_NONE;
}

// Adds one face read at the file's current position; in lookup mode a regular face also goes
// in under its bare family.
void addFace(FileHandle *h, const char *path, int32_t mode, uint32_t base, int32_t offset, int32_t size,
             int32_t collectionOffset)
{
    char family[FONT_SFNT_MAX_NAME + 1], style[FONT_SFNT_MAX_NAME + 1];
    if (!font_ReadSfntNames(h, family, sizeof family, style, sizeof style, base))
        return;
    font_AddCatalogueEntry(family, style, path, offset, size, collectionOffset, 0, nullptr, 0);
    if (mode == FONT_CATALOGUE_LOOKUP && font_IsRegularStyle(style))
        font_AddCatalogueEntry(family, "", path, offset, size, collectionOffset, 0, nullptr, 0);
}

struct FaceWalk {
    FileHandle *h;
    const char *path;
    int32_t mode;
    bool dfont;
};

void visitFace(void *context, uint32_t offset, uint32_t length)
{
    auto *walk = static_cast<FaceWalk *>(context);
    // The entry's offsets are 32-bit signed words.
    if (offset > uint32_t(INT32_MAX) || length > uint32_t(INT32_MAX))
        return;
    // Reading the names moves the file position, so it is saved here and put back for the walk in
    // progress.
    const int64_t resume = file_Seek(walk->h, 0, SEEK_CURRENT);
    if (file_Seek(walk->h, offset, SEEK_BEGINNING) >= 0) {
        // A dfont face is a complete font inside the file: its offset is both the base for reading
        // and what the entry keeps. A collection face has its tables addressed from the start of
        // the file, so the base stays 0 and only collectionOffset tells where it is.
        if (walk->dfont)
            addFace(walk->h, walk->path, walk->mode, offset, int32_t(offset), int32_t(length), 0);
        else
            addFace(walk->h, walk->path, walk->mode, 0, 0, 0, int32_t(offset));
    }
    if (resume >= 0)
        file_Seek(walk->h, resume, SEEK_BEGINNING);
}

void scanAmigaContents(FileHandle *h, const char *path, const char *fileName)
{
    uint8_t header[4];
    if (file_Read(h, header, 4) != 4)
        return;
    const uint32_t id = uint32_t(header[0]) << 8 | header[1];
    if (id != 0x0F00 && id != 0x0F02 && id != 0x0F03)
        return;
    uint8_t sizes[256];
    bool seen[256] = {};
    int32_t count = 0;
    if (id != 0x0F03) {
        const int32_t entries = int16_t(uint16_t(header[2] << 8 | header[3]));
        for (int32_t i = 0; i < entries; i++) {
            uint8_t word[2];
            // Each entry takes 260 bytes after a 4-byte header, with the height at its byte 256:
            // entry 0 is read at 260, entry 1 at 520. A short file ends the loop but keeps the
            // sizes found.
            if (file_Seek(h, 4 + int64_t(i) * 260 + 256, SEEK_BEGINNING) < 0 || file_Read(h, word, 2) != 2)
                break;
            const uint8_t height = uint8_t(uint32_t(word[0]) << 8 | word[1]);
            if (!seen[height]) {
                seen[height] = true;
                sizes[count++] = height;
            }
        }
    }
    // kindOf has checked the ".font" ending, so cutting five characters turns "topaz.font" into
    // "topaz".
    std::string family(fileName, std::strlen(fileName) - 5);
    font_AddCatalogueEntry(family.c_str(), "", path, 0, 0, 0, id != 0x0F03 ? 1 : 0, sizes, count);
}

void scanFile(const char *path, const char *fileName, FileKind kind, int32_t mode)
{
    FileHandle *h = file_Open(path, FILEMODE_READ, nullptr, nullptr);
    if (!h)
        return;
    FaceWalk walk{h, path, mode, kind == KIND_DFONT};
    switch (kind) {
    case KIND_AMIGA:
        scanAmigaContents(h, path, fileName);
        break;
    case KIND_SFNT:
        addFace(h, path, mode, 0, 0, 0, 0);
        break;
    case KIND_COLLECTION:
        font_WalkCollection(h, visitFace, &walk);
        break;
    case KIND_DFONT:
        font_WalkDfont(h, visitFace, &walk);
        break;
    case KIND_NONE:
        break;
    }
    file_Close(h);
}

struct FolderId {
    dev_t device;
    ino_t inode;
};

// Every folder entered is remembered: a link back up the tree would otherwise be walked for ever.
bool enterFolder(const char *path, std::vector<FolderId> &entered)
{
    char local[FILE_PLATFORMNAME_SIZE];
    os_ExpandPath(path, local, sizeof local, 1);
    struct stat st;
    if (!local[0] || ::stat(local, &st) != 0)
        return false;
    for (const FolderId &f : entered)
        if (f.device == st.st_dev && f.inode == st.st_ino)
            return false;
    entered.push_back({st.st_dev, st.st_ino});
    return true;
}

// Fails with ERR_LOCK2 only when the folder itself cannot be locked. Anything unreadable below it
// is passed over, and the result of a recursive call is ignored, so one bad subfolder does not end
// the scan.
int32_t scanFolder(const char *folder, int32_t mode, uint32_t recursive, std::vector<FolderId> &entered)
{
    FileLock *lock = file_Lock(folder, FILELOCK_READ | FILELOCK_NOFILES, nullptr, nullptr);
    if (!lock) {
        err_SetStringArg(folder);
        return ERR_LOCK2;
    }
    std::string base(FILE_PLATFORMNAME_SIZE, '\0');
    if (!file_NameFromLock(lock, base.data(), int32_t(base.size())) || file_BeginDirScan(lock, nullptr) != 0 ||
        (recursive && !enterFolder(base.c_str(), entered))) {
        file_UnLock(lock);
        return 0;
    }
    base.resize(std::strlen(base.c_str()));
    std::string path;
    const char *name = nullptr;
    uint32_t isDirectory = 0;
    while (file_NextDirEntry(lock, 0, &name, &isDirectory, nullptr)) {
        // Grown to full size each round, since the path functions write into the buffer, then cut
        // to the real length below.
        path.assign(FILE_PLATFORMNAME_SIZE, '\0');
        util_StrCopy(path.data(), uint32_t(path.size()), base.c_str());
        if (!file_AddPart(path.data(), name, uint32_t(path.size())))
            continue;
        path.resize(std::strlen(path.c_str()));
        if (isDirectory) {
            if (recursive)
                scanFolder(path.c_str(), mode, recursive, entered);
            continue;
        }
        const FileKind kind = kindOf(name);
        if (kind != KIND_NONE)
            scanFile(path.c_str(), file_FilePart(path.c_str()), kind, mode);
    }
    file_UnLock(lock);
    return 0;
}

// Compares with case and wants a space in front, so "Foo Bold" is not given "Bold" twice, while
// family "Black" with style "Black" becomes "Black Black".
bool containsWord(const std::string &name, const std::string &word)
{
    return name.find(" " + word) != std::string::npos;
}

}  // namespace

void font_BuildCatalogue(int32_t mode)
{
    // A finished catalogue is kept whatever mode is asked for now; font_FreeCatalogue must come
    // first to change it.
    if (g_built)
        return;
    g_built = true;
    // Folders that cannot be locked are skipped: the catalogue holds what could be read.
    for (uint32_t i = 0; const char *folder = font_GetFontPath(i); i++)
        font_ScanFontFolder(folder, mode, 0);
    for (const char *folder : {"Fonts", "FONTS", "fonts"})
        font_ScanFontFolder(folder, mode, 0);
    // The override replaces these folders and also leaves out the one under HOME. Only system and
    // home folders are searched with their subfolders.
    for (const char *const *folder = g_systemOverride ? g_systemOverride : kSystemFolders; *folder; folder++)
        font_ScanFontFolder(*folder, mode, 1);
    const char *home = std::getenv("HOME");
    if (!g_systemOverride && home && home[0]) {
        std::string folder(home);
        folder += "/.fonts/truetype";
        font_ScanFontFolder(folder.c_str(), mode, 1);
    }
}

void font_FreeCatalogue()
{
    for (FontCatalogueEntry *e = g_entries; e;) {
        FontCatalogueEntry *next = e->next;
        // Frees the strings and sizes too, as they share the entry's block; pointers to them that
        // were handed out end here.
        os_Free(e);
        e = next;
    }
    g_entries = nullptr;
    // Without this the next append would write into a freed entry.
    g_tail = &g_entries;
    g_built = false;
}

const FontCatalogueEntry *font_GetCatalogue()
{
    return g_entries;
}

int32_t font_ScanFontFolder(const char *folder, int32_t mode, uint32_t recursive)
{
    // Each call starts with no folders remembered, so a folder reached by two calls is read twice,
    // and names already in the list are refused.
    std::vector<FolderId> entered;
    return scanFolder(folder, mode, recursive, entered);
}

// Builds the full name from family and style, then copies everything into one new entry. Returns 1
// only when an entry was added; a missing family or file, a known name or lack of memory gives 0.
int32_t font_AddCatalogueEntry(const char *family, const char *style, const char *file, int32_t offset,
                               int32_t size, int32_t collectionOffset, int32_t bitmap, const uint8_t *sizes,
                               int32_t sizeCount)
{
    if (!family || !file)
        return 0;
    if (!style)
        style = "";
    std::string name(family);
    int32_t weight = FONTWEIGHT_NORMAL, slant = FONTSLANT_ROMAN;
    for (const char *p = style; *p;) {
        while (*p == ' ')
            p++;
        const char *end = p;
        while (*end && *end != ' ')
            end++;
        if (end == p)
            break;
        const std::string word(p, size_t(end - p));
        if (!containsWord(name, word))
            name += " " + word;
        int32_t kind = 0, value = 0;
        // Unknown words leave the normal weight and roman slant, and a later word of the same kind
        // wins: "Bold Italic" gives weight 200 and slant 100.
        if (font_LookupStyleWord(word.c_str(), &kind, &value))
            (kind == 0 ? weight : slant) = value;
        p = end;
    }
    for (const FontCatalogueEntry *e = g_entries; e; e = e->next)
        if (chr_StrCaseCmp(e->name, name.c_str()) == 0)
            return 0;
    if (sizeCount < 0 || (sizeCount > 0 && !sizes))
        sizeCount = 0;
    const size_t nameBytes = name.size() + 1, familyBytes = std::strlen(family) + 1, fileBytes = std::strlen(file) + 1;
    // One block holds the record, name, family, file and size bytes in that order, so one os_Free
    // releases it. The sum is 64-bit because the allocator is given a 32-bit size.
    const uint64_t total = sizeof(FontCatalogueEntry) + nameBytes + familyBytes + fileBytes + uint64_t(sizeCount);
    if (total > UINT32_MAX)
        return 0;
    auto *e = static_cast<FontCatalogueEntry *>(os_Alloc(uint32_t(total), 1));
    if (!e)
        return 0;
    char *text = reinterpret_cast<char *>(e + 1);
    e->name = text;
    std::memcpy(text, name.c_str(), nameBytes);
    e->family = text + nameBytes;
    std::memcpy(e->family, family, familyBytes);
    e->file = e->family + familyBytes;
    std::memcpy(e->file, file, fileBytes);
    e->sizes = reinterpret_cast<uint8_t *>(e->file + fileBytes);
    if (sizeCount)
        std::memcpy(e->sizes, sizes, size_t(sizeCount));
    e->sizeCount = sizeCount;
    e->weight = weight;
    e->slant = slant;
    e->offset = offset;
    e->size = size;
    e->collectionOffset = collectionOffset;
    e->bitmap = bitmap;
    *g_tail = e;
    g_tail = &e->next;
    return 1;
}

// Leaves kind and value untouched when the word is unknown, so callers set them first.
int32_t font_LookupStyleWord(const char *word, int32_t *kind, int32_t *value)
{
    for (const StyleWord &w : kStyleWords) {
        if (chr_StrCaseCmp(word, w.word) == 0) {
            *kind = w.kind;
            *value = w.value;
            return 1;
        }
    }
    return 0;
}

int32_t font_IsRegularStyle(const char *style)
{
    if (!style || !style[0])
        return 1;
    for (const char *regular : {"regular", "plain", "normal", "book", "roman"})
        if (chr_StrCaseCmp(style, regular) == 0)
            return 1;
    return 0;
}

// With weight -1 the name is a full name and slant is ignored; otherwise it is a family whose
// weight and slant must match exactly. The returned path is not the caller's to free: it lasts
// until font_FreeCatalogue or, when temporary, until the next collection face is extracted.
const char *font_FindSystemFont(const char *name, int32_t weight, int32_t slant, uint32_t plainOnly,
                                int32_t *offset, int32_t *size, uint32_t *isTemporary)
{
    if (offset)
        *offset = 0;
    if (size)
        *size = 0;
    if (isTemporary)
        *isTemporary = 0;
    if (!name)
        return nullptr;
    if (!g_built)
        font_BuildCatalogue(FONT_CATALOGUE_LOOKUP);
    const FontCatalogueEntry *found = nullptr;
    for (const FontCatalogueEntry *e = g_entries; e && !found; e = e->next) {
        if (e->bitmap || (plainOnly && (e->collectionOffset || e->size)))
            continue;
        if (weight == -1 ? chr_StrCaseCmp(e->name, name) == 0
                         : chr_StrCaseCmp(e->family, name) == 0 && e->weight == weight && e->slant == slant)
            found = e;
    }
    if (!found)
        return nullptr;
    if (!found->collectionOffset) {
        if (offset)
            *offset = found->offset;
        if (size)
            *size = found->size;
        return found->file;
    }

    // A collection face becomes a font file of its own, which any engine can open whole.
    FileHandle *in = file_Open(found->file, FILEMODE_READ, nullptr, nullptr);
    if (!in)
        return nullptr;
    if (os_MakeTempFileName(g_tempPath, sizeof g_tempPath) != 0) {
        file_Close(in);
        return nullptr;
    }
    FileHandle *out = file_Open(g_tempPath, FILEMODE_WRITE, nullptr, nullptr);
    bool ok = out && font_WriteSfntFace(in, uint32_t(found->collectionOffset), out);
    // Buffered data may fail to reach the disk only at closing, so a failed close spoils the file
    // too.
    if (out && !file_Close(out))
        ok = false;
    file_Close(in);
    const size_t len = std::strlen(g_tempPath);
    auto *node = ok ? static_cast<TempFont *>(os_Alloc(uint32_t(sizeof(TempFont) + len), 1)) : nullptr;
    // Covers failed writing and lack of memory alike: a file that no node records would not be
    // found for deletion later.
    if (!node) {
        os_DeleteFile(g_tempPath);
        return nullptr;
    }
    std::memcpy(node->path, g_tempPath, len + 1);
    node->next = g_tempFonts;
    g_tempFonts = node;
    if (isTemporary)
        *isTemporary = 1;
    return g_tempPath;
}

int32_t font_DeleteTemporaryFont(const char *path)
{
    if (!path)
        return 0;
    // p holds the address of the link to the current node, so the first node is unlinked like any
    // other. A path not in the list is left alone and gives 0.
    for (TempFont **p = &g_tempFonts; *p; p = &(*p)->next) {
        if (std::strcmp((*p)->path, path) == 0) {
            TempFont *gone = *p;
            *p = gone->next;
            os_DeleteFile(gone->path);
            os_Free(gone);
            return 1;
        }
    }
    return 0;
}

void font_DeleteTemporaryFonts()
{
    for (TempFont *t = g_tempFonts; t;) {
        TempFont *next = t->next;
        os_DeleteFile(t->path);
        os_Free(t);
        t = next;
    }
    g_tempFonts = nullptr;
}

// Keeps the pointer, not a copy: the array must outlive its use and end with a null. Passing null
// brings back the built-in folders. A catalogue already built is not changed.
void font_SetSystemFontFolders(const char *const *folders)
{
    g_systemOverride = folders;
}
