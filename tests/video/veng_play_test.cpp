// Playing on a real window: the threads decode and present pictures that the main thread shows,
// and pause, resume, seek, resize and the end of the stream behave as the script sees them. The
// window's pixels are read back with xwd.
#include <chrono>
#include <thread>

#include "audio/snd_channel.h"
#include "core/events/evt_queue.h"
#include "core/player/plr_context.h"
#include "support/audio_rig.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "display/refresh_fixture.h"
#include "e2e/display_run.h"
#include "video/veng_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using vengtest::Clip;
using vengtest::kHeight;
using vengtest::kWidth;
using vengtest::ReferenceFrame;
using vengtest::Tags;

// The plug-in host of the engine tests, borrowed by a fixture that already is a display test.
struct PluginLoader : plugtest::PluginHost {
    void TestBody() override {}
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    int32_t Load(const char *file) { return load(file); }
};

constexpr int32_t kX = 10, kY = 20;

class VideoPlay : public mvtest::RefreshTest {
protected:
    PluginLoader plugins;
    VideoEngine *engine = nullptr;
    DisplayRecord *display = nullptr;
    mvtest::TempDir dir;
    const ObjectId id{7, nullptr};

    void SetUp() override
    {
        RefreshTest::SetUp();
        plugins.Up();
        ASSERT_EQ(plugins.Load("video"), 0);
        ASSERT_TRUE(UseServer());
        display = MakeDisplay(MakePicture(400, 300, 0x000000));
        ASSERT_EQ(evt_InitThreadMessages(), 0);
    }

    void TearDown() override
    {
        if (engine) {
            veng_Stop(engine, display, 1);
            veng_Close(engine);
        }
        veng_SetEndMessageWanted(0);
        while (evt_GetThreadMessage(nullptr, nullptr, nullptr, nullptr)) {
        }
        plugins.Down();
        RefreshTest::TearDown();
    }

