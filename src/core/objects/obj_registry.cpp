// The chain of object types and the lookups over every registered list.
#include <cstring>

#include "core/objects/obj.h"
#include "core/objects/obj_internal.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Keeps the chain of type records sorted by name and answers lookups by walking it. Each record
// holds the address of its library's list head, not a copy of the head, so a walk sees nodes added
// or removed since registration. The records belong to this chain, while the nodes stay with their
// libraries.
ObjectTypeRecord *g_types = nullptr;
int32_t g_nextPluginType = OBJ_FIRSTPLUGINTYPE;

void *defaultAlloc(uint32_t size)
{
    // Cleared memory is relied on: a record registered without a name keeps an empty one, and a
    // new data entry ends its chain with a null next.
    return os_Alloc(size, 1);
}

ObjAllocFunc g_alloc = defaultAlloc;

} // namespace

void obj_SetAllocFunc(ObjAllocFunc func)
{
    g_alloc = func ? func : defaultAlloc;
}

void *obj_Alloc(uint32_t size)
{
    return g_alloc(size);
}

int32_t obj_RegisterType(int32_t typeId, const char *name, ObjectNode **listHead, ObjectAttrFunc getAttribute,
                         int32_t *idOut, void *owner)
{
    auto *record = static_cast<ObjectTypeRecord *>(obj_Alloc(sizeof(ObjectTypeRecord)));
    if (!record)
        return ERR_MEM;
    record->listHead = listHead;
    record->getAttribute = getAttribute;
    if (name)
        util_StrCopy(record->name, sizeof record->name, name);
    // Drawn only after the allocation succeeded, so a failed registration uses up no number; the
    // first two plug-in types get 67 and 68.
    if (typeId < 1)
        typeId = g_nextPluginType++;
    record->typeId = typeId;
    record->owner = owner;

    // In front of the first greater name: equal names stay in registration order.
    ObjectTypeRecord **link = &g_types;
    // Stepping through links rather than records lets an insertion at the head work like any
    // other.
    while (*link && std::strcmp((*link)->name, record->name) <= 0)
        link = &(*link)->next;
    record->next = *link;
    *link = record;
    if (idOut)
        *idOut = typeId;
    return 0;
}

int32_t obj_RegisterPluginType(const char *name, ObjectNode **listHead, ObjectAttrFunc getAttribute, void *owner)
{
    int32_t id = 0;
    // Passing 0 requests a fresh number; those start at 67, so 0 is free to mean failure.
    if (obj_RegisterType(0, name, listHead, getAttribute, &id, owner) != 0)
        return 0;
    return id;
}

void obj_FreeTypeRegistry()
{
    while (ObjectTypeRecord *record = g_types) {
        g_types = record->next;
        os_Free(record);
    }
    g_nextPluginType = OBJ_FIRSTPLUGINTYPE;
}

const ObjectTypeRecord *obj_GetTypeRegistry()
{
    return g_types;
}

int32_t obj_CountTypes()
{
    int32_t n = 0;
    for (const ObjectTypeRecord *r = g_types; r; r = r->next)
        n++;
    return n;
}

ObjectNode *obj_FindObject(int32_t type, const ObjectId *id)
{
    for (const ObjectTypeRecord *r = g_types; r; r = r->next) {
        if (!r->listHead)
            continue;
        for (ObjectNode *node = *r->listHead; node; node = node->next) {
            if (node->type == type && obj_NodeMatches(node, id))
                return node;
        }
    }
    return nullptr;
}

ObjectNode *obj_FindObjectByHandle(const void *handle)
{
    // Objects with numeric ids have a null handle, so without this test the first of them would
    // match.
    if (!handle)
        return nullptr;
    for (const ObjectTypeRecord *r = g_types; r; r = r->next) {
        if (!r->listHead)
            continue;
        for (ObjectNode *node = *r->listHead; node; node = node->next) {
            if (node->handle == handle)
                return node;
        }
    }
    return nullptr;
}

int32_t obj_CountObjects(int32_t type)
{
    int32_t n = 0;
    for (const ObjectTypeRecord *r = g_types; r; r = r->next) {
        if (!r->listHead)
            continue;
        for (const ObjectNode *node = *r->listHead; node; node = node->next) {
            // Checked per node, since a list may hold nodes of another type than its record's.
            if (node->type == type)
                n++;
        }
    }
    return n;
}
