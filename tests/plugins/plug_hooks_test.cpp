// Plug-in hooks and plug-in event types: the dispatch rules of the five kinds, a real plug-in's
// line hook ending a script loop through the VM's line hook, the clean-up of a failing init, and
// event types that the event library sees as its own.
#include <functional>

#include "core/events/evt_lib_fixture.h"
#include "plugins/plug_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using plugtest::ErrorText;
using plugtest::PluginHost;

// A hook that records its calls and answers from a script of results (the last one repeats).
struct Probe {
    // The script must never be empty: next() falls back to answers[size - 1], and size 0 would
    // wrap that index. The default of one 0 covers hooks whose answer doesn't matter.
    std::vector<int32_t> answers{0};
    std::vector<std::string> calls;
    size_t n = 0;
    // The counter n keeps growing while the index stops at the last entry, so the script {0, 9}
    // answers 0 once and then 9 on each later call.
    int32_t next()
    {
        int32_t r = answers[n < answers.size() ? n : answers.size() - 1];
        ++n;
        return r;
    }
};

int32_t loopHook(void *ud)
{
    auto *p = static_cast<Probe *>(ud);
    p->calls.push_back("loop");
    return p->next();
}

// The VM pointer is recorded as a plain number and never dereferenced, which lets the dispatch
// test pass a made-up one.
uint32_t lineHook(VMState *vm, void *ud)
{
    auto *p = static_cast<Probe *>(ud);
    p->calls.push_back("line " + std::to_string(reinterpret_cast<uintptr_t>(vm)));
    return static_cast<uint32_t>(p->next());
}

void valueHook(uintptr_t value, void *ud)
{
    static_cast<Probe *>(ud)->calls.push_back("value " + std::to_string(value));
}

void dropHook(uintptr_t handle, uintptr_t accept, void *ud)
{
    static_cast<Probe *>(ud)->calls.push_back("drop " + std::to_string(handle) + " " + std::to_string(accept));
}

// Hooks are registered as untyped slots, so the kind alone decides the signature they are called
// with. Each function here must match its kind; kinds 2 and 3 take the same arguments and share
// valueHook.
PluginSlot functionOf(uint32_t kind)
{
    switch (kind) {
    case 0: return reinterpret_cast<PluginSlot>(loopHook);
    case 1: return reinterpret_cast<PluginSlot>(lineHook);
    case 4: return reinterpret_cast<PluginSlot>(dropHook);
    default: return reinterpret_cast<PluginSlot>(valueHook);
    }
}

class Hooks : public PluginHost {};

