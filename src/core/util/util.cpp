// Bounded strings, numbers, singly linked chains and string lists.
#include "core/util/util.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/os.h"
#include "vm/err/err_codes.h"

int32_t util_StrCopy(char *dst, uint32_t size, const char *src)
{
    if (size == 0)
        return 0;
    size_t len = std::strlen(src);
    // A length equal to size is already too long, because the zero needs a byte too: size 4 takes
    // abc whole and cuts abcd to abc.
    if (len < size) {
        std::memcpy(dst, src, len + 1);
        return 1;
    }
    std::memcpy(dst, src, size - 1);
    dst[size - 1] = 0;
    return 0;
}

int32_t util_StrCat(char *dst, uint32_t size, const char *src)
{
    if (size == 0)
        return 0;
    // Only the first size - 1 bytes are searched, so used is at most size - 2. With size 8 and abc
    // in dst, used is 3 and util_StrCopy gets 5 bytes, room for four more characters.
    const void *end = std::memchr(dst, 0, size - 1);
    if (!end) {
        // No text to append to: make the buffer safe to read and report only an empty src as
        // having fitted.
        dst[size - 1] = 0;
        return src[0] == 0 ? 1 : 0;
    }
    uint32_t used = static_cast<uint32_t>(static_cast<const char *>(end) - dst);
    return util_StrCopy(dst + used, size - used, src);
}

char *util_EscapePercent(const char *text)
{
    if (!text || !text[0])
        return nullptr;
    size_t len = 0, percents = 0;
    for (const char *p = text; *p; ++p, ++len)
        percents += (*p == '%');
    // os_Alloc takes a 32-bit size. For the text 50% the counts are len 3 and percents 1, so 5
    // bytes are asked for.
    if (percents == 0 || len + percents + 1 > UINT32_MAX)
        return nullptr;
    char *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(len + percents + 1), 0));
    if (!copy)
        return nullptr;
    char *q = copy;
    for (const char *p = text; *p; ++p) {
        *q++ = *p;
        if (*p == '%')
            *q++ = '%';
    }
    *q = 0;
    return copy;
}

int32_t util_LowestSetBit(uint32_t x)
{
    // __builtin_ctz is undefined for 0, hence the separate -1. For 12, binary 1100, the result is
    // 2.
    return x ? __builtin_ctz(x) : -1;
}

void util_FillLong(uint32_t *dst, uint32_t bytes, uint32_t value)
{
    for (uint32_t i = 0, n = bytes / 4; i < n; ++i)
        dst[i] = value;
}

void util_FreeNodeList(void *first, uint32_t libc)
{
    while (first) {
        // Records are of any type that starts with its next pointer.
        void *next = util_NodeNext(first);
        if (libc)
            std::free(first);
        else
            os_Free(first);
        first = next;
    }
}

void *util_FreeList(void *first)
{
    util_FreeNodeList(first, 0);
    return nullptr;
}

static StringNode *newStringNode(const char *text)
{
    size_t len = std::strlen(text);
    if (len + 1 + sizeof(StringNode) > UINT32_MAX)
        return nullptr;
    void *mem = os_Alloc(static_cast<uint32_t>(sizeof(StringNode) + len + 1), 1);
    if (!mem)
        return nullptr;
    StringNode *node = new (mem) StringNode{nullptr, nullptr};
    // The characters sit right behind the node in the same block, so one os_Free releases both.
    node->text = reinterpret_cast<char *>(node + 1);
    std::memcpy(node->text, text, len + 1);
    return node;
}

int32_t util_AddStringNode(StringNode **head, const char *text)
{
    StringNode *node = newStringNode(text ? text : "");
    if (!node)
        return ERR_MEM;
    // Walking the links rather than the nodes lets an empty list take the same path as a filled
    // one.
    StringNode **link = head;
    while (*link)
        link = &(*link)->next;
    *link = node;
    return ERR_NONE;
}

int32_t util_ReplaceStringNode(StringNode **head, StringNode **node, const char *text)
{
    StringNode *old = *node;
    StringNode **link = head;
    while (*link && *link != old)
        link = &(*link)->next;
    if (!*link)
        return ERR_WRONGUSAGE;  // not a node of this list: nothing to replace
    // The new node is built before the old one is touched, so text may point into the old node,
    // and running out of memory leaves the list as it was.
    StringNode *fresh = newStringNode(text ? text : "");
    if (!fresh)
        return ERR_MEM;
    fresh->next = old->next;
    *link = fresh;
    os_Free(old);
    *node = fresh;
    return ERR_NONE;
}
