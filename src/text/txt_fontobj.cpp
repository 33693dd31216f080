// Font objects and the font commands. A font object only points at its font: fonts stay open in
// the font manager until shutdown, so closing an object never pulls a font from under the current
// style, a text object or a layer that still draws with it.
#include "text/txt_fontobj.h"

#include <cstring>
#include <string>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal_standard.h"
#include "plugins/plug.h"
#include "text/font.h"
#include "text/font_attr.h"
#include "text/font_catalogue.h"
#include "text/txt.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

constexpr uint32_t kLoaderKindFont = 5;
constexpr uint32_t kListSize = 256;

// Head of the one list of font objects, linked through their headers in the order they were made.
// Objects enter through appendObject and leave through unlinkObject, or all together in
// txt_FreeFontObjects; a freed node left linked would be read by the next lookup.
ObjectNode *g_fontObjects = nullptr;

// The loader word names the loader that opened the font.
bool openedByPlugin(const FontHandle *font)
{
    // A plugin is what remains: a loader word that is neither of these two constants counts as
    // one, so a further built-in loader would need its own exception here.
    return font->loader != FONTLOADER_INBUILT && font->loader != FONTLOADER_NATIVE;
}

void freeObject(VMState *L, FontObject *object)
{
    // The attached data goes before the object that points at it. The font is left alone, since
    // the current style may still hold the same pointer, and the caller must be done with the
    // node's next link by now.
    obj_FreeDataList(L, object->header.data);
    os_Free(object);
}

void unlinkObject(ObjectNode *node)
{
    // p is the link that leads to the node, not the node itself, so taking out the head and taking
    // out a middle entry are the same assignment. A node that is not in the list changes nothing.
    for (ObjectNode **p = &g_fontObjects; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            return;
        }
}

// A numeric id is taken over by the new object: the old one goes first.
void removeNumbered(VMState *L, int32_t id)
{
    // A null handle makes this a search by number, so objects made with Nil are not what is asked
    // for.
    const ObjectId wanted{id, nullptr};
    FontObject *old = nullptr;
    // Not finding one is the normal case for a fresh number, so the error code is dropped.
    if (font_FindFont(&wanted, &old) == 0) {
        unlinkObject(&old->header);
        freeObject(L, old);
    }
}

// Makes the object for an already opened font and links it at the tail. When memory runs out the
// list is unchanged and out is not written.
int32_t appendObject(const IntegerOrNil &id, FontHandle *font, FontObject **out)
{
    auto *object = static_cast<FontObject *>(os_Alloc(sizeof(FontObject), 1));
    if (!object)
        return ERR_MEM;
    object->header.type = OBJ_FONT;
    // An object made with Nil is identified by its own address, with id 0; a numbered one keeps a
    // null handle. font_FindFont relies on that difference to choose its error.
    object->header.id = id.isNil ? 0 : id.value;
    object->header.handle = id.isNil ? object : nullptr;
    object->font = font;
    ObjectNode **tail = &g_fontObjects;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &object->header;
    *out = object;
    return 0;
}

// The current font becomes this one and the style starts plain again.
void selectFont(FontHandle *font)
{
    // The style takes the bare font pointer and keeps no link to a font object, which is why the
    // object can be closed while its font is selected.
    gfx_TextStyle.font = font;
    gfx_TextStyle.flags = NORMAL;
}

int32_t ensureFonts()
{
    // txt_InitFonts runs only while there is no current font, so each command can call this first
    // at little cost.
    return txt_CurrentFont() ? 0 : txt_InitFonts();
}

FontHandle *currentFont()
{
    // The style's font wins, and the text library's current font stands in when the style has
    // none. Callers run ensureFonts first so that there is something to fall back on.
    return gfx_TextStyle.font ? gfx_TextStyle.font : txt_CurrentFont();
}

int32_t findObject(VMState *L, int32_t index, FontObject **out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return font_FindFont(&id, out);
}

int32_t pushNumber(VMState *L, double value)
{
    // Returns the count of pushed values, so a command can end with it directly.
    vm_PushNumber(L, value);
    return 1;
}

