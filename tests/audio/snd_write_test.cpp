// The sound writers: WAVE and IFF files from every sample format and byte order checked by sox,
// ffprobe and libsndfile, their exact bytes, and a Sun AU sample-saver plug-in chosen by format id.
#include <sndfile.h>

#include "audio/snd_file_fixture.h"
#include "audio/snd_writer.h"
#include "plugins/plug_fixture.h"

using namespace sndfile;

namespace {

// Decides whether 16-bit reference data needs its bytes swapped, because the player's readers are
// expected to deliver 16-bit samples in host order.
constexpr bool kBigHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Interleaved frames in a format and byte order: a ramp that differs per channel and per byte.
Bytes makeFrames(int32_t format, uint32_t flags, uint32_t frames)
{
    // The checks depend on how the format numbers are laid out: an odd number means stereo, and
    // the 16-bit formats sit at the top of the range. The other helpers here repeat the same two
    // tests, so a new format number has to fit both.
    const uint32_t channels = (format & 1) ? 2 : 1;
    const bool sixteen = format >= SAMPLEFMT_MONO16;
    Bytes out;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            // The sum wraps at 65536 and is then shifted into the signed range. Frame 0 gives
            // -32768 (0x8000) on the left and 12345 - 32768 = -20423 (0xB039) on the right, so
            // swapped channels or swapped bytes show up at once.
            const int32_t v = int32_t((f * 977 + c * 12345) % 65536) - 32768;
            if (!sixteen) {
                // 8-bit formats keep the upper byte, 0x80 and 0xB0 for frame 0. Signed and
                // unsigned formats get identical bytes; how they are read is what differs.
                out.push_back(uint8_t(uint32_t(v) >> 8));
            } else if (flags & SAMPLEFLAG_BIGENDIAN) {
                out.push_back(uint8_t(uint32_t(v) >> 8)), out.push_back(uint8_t(v));
            } else {
                out.push_back(uint8_t(v)), out.push_back(uint8_t(uint32_t(v) >> 8));
            }
        }
    }
    return out;
}

// The same frames as sox's raw options describe them.
std::string rawOptions(int32_t format, uint32_t flags)
{
    // Must describe exactly the layout makeFrames produced, since sox's raw output is compared
    // byte for byte with that input.
    if (format >= SAMPLEFMT_MONO16)
        return std::string("-e signed-integer -b 16 ") + ((flags & SAMPLEFLAG_BIGENDIAN) ? "-B" : "-L");
    return format == SAMPLEFMT_MONO8S || format == SAMPLEFMT_STEREO8S ? "-e signed-integer -b 8"
                                                                        : "-e unsigned-integer -b 8";
}

struct WriteCase {
    int32_t format;
    uint32_t flags;
};

// Adds one helper that runs a whole create, write, close cycle and returns the path. A failed step
// is recorded as a test failure, yet the path still comes back, so callers can go on to inspect
// the file.
class SoundWrite : public SoundFiles {
protected:
    std::string write(uint32_t writer, const WriteCase &c, const Bytes &frames, const char *name)
    {
        const std::string p = path(name);
        const uint32_t channels = (c.format & 1) ? 2 : 1;
        const uint32_t bits = c.format >= SAMPLEFMT_MONO16 ? 16 : 8;
        SoundWriter *w = nullptr;
        EXPECT_EQ(snd_CreateSoundWriter(p.c_str(), nullptr, nullptr, writer, 11025, channels, bits, 0, 0, 0,
                                        c.flags, &w),
                  0);
        if (!w)
            return p;
        // Two writes, the first of an odd number of frames.
        const size_t bpf = snd_BytesPerFrame(c.format);
        // Dividing by the frame size before the division by 3 keeps the split on a frame boundary.
        // 1001 stereo 16-bit frames are 4004 bytes, so the first write takes 333 frames, 1332
        // bytes. For mono 8-bit that is 333 bytes, so the second write begins at an odd position
        // in the data.
        const size_t first = (frames.size() / bpf / 3) * bpf;
        EXPECT_EQ(snd_WriteSound(w, frames.data(), uint32_t(first)), 0);
        EXPECT_EQ(snd_WriteSound(w, frames.data() + first, uint32_t(frames.size() - first)), 0);
        EXPECT_EQ(snd_CloseSoundWriter(w), 0);
        return p;
    }
};

