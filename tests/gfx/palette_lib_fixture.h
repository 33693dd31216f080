// The palette library's commands as scripts call them: a VM with the library registered, and
// calls that report both a raised error and a code returned under the code-returning call.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/palette/pal_standard.h"
#include "support/command_call.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace paltest {

struct Call {
    int raised = 0;
    int returned = 0;
    int results = 0;
    void *handle = nullptr;
    std::string message;
};

struct PaletteLib : ::testing::Test {
    VMState *L = nullptr;
    void SetUp() override
    {
        gfx_ResetDrawStyles();
        pal_PaletteMode = PALETTEMODE_REMAP;
        pal_DitherMode = DITHERMODE_NONE;
        pal_AlphaThreshold = 128;
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "palette", pal_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(pal_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        pal_FreeAllPalettes(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        apl_SetDeclaredTypeReader(DECL_PALETTE, nullptr);
        vm_CloseState(L);
        gfx_ResetDrawStyles();
    }

    // Calls the command with the arguments push() leaves on the stack.
    Call call(const char *name, const std::function<void()> &push)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, name, push);
        Call r;
        r.raised = st.raised;
        r.returned = st.returned;
        if (r.returned) {
            char text[1024];
            err_GetErrorText(r.returned, text, sizeof text);
            r.message = text;
        }
        r.results = st.results;
        if (r.results >= 1 && vm_Type(L, 1) == VT_LIGHTUSERDATA)
            r.handle = vm_ToUserdata(L, 1);
        vm_SetTop(L, 0);
        return r;
    }
    Call callNumbers(const char *name, std::vector<double> args)
    {
        return call(name, [&] {
            for (double a : args)
                vm_PushNumber(L, a);
        });
    }
    PaletteNode *find(int32_t id)
    {
        ObjectId oid{id, nullptr};
        PaletteNode *n = nullptr;
        EXPECT_EQ(pal_FindPalette(&oid, &n), 0) << id;
        return n;
    }
    // The palette of an automatic id.
    PaletteNode *findHandle(void *handle)
    {
        ObjectId oid{0, handle};
        PaletteNode *n = nullptr;
        EXPECT_EQ(pal_FindPalette(&oid, &n), 0);
        return n;
    }
    // The attribute through the registered attribute function.
    double attrNumber(int32_t id, int32_t attr)
    {
        ObjectId oid{id, nullptr};
        EXPECT_EQ(pal_GetPaletteAttr(L, attr, &oid), 1);
        double v = vm_ToNumber(L, -1);
        vm_SetTop(L, 0);
        return v;
    }
};

}  // namespace paltest
