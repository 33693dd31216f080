// Calling a script command from a test the way the code-returning call variant of scripts does:
// a raised error and a returned code come back apart, the results stay on the stack.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "vm/vm.h"

namespace mvtest {

struct CommandStatus {
    int raised = 0;    // the protected call's status: an error the command raised
    int returned = 0;  // the code the command returned (0 on success)
    int results = 0;   // how many results lie on the stack, from index 1
};

inline int &LastCommandReturn()
{
    static int value = 0;
    return value;
}

inline int CallWithCode(VMState *S)
{
    LastCommandReturn() = vm_Call(S, vm_GetTop(S) - 1, -1);
    return vm_GetTop(S);
}

// Calls the global command (its name lower-cased) with the arguments push() leaves on the stack
// of an empty frame; the caller reads the results and clears the stack.
inline CommandStatus CallCommand(VMState *L, const char *name, const std::function<void()> &push)
{
    std::string lower(name);
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    vm_PushCClosure(L, CallWithCode, 0);
    vm_PushCString(L, lower.c_str());
    vm_GetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
    const int base = vm_GetTop(L);
    if (push)
        push();
    LastCommandReturn() = 0;
    CommandStatus s;
    s.raised = vm_PCall(L, vm_GetTop(L) - base + 1, -1, 0);
    s.returned = LastCommandReturn();
    s.results = vm_GetTop(L);
    return s;
}

}  // namespace mvtest