TEST_F(SoundWrite, EveryFormatAndByteOrderGivesFilesTheToolsReadBack)
{
    std::vector<WriteCase> cases;
    // 16-bit formats run twice, once per byte order. For 8-bit formats byte order has no meaning,
    // so they run once, with the signed flag following the format.
    for (int32_t format = 0; format <= 5; ++format) {
        if (format >= SAMPLEFMT_MONO16) {
            cases.push_back({format, SAMPLEFLAG_SIGNED});
            cases.push_back({format, SAMPLEFLAG_SIGNED | SAMPLEFLAG_BIGENDIAN});
        } else {
            cases.push_back({format, format >= SAMPLEFMT_MONO8S ? SAMPLEFLAG_SIGNED : 0u});
        }
    }
    for (uint32_t writer : {uint32_t(SNDFMT_WAVE), uint32_t(SNDFMT_SVX)}) {
        for (const WriteCase &c : cases) {
            SCOPED_TRACE("writer " + std::to_string(writer) + " format " + std::to_string(c.format) + " flags " +
                         std::to_string(c.flags));
            const uint32_t frames = 1001;
            const Bytes in = makeFrames(c.format, c.flags, frames);
            const bool sixteen = c.format >= SAMPLEFMT_MONO16;
            const std::string p = write(writer, c, in, writer == SNDFMT_WAVE ? "out.wav" : "out.iff");
            int rc = 0;
            // At this log level ffprobe prints errors alone, and stderr is merged into the
            // captured text, so empty output means that it parsed the file without complaint.
            const std::string probe = Text(Shell("ffprobe -v error '" + p + "' 2>&1", &rc));
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(probe, "");
            const bool soxReads = writer == SNDFMT_WAVE || !sixteen;  // sox's 8svx handler is 8-bit only
            if (soxReads) {
                const std::string info = Text(Shell("sox --i '" + p + "' 2>&1", &rc));
                EXPECT_EQ(rc, 0) << info;
                EXPECT_NE(info.find("Sample Rate    : 11025"), std::string::npos) << info;
                const std::string type = writer == SNDFMT_WAVE ? "wav" : "8svx";
                // sox converts back to the layout of the input, so the result must equal the
                // original bytes even where the file stores them differently, such as unsigned
                // 8-bit in WAVE or big-endian in IFF.
                const Bytes back = Shell("sox -V0 -t " + type + " '" + p + "' -t raw " + rawOptions(c.format, c.flags) +
                                         " - 2>/dev/null");
                EXPECT_EQ(back, in);
            } else {
                SF_INFO info{};
                // libsndfile wants the format field zeroed before a file is opened for reading,
                // which the empty initialiser of info provides. The null check is fatal because
                // the calls below use the handle.
                SNDFILE *r = sf_open(p.c_str(), SFM_READ, &info);
                ASSERT_NE(r, nullptr) << sf_strerror(nullptr);
                EXPECT_EQ(info.samplerate, 11025);
                EXPECT_EQ(info.frames, frames);
                const uint32_t channels = (c.format & 1) ? 2 : 1;
                // libsndfile reads one channel of 16SV; check the left block against it.
                std::vector<short> pcm(size_t(info.frames) * size_t(info.channels));
                EXPECT_EQ(sf_readf_short(r, pcm.data(), info.frames), info.frames);
                sf_close(r);
                const bool big = (c.flags & SAMPLEFLAG_BIGENDIAN) != 0;
                for (uint32_t f = 0; f < frames && channels == 1; ++f) {
                    const uint8_t *s = in.data() + size_t(f) * 2;
                    // Builds the sample from its two bytes in the order the case declares, so the
                    // comparison does not depend on the host. Big-endian bytes 80 00 give 0x8000,
                    // which is -32768 as a short.
                    const short v = short(big ? (s[0] << 8 | s[1]) : (s[1] << 8 | s[0]));
                    ASSERT_EQ(pcm[f], v) << f;
                }
            }
            // And the player's own readers give the frames back in their layout.
            SoundStream *s = nullptr;
            ASSERT_EQ(open(p, &s), 0);
            // The readers are expected to deliver unsigned 8-bit and host-order 16-bit samples
            // whatever the file type, so the input is brought into that form before the
            // comparison. Flipping the top bit turns signed into unsigned: 0x00 becomes 0x80 and
            // 0x7F becomes 0xFF.
            Bytes expected = in;
            if (!sixteen && (c.format == SAMPLEFMT_MONO8S || c.format == SAMPLEFMT_STEREO8S))
                for (auto &b : expected)
                    b ^= 0x80;
            // Swaps when the case's byte order differs from the host's: on a little-endian host
            // the big-endian cases are swapped and the others stay as they are.
            if (sixteen && ((c.flags & SAMPLEFLAG_BIGENDIAN) != 0) != kBigHost)
                for (size_t i = 0; i + 1 < expected.size(); i += 2)
                    std::swap(expected[i], expected[i + 1]);
            EXPECT_EQ(ReadAll(s, 256), expected);
            snd_CloseStream(s);
        }
    }
}

