// What the object library asks of the layers library for type 22 (LAYER). Layers live in
// background pictures, not in the object registry's lists, so the library that owns them answers
// for them. Until it installs its hooks no display has layers, and the object library's commands
// fail with ERR_NOLAYERS for that type.
#pragma once

#include <cstdint>

struct VMState;
struct ObjectDataEntry;

struct ObjLayerHooks {
    // The object-data list of the layer that the argument at idIndex names (a number or a name)
    // on the current layer target: 0, ERR_NOLAYERS without a target, ERR_LAYERRANGE when the
    // layer is not there.
    int32_t (*findDataList)(VMState *vm, int32_t idIndex, ObjectDataEntry ***out);
    // GetAttribute with the command-handler convention: reads the layer (argument 2) itself,
    // pushes the attribute's value and returns 1, or returns an error code.
    int32_t (*getAttribute)(VMState *vm, int32_t attribute);
};

// Copies the hooks; NULL removes them.
void obj_SetLayerHooks(const ObjLayerHooks *hooks);
