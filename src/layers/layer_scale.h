// What the display library needs of the layers engine for displays that scale their layers
// (layer scale): rendering a picture's layers again and the picture shown for the display.
#pragma once

#include <cstdint>

#include "image/img.h"

struct VMState;
struct BGPicNode;
struct DisplayRecord;

// Rescales every layer of the picture for the display (the display and the picture are the
// current output for the call, the previous one restored on every path): the layers that are
// not merged first, then the merged ones, which compose them. The first error ends it. What it
// changed is shown by the display refresh that follows. 0 or an error.
int32_t layer_RescaleBGPicLayers(VMState *vm, DisplayRecord *display, BGPicNode *bgpic);
// Renders the picture's shown set at the display's scaled size (rebuild makes a fill-only picture
// again) and takes the display's factors from it. With rescaleLayers the display's buffers are
// made again and the layers rescaled; without (an asynchronous effect holds something busy,
// async_IsFxBusy) the picture is flagged to be composed again instead. 0 or an error.
int32_t layer_ScaleBGPicForDisplay(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, uint32_t rescaleLayers,
                                   ImgRebuildFn rebuild);
// Drops the display-scaled images: the picture shows its own size again, every layer's on-screen
// record is its unscaled one again. With rebuild the display's buffers are made again first (its
// error ends the call with the layers untouched). 0 or an error.
int32_t layer_ResetScaledImages(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, uint32_t rebuild);
// Switches layers on for the display: 0 (also when they are on already) or the refusal's error.
// Nothing is redrawn: only later draws become layers.
int32_t layer_EnableLayers(VMState *vm, DisplayRecord *display);
// Switches layers off for the display; the layers stay in the picture's list, nothing is freed or
// redrawn, the videos of video layers stop. 0 or the refusal's error.
int32_t layer_DisableLayers(VMState *vm, DisplayRecord *display);
