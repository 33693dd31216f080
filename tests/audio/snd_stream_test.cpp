// Sound streams beyond the built-in readers: a sound plug-in on libvorbisfile and libmpg123
// against oggdec and mpg123, its subsongs, unknown lengths, seeking and bit depths; custom streams
// fed through their queue; whole sounds as sample records.
#include "audio/snd_file_fixture.h"
#include "plugins/plug_fixture.h"

using namespace sndfile;

namespace {

// Each test writes a short tone with ffmpeg, decodes it once with a command-line tool and once
// through the stream calls, then compares the bytes. The reference decoders therefore have to emit
// the same layout the streams deliver: raw 16-bit samples in host byte order.
class SoundPlugin : public plugtest::PluginHost {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the error sink is only installed
        // while the plug-in host exists.
        PluginHost::SetUp();
        file_SetErrorArgSink(err_SetStringArg);
    }
    void TearDown() override
    {
        file_SetErrorArgSink(nullptr);
        PluginHost::TearDown();
    }
    // The duration is appended as a further filter option, so source must already carry one:
    // "sine=frequency=440" becomes "sine=frequency=440:duration=1.000000". The suffix in name
    // decides the container. A failed ffmpeg run is only recorded and the path is still returned,
    // because a fatal assertion cannot be used in a function that returns a value.
    std::string make(const std::string &name, const std::string &options, double seconds = 1.0,
                     const char *source = "sine=frequency=440")
    {
        const std::string p = (dir_ / name).string();
        int rc = 0;
        Shell("ffmpeg -v error -y -f lavfi -i '" + std::string(source) + ":duration=" + std::to_string(seconds) +
                  "' " + options + " '" + p + "' 2>&1",
              &rc);
        EXPECT_EQ(rc, 0) << name;
        return p;
    }
    // Writes headerless signed 16-bit samples to stdout. The -e switch follows the byte order of
    // the host, so the result can be compared byte for byte with stream memory.
    static Bytes oggdec(const std::string &p)
    {
        int rc = 0;
        Bytes b = Shell(std::string("oggdec -Q -R -b 16 -s 1 -e ") + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "1" : "0") +
                            " -o - '" + p + "'",
                        &rc);
        EXPECT_EQ(rc, 0);
        return b;
    }
    static Bytes mpg123(const std::string &p)
    {
        int rc = 0;
        Bytes b = Shell("mpg123 -q -s '" + p + "'", &rc);
        EXPECT_EQ(rc, 0);
        return b;
    }
    // Here subsong counts from 0, while the opened stream reports its own number from 1. The
    // return value is the error code, and a caller that gets 0 has to close the stream.
    int32_t open(const std::string &p, const char *loaders, SoundStream **s, uint32_t subsong = 0,
                 void **decoder = nullptr)
    {
        return snd_OpenSoundStream(p.c_str(), loaders, nullptr, nullptr, subsong, 0, 1, s, decoder);
    }
};

