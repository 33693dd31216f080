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
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "support/command_call.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

using sndtest::SoundTest;

struct Nil {};
// A table argument: array values from index 0, then named number or string fields.
struct Table {
    std::vector<double> values;
    std::vector<std::pair<std::string, std::variant<double, std::string>>> fields;
};
using Arg = std::variant<double, std::string, Nil, Table, ObjectId>;

class SampleLib : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        dir_ = mvtest::AudioRig::Get().Dir() + "/lib";
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override
    {
        if (started_)
            snd_FreeAll(L_);
        started_ = false;
        obj_FreeTypeRegistry();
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
        vm_PushValue(L_, VM_GLOBALSINDEX);
        ASSERT_EQ(sound_Init(L_), 0);
        vm_SetTop(L_, 0);
        started_ = true;
        if (adapter) {
            uint32_t caps = 0;
            ASSERT_EQ(plug_LoadModule(mvtest::PluginFile(adapter).c_str(), &caps, &handle_), 0);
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
            const Table &t = std::get<Table>(a);
            vm_NewTable(L_);
            for (size_t i = 0; i < t.values.size(); ++i) {
                vm_PushNumber(L_, t.values[i]);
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
        vm_SetTop(L_, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L_, command, [&] {
            for (const Arg &a : args)
                Push(a);
        });
        results_ = s.results;
        return s.raised ? -1 : s.returned;
    }

    // GetSampleData's values and frame count.
    std::vector<int32_t> Data(const Arg &id, int32_t *frames = nullptr)
    {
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

    double Attribute(double id, int32_t attribute)
    {
        ObjectId oid{int32_t(id), nullptr};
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
    int results_ = 0;
};

TEST_F(SampleLib, TheConstantsAndTypes)
{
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
    EXPECT_EQ(types, (std::map<int32_t, std::string>{{2, "Samples"}, {33, "Musics"}, {65, "Music streams"}}));
}

// The test adapter whose OpenAudio gives no device: silent commands, or with FORCESOUND the
// failed open once; the device is not tried again.
TEST_F(SampleLib, AFailingOpenIsSilentUnlessSoundIsForced)
{
    for (uint32_t force : {0u, 1u}) {
        SCOPED_TRACE(force);
        Start("rec", "audio_nodevice", force);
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
    evt_SetModalForbidden(1);
    EXPECT_EQ(Call("WaitSampleEnd", {1.0}), ERR_FORBIDMODAL);
    evt_SetModalForbidden(0);
    EXPECT_EQ(Call("WaitSampleEnd", {1.0}), 0);
}

}  // namespace
