// LayerExists, LayerGroupExists, GetLayerGroups, GetLayerGroupMembers, SetLayerName, GroupLayer,
// UngroupLayer and GetLayerAtPos: what scripts ask of and give to the names and groups of the
// current picture's layers, and which layer lies under a point.
#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_button.h"
#include "layers/layer_cmd.h"
#include "layers/layer_display.h"
#include "layers/layer_lib_cmds.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Counted without the closing zero: a name of 255 bytes is accepted and one of 256 is refused.
constexpr size_t kMaxName = 255;

// A null target counts as a picture without layers, so loops that start here simply do not run.
mvLayer *first(RenderTarget *t)
{
    return t ? reinterpret_cast<mvLayer *>(util_FirstNode(&t->layers)) : nullptr;
}

mvLayer *next(const mvLayer *layer)
{
    return reinterpret_cast<mvLayer *>(util_NextNode(&layer->node));
}

// A layer's groups lie back to back in one block, each closed by a zero, with an empty string as
// the end: "ab", "cd" is stored as ab0cd00, where 0 is a zero byte. A null pointer means no
// groups. Names compare without regard to case.
bool carries(const mvLayer *layer, const char *group)
{
    for (const char *g = layer->groups; g && *g; g += std::strlen(g) + 1)
        if (chr_StrCaseCmp(g, group) == 0)
            return true;
    return false;
}

// Takes the group out of the layer's list; a list left empty is freed. Whether it was there.
bool dropGroup(mvLayer *layer, const char *group)
{
    char *list = layer->groups;
    for (char *g = list; g && *g; g += std::strlen(g) + 1) {
        if (chr_StrCaseCmp(g, group) != 0)
            continue;
        const size_t len = std::strlen(g) + 1;
        char *rest = g + len;
        // Counts the bytes of the groups after the dropped one, without the list's end mark. With
        // ab, cd and ef stored, dropping cd gives a tail of 3, and the move takes 4 bytes from
        // offset 6 to offset 3, the end mark included.
        size_t tail = 0;
        while (rest[tail])
            tail += std::strlen(rest + tail) + 1;
        // The two ranges can overlap, so memcpy would not do.
        std::memmove(g, rest, tail + 1);
        // Dropping the only group moves just the end mark to the front. The block is then freed,
        // so a layer without groups has a null pointer and not an empty list.
        if (!*list) {
            os_Free(list);
            layer->groups = nullptr;
        }
        return true;
    }
    return false;
}

// The layer positions of the arguments from index on, read before the checks as every layer
// argument is.
std::vector<int32_t> layerArgs(VMState *vm, int32_t from)
{
    std::vector<int32_t> positions;
    for (int32_t i = from; i <= vm_GetTop(vm); ++i)
        positions.push_back(layer_GetLayerArg(vm, i, layer_NamesTarget()));
    return positions;
}

}  // namespace

RenderTarget *layer_NamesTarget()
{
    BGPicNode *b = layer_CurrentBGPic();
    return b ? &b->target : nullptr;
}

// LayerExists(name)
int layer_CmdLayerExists(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, 0, 0);
    const char *name = aux_CheckString(vm, 1, nullptr);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    // The lookup gives a layer position, counted from 1, so 0 means that no layer has the name.
    vm_PushBoolean(vm, layer_FindLayerByName(layer_CurrentLayerTarget(vm), name) != 0);
    return 1;
}

// LayerGroupExists(group)
int layer_CmdLayerGroupExists(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, 0, 0);
    const char *group = aux_CheckString(vm, 1, nullptr);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    bool found = false;
    for (mvLayer *l = first(layer_CurrentLayerTarget(vm)); l && !found; l = next(l))
        found = carries(l, group);
    vm_PushBoolean(vm, found);
    return 1;
}