TEST_F(SoundPlugin, OggAndMp3DecodeAsTheCommandLineDecodersDo)
{
    PluginBase *base = nullptr;
    ASSERT_EQ(load("sound", &base), 0);
    struct Case {
        const char *name;
        const char *options;
        const char *formatName;
        uint32_t channels;
    };
    const Case cases[] = {
        {"mono.ogg", "-ar 22050 -ac 1 -c:a libvorbis", "Ogg Vorbis", 1},
        {"stereo.ogg", "-ar 44100 -ac 2 -c:a libvorbis", "Ogg Vorbis", 2},
        {"mono.mp3", "-ar 22050 -ac 1 -c:a libmp3lame", "MPEG audio", 1},
        {"stereo.mp3", "-ar 44100 -ac 2 -c:a libmp3lame", "MPEG audio", 2},
    };
    for (const Case &c : cases) {
        const std::string p = make(c.name, c.options);
        const bool ogg = std::strstr(c.name, ".ogg") != nullptr;
        const Bytes expected = ogg ? oggdec(p) : mpg123(p);
        // An empty reference would let a decoder that yields nothing pass the comparisons below.
        ASSERT_FALSE(expected.empty());
        // The built-in readers refuse the file and the walk goes on to the plug-in.
        for (const char *loaders : {"inbuilt|sound", "plugin", static_cast<const char *>(nullptr)}) {
            SoundStream *s = nullptr;
            void *decoder = nullptr;
            ASSERT_EQ(open(p, loaders, &s, 0, &decoder), 0) << c.name;
            // The decoder handed back has to be the very plug-in that load() returned, which
            // proves that no built-in reader took the file.
            EXPECT_EQ(decoder, base);
            EXPECT_EQ(s->kind, SNDSTREAM_PLUGIN);
            EXPECT_STREQ(snd_StreamFormatName(s), c.formatName);
            EXPECT_EQ(s->channels, c.channels);
            EXPECT_EQ(s->bits, 16u);
            EXPECT_EQ(s->flags, SAMPLEFLAGS_NATIVE16);
            EXPECT_EQ(s->seekable, 1u);
            EXPECT_EQ(s->format, c.channels == 2 ? SAMPLEFMT_STEREO16 : SAMPLEFMT_MONO16);
            // The announced length must match the reference output exactly, so an estimated frame
            // count would fail here. The product is widened to 64 bits before it is compared.
            EXPECT_EQ(uint64_t(s->totalFrames) * s->bytesPerFrame, expected.size()) << c.name;
            EXPECT_EQ(s->totalBytes, expected.size());
            bool ended = false;
            EXPECT_EQ(ReadAll(s, 1000, &ended), expected) << c.name;
            EXPECT_TRUE(ended);
            snd_CloseStream(s);
        }
        SoundStream *s = nullptr;
        // With the list narrowed to the built-in readers the same file must fail, even though the
        // plug-in is still loaded.
        EXPECT_EQ(open(p, "inbuilt", &s), ERR_OPENSOUND2);
    }
}

TEST_F(SoundPlugin, AChainedOggFileGivesItsLinksAsSubsongs)
{
    ASSERT_EQ(load("sound"), 0);
    const std::string a = make("a.ogg", "-ar 22050 -ac 1 -c:a libvorbis", 0.7);
    // The second link differs in channel count, pitch and length, so delivering the wrong link
    // cannot go unnoticed.
    const std::string b = make("b.ogg", "-ar 22050 -ac 2 -c:a libvorbis", 0.4, "sine=frequency=880");
    const std::string chained = (dir_ / "ab.ogg").string();
    // Ogg allows complete streams to be placed one after another, so plain concatenation makes a
    // valid chained file.
    ASSERT_EQ(std::system(("cat '" + a + "' '" + b + "' > '" + chained + "'").c_str()), 0);
    const Bytes first = oggdec(a), second = oggdec(b);
    for (uint32_t subsong : {0u, 1u}) {
        SoundStream *s = nullptr;
        ASSERT_EQ(open(chained, "sound", &s, subsong), 0);
        EXPECT_EQ(s->subsongs, 2u);
        // Asked for as 0 and 1, reported as 1 and 2.
        EXPECT_EQ(s->subsong, subsong + 1);
        EXPECT_EQ(s->channels, subsong ? 2u : 1u);
        // Comparing against the whole output of one link also checks that reading stops at the
        // link's end instead of running on into the next.
        EXPECT_EQ(ReadAll(s, 4096), subsong ? second : first);
        snd_CloseStream(s);
    }
    SoundStream *s = nullptr;
    // Two links give the valid indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(open(chained, "sound", &s, 2), ERR_OPENSOUND2);
}

