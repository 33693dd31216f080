// Private to the palette worker: the options of one pen or palette operation and the fields of the
// image they resolve to.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "layers/sprite.h"

struct VMState;
struct EngineBitmap;
struct CycleRange;
struct BGPicNode;
struct mvLayer;

// The kind of a resolved source that is no object type of its own: the current display's double
// buffer.
constexpr int32_t PALSRC_DOUBLEBUFFER = -1;

struct PaletteOptions {
    int32_t type;
    ObjectId id;
    int32_t frame;        // from 1
    uint32_t frameGiven;
    int32_t dither;
    int32_t remap;
    int32_t copyCycles;
    uint32_t clipPen;
};

// What an operation changes that is shown.
enum PaletteChange : int32_t {
    PALCHANGE_NONE = 0,
    PALCHANGE_PIXELS = 1,
    PALCHANGE_COLOURS = 2,
};

// The palette fields of the resolved image. A NULL field pointer is a field the source does not
// have.
struct PaletteFields {
    int32_t kind;                  // the object type, or PALSRC_DOUBLEBUFFER
    EngineBitmap **pens;           // the slot of the pen plane
    EngineBitmap *layerPens;       // a layer's plane, which pens points at
    uint32_t *palette;             // 256 colours
    uint32_t **paletteSlot;        // where the palette pointer lives, for remapping
    int32_t *depth;
    int32_t *transparentPen;
    CycleRange **cycles;
    uint32_t *cycleCount;          // brushes and pictures count unsigned,
    int32_t *paletteCycleCount;    // palette objects signed
    int32_t width, height;
    // What shows the image.
    BGPicNode *bgpic;
    mvLayer *layer;
    bool layerFrameShown;
    bool spriteOnScreen;
    SpriteOnScreen onScreen;
};

// Finds the image of the options' type and id and its palette fields, with the refusals of
// sources that the operation may not change. 0 or an error code; a layer may have been given its
// own image and palette copy even when a later check fails.
int32_t pal_ResolveSource(VMState *vm, PaletteOptions *options, int32_t op, int32_t change, bool write,
                          const uint32_t *colors, PaletteFields *fields);
