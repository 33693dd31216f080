// Special positions.
#include "gfx/gfx_position.h"

#include "display/disp.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_types.h"

namespace {

// Translates position values lying in bands around special constants into real coordinates, one
// table per axis. The matching band picks a rule, and the distance from its base shifts the
// result. Values outside the bands come back unchanged, without anchor or region origin.
enum class Rule { Offset, Center, End, Before, After };

struct Band {
    int32_t base;
    Rule rule;
};

constexpr Band kXBands[] = {{CENTER, Rule::Center}, {LEFT, Rule::Offset},    {RIGHT, Rule::End},
                            {LEFTOUT, Rule::Before}, {RIGHTOUT, Rule::After}};
constexpr Band kYBands[] = {{CENTER, Rule::Center}, {TOP, Rule::Offset},    {BOTTOM, Rule::End},
                            {TOPOUT, Rule::Before}, {BOTTOMOUT, Rule::After}};

// Results are computed in 64 bits and pinned to the 32-bit limits instead of wrapping round.
int32_t saturate(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

template <size_t N>
int32_t resolve(const Band (&bands)[N], int32_t value, int32_t size, int32_t container, double anchor, bool xAxis)
{
    const Band *band = nullptr;
    // The loop runs on after a match, so the last matching band would win if two overlapped.
    for (const Band &b : bands)
        if (value >= b.base - GFX_POSITIONOFFSET && value <= b.base + GFX_POSITIONOFFSET)
            band = &b;
    if (!band)
        return value;
    int64_t origin = 0;
    // Container 0 means the current output, or its clip region, whose origin is then added.
    // Without an output it stays 0.
    if (container == 0) {
        if (const RenderTarget *t = disp_GetCurrentOutput()) {
            if (const ClipRegion *r = t->clipRegion) {
                container = xAxis ? r->width : r->height;
                origin = xAxis ? r->x : r->y;
            } else {
                container = xAxis ? t->scaledWidth : t->scaledHeight;
            }
        }
    }
    const int64_t o = int64_t(value) - band->base, c = container, w = size;
    int64_t v = 0;
    switch (band->rule) {
    case Rule::Offset: v = o; break;
    // Container 640, size 100 and offset 10 give 270 + 10 = 280.
    case Rule::Center: v = (c - w) / 2 + o; break;  // C++ division truncates toward zero
    case Rule::End: v = c - w + o; break;
    case Rule::Before: v = -w + o; break;
    case Rule::After: v = c + o; break;
    }
    return saturate(v + origin + gfx_DoubleToInt32(double(size) * anchor));
}

}  // namespace

int32_t gfx_ResolveXPosition(int32_t value, int32_t width, int32_t containerWidth, double anchor)
{
    return resolve(kXBands, value, width, containerWidth, anchor, true);
}

int32_t gfx_ResolveYPosition(int32_t value, int32_t height, int32_t containerHeight, double anchor)
{
    return resolve(kYBands, value, height, containerHeight, anchor, false);
}
