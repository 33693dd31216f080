// Icon files: the built-in format (a PNG picture whose layout holds the images below header rows),
// the icon plug-ins' readers and savers, and the loader walk that tries them in turn.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plugin_caps.h"
#include "core/util/util.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_png.h"
#include "image/icon.h"
#include "image/img.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// "MARIVELLE", three letters a pixel in red, green and blue, alpha 0: whole words, whatever the
// host's byte order.
constexpr uint32_t kMagic[3] = {0x004D4152u, 0x00495645u, 0x004C4C45u};
// Bits of the third header word, shared by the reader and the writer below. They are not the bits
// of a declared icon's record, where standard is 2.
constexpr uint32_t kFlagSelected = 1;
constexpr uint32_t kFlagStandard = 4;

IconEntry *newEntry()
{
    auto *e = static_cast<IconEntry *>(os_Alloc(sizeof(IconEntry), 1));
    // A new slot starts without a transparent colour, which is -1 because 0 would name a pen.
    if (e)
        e->normal.transparentColour = e->selected.transparentColour = -1;
    return e;
}

// Takes a function from the plug-in's table of words. A zero word gives a null pointer, so callers
// test the result before using it.
template <typename Fn>
Fn pluginEntry(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<Fn>(base->words[word]);
}

// Copies w x h words from column x0 of the rows that start at row y0.
uint32_t *copyBlock(const uint32_t *pixels, int32_t perRow, int64_t x0, int64_t y0, uint32_t w, uint32_t h)
{
    auto *out = static_cast<uint32_t *>(os_Alloc(w * h * 4, 0));
    if (!out)
        return nullptr;
    // The source advances by perRow and the copy by w, so the result is packed.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(out + uint64_t(y) * w, pixels + (y0 + y) * perRow + x0, uint64_t(w) * 4);
    return out;
}

// ---- the built-in reader ----

int32_t readBuiltin(const char *file, const char *loaders, const char *adapter, UserTag *userTags,
                    IconEntry **entries)
{
    // Loads the file as an ordinary picture and parses its pixels. Whatever goes wrong in the
    // loading gives ERR_LOADICON, and the loader walk moves on to the next candidate.
    ImageLoadOptions o{};
    o.loaders = loaders;
    o.adapter = adapter;
    o.userTags = userTags;
    ImageHandle *image = nullptr;
    int32_t width = 0, height = 0, perRow = 0, isVector = 0;
    if (img_LoadImage(file, &o, &image, &width, &height, &perRow, &isVector))
        return ERR_LOADICON;
    os_Free(o.palette);
    int32_t err = ERR_LOADICON;
    const auto *pixels = static_cast<const uint32_t *>(img_GetPixels(image));
    // The magic pixels have alpha 0, which a picture without an alpha channel cannot carry; such a
    // picture, or a vector one, keeps the preset error.
    if (o.hasAlpha && !isVector && pixels)
        err = icon_ParseIconPixels(pixels, width, height, perRow > 0 ? perRow : width, entries);
    // The parser copies each block, so the picture is no longer needed once it returns.
    img_Release(image);
    return err;
}

// ---- the plug-in reader ----

// A slot with a copy of a plug-in picture: pens with a palette, else ARGB words.
int32_t slotFromPluginImage(const PluginIconImage *n, IconSlot *slot)
{
    const uint64_t count = uint64_t(uint32_t(n->width)) * uint32_t(n->height);
    // A palette means one byte a pixel: a 16 x 16 picture takes 256 bytes with one and 1024
    // without.
    const uint64_t bytes = n->palette ? count : count * 4;
    if (!bytes || bytes > 0xFFFFFFFFu)
        return ERR_MEM;
    slot->data = os_Alloc(uint32_t(bytes), 0);
    if (!slot->data)
        return ERR_MEM;
    // A picture without pixels becomes a zero-filled image instead of an error.
    if (n->pixels)
        std::memcpy(slot->data, n->pixels, size_t(bytes));
    else
        std::memset(slot->data, 0, size_t(bytes));
    slot->depth = n->depth;
    slot->transparentColour = n->transparentColour;
    if (n->palette) {
        slot->palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
        // The pixel buffer stays in the slot; the caller frees it with the entry.
        if (!slot->palette)
            return ERR_MEM;
        std::memcpy(slot->palette, n->palette, 256 * sizeof(uint32_t));
    }
    return 0;
}

