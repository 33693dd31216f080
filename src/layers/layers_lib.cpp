// The layers library's start and end: its command table, the move-list object type, the style
// engine's scratch buffers, and the object library's hooks for layers (type 22).
#include <cstring>

#include "core/objects/obj_layers.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_cmd.h"
#include "layers/layer_lib_cmds.h"
#include "layers/layer_model.h"
#include "layers/layer_order.h"
#include "layers/layer_remove.h"
#include "layers/layer_scale.h"
#include "layers/layer_transform.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// EnableLayers()
int cmdEnableLayers(VMState *L)
{
    // The state returned by aux_CheckArgs replaces L for the rest of the command, here and in the
    // commands below. The first two numbers are the fewest and most arguments accepted.
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return layer_EnableLayers(L, disp_GetCurrentDisplay());
}

// DisableLayers()
int cmdDisableLayers(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return layer_DisableLayers(L, disp_GetCurrentDisplay());
}

// SwapLayers(layer1, layer2)
int cmdSwapLayers(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t a = layer_GetLayerArg(L, 1, layer_NamesTarget()), b = layer_GetLayerArg(L, 2, layer_NamesTarget());
    if (int32_t err = layer_CheckLayerCommand(L))
        return err;
    // Compared after both arguments are resolved, so two different ways of naming one layer are
    // refused as well.
    if (a == b)
        return ERR_WRONGUSAGE;
    return layer_SwapLayers(L, a, b);
}

// LayerToFront(layer [, exchange])
int cmdLayerToFront(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    // The arguments stay on the stack for layer_RaiseOrLower to read; 1 selects the front and 0
    // the back.
    return layer_RaiseOrLower(L, 1);
}

// LayerToBack(layer [, exchange])
int cmdLayerToBack(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    return layer_RaiseOrLower(L, 0);
}

// SetLayerZPos(layer, position)
int cmdSetLayerZPos(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t layer = layer_GetLayerArg(L, 1, layer_NamesTarget());
    // The position is resolved just like the layer argument, against the same target.
    const int32_t z = layer_GetLayerArg(L, 2, layer_NamesTarget());
    return layer_SetZPos(L, layer, z);
}

// HideLayer(layer [, unused])
int cmdHideLayer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    // Passes for x and y the value ShowLayer uses for coordinates the script left out.
    return layer_SetHidden(L, 100000, 100000, 1);
}

// ShowLayer(layer [, x, y])
int cmdShowLayer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    // Only the coordinates are read here; the layer argument is left on the stack for
    // layer_SetHidden.
    const int32_t x = aux_OptInteger(L, 2, 100000), y = aux_OptInteger(L, 3, 100000);
    return layer_SetHidden(L, x, y, 0);
}

// TranslateLayer(layer, dx, dy)
int cmdTranslateLayer(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const int32_t dx = aux_CheckInteger(L, 2), dy = aux_CheckInteger(L, 3);
    return layer_TranslateLayers(L, dx, dy);
}

// RemoveLayer(layer)
int cmdRemoveLayer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return layer_RemoveNamedLayers(L, 1);
}

// Undo(type [, id, level, noredraw])
int cmdUndo(VMState *L)
{
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    const int32_t type = aux_CheckInteger(L, 1);
    ObjectId id{0, nullptr};
    // With the type alone, id stays 0 without a handle; level then defaults to 1 and redrawing
    // stays on.
    if (vm_GetTop(L) >= 2)
        aux_CheckObjectId(&id, L, 2);
    const int32_t level = aux_OptInteger(L, 3, 1);
    const uint32_t noRedraw = aux_OptInteger(L, 4, 0) != 0;
    // Marked before the checks, even when they refuse: a later render of the picture merely
    // composes it once more.
    layer_MarkLayersChanged();
    return layer_UndoLayer(L, type, &id, level, noRedraw, nullptr, nullptr);
}

// InsertLayer(position, kind, id, x, y [, hidden])
int cmdInsertLayer(VMState *L)
{
    L = aux_CheckArgs(L, 5, 6, 0, 0);
    const int32_t position = layer_GetLayerArg(L, 1, layer_NamesTarget());
    const int32_t kind = aux_CheckInteger(L, 2);
    // For this kind the worker takes the id as a layer position, not an object. CopyLayer is the
    // command that makes such copies.
    if (kind == OBJ_LAYER)
        return ERR_WRONGUSAGE;
    ObjectId id{0, nullptr};
    aux_CheckObjectId(&id, L, 3);
    const int32_t x = aux_CheckInteger(L, 4), y = aux_CheckInteger(L, 5);
    const uint32_t hidden = aux_OptInteger(L, 6, 0) != 0;
    // hiddenGiven is always 1, so leaving out the last argument means a visible layer rather than
    // an undecided one.
    return layer_InsertObjectLayer(L, position, kind, &id, x, y, 0, hidden, 1, nullptr);
}

