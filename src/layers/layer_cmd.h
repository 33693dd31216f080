// What every layer command shares: the checks it makes before it touches a layer, the walk over
// the layers its argument names, and the batch that collects the rectangles it changed and shows
// them once at its end.
#pragma once

#include <cstdint>

#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

struct VMState;
struct DirtyRectList;

// 0 or the error of the checks, in their order: a selected brush (or anim frame), a selected mask,
// a selected alpha channel, then layers not enabled on the current display. A selected background
// picture passes: layer commands work on it.
int32_t layer_CheckLayerCommand(VMState *vm);

// Marks the current display's picture as having changed layers (what a transition effect asks
// before it renders the picture again).
void layer_MarkLayersChanged();

// How many times the command refresh list was redrawn since start-up (tests count the redraws of
// one command by it).
extern uint32_t layer_RefreshListRedraws;

// The command refresh batch, held for the length of one command. It empties the command refresh
// list when made and redraws what was collected once when it goes, on the error paths too, so
// that the window never disagrees with the layers a failing command already changed. While a
// background picture is the selected output every rectangle is refreshed at once instead (that
// refresh only collects it for the end of the selection).
struct LayerRefreshBatch {
    explicit LayerRefreshBatch(VMState *vm);
    ~LayerRefreshBatch();
    LayerRefreshBatch(const LayerRefreshBatch &) = delete;
    LayerRefreshBatch &operator=(const LayerRefreshBatch &) = delete;

    // The list for layer_RedrawLayerArea: NULL while a picture is selected, which makes that
    // routine refresh at once.
    DirtyRectList *List() const;
    void Add(int32_t x, int32_t y, int32_t width, int32_t height);

    VMState *vm;
    bool immediate;
};

// Calls visit(layer) for each layer the argument at index names (a position, a name or a group,
// in list order) until visit returns an error. 0, the lookup's error or visit's.
template <typename Visit>
int32_t layer_ForEachNamedLayer(VMState *vm, int32_t index, RenderTarget *bgpic, Visit &&visit)
{
    int32_t member = 0;
    do {
        mvLayer *layer = nullptr;
        uint32_t more = 0;
        if (int32_t err = layer_GetLayerOrGroup(vm, index, bgpic, &layer, &member, &more))
            return err;
        if (int32_t err = visit(layer))
            return err;
    } while (member != -1);
    return 0;
}
