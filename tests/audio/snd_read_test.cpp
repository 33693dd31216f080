// The built-in WAVE and IFF readers against sox, ffmpeg and libsndfile: the frames they deliver,
// the files they refuse, files cut short, and where a module is looked for.
#include <sndfile.h>

#include "audio/snd_file_fixture.h"

using namespace sndfile;

namespace {

// Returns the start of a shell command, with a trailing space. The caller appends an operation
// name, the source file and the file to write, quoting both paths.
std::string chunkTool()
{
    return std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/audio/wav_chunks.py ";
}

// Appends v with its most significant byte first, as IFF stores its numbers: 0x10000 becomes 00 01
// 00 00.
void be32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// An 8SVX/16SV file by hand: VHDR fields, an optional CHAN value, the BODY bytes.
Bytes iffFile(const char *type, uint32_t bodySize, const Bytes &body, int chan = -1, uint32_t vhdrSize = 20,
              uint8_t compression = 0)
{
    // With no CHAN chunk and a 20-byte VHDR, the form type is at offset 8, the VHDR id at 12, its
    // fields at 20 to 39, the BODY id at 40, its size at 44 and the samples at 48.
    Bytes h;
    for (char c : std::string("FORM"))
        h.push_back(uint8_t(c));
    // The FORM size stays zero in every hand-made file, so the tests that expect such a file to
    // open also need the reader to accept that.
    be32(h, 0);
    for (const char *p = type; *p; ++p)
        h.push_back(uint8_t(*p));
    for (char c : std::string("VHDR"))
        h.push_back(uint8_t(c));
    be32(h, vhdrSize);
    be32(h, 0), be32(h, 0), be32(h, 0);
    h.push_back(0x1F), h.push_back(0x40);  // 8000 Hz
    h.push_back(1), h.push_back(compression);
    be32(h, 0x10000);
    // Zero bytes pad a VHDR longer than the 20 bytes written so far. vhdrSize must be at least 20,
    // since the unsigned subtraction would wrap below that.
    h.resize(h.size() + (vhdrSize - 20));
    // A negative chan leaves the whole chunk out, which differs from writing a CHAN of 0.
    if (chan >= 0) {
        for (char c : std::string("CHAN"))
            h.push_back(uint8_t(c));
        be32(h, 4);
        be32(h, uint32_t(chan));
    }
    for (char c : std::string("BODY"))
        h.push_back(uint8_t(c));
    // The size comes from the caller and not from body.size(), so a test can claim more samples
    // than the file holds. No pad byte follows an odd body.
    be32(h, bodySize);
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

// One file to make and what the reader must report about it. The last three fields are the
// expected stream values and have to agree with what options asks the tool for.
struct WaveCase {
    // Serves as the file's stem and as the test's name suffix, so it must be unique and hold only
    // letters, digits or underscores, as GoogleTest requires.
    const char *name;
    const char *tool;     // "sox", "ffmpeg", or a chunk-tool operation on the sox file
    // For a chunk-tool case these options make the sox source file, and the operation then
    // rewrites that file.
    const char *options;
    uint32_t bits, channels, rate;
};

class WaveRead : public SoundFiles, public ::testing::WithParamInterface<WaveCase> {};

// Makes the file with one of three tools, then compares the reader's format fields and frames with
// sox's decoding of the same file. Sox is the reference even where ffmpeg wrote the file.
TEST_P(WaveRead, FramesEqualSoxDecoding)
{
    const WaveCase &c = GetParam();
    std::string p;
    if (std::strcmp(c.tool, "sox") == 0) {
        p = sox(std::string(c.name) + ".wav", c.options);
    } else if (std::strcmp(c.tool, "ffmpeg") == 0) {
        p = ffmpeg(std::string(c.name) + ".wav", c.options);
    } else {
        // The chunk tool needs a finished WAVE file as input, so sox writes src.wav first and the
        // file under test is a second one.
        const std::string src = sox("src.wav", c.options);
        p = path(std::string(c.name) + ".wav");
        int rc = 0;
        Shell(chunkTool() + c.tool + " '" + src + "' '" + p + "'", &rc);
        ASSERT_EQ(rc, 0);
    }
    const Bytes expected = SoxFrames(p, c.bits);
    // Without this check, an oracle that produced nothing would match a reader that delivered
    // nothing.
    ASSERT_FALSE(expected.empty());
    SoundStream *s = nullptr;
    ASSERT_EQ(open(p, &s), 0) << ErrorText(ERR_OPENSOUND2);
    EXPECT_EQ(s->kind, SNDSTREAM_WAVE);
    EXPECT_STREQ(snd_StreamFormatName(s), "RIFF WAVE");
    EXPECT_EQ(s->bits, c.bits);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->rate, c.rate);
    // Only 16-bit data carries the native-order flag; 8-bit samples have no byte order, so their
    // flags are zero.
    EXPECT_EQ(s->flags, c.bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0u);
    EXPECT_EQ(s->format, snd_MakeSampleFormat(c.channels, c.bits, s->flags));
    // The product is widened to 64 bits before multiplying, so it can't wrap in 32-bit arithmetic.
    EXPECT_EQ(uint64_t(s->totalFrames) * s->bytesPerFrame, expected.size());
    EXPECT_EQ(s->lengthFrames, s->totalFrames);
    EXPECT_EQ(s->seekable, 1u);
    bool ended = false;
    // The frames are collected in steps of 333, so the result also depends on each read going on
    // exactly where the last one stopped.
    EXPECT_EQ(ReadAll(s, 333, &ended), expected);
    EXPECT_TRUE(ended);
    snd_CloseStream(s);
}

INSTANTIATE_TEST_SUITE_P(
    Oracles, WaveRead,
    ::testing::Values(WaveCase{"sox8mono", "sox", "-r 8000 -c 1 -b 8 -e unsigned-integer", 8, 1, 8000},
                      WaveCase{"sox8stereo", "sox", "-r 8000 -c 2 -b 8 -e unsigned-integer", 8, 2, 8000},
                      WaveCase{"sox16mono", "sox", "-r 11025 -c 1 -b 16", 16, 1, 11025},
                      WaveCase{"sox16stereo", "sox", "-r 44100 -c 2 -b 16", 16, 2, 44100},
                      WaveCase{"ffmpeg8mono", "ffmpeg", "-c:a pcm_u8", 8, 1, 22050},
                      WaveCase{"ffmpeg16stereo", "ffmpeg", "-ac 2 -c:a pcm_s16le", 16, 2, 22050},
                      WaveCase{"fmt18", "fmt18", "-r 8000 -c 2 -b 16", 16, 2, 8000},
                      WaveCase{"fmt40", "fmt40", "-r 8000 -c 1 -b 8 -e unsigned-integer", 8, 1, 8000},
                      WaveCase{"listodd", "listodd", "-r 8000 -c 2 -b 16", 16, 2, 8000}),
    [](const auto &info) { return std::string(info.param.name); });

class IffRead : public SoundFiles {};

// Covers mono and stereo 8SVX. The expected channels, rate and format all follow from whether the
// option string holds "-c 2", so a new option set must keep to 8000 Hz for mono and 11025 Hz for
// stereo, or change those checks.
TEST_F(IffRead, EightSvxFromSoxEqualsSoxDecoding)
{
    for (const char *options : {"-r 8000 -c 1 -b 8 -e signed-integer", "-r 11025 -c 2 -b 8 -e signed-integer"}) {
        const std::string p = sox("x.8svx", options);
        const Bytes file = ReadFile(p);
        const bool stereo = std::strstr(options, "-c 2") != nullptr;
        SoundStream *s = nullptr;
        ASSERT_EQ(open(p, &s), 0) << options;
        EXPECT_EQ(s->kind, SNDSTREAM_IFF);
        EXPECT_STREQ(snd_StreamFormatName(s), "IFF 8SVX");
        EXPECT_EQ(s->channels, stereo ? 2u : 1u);
        EXPECT_EQ(s->bits, 8u);
        EXPECT_EQ(s->format, stereo ? SAMPLEFMT_STEREO8U : SAMPLEFMT_MONO8U);
        EXPECT_EQ(s->rate, stereo ? 11025u : 8000u);
        if (stereo) {
            // sox writes the planar form with CHAN 6, which is what makes the reader interleave.
            const std::string text(file.begin(), file.end());
            ASSERT_NE(text.find("CHAN"), std::string::npos);
        }
        const Bytes expected = SoxFrames(p, 8);
        EXPECT_EQ(uint64_t(s->totalFrames) * s->bytesPerFrame, expected.size());
        // One open stream is read through three times. The seek to 0 has to undo the end state
        // left by the previous pass, and the result may not depend on the step.
        for (uint32_t step : {1u, 7u, 4096u}) {
            snd_SeekStream(s, 0);
            EXPECT_EQ(ReadAll(s, step), expected) << options << " step " << step;
        }
        snd_CloseStream(s);
    }
}

// Takes PCM from a sox WAVE file, has libsndfile write it as 16SV, and compares the reader with
// libsndfile's own decoding of that file.
TEST_F(IffRead, SixteenSvxFromLibsndfileEqualsItsDecoding)
{
    const std::string src = sox("src.wav", "-r 16000 -c 1 -b 16");
    const std::string p = path("x.16sv");
    // libsndfile wants the format field zero when it opens a file for reading, which the empty
    // braces ensure.
    SF_INFO in{};
    SNDFILE *r = sf_open(src.c_str(), SFM_READ, &in);
    ASSERT_NE(r, nullptr);
    std::vector<short> pcm(size_t(in.frames) * size_t(in.channels));
    ASSERT_EQ(sf_readf_short(r, pcm.data(), in.frames), in.frames);
    sf_close(r);
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = 1;
    out.format = SF_FORMAT_SVX | SF_FORMAT_PCM_16;
    SNDFILE *w = sf_open(p.c_str(), SFM_WRITE, &out);
    ASSERT_NE(w, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(w, pcm.data(), in.frames), in.frames);
    // Closing completes the file on disk, so it must come before the bytes are read back below.
    sf_close(w);
    const Bytes file = ReadFile(p);
    // Bytes 8 to 11 of a FORM file hold its type. This confirms that the file really is 16SV
    // before the reader is judged on it.
    ASSERT_EQ(std::string(file.begin() + 8, file.begin() + 12), "16SV");

    SF_INFO back{};
    SNDFILE *d = sf_open(p.c_str(), SFM_READ, &back);
    ASSERT_NE(d, nullptr);
    std::vector<short> decoded(size_t(back.frames));
    ASSERT_EQ(sf_readf_short(d, decoded.data(), back.frames), back.frames);
    sf_close(d);

    SoundStream *s = nullptr;
    ASSERT_EQ(open(p, &s), 0);
    EXPECT_STREQ(snd_StreamFormatName(s), "IFF 16SV");
    EXPECT_EQ(s->bits, 16u);
    EXPECT_EQ(s->flags, SAMPLEFLAGS_NATIVE16);
    EXPECT_EQ(s->format, SAMPLEFMT_MONO16);
    EXPECT_EQ(s->rate, 16000u);
    const Bytes frames = ReadAll(s, 1000);
    // The sizes must agree before memcmp runs, or it could read past the shorter buffer. Each
    // decoded short is two bytes.
    ASSERT_EQ(frames.size(), decoded.size() * 2);
    // A raw byte comparison works because both sides hold 16-bit samples in the machine's own
    // order, although the file stores them high byte first.
    EXPECT_EQ(std::memcmp(frames.data(), decoded.data(), frames.size()), 0);
    snd_CloseStream(s);
}

// Small hand-made bodies whose results can be checked by eye. Turning a signed byte unsigned flips
// its top bit: 0x80 (-128) becomes 0x00, 0x00 becomes 0x80 and 0x7F becomes 0xFF.
TEST_F(IffRead, SignedBodiesBecomeUnsignedAndStereoBlocksInterleave)
{
    struct Case {
        Bytes body;
        // Passed to iffFile, where -1 means the file has no CHAN chunk.
        int chan;
        Bytes frames;
        uint32_t channels;
    };
    const Case cases[] = {
        {{0x80, 0x00, 0x7F}, -1, {0x00, 0x80, 0xFF}, 1},
        // L0 L1 L2 R0 R1 R2, each turned unsigned.
        {{0x00, 0x01, 0x02, 0x80, 0x81, 0x82}, 6, {0x80, 0x00, 0x81, 0x01, 0x82, 0x02}, 2},
        // Only CHAN 6 is stereo.
        {{0x00, 0x01, 0x02, 0x03}, 2, {0x80, 0x81, 0x82, 0x83}, 1},
        {{0x00, 0x01, 0x02, 0x03}, 4, {0x80, 0x81, 0x82, 0x83}, 1},
    };
    for (const Case &c : cases) {
        const std::string p = path("hand.8svx");
        WriteFile(p, iffFile("8SVX", uint32_t(c.body.size()), c.body, c.chan));
        SoundStream *s = nullptr;
        ASSERT_EQ(open(p, &s), 0);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(ReadAll(s), c.frames) << "CHAN " << c.chan;
        snd_CloseStream(s);
    }
}

// Walks one 130-frame mono file through a full read, a short read and seeks around its end. Each
// body byte equals its own index, so a delivered byte tells which frame it came from.
TEST_F(IffRead, ReadsStopAtTheEndAndSeeksPastItChangeNothing)
{
    Bytes body(130);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i);
    const std::string p = path("count.8svx");
    WriteFile(p, iffFile("8SVX", 130, body));
    SoundStream *s = nullptr;
    ASSERT_EQ(open(p, &s), 0);
    uint8_t buf[200];
    // Starts at a value that is neither 0 nor 1, so the check after the first read shows that the
    // flag is written even when the end is not reached.
    uint32_t end = 9;
    EXPECT_EQ(snd_ReadStream(s, buf, 100, &end), 100u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(s->lastFrames, 100u);
    // Only 30 of the 100 frames asked for are left. The short read itself raises the end flag; no
    // further empty read is needed.
    EXPECT_EQ(snd_ReadStream(s, buf, 100, &end), 30u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(s->lastBytes, 30u);
    // The second read fills the buffer from its start again, so buf[0] is frame 100: 0x64 with the
    // top bit flipped is 0xE4.
    EXPECT_EQ(buf[0], uint8_t(100 ^ 0x80));
    // The position just after the last frame is a valid place to seek to.
    snd_SeekStream(s, 130);
    EXPECT_EQ(s->frame, 130u);
    snd_SeekStream(s, 129);
    EXPECT_EQ(snd_ReadStream(s, buf, 5, &end), 1u);
    EXPECT_EQ(buf[0], uint8_t(129 ^ 0x80));
    // The one-frame read from 129 has brought the position to 130, and a seek to 500 leaves it
    // there.
    snd_SeekStream(s, 500);
    EXPECT_EQ(s->frame, 130u);
    snd_CloseStream(s);
}

// Files the readers refuse; with no other loader the open reports an unknown format.
TEST_F(IffRead, RefusedFilesReportAnUnknownFormat)
{
    const Bytes body = {1, 2, 3, 4};
    Bytes beforeBody = iffFile("8SVX", 4, body);
    beforeBody.resize(44);  // ends inside the chunk walk, before "BODY"
    const std::string src = sox("src.wav", "-r 8000 -c 1 -b 16");
    struct Case {
        const char *name;
        Bytes data;
        std::string command;  // makes the file instead, with %s the path
    };
    // The order matters: the data for huge.wav is filled in afterwards through its index, 8, so a
    // case inserted before it shifts that index.
    std::vector<Case> cases = {
        {"vhdr24.8svx", iffFile("8SVX", 4, body, -1, 24), ""},
        {"packed.8svx", iffFile("8SVX", 4, body, -1, 20, 1), ""},
        {"early.8svx", beforeBody, ""},
        {"other.form", iffFile("ILBM", 4, body), ""},
        {"float.wav", {}, "ffmpeg -v error -y -f lavfi -i sine=duration=0.05 -c:a pcm_f32le '%s'"},
        {"extensible.wav", {}, "ffmpeg -v error -y -f lavfi -i sine=duration=0.05 -c:a pcm_s24le '%s'"},
        {"pcm24.wav", {}, chunkTool() + "pcm24 '" + src + "' '%s'"},
        {"datafirst.wav", {}, chunkTool() + "datafirst '" + src + "' '%s'"},
        {"huge.wav", {}, ""},
        {"short.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, ""},
    };
    // A chunk size near 4 GiB must move the walk past the end, not wrap it back.
    Bytes huge = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 0xF8, 0xFF, 0xFF, 0xFF};
    // The LIST data starts at offset 20 and claims 0xFFFFFFF8 bytes. In 32 bits the sum wraps to
    // 12, the LIST header itself, and the walk would meet the same chunk again. The zero bytes up
    // to 64 leave room for a walk to go on.
    huge.resize(64);
    cases[8].data = huge;
    for (const Case &c : cases) {
        const std::string p = path(c.name);
        if (!c.command.empty()) {
            std::string cmd = c.command;
            // Only one %s is left to replace, since the chunk-tool commands already have the
            // source path joined in.
            cmd.replace(cmd.find("%s"), 2, p);
            int rc = 0;
            Shell(cmd + " 2>&1", &rc);
            // A tool that failed might leave no file, and the open would then fail for a different
            // reason than the one tested.
            ASSERT_EQ(rc, 0) << cmd;
        } else {
            WriteFile(p, c.data);
        }
        SoundStream *s = nullptr;
        EXPECT_EQ(open(p, &s), ERR_OPENSOUND2) << c.name;
        EXPECT_EQ(s, nullptr);
        EXPECT_STREQ(file_GetErrorArg(), p.c_str());
        // The error argument holds the full path, while the message shows only the file's own
        // name.
        EXPECT_EQ(ErrorText(ERR_OPENSOUND2), std::string("Sound file \"") + c.name + "\" is in an unknown/unsupported format!");
    }
}

// A file that isn't there gives a read error, distinct from the unknown-format error of a file
// that was read but refused.
TEST_F(IffRead, AMissingFileCannotBeRead)
{
    const std::string p = path("absent.wav");
    SoundStream *s = nullptr;
    EXPECT_EQ(open(p, &s, nullptr), ERR_READFILE);
    EXPECT_STREQ(file_GetErrorArg(), p.c_str());
    EXPECT_EQ(ErrorText(ERR_READFILE), "Cannot read file absent.wav !");
}

// Headers that claim more than the file holds: the frames that are there, the end flag, and
// never the buffer's old bytes.
TEST_F(IffRead, TruncatedFilesDeliverOnlyTheFramesPresent)
{
    const std::string wav = sox("cut.wav", "-r 8000 -c 2 -b 16");
    Bytes whole = ReadFile(wav);
    const Bytes allFrames = SoxFrames(wav, 16);
    // A frame is 4 bytes here, two channels of 16 bits, so 202 bytes go. The header is left as it
    // was and still claims the full length.
    whole.resize(whole.size() - 4 * 50 - 2);  // 50 frames and half of one gone
    WriteFile(wav, whole);
    // The half frame can't be delivered, so 51 frames are missing from the result and not 50.
    const size_t presentWav = allFrames.size() - 4 * 51;

    Bytes left(300), right(300);
    // The two ramps differ at every index, because 3i and 5i + 1 always differ by an odd number.
    // Swapped or repeated channels therefore show up in each frame.
    for (int i = 0; i < 300; ++i)
        left[size_t(i)] = uint8_t(i * 3), right[size_t(i)] = uint8_t(i * 5 + 1);
    Bytes planar = left;
    planar.insert(planar.end(), right.begin(), right.begin() + 120);  // the right block cut after 120
    const std::string svxStereo = path("cut2.8svx");
    // BODY claims 600 bytes, which puts the right block at 300, but only 420 are there. Left has
    // all 300 samples and right has 120, so 120 whole frames remain.
    WriteFile(svxStereo, iffFile("8SVX", 600, planar, 6));
    Bytes stereoFrames;
    for (int i = 0; i < 120; ++i)
        stereoFrames.push_back(uint8_t(left[size_t(i)] ^ 0x80)), stereoFrames.push_back(uint8_t(right[size_t(i)] ^ 0x80));
    const std::string svxMono = path("cut1.8svx");
    // Claims 1000 samples where the file holds 300; all 300 must arrive.
    WriteFile(svxMono, iffFile("8SVX", 1000, left));
    Bytes monoFrames = left;
    for (auto &b : monoFrames)
        b ^= 0x80;

    struct Case {
        std::string path;
        Bytes expected;
    };
    const Case cases[] = {{wav, Bytes(allFrames.begin(), allFrames.begin() + long(presentWav))},
                          {svxStereo, stereoFrames},
                          {svxMono, monoFrames}};
    for (const Case &c : cases) {
        // A byte left over from the buffer might equal the expected one by chance under one fill
        // value, but not under both.
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0xAA)}) {
            SoundStream *s = nullptr;
            ASSERT_EQ(open(c.path, &s), 0) << c.path;
            bool ended = false;
            EXPECT_EQ(ReadAll(s, 64, &ended, fill), c.expected) << c.path << " fill " << int(fill);
            EXPECT_TRUE(ended);
            uint8_t buf[16];
            uint32_t end = 0;
            // A read after the end delivers no frames and raises the end flag again.
            EXPECT_EQ(snd_ReadStream(s, buf, 4, &end), 0u);
            EXPECT_EQ(end, 1u);
            snd_CloseStream(s);
        }
        // Loading the whole file as a sample is held to the same result as streaming: its size,
        // frame count and data must reflect the frames present, not the header's claim.
        SampleData *sample = nullptr;
        uint32_t bytes = 0, rate = 0;
        int32_t format = -1;
        char name[256];
        ASSERT_EQ(snd_LoadSampleFile(c.path.c_str(), "inbuilt", nullptr, nullptr, &sample, &bytes, &rate, &format,
                                     nullptr, name),
                  0);
        EXPECT_EQ(bytes, c.expected.size());
        EXPECT_EQ(uint64_t(sample->frames) * sample->bytesPerFrame, c.expected.size());
        EXPECT_EQ(Bytes(static_cast<uint8_t *>(sample->data), static_cast<uint8_t *>(sample->data) + bytes),
                  c.expected);
        snd_FreeSampleData(sample);
    }
}