// 2^depth colours of the glyph palette; none for fonts without one, and never more than 256.
int32_t pushPalette(VMState *L, FontHandle *font)
{
    const uint32_t *palette = font_GetPalette(font);
    int32_t depth = font_GetGlyphDepth(font);
    // A font without a palette still answers with a table, an empty one, so scripts can loop over
    // the result without testing for Nil.
    if (!palette || depth < 1) {
        vm_NewTable(L);
        return 1;
    }
    if (depth > 8)
        depth = 8;
    if (int32_t e = pal_PushPaletteTable(L, palette, depth))
        return e;
    return 1;
}

int32_t fontType(const FontHandle *font)
{
    switch (font->kind) {
    case FONTKIND_AMIGA: return 0;        // FONTTYPE_BITMAP
    case FONTKIND_AMIGACOLOR: return 1;   // FONTTYPE_COLOR
    case FONTKIND_BRUSH: return 3;        // FONTTYPE_BRUSH
    case FONTKIND_PLUGIN: return 4;       // FONTTYPE_PLUGIN
    default: return 2;                    // FONTTYPE_VECTOR
    }
}

int32_t fontEngine(const FontHandle *font)
{
    // The plugin test comes first; after it only the native and the inbuilt loader are left to
    // tell apart.
    if (openedByPlugin(font))
        return FONTENGINE_PLUGIN;
    return font->loader == FONTLOADER_NATIVE ? FONTENGINE_NATIVE : FONTENGINE_INBUILT;
}

int32_t preloadDeclaredFont(VMState *L, const DeclaredPreload *job)
{
    return txt_OpenDeclaredFont(L, job->fileArg, job->obj);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int32_t font_FindFont(const ObjectId *id, FontObject **out)
{
    // The cast back from node to object holds only while header is the first member of FontObject.
    for (ObjectNode *n = g_fontObjects; n; n = n->next)
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<FontObject *>(n);
            return 0;
        }
    *out = nullptr;
    // A miss by handle has no number to report. A miss by number hands the number to the error
    // text, so looking for font 7 in vain names 7.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDFONT2;
}

ObjectNode **txt_FontObjectList()
{
    // The address of the head is handed out, not its value, so the holder still sees the list
    // after its first entry changes.
    return &g_fontObjects;
}

// Has to run before the font manager frees its fonts, because it reads each font's kind;
// txt_FreeAll keeps that order.
void txt_FreeFontObjects(VMState *L)
{
    for (ObjectNode *n = g_fontObjects; n;) {
        // Read now, since the node is gone by the end of this round.
        ObjectNode *next = n->next;
        auto *object = reinterpret_cast<FontObject *>(n);
        // Fonts opened by name belong to the font manager, which frees them after this; brush
        // fonts are the object's own.
        if (object->font && object->font->kind == FONTKIND_BRUSH)
            font_CloseFont(object->font);
        freeObject(L, object);
        n = next;
    }
    g_fontObjects = nullptr;
}

void txt_LoaderForEngine(int32_t engine, char *buffer, uint32_t size)
{
    // An engine that is neither native nor plugin gets the full list. That is the longest of the
    // three, 21 characters and the terminator, and so fits the 32 bytes callers must provide.
    const char *list = engine == FONTENGINE_NATIVE   ? "plugin|native"
                       : engine == FONTENGINE_PLUGIN ? "plugin"
                                                     : "plugin|inbuilt|native";
    util_StrCopy(buffer, size, list);
}