TEST_F(SoundPlugin, SeeksNeedTheSeekFlagOrFrameZero)
{
    ASSERT_EQ(load("sound"), 0);
    // Both plug-ins stay loaded for the whole test, and the loader name passed to open() picks one
    // of them.
    ASSERT_EQ(load("sound_unknown"), 0);
    const std::string p = make("seek.ogg", "-ar 22050 -ac 1 -c:a libvorbis");
    const Bytes all = oggdec(p);
    uint8_t buf[2000];
    for (const char *plugin : {"sound", "sound_unknown"}) {
        const bool canSeek = std::strcmp(plugin, "sound") == 0;
        SoundStream *s = nullptr;
        ASSERT_EQ(open(p, plugin, &s), 0);
        EXPECT_EQ(s->seekable, canSeek ? 1u : 0u);
        ASSERT_EQ(snd_ReadStream(s, buf, 500, nullptr), 500u);
        snd_SeekStream(s, 5000);
        // Without the seekable flag a seek to a frame other than 0 is ignored: the position stays
        // at the 500 frames already read.
        EXPECT_EQ(s->frame, canSeek ? 5000u : 500u);
        ASSERT_EQ(snd_ReadStream(s, buf, 1000, nullptr), 1000u);
        const size_t from = canSeek ? 5000 : 500;
        // Frames are mono 16-bit, so frame numbers double into byte offsets. After a working seek
        // the 1000 frames are bytes 10000 to 12000 of the reference; after an ignored one they are
        // bytes 1000 to 3000.
        EXPECT_EQ(Bytes(buf, buf + 2000), Bytes(all.begin() + long(from) * 2, all.begin() + long(from + 1000) * 2))
            << plugin;
        // Going back to frame 0 must work for both plug-ins, including the one that cannot seek,
        // and must deliver the opening frames again.
        snd_SeekStream(s, 0);
        EXPECT_EQ(s->frame, 0u);
        EXPECT_EQ(s->offset.sec, 0u);
        ASSERT_EQ(snd_ReadStream(s, buf, 1000, nullptr), 1000u);
        EXPECT_EQ(Bytes(buf, buf + 2000), Bytes(all.begin(), all.begin() + 2000)) << plugin;
        snd_CloseStream(s);
    }
}

TEST_F(SoundPlugin, AStreamOfUnknownLengthPlaysButIsNoSample)
{
    ASSERT_EQ(load("sound_unknown"), 0);
    const std::string p = make("long.ogg", "-ar 22050 -ac 2 -c:a libvorbis");
    SoundStream *s = nullptr;
    ASSERT_EQ(open(p, nullptr, &s), 0);
    // Zero totals stand for an unknown length. The length used for playing is then 600 seconds at
    // the stream's rate, 22050 * 600 = 13230000 frames, although the file holds about one second.
    EXPECT_EQ(s->totalFrames, 0u);
    EXPECT_EQ(s->totalBytes, 0u);
    EXPECT_EQ(s->lengthFrames, 22050 * 600);
    // Reading still ends where the data ends, not at the assumed length.
    EXPECT_EQ(ReadAll(s, 4096), oggdec(p));
    snd_CloseStream(s);
    SampleData *sample = nullptr;
    // A sample needs its size up front, so a stream with zero totals is refused and the output
    // pointer stays null.
    EXPECT_EQ(snd_LoadSampleFile(p.c_str(), nullptr, nullptr, nullptr, &sample, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              ERR_STREAMASSAMPLE);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(ErrorText(ERR_STREAMASSAMPLE), "Cannot load audio stream as a sample!");
    EXPECT_EQ(snd_IsSampleFile(p.c_str(), nullptr, nullptr, nullptr), 0u);
    // Filled beforehand so that the name checked below can only come from the call.
    char name[64] = "x";
    EXPECT_EQ(snd_IsMusicFile(p.c_str(), nullptr, nullptr, nullptr, name, sizeof name), 1u);
    EXPECT_STREQ(name, "Ogg Vorbis");
}

TEST_F(SoundPlugin, BigEndianFramesArriveInTheHostsOrder)
{
    ASSERT_EQ(load("sound_bigendian"), 0);
    const std::string p = make("be.ogg", "-ar 22050 -ac 2 -c:a libvorbis", 0.3);
    SoundStream *s = nullptr;
    ASSERT_EQ(open(p, nullptr, &s), 0);
    // The stream claims native order, so the samples must already be swapped where the host is
    // little-endian; unswapped ones would differ from the oggdec output.
    EXPECT_EQ(s->flags, SAMPLEFLAGS_NATIVE16);
    EXPECT_EQ(ReadAll(s, 777), oggdec(p));
    snd_CloseStream(s);
}

TEST_F(SoundPlugin, SamplesLoadWholeAndOnlyAt8Or16Bits)
{
    ASSERT_EQ(load("sound_24"), 0);
    ASSERT_EQ(load("sound"), 0);
    const std::string mp3 = make("x.mp3", "-ar 22050 -ac 1 -c:a libmp3lame", 0.5);
    SampleData *sample = nullptr;
    // Naming the loader sends the file to the 24-bit plug-in although the other one, also loaded,
    // could decode it.
    EXPECT_EQ(snd_LoadSampleFile(mp3.c_str(), "sound_24", nullptr, nullptr, &sample, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              ERR_8OR16BITONLY);
    EXPECT_EQ(ErrorText(ERR_8OR16BITONLY), "Marivelle currently only supports 8 or 16 bit sounds!");
    uint32_t bytes = 0, rate = 0;
    int32_t format = -1;
    void *decoder = nullptr;
    char name[256];
    ASSERT_EQ(snd_LoadSampleFile(mp3.c_str(), "sound", nullptr, nullptr, &sample, &bytes, &rate, &format, &decoder,
                                 name),
              0);
    const Bytes expected = mpg123(mp3);
    EXPECT_EQ(bytes, expected.size());
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(format, SAMPLEFMT_MONO16);
    EXPECT_NE(decoder, nullptr);
    EXPECT_STREQ(name, "MPEG audio");
    // Mono 16-bit means two bytes a frame, so frames times two is the byte count.
    EXPECT_EQ(sample->frames * 2, expected.size());
    EXPECT_EQ(sample->flags, SAMPLEFLAGS_NATIVE16);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(sample->data), static_cast<uint8_t *>(sample->data) + bytes), expected);
    SampleData *copy = nullptr;
    ASSERT_EQ(snd_CopySampleData(sample, &copy), 0);
    // The copy must have its own memory. If the two records shared a buffer, freeing both at the
    // end would release it twice.
    EXPECT_NE(copy->data, sample->data);
    EXPECT_EQ(std::memcmp(copy->data, sample->data, bytes), 0);
    EXPECT_EQ(copy->frames, sample->frames);
    snd_FreeSampleData(copy);
    snd_FreeSampleData(sample);
    EXPECT_EQ(snd_IsSampleFile(mp3.c_str(), "sound", nullptr, nullptr), 1u);
}

