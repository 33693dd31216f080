// The channel table: its size, claims, the release of finished channels, channel queries and
// attributes, and the sample formats.
#include "audio/snd.h"
#include "audio/snd_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using sndtest::SoundTest;

class ChannelTable : public SoundTest {};

// The size is in bytes, not frames: 4000 bytes of 16-bit stereo are 1000 frames. Zero is silence
// for the signed formats used here; unsigned bytes would need 128.
std::vector<uint8_t> Silence(size_t bytes)
{
    return std::vector<uint8_t>(bytes, 0);
}

TEST_F(ChannelTable, HoldsEightChannelsOrWhatNumChannelsAsks)
{
    Open("rec");
    EXPECT_EQ(snd_GetChannelCount(), 8);
    EXPECT_NE(snd_GetChannel(7), nullptr);
    EXPECT_EQ(snd_GetChannel(8), nullptr);
    snd_CloseAudio();
    // The count is changed while the table is closed, and the next open takes it up. The valid
    // indices are then 0 to 2.
    context_->numChannels = 3;
    ASSERT_EQ(snd_OpenAudio(L_), 0);
    EXPECT_EQ(snd_GetChannelCount(), 3);
    EXPECT_EQ(snd_GetChannel(3), nullptr);
    EXPECT_EQ(snd_OpenAudio(L_), 0);  // already open: nothing changes
    EXPECT_EQ(snd_GetChannelCount(), 3);
}

TEST_F(ChannelTable, ClaimsTakeTheLowestEmptyChannelUntilAllAreBusy)
{
    Open("rec");
    ObjectId owner{1, nullptr};
    for (int32_t want = 0; want < 8; ++want) {
        // An index of -1 asks for whichever channel is empty, and the claim writes its choice
        // back. It is reset in each round, because a number left from the round before would ask
        // for that very channel.
        int32_t index = -1;
        AudioChannel *ch = nullptr;
        ASSERT_EQ(snd_ClaimChannel(L_, CHANNEL_CLAIMEDMUSIC, &owner, &index, &ch), 0);
        EXPECT_EQ(index, want);
        EXPECT_EQ(ch, snd_GetChannel(want));
        EXPECT_EQ(snd_ChannelState(ch), CHANNEL_CLAIMEDMUSIC);
    }
    int32_t index = -1;
    // All eight are busy, so a ninth claim without a number fails. The claim further down passes
    // the same variable again and relies on this failure leaving it at -1.
    ASSERT_EQ(snd_ClaimChannel(L_, CHANNEL_PREPARED, &owner, &index, nullptr), ERR_NOCHANNEL);
    EXPECT_EQ(sndtest::ErrorText(ERR_NOCHANNEL), "Could not allocate audio channel for this sound!");
    // A channel whose sample ended is not empty until it is released, which the next claim does.
    AudioChannel *done = snd_GetChannel(5);
    // The record is put by hand into the form of a sample that has ended: the state it had goes
    // into previousState and the channel becomes finished.
    done->previousState = CHANNEL_SAMPLE;
    snd_SetChannelState(done, CHANNEL_FINISHED);
    int32_t kind = 0;
    ASSERT_EQ(snd_GetChannelInfo(5, &kind, nullptr, nullptr), 0);
    // A query already calls the finished channel free, although its record still waits for
    // release.
    EXPECT_EQ(kind, CHANNELKIND_FREE);
    ObjectId next{2, nullptr};
    ASSERT_EQ(snd_ClaimChannel(L_, CHANNEL_PREPARED, &next, &index, nullptr), 0);
    // Channel 5 is the only one that can be had. The claim clears its previousState and writes the
    // new owner over the old one.
    EXPECT_EQ(index, 5);
    EXPECT_EQ(done->owner.id, 2);
    EXPECT_EQ(done->previousState, 0u);
}

TEST_F(ChannelTable, IndicesOutsideTheTableAreOutOfRange)
{
    Open("rec", 4);
    ObjectId owner{1, nullptr};
    // With four channels the valid indices are 0 to 3, so 4 is the first one outside. -1 is
    // missing from the list because it asks for a free channel and is no error.
    for (int32_t bad : {4, 5, -2, 1000}) {
        // The claim takes the address of the index and may write to it, so it gets a copy.
        int32_t index = bad;
        EXPECT_EQ(snd_ClaimChannel(L_, CHANNEL_PREPARED, &owner, &index, nullptr), ERR_CHANNELRANGE) << bad;
        int32_t kind = 0;
        EXPECT_EQ(snd_GetChannelInfo(bad, &kind, nullptr, nullptr), ERR_CHANNELRANGE);
        EXPECT_EQ(kind, CHANNELKIND_FREE);
    }
    EXPECT_EQ(sndtest::ErrorText(ERR_CHANNELRANGE), "Specified audio channel is out of range!");
}

