// The image cache that declared pictures loading the same file share while an applet preloads,
// the flagging of those declarations, and the graphics core's shutdown.
#include <cstring>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/os/os_libhooks.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_declared.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/gfx_style.h"
#include "gfx/graphics_lib.h"
#include "image/img.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Keeps a singly linked list of loaded pictures, keyed by file name without regard to case.
// gfx_FlagSharedDeclaredImages marks which declaration is to fill the list and which ones are to
// read from it; gfx_AddImageCacheEntry appends an entry, and gfx_FindImageCacheEntry hands its
// contents out again. The image handle is shared by reference count, while alpha, palette and
// cycle table are copied on the way in and on the way out, so cache and callers never free each
// other's memory. Entries stay until gfx_FreeImageCache, which gfx_Shutdown also calls.
constexpr uint32_t CYCLE_ENTRY_SIZE = 6;

// Owns one reference on handle and its own copies of alpha and cycleTable. A null alpha or a
// cycleCount of 0 means the picture has none; palette counts only when hasPalette is set.
struct ImageCacheEntry {
    ImageCacheEntry *next;
    char fileName[GFX_CACHE_NAMESIZE];
    int32_t width, height;
    int32_t value1, value2, value3, value4, value5;
    uint32_t hasPalette;
    ImageHandle *handle;
    EngineBitmap *alpha;
    uint32_t palette[256];
    uint8_t *cycleTable;
    int32_t cycleCount;
    char formatName[GFX_CACHE_FORMATSIZE];
};

ImageCacheEntry *g_head = nullptr;
ImageCacheEntry *g_tail = nullptr;

void freeEntry(ImageCacheEntry *e)
{
    img_Release(e->handle);
    if (e->alpha)
        gfx_FreeAlpha(e->alpha);
    os_Free(e->cycleTable);
    os_Free(e);
}

// Returns null when the allocation fails; otherwise the caller owns the block and frees it with
// os_Free.
void *copyBytes(const void *src, uint32_t size)
{
    void *p = os_Alloc(size, 0);
    if (p)
        std::memcpy(p, src, size);
    return p;
}

// Gives null for a declaration that cannot share a load. The type is tested before the cast
// because typeData is read as an image description only for these three types.
const DeclaredImageDesc *imageDesc(const DeclaredObject *o)
{
    if (o->type != DECL_BRUSH && o->type != DECL_ANIM && o->type != DECL_SPRITE)
        return nullptr;
    auto *d = static_cast<const DeclaredImageDesc *>(o->typeData);
    if (!d || !o->name)
        return nullptr;
    // Anims and sprites carry frame options; only those with frames share a load.
    if (o->type != DECL_BRUSH && d->frames == 0)
        return nullptr;
    return d;
}

}  // namespace

// A return of 0 does not prove that an entry exists, since an overlong name also gives 0. On an
// error the list is unchanged and no reference on handle has been taken. Names already present are
// not looked for: a second entry goes behind the first, and lookups keep finding the first.
int32_t gfx_AddImageCacheEntry(const char *fileName, int32_t width, int32_t height, int32_t value1,
                               ImageHandle *handle, EngineBitmap *alpha, const uint32_t *palette, int32_t value2,
                               int32_t value3, int32_t value4, const void *cycleTable, int32_t cycleCount,
                               int32_t value5, const char *formatName)
{
    // Two names alike in their first 1023 characters would share a bounded copy and one would get
    // the other's picture: a name that does not fit is not cached, and its load goes on unshared.
    const size_t nameLength = std::strlen(fileName);
    if (nameLength >= GFX_CACHE_NAMESIZE)
        return 0;
    // The block has to start zeroed: next, alpha, hasPalette and cycleCount are set below only in
    // some cases, yet are read later.
    auto *e = static_cast<ImageCacheEntry *>(os_Alloc(sizeof(ImageCacheEntry), 1));
    if (!e)
        return ERR_MEM;
    std::memcpy(e->fileName, fileName, nameLength + 1);
    e->width = width;
    e->height = height;
    e->value1 = value1;
    e->value2 = value2;
    e->value3 = value3;
    e->value4 = value4;
    e->value5 = value5;
    if (alpha) {
        e->alpha = gfx_CloneAlpha(alpha, width, height);
        if (!e->alpha) {
            os_Free(e);
            return ERR_ALLOCALPHA;
        }
    }
    if (cycleTable && cycleCount > 0) {
        // The size is in bytes: a cycleCount of 4 copies 4 * 6 = 24.
        e->cycleTable = static_cast<uint8_t *>(copyBytes(cycleTable, uint32_t(cycleCount) * CYCLE_ENTRY_SIZE));
        if (!e->cycleTable) {
            if (e->alpha)
                gfx_FreeAlpha(e->alpha);
            os_Free(e);
            return ERR_MEM;
        }
        e->cycleCount = cycleCount;
    }
    if (palette) {
        // Copies the whole array, so the caller's palette must hold 256 colours.
        std::memcpy(e->palette, palette, sizeof e->palette);
        e->hasPalette = 1;
    }
    if (formatName) {
        std::strncpy(e->formatName, formatName, GFX_CACHE_FORMATSIZE - 1);
        e->formatName[GFX_CACHE_FORMATSIZE - 1] = 0;
    }
    // The reference is taken after the last step that can fail, so the error paths above need not
    // release it.
    e->handle = handle;
    img_AddRef(handle);
    if (g_tail)
        g_tail->next = e;
    else
        g_head = e;
    g_tail = e;
    return 0;
}