// ---- custom streams ----------------------------------------------------------------------------

TEST(CustomStream, FormatsFollowTheRequestedSampleFormat)
{
    // The format asked for, followed by what the stream must settle on and the byte value that
    // means silence in it.
    struct Case {
        int32_t asked;
        uint32_t channels, bits;
        int32_t format;
        uint8_t silence;
    };
    // Eight-bit streams end up unsigned, so their silence is 128, the midpoint, instead of 0. Only
    // the two 16-bit formats and SAMPLEFMT_STEREO8S keep their channel layout; the other requests,
    // including the unknown value 99, give mono unsigned 8-bit.
    const Case cases[] = {
        {SAMPLEFMT_STEREO16, 2, 16, SAMPLEFMT_STEREO16, 0}, {SAMPLEFMT_STEREO8S, 2, 8, SAMPLEFMT_STEREO8U, 128},
        {SAMPLEFMT_MONO16, 1, 16, SAMPLEFMT_MONO16, 0},     {SAMPLEFMT_MONO8U, 1, 8, SAMPLEFMT_MONO8U, 128},
        {SAMPLEFMT_STEREO8U, 1, 8, SAMPLEFMT_MONO8U, 128},  {SAMPLEFMT_MONO8S, 1, 8, SAMPLEFMT_MONO8U, 128},
        {99, 1, 8, SAMPLEFMT_MONO8U, 128},
    };
    for (const Case &c : cases) {
        SoundStream *s = nullptr;
        ASSERT_EQ(snd_CreateCustomStream(nullptr, 16000, c.asked, &s), 0);
        EXPECT_EQ(s->kind, SNDSTREAM_CUSTOM);
        EXPECT_EQ(s->channels, c.channels) << c.asked;
        EXPECT_EQ(s->bits, c.bits) << c.asked;
        EXPECT_EQ(s->format, c.format) << c.asked;
        EXPECT_EQ(s->queueFormat, c.format);
        EXPECT_EQ(s->flags, c.bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0u);
        // A custom stream has no known end, which is marked by -1 and not by the zero totals
        // alone.
        EXPECT_EQ(s->lengthFrames, -1);
        EXPECT_EQ(s->seekable, 0u);
        EXPECT_STREQ(snd_StreamFormatName(s), "Custom stream");
        // Nothing queued: silence, again and again, and no end.
        for (int pass = 0; pass < 3; ++pass) {
            uint8_t buf[40];
            // The fill differs from both silence values, so bytes that the read left untouched
            // show up.
            std::memset(buf, 0x5A, sizeof buf);
            uint32_t end = 9;
            // The request is the number of whole frames that fit in 10 bytes: 2 for stereo 16-bit
            // (8 bytes), 5 for mono 16-bit or stereo 8-bit, 10 for mono 8-bit.
            EXPECT_EQ(snd_ReadStream(s, buf, 10 / s->bytesPerFrame * 1, &end), 10 / s->bytesPerFrame);
            EXPECT_EQ(end, 0u);
            for (uint32_t i = 0; i < 10 / s->bytesPerFrame * s->bytesPerFrame; ++i)
                ASSERT_EQ(buf[i], c.silence) << c.asked;
            // No request reaches past byte 9, so byte 10 must keep the fill.
            EXPECT_EQ(buf[10], 0x5A);
        }
        snd_CloseStream(s);
    }
}

