// The object library: the script's view of the object registry.
#include <cstdint>

#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/objects/obj.h"
#include "core/objects/obj_layers.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The resource monitor's window: a display of the display library, opened by
// OpenResourceMonitor. Closed (handle NULL) until that library exists.
struct ResourceMonitor {
    ObjectId display{0, nullptr};
    TimeVal lastRefresh{0, 0};
    int32_t fontSize = 8;
};
ResourceMonitor g_monitor;

ObjLayerHooks g_layers = {};

// How scripts name an object: an automatic identifier (light userdata) gives {0, pointer};
// anything else is a number, truncated toward zero and saturated (NaN gives INT32_MIN). nil is
// the number 0, as the VM converts it.
ObjectId checkObjectId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// The object-data list of the object named by a type and the argument at idIndex: a layer of
// the current background picture for type 22, else any registered object.
int32_t findDataList(VMState *L, int32_t type, int32_t idIndex, ObjectDataEntry ***out)
{
    if (type == OBJ_LAYER)
        return g_layers.findDataList ? g_layers.findDataList(L, idIndex, out) : ERR_NOLAYERS;
    ObjectId id = checkObjectId(L, idIndex);
    ObjectNode *node = obj_FindObject(type, &id);
    if (!node)
        return ERR_FINDARRAY;
    *out = &node->data;
    return 0;
}

// ATTRFUNCTION and ATTRUSERDATA of an event handler named by argument 2: the current display's
// own handlers first, then the global ones and the plug-in event types.
int32_t eventHandlerAttribute(VMState *L, int32_t attribute)
{
    const char *name = aux_CheckString(L, 2, nullptr);
    const EvtDisplayLayer *displays = evt_GetDisplayLayer();
    DisplayRecord *current = displays && displays->currentDisplay ? displays->currentDisplay() : nullptr;
    HandlerPair *pair = nullptr;
    if (evt_FindHandlerByName(name, current, &pair) != 0) {
        err_SetStringArg(name);
        return ERR_UNKNOWNTAG;
    }
    int32_t ref = -1;
    if (int32_t err = evt_GetHandlerAttribute(pair, uint32_t(attribute), &ref))
        return err;
    if (ref < 0)
        vm_PushNumber(L, 0);
    else
        vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
    return 1;
}

bool emptyKey(const char *key)
{
    return key[0] == '\0';
}

// The key (argument 3) and the data list of the object that arguments 1 and 2 name, for the
// commands that read or write one entry: an empty key is refused before the object is looked up.
int32_t keyedDataList(VMState *L, const char **key, ObjectDataEntry ***list)
{
    int32_t type = aux_CheckInteger(L, 1);
    *key = aux_CheckString(L, 3, nullptr);
    if (emptyKey(*key))
        return ERR_WRONGUSAGE;
    return findDataList(L, type, 2, list);
}

// value = GetAttribute(type, id, attribute[, p1, p2])
int GetAttribute(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    int32_t attribute = aux_CheckInteger(L, 3);
    if (type == OBJ_LAYER)
        return g_layers.getAttribute ? g_layers.getAttribute(L, attribute) : ERR_NOLAYERS;
    if (type == OBJ_EVENTHANDLER)
        return eventHandlerAttribute(L, attribute);
    ObjectId id = checkObjectId(L, 2);
    // A count needs no object: the type's lists are enough.
    if (attribute == OBJ_ATTRCOUNT) {
        vm_PushNumber(L, obj_CountObjects(type));
        return 1;
    }
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next) {
        if (r->typeId == type && r->getAttribute)
            return r->getAttribute(L, attribute, &id);
    }
    return ERR_UNKNOWNATTR;
}

// SetAttribute(...): accepted and ignored.
int SetAttribute(VMState *L)
{
    aux_CheckArgs(L, 0, -1, 0, 0);
    return 0;
}

// type = GetObjectType(handle): -1 when no object has that handle.
int GetObjectType(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    void *handle = aux_CheckUserdata(L, 1);
    const ObjectNode *node = obj_FindObjectByHandle(handle);
    vm_PushNumber(L, node ? node->type : -1);
    return 1;
}

// value = GetObjectData(type, id, key)
int GetObjectData(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const char *key;
    ObjectDataEntry **list;
    if (int32_t err = keyedDataList(L, &key, &list))
        return err;
    const ObjectDataEntry *e = obj_FindData(*list, key);
    if (!e) {
        err_SetStringArg(key);
        return ERR_FINDOBJECTDATA;
    }
    if (e->valueRef == AUX_REFNIL)
        vm_PushNil(L);
    else
        vm_RawGetIndex(L, VM_REGISTRYINDEX, e->valueRef);
    return 1;
}

