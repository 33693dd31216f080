// LoadBrush of a 4000 x 3000 picture, whole and with a rectangle cut out, beside the bare loading
// pipeline (img_LoadImage and the bitmaps of its words): the difference is what the brush adds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"
#include "image/img.h"

namespace {

struct Pictures {
    std::string dir, png, jpeg;
    Pictures()
    {
        char pattern[] = "/tmp/mvbrush.XXXXXX";
        dir = mkdtemp(pattern);
        png = dir + "/p.png";
        jpeg = dir + "/p.jpg";
        const std::string make = "convert -seed 11 -size 4000x3000 plasma: -depth 8 -type TrueColor";
        if (std::system((make + " PNG24:" + png + " && convert " + png + " -quality 90 " + jpeg).c_str()) != 0)
            dir.clear();
    }
    ~Pictures()
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
};

const Pictures &pictures()
{
    static Pictures p;
    return p;
}

const std::string &file(int64_t jpeg)
{
    return jpeg ? pictures().jpeg : pictures().png;
}

void BM_Pipeline(benchmark::State &state)
{
    const std::string &name = file(state.range(0));
    for (auto _ : state) {
        ImageHandle *h = nullptr;
        int32_t w = 0, hh = 0, ppr = 0;
        if (img_LoadImage(name.c_str(), nullptr, &h, &w, &hh, &ppr, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
        EngineBitmap *pixels = nullptr, *mask = nullptr;
        img_CreateBitmaps(h, -1, w, hh, ppr, 0, &pixels, &mask, nullptr);
        img_Release(h);
        gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
    }
}

// range(1): 0 the whole picture, 1 a rectangle 1 pixel in from the left, 3000 wide.
void BM_LoadBrush(benchmark::State &state)
{
    const std::string &name = file(state.range(0));
    BrushLoadOptions o;
    brush_InitLoadOptions(&o);
    if (state.range(1)) {
        o.x = 1;
        o.width = 3000;
    }
    for (auto _ : state) {
        ObjectId id{1, nullptr};
        if (brush_LoadBrush(nullptr, &id, name.c_str(), &o)) {
            state.SkipWithError("load failed");
            break;
        }
        brush_FreeAll(nullptr);
    }
}

}  // namespace

BENCHMARK(BM_Pipeline)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBrush)->ArgNames({"jpeg", "cut"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
