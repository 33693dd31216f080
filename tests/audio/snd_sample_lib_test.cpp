// The sound library's sample commands called in a VM of the test: the device opened through the
// test audio adapter or the rig's file device, frames read back with GetSampleData, mixes
// compared with sox's, and the library's constants and attributes.
#include <functional>
#include <variant>

#include "audio/snd.h"
#include "audio/snd_fixture.h"
#include "audio/snd_file_fixture.h"
#include "audio/snd_sample.h"
#include "audio/snd_stream.h"
#include "core/events/evt_handlers.h"
#include "core/objects/obj.h"
#include "libs/mem.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "support/command_call.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

using sndtest::SoundTest;

// An empty tag that Push turns into a VM nil. As the id argument of CreateSample, LoadSample or
// CopySample it asks for an automatic id.
struct Nil {};
// A table argument: array values from index 0, then named number or string fields.
struct Table {
    std::vector<double> values;
    // Each value keeps its own type, so a script number is a double and a name such as "memory" is
    // a string.
    std::vector<std::pair<std::string, std::variant<double, std::string>>> fields;
};
using Arg = std::variant<double, std::string, Nil, Table, ObjectId>;

// A test calls Start, then runs commands through Call, which leaves their results on the VM stack.
// Data and Attribute reset that same stack, so anything needed from an earlier command must be
// read before the next helper runs.
class SampleLib : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        dir_ = mvtest::AudioRig::Get().Dir() + "/lib";
        std::filesystem::create_directories(dir_);
    }

    // The order matters: samples are freed while the VM and the fixture still exist, and the
    // adapter plug-in is unloaded last because the sound library was given its base. Resetting
    // started_ and handle_ lets a test call TearDown and SetUp itself in mid-run without freeing
    // anything twice.
    void TearDown() override
    {
        if (started_)
            snd_FreeAll(L_);
        started_ = false;
        obj_FreeTypeRegistry();
        // The flag is global state, so it is cleared here whatever a test did to it.
        evt_SetModalForbidden(0);
        SoundTest::TearDown();
        if (handle_)
            plug_UnloadModule(handle_);
        handle_ = nullptr;
        std::filesystem::remove_all(dir_);
    }

    // The library started as the library table starts it, on the device given (or on the
    // adapter plug-in when one is named).
    void Start(const char *device = "rec", const char *adapter = nullptr, uint32_t force = 0, uint32_t noSound = 0)
    {
        std::snprintf(settings_->audioDevice, sizeof settings_->audioDevice, "%s", device);
        context_->forceSound = force;
        context_->noSound = noSound;
        // sound_Init takes the globals table from the stack, so it is pushed first and the stack
        // is emptied afterwards.
        vm_PushValue(L_, VM_GLOBALSINDEX);
        ASSERT_EQ(sound_Init(L_), 0);
        vm_SetTop(L_, 0);
        // Set only once sound_Init has succeeded, because TearDown uses it to decide whether there
        // is anything to free. A failed ASSERT above leaves only this helper, not the calling
        // test.
        started_ = true;
        if (adapter) {
            uint32_t caps = 0;
            ASSERT_EQ(plug_LoadModule(mvtest::PluginFile(adapter).c_str(), &caps, &handle_), 0);
            // The adapter is made active before any command runs. The device is not opened by
            // sound_Init: a failed open shows up first in the code of a later command.
            snd_SetActiveAudioAdapter(plug_GetBase(handle_));
        }
    }

    void Push(const Arg &a)
    {
        if (const double *d = std::get_if<double>(&a))
            vm_PushNumber(L_, *d);
        else if (const std::string *s = std::get_if<std::string>(&a))
            vm_PushCString(L_, s->c_str());
        else if (std::holds_alternative<Nil>(a))
            vm_PushNil(L_);
        else if (const ObjectId *id = std::get_if<ObjectId>(&a))
            aux_PushObjectId(L_, id);
        else {
            // Table is the only alternative left here, so std::get cannot throw.
            const Table &t = std::get<Table>(a);
            vm_NewTable(L_);
            for (size_t i = 0; i < t.values.size(); ++i) {
                vm_PushNumber(L_, t.values[i]);
                // The value is on top of the stack and the table just below it, hence -2. In the
                // field loop a key and a value lie above the table, hence -3.
                vm_RawSetIndex(L_, -2, int(i));
            }
            for (const auto &[k, v] : t.fields) {
                vm_PushCString(L_, k.c_str());
                if (const double *d = std::get_if<double>(&v))
                    vm_PushNumber(L_, *d);
                else
                    vm_PushCString(L_, std::get<std::string>(v).c_str());
                vm_RawSet(L_, -3);
            }
        }
    }

    // The command's code (a raised error as -1); its results stay at 1.. until the next call.
    int32_t Call(const char *command, const std::vector<Arg> &args)
    {
        // Drops the results of the previous command, so that index 1 is the first result of this
        // one.
        vm_SetTop(L_, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L_, command, [&] {
            for (const Arg &a : args)
                Push(a);
        });
        results_ = s.results;
        // A raised error and a returned code are different outcomes: MixSample with a number in
        // place of its options table raises and gives -1, while a bad pitch returns ERR_LOWFREQ.
        return s.raised ? -1 : s.returned;
    }

    // GetSampleData's values and frame count.
    std::vector<int32_t> Data(const Arg &id, int32_t *frames = nullptr)
    {
        // Reads the table at index 1 from element 0 up to the first value that is not a number.
        // That last value stays on the stack, which does no harm since the next Call empties it.
        // With fewer than two results the vector comes back empty and frames is left untouched.
        std::vector<int32_t> v;
        EXPECT_EQ(Call("GetSampleData", {id}), 0);
        if (results_ < 2)
            return v;
        if (frames)
            *frames = int32_t(vm_ToNumber(L_, 2));
        for (int i = 0;; ++i) {
            vm_RawGetIndex(L_, 1, i);
            if (vm_Type(L_, -1) != VT_NUMBER)
                break;
            v.push_back(int32_t(vm_ToNumber(L_, -1)));
            vm_Pop(L_, 1);
        }
        return v;
    }

    double Attribute(double id, int32_t attribute) { return Attribute(ObjectId{int32_t(id), nullptr}, attribute); }
    // Asks the type registry's handler directly instead of going through a script command. Start
    // must have run, because that is what puts the sample type into the registry. The stack is
    // emptied first so that the one value the handler pushes is at index 1.
    double Attribute(ObjectId oid, int32_t attribute)
    {
        SampleNode *node = nullptr;
        EXPECT_EQ(snd_FindSample(&oid, &node), 0);
        const ObjectTypeRecord *r = obj_GetTypeRegistry();
        while (r && r->typeId != OBJ_SAMPLE)
            r = r->next;
        vm_SetTop(L_, 0);
        EXPECT_EQ(r->getAttribute(L_, attribute, &oid), 1);
        return vm_ToNumber(L_, 1);
    }

    std::string dir_;
    PluginHandle *handle_ = nullptr;
    bool started_ = false;
    // How many results the last Call left on the stack. Tests use it to tell a silent command or a
    // given number id (0) from a returned automatic id (1).
    int results_ = 0;
};

