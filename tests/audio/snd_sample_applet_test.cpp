// The sound library's sample commands in a running player: applets written with the assembler,
// run on the audio rig's file device (or with the device missing, or with sound switched off),
// their printed codes and results, and the sound files they save checked with sox.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <sstream>

#include "audio/snd_applet_fixture.h"
#include "audio/snd_file_fixture.h"
#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"
#include "support/audio_rig.h"

namespace {

using sndfile::Bytes;

using sndapplet::Script;

// Every sample of a sound file as libsndfile decodes it (16-bit, interleaved); sox reads no 16SV.
std::vector<short> Shorts(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<short> v(size_t(info.frames) * size_t(info.channels));
    sf_read_short(f, v.data(), sf_count_t(v.size()));
    sf_close(f);
    return v;
}

class SampleApplet : public sndapplet::SoundApplet {};

TEST_F(SampleApplet, CreateSampleTakesPcmFilesAndMemoryBlocks)
{
    // Six big-endian 16-bit values in a file and in a memory block.
    sndfile::WriteFile(Path("pcm.raw"), {0x01, 0x02, 0xff, 0xfe, 0x80, 0x00});
    Script s;
    s.table(20, {"0", "127", "-128", "0"})
        .call("CreateSample", {"nil", "r20", "44100"}, 1, false)
        .keep(1, 21)
        .call("GetSampleData", {"r21"}, 2, false)
        .keep(1, 22)
        .raw("  getglobal r10, \"debugprint\"\n  move r11, r0\n  move r12, r2\n  call r10, args=2, results=0")
        .printTable(22, 4);
    // Range, pitch and pairing errors.
    s.table(20, {"128"}).call("CreateSample", {"1", "r20", "44100"});
    s.table(20, {"-32769"}).call("CreateSample", {"1", "r20", "44100", "1"});
    s.table(20, {"0"}).call("CreateSample", {"1", "r20", "255"});
    s.table(20, {"1", "2", "3"}).call("CreateSample", {"1", "r20", "44100", "2"});
    s.table(20, {}).call("CreateSample", {"1", "r20", "44100"});
    s.table(20, {"0"}).call("CreateSample", {"1", "r20", "44100", "4"});
    // A value that is no number ends the data: it and every later value are zero.
    s.table(20, {"5", "\"x\"", "7"}).call("CreateSample", {"2", "r20", "8000", "0", "3"});
    s.call("GetSampleData", {"2"}, 2, false).keep(1, 22).printTable(22, 3);
    // A memory block: big-endian unless swapped; a window past the block.
    s.call("AllocMem", {"1", "6"});
    s.table(23, {"1", "2", "255", "254", "128", "0"}).raw(
        "  getglobal r0, \"tabletomem\"\n  move r1, r23\n  loadconst r2, 1\n  loadconst r3, 7\n"
        "  call r0, args=3, results=0");
    s.table(20, {}, {{"source", "\"memory\""}, {"id", "1"}}).call("CreateSample", {"3", "r20", "8000", "1", "3"});
    s.call("GetSampleData", {"3"}, 2, false).keep(1, 22).printTable(22, 3);
    s.table(20, {}, {{"source", "\"MEMORY\""}, {"id", "1"}, {"swap", "1"}})
        .call("CreateSample", {"3", "r20", "8000", "1", "2"});
    s.call("GetSampleData", {"3"}, 2, false).keep(1, 22).printTable(22, 2);
    s.table(20, {}, {{"source", "\"memory\""}, {"id", "1"}, {"offset", "2"}})
        .call("CreateSample", {"4", "r20", "8000", "1", "3"});
    s.table(20, {}, {{"source", "\"memory\""}, {"id", "1"}}).call("CreateSample", {"4", "r20", "8000", "1", "0"});
    s.table(20, {}, {{"source", "\"memory\""}}).call("CreateSample", {"4", "r20", "8000", "1", "1"});
    s.table(20, {}, {{"source", "\"tape\""}, {"id", "1"}}).call("CreateSample", {"4", "r20", "8000", "1", "1"});
    // A file through its object: stereo 16-bit, one frame of four bytes, then a short read.
    s.call("OpenFile", {"1", "\"pcm.raw\""});
    s.table(20, {}, {{"source", "\"file\""}, {"id", "1"}}).call("CreateSample", {"5", "r20", "8000", "3", "1"});
    s.call("GetSampleData", {"5"}, 2, false).keep(1, 22).printTable(22, 2);
    s.call("CreateSample", {"6", "r20", "8000", "3", "1"});
    EXPECT_EQ(Run(s), "0 4\n"
                      "0 127 -128 0\n"
                      "1447\n"
                      "1447\n"
                      "1479\n"
                      "1055\n"
                      "1055\n"
                      "1055\n"
                      "0\n"
                      "5 0 0\n"
                      "0\n"
                      "0\n"
                      "258 -2 -32768\n"
                      "0\n"
                      "513 -257\n"
                      "1146\n"
                      "1055\n"
                      "1055\n"
                      "1055\n"
                      "0\n"
                      "0\n"
                      "258 -2\n"
                      "1009\n");
}

}  // namespace