TEST_F(SoundWrite, SmallFilesHaveTheirExactBytes)
{
    // Five mono 8-bit frames: BODY 5, a pad byte, one-shot count 5, FORM size 46.
    const Bytes five = {0x80, 0x00, 0x7F, 0x01, 0xFF};
    write(SNDFMT_SVX, {SAMPLEFMT_MONO8U, 0}, five, "five.8svx");
    // The file is 54 bytes long and FORM counts all but its first eight, hence 46. The pad byte is
    // part of that 46 but not of the BODY size 5. The rate 0x2B11 is 11025, high byte first. IFF
    // samples are signed, so the input 0x80 is stored as 0x00 and 0xFF as 0x7F.
    const Bytes svx = {'F', 'O', 'R', 'M', 0, 0, 0, 46,  '8', 'S', 'V', 'X', 'V', 'H', 'D', 'R', 0, 0, 0, 20,
                       0,   0,   0,   5,   0, 0, 0, 0,   0,   0,   0,   0,   0x2B, 0x11, 1, 0, 0, 1, 0, 0,
                       'B', 'O', 'D', 'Y', 0, 0, 0, 5,   0x00, 0x80, 0xFF, 0x81, 0x7F, 0};
    EXPECT_EQ(ReadFile(path("five.8svx")), svx);

    // Six bytes of 16-bit mono: data size 6, two zero bytes after it, RIFF size 44.
    const Bytes six = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    write(SNDFMT_WAVE, {SAMPLEFMT_MONO16, SAMPLEFLAG_SIGNED | SAMPLEFLAG_BIGENDIAN}, six, "six.wav");
    // 44 header bytes, 6 of data and 2 zeros make 52, and RIFF leaves out its first eight, hence
    // 44. The byte rate 0x5622 is 22050, two bytes for each of 11025 frames. The big-endian input
    // 01 02 is stored as 02 01.
    const Bytes wav = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                       1,   0,   1,   0,   0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0,
                       'd', 'a', 't', 'a', 6, 0, 0, 0, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0, 0};
    EXPECT_EQ(ReadFile(path("six.wav")), wav);

    // A signed 8-bit zero is 0x80 in a WAVE file.
    write(SNDFMT_WAVE, {SAMPLEFMT_MONO8S, SAMPLEFLAG_SIGNED}, Bytes{0x00, 0x7F, 0x80}, "zero.wav");
    const Bytes zero = ReadFile(path("zero.wav"));
    // 44 header bytes, three samples and one zero after them. The data size itself is odd here, so
    // this covers a different amount of filling than the six-byte file above.
    ASSERT_EQ(zero.size(), 48u);
    EXPECT_EQ(Bytes(zero.begin() + 44, zero.end()), (Bytes{0x80, 0xFF, 0x00, 0x00}));
}

