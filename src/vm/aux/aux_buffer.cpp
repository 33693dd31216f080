// String buffers: text is collected in the inline area and pushed as pieces on the VM stack;
// the pieces are merged as they come so that only about ten stay on the stack however long
// the text grows, and few long concatenations are made.
#include <string.h>

#include "vm/aux/aux.h"

namespace {

// Pieces that may stay on the stack before merging is forced.
constexpr int32_t kPieceLimit = 10;

size_t inlineUsed(const StringBuffer *B)
{
    return static_cast<size_t>(B->p - B->buffer);
}

size_t inlineFree(const StringBuffer *B)
{
    return AUX_BUFFERSIZE - inlineUsed(B);
}

// Pushes the inline content as a piece; false when there was none.
bool flushInline(StringBuffer *B)
{
    size_t n = inlineUsed(B);
    if (n == 0)
        return false;
    vm_PushStringLen(B->L, B->buffer, n);
    B->p = B->buffer;
    B->level++;
    return true;
}

} // namespace

void aux_BufferInit(VMState *L, StringBuffer *B)
{
    B->L = L;
    B->p = B->buffer;
    B->level = 0;
}

void aux_BufferAdjustStack(StringBuffer *B)
{
    if (B->level <= 1)
        return;
    VMState *L = B->L;
    int32_t taken = 1;
    size_t takenLength = vm_StringLength(L, -1);
    do {
        size_t below = vm_StringLength(L, -(taken + 1));
        if (B->level - taken + 1 >= kPieceLimit || takenLength > below) {
            takenLength += below;
            taken++;
        } else {
            break;
        }
    } while (taken < B->level);
    vm_Concat(L, taken);
    B->level = B->level - taken + 1;
}

char *aux_BufferPrepare(StringBuffer *B)
{
    if (flushInline(B))
        aux_BufferAdjustStack(B);
    return B->buffer;
}

void aux_BufferAddBytes(StringBuffer *B, const char *bytes, size_t n)
{
    while (n > 0) {
        if (inlineFree(B) == 0)
            aux_BufferPrepare(B);
        size_t chunk = inlineFree(B);
        if (chunk > n)
            chunk = n;
        memcpy(B->p, bytes, chunk);
        B->p += chunk;
        bytes += chunk;
        n -= chunk;
    }
}

void aux_BufferAddString(StringBuffer *B, const char *text)
{
    aux_BufferAddBytes(B, text, strlen(text));
}

void aux_BufferAddValue(StringBuffer *B)
{
    VMState *L = B->L;
    size_t n = vm_StringLength(L, -1);
    if (n <= inlineFree(B)) {
        if (n > 0)
            memcpy(B->p, vm_ToString(L, -1), n);
        B->p += n;
        vm_Pop(L, 1);
        return;
    }
    // The value becomes a piece itself, with the inline content pushed as the piece below it.
    if (flushInline(B))
        vm_Insert(L, -2);
    B->level++;
    aux_BufferAdjustStack(B);
}

void aux_BufferPushResult(StringBuffer *B)
{
    flushInline(B);
    vm_Concat(B->L, B->level);
    B->level = 1;
}
