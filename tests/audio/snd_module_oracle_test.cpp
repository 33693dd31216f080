// The module player against two independent ones, libopenmpt and libxmp, both without
// interpolation, over the music of two Debian games (tools/fetch-test-modules.sh) and a few
// generated modules. The player starts one tick later than they do and puts the Amiga's left
// channels on the right, so its output is compared swapped and 960 frames on; its periods run at
// 8287 Hz where theirs take 8363, which moves no envelope by a row.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/snd_module.h"
#include "core/os/os.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kLate = 960;      // the player reads its first row one tick after the start
constexpr uint32_t kWindow = 480;    // 10 ms envelopes
constexpr uint32_t kSpan = 30 * kRate;  // the first 30 s of each song

std::vector<uint8_t> Bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string ModuleDir()
{
    const char *data = std::getenv("MV_TESTDATA");
    return std::string(data ? data : "/var/cache/marivelle-testdata") + "/modules";
}

// The Debian modules, fetched now when the machine set-up has not done it.
std::vector<std::string> GameModules()
{
    if (!std::filesystem::exists(ModuleDir() + "/.complete")) {
        const std::string cmd = std::string("bash ") + MV_SOURCE_DIR + "/tools/fetch-test-modules.sh > /dev/null 2>&1";
        (void)std::system(cmd.c_str());
    }
    std::vector<std::string> out;
    std::error_code ec;
    // Only Protracker's own modules: the games also carry a 15-sample Soundtracker one, which
    // has no "M.K." and which the player does not play.
    for (const auto &e : std::filesystem::directory_iterator(ModuleDir(), ec)) {
        const std::vector<uint8_t> b = Bytes(e.path().string());
        if (e.path().extension() == ".mod" && b.size() > 1084 && std::memcmp(b.data() + 1080, "M.K.", 4) == 0)
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Interleaved left, right: the player's rendering (swapped and moved back by its late start), or
// the oracles', at most `frames` frames; the song's end ends it.
std::vector<int16_t> OurRendering(const std::vector<uint8_t> &bytes, uint32_t frames)
{
    auto *image = static_cast<uint8_t *>(os_Alloc(uint32_t(bytes.size()), 0));
    std::memcpy(image, bytes.data(), bytes.size());
    ModulePlayer *p = snd_ModuleFromImage(image, uint32_t(bytes.size()), MODFLAG_STOPATEND);
    if (!p) {
        os_Free(image);
        return {};
    }
    snd_ModuleReset(p, kRate);
    std::vector<int16_t> pcm(size_t(frames + kLate) * 2);
    const uint32_t got = snd_RenderModule(p, pcm.data(), frames + kLate);
    snd_ModuleFree(p);
    std::vector<int16_t> out;
    for (uint32_t i = kLate; i < got; i++) {
        out.push_back(pcm[size_t(i) * 2 + 1]);
        out.push_back(pcm[size_t(i) * 2]);
    }
    return out;
}

// The player's timed length at 48000 Hz, from its own measurement.
uint32_t OurLength(const std::vector<uint8_t> &bytes)
{
    auto *image = static_cast<uint8_t *>(os_Alloc(uint32_t(bytes.size()), 0));
    std::memcpy(image, bytes.data(), bytes.size());
    ModulePlayer *p = snd_ModuleFromImage(image, uint32_t(bytes.size()), MODFLAG_STOPATEND);
    if (!p) {
        os_Free(image);
        return 0;
    }
    snd_ModuleReset(p, kRate);
    const uint32_t frames = snd_ModuleMeasure(p, 0);
    snd_ModuleFree(p);
    return frames;
}

struct Oracle {
    std::vector<int16_t> pcm;
    double seconds = 0;      // the song's length as the library tells it
    double rowSeconds = 0;   // a row at the speed and tempo the song ends with
};

Oracle OpenMpt(const std::vector<uint8_t> &bytes, uint32_t frames)
{
    Oracle o;
    openmpt_module *m =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    if (!m)
        return o;
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
    openmpt_module_ctl_set_boolean(m, "render.resampler.emulate_amiga", 0);
    // The player's periods run at 8363/8287 of Protracker's clock.
    openmpt_module_ctl_set_floatingpoint(m, "play.pitch_factor", 8363.0 / 8287.0);
    openmpt_module_set_repeat_count(m, 0);
    o.seconds = openmpt_module_get_duration_seconds(m);
    o.pcm.resize(size_t(frames) * 2);
    size_t done = 0;
    while (done < frames) {
        const size_t n = openmpt_module_read_interleaved_stereo(m, int32_t(kRate), std::min<size_t>(4096, frames - done),
                                                                o.pcm.data() + done * 2);
        if (n == 0)
            break;
        done += n;
    }
    o.pcm.resize(done * 2);
    // The speed and tempo where the song ends.
    openmpt_module_set_position_seconds(m, std::max(0.0, o.seconds - 0.05));
    const int32_t speed = openmpt_module_get_current_speed(m), tempo = openmpt_module_get_current_tempo(m);
    o.rowSeconds = tempo > 0 ? speed * 2.5 / tempo : 0;
    openmpt_module_destroy(m);
    return o;
}

Oracle Xmp(const std::vector<uint8_t> &bytes, uint32_t frames)
{
    Oracle o;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())) != 0) {
        xmp_free_context(ctx);
        return o;
    }
    xmp_start_player(ctx, int(kRate), 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
    xmp_frame_info info{};
    xmp_get_frame_info(ctx, &info);
    o.seconds = info.total_time / 1000.0;
    o.pcm.resize(size_t(frames) * 2);
    size_t done = 0;
    while (done < frames) {
        const size_t n = std::min<size_t>(4096, frames - done);
        // Loop 1: the first pass only; the rest of the buffer stays silent at the end.
        if (xmp_play_buffer(ctx, o.pcm.data() + done * 2, int(n * 4), 1) != 0)
            break;
        done += n;
    }
    o.pcm.resize(done * 2);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return o;
}

