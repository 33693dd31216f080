// The playback engine: musics streamed through their halves on ALSA (the rig's file device and
// its paced sink) and through the test audio adapter's pulling threads, samples on the adapter,
// the position arithmetic of pauses and time limits, custom streams played again, video
// soundtracks from a test producer, and starts and stops racing the worker threads.
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio/snd_external.h"
#include "audio/snd_fixture.h"
#include "audio/snd_module.h"
#include "audio/snd_play.h"
#include "audio/snd_stream.h"
#include "core/events/evt_dispatch.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

namespace {

using sndtest::SoundTest;
using Clock = std::chrono::steady_clock;

// Gives the file's bytes from `skip` on. The tests pass 44 to step over the header of the
// adapter's WAVE files and compare the rest with plain PCM. A file that can't be opened reads as
// empty, so the caller's comparison fails on the content.
std::vector<uint8_t> ReadBytes(const std::string &path, size_t skip = 0)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Keeps begin() + skip inside the vector. It also covers an empty or missing file, as 0 >= 0
    // holds.
    if (skip >= bytes.size())
        return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(skip), bytes.end());
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

// Reads the bytes as 16-bit samples in the machine's own byte order. An odd last byte is dropped:
// 5 bytes give 2 samples.
std::vector<int16_t> Samples16(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    // Copied and not cast, because a byte buffer promises no alignment for int16_t.
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// The threads of this process with the given name.
int ThreadsNamed(const char *name)
{
    // Counts by the names the kernel keeps in /proc. Linux cuts a thread name to 15 characters, so
    // a longer name would never match here.
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            // A thread may end between the directory read and this open. The read of its name then
            // fails and it is not counted.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                ++n;
        }
        closedir(d);
    }
    return n;
}

// Empties the whole message queue and returns the counts of the messages of one type. Messages of
// other types are dropped on the way, so a test that needs several types in order reads the queue
// itself.
std::vector<uint32_t> DrainMessages(uint32_t type)
{
    std::vector<uint32_t> counts;
    uint32_t t = 0;
    ObjectId id{};
    int32_t time = 0, count = 0;
    while (evt_GetThreadMessage(&t, &id, &time, &count))
        if (t == type)
            counts.push_back(static_cast<uint32_t>(count));
    return counts;
}

