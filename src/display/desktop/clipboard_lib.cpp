// The script library "clipboard": text and brushes to and from the desktop clipboard, through
// the clipboard adapter when a plug-in installed one, else through the X11 selections.
#include "display/desktop/clip.h"

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Serves the four clipboard commands of the script and keeps the one piece of state they share,
// the plug-in that currently acts as adapter. Each command checks its arguments and then looks at
// that pointer: when it is set, the request goes through the plug-in's word table, otherwise to
// the X11 functions. Pictures leave as a brush's bitmaps and come back as a newly allocated brush.
// A command's return value is either the number of results it pushed or an error code, so backend
// errors are passed straight up. The functions after the tables install, replace or drop the
// adapter and connect the library to startup and shutdown.
PluginBase *g_adapter = nullptr;

// Needs an installed adapter, because g_adapter is dereferenced unchecked; callers test it first.
// A word of 0 turns into a null function pointer, which is why each caller tests the result before
// calling it.
template <typename Fn>
Fn adapterEntry(uint32_t word)
{
    return reinterpret_cast<Fn>(g_adapter->words[word]);
}

// An adapter without the entry point cannot serve the operation.
int32_t missingEntry()
{
    return ERR_CLIPOPEN;
}

// A brush's pictures as pixels, mask and alpha channel; a palette brush's pens are turned into a
// temporary pixel bitmap (and mask) through its palette, freed with the record.
struct BrushPicture {
    ClipboardData data{};
    // Only these are owned. For a brush that already has pixel bitmaps they stay NULL and data
    // merely borrows the brush's own, so the destructor must work on these and never on data.
    EngineBitmap *tempPixels = nullptr, *tempMask = nullptr, *tempAlpha = nullptr;

    ~BrushPicture() { gfx_FreeBitmapSet(&tempPixels, &tempMask, &tempAlpha, nullptr, nullptr); }

    int32_t take(const BrushNode *b)
    {
        data.width = b->width;
        data.height = b->height;
        if (b->bitmaps.pens) {
            // When this fails, data still has no bitmaps, and the destructor releases whatever was
            // stored in the temporaries.
            if (int32_t err = gfx_PensToPixelBitmap(b->bitmaps.pens, 0, 0, b->width, b->height, b->transparentColor, 1,
                                                    b->bitmaps.palette, &tempPixels, &tempMask, &tempAlpha))
                return err;
            data.pixels = tempPixels;
            data.mask = tempMask;
            data.alpha = tempAlpha;
        } else {
            data.pixels = b->bitmaps.pixels;
            data.mask = b->bitmaps.mask;
            data.alpha = b->bitmaps.alpha;
        }
        return 0;
    }
};

// The adapter's result becomes the command's result, so it has to be 0 on success. text is read
// for kind 1 and picture for kind 2; the other one may be NULL.
int32_t adapterSet(uint32_t kind, const char *text, const BrushPicture *picture)
{
    auto set = adapterEntry<ClipAdapterSetFn>(PLUGWORD_CLIP_SETCLIPBOARD);
    if (!set)
        return missingEntry();
    AdapterClipboard clip{kind, const_cast<char *>(text)};
    if (kind != CLIPBOARD_IMAGE)
        return set(&clip, 0);
    const ClipboardData &d = picture->data;
    uint32_t *argb = gfx_BitmapSetToARGB(d.pixels, 0, 0, d.width, d.height, d.mask, d.alpha, nullptr, nullptr, -1, -1,
                                         PIXACCESS_READONLY);
    if (!argb)
        return ERR_MEM;
    // The image record is on the stack and its pixels are freed right after the call, so an
    // adapter that wants to keep the picture must copy it before it returns.
    AdapterImage image{argb, d.width, d.height, 0};
    clip.data = &image;
    const int32_t err = set(&clip, 0);
    os_Free(argb);
    return err;
}