// With NOSOUND the commands that need the device stay silent, FORCESOUND or not; commands that
// find a sample still say that it is missing.
TEST_F(SampleApplet, WithoutSoundSampleCommandsAreSilent)
{
    sndfile::WriteFile(Path("a.wav"), {});
    Script s;
    s.call("LoadSample", {"nil", "\"a.wav\""}, 1)
        .call("GetAttribute", {"2", "0", "60"}, 1);
    s.table(20, {"0"}).call("CreateSample", {"1", "r20", "8000"}, 1);
    s.call("StopSample", {"1"})
        .call("SetVolume", {"1", "30"})
        .call("SetPitch", {"1", "100"})
        .call("SetPanning", {"1", "3"})
        .call("WaitSampleEnd", {"1"})
        .call("PlaySample", {"1"})
        .call("FreeSample", {"1"})
        .call("IsSamplePlaying", {"1"}, 1)
        .call("GetSampleData", {"1"}, 1)
        .call("CopySample", {"1", "2"})
        .call("SaveSample", {"1", "\"b.wav\""});
    const std::string silent = "0 Nil\n0 0\n0 Nil\n0\n0\n0\n0\n0\n0\n0\n1178 Nil\n1178 Nil\n1178\n1178\n";
    struct Case {
        std::vector<std::string> options;
        std::string printed;
    };
    const Case cases[] = {
        {{"-NOSOUND", "-AUDIODEVICE", "rec"}, silent},
        {{"-NOSOUND", "-AUDIODEVICE", "nocard", "-FORCESOUND"}, silent},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &o : c.options)
            trace += o + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(Run(s, c.options), c.printed);
    }
}

