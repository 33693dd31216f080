// Asynchronous draws on real layers: the async library started in the drawing fixture's VM, with
// the moving test owner of async_mover.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "layers/async.h"
#include "async_mover.h"
#include "layer_draw_fixture.h"
#include "support/vm_script.h"
#include "vm/aux_helpers_test.h"
#include "vm/err/err_codes.h"

namespace layertest {

class AsyncTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(async_Init(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        async_FreeAllDraws(L);
        async_FreeAllOperations(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        DrawTest::TearDown();
    }

    // A brush layer of w x h in colour at x, y, not drawn yet.
    mvLayer *BrushLayer(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
    {
        AddBrush(id, w, h, Filled(w, h, colour));
        mvLayer *l = layertest::AddBrushLayer(L, id, x, y, w, h);
        EXPECT_NE(l, nullptr);
        return l;
    }

    // A draw of the mover kind on the layer, total frames of dx pixels each.
    AsyncDraw *AddMover(mvLayer *layer, int32_t total, int32_t dx = 2, int32_t kind = ADF_MOVEOBJECT,
                        Mover **owner = nullptr, bool withEvent = true)
    {
        AsyncDraw *a = AddMoverDraw(L, layer, total, dx, kind, &log, withEvent, owner);
        EXPECT_NE(a, nullptr);
        return a;
    }

    // Three movers chained, the first one handed out.
    AsyncDraw *AddChain(int32_t total, Mover *owners[3] = nullptr)
    {
        AsyncDraw *draws[3];
        for (int i = 0; i < 3; i++) {
            mvLayer *l = BrushLayer(10 + i, 4 + 12 * i, 10 + 8 * i, 6, 6, 0xC00000u >> (8 * i));
            draws[i] = AddMover(l, total, 2, ADF_FX, owners ? &owners[i] : nullptr);
        }
        draws[0]->chainLink = draws[1];
        draws[1]->chainLink = draws[2];
        return draws[0];
    }

    // Runs the listing with the draw's handle as the global "h": the error code (0 when it ran
    // through), the results left on the stack.
    int Run(std::string_view listing, void *handle)
    {
        vm_SetTop(L, 0);
        vm_PushCString(L, "h");
        if (handle)
            vm_PushLightUserdata(L, handle);
        else
            vm_PushNumber(L, numberId);
        vm_SetTable(L, VM_GLOBALSINDEX);
        const int status = mvtest::RunListing(L, listing);
        // An error without a handler ends the run; the next listing starts a run of its own.
        vm_SetEndRequested(0);
        return status;
    }

    // The number that stands for h when no handle is given.
    double numberId = 5;

    // AsyncDrawFrame(h) or AsyncDrawFrame(h, frame): the code, and its one result in *result.
    int DrawFrame(void *handle, double *result, const double *frame = nullptr)
    {
        std::string listing = "getglobal r0, \"asyncdrawframe\"\ngetglobal r1, \"h\"\n";
        if (frame)
            listing += "loadconst r2, " + std::to_string(*frame) + "\ncall r0, args=2, results=1\n";
        else
            listing += "call r0, args=1, results=1\n";
        listing += "return r0, values=1\n";
        const int status = Run(listing, handle);
        *result = status == 0 ? vm_ToNumber(L, -1) : -1;
        vm_SetTop(L, 0);
        return status;
    }

    // A one-argument command of the library on h: the code; its results stay on the stack.
    int Command(const char *name, void *handle)
    {
        return Run(std::string("getglobal r0, \"") + name +
                       "\"\ngetglobal r1, \"h\"\ncall r0, args=1, results=all\nreturn r0, values=top\n",
                   handle);
    }

    std::string log;
};

}  // namespace layertest