// The outputs are written only once every copy has succeeded. On success the caller owns the
// alpha, palette and cycle copies and one reference on the handle. A formatName buffer must hold
// GFX_CACHE_FORMATSIZE bytes.
int32_t gfx_FindImageCacheEntry(const char *fileName, uint32_t wantAlpha, int32_t *width, int32_t *height,
                                int32_t *value1, ImageHandle **handle, EngineBitmap **alpha, uint32_t **palette,
                                int32_t *value2, int32_t *value3, int32_t *value4, void **cycleTable,
                                int32_t *cycleCount, int32_t *value5, char *formatName)
{
    ImageCacheEntry *e = g_head;
    while (e && chr_StrCaseCmp(e->fileName, fileName) != 0)
        e = e->next;
    // Only the first entry of that name counts: if it lacks a wanted alpha, the lookup fails
    // without trying later ones.
    if (!e || (wantAlpha && !e->alpha))
        return ERR_CACHEERROR;

    EngineBitmap *a = nullptr;
    uint32_t *pal = nullptr;
    void *cycles = nullptr;
    if (wantAlpha) {
        a = gfx_CloneAlpha(e->alpha, e->width, e->height);
        if (!a)
            return ERR_MEM;
    }
    if (e->hasPalette) {
        pal = static_cast<uint32_t *>(copyBytes(e->palette, sizeof e->palette));
        if (!pal) {
            if (a)
                gfx_FreeAlpha(a);
            return ERR_MEM;
        }
    }
    if (cycleTable && e->cycleCount > 0) {
        cycles = copyBytes(e->cycleTable, uint32_t(e->cycleCount) * CYCLE_ENTRY_SIZE);
        if (!cycles) {
            if (a)
                gfx_FreeAlpha(a);
            os_Free(pal);
            return ERR_MEM;
        }
    }
    *width = e->width;
    *height = e->height;
    *value1 = e->value1;
    *value2 = e->value2;
    *value3 = e->value3;
    *value4 = e->value4;
    *value5 = e->value5;
    img_AddRef(e->handle);
    *handle = e->handle;
    *alpha = a;
    *palette = pal;
    if (cycleTable)
        *cycleTable = cycles;
    // The count follows the copy, so a caller that passes no cycleTable gets 0 even if the entry
    // has cycles.
    if (cycleCount)
        *cycleCount = cycles ? e->cycleCount : 0;
    if (formatName)
        std::memcpy(formatName, e->formatName, GFX_CACHE_FORMATSIZE);
    return 0;
}

int32_t gfx_ImageCacheCount()
{
    int32_t n = 0;
    for (ImageCacheEntry *e = g_head; e; e = e->next)
        n++;
    return n;
}

// Drops only the cache's own references; handles given out by a lookup keep theirs.
void gfx_FreeImageCache()
{
    ImageCacheEntry *e = g_head;
    g_head = g_tail = nullptr;
    while (e) {
        ImageCacheEntry *next = e->next;
        freeEntry(e);
        e = next;
    }
}

// Pairs each declaration with the later ones that would load the same picture. With three alike,
// the first gets cache, the second and third get cachedLoad, and the outer loop then skips those
// two, so no declaration marked here as a reader becomes a source.
void gfx_FlagSharedDeclaredImages(AppletSettings *settings)
{
    if (!settings)
        return;
    for (DeclaredObject *first = settings->declaredObjects; first; first = first->next) {
        auto *fd = const_cast<DeclaredImageDesc *>(imageDesc(first));
        if (!fd || fd->cachedLoad)
            continue;
        for (DeclaredObject *later = first->next; later; later = later->next) {
            auto *ld = const_cast<DeclaredImageDesc *>(imageDesc(later));
            if (!ld || ld->cachedLoad)
                continue;
            if (chr_StrCaseCmp(first->name, later->name) != 0)
                continue;
            if (fd->scaleWidth != ld->scaleWidth || fd->scaleHeight != ld->scaleHeight ||
                fd->smoothScale != ld->smoothScale)
                continue;
            // A difference in DECLIMG_LOADALPHA does not prevent sharing; cacheAlpha below covers
            // it.
            const uint32_t compared = DECLIMG_LOADTRANSPARENCY | DECLIMG_LOADPALETTE;
            if ((first->extra2 & compared) != (later->extra2 & compared))
                continue;
            ld->cachedLoad = 1;
            fd->cache = 1;
            // The earlier declaration does not ask for alpha itself, but a reader does, and a
            // lookup that wants alpha fails on an entry without it.
            if ((later->extra2 & DECLIMG_LOADALPHA) && !(first->extra2 & DECLIMG_LOADALPHA))
                fd->cacheAlpha = 1;
        }
    }
}

void gfx_Shutdown(VMState *)
{
    gfx_UnregisterAppletHooks();
    gfx_FreeImageCache();
    gfx_FreeSharedScaleTables();
    graphics_FreeState();
    // The styles hold no memory of their own; a later run starts from the initial ones.
    gfx_ResetDrawStyles();
    gfx_PlatformShutdown();
}
