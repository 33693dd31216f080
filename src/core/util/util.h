// Shared building blocks of the player: bounded strings, intrusive lists, string lists,
// CRC-32, console output and the writer callback of function dumps.
#pragma once

#include <cstdint>
#include <cstring>

struct VMState;
struct FileHandle;

// ---------------------------------------------------------------------------------------------
// Strings

// Copies at most size - 1 bytes and always terminates. 1 when the whole source fitted, 0 when it
// was cut; size 0 writes nothing and gives 0.
int32_t util_StrCopy(char *dst, uint32_t size, const char *src);
// Appends src within size bytes in all, always terminated. 1 when the whole source fitted.
int32_t util_StrCat(char *dst, uint32_t size, const char *src);
// A new copy (os_Alloc) with every "%" doubled; NULL when text is empty, holds no "%", or memory
// runs out. The caller frees it with os_Free.
char *util_EscapePercent(const char *text);

// ---------------------------------------------------------------------------------------------
// Doubly linked intrusive lists. Every record kept in such a list starts with a ListNode.
// Words are pointer-sized so the same header serves plug-ins on 64-bit hosts.

struct ListNode {
    ListNode *next;
    ListNode *prev;
};

// {head, permanent NULL, tailPred}: the middle word is the tail sentinel. The last real node's
// next points at &tail; the first real node's prev points at the header itself.
struct ListHeader {
    ListNode *head;
    ListNode *tail;  // always NULL
    ListNode *tailPred;
};

void util_NewList(ListHeader *list);
void util_AddHead(ListHeader *list, ListNode *node);
void util_AddTail(ListHeader *list, ListNode *node);
// Unlinks from whatever list holds the node; the node's own words stay as they were.
void util_Remove(ListNode *node);
ListNode *util_RemHead(ListHeader *list);
// Inserts node behind pred; NULL pred means at the head, the sentinel (next NULL) at the tail.
void util_Insert(ListHeader *list, ListNode *node, ListNode *pred);

// The first line feed or carriage return in [p, p + n), or p + n. Two library scans beat a
// byte loop: lines are tens of bytes and memchr's wide compares pay off from the first.
inline const char *util_FindLineBreak(const char *p, size_t n)
{
    const void *lf = std::memchr(p, '\n', n);
    const size_t upto = lf ? size_t(static_cast<const char *>(lf) - p) : n;
    const void *cr = std::memchr(p, '\r', upto);
    return cr ? static_cast<const char *>(cr) : p + upto;
}

// The header doubles as the first and the last node of its own list. Its words are read and
// written through memcpy, so the compiler never assumes that a node and a header differ.
inline ListNode *util_NodeNext(const void *node)
{
    ListNode *p;
    std::memcpy(&p, node, sizeof p);
    return p;
}

// The first real node, NULL for an empty list; the successor of node, NULL at the end.
inline ListNode *util_FirstNode(const ListHeader *list)
{
    return util_NodeNext(list->head) ? list->head : nullptr;
}
inline ListNode *util_NextNode(const ListNode *node)
{
    return util_NodeNext(node->next) ? node->next : nullptr;
}
inline bool util_IsListEmpty(const ListHeader *list)
{
    return util_NodeNext(list->head) == nullptr;
}

// ---------------------------------------------------------------------------------------------
// Singly linked chains: records whose first word is the next pointer, ended by NULL.

struct SingleNode {
    SingleNode *next;
};

// Frees every record of a chain; libc selects the platform's free() for records that platform
// routines allocated, else os_Free.
void util_FreeNodeList(void *first, uint32_t libc);
// The same with os_Free; returns NULL so callers can clear their head in one go.
void *util_FreeList(void *first);

// {next, text, then the characters inline}; text points at the inline copy.
struct StringNode {
    StringNode *next;
    char *text;
};

// Appends a node with a copy of text at the tail: 0, or ERR_MEM.
int32_t util_AddStringNode(StringNode **head, const char *text);
// Puts a new node with text in the place of *node, freeing the old one: 0, or ERR_MEM.
int32_t util_ReplaceStringNode(StringNode **head, StringNode **node, const char *text);

// ---------------------------------------------------------------------------------------------
// Numbers

// Index 0-31 of the lowest set bit, -1 for 0.
int32_t util_LowestSetBit(uint32_t x);
// Stores value into bytes / 4 consecutive words; a remainder of bytes is left alone.
void util_FillLong(uint32_t *dst, uint32_t bytes, uint32_t value);

// CRC-32 of zlib, gzip and PNG. util_InitCrc32 builds the table once at start-up; util_Crc32
// builds it itself when start-up has not run yet. A length below 1 gives 0.
void util_InitCrc32();
uint32_t util_Crc32(const uint8_t *data, int32_t length);

// ---------------------------------------------------------------------------------------------
// Console output

// printf-style output through os_VPrint; flushes standard output when FORCEFLUSH is on.
void util_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The FORCEFLUSH switch; start-up sets it from the options.
void util_SetForceFlush(uint32_t on);
uint32_t util_GetForceFlush();

// ---------------------------------------------------------------------------------------------
// Dumping compiled code

struct ChunkWriterState {
    uint32_t written;
    uint32_t unbuffered;
    uint8_t *buffer;
    uint32_t free;
    FileHandle *file;
};

// Writer callback for the VM's function dump: 1 when all bytes went out, 0 otherwise.
int32_t util_ChunkWriter(VMState *state, const uint8_t *data, uint32_t size, ChunkWriterState *ctx);

// How util_ChunkWriter reaches the file layer: the buffered and the unbuffered write, each
// returning the number of bytes written (negative on failure). They are file_Write and
// file_WriteUnbuffered unless replaced; NULL puts those back.
using UtilFileWriteFn = int64_t (*)(FileHandle *file, const void *data, uint32_t size);
void util_SetChunkFileWriters(UtilFileWriteFn write, UtilFileWriteFn writeUnbuffered);
