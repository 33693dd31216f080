// The video engine's decode path: a packet through the FFmpeg video plug-in into a picture slot,
// the YUV conversion (and the scaling) included, on a 640 x 480 clip made by ffmpeg; beside it
// ffmpeg's own decode of the same clip into BGRA (`ffmpeg -benchmark ... -pix_fmt bgra -f null -`).
// A playback on Xvfb reports the pictures dropped and the 95th percentile of how late the rest
// were shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_window.h"
#include "display/disp_refresh.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "video/veng.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 250;

const std::string &Clip()
{
    static std::string path = [] {
        char pattern[] = "/tmp/veng_bench_XXXXXX";
        std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
        std::string file = dir + "/clip.mkv";
        std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=10 "
                          "-c:v mpeg4 -g 12 -bf 0 -q:v 3 '" + file + "'";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
        return file;
    }();
    return path;
}

// The plug-in built beside the benchmarks, on the plug-in list as the manager keeps it.
bool LoadPlugin()
{
    static bool loaded = [] {
        uint32_t caps = 0;
        PluginHandle *handle = nullptr;
        if (plug_LoadModule(MV_TEST_PLUGIN_DIR "/video.mvp", &caps, &handle) != 0)
            return false;
        auto *node = static_cast<PluginNode *>(os_Alloc(sizeof(PluginNode), 1));
        node->handle = handle;
        node->capabilities = caps;
        plug_PluginList = node;
        return true;
    }();
    return loaded;
}

VideoEngine *OpenClip()
{
    VideoEngine *e = nullptr;
    if (!LoadPlugin() || veng_Open(Clip().c_str(), "video", nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr,
                                   nullptr, nullptr, nullptr) != 0)
        return nullptr;
    return e;
}

// One picture decoded and stored into a slot of the shown size; the clip rewinds at its end.
void DecodeToSlot(benchmark::State &state, int32_t width, int32_t height, uint32_t smooth)
{
    VideoEngine *e = OpenClip();
    if (!e) {
        state.SkipWithError("no video plug-in");
        return;
    }
    VideoEngineState *s = e->state;
    s->width = width;
    s->height = height;
    s->smooth = smooth;
    veng_AllocSlots(s);
    for (auto _ : state) {
        MvpVideoPacketInfo info;
        int32_t r = vdec_NextPacket(s->decoder, &info);
        if (r == -1) {
            vdec_Rewind(s->decoder);
            r = vdec_NextPacket(s->decoder, &info);
        }
        MvpVideoFrameInfo frame{s->planes, s->pitches, 0, 0, -1.0, -1.0};
        if (r == 0 && info.stream == 0 && vdec_DecodeVideo(s->decoder, info.packet, &frame) == 0)
            veng_StoreFrame(&s->slots[0], s, 1);
        vdec_FreePacket(s->decoder, info.packet);
        benchmark::DoNotOptimize(s->slots[0].pixels[0]);
    }
    state.SetItemsProcessed(state.iterations());
    veng_Close(e);
}

void BM_DecodeToSlot(benchmark::State &state)
{
    DecodeToSlot(state, kW, kH, 0);
}
BENCHMARK(BM_DecodeToSlot)->Unit(benchmark::kMillisecond);

void BM_DecodeToSlotScaled(benchmark::State &state)
{
    DecodeToSlot(state, 800, 600, state.range(0));
}
BENCHMARK(BM_DecodeToSlotScaled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ffmpeg's decode of the whole clip to BGRA, per picture: its own user time as -benchmark
// reports it, one thread like the plug-in.
void BM_FfmpegDecodeBgra(benchmark::State &state)
{
    const std::string cmd = "ffmpeg -nostdin -threads 1 -benchmark -i '" + Clip() +
                            "' -pix_fmt bgra -f null - 2>&1 | sed -n 's/.*utime=\\([0-9.]*\\)s.*/\\1/p'";
    for (auto _ : state) {
        FILE *p = popen(cmd.c_str(), "r");
        double seconds = 0;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("no ffmpeg timing");
        if (p)
            pclose(p);
        state.SetIterationTime(seconds / kFrames);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegDecodeBgra)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Ten seconds played into a 640 x 480 window: the counters are the pictures never shown and the
// 95th percentile of how much later than the median picture's schedule each was handed to the
// display, in milliseconds.
void BM_PlayOnXvfb(benchmark::State &state)
{
    bench::Window window(true);
    VideoEngine *e = OpenClip();
    if (!window.open || !e) {
        state.SkipWithError("no window or no plug-in");
        return;
    }
    double dropped = 0, p95 = 0;
    for (auto _ : state) {
        const ObjectId id{1, nullptr};
        if (veng_Play(nullptr, e, &id, window.display, 0, 0, kW, kH, 64, 0, -1, nullptr) != 0) {
            state.SkipWithError("play failed");
            break;
        }
        std::vector<double> late;
        double lastPts = -1;
        int shown = 0;
        while (!e->state->ended) {
            const double pts = e->state->shownPts;
            // Shown at pts - clockDrift (0 until the first picture).
            const double drift = e->state->clockDrift;
            if (pts != lastPts && drift != 0.0) {
                lastPts = pts;
                shown++;
                late.push_back(-drift * 1000.0);
            }
            disp_ProcessPendingRefresh(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        veng_Stop(e, window.display, 1);
        std::sort(late.begin(), late.end());
        dropped = kFrames - shown;
        // Against the median picture's schedule.
        p95 = late.empty() ? 0 : late[late.size() * 95 / 100] - late[late.size() / 2];
    }
    state.counters["dropped"] = dropped;
    state.counters["late_p95_ms"] = p95;
    veng_Close(e);
}
BENCHMARK(BM_PlayOnXvfb)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
