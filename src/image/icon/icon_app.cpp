// The application icon: the rows of the application-icon table filled from the icon set the
// applet declares, the list of images built from the table's rows at preloading, and the lookup
// the window code makes for its default icon block.
#include <cstdio>
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "image/img.h"
#include "formats/image/fmt.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Rows 0 to 9 receive normal images and rows 10 to 19 selected ones, so this bound belongs with
// the i >= 10 test in icon_LoadApplicationIcon.
constexpr int kRows = 20;

IconEntry *g_declared;          // the declared icon set, lent to the table rows' pixels
// Replaced as a whole by a preload build and emptied by icon_FreeApplicationIcon; pointers handed
// out by the lookups below last no longer than that.
IconImageNode *g_appImages;     // the application icon images

// Makes a list node holding its own copy of the pixels, or null when memory runs out. The next
// link is not set here; the list walks rely on it being null from the allocation.
IconImageNode *newImageNode(const uint32_t *pixels, int32_t width, int32_t height, uint32_t flags)
{
    // Four bytes a pixel, so a 32 x 32 image takes 4096 bytes.
    const uint32_t bytes = uint32_t(width) * uint32_t(height) * 4;
    auto *node = static_cast<IconImageNode *>(os_Alloc(sizeof(IconImageNode), 1));
    // The second allocation is tried only if the first worked, so the one null test below covers
    // both failures.
    void *copy = node ? os_Alloc(bytes, 0) : nullptr;
    if (!copy) {
        os_Free(node);
        return nullptr;
    }
    // Copied rather than borrowed, because the declared entries these pixels belong to are freed
    // at the end of a preload build.
    std::memcpy(copy, pixels, bytes);
    node->image = IconImage{copy, width, height, flags, nullptr, -1, 32};
    return node;
}

// The row's picture loaded from its file, of exactly the row's size, as packed ARGB words with
// alpha (a picture without alpha is opaque). 0 with the node, or the error.
int32_t loadRowImage(const AppIconEntry &row, uint32_t flags, IconImageNode **out)
{
    ImageLoadOptions o{};
    ImageHandle *image = nullptr;
    int32_t width = 0, height = 0, perRow = 0, isVector = 0;
    // The loader may leave a palette in the options; this code has no use for it and frees it on
    // both outcomes.
    if (int32_t e = img_LoadImage(row.imageName, &o, &image, &width, &height, &perRow, &isVector)) {
        os_Free(o.palette);
        return e;
    }
    os_Free(o.palette);
    // The picture is never scaled: any other size is refused, with the size the row expects, such
    // as 48x48, as the message's argument.
    if (uint32_t(width) != row.width || uint32_t(height) != row.height) {
        img_Release(image);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", int(row.width), int(row.height));
        err_SetStringArg(size);
        return ERR_ICONDIMS;
    }
    const auto *pixels = static_cast<const uint32_t *>(img_GetPixels(image));
    if (!pixels) {
        img_Release(image);
        return ERR_MEM;
    }
    // A pitch of zero or less means the rows follow one another without a gap.
    if (perRow <= 0)
        perRow = width;
    auto *node = static_cast<IconImageNode *>(os_Alloc(sizeof(IconImageNode), 1));
    auto *copy = node ? static_cast<uint32_t *>(os_Alloc(uint32_t(width) * uint32_t(height) * 4, 0)) : nullptr;
    if (!copy) {
        os_Free(node);
        img_Release(image);
        return ERR_MEM;
    }
    // The source pitch may exceed the width, so rows are packed one by one. With width 48 and
    // pitch 64, row 2 is read from word 128 and written to word 96.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(copy + size_t(y) * size_t(width), pixels + size_t(y) * size_t(perRow), size_t(width) * 4);
    // Setting the top byte turns 0x00123456 into 0xFF123456, which is fully opaque.
    if (!o.hasAlpha)
        for (size_t i = 0; i < size_t(width) * size_t(height); i++)
            copy[i] |= 0xFF000000u;
    img_Release(image);
    node->image = IconImage{copy, width, height, flags, nullptr, -1, 32};
    *out = node;
    return 0;
}

int32_t buildForPreload()
{
    return icon_BuildApplicationIcon(nullptr, nullptr);
}

}  // namespace

