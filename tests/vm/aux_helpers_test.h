// Helpers of the auxiliary-library tests: run test code as a native command through a
// protected call, the way the VM calls every command handler.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm_fixture_test.h"

namespace aux_test {

inline std::function<int(VMState *)> *&Body()
{
    static std::function<int(VMState *)> *body = nullptr;
    return body;
}

inline int Trampoline(VMState *L)
{
    return (*Body())(L);
}

// Calls body as a native command with the arguments that args pushes (it returns their count),
// keeping all results on the caller's frame; the protected call's code, 0 when none.
inline int Call(VMState *L, std::function<int(VMState *)> body, std::function<int(VMState *)> args = nullptr)
{
    std::function<int(VMState *)> *saved = Body();
    Body() = &body;
    vm_PushCClosure(L, Trampoline, 0);
    int n = args ? args(L) : 0;
    int code = vm_PCall(L, n, -1, 0);
    Body() = saved;
    return code;
}

// The code that body raised, 0 when it ran through (its results are dropped).
inline int Raised(VMState *L, std::function<void(VMState *)> body, std::function<int(VMState *)> args = nullptr)
{
    int top = vm_GetTop(L);
    int code = Call(
        L,
        [&](VMState *S) {
            body(S);
            return 0;
        },
        args);
    vm_SetTop(L, top);
    return code;
}

// The text the user would see for a code, with the error arguments as they are now.
inline std::string ErrorText(int code)
{
    char buffer[1024];
    err_GetErrorText(code, buffer, sizeof buffer);
    return buffer;
}

inline std::string Text(VMState *L, int index)
{
    size_t n = vm_StringLength(L, index);
    const char *s = vm_ToString(L, index);
    return s ? std::string(s, n) : std::string("<null>");
}

} // namespace aux_test

