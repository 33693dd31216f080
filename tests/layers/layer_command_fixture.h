// Layer commands called as a script calls them, on a real picture without an X server: the calls
// with their arguments, brush layers made for them, and the window as the window recorder saw it
// against the whole picture composed anew.
#pragma once

#include <string>
#include <vector>

#include "layer_draw_fixture.h"
#include "layers/layer_button.h"
#include "support/command_call.h"

namespace layertest {

// A command argument: a position or coordinate, a layer or group name, or an object's address
// (light userdata, the id of an object made without a number).
struct Arg {
    bool text;
    double number;
    std::string name;
    void *pointer;
};
inline Arg N(double v) { return Arg{false, v, {}, nullptr}; }
inline Arg S(const char *s) { return Arg{true, 0, s, nullptr}; }
inline Arg P(void *p) { return Arg{false, 0, {}, p}; }

class LayerCommandTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(layers_Init(L), 0);
        vm_SetTop(L, 0);
        window.assign(size_t(W) * H, 0);
    }
    void TearDown() override
    {
        layer_Shutdown(L);
        DrawTest::TearDown();
    }

    mvtest::CommandStatus Call(const char *name, const std::vector<Arg> &args)
    {
        vm_SetTop(L, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L, name, [&] {
            for (const Arg &a : args) {
                if (a.pointer)
                    vm_PushLightUserdata(L, a.pointer);
                else if (a.text)
                    vm_PushCString(L, a.name.c_str());
                else
                    vm_PushNumber(L, a.number);
            }
        });
        vm_SetTop(L, 0);
        return s;
    }
    // The code the command returned or raised (0 when it ran through).
    int Code(const char *name, const std::vector<Arg> &args)
    {
        const mvtest::CommandStatus s = Call(name, args);
        return s.raised ? s.raised : s.returned;
    }

    // A brush layer drawn nowhere yet, named, with the tags given.
    mvLayer *Layer(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, const char *name, DrawTags *tags = nullptr)
    {
        ObjectId oid{id, nullptr};
        mvLayer *made = nullptr;
        EXPECT_EQ(layer_AddImageLayer(L, OBJ_BRUSH, &oid, 0, 0, x, y, w, h, nullptr, tags, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        if (made && name) {
            EXPECT_EQ(layer_SetName(made, name), 0);
        }
        return made;
    }

    // Five layers that overlap one another: opaque, masked, alpha, shadow and border, and one at
    // transparency 100; the window is then drawn whole.
    void FiveLayers()
    {
        AddBrush(1, 20, 16, Pattern(20, 16, 0x11));
        AddBrush(2, 18, 18, Pattern(18, 18, 0x22), MaskWith(18, 18, 3, 2, 11, 13));
        EngineBitmap *alpha = gfx_AllocAlpha(16, 14, 0, nullptr, 0);
        for (int32_t y = 0; y < 14; ++y)
            for (int32_t x = 0; x < 16; ++x)
                SetByte(alpha, x, y, uint8_t(x * 16 + y));
        AddBrush(3, 16, 14, Filled(16, 14, 0xF0E010), nullptr, alpha);
        AddBrush(4, 12, 12, Filled(12, 12, 0x30C0F0));
        AddBrush(5, 22, 10, Filled(22, 10, 0xFF8000));
        Layer(1, 4, 6, 20, 16, "opaque");
        Layer(2, 14, 10, 18, 18, "masked");
        Layer(3, 22, 4, 16, 14, "alpha");
        DrawTags decor = Tags();
        decor.shadow.enabled = 1;
        decor.shadow.direction = SHDWSOUTHEAST;
        decor.shadow.size = 3;
        decor.shadow.radius = 2.0;
        decor.shadow.sigma = 1.0;
        decor.shadow.color = 0x80000000;
        decor.border.enabled = 1;
        decor.border.size = 2;
        decor.border.color = 0x00FF00;
        Layer(4, 28, 16, 12, 12, "decor", &decor);
        DrawTags faint = Tags();
        faint.transparency = 100;
        Layer(5, 10, 20, 22, 10, "faint", &faint);
        Refresh();
    }

    // The whole window redrawn, as a forced full redraw does.
    void Refresh()
    {
        ASSERT_EQ(gfx_RefreshDisplayRect(L, 0, 0, W, H, 0), 0);
        Apply();
    }

    // What reached the window since the last look, painted into the copy of the window.
    void Apply()
    {
        for (const WindowUpdate &u : windowUpdates)
            for (int32_t y = 0; y < u.height; ++y)
                for (int32_t x = 0; x < u.width; ++x)
                    if (u.dx + x >= 0 && u.dx + x < W && u.dy + y >= 0 && u.dy + y < H)
                        window[size_t(u.dy + y) * W + size_t(u.dx + x)] = u.pixels[size_t(y) * size_t(u.width) + size_t(x)];
        windowUpdates.clear();
    }

    // How many pixels of the window differ from the picture composed anew.
    int Wrong()
    {
        Apply();
        EngineBitmap *fresh = Compose();
        int wrong = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                wrong += window[size_t(y) * W + size_t(x)] != At(fresh, x, y);
        gfx_FreePixelBitmap(fresh);
        return wrong;
    }

    std::string Names()
    {
        std::string s;
        for (int32_t i = 1; mvLayer *l = Nth(i); ++i)
            s += std::string(i > 1 ? " " : "") + layer_GetName(l);
        return s;
    }

    std::vector<uint32_t> window;
};

// Every command refuses in the checks' order; a selected picture is no refusal.

}  // namespace layertest
