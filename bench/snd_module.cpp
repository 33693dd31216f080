// The module player: rendering a synthetic module (four channels busy with slides, vibrato and
// arpeggios) against the timed measurement and a seek over the same span, which render at a tenth
// of the rate without output and should cost about a tenth of playing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/snd_module.h"
#include "core/os/os.h"

namespace {

std::vector<uint8_t> g_image;

const std::vector<uint8_t> &Image()
{
    if (g_image.empty()) {
        const std::string path = "/tmp/bench_snd_module.mod";
        std::string cmd = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/audio/mod_gen.py " + path +
                          " --orders 0,0,0,0,0,0,0,0";
        for (int row = 0; row < 64; row += 4)
            for (int ch = 0; ch < 4; ++ch) {
                const char *fx[4] = {"0:47", "4:46", "3:08", "A:01"};
                cmd += " 0:" + std::to_string(row) + ":" + std::to_string(ch) + ":" +
                       std::to_string(428 - ch * 40) + ":1:" + fx[ch];
            }
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream f(path, std::ios::binary);
            g_image.assign(std::istreambuf_iterator<char>(f), {});
        }
    }
    return g_image;
}

ModulePlayer *Make(uint32_t flags)
{
    const std::vector<uint8_t> &b = Image();
    auto *image = static_cast<uint8_t *>(os_Alloc(uint32_t(b.size()), 0));
    std::memcpy(image, b.data(), b.size());
    ModulePlayer *p = snd_ModuleFromImage(image, uint32_t(b.size()), flags);
    if (!p)
        os_Free(image);
    return p;
}

// Ten seconds at 48000 Hz.
void BM_Render10s(benchmark::State &state)
{
    ModulePlayer *p = Make(MODFLAG_FILTERALLOWED);
    std::vector<int16_t> out(48000 * 2);
    for (auto _ : state) {
        snd_ModuleReset(p, 48000);
        for (int i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(snd_RenderModule(p, out.data(), 48000));
    }
    snd_ModuleFree(p);
}
BENCHMARK(BM_Render10s)->Unit(benchmark::kMillisecond);

// The timed length, capped at the same ten seconds.
void BM_Measure10s(benchmark::State &state)
{
    ModulePlayer *p = Make(MODFLAG_FILTERALLOWED | MODFLAG_STOPATEND);
    for (auto _ : state)
        benchmark::DoNotOptimize(snd_ModuleMeasure(p, 48000));
    snd_ModuleFree(p);
}
BENCHMARK(BM_Measure10s)->Unit(benchmark::kMillisecond);

void BM_Seek10s(benchmark::State &state)
{
    ModulePlayer *p = Make(MODFLAG_FILTERALLOWED | MODFLAG_STOPATEND);
    for (auto _ : state)
        snd_ModuleSeek(p, 480000);
    snd_ModuleFree(p);
}
BENCHMARK(BM_Seek10s)->Unit(benchmark::kMillisecond);

}  // namespace