TEST(CustomStream, QueuedFramesComeInOrderAndANullBufferEnds)
{
    SoundStream *s = nullptr;
    ASSERT_EQ(snd_CreateCustomStream(nullptr, 8000, SAMPLEFMT_STEREO16, &s), 0);
    // Makes stereo 16-bit frames, four bytes each, whose values count up across both channels:
    // frames(3, 100) holds 100 to 105. Any lost, repeated or reordered sample is then visible. The
    // test does not free these buffers after queueing them.
    auto frames = [](uint32_t count, uint16_t first) {
        auto *p = static_cast<uint16_t *>(os_Alloc(count * 4, 0));
        for (uint32_t i = 0; i < count * 2; ++i)
            p[i] = uint16_t(first + i);
        return p;
    };
    ASSERT_EQ(snd_QueueStreamBuffer(s, frames(3, 100), 3), 0);
    ASSERT_EQ(snd_QueueStreamBuffer(s, frames(5, 200), 5), 0);
    uint16_t buf[40] = {};
    uint32_t end = 9;
    // 2 of the first buffer, then its last frame and 3 of the second.
    ASSERT_EQ(snd_ReadStream(s, buf, 2, &end), 2u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(buf[3], 103);
    // One read has to span two buffers: frame 104/105 finishes the first, and 200 to 205 are three
    // frames of the second.
    ASSERT_EQ(snd_ReadStream(s, buf, 4, &end), 4u);
    const uint16_t joined[8] = {104, 105, 200, 201, 202, 203, 204, 205};
    EXPECT_EQ(std::memcmp(buf, joined, sizeof joined), 0);
    EXPECT_EQ(s->lastFrames, 4u);
    EXPECT_EQ(s->lastBytes, 16u);
    // The null buffer marks the end. The four frames queued after it must never be delivered.
    ASSERT_EQ(snd_QueueStreamBuffer(s, nullptr, 0), 0);
    ASSERT_EQ(snd_QueueStreamBuffer(s, frames(4, 300), 4), 0);
    // The rest of the second buffer, then the end: what was copied, with the end flag.
    ASSERT_EQ(snd_ReadStream(s, buf, 10, &end), 2u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(buf[0], 206);
    EXPECT_EQ(buf[3], 209);
    // The end is lasting: another read gives no frames and sets the flag again.
    EXPECT_EQ(snd_ReadStream(s, buf, 10, &end), 0u);
    EXPECT_EQ(end, 1u);
    // Only delivered frames count, 3 + 5 = 8; the four behind the end marker are left out.
    EXPECT_EQ(s->frame, 8u);
    snd_CloseStream(s);
}

TEST(SampleRecords, WrappedSignedFramesBecomeUnsignedInPlace)
{
    // The byte in fills the whole buffer before wrapping, and out is what the first and last bytes
    // must hold afterwards.
    struct Case {
        int32_t format;
        int32_t stored;
        uint32_t channels, bits;
        uint8_t in, out;
    };
    // Turning signed into unsigned shifts each byte by 128: 0x00 becomes 0x80 and 0x7F becomes
    // 0xFF. Unsigned and 16-bit data must come through unchanged.
    for (const Case &c : {Case{SAMPLEFMT_MONO8S, SAMPLEFMT_MONO8U, 1, 8, 0x00, 0x80},
                          Case{SAMPLEFMT_STEREO8S, SAMPLEFMT_STEREO8U, 2, 8, 0x7F, 0xFF},
                          Case{SAMPLEFMT_MONO8U, SAMPLEFMT_MONO8U, 1, 8, 0x7F, 0x7F},
                          Case{SAMPLEFMT_STEREO16, SAMPLEFMT_STEREO16, 2, 16, 0x12, 0x12}}) {
        // Sixteen bytes hold the four frames in the widest case, stereo 16-bit; the narrower
        // formats use only the start.
        auto *data = static_cast<uint8_t *>(os_Alloc(16, 0));
        std::memset(data, c.in, 16);
        SampleData *s = nullptr;
        int32_t stored = -1;
        ASSERT_EQ(snd_WrapSampleData(data, 4, 22050, c.format, &s, &stored), 0);
        EXPECT_EQ(stored, c.stored);
        // The record points at the caller's own buffer, so the conversion happens there and no
        // copy is made.
        EXPECT_EQ(s->data, data);
        EXPECT_EQ(s->format, uint32_t(c.stored));
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->bits, c.bits);
        EXPECT_EQ(s->flags, c.bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0u);
        EXPECT_EQ(s->frames, 4u);
        EXPECT_EQ(data[0], c.out);
        // The last byte in use, for example index 4 * 2 - 1 = 7 for stereo 8-bit. It catches a
        // conversion that counts frames where it should count bytes.
        EXPECT_EQ(data[4 * snd_BytesPerFrame(c.stored) - 1], c.out);
        snd_FreeSampleData(s);
    }
}

}  // namespace