char *copyText(const char *text)
{
    const size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(os_Alloc(uint32_t(n + 1), 0));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// Reads the icon through one plug-in and copies out everything wanted before the plug-in's handle
// is freed. On failure the entries and properties are left empty, ready for the next loader.
int32_t readWithPlugin(PluginBase *base, const char *file, const char *adapter, UserTag *userTags,
                       IconEntry **entries, IconProperties *properties, char *formatName)
{
    auto loadIcon = pluginEntry<PluginLoadIconFn>(base, PLUGWORD_LOADICON);
    auto getImages = pluginEntry<PluginGetIconImagesFn>(base, PLUGWORD_GETICONIMAGES);
    auto freeIcon = pluginEntry<PluginFreeIconFn>(base, PLUGWORD_FREEICON);
    auto getFormat = pluginEntry<PluginGetIconFormatFn>(base, PLUGWORD_GETICONFORMAT);
    // These three functions are required; getFormat is optional, and without it the format name is
    // empty.
    if (!loadIcon || !getImages || !freeIcon)
        return ERR_LOADICON;
    // Room for the three optional tags and the end tag; another tag needs a larger array.
    PluginTag tags[4];
    int n = 0;
    if (properties) {
        std::memset(properties, 0, sizeof *properties);
        tags[n++] = {ICONLOADTAG_PROPERTIES, reinterpret_cast<uintptr_t>(properties)};
    }
    if (adapter && adapter[0])
        tags[n++] = {ICONLOADTAG_ADAPTER, reinterpret_cast<uintptr_t>(adapter)};
    if (userTags)
        tags[n++] = {ICONLOADTAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
    tags[n] = {ICONLOADTAG_END, 0};
    void *handle = loadIcon(file, tags);
    if (!handle)
        return ERR_LOADICON;
    int32_t err = icon_EntriesFromPluginImages(getImages(handle, 0), entries);
    // A plug-in icon without images counts as a failure, whereas the built-in format accepts an
    // icon without entries.
    if (!err && !*entries)
        err = ERR_LOADICON;
    // The plug-in's strings go with its icon.
    bool copied = false;
    if (!err && properties)
        copied = (err = icon_CopyPropertyStrings(properties)) == 0;
    // The name belongs to the plug-in, so it is copied while the handle is still open.
    if (!err && formatName) {
        const char *name = getFormat ? getFormat(handle) : nullptr;
        util_StrCopy(formatName, ICON_FORMATNAME_SIZE, name ? name : "");
    }
    freeIcon(handle);
    if (err) {
        icon_FreeEntries(*entries);
        *entries = nullptr;
        if (properties) {
            if (copied) {
                os_Free(properties->defaultTool);
                icon_FreeToolTypes(properties->toolTypes);
            }
            std::memset(properties, 0, sizeof *properties);
        }
    }
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The built-in format

int32_t icon_ParseIconPixels(const uint32_t *pixels, int32_t width, int32_t height, int32_t perRow,
                             IconEntry **entries)
{
    *entries = nullptr;
    // The magic takes three pixels of the first row, so nothing smaller can be read.
    if (width < 3 || height < 1 || perRow < width)
        return ERR_LOADICON;
    for (int i = 0; i < 3; ++i)
        if (pixels[i] != kMagic[i])
            return ERR_LOADICON;
    IconEntry *list = nullptr, **tail = &list;
    // left counts the rows not yet used and row is the next header. For entries of height 16 and
    // 32 in a picture 51 rows high, left goes 50, 33, 0 and row 1, 18, 51. Both are 64-bit, so a
    // huge height in a header cannot wrap them.
    int64_t left = int64_t(height) - 1, row = 1;
    // Starting at 0 also makes the growth test refuse a width of 0.
    uint32_t previous = 0;
    while (left > 0) {
        const uint32_t *header = pixels + row * perRow;
        // These values come from the file and are checked before use: the images must fit the
        // picture's width and the rows left. An entry 32 wide with a selected image needs 64
        // columns, so a picture 48 wide is refused.
        const uint32_t w = header[0], h = header[1], flags = header[2];
        // Widths grow strictly from entry to entry; a selected image lies beside the normal one.
        if (w > uint32_t(width) || ((flags & kFlagSelected) && uint64_t(w) * 2 > uint32_t(width)) ||
            left < int64_t(h) + 1 || w <= previous || h == 0) {
            icon_FreeEntries(list);
            return ERR_LOADICON;
        }
        IconEntry *e = newEntry();
        if (e) {
            e->width = int32_t(w);
            e->height = int32_t(h);
            e->standard = (flags & kFlagStandard) ? 1 : 0;
            e->normal.depth = 32;
            // The image starts on the row after its header.
            e->normal.data = copyBlock(pixels, perRow, 0, row + 1, w, h);
            if (e->normal.data && (flags & kFlagSelected)) {
                e->selected.depth = 32;
                // The selected image occupies the same rows, starting at column w where the normal
                // one ends.
                e->selected.data = copyBlock(pixels, perRow, w, row + 1, w, h);
            }
        }
        // One test catches any of the three allocations failing. The entry is not linked yet, so
        // it is freed apart from the list.
        if (!e || !e->normal.data || ((flags & kFlagSelected) && !e->selected.data)) {
            icon_FreeEntry(e);
            icon_FreeEntries(list);
            return ERR_MEM;
        }
        *tail = e;
        tail = &e->next;
        previous = w;
        left -= int64_t(h) + 1;
        row += int64_t(h) + 1;
    }
    *entries = list;
    return 0;
}

// Writes the layout icon_ParseIconPixels reads. Slot data is read as 32-bit words, so the caller
// must pass raster entries of that depth, as icon_SaveIcon checks. The caller frees the pixels.
int32_t icon_BuildIconPixels(const IconEntry *entries, uint32_t **pixels, int32_t *width, int32_t *height)
{
    *pixels = nullptr;
    // The minimum is the magic row: three pixels wide and one high. An entry of 16 x 16 with a
    // selected image and one of 32 x 32 without give a width of 32 and a height of 1 + 17 + 33 =
    // 51.
    uint64_t w = 3, h = 1;
    for (const IconEntry *e = entries; e; e = e->next) {
        const uint64_t need = uint64_t(uint32_t(e->width)) * (e->selected.data ? 2 : 1);
        w = need > w ? need : w;
        h += uint64_t(uint32_t(e->height)) + 1;
    }
    // The sums are kept in 64 bits so this test sees the true size before it is narrowed for the
    // allocation and the results.
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || !fmt_PixelCountAllowed(uint32_t(w), uint32_t(h)))
        return ERR_MEM;
    // Asked for cleared, because the rest of each header row and the columns beside narrower
    // images are not written below.
    auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(w * h * 4), 1));
    if (!out)
        return ERR_MEM;
    std::memcpy(out, kMagic, sizeof kMagic);
    uint64_t row = 1;
    for (const IconEntry *e = entries; e; e = e->next) {
        uint32_t *header = out + row * w;
        header[0] = uint32_t(e->width);
        header[1] = uint32_t(e->height);
        header[2] = (e->selected.data ? kFlagSelected : 0u) | (e->standard ? kFlagStandard : 0u);
        const uint32_t ew = uint32_t(e->width);
        for (uint32_t y = 0; y < uint32_t(e->height); ++y) {
            uint32_t *line = out + (row + 1 + y) * w;
            std::memcpy(line, static_cast<const uint32_t *>(e->normal.data) + uint64_t(y) * ew, uint64_t(ew) * 4);
            if (e->selected.data)
                std::memcpy(line + ew, static_cast<const uint32_t *>(e->selected.data) + uint64_t(y) * ew,
                            uint64_t(ew) * 4);
        }
        row += uint64_t(e->height) + 1;
    }
    *pixels = out;
    *width = int32_t(w);
    *height = int32_t(h);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Plug-in pictures and properties

int32_t icon_EntriesFromPluginImages(const PluginIconImage *images, IconEntry **entries)
{
    *entries = nullptr;
    IconEntry *list = nullptr;
    // The loop advances n itself, by one node or by two when a selected picture follows. Normal
    // 16, selected 16, normal 32 gives two entries, the first with both slots filled.
    for (const PluginIconImage *n = images; n;) {
        if (n->flags & PLUGICON_SELECTED) {
            n = n->next;  // no entry before it to belong to
            continue;
        }
        IconEntry *e = newEntry();
        int32_t err = e ? 0 : ERR_MEM;
        if (e) {
            e->width = n->width;
            e->height = n->height;
            e->standard = (n->flags & PLUGICON_STANDARD) ? 1 : 0;
            err = slotFromPluginImage(n, &e->normal);
        }
        const PluginIconImage *after = n->next;
        if (!err && after && (after->flags & PLUGICON_SELECTED)) {
            err = slotFromPluginImage(after, &e->selected);
            after = after->next;
        }
        // An entry with one slot filled can get here, so it is freed as well as the entries
        // already in the list.
        if (err) {
            icon_FreeEntry(e);
            icon_FreeEntries(list);
            return err;
        }
        // icon_InsertEntry chooses the place, so the result need not follow the plug-in's order.
        icon_InsertEntry(&list, e);
        n = after;
    }
    *entries = list;
    return 0;
}

// Replaces the borrowed strings in p with copies. On failure both fields are null, so p never ends
// up with a mixture of owned and borrowed strings.
int32_t icon_CopyPropertyStrings(IconProperties *p)
{
    const char *tool = p->defaultTool;
    char *const *types = p->toolTypes;
    // Cleared before the first copy, so that an early return leaves no pointer to the plug-in's
    // memory.
    p->defaultTool = nullptr;
    p->toolTypes = nullptr;
    if (tool && !(p->defaultTool = copyText(tool)))
        return ERR_MEM;
    if (!types)
        return 0;
    uint32_t count = 0;
    while (types[count])
        ++count;
    // One pointer more than there are strings: two tool types take three, the last staying null as
    // the end mark. The cleared array also gives a partly filled copy an end mark for
    // icon_FreeToolTypes.
    auto **copy = static_cast<char **>(os_Alloc((count + 1) * sizeof(char *), 1));
    for (uint32_t i = 0; copy && i < count; ++i) {
        if (!(copy[i] = copyText(types[i]))) {
            icon_FreeToolTypes(copy);
            // A null array ends the loop and leads to the same cleanup as a failed allocation of
            // the array.
            copy = nullptr;
        }
    }
    if (!copy) {
        os_Free(p->defaultTool);
        p->defaultTool = nullptr;
        return ERR_MEM;
    }
    p->toolTypes = copy;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The loader walk

int32_t icon_ReadIconFile(const char *file, const char *loaders, const char *adapter, UserTag *userTags,
                          IconEntry **entries, PluginBase **loader, IconProperties *properties,
                          char formatName[ICON_FORMATNAME_SIZE])
{
    *entries = nullptr;
    // The outputs are reset first, so a built-in icon comes back with a null loader and zeroed
    // properties.
    if (loader)
        *loader = nullptr;
    if (properties)
        std::memset(properties, 0, sizeof *properties);
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaders, PLUGINCAPS_ICON, 0);
    // Candidates come in the order the selection gives, and the first that can read the file ends
    // the walk. The error of a single loader is not passed on.
    for (uint32_t kind; (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        if (kind == LOADER_INBUILT) {
            // A file of the magic row alone is an icon of this format without entries.
            if (readBuiltin(file, loaders, adapter, userTags, entries) == 0) {
                // The format name is written only on success, so failed attempts do not touch the
                // caller's buffer.
                if (formatName)
                    util_StrCopy(formatName, ICON_FORMATNAME_SIZE, ICON_BUILTINFORMAT);
                return 0;
            }
        } else if (kind == LOADER_PLUGIN && sel.current && sel.current->base) {
            if (readWithPlugin(sel.current->base, file, adapter, userTags, entries, properties, formatName) == 0) {
                if (loader)
                    *loader = sel.current->base;
                return 0;
            }
        }
    }
    // Separates a file that exists but that no loader could read from one that is not there, and
    // names the file in either case.
    err_SetStringArg(file);
    return file_Exists(file, adapter, userTags) ? ERR_LOADICON : ERR_READFILE;
}

// ---------------------------------------------------------------------------------------------
// Saving

int32_t icon_SaveIcon(VMState *, const ObjectId *id, const char *file, uint32_t format, int32_t compression,
                      const char *adapter, UserTag *userTags)
{
    IconNode *icon;
    if (int32_t e = icon_FindIcon(id, &icon))
        return e;
    // The built-in format takes nothing but 32-bit raster images, and the entries are checked
    // before memory is allocated or a file written.
    if (format == ICNFMT_MARIVELLE) {
        int32_t previous = 0;
        for (const IconEntry *e = icon->entries; e; e = e->next) {
            if (e->kind != ICONENTRY_RASTER || e->normal.depth != 32 || (e->selected.data && e->selected.depth != 32))
                return ERR_WRONGUSAGE;
            // The reader wants each entry wider than the one before: two entries of one width
            // (32 x 32 and 32 x 48) would make a file no reader takes back.
            if (e->width <= previous)
                return ERR_WRONGUSAGE;
            previous = e->width;
        }
        uint32_t *pixels;
        int32_t width, height;
        if (int32_t e = icon_BuildIconPixels(icon->entries, &pixels, &width, &height))
            return e;
        const int32_t e = fmt_SavePNG(file, adapter, userTags, pixels, width, height, nullptr, nullptr, 0, -1, 1);
        // The pixel buffer is freed whether or not the picture could be saved.
        os_Free(pixels);
        return e;
    }
    PluginBase *saver = plug_FindSaverPlugin(format, PLUGINCAPS_SAVEICON, nullptr);
    if (!saver)
        return ERR_UNKNOWNICNOUT;
    // Vector entries are refused before any image is copied for the plug-in.
    for (const IconEntry *e = icon->entries; e; e = e->next)
        if (e->kind == ICONENTRY_VECTOR)
            return ERR_WRONGUSAGE;
    auto save = pluginEntry<PluginSaveIconFn>(saver, PLUGWORD_SAVEICON);
    if (!save)
        return ERR_SAVEICON;
    IconImageNode *images = icon_EntriesToImageList(icon, 1);
    // An icon without entries rightly gives a null list, so null is an error only when there were
    // entries to copy.
    if (!images && icon->entries)
        return ERR_MEM;
    // Filled by position, so the order must follow the structure's fields. The strings are lent
    // from the icon for the length of the call.
    IconProperties properties{icon->type,    icon->viewMode,     icon->iconX,        icon->iconY,
                              icon->drawerX, icon->drawerY,      icon->drawerWidth,  icon->drawerHeight,
                              icon->stackSize, icon->defaultTool, icon->toolTypes,
                              icon->viewAll ? uint32_t(ICONPROP_VIEWALL) : 0u};
    // Holds the three fixed tags, the two optional ones and the end tag.
    PluginTag tags[6];
    int n = 0;
    tags[n++] = {ICONSAVETAG_FORMAT, format};
    // Widened as a signed number first, so a negative value such as -1 keeps its meaning in a
    // 64-bit word.
    tags[n++] = {ICONSAVETAG_COMPRESSION, uintptr_t(intptr_t(compression))};
    tags[n++] = {ICONSAVETAG_PROPERTIES, reinterpret_cast<uintptr_t>(&properties)};
    if (adapter && adapter[0])
        tags[n++] = {ICONSAVETAG_ADAPTER, reinterpret_cast<uintptr_t>(adapter)};
    if (userTags)
        tags[n++] = {ICONSAVETAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
    tags[n] = {ICONSAVETAG_END, 0};
    const int32_t ok = save(file, images, tags);
    icon_FreeImageList(images);
    // The plug-in returns nonzero for success, the reverse of the error codes used here.
    return ok ? 0 : ERR_SAVEICON;
}
