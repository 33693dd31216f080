// The brush list and its lookup. The brush library, when it is built, makes and frees the nodes
// and copies brushes for layers before a modifying lookup; here the nodes come from the caller.
#include "image/brush.h"

#include "vm/err.h"
#include "vm/err_codes.h"

namespace {

ObjectNode *brushList = nullptr;

}  // namespace

int32_t brush_FindBrush(VMState *, const ObjectId *id, BrushNode **node, uint32_t flags)
{
    *node = nullptr;
    for (ObjectNode *n = brushList; n; n = n->next) {
        if (!obj_NodeMatches(n, id))
            continue;
        auto *b = reinterpret_cast<BrushNode *>(n);
        if ((flags & LOOKUP_NOVECTOR) && b->imageType == IMAGETYPE_VECTOR)
            return ERR_BRUSHTYPE;
        if ((flags & LOOKUP_NOPALETTE) && b->bitmaps.pens)
            return ERR_NOPALETTEIMAGE;
        if (!(flags & LOOKUP_ALLOWHARDWARE) && b->hardware)
            return ERR_HWBRUSH;
        if (!(flags & LOOKUP_KEPTALIVE) && b->keptAlive)
            continue;
        if ((flags & LOOKUP_MODIFY) && b->locked)
            return ERR_LOCKEDOBJ;
        *node = b;
        return 0;
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBRUSH;
}

void brush_AppendNode(BrushNode *node)
{
    node->header.type = OBJ_BRUSH;
    node->header.next = nullptr;
    ObjectNode **tail = &brushList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
}

void brush_RemoveNode(BrushNode *node)
{
    for (ObjectNode **p = &brushList; *p; p = &(*p)->next)
        if (*p == &node->header) {
            *p = node->header.next;
            node->header.next = nullptr;
            return;
        }
}
