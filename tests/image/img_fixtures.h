// Pictures for the loader tests, made by PIL and ImageMagick into a temporary folder once per
// program, and PIL's own reading of a file for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace imgfix {

// The pattern every generated RGB picture carries: red x, green y, blue (x + 3y) & 255.
inline uint32_t pattern(uint32_t x, uint32_t y)
{
    // Only blue mixes both coordinates, and it wraps: at (199, 99) it is 199 + 297 = 496, which
    // leaves 240, so the word is 0xC763F0. The Python function pat below repeats this formula and
    // must be changed with it.
    return ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((x + 3 * y) & 0xFF);
}

// The constructor does all the work, and ok becomes true only when both the Python and the
// ImageMagick step succeed. A test should look at ok before it uses a file.
struct Fixtures {
    mvtest::TempDir dir;
    bool ok = false;
    Fixtures()
    {
        const std::string d = dir.path + "/";
        // The folder name is pasted into a quoted Python string, so it must hold no quote or
        // backslash. The palette picture uses indices 0 to 4, and pal.png differs from
        // palnotrns.png in making index 2 transparent.
        const std::string py =
            "from PIL import Image\n"
            "def pat(w, h, mode='RGB'):\n"
            "    im = Image.new('RGB', (w, h))\n"
            "    im.putdata([(x & 255, y & 255, (x + 3 * y) & 255) for y in range(h) for x in range(w)])\n"
            "    return im\n"
            "d = '" + d + "'\n"
            "pat(200, 100).save(d + 'rgb200.png')\n"
            "pat(200, 100).save(d + 'rgb200.bmp')\n"
            "pat(64, 32).save(d + 'p.jpg', quality=95)\n"
            "a = pat(9, 5).convert('RGBA')\n"
            "a.putdata([(r, g, b, (x * 28) & 255) for (i, (r, g, b, _)) in enumerate(a.getdata()) for x in [i % 9]])\n"
            "a.save(d + 'rgba.png')\n"
            "a.save(d + 'rgba_src.png')\n"
            "p = Image.new('P', (6, 4))\n"
            "p.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) & 255)])\n"
            "p.putdata([(x + y * 6) % 5 for y in range(4) for x in range(6)])\n"
            "p.save(d + 'pal.png', transparency=2)\n"
            "p.save(d + 'palnotrns.png')\n"
            "pat(7, 5).save(d + 'odd_src.png')\n";
        mvtest::writeFile(d + "make.py", py);
        int status = -1;
        mvtest::run("/usr/bin/python3 " + d + "make.py 2>&1", &status);
        if (status != 0)
            return;
        // ImageMagick makes the files the built-in readers do not know.
        mvtest::run("convert " + d + "odd_src.png -depth 8 -compress none TIFF:" + d + "odd.tif 2>&1 && "
                    "convert " + d + "rgba_src.png -depth 8 -define tiff:alpha=unassociated TIFF:" + d + "rgba.tif 2>&1 && "
                    "convert " + d + "odd_src.png -depth 8 TGA:" + d + "odd.tga 2>&1",
                    &status);
        ok = status == 0;
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

inline Fixtures &fixtures()
{
    // Built on the first call and then shared by every caller in the program, so tests should
    // treat the files as read-only.
    static Fixtures f;
    return f;
}

// PIL's reading of a file as 0xAARRGGBB words.
inline std::vector<uint32_t> pilARGB(const std::string &path, int *width = nullptr, int *height = nullptr)
{
    // The script sends a text line with the size, then raw RGBA bytes. The flush between them
    // keeps that order, as the two go through separate buffers. The path reaches the shell
    // unquoted, so it must have no spaces.
    const std::string out = mvtest::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
        "sys.stdout.write('%d %d\\n' % im.size); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())\" " +
        path);
    std::vector<uint32_t> words;
    const size_t nl = out.find('\n');
    if (nl == std::string::npos)
        return words;
    int w = 0, h = 0;
    if (sscanf(out.c_str(), "%d %d", &w, &h) != 2)
        return words;
    const auto *b = reinterpret_cast<const uint8_t *>(out.data() + nl + 1);
    // Output cut short gives an empty list, and width and height are then left untouched.
    if (out.size() - nl - 1 < static_cast<size_t>(w) * h * 4)
        return words;
    // PIL's bytes come as red, green, blue, alpha: 10 20 30 FF becomes 0xFF102030.
    for (int i = 0; i < w * h; ++i, b += 4)
        words.push_back((uint32_t{b[3]} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return words;
}

}  // namespace imgfix
