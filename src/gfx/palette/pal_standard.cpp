// The standard palettes: the fixed tables and the ones made by formula.
#include <cstring>

#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

namespace {

// Builds 0x00RRGGBB. The channels are not masked, so each must stay within 0-255 or it spills into
// its neighbour.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r << 16) | (g << 8) | b;
}

void cga(uint32_t *c)
{
    for (uint32_t i = 0; i < 16; i++) {
        // Colours come in pairs: the upper three bits of i choose the channels, the lowest bit
        // brightens all three. For i = 9, base is 4 and n is 1, giving 0xFF5555.
        const uint32_t base = i >> 1, n = i & 1;
        const uint32_t lift = n ? 0x55 : 0;
        uint32_t r = ((base & 4) ? 0xAA : 0) + lift;
        uint32_t g = ((base & 2) ? 0xAA : 0) + lift;
        uint32_t b = ((base & 1) ? 0xAA : 0) + lift;
        // Entry 12 would come out as 0xAAAA00; the lower green makes it 0xAA5500. Its bright
        // partner, entry 13, stays 0xFFFF55.
        if (base == 6 && n == 0)
            g = 0x55;  // brown
        c[i] = rgb(r, g, b);
    }
}

void ega(uint32_t *c)
{
    for (uint32_t i = 0; i < 64; i++) {
        // The low three bits add 0xAA and the high three 0x55 to red, green and blue. For i = 20
        // (bits 4 and 16) the result is 0xAA5500.
        uint32_t r = ((i & 4) ? 0xAA : 0) + ((i & 32) ? 0x55 : 0);
        uint32_t g = ((i & 2) ? 0xAA : 0) + ((i & 16) ? 0x55 : 0);
        uint32_t b = ((i & 1) ? 0xAA : 0) + ((i & 8) ? 0x55 : 0);
        c[i] = rgb(r, g, b);
    }
}

void macintosh(uint32_t *c)
{
    static const uint32_t cube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    static const uint32_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    c[0] = 0;
    uint32_t pen = 1;
    for (uint32_t r = 0; r < 6; r++)
        for (uint32_t g = 0; g < 6; g++)
            for (uint32_t b = 0; b < 6; b++) {
                const uint32_t v = rgb(cube[r], cube[g], cube[b]);
                // Black and white have fixed places at pens 0 and 255. The remaining 214 cube
                // colours fill pens 1-214, so the ramps can start at 215.
                if (v == 0xFFFFFF || v == 0)
                    continue;
                c[pen++] = v;
            }
    for (uint32_t i = 0; i < 10; i++) {
        c[215 + i] = rgb(ramp[i], 0, 0);
        c[225 + i] = rgb(0, ramp[i], 0);
        c[235 + i] = rgb(0, 0, ramp[i]);
        c[245 + i] = rgb(ramp[i], ramp[i], ramp[i]);
    }
    c[255] = 0xFFFFFF;
}

}  // namespace

int32_t pal_GetStandardPalette(int32_t type, uint32_t *colors, int32_t *depth)
{
    // Built aside so that an unknown type leaves the caller's colours and depth untouched.
    uint32_t scratch[256];
    int32_t d;
    switch (type) {
    case PALETTE_DEFAULT:
    case PALETTE_AGA:
        d = 8;
        std::memcpy(scratch, pal_DefaultTable, sizeof scratch);
        break;
    case PALETTE_CGA:
        d = 4;
        cga(scratch);
        break;
    case PALETTE_EGA:
        d = 6;
        ega(scratch);
        break;
    case PALETTE_OCS:
        d = 5;
        // This table has just 32 entries, so the copy takes its size and not that of scratch.
        std::memcpy(scratch, pal_OcsTable, sizeof pal_OcsTable);
        break;
    case PALETTE_WORKBENCH:
        d = 8;
        std::memcpy(scratch, pal_WorkbenchTable, sizeof scratch);
        break;
    case PALETTE_MACINTOSH:
        d = 8;
        macintosh(scratch);
        break;
    case PALETTE_WINDOWS:
        d = 8;
        std::memcpy(scratch, pal_WindowsTable, sizeof scratch);
        break;
    case PALETTE_MONOCHROME:
        d = 1;
        scratch[0] = 0;
        scratch[1] = 0xFFFFFF;
        break;
    default:
        if (type < PALETTE_GRAY4 || type > PALETTE_GRAY256)
            return ERR_UNKNOWNPALETTE;
        // The gray types are consecutive: PALETTE_GRAY4 gives depth 2, PALETTE_GRAY256 depth 8.
        // With four grays the levels are 0, 85, 170 and 255.
        d = type - PALETTE_GRAY4 + 2;
        {
            const uint32_t n = 1u << d;
            for (uint32_t i = 0; i < n; i++)
                scratch[i] = (i * 255 / (n - 1)) * 0x010101u;
        }
        break;
    }
    std::memcpy(colors, scratch, (size_t(1) << d) * sizeof(uint32_t));
    *depth = d;
    return 0;
}