TEST_F(SoundWrite, StereoIffHoldsAllLeftSamplesThenAllRight)
{
    // Little-endian 16-bit frames (L, R) = (0x0100 + f, 0x0200 + f).
    Bytes in;
    // Keeps the frame number in the low byte and the channel in the high byte, so a sample's
    // origin can be read straight from the file.
    for (uint8_t f = 0; f < 3; ++f)
        in.insert(in.end(), {f, 0x01, f, 0x02});
    write(SNDFMT_SVX, {SAMPLEFMT_STEREO16, SAMPLEFLAG_SIGNED}, in, "st.16sv");
    const Bytes file = ReadFile(path("st.16sv"));
    // The chunks before the data take 12 bytes for FORM, 28 for VHDR, 12 for CHAN and 8 for the
    // BODY header, 60 in all. Three stereo frames add 12 more. The checks below read the last byte
    // of big-endian words, which is enough for values this small.
    ASSERT_EQ(file.size(), 60u + 12);
    EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "CHAN");
    EXPECT_EQ(file[51], 6);
    EXPECT_EQ(std::string(file.begin() + 52, file.begin() + 56), "BODY");
    EXPECT_EQ(file[59], 12);  // BODY size
    EXPECT_EQ(file[23], 3);   // one-shot count = data size / 4
    EXPECT_EQ(file[7], 12 + 40 + 12);
    // Input frame 0 is 00 01 00 02. Its left sample is stored high byte first as 01 00 at the
    // start of the data, and its right sample as 02 00 after all three left ones.
    EXPECT_EQ(Bytes(file.begin() + 60, file.end()),
              (Bytes{0x01, 0, 0x01, 1, 0x01, 2, 0x02, 0, 0x02, 1, 0x02, 2}));
}

TEST_F(SoundWrite, AnUnwritablePathNamesTheFile)
{
    const std::string p = path("no/such/folder/x.wav");
    for (uint32_t writer : {uint32_t(SNDFMT_WAVE), uint32_t(SNDFMT_SVX)}) {
        SoundWriter *w = nullptr;
        EXPECT_EQ(snd_CreateSoundWriter(p.c_str(), nullptr, nullptr, writer, 8000, 2, 8, 0, 0, 0, 0, &w),
                  ERR_WRITEFILE);
        // A failed creation must leave no writer behind, since the caller has nothing to close in
        // that case.
        EXPECT_EQ(w, nullptr);
        EXPECT_STREQ(file_GetErrorArg(), p.c_str());
    }
}

// ---- the sample-saver plug-in ----------------------------------------------------------------

class SaverPlugin : public plugtest::PluginHost {
protected:
    void SetUp() override
    {
        PluginHost::SetUp();
        // Connects the file code's error argument to the error module for the length of the test;
        // TearDown disconnects it again.
        file_SetErrorArgSink(err_SetStringArg);
    }
    void TearDown() override
    {
        // The plug-ins hold addresses into lists_, which this fixture owns. They are cleared first
        // so that no plug-in keeps a pointer to a list that is about to be destroyed.
        for (PluginBase *b : savers_)
            b->words[PLUGWORD_SAMPLESAVERFORMATS] = 0;
        file_SetErrorArgSink(nullptr);
        PluginHost::TearDown();
    }
    // Loads a saver and gives it the format list the plug-in manager would make.
    void loadSaver(const char *file)
    {
        PluginBase *base = nullptr;
        ASSERT_EQ(load(file, &base), 0);
        auto reg = reinterpret_cast<PluginRegisterSaverFn>(base->words[PLUGWORD_REGISTERSAMPLESAVER]);
        ASSERT_NE(reg, nullptr);
        // When lists_ grows, its inner vectors are moved and keep their buffers, so addresses
        // handed to plug-ins loaded earlier stay valid.
        auto &list = lists_.emplace_back();
        // Each call of the register function supplies one entry; the flag on an entry says whether
        // another follows.
        for (;;) {
            MvpSaverFormat f{};
            reg(&f);
            list.push_back({f.flags, f.id, f.name});
            if (!(f.flags & MVP_SAMPLESAVER_MORE))
                break;
        }
        // The plug-in word carries an address without a length, so a zero entry marks the end. The
        // address is taken after this last push_back because an earlier one could be invalidated
        // by reallocation.
        list.push_back({0, 0, nullptr});
        base->words[PLUGWORD_SAMPLESAVERFORMATS] = reinterpret_cast<uintptr_t>(list.data());
        savers_.push_back(base);
    }
    // Keeps two results apart: the return value is the code from creating or closing the writer,
    // and writeCode is that of the writes. When creation fails, writeCode is left as the caller
    // set it.
    int32_t save(uint32_t format, uint32_t streaming, const Bytes &frames, const std::string &p, int32_t *writeCode)
    {
        SoundWriter *w = nullptr;
        int32_t code = snd_CreateSoundWriter(p.c_str(), nullptr, nullptr, format, 22050, 2, 16, 128, 5, streaming,
                                             SAMPLEFLAGS_NATIVE16, &w);
        if (code)
            return code;
        // Rounds down to whole 4-byte stereo frames: 700 frames are 2800 bytes, so half is 350 * 4
        // = 1400.
        const uint32_t half = uint32_t(frames.size() / 8) * 4;
        *writeCode = snd_WriteSound(w, frames.data(), half);
        if (!*writeCode)
            *writeCode = snd_WriteSound(w, frames.data() + half, uint32_t(frames.size() - half));
        // The writer is closed after a failed write too, so its handle does not leak.
        return snd_CloseSoundWriter(w);
    }
    std::vector<std::vector<SaverFormat>> lists_;
    std::vector<PluginBase *> savers_;
};

