// Layer names and groups. Names and group names share one name space on the current picture,
// compared without regard to case in the current encoding, and every change is all or nothing.
#include <cstring>

#include "core/os/os.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_model.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Stores a layer's name as one allocated string and its groups as a packed run of terminated names
// closed by an empty one. Checks walk the layers of the current picture and find no clash when
// there is none. Setters fill a new block before freeing the old, so a failed allocation leaves
// the layer unchanged.
constexpr size_t kMaxName = 255;

mvLayer *first(BGPicNode *b)
{
    return b ? reinterpret_cast<mvLayer *>(util_FirstNode(&b->target.layers)) : nullptr;
}

mvLayer *next(const mvLayer *layer)
{
    return reinterpret_cast<mvLayer *>(util_NextNode(&layer->node));
}

bool inList(const char *list, const char *name)
{
    for (const char *g = list; g && *g; g += std::strlen(g) + 1)
        if (chr_StrCaseCmp(g, name) == 0)
            return true;
    return false;
}

// The bytes of a list up to and without its closing empty name.
size_t listBody(const char *list)
{
    size_t n = 0;
    // Each pass skips one name and its terminator: "ab" and "c" give 3, then 5. A null list gives
    // 0.
    while (list && list[n])
        n += std::strlen(list + n) + 1;
    return n;
}

}  // namespace

int32_t layer_CheckName(const char *name)
{
    // The limit counts bytes, so multi-byte characters use it up faster.
    if (std::strlen(name) > kMaxName)
        return ERR_NAMETOOLONG;
    // The layer being named is not skipped, so its own present name also counts as used.
    for (mvLayer *l = first(layer_CurrentBGPic()); l; l = next(l))
        if ((l->name && chr_StrCaseCmp(l->name, name) == 0) || inList(l->groups, name))
            return ERR_NAMEUSED;
    return 0;
}

int32_t layer_SetName(mvLayer *layer, const char *name)
{
    if (int32_t err = layer_CheckName(name))
        return err;
    const size_t n = std::strlen(name);
    auto *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n + 1), 0));
    if (!copy)
        return ERR_MEM;
    std::memcpy(copy, name, n + 1);
    os_Free(layer->name);
    layer->name = copy;
    return 0;
}

int32_t layer_AddGroup(mvLayer *layer, const char *group)
{
    // Only layer names clash here; other layers may already carry the group, which is how they
    // share it.
    for (mvLayer *l = first(layer_CurrentBGPic()); l; l = next(l))
        if (l->name && chr_StrCaseCmp(l->name, group) == 0)
            return ERR_GROUPNAMEUSED;
    if (inList(layer->groups, group))
        return 0;
    const size_t body = listBody(layer->groups);
    const size_t add = std::strlen(group) + 1;
    auto *block = static_cast<char *>(os_Alloc(static_cast<uint32_t>(body + add + 1), 0));
    if (!block)
        return ERR_MEM;
    if (body)
        std::memcpy(block, layer->groups, body);
    std::memcpy(block + body, group, add);
    block[body + add] = '\0';
    os_Free(layer->groups);
    layer->groups = block;
    return 0;
}

void layer_PushGroups(VMState *vm, const char *groups)
{
    // The table to fill must be on top at entry; its index is taken before pushing moves the top.
    const int32_t t = vm_GetTop(vm);
    int32_t i = 0;
    for (const char *g = groups; g && *g; g += std::strlen(g) + 1) {
        vm_PushCString(vm, g);
        vm_RawSetIndex(vm, t, i++);
    }
}

char *layer_CopyNameList(const char *groups)
{
    // A null list still yields a one-byte empty list, so a null result means only that allocation
    // failed.
    const size_t n = listBody(groups) + 1;
    auto *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n), 0));
    if (!copy)
        return nullptr;
    if (n > 1)
        std::memcpy(copy, groups, n - 1);
    copy[n - 1] = '\0';
    return copy;
}
