// The mixer's block conversion beside the plainest loops that do the same work: a stream write of
// S16 stereo at volume 32 and pan 64 against one multiply per sample into the same scratch buffer
// followed by the same write, and the pass-through (full volume, centre pan) against memcpy into
// the stream. The stream is a stand-in writer that copies the frames into a device ring, as a
// PCM's write does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/snd_alsa.h"

namespace {

constexpr uint32_t kFrames = 4800;  // 100 ms at 48000 Hz, one buffer of the mixer's streams

std::vector<uint8_t> g_ring(SND_SCRATCH_BYTES);

snd_pcm_sframes_t copyWrite(snd_pcm_t *, const void *buffer, snd_pcm_uframes_t frames)
{
    std::memcpy(g_ring.data(), buffer, frames * 4);
    benchmark::ClobberMemory();
    return static_cast<snd_pcm_sframes_t>(frames);
}

std::vector<int16_t> Source()
{
    std::vector<int16_t> s(kFrames * 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(std::sin(i * 0.01) * 30000));
    return s;
}

void BM_WriteChannelBlock_S16Stereo_Vol32Pan64(benchmark::State &state)
{
    snd_Alsa()->pcm_writei = copyWrite;
    std::vector<int16_t> src = Source();
    std::vector<uint8_t> scratch(SND_SCRATCH_BYTES);
    for (auto _ : state)
        benchmark::DoNotOptimize(snd_WriteChannelBlock(nullptr, src.data(), kFrames, 32, 64, 0, SAMPLEFMT_STEREO16,
                                                       SAMPLEFLAGS_NATIVE16, scratch.data()));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WriteChannelBlock_S16Stereo_Vol32Pan64);

// The same gains, the same truncation, no byte-order or format dispatch.
void BM_PlainLoop_S16Stereo_Vol32Pan64(benchmark::State &state)
{
    std::vector<int16_t> src = Source();
    std::vector<int16_t> scratch(SND_SCRATCH_BYTES / 2);
    float gain = 32 / 64.0f;
    float left = static_cast<float>(gain * std::cos(64 * M_PI / 512)), right = static_cast<float>(gain * std::sin(64 * M_PI / 512));
    for (auto _ : state) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            scratch[2 * i] = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(src[2 * i]) * left));
            scratch[2 * i + 1] = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(src[2 * i + 1]) * right));
        }
        benchmark::DoNotOptimize(copyWrite(nullptr, scratch.data(), kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainLoop_S16Stereo_Vol32Pan64);

void BM_WriteChannelBlock_PassThrough(benchmark::State &state)
{
    snd_Alsa()->pcm_writei = copyWrite;
    std::vector<int16_t> src = Source();
    std::vector<uint8_t> scratch(SND_SCRATCH_BYTES);
    for (auto _ : state)
        benchmark::DoNotOptimize(snd_WriteChannelBlock(nullptr, src.data(), kFrames, 64, 128, 0, SAMPLEFMT_STEREO16,
                                                       SAMPLEFLAGS_NATIVE16, scratch.data()));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WriteChannelBlock_PassThrough);

void BM_Memcpy(benchmark::State &state)
{
    std::vector<int16_t> src = Source();
    for (auto _ : state) {
        std::memcpy(g_ring.data(), src.data(), kFrames * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Memcpy);

}  // namespace
