// Doubly linked lists with a three-word sentinel header.
//
// The header {head, NULL, tailPred} is read as two overlapping nodes: at its start a node whose
// next is head, and at its middle word the tail sentinel, whose next is the permanent NULL and
// whose prev is tailPred. Words are accessed with memcpy so that reading a header through a node
// pointer stays well defined.
#include <cstring>

#include "core/util/util.h"

namespace {

inline ListNode *prevOf(const void *node)
{
    ListNode *p;
    std::memcpy(&p, static_cast<const char *>(node) + sizeof(ListNode *), sizeof p);
    return p;
}

inline void setNext(void *node, ListNode *value)
{
    std::memcpy(node, &value, sizeof value);
}

inline void setPrev(void *node, ListNode *value)
{
    std::memcpy(static_cast<char *>(node) + sizeof(ListNode *), &value, sizeof value);
}

inline ListNode *asNode(void *p)
{
    return static_cast<ListNode *>(p);
}

}  // namespace

void util_NewList(ListHeader *list)
{
    list->head = asNode(&list->tail);
    list->tail = nullptr;
    list->tailPred = asNode(list);
}

void util_AddHead(ListHeader *list, ListNode *node)
{
    ListNode *first = list->head;
    setNext(node, first);
    setPrev(node, asNode(list));
    setPrev(first, node);
    list->head = node;
}

void util_AddTail(ListHeader *list, ListNode *node)
{
    ListNode *last = list->tailPred;
    setNext(node, asNode(&list->tail));
    setPrev(node, last);
    setNext(last, node);
    list->tailPred = node;
}

void util_Remove(ListNode *node)
{
    ListNode *next = util_NodeNext(node);
    ListNode *prev = prevOf(node);
    setNext(prev, next);
    setPrev(next, prev);
}

ListNode *util_RemHead(ListHeader *list)
{
    ListNode *first = list->head;
    if (!util_NodeNext(first))
        return nullptr;
    util_Remove(first);
    return first;
}

void util_Insert(ListHeader *list, ListNode *node, ListNode *pred)
{
    if (!pred) {
        util_AddHead(list, node);
        return;
    }
    ListNode *next = util_NodeNext(pred);
    if (!next) {  // pred is the tail sentinel
        util_AddTail(list, node);
        return;
    }
    setNext(node, next);
    setPrev(node, pred);
    setPrev(next, node);
    setNext(pred, node);
}
