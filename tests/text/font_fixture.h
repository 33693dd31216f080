// Amiga disk fonts written by tests/text/gen_amiga_fixtures.py (from the format's tables, apart
// from the reader) with the measures and images the engine must produce, and the font manager
// started over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gfx_bitmap.h"
#include "support/test_support.h"
#include "text/font.h"
#include "vm/err/err.h"

namespace fonttest {

// A P1 or P2 picture.
struct Picture {
    int32_t width = 0, height = 0;
    // Row by row: in a picture 3 wide, at(1, 2) is values[2 * 3 + 1], the eighth value. Neither
    // coordinate is checked, so callers stay inside the width and height.
    std::vector<int32_t> values;
    int32_t at(int32_t x, int32_t y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Picture ReadPicture(const std::string &path)
{
    std::ifstream in(path);
    std::string magic;
    Picture p;
    in >> magic >> p.width >> p.height;
    // P2 carries a maximum after the size and P1 does not. Left unread, it would become the first
    // value and shift the rest by one.
    if (magic == "P2") {
        int32_t maxValue;
        in >> maxValue;
    }
    p.values.resize(size_t(p.width) * size_t(p.height));
    // Extraction splits at white space, so the digits of a P1 picture have to be written apart:
    // "0110" would be read as one number.
    for (int32_t &v : p.values)
        in >> v;
    return p;
}

inline std::string Unhex(const std::string &hex)
{
    std::string out;
    // Two digits make one byte, so "C3A9" gives C3 and A9. An odd digit at the end is dropped, and
    // stoi throws on a pair that does not begin as a number.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class FontFixtures : public ::testing::Test {
protected:
    mvtest::TempDir dir;
    std::vector<std::vector<std::string>> expect;

    void SetUp() override
    {
        const std::string cmd = "python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + dir.path;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(dir / "expect.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;)
                w.push_back(word);
            if (!w.empty())
                expect.push_back(w);
        }
        ASSERT_FALSE(expect.empty());
        // The folder is registered before the manager starts. A failed assertion up to here ends
        // the set-up, and the test body is then skipped.
        ASSERT_EQ(font_AddFontPath((dir / "fonts").c_str()), 0);
        ASSERT_EQ(font_Init(nullptr), 0);
    }

    void TearDown() override
    {
        font_FreeAll();
        font_FreeFontPaths();
    }

    static FontHandle *Open(const char *name, int32_t size, const char *loaders = "native", uint32_t cache = 1,
                            const char *adapter = nullptr, const UserTag *tags = nullptr)
    {
        FontHandle *font = nullptr;
        EXPECT_EQ(font_OpenFont(name, size, cache, 0, 0, 0, loaders, adapter, tags, &font), 0) << name << " " << size;
        return font;
    }

    static std::string ErrorText(int32_t code)
    {
        char text[1100];
        err_GetErrorText(code, text, sizeof text);
        return text;
    }
};

// The bits of a mask and the bytes of a planes, read back through the graphics core.
inline int32_t MaskBit(EngineBitmap *mask, int32_t x, int32_t y)
{
    return int32_t(gfx_ReadPixel(mask, x, y, 1));
}

inline std::vector<uint8_t> PlaneBytes(EngineBitmap *plane, int32_t width, int32_t height)
{
    std::vector<uint8_t> out;
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    // A token of 0 means that the lock failed; the caller then gets an empty vector.
    uintptr_t token = gfx_LockBitmap(plane, &pixels, &bytesPerRow, 0);
    if (!token)
        return out;
    // Rows lie bytesPerRow apart, which may exceed the width. Copying just the width keeps the
    // padding out of the comparison.
    for (int32_t y = 0; y < height; y++)
        out.insert(out.end(), pixels + intptr_t(y) * bytesPerRow, pixels + intptr_t(y) * bytesPerRow + width);
    gfx_UnlockBitmap(token);
    return out;
}

}  // namespace fonttest