// Fixture for the playing tests. A test calls either Open for an ALSA device or InstallAdapter for
// the test adapter, then OpenMusic and Play, waits with WaitEnded, and compares what arrived
// through StreamFile or the WAVE files in out_. TearDown stops the channels, closes the opened
// streams and unloads the adapter, in that order.
class Playback : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        dir_ = mvtest::AudioRig::Get().Dir();
    }

    void TearDown() override
    {
        // Whatever still plays or has ended unreleased goes before the streams it reads.
        snd_StopAllChannels(L_);
        for (SoundStream *s : streams_)
            snd_CloseStream(s);
        // The adapter stays loaded until the base teardown is through, so its code is still there
        // for whatever the engine calls while shutting down.
        SoundTest::TearDown();
        if (handle_)
            plug_UnloadModule(handle_);
        // The environment belongs to the whole process: left set, these would reach the adapter in
        // the next test.
        unsetenv("MVP_TEST_REPORT");
        unsetenv("MVP_AUDIO_PULL");
        unsetenv("MVP_AUDIO_OUT");
        std::filesystem::remove_all(out_);
    }

    // A stereo 16-bit WAVE made by sox, and its PCM: a rising tone on each side, so that no stretch
    // of it looks like another.
    std::string SoxMusic(const char *name, const char *seconds, std::vector<uint8_t> *pcm)
    {
        // `seconds` goes into the command as text. At 48000 frames of 4 bytes, "3" gives 576000
        // bytes of PCM.
        std::string path = dir_ + "/" + name + ".wav";
        std::string cmd = "sox -n -r 48000 -c 2 -b 16 -e signed-integer '" + path + "' synth " + seconds +
                          " sine 300-3000 sine 500-1500 gain -3 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // The PCM is decoded from the finished WAVE and not synthesised a second time, so it holds
        // exactly the samples the player will read.
        std::string raw = dir_ + "/" + name + ".raw";
        EXPECT_EQ(std::system(("sox '" + path + "' -t raw '" + raw + "'").c_str()), 0);
        *pcm = ReadBytes(raw);
        return path;
    }

    // Opens a file that must turn out to be a plain stream and notes it in streams_, so TearDown
    // closes it and the tests must not. The checks here don't stop the test; callers assert that
    // the result is not null.
    SoundStream *OpenMusic(const std::string &path)
    {
        uint32_t kind = 0;
        void *player = nullptr;
        EXPECT_EQ(snd_OpenMusicStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, &kind, &player, nullptr,
                                      nullptr, nullptr),
                  0);
        EXPECT_EQ(kind, MUSICPLAYER_STREAM);
        auto *s = static_cast<SoundStream *>(player);
        if (s)
            streams_.push_back(s);
        return s;
    }

    // Starts a stream at volume 64 and finds the channel it was given by looking for the one whose
    // `music` is this stream. `index` stays -1 when the start is refused. `firstLoop` is the pass
    // to begin with, so a paused music can go on counting where it was.
    int32_t Play(SoundStream *s, int32_t loops, int32_t *index, int32_t firstLoop = 1)
    {
        ObjectId owner{9, nullptr};
        int32_t code = snd_PlayMusic(L_, MUSICPLAYER_STREAM, s, &owner, loops, firstLoop, 64, -1, nullptr);
        *index = -1;
        for (int32_t i = 0; code == 0 && i < snd_GetChannelCount(); ++i)
            if (snd_GetChannel(i)->music == s)
                *index = i;
        return code;
    }

    // Polls about once a millisecond until the channel has ended. With an adapter the ended flag
    // is enough, because the channel is still held for a while after it; on ALSA the state must
    // have become CHANNEL_FINISHED too. The channel is not released here, so its `loop` can still
    // be read afterwards.
    bool WaitEnded(int32_t index, int ms)
    {
        AudioChannel *ch = snd_GetChannel(index);
        for (int i = 0; i < ms; ++i) {
            if (std::atomic_ref<uint32_t>(ch->ended).load() &&
                (snd_GetActiveAudioAdapter() || snd_ChannelState(ch) == CHANNEL_FINISHED))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The stream file of the rig's file device once its writer has put all of it there.
    std::vector<uint8_t> StreamFile(size_t expected)
    {
        // Waits up to about 4 seconds (2000 rounds of 2 ms) for the newest stream file to reach
        // the expected size. A longer file is returned whole, so surplus frames show up in the
        // comparison.
        for (int i = 0; i < 2000; ++i) {
            auto files = mvtest::AudioRig::Get().StreamFiles();
            if (!files.empty() && std::filesystem::file_size(files.back().path) >= expected)
                return ReadBytes(files.back().path);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Too little arrived in time: return what there is, and let the caller's comparison fail
        // with it.
        auto files = mvtest::AudioRig::Get().StreamFiles();
        return files.empty() ? std::vector<uint8_t>{} : ReadBytes(files.back().path);
    }

    // The test adapter pulling in the given mode, its channels' WAVE files in out_.
    PluginBase *InstallAdapter(const char *mode)
    {
        // Both the output directory and the report start out empty, so channel_0.wav and the
        // report lines come from this test alone.
        out_ = dir_ + "/pulled";
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        report_ = dir_ + "/play_report.txt";
        std::filesystem::remove(report_);
        // Set before the module is loaded, so the adapter finds them however early it reads its
        // environment.
        setenv("MVP_TEST_REPORT", report_.c_str(), 1);
        setenv("MVP_AUDIO_PULL", mode, 1);
        setenv("MVP_AUDIO_OUT", out_.c_str(), 1);
        uint32_t caps = 0;
        EXPECT_EQ(plug_LoadModule(mvtest::PluginFile("audio").c_str(), &caps, &handle_), 0);
        if (!handle_)
            return nullptr;
        PluginBase *base = plug_GetBase(handle_);
        EXPECT_EQ(snd_InitAudio(L_), 0);
        // The adapter is made active between snd_InitAudio and snd_OpenAudio, so that the opening
        // already finds it in place of ALSA.
        snd_SetActiveAudioAdapter(base);
        EXPECT_EQ(snd_OpenAudio(L_), 0);
        return base;
    }

    // The report lines that begin with `prefix`, each without its last word. Tests can so compare
    // the fixed arguments of a call and leave out the word that ends the line.
    std::vector<std::string> Reports(const char *prefix)
    {
        std::vector<std::string> lines;
        std::ifstream f(report_);
        for (std::string line; std::getline(f, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(0, line.rfind(' ')));
        return lines;
    }

    // Waits for the adapter's release of an ended channel; the seconds from its end to it.
    double WaitReleased(int32_t index)
    {
        // The clock starts at this call, slightly after the end was noticed, so the result is a
        // little shorter than the true delay. A channel that is not released within the 5000
        // rounds gives 5 seconds or more.
        AudioChannel *ch = snd_GetChannel(index);
        auto ended = Clock::now();
        for (int i = 0; i < 5000 && snd_ChannelState(ch) != CHANNEL_EMPTY; ++i) {
            // The loop asks for the release itself in each round, then looks at the state again.
            snd_ReleaseFinishedChannels();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::chrono::duration<double>(Clock::now() - ended).count();
    }

    // out_ and report_ are set by InstallAdapter only; the ALSA tests leave them empty.
    std::string dir_, out_, report_;
    std::vector<SoundStream *> streams_;
    // Null unless an adapter was loaded, which is how TearDown knows whether to unload one.
    PluginHandle *handle_ = nullptr;
};

// ---- arithmetic ---------------------------------------------------------------------------------

TEST(PlaybackArithmetic, TimeLimitsAndPauses)
{
    // A time limit in milliseconds is turned into passes and a rest. 22050 frames at 44100 Hz last
    // 500 ms, so 1200 ms are two full passes and 200 ms of a third: 3 loops, the last of 8820
    // frames. A time of -1 sets no limit, and `times` counts whole passes. Frames round down: 999
    // ms at 22050 Hz are 22027.95, taken as 22027.
    struct Limit {
        uint32_t frames, rate;
        int32_t time, times;
        SampleTiming want;
    } limits[] = {
        {48000, 48000, -1, 4, {1000, 4, 1000, 48000}},
        {48000, 48000, 2500, 1, {1000, 3, 500, 24000}},
        {22050, 44100, 1200, 1, {500, 3, 200, 8820}},
        {44100, 22050, 999, 1, {2000, 1, 999, 22027}},
        // Shorter than a millisecond: the limit counts whole passes, and at least one.
        {10, 48000, 5, 1, {0, 24, 0, 10}},
        {10, 48000, 0, 1, {0, 1, 0, 10}},
        {40, 48000, 1, 1, {0, 1, 0, 40}},
    };
    for (const Limit &l : limits) {
        SampleTiming t = snd_SampleTiming(l.frames, l.rate, l.time, l.times);
        EXPECT_EQ(t.loopMillis, l.want.loopMillis) << l.frames << " " << l.time;
        EXPECT_EQ(t.loops, l.want.loops) << l.frames << " " << l.time;
        EXPECT_EQ(t.finalMillis, l.want.finalMillis) << l.frames << " " << l.time;
        EXPECT_EQ(t.finalFrames, l.want.finalFrames) << l.frames << " " << l.time;
    }

    // `played` counts milliseconds over all passes, `offset` is the place within the current pass,
    // and the result is the number of that pass, from 1. A sound of 96000 frames lasts 2 s: after
    // 7 s three passes are complete and the fourth is 1 s in, so the result is 4 and the offset
    // {1, 0}.
    struct Pause {
        uint32_t totalFrames, rate, played;
        TimeVal offset, elapsed;
        int32_t loops;
        uint32_t playedAfter;
        TimeVal offsetAfter;
    } pauses[] = {
        {96000, 48000, 0, {0, 0}, {2, 500000}, 2, 2500, {0, 500000}},
        {96000, 48000, 500, {0, 500000}, {0, 250000}, 1, 750, {0, 750000}},
        {96000, 48000, 0, {0, 0}, {7, 0}, 4, 7000, {1, 0}},
        // A sound of no length: no pass, the offset kept as it grew.
        {0, 48000, 0, {0, 0}, {1, 200000}, 0, 1200, {1, 200000}},
    };
    for (const Pause &p : pauses) {
        // The call updates both in place, so each case works on copies.
        uint32_t played = p.played;
        TimeVal offset = p.offset;
        EXPECT_EQ(snd_PausePosition(p.totalFrames, p.rate, &played, &offset, &p.elapsed), p.loops);
        EXPECT_EQ(played, p.playedAfter);
        EXPECT_EQ(offset.sec, p.offsetAfter.sec);
        EXPECT_EQ(offset.usec, p.offsetAfter.usec);
    }
}

// ---- ALSA ------------------------------------------------------------------------------------------

TEST_F(Playback, AMusicPlayedThreeTimesHoldsItsPcmThreeTimes)
{
    std::vector<uint8_t> pcm;
    std::string path = SoxMusic("three", "3", &pcm);
    ASSERT_EQ(pcm.size(), 3u * 48000 * 4);
    Open("rec");
    SoundStream *s = OpenMusic(path);
    ASSERT_NE(s, nullptr);
    int32_t index = -1;
    ASSERT_EQ(Play(s, 3, &index), 0);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(WaitEnded(index, 20000));
    // Read before snd_ReleaseFinishedChannels empties the channel.
    EXPECT_EQ(snd_GetChannel(index)->loop, 3);
    std::vector<uint8_t> expected;
    // The passes are joined without a seam. One frame lost or added at a rewind shifts all that
    // follows, and the byte comparison fails.
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    std::vector<uint8_t> got = StreamFile(expected.size());
    // Compared through files by cmp, with only the sizes in the message, as a failed comparison of
    // the vectors would print their bytes.
    WriteBytes(dir_ + "/three_expected.raw", expected);
    WriteBytes(dir_ + "/three_got.raw", got);
    EXPECT_EQ(std::system(("cmp -s '" + dir_ + "/three_expected.raw' '" + dir_ + "/three_got.raw'").c_str()), 0)
        << got.size() << " bytes against " << expected.size();
    snd_ReleaseFinishedChannels();
    EXPECT_EQ(snd_ChannelState(snd_GetChannel(index)), CHANNEL_EMPTY);
}

// Half a second is 24000 frames and fits into one half of the channel's buffer, so the music is
// loaded once and no feeder thread is started. The 1.5 s music doesn't fit and shows that the
// thread count would notice a feeder.
TEST_F(Playback, AShortMusicFillsOneHalfAndNeedsNoFeeder)
{
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> longer;
    std::string path = SoxMusic("short", "0.5", &pcm);
    std::string longPath = SoxMusic("longer", "1.5", &longer);
    Open("rec");
    SoundStream *s = OpenMusic(path);
    ASSERT_NE(s, nullptr);
    // A music longer than a half has its feeder while it plays.
    SoundStream *l = OpenMusic(longPath);
    ASSERT_NE(l, nullptr);
    int32_t longIndex = -1;
    ASSERT_EQ(Play(l, 1, &longIndex), 0);
    EXPECT_EQ(ThreadsNamed(SND_FEEDER_THREAD_NAME), 1);
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_STREAM, l, 0, nullptr, nullptr), 0);
    // Checked right after the stop, so the stop may return only when the feeder has gone.
    EXPECT_EQ(ThreadsNamed(SND_FEEDER_THREAD_NAME), 0);
    // Once with the end handler wanted and once without: the notice is to be sent in the first
    // round only.
    for (uint32_t wanted : {1u, 0u}) {
        snd_SetEventHandler("onmusicend", wanted);
        // Clears notices left from before, which would be counted below.
        DrainMessages(TMSG_MUSICEND);
        int32_t index = -1;
        ASSERT_EQ(Play(s, 1, &index), 0);
        EXPECT_EQ(ThreadsNamed(SND_FEEDER_THREAD_NAME), 0);
        AudioChannel *ch = snd_GetChannel(index);
        EXPECT_EQ(ch->singleBuffer, 1u);
        EXPECT_EQ(ch->currentFrames, 24000);
        ASSERT_TRUE(WaitEnded(index, 10000));
        // Time for the notice to follow the ended flag. In the second round it gives an unwanted
        // notice the chance to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(DrainMessages(TMSG_MUSICEND).size(), wanted ? 1u : 0u) << wanted;
        snd_ReleaseFinishedChannels();
        EXPECT_EQ(snd_ChannelState(ch), CHANNEL_EMPTY);
        EXPECT_EQ(StreamFile(pcm.size()), pcm);
        // Without this the second round would find the first round's file, already of full size,
        // and compare that.
        mvtest::AudioRig::Get().RemoveStreamFiles();
    }
}

TEST_F(Playback, AStopResetsThePositionAndAPauseKeepsIt)
{
    std::vector<uint8_t> pcm;
    std::string path = SoxMusic("pause", "3", &pcm);
    Open("paced");
    ASSERT_TRUE(mvtest::AudioRig::Get().StartPulse());
    SoundStream *s = OpenMusic(path);
    ASSERT_NE(s, nullptr);
    int32_t index = -1;
    ASSERT_EQ(Play(s, 1, &index), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int32_t loops = -1;
    uint32_t frame = 0;
    // The fourth argument chooses between a pause (1), which keeps the position in the stream, and
    // a stop (0), which resets it. The pass and frame reached come back through the last two.
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_STREAM, s, 1, &loops, &frame), 0);
    // 600 ms are far less than the 3 s of one pass, so the first pass is still running.
    EXPECT_EQ(loops, 1);
    // Somewhere after what was played so far, within the first pass.
    EXPECT_GT(frame, 48000u / 4);
    EXPECT_LT(frame, 48000u * 2);
    EXPECT_EQ(s->frame, frame);
    EXPECT_EQ(snd_ChannelState(snd_GetChannel(index)), CHANNEL_EMPTY);
    // Goes on from the kept frame. The stop that follows must therefore clear a position that is
    // not zero.
    ASSERT_EQ(Play(s, 1, &index), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_STREAM, s, 0, &loops, &frame), 0);
    EXPECT_EQ(s->frame, 0u);
    EXPECT_EQ(s->offset.sec, 0u);
    EXPECT_EQ(s->offset.usec, 0u);
    EXPECT_EQ(s->playStart.sec, 0u);
}

