// Samples played through the mixer onto the rig's file device, held against sox's volume and
// remix of the same input: one stream file per start, in the layout the start opened.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio/snd_fixture.h"

namespace {

using sndtest::SoundTest;

// Bits and channels describe the input. The stream keeps the bits, but a mono sample may be played
// into two channels, so the output count is worked out for each start.
struct Layout {
    const char *name;
    int32_t format;
    const char *encoding;  // sox's
    uint32_t bits, channels;
};

constexpr Layout kLayouts[] = {
    {"U8", SAMPLEFMT_MONO8U, "unsigned-integer", 8, 1},
    {"S8", SAMPLEFMT_MONO8S, "signed-integer", 8, 1},
    {"S16mono", SAMPLEFMT_MONO16, "signed-integer", 16, 1},
    {"S16stereo", SAMPLEFMT_STEREO16, "signed-integer", 16, 2},
};

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector, which the size checks of the caller then catch.
std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The samples of a file as numbers (unsigned bytes as they are, about 128).
std::vector<int32_t> Values(const std::vector<uint8_t> &bytes, const Layout &l)
{
    std::vector<int32_t> v;
    if (l.bits == 8) {
        for (uint8_t b : bytes)
            v.push_back(l.format == SAMPLEFMT_MONO8U ? b : static_cast<int8_t>(b));
    } else {
        // The bound i + 1 drops an odd byte at the end, and memcpy reads the pair without needing
        // alignment. The pair is taken in the host's order, which matches sox's little-endian
        // files on a little-endian host.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, &bytes[i], 2);
            v.push_back(s);
        }
    }
    return v;
}

// Swings over the whole range, with the extremes, in every layout.
std::vector<uint8_t> Input(const Layout &l, uint32_t frames)
{
    std::vector<uint8_t> out;
    // Counts samples, not frames: in a stereo layout even i is left and odd i is right, so the two
    // sides carry different values and a swap would show.
    for (uint32_t i = 0; i < frames * l.channels; ++i) {
        // The sum stays within 1.0, so x * 127 and x * 32767 cannot overflow their types.
        double x = std::sin(i * 0.05) * 0.9 + ((i % 97) == 0 ? 0.1 : 0.0);
        if (l.bits == 8) {
            int v = static_cast<int>(std::lround(x * 127));
            // The scaled sine does not reach the lowest value, so it is planted every 500 samples.
            // It has no positive counterpart, which makes it the edge case for scaling. In
            // unsigned bytes it becomes 0.
            if (i % 500 == 0)
                v = -128;
            out.push_back(l.format == SAMPLEFMT_MONO8U ? static_cast<uint8_t>(v + 128) : static_cast<uint8_t>(v));
        } else {
            int16_t v = static_cast<int16_t>(std::lround(x * 32767));
            if (i % 500 == 0)
                v = -32768;
            uint8_t b[2];
            std::memcpy(b, &v, 2);
            out.insert(out.end(), b, b + 2);
        }
    }
    return out;
}

// sox's version of the same gains: without dither, into the layout the stream was opened with.
std::vector<uint8_t> Sox(const std::string &dir, const Layout &l, const std::vector<uint8_t> &in, uint32_t outChannels,
                         double left, double right)
{
    std::string inPath = dir + "/sox_in.raw", outPath = dir + "/sox_out.raw";
    // The stream is a temporary and closes with this statement, so sox finds the whole input on
    // disk.
    std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char *>(in.data()), in.size());
    char remix[128];
    // Each argument of remix makes one output channel, and "1v0.5" means input channel 1 times
    // 0.5. Mono into two uses channel 1 twice: volume 32 at pan 0 gives gains of 0.5 and 0. With a
    // single output channel the right gain is not used.
    if (outChannels == 1)
        std::snprintf(remix, sizeof remix, "1v%.9f", left);
    else if (l.channels == 1)
        std::snprintf(remix, sizeof remix, "1v%.9f 1v%.9f", left, right);
    else
        std::snprintf(remix, sizeof remix, "1v%.9f 2v%.9f", left, right);
    std::ostringstream cmd;
    // The same text describes input and output, so encoding, width and rate stay equal and only
    // the channel count may change.
    std::string fmt = std::string(" -t raw -r 8000 -e ") + l.encoding + " -b " + std::to_string(l.bits) +
                      " --endian little";
    cmd << "sox -D -V1" << fmt << " -c " << l.channels << " " << inPath << fmt << " -c " << outChannels << " "
        << outPath << " remix " << remix;
    EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    return ReadFile(outPath);
}

class Conversion : public SoundTest {};

