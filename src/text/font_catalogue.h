// The catalogue of the fonts installed where the player looks for them: the folders added with
// AddFontPath, a fonts folder in the current folder, and the system's TrueType and OpenType
// folders. GetAvailableFonts lists it; the TrueType engine and plug-ins find installed fonts in
// it by family or full name.
#pragma once

#include <cstdint>

constexpr int32_t FONT_CATALOGUE_LOOKUP = 0;  // regular faces also under their bare family
constexpr int32_t FONT_CATALOGUE_LIST = 1;    // every face under its full name only

constexpr int32_t FONTWEIGHT_NORMAL = 80;
constexpr int32_t FONTSLANT_ROMAN = 0;

// One installed face; the record and its strings are one allocation. Entries are listed in the
// order found.
struct FontCatalogueEntry {
    FontCatalogueEntry *next;
    char *name;                    // the family followed by the style's words
    char *family;                  // for .font files: the file name without ".font"
    char *file;                    // path of the font file
    int32_t weight;                // FONTWEIGHT_ value
    int32_t slant;                 // FONTSLANT_ value
    int32_t offset;                // a .dfont face: where its data starts; else 0
    int32_t size;                  // a .dfont face: its length; else 0
    int32_t collectionOffset;      // a collection face: where its table directory starts; else 0
    int32_t bitmap;                // 1 for an Amiga bitmap font
    uint8_t *sizes;                // a bitmap font's distinct pixel heights, in file order
    int32_t sizeCount;
};

// Builds the catalogue unless it exists: mode FONT_CATALOGUE_LOOKUP or FONT_CATALOGUE_LIST.
void font_BuildCatalogue(int32_t mode);
// Frees every entry; the next use builds the catalogue again.
void font_FreeCatalogue();
// The first entry, NULL when the catalogue is empty or not built.
const FontCatalogueEntry *font_GetCatalogue();

// Scans one folder (and with recursive its sub-folders) into the catalogue: 0, or ERR_LOCK2 with
// the folder as the error's argument when it cannot be locked.
int32_t font_ScanFontFolder(const char *folder, int32_t mode, uint32_t recursive);
// Adds a face unless one of the same full name (ignoring case) is listed: 1 added, 0 not (a
// duplicate, or no memory). sizes may be NULL when sizeCount is 0.
int32_t font_AddCatalogueEntry(const char *family, const char *style, const char *file, int32_t offset,
                               int32_t size, int32_t collectionOffset, int32_t bitmap, const uint8_t *sizes,
                               int32_t sizeCount);
// 1 and the word's kind (0 weight, 1 slant) and value when the word (ignoring case) is a style
// word, else 0.
int32_t font_LookupStyleWord(const char *word, int32_t *kind, int32_t *value);
// 1 when a style (NULL or empty included) names the regular face.
int32_t font_IsRegularStyle(const char *style);

// Finds an installed font, building the catalogue for lookups when absent: with weight -1 by full
// name, otherwise by family with that weight and slant (names ignoring case). Bitmap fonts never
// answer; plainOnly leaves out collection and .dfont faces. The path, with *offset and *size the
// face's data in it (0 and 0: the whole file), or NULL. A collection face is first written to a
// new temporary file and *isTemporary set: that path lives in a buffer the next such lookup
// reuses, so callers copy it. Any path answered is valid until the catalogue is freed. The out
// pointers may be NULL.
const char *font_FindSystemFont(const char *name, int32_t weight, int32_t slant, uint32_t plainOnly,
                                int32_t *offset, int32_t *size, uint32_t *isTemporary);
// The plug-in interface's form of font_FindSystemFont: a non-NULL filter leaves out collection and
// .dfont faces; offset and size are the face's data in the file (0 and 0: the whole file).
const char *font_PluginFontLookup(const char *name, int32_t weight, int32_t slant, const void *filter,
                                  int32_t *offset, int32_t *size, uint32_t *isTemporary);
// A font that was opened from a temporary file of font_FindSystemFont is freed: the file goes.
// 1 when the path was such a file, 0 (nothing deleted) otherwise.
int32_t font_DeleteTemporaryFont(const char *path);
// Shutdown: deletes every temporary font file still there.
void font_DeleteTemporaryFonts();

// For tests: the folders scanned with their sub-folders in place of the system's list and the
// home folder's (a NULL-terminated list that must stay valid; NULL restores the real ones).
void font_SetSystemFontFolders(const char *const *folders);
