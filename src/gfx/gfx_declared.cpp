// Declared images realised through the ordinary load commands of their libraries, and the
// defaults every display description starts from.
#include "gfx/gfx_declared.h"

#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/disp_desc.h"
#include "gfx/gfx_style.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/sprite.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The image options of a declared brush, anim or sprite.
void imageOptions(VMState *L, const DeclaredObject *obj, const DeclaredImageDesc *d)
{
    aux_SetNumberField(L, "width", d->width);
    aux_SetNumberField(L, "height", d->height);
    aux_SetNumberField(L, "x", d->x);
    aux_SetNumberField(L, "y", d->y);
    if (obj->type == DECL_BRUSH) {
        // A global alpha of -1 means none was declared, so the field is left out instead of being
        // passed on as a value.
        if (d->globalAlpha != -1)
            aux_SetNumberField(L, "globalalpha", d->globalAlpha);
        aux_SetNumberField(L, "hardware", d->hardware);
        aux_SetNumberField(L, "scalewidth", d->scaleWidth);
        aux_SetNumberField(L, "scaleheight", d->scaleHeight);
        aux_SetNumberField(L, "smoothscale", d->smoothScale);
        // Display 0 counts as not given, so the load command then sees no "display" field at all.
        if (d->display)
            aux_SetNumberField(L, "display", d->display);
    } else {
        // This branch serves anims and sprites alike, because gfx_CallDeclaredImageCommand calls
        // this function for just these two types and brushes. The fields inside the inner test go
        // to anims alone.
        aux_SetNumberField(L, "frames", d->frames);
        aux_SetNumberField(L, "fpr", d->fpr);
        if (obj->type == DECL_ANIM) {
            aux_SetNumberField(L, "fromdisk", d->fromDisk);
            aux_SetNumberField(L, "skiploopframes", d->skipLoopFrames);
            aux_SetNumberField(L, "deinterlace", d->deinterlace);
        }
    }
    // Both cache options use the declaration's name as their value, so a nameless declaration gets
    // neither, whatever its flags say.
    if (obj->name) {
        if (d->cache) {
            aux_SetStringField(L, "__cache", obj->name);
            aux_SetNumberField(L, "__cachealpha", d->cacheAlpha);
        }
        if (d->cachedLoad)
            aux_SetStringField(L, "__cachedload", obj->name);
    }
}

// The fill options of a declared BGPic.
void fillOptions(VMState *L, const DeclaredBGPicDesc *d)
{
    // FILLNONE is expressed by leaving "fillstyle" out. The switch then falls to its default, and
    // the scale options below are still passed.
    if (d->fillStyle != FILLNONE)
        aux_SetNumberField(L, "fillstyle", d->fillStyle);
    switch (d->fillStyle) {
    case FILLGRADIENT: gfx_PushGradientFields(L, "gradient", &d->gradient); break;
    case FILLTEXTURE:
        aux_SetNumberField(L, "texturebrush", d->textureBrush);
        aux_SetNumberField(L, "texturex", d->textureX);
        aux_SetNumberField(L, "texturey", d->textureY);
        break;
    case FILLCOLOR:
        aux_SetNumberField(L, "fillcolor", double(d->fillColor));
        aux_SetNumberField(L, "fillpen", d->fillPen);
        break;
    default: break;
    }
    aux_SetNumberField(L, "scalewidth", d->scaleWidth);
    aux_SetNumberField(L, "scaleheight", d->scaleHeight);
    aux_SetNumberField(L, "smoothscale", d->smoothScale);
}

// The parser's readers take the container and base too, which no image declaration needs.
int32_t readBGPic(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor, const char *, uint32_t)
{
    return bgpic_ReadDeclaredBGPic(file, obj, major, minor);
}

int32_t readBrush(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor, const char *, uint32_t)
{
    return brush_ReadDeclaredBrush(file, obj, major, minor);
}

int32_t readAnim(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor, const char *, uint32_t)
{
    return anim_ReadDeclaredAnim(file, obj, major, minor);
}