TEST_F(Conversion, StreamFilesMatchSoxForEveryLayoutVolumeAndPan)
{
    Open("rec");
    auto &rig = mvtest::AudioRig::Get();
    const uint32_t frames = 3000;
    for (const Layout &l : kLayouts) {
        std::vector<uint8_t> in = Input(l, frames);
        SampleData *s = Sample(l.format, 8000, in);
        for (int32_t volume : {64, 32, 0}) {
            for (int32_t pan : {0, 64, 128, 255}) {
                SCOPED_TRACE(std::string(l.name) + " volume " + std::to_string(volume) + " pan " + std::to_string(pan));
                // Files of earlier starts go first, so that the single one found below belongs to
                // this volume and pan.
                rig.RemoveStreamFiles();
                int32_t index = -1;
                ASSERT_EQ(Prepare(s, &index, volume, pan), 0);
                snd_StartPreparedChannels();
                // The file is examined only after the sample has finished and its channel has been
                // released, when nothing more is written to it. The release also empties the
                // channel for the next start.
                ASSERT_TRUE(WaitFinished(index));
                snd_ReleaseFinishedChannels();
                auto files = rig.StreamFiles();
                ASSERT_EQ(files.size(), 1u);
                // A mono sample placed off centre gets a second channel; the rest keep theirs.
                uint32_t outChannels = l.channels == 1 && pan != 128 ? 2 : l.channels;
                EXPECT_EQ(files[0].channels, outChannels);
                EXPECT_EQ(files[0].rate, 8000u);
                EXPECT_EQ(files[0].bits, l.bits);
                std::vector<uint8_t> got = ReadFile(files[0].path);
                // No frame may be lost or added: 3000 frames of 16-bit mono placed off centre make
                // 3000 * 2 * 16 / 8 = 12000 bytes.
                ASSERT_EQ(got.size(), frames * outChannels * l.bits / 8);
                // Full volume at the centre must come through byte for byte, so the tolerance used
                // below does not apply and sox is not needed.
                if (volume == 64 && pan == 128) {
                    EXPECT_EQ(got, in);  // written as it is
                    continue;
                }
                double gain = volume / 64.0;
                // Pan runs over a quarter circle with the cosine as left gain and the sine as
                // right. Pan 64 gives pi / 8, about 0.92 and 0.38; at volume 32 that is 0.46 and
                // 0.19. 255 would fall just short of pi / 2, so it is set to the full right, where
                // left is silent.
                double theta = pan == 255 ? M_PI / 2 : pan * M_PI / 512;
                // At the centre both sides take the plain gain, not the 0.71 that the cosine would
                // give at 128.
                double left = pan == 128 && outChannels == l.channels ? gain : gain * std::cos(theta);
                double right = pan == 128 && outChannels == l.channels ? gain : gain * std::sin(theta);
                std::vector<int32_t> want = Values(Sox(rig.Dir(), l, in, outChannels, left, right), l);
                std::vector<int32_t> have = Values(got, l);
                ASSERT_EQ(have.size(), want.size());
                int32_t silence = l.format == SAMPLEFMT_MONO8U ? 128 : 0;
                size_t off = 0;
                for (size_t i = 0; i < have.size(); ++i) {
                    // A difference of 1 is allowed because the mixer and sox may round the same
                    // product differently.
                    if (std::abs(have[i] - want[i]) > 1)
                        ++off;
                    // Exactly silent: the side a hard pan leaves, and everything at volume 0.
                    bool silent = volume == 0 || (outChannels == 2 && pan == 0 && i % 2 == 1) ||
                                  (outChannels == 2 && pan == 255 && i % 2 == 0);
                    if (silent && have[i] != silence) {
                        ADD_FAILURE() << "sample " << i << " is " << have[i] << ", not silence";
                        // One report per start is enough; a side that is wrong throughout would
                        // otherwise fail thousands of times.
                        break;
                    }
                }
                EXPECT_EQ(off, 0u) << "samples more than 1 apart from sox";
            }
        }
    }
}

// Unsigned silence stays at its midpoint whatever the gain, and the swing around it halves.
TEST_F(Conversion, UnsignedBytesScaleAboutTheirMidpoint)
{
    const uint8_t in[] = {128, 128, 0, 255, 192, 64};
    // Twelve bytes hold six mono frames widened to two channels in the second call.
    uint8_t out[12];
    ASSERT_EQ(snd_ConvertBlock(out, in, 6, 32, 128, 0, SAMPLEFMT_MONO8U, 0), 6u);
    // Volume 32 halves the distance from 128: 0 lies 128 below and becomes 64, 192 lies 64 above
    // and becomes 160. For 255 the half of 127 is 63.5, which is cut to 63 and gives 191.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{128, 128, 64, 191, 160, 96}));
    // The result counts frames, so it is still 6 although 12 bytes are written. Pan 0 at full
    // volume leaves the left side unchanged and the right side at the midpoint.
    ASSERT_EQ(snd_ConvertBlock(out, in, 6, 64, 0, 1, SAMPLEFMT_MONO8U, 0), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[2 * i], in[i]);
        EXPECT_EQ(out[2 * i + 1], 128);
    }
}

// 16-bit data high byte first is scaled by value and keeps its order.
TEST_F(Conversion, ForeignOrderSixteenBitKeepsItsOrder)
{
    const int16_t values[] = {1000, -1000, 32767, -32768};
    uint8_t in[8], out[8];
    for (int i = 0; i < 4; ++i) {
        uint16_t u = static_cast<uint16_t>(values[i]);
        // 1000 is 0x03E8 and is stored as 03 E8. Scaling it in little-endian order would work on
        // 0xE803 and give a wrong value, so the flags passed below have to reach the arithmetic.
        in[2 * i] = static_cast<uint8_t>(u >> 8);  // high byte first
        in[2 * i + 1] = static_cast<uint8_t>(u);
    }
    ASSERT_EQ(snd_ConvertBlock(out, in, 4, 32, 128, 0, SAMPLEFMT_MONO16, SAMPLEFLAG_SIGNED | SAMPLEFLAG_BIGENDIAN), 4u);
    // 32767 halves to 16383.5 and is expected as 16383, while -32768 halves exactly. The check
    // puts the output together high byte first, so a result stored in the other order fails too.
    const int16_t half[] = {500, -500, 16383, -16384};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int16_t>((out[2 * i] << 8) | out[2 * i + 1]), half[i]);
}

}  // namespace
