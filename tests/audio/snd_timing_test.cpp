// Timing on the rig's paced sink, read back from a recording of it: samples started together
// sound together, and loop and end notices come when the boundaries are heard.
#include <fstream>
#include <iterator>

#include "audio/snd_fixture.h"

namespace {

using sndtest::SoundTest;
using Clock = std::chrono::steady_clock;

// 48000 Hz stereo 16-bit: frames whose left (or right) side is a loud square wave, the other side 0.
std::vector<uint8_t> SideTone(uint32_t frames, int side)
{
    std::vector<uint8_t> out(frames * 4, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t v = (i / 24) % 2 ? 12000 : -12000;
        std::memcpy(&out[i * 4 + side * 2], &v, 2);
    }
    return out;
}

std::vector<int16_t> Recording(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The first frame whose side is audible, -1 when none is.
long FirstLoud(const std::vector<int16_t> &rec, int side)
{
    for (size_t i = side; i < rec.size(); i += 2)
        if (std::abs(rec[i]) > 2000)
            return static_cast<long>(i / 2);
    return -1;
}

long LastLoud(const std::vector<int16_t> &rec, int side)
{
    for (size_t i = rec.size() - 2 + side; i < rec.size(); i -= 2)
        if (std::abs(rec[i]) > 2000)
            return static_cast<long>(i / 2);
    return -1;
}

struct Notice {
    uint32_t type;
    ObjectId owner;
    int32_t time, count;
    double at;  // seconds since the start
};

class PacedSink : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        auto &rig = mvtest::AudioRig::Get();
        ASSERT_TRUE(rig.StartPulse());
        recording_ = rig.Dir() + "/recording.raw";
        std::filesystem::remove(recording_);
        ASSERT_TRUE(rig.StartRecording(recording_));
        // The recorder is connected once its file grows.
        for (int i = 0; i < 400 && (!std::filesystem::exists(recording_) || std::filesystem::file_size(recording_) == 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Open("paced");
    }

    std::vector<int16_t> StopRecording()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mvtest::AudioRig::Get().StopRecording();
        return Recording(recording_);
    }

    std::string recording_;
};

TEST_F(PacedSink, PreparedSamplesStartTogether)
{
    SampleData *left = Sample(SAMPLEFMT_STEREO16, 48000, SideTone(24000, 0));
    SampleData *right = Sample(SAMPLEFMT_STEREO16, 48000, SideTone(24000, 1));
    int32_t a = -1, b = -1;
    ASSERT_EQ(Prepare(left, &a), 0);
    // The second stream is opened some time after the first: neither sounds before the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(Prepare(right, &b), 0);
    snd_StartPreparedChannels();
    ASSERT_TRUE(WaitFinished(a));
    ASSERT_TRUE(WaitFinished(b));
    std::vector<int16_t> rec = StopRecording();
    long l = FirstLoud(rec, 0), r = FirstLoud(rec, 1);
    ASSERT_GE(l, 0);
    ASSERT_GE(r, 0);
    EXPECT_LE(std::abs(l - r), 96) << "frames apart at 48000 Hz";
}

TEST_F(PacedSink, LoopAndEndNoticesComeWhenTheyAreHeard)
{
    snd_SetEndEventWanted("onsampleloop", 1);
    snd_SetEndEventWanted("onsampleend", 1);
    SampleData *s = Sample(SAMPLEFMT_STEREO16, 48000, SideTone(48000, 0));
    int32_t index = -1;
    ASSERT_EQ(Prepare(s, &index, 64, 128, 3), 0);
    auto start = Clock::now();
    snd_StartPreparedChannels();
    std::vector<Notice> notices;
    while (Clock::now() - start < std::chrono::seconds(6)) {
        Notice n{};
        if (evt_GetThreadMessage(&n.type, &n.owner, &n.time, &n.count)) {
            n.at = std::chrono::duration<double>(Clock::now() - start).count();
            notices.push_back(n);
            if (n.type == TMSG_SAMPLEEND)
                break;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::string seen;
    for (const Notice &n : notices)
        seen += " " + std::to_string(n.type) + "/" + std::to_string(n.count) + "@" + std::to_string(n.at);
    ASSERT_EQ(notices.size(), 4u) << seen;
    for (int pass = 1; pass <= 3; ++pass) {
        const Notice &n = notices[pass - 1];
        EXPECT_EQ(n.type, TMSG_SAMPLELOOP);
        EXPECT_EQ(n.owner.id, 7);
        EXPECT_EQ(n.count, pass);
        EXPECT_EQ(n.time, (pass - 1) * 1000);
        // Boundaries are heard a pass apart from the first sound.
        EXPECT_NEAR(n.at - notices[0].at, (pass - 1) * 1.0, 0.030) << "pass " << pass;
    }
    const Notice &end = notices[3];
    EXPECT_EQ(end.type, TMSG_SAMPLEEND);
    EXPECT_EQ(end.count, 3);
    EXPECT_EQ(end.time, 3000);
    ASSERT_TRUE(WaitFinished(index));
    snd_ReleaseFinishedChannels();
    std::vector<int16_t> rec = StopRecording();
    long first = FirstLoud(rec, 0), last = LastLoud(rec, 0);
    ASSERT_GE(first, 0);
    // All three passes were heard to their last frame before the end was reported: a release that
    // cut the tail would lose the stream's whole buffer (100 ms); a loaded recorder may drop a few.
    EXPECT_GE(last - first, 3 * 48000 - 48 - 240);
    EXPECT_GE(end.at - notices[0].at, 3.0 - 0.030);
}

}  // namespace

// The sound server's client library is not built for ThreadSanitizer: its own threads and locks
// are invisible to it, so what happens inside that library is let off (the back end reaches the
// library only through ALSA's plug-in).
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n"
           "called_from_lib:libasound_module_pcm_pulse.so\nrace:libpulsecommon-16.1.so\nrace:libpulse.so.0\n";
}