TEST_F(Hooks, DispatchFollowsTheRulesOfEachKind)
{
    struct HookSpec {
        uint32_t kind;
        std::vector<int32_t> answers;
        // Starting state of the record, written after registration; a hook with either flag set
        // must not be called.
        uint32_t removed = 0;
        uint32_t disabled = 0;
    };
    struct Case {
        const char *what;
        std::vector<HookSpec> hooks;
        uint32_t kind;
        uint32_t result;
        // Needs one entry for each hook, an empty one for a hook that must stay silent, because
        // the check below indexes it by hook number.
        std::vector<std::vector<std::string>> calls;  // per hook
    };
    VMState *const vm = reinterpret_cast<VMState *>(uintptr_t{7});
    const Case cases[] = {
        {"kind 0: the first hook runs while it answers 0; -1 ends with 0",
         {{0, {0, 0, -1}}, {0, {5}}}, 0, 0, {{"loop", "loop", "loop"}, {}}},
        {"kind 0: another answer is the result", {{0, {0, 9}}}, 0, 9, {{"loop", "loop"}}},
        {"kind 1: the first non-zero answer ends the dispatch",
         {{1, {0}}, {1, {1003}}, {1, {4}}}, 1, 1003, {{"line 7"}, {"line 7"}, {}}},
        {"kind 1: removed and disabled hooks are skipped",
         {{1, {11}, 1, 0}, {1, {12}, 0, 1}, {1, {0}}}, 1, 0, {{}, {}, {"line 7"}}},
        {"kind 2: every hook gets the second value", {{2, {}}, {2, {}}}, 2, 0, {{"value 22"}, {"value 22"}}},
        {"kind 3: called once, then removed", {{3, {}}}, 3, 0, {{"value 22"}}},
        {"kind 4: handle and flag", {{4, {}}, {1, {3}}}, 4, 0, {{"drop 11 22"}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sized in full before any hook is added, since each record keeps the address of its probe
        // and a growing vector would move them.
        std::vector<Probe> probes(c.hooks.size());
        std::vector<HookRecord *> records;
        for (size_t i = 0; i < c.hooks.size(); ++i) {
            // A spec without answers keeps the probe's default {0}, so next() still has an entry
            // to return.
            if (!c.hooks[i].answers.empty())
                probes[i].answers = c.hooks[i].answers;
            HookRecord *h = plug_AddHook(c.hooks[i].kind, functionOf(c.hooks[i].kind), &probes[i], 0);
            ASSERT_NE(h, nullptr);
            h->removed = c.hooks[i].removed;
            h->disabled = c.hooks[i].disabled;
            records.push_back(h);
        }
        // Both values go to every kind, and the expected texts show which ones arrive: kinds 2 and
        // 3 see only 22, kind 4 sees 11 and 22, and the hooks of kinds 0 and 1 see neither.
        EXPECT_EQ(plug_CallHooks(vm, c.kind, 11, 22), c.result);
        for (size_t i = 0; i < probes.size(); ++i)
            EXPECT_EQ(probes[i].calls, c.calls[i]) << "hook " << i;
        // The one-shot record stays in the list and is only marked removed, so a second dispatch
        // returns 0 and the probe still counts one call.
        if (c.kind == 3) {
            EXPECT_EQ(records[0]->removed, 1u);
            EXPECT_EQ(plug_CallHooks(vm, 3, 11, 22), 0u);
            EXPECT_EQ(probes[0].calls.size(), 1u);
        }
        // Has to happen inside the loop: the records point into this case's probes, which die with
        // the iteration, and leftover hooks would also answer in the next case.
        plug_FreeHooks();
    }
}

TEST_F(Hooks, RegistrationRemovalAndTheDisabledPurge)
{
    Probe p;
    EXPECT_EQ(plug_AddHook(5, functionOf(2), &p, 0), nullptr);
    HookRecord *a = plug_AddHook(2, functionOf(2), &p, 0);
    // The same function with the same user data may be registered twice; the result is two
    // records, in the order they were added.
    HookRecord *b = plug_AddHook(2, functionOf(2), &p, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(plug_FirstHook(), a);
    EXPECT_EQ(a->next, b);

    // The second argument is the new value of the removed flag, and the record keeps its place in
    // the list. With a out, one dispatch gives 1 call from b; with a back, the next gives 2 more,
    // 3 in all.
    plug_RemoveHook(a, 1);
    plug_CallHooks(nullptr, 2, 0, 1);
    EXPECT_EQ(p.calls.size(), 1u);
    plug_RemoveHook(a, 0);  // back again
    plug_CallHooks(nullptr, 2, 0, 1);
    EXPECT_EQ(p.calls.size(), 3u);
    HookRecord stranger{};
    plug_RemoveHook(&stranger, 1);  // not in the list: untouched
    EXPECT_EQ(stranger.removed, 0u);

    // What a plug-in's init goes through: earlier hooks disabled, its own purged on failure.
    plug_DisableHooks(1);
    // Added after the existing hooks were disabled, so it is the only enabled record, which is how
    // the purge tells it from a and b.
    HookRecord *own = plug_AddHook(2, functionOf(2), &p, 0);
    ASSERT_NE(own, nullptr);
    plug_PurgeHooks(0);
    // Comes after the purge: enabling a and b first would leave nothing to set them apart from the
    // failed plug-in's own hook.
    plug_DisableHooks(0);
    EXPECT_EQ(plug_FirstHook(), a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->disabled + b->disabled, 0u);

    // Unlike plug_RemoveHook, this takes the record itself out of the list, so b moves to the
    // front.
    plug_RemoveHookRecord(a);
    EXPECT_EQ(plug_FirstHook(), b);
}

TEST_F(Hooks, AFailingInitsHooksAndEventTypesGoAndEarlierOnesLiveAgain)
{
    ASSERT_EQ(load("hooked"), 0);
    HookRecord *earlier = plug_FirstHook();
    ASSERT_NE(earlier, nullptr);
    EventTypeRecord *type = evt_FirstEventType();
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->name, "HookedEvent");

    // The loaded plug-in supplies one hook and one event type as a baseline. After the failure
    // both must still be first in their lists, with nothing behind them and the hook enabled
    // again.
    EXPECT_EQ(load("initfails"), ERR_LOADPLUGIN);
    EXPECT_EQ(plug_FirstHook(), earlier);
    EXPECT_EQ(earlier->next, nullptr);
    EXPECT_EQ(earlier->disabled, 0u);
    EXPECT_EQ(evt_FirstEventType(), type);
    EXPECT_EQ(type->next, nullptr);
    EXPECT_EQ(plug_GetDefaultList(PLUGINCAPS_FONT), nullptr);
}

TEST_F(Hooks, EventTypesAreNumberedFrom34AndNamesAreUniqueWhileRegistered)
{
    // Stand-alone numbers in place of callbacks; they are compared with the record's fields and
    // never called. Mode 0 takes one word, mode 1 takes three.
    uintptr_t fill[1] = {0x100};
    uintptr_t own[3] = {0x200, 0x300, 0x400};
    EXPECT_EQ(plug_RegisterEventType("myevent", 0, fill, 0), 34u);
    EXPECT_EQ(plug_RegisterEventType("Other", 1, own, 0), 35u);
    // Names are compared without regard to case, so this clashes with "myevent". A refused
    // registration returns 0 and uses up no number.
    EXPECT_EQ(plug_RegisterEventType("MyEvent", 0, fill, 0), 0u);
    EXPECT_EQ(plug_RegisterEventType("bad kind", 2, fill, 0), 0u);
    plug_UnregisterEventType(34);
    // The name is free again once its type is unregistered, but the number is not: 34 and 35 are
    // taken, so this one gets 36.
    EXPECT_EQ(plug_RegisterEventType("MyEvent", 0, fill, 0), 36u);

    // The records are the core's: the event system finds them by identifier.
    EventTypeRecord *first = evt_FindEventType(34);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "myevent");
    // Unregistering only marks the record, which can still be found by its number.
    EXPECT_EQ(first->removed, 1u);
    EXPECT_EQ(first->mode, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first->fill), 0x100u);
    // No script handler is attached yet, which both fields show as -1.
    EXPECT_EQ(first->handler.function, -1);
    EXPECT_EQ(first->handler.userdata, -1);
    EventTypeRecord *other = evt_FindEventType(35);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->mode, 1u);
    // The three words of mode 1 land in push, cleanup and free in that order, and fill stays null.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(other->push), 0x200u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(other->cleanup), 0x300u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(other->free), 0x400u);
    EXPECT_EQ(other->fill, nullptr);
    EXPECT_STREQ(evt_FindEventType(36)->name, "MyEvent");

    // The system table's kind-0 form carries the one value.
    auto reg = reinterpret_cast<PluginRegisterEventTypeFn>(plug_GetApi()->tables[PLUGTABLE_SYS - 1][PLUGSYS_REGISTEREVENTTYPE]);
    // Here the value is passed directly instead of through an array. Both ways of registering draw
    // on the same counter, so 37 follows 36.
    EXPECT_EQ(reg("Fourth", 0x500), 37u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(evt_FindEventType(37)->fill), 0x500u);
    plug_FreeEventTypes();
    EXPECT_EQ(evt_FirstEventType(), nullptr);
}

