// The step arithmetic every renderer family shares, and the running state the other subsystems
// read.
#include <cstdint>

#include "fx/fx.h"
#include "layers/layer_model.h"

uint32_t fxBackgroundRunning = 0;

int32_t fx_SpeedToStep(int32_t speed, int32_t extent, int32_t normalDivisor, int32_t fastDivisor,
                       int32_t slowDivisor)
{
    int32_t step = speed;
    switch (speed) {
    case FX_NORMALSPEED:
        step = extent / normalDivisor;
        break;
    case FX_FASTSPEED:
        step = extent / fastDivisor;
        break;
    case FX_SLOWSPEED:
        step = extent / slowDivisor;
        break;
    default:
        break;
    }
    return step > 0 ? step : 1;
}

int32_t fx_StepCount(int32_t extent, int32_t step, uint32_t noExtraStep)
{
    if (extent <= 0)
        return 1;
    // An extent near the 32-bit limit with a step of 1 would pass it by the extra step: the count
    // stops at the largest number of steps a renderer can count.
    int64_t count = int64_t(extent) / step;
    if (extent % step)
        count++;
    if (!noExtraStep)
        count++;
    return count > INT32_MAX ? INT32_MAX : int32_t(count);
}

void fx_UnhideEffectLayer(mvLayer *layer)
{
    if (!layer)
        return;
    layer->hidden = 0;
    layer->selectionPending = 0;
}