namespace {

// Files reached through a file adapter that hands out at most 1000 bytes a call (and seeks).
class SoundAdapter : public SoundPlugin {
protected:
    // The file adapter host goes on top of the plug-in host and is removed before it in TearDown.
    void SetUp() override
    {
        SoundPlugin::SetUp();
        plug_InstallFileLoaderHost();
    }
    void TearDown() override
    {
        plug_RemoveFileLoaderHost();
        SoundPlugin::TearDown();
    }
};

TEST_F(SoundAdapter, ShortAdapterReadsStillGiveEveryFrameAndExistenceCountsThroughAdapters)
{
    ASSERT_EQ(load("shortseek"), 0);
    struct Case {
        const char *name;
        const char *options;
        uint32_t bits;
    };
    for (const Case &c : {Case{"a.wav", "-r 22050 -c 2 -b 16", 16}, Case{"a.8svx", "-r 22050 -c 2 -b 8 -e signed-integer", 8},
                          Case{"m.8svx", "-r 22050 -c 1 -b 8 -e signed-integer", 8}}) {
        const std::string p = (dir_ / c.name).string();
        int rc = 0;
        // With -n there is no input file, so the options describe the output and synth supplies
        // the tones.
        Shell("sox -V0 -n " + std::string(c.options) + " '" + p + "' synth 0.3 sine 300 sine 900", &rc);
        ASSERT_EQ(rc, 0);
        SoundStream *s = nullptr;
        // The "short:" prefix routes the open through the adapter; the reference below reads the
        // plain path.
        ASSERT_EQ(snd_OpenSoundStream(("short:" + p).c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr), 0)
            << c.name;
        EXPECT_EQ(ReadAll(s, 4096), SoxFrames(p, c.bits)) << c.name;
        snd_CloseStream(s);
    }
    // A file that exists but that no reader recognises must give a different error from a missing
    // one. Since the name carries the adapter prefix, only the adapter can tell the two apart.
    const std::string text = (dir_ / "text.wav").string();
    WriteFile(text, Bytes(2000, 'x'));
    SoundStream *s = nullptr;
    EXPECT_EQ(snd_OpenSoundStream(("short:" + text).c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr),
              ERR_OPENSOUND2);
    EXPECT_EQ(snd_OpenSoundStream(("short:" + text + ".gone").c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s,
                                  nullptr),
              ERR_READFILE);
}

}  // namespace