int32_t readSprite(FileHandle *file, DeclaredObject *obj, int32_t, int32_t, const char *, uint32_t)
{
    // A sprite declaration is read without the version numbers, so both are dropped here, unlike
    // in the three readers above.
    return sprite_ReadDeclaration(file, obj);
}

int32_t loadDeclaredImage(VMState *L, const DeclaredPreload *job)
{
    return gfx_CallDeclaredImageCommand(L, job->command, job->fileArg, job->obj, job->release);
}

}  // namespace

int32_t gfx_ReadDeclaredFrameGeometry(FileHandle *file, DeclaredImageDesc *desc)
{
    // The six words are collected first and stored once all of them have been read, so a read that
    // fails part way leaves desc untouched. Signed 16-bit storage makes a word of 0xFFFF arrive as
    // -1 in the 32-bit field.
    int16_t v[6];
    for (int16_t &w : v)
        APL_TRY(apl_ReadI16(file, &w));
    desc->width = v[0];
    desc->height = v[1];
    desc->frames = v[2];
    desc->fpr = v[3];
    desc->x = v[4];
    desc->y = v[5];
    return 0;
}

int32_t gfx_AttachDeclaredTypeData(DeclaredObject *obj, const void *data, uint32_t size)
{
    // The copy is made before the old block is released. A failed allocation therefore keeps the
    // old data, and the source may even lie inside the block that is being replaced.
    void *copy = os_Alloc(size, 0);
    if (!copy)
        return ERR_MEM;
    std::memcpy(copy, data, size);
    os_Free(obj->typeData);
    obj->typeData = copy;
    return 0;
}

void gfx_InstallDeclaredImageReaders()
{
    // The readers have static storage, so the addresses handed to the parser stay valid after this
    // function returns.
    static const DeclaredTypeReader bgpic{readBGPic, nullptr}, brush{readBrush, nullptr}, anim{readAnim, nullptr},
        sprite{readSprite, nullptr};
    apl_SetDeclaredTypeReader(DECL_BGPIC, &bgpic);
    apl_SetDeclaredTypeReader(DECL_BRUSH, &brush);
    apl_SetDeclaredTypeReader(DECL_ANIM, &anim);
    apl_SetDeclaredTypeReader(DECL_SPRITE, &sprite);
}

void gfx_RegisterAppletHooks()
{
    // Each row pairs a reader with loadDeclaredImage, which unpacks the preload job into
    // gfx_CallDeclaredImageCommand. One loader serves all four types because the job itself
    // carries the command name.
    static const DeclaredTypeHooks bgpic{{readBGPic, nullptr}, loadDeclaredImage, 0},
        brush{{readBrush, nullptr}, loadDeclaredImage, 0}, anim{{readAnim, nullptr}, loadDeclaredImage, 0},
        sprite{{readSprite, nullptr}, loadDeclaredImage, 0};
    static const AplImageCacheService cache{gfx_FlagSharedDeclaredImages, gfx_FreeImageCache};
    apl_SetDeclaredTypeHooks(DECL_BGPIC, &bgpic);
    apl_SetDeclaredTypeHooks(DECL_BRUSH, &brush);
    apl_SetDeclaredTypeHooks(DECL_ANIM, &anim);
    apl_SetDeclaredTypeHooks(DECL_SPRITE, &sprite);
    apl_SetImageCacheService(&cache);
}

void gfx_UnregisterAppletHooks()
{
    // These are the same four types that gfx_RegisterAppletHooks fills. A type added there must be
    // added here too, or its row would outlive the library's shutdown.
    for (uint32_t type : {DECL_BGPIC, DECL_BRUSH, DECL_ANIM, DECL_SPRITE})
        apl_SetDeclaredTypeHooks(type, nullptr);
    apl_SetImageCacheService(nullptr);
}

