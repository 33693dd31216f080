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

// trunc(intensity) in whole numbers. The weighted sum n = 299 R + 587 G + 114 B is 1000 I
// exactly, and the double formula is off from I by far less than a thousandth, so its truncation
// is n / 1000, except where n is a multiple of 1000: there the double sum may fall just below the
// whole number. For each red and green at most one blue makes such a multiple (114 B fixes B
// modulo 500); the table holds that blue where the formula then gives one less, else 0xFFFF.
// ofGrey holds the level of each grey pixel (R = G = B), whose sum is always such a multiple.
struct GreyExceptions {
    uint16_t blue[256 * 256];
    uint8_t ofGrey[256];
};

const GreyExceptions &greyExceptions();

// The grey level of every pixel of a row of 0x00RRGGBB words: each becomes L * 0x010101 with
// L = trunc(intensity), the alpha byte 0.
void greyRow(uint32_t *row, int32_t width);

}  // namespace imgk