// CopyLayer(layer, position [, options])
int cmdCopyLayer(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const int32_t source = layer_GetLayerArg(L, 1, layer_NamesTarget());
    const int32_t position = layer_GetLayerArg(L, 2, layer_NamesTarget());
    int32_t hidden = 0;
    uint32_t hiddenGiven = 0, nameGiven = 0;
    char *name = nullptr;
    // An explicit nil counts as no options; any other value must be a table.
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) != VT_NIL) {
        aux_CheckTable(L, 3);
        aux_GetIntegerField(L, 3, "hidden", &hidden, &hiddenGiven);
        aux_GetStringFieldAlloc(L, 3, "name", &name, nullptr, 0, &nameGiven);
    }
    // Frees the allocated name on every return below, including the error returns.
    struct Owned {
        char *p;
        ~Owned() { os_Free(p); }
    } owned{name};
    // A name that cannot be given is refused before anything is copied.
    if (name)
        if (int32_t err = layer_CheckName(name))
            return err;
    // With kind OBJ_LAYER the id field carries the source layer's position, and no handle is
    // involved.
    const ObjectId id{source, nullptr};
    mvLayer *copy = nullptr;
    // hiddenGiven tells the worker whether the script set the hidden key at all, so a missing key
    // is not mistaken for a request to show the copy.
    if (int32_t err = layer_InsertObjectLayer(L, position, OBJ_LAYER, &id, 0, 0, 0, hidden != 0, hiddenGiven, &copy))
        return err;
    // The copy is already inserted at this point; if naming it fails, the error is returned and
    // nothing here removes the copy.
    return name ? layer_SetName(copy, name) : 0;
}

// The layer commands join this table as the engine parts that serve them are built.
CommandRow kCommands[] = {
    {"EnableLayers", cmdEnableLayers},
    {"DisableLayers", cmdDisableLayers},
    {"SwapLayers", cmdSwapLayers},
    {"LayerToFront", cmdLayerToFront},
    {"LayerToBack", cmdLayerToBack},
    {"SetLayerZPos", cmdSetLayerZPos},
    {"HideLayer", cmdHideLayer},
    {"ShowLayer", cmdShowLayer},
    {"TranslateLayer", cmdTranslateLayer},
    {"RemoveLayer", cmdRemoveLayer},
    {"Undo", cmdUndo},
    {"InsertLayer", cmdInsertLayer},
    {"CopyLayer", cmdCopyLayer},
    {"RemoveLayers", layer_CmdRemoveLayers},
    {"FreeLayers", layer_CmdFreeLayers},
    {"CreateLayer", layer_CmdCreateLayer},
    {"GetLayerAtPos", layer_CmdGetLayerAtPos},
    {"DumpLayers", layer_CmdDumpLayers},
    {"LayerExists", layer_CmdLayerExists},
    {"LayerGroupExists", layer_CmdLayerGroupExists},
    {"GetLayerGroups", layer_CmdGetLayerGroups},
    {"GetLayerGroupMembers", layer_CmdGetLayerGroupMembers},
    {"SetLayerName", layer_CmdSetLayerName},
    {"GroupLayer", layer_CmdGroupLayer},
    {"UngroupLayer", layer_CmdUngroupLayer},
    {"AddMove", layer_CmdAddMove},
    {"ClearMove", layer_CmdClearMove},
    {"PlayLayer", layer_CmdPlayLayer},
    {"PauseLayer", layer_CmdPauseLayer},
    {"ResumeLayer", layer_CmdResumeLayer},
    {"StopLayer", layer_CmdStopLayer},
    {"SeekLayer", layer_CmdSeekLayer},
    {"SetLayerVolume", layer_CmdSetLayerVolume},
    {nullptr, nullptr},
};

// Head of the chain of move lists. Its address is given to the object library and to callers of
// layer_MoveListHead, so they all work on this one variable.
ObjectNode *moveLists = nullptr;

// One reusable buffer; size is the capacity it was last allocated for, not the amount in use.
struct Scratch {
    void *buffer;
    uint32_t size;
};
Scratch scratch[3] = {};

// Hands out the address of the layer's own list head, so the caller can change the list in place.
// The address is good only as long as the layer exists.
int32_t findDataList(VMState *vm, int32_t idIndex, ObjectDataEntry ***out)
{
    RenderTarget *target = layer_CurrentLayerTarget(vm);
    // Must come before the layer argument is resolved, which needs the target.
    if (!target)
        return ERR_NOLAYERS;
    mvLayer *layer = layer_GetNthLayer(target, layer_GetLayerArg(vm, idIndex, target));
    if (!layer)
        return ERR_LAYERRANGE;
    *out = &layer->objectData;
    return 0;
}