namespace {

// Sounds made by sox (and a 16SV by libsndfile, which sox does not write) load and save as WAVE
// and as IFF with the same PCM; the attributes tell what was loaded.
TEST_F(SampleApplet, LoadedSoundsSaveWithTheSamePcm)
{
    struct Case {
        std::string file;
        std::string attributes;  // type, frames, duration, pitch, format name, loader, hardware
    };
    std::vector<Case> cases = {
        {Sox("m8.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer"), "0 2000 250 8000 RIFF WAVE inbuilt 1"},
        {Sox("s16.wav", "-r 22050 -c 2 -b 16 -e signed-integer"), "3 5512 249 22050 RIFF WAVE inbuilt 1"},
        {Sox("m8.8svx", "-r 11025 -c 1 -b 8"), "0 2756 249 11025 IFF 8SVX inbuilt 1"},
    };
    {
        // A 16SV: big-endian 16-bit mono.
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_SVX | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(Path("m16.16sv").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> pcm(4000);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = short((i * 7919) % 65536 - 32768);
        sf_write_short(f, pcm.data(), sf_count_t(pcm.size()));
        sf_close(f);
        cases.push_back({Path("m16.16sv"), "1 4000 250 16000 IFF 16SV inbuilt 1"});
    }
    Script s;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string id = std::to_string(i + 1), file = "\"" + cases[i].file + "\"";
        s.call("LoadSample", {id, file}, 0, false);
        s.raw("  getglobal r10, \"debugprint\"");
        int reg = 11;
        for (int attribute : {9, 11, 14, 15, 19, 91, 73}) {
            s.raw("  getglobal r0, \"getattribute\"\n  loadconst r1, 2\n  loadconst r2, " + id +
                  "\n  loadconst r3, " + std::to_string(attribute) + "\n  call r0, args=3, results=1\n  move r" +
                  std::to_string(reg++) + ", r0");
        }
        s.raw("  call r10, args=7, results=0");
        s.call("SaveSample", {id, "\"" + Path("w" + id + ".wav") + "\""}, 0, false);
        s.call("SaveSample", {id, "\"" + Path("i" + id + ".iff") + "\"", "1"}, 0, false);
    }
    s.call("SaveSample", {"1", "\"x.snd\"", "7"});
    std::string expected;
    for (const Case &c : cases)
        expected += c.attributes + "\n";
    EXPECT_EQ(Run(s), expected + "1490\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        const std::string id = std::to_string(i + 1);
        const std::vector<short> original = Shorts(cases[i].file);
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(Shorts(Path("w" + id + ".wav")), original);
        std::vector<short> iff = Shorts(Path("i" + id + ".iff"));
        if (i == 1) {
            // A stereo body is all left samples, then all right: libsndfile reads it as one block.
            std::vector<short> interleaved(iff.size());
            for (size_t k = 0; k < iff.size() / 2; ++k) {
                interleaved[2 * k] = iff[k];
                interleaved[2 * k + 1] = iff[iff.size() / 2 + k];
            }
            iff = interleaved;
        }
        EXPECT_EQ(iff, original);
        // And as sox decodes them, where sox reads the format.
        if (i == 3)
            continue;
        const std::string raw = "' -t raw -e signed-integer -b 16 - 2>/dev/null";
        const Bytes sox = sndfile::Shell("sox -V0 '" + cases[i].file + raw);
        EXPECT_TRUE(sndfile::Shell("sox -V0 '" + Path("w" + id + ".wav") + raw) == sox);
        if (i != 1) {
            EXPECT_TRUE(sndfile::Shell("sox -V0 -t 8svx '" + Path("i" + id + ".iff") + raw) == sox);
        }
    }
}

// A declared sample is loaded by preloading through LoadSample and plays from the script: the
// rig's file device receives its frames.
TEST_F(SampleApplet, ADeclaredSamplePreloadsAndPlays)
{
    Sox("d.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer");
    const Bytes pcm = sndfile::Shell("sox -V0 '" + Path("d.wav") + "' -t raw - 2>/dev/null");
    mvtest::AudioRig::Get().RemoveStreamFiles();
    Script s;
    s.call("PlaySample", {"1"}).call("WaitSampleEnd", {"1"}).call("IsSamplePlaying", {"1"}, 1);
    preloadtest::Decl display;
    display.type = 10;
    display.id = 1;
    display.typePart = e2e::hiddenDisplayPart();
    preloadtest::Decl sample;
    sample.type = DECL_SAMPLE;
    sample.id = 1;
    sample.name = "d.wav";
    const auto applet = preloadtest::DeclaringApplet({display, sample}, {},
                                                     mvasm::AssembleOrThrow(s.listing()).bytes);
    mvtest::writeFile(dir_ / "p.mva", std::string(applet.begin(), applet.end()));
    const e2e::RunResult r =
        e2e::runPlayer(dir_, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", "-AUDIODEVICE", "rec", dir_ / "p.mva"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n0 0\n");
    const auto streams = mvtest::AudioRig::Get().StreamFiles();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].rate, 8000u);
    const Bytes played = sndfile::ReadFile(streams[0].path);
    EXPECT_NE(std::search(played.begin(), played.end(), pcm.begin(), pcm.end()), played.end());
}

}  // namespace

namespace {

// The rig's paced sink, recorded while the player plays on it.
class PacedApplet : public SampleApplet {
protected:
    void SetUp() override
    {
        SampleApplet::SetUp();
        ASSERT_TRUE(mvtest::AudioRig::Get().StartPulse());
        recording_ = mvtest::AudioRig::Get().Dir() + "/applet_recording.raw";
    }