int32_t icon_LoadApplicationIcon(AppletSettings *settings, PlayerContext *ctx)
{
    DeclaredObject *set = nullptr;
    // The first icon set in the list counts. With no settings or no set the function reports
    // success and leaves the table alone.
    for (DeclaredObject *o = settings ? settings->declaredObjects : nullptr; o; o = o->next)
        if (o->type == DECL_APPICONSET) {
            set = o;
            break;
        }
    if (!set)
        return 0;
    char chunk[FILE_CHUNKNAME_SIZE];
    const char *name = set->name ? set->name : "";
    // A set stored in the applet is addressed by a chunk name; otherwise the declared name is used
    // as it stands.
    if (set->dataInApplet) {
        if (!apl_MakeObjectChunkName(ctx, set, chunk, sizeof chunk))
            return ERR_MEM;
        name = chunk;
    }
    icon_FreeEntries(g_declared);
    g_declared = nullptr;
    if (int32_t e = icon_ReadIconFile(name, nullptr, nullptr, nullptr, &g_declared, nullptr, nullptr, nullptr))
        return e;
    AppIconEntry *rows = plr_GetAppIconTable();
    for (int i = 0; i < kRows; i++) {
        AppIconEntry &row = rows[i];
        // The file name goes even when no entry matches, because icon_BuildApplicationIcon prefers
        // a name over pixels and would ignore the declared image.
        os_Free(row.imageName);
        row.imageName = nullptr;
        for (IconEntry *e = g_declared; e; e = e->next) {
            if (e->kind != ICONENTRY_RASTER || uint32_t(e->width) != row.width || uint32_t(e->height) != row.height ||
                e->normal.depth != 32)
                continue;
            // The row borrows the entry's buffer. A matching entry without a selected image gives
            // rows 10 and up a null pointer.
            row.pixels = i >= 10 ? e->selected.data : e->normal.data;
            if (e->standard)
                row.flag = 1;
            break;
        }
    }
    return 0;
}

// With out set, the new list goes to the caller and the table and declared set stay as they are.
// With out null, the list becomes g_appImages and the borrowed pixels are dropped.
int32_t icon_BuildApplicationIcon(void *, IconImageNode **out)
{
    AppIconEntry *rows = plr_GetAppIconTable();
    IconImageNode *head = nullptr, **tail = &head;
    for (int i = 0; i < kRows; i++) {
        const AppIconEntry &row = rows[i];
        if (!row.imageName && !row.pixels)
            continue;
        const uint32_t flags =
            (row.flag ? uint32_t(ICONIMG_STANDARD) : 0u) | (row.iconIndex == -1 ? uint32_t(ICONIMG_SELECTED) : 0u);
        IconImageNode *node = nullptr;
        int32_t err = 0;
        if (row.imageName) {
            err = loadRowImage(row, flags, &node);
        } else {
            node = newImageNode(static_cast<const uint32_t *>(row.pixels), int32_t(row.width), int32_t(row.height),
                                flags);
            if (!node)
                err = ERR_MEM;
        }
        // Nodes finished so far are freed, and the stored list is still the previous one.
        if (err) {
            icon_FreeImageList(head);
            return err;
        }
        *tail = node;
        tail = &node->next;
    }
    if (out) {
        *out = head;
        return 0;
    }
    // The nodes hold copies by now, so the borrowed pointers are cleared and then the entries
    // behind them freed.
    for (int i = 0; i < kRows; i++)
        rows[i].pixels = nullptr;
    icon_FreeEntries(g_declared);
    g_declared = nullptr;
    icon_FreeImageList(g_appImages);
    g_appImages = head;
    return 0;
}

// Wants an exact size and returns the first match in table order, or null. Selected images are
// passed over even when their size fits.
const IconImage *icon_FindApplicationImage(int32_t width, int32_t height)
{
    for (const IconImageNode *n = g_appImages; n; n = n->next)
        if (n->image.width == width && n->image.height == height && n->image.depth == 32 &&
            !(n->image.flags & ICONIMG_SELECTED))
            return &n->image;
    return nullptr;
}

const IconImageNode *icon_ApplicationImages()
{
    return g_appImages;
}

void icon_FreeApplicationIcon()
{
    icon_FreeImageList(g_appImages);
    g_appImages = nullptr;
    AppIconEntry *rows = plr_GetAppIconTable();
    // The pointers are cleared first because they point into the entries freed next.
    for (int i = 0; i < kRows; i++)
        rows[i].pixels = nullptr;
    icon_FreeEntries(g_declared);
    g_declared = nullptr;
}

void icon_RegisterAppletHooks()
{
    // Static, because the service is registered by address and must outlive this call.
    static const AplIconService service{buildForPreload};
    apl_SetIconService(&service);
    icon_RegisterDeclaredIcons();
}