// Shared by OpenFont, with the name at index 2, and SetFont, with the name at index 1; the options
// table is expected two places after the name. It only opens the font: making an object or
// selecting it is left to the caller.
int32_t txt_OpenFontArgs(VMState *L, int32_t index, FontHandle **out)
{
    uint32_t isLinked = 0;
    const char *resolved = aux_CheckFileName(L, index, 1, &isLinked);
    // The resolver's answer lives in a buffer that reading the options may reuse.
    const std::string name = resolved ? resolved : "";
    const double size = aux_CheckNumber(L, index + 1);
    // Written as a negated comparison so that NaN is refused along with sizes below 1. A size of
    // 12.7 passes and is cut to 12 in the call below.
    if (!(size >= 1))
        return ERR_WRONGUSAGE;
    int32_t engine = FONTENGINE_NATIVE, cache = 1, usePoints = 0, charmap = 0;
    char loaders[kListSize], adapter[kListSize];
    // The player's defaults go into the buffers before the options are read, so that a loader or
    // adapter named in the table replaces them.
    plr_GetDefaultLoader(loaders, kLoaderKindFont);
    plr_GetDefaultAdapter(adapter, PLR_ADAPTER_FILE);
    UserTag *tags = nullptr;
    const int32_t options = index + 2;
    if (vm_Type(L, options) == VT_TABLE) {
        aux_GetIntegerField(L, options, "engine", &engine, nullptr);
        aux_GetIntegerField(L, options, "cache", &cache, nullptr);
        aux_GetIntegerField(L, options, "usepoints", &usePoints, nullptr);
        aux_GetIntegerField(L, options, "charmap", &charmap, nullptr);
        aux_GetStringField(L, options, "loader", loaders, sizeof loaders, nullptr);
        aux_GetStringField(L, options, "adapter", adapter, sizeof adapter, nullptr);
        if (int32_t e = aux_GetUserTags(L, options, "usertags", nullptr, &tags))
            return e;
    }
    // The engine counts only when neither the player's default nor the options gave a loader list;
    // a list that is present wins over it.
    if (!loaders[0])
        txt_LoaderForEngine(engine, loaders, sizeof loaders);
    // The result is kept rather than returned at once because the tags have to be freed whether
    // the open worked or not.
    const int32_t e = font_OpenFont(name.c_str(), vm_TruncInt32(size), uint32_t(cache), uint32_t(usePoints),
                                    uint32_t(charmap), isLinked, loaders, adapter, tags, out);
    aux_FreeUserTags(tags);
    return e;
}

int32_t txt_OpenDeclaredFont(VMState *L, const char *name, const DeclaredObject *obj)
{
    vm_PushCString(L, "openfont");
    vm_GetTable(L, VM_GLOBALSINDEX);
    // A script may have replaced or cleared the global. The value fetched is popped again so the
    // stack is left as it was found.
    if (vm_Type(L, -1) != VT_FUNCTION) {
        vm_Pop(L, 1);
        err_SetStringArg("openfont()");
        return ERR_FUNCDECLA;
    }
    // The word packs four options. 0x03020004 gives engine 4 from the low 16 bits, cache 1 because
    // 0x10000 is clear, usepoints 1 because 0x20000 is set, and charmap 3 from the top byte.
    const uint32_t flags = obj->extra2;
    vm_PushNumber(L, int32_t(obj->id));
    vm_PushCString(L, name ? name : "");
    vm_PushNumber(L, int32_t(obj->extra1));
    vm_NewTable(L);
    aux_SetIntegerField(L, "engine", int32_t(flags & 0xFFFF));
    // The declaration stores the cache inverted: the bit asks for none.
    aux_SetIntegerField(L, "cache", (flags & 0x10000) ? 0 : 1);
    aux_SetIntegerField(L, "usepoints", (flags & 0x20000) ? 1 : 0);
    aux_SetIntegerField(L, "charmap", int32_t(flags >> 24));
    // An empty loader or adapter is left out of the table, so openfont falls back on its own
    // defaults for it.
    if (obj->loader[0])
        aux_SetStringField(L, "loader", obj->loader);
    if (obj->adapter[0])
        aux_SetStringField(L, "adapter", obj->adapter);
    aux_SetUserTagsField(L, obj->tags);
    // The four arguments are id, name, size and options. No result is asked for, as a numbered
    // OpenFont returns none.
    return vm_Call(L, 4, 0);
}

void txt_RegisterDeclaredFonts()
{
    // Static because only its address is passed on, and that has to stay valid after this function
    // returns. Both declaration types share the one record.
    static const DeclaredTypeHooks fonts{{nullptr, nullptr}, preloadDeclaredFont, 0};
    apl_SetDeclaredTypeHooks(DECL_FONT, &fonts);
    apl_SetDeclaredTypeHooks(DECL_FONT2, &fonts);
}

void txt_UnregisterDeclaredFonts()
{
    apl_SetDeclaredTypeHooks(DECL_FONT, nullptr);
    apl_SetDeclaredTypeHooks(DECL_FONT2, nullptr);
}