TEST_F(SampleLib, TheConstantsAndTypes)
{
    // Whole maps are compared, so a constant that is added, dropped or renumbered fails the test.
    // The table is read before Start, as it needs no running library.
    const std::map<std::string, double> expected = {
        {"SAMPLE", 2},         {"MUSIC", 33},          {"MUSICSTREAM", 65},   {"ATTRCANSEEK", 72},
        {"ATTRNUMSUBSONGS", 80}, {"ATTRCURSUBSONG", 81}, {"ATTRPLAYING", 83},   {"ATTRPAUSED", 84},
        {"ATTRLOADER", 91},    {"ATTRDURATION", 14},   {"ATTRPOSITION", 18},  {"ATTRBITRATE", 20},
        {"ATTRTYPE", 9},       {"ATTRPITCH", 15},      {"ATTRNUMFRAMES", 11}, {"ATTRFORMAT", 19},
        {"ATTRHARDWARE", 73},  {"MONO16", 1},          {"STEREO16", 3},       {"MONO8", 0},
        {"STEREO8", 2},        {"SMPFMT_WAVE", 0},     {"SNDFMT_WAVE", 0},    {"SNDFMT_SVX", 1},
    };
    std::map<std::string, double> got;
    for (const ConstantRow *r = sound_GetConstants(); r->name; ++r)
        got[r->name] = r->number;
    EXPECT_EQ(got, expected);

    Start();
    std::map<int32_t, std::string> types;
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next)
        types[r->typeId] = r->name;
    // This comparison is also exact: a further registered type would fail it.
    EXPECT_EQ(types, (std::map<int32_t, std::string>{{2, "Samples"}, {33, "Musics"}, {65, "Music streams"}}));
}