// A sample that loops for ever on a device that never says "full" is stopped by a claim of its
// channel: the mixer gives the stream up between passes.
TEST_F(ChannelTable, ClaimingABusyChannelStopsWhatPlaysThere)
{
    Open("rec");
    SampleData *s = Sample(SAMPLEFMT_STEREO16, 8000, Silence(4000));
    int32_t index = 2;
    // The channel is named, so the sample sits in 2 though lower ones are empty. The last argument
    // of 0 makes it loop without end, so it cannot finish by itself before the claim.
    ASSERT_EQ(Prepare(s, &index, 64, 128, 0), 0);
    snd_StartPreparedChannels();
    AudioChannel *ch = snd_GetChannel(2);
    auto &rig = mvtest::AudioRig::Get();
    // Playing once its stream file grows.
    for (int i = 0; i < 2000; ++i) {
        auto files = rig.StreamFiles();
        if (!files.empty() && std::filesystem::file_size(files[0].path) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(snd_IsSamplePlaying(s), 1u);
    ObjectId owner{9, nullptr};
    // Naming the busy channel is what stops it; with -1 the claim would have taken an empty one
    // and left the sample playing.
    index = 2;
    ASSERT_EQ(snd_ClaimChannel(L_, CHANNEL_CLAIMEDMUSIC, &owner, &index, nullptr), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ch->pcm, nullptr);
    EXPECT_EQ(ch->sample, nullptr);
    EXPECT_EQ(snd_ChannelState(ch), CHANNEL_CLAIMEDMUSIC);
    EXPECT_EQ(snd_IsSamplePlaying(s), 0u);
    // The stream was closed: its file is complete and grows no more.
    auto files = rig.StreamFiles();
    ASSERT_EQ(files.size(), 1u);
    auto size = std::filesystem::file_size(files[0].path);
    EXPECT_GT(size, 0u);
    // A frame of 16-bit stereo is 4 bytes, so a remainder would mean that the stream was cut
    // inside a frame.
    EXPECT_EQ(size % 4, 0u);
    // The file device does not pace its writer, so a loop still running would add data well within
    // 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(std::filesystem::file_size(files[0].path), size);
}

TEST_F(ChannelTable, ChannelInfoReportsWhatEachStateHolds)
{
    Open("rec");
    struct Row {
        uint32_t state;
        int32_t kind;
    };
    const Row rows[] = {{CHANNEL_EMPTY, CHANNELKIND_FREE},       {CHANNEL_PREPARED, CHANNELKIND_SAMPLE},
                        {CHANNEL_SAMPLE, CHANNELKIND_SAMPLE},    {CHANNEL_MODULE, CHANNELKIND_MUSIC},
                        {CHANNEL_MUSIC, CHANNELKIND_MUSIC},      {CHANNEL_EXTERNAL, CHANNELKIND_VIDEO},
                        {CHANNEL_CLAIMEDMUSIC, CHANNELKIND_MUSIC}, {CHANNEL_RESERVEDVIDEO, CHANNELKIND_VIDEO},
                        {CHANNEL_FINISHED, CHANNELKIND_FREE}};
    // The mixer would act on states 2 to 5: it is stopped so that the records stay as written.
    snd_StopMixer();
    AudioChannel *ch = snd_GetChannel(1);
    // Only the address counts: it is a non-null handle that the query can hand back for
    // comparison.
    static int marker;
    SampleData other{};
    // The owner is written once and stays in the record for every row. For the states that count
    // as free the query must therefore hand back a null handle by itself, although the record
    // still holds the marker.
    ch->owner = ObjectId{0, &marker};
    for (const Row &r : rows) {
        snd_SetChannelState(ch, r.state);
        int32_t kind = 0;
        ObjectId owner{-1, nullptr};
        Mutex *lock = nullptr;
        ASSERT_EQ(snd_GetChannelInfo(1, &kind, &owner, &lock), 0);
        EXPECT_EQ(kind, r.kind) << "state " << r.state;
        EXPECT_EQ(owner.handle, r.kind == CHANNELKIND_FREE ? nullptr : &marker) << "state " << r.state;
        // Handed back locked: the table can still be used by the holder.
        ASSERT_EQ(lock, snd_GetTableMutex());
        // What matters is that this returns at all while the thread holds the table's lock.
        EXPECT_EQ(snd_IsSamplePlaying(&other), 0u);
        // The query leaves the unlocking to its caller when a place for the mutex is given, so
        // each row has to undo its own lock before the next query.
        os_UnlockMutex(lock);
    }
    snd_SetChannelState(ch, CHANNEL_EMPTY);
}

TEST_F(ChannelTable, PreparedChannelsStartTogether)
{
    Open("rec");
    // The states below are set by hand with no sample behind them, so the mixer must not pick them
    // up.
    snd_StopMixer();
    for (int32_t i : {0, 3, 6})
        snd_SetChannelState(snd_GetChannel(i), CHANNEL_PREPARED);
    snd_SetChannelState(snd_GetChannel(4), CHANNEL_CLAIMEDMUSIC);
    EXPECT_EQ(snd_StartPreparedChannels(), 0);
    for (int32_t i = 0; i < 8; ++i) {
        // Only prepared channels move on to playing. The claimed one in the middle is passed over
        // and the empty ones stay empty.
        uint32_t want = (i == 0 || i == 3 || i == 6) ? CHANNEL_SAMPLE : i == 4 ? CHANNEL_CLAIMEDMUSIC : CHANNEL_EMPTY;
        EXPECT_EQ(snd_ChannelState(snd_GetChannel(i)), want) << i;
        snd_SetChannelState(snd_GetChannel(i), CHANNEL_EMPTY);
    }
}

// Volume alone changes on a one-channel stream; panning needs two.
TEST_F(ChannelTable, AttributesOnAlsaStreams)
{
    Open("rec");
    snd_StopMixer();
    SampleData *mono = Sample(SAMPLEFMT_MONO16, 8000, Silence(800));
    int32_t centre = -1, placed = -1;
    // Both streams carry the same mono sample, but the one at the centre is opened with one
    // channel and the one at pan 200 with two. That difference decides below whether a new pan is
    // taken.
    ASSERT_EQ(Prepare(mono, &centre, 64, 128), 0);
    ASSERT_EQ(Prepare(mono, &placed, 64, 200), 0);
    // Volume 32 is taken and pan 10 is dropped, since a one-channel stream has no second side to
    // shift sound to.
    snd_SetChannelAttributes(centre, 44100, 32, 10);
    EXPECT_EQ(snd_GetChannel(centre)->volume, 32);
    EXPECT_EQ(snd_GetChannel(centre)->pan, 128);
    snd_SetSampleVolume(mono, -1, 16, 40, placed);
    EXPECT_EQ(snd_GetChannel(placed)->volume, 16);
    EXPECT_EQ(snd_GetChannel(placed)->pan, 40);
    // -1 leaves a value alone, so a call with nothing else changes nothing.
    snd_SetChannelAttributes(placed, -1, -1, -1);
    EXPECT_EQ(snd_GetChannel(placed)->volume, 16);
    EXPECT_EQ(snd_GetChannel(placed)->pan, 40);
    // Index -1: the first channel that plays the sample.
    snd_SetSampleVolume(mono, -1, 8, -1, -1);
    // Both channels play this sample; the lower index is found first and the other keeps its 16.
    EXPECT_EQ(snd_GetChannel(centre)->volume, 8);
    EXPECT_EQ(snd_GetChannel(placed)->volume, 16);
}

TEST(SampleFormats, CodesAndFrameSizes)
{
    struct Row {
        uint32_t channels, bits, flags;
        int32_t format;
        uint32_t bytes;
    };
    // Flag 2 makes 8-bit data signed and makes no difference to 16-bit data, as the row with flags
    // 3 shows. A channel count of 5 is treated as mono. Widths of 24 and 0 bits have no format:
    // the code is -1, and its frame size is 0.
    const Row rows[] = {{2, 8, 2, SAMPLEFMT_STEREO8S, 2}, {1, 8, 0, SAMPLEFMT_MONO8U, 1},
                        {2, 16, 0, SAMPLEFMT_STEREO16, 4}, {1, 16, 3, SAMPLEFMT_MONO16, 2},
                        {2, 8, 0, SAMPLEFMT_STEREO8U, 2}, {5, 8, 2, SAMPLEFMT_MONO8S, 1},
                        {1, 24, 2, -1, 0},                 {2, 0, 0, -1, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(snd_MakeSampleFormat(r.channels, r.bits, r.flags), r.format) << r.channels << "/" << r.bits;
        EXPECT_EQ(snd_BytesPerFrame(r.format), r.bytes);
    }
    EXPECT_EQ(snd_BytesPerFrame(6), 0u);
}

}  // namespace