// GetLayerGroups()
int layer_CmdGetLayerGroups(VMState *vm)
{
    vm = aux_CheckArgs(vm, 0, 0, 0, 0);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    vm_NewTable(vm);
    const int32_t table = vm_GetTop(vm);
    // Holds pointers into the layers' own group lists, which stay valid because nothing in this
    // loop changes a list.
    std::vector<const char *> seen;
    for (mvLayer *l = first(layer_CurrentLayerTarget(vm)); l; l = next(l)) {
        // The query leaves no layer selected for a transition pass.
        l->transition = 0;
        for (const char *g = l->groups; g && *g; g += std::strlen(g) + 1) {
            bool known = false;
            for (const char *s : seen)
                known = known || chr_StrCaseCmp(s, g) == 0;
            if (known)
                continue;
            seen.push_back(g);
            vm_PushCString(vm, g);
            // The table is filled from index 0. If one layer has the group Door and the next has
            // door and Wall, the result is Door at 0 and Wall at 1: the first spelling met is the
            // one returned.
            vm_RawSetIndex(vm, table, int(seen.size() - 1));
        }
    }
    return 1;
}

// GetLayerGroupMembers(group)
int layer_CmdGetLayerGroupMembers(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, 0, 0);
    const char *group = aux_CheckString(vm, 1, nullptr);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    vm_NewTable(vm);
    const int32_t table = vm_GetTop(vm);
    // The two counters differ: members is the table index and starts at 0, position numbers the
    // layers and starts at 1.
    int32_t members = 0, position = 1;
    for (mvLayer *l = first(layer_CurrentLayerTarget(vm)); l; l = next(l), ++position) {
        if (!carries(l, group))
            continue;
        // A named layer is given by name, any other by position. If layer 1, named sky, and the
        // unnamed layer 3 are the members, the table holds "sky" at 0 and the number 3 at 1.
        if (l->name)
            vm_PushCString(vm, l->name);
        else
            vm_PushNumber(vm, position);
        vm_RawSetIndex(vm, table, members++);
    }
    // A command returns either its number of results or an error code, so the table counts as a
    // result only when 1 is returned.
    return members ? 1 : LAYERERR_NOGROUP;
}

// SetLayerName(position, name)
int layer_CmdSetLayerName(VMState *vm)
{
    vm = aux_CheckArgs(vm, 2, 2, 0, 0);
    const int32_t position = layer_GetLayerArg(vm, 1, layer_NamesTarget());
    const char *name = aux_CheckString(vm, 2, nullptr);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    RenderTarget *t = layer_CurrentLayerTarget(vm);
    // Position 0 stands for the topmost layer.
    mvLayer *layer = position > 0 ? layer_GetNthLayer(t, position) : layer_TopLayer(t);
    if (!layer)
        return ERR_LAYERRANGE;
    // An empty name takes the layer's name away, so an unnamed layer has a null pointer here and
    // not an empty string.
    if (!*name) {
        os_Free(layer->name);
        layer->name = nullptr;
        return 0;
    }
    // The new name is checked before the old one goes, so that a refused name leaves the layer
    // named as it was; the layer's own name does not stand in its way.
    if (std::strlen(name) > kMaxName)
        return ERR_NAMETOOLONG;
    // Layer names and group names share one space, which UngroupLayer needs to tell its first
    // argument apart. Only the name test skips the layer itself: sky may become Sky, but a group
    // the layer carries is refused as its name.
    for (mvLayer *l = first(t); l; l = next(l))
        if ((l != layer && l->name && chr_StrCaseCmp(l->name, name) == 0) || carries(l, name))
            return ERR_NAMEUSED;
    // The copy is made before the old name is freed, so running out of memory also leaves the old
    // name in place.
    const size_t n = std::strlen(name);
    auto *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n + 1), 0));
    if (!copy)
        return ERR_MEM;
    std::memcpy(copy, name, n + 1);
    os_Free(layer->name);
    layer->name = copy;
    return 0;
}