// A stand-in module player that records what it was offered.
int g_moduleOffers = 0;
bool g_moduleTakesUntimed = false;
int g_modulePlayer = 0;  // what the stand-in's decoder word points at
// The close and free callbacks in the order they ran, which lets a test check who owned the player
// at each point.
std::vector<std::string> g_moduleCalls;
// Fills in the stream's format and hands over a player whether or not it takes the file. A
// non-zero result claims the file as a module.
uint32_t offerModule(SoundStream *s, FileHandle *, uint32_t timed)
{
    ++g_moduleOffers;
    s->bits = 16, s->channels = 2, s->bytesPerFrame = 4, s->rate = 48000;
    s->decoder = &g_modulePlayer;
    return timed || g_moduleTakesUntimed;
}
void closeModule(SoundStream *s)
{
    // Records whether the stream still held its player when it was closed. A cleared decoder word
    // means the player had been handed to someone else.
    g_moduleCalls.push_back(s->decoder ? "close with player" : "close");
}
void freeModulePlayer(void *player)
{
    g_moduleCalls.push_back(player == &g_modulePlayer ? "free player" : "free other");
}

// First checks which files reach the module loader, then how an accepted module is handed out for
// playback and released.
TEST_F(IffRead, OnlyAFullHeadIsOfferedAsAModule)
{
    const SndModuleLoader loader{offerModule, nullptr, nullptr, closeModule, freeModulePlayer};
    snd_SetModuleLoader(&loader);
    struct Case {
        size_t size;
        bool markAt1080;
        int offers;
    };
    // The mark takes bytes 1080 to 1083, so 1084 is the smallest file that can hold it. The
    // 1083-byte file stops after "M.K", and the last case has a zero in place of the final dot;
    // neither may be offered.
    for (const Case &c : {Case{1084, true, 1}, Case{5000, true, 1}, Case{1083, false, 0}, Case{1084, false, 0}}) {
        Bytes data(c.size, 0);
        if (c.markAt1080)
            std::memcpy(data.data() + 1080, "M.K.", 4);
        else if (c.size >= 1083)
            std::memcpy(data.data() + 1080, "M.K", 3);
        const std::string p = path("mod");
        WriteFile(p, data);
        for (uint32_t timed : {1u, 0u}) {
            g_moduleOffers = 0;
            SoundStream *s = nullptr;
            const int32_t code = snd_OpenSoundStream(p.c_str(), "inbuilt", nullptr, nullptr, 0, timed, 1, &s, nullptr);
            EXPECT_EQ(g_moduleOffers, c.offers) << c.size;
            if (c.offers && timed) {
                ASSERT_EQ(code, 0);
                EXPECT_EQ(s->kind, SNDSTREAM_MODULE);
                EXPECT_EQ(s->format, SAMPLEFMT_STEREO16);
                EXPECT_STREQ(snd_StreamFormatName(s), "Protracker");
                snd_CloseStream(s);
            } else {
                EXPECT_EQ(code, ERR_OPENSOUND2);
            }
        }
    }
    // For playback an untimed module is handed out as its player; a timed one plays as a stream.
    Bytes mod(2000, 0);
    std::memcpy(mod.data() + 1080, "M.K.", 4);
    const std::string p = path("x.mod");
    WriteFile(p, mod);
    g_moduleTakesUntimed = true;
    for (uint32_t timed : {0u, 1u}) {
        g_moduleOffers = 0;
        g_moduleCalls.clear();
        uint32_t kind = 0, seekable = 9, subsongs = 9;
        void *player = nullptr;
        ASSERT_EQ(snd_OpenMusicStream(p.c_str(), "inbuilt", nullptr, nullptr, 0, timed, &kind, &player, &seekable,
                                      &subsongs, nullptr),
                  0);
        EXPECT_EQ(subsongs, 1u);
        if (timed) {
            EXPECT_EQ(kind, uint32_t(MUSICPLAYER_STREAM));
            EXPECT_EQ(static_cast<SoundStream *>(player)->kind, SNDSTREAM_MODULE);
            // The stream itself is the player here and is still open, so no callback may have run
            // yet.
            EXPECT_EQ(g_moduleCalls, std::vector<std::string>{});
        } else {
            EXPECT_EQ(kind, uint32_t(MUSICPLAYER_MODULE));
            EXPECT_EQ(player, &g_modulePlayer);
            // The temporary stream is closed once its player has been taken out. With the decoder
            // word still set this entry would be "close with player", and the caller's pointer
            // would be at risk.
            EXPECT_EQ(g_moduleCalls, std::vector<std::string>{"close"});
            const char *text = nullptr;
            EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FORMAT, kind, player, nullptr), 5);
            EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FORMATNAME, kind, player, &text), 0);
            EXPECT_STREQ(text, "Protracker");
            // The rate is still the one offerModule put in the stream, though that stream is
            // closed by now. A bare module player has no known length, hence 0 frames and a
            // duration of -1 below.
            EXPECT_EQ(snd_StreamAttribute(MUSICATTR_RATE, kind, player, nullptr), 48000);
            EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FRAMES, kind, player, nullptr), 0);
            EXPECT_EQ(snd_StreamAttribute(MUSICATTR_DURATION, kind, player, nullptr), -1);
        }
        // The kind must go with the pointer, since it decides the release: a stream is closed with
        // its player still inside, while a bare player goes to the loader's free callback.
        snd_FreeMusicPlayer(kind, player);
        EXPECT_EQ(g_moduleCalls.back(), timed ? "close with player" : "free player");
    }
    g_moduleTakesUntimed = false;
    // The loader is a local of this test and the registration is global, so it has to be removed
    // before the test returns. Other tests also expect no loader to be set.
    snd_SetModuleLoader(nullptr);
}

}  // namespace