// The test adapter whose OpenAudio gives no device: silent commands, or with FORCESOUND the
// failed open once; the device is not tried again.
TEST_F(SampleLib, AFailingOpenIsSilentUnlessSoundIsForced)
{
    // Both passes need a library that has not tried the device yet, so the fixture is taken down
    // and set up again at the end of each pass.
    for (uint32_t force : {0u, 1u}) {
        SCOPED_TRACE(force);
        Start("rec", "audio_nodevice", force);
        // Only the first command may report the failure. LoadSample below returns 0 even when
        // sound is forced, because audioUnavailable is already set.
        EXPECT_EQ(Call("CreateSample", {Nil{}, Table{{0, 1}, {}}, 8000.0}), force ? ERR_OPENAUDIO : 0);
        EXPECT_EQ(results_, 0);
        EXPECT_EQ(Call("LoadSample", {Nil{}, std::string("x.wav")}), 0);
        EXPECT_EQ(results_, 0);
        EXPECT_EQ(obj_CountObjects(OBJ_SAMPLE), 0);
        EXPECT_EQ(snd_LibState()->audioUnavailable, 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(SampleLib, WaitSampleEndRefusesWhileModalCommandsAreOff)
{
    Start();
    ASSERT_EQ(Call("CreateSample", {1.0, Table{{0, 1}, {}}, 8000.0}), 0);
    // The sample is never played, so once the flag is cleared the wait has nothing to wait for and
    // returns 0.
    evt_SetModalForbidden(1);
    EXPECT_EQ(Call("WaitSampleEnd", {1.0}), ERR_FORBIDMODAL);
    evt_SetModalForbidden(0);
    EXPECT_EQ(Call("WaitSampleEnd", {1.0}), 0);
}


// An array table without fields. CreateSample reads it as 8-bit mono unless a type is passed after
// the pitch; type 1 makes it 16-bit.
Table Mono(std::vector<double> values)
{
    return Table{std::move(values), {}};
}

Table Options(std::vector<std::pair<std::string, std::variant<double, std::string>>> fields)
{
    return Table{{}, std::move(fields)};
}

// One source of known frames mixed under each option into a mono 8-bit result of five frames.
TEST_F(SampleLib, MixOptionsPickTheSourceFrames)
{
    Start();
    // Six frames of distinct values show in each result which source frame was picked.
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({0, 10, 20, 30, 40, 50}), 8000.0}), 0);
    ASSERT_EQ(Call("CreateSample", {2.0, Mono({1, 2, 3}), 8000.0}), 0);
    ASSERT_EQ(Call("CreateSample", {3.0, Mono({10, -11, 127, -128}), 8000.0}), 0);
    struct Case {
        const char *what;
        double source;
        Table options;
        std::vector<int32_t> frames;
    };
    // The step is the source's pitch over the result's. With 16000 into 8000 it is 2, so frames 0,
    // 2 and 4 are read and the position then wraps to 0 and 2. With 4000 it is 1/2 and each frame
    // is heard twice. A threshold delays the source: two silent frames, then 0, 10, 20. For the
    // scale 0.5, -11 is -2816 in 16 bits, halved -1408, and shifted down to 8 bits -6 rather than
    // -5.
    const Case cases[] = {
        {"the result's pitch reproduces", 1, Options({}), {0, 10, 20, 30, 40}},
        {"a step of 2", 1, Options({{"pitch", 16000.0}}), {0, 20, 40, 0, 20}},
        {"a step of 1/2", 1, Options({{"pitch", 4000.0}}), {0, 0, 10, 10, 20}},
        {"an offset in frames, truncated", 1, Options({{"offset", 1.5}}), {10, 20, 30, 40, 50}},
        {"a threshold", 1, Options({{"threshold", 2.0}}), {0, 0, 0, 10, 20}},
        {"a length", 1, Options({{"length", 2.0}}), {0, 10, 0, 0, 0}},
        {"looping", 2, Options({}), {1, 2, 3, 1, 2}},
        {"no loop", 2, Options({{"loop", 0.0}}), {1, 2, 3, 0, 0}},
        // Scaled values are truncated; the shift to 8 bits rounds down.
        {"a scale", 3, Options({{"scale", 0.5}}), {5, -6, 63, -64, 5}},
        {"a scale that clips", 3, Options({{"scale", 3.0}}), {30, -33, 127, -128, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Id 9 is used in every case; each mix replaces the one before.
        ASSERT_EQ(Call("MixSample", {9.0, 5.0, 8000.0, 0.0, c.source, c.options}), 0);
        EXPECT_EQ(Data(9.0), c.frames);
    }
    // Two sources sum, each at its own step; a stereo result takes a mono source on both sides.
    ASSERT_EQ(Call("MixSample", {9.0, 3.0, 8000.0, 2.0, 1.0, Options({}), 2.0, Options({{"pitch", 16000.0}})}), 0);
    // Source 1 gives 0, 10, 20. Source 2 at step 2 gives 1, 3 and, wrapped round its three frames,
    // 2. The sums 1, 13 and 22 each appear on both sides.
    EXPECT_EQ(Data(9.0), (std::vector<int32_t>{1, 1, 13, 13, 22, 22}));
    ASSERT_EQ(Call("MixSample", {9.0, 2.0, 8000.0, 1.0, 3.0, Options({})}), 0);
    // An 8-bit frame is widened by 256: 10 becomes 2560 and -11 becomes -2816.
    EXPECT_EQ(Data(9.0), (std::vector<int32_t>{2560, -2816}));
    EXPECT_EQ(Attribute(9, 9), 1);  // ATTRTYPE MONO16

    // In order: a source without its options, an unknown type, a result pitch below the limit, a
    // source pitch below 1, a negative offset, a source that does not exist, and a number where
    // the options table belongs.
    const struct {
        std::vector<Arg> args;
        int32_t code;
    } errors[] = {
        {{9.0, 5.0, 8000.0, 0.0, 1.0, Options({}), 2.0}, ERR_WRONGUSAGE},
        {{9.0, 5.0, 8000.0, 4.0, 1.0, Options({})}, ERR_WRONGUSAGE},
        {{9.0, 5.0, 255.0, 0.0, 1.0, Options({})}, ERR_LOWFREQ},
        {{9.0, 5.0, 8000.0, 0.0, 1.0, Options({{"pitch", 0.5}})}, ERR_WRONGUSAGE},
        {{9.0, 5.0, 8000.0, 0.0, 1.0, Options({{"offset", -1.0}})}, ERR_SMPRANGE},
        {{9.0, 5.0, 8000.0, 0.0, 7.0, Options({})}, ERR_FINDSAMPLE},
        {{9.0, 5.0, 8000.0, 0.0, 1.0, 3.0}, -1},
    };
    for (const auto &e : errors)
        EXPECT_EQ(Call("MixSample", e.args), e.code);
}

// Two full-scale 16-bit stereo sounds made by sox mix to what sox's own mix gives, clipping
// included.
TEST_F(SampleLib, MixingTwoSoundsEqualsSoxMix)
{
    Start();
    const std::string a = dir_ + "/a.wav", b = dir_ + "/b.wav", out = dir_ + "/m.wav";
    ASSERT_EQ(std::system(("sox -V0 -n -r 44100 -c 2 -b 16 '" + a + "' synth 0.5 sine 440 sine 300-900").c_str()), 0);
    ASSERT_EQ(std::system(("sox -V0 -n -r 44100 -c 2 -b 16 '" + b + "' synth 0.5 square 150 sine 660").c_str()), 0);
    ASSERT_EQ(Call("LoadSample", {1.0, a}), 0);
    ASSERT_EQ(Call("LoadSample", {2.0, b}), 0);
    // 22050 frames at 44100 Hz are the full half second of both sources, so neither loops.
    ASSERT_EQ(Call("MixSample", {3.0, 22050.0, 44100.0, 3.0, 1.0, Options({}), 2.0, Options({})}), 0);
    ASSERT_EQ(Call("SaveSample", {3.0, out}), 0);
    // Without the explicit volumes sox would scale each input down by the number of inputs, and
    // the sum would not clip. Dither is switched off because it adds noise that would break the
    // byte comparison.
    const sndfile::Bytes expected =
        sndfile::Shell("sox -V0 -D -m -v 1 '" + a + "' -v 1 '" + b + "' -t raw -e signed-integer -b 16 - 2>/dev/null");
    const sndfile::Bytes got = sndfile::SoxFrames(out, 16);
    // Two channels of 16 bits make four bytes a frame.
    ASSERT_EQ(expected.size(), 22050u * 4);
    EXPECT_TRUE(got == expected);
    // The sum really clips somewhere.
    std::vector<int16_t> v(got.size() / 2);
    std::memcpy(v.data(), got.data(), got.size());
    // Without this check the comparison could pass on sounds too quiet to test clipping.
    EXPECT_NE(std::find(v.begin(), v.end(), int16_t(32767)), v.end());
}

TEST_F(SampleLib, InsertSampleRendersTheWindowIntoTheTarget)
{
    Start();
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({5, 6, 7, 8}), 8000.0}), 0);
    ASSERT_EQ(Call("CreateSample", {3.0, Mono({1000, -1000}), 8000.0, 1.0}), 0);
    struct Case {
        const char *what;
        double source;
        // Appended after the source and target ids, so trailing arguments can be left out case by
        // case.
        std::vector<Arg> rest;  // pos, count, options
        std::vector<int32_t> frames;
    };
    // The window is the part of the source from start to end. With start 1 and end 3 it holds 6
    // and 7, so three frames give 6, 7, 6. With start 1 and offset 1 reading begins at 7, goes on
    // to 8 and wraps to 6, the window's start and not the sample's. In the 16-bit case -1000 / 256
    // is -3.9 and gives -3, whereas MixSample would round it down to -4.
    const Case cases[] = {
        {"at a position", 1, {1.0}, {1, 5, 6, 7, 8, 2}},
        {"past the end appends", 1, {99.0}, {1, 2, 5, 6, 7, 8}},
        {"before the start is at the start", 1, {-4.0, 1.0}, {5, 1, 2}},
        {"a count", 1, {1.0, 2.0}, {1, 5, 6, 2}},
        {"a window that loops", 1, {0.0, 3.0, Options({{"start", 1.0}, {"end", 3.0}})}, {6, 7, 6, 1, 2}},
        {"an offset in the window", 1, {0.0, 3.0, Options({{"start", 1.0}, {"offset", 1.0}})}, {7, 8, 6, 1, 2}},
        {"a window without a loop", 1, {0.0, 3.0, Options({{"start", 2.0}, {"loop", 0.0}})}, {7, 8, 0, 1, 2}},
        // 16-bit frames are narrowed toward zero.
        {"from 16 bits", 3, {2.0}, {1, 2, 3, -3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // InsertSample changes its target in place, so each case needs a new one.
        ASSERT_EQ(Call("CreateSample", {2.0, Mono({1, 2}), 8000.0}), 0);
        std::vector<Arg> args = {c.source, 2.0};
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        ASSERT_EQ(Call("InsertSample", args), 0);
        int32_t frames = 0;
        EXPECT_EQ(Data(2.0, &frames), c.frames);
        // The reported frame count must grow with the data.
        EXPECT_EQ(frames, int32_t(c.frames.size()));
    }
    // 8-bit frames are widened into a 16-bit target.
    ASSERT_EQ(Call("InsertSample", {1.0, 3.0, 1.0, 1.0}), 0);
    // The one frame inserted at position 1 is 5, widened to 5 * 256 = 1280.
    EXPECT_EQ(Data(3.0), (std::vector<int32_t>{1000, 1280, -1000}));

    // The first row inserts a sample into itself; the window rows break one bound each, such as an
    // end of 5 in a sample of four frames.
    const struct {
        std::vector<Arg> args;
        int32_t code;
    } errors[] = {
        {{1.0, 1.0, 0.0}, ERR_WRONGUSAGE},
        {{1.0, 7.0, 0.0}, ERR_FINDSAMPLE},
        {{1.0, 2.0, 0.0, 0.0, Options({{"start", 2.0}, {"end", 1.0}})}, ERR_SMPRANGE},
        {{1.0, 2.0, 0.0, 0.0, Options({{"end", 5.0}})}, ERR_SMPRANGE},
        {{1.0, 2.0, 0.0, 0.0, Options({{"offset", -1.0}})}, ERR_SMPRANGE},
        {{1.0, 2.0, 0.0, 0.0, Options({{"start", -1.0}})}, ERR_SMPRANGE},
    };
    // Sample 2 still holds the result of the last case above, which is what the check after this
    // loop compares with.
    for (const auto &e : errors)
        EXPECT_EQ(Call("InsertSample", e.args), e.code);
    // A failed insertion leaves the target as it was.
    EXPECT_EQ(Data(2.0), (std::vector<int32_t>{1, 2, 3, -3}));
}

// On the test adapter nothing pulls the frames: what PlaySample starts keeps playing.
TEST_F(SampleLib, PlaySampleStartsItsPairsTogether)
{
    Start("rec", "audio");
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({1, 2, 3, 4}), 8000.0}), 0);
    ASSERT_EQ(Call("CreateSample", {2.0, Mono({1, 2}), 8000.0}), 0);
    // Half volume would be 32 of 64, so the check of the second channel shows whether the option
    // replaces the sample's own setting.
    ASSERT_EQ(Call("SetVolume", {2.0, std::string("50%")}), 0);
    ASSERT_EQ(Call("PlaySample", {1.0, 2.0, 2.0, Options({{"volume", 80.0}})}), 0);
    AudioChannel *first = snd_GetChannel(0), *second = snd_GetChannel(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(snd_ChannelState(first), uint32_t(CHANNEL_SAMPLE));
    // The number after a sample id is its play count; sample 2 has none and plays once.
    EXPECT_EQ(first->loops, 2);
    EXPECT_EQ(snd_ChannelVolume(first), 64);
    EXPECT_EQ(snd_ChannelState(second), uint32_t(CHANNEL_SAMPLE));
    EXPECT_EQ(second->loops, 1);
    // The option's 80 is clamped to 64 and takes the place of the 50%.
    EXPECT_EQ(snd_ChannelVolume(second), 64);
    // The start times are seconds and microseconds. The difference is taken in doubles so that it
    // may be negative.
    const double apart = double(second->started.sec - first->started.sec) * 1e6 +
                         double(second->started.usec) - double(first->started.usec);
    EXPECT_NEAR(apart, 0, 2000);

    // A playing sample cannot be changed.
    EXPECT_EQ(Call("InsertSample", {2.0, 1.0, 0.0}), ERR_MODIFYPSMP);
    EXPECT_EQ(Call("IsSamplePlaying", {1.0}), 0);
    EXPECT_EQ(vm_ToNumber(L_, 1), 1);
    ASSERT_EQ(Call("StopSample", {1.0}), 0);
    EXPECT_EQ(Call("IsSamplePlaying", {1.0}), 0);
    EXPECT_EQ(vm_ToNumber(L_, 1), 0);

    // "channel" counts from 1; "times" cancels "time"; "time" below 1 is refused.
    ASSERT_EQ(Call("PlaySample", {1.0, Options({{"channel", 4.0}, {"time", 1000.0}, {"times", 3.0}})}), 0);
    // Channel 4 of the script is index 3 here, and the three loops show that "times" won.
    EXPECT_EQ(snd_GetChannel(3)->loops, 3);
    ASSERT_EQ(Call("PlaySample", {2.0, Options({{"channel", 3.0}, {"time", 1000.0}})}), 0);
    EXPECT_EQ(snd_GetChannel(2)->loopMillis, 0);
    // The time is turned into whole passes: 1000 ms at 8000 Hz are 8000 frames, and a sample of 2
    // frames fills them in 4000 loops. That is why loopMillis stays 0.
    EXPECT_EQ(snd_GetChannel(2)->loops, 1000 * 8000 / 2000);
    ASSERT_EQ(Call("PlaySample", {1.0, Options({{"times", 0.0}, {"channel", 1.0}})}), 0);
    // A loop count of 0 stands for playing without end.
    EXPECT_EQ(snd_GetChannel(0)->loops, 0);

    const struct {
        std::vector<Arg> args;
        int32_t code;
    } errors[] = {
        {{1.0, Options({{"time", 0.0}})}, ERR_WRONGUSAGE},
        {{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, ERR_WRONGUSAGE},
        {{1.0, Options({{"pitch", 255.0}})}, ERR_LOWFREQ},
        {{1.0, Options({{"channel", 9.0}})}, ERR_CHANNELRANGE},
        {{5.0}, ERR_FINDSAMPLE},
    };
    for (const auto &e : errors)
        EXPECT_EQ(Call("PlaySample", e.args), e.code);
    // The copy is made without "hardware", and PlaySample refuses such a sample although it exists
    // and has frames.
    ASSERT_EQ(Call("CopySample", {1.0, 5.0, Options({{"hardware", 0.0}})}), 0);
    EXPECT_EQ(Call("PlaySample", {5.0}), ERR_NOHWSAMPLE);
}

TEST_F(SampleLib, PanningNamesAndClamps)
{
    Start();
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({1, 2, 3, 4}), 8000.0}), 0);
    ObjectId id{1, nullptr};
    SampleNode *node = nullptr;
    ASSERT_EQ(snd_FindSample(&id, &node), 0);
    // The three large negative numbers are special values with their own results and must be
    // recognised before clamping; an ordinary negative such as -5 becomes 0, and 300 becomes 255.
    const std::pair<double, int32_t> cases[] = {{-90000, 0}, {-80000, 255}, {-100000, 128}, {300, 255}, {-5, 0}, {77, 77}};
    for (const auto &[value, panning] : cases) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Call("SetPanning", {1.0, value}), 0);
        EXPECT_EQ(node->panning, panning);
        // The option must convert the value just as SetPanning does, so both paths are checked
        // with the same pairs.
        ASSERT_EQ(Call("PlaySample", {1.0, Options({{"panning", value}, {"channel", 1.0}})}), 0);
        EXPECT_EQ(snd_ChannelPan(snd_GetChannel(0)), panning);
    }
    EXPECT_EQ(Call("SetPitch", {1.0, 100.0}), ERR_LOWFREQ);
    // A refused pitch leaves the old one in place.
    EXPECT_EQ(node->pitch, 8000);
    ASSERT_EQ(Call("SetPitch", {1.0, 11025.0}), 0);
    EXPECT_EQ(node->pitch, 11025);
    ASSERT_EQ(Call("SetVolume", {1.0, 99.0}), 0);
    EXPECT_EQ(node->volume, 64);
    ASSERT_EQ(Call("SetVolume", {1.0, std::string("25%")}), 0);
    // A string with a percent sign is a share of 64, so 25% is 16.
    EXPECT_EQ(node->volume, 16);
}


