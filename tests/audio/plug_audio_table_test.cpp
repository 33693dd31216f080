// The plug-in audio table over the playback engine: an audio adapter installs itself through
// slot 2 from its RequirePlugin, in the adapter-install window only, and the channel table then
// opens through it; the sample slots find and make nothing while the player has no sample list.
#include <fstream>

#include "audio/snd_fixture.h"
#include "core/player/plr_startup.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

using sndtest::SoundTest;
using SetAdapterFn = int32_t (*)(PluginBase *, uint32_t, const PluginTag *);

class AudioTable : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        report_ = mvtest::AudioRig::Get().Dir() + "/table_report.txt";
        std::filesystem::remove(report_);
        setenv("MVP_TEST_REPORT", report_.c_str(), 1);
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(snd_InitAudio(L_), 0);
    }

    void TearDown() override
    {
        SoundTest::TearDown();
        snd_SetActiveAudioAdapter(nullptr);
        plr_SetCanInstallAdapter(0);
        for (PluginHandle *h : handles_)
            plug_UnloadModule(h);
        unsetenv("MVP_TEST_REPORT");
    }

    PluginBase *Load(const char *file)
    {
        uint32_t caps = 0;
        PluginHandle *handle = nullptr;
        EXPECT_EQ(plug_LoadModule(mvtest::PluginFile(file).c_str(), &caps, &handle), 0);
        if (!handle)
            return nullptr;
        handles_.push_back(handle);
        return plug_GetBase(handle);
    }

    std::vector<std::string> Reports()
    {
        std::vector<std::string> lines;
        std::ifstream f(report_);
        for (std::string line; std::getline(f, line);)
            lines.push_back(line.substr(0, line.rfind(' ')));
        std::filesystem::remove(report_);
        return lines;
    }

    SetAdapterFn setAdapter = reinterpret_cast<SetAdapterFn>(MVP_SLOT(plug_GetApi(), PLUGTABLE_AUDIO, 2));
    std::string report_;
    std::vector<PluginHandle *> handles_;
};

TEST_F(AudioTable, AnAdapterRequiredInstallsItselfAndTheDeviceOpensThroughIt)
{
    PluginBase *base = Load("audio_install");
    ASSERT_NE(base, nullptr);
    auto require = reinterpret_cast<PluginRequireFn>(base->words[PLUGWORD_REQUIREPLUGIN]);
    ASSERT_NE(require, nullptr);
    EXPECT_EQ(require(L_, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(snd_GetActiveAudioAdapter(), base);
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    EXPECT_EQ(snd_GetChannelCount(), 3);  // the count the adapter named
    EXPECT_EQ(Reports(), (std::vector<std::string>{"RequirePlugin 0 0", "OpenAudio 0 0"}));
}

TEST_F(AudioTable, InstallingChecksTheCapabilityTheWindowAndTheChannelCount)
{
    PluginBase *adapter = Load("audio");
    PluginBase *other = Load("audio_record");
    PluginBase *plain = Load("t");
    ASSERT_TRUE(adapter && other && plain);
    EXPECT_EQ(setAdapter(plain, 0, nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(snd_GetActiveAudioAdapter(), nullptr);

    // Without a channel tag the engine's count goes into the record; a count of 0 is refused and
    // leaves no adapter.
    EXPECT_EQ(setAdapter(adapter, 0, nullptr), 0);
    EXPECT_EQ(adapter->words[23], uintptr_t(snd_GetChannelCount()));
    const PluginTag none[] = {{2, 0}, {0, 0}};
    EXPECT_EQ(setAdapter(other, 0, none), ERR_SETADAPTER);
    EXPECT_EQ(snd_GetActiveAudioAdapter(), nullptr);

    // An exclusive adapter keeps its place; asking again with flag 2 is no error.
    const PluginTag five[] = {{2, 5}, {0, 0}};
    EXPECT_EQ(setAdapter(adapter, 1, five), 0);
    EXPECT_EQ(adapter->words[23], 5u);
    EXPECT_EQ(adapter->words[27], 1u);
    EXPECT_EQ(setAdapter(other, 0, five), ERR_SETADAPTER);
    EXPECT_EQ(setAdapter(adapter, 2, nullptr), 0);
    EXPECT_EQ(snd_GetActiveAudioAdapter(), adapter);

    // Once start-up has closed the window nothing is installed.
    snd_SetActiveAudioAdapter(nullptr);
    plr_SetCanInstallAdapter(0);
    EXPECT_EQ(setAdapter(other, 0, five), ERR_SETADAPTER);
    EXPECT_EQ(snd_GetActiveAudioAdapter(), nullptr);
}

TEST_F(AudioTable, SampleSlotsFindNoSampleAndMakeNone)
{
    const PluginApi *api = plug_GetApi();
    ObjectId id{1, nullptr};
    uint8_t description[64] = {};
    using GetFn = void *(*)(const ObjectId *, uint32_t, uintptr_t, void *);
    using AddFn = int32_t (*)(VMState *, ObjectId *, const void *);
    using FreeFn = int32_t (*)(VMState *, const ObjectId *);
    EXPECT_EQ(reinterpret_cast<GetFn>(MVP_SLOT(api, PLUGTABLE_AUDIO, 0))(&id, 1, 0, description), nullptr);
    reinterpret_cast<void (*)(void *)>(MVP_SLOT(api, PLUGTABLE_AUDIO, 1))(nullptr);
    EXPECT_EQ(reinterpret_cast<AddFn>(MVP_SLOT(api, PLUGTABLE_AUDIO, 3))(L_, &id, description), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(reinterpret_cast<FreeFn>(MVP_SLOT(api, PLUGTABLE_AUDIO, 4))(L_, &id), ERR_FINDSAMPLE);
}

}  // namespace
