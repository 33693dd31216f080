// AddMove and ClearMove: the move lists that DoMove plays. Layer kinds name their layer by its
// position at the time of AddMove, so a list keeps working after layers were renamed.
#include "core/os/os.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_lib_cmds.h"
#include "layers/layer_model.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The entry kinds whose arguments are read differently.
enum MoveKind : int32_t {
    MOVEKIND_UNDO = 10,
    MOVEKIND_LAYER = 22,
    MOVEKIND_INSERTBRUSH = 24,
    MOVEKIND_HIDELAYER = 25,
    MOVEKIND_REMOVELAYER = 26,
    MOVEKIND_NEXTFRAME2 = 34,
};

// The list the id names (both words), and the link that points at it.
ObjectNode **findList(const ObjectId &id)
{
    for (ObjectNode **link = layer_MoveListHead(); *link; link = &(*link)->next)
        if ((*link)->id == id.id && (*link)->handle == id.handle)
            return link;
    return nullptr;
}

}  // namespace

// AddMove(list, kind, object [, x, y, parameter])
int layer_CmdAddMove(VMState *vm)
{
    vm = aux_CheckArgs(vm, 3, 6, 0, 0);
    const int32_t kind = aux_CheckInteger(vm, 2);
    ObjectId object{0, nullptr};
    int32_t x = 0, y = 0, parameter = 0;
    switch (kind) {
    case MOVEKIND_UNDO:
        // The object's type and level stand where the position goes for the other kinds.
        x = aux_CheckInteger(vm, 3);
        aux_CheckObjectId(&object, vm, 4);
        y = aux_OptInteger(vm, 5, 0);
        parameter = aux_OptInteger(vm, 6, 0);
        break;
    case MOVEKIND_LAYER:
    case MOVEKIND_HIDELAYER:
    case MOVEKIND_REMOVELAYER:
    case MOVEKIND_NEXTFRAME2:
        object.id = layer_GetLayerArg(vm, 3, layer_NamesTarget());
        break;
    default:
        aux_CheckObjectId(&object, vm, 3);
        break;
    }
    if (kind != MOVEKIND_UNDO) {
        x = aux_OptInteger(vm, 4, 0);
        y = aux_OptInteger(vm, 5, 0);
        // The insert position is a layer; it has no default.
        parameter = kind == MOVEKIND_INSERTBRUSH ? layer_GetLayerArg(vm, 6, layer_NamesTarget())
                                                 : aux_OptInteger(vm, 6, 0);
    }

    const bool automatic = vm_Type(vm, 1) == VT_NIL;
    MoveList *list = nullptr;
    if (automatic) {
        const ObjectId fresh{0, &list};  // any handle asks for the list's own address
        if (int32_t err = layer_NewMoveList(&fresh, &list))
            return err;
    } else {
        ObjectId id{0, nullptr};
        aux_CheckObjectId(&id, vm, 1);
        if (ObjectNode **link = findList(id)) {
            list = reinterpret_cast<MoveList *>(*link);
        } else if (id.handle) {
            // A list made automatically and cleared since: no list can take its address again.
            return ERR_FINDARRAY;
        } else if (int32_t err = layer_NewMoveList(&id, &list)) {
            return err;
        }
    }
    if (layer_AppendMove(list, uint32_t(kind), &object, x, y, parameter) < 0)
        return ERR_INTERNAL;
    if (!automatic)
        return 0;
    vm_PushLightUserdata(vm, list->header.handle);
    return 1;
}

// ClearMove(list)
int layer_CmdClearMove(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, 0, 0);
    ObjectId id{0, nullptr};
    aux_CheckObjectId(&id, vm, 1);
    ObjectNode **link = findList(id);
    if (!link) {
        if (id.handle)
            return ERR_FINDARRAY;
        err_SetNumberArg(id.id);
        return ERR_FINDMOVE;
    }
    ObjectNode *n = *link;
    *link = n->next;
    obj_FreeDataList(vm, n->data);
    os_Free(n);
    return 0;
}