// SetObjectData(type, id, key, value)
int SetObjectData(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const char *key;
    ObjectDataEntry **list;
    if (int32_t err = keyedDataList(L, &key, &list))
        return err;
    return obj_SetData(L, list, key, 4);
}

// ClearObjectData(type, id[, key]): without a key every entry goes.
int ClearObjectData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    const char *key = aux_OptString(L, 3, nullptr, nullptr);
    ObjectDataEntry **list;
    if (int32_t err = findDataList(L, type, 2, &list))
        return err;
    if (key && emptyKey(key))
        return ERR_WRONGUSAGE;
    return obj_ClearData(L, list, key);
}

// CopyObjectData(srcType, srcId, dstType, dstId[, overwrite = 1])
int CopyObjectData(VMState *L)
{
    L = aux_CheckArgs(L, 4, 5, 0, 0);
    int32_t srcType = aux_CheckInteger(L, 1);
    int32_t dstType = aux_CheckInteger(L, 3);
    int32_t overwrite = aux_OptInteger(L, 5, 1);
    ObjectDataEntry **src;
    ObjectDataEntry **dst;
    if (int32_t err = findDataList(L, srcType, 2, &src))
        return err;
    if (int32_t err = findDataList(L, dstType, 4, &dst))
        return err;
    if (!*src)
        return 0;
    return obj_CopyData(L, *src, dst, overwrite != 0);
}

// flag = HaveObjectData(type, id, key)
int HaveObjectData(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    const char *key = aux_CheckString(L, 3, nullptr);
    ObjectDataEntry **list;
    if (int32_t err = findDataList(L, type, 2, &list))
        return err;
    if (emptyKey(key))
        return ERR_WRONGUSAGE;
    vm_PushNumber(L, obj_FindData(*list, key) ? 1 : 0);
    return 1;
}

// t, count = GetObjects(type): the identifiers in list order, from index 0.
int GetObjects(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    vm_NewTable(L);
    int32_t count = 0;
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next) {
        if (!r->listHead)
            continue;
        for (ObjectNode *node = *r->listHead; node; node = node->next) {
            if (node->type != type)
                continue;
            if (node->handle)
                vm_PushLightUserdata(L, node->handle);
            else
                vm_PushNumber(L, node->id);
            vm_RawSetIndex(L, -2, count++);
        }
    }
    vm_PushNumber(L, count);
    return 2;
}

// flag = HaveObject(type, id)
int HaveObject(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t type = aux_CheckInteger(L, 1);
    ObjectId id = checkObjectId(L, 2);
    vm_PushNumber(L, obj_FindObject(type, &id) ? 1 : 0);
    return 1;
}

// The monitor is a window of the display library; it opens once displays exist.
int OpenResourceMonitor(VMState *L)
{
    aux_CheckArgs(L, 0, 1, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

int CloseResourceMonitor(VMState *L)
{
    aux_CheckArgs(L, 0, 0, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

const ConstantRow kConstants[] = {
    {"ATTRCOUNT", nullptr, OBJ_ATTRCOUNT},
    {nullptr, nullptr, 0},
};

} // namespace

CommandRow obj_Commands[] = {
    {"GetAttribute", GetAttribute},
    {"SetAttribute", SetAttribute},
    {"GetObjectType", GetObjectType},
    {"GetObjectData", GetObjectData},
    {"SetObjectData", SetObjectData},
    {"ClearObjectData", ClearObjectData},
    {"CopyObjectData", CopyObjectData},
    {"HaveObjectData", HaveObjectData},
    {"GetObjects", GetObjects},
    {"HaveObject", HaveObject},
    {"OpenResourceMonitor", OpenResourceMonitor},
    {"CloseResourceMonitor", CloseResourceMonitor},
    {nullptr, nullptr},
};

const ConstantRow *obj_GetConstants()
{
    return kConstants;
}

void obj_SetLayerHooks(const ObjLayerHooks *hooks)
{
    g_layers = hooks ? *hooks : ObjLayerHooks{};
}

int32_t obj_InitLibrary(VMState *vm)
{
    aux_RegisterCommands(vm, nullptr, obj_Commands, 0);
    return plr_RegisterLibraryName(obj_Commands, "object");
}

void obj_RefreshResourceMonitor(VMState *, uint32_t)
{
    // Nothing to rewrite while the monitor is closed, and it cannot open before displays exist.
    if (!g_monitor.display.handle)
        return;
}