// A real plug-in's line hook, registered in its init, reached through the VM's line hook.
class PluginLineHook : public evtlibtest::EventLibrary {
protected:
    void SetUp() override
    {
        EventLibrary::SetUp();
        plug_InstallEventHost();
    }
    void TearDown() override
    {
        // This fixture doesn't derive from PluginHost, so it has to unload its plug-in and empty
        // the lists itself. The handle is still null if loading failed.
        if (handle_)
            plug_UnloadModule(handle_);
        plug_FreeHooks();
        plug_FreeEventTypes();
        plug_RemoveEventHost();
        evt_SetEventTypeList(nullptr);
        EventLibrary::TearDown();
    }
    PluginHandle *handle_ = nullptr;
};

TEST_F(PluginLineHook, EndsABusyScriptLoopWithItsCode)
{
    uint32_t caps = 0;
    // Loaded without joining the plug-in list, which is enough because init itself registers the
    // hook.
    ASSERT_EQ(plug_LoadModule(mvtest::PluginFile("linehook").c_str(), &caps, &handle_), 0);
    // An endless loop: only the hook can end it, after its 50th line.
    const int code = Run("  loadconst r0, 0\n"
                         "spin:\n"
                         "  .line 2\n"
                         "  add r0, r0, 1\n"
                         "  .line 3\n"
                         "  jump spin\n"
                         "  return\n");
    // The hook's non-zero answer ends the dispatch and comes back as the script's error code.
    EXPECT_EQ(code, 1234);
    // Without live line hooks the VM no longer runs its hook on every line.
    plug_RemoveHook(plug_FirstHook(), 1);
    // Marking the last live line hook as removed is enough to clear the trace bit, though its
    // record is still listed.
    EXPECT_EQ(vm_Words().attention & VM_ATTN_TRACE, 0);
}

TEST_F(PluginLineHook, AnEventTypeOfAPluginIsAHandlerNameOfTheEventLibrary)
{
    uint32_t caps = 0;
    ASSERT_EQ(plug_LoadModule(mvtest::PluginFile("hooked").c_str(), &caps, &handle_), 0);
    // The script uses the lower-case key "hookedevent" for the type registered as "HookedEvent".
    RunOk(std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "hookedevent", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  return
)") + evtlibtest::kNoteHandler + "end\n");
    // A result of -1 would mean that the script's handler was never stored for the plug-in's type.
    EXPECT_NE(evt_GetPluginEventHandler("hookedevent", nullptr), -1);
}

}  // namespace
