// The ALSA back end's routes through the rig: its devices prove themselves (paced and not), a
// stream that cannot be configured or opened reports why, and capture delivers the device's bytes.
#include <fstream>

#include "audio/snd_fixture.h"
#include "vm/err/err_codes.h"

// The downmix plug-in keeps its private record when a stream that it refused to configure is
// closed; only that allocation is let off.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its plain C name, hence the extern "C", and drops
    // leaks whose stack passes through the named library. Leaks from elsewhere still fail the run.
    return "leak:libasound_module_pcm_vdownmix.so\n";
}

namespace {

using sndtest::SoundTest;
using Clock = std::chrono::steady_clock;

class AlsaRoutes : public SoundTest {
protected:
    // Seconds that one second of 48000 Hz stereo takes to be written and drained on a device.
    double SecondOfSound(const char *device)
    {
        // The stream is driven directly through the loaded ALSA symbols, without the mixer, so the
        // time measured is the device's own.
        AlsaSymbols &a = *snd_Alsa();
        snd_pcm_t *pcm = nullptr;
        EXPECT_EQ(a.pcm_open(&pcm, device, ALSA_STREAM_PLAYBACK, ALSA_NONBLOCK), 0) << device;
        if (!pcm)
            return -1;
        AlsaFormat format{16, 4, 2, SAMPLEFLAGS_NATIVE16};
        int32_t buffer = 0;
        uint32_t monotonic = 0;
        EXPECT_EQ(snd_ConfigurePcm(pcm, 0, &format, 48000, &buffer, &monotonic), 0);
        EXPECT_GT(buffer, 0);
        a.pcm_prepare(pcm);
        // One second is 48000 frames of two samples, 96000 values. ALSA counts in frames, so the
        // write position below is done * 2 samples into the buffer.
        std::vector<int16_t> frames(48000 * 2, 1000);
        auto start = Clock::now();
        size_t done = 0;
        while (done < 48000) {
            // A write may take fewer frames than offered, and on a full non-blocking device it
            // returns a negative code. The loop then waits half a millisecond and offers the rest
            // again.
            long r = a.pcm_writei(pcm, frames.data() + done * 2, 48000 - done);
            if (r > 0)
                done += static_cast<size_t>(r);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Draining a non-blocking stream returns at once with sound still queued. Blocking mode
        // makes pcm_drain wait for the last frame, so the time covers the whole second.
        a.pcm_nonblock(pcm, 0);
        a.pcm_drain(pcm);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        a.pcm_close(pcm);
        return seconds;
    }
};

TEST_F(AlsaRoutes, PacedDeviceTakesItsTimeAndTheFileDeviceNone)
{
    ASSERT_TRUE(mvtest::AudioRig::Get().StartPulse());
    Open("rec");
    // The bounds lie well apart and leave room for scheduling: a paced device needs about one
    // second, the file device just the time to write.
    EXPECT_GE(SecondOfSound("paced"), 0.9);
    EXPECT_LT(SecondOfSound("rec"), 0.5);
    auto files = mvtest::AudioRig::Get().StreamFiles();
    ASSERT_EQ(files.size(), 1u);
    // 48000 frames of 4 bytes make 192000 bytes, so no frame was lost on the way to the file.
    EXPECT_EQ(std::filesystem::file_size(files[0].path), 48000u * 4);
}

TEST_F(AlsaRoutes, ADeviceThatRefusesTheChannelsNamesTheStep)
{
    Open("down");
    SampleData *mono = Sample(SAMPLEFMT_MONO16, 8000, std::vector<uint8_t>(800, 0));
    int32_t index = -1;
    // The device exists and opens, but its configuration is refused. The number in the message
    // tells which step failed.
    int32_t code = Prepare(mono, &index);
    ASSERT_EQ(code, ERR_ALSAPCM);
    EXPECT_EQ(sndtest::ErrorText(code), "Error configuring ALSA PCM output stream! (#5)");
    // Nothing stays claimed.
    int32_t kind = 0;
    // Channel 0 is the one that a claim with index -1 takes first in an empty table, so it is the
    // one that a failed Prepare could have left busy.
    ASSERT_EQ(snd_GetChannelInfo(0, &kind, nullptr, nullptr), 0);
    EXPECT_EQ(kind, CHANNELKIND_FREE);
}

TEST_F(AlsaRoutes, AMissingCardCannotBeOpened)
{
    Open("nocard");
    SampleData *s = Sample(SAMPLEFMT_STEREO8U, 8000, std::vector<uint8_t>(800, 128));
    int32_t index = -1;
    int32_t code = Prepare(s, &index);
    ASSERT_EQ(code, ERR_OPENAUDIO);
    EXPECT_EQ(sndtest::ErrorText(code), "Cannot open audio device!");
    // Playback and capture each open a stream of their own, and both must report the missing card
    // with the same code.
    uintptr_t capture = 0;
    EXPECT_EQ(snd_StartCapture(8000, 1, 8, &capture), ERR_OPENAUDIO);
}

TEST_F(AlsaRoutes, CaptureDeliversTheDevicesBytes)
{
    Open("cap");
    std::vector<uint8_t> second(8000 * 4);
    // i * 7 alone repeats every 256 bytes. Mixing in i >> 8 makes each block of 256 differ, so a
    // lost, repeated or swapped block shows: byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
    // The temporary stream is closed at the end of this statement, so the input is complete before
    // the capture starts.
    std::ofstream(mvtest::AudioRig::Get().CaptureInput(), std::ios::binary)
        .write(reinterpret_cast<const char *>(second.data()), second.size());
    uintptr_t capture = 0;
    ASSERT_EQ(snd_StartCapture(8000, 2, 16, &capture), 0);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(4096);
    // The number of rounds is bounded, so a capture that stalls fails at the size check below and
    // does not hang the test. A read of 0 bytes means nothing has arrived yet.
    for (int i = 0; i < 5000 && got.size() < second.size(); ++i) {
        uint32_t n = snd_ReadCapture(capture, buffer.data(), static_cast<uint32_t>(buffer.size()), 0, 0, 0);
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    snd_StopCapture(capture);
    ASSERT_GE(got.size(), second.size());
    // Reads come in pieces of up to 4096 bytes and may run past the 32000 that were written, so
    // the surplus is cut off before comparing.
    got.resize(second.size());
    EXPECT_EQ(got, second);
}

}  // namespace
