// libFuzzer target over the distortion engine: the input picks a method (any number, not only the
// four), a value count, the smooth flag, a small source of some kind and the values themselves,
// some from whole numbers of a sensible size and some as raw doubles (NaN, infinities, huge ones).
// Set-up must either refuse or give a box; the engine runs where the box stays small enough to
// fill quickly, and its outputs must be of the size it reports.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gfx/gfx_bitmap.h"
#include "image/img_distort.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    double value()
    {
        const uint8_t kind = byte();
        if (kind < 200) {
            const int16_t v = int16_t(uint16_t(byte()) << 8 | byte());
            return double(v) / double(1 + kind % 16);
        }
        double d = 0;
        uint8_t raw[8] = {};
        for (uint8_t &b : raw)
            b = byte();
        memcpy(&d, raw, 8);
        return d;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    static const int32_t methods[] = {DISTORT_PERSPECTIVE, DISTORT_ARC, DISTORT_POLAR, DISTORT_BARREL};
    const uint8_t m = r.byte();
    const int32_t method = m < 240 ? methods[m % 4] : int32_t(m);
    const int32_t count = r.byte() % 20;
    const uint8_t flags = r.byte();
    const int32_t w = 1 + r.byte() % 24, h = 1 + r.byte() % 24;
    std::vector<double> values(size_t(count) + 1);
    for (int32_t i = 0; i < count; i++)
        values[size_t(i)] = r.value();

    DistortImageDesc source{w, h, nullptr, 0}, output{};
    DistortContext ctx{};
    ctx.method = method;
    ctx.count = uint32_t(count);
    ctx.values = values.data();
    ctx.source = &source;
    ctx.output = &output;
    img_DistortSetup(&ctx);
    if (ctx.error || ctx.outWidth < 1 || ctx.outHeight < 1 || int64_t(ctx.outWidth) * ctx.outHeight > 40000)
        return 0;

    EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    const bool palette = flags & 4;
    if (!palette) {
        px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        if (flags & 1)
            mask = gfx_AllocMask(px, w, h, 1, nullptr, 0);
        if (flags & 2)
            alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
    } else {
        pens = gfx_AllocPenPlane(w, h, 1);
    }
    EngineBitmap *op = nullptr, *om = nullptr, *oa = nullptr, *opens = nullptr;
    int32_t ow = 0, oh = 0;
    const int32_t rc = img_DistortImage(px, mask, alpha, pens, w, h, method, count, values.data(), flags & 8,
                                        palette ? (flags >> 4) : -1, &op, &om, &oa, &opens, &ow, &oh);
    if (rc == 0) {
        Check(ow == ctx.outWidth && oh == ctx.outHeight);
        Check(palette ? (opens && !op) : op != nullptr);
        if (op)
            Check(int32_t(gfx_GetBitmapAttr(op, BMATTR_WIDTH)) == ow);
    } else {
        Check(!op && !om && !oa && !opens);
    }
    gfx_FreeBitmapSet(&op, &om, &oa, &opens, nullptr);
    gfx_FreeBitmapSet(&px, &mask, &alpha, &pens, nullptr);
    return 0;
}
