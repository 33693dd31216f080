// A VM with the graphics library started (its one-degree tables) and the draw library's vertex
// buffers, and the shape geometry's results as lists of pixel points.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/player/plr_libregistry.h"
#include "draw/draw_shape.h"
#include "gfx/graphics_lib.h"
#include "gfx/gfx_style.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace geomtest {

using Point = std::pair<double, double>;
using Points = std::vector<Point>;

// Prepares a fresh VM, graphics library and set of vertex buffers for each geometry test, and
// turns coordinate arrays into points that can be compared. The conversion reads n interleaved x,
// y pairs, so v must hold 2n doubles, and divides by unit: with the default 65536 a stored 98304
// becomes 1.5. Tests adjust the fixture's style and transform, and the shape records they build
// refer to both.
inline Points points(const double *v, int32_t n, double unit = 65536.0)
{
    Points p;
    for (int32_t i = 0; i < n; i++)
        p.push_back({v[2 * i] / unit, v[2 * i + 1] / unit});
    return p;
}

struct Geometry : ::testing::Test {
    VMState *L = nullptr;
    ShapeBuffers *buffers = nullptr;
    DrawTransform transform{};
    ShapeStyle style{};

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "graphics", graphics_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(L), 0);
        vm_SetTop(L, 0);
        ASSERT_EQ(draw_InitVertexBuffers(), 0);
        buffers = draw_GetShapeBuffers();
        gfx_InitialDrawTransform(&transform);
        gfx_InitialShapeStyle(&style);
    }
    void TearDown() override
    {
        draw_ShutdownVertexBuffers();
        graphics_FreeState();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
        gfx_ResetDrawStyles();
    }

    void setMatrix(double m0, double m1, double m2, double m3)
    {
        transform.m0 = m0;
        transform.m1 = m1;
        transform.m2 = m2;
        transform.m3 = m3;
    }

    // Style and transform are held by address, so later changes to the fixture's copies show in
    // the record, which must not outlive the fixture. The radii are integer halves: a width of 81
    // gives 40. Fields not set here stay zero.
    ShapeRecord shape(int32_t type, int32_t width, int32_t height)
    {
        ShapeRecord s{};
        s.type = type;
        s.lineBased = 1;
        s.width = width;
        s.height = height;
        s.radiusX = width / 2;
        s.radiusY = height / 2;
        s.endAngle = 360;
        s.clockwise = 1;
        s.style = &style;
        s.transform = &transform;
        return s;
    }
};

}  // namespace geomtest
