// The player's default window icon: five built-in PNG pictures of 16, 24, 32, 48 and 256 pixels
// square, turned once into the block that window managers read from a window's icon property,
// and the start and end hooks that libraries call so that a port can attach platform work.
#pragma once

#include <cstdint>

struct IconImageNode;

enum : uint32_t {
    OS_DEFAULTICON_COUNT = 5,
    // {width, height, width x height ARGB words} for each size in order
    OS_DEFAULTICON_WORDS = 5 * 2 + 16 * 16 + 24 * 24 + 32 * 32 + 48 * 48 + 256 * 256,
};

struct OsBuiltinIcon {
    int32_t size;
    const unsigned char *png;
    uint32_t length;
};
// The built-in PNG files, in size order (generated into os_icon_data.cpp).
extern const OsBuiltinIcon os_BuiltinIcons[OS_DEFAULTICON_COUNT];

// The cached block of OS_DEFAULTICON_WORDS words, built on first use: for each size the
// application's own 32-bit image of that size, else the decoded built-in picture. NULL when
// memory or a decode fails.
const uint32_t *os_GetDefaultIconData();
// A new list of five 32-bit images made from the block (transparent colour -1); NULL when the
// block or memory is missing.
IconImageNode *os_GetDefaultIconImages();
// Frees the cached block (the icon library's end hook).
void os_FreeWindowIconData();

// ---- library hooks; nothing to do on this platform except where noted ----

int32_t gfx_PlatformInit();      // graphics library start: 0
void gfx_PlatformShutdown();     // graphics shutdown
int32_t math_PlatformInit();     // math library start: 0
void math_PlatformShutdown();    // math library exit
int32_t tmr_PlatformInit();      // time library start: 0
void tmr_PlatformFree();         // time library free-all
int32_t icon_PlatformInit();     // icon library start: 0
void icon_PlatformFree();        // icon library free-all: frees the default icon block
int32_t net_PlatformFree();      // network library free-all: 1