// A new brush with an automatic id from the bitmaps, which become the brush's; pushed.
int32_t pushBrush(VMState *L, ClipboardData *d)
{
    ObjectId id{0, reinterpret_cast<void *>(1)};
    BrushNode *node = nullptr;
    const int32_t err = brush_AllocNode(&id, IMAGETYPE_RASTER, d->width, d->height, d->width, 0, nullptr, d->pixels, -1,
                                        d->mask, d->alpha, nullptr, d->alpha ? 32 : 24, nullptr, nullptr, nullptr, 0,
                                        nullptr, &node);
    if (err) {
        gfx_FreeBitmapSet(&d->pixels, &d->mask, &d->alpha, nullptr, nullptr);
        return err;
    }
    vm_PushLightUserdata(L, id.handle);
    return 0;
}

// Returns 1 after pushing only the kind, 2 after pushing the kind and its content, or an error
// code. Text, for example, leaves 1 and the string on the stack and returns 2. Kind 3 (sound) has
// no case of its own and ends in ERR_WRONGUSAGE.
int32_t adapterGet(VMState *L)
{
    auto get = adapterEntry<ClipAdapterGetFn>(PLUGWORD_CLIP_GETCLIPBOARD);
    if (!get)
        return missingEntry();
    AdapterClipboard clip{0, nullptr};
    if (int32_t err = get(&clip, 0))
        return err;
    switch (clip.kind) {
    case CLIPBOARD_EMPTY:
    case CLIPBOARD_UNKNOWN:
        vm_PushNumber(L, clip.kind);
        return 1;
    case CLIPBOARD_TEXT: {
        auto *text = static_cast<char *>(clip.data);
        vm_PushNumber(L, clip.kind);
        vm_PushCString(L, text ? text : "");
        // Released only after the push, which still reads it.
        os_Free(text);
        return 2;
    }
    case CLIPBOARD_IMAGE: {
        auto *image = static_cast<AdapterImage *>(clip.data);
        if (!image || !image->pixels)
            return ERR_CLIPREAD;
        ClipboardData d{};
        d.width = image->width;
        d.height = image->height;
        const int32_t err = gfx_CreateBitmapsFromARGB(image->pixels, -1, d.width, d.height, d.width, 0, 8, nullptr,
                                                      &d.pixels, &d.mask, &d.alpha);
        // The pixels were handed over with the call, so they are freed whether or not the
        // conversion worked, before err is looked at. The AdapterImage itself is not freed; its
        // pointer is cleared so that it does not keep a stale address.
        os_Free(image->pixels);
        image->pixels = nullptr;
        if (err)
            return err;
        vm_PushNumber(L, clip.kind);
        if (int32_t e = pushBrush(L, &d))
            return e;
        return 2;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

int cmdSetClipboard(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t kind = aux_ObjectIdNumber(aux_CheckNumber(L, 1));
    // The kind decides how the second argument is read, a string or a brush id, so it is settled
    // first. Kinds 0, 3 and 4 are refused below with ERR_WRONGUSAGE.
    if (kind == CLIPBOARD_TEXT) {
        const char *text = aux_CheckString(L, 2, nullptr);
        if (g_adapter)
            return adapterSet(CLIPBOARD_TEXT, text, nullptr);
        ClipboardData d{};
        d.text = const_cast<char *>(text);
        return x11_SetClipboard(CLIPBOARD_TEXT, &d);
    }
    if (kind != CLIPBOARD_IMAGE)
        return ERR_WRONGUSAGE;
    ObjectId id;
    aux_CheckObjectId(&id, L, 2);
    BrushNode *b = nullptr;
    if (int32_t err = brush_FindBrush(L, &id, &b, 0))
        return err;
    // Lives until the command returns, so temporary bitmaps of a palette brush stay valid
    // throughout the call that sends them.
    BrushPicture picture;
    if (int32_t err = picture.take(b))
        return err;
    if (g_adapter)
        return adapterSet(CLIPBOARD_IMAGE, nullptr, &picture);
    return x11_SetClipboard(CLIPBOARD_IMAGE, &picture.data);
}

int cmdGetClipboard(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    if (g_adapter)
        return adapterGet(L);
    ClipboardData d{};
    uint32_t kind = CLIPBOARD_EMPTY;
    if (int32_t err = x11_ReadClipboard(L, &d, &kind)) {
        // A failed read may have filled part of the record already, and the record is the caller's
        // to free.
        os_Free(d.text);
        gfx_FreeBitmapSet(&d.pixels, &d.mask, &d.alpha, nullptr, nullptr);
        return err;
    }
    // Both the kind and the data must be there. Text without a string, or a picture without
    // pixels, falls through and is reported as empty.
    if (kind == CLIPBOARD_TEXT && d.text) {
        vm_PushNumber(L, kind);
        vm_PushCString(L, d.text);
        os_Free(d.text);
        return 2;
    }
    if (kind == CLIPBOARD_IMAGE && d.pixels) {
        vm_PushNumber(L, kind);
        if (int32_t err = pushBrush(L, &d))
            return err;
        return 2;
    }
    os_Free(d.text);
    // Other kinds are also reported as 0 with a single result, whereas the adapter path passes
    // kind 4 on unchanged.
    vm_PushNumber(L, CLIPBOARD_EMPTY);
    return 1;
}

int cmdPeekClipboard(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    uint32_t kind = CLIPBOARD_EMPTY;
    if (g_adapter) {
        auto peek = adapterEntry<ClipAdapterPeekFn>(PLUGWORD_CLIP_PEEKCLIPBOARD);
        if (!peek)
            return missingEntry();
        if (int32_t err = peek(&kind, 0))
            return err;
    } else if (int32_t err = x11_PeekClipboard(L, &kind)) {
        return err;
    }
    vm_PushNumber(L, kind);
    return 1;
}

int cmdClearClipboard(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    if (g_adapter) {
        auto clear = adapterEntry<ClipAdapterClearFn>(PLUGWORD_CLIP_CLEARCLIPBOARD);
        return clear ? clear(0) : missingEntry();
    }
    return x11_ClearClipboard();
}

// The same table registers the commands and identifies the library when its name is registered;
// the NULL row ends it.
CommandRow kCommands[] = {
    {"SetClipboard", cmdSetClipboard},
    {"GetClipboard", cmdGetClipboard},
    {"PeekClipboard", cmdPeekClipboard},
    {"ClearClipboard", cmdClearClipboard},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"CLIPBOARD_EMPTY", nullptr, CLIPBOARD_EMPTY}, {"CLIPBOARD_TEXT", nullptr, CLIPBOARD_TEXT},
    {"CLIPBOARD_IMAGE", nullptr, CLIPBOARD_IMAGE}, {"CLIPBOARD_SOUND", nullptr, CLIPBOARD_SOUND},
    {"CLIPBOARD_UNKNOWN", nullptr, CLIPBOARD_UNKNOWN}, {nullptr, nullptr, 0},
};

}  // namespace

int32_t plug_SetClipboardAdapter(PluginBase *plugin, uint32_t flags)
{
    if (!plugin || !(plugin->words[PLUGWORD_CAPABILITIES] & PLUGINCAPS_CLIPBOARDADAPTER))
        return ERR_WRONGUSAGE;
    // The flags tested are those of the adapter in place, not the new ones. With 0x1 stored there
    // every further install is refused, even by the same plug-in; with 0 the newcomer takes over.
    // A refusal changes nothing.
    if (g_adapter && (g_adapter->words[PLUGWORD_CLIPBOARDADAPTERFLAGS] & CLIPADAPTER_EXCLUSIVE))
        return ERR_SETADAPTER;
    // Kept in the plug-in's own record, so putting an earlier adapter back later needs only its
    // pointer.
    plugin->words[PLUGWORD_CLIPBOARDADAPTERFLAGS] = flags;
    g_adapter = plugin;
    return 0;
}

PluginBase *clip_GetClipboardAdapter()
{
    return g_adapter;
}

void clip_RemoveClipboardAdapter()
{
    g_adapter = nullptr;
}

void clip_RestoreClipboardAdapter(PluginBase *plugin)
{
    g_adapter = plugin;
}

int32_t clipboard_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    // If the name cannot be registered, the X11 back end is not initialised.
    if (int32_t err = plr_RegisterLibraryName(kCommands, "clipboard"))
        return err;
    return x11_ClipboardInit();
}

const ConstantRow *clipboard_GetConstants()
{
    return kConstants;
}

void clip_Shutdown(VMState *)
{
    x11_ClipboardShutdown();
}

int32_t clip_SetChangeWatch(DisplayRecord *display)
{
    // Goes to X11 even while an adapter is installed, since the adapter's entry points include
    // none for watching changes.
    return x11_WatchClipboard(display);
}
