// The intensity of a colour, 0.299 R + 0.587 G + 0.114 B as a double, which the image kernels
// truncate to bins and grey levels.
#pragma once

#include <cstdint>

namespace imgk {

// The three products of the intensity 0.299 R + 0.587 G + 0.114 B, worked out once; added in the
// same order they give the same bits as the formula.
struct IntensityTables {
    double r[256], g[256], b[256];
};

constexpr IntensityTables makeIntensityTables()
{
    IntensityTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        t.r[i] = 0.299 * double(i);
        t.g[i] = 0.587 * double(i);
        t.b[i] = 0.114 * double(i);
    }
    return t;
}

inline constexpr IntensityTables kIntensity = makeIntensityTables();

inline double intensity(uint32_t c)
{
    return kIntensity.r[(c >> 16) & 0xFF] + kIntensity.g[(c >> 8) & 0xFF] + kIntensity.b[c & 0xFF];
}

}  // namespace imgk