TEST_F(SaverPlugin, FormatIdsChooseTheSaverAndHowItWrites)
{
    loadSaver("ausaver");
    const Bytes frames = makeFrames(SAMPLEFMT_STEREO16, SAMPLEFLAGS_NATIVE16, 700);
    struct Case {
        uint32_t format;
        uint32_t streaming;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        // One call per write for a plain entry: the second write replaces the first.
        {950, 0, {"save 950 350", "save 950 350"}},
        {950, 1, {"begin 950", "write 350", "write 350", "finish "}},
        // The entry's flag bit 1 makes it a stream even when none was asked for.
        {951, 0, {"begin 951", "write 350", "write 350", "finish "}},
    };
    for (const Case &c : cases) {
        const std::string p = (dir_ / "x.au").string();
        int32_t writeCode = -1;
        ASSERT_EQ(save(c.format, c.streaming, frames, p, &writeCode), 0);
        EXPECT_EQ(writeCode, 0);
        EXPECT_EQ(reports(), c.reports) << c.format << " " << c.streaming;
        int rc = 0;
        const std::string info = Text(Shell("sox --i '" + p + "' 2>&1", &rc));
        EXPECT_EQ(rc, 0) << info;
        EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
        const Bytes back = Shell("sox -V0 -t au '" + p + "' -t raw -e signed-integer -b 16 " +
                                 std::string(HostEndianOption()) + " - 2>/dev/null");
        // A streamed file holds all 700 frames. A plain entry saves a complete file per write, so
        // what remains is the second half, from byte 1400 on.
        const Bytes expected = c.streaming || c.format == 951
                                   ? frames
                                   : Bytes(frames.begin() + long(frames.size() / 8) * 4, frames.end());
        EXPECT_EQ(back, expected);
    }
}

TEST_F(SaverPlugin, UnknownIdsAndRefusalsFail)
{
    loadSaver("ausaver_refuse");
    const Bytes frames = makeFrames(SAMPLEFMT_STEREO16, SAMPLEFLAGS_NATIVE16, 10);
    const std::string p = (dir_ / "x.au").string();
    int32_t writeCode = -1;
    // The saver offers no entry with this id. The two refusals after it come back as the result of
    // save() itself, from opening or closing the writer.
    EXPECT_EQ(save(977, 0, frames, p, &writeCode), ERR_UNKNOWNSMPOUT);
    EXPECT_EQ(save(951, 0, frames, p, &writeCode), ERR_SAVESAMPLE);
    EXPECT_EQ(save(950, 1, frames, p, &writeCode), ERR_SAVESAMPLE);
    writeCode = -1;
    // For a plain entry the refusal appears in the write: creating and closing succeed, so
    // writeCode is the place to look. It is reset before the call so that an old value cannot pass
    // for the new one.
    EXPECT_EQ(save(950, 0, frames, p, &writeCode), 0);
    EXPECT_EQ(writeCode, ERR_SAVESAMPLE);
    // A disabled saver offers nothing.
    savers_[0]->words[PLUGWORD_DISABLED] = 1;
    // The same id could be opened a moment ago, so the changed code comes from the disabled word
    // alone.
    EXPECT_EQ(save(950, 0, frames, p, &writeCode), ERR_UNKNOWNSMPOUT);
    savers_[0]->words[PLUGWORD_DISABLED] = 0;
}

}  // namespace
