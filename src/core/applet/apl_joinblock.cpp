// The join block: part of the program's initialised data. A joining tool finds it by its marker
// in a copy of the program and patches the offset word; nothing else in the program writes it.
#include <cstring>

#include "core/applet/apl.h"
#include "core/os/os.h"

static_assert(sizeof(JOINBLOCK_MARKER_TEXT) == 32, "the marker fills its 32 bytes");

// extern "C" gives the block a plain symbol name that the link keeps (see the player's link
// options); "used" keeps the compiler from dropping it.
extern "C" {
__attribute__((used)) JoinBlock plr_JoinBlockData = {
    JOINBLOCK_MARKER_TEXT,
    {0xDE, 0xAD, 0xC0, 0xDE},
    {0xC0, 0xDE, 0xCA, 0xFE},
    {0xC0, 0xCA, 0xC0, 0x1A},
    {0, 0, 0, 0},
    {0},
};
}

const JoinBlock *plr_GetJoinBlock()
{
    // The words are patched in the file after the build: read them through a volatile pointer
    // so that the compiler cannot fold the initial values into the code.
    const volatile JoinBlock *block = &plr_JoinBlockData;
    return const_cast<const JoinBlock *>(block);
}

uint32_t plr_JoinBlockOffset(const JoinBlock *block)
{
    const volatile uint8_t *w = block->offset;
    return uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
}

JoinBlock *plr_CopyJoinBlock(const JoinBlock *block)
{
    JoinBlock *copy = static_cast<JoinBlock *>(os_Alloc(sizeof(JoinBlock), 1));
    if (!copy)
        return nullptr;
    // The whole block as laid out: marker, the four words and the text field.
    const volatile uint8_t *src = reinterpret_cast<const volatile uint8_t *>(block);
    uint8_t *dst = reinterpret_cast<uint8_t *>(copy);
    for (size_t i = 0; i < sizeof(JoinBlock); i++)
        dst[i] = src[i];
    return copy;
}
