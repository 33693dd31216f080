// The system library opened in a test's VM as the library walk opens it, with the base library's
// constants beside it, and listings run protected with their results left on the stack.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../vm/aux_helpers_test.h"
#include "core/player/base_lib.h"
#include "core/player/plr_libregistry.h"
#include "libs/sys.h"
#include "libs/system_lib.h"
#include "support/vm_script.h"
#include "vm/vm_const.h"
#include "vm/vm_func.h"

namespace systest {

class SystemLibrary : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        vm_RegisterConstants(L, "base", base_GetConstants(), 0);
        vm_RegisterConstants(L, "system", sys_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(sys_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        sys_Shutdown(L);
        plr_FreeLibraryRegistry();
        VMFixture::TearDown();
    }

    // Loads the listing and runs it protected: the raised code, 0 when it ran through; its
    // results stay on the stack.
    int Run(const std::string &listing)
    {
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::LoadListing(L, listing, "=system"), 0);
        ptrdiff_t top = L->top - L->stack - 1;
        int code = vm_test_Protect(L, [](VMState *S) { vm_Call(S, 0, -1); });
        if (code != 0) {
            vm_CloseUpvalues(L, L->baseCi->base);
            L->ci = L->baseCi;
            L->base = L->ci->base;
            L->top = L->stack + top;
            L->nestedNativeCalls = 0;
            L->hooksAllowed = 1;
        }
        return code;
    }

    // A chunk that calls the command with the code-returning call and returns everything: the
    // stack then holds the code (0 on success) and the results. Arguments are literal operands,
    // "nil", or "@name" for the global of that name.
    static std::string CallListing(const std::string &command, const std::vector<std::string> &args)
    {
        std::ostringstream s;
        s << "getglobal r0, \"" << command << "\"\n";
        for (size_t i = 0; i < args.size(); i++) {
            const std::string &a = args[i];
            int r = static_cast<int>(i) + 1;
            if (a == "nil")
                s << "loadnil r" << r << ", r" << r << "\n";
            else if (a[0] == '@')
                s << "getglobal r" << r << ", \"" << a.substr(1) << "\"\n";
            else
                s << "loadconst r" << r << ", " << a << "\n";
        }
        s << "callcode r0, args=" << args.size() << ", results=all\n";
        s << "return r0, values=top\n";
        return s.str();
    }

    // The command's returned code (0 for success); raised errors fail the test.
    int Call(const std::string &command, const std::vector<std::string> &args = {})
    {
        int raised = Run(CallListing(command, args));
        EXPECT_EQ(raised, 0) << command << ": " << aux_test::ErrorText(raised);
        if (raised || vm_GetTop(L) < 1)
            return -1;
        return static_cast<int>(vm_ToNumber(L, 1));
    }
    // The code a command raised, 0 when it did not raise.
    int Raised(const std::string &command, const std::vector<std::string> &args = {})
    {
        return Run(CallListing(command, args));
    }
    int Results() { return vm_GetTop(L) - 1; }
    // Result n (from 0).
    double Number(int n) { return vm_ToNumber(L, 2 + n); }
    std::string String(int n) { return aux_test::Text(L, 2 + n); }

    void SetGlobalPointer(const char *name, void *p)
    {
        vm_PushCString(L, name);
        vm_PushLightUserdata(L, p);
        vm_SetTable(L, VM_GLOBALSINDEX);
    }
};

}  // namespace systest
