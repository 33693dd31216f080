// The screen grab through a display adapter that grabs the screen itself, and the snapshot
// refusals that only an adapter can bring about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/disp.h"
#include "display/disp_snapshot.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/test_adapter.h"
#include "support/command_call.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

using gfxtest::FakeAdapter;

// One entry per call of grabScreen, holding the arguments as they arrived, so a test can compare
// the rectangle that reached the adapter with the one it expects. This list, the handed-out
// pointers, the free counter and the refuse switch are globals because the adapter's functions are
// plain function pointers without access to the fixture.
struct Grab {
    void *handle;
    int32_t x, y, width, height;
};
std::vector<Grab> g_grabs;
std::vector<uint32_t *> g_handedOut;
int g_freed = 0;
bool g_refuse = false;

// The call is recorded before the refusal is checked, so a refused grab still shows up in g_grabs.
// Each pixel encodes its own place: column in bits 16 to 23, row in bits 8 to 15, 0x5A below. With
// w = 4, index 6 is column 2, row 1 and becomes 0xFF02015A, so swapped axes or a wrong row length
// change the values.
uint32_t *grabScreen(void *handle, int32_t x, int32_t y, int32_t w, int32_t h, uintptr_t, uintptr_t)
{
    g_grabs.push_back({handle, x, y, w, h});
    if (g_refuse)
        return nullptr;
    auto *p = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * size_t(w) * size_t(h)));
    for (int32_t i = 0; i < w * h; i++)
        p[i] = 0xFF000000u | uint32_t((i % w) << 16 | (i / w) << 8 | 0x5A);
    g_handedOut.push_back(p);
    return p;
}

// Needs a successful grab before it, since back() of an empty vector is undefined. The block comes
// from malloc in grabScreen and therefore goes to free.
void freeGrab(uint32_t *p)
{
    g_freed++;
    EXPECT_EQ(p, g_handedOut.back()) << "the pixels the grab handed out go back";
    std::free(p);
}

class AdapterGrab : public gfxtest::AdapterTest {
protected:
    VMState *L = nullptr;
    DisplayRecord *display = nullptr;

    void SetUp() override
    {
        // The globals outlive each test, so they are reset here before the adapter can be called.
        g_grabs.clear();
        g_handedOut.clear();
        g_freed = 0;
        g_refuse = false;
        adapter.install(DISPADAPTER_GRABSCREEN);
        adapter.table.GrabScreenPixels = grabScreen;
        adapter.table.FreeGrabScreenPixels = freeGrab;
        gfx_SetDisplayAdapter(&adapter.table);
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        display->header.type = OBJ_DISPLAY;
        display->header.id = 1;
        L = vm_OpenState();
        static CommandRow rows[] = {{"SaveSnapshot", disp_CmdSaveSnapshot}, {nullptr, nullptr}};
        vm_PushValue(L, VM_GLOBALSINDEX);
        aux_RegisterCommands(L, nullptr, rows, 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The current display is unset before its record is freed, so the display layer does not
        // keep a pointer to released memory.
        disp_SetCurrentDisplay(nullptr);
        os_Free(display);
        vm_CloseState(L);
        AdapterTest::TearDown();
    }
};

TEST_F(AdapterGrab, TheAdaptersPixelsBecomeABitmap)
{
    EngineBitmap *b = nullptr;
    ASSERT_EQ(disp_GrabScreenPixels(display, 7, 9, 4, 3, 0, 0, &b), 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(g_grabs.size(), 1u);
    EXPECT_EQ((std::vector<int32_t>{g_grabs[0].x, g_grabs[0].y, g_grabs[0].width, g_grabs[0].height}),
              (std::vector<int32_t>{7, 9, 4, 3}));
    EXPECT_EQ(g_freed, 1);
    // The mask drops the alpha byte, leaving the encoded place: x = 2, y = 1 must read 0x02015A.
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(gfx_ReadPixel(b, x, y, 0) & 0xFFFFFF, uint32_t(x << 16 | y << 8 | 0x5A)) << x << "," << y;
    gfx_FreePixelBitmap(b);
}

TEST_F(AdapterGrab, ARefusedGrabIsReported)
{
    g_refuse = true;
    // Starts as a non-null dummy, so the null check below passes only if the failing call itself
    // clears the result.
    EngineBitmap *b = reinterpret_cast<EngineBitmap *>(0x1);
    EXPECT_EQ(disp_GrabScreenPixels(display, 0, 0, 4, 3, 0, 0, &b), ERR_GRABSCREEN);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(g_freed, 0) << "nothing was handed out";
}

TEST_F(AdapterGrab, TheDisplaysPictureCannotBeSavedUnderAdapterDoubleBuffering)
{
    disp_SetCurrentDisplay(display);
    // Round 0 has adapter double buffering on; round 1 has it off but suspended, with the saved
    // flag set. Both must be refused.
    for (uint32_t suspended : {0u, 1u}) {
        display->adapterDoubleBuffer = !suspended;
        display->doubleBufferSuspended = suspended;
        display->savedAdapterDoubleBuffer = suspended;
        mvtest::CommandStatus s = mvtest::CallCommand(L, "SaveSnapshot", [&] {
            vm_PushCString(L, "/nonexistent/a.png");
            vm_PushNumber(L, 1);
        });
        EXPECT_EQ(s.returned, ERR_WRONGUSAGE) << "suspended " << suspended;
        vm_SetTop(L, 0);
    }
    // Both refusals came before any pixels were requested from the adapter.
    EXPECT_TRUE(g_grabs.empty());
}

TEST_F(AdapterGrab, AWindowSnapshotGrabsTheWindowWithItsFrame)
{
    disp_SetCurrentDisplay(display);
    display->input.state = DISPSTATE_OPEN;
    display->input.x = 100;
    display->input.y = 50;
    display->input.width = 20;
    display->input.height = 10;
    display->borderWidth = 6;
    display->borderHeight = 30;
    const std::string file = std::string(::testing::TempDir()) + "/adapter_snapshot.png";
    mvtest::CommandStatus s = mvtest::CallCommand(L, "SaveSnapshot", [&] {
        vm_PushCString(L, file.c_str());
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 1);
    });
    EXPECT_EQ(s.raised, 0);
    EXPECT_EQ(s.returned, 0);
    vm_SetTop(L, 0);
    ASSERT_EQ(g_grabs.size(), 1u);
    // The origin stays at 100, 50 while the border sizes are added to the picture's: 20 + 6 = 26
    // wide and 10 + 30 = 40 high.
    EXPECT_EQ((std::vector<int32_t>{g_grabs[0].x, g_grabs[0].y, g_grabs[0].width, g_grabs[0].height}),
              (std::vector<int32_t>{100, 50, 26, 40}));
    EXPECT_EQ(g_freed, 1);
    std::remove(file.c_str());
}

}  // namespace
