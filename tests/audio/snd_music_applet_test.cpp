// The sound library's music commands in a running player: applets written with the assembler, run
// on the audio rig's file device, their printed codes and attributes, and what reached the device
// compared with sox's decode of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "audio/snd_applet_fixture.h"
#include "audio/snd_file_fixture.h"
#include "support/audio_rig.h"

namespace {

using sndapplet::Script;
using sndfile::Bytes;

constexpr const char *kMusic = "33";
constexpr const char *kDuration = "14";

class MusicApplet : public sndapplet::SoundApplet {
protected:
    // A module of two song positions from the generator.
    std::string Module(const std::string &name)
    {
        const std::string cmd = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/audio/mod_gen.py '" +
                                Path(name) + "' --orders 0,1 --patterns 2 0:0:0:428:1:0:0 1:0:0:428:1:0:0";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return Path(name);
    }
};

// Play, pause, resume, stop and seek, each answer on its own line: the state rules of one music
// with "singlemusic" switched off, so that a second start of a playing music is refused.
TEST_F(MusicApplet, StartsPausesResumesAndStopsByTheStateRules)
{
    Sox("a.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", "20");
    Module("m.mod");
    Script s;
    s.call("LegacyControl", {"\"singlemusic\"", "0"})
        .call("OpenMusic", {"1", "\"a.wav\""})
        .call("PlayMusic", {"1"})
        .call("PlayMusic", {"1"})
        .call("PauseMusic", {"1"})
        .call("PlayMusic", {"1"})
        .call("ResumeMusic", {})
        .call("ResumeMusic", {"1"})
        .call("StopMusic", {})
        .call("ResumeMusic", {})
        .call("StopMusic", {})
        .call("PauseMusic", {})
        .call("GetAttribute", {kMusic, "1", kDuration}, 1)
        .keep(1, 20)
        .call("SeekMusic", {"1", "r20"})
        .call("SeekMusic", {"1", "-1"})
        .call("SeekMusic", {"1", "19999"})
        .call("CloseMusic", {"99"})
        .call("OpenMusic", {"2", "\"m.mod\""})
        .call("SeekMusic", {"2", "0"})
        .call("CloseMusic", {"1"})
        .call("PlayMusic", {"1"});
    EXPECT_EQ(Run(s), "0\n0\n0\n1568\n0\n1567\n0\n1264\n0\n1055\n1055\n1055\n0 20000\n1233\n1233\n0\n0\n0\n1482\n0\n"
                      "1231\n");
}

// With "singlemusic" (the start-up default) a second start stops the current music; switched off,
// both play.
TEST_F(MusicApplet, SingleMusicStopsTheCurrentMusicFirst)
{
    Sox("a.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", "20");
    Sox("b.wav", "-r 11025 -c 1 -b 8 -e unsigned-integer", "20");
    struct Case {
        const char *single;
        const char *printed;
    };
    const Case cases[] = {
        {"1", "0 0\n0 1\n"},
        {"0", "0 1\n0 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.single);
        Script s;
        s.call("LegacyControl", {"\"singlemusic\"", c.single}, 0, false)
            .call("OpenMusic", {"1", "\"a.wav\""}, 0, false)
            .call("OpenMusic", {"2", "\"b.wav\""}, 0, false)
            .call("PlayMusic", {"1"}, 0, false)
            .call("PlayMusic", {"2"}, 0, false)
            .call("IsMusicPlaying", {"1"}, 1)
            .call("IsMusicPlaying", {"2"}, 1);
        EXPECT_EQ(Run(s), c.printed);
    }
}

// The attribute rows of a WAVE file and an untimed module; the position while paused stays where
// the pause left it (the unpaced file device has played the whole music by then).
TEST_F(MusicApplet, AttributesDescribeTheOpenedMusic)
{
    Sox("s.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "20");
    Module("m.mod");
    const char *attributes[] = {"9", "11", "14", "15", "19", "20", "72", "80", "81", "83", "84", "91"};
    Script s;
    s.call("OpenMusic", {"1", "\"s.wav\""}, 0, false).call("OpenMusic", {"2", "\"m.mod\""}, 0, false);
    for (const char *music : {"1", "2"}) {
        for (const char *a : attributes)
            s.call("GetAttribute", {kMusic, music, a}, 1);
    }
    s.call("GetAttribute", {kMusic, "1", "73"});
    s.call("PlayMusic", {"1"}, 0, false)
        .call("Wait", {"10"}, 0, false)
        .call("PauseMusic", {"1"}, 0, false)
        .call("GetAttribute", {kMusic, "1", "18"}, 1, false)
        .keep(1, 20)
        .call("Wait", {"5"}, 0, false)
        .call("GetAttribute", {kMusic, "1", "18"}, 1, false)
        .raw("  getglobal r10, \"debugprint\"\n  move r11, r20\n  move r12, r1\n  call r10, args=2, results=0")
        .call("GetAttribute", {kMusic, "1", "84"}, 1);
    const std::string out = Run(s);
    const std::string fixed = "0 3\n0 441000\n0 20000\n0 22050\n0 RIFF WAVE\n0 688\n0 1\n0 1\n0 1\n0 0\n0 0\n"
                              "0 inbuilt\n"
                              "0 3\n0 0\n0 -1\n0 48000\n0 Protracker\n0 -1\n0 0\n0 1\n0 1\n0 0\n0 0\n0 inbuilt\n"
                              "1080\n";
    ASSERT_EQ(out.substr(0, fixed.size()), fixed) << out;
    std::istringstream rest(out.substr(fixed.size()));
    double before = -1, after = -2;
    std::string paused;
    rest >> before >> after;
    std::getline(rest >> std::ws, paused);
    EXPECT_GE(before, 0);
    EXPECT_EQ(before, after);
    EXPECT_EQ(paused, "0 1");
}

// A WAVE played to its end reaches the device as the file's frames.
TEST_F(MusicApplet, APlayedWaveReachesTheDeviceAsItsFrames)
{
    Sox("a.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", "0.5");
    const Bytes pcm = sndfile::Shell("sox -V0 '" + Path("a.wav") + "' -t raw - 2>/dev/null");
    mvtest::AudioRig::Get().RemoveStreamFiles();
    Script s;
    s.call("OpenMusic", {"1", "\"a.wav\""})
        .call("PlayMusic", {"1"})
        .call("WaitMusicEnd", {"1"})
        .call("IsMusicPlaying", {"1"}, 1)
        .call("CloseMusic", {"1"});
    EXPECT_EQ(Run(s), "0\n0\n0\n0 0\n0\n");
    const auto streams = mvtest::AudioRig::Get().StreamFiles();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].rate, 8000u);
    const Bytes played = sndfile::ReadFile(streams[0].path);
    EXPECT_NE(std::search(played.begin(), played.end(), pcm.begin(), pcm.end()), played.end());
}

}  // namespace

namespace {

// Module positions need a current module; a subsong past a file's count is refused, and a module
// jumps to the song position it is given.
TEST_F(MusicApplet, ModulePositionsAndSubsongs)
{
    Sox("a.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", "20");
    Module("m.mod");
    Script s;
    s.call("GetSongPosition", {}, 1)
        .call("GetPatternPosition", {}, 1)
        .call("WaitSongPosition", {"3"})
        .call("OpenMusic", {"1", "\"a.wav\""}, 0, false)
        .call("PlayMusic", {"1"}, 0, false)
        .call("GetSongPosition", {})
        .call("PlaySubsong", {"2", "1"})
        .call("StopMusic", {"1"}, 0, false)
        .call("PlaySubsong", {"1"})
        .call("OpenMusic", {"2", "\"m.mod\""}, 0, false)
        .call("PlaySubsong", {"1", "2"})
        .call("IsMusicPlaying", {"2"}, 1)
        .call("CloseMusic", {"2"})
        .call("GetSongPosition", {}, 1);
    EXPECT_EQ(Run(s), "0 -1\n0 -1\n0\n1055\n1055\n1055\n0\n0 1\n0\n0 -1\n");
}

}  // namespace
