// LoadAnim's work on a 200-frame 640 x 480 GIF animation (the stream opened, every frame decoded
// into the anim's bitmaps, the delays kept, the anim freed) against giflib's DGifSlurp followed
// by the composition of each frame onto an ARGB canvas and a copy of it per frame, kept (as an
// anim keeps its frames) until the whole animation is freed.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_gifscene.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "image/anim.h"

namespace {

using gifscene::animationFile;
using gifscene::H;
using gifscene::W;


// The stream and the anim built from it as LoadAnim builds them, minus the argument reading.
void BM_LoadAnimHere(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    for (auto _ : state) {
        AnimStream *s = nullptr;
        int32_t width = 0, height = 0, count = 0;
        if (fmt_OpenAnimStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, &width, &height, &count,
                               nullptr, nullptr, nullptr)) {
            state.SkipWithError("the stream did not open");
            return;
        }
        ObjectId id{1, nullptr};
        AnimSourceDesc d{};
        d.targetId = &id;
        d.sourceKind = ANIMSRC_ANIM;
        d.targetKind = ANIMTARGET_ANIM;
        d.stream = s;
        d.frames = count;
        d.sourceWidth = width;
        d.sourceHeight = height;
        d.transparentColour = -1;
        d.formatName = fmt_GetAnimStreamFormat(s);
        if (anim_CreateAnimFromSource(nullptr, &d) != 0) {
            state.SkipWithError("no anim");
            fmt_ReleaseAnimStream(s);
            return;
        }
        if (d.stream)
            fmt_ReleaseAnimStream(d.stream);
        anim_FreeAll(nullptr);
        frames += uint64_t(count);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadAnimHere)->Unit(benchmark::kMillisecond);

// giflib decodes every image; the frames are then composed as the stream hands them out: each
// drawn over the canvas through its colour table, and a copy of the canvas kept per frame.
void BM_LoadGiflib(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    std::vector<uint32_t> canvas(size_t(W) * H);
    std::vector<uint32_t *> kept;
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib refused the file");
            return;
        }
        gifscene::composeFrames(gif, canvas, [&](uint32_t *frame) {
            benchmark::DoNotOptimize(frame);
            kept.push_back(frame);
        });
        // An anim holds every frame until it is freed; so does the peer.
        for (uint32_t *frame : kept)
            os_Free(frame);
        kept.clear();
        frames += uint64_t(gif->ImageCount);
        DGifCloseFile(gif, &error);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadGiflib)->Unit(benchmark::kMillisecond);

}  // namespace
