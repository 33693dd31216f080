// DumpLayers: the current picture's layers printed to standard output, for a script's author to
// see what the picture holds.
#include "image/bgpic/bgpic.h"
#include "layers/layer_button.h"
#include "layers/layer_display.h"
#include "layers/layer_cmd.h"
#include "layers/layer_lib_cmds.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

namespace {

// The kind as the script's object type constant spells it.
const char *kindName(int32_t kind)
{
    struct Row {
        int32_t kind;
        const char *name;
    };
    static constexpr Row kRows[] = {
        {OBJ_BGPIC, "BGPIC"},       {OBJ_BRUSH, "BRUSH"},         {OBJ_ANIM, "ANIM"},
        {OBJ_TEXTOBJECT, "TEXTOBJECT"}, {OBJ_TEXTOUT, "TEXTOUT"}, {OBJ_PRINT, "PRINT"},
        {OBJ_BRUSHPART, "BRUSHPART"}, {OBJ_BGPICPART, "BGPICPART"}, {OBJ_BOX, "BOX"},
        {OBJ_CIRCLE, "CIRCLE"},     {OBJ_ELLIPSE, "ELLIPSE"},     {OBJ_LINE, "LINE"},
        {OBJ_POLYGON, "POLYGON"},   {OBJ_ARC, "ARC"},             {OBJ_VECTORPATH, "VECTORPATH"},
        {OBJ_VIDEO, "VIDEO"},       {OBJ_MERGED, "MERGED"},
    };
    // A kind missing from the table, such as OBJ_NOOBJECT, falls through to UNKNOWN, so an
    // unexpected layer does not stop the dump.
    for (const Row &r : kRows)
        if (r.kind == kind)
            return r.name;
    return "UNKNOWN";
}

}  // namespace

// DumpLayers([record])
int layer_CmdDumpLayers(VMState *vm)
{
    vm = aux_CheckArgs(vm, 0, 1, 0, 0);
    // Chooses which of a layer's data records is printed; without an argument it is the current
    // one.
    const int32_t record = aux_OptInteger(vm, 1, LAYERDATA_CURRENT);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    // The number comes from the script and indexes each layer's data array below, so it must lie
    // between 0 and LAYERDATA_COUNT - 1.
    if (record < 0 || record >= LAYERDATA_COUNT)
        return ERR_WRONGUSAGE;
    BGPicNode *b = layer_CurrentBGPic();
    util_Print("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(mvLayer): %d\nLayers: %d\n", b->header.id,
               static_cast<void *>(b->header.handle), int(sizeof(mvLayer)), layer_CountLayers(b));
    // Positions count from 1 in list order, the same numbering that GetLayerGroupMembers hands to
    // scripts.
    int32_t position = 1;
    for (ListNode *n = util_FirstNode(&b->target.layers); n; n = util_NextNode(n), ++position) {
        // The cast relies on the list node being the first member of mvLayer.
        const auto *l = reinterpret_cast<const mvLayer *>(n);
        // In the line printed from this record, the value in brackets is the screen one and the
        // value before it is the layer's own.
        const LayerImage *r = l->data[record];
        // A layer may have no data in the chosen record. It is then printed from this zeroed one,
        // as X: 0 (0) and so on, and keeps its place in the numbering.
        const LayerImage none{};
        if (!r)
            r = &none;
        // The name is script text: it is printed, never read as a format.
        util_Print("(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - "
                   "Visible: %d\n",
                   position, kindName(l->type), l->sourceId.id, static_cast<void *>(l->sourceId.handle),
                   layer_GetName(l), r->x, r->screenX, r->y, r->screenY, r->sourceWidth, r->screenWidth,
                   r->sourceHeight, r->screenHeight, l->hidden ? 0 : 1);
    }
    return 0;
}
