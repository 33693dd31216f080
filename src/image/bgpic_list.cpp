// The list of background pictures and its lookup. The background-picture library, when it is
// built, makes and frees the nodes; here they come from the caller.
#include "image/bgpic.h"
#include "vm/err.h"
#include "vm/err_codes.h"

namespace {

// Keeps background pictures in one singly linked list, in the order they were appended, threaded
// through the header inside each node. Lookup, removal and iteration all start from this head, and
// nothing here allocates or frees a node.
ObjectNode *bgpicList = nullptr;

// The links point at the header member, so its offset is subtracted to reach the node. Null stays
// null, which ends an iteration.
BGPicNode *nodeOf(ObjectNode *n)
{
    return n ? reinterpret_cast<BGPicNode *>(reinterpret_cast<char *>(n) - offsetof(BGPicNode, header)) : nullptr;
}

}  // namespace

int32_t bgpic_FindBGPic(VMState *, const ObjectId *id, BGPicNode **node, uint32_t flags)
{
    *node = nullptr;
    for (ObjectNode *n = bgpicList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        BGPicNode *b = nodeOf(n);
        // The lock stops only callers that mean to modify; others still get the node.
        if ((flags & LOOKUP_MODIFY) && b->locked)
            return ERR_LOCKEDOBJ;
        *node = b;
        return 0;
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBGPIC;
}

void bgpic_AppendNode(BGPicNode *node)
{
    node->header.type = OBJ_BGPIC;
    node->header.next = nullptr;
    ObjectNode **tail = &bgpicList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
}

void bgpic_RemoveNode(BGPicNode *node)
{
    for (ObjectNode **p = &bgpicList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            node->header.next = nullptr;
            return;
        }
}

BGPicNode *bgpic_First()
{
    return nodeOf(bgpicList);
}

BGPicNode *bgpic_Next(BGPicNode *bgpic)
{
    return bgpic ? nodeOf(bgpic->header.next) : nullptr;
}
