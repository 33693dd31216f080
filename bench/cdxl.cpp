// CDXL beside libavcodec's cdxl decoder: a 100-frame 320 x 256 HAM8 file (8 planes, 64 colours,
// 1000 samples of sound a frame), every picture decoded to RGB words in order (open, every
// packet, close) against libavformat's cdxl demuxer and libavcodec's decoder on one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_libav.h"
#include "formats/video/fmt_cdxl.h"

namespace {

constexpr uint32_t W = 320, H = 256, PLANES = 8, FRAMES = 100, COLOURS = 64, SOUND = 1000;

// Big-endian: 0x1234 is stored as 0x12, 0x34. Bits above the low 16 are dropped.
void put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// The high half goes first, which keeps all four bytes in big-endian order.
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Written once per run; random planes give every kind of hold-and-modify step.
const std::string &file()
{
    // The lambda runs on the first call only; later calls return the same path. The process id in
    // the name keeps two runs at once from writing the same file.
    static const std::string path = [] {
        const std::string p = "/tmp/bench_cdxl_" + std::to_string(getpid()) + ".cdxl";
        // Bytes in a row of one plane, rounded up to a whole 16-bit word: (320 + 15) >> 3 is 41,
        // and the mask clears the low bit to give 40.
        const uint32_t row = ((W + 15) >> 3) & 0x3FFE;
        // 32 header bytes + 128 of palette + 8 * 256 * 40 = 81,920 of planes + 1000 of sound =
        // 83,080. The pushes below must add up to this, since it is written into each frame's
        // header.
        const uint32_t size = 32 + COLOURS * 2 + PLANES * H * row + SOUND;
        // The fixed seed gives the same file contents in every run, so timings can be compared
        // between runs.
        std::mt19937 gen(7);
        std::vector<uint8_t> all;
        for (uint32_t n = 0; n < FRAMES; ++n) {
            std::vector<uint8_t> b;
            b.push_back(1);
            b.push_back(1);  // hold-and-modify
            put32(b, size);
            put32(b, n);
            put32(b, 0);
            put16(b, W);
            put16(b, H);
            b.push_back(0);
            b.push_back(PLANES);
            put16(b, COLOURS * 2);
            put16(b, SOUND);
            put16(b, 11025);
            // The fields above fill 26 bytes; this pads the header with zeros to the 32 that size
            // counts.
            b.resize(32);
            // Each entry is a 12-bit colour in two bytes; entry 0 is kept black.
            for (uint32_t c = 0; c < COLOURS; ++c)
                put16(b, c ? gen() & 0xFFF : 0);
            // Planes and sound are both plain random bytes, so one loop writes them back to back.
            for (uint32_t i = 0; i < PLANES * H * row + SOUND; ++i)
                b.push_back(uint8_t(gen()));
            all.insert(all.end(), b.begin(), b.end());
        }
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(all.data(), 1, all.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

struct Remove {
    ~Remove() { std::remove(file().c_str()); }
} removeAtExit;

void BM_CdxlDecode(benchmark::State &state)
{
    // One picture of 81,920 words, reused for every frame so that no allocation is timed per
    // picture.
    std::vector<uint32_t> pixels(size_t(W) * H);
    for (auto _ : state) {
        MvpVideoFormat format{};
        CdxlReader *r = cdxl_OpenVideo(file().c_str(), &format);
        if (!r) {
            state.SkipWithError("open");
            return;
        }
        int64_t frames = 0;
        MvpVideoPacketInfo info{};
        while (cdxl_NextPacket(r, &info) == 0) {
            // Packets of other streams are not decoded or counted, but they are still read and
            // freed, so the cost of demuxing them is in the figure.
            if (info.stream == 0) {
                uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(pixels.data()), nullptr, nullptr};
                uint32_t pitches[3] = {};
                MvpVideoFrameInfo frame{planes, pitches, 0, 0, 0, 0};
                cdxl_DecodeVideoFrame(r, static_cast<CdxlPacket *>(info.packet), &frame);
                benchmark::DoNotOptimize(pixels.data());
                ++frames;
            }
            cdxl_FreePacket(info.packet);
            // Cleared so that the next call does not start with a pointer to the packet just
            // freed.
            info = {};
        }
        cdxl_CloseVideo(r);
        // A pass that lost pictures would look faster than it is, so a count other than 100 is
        // reported as an error.
        if (frames != FRAMES)
            state.SkipWithError("frames");
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_CdxlDecode)->Unit(benchmark::kMillisecond);

void BM_CdxlDecodeLibav(benchmark::State &state)
{
    for (auto _ : state)
        if (benchlibav::decodeAll(file(), 0, "cdxl") != FRAMES)
            state.SkipWithError("frames");
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_CdxlDecodeLibav)->Unit(benchmark::kMillisecond);

}  // namespace
