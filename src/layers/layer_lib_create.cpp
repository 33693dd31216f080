// CreateLayer: a new layer of a plain colour, from a brush (no frames) or an anim (frames). The
// object is made under an automatic id and kept alive, so it lives exactly as long as its layer.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/anim.h"
#include "image/anim_play.h"
#include "image/brush/brush.h"
#include "image/img_loadopts.h"
#include "plugins/plug.h"
#include "layers/layer_cmd.h"
#include "layers/layer_lib_cmds.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

// The transparent-pen value that a frame with a mask reports.
constexpr int32_t kMaskColour = 0xAFC0DE;

// The command zeroes this before it reads the table, so an option left out means no plane, colour
// 0 and no frames.
struct CreateOptions {
    // At most one of mask and alpha is set by the time the create functions run; the command
    // refuses both together.
    uint32_t mask, alpha, clear;
    uint32_t colour;
    int32_t frames;
};

// The whole plane set to the byte.
int32_t fillPlane(EngineBitmap *plane, int32_t height, uint8_t value)
{
    uint8_t *p = nullptr;
    int32_t row = 0;
    const uintptr_t token = gfx_LockBitmap(plane, &p, &row, 1);
    if (!token)
        return ERR_LOCKBMAP;
    // The row length comes from the lock, so any padding is filled as well. Height must be the one
    // the plane was allocated with. Widening before the multiplication keeps a large plane from
    // overflowing 32 bits.
    std::memset(p, value, size_t(row) * size_t(height));
    gfx_UnlockBitmap(token);
    return 0;
}

// One frame of the colour, with its plane; the frame's bitmaps are set as far as they were made,
// for the caller to free.
int32_t makeFrame(AnimFrame *f, int32_t width, int32_t height, const CreateOptions &o)
{
    if (!(f->pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr)))
        return ERR_BITMAP;
    if (int32_t err = gfx_FillBitmapRect(f->pixels, 0, 0, width, height, o.colour))
        return err;
    // Both values work for either plane: 0 clears every bit of a byte and 255 sets every bit,
    // however many pixels the byte covers.
    const uint8_t value = o.clear ? 0 : 255;
    if (o.mask) {
        if (!(f->mask = gfx_AllocMask(f->pixels, width, height, 0, nullptr, 0)))
            return ERR_ALLOCMASK;
        f->depth = 32;
        f->transparentPen = kMaskColour;
        return fillPlane(f->mask, height, value);
    }
    if (o.alpha) {
        if (!(f->alpha = gfx_AllocAlpha(width, height, 0, nullptr, 0)))
            return ERR_ALLOCALPHA;
        f->depth = 32;
        f->transparentPen = -1;
        return fillPlane(f->alpha, height, value);
    }
    // Without a plane the frame has depth 24 instead of 32, and like an alpha frame it reports -1,
    // no transparent pen.
    f->depth = 24;
    f->transparentPen = -1;
    return 0;
}

int32_t createBrushLayer(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height, const CreateOptions &o,
                         int32_t optionsIndex)
{
    // Id 0 with a non-null handle asks for an automatic id; the 1 is only a marker and never an
    // address to follow. The same variable then names the new brush for rendering and freeing.
    ObjectId id{0, reinterpret_cast<void *>(uintptr_t{1})};
    BrushNode *brush = nullptr;
    if (int32_t err = brush_CreateBrushObject(vm, &id, width, height, o.colour, -1, o.mask, o.alpha, o.clear, 0, 0, 0,
                                              0, nullptr, nullptr, 0, nullptr, -1, -1, &brush))
        return err;
    // After a failed render no layer holds the brush, so it has to be freed here.
    if (int32_t err = brush_RenderBrushStyled(vm, &id, x, y, optionsIndex)) {
        brush_FreeBrush(vm, &id, 0);
        return err;
    }
    // Marked only once the render has succeeded, because from then on the layer is what the brush
    // lives for.
    brush->keptAlive = 1;
    return 0;
}

// The frames belong to this function until anim_AllocNode succeeds and to the anim node
// afterwards. That is why the earlier failures free the frame array and the last one frees the
// anim; doing both would free the frames twice.
int32_t createAnimLayer(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height, const CreateOptions &o,
                        int32_t optionsIndex)
{
    AnimFrame *frames = anim_InitFrames(o.frames);
    if (!frames)
        return ERR_MEM;
    for (int32_t i = 0; i < o.frames; ++i) {
        if (int32_t err = makeFrame(&frames[i], width, height, o)) {
            // The full count is passed although later frames were not made yet. If frame 2 of 5
            // fails, frames 3 and 4 are still as anim_InitFrames left them, and frame 2 may be
            // half built.
            anim_FreeFrames(nullptr, frames, o.frames);
            return err;
        }
    }
    ObjectId id{0, reinterpret_cast<void *>(uintptr_t{1})};
    AnimNode *anim = nullptr;
    if (int32_t err = anim_AllocNode(&id, ANIMTYPE_RASTER, width, height, frames, o.frames, 0, o.alpha, 0, 0, 0, 0, 0,
                                     nullptr, "", nullptr, nullptr, nullptr, "", &anim)) {
        anim_FreeFrames(nullptr, frames, o.frames);
        return err;
    }
    if (int32_t err = anim_RenderFrameStyled(vm, &id, x, y, 0, optionsIndex)) {
        anim_FreeAnim(vm, &id, 0);
        return err;
    }
    anim->keptAlive = 1;
    return 0;
}

}  // namespace

// CreateLayer(x, y, width, height [, options])
int layer_CmdCreateLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 4, 5, 0, 0);
    const int32_t x = aux_CheckInteger(vm, 1), y = aux_CheckInteger(vm, 2);
    const int32_t width = aux_CheckInteger(vm, 3), height = aux_CheckInteger(vm, 4);
    CreateOptions o{};
    int32_t optionsIndex = 0;
    // The index stays 0 when the table is missing or nil. Otherwise it goes on to the render call,
    // which reads its own style options from the same table.
    if (vm_GetTop(vm) >= 5 && vm_Type(vm, 5) != VT_NIL) {
        aux_CheckTable(vm, 5);
        optionsIndex = 5;
        o.alpha = img_FlagField(vm, 5, "alphachannel");
        o.mask = img_FlagField(vm, 5, "mask");
        o.clear = img_FlagField(vm, 5, "clear");
        aux_GetUnsignedField(vm, 5, "color", &o.colour, nullptr);
        aux_GetIntegerField(vm, 5, "frames", &o.frames, nullptr);
    }
    // Checked after the arguments are read, so a wrong argument type is reported before a layer
    // error.
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    if (o.frames < 0 || (o.alpha && o.mask))
        return ERR_WRONGUSAGE;
    // Only 0 frames makes a brush; a count of 1 still makes an anim, with a single frame.
    return o.frames ? createAnimLayer(vm, x, y, width, height, o, optionsIndex)
                    : createBrushLayer(vm, x, y, width, height, o, optionsIndex);
}
