// Palette objects made from the palette of an image file or of another object.
#include <cstring>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/palette/pal_standard.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "layers/sprite.h"
#include "text/font.h"
#include "vm/err/err_codes.h"

namespace {

// What a palette load asks of the loaders: the palette alone (no pixels), with its transparent
// pen, which every loader must deliver.
constexpr uint32_t kPaletteLoadFlags = IMGLOAD_PALETTEONLY | IMGLOAD_DECODERPENS | IMGLOAD_PALETTE |
                                       IMGLOAD_TRANSPARENCY;
static_assert(kPaletteLoadFlags == 1286, "the loaders' palette-only request");

// Depths outside 1-8 would index past the 256 colours; such a palette is taken whole.
int32_t usableDepth(uint32_t depth)
{
    return depth >= 1 && depth <= 8 ? static_cast<int32_t>(depth) : 8;
}

}  // namespace

// Runs the image loaders for the palette alone and makes a palette object from what they leave in
// the options. An error of the loaders is passed on unchanged, and no object is made then.
int32_t pal_LoadPaletteFile(IntegerOrNil *id, const char *name, const char *loaders, const char *adapter,
                            UserTag *userTags, void **handleOut)
{
    ImageLoadOptions o{};
    o.loaders = loaders;
    o.adapter = adapter;
    o.userTags = userTags;
    o.flags = kPaletteLoadFlags;
    if (int32_t e = img_LoadImage(name, &o, nullptr, nullptr, nullptr, nullptr, nullptr))
        return e;
    // A load can succeed on a picture that has no palette, so this needs its own check.
    if (!o.palette)
        return ERR_NOPALETTE;
    // The colours move to a local array without their top byte (0xFF102030 becomes 0x102030). The
    // loader's block can then be freed at once, and a failure while adding the palette cannot leak
    // it.
    uint32_t colors[256];
    for (int32_t i = 0; i < 256; ++i)
        colors[i] = o.palette[i] & 0xFFFFFFu;
    os_Free(o.palette);
    CycleRange ranges[FMT_MAXCOLORRANGES];
    // Ranges beyond the local array's size are dropped.
    const uint32_t count = o.colourRangeCount < FMT_MAXCOLORRANGES ? o.colourRangeCount : FMT_MAXCOLORRANGES;
    for (uint32_t i = 0; i < count; ++i)
        ranges[i] = CycleRange{o.colourRanges[i].rate, o.colourRanges[i].flags, o.colourRanges[i].low,
                               o.colourRanges[i].high};
    // The colours and ranges passed here live on the stack; pal_AddPalette makes its own copies of
    // both.
    return pal_AddPalette(id, colors, usableDepth(o.depth), o.transparentColour, count ? ranges : nullptr,
                          static_cast<int32_t>(count), reinterpret_cast<uintptr_t>(o.loaderPlugin), handleOut);
}

// Each case only borrows pointers from the object it finds; the copies are made at the end, so the
// new palette shares no memory with its source. The frame counts from 1 and matters for anims and
// sprites alone.
int32_t pal_ExtractPalette(VMState *L, IntegerOrNil *id, int32_t type, const ObjectId *source, int32_t frame,
                           void **handleOut)
{
    const uint32_t *palette = nullptr;
    int32_t depth = 0, transparentPen = -1, cycleCount = 0;
    const CycleRange *cycles = nullptr;
    switch (type) {
    case OBJ_BGPIC: {
        BGPicNode *bgpic;
        if (int32_t e = bgpic_FindBGPic(L, source, &bgpic, 0))
            return e;
        BGPicInfo info;
        bgpic_GetInfo(bgpic, &info);
        palette = info.palette;
        depth = info.depth;
        transparentPen = info.transparentPen;
        // The picture's ranges are read as CycleRange without conversion, so both types must keep
        // the same layout.
        cycles = reinterpret_cast<const CycleRange *>(info.cycles);
        cycleCount = static_cast<int32_t>(info.cycleCount);
        break;
    }
    case OBJ_BRUSH: {
        BrushNode *brush;
        if (int32_t e = brush_FindBrush(L, source, &brush, 0))
            return e;
        palette = brush->bitmaps.palette;
        depth = brush->depth;
        transparentPen = brush->transparentColor;
        cycles = brush->colourRanges;
        cycleCount = static_cast<int32_t>(brush->colourRangeCount);
        break;
    }
    case OBJ_ANIM: {
        AnimNode *anim;
        if (int32_t e = anim_FindAnim(L, source, &anim, 0))
            return e;
        // Frame 1 is frames[0]; the range is checked before the array is indexed.
        if (frame < 1 || frame > anim->frameCount || !anim->frames)
            return ERR_ANIMFRAME;
        const AnimFrame &f = anim->frames[frame - 1];
        palette = f.palette;
        depth = f.depth;
        transparentPen = f.transparentPen;
        break;
    }
    case OBJ_SPRITE: {
        Sprite *sprite;
        if (int32_t e = sprite_FindSprite(source, &sprite, 0))
            return e;
        // A frame out of range never reaches sprite_GetFrame; it becomes NULL and ends in the same
        // error as a missing frame.
        const AnimFrame *f = frame >= 1 && frame <= sprite->frameCount ? sprite_GetFrame(sprite, frame - 1) : nullptr;
        if (!f)
            return ERR_ANIMFRAME;
        palette = f->palette;
        depth = f->depth;
        transparentPen = f->transparentPen;
        break;
    }
    case OBJ_FONT: {
        FontObject *object;
        if (int32_t e = font_FindFont(source, &object))
            return e;
        FontHandle *font = object->font;
        palette = font_GetPalette(font);
        depth = font_GetGlyphDepth(font);
        transparentPen = font_GetTransparentPen(font);
        break;
    }
    default:
        return ERR_WRONGUSAGE;
    }
    // Sources without a palette, or with more than 8 bits per pixel, end here.
    if (!palette || depth < 1 || depth > 8)
        return ERR_NEEDPALETTEIMAGE;
    uint32_t colors[256];
    // All 256 entries are read whatever the depth, so a source's palette must have that many.
    for (int32_t i = 0; i < 256; ++i)
        colors[i] = palette[i] & 0xFFFFFFu;
    // The loader is 0, since no loader made this palette.
    return pal_AddPalette(id, colors, depth, transparentPen, cycles, cycleCount, 0, handleOut);
}
