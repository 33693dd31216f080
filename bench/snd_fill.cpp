// The adapter's pull of a playing music: snd_FillCallback on a music channel against a plain
// memcpy of the same frames walking through the same two seconds of buffer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "audio/snd_play.h"
#include "audio/snd_stream.h"

namespace {

// Compares two ways of copying blocks of 16-bit stereo frames out of a 384000-byte buffer that
// holds two one-second halves. Both benchmarks fill that buffer with the same byte pattern and
// take the block size in frames from the benchmark argument. The channel and stream are set up by
// hand with just the fields given here, and the rates are in bytes delivered.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBytesPerFrame = 4;

void BM_FillCallbackMusic(benchmark::State &state)
{
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    SoundStream stream{};
    stream.rate = kRate;
    stream.bytesPerFrame = kBytesPerFrame;
    stream.channels = 2;
    stream.bits = 16;
    std::vector<uint8_t> halves(2 * kRate * kBytesPerFrame);
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> out(frames * kBytesPerFrame);
    AudioChannel ch{};
    ch.music = &stream;
    ch.buffer = halves.data();
    // The length of one half in frames, so the buffer must hold twice this many: 2 * 48000 * 4
    // bytes.
    ch.halfFrames = static_cast<int32_t>(kRate);
    ch.state = CHANNEL_MUSIC;
    for (auto _ : state) {
        // No server runs here: both halves stay filled, as a server that keeps up leaves them.
        std::atomic_ref<uint32_t>(ch.halfReady[0]).store(1, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(ch.halfReady[1]).store(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(snd_FillCallback(0, 0, out.data(), frames, &ch));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * kBytesPerFrame);
}

void BM_MemcpyFrames(benchmark::State &state)
{
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> halves(2 * kRate * kBytesPerFrame);
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> out(frames * kBytesPerFrame);
    // Kept across passes, so successive blocks move on through the buffer instead of copying the
    // same frames again.
    uint32_t at = 0;
    for (auto _ : state) {
        uint32_t n = frames;
        uint8_t *dst = out.data();
        while (n) {
            // Stops the copy at the end of the buffer. With 4096-frame blocks, 23 of them bring at
            // to 94208; the next copies 1792 frames, wraps to 0 and copies the other 2304.
            uint32_t run = std::min(n, 2 * kRate - at);
            std::memcpy(dst, halves.data() + static_cast<size_t>(at) * kBytesPerFrame, run * kBytesPerFrame);
            dst += run * kBytesPerFrame;
            at = (at + run) % (2 * kRate);
            n -= run;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * kBytesPerFrame);
}

BENCHMARK(BM_FillCallbackMusic)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK(BM_MemcpyFrames)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);

}  // namespace
