// LoadBGPic after its arguments were read.
#pragma once

#include <cstdint>

#include "image/bgpic/bgpic.h"
#include "image/img_loadopts.h"

struct BGPicLoadOptions {
    ImageFileOptions file;          // the options every picture-file load shares
    BackgroundFill fill;            // "fillstyle" and the keys of its style
    int32_t fillPen;                // "fillpen": the fill of a palette picture
    const uint32_t *inputPalette;   // the legacy form's palette for the decoders (256 colours), or NULL
};

// Every option at its default: no fill, the initial gradient.
void bgpic_InitLoadOptions(BGPicLoadOptions *options);
// Loads the file into a new BGPic under id (a handle set: an automatic id, written back). 0 or an
// error code with nothing made.
int32_t bgpic_LoadBGPic(VMState *vm, ObjectId *id, const char *file, const BGPicLoadOptions *options);