int32_t gfx_CallDeclaredImageCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj,
                                     uint32_t *release)
{
    // The name is looked up lower-cased; the caller's text stays as it is, and a name too long
    // for any command is refused rather than cut into another.
    char name[128];
    // A name of 127 characters and its terminator just fill the buffer. The test comes before the
    // first push, so a refused name leaves the VM stack as it was.
    if (!command || std::strlen(command) >= sizeof name)
        return ERR_WRONGUSAGE;
    std::strcpy(name, command);
    chr_StrToLower(name);
    // The stack is built in call order: the function found under the name, then the id, the file
    // argument and the option table. Whatever is added in between must leave the table on top,
    // because the field setters write to it and the final call counts three arguments.
    vm_PushCString(L, name);
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, int32_t(obj->id));
    vm_PushCString(L, fileArg ? fileArg : "");
    vm_NewTable(L);
    // All bits set in extra1 means that no transparent colour was declared, so the option is
    // omitted.
    if (int32_t(obj->extra1) != -1)
        aux_SetNumberField(L, "transparency", obj->extra1);
    // The two flags exclude each other and alpha wins: an extra2 of 3 passes "loadalpha" and no
    // "loadtransparency".
    if (obj->extra2 & DECLIMG_LOADALPHA)
        aux_SetNumberField(L, "loadalpha", 1);
    else if (obj->extra2 & DECLIMG_LOADTRANSPARENCY)
        aux_SetNumberField(L, "loadtransparency", 1);
    if (obj->extra2 & DECLIMG_LOADPALETTE)
        aux_SetNumberField(L, "loadpalette", 1);
    // The pen sits in the top byte, so an extra2 of 0x05000008 passes pen 5. Without the flag bit
    // the top byte is ignored, since pen 0 could not be told from no pen.
    if (obj->extra2 & DECLIMG_TRANSPARENTPEN)
        aux_SetNumberField(L, "transparentpen", obj->extra2 >> 24);
    // The type data is an untyped block, and obj->type alone decides how it is read. The block
    // must therefore have been attached by the reader of that same type.
    if (obj->typeData) {
        if (obj->type == DECL_BRUSH || obj->type == DECL_ANIM || obj->type == DECL_SPRITE)
            imageOptions(L, obj, static_cast<const DeclaredImageDesc *>(obj->typeData));
        else if (obj->type == DECL_BGPIC)
            fillOptions(L, static_cast<const DeclaredBGPicDesc *>(obj->typeData));
    }
    if (obj->loader[0])
        aux_SetStringField(L, "loader", obj->loader);
    if (obj->adapter[0])
        aux_SetStringField(L, "adapter", obj->adapter);
    aux_SetUserTagsField(L, obj->tags);
    // An anim read from disk out of the applet's own data keeps reading the applet.
    if (obj->type == DECL_ANIM && obj->typeData && obj->dataSize != 0 &&
        static_cast<const DeclaredImageDesc *>(obj->typeData)->fromDisk && release)
        *release = 0;
    return vm_Call(L, 3, 0);
}

void gfx_InitDisplayOverride(DisplayModeSpec *o)
{
    // The clearing has to come first, as it would wipe the mode and the backfill set below.
    std::memset(o, 0, sizeof *o);
    o->mode = 1;
    apl_InitBackfillSpec(&o->backfill);
}

void gfx_InitDisplayDesc(DisplayDesc *d)
{
    // Everything not named below starts as zero. The gradient and the mode record are nested in
    // the description, so their own initialisers must run after this clearing.
    std::memset(d, 0, sizeof *d);
    util_StrCopy(d->title, sizeof d->title, "Marivelle");
    d->x = d->y = DISP_CENTER;
    d->width = 640;
    d->height = 480;
    d->scaleFactor = 1.0;
    d->fillStyle = FILLCOLOR;
    gfx_InitGradient(&d->gradient, 0);
    d->orientation = 0;
    // The cleared record would hold 0 here, so -1 is written explicitly to mean that there is no
    // menu.
    d->menu = -1;
    gfx_InitDisplayOverride(&d->mode);
}
