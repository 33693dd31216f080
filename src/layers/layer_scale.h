// What the display library needs of the layers engine for displays that scale their layers
// (layer scale): rendering a picture's layers again and the picture shown for the display.
#pragma once

#include <cstdint>

struct VMState;
struct BGPicNode;
struct DisplayRecord;

// Renders every layer of the picture again at the picture's current size: 0 or an error.
int32_t layer_RedrawAllLayers(VMState *vm, BGPicNode *bgpic);
// Renders the picture's shown set again at the display's scaled size: 0 or an error. busy: an
// asynchronous effect holds something busy (async_IsFxBusy), and the picture is flagged to be
// rendered again instead.
int32_t layer_ScaleBGPicForDisplay(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, uint32_t busy);
// Forgets the scaled images of the picture's layers, so that they are made again when shown.
void layer_ResetScaledImages(VMState *vm, BGPicNode *bgpic);
// Switches layers on for the display: 0 (also when they are on already) or the refusal's error.
// Nothing is redrawn: only later draws become layers.
int32_t layer_EnableLayers(VMState *vm, DisplayRecord *display);
// Switches layers off for the display; the layers stay in the picture's list, nothing is freed or
// redrawn, the videos of video layers stop. 0 or the refusal's error.
int32_t layer_DisableLayers(VMState *vm, DisplayRecord *display);
