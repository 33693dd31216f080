// The icon library's services to the other subsystems: icon pictures as window code and plug-ins
// exchange them, the application's own images, icon objects with their image sets, and the icon
// files they are read from and saved to. The script library is icon/icon_lib.cpp.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;

// One picture of an icon as window code and plug-ins exchange it (a plug-in interface layout).
struct IconImage {
    void *pixels;             // ARGB words, or one pen a byte when extra holds a palette
    int32_t width, height;
    uint32_t flags;           // ICONIMG_*
    uint32_t *extra;          // the palette (256 ARGB entries) of a pen image
    int32_t transparentColour;  // the transparent pen of a pen image, else -1
    uint32_t depth;           // 32, or the pen depth
};

enum IconImageFlags : uint32_t {
    ICONIMG_STANDARD = 1,
    ICONIMG_SELECTED = 2,
    ICONIMG_OPAQUE = 4,
    ICONIMG_OWNSEXTRA = 8,
};

// An element of an image list: the record between its next pointer and one reserved word (0).
struct IconImageNode {
    IconImageNode *next;
    IconImage image;
    uintptr_t reserved;
};

// Frees the pixels, the palette when the record owns it (flag 8), and nothing else.
void icon_FreeIconImagePixels(IconImage *image);
// Frees every element of a list with its pixels; NULL is ignored.
void icon_FreeImageList(IconImageNode *list);
// The application's own icon image of exactly that size with depth 32, NULL when it has none.
const IconImage *icon_FindApplicationImage(int32_t width, int32_t height);

struct AppletSettings;
struct PlayerContext;
// Start-up, after the applet was opened: the icon set the applet declares (if any) replaces the
// per-size files of the application-icon table; its images of the table's sizes at depth 32
// fill the rows' pixels (lent until the icon is built). 0 or the icon file's error.
int32_t icon_LoadApplicationIcon(AppletSettings *settings, PlayerContext *ctx);
// The images of the table rows that carry a file or pixels. With out the new list is the
// caller's; without, it becomes the application icon and the rows' lent pixels are let go.
// 0, ERR_ICONDIMS for a file of another size than its row, a load error, or ERR_MEM.
int32_t icon_BuildApplicationIcon(void *reserved, IconImageNode **out);
// ---- icon images for plug-ins and the tray ----

struct PluginGfxTable;
struct PluginTag;

// Flags of icon_GetScaledIconImage.
enum IconScaleFlags : uint32_t {
    ICONSCALE_SELECTED = 1,  // the selected image
    ICONSCALE_NEAREST = 2,   // the nearest size, not scaled
    ICONSCALE_EXACT = 4,     // only an exact size
    ICONSCALE_SMOOTH = 8,    // smooth scaling
};

// Frees an image record with what it holds.
void icon_FreeIconImage(IconImage *image);
// The icon's images for a plug-in (tag 1: include pen images), or NULL.
IconImageNode *icon_GetIconImagesForPlugin(const ObjectId *id, const PluginTag *tags);
// One image of the icon at the scale (NULL: the desktop's) of its standard (else first) entry:
// a new record, or NULL when the icon, a fitting image or memory is missing.
IconImage *icon_GetScaledIconImage(const ObjectId *id, const double *scale, uint32_t flags);
// The platform's default icon images with copies of the application's images at the other
// sizes: a new list, or NULL.
IconImageNode *icon_CollectApplicationIcons();
// Slots 14, 15, 32, 33 and 34 of the plug-in graphics table.
void icon_FillPluginGfxSlots(PluginGfxTable *table);
// Forgets the shown tray icon (at shutdown).
void icon_ResetTrayIcon();

// The application icon images (NULL before they are built).
const IconImageNode *icon_ApplicationImages();
// Frees the application icon images and the declared set.
void icon_FreeApplicationIcon();
// Installs the preloader's icon service and the declared icons' row.
void icon_RegisterAppletHooks();

// ---- declared icons ----

struct DeclaredObject;
struct FileHandle;

// One image of a declared icon: its kind (3 brush, 44 file, other values passed on as they are),
// flags (1 a selected image, 2 the standard entry, 4 load the palette), and the brush ids or the
// file records (declared objects of their own) of the image and the selected image.
struct DeclaredIconImage {
    DeclaredIconImage *next;
    uint8_t kind;
    uint32_t flags;
    uint32_t brush, selectedBrush;
    DeclaredObject *file, *selectedFile;
};

