// The event library as start-up opens it, in a VM of its own: queues, pipe and list mutex, the
// line hook and the VM services, the library's constants and initialiser with the globals
// pushed, and the object library beside it. Scripts are assembled listings loaded with vm_Load
// and run with vm_PCall. Handlers report their message tables through the native "note".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "vm/aux_helpers_test.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_lib.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "support/vm_script.h"
#include "vm/aux/aux.h"
#include "vm/vm_const.h"
#include "vm/vm_func.h"

namespace evtlibtest {

// A value as text: numbers in "%.14g", strings as they are, other kinds by their name (light
// userdata with its address).
inline std::string Render(VMState *L, int index)
{
    switch (vm_Type(L, index)) {
    case VT_NUMBER: {
        char buf[32];
        vm_NumberToText(vm_ToNumber(L, index), buf);
        return buf;
    }
    case VT_STRING:
        return std::string(vm_ToString(L, index), vm_StringLength(L, index));
    case VT_LIGHTUSERDATA: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "ud:%p", vm_ToUserdata(L, index));
        return buf;
    }
    case VT_NIL:
        return "nil";
    case VT_NONE:
        return "none";
    default:
        return vm_TypeName(vm_Type(L, index));
    }
}

inline std::string RenderPointer(const void *p)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "ud:%p", p);
    return buf;
}

// A table's fields (string keys only) as text.
inline std::map<std::string, std::string> Fields(VMState *L, int index)
{
    std::map<std::string, std::string> out;
    if (vm_Type(L, index) != VT_TABLE)
        return out;
    int t = index < 0 ? vm_GetTop(L) + 1 + index : index;
    vm_PushNil(L);
    while (vm_Next(L, t)) {
        std::string key = vm_Type(L, -2) == VT_STRING ? Render(L, -2) : "#" + Render(L, -2);
        out[key] = Render(L, -1);
        vm_Pop(L, 1);
    }
    return out;
}

inline std::vector<std::string> Keys(const std::map<std::string, std::string> &m)
{
    std::vector<std::string> keys;
    for (const auto &kv : m)
        keys.push_back(kv.first);
    return keys;
}

struct Note {
    std::map<std::string, std::string> fields;
    bool posted;  // what the test's poster had done when the handler ran
};

struct Notes {
    static inline std::vector<Note> list;
    static inline std::atomic<bool> posted{false};
};

// note(table): records the table's fields.
inline int NoteNative(VMState *L)
{
    Notes::list.push_back({Fields(L, 1), Notes::posted.load()});
    return 0;
}

// now(): seconds of the monotonic clock.
inline int NowNative(VMState *L)
{
    vm_PushNumber(L, os_GetSeconds(0));
    return 1;
}

// A display of the test's own, the current one of the display layer.
struct TestDisplay {
    EvtDisplayInput in{};
    static inline TestDisplay *current = nullptr;

    static EvtDisplayInput *input(DisplayRecord *d) { return &reinterpret_cast<TestDisplay *>(d)->in; }
    static DisplayRecord *first() { return reinterpret_cast<DisplayRecord *>(current); }
    static DisplayRecord *next(DisplayRecord *) { return nullptr; }
    static DisplayRecord *currentDisplay() { return reinterpret_cast<DisplayRecord *>(current); }
    static ObjectId objectId(DisplayRecord *) { return ObjectId{1, nullptr}; }
    DisplayRecord *record() { return reinterpret_cast<DisplayRecord *>(this); }
};

// A listing's lines for a loop that keeps the script busy for the seconds given: the deadline
// in r20, the clock read through r21 (a call's frame takes the registers above it).
inline std::string BusyLines(double seconds, const std::string &label)
{
    return "  getglobal r21, \"now\"\n"
           "  call r21, args=0, results=1\n"
           "  add r20, r21, " + std::to_string(seconds) + "\n" +
           label + ":\n"
           "  .line 2\n"
           "  getglobal r21, \"now\"\n"
           "  call r21, args=0, results=1\n"
           "  testlt 1, r21, r20\n"
           "  jump " + label + "\n"
           "  .line 3\n";
}

// A handler that notes its message table and returns nothing.
inline const char *kNoteHandler = R"(
  function handler params=1
    getglobal r1, "note"
    move r2, r0
    call r1, args=1, results=0
    return
  end
)";

class EventLibrary : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        Notes::list.clear();
        Notes::posted = false;
        layer_ = *evt_GetDisplayLayer();
        display_ = TestDisplay{};
        ASSERT_EQ(os_PlatformInit(), 0);
        ASSERT_EQ(evt_InitThreadMessages(), 0);
        mutex_ = os_CreateMutex();
        evt_SetInputQueueMutex(mutex_);
        evt_SetEventTimeout(60000);
        evt_SetQuitKeys(0, 0, 1);
        evt_SetShuttingDown(0);
        evt_SetStartTime(os_GetSeconds(0));
        evt_SetMainState(L);
        // As start-up does: the VM's services, the line hook, then the library walk.
        plr_InstallVMServices(nullptr);
        evt_SetEndRequested(0);
        plr_InstallLineHook(L);
        vm_RegisterConstants(L, "event", evt_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(evt_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        vm_RegisterConstants(L, "object", obj_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        mvtest::SetGlobalFunction(L, "note", NoteNative);
        mvtest::SetGlobalFunction(L, "now", NowNative);
    }

    void TearDown() override
    {
        evt_FreeAll(L);
        plr_FreeLibraryRegistry();
        obj_FreeTypeRegistry();
        evt_SetScriptHost(nullptr);
        evt_SetDisplayLayer(nullptr);
        TestDisplay::current = nullptr;
        evt_SetMainState(nullptr);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(mutex_);
        evt_FreeThreadMessages();
        os_PlatformShutdown();
        evt_SetEndRequested(0);
        evt_SetEndRequestedWord(nullptr);
        aux_SetEventServices(nullptr);
        aux_SetVersionCheck(nullptr);
        VMFixture::TearDown();
    }

    // The test's display becomes the current one.
    void UseDisplay()
    {
        layer_.input = TestDisplay::input;
        layer_.firstDisplay = TestDisplay::first;
        layer_.nextDisplay = TestDisplay::next;
        layer_.currentDisplay = TestDisplay::currentDisplay;
        layer_.objectId = TestDisplay::objectId;
        for (HandlerPair &p : display_.in.handlers)
            p = HandlerPair{-1, -1};
        TestDisplay::current = &display_;
        evt_SetDisplayLayer(&layer_);
    }

    // Loads the listing and runs it protected: the code (0 when it ran through); its results
    // are the stack from index 1.
    int Run(const std::string &listing)
    {
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::LoadListing(L, listing, "=events"), 0);
        return vm_PCall(L, 0, -1, 0);
    }

    // Runs a listing that must succeed.
    void RunOk(const std::string &listing)
    {
        int code = Run(listing);
        ASSERT_EQ(code, 0) << aux_test::ErrorText(code);
    }

    // The value of a registry reference as text.
    std::string RefValue(int32_t ref)
    {
        if (ref == -1)
            return "unset";
        vm_RawGetIndex(L, VM_REGISTRYINDEX, ref);
        std::string s = Render(L, -1);
        vm_Pop(L, 1);
        return s;
    }

    std::string Global(const char *name)
    {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        std::string s = Render(L, -1);
        vm_Pop(L, 1);
        return s;
    }

    EvtDisplayLayer layer_{};
    TestDisplay display_{};
    Mutex *mutex_ = nullptr;
};

}  // namespace evtlibtest