// RMS per 10 ms of one side.
std::vector<double> Envelope(const std::vector<int16_t> &pcm, int side, size_t frames)
{
    std::vector<double> env;
    for (size_t w = 0; (w + 1) * kWindow <= frames; w++) {
        double sum = 0;
        for (size_t i = w * kWindow; i < (w + 1) * kWindow; i++) {
            const double v = pcm[i * 2 + size_t(side)];
            sum += v * v;
        }
        env.push_back(std::sqrt(sum / kWindow));
    }
    return env;
}

double Correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; i++)
        ma += a[i], mb += b[i];
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; i++) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
}

// The first window of each side whose level rises past a quarter of the side's loudest window
// after a quieter one: where the notes start.
std::vector<size_t> Onsets(const std::vector<double> &env)
{
    double peak = 0;
    for (double v : env)
        peak = std::max(peak, v);
    std::vector<size_t> at;
    for (size_t i = 1; i < env.size(); i++)
        if (env[i] > peak / 4 && env[i] > 2 * env[i - 1] + 1)
            at.push_back(i);
    return at;
}

// The share of the reference's onsets that the other rendering has within a tick (two windows).
double OnsetsMet(const std::vector<double> &reference, const std::vector<double> &other)
{
    const std::vector<size_t> want = Onsets(reference), got = Onsets(other);
    if (want.empty())
        return 1.0;
    size_t met = 0;
    for (size_t t : want) {
        bool near = false;
        for (size_t u : got)
            near = near || (u + 2 >= t && u <= t + 2);
        met += near;
    }
    return double(met) / double(want.size());
}

// The two libraries differ from each other on some songs (each plays a few effects its own way,
// and a nearly silent side correlates by chance), so the player must agree with one of them at
// the bound, or with the closer one at least as well as they agree with each other.
void ExpectLikeTheOracles(const std::string &name, const std::vector<int16_t> &ours, const Oracle &mpt,
                          const Oracle &xmp)
{
    SCOPED_TRACE(name);
    const size_t frames = std::min({ours.size(), mpt.pcm.size(), xmp.pcm.size()}) / 2;
    ASSERT_GT(frames, size_t(kRate)) << "at least a second of music from all three";
    for (int side = 0; side < 2; side++) {
        const std::vector<double> a = Envelope(ours, side, frames), m = Envelope(mpt.pcm, side, frames),
                                  x = Envelope(xmp.pcm, side, frames);
        const double best = std::max(Correlation(a, m), Correlation(a, x)), between = Correlation(m, x);
        EXPECT_GE(best, std::min(0.9, between))
            << "side " << side << ": envelopes against libopenmpt " << Correlation(a, m) << ", libxmp "
            << Correlation(a, x) << ", the two " << between;
        // A few onsets say little: a side with fewer than 20 of them is judged by its envelope.
        if (Onsets(m).size() < 20 || Onsets(x).size() < 20)
            continue;
        const double onsets = std::max(OnsetsMet(m, a), OnsetsMet(x, a));
        const double onsetsBetween = std::min(OnsetsMet(m, x), OnsetsMet(x, m));
        EXPECT_GE(onsets, std::min(0.9, onsetsBetween) - 0.05)
            << "side " << side << ": onsets within a tick of libopenmpt's " << OnsetsMet(m, a) << ", libxmp's "
            << OnsetsMet(x, a) << ", between the two " << onsetsBetween;
    }
}

TEST(ModuleOracle, TheGamesMusicSoundsAsLibopenmptAndLibxmpPlayIt)
{
    const std::vector<std::string> modules = GameModules();
    if (modules.empty())
        GTEST_SKIP() << "no modules in " << ModuleDir() << " (tools/fetch-test-modules.sh could not fetch them)";
    ASSERT_GE(modules.size(), 15u);
    for (const std::string &path : modules) {
        const std::string name = std::filesystem::path(path).filename().string();
        const std::vector<uint8_t> bytes = Bytes(path);
        const std::vector<int16_t> ours = OurRendering(bytes, kSpan);
        ASSERT_FALSE(ours.empty()) << name << " refused";
        ExpectLikeTheOracles(name, ours, OpenMpt(bytes, kSpan), Xmp(bytes, kSpan));
    }
}

// The timed length is the song's: within one row of libopenmpt's, after the late start.
TEST(ModuleOracle, TimedLengthsAgreeWithLibopenmptWithinARow)
{
    const std::vector<std::string> modules = GameModules();
    if (modules.empty())
        GTEST_SKIP() << "no modules in " << ModuleDir() << " (tools/fetch-test-modules.sh could not fetch them)";
    for (const std::string &path : modules) {
        const std::string name = std::filesystem::path(path).filename().string();
        const std::vector<uint8_t> bytes = Bytes(path);
        const Oracle o = OpenMpt(bytes, 0);
        ASSERT_GT(o.seconds, 0) << name;
        const double ours = double(OurLength(bytes)) / kRate;
        EXPECT_NEAR(ours, o.seconds + double(kLate) / kRate, o.rowSeconds + 0.01) << name;
    }
}

}  // namespace