namespace {

class MusicAttributes : public SoundFiles {};

TEST_F(MusicAttributes, AStreamReportsItsFormatLengthAndPosition)
{
    // Two seconds at 8000 Hz make 16000 frames of four bytes, the basis for the numbers below.
    const std::string p = sox("m.wav", "-r 8000 -c 2 -b 16", 2.0);
    uint32_t kind = 0;
    void *player = nullptr;
    ASSERT_EQ(snd_OpenMusicStream(p.c_str(), "inbuilt", nullptr, nullptr, 0, 0, &kind, &player, nullptr, nullptr,
                                  nullptr),
              0);
    // The player comes back as an untyped pointer, so the kind has to be confirmed before the
    // cast.
    ASSERT_EQ(kind, uint32_t(MUSICPLAYER_STREAM));
    auto *s = static_cast<SoundStream *>(player);
    EXPECT_TRUE(s->forMusic);
    const char *text = nullptr;
    // Durations are in milliseconds: 16000 frames at 8000 Hz give 2000.
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_DURATION, kind, s, nullptr), 2000);
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FORMATNAME, kind, s, &text), 0);
    EXPECT_STREQ(text, "RIFF WAVE");
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FORMAT, kind, s, nullptr), SAMPLEFMT_STEREO16);
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_RATE, kind, s, nullptr), 8000);
    // The division is done in integers: 32000 bytes a second / 1024 is cut to 31, and times 8
    // gives 248, not 250.
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_BITRATE, kind, s, nullptr), 4 * 8000 / 1024 * 8);
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FLAGS, kind, s, nullptr), SAMPLEFLAGS_NATIVE16);
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FRAMES, kind, s, nullptr), 16000);
    EXPECT_EQ(snd_StreamAttribute(99, kind, s, nullptr), 0);
    // Not playing: the position is where the last seek put it.
    snd_SeekMusic(kind, s, 1250);
    // Music seeks take milliseconds: 1250 ms at 8000 Hz is frame 10000.
    EXPECT_EQ(s->frame, 10000u);
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_POSITION, kind, s, nullptr), 1250);
    // Playing for 500 ms from there; and past the end with no channel holding its last half, the
    // music has looped.
    for (auto [startedAgo, expected] : {std::pair{500, 1750}, std::pair{1500, 750}}) {
        TimeVal now{};
        os_GetMonotonicClock(&now);
        // Going through a single 64-bit microsecond count avoids borrowing by hand when the start
        // falls in an earlier second.
        const int64_t start = int64_t(now.sec) * 1000000 + now.usec - int64_t(startedAgo) * 1000;
        s->playStart = TimeVal{uint32_t(start / 1000000), uint32_t(start % 1000000)};
        const double at = snd_StreamAttribute(MUSICATTR_POSITION, kind, s, nullptr);
        // The position is the seek point plus the time played, wrapped at the duration: 1250 + 500
        // = 1750, and 1250 + 1500 - 2000 = 750. The clock moves on between setting the start and
        // asking, so up to 200 ms more is accepted.
        EXPECT_GE(at, expected);
        EXPECT_LT(at, expected + 200);
    }
    snd_FreeMusicPlayer(kind, player);
}

TEST_F(MusicAttributes, CustomStreamsHaveNoLengthAndShowTheirBlock)
{
    SoundStream *s = nullptr;
    ASSERT_EQ(snd_CreateCustomStream(nullptr, 11025, SAMPLEFMT_MONO16, &s), 0);
    // The unknown length comes through as -1, not scaled to milliseconds.
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_DURATION, MUSICPLAYER_STREAM, s, nullptr), -1);
    // The attribute is the address of the creator field inside the stream, passed as a number
    // because the call returns a double.
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_CUSTOMBLOCK, MUSICPLAYER_STREAM, s, nullptr),
              double(reinterpret_cast<uintptr_t>(&s->creator)));
    EXPECT_EQ(snd_StreamAttribute(MUSICATTR_FORMAT, MUSICPLAYER_STREAM, s, nullptr), SAMPLEFMT_MONO16);
    snd_FreeMusicPlayer(MUSICPLAYER_STREAM, s);
}

}  // namespace
