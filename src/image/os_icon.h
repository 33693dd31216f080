// The player's default window icon: five built-in PNG pictures of 16, 24, 32, 48 and 256 pixels
// square, turned once into the block that window managers read from a window's icon property,
// and the icon library's start and end hooks.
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

// The icon library's platform hooks (the other libraries' are in core/os_libhooks.h).
int32_t icon_PlatformInit();     // icon library start: 0
void icon_PlatformFree();        // icon library free-all: frees the default icon block
