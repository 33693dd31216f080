// The channel table over an audio-adapter plug-in: the device it opens, its channel count, the
// attribute lists it is handed and capture, read from what the test adapter reports.
#include <fstream>

#include "audio/snd_fixture.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

namespace {

using sndtest::SoundTest;

class AudioAdapter : public SoundTest {
protected:
    // The report path is put into the environment before a test loads an adapter, so what the
    // plug-in reports lands in the file that Reports() reads.
    void SetUp() override
    {
        SoundTest::SetUp();
        report_ = mvtest::AudioRig::Get().Dir() + "/adapter_report.txt";
        // Lines left by an earlier test would otherwise be compared as calls of this one.
        std::filesystem::remove(report_);
        setenv("MVP_TEST_REPORT", report_.c_str(), 1);
    }

    void TearDown() override
    {
        // The base tear-down comes before the unload: whatever it still does through the adapter
        // needs the plug-in's code to be mapped.
        SoundTest::TearDown();
        if (handle_)
            plug_UnloadModule(handle_);
        unsetenv("MVP_TEST_REPORT");
    }

    // Loads the adapter, makes it the active one and opens the device with it.
    PluginBase *Install(const char *file, uint32_t numChannels = 0)
    {
        uint32_t caps = 0;
        EXPECT_EQ(plug_LoadModule(mvtest::PluginFile(file).c_str(), &caps, &handle_), 0);
        // A failed EXPECT does not leave the function, so a null handle has to be caught before
        // plug_GetBase. Tests turn the nullptr result into a fatal failure with ASSERT_NE.
        if (!handle_)
            return nullptr;
        PluginBase *base = plug_GetBase(handle_);
        // The count is in the context before snd_InitAudio runs, and the adapter is made active
        // after it. The opening itself is left to the test, which checks what snd_OpenAudio
        // returns.
        context_->numChannels = numChannels;
        EXPECT_EQ(snd_InitAudio(L_), 0);
        snd_SetActiveAudioAdapter(base);
        return base;
    }

    // Each call drains the report: it returns the lines written since the last call and removes
    // the file. A file that does not exist gives an empty vector, which is how a test sees that
    // the adapter was not called.
    std::vector<std::string> Reports()
    {
        std::vector<std::string> lines;
        std::ifstream f(report_);
        for (std::string line; std::getline(f, line);)
            lines.push_back(line.substr(0, line.rfind(' ')));  // without the module name
        std::filesystem::remove(report_);
        return lines;
    }