// Reads the image list of a declared icon from the applet file into obj->typeData (big-endian
// records ending with kind 0); a file record's name or data must lie inside the file. 0 or
// ERR_READ, ERR_STACK, ERR_MEM; what was read stays on the object for the parser to free.
int32_t icon_ReadDeclaredIcon(FileHandle *file, DeclaredObject *obj, const char *container, uint32_t base);
void icon_FreeDeclaredIcons(DeclaredIconImage *list);
// The reader alone (for parsing without the preloader), or the reader with the CreateIcon call.
void icon_InstallDeclaredReader();
void icon_RegisterDeclaredIcons();
// Takes the row back at shutdown (after the parser freed the declarations).
void icon_UnregisterDeclaredIcons();

// ---- icon objects ----

struct ImageHandle;
struct PluginBase;
struct UserTag;
struct IconProperties;
struct PluginIconImage;

enum IconEntryKind : uint32_t {
    ICONENTRY_RASTER = 0,
    ICONENTRY_VECTOR = 1,  // the only entry of its icon
};

// One image of an entry.
struct IconSlot {
    void *data;                 // raster: width x height ARGB words (depth 32) or pens (1..8);
                                // vector: an ImageHandle holding one reference; NULL: no image
    uint32_t depth;
    uint32_t *palette;          // 256 ARGB entries, pen images only
    int32_t transparentColour;  // the transparent pen of a pen image, else -1
};

// One size of an icon.
struct IconEntry {
    IconEntry *next;
    uint32_t kind;              // IconEntryKind
    int32_t width, height;
    uint32_t standard;          // 1 for the standard size
    IconSlot normal;
    IconSlot selected;          // data NULL when the entry has no selected image
    IconImage lent[2];          // what icon_GetIconImage hands out for the normal and selected image
    uint32_t *rendered[2];      // a vector entry's renderings made for it
};

enum { ICON_FORMATNAME_SIZE = 256 };

// The format name of icons made by the commands or read from the built-in format.
inline constexpr const char *ICON_BUILTINFORMAT = "Marivelle Icon";

struct IconNode {
    ObjectNode header;          // type 59
    IconEntry *entries;         // sorted by width, then by the normal image's depth
    PluginBase *loader;         // the plug-in that read the icon file; NULL built-in
    int32_t type;               // AMIGAICON_*
    int32_t viewMode;           // VIEWMODE_*
    int32_t viewAll;
    int32_t iconX, iconY, drawerX, drawerY, drawerWidth, drawerHeight, stackSize;
    char *defaultTool;          // heap string or NULL
    char **toolTypes;           // NULL-ended heap strings, or NULL
    char formatName[ICON_FORMATNAME_SIZE];
};

// Attributes of icons (GetAttribute).
enum IconAttr : int32_t {
    ICONATTR_WIDTH = 0,
    ICONATTR_HEIGHT = 1,
    ICONATTR_NUMFRAMES = 11,
    ICONATTR_FORMAT = 19,
    ICONATTR_LOADER = 91,
    ICONATTR_NUMENTRIES = 98,
    ICONATTR_STANDARD = 99,
    ICONATTR_DEPTH = 103,
    ICONATTR_PALETTE = 104,
    ICONATTR_TRANSPARENTPEN = 105,
};

// SaveIcon's format of the built-in icon file.
enum { ICNFMT_MARIVELLE = 0 };

// The head of the icon list (registered with the object registry as type 59).
ObjectNode **icon_ListHead();
// The icon an identifier names: 0, ERR_FINDARRAY for an automatic id, else ERR_FINDICON with the
// id as the error's number. *out is NULL on failure.
int32_t icon_FindIcon(const ObjectId *id, IconNode **out);
// A new node at the tail of the list that takes over the entries, with the format name (NULL:
// empty) and every property 0. An id whose handle is set asks for an automatic id, written back.
// 0 or ERR_MEM (the entries stay the caller's).
int32_t icon_AllocNode(ObjectId *id, IconEntry *entries, const char *formatName, IconNode **out);
// Unlinks the icon and frees it with its entries, strings and object data.
void icon_DeleteIcon(VMState *vm, IconNode *icon);
// Frees the icon of the id; without strict a missing one is no error.
int32_t icon_FreeIcon(VMState *vm, const ObjectId *id, uint32_t strict);
// Shutdown: every icon, and the platform's window-icon data.
void icon_FreeAll(VMState *vm);
// GetAttribute for type 59.
int32_t icon_GetAttribute(VMState *vm, int32_t attribute, ObjectId *id);

// ---- entries ----

