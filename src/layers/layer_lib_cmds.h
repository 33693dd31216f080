// The layers library's commands that work on a picture's layers wholesale: clearing and creating
// them, asking where they are, dumping them, naming and grouping them, move lists and the
// commands that reach through a layer to its video. layers_lib.cpp binds them.
#pragma once

#include <cstdint>

struct VMState;
struct RenderTarget;

// The picture whose layer names the arguments are looked up among, layers on or not (NULL without
// one): a layer argument is read before the checks.
RenderTarget *layer_NamesTarget();

// "Specified layer group doesn't exist!"
constexpr int32_t LAYERERR_NOGROUP = 1672;

int layer_CmdRemoveLayers(VMState *vm);
int layer_CmdFreeLayers(VMState *vm);
int layer_CmdCreateLayer(VMState *vm);
int layer_CmdGetLayerAtPos(VMState *vm);
int layer_CmdDumpLayers(VMState *vm);

int layer_CmdLayerExists(VMState *vm);
int layer_CmdLayerGroupExists(VMState *vm);
int layer_CmdGetLayerGroups(VMState *vm);
int layer_CmdGetLayerGroupMembers(VMState *vm);
int layer_CmdSetLayerName(VMState *vm);
int layer_CmdGroupLayer(VMState *vm);
int layer_CmdUngroupLayer(VMState *vm);

int layer_CmdAddMove(VMState *vm);
int layer_CmdClearMove(VMState *vm);

int layer_CmdPlayLayer(VMState *vm);
int layer_CmdPauseLayer(VMState *vm);
int layer_CmdResumeLayer(VMState *vm);
int layer_CmdStopLayer(VMState *vm);
int layer_CmdSeekLayer(VMState *vm);
int layer_CmdSetLayerVolume(VMState *vm);

// Clears the current picture's layers (RemoveLayers: keep 0; FreeLayers: its argument). With keep
// the window goes on showing the layers' look, which becomes the picture's background. 0 or an
// error code.
int32_t layer_ClearLayers(VMState *vm, uint32_t keep);