namespace {

// Files several read windows long: reads of every size, within a window, across windows and
// larger than one, and reads after seeks into and out of the window held, all as sox decodes.
TEST_F(IffRead, LongFilesReadAlikeInPiecesOfEverySizeAndAfterSeeks)
{
    struct Case {
        const char *name;
        const char *options;
        uint32_t bits;
    };
    for (const Case &c : {Case{"long.wav", "-r 44100 -c 2 -b 16", 16}, Case{"long8.wav", "-r 22050 -c 1 -b 8", 8},
                          Case{"long.8svx", "-r 44100 -c 2 -b 8 -e signed-integer", 8},
                          Case{"mono.8svx", "-r 44100 -c 1 -b 8 -e signed-integer", 8}}) {
        const std::string p = sox(c.name, c.options, 4.0);
        const Bytes expected = SoxFrames(p, c.bits);
        SoundStream *s = nullptr;
        ASSERT_EQ(open(p, &s), 0);
        const uint32_t bpf = s->bytesPerFrame;
        ASSERT_EQ(expected.size(), uint64_t(s->totalFrames) * bpf);
        // Each step size reads the whole file again from the start, from many small reads up to
        // very large ones.
        for (uint32_t step : {1000u, 40000u, 70000u, 200000u}) {
            snd_SeekStream(s, 0);
            std::vector<uint8_t> buf(size_t(step) * bpf);
            Bytes all;
            // Appends just the frames each read reports, until the end flag is raised. The buffer
            // is never resized, so the iterators stay valid while the read fills it.
            for (uint32_t end = 0; !end;)
                all.insert(all.end(), buf.begin(), buf.begin() + long(snd_ReadStream(s, buf.data(), step, &end)) * bpf);
            EXPECT_EQ(all, expected) << c.name << " step " << step;
        }
        // Room for the largest read below, 50000 frames, at the widest frame used, 4 bytes for
        // 16-bit stereo.
        std::vector<uint8_t> buf(50000 * 4);
        const uint32_t t = s->totalFrames;
        // The order is part of the test, as each seek starts from where the last read left the
        // stream: to the middle, a little further on, back near the start, far ahead, slightly
        // back, and to 10 frames before the end.
        for (uint32_t at : {t / 2, t / 2 + 500, 3u, t * 5 / 6, t * 5 / 6 - 1000, t - 10}) {
            for (uint32_t n : {700u, 50000u}) {
                snd_SeekStream(s, at);
                const uint32_t got = snd_ReadStream(s, buf.data(), n, nullptr);
                // A read that would run past the end is cut to what is left: from t - 10, both
                // sizes give 10 frames.
                ASSERT_EQ(got, std::min(n, s->totalFrames - at)) << c.name << " at " << at;
                // A seek that landed wrongly would show here, since the frames are compared with
                // the reference at byte offset at * bpf.
                EXPECT_EQ(std::memcmp(buf.data(), expected.data() + size_t(at) * bpf, size_t(got) * bpf), 0)
                    << c.name << " at " << at << " n " << n;
            }
        }
        snd_CloseStream(s);
    }
}

}  // namespace