// Where a stretch of the source lies in the recording, searched around a guess.
long BestOffset(const std::vector<int16_t> &rec, const std::vector<int16_t> &src, long srcFrame, long guess,
                long radius)
{
    // Scores each place by the sum of the products of recording and source on both sides, which is
    // greatest where the two waves line up. The result is -1 when no place in the range lies
    // inside the recording. `src` is not checked: the caller keeps srcFrame + 2400 within it.
    long best = -1;
    double bestScore = -1e300;
    // 50 ms at 48000 Hz, the length of the stretch compared.
    const long frames = 2400;
    for (long at = guess - radius; at <= guess + radius; ++at) {
        // The whole stretch must lie within the recording; the factor 2 is for the two samples of
        // a frame.
        if (at < 0 || static_cast<size_t>((at + frames) * 2) > rec.size())
            continue;
        double score = 0;
        // Every third frame is enough to find the peak: 800 frames for each place tried in place
        // of 2400.
        for (long i = 0; i < frames; i += 3)
            score += static_cast<double>(rec[(at + i) * 2]) * src[(srcFrame + i) * 2] +
                     static_cast<double>(rec[(at + i) * 2 + 1]) * src[(srcFrame + i) * 2 + 1];
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    return best;
}

// The longest run of silent frames between the first and the last sounding one.
long LongestSilence(const std::vector<int16_t> &rec)
{
    size_t first = 0, last = rec.size() / 2;
    // Both sides must be within 4 steps of zero in the same frame. One side crossing zero while
    // the other sounds is no silence.
    auto silent = [&](size_t f) { return std::abs(rec[f * 2]) <= 4 && std::abs(rec[f * 2 + 1]) <= 4; };
    // The silence before the music starts and after it ends is cut off first, as it says nothing
    // about gaps. A wholly silent recording leaves nothing and gives 0.
    while (first < last && silent(first))
        ++first;
    while (last > first && silent(last - 1))
        --last;
    long longest = 0, run = 0;
    for (size_t f = first; f < last; ++f) {
        run = silent(f) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(Playback, OnThePacedSinkTheRewindsLeaveNoGap)
{
    std::vector<uint8_t> pcm;
    std::string path = SoxMusic("paced", "3", &pcm);
    auto &rig = mvtest::AudioRig::Get();
    ASSERT_TRUE(rig.StartPulse());
    std::string recording = dir_ + "/music_recording.raw";
    std::filesystem::remove(recording);
    ASSERT_TRUE(rig.StartRecording(recording));
    // Waits up to about 2 seconds until the recorder has written something. Started earlier, the
    // music could lose its beginning.
    for (int i = 0; i < 400 && (!std::filesystem::exists(recording) || std::filesystem::file_size(recording) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Open("paced");
    SoundStream *s = OpenMusic(path);
    ASSERT_NE(s, nullptr);
    int32_t index = -1;
    ASSERT_EQ(Play(s, 3, &index), 0);
    ASSERT_TRUE(WaitEnded(index, 20000));
    EXPECT_EQ(snd_GetChannel(index)->loop, 3);
    // The channel ends before the sink has played out what it holds, so the recorder gets a moment
    // to catch the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rig.StopRecording();
    std::vector<int16_t> rec = Samples16(ReadBytes(recording));
    std::vector<int16_t> src = Samples16(pcm);
    // 48 frames are one millisecond.
    EXPECT_LE(LongestSilence(rec), 48) << "frames of silence at 48000 Hz";
    // Each rewind, located on both sides by cross-correlation: the last stretch of a pass and
    // the first of the next lie exactly one stretch apart. (A sound server that falls behind
    // elsewhere under load shifts whole stretches, never the frames around one rewind.)
    long first = 0;
    // A first guess at where the music begins, taken from the left side alone; the search below
    // corrects it by up to 480 frames (10 ms) either way.
    while (static_cast<size_t>(first * 2 + 1) < rec.size() && std::abs(rec[first * 2]) <= 4)
        ++first;
    long start = BestOffset(rec, src, 0, first, 480);
    ASSERT_GE(start, 0);
    for (long pass = 1; pass < 3; ++pass) {
        // One pass is 3 s or 144000 frames, so the second pass is expected at start + 144000 and
        // the third at start + 288000.
        long guess = start + pass * 144000;
        long before = BestOffset(rec, src, 144000 - 2400, guess - 2400, 480);
        long after = BestOffset(rec, src, 0, guess, 480);
        // With a clean rewind the two places differ by 2400. Ten frames of silence put in at the
        // rewind would move `after` by ten and leave `before` where it was, giving 10 here.
        EXPECT_LE(std::abs(after - before - 2400), 1) << "rewind " << pass;
    }
}

// ---- adapters ----------------------------------------------------------------------------------------

TEST_F(Playback, ThroughThePacedAdapterAMusicArrivesWithoutAGap)
{
    std::vector<uint8_t> pcm;
    std::string path = SoxMusic("adapter", "3", &pcm);
    ASSERT_NE(InstallAdapter("paced"), nullptr);
    snd_SetEventHandler("onmusicend", 1);
    SoundStream *s = OpenMusic(path);
    ASSERT_NE(s, nullptr);
    int32_t index = -1;
    ASSERT_EQ(Play(s, 3, &index), 0);
    // One channel is asked for, with the music's own rate of 48000 and the volume 64 that Play
    // passes.
    EXPECT_EQ(Reports("AllocAudioChannel"), std::vector<std::string>{"AllocAudioChannel 5eed 5 48000 64 0"});
    ASSERT_TRUE(WaitEnded(index, 20000));
    EXPECT_EQ(snd_GetChannel(index)->loop, 3);
    // One notice for the whole play, not one for each of the three passes.
    EXPECT_EQ(DrainMessages(TMSG_MUSICEND).size(), 1u);
    // The end is noted when the last frames have been handed to the adapter. The channel is kept
    // for about a second after that.
    EXPECT_GE(WaitReleased(index), 0.95);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    std::vector<uint8_t> got = ReadBytes(out_ + "/channel_0.wav", 44);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the pulled frames differ from the music three times";
}

// The end and loop notices are sent as the frames are handed over, not when they are heard, so
// they can all be read before the channel is released.
TEST_F(Playback, AdapterSamplesGetFormatRateAndVolumeAndTheirNoticesAtHandOver)
{
    ASSERT_NE(InstallAdapter("fast"), nullptr);
    snd_SetEventHandler("onsampleloop", 1);
    snd_SetEventHandler("onsampleend", 1);
    // 2205 frames of two bytes, 100 ms at 22050 Hz. The filling steps by 13, so neighbouring bytes
    // differ and a shift by a few bytes is noticed.
    std::vector<uint8_t> bytes(2205 * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    SampleData *sample = Sample(SAMPLEFMT_MONO16, 22050, bytes);
    ObjectId owner{4, nullptr};
    ASSERT_EQ(snd_PlaySample(L_, sample, &owner, 0, 0, 22050, 40, 30, -1, 3, -1), 0);
    EXPECT_EQ(Reports("AllocAudioChannel"), std::vector<std::string>{"AllocAudioChannel 5eed 4 22050 40 0"});
    EXPECT_TRUE(Reports("SetChannelAttributes").empty()) << "the pan goes nowhere";
    // Nothing else plays, so the sample has the first channel.
    int32_t index = 0;
    ASSERT_TRUE(WaitEnded(index, 5000));
    std::vector<std::pair<uint32_t, int32_t>> notices;
    uint32_t t = 0;
    ObjectId id{};
    int32_t time = 0, count = 0;
    // Read here and not by DrainMessages, because the order of the two types matters: the notice
    // of the third pass comes before that of the end, and both carry the count 3.
    while (evt_GetThreadMessage(&t, &id, &time, &count)) {
        notices.push_back({t, count});
        EXPECT_EQ(id.id, 4u);
    }
    EXPECT_EQ(notices, (std::vector<std::pair<uint32_t, int32_t>>{
                           {TMSG_SAMPLELOOP, 1}, {TMSG_SAMPLELOOP, 2}, {TMSG_SAMPLELOOP, 3}, {TMSG_SAMPLEEND, 3}}));
    double released = WaitReleased(index);
    EXPECT_GE(released, 0.95);
    // The upper bound catches a channel that is held until the wait runs out.
    EXPECT_LT(released, 3.0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ReadBytes(out_ + "/channel_0.wav", 44), expected);
}

// 20 frames at 48000 Hz last less than half a millisecond, so the pass length in milliseconds is 0
// and cannot be used to divide the limit. The passes are counted in frames.
TEST_F(Playback, ASampleShorterThanAMillisecondWithATimeLimitPlaysAndEnds)
{
    ASSERT_NE(InstallAdapter("fast"), nullptr);
    SampleData *sample = Sample(SAMPLEFMT_MONO8U, 48000, std::vector<uint8_t>(20, 200));
    ObjectId owner{4, nullptr};
    ASSERT_EQ(snd_PlaySample(L_, sample, &owner, 0, 0, 48000, 64, 128, 2, 1, -1), 0);
    ASSERT_TRUE(WaitEnded(0, 5000));
    EXPECT_EQ(snd_GetChannel(0)->loop, 4);  // 2 ms are 96 frames: four whole passes
    WaitReleased(0);
    // Four passes of 20 bytes. The 16 frames left of the 96 are not played as a part of a pass.
    EXPECT_EQ(ReadBytes(out_ + "/channel_0.wav", 44), std::vector<uint8_t>(80, 200));
}

// ---- custom streams ---------------------------------------------------------------------------------

struct FillSeen {
    // What the handler saw at the moment it was called. The state has moved on by the time Play
    // returns, so it is noted here and checked later.
    int calls = 0;
    int32_t samples = 0;
    bool queueEmpty = false;
    bool noChannel = false;
    int32_t result = 0;
    SoundStream *stream = nullptr;
};
// A global, because the handler is a plain function pointer and is given nothing of the test's
// own.
FillSeen g_fill;

// Takes the place of the script's fill handler. It puts nothing into the stream; it notes the
// request, the queue and the channels, and returns the code the test has chosen, which Play must
// pass on.
int32_t FillHandler(VMState *, PendingCallback *cb, const EvtMessage *, uint32_t)
{
    ++g_fill.calls;
    g_fill.samples = cb->value1;
    g_fill.queueEmpty = g_fill.stream->queueHead == nullptr;
    // Starts as true for each call, and a single channel in use clears it.
    g_fill.noChannel = true;
    for (int32_t i = 0; i < snd_GetChannelCount(); ++i)
        if (snd_ChannelState(snd_GetChannel(i)) != CHANNEL_EMPTY)
            g_fill.noChannel = false;
    return g_fill.result;
}

TEST_F(Playback, ACustomStreamPlayedAgainIsEmptiedAndAskedForDataFirst)
{
    Open("rec");
    SoundStream *s = nullptr;
    ASSERT_EQ(snd_CreateCustomStream(L_, 8000, SAMPLEFMT_STEREO16, &s), 0);
    streams_.push_back(s);
    void *frames = os_Alloc(800 * 4, 1);
    // Gives the queue something to lose. Without it the check for an empty queue would pass even
    // if the restart emptied nothing.
    ASSERT_EQ(snd_QueueStreamBuffer(s, frames, 800), 0);
    static const EvtScriptHost host = {FillHandler, nullptr, nullptr, nullptr};
    evt_SetScriptHost(&host);
    evt_GetGlobalHandler(GH_FILLMUSICBUFFER)->function = 1;
    g_fill = FillSeen{};
    g_fill.stream = s;
    // A stop of a stream that does not play marks it for the restart all the same.
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_STREAM, s, 0, nullptr, nullptr), 0);
    EXPECT_EQ(s->restart, 1u);
    // A handler that fails must end the start before a channel is taken: Play returns the same
    // code and `index` stays -1.
    g_fill.result = ERR_MEM;
    int32_t index = -1;
    EXPECT_EQ(Play(s, 1, &index), ERR_MEM);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(g_fill.calls, 1);
    // The request is for 16000, twice the stream's rate of 8000.
    EXPECT_EQ(g_fill.samples, 16000);
    EXPECT_TRUE(g_fill.queueEmpty);
    EXPECT_TRUE(g_fill.noChannel);
    // Not marked again: the next play asks for nothing.
    g_fill.result = 0;
    EXPECT_EQ(Play(s, 1, &index), 0);
    EXPECT_EQ(g_fill.calls, 1);
    // This stop marks the stream again, so the following play calls the handler a second time.
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_STREAM, s, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Play(s, 1, &index), 0);
    EXPECT_EQ(g_fill.calls, 2);
    EXPECT_TRUE(g_fill.noChannel);
    // Handlers and host are global and would otherwise still be in place for the next test.
    evt_ResetGlobalHandlers();
    evt_SetScriptHost(nullptr);
}

// ---- video soundtracks --------------------------------------------------------------------------------

struct Producer {
    // The three atomics are shared while the worker runs: the test changes the limit and the delay
    // and watches the chunks. The vectors have no lock, so the tests read them only after the
    // worker has been freed.
    std::atomic<int> chunks{0};
    std::atomic<int> stopAfter{0};
    std::atomic<int> delayMs{0};
    // Runs on from chunk to chunk and wraps from 32767 to -32768. Two samples in a row always
    // differ, so no frame of the ramp is all zero.
    int16_t next = 0;
    std::vector<int32_t> fillSeen;  // the ring's fill when each decode was asked for
    std::vector<int16_t> produced;
};

// The decoder that snd_FeedExternalStream calls on the worker. It fills the buffer with the ramp
// and keeps a copy for the comparison. `stopAfter` 0 means no limit; once the limit is reached it
// sets `stop` and writes nothing, with 0 returned since this is no error.
int32_t RampRead(SndVideoAudio *video, void *buffer, uint32_t bytes, uint32_t *stop)
{
    auto *p = static_cast<Producer *>(video->engine);
    if (p->stopAfter && p->chunks.load() >= p->stopAfter) {
        *stop = 1;
        return 0;
    }
    // The player takes from the ring on another thread, so its fill may be read only under the
    // lock.
    os_LockMutex(video->ring->ringLock);
    p->fillSeen.push_back(video->ring->fill);
    os_UnlockMutex(video->ring->ringLock);
    // Sleeps without the lock, so the player can go on emptying the ring while the producer is
    // late.
    if (p->delayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(p->delayMs));
    auto *out = static_cast<int16_t *>(buffer);
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        out[i] = p->next++;
        p->produced.push_back(out[i]);
    }
    p->chunks.fetch_add(1);
    return 0;
}

// The worker of a soundtrack: it feeds the ring until a feed returns nonzero, which happens when
// the producer has stopped or the thread is asked to end. It then waits until its owner frees it.
void *VideoAudioThread(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    auto *video = static_cast<SndVideoAudio *>(os_GetThreadUserData(t));
    os_ThreadStarted(t);
    while (snd_FeedExternalStream(t, video->ring, video) == 0) {
    }
    os_WaitThreadRelease(t);
    return nullptr;
}

class Soundtrack : public Playback {
protected:
    // Builds the ring, claims a channel and only then starts the worker, which needs both from its
    // first feed on. Delay and limit are set before it too, so the first chunk already follows
    // them.
    void Start(int stopAfter, int delayMs)
    {
        producer_.stopAfter = stopAfter;
        producer_.delayMs = delayMs;
        video_ = SndVideoAudio{2, 48000, 64, 4800, 4, ObjectId{12, nullptr}, -1, -1, nullptr, nullptr, RampRead,
                               &producer_};
        ring_ = snd_CreateExternalStream(&video_, nullptr);
        ASSERT_NE(ring_, nullptr);
        // Two chunks of 4800 frames at 4 bytes: 38400 bytes, or 200 ms of sound.
        EXPECT_EQ(ring_->capacity, 4800 * 4 * 2);
        ASSERT_EQ(snd_ClaimVideoChannel(&video_), 0);
        // Only reserved so far. The tests find it as CHANNEL_EXTERNAL once the soundtrack is
        // playing.
        EXPECT_EQ(snd_ChannelState(video_.channel), CHANNEL_RESERVEDVIDEO);
        int32_t code = 0;
        thread_ = os_StartThread("video audio", VideoAudioThread, &video_, 0, 0, 0, 0, &code);
        ASSERT_NE(thread_, nullptr);
    }

    int32_t RingFill()
    {
        os_LockMutex(ring_->ringLock);
        int32_t fill = ring_->fill;
        os_UnlockMutex(ring_->ringLock);
        return fill;
    }

    // Ends the worker before the ring it writes into is freed. Both pointers are cleared, as a
    // test may call this itself and TearDown calls it again.
    void Finish()
    {
        if (thread_) {
            os_RequestThreadStop(thread_);
            os_FreeThread(thread_);
            thread_ = nullptr;
        }
        snd_FreeExternalStream(ring_);
        ring_ = nullptr;
    }

    void TearDown() override
    {
        // Comes before the fixture's own teardown, so no worker is still feeding while the
        // channels are stopped and the adapter is unloaded.
        Finish();
        Playback::TearDown();
    }

    // The worker holds pointers to this and to video_, so both must outlive it; Finish sees to
    // that.
    Producer producer_;
    SndVideoAudio video_{};
    ExternalStream *ring_ = nullptr;
    WorkerThread *thread_ = nullptr;
};

TEST_F(Soundtrack, OnAlsaTheChannelPlaysTheRampAndRefillsAtHalfTheRing)
{
    Open("rec");
    Start(40, 0);
    // The producer stops after its chunks; the ring then drains.
    for (int i = 0; i < 10000 && !(producer_.chunks.load() >= 40 && RingFill() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No stop is requested: the producer has already ended the worker's loop.
    os_FreeThread(thread_);
    thread_ = nullptr;
    EXPECT_EQ(snd_ChannelState(video_.channel), CHANNEL_EXTERNAL);
    EXPECT_EQ(RingFill(), 0);
    snd_StopExternalStream(&video_, 0);
    std::vector<uint8_t> bytes(producer_.produced.size() * 2);
    std::memcpy(bytes.data(), producer_.produced.data(), bytes.size());
    ASSERT_EQ(bytes.size(), 40u * 4800 * 4);
    EXPECT_TRUE(StreamFile(bytes.size()) == bytes) << "the stream is not the ramp";
    // A new chunk is asked for only when at least half the ring is free. After the first chunk the
    // fill is 19200 of 38400, just half, so the second may follow at once.
    for (size_t i = 1; i < producer_.fillSeen.size(); ++i)
        EXPECT_LE(producer_.fillSeen[i], ring_->capacity / 2) << i;
}

TEST_F(Soundtrack, OnAnAdapterTheRingIsKeptFullAndASlowProducerGivesSilence)
{
    ASSERT_NE(InstallAdapter("paced"), nullptr);
    Start(0, 0);
    // At full speed first, so the recording begins with the plain ramp.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    producer_.delayMs = 400;  // four times slower than the sound plays
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(snd_ChannelState(video_.channel), CHANNEL_EXTERNAL);
    EXPECT_EQ(std::atomic_ref<uint32_t>(video_.channel->ended).load(), 0u);
    Finish();
    // Here a chunk may be asked for as soon as there is any room, so the fill need only be below
    // the full 38400 bytes, unlike on ALSA where half must be free.
    for (size_t i = 1; i < producer_.fillSeen.size(); ++i)
        EXPECT_LT(producer_.fillSeen[i], 4800 * 4 * 2) << i;
    std::vector<int16_t> pulled = Samples16(ReadBytes(out_ + "/channel_0.wav", 44));
    // What arrived is the ramp in order, with silence where the producer was late.
    ASSERT_GT(pulled.size(), 48000u);
    // `k` walks through what was produced and moves only on a match, while silent frames are
    // counted and passed over. Lost, repeated or swapped frames so break the order, but silence
    // doesn't.
    size_t zeros = 0, k = 0;
    bool inOrder = true;
    for (size_t i = 0; i < pulled.size(); i += 2) {
        // Silence counts only after the ramp has begun. Its first frame is 0, 1, so a silent frame
        // before it fails the comparison below.
        if (pulled[i] == 0 && pulled[i + 1] == 0 && k != 0) {
            ++zeros;
            continue;
        }
        if (k + 1 >= producer_.produced.size() || pulled[i] != producer_.produced[k] ||
            pulled[i + 1] != producer_.produced[k + 1]) {
            inOrder = false;
            break;
        }
        k += 2;
    }
    EXPECT_TRUE(inOrder);
    // In 1200 ms a producer needing 400 ms for each chunk makes about three, or 300 ms of sound.
    // The ring covers at most 200 ms more, so well over 24000 frames of silence remain.
    EXPECT_GT(zeros, 24000u) << "half a second of silence at least";
}

// A chunk of 100 ms takes 300 ms to make, so the ring runs dry again and again. On ALSA the
// channel must wait for the next chunk, neither ending nor adding silence as it does on an
// adapter.
TEST_F(Soundtrack, OnAlsaASlowProducerIsWaitedFor)
{
    Open("rec");
    Start(0, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(snd_ChannelState(video_.channel), CHANNEL_EXTERNAL);
    EXPECT_EQ(std::atomic_ref<uint32_t>(video_.channel->ended).load(), 0u);
    // Lets the chunk now being made finish; the worker then ends by itself and can be freed
    // without a stop request.
    producer_.stopAfter = producer_.chunks.load() + 1;
    os_FreeThread(thread_);
    thread_ = nullptr;
    // The ring still holds sound when the worker has gone, and it has to be played out before the
    // stream is stopped.
    for (int i = 0; i < 5000 && RingFill(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    snd_StopExternalStream(&video_, 0);
    std::vector<uint8_t> bytes(producer_.produced.size() * 2);
    std::memcpy(bytes.data(), producer_.produced.data(), bytes.size());
    // Nothing but the ramp: no silence was made up while waiting.
    EXPECT_TRUE(StreamFile(bytes.size()) == bytes);
}

// ---- threads ----------------------------------------------------------------------------------------

// Starts, pauses, resumes and stops musics from this thread while the mixer and the feeders (or
// the adapter's pulls and the servers) run, under a watchdog.
class Racing : public Playback, public ::testing::WithParamInterface<const char *> {};

// Runs 25 rounds on two musics, with sleeps of a few milliseconds that differ from round to round,
// so the calls meet the workers at different points. It checks that the starts succeed, that
// nothing hangs and that no channel is left in use.
TEST_P(Racing, StartsPausesAndStopsWhileTheWorkersRun)
{
    std::vector<uint8_t> pcm;
    std::string path = SoxMusic("race", "1.5", &pcm);
    if (std::strcmp(GetParam(), "alsa") == 0) {
        Open("null", 4);
    } else {
        ASSERT_NE(InstallAdapter("fast"), nullptr);
    }
    // Two streams on the same file, each with its own position.
    SoundStream *a = OpenMusic(path), *b = OpenMusic(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // A deadlock would leave this thread stuck in a call, where no check can fail any more. The
    // watchdog ends the process after two minutes instead.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The condition is tested before waiting too, so a finish signalled early is not missed.
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            std::fprintf(stderr, "the starts and stops did not finish: deadlock\n");
            std::abort();
        }
    });
    for (int round = 0; round < 25; ++round) {
        int32_t ia = -1, ib = -1;
        // 1000 passes keep this music going through the round, while the other has only 2 and may
        // end by itself during the calls below.
        ASSERT_EQ(Play(a, 1000, &ia), 0);
        ASSERT_EQ(Play(b, 2, &ib), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        int32_t loops = 0;
        uint32_t frame = 0;
        snd_StopMusic(MUSICPLAYER_STREAM, a, 1, &loops, &frame);
        // Resumes the paused music with the pass it had reached, so its count goes on from there.
        ASSERT_EQ(Play(a, 1000, &ia, loops), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        snd_StopMusic(MUSICPLAYER_STREAM, a, 0, nullptr, nullptr);
        // A stop in even rounds and a pause in odd ones, after which the next round starts this
        // music from where it was. The results are not checked, since it may already have ended.
        snd_StopMusic(MUSICPLAYER_STREAM, b, round % 2, nullptr, nullptr);
        snd_ReleaseFinishedChannels();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    // Stopped, paused or ended, a music must have given its channel back.
    for (int32_t i = 0; i < snd_GetChannelCount(); ++i)
        EXPECT_EQ(snd_ChannelState(snd_GetChannel(i)), CHANNEL_EMPTY) << i;
}

// "alsa" opens the null device; the other value installs the adapter in its fast mode.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, Racing, ::testing::Values("alsa", "adapter"));

}  // namespace

namespace {

// An untimed module through the adapter: the fill callback renders it, frames as the player gives
// them, and a song-position jump reaches the next callback.
TEST_F(Playback, AnUntimedModuleThroughThePacedAdapterIsItsRendering)
{
    const std::string path = dir_ + "/adapter.mod";
    const std::string gen = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/audio/mod_gen.py '" + path +
                            "' --orders 0,1 0:0:0:428:1:0:00 0:1:1:320:1:4:46 1:0:2:214:1:0:37";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    ASSERT_NE(InstallAdapter("paced"), nullptr);
    // Installed before the opening, so that the file is recognised as a module and the kind is
    // MUSICPLAYER_MODULE.
    snd_InstallModuleLoader();
    uint32_t kind = 0;
    void *player = nullptr;
    ASSERT_EQ(snd_OpenMusicStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, &kind, &player, nullptr, nullptr,
                                  nullptr),
              0);
    ASSERT_EQ(kind, uint32_t(MUSICPLAYER_MODULE));
    auto *module = static_cast<ModulePlayer *>(player);
    ObjectId owner{9, nullptr};
    ASSERT_EQ(snd_PlayMusic(L_, MUSICPLAYER_MODULE, module, &owner, 0, 1, 64, -1, nullptr), 0);
    EXPECT_EQ(Reports("AllocAudioChannel"), std::vector<std::string>{"AllocAudioChannel 5eed 5 48000 64 0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(snd_ModulePosition(MUSICPLAYER_MODULE, module, 2, 0), 0);
    // Paused before the file is read and before the module is moved and decoded by hand below, so
    // that no callback renders it at the same time.
    ASSERT_EQ(snd_StopMusic(MUSICPLAYER_MODULE, module, 1, nullptr, nullptr), 0);
    std::vector<uint8_t> got = ReadBytes(out_ + "/channel_0.wav", 44);
    ASSERT_GE(got.size(), size_t(4800) * 4);
    // The same module rendered here from its start.
    std::vector<uint8_t> image = ReadBytes(path);
    // The image is handed over in memory from os_Alloc and is not freed here; the test frees only
    // `ref`.
    auto *copy = static_cast<uint8_t *>(os_Alloc(uint32_t(image.size()), 0));
    std::memcpy(copy, image.data(), image.size());
    ModulePlayer *ref = snd_ModuleFromImage(copy, uint32_t(image.size()), 0);
    ASSERT_NE(ref, nullptr);
    // The rate must be the channel's 48000, as the rendering depends on it.
    snd_ModuleReset(ref, 48000);
    // As long as what was pulled, whatever the adapter got through in 300 ms. Four bytes make one
    // frame.
    std::vector<uint8_t> want(got.size());
    snd_RenderModule(ref, want.data(), uint32_t(got.size() / 4));
    EXPECT_TRUE(got == want) << "the pulled frames differ from the module's rendering";
    snd_ModuleFree(ref);
    // A jump to position 1 plays it from the next callback on.
    ASSERT_EQ(snd_ModulePosition(MUSICPLAYER_MODULE, module, 0, 1), 0);
    std::vector<int16_t> frames(960 * 2);
    uint32_t n = 0, end = 0;
    // Decodes 20 ms by hand in place of the adapter's next callback.
    ASSERT_EQ(snd_DecodeMusic(MUSICPLAYER_MODULE, module, frames.data(), 960, &n, &end), 0);
    EXPECT_EQ(module->position, 1);
    // The module is not in streams_, so TearDown would not free it.
    snd_FreeMusicPlayer(kind, player);
}

}  // namespace
