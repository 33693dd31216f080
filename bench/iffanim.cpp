// IFF ANIM beside libavcodec's iff decoder: a 300-frame 320 x 256 animation of 8 planes written
// by our writer (method-5 deltas), read in order as pens and as ARGB frames (open, every frame,
// each freed, close) against libavformat's demuxer and libavcodec's decoder on one thread (open,
// every frame decoded, close); and writing the 300 frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_libav.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_iffanim.h"
#include "gfx/gfx_bitmap.h"

namespace {

// Draws 300 frames of pens in memory, has our writer store them as one animation, and times that
// file being read back by our reader and by libav. framePlanes and animationFile do their work
// once, at first use, and the benchmarks call them before their timed loops, so drawing the scenes
// stays out of the figures. The write benchmark uses the same planes and a file of its own. Rates
// count frames.
constexpr uint32_t W = 320, H = 256, FRAMES = 300;

// A scene that moves: smooth fields shifted a little every frame, a band of noise, and a box
// that travels.
std::vector<uint8_t> scene(uint32_t n)
{
    std::vector<uint8_t> pens(size_t(W) * H);
    // Seeding with the frame number makes a frame repeatable on its own, while its noise differs
    // from its neighbours' and gives the deltas something to store.
    std::mt19937 gen(n);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const double v = 120 + 60 * std::sin((x + 2 * n) * 0.021 + y * 0.012) + 40 * std::cos(y * 0.03 - x * 0.01);
            // Rows 160 to 191 (y / 32 == 5) get noise from -4 to 4; the cast to int comes before
            // the subtraction because gen() is unsigned.
            int pen = int(v) + (y / 32 == 5 ? int(gen() % 9) - 4 : 0);
            pens[size_t(y) * W + x] = uint8_t(pen < 0 ? 0 : pen > 255 ? 255 : pen);
        }
    // The modulo keeps the 40 x 30 box inside the picture: left is at most 279 and top at most
    // 225, so the loops end by column 319 and row 255. Frame 100 has left = 300 % 280 = 20 and top
    // = 200 % 226 = 200.
    const uint32_t left = (n * 3) % (W - 40), top = (n * 2) % (H - 30);
    for (uint32_t y = top; y < top + 30; ++y)
        for (uint32_t x = left; x < left + 40; ++x)
            pens[size_t(y) * W + x] = uint8_t(gen());
    return pens;
}

std::vector<uint32_t> palette()
{
    std::vector<uint32_t> p(256);
    for (uint32_t i = 0; i < 256; ++i)
        p[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i / 2);
    return p;
}

const std::vector<EngineBitmap *> &framePlanes()
{
    static const std::vector<EngineBitmap *> planes = [] {
        std::vector<EngineBitmap *> v;
        for (uint32_t n = 0; n < FRAMES; ++n) {
            const std::vector<uint8_t> pens = scene(n);
            EngineBitmap *plane = gfx_AllocPenPlane(W, H, 1);
            uint8_t *p = nullptr;
            int32_t row = 0;
            const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
            // A locked row may be longer than W bytes, so the copy goes row by row, using the step
            // the lock returned.
            for (uint32_t y = 0; y < H; ++y)
                std::memcpy(p + size_t(y) * row, pens.data() + size_t(y) * W, W);
            gfx_UnlockBitmap(t);
            v.push_back(plane);
        }
        return v;
    }();
    return planes;
}

bool writeAnimation(const std::string &path)
{
    IffAnimState *w = nullptr;
    if (fmt_AnimCreateWriter(path.c_str(), nullptr, nullptr, W, H, &w))
        return false;
    const std::vector<uint32_t> pal = palette();
    bool ok = true;
    // The call stands left of && so that frames after a failure still go to the writer, while one
    // failure keeps ok false. The return below closes the writer in the same way, whatever ok
    // holds.
    for (EngineBitmap *plane : framePlanes())
        ok = fmt_AnimWriteFrame(w, plane, 20, pal.data(), 8, -1) == 0 && ok;
    return fmt_AnimCloseWriter(w) == 0 && ok;
}

struct TempFile {
    std::string path;
    ~TempFile() { unlink(path.c_str()); }
};

const std::string &animationFile()
{
    static const TempFile file{[] {
        char path[] = "/tmp/mvbench-iffanim.XXXXXX";
        // mkstemp serves to reserve a unique name; its descriptor is closed at once because the
        // writer opens the path itself.
        close(mkstemp(path));
        writeAnimation(path);
        return std::string(path);
    }()};
    return file.path;
}

void readOurs(benchmark::State &state, int32_t pens)
{
    const std::string &path = animationFile();
    for (auto _ : state) {
        FileHandle *file = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
        int32_t frames = 0;
        IffAnimState *s = fmt_AnimOpenReader(file, 0, pens, 0, nullptr, nullptr, &frames);
        // The count is checked too, because the rate below assumes FRAMES frames in each pass.
        if (!s || frames != int32_t(FRAMES)) {
            state.SkipWithError("the animation does not open");
            return;
        }
        for (int32_t n = 0; n < frames; ++n) {
            uint32_t *pal = nullptr;
            uint8_t *frame = fmt_AnimReadFrame(s, n, &pal, nullptr, nullptr);
            benchmark::DoNotOptimize(frame);
            os_Free(frame);
            os_Free(pal);
        }
        fmt_AnimFree(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}

void BM_IffAnimReadPens(benchmark::State &state)
{
    readOurs(state, 1);
}
BENCHMARK(BM_IffAnimReadPens)->Unit(benchmark::kMillisecond);

void BM_IffAnimReadArgb(benchmark::State &state)
{
    readOurs(state, 0);
}
BENCHMARK(BM_IffAnimReadArgb)->Unit(benchmark::kMillisecond);

// libavcodec's frames are pens with a palette, as the peer of both reads above.
void BM_LibavIffDecode(benchmark::State &state)
{
    const std::string &path = animationFile();
    for (auto _ : state) {
        const int64_t frames = benchlibav::decodeAll(path, 0);
        if (frames < 0) {
            state.SkipWithError("libavformat does not open the animation");
            return;
        }
        if (frames != FRAMES)
            state.SkipWithError("libavcodec decodes another number of frames");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_LibavIffDecode)->Unit(benchmark::kMillisecond);

void BM_IffAnimWrite(benchmark::State &state)
{
    char path[] = "/tmp/mvbench-iffanim-w.XXXXXX";
    close(mkstemp(path));
    // Draws the planes now; otherwise the first timed pass would include that work.
    framePlanes();
    for (auto _ : state)
        if (!writeAnimation(path))
            state.SkipWithError("the writer failed");
    unlink(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_IffAnimWrite)->Unit(benchmark::kMillisecond);

}  // namespace
