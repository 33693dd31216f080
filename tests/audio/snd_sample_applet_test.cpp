// The sound library's sample commands in a running player: applets written with the assembler,
// run on the audio rig's file device (or with the device missing, or with sound switched off),
// their printed codes and results, and the sound files they save checked with sox.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <sstream>

#include "audio/snd_file_fixture.h"
#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"
#include "support/audio_rig.h"

namespace {

using sndfile::Bytes;

// A listing built call by call: each call leaves its code in r0 and its results in r1 ..., and
// prints them with DebugPrint unless asked not to. Registers from r20 keep values across calls.
class Script {
public:
    // Arguments: "nil", a register ("r20"), or a literal of the listing.
    Script &call(const std::string &command, const std::vector<std::string> &args, int results = 0,
                 bool print = true)
    {
        line();
        std::vector<std::string> lowered;
        s_ << "  getglobal r0, \"" << lower(command) << "\"\n";
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            const size_t r = i + 1;
            if (a == "nil")
                s_ << "  loadnil r" << r << ", r" << r << "\n";
            else if (a.size() > 1 && a[0] == 'r' && std::isdigit(static_cast<unsigned char>(a[1])))
                s_ << "  move r" << r << ", " << a << "\n";
            else
                s_ << "  loadconst r" << r << ", " << a << "\n";
        }
        s_ << "  callcode r0, args=" << args.size() << ", results=" << results + 1 << "\n";
        if (print)
            printRegisters(0, results);
        return *this;
    }

    // A new table in the register: array values from index 0, then named fields.
    Script &table(int reg, const std::vector<std::string> &values,
                  const std::vector<std::pair<std::string, std::string>> &fields = {})
    {
        line();
        s_ << "  newtable r" << reg << ", 0, 0\n";
        for (size_t i = 0; i < values.size(); ++i)
            s_ << "  setindex r" << reg << ", " << i << ", " << values[i] << "\n";
        for (const auto &[k, v] : fields) {
            if (v.size() > 1 && v[0] == 'r' && std::isdigit(static_cast<unsigned char>(v[1])))
                s_ << "  setindex r" << reg << ", \"" << k << "\", " << v << "\n";
            else
                s_ << "  setindex r" << reg << ", \"" << k << "\", " << v << "\n";
        }
        return *this;
    }

    Script &keep(int from, int to)
    {
        s_ << "  move r" << to << ", r" << from << "\n";
        return *this;
    }

    // Prints the values of a table register at indices 0 .. count - 1 on one line.
    Script &printTable(int reg, int count)
    {
        line();
        for (int i = 0; i < count; ++i)
            s_ << "  getindex r" << 11 + i << ", r" << reg << ", " << i << "\n";
        s_ << "  getglobal r10, \"debugprint\"\n  call r10, args=" << count << ", results=0\n";
        return *this;
    }

    Script &raw(const std::string &text)
    {
        s_ << text << "\n";
        return *this;
    }

    std::string listing() const { return e2e::mainListing(s_.str()); }

private:
    static std::string lower(std::string s)
    {
        for (char &c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void line() { s_ << "  .line " << line_++ << "\n"; }

    void printRegisters(int first, int last)
    {
        s_ << "  getglobal r10, \"debugprint\"\n";
        for (int i = first; i <= last; ++i)
            s_ << "  move r" << 11 + i - first << ", r" << i << "\n";
        s_ << "  call r10, args=" << last - first + 1 << ", results=0\n";
    }

    std::ostringstream s_;
    int line_ = 1;
};

class SampleApplet : public ::testing::Test {
protected:
    void SetUp() override { mvtest::AudioRig::Get(); }

    // Runs the listing's applet with the options (audio device and sound switches) in the test's
    // folder; the run must end cleanly.
    std::string Run(const Script &script, const std::vector<std::string> &options = {"-AUDIODEVICE", "rec"})
    {
        const std::string applet = e2e::writeApplet(dir_, "s.mva", script.listing());
        std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(applet);
        const e2e::RunResult r = e2e::runPlayer(dir_, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    std::string Path(const std::string &name) const { return dir_ / name; }

    // A sound file made by sox from a tone (each channel its own), in the folder.
    std::string Sox(const std::string &name, const std::string &format)
    {
        const std::string cmd = "sox -V0 -n " + format + " '" + Path(name) +
                                "' synth 0.25 sine 300-2000 sine 700 gain -2 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return Path(name);
    }

    mvtest::TempDir dir_;
};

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
