// A VM in which draw-option tables are built and read through the public interface.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gfx/gfx_style.h"
#include "vm/vm.h"

namespace gfxtest {

// Fields set into the table on the stack top.
inline void setNum(VMState *L, const char *key, double v)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, v);
    vm_RawSet(L, -3);
}
inline void setStr(VMState *L, const char *key, const std::string &v)
{
    vm_PushCString(L, key);
    vm_PushStringLen(L, v.data(), v.size());
    vm_RawSet(L, -3);
}
inline void setIdx(VMState *L, int i, double v)
{
    vm_PushNumber(L, i);
    vm_PushNumber(L, v);
    vm_RawSet(L, -3);
}
// table[key] = a new table filled by fill (which sees it on the stack top).
inline void setTable(VMState *L, const char *key, const std::function<void()> &fill)
{
    vm_PushCString(L, key);
    vm_NewTable(L);
    fill();
    vm_RawSet(L, -3);
}
inline void setIdxTable(VMState *L, int i, const std::function<void()> &fill)
{
    vm_PushNumber(L, i);
    vm_NewTable(L);
    fill();
    vm_RawSet(L, -3);
}

struct StyleVM : ::testing::Test {
    VMState *L = nullptr;
    void SetUp() override
    {
        gfx_ResetDrawStyles();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        vm_CloseState(L);
        gfx_ResetDrawStyles();
    }

    // Runs body inside a protected native call whose only argument is a table filled by fill
    // (no argument when fill is empty). The call's status: 0 when nothing was raised.
    int run(const std::function<void()> &fill, const std::function<void(VMState *)> &body)
    {
        static const std::function<void(VMState *)> *current;
        current = &body;
        vm_PushCClosure(
            L,
            [](VMState *S) -> int {
                (*current)(S);
                return 0;
            },
            0);
        int nargs = 0;
        if (fill) {
            vm_NewTable(L);
            fill();
            nargs = 1;
        }
        int status = vm_PCall(L, nargs, 0, 0);
        vm_SetTop(L, 0);
        return status;
    }
};

}  // namespace gfxtest