// With an id it answers for that object's font, without one for the font currently drawn with,
// starting the fonts if needed. It returns 1 with the value pushed, or an error code with nothing
// pushed by a case.
int32_t font_GetAttribute(VMState *L, int32_t attribute, ObjectId *id)
{
    FontHandle *font = nullptr;
    if (id) {
        FontObject *object;
        if (int32_t e = font_FindFont(id, &object))
            return e;
        font = object->font;
    } else {
        if (int32_t e = ensureFonts())
            return e;
        font = currentFont();
    }
    if (!font)
        return ERR_UNKNOWNATTR;
    switch (attribute) {
    case 30: return pushNumber(L, font->baseline);
    // The part below the baseline: a height of 20 with the baseline at 15 gives 5.
    case 31: return pushNumber(L, font->height - font->baseline);
    case 32: vm_PushCString(L, font->name); return 1;
    case 33: return pushNumber(L, font->size);
    case 34: return pushNumber(L, font->scalable);
    case 35: return pushNumber(L, font->antiAlias);
    case 113: return pushNumber(L, font_GetGlyphDepth(font));
    case 114: return pushPalette(L, font);
    // Goes through unsigned, so a pen of -1 reaches the script as 4294967295 and not as a negative
    // number.
    case 115: return pushNumber(L, double(uint32_t(font_GetTransparentPen(font))));
    case 116: return pushNumber(L, fontType(font));
    case 117: return pushNumber(L, fontEngine(font));
    case 118: return pushNumber(L, font->charmap);
    case 124: vm_PushCString(L, plug_GetLoaderName(font->loader)); return 1;
    case 125: return pushNumber(L, font->height);
    case 128: vm_PushCString(L, font->typeName); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---------------------------------------------------------------------------------------------
// The commands

// OpenFont(id or Nil, name, size [, options])
int txt_CmdOpenFont(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    if (int32_t e = ensureFonts())
        return e;
    // Done before the new font is opened, so if the open then fails the number no longer has an
    // object.
    if (!id.isNil)
        removeNumbered(L, id.value);
    FontHandle *font = nullptr;
    if (int32_t e = txt_OpenFontArgs(L, 2, &font))
        return e;
    FontObject *object;
    if (int32_t e = appendObject(id, font, &object))
        return e;
    // A script that chose the number already knows it and gets no result. With Nil the object's
    // address is returned, the same value appendObject stored as the handle, and later commands
    // find the object by it.
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, object);
    return 1;
}

// SetFont(name, size [, options])
int txt_CmdSetFont(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    if (int32_t e = ensureFonts())
        return e;
    FontHandle *font = nullptr;
    if (int32_t e = txt_OpenFontArgs(L, 1, &font))
        return e;
    // Reached only after a successful open, so a failed SetFont leaves the style as it was. No
    // font object is made; the style alone refers to the font.
    selectFont(font);
    return 0;
}

int txt_CmdUseFont(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    FontObject *object;
    if (int32_t e = findObject(L, 1, &object))
        return e;
    if (int32_t e = ensureFonts())
        return e;
    selectFont(object->font);
    return 0;
}

int txt_CmdCloseFont(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FontObject *object;
    if (int32_t e = findObject(L, 1, &object))
        return e;
    // Unlinked first, because unlinkObject reads the node's next link, which freeObject releases.
    unlinkObject(&object->header);
    freeObject(L, object);
    return 0;
}

// The catalogue is built for listing and let go again: a lookup afterwards builds its own.
int txt_CmdGetAvailableFonts(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // Any catalogue still held is dropped first so that the listing comes from a fresh build.
    font_FreeCatalogue();
    font_BuildCatalogue(FONT_CATALOGUE_LIST);
    vm_NewTable(L);
    int32_t index = 0;
    for (const FontCatalogueEntry *e = font_GetCatalogue(); e; e = e->next) {
        vm_NewTable(L);
        aux_SetStringField(L, "name", e->name);
        aux_SetStringField(L, "family", e->family);
        aux_SetIntegerField(L, "bitmap", e->bitmap ? 1 : 0);
        aux_SetIntegerField(L, "weight", e->weight);
        aux_SetIntegerField(L, "slant", e->slant);
        // The key lies below its table until the sizes are filled in; vm_RawSet then finds the
        // entry's table at -3, under key and value. Sizes and entries are both numbered from 0.
        vm_PushCString(L, "sizes");
        vm_NewTable(L);
        for (int32_t i = 0; i < e->sizeCount; i++) {
            vm_PushNumber(L, e->sizes[i]);
            vm_RawSetIndex(L, -2, i);
        }
        vm_RawSet(L, -3);
        vm_RawSetIndex(L, -2, index++);
    }
    font_FreeCatalogue();
    return 1;
}

// GetKerningPair(first, second [, encoding])
int txt_CmdGetKerningPair(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t lengthA = 0, lengthB = 0;
    const char *a = aux_CheckString(L, 1, &lengthA);
    const char *b = aux_CheckString(L, 2, &lengthB);
    const Encoding encoding = aux_OptInteger(L, 3, chr_GetEncoding());
    if (encoding != ENCODING_ISO8859_1 && encoding != ENCODING_UTF8)
        return ERR_BADENCODING;
    // An empty string makes no pair: the answer is 0 and the fonts need not be started for it.
    if (!lengthA || !lengthB)
        return pushNumber(L, 0);
    if (int32_t e = ensureFonts())
        return e;
    char pair[256];
    // Both strings share 255 bytes, with the last byte kept for the terminator, and the first has
    // precedence. Lengths 100 and 200 copy 100 and 155; a first string of 300 leaves no room for
    // the second.
    const uint32_t first = lengthA < 255 ? lengthA : 255;
    const uint32_t second = lengthB < 255 - first ? lengthB : 255 - first;
    std::memcpy(pair, a, first);
    std::memcpy(pair + first, b, second);
    pair[first + second] = 0;
    return pushNumber(L, font_GetKerning(currentFont(), pair, encoding));
}

int txt_CmdGetCharMaps(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    if (int32_t e = ensureFonts())
        return e;
    const FontHandle *font = currentFont();
    vm_NewTable(L);
    // The font's count is capped at the array's size so the loop cannot read past it. sizeof
    // equals the number of entries only while each is a single byte.
    const uint32_t count = font->charmapCount < sizeof font->charmapKinds ? font->charmapCount
                                                                            : uint32_t(sizeof font->charmapKinds);
    for (uint32_t i = 0; i < count; i++) {
        vm_PushNumber(L, font->charmapKinds[i]);
        vm_RawSetIndex(L, -2, int(i));
    }
    return 1;
}

int txt_CmdAddFontPath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *folder = aux_CheckString(L, 1, nullptr);
    std::string full(FILE_PLATFORMNAME_SIZE, '\0');
    FileLock *lock = file_Lock(folder, FILELOCK_READ | FILELOCK_NOFILES, nullptr, nullptr);
    if (!lock) {
        err_SetStringArg(folder);
        return ERR_LOCK2;
    }
    const int32_t named = file_NameFromLock(lock, full.data(), int32_t(full.size()));
    // Released before the result is tested, so the failure path below gives the lock back too.
    file_UnLock(lock);
    if (!named) {
        err_SetStringArg(folder);
        return ERR_LOCK2;
    }
    // The buffer was made at full size for the call; cut it to the text actually written.
    full.resize(std::strlen(full.c_str()));
    // The folder as given and as the lock names it are both the same folder.
    for (uint32_t i = 0; const char *known = font_GetFontPath(i); i++)
        if (chr_StrCaseCmp(known, full.c_str()) == 0 || chr_StrCaseCmp(known, folder) == 0)
            return 0;
    return font_AddFontPath(full.c_str());
}

// FreeGlyphCache(0) empties every font's caches, FreeGlyphCache(selector, id) those of one.
int txt_CmdFreeGlyphCache(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    // Zero needs no id and passes a null font, meaning all of them; any other selector makes the
    // second argument the font object to look up.
    if (aux_CheckInteger(L, 1) == 0) {
        font_FreeGlyphCache(nullptr);
        return 0;
    }
    FontObject *object;
    if (int32_t e = findObject(L, 2, &object))
        return e;
    font_FreeGlyphCache(object->font);
    return 0;
}
