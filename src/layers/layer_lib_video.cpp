// PlayLayer, PauseLayer, ResumeLayer, StopLayer, SeekLayer and SetLayerVolume: the video of a
// video layer, reached through the layer.
#include "image/bgpic/bgpic.h"
#include "layers/layer_cmd.h"
#include "layers/layer_lib_cmds.h"
#include "video/vid.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// The applet version the video-layer commands came with.
constexpr int32_t kMajor = 6, kMinor = 0;
// The loudest volume; a percentage is of this.
constexpr int32_t kFullVolume = 64;

// The video layer the first argument names (read before the checks), or an error.
int32_t videoLayer(VMState *vm, mvLayer **out)
{
    const int32_t position = layer_GetLayerArg(vm, 1, layer_NamesTarget());
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    mvLayer *layer = layer_GetNthLayer(layer_CurrentLayerTarget(vm), position);
    if (!layer)
        return ERR_LAYERRANGE;
    if (layer->type != OBJ_VIDEO)
        return ERR_BADLAYERTYPE;
    *out = layer;
    return 0;
}

}  // namespace

// PlayLayer(layer)
int layer_CmdPlayLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, kMajor, kMinor);
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_Play(vm, nullptr, layer);
}

// PauseLayer(layer)
int layer_CmdPauseLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, kMajor, kMinor);
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_Pause(nullptr, layer);
}

// ResumeLayer(layer)
int layer_CmdResumeLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, kMajor, kMinor);
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_Resume(nullptr, layer);
}

// StopLayer(layer)
int layer_CmdStopLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 1, 1, kMajor, kMinor);
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_StopVideo(vm, nullptr, 0, layer);
}

// SeekLayer(layer, position)
int layer_CmdSeekLayer(VMState *vm)
{
    vm = aux_CheckArgs(vm, 2, 2, kMajor, kMinor);
    const int32_t position = aux_CheckInteger(vm, 2);
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_Seek(nullptr, position, layer);
}

// SetLayerVolume(layer, volume)
int layer_CmdSetLayerVolume(VMState *vm)
{
    vm = aux_CheckArgs(vm, 2, 2, kMajor, kMinor);
    const int32_t volume = vm_TruncInt32(aux_CheckSizeOrPercent(vm, 2, kFullVolume, 0, nullptr));
    mvLayer *layer = nullptr;
    if (int32_t err = videoLayer(vm, &layer))
        return err;
    return vid_SetVolume(nullptr, volume, layer, -1);
}