    std::string report_;
    // Holds one module. A second Install in the same test would overwrite the handle, and TearDown
    // would unload just the later one.
    PluginHandle *handle_ = nullptr;
};

TEST_F(AudioAdapter, TheDeviceIsWhatOpenAudioGaveAndTheCountTheAdapters)
{
    // Six channels are asked for so that the adapter's answer of 4 can be told from the context's
    // count.
    PluginBase *base = Install("audio", 6);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    // Word 21 of the plug-in's record holds the open device: 0x5eed here, which comes back as the
    // first argument of the later reports, and 0 again after the close.
    EXPECT_EQ(base->words[21], 0x5eedu);
    EXPECT_EQ(snd_GetChannelCount(), 4);  // the adapter's, whatever NUMCHANNELS says
    EXPECT_EQ(Reports(), std::vector<std::string>{"OpenAudio 0 0"});
    EXPECT_EQ(snd_MixerRunning(), 0u);
    snd_CloseAudio();
    EXPECT_EQ(Reports(), std::vector<std::string>{"CloseAudio 5eed 0"});
    EXPECT_EQ(base->words[21], 0u);
}

TEST_F(AudioAdapter, NoDeviceFromTheAdapterCannotBeOpened)
{
    ASSERT_NE(Install("audio_nodevice"), nullptr);
    EXPECT_EQ(snd_OpenAudio(L_), ERR_OPENAUDIO);
    EXPECT_EQ(snd_IsAudioOpen(), 0u);
    EXPECT_EQ(snd_GetChannel(0), nullptr);
    // The next command tries again.
    EXPECT_EQ(snd_OpenAudio(L_), ERR_OPENAUDIO);
    // Two lines show that the second open asked the adapter again and did not just repeat a
    // remembered failure.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"OpenAudio 0 0", "OpenAudio 0 0"}));
}

TEST_F(AudioAdapter, AttributeListsHoldWhatChanges)
{
    ASSERT_NE(Install("audio"), nullptr);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    // Drops the line about the opening, so that the comparisons below see later calls alone.
    Reports();
    AudioChannel *ch = snd_GetChannel(1);
    // Written by hand, since no sample is started here; the value has to come back as c1 in the
    // reports.
    ch->adapterChannel = reinterpret_cast<void *>(0xc1);
    struct Row {
        int32_t pitch, volume, pan;
        std::vector<std::string> calls;
    };
    // An argument of -1 leaves its attribute out of the list, while 0 is a real value, as pan 0 in
    // the third row shows with 2=0. In the list volume is 1, pan 2 and pitch 3, whatever the order
    // of the arguments. With nothing to change the adapter is not called at all.
    const Row rows[] = {
        {-1, 32, -1, {"SetChannelAttributes 5eed c1 1=32"}},
        {22050, 10, 200, {"SetChannelAttributes 5eed c1 1=10 2=200 3=22050"}},
        {11025, -1, 0, {"SetChannelAttributes 5eed c1 2=0 3=11025"}},
        {-1, -1, -1, {}},
    };
    for (const Row &r : rows) {
        snd_SetChannelAttributes(1, r.pitch, r.volume, r.pan);
        EXPECT_EQ(Reports(), r.calls) << r.pitch << " " << r.volume << " " << r.pan;
    }
}

TEST_F(AudioAdapter, CaptureGoesToAnAdapterThatRecords)
{
    ASSERT_NE(Install("audio_record"), nullptr);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    EXPECT_EQ(snd_GetChannelCount(), 3);
    Reports();
    uintptr_t capture = 0;
    ASSERT_EQ(snd_StartCapture(22050, 2, 16, &capture), 0);
    EXPECT_EQ(capture, 0xcafeu);
    uint8_t buffer[16] = {};
    EXPECT_EQ(snd_ReadCapture(capture, buffer, 16, 1, 2, 3), 16u);
    // The buffer started as zeros, so a 15 in its last byte shows that the adapter filled it to
    // the end.
    EXPECT_EQ(buffer[15], 15);
    snd_StopCapture(capture);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"StartAudioCapture 22050 2 16 0", "GetAudioCapture cafe 16 1 2 3",
                                                   "StopAudioCapture cafe 0"}));
}

TEST_F(AudioAdapter, AnAdapterThatCannotRecordRefusesCapture)
{
    ASSERT_NE(Install("audio"), nullptr);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    Reports();
    uintptr_t capture = 0;
    // The refusal comes from the engine: starting gives an error, reading gives 0 bytes and
    // stopping does nothing, and the empty report at the end proves that none of the three reached
    // the adapter.
    EXPECT_EQ(snd_StartCapture(22050, 2, 16, &capture), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(sndtest::ErrorText(ERR_UNSUPPORTEDFEAT), "This feature is currently not supported on this platform!");
    uint8_t buffer[4];
    EXPECT_EQ(snd_ReadCapture(0xcafe, buffer, 4, 0, 0, 0), 0u);
    snd_StopCapture(0xcafe);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(AudioAdapter, FinishedSoundsAreReleasedASecondAfterTheirEnd)
{
    ASSERT_NE(Install("audio"), nullptr);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    Reports();
    AudioChannel *ch = snd_GetChannel(0);
    ch->adapterChannel = reinterpret_cast<void *>(0xa0);
    snd_SetChannelState(ch, CHANNEL_SAMPLE);
    os_GetMonotonicClock(&ch->releaseAt);
    ch->releaseAt.sec += 1;
    // The ended mark is not enough for a release; the time must have passed too. With releaseAt
    // one second ahead the channel stays as it is. Taking 2 seconds off puts it one second into
    // the past, and the same call then frees the adapter's channel and empties the record.
    ch->ended = 1;
    snd_ReleaseFinishedChannels();
    EXPECT_EQ(snd_ChannelState(ch), CHANNEL_SAMPLE);
    EXPECT_TRUE(Reports().empty());
    ch->releaseAt.sec -= 2;
    snd_ReleaseFinishedChannels();
    EXPECT_EQ(snd_ChannelState(ch), CHANNEL_EMPTY);
    EXPECT_EQ(ch->adapterChannel, nullptr);
    EXPECT_EQ(Reports(), std::vector<std::string>{"FreeAudioChannel 5eed a0"});
}

}  // namespace