// Attributes of layers come with the attribute commands of the library.
const ObjLayerHooks kObjectHooks = {findDataList, nullptr};

// Resets each slot after freeing it, so a repeated call or a later layer_ScratchBuffer finds an
// empty slot instead of a dangling pointer.
void freeScratch()
{
    for (Scratch &s : scratch) {
        os_Free(s.buffer);
        s = Scratch{};
    }
}

}  // namespace

// Returns the address of the head, not the first node, so a caller can also unlink or replace the
// first node.
ObjectNode **layer_MoveListHead()
{
    return &moveLists;
}

// Does not look for an existing list with the same id; that is left to the caller. The chain owns
// the new list, and out only borrows it.
int32_t layer_NewMoveList(const ObjectId *id, MoveList **out)
{
    *out = nullptr;
    auto *list = static_cast<MoveList *>(os_Alloc(sizeof(MoveList), 1));
    if (!list)
        return ERR_MEM;
    list->header.type = OBJ_MOVELIST;
    list->header.id = id->id;
    // The incoming handle only signals that one is wanted; the list's own address becomes the
    // handle.
    list->header.handle = id->handle ? list : nullptr;
    // Following the links rather than the nodes makes an empty chain and the end of a full one the
    // same case, and keeps the lists in order of creation.
    ObjectNode **link = &moveLists;
    while (*link)
        link = &(*link)->next;
    *link = &list->header;
    *out = list;
    return 0;
}

// Returns the index of the new entry, or -1 with nothing changed when the list is full. One move
// is spread over parallel arrays, so each of them must be filled at the same index.
int32_t layer_AppendMove(MoveList *list, uint32_t kind, const ObjectId *object, int32_t x, int32_t y,
                         int32_t parameter)
{
    if (list->count >= MOVELIST_CAPACITY)
        return -1;
    const int32_t i = list->count++;
    list->kind[i] = kind;
    list->object[i] = *object;
    list->x[i] = x;
    list->y[i] = y;
    list->done[i] = 0;
    list->parameter[i] = parameter;
    // MOVE_NORECT in x1 marks the move as having no rectangle; the other three corners are just
    // zeroed. A caller with a rectangle can store it at the returned index.
    list->x1[i] = MOVE_NORECT;
    list->y1[i] = list->x2[i] = list->y2[i] = 0;
    return i;
}

// The library keeps ownership, so callers must not free the result. It stays valid until a larger
// request for the same slot or until the buffers are freed, and growing does not carry the old
// contents over.
void *layer_ScratchBuffer(int32_t which, uint32_t size)
{
    if (which < 0 || which >= 3)
        return nullptr;
    Scratch &s = scratch[which];
    // A slot of 4096 bytes serves a request for 1000 unchanged, while 8192 allocates anew. The
    // null test covers a request for 0 bytes on an empty slot, where the sizes are equal.
    if (s.size < size || !s.buffer) {
        // Asking for at least one byte keeps a null result meaning failure only.
        void *grown = os_Alloc(size ? size : 1, 0);
        if (!grown)
            return nullptr;
        // The old buffer goes only after the new one exists, so a failed allocation leaves the
        // slot as it was.
        os_Free(s.buffer);
        s.buffer = grown;
        s.size = size;
    }
    return s.buffer;
}

int32_t layers_Init(VMState *vm)
{
    // Runs first, so the commands are already registered if one of the following steps fails.
    aux_RegisterCommands(vm, nullptr, kCommands, 0);
    if (int32_t err = plr_RegisterLibraryName(kCommands, "layers"))
        return err;
    if (int32_t err = obj_RegisterType(OBJ_MOVELIST, "Move lists", &moveLists, nullptr, nullptr, nullptr))
        return err;
    freeScratch();
    // Set last, so the object library gets the layer hooks only when both registrations succeeded.
    obj_SetLayerHooks(&kObjectHooks);
    return 0;
}

void layer_Shutdown(VMState *vm)
{
    // Removed first, so the object library cannot reach layers through the hooks during the
    // teardown.
    obj_SetLayerHooks(nullptr);
    while (ObjectNode *n = moveLists) {
        // The head moves on before the node is freed, since next cannot be read afterwards. The
        // loop ends with an empty chain, ready for another layers_Init.
        moveLists = n->next;
        obj_FreeDataList(vm, n->data);
        // Frees the whole MoveList through its node pointer, which requires header to stay the
        // first member of MoveList.
        os_Free(n);
    }
    freeScratch();
}
