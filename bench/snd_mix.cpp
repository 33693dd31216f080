// MixSample's mixing of four 10 s stereo 44.1 kHz 16-bit sounds into one, beside sox -m of the
// same files (sox run as a program, writing raw frames to /dev/null). The mix alone and the whole
// way from files to a saved WAVE are measured. Items are output frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/snd_sample.h"
#include "audio/snd_stream.h"
#include "audio/snd_writer.h"
#include "core/os/os.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = kRate * 10;

struct Sounds {
    std::string dir;
    std::vector<std::string> files;
    std::vector<SampleData *> samples;
};

Sounds &sounds()
{
    static Sounds s = [] {
        Sounds x;
        char pattern[] = "/tmp/mv_bench_mix_XXXXXX";
        x.dir = mkdtemp(pattern);
        const char *tones[] = {"sine 300 sine 1234", "square 110 sine 440", "sine 220-880 sine 660",
                               "triangle 330 sine 990"};
        for (int i = 0; i < 4; ++i) {
            const std::string f = x.dir + "/s" + std::to_string(i) + ".wav";
            if (std::system(("sox -V0 -n -r 44100 -c 2 -b 16 " + f + " synth 10 " + tones[i] + " gain -3").c_str()))
                std::abort();
            x.files.push_back(f);
        }
        for (const std::string &f : x.files) {
            SampleData *sample = nullptr;
            uint32_t bytes = 0, rate = 0;
            int32_t format = 0;
            if (snd_LoadSampleFile(f.c_str(), "inbuilt", nullptr, nullptr, &sample, &bytes, &rate, &format, nullptr,
                                   nullptr))
                std::abort();
            x.samples.push_back(sample);
        }
        return x;
    }();
    return s;
}

void mixInto(const std::vector<SampleData *> &samples, void *out)
{
    MixSource sources[4];
    for (size_t i = 0; i < 4; ++i)
        sources[i] = MixSource{samples[i], 1.0, 0.0, 0, -1, 1, 1.0, 0};
    snd_MixSources(sources, 4, out, SAMPLEFMT_STEREO16, kFrames);
}

void BM_MixSample(benchmark::State &state)
{
    Sounds &s = sounds();
    for (auto _ : state) {
        void *out = os_Alloc(kFrames * 4, 1);
        mixInto(s.samples, out);
        benchmark::DoNotOptimize(out);
        os_Free(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_MixSample)->Unit(benchmark::kMillisecond);

// Loading the four files, mixing and saving the result as a WAVE: what the script's
// LoadSample, MixSample and SaveSample do, as sox -m does it in one program.
void BM_MixSampleFromFiles(benchmark::State &state)
{
    Sounds &s = sounds();
    const std::string out = s.dir + "/mixed.wav";
    for (auto _ : state) {
        std::vector<SampleData *> loaded;
        for (const std::string &f : s.files) {
            SampleData *sample = nullptr;
            uint32_t bytes = 0, rate = 0;
            int32_t format = 0;
            snd_LoadSampleFile(f.c_str(), "inbuilt", nullptr, nullptr, &sample, &bytes, &rate, &format, nullptr,
                               nullptr);
            loaded.push_back(sample);
        }
        void *frames = os_Alloc(kFrames * 4, 1);
        mixInto(loaded, frames);
        SoundWriter *w = nullptr;
        if (snd_CreateSoundWriter(out.c_str(), nullptr, nullptr, SNDFMT_WAVE, kRate, 2, 16, -1, -1, 0,
                                  SAMPLEFLAGS_NATIVE16, &w) == 0) {
            snd_WriteSound(w, frames, kFrames * 4);
            snd_CloseSoundWriter(w);
        }
        os_Free(frames);
        for (SampleData *d : loaded)
            snd_FreeSampleData(d);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_MixSampleFromFiles)->Unit(benchmark::kMillisecond);

void BM_SoxMix(benchmark::State &state)
{
    Sounds &s = sounds();
    std::string cmd = "sox -V0 -D -m";
    for (const std::string &f : s.files)
        cmd += " -v 1 " + f;
    cmd += " -t raw /dev/null 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()))
            state.SkipWithError("sox failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_SoxMix)->Unit(benchmark::kMillisecond);

}  // namespace
