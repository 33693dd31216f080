// Special positions: named coordinates (centred, at an edge, just outside an edge) with an offset
// of up to 4999 either way, which every command that places an object resolves against the
// object's size and the size of what contains it.
#pragma once

#include <cstdint>

enum SpecialPosition : int32_t {
    CENTER = -100000,    // both axes
    LEFT = -90000,       // x
    RIGHT = -80000,      // x
    TOP = -70000,        // y
    BOTTOM = -60000,     // y
    LEFTOUT = -50000,    // x: the object ends where the container starts
    RIGHTOUT = -40000,   // x: the object starts where the container ends
    TOPOUT = -30000,     // y
    BOTTOMOUT = -20000,  // y
};

// How far from its constant a value still belongs to it, either way.
constexpr int32_t GFX_POSITIONOFFSET = 4999;

// The coordinate of the object's anchor point. A container size of 0 means the current output:
// its active clip region's rectangle (its x or y added), else its scaled size from 0, else 0 at 0
// without one. Values outside the axis's bands pass unchanged; inside one the result is the
// band's rule, plus the container's origin, plus trunc(size x anchor).
int32_t gfx_ResolveXPosition(int32_t value, int32_t width, int32_t containerWidth, double anchor);
int32_t gfx_ResolveYPosition(int32_t value, int32_t height, int32_t containerHeight, double anchor);
