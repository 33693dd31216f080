// The module player over synthetic modules from tests/audio/mod_gen.py: one note and one effect
// each, rendered at 48000 Hz and measured per tick (pitch by zero crossings, volume by RMS,
// onsets), the timed length and seeking, refusals, and untimed modules on both back ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/snd_module.h"
#include "audio/snd_play.h"
#include "audio/snd_stream.h"
#include "core/os/os.h"
#include "snd_fixture.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kTick = 960;       // frames of a tick at tempo 125, 48000 Hz
constexpr uint32_t kRow = 6 * kTick;  // at speed 6
constexpr uint32_t kFirst = 960;      // the first row is read one tick after the start

std::string Dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/mv_module_XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// A module from the generator; args as mod_gen.py takes them.
std::string Gen(const std::string &name, const std::string &args)
{
    const std::string path = Dir() + "/" + name + ".mod";
    const std::string cmd =
        std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/audio/mod_gen.py '" + path + "' " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

std::vector<uint8_t> Bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Player {
    ModulePlayer *p = nullptr;
    explicit Player(const std::string &path, uint32_t flags = 0)
    {
        std::vector<uint8_t> b = Bytes(path);
        auto *image = static_cast<uint8_t *>(os_Alloc(uint32_t(b.size()), 0));
        std::memcpy(image, b.data(), b.size());
        p = snd_ModuleFromImage(image, uint32_t(b.size()), flags);
        if (!p)
            os_Free(image);
        else
            snd_ModuleReset(p, 48000);
    }
    ~Player() { snd_ModuleFree(p); }
    // Interleaved left, right.
    std::vector<int16_t> Render(uint32_t frames, uint32_t *got = nullptr)
    {
        std::vector<int16_t> out(size_t(frames) * 2);
        const uint32_t n = snd_RenderModule(p, out.data(), frames);
        out.resize(size_t(n) * 2);
        if (got)
            *got = n;
        return out;
    }
};

// One side of a stretch of frames.
std::vector<double> Side(const std::vector<int16_t> &pcm, int side, uint32_t from, uint32_t frames)
{
    std::vector<double> v;
    for (uint32_t i = from; i < from + frames && size_t(i) * 2 + 1 < pcm.size(); ++i)
        v.push_back(pcm[size_t(i) * 2 + side]);
    return v;
}

// Frequency by rising zero crossings, linearly placed.
double Frequency(const std::vector<double> &v)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0) {
            const double at = double(i - 1) + -v[i - 1] / (v[i] - v[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++count;
        }
    return count >= 2 ? (count - 1) * 48000.0 / (last - first) : 0;
}

double Rms(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x * x;
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

// What a period sounds at: the step the rules give, over the generator's 32-byte cycle.
double PeriodFrequency(int32_t period)
{
    return double(snd_ModuleStep(period, 96000)) * 96000.0 / 16384.0 / 32.0;
}

// Frames where sound starts after at least gap frames of silence on a side.
std::vector<uint32_t> Onsets(const std::vector<int16_t> &pcm, int side, uint32_t gap = 200)
{
    std::vector<uint32_t> at;
    uint32_t quiet = gap;
    for (uint32_t i = 0; size_t(i) * 2 + 1 < pcm.size(); ++i) {
        if (pcm[size_t(i) * 2 + side] != 0) {
            if (quiet >= gap)
                at.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return at;
}

// A one-shot square sample of 64 bytes: 367 frames of sound at period 428.
const char *kShot = "--sample 1:64:0:2:64:0:square";

TEST(ModulePlayer, TheFirstRowSoundsOneTickLateOnTheRightForChannelZero)
{
    for (int channel : {0, 1, 2, 3}) {
        Player m(Gen("first" + std::to_string(channel),
                     std::string(kShot) + " 0:0:" + std::to_string(channel) + ":428:1:0:00"));
        ASSERT_NE(m.p, nullptr);
        std::vector<int16_t> pcm = m.Render(4000);
        // Channels 1 and 2 sound on the left, 0 and 3 on the right.
        const int side = (channel == 1 || channel == 2) ? 0 : 1;
        EXPECT_EQ(Onsets(pcm, side), std::vector<uint32_t>{kFirst}) << channel;
        EXPECT_EQ(Onsets(pcm, 1 - side), std::vector<uint32_t>{}) << channel;
    }
}

struct PitchCase {
    const char *name;
    const char *notes;
    std::vector<int32_t> periods;  // per tick of row 0; 0: not checked
};

TEST(ModulePlayer, ThePitchPerTickFollowsTheEffects)
{
    const std::vector<PitchCase> cases = {
        {"plain", "0:0:0:428:1:0:00", {428, 428, 428, 428, 428, 428}},
        // Slides start on the second tick.
        {"up", "0:0:0:428:1:1:10", {428, 412, 396, 380, 364, 348}},
        {"down", "0:0:0:428:1:2:08", {428, 436, 444, 452, 460, 468}},
        // The counter counts down from 5: 5 is skipped, then 4 (x), 3 (none), 2 (y), 1 (x), 0.
        {"arpeggio", "0:0:0:428:1:0:47", {428, 339, 428, 285, 339, 428}},
        {"fineup", "0:0:0:428:1:E:14", {424, 424, 424, 424, 424, 424}},
        {"finedown", "0:0:0:428:1:E:25", {433, 433, 433, 433, 433, 433}},
        // Finetune 7 of the note 428: 407.
        {"finetune", "0:0:0:428:1:E:57", {407, 407, 407, 407, 407, 407}},
        {"clamped", "0:0:0:120:1:1:05", {120, 115, 113, 113, 113, 113}},
    };
    for (const PitchCase &c : cases) {
        Player m(Gen(std::string("pitch_") + c.name, c.notes));
        ASSERT_NE(m.p, nullptr) << c.name;
        std::vector<int16_t> pcm = m.Render(kFirst + kRow);
        for (size_t t = 0; t < c.periods.size(); ++t) {
            const double f = Frequency(Side(pcm, 1, kFirst + uint32_t(t) * kTick, kTick));
            const double want = PeriodFrequency(c.periods[t]);
            EXPECT_NEAR(f, want, want * 0.01) << c.name << " tick " << t;
        }
    }
}

TEST(ModulePlayer, ToneSlidesAndVibratoStayInsideTheirBounds)
{
    // Row 1 slides from 428 towards 214 by 32 a tick, from its second tick on.
    Player tone(Gen("tone", "0:0:0:428:1:0:00 0:1:0:214:1:3:20"));
    std::vector<int16_t> pcm = tone.Render(kFirst + 2 * kRow);
    for (uint32_t t = 1; t < 6; ++t) {
        const double f = Frequency(Side(pcm, 1, kFirst + kRow + t * kTick, kTick));
        const double want = PeriodFrequency(428 - 32 * int32_t(t));
        EXPECT_NEAR(f, want, want * 0.01) << "tick " << t;
    }
    // Vibrato of depth 8: period + (sine x 8) / 128 stays within 428 +- 15.
    Player vib(Gen("vibrato", "0:0:0:428:1:4:88 0:1:0:0:0:4:00 0:2:0:0:0:4:00"));
    pcm = vib.Render(kFirst + 3 * kRow);
    double lo = 1e9, hi = 0;
    for (uint32_t t = 1; t < 18; ++t) {
        const double f = Frequency(Side(pcm, 1, kFirst + t * kTick, kTick));
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    EXPECT_GT(hi, PeriodFrequency(428) * 1.01);
    EXPECT_LT(lo, PeriodFrequency(428) * 0.99);
    EXPECT_LE(hi, PeriodFrequency(413) * 1.01);
    EXPECT_GE(lo, PeriodFrequency(443) * 0.99);
}

struct VolumeCase {
    const char *name;
    const char *notes;
    std::vector<int32_t> volumes;  // per tick of row 0
};

TEST(ModulePlayer, TheVolumePerTickFollowsTheEffects)
{
    const std::vector<VolumeCase> cases = {
        // Sample volume 64 plays at 63.
        {"full", "0:0:0:428:1:0:00", {63, 63, 63, 63, 63, 63}},
        {"set", "0:0:0:428:1:C:20", {32, 32, 32, 32, 32, 32}},
        {"slideup", "0:0:0:428:1:C:10 0:1:0:0:0:A:40", {}},
        {"slidedown", "0:0:0:428:1:A:08", {55, 47, 39, 31, 23, 15}},
        {"finedown", "0:0:0:428:1:E:B9", {54, 54, 54, 54, 54, 54}},
        // The note-cut counter reaches 0 on the third tick.
        {"cut", "0:0:0:428:1:E:C3", {63, 63, 0, 0, 0, 0}},
    };
    Player ref(Gen("vol_ref", "0:0:0:428:1:0:00"));
    std::vector<int16_t> refPcm = ref.Render(kFirst + 2 * kRow);
    // Each tick against the same tick at volume 63: the same stretch of the wave.
    for (const VolumeCase &c : cases) {
        Player m(Gen(std::string("vol_") + c.name, c.notes));
        std::vector<int16_t> pcm = m.Render(kFirst + 2 * kRow);
        std::vector<int32_t> volumes = c.volumes;
        if (volumes.empty())  // slideup: row 1 from 16 by 4 a tick
            volumes = {16, 16, 16, 16, 16, 16, 20, 24, 28, 32, 36, 40};
        for (size_t t = 0; t < volumes.size(); ++t) {
            const uint32_t at = kFirst + uint32_t(t) * kTick;
            const double v = Rms(Side(pcm, 1, at, kTick)) / Rms(Side(refPcm, 1, at, kTick)) * 63.0;
            EXPECT_NEAR(v, volumes[t], 0.6) << c.name << " tick " << t;
        }
    }
    // 64 and 63 give the same frames.
    Player c63(Gen("vol_63", "0:0:0:428:1:C:3F"));
    EXPECT_EQ(c63.Render(kFirst + 2 * kRow), refPcm);
}

TEST(ModulePlayer, RetriggersDelaysAndLoopsStartTheNoteAgain)
{
    struct Case {
        const char *name;
        const char *notes;
        std::vector<uint32_t> onsets;
    };
    const std::vector<Case> cases = {
        // Every 2 ticks: the counter reaches 0 on the second tick of each pair.
        {"retrig2", "0:0:0:428:1:E:92", {kFirst, kFirst + kTick, kFirst + 3 * kTick, kFirst + 5 * kTick}},
        // No interval: the note starts once.
        {"retrig0", "0:0:0:428:1:E:90", {kFirst}},
        {"delay3", "0:0:0:428:1:E:D3", {kFirst + 2 * kTick}},
        // Rows 0 to 2 three times.
        {"loop", "0:0:0:428:1:E:60 0:2:1:0:0:E:62", {kFirst, kFirst + 3 * kRow, kFirst + 6 * kRow}},
        // Sample offset 1 x 256 past the sample's 64 bytes: silence.
        {"offset", "0:0:0:428:1:9:01", {}},
    };
    for (const Case &c : cases) {
        Player m(Gen(std::string("onset_") + c.name, std::string(kShot) + " " + c.notes));
        std::vector<int16_t> pcm = m.Render(kFirst + 10 * kRow);
        EXPECT_EQ(Onsets(pcm, 1), c.onsets) << c.name;
    }
}

// The positions and rows read in order, row by row.
std::vector<std::pair<int, int>> RowOrder(Player &m, int rows)
{
    std::vector<std::pair<int, int>> order;
    m.Render(kFirst - 1);
    for (int i = 0; i < rows; ++i) {
        // The row about to be read.
        order.emplace_back(m.p->position, m.p->row);
        m.Render(kRow);
    }
    return order;
}

TEST(ModulePlayer, JumpsAndBreaksChooseTheNextRow)
{
    struct Case {
        const char *name;
        const char *args;
        std::vector<std::pair<int, int>> rows;
    };
    const std::vector<Case> cases = {
        {"break", "--orders 0,1,2 0:0:0:428:1:D:12", {{0, 0}, {1, 12}, {1, 13}}},
        {"breakhigh", "--orders 0,1,2 0:0:0:428:1:D:70", {{0, 0}, {1, 0}, {1, 1}}},
        {"jump", "--orders 0,1,2 0:1:0:428:1:B:02", {{0, 0}, {0, 1}, {2, 0}, {2, 1}}},
        {"jumpbreak", "--orders 0,1,2 0:0:0:428:1:B:02 0:0:1:0:0:D:05", {{0, 0}, {2, 5}, {2, 6}}},
        // A position past the song's length is its end: back to 0.
        {"jumppast", "--orders 0,1,2 0:0:0:428:1:B:FF", {{0, 0}, {0, 0}, {0, 0}}},
        {"backwards", "--orders 0,1 1:0:0:428:1:B:00", {{0, 0}, {0, 1}}},
    };
    for (const Case &c : cases) {
        Player m(Gen(std::string("order_") + c.name, c.args));
        std::vector<std::pair<int, int>> rows = RowOrder(m, int(c.rows.size()));
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(ModulePlayer, F00MarksTheEndAndAnUntimedModuleGoesOn)
{
    const std::string path = Gen("f00", "0:0:0:428:1:F:00");
    Player untimed(path, 0);
    uint32_t got = 0;
    untimed.Render(kFirst + 3 * kRow, &got);
    EXPECT_EQ(got, kFirst + 3 * kRow);
    EXPECT_TRUE(untimed.p->flags & MODFLAG_ENDED);
    EXPECT_EQ(untimed.p->endCount, 0u);
    // Timed, it ends at the next row.
    Player timed(path, MODFLAG_STOPATEND | MODFLAG_FILTERALLOWED);
    timed.Render(kFirst + 3 * kRow, &got);
    EXPECT_EQ(got, kFirst + kRow);
}

SoundStream *OpenTimed(const std::string &path)
{
    snd_InstallModuleLoader();
    SoundStream *s = nullptr;
    EXPECT_EQ(snd_OpenSoundStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 1, 1, &s, nullptr), 0);
    return s;
}

TEST(ModuleStream, TheTimedLengthIsTheSongUpToTheRowAfterItsEnd)
{
    struct Case {
        const char *name;
        const char *args;
        uint32_t frames;
    };
    const std::vector<Case> cases = {
        {"onepattern", "0:0:0:428:1:0:00", kFirst + 64 * kRow},
        {"twice", "--orders 0,0 0:0:0:428:1:0:00", kFirst + 128 * kRow},
        // A jump back at row 4 ends the song at row 5.
        {"jumpback", "--orders 0,1 0:4:0:428:1:B:00", kFirst + 5 * kRow},
        // Speed 3 from row 0.
        {"speed3", "0:0:0:428:1:F:03", kFirst + 64 * kRow / 2},
        // Tempo 150 from row 0: ticks of 800 frames.
        {"tempo150", "0:0:0:428:1:F:96", kFirst + 64 * 6 * 800},
    };
    for (const Case &c : cases) {
        SoundStream *s = OpenTimed(Gen(std::string("len_") + c.name, c.args));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->totalFrames, c.frames) << c.name;
        EXPECT_EQ(s->lengthFrames, int64_t(c.frames)) << c.name;
        EXPECT_EQ(s->seekable, 1u);
        EXPECT_EQ(s->rate, 48000u);
        EXPECT_EQ(s->flags, SAMPLEFLAGS_NATIVE16);
        // Played out, it gives as many frames.
        std::vector<int16_t> buf(size_t(c.frames + 4800) * 2);
        uint32_t end = 0;
        EXPECT_EQ(snd_ReadStream(s, buf.data(), c.frames + 4800, &end), c.frames) << c.name;
        EXPECT_EQ(end, 1u);
        snd_CloseStream(s);
    }
}

TEST(ModuleStream, ASeekGivesWhatPlayingFromTheStartGives)
{
    const std::string path =
        Gen("seek", "--orders 0,1 0:0:0:428:1:0:00 0:0:1:214:1:3:04 0:2:3:320:1:4:46 0:8:0:0:0:F:96 "
                    "0:9:1:380:1:A:02 0:20:2:240:1:0:37 1:0:0:500:1:E:92");
    SoundStream *s = OpenTimed(path);
    ASSERT_NE(s, nullptr);
    const uint32_t total = s->totalFrames;
    std::vector<int16_t> whole(size_t(total) * 2);
    ASSERT_EQ(snd_ReadStream(s, whole.data(), total, nullptr), total);
    const uint32_t afterTempo = kFirst + 9 * kRow + 12345;
    for (uint32_t frame : {0u, 500u, kFirst + 2 * kRow, afterTempo, afterTempo + 7, total - 1000, total + 100}) {
        snd_SeekStream(s, frame);
        std::vector<int16_t> got(4800 * 2, 0);
        const uint32_t n = snd_ReadStream(s, got.data(), 4800, nullptr);
        const uint32_t want = frame >= total ? 0 : std::min(4800u, total - frame);
        ASSERT_EQ(n, want) << frame;
        got.resize(size_t(n) * 2);
        std::vector<int16_t> ref(whole.begin() + std::min<size_t>(size_t(frame) * 2, whole.size()),
                                 whole.begin() + std::min<size_t>(size_t(frame + n) * 2, whole.size()));
        EXPECT_TRUE(got == ref) << "seek to " << frame;
    }
    snd_CloseStream(s);
}

TEST(ModuleStream, ShortAndForeignFilesGoToTheNextLoader)
{
    snd_InstallModuleLoader();
    struct Case {
        const char *name;
        const char *args;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"whole", "0:0:0:428:1:0:00", 0},
        // Pattern 1 is named in the order list but the file ends inside it.
        {"short", "--orders 0,1 --patterns 2 --sample 1:0:0:2:0:0:sine --cut 24", ERR_OPENSOUND2},
        {"sixchannels", "--signature 6CHN 0:0:0:428:1:0:00", ERR_OPENSOUND2},
        {"nosignature", "--signature '\\0\\0\\0\\0' 0:0:0:428:1:0:00", ERR_OPENSOUND2},
    };
    for (const Case &c : cases) {
        const std::string path = Gen(std::string("refuse_") + c.name, c.args);
        for (uint32_t timed : {0u, 1u}) {
            SoundStream *s = nullptr;
            EXPECT_EQ(snd_OpenSoundStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, timed, 1, &s, nullptr), c.code)
                << c.name;
            if (s)
                snd_CloseStream(s);
        }
    }
    // The pattern count is the largest of all 128 order entries, past the song length too.
    std::vector<uint8_t> image = Bytes(Gen("orderpast", "--length 1 --orders 0,0,3 --patterns 3"));
    EXPECT_EQ(snd_ModuleInit(nullptr, image.data(), uint32_t(image.size()), 48000), 0u);
}

TEST(ModulePlayer, ASampleStartingPastTheImageStaysSilentAndOneRunningPastItIsCut)
{
    // Sample 1 is whole; sample 2 starts past the end once 300 bytes are cut.
    const std::string args = "--sample 2:256:0:256:64:0:square 0:0:0:428:2:0:00 0:0:1:428:1:0:00 --cut 300";
    Player m(Gen("pastend", args));
    ASSERT_NE(m.p, nullptr);
    EXPECT_EQ(m.p->samples[1].data, nullptr);
    EXPECT_EQ(m.p->samples[0].length >> MOD_FRACBITS, 256 - 44);
    std::vector<int16_t> pcm = m.Render(kFirst + kRow);
    EXPECT_EQ(Rms(Side(pcm, 1, 0, kFirst + kRow)), 0.0);
    EXPECT_GT(Rms(Side(pcm, 0, kFirst, kRow)), 100.0);
}

TEST(ModulePlayer, TheFilterEffectIsHeardOnlyWhereItIsAllowed)
{
    const std::string path = Gen("filter", "--sample 1:256:0:256:64:0:square 0:0:0:107:1:E:00");
    Player allowed(path, MODFLAG_FILTERALLOWED);
    Player ignored(path, 0);
    std::vector<int16_t> a = allowed.Render(kFirst + kRow), b = ignored.Render(kFirst + kRow);
    EXPECT_EQ(allowed.p->filterOn, 1);
    EXPECT_EQ(ignored.p->filterOn, 0);
    // A square wave loses its corners: the filtered one is quieter.
    EXPECT_LT(Rms(Side(a, 1, kFirst, kRow)), Rms(Side(b, 1, kFirst, kRow)) * 0.97);
}

TEST(ModulePlayer, TheFilterCoefficientsFollowTheRate)
{
    Player m(Gen("coeff", "0:0:0:428:1:0:00"));
    snd_ModuleSetFilter(m.p, 48000);
    const double t = std::atan(2 * M_PI * 2000 / 48000);
    EXPECT_FLOAT_EQ(m.p->b1, float((1 - t) / (1 + t)));
    EXPECT_FLOAT_EQ(m.p->a0, float((1 - (1 - t) / (1 + t)) / 2));
    // Period 428 steps 1427/16384 of a sample per internal sample at 96000 Hz: about 8363 a second.
    EXPECT_EQ(snd_ModuleStep(428, 96000), 1427);
    EXPECT_NEAR(snd_ModuleStep(428, 96000) * 96000.0 / 16384, 8363, 5);
    EXPECT_EQ(snd_ModuleStep(0, 96000), 0);
}

}  // namespace

namespace {

class ModulePlayback : public sndtest::SoundTest {};

// An untimed module on the rig's file device: the stream receives the rendering as it is, and a
// stop resets the position copy while a pause keeps it.
TEST_F(ModulePlayback, OnAlsaTheRingCarriesTheRenderingAndStopsReset)
{
    snd_InstallModuleLoader();
    const std::string path = Gen("alsa", "--orders 0,1 0:0:0:428:1:0:00 0:5:1:320:1:4:46 1:0:2:214:1:0:37");
    uint32_t kind = 0;
    void *player = nullptr;
    ASSERT_EQ(snd_OpenMusicStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, &kind, &player, nullptr, nullptr,
                                  nullptr),
              0);
    ASSERT_EQ(kind, uint32_t(MUSICPLAYER_MODULE));
    auto *module = static_cast<ModulePlayer *>(player);
    Open("rec");
    ObjectId owner{5, nullptr};
    ASSERT_EQ(snd_PlayMusic(L_, MUSICPLAYER_MODULE, module, &owner, 0, 1, 64, -1, nullptr), 0);
    EXPECT_EQ(snd_ModulePosition(MUSICPLAYER_MODULE, module, 2, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_MODULE, module, 1, nullptr, nullptr), 0);
    EXPECT_EQ(snd_ModulePosition(MUSICPLAYER_MODULE, module, 1, 0), -1);
    auto files = mvtest::AudioRig::Get().StreamFiles();
    ASSERT_FALSE(files.empty());
    std::vector<uint8_t> got = Bytes(files.back().path);
    Player ref(path, 0);
    std::vector<int16_t> want = ref.Render(3 * 48000);
    const size_t n = std::min(got.size(), want.size() * 2);
    ASSERT_GE(n, size_t(48000) * 4);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n), 0);
    // Stopping (not pausing) starts the module again.
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_MODULE, module, 0, nullptr, nullptr), 0);
    EXPECT_EQ(module->position, 0);
    EXPECT_EQ(module->row, 0);
    EXPECT_EQ(module->tickSamples, 0u);
    // Decoding renders the module: all frames, never an end.
    std::vector<int16_t> decoded(4800 * 2);
    uint32_t frames = 0, end = 9;
    ASSERT_EQ(snd_DecodeMusic(MUSICPLAYER_MODULE, module, decoded.data(), 4800, &frames, &end), 0);
    EXPECT_EQ(frames, 4800u);
    EXPECT_EQ(end, 0u);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), want.begin()));
    snd_FreeMusicPlayer(kind, player);
}

}  // namespace
