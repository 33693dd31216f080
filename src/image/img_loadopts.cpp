// The picture-file options that the image libraries share.
#include "image/img_loadopts.h"

#include <cstring>

#include "core/player/plr_startup.h"
#include "image/img.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

// Turns a script's option table into a plain record and checks it. The defaults have to be filled
// in first, because the reader overwrites only part of the record when keys are absent; the
// combination check and the load flags then work on the values read. Neither of those two touches
// the script state.
void img_InitFileOptions(ImageFileOptions *o)
{
    std::memset(o, 0, sizeof *o);
    o->transparentColour = -1;
    o->transparentPen = -1;
    plr_GetDefaultLoader(o->loaders, PLR_LOADER_IMAGE);
    plr_GetDefaultAdapter(o->adapter, PLR_ADAPTER_FILE);
}

bool img_FlagField(VMState *L, int32_t t, const char *key)
{
    int32_t v = 0;
    aux_GetIntegerField(L, t, key, &v, nullptr);
    return v != 0;
}

void img_ReadFileOptions(VMState *L, int32_t index, ImageFileOptions *o)
{
    uint32_t colour;
    // The field goes through a local so that the default of -1 survives when the key is not
    // reported as found.
    if (aux_GetUnsignedField(L, index, "transparency", &colour, nullptr))
        o->transparentColour = int32_t(colour);
    aux_GetIntegerField(L, index, "transparentpen", &o->transparentPen, nullptr);
    o->loadAlpha = img_FlagField(L, index, "loadalpha");
    o->loadTransparency = img_FlagField(L, index, "loadtransparency");
    o->loadPalette = img_FlagField(L, index, "loadpalette");
    aux_GetIntOrPercentField(L, index, "scalewidth", 1, &o->scaleWidth, nullptr);
    aux_GetIntOrPercentField(L, index, "scaleheight", 1, &o->scaleHeight, nullptr);
    o->smoothScale = img_FlagField(L, index, "smoothscale");
    aux_GetStringField(L, index, "loader", o->loaders, sizeof o->loaders, nullptr);
    aux_GetStringField(L, index, "adapter", o->adapter, sizeof o->adapter, nullptr);
}

int32_t img_CheckTransparencyOptions(int32_t transparentColour, int32_t transparentPen, uint32_t loadAlpha,
                                     uint32_t loadTransparency, uint32_t loadPalette)
{
    const bool colour = transparentColour != -1;
    // Black (0) is a real transparent colour and pen 0 a real pen, so both are compared with -1
    // rather than tested for being non-zero. A colour of 0 with loadPalette is therefore refused
    // like any other.
    if ((colour && loadPalette) || (transparentPen != -1 && !loadPalette) ||
        (loadAlpha && (loadTransparency || loadPalette)) || (loadTransparency && colour))
        return ERR_WRONGUSAGE;
    return 0;
}

uint32_t img_FileOptionLoadFlags(const ImageFileOptions *o)
{
    return (o->loadAlpha ? IMGLOAD_ALPHA : 0u) | (o->loadTransparency ? IMGLOAD_TRANSPARENCY : 0u) |
           (o->loadPalette ? IMGLOAD_PALETTE : 0u);
}