// GroupLayer(group, layer, ...)
int layer_CmdGroupLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 2, -1, 0, 0);
    const char *group = aux_CheckString(vm, 1, nullptr);
    const std::vector<int32_t> positions = layerArgs(vm, 2);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    // An empty string marks the end of a group list, so it cannot be stored as a group.
    if (!*group)
        return ERR_WRONGUSAGE;
    RenderTarget *t = layer_CurrentLayerTarget(vm);
    // The counterpart of the test in SetLayerName: together they keep a string from being both a
    // layer's name and a group.
    if (layer_FindLayerByName(t, group))
        return ERR_GROUPNAMEUSED;
    // The layers before a failing argument keep the group.
    for (int32_t position : positions) {
        mvLayer *layer = layer_GetNthLayer(t, position);
        if (!layer)
            return ERR_LAYERRANGE;
        if (int32_t err = layer_AddGroup(layer, group))
            return err;
    }
    return 0;
}

// UngroupLayer([group,] layer, ...)
int layer_CmdUngroupLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, -1, 0, 0);
    const char *group = nullptr;
    // A string that names an existing layer is taken as a layer, not as a group.
    // UngroupLayer("door", 2) takes the group door from layer 2, but if a layer is called door,
    // that layer and layer 2 both lose all their groups. A first argument of another type is read
    // as a layer.
    if (vm_Type(vm, 1) == VT_STRING && !layer_FindLayerByName(layer_NamesTarget(), vm_ToString(vm, 1)))
        group = vm_ToString(vm, 1);
    if (group && vm_GetTop(vm) < 2)
        return ERR_WRONGUSAGE;
    const std::vector<int32_t> positions = layerArgs(vm, group ? 2 : 1);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    RenderTarget *t = layer_CurrentLayerTarget(vm);
    bool carried = false;
    for (int32_t position : positions) {
        mvLayer *layer = layer_GetNthLayer(t, position);
        if (!layer)
            return ERR_LAYERRANGE;
        // Without a group the whole list goes, and a layer that had none is no error.
        if (!group) {
            os_Free(layer->groups);
            layer->groups = nullptr;
        } else if (dropGroup(layer, group)) {
            carried = true;
        }
    }
    // One layer that carried the group is enough for success; the error means that none of those
    // listed did. An invalid position returns earlier, and the layers before it stay changed.
    return group && !carried ? LAYERERR_NOGROUP : 0;
}

// GetLayerAtPos(x, y)
int layer_CmdGetLayerAtPos(VMState *vm)
{
    vm = aux_CheckArgs(vm, 2, 2, 0, 0);
    int32_t x = aux_CheckInteger(vm, 1), y = aux_CheckInteger(vm, 2);
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    const DisplayRecord *d = disp_GetCurrentDisplay();
    // With layer scaling on, the point is converted to the picture's own coordinates before it is
    // compared. At a scaleX of 0.5, x 101 becomes 50.5 and is cut to 50.
    if (d && d->input.layerScale && d->scaledWidth && d->scaledHeight) {
        x = vm_TruncInt32(double(x) * d->input.scaleX);
        y = vm_TruncInt32(double(y) * d->input.scaleY);
    }
    RenderTarget *t = layer_CurrentLayerTarget(vm);
    // The walk starts at the top layer, whose position equals the layer count, and goes down to 1.
    int32_t position = layer_CountLayers(layer_CurrentBGPic());
    // Front to back; a hidden layer answers like any other.
    for (mvLayer *l = layer_TopLayer(t); l; l = layer_LayerBelow(l), --position) {
        LayerScreenRect r;
        layer_GetScreenRect(l, &r);
        // The right and bottom edges lie outside: a layer at x 10 with width 5 covers 10 to 14. A
        // width or height of 0 matches no point.
        if (x >= r.x && y >= r.y && x <= r.x + r.width - 1 && y <= r.y + r.height - 1) {
            vm_PushNumber(vm, position);
            vm_PushCString(vm, layer_GetName(l));
            return 2;
        }
    }
    // A miss also gives two results, so a script can read both values without checking first;
    // position 0 belongs to no layer.
    vm_PushNumber(vm, 0);
    vm_PushCString(vm, "");
    return 2;
}
