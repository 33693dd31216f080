// Stacking order and visibility of layers: the engine behind SwapLayers, LayerToFront,
// LayerToBack, SetLayerZPos, HideLayer, ShowLayer and TranslateLayer. Each makes the layer-command
// checks itself where the command reads its layer argument after them, changes the layers of the
// current display's picture and shows the change through one refresh batch.
#pragma once

#include <cstdint>

struct VMState;

// Exchanges the places of the layers at the two positions (from 1) and shows the box over what
// of them lies on the picture. 0 or ERR_LAYERRANGE.
int32_t layer_SwapLayers(VMState *vm, int32_t position1, int32_t position2);

// LayerToFront (front 1) and LayerToBack (0) on the layer argument at 1 and the mode at 2
// (non-zero: exchange with the frontmost / backmost layer; 0: move every layer named, at most
// LAYER_MAXMOVED of them). 0 or an error code.
constexpr int32_t LAYER_MAXMOVED = 256;
int32_t layer_RaiseOrLower(VMState *vm, uint32_t front);

// SetLayerZPos: the layer at position layer to stacking position z (0 the front, beyond the list
// the end). 0 or an error code.
int32_t layer_SetZPos(VMState *vm, int32_t layer, int32_t z);

// HideLayer (hidden 1) and ShowLayer (0, at x, y: 100000 keeps the coordinate, special positions
// resolved against each layer's size) on the layers the argument at 1 names. 0 or an error code.
int32_t layer_SetHidden(VMState *vm, int32_t x, int32_t y, uint32_t hidden);

// TranslateLayer: moves the layers the argument at 1 names by dx, dy. 0 or an error code.
int32_t layer_TranslateLayers(VMState *vm, int32_t dx, int32_t dy);