    void StartRecording()
    {
        std::filesystem::remove(recording_);
        ASSERT_TRUE(mvtest::AudioRig::Get().StartRecording(recording_));
        // The recorder is connected once its file grows.
        for (int i = 0; i < 400 && (!std::filesystem::exists(recording_) || std::filesystem::file_size(recording_) == 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void TearDown() override { mvtest::AudioRig::Get().StopRecording(); }

    std::vector<int16_t> StopRecording()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mvtest::AudioRig::Get().StopRecording();
        const Bytes b = sndfile::ReadFile(recording_);
        std::vector<int16_t> v(b.size() / 2);
        std::memcpy(v.data(), b.data(), v.size() * 2);
        return v;
    }

    // A 48000 Hz stereo WAVE whose one side is a loud square wave, the other silent.
    std::string SideTone(const std::string &name, uint32_t frames, int side)
    {
        Bytes raw(size_t(frames) * 4, 0);
        for (uint32_t i = 0; i < frames; ++i) {
            const int16_t v = (i / 24) % 2 ? 12000 : -12000;
            std::memcpy(&raw[size_t(i) * 4 + size_t(side) * 2], &v, 2);
        }
        sndfile::WriteFile(Path(name + ".raw"), raw);
        const std::string cmd = "sox -V0 -t raw -r 48000 -c 2 -b 16 -e signed-integer " +
                                std::string(sndfile::HostEndianOption()) + " '" + Path(name + ".raw") + "' '" +
                                Path(name) + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return Path(name);
    }

    static long First(const std::vector<int16_t> &rec, int side, long from = 0)
    {
        for (size_t i = size_t(from) * 2 + size_t(side); i < rec.size(); i += 2)
            if (std::abs(rec[i]) > 2000)
                return long(i / 2);
        return -1;
    }

    static long Last(const std::vector<int16_t> &rec, int side)
    {
        for (size_t i = rec.size() - 2 + size_t(side); i < rec.size(); i -= 2)
            if (std::abs(rec[i]) > 2000)
                return long(i / 2);
        return -1;
    }

    std::string recording_;
};

// PlaySample(1, 2, 2, {volume = 80}): sample 1 twice, sample 2 once at full volume, both heard
// from the same frame; WaitSampleEnd returns once sample 1 has ended, an interval firing all the
// while, and the marker played next is heard after it.
TEST_F(PacedApplet, SamplesStartTogetherAndTheWaitLastsToTheEnd)
{
    const std::string left = SideTone("l.wav", 12000, 0), right = SideTone("r.wav", 12000, 1);
    Script s;
    s.call("LoadSample", {"1", "\"" + left + "\""}, 0, false)
        .call("LoadSample", {"2", "\"" + right + "\""}, 0, false)
        .call("LoadSample", {"3", "\"" + right + "\""}, 0, false)
        .raw("  loadconst r0, 0\n  setglobal r0, \"ticks\"\n"
             "  closure r5, tick\n  getglobal r0, \"setinterval\"\n  loadconst r1, 1\n  move r2, r5\n"
             "  loadconst r3, 20\n  call r0, args=3, results=0");
    s.table(20, {}, {{"volume", "80"}}).call("PlaySample", {"1", "2", "2", "r20"});
    s.call("WaitSampleEnd", {"1"}).call("PlaySample", {"3"}).call("WaitSampleEnd", {"3"});
    s.raw("  getglobal r0, \"checkevents\"\n  call r0, args=0, results=0\n"
          "  getglobal r0, \"ticks\"\n  getglobal r10, \"debugprint\"\n  move r11, r0\n"
          "  call r10, args=1, results=0\n"
          "  function tick\n    getglobal r0, \"ticks\"\n    add r0, r0, 1\n    setglobal r0, \"ticks\"\n"
          "    return\n  end");
    // The sound server of a heavily loaded machine may start one stream late: the best of three
    // runs counts.
    std::string out;
    std::vector<int16_t> rec;
    long l = -1, r = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        StartRecording();
        out = Run(s, {"-AUDIODEVICE", "paced"});
        rec = StopRecording();
        l = First(rec, 0);
        r = First(rec, 1);
        if (l >= 0 && r >= 0 && std::abs(l - r) <= 96)
            break;
    }
    ASSERT_EQ(out.substr(0, 8), "0\n0\n0\n0\n");
    // The interval went on firing through the waits; its callback runs at the next event check.
    EXPECT_GE(std::atoi(out.c_str() + 8), 1) << out;
    ASSERT_GE(l, 0);
    ASSERT_GE(r, 0);
    EXPECT_LE(std::abs(l - r), 96) << "frames apart at 48000 Hz";
    // Two passes on the left; the right side's first sound is one pass.
    const long leftEnd = Last(rec, 0);
    EXPECT_NEAR(double(leftEnd - l), 24000.0, 300.0);
    int16_t loudest = 0;
    for (long i = r; i < r + 12000 && size_t(i) * 2 + 1 < rec.size(); ++i)
        loudest = std::max<int16_t>(loudest, int16_t(std::abs(rec[size_t(i) * 2 + 1])));
    EXPECT_NEAR(loudest, 12000, 400);
    // The marker came after the wait, so after the left side's end.
    const long marker = First(rec, 1, r + 12000 + 480);
    ASSERT_GE(marker, 0);
    EXPECT_GE(marker, leftEnd - 96);
}

}  // namespace