// Automatic ids are the node's address; a number id replaces the sample it names.
TEST_F(SampleLib, IdsCopiesAndTheirObjectData)
{
    Start();
    ASSERT_EQ(Call("CreateSample", {Nil{}, Mono({1, 2, 3}), 8000.0}), 0);
    // Only an automatic id is returned; with a number id the script already knows it, and results_
    // is 0.
    ASSERT_EQ(results_, 1);
    ASSERT_EQ(vm_Type(L_, 1), VT_LIGHTUSERDATA);
    const ObjectId automatic{0, vm_ToUserdata(L_, 1)};
    SampleNode *node = nullptr;
    ASSERT_EQ(snd_FindSample(&automatic, &node), 0);
    EXPECT_EQ(static_cast<void *>(node), automatic.handle);
    EXPECT_EQ(Data(automatic), (std::vector<int32_t>{1, 2, 3}));
    // The address of a local variable can be no sample's node. An unknown handle has its own code,
    // ERR_FINDARRAY, while an unknown number gives ERR_FINDSAMPLE.
    const ObjectId unknown{0, &node};
    EXPECT_EQ(Call("GetSampleData", {unknown}), ERR_FINDARRAY);

    ASSERT_EQ(Call("CreateSample", {4.0, Mono({9}), 8000.0}), 0);
    EXPECT_EQ(results_, 0);
    ASSERT_EQ(Call("CreateSample", {4.0, Mono({8, 7}), 11025.0}), 0);
    EXPECT_EQ(Data(4.0), (std::vector<int32_t>{8, 7}));
    // The automatic sample and number 4: the second CreateSample replaced the first instead of
    // adding to it.
    EXPECT_EQ(obj_CountObjects(OBJ_SAMPLE), 2);

    // A copy takes the frames, the settings and the object data, and "hardware" from the source.
    vm_SetTop(L_, 0);
    // The stack has just been emptied, so this value is at index 1.
    vm_PushNumber(L_, 42);
    ObjectId four{4, nullptr};
    // Looked up afresh, since node still points to the automatic sample.
    ASSERT_EQ(snd_FindSample(&four, &node), 0);
    ASSERT_EQ(obj_SetData(L_, &node->header.data, "tag", 1), 0);
    ASSERT_EQ(Call("SetVolume", {4.0, 20.0}), 0);
    ASSERT_EQ(Call("CopySample", {4.0, 5.0}), 0);
    ObjectId five{5, nullptr};
    SampleNode *copy = nullptr;
    ASSERT_EQ(snd_FindSample(&five, &copy), 0);
    EXPECT_EQ(Data(5.0), (std::vector<int32_t>{8, 7}));
    EXPECT_EQ(copy->volume, 20);
    EXPECT_EQ(copy->pitch, 11025);
    EXPECT_EQ(copy->hardware, 1u);
    ASSERT_NE(copy->header.data, nullptr);
    // The copy must own its data list and its frames. If either were shared, freeing one sample
    // would leave the other with a dangling pointer.
    EXPECT_NE(copy->header.data, node->header.data);
    EXPECT_STREQ(copy->header.data->key, "tag");
    EXPECT_NE(copy->sample->data, node->sample->data);
    ASSERT_EQ(Call("CopySample", {5.0, Nil{}, Options({{"hardware", 0.0}})}), 0);
    ASSERT_EQ(results_, 1);
    const ObjectId third{0, vm_ToUserdata(L_, 1)};
    EXPECT_EQ(Attribute(third, 73), 0);
    // The "hardware" option applies to the new copy only; its source keeps the setting.
    EXPECT_EQ(Attribute(five, 73), 1);
    EXPECT_EQ(Call("CopySample", {4.0, 4.0}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("CopySample", {6.0, 7.0}), ERR_FINDSAMPLE);
    ASSERT_EQ(Call("FreeSample", {5.0}), 0);
    EXPECT_EQ(Call("FreeSample", {5.0}), ERR_FINDSAMPLE);
}

// Frames times bytes per frame, and a memory block's offset plus bytes, would wrap in 32 bits
// into small sizes.
TEST_F(SampleLib, SizesFromScriptNumbersAreCheckedIn64Bits)
{
    Start();
    vm_PushValue(L_, VM_GLOBALSINDEX);
    // Start brings up only the sound library, so the memory commands need their own start here and
    // their own mem_FreeAll at the end, which TearDown does not do.
    ASSERT_EQ(mem_Init(L_), 0);
    vm_SetTop(L_, 0);
    ASSERT_EQ(Call("AllocMem", {1.0, 16.0}), 0);
    const Table block{{}, {{"source", std::string("memory")}, {"id", 1.0}, {"offset", 2147483000.0}}};
    // 1000000000 frames of four bytes plus the offset are 6147483000 bytes, far beyond the block
    // of 16.
    EXPECT_EQ(Call("CreateSample", {2.0, block, 8000.0, 3.0, 1000000000.0}), ERR_MEMRANGE);
    const Table start{{}, {{"source", std::string("memory")}, {"id", 1.0}}};
    // 1073741824 frames of four bytes are exactly 2 to the power of 32, which 32 bits would turn
    // into 0, a size that fits any block.
    EXPECT_EQ(Call("CreateSample", {2.0, start, 8000.0, 3.0, 1073741824.0}), ERR_MEM);
    EXPECT_EQ(Call("CreateSample", {2.0, Mono({1}), 8000.0, 3.0, 2147483647.0}), ERR_MEM);
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({1}), 8000.0}), 0);
    EXPECT_EQ(Call("MixSample", {2.0, 2147483647.0, 8000.0, 3.0, 1.0, Options({})}), ERR_MEM);
    // None of the refused commands may leave a sample behind; only number 1 exists.
    EXPECT_EQ(obj_CountObjects(OBJ_SAMPLE), 1);
    mem_FreeAll(L_);
}