// Frees the slot's image: a vector image's reference, else its data and palette.
void icon_FreeSlot(uint32_t kind, IconSlot *slot);
// Frees one entry / a whole list (NULL is ignored).
void icon_FreeEntry(IconEntry *entry);
void icon_FreeEntries(IconEntry *list);
// Links the entry before the first one that is wider, or as wide with a greater normal depth:
// its position from 1.
int32_t icon_InsertEntry(IconEntry **list, IconEntry *entry);
int32_t icon_CountEntries(const IconEntry *list);
// Entry number n from 1, NULL when out of range.
IconEntry *icon_NthEntry(IconEntry *list, int32_t n);
// Reads the entry table at the stack index ("type", "standard", "image", "selimage" and for files
// "loader", "adapter", "loadpalette"), makes the entry and links it into the list by size; the
// list is untouched on failure. preloading takes the pictures of brushes whose bitmaps are not
// built yet. 0 with the 1-based position, or an error code (wrong field types raise).
int32_t icon_AddEntryFromTable(VMState *vm, int32_t tableIndex, IconEntry **list, uint32_t preloading,
                               int32_t *position);
// The image list of the entries that plug-ins take (each normal image, then its selected one):
// pen images only with includePens (else the rest of that entry is left out), vector entries
// rendered at their size. NULL for no entries or when memory or a rendering fails.
IconImageNode *icon_EntriesToImageList(IconNode *icon, uint32_t includePens);

// The picture of entry number entry (from 1) of the icon object: its normal or selected image.
// 0 with the image (lent until the icon changes; a vector image rendered at the entry's size),
// the lookup's error, ERR_ICONENTRY for no such entry, or ERR_MEM.
int32_t icon_GetIconImage(VMState *vm, const ObjectId *id, int32_t entry, uint32_t selected, const IconImage **out);

// ---- icon files ----

// Reads an icon file through the loader list (NULL: the default walk): the built-in format, then
// icon plug-ins; "native" is skipped. loaders, adapter, loader, properties and formatName may be
// NULL. 0 with the entries (a file of the magic row alone gives none), ERR_LOADICON for a file no
// reader took, ERR_READFILE for a missing one (the file name as the message argument).
int32_t icon_ReadIconFile(const char *file, const char *loaders, const char *adapter, UserTag *userTags,
                          IconEntry **entries, PluginBase **loader, IconProperties *properties,
                          char formatName[ICON_FORMATNAME_SIZE]);
// The built-in format's layout read from a picture's ARGB words: 0 with the entries (none for the
// magic row alone), ERR_LOADICON when the picture is no icon of the format, ERR_MEM.
int32_t icon_ParseIconPixels(const uint32_t *pixels, int32_t width, int32_t height, int32_t pixelsPerRow,
                             IconEntry **entries);
// The built-in format's picture of the entries (raster, 32-bit, strictly growing widths; the
// caller checks): a new zeroed-then-filled buffer of *width x *height words. 0 or ERR_MEM.
int32_t icon_BuildIconPixels(const IconEntry *entries, uint32_t **pixels, int32_t *width, int32_t *height);
// An icon plug-in's picture list made into entries (sorted by size): 0 or ERR_MEM (nothing made).
int32_t icon_EntriesFromPluginImages(const PluginIconImage *images, IconEntry **entries);
// Deep copies of the property strings of a plug-in's record into the record: 0, or ERR_MEM with
// the record's strings NULL.
int32_t icon_CopyPropertyStrings(IconProperties *properties);
// Frees a NULL-ended string array.
void icon_FreeToolTypes(char **toolTypes);
// The raw tool types of a table of {key, value, enabled} elements (from index 0 up to the first
// non-table): a new NULL-ended array, or NULL with *error set (ERR_INTERNAL past 255 elements,
// ERR_STRINGEXPECTED for a key or value that is no string, ERR_MEM).
char **icon_ToolTypesFromTable(VMState *vm, int32_t tableIndex, int32_t *error);
// Pushes the table of {key, value, enabled} read from raw tool types (entries whose key does not
// start with a letter or "_" left out).
void icon_PushToolTypes(VMState *vm, char **toolTypes);
// SaveIcon after its arguments were read: 0 or an error code.
int32_t icon_SaveIcon(VMState *vm, const ObjectId *id, const char *file, uint32_t format, int32_t compression,
                      const char *adapter, UserTag *userTags);

// ---- the script library ----

struct ConstantRow;
// The library's 20 constants.
const ConstantRow *icon_GetConstants();
// Registers the commands into the table just below the top (the globals during the library
// table walk), the library's name and the object type 59. 0 or an error code.
int32_t icon_InitLibrary(VMState *vm);
