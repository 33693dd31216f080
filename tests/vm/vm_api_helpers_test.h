// Helpers of the interface tests: run a piece of test code as a native command, called the
// way native code calls functions (vm_Call of a native closure), inside a protected run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm_fixture_test.h"

namespace vm_test {

inline std::function<int(VMState *)> *&CurrentBody()
{
    static std::function<int(VMState *)> *body = nullptr;
    return body;
}

inline int Trampoline(VMState *L)
{
    return (*CurrentBody())(L);
}

struct CommandRun {
    int thrown = 0;    // the code a protected run caught, 0 when none
    int returned = 0;  // what vm_Call returned
};

// Pushes the native closure of body (with the given upvalues pushed by setup first, deepest
// first) and the arguments pushed by args, calls it for all results and leaves the results on
// the base frame. After an error the frame is put back the way it was before.
inline CommandRun RunCommand(VMState *L, std::function<int(VMState *)> body,
                             std::function<int(VMState *)> args = nullptr, int upvalues = 0,
                             std::function<void(VMState *)> setup = nullptr)
{
    std::function<int(VMState *)> *saved = CurrentBody();
    CurrentBody() = &body;
    // Offsets, not pointers: a collection may move the stack and the call records.
    ptrdiff_t ci = L->ci - L->baseCi;
    ptrdiff_t top = L->top - L->stack;
    uint16_t nested = L->nestedNativeCalls;
    CommandRun run;
    run.thrown = vm_test_Protect(L, [&](VMState *S) {
        if (setup)
            setup(S);
        vm_PushCClosure(S, Trampoline, upvalues);
        int n = args ? args(S) : 0;
        run.returned = vm_Call(S, n, -1);
    });
    if (run.thrown) {
        L->ci = L->baseCi + ci;
        L->base = L->ci->base;
        L->top = L->stack + top;
        L->nestedNativeCalls = nested;
    }
    CurrentBody() = saved;
    return run;
}

// The code a body raised, 0 when it ran through.
inline int Raised(VMState *L, std::function<void(VMState *)> body)
{
    return RunCommand(L, [&](VMState *S) {
               body(S);
               return 0;
           }).thrown;
}

inline std::string Text(VMState *L, int index)
{
    size_t n = vm_StringLength(L, index);
    const char *s = vm_ToString(L, index);
    return s ? std::string(s, n) : std::string("<null>");
}

} // namespace vm_test

// A fixture whose base frame starts empty for every test.
class APIFixture : public VMFixture {
protected:
    void TearDown() override
    {
        vm_Words().protectedCallNesting = 0;
        VMFixture::TearDown();
    }
};