// On the file device nothing paces the output: a sample played once ends at once, one played
// with times 0 goes on until it is stopped.
TEST_F(SampleLib, TimesZeroPlaysUntilStopped)
{
    Start();
    ASSERT_EQ(Call("CreateSample", {1.0, Mono({1, 2, 3, 4, 5, 6, 7, 8}), 8000.0}), 0);
    ASSERT_EQ(Call("CreateSample", {2.0, Mono({1, 2, 3, 4, 5, 6, 7, 8}), 8000.0}), 0);
    // Sample 1 gets the count 0 and sample 2 the count 1, so one call covers both behaviours.
    ASSERT_EQ(Call("PlaySample", {1.0, 0.0, 2.0, 1.0}), 0);
    ASSERT_EQ(Call("WaitSampleEnd", {2.0}), 0);
    // Eight frames at 8000 Hz last one millisecond, so a sample that was not endless would be long
    // finished after this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Call("IsSamplePlaying", {1.0}), 0);
    EXPECT_EQ(vm_ToNumber(L_, 1), 1);
    EXPECT_EQ(Attribute(1, 83), 1);  // ATTRPLAYING
    EXPECT_EQ(Attribute(2, 83), 0);
    ASSERT_EQ(Call("StopSample", {1.0}), 0);
    EXPECT_EQ(Attribute(1, 83), 0);
}

TEST_F(SampleLib, IsSampleTellsSoundsOfKnownLength)
{
    Start();
    const std::string wav = dir_ + "/a.wav", text = dir_ + "/a.txt";
    ASSERT_EQ(std::system(("sox -V0 -n -r 8000 -c 1 -b 8 '" + wav + "' synth 0.1 sine 440").c_str()), 0);
    sndfile::WriteFile(text, {'h', 'i'});
    // Only the first element spells out its pair type; the braced ones take it over. A missing
    // file is an answer of 0 with the code 0, not an error.
    for (const auto &[file, answer] : {std::pair{wav, 1.0}, {text, 0.0}, {dir_ + "/none.wav", 0.0}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Call("IsSample", {file}), 0);
        EXPECT_EQ(vm_ToNumber(L_, 1), answer);
    }
}

}  // namespace
