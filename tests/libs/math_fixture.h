// The math library opened in a test's VM as the library walk opens it, and its commands called
// the way a script calls them: a raised error and a returned code are told apart.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "core/player/plr_libregistry.h"
#include "libs/math.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace mathtest {

using Value = std::variant<double, std::string>;

struct CallResult {
    int raised = 0;    // the code the protected run caught (argument errors), else 0
    int returned = 0;  // the code the command returned, else 0
    std::vector<Value> results;

    double Number(size_t i = 0) const { return std::get<double>(results.at(i)); }
};

class MathVM : public ::testing::Test {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "math", math_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(math_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        math_Shutdown(L);
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
    }

    static inline int lastReturn = 0;
    static int CallWithCode(VMState *S)
    {
        lastReturn = vm_Call(S, vm_GetTop(S) - 1, -1);
        return vm_GetTop(S);
    }

    // Calls the global command name (lower-case) with the numbers as arguments.
    CallResult Call(const char *name, const std::vector<double> &args)
    {
        std::string lower(name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        vm_CheckStack(L, static_cast<int>(args.size()) + 4);
        vm_PushCClosure(L, CallWithCode, 0);
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        for (double a : args)
            vm_PushNumber(L, a);
        lastReturn = 0;
        CallResult r;
        r.raised = vm_PCall(L, static_cast<int>(args.size()) + 1, -1, 0);
        if (r.raised) {
            vm_SetTop(L, 0);
            return r;
        }
        r.returned = lastReturn;
        for (int i = 1; i <= vm_GetTop(L); i++) {
            if (vm_Type(L, i) == VT_NUMBER)
                r.results.emplace_back(vm_ToNumber(L, i));
            else
                r.results.emplace_back(std::string(vm_ToString(L, i), vm_StringLength(L, i)));
        }
        vm_SetTop(L, 0);
        return r;
    }

    // The single number a successful call gives.
    double Number(const char *name, const std::vector<double> &args)
    {
        CallResult r = Call(name, args);
        EXPECT_EQ(r.raised, 0) << name;
        EXPECT_EQ(r.returned, 0) << name;
        EXPECT_EQ(r.results.size(), 1u) << name;
        return r.results.empty() || r.results[0].index() != 0 ? -12345.678 : r.Number();
    }
};

inline uint64_t Bits(double d)
{
    return std::bit_cast<uint64_t>(d);
}

}  // namespace mathtest