    void Open(const std::string &clip, UserTag *tags = nullptr)
    {
        ASSERT_EQ(veng_Open(clip.c_str(), "video", nullptr, tags, nullptr, 0, &engine, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
                  0);
    }

    int32_t Play(int32_t width = kWidth, int32_t height = kHeight, VMState *vm = nullptr)
    {
        return veng_Play(vm, engine, &id, display, kX, kY, width, height, 64, 0, -1, nullptr);
    }

    // The main thread's part: shows what the threads queued, for that long.
    void Pump(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
        X11Window *w = reinterpret_cast<X11Window *>(display->input.platformHandle);
        XSync(w->connection->display, False);
    }

    // The window's pixels at the video's place as 0xRRGGBB words.
    std::vector<uint32_t> Shown(int32_t width = kWidth, int32_t height = kHeight)
    {
        const std::string window = std::to_string(reinterpret_cast<X11Window *>(display->input.platformHandle)->window);
        e2e::Capture c = e2e::CaptureWindow(*server, dir, window);
        std::vector<uint32_t> out;
        if (c.width < kX + width || c.height < kY + height)
            return out;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const uint8_t *p = &c.rgb[(size_t(kY + y) * c.width + kX + x) * 3];
                out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return out;
    }

    int ShownIndex() const { return int(std::lround(engine->state->shownPts.load() * vengtest::kFps)); }
};

TEST_F(VideoPlay, APausedPictureIsFfmpegsPictureOfItsTime)
{
    Tags argb{{"argb", 1}};
    Open(Clip("v"), argb.list());
    ASSERT_EQ(Play(), 0);
    // Without sound no audio server runs and the clock follows the pictures shown.
    EXPECT_EQ(engine->state->audioServer, nullptr);
    Pump(800);
    const uint32_t position = veng_GetPosition(engine);
    EXPECT_GT(position, 500u);
    EXPECT_LT(position, 1100u);
    veng_Pause(engine);
    const uint32_t paused = veng_GetPosition(engine);
    Pump(300);
    EXPECT_EQ(veng_GetPosition(engine), paused);
    veng_RedrawFrame(engine);
    Pump(0);
    const int n = ShownIndex();
    EXPECT_GT(n, 10);
    EXPECT_TRUE(Shown() == ReferenceFrame(Clip("v"), n)) << "picture " << n;

    // A seek while paused shows the key picture at the target at once, and the position is the
    // target's.
    ASSERT_EQ(veng_Seek(engine, 2000), 0);
    Pump(0);
    EXPECT_TRUE(Shown() == ReferenceFrame(Clip("v"), 48));
    EXPECT_EQ(veng_GetPosition(engine), 2000u);

    // Resized while paused: the paused picture at the new size after the next redraw.
    veng_SetGeometry(engine, display, kX, kY, 2 * kWidth, 2 * kHeight, 0);
    veng_RedrawFrame(engine);
    Pump(0);
    const std::vector<uint32_t> big = Shown(2 * kWidth, 2 * kHeight);
    ASSERT_EQ(big.size(), size_t(4) * kWidth * kHeight);
    const std::vector<uint32_t> frame = ReferenceFrame(Clip("v"), 48);
    std::vector<uint32_t> doubled(big.size());
    for (int y = 0; y < 2 * kHeight; y++)
        for (int x = 0; x < 2 * kWidth; x++)
            doubled[size_t(y) * 2 * kWidth + x] = frame[size_t(y / 2) * kWidth + x / 2];
    EXPECT_GE(vengtest::Psnr(big, doubled), 35.0);

    // Resumed, the threads go on from the seek.
    veng_Resume(engine);
    Pump(400);
    EXPECT_GE(veng_GetPosition(engine), 1900u);
    EXPECT_GE(ShownIndex(), 49);
}

TEST_F(VideoPlay, SeeksWhilePlayingAndWhileStoppedRestartAtTheTarget)
{
    Open(Clip("v"));
    // Stopped: the next start seeks.
    ASSERT_EQ(veng_Seek(engine, 1500), 0);
    EXPECT_EQ(veng_GetPosition(engine), 1500u);
    ASSERT_EQ(Play(), 0);
    Pump(200);
    EXPECT_GE(engine->state->shownPts.load(), 1.4);
    EXPECT_LT(engine->state->shownPts.load(), 1.8);
    // Playing: picture and clock restart at the key picture before the target.
    ASSERT_EQ(veng_Seek(engine, 500), 0);
    Pump(200);
    EXPECT_LT(engine->state->shownPts.load(), 0.9);
    EXPECT_GE(veng_GetPosition(engine), 400u);
    // A further seek waits for the first to settle.
    ASSERT_EQ(veng_Seek(engine, 2200), 0);
    ASSERT_EQ(veng_Seek(engine, 1000), 0);
    Pump(300);
    EXPECT_GE(engine->state->shownPts.load(), 0.9);
    EXPECT_LT(engine->state->shownPts.load(), 1.6);
    // Stopping keeps the position for the script and rewinds the decoder.
    const uint32_t before = veng_GetPosition(engine);
    veng_Stop(engine, display, 1);
    EXPECT_NEAR(double(veng_GetPosition(engine)), double(before), 60.0);
}

TEST_F(VideoPlay, TheEndIsToldOnceAndPauseNearItReturns)
{
    veng_SetEndMessageWanted(1);
    Open(Clip("v"));
    ASSERT_EQ(veng_Seek(engine, 2600), 0);
    ASSERT_EQ(Play(), 0);
    // Pause 50 ms before the last picture is due.
    for (int i = 0; i < 300 && veng_GetPosition(engine) < 2910; i++)
        Pump(1);
    auto start = std::chrono::steady_clock::now();
    veng_Pause(engine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    veng_Resume(engine);
    for (int i = 0; i < 100 && !engine->state->ended; i++)
        Pump(10);
    ASSERT_TRUE(engine->state->ended);
    EXPECT_NEAR(double(veng_GetPosition(engine)), 3000.0, 120.0);
    start = std::chrono::steady_clock::now();
    veng_Pause(engine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    Pump(200);
    int ends = 0;
    uint32_t type;
    ObjectId who{};
    while (evt_GetThreadMessage(&type, &who, nullptr, nullptr))
        if (type == TMSG_VIDEOEND) {
            ends++;
            EXPECT_EQ(who.id, id.id);
        }
    EXPECT_EQ(ends, 1);
}

TEST_F(VideoPlay, ResizingWhilePlayingGoesOnAtTheNewSize)
{
    Tags slow{{"slow", 5}, {"notnow", 1}};
    Open(Clip("v"), slow.list());
    ASSERT_EQ(Play(), 0);
    Pump(300);
    for (int32_t size : {80, 200, 120}) {
        const double before = engine->state->shownPts;
        veng_SetGeometry(engine, display, kX, kY, size, size * 3 / 4, 1);
        EXPECT_EQ(engine->state->width, size);
        Pump(200);
        // The ring was emptied and filled again at the new size, and its pictures were shown.
        EXPECT_GT(engine->state->shownPts.load(), before) << size;
        // The video server stores pictures under presentMutex.
        os_LockMutex(engine->state->presentMutex);
        const int32_t pitch = engine->state->slots[engine->state->lastSlot].pitch;
        os_UnlockMutex(engine->state->presentMutex);
        EXPECT_EQ(pitch, size);
    }
    EXPECT_GT(veng_GetPosition(engine), 600u);
}

// The soundtrack on the rig's paced sink, recorded by the sound server.
class VideoSync : public VideoPlay {
protected:
    VMState *L = nullptr;
    AppletSettings settings{};
    PlayerContext context{};
    std::string recording;

    void SetUp() override
    {
        mvtest::AudioRig::Get();
        VideoPlay::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_SetRegistryPointer(L, "applet", &settings);
        vm_SetRegistryPointer(L, "clargs", &context);
        std::snprintf(settings.audioDevice, sizeof settings.audioDevice, "paced");
        ASSERT_TRUE(mvtest::AudioRig::Get().StartPulse());
        ASSERT_EQ(snd_InitAudio(L), 0);
        recording = mvtest::AudioRig::Get().Dir() + "/video_sync.raw";
    }

    std::vector<double> ClickOffsets(double seconds, size_t pairs, std::string *text);

    void TearDown() override
    {
        mvtest::AudioRig::Get().StopRecording();
        VideoPlay::TearDown();
        snd_CloseAudio();
        snd_FreeAudio();
        if (L)
            vm_CloseState(L);
        std::remove(recording.c_str());
    }
};

// Plays the stream to its end (at most seconds) and pairs, from the end, when each second's first
// picture was presented with where the recording rises out of silence: the click minus the flash
// of up to pairs seconds, on the test's clock. The recording is started before the play.
std::vector<double> VideoSync::ClickOffsets(double seconds, size_t pairs, std::string *text)
{
    std::vector<double> offsets;
    if (!mvtest::AudioRig::Get().StartRecording(recording)) {
        ADD_FAILURE() << "no recording";
        return offsets;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto recordStart = std::chrono::steady_clock::now();
    EXPECT_EQ(Play(engine->state->sourceWidth, engine->state->sourceHeight, L), 0);
    EXPECT_NE(engine->state->audioServer, nullptr);
    // When each second's first picture was presented, on the test's clock.
    std::vector<double> flashes;
    int second = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < end && !engine->state->ended) {
        const int now = int(std::floor(engine->state->shownPts.load() + 0.001));
        if (now != second && engine->state->shownPts.load() > 0.0) {
            second = now;
            flashes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart).count());
        }
        disp_ProcessPendingRefresh(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mvtest::AudioRig::Get().StopRecording();
    // The clicks: where the recording rises out of silence.
    const std::vector<uint8_t> bytes = vengtest::ReadFile(recording);
    std::vector<double> clicks;
    long quietSince = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 4) {
        const int16_t left = int16_t(bytes[i] | bytes[i + 1] << 8);
        const long frame = long(i / 4);
        if (std::abs(int(left)) > 8000) {
            if (frame - quietSince > 48000 / 2)
                clicks.push_back(double(frame) / 48000.0);
            quietSince = frame;
        }
    }
    EXPECT_GE(flashes.size(), pairs + 1);
    EXPECT_GE(clicks.size(), pairs + 1);
    const size_t n = std::min({flashes.size(), clicks.size(), pairs});
    for (size_t i = 0; i < n; i++) {
        const double flash = flashes[flashes.size() - n + i], click = clicks[clicks.size() - n + i];
        offsets.push_back(click - flash);
        *text += std::to_string(flash) + "/" + std::to_string(click) + " ";
    }
    return offsets;
}

// The sink's latency is one fixed offset; what matters is that it does not drift once the clocks
// have met (the first second corrects the start): every offset within one frame of the median,
// and the test's own 1 ms polling and the recorder's granularity.
void ExpectInStep(const std::vector<double> &offsets, double frameSeconds, const std::string &pairs)
{
    ASSERT_FALSE(offsets.empty());
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double d : offsets)
        EXPECT_LE(std::fabs(d - median), frameSeconds + 0.005) << pairs;
}

TEST_F(VideoSync, FlashesAndClicksStayWithinAFrameOfEachOther)
{
    Open(Clip("flash"));
    std::string pairs;
    const std::vector<double> offsets = ClickOffsets(30.5, 28, &pairs);
    ExpectInStep(offsets, 1.0 / vengtest::kFps, pairs);
}

// The built-in reader behind the same threads: a HAM picture with 8-bit sound, 20 frames a second
// (15360-byte frames), a white frame and a burst every second and a red last frame.
TEST_F(VideoSync, ACdxlFileWithSoundPlaysInStepWithItsPictures)
{
    const std::string file =
        vengtest::CdxlFile(dir.path, "flash", "64 32 8 201 --ham --flash 20 --sound 1000 --size 15360");
    ASSERT_EQ(veng_Open(file.c_str(), "inbuilt", nullptr, nullptr, nullptr, 0, &engine, nullptr, nullptr, nullptr,
                        nullptr, nullptr),
              0);
    EXPECT_EQ(engine->state->frequency, 20000u);
    EXPECT_EQ(engine->state->channels, 1u);
    std::string pairs;
    const std::vector<double> offsets = ClickOffsets(12.0, 8, &pairs);
    ExpectInStep(offsets, 1.0 / 20, pairs);
    EXPECT_TRUE(engine->state->ended);
    // The last picture stays in the window: red from a modify of red alone.
    Pump(100);
    const std::vector<uint32_t> shown = Shown(64, 32);
    ASSERT_EQ(shown.size(), size_t(64) * 32);
    for (size_t i = 0; i < shown.size(); i++)
        ASSERT_EQ(shown[i], 0xFC0000u) << i;
}

}  // namespace
