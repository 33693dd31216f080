// Finding a catalog for the system language: in a directory tree linked into the applet, or in
// the "Catalogs" and "catalogs" folders of the current folder and of the program's folder; and
// the one catalog the player keeps open.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "io/dos.h"
#include "libs/locale/loc.h"
#include "libs/locale/loc_tables.h"
#include "vm/chr.h"

namespace {

// Searches for a translation file by language name, loads it whole and hands its bytes to
// cat_Parse. cat_Open does the search and gives the caller a catalog of its own, while
// loc_OpenCatalog stores the result in g_open, which loc_GetCatalogString reads. g_generation goes
// up with each change of g_open, so a caller holding strings can tell that they are out of date.
Catalog *g_open = nullptr;
uint32_t g_generation = 1;

constexpr uint32_t kPathSize = 1024;

const char *languageFolder(int32_t language, int32_t useNative)
{
    const char *native = useNative ? loc_LanguageNativeName(language) : nullptr;
    return native ? native : loc_LanguageEnglishName(language);
}

// Closes h whatever happens. The 8 matches the spare bytes cat_Parse may write behind size. A
// parsed catalog takes over the buffer; after a failed parse it is still ours to free.
Catalog *load(FileHandle *h)
{
    void *data = nullptr;
    uint32_t size = 0;
    const int32_t err = file_LoadFile(nullptr, nullptr, nullptr, h, &data, &size, 1, 8);
    file_Close(h);
    if (err || !data)
        return nullptr;
    Catalog *cat = cat_Parse(static_cast<uint8_t *>(data), size);
    if (!cat)
        os_Free(data);
    return cat;
}

bool endsWithCatalog(const char *name)
{
    const size_t n = std::strlen(name);
    // The length test keeps name + n - 8 inside the string: "de.catalog" has n = 10, so the
    // compare starts at index 2.
    return n >= 8 && chr_StrCaseCmp(name + n - 8, ".catalog") == 0;
}

}  // namespace

FileHandle *cat_OpenInFolder(const char *folder, const char *catalogs, const char *name, int32_t language,
                             int32_t useNative)
{
    const char *lang = languageFolder(language, useNative);
    if (!lang)
        return nullptr;
    char path[kPathSize] = "";
    if (folder && !file_AddPart(path, folder, sizeof path))
        return nullptr;
    if (!file_AddPart(path, catalogs, sizeof path) || !file_AddPart(path, lang, sizeof path) ||
        !file_AddPart(path, name, sizeof path))
        return nullptr;
    return file_Open(path, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
}

Catalog *cat_Open(VMState *, const char *name, int32_t, const DirTreeNode *entries)
{
    const int32_t language = loc_GetSystemLanguage();
    if (language == LOC_LANGUAGE_ENGLISH || language == LOC_LANGUAGE_UNKNOWN)
        return nullptr;
    // A linked tree replaces the disk search entirely: when it has no match, the folders are not
    // tried.
    if (entries) {
        const char *native = loc_LanguageNativeName(language);
        for (const char *lang : {loc_LanguageEnglishName(language), native}) {
            if (!lang)
                continue;
            char path[kPathSize] = "";
            if (!file_AddPart(path, lang, sizeof path) || !file_AddPart(path, name, sizeof path))
                continue;
            char resolved[kPathSize];
            if (dos_ResolveDirEntryName(entries, path, 0, resolved, sizeof resolved) != 0)
                continue;
            FileHandle *h = file_Open(resolved, FILEMODE_READ, nullptr, nullptr);
            // The first name that resolves decides, so a file that fails to load here does not
            // lead on to the native name.
            return h ? load(h) : nullptr;
        }
        return nullptr;
    }
    char program[kPathSize];
    os_GetProgramFolder(program, sizeof program, 0);
    // Up to 2 * 2 * 2 = 8 paths, the current folder before the program's and the English name
    // before the native one. The first file that opens ends the search, even if it does not parse.
    for (const char *folder : {static_cast<const char *>(nullptr), static_cast<const char *>(program)})
        for (const char *catalogs : {"Catalogs", "catalogs"})
            for (int32_t useNative = 0; useNative <= 1; useNative++)
                if (FileHandle *h = cat_OpenInFolder(folder, catalogs, name, language, useNative))
                    return load(h);
    return nullptr;
}

const char *loc_FindCatalogEntry(const DirTreeNode *first)
{
    for (const DirTreeNode *n = first; n; n = n->next) {
        if (n->name && endsWithCatalog(n->name))
            return n->name;
        if (n->isDirectory)
            if (const char *found = loc_FindCatalogEntry(n->children))
                return found;
    }
    return nullptr;
}

// The generation rises twice, once in the close and once here (1 becomes 3), even when no catalog
// is found and g_open stays null.
void loc_OpenCatalog(VMState *L, const char *name, int32_t version, const DirTreeNode *entries)
{
    loc_CloseCatalog();
    g_open = cat_Open(L, name, version, entries);
    g_generation++;
}

const char *loc_GetCatalogString(int32_t id, const char *def)
{
    return cat_GetString(g_open, id, def);
}

void loc_CloseCatalog()
{
    cat_Free(g_open);
    // With null here, lookups return their default instead of reading the freed catalog.
    g_open = nullptr;
    g_generation++;
}

uint32_t loc_CatalogGeneration()
{
    return g_generation;
}
