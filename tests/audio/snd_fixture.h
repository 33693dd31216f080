// The channel table and the ALSA back end with the audio rig's devices: a VM whose registry holds
// the player context and applet settings the layer reads, the thread-message queue the notices
// go to, and samples played as the playback engine would start them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/snd_alsa.h"
#include "audio/snd_channel.h"
#include "core/events/evt_queue.h"
#include "core/player/plr_context.h"
#include "support/audio_rig.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace sndtest {

inline std::string ErrorText(int32_t code)
{
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    return text;
}

// A sample record over a copy of the bytes.
inline SampleData *MakeSample(int32_t format, uint32_t rate, const std::vector<uint8_t> &bytes,
                              uint32_t flags = ~0u)
{
    auto *s = static_cast<SampleData *>(os_Alloc(sizeof(SampleData), 1));
    s->format = static_cast<uint32_t>(format);
    s->bytesPerFrame = snd_BytesPerFrame(format);
    s->channels = (format & 1) ? 2 : 1;
    s->bits = format >= SAMPLEFMT_MONO16 ? 16 : 8;
    if (flags == ~0u)
        flags = s->bits == 16 ? SAMPLEFLAGS_NATIVE16 : (format >= SAMPLEFMT_MONO8S ? SAMPLEFLAG_SIGNED : 0u);
    s->flags = flags;
    s->frames = static_cast<uint32_t>(bytes.size()) / s->bytesPerFrame;
    s->rate = rate;
    s->data = os_Alloc(static_cast<uint32_t>(bytes.size()), 0);
    std::memcpy(s->data, bytes.data(), bytes.size());
    return s;
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mvtest::AudioRig::Get();
        L_ = vm_OpenState();
        ASSERT_NE(L_, nullptr);
        settings_.reset(new AppletSettings{});
        context_.reset(new PlayerContext{});
        vm_SetRegistryPointer(L_, "applet", settings_.get());
        vm_SetRegistryPointer(L_, "clargs", context_.get());
        ASSERT_EQ(evt_InitThreadMessages(), 0);
    }

    void TearDown() override
    {
        snd_CloseAudio();
        snd_FreeAudio();
        for (SampleData *s : samples_)
            snd_FreeSampleData(s);
        evt_FreeThreadMessages();
        vm_CloseState(L_);
        mvtest::AudioRig::Get().RemoveStreamFiles();
    }

    // The layer started on a device, the table open.
    void Open(const char *device, uint32_t numChannels = 0)
    {
        std::snprintf(settings_->audioDevice, sizeof settings_->audioDevice, "%s", device);
        context_->numChannels = numChannels;
        ASSERT_EQ(snd_InitAudio(L_), 0);
        ASSERT_EQ(snd_OpenAudio(L_), 0);
    }

    SampleData *Sample(int32_t format, uint32_t rate, const std::vector<uint8_t> &bytes)
    {
        samples_.push_back(MakeSample(format, rate, bytes));
        return samples_.back();
    }

    // Claims a channel and prepares the sample on it as a sample start does: 0 or the code.
    int32_t Prepare(SampleData *s, int32_t *index, int32_t volume = 64, int32_t pan = 128, int32_t times = 1)
    {
        AudioChannel *ch = nullptr;
        ObjectId owner{7, nullptr};
        if (int32_t code = snd_ClaimChannel(L_, CHANNEL_PREPARED, &owner, index, &ch))
            return code;
        ch->sample = s;
        ch->loops = times;
        ch->loop = 1;
        ch->loopMillis = static_cast<int32_t>(static_cast<uint64_t>(s->frames) * 1000 / s->rate);
        ch->finalMillis = ch->loopMillis;
        ch->finalFrames = static_cast<int32_t>(s->frames);
        ch->volume = volume;
        ch->firstOutput = 1;
        int32_t code = snd_StartSampleChannel(s, *index, s->rate, pan);
        if (code)
            snd_ClearChannel(ch);
        return code;
    }

    // Waits until the channel's sound has ended (state 8).
    bool WaitFinished(int32_t index, int ms = 10000)
    {
        for (int i = 0; i < ms; ++i) {
            if (snd_ChannelState(snd_GetChannel(index)) == CHANNEL_FINISHED)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    VMState *L_ = nullptr;
    std::unique_ptr<AppletSettings> settings_;
    std::unique_ptr<PlayerContext> context_;
    std::vector<SampleData *> samples_;
};

}  // namespace sndtest
