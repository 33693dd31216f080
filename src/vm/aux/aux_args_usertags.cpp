// User tags: named numbers and strings from an option table that a command hands on to the
// plug-in that serves it. Each tag is one zeroed block from the C allocator (the player's
// allocation wrapper uses the same one, so its node-list free releases these lists too).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vm/aux/aux_args_internal.h"
#include "vm/chr.h"

using namespace aux_args;

namespace {

UserTag *newTag(const char *name, size_t nameLen, const char *string, size_t stringLen, double number)
{
    size_t total = sizeof(UserTag) + nameLen + 1 + (string ? stringLen + 1 : 0);
    if (stringLen > UINT32_MAX - 1 || total < nameLen)
        return nullptr;
    auto *tag = static_cast<UserTag *>(calloc(1, total));
    if (!tag)
        return nullptr;
    char *inline_ = reinterpret_cast<char *>(tag + 1);
    tag->name = inline_;
    memcpy(tag->name, name, nameLen);
    if (string) {
        tag->string = inline_ + nameLen + 1;
        memcpy(tag->string, string, stringLen);
        tag->size = static_cast<uint32_t>(stringLen);
    } else {
        tag->number = number;
        tag->size = 8;
    }
    return tag;
}

bool isKnown(const char *key, const char **knownKeys)
{
    for (const char **k = knownKeys; *k; k++)
        if (chr_StrCaseCmp(key, *k) == 0)
            return true;
    return false;
}

} // namespace

void aux_FreeUserTags(UserTag *list)
{
    while (list) {
        UserTag *next = list->next;
        free(list);
        list = next;
    }
}

int32_t aux_GetUserTags(VMState *L, int32_t tableIndex, const char *field, const char **knownKeys, UserTag **out)
{
    int32_t t = Absolute(L, tableIndex);
    int top = vm_GetTop(L);
    int32_t walked = t;
    if (!knownKeys) {
        bool present;
        if (int32_t code = PushTableField(L, t, field ? field : "usertags", &present))
            return code;
        if (!present)
            return 0;
        walked = vm_GetTop(L);
    }

    UserTag *head = nullptr, **tail = &head;
    int32_t code = 0;
    vm_PushNil(L);
    while (vm_Next(L, walked)) {
        // key at -2, value at -1. The key's type is tested before any conversion: converting a
        // key in place would break the walk.
        int kt = vm_Type(L, -2), vt = vm_Type(L, -1);
        if (kt != VT_STRING) {
            code = ERR_WRONGUSAGE;
            break;
        }
        const char *key = vm_ToString(L, -2);
        size_t keyLen = vm_StringLength(L, -2);
        if (knownKeys && isKnown(key, knownKeys)) {
            vm_Pop(L, 1);
            continue;
        }
        UserTag *tag;
        if (vt == VT_NUMBER)
            tag = newTag(key, keyLen, nullptr, 0, vm_ToNumber(L, -1));
        else if (vt == VT_STRING)
            tag = newTag(key, keyLen, vm_ToString(L, -1), vm_StringLength(L, -1), 0);
        else {
            code = ERR_WRONGUSAGE;
            break;
        }
        if (!tag) {
            code = ERR_MEM;
            break;
        }
        *tail = tag;
        tail = &tag->next;
        vm_Pop(L, 1);
    }
    vm_SetTop(L, top);
    if (code) {
        aux_FreeUserTags(head);
        return code;
    }
    *out = head;
    return 0;
}

void aux_SetUserTagsField(VMState *L, const UserTag *list)
{
    if (!list)
        return;
    vm_PushCString(L, "usertags");
    vm_NewTable(L);
    for (const UserTag *tag = list; tag; tag = tag->next) {
        // Cut by characters: in UTF-8 a cut by bytes could split a character and leave a
        // broken key. Lower-casing in place never makes the text longer.
        const char *end = tag->name + strlen(tag->name);
        const char *cut = end;
        if (chr_GetEncoding() == ENCODING_UTF8) {
            cut = tag->name;
            for (int i = 0; i < AUX_USERTAGNAME_MAX && cut < end; i++)
                cut = chr_Utf8Next(cut, end);
        } else if (end - tag->name > AUX_USERTAGNAME_MAX) {
            cut = tag->name + AUX_USERTAGNAME_MAX;
        }
        std::string name(tag->name, size_t(cut - tag->name));
        chr_StrToLower(name.data());
        vm_PushCString(L, name.c_str());
        if (tag->string)
            vm_PushStringLen(L, tag->string, tag->size);
        else
            vm_PushNumber(L, tag->number);
        vm_SetTable(L, -3);
    }
    vm_SetTable(L, -3);
}

int32_t util_CompareUserTags(const UserTag *a, const UserTag *b)
{
    uint32_t na = 0, nb = 0;
    for (const UserTag *t = a; t; t = t->next)
        na++;
    for (const UserTag *t = b; t; t = t->next)
        nb++;
    if (na != nb)
        return 0;
    // A table can hold names that differ only in case, so a tag is paired with the first unused
    // tag of b that has its name and its value, not with the first one that has its name; each
    // tag of b pairs once, which keeps the answer the same in both directions.
    std::vector<bool> used(nb, false);
    for (const UserTag *x = a; x; x = x->next) {
        uint32_t i = 0;
        const UserTag *y = b;
        for (; y; y = y->next, i++) {
            if (used[i] || chr_StrCaseCmp(x->name, y->name) != 0)
                continue;
            if ((x->string == nullptr) != (y->string == nullptr))
                continue;
            if (x->string ? strcmp(x->string, y->string) == 0 : x->number == y->number)
                break;
        }
        if (!y)
            return 0;
        used[i] = true;
    }
    return 1;
}

UserTag *util_CopyUserTags(const UserTag *list)
{
    UserTag *head = nullptr, **tail = &head;
    for (const UserTag *t = list; t; t = t->next) {
        UserTag *copy = newTag(t->name, strlen(t->name), t->string, t->string ? t->size : 0, t->number);
        if (!copy) {
            aux_FreeUserTags(head);
            return nullptr;
        }
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}
