// The outside tools of the GIF reader tests: gifbuild (giflib's text form of GIF files, both
// ways), ImageMagick's coalesced frames, and PIL; with the reader run over a whole file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "formats/image/fmt_gif.h"

#include "formats/gif_fixture.h"

namespace giftest {

// The key letters gifbuild gives the colours of a table of up to 94 entries.
inline const std::string &keyLetters()
{
    // A letter's position is its pen number, which gbText indexes and gifbuildDump finds again, so
    // the order must stay fixed: '0' is pen 0, 'a' is 10, 'A' is 36 and '!' is 62.
    static const std::string keys =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    return keys;
}

// One image for gbText. Its pens index the local table if there is one, otherwise the global table
// of the GbFile.
struct GbFrame {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    int32_t disposal = -1;  // -1: no graphics control extension
    // The delay and the transparent index reach the text only when disposal is 0 or more, since
    // both are written inside the graphics control block.
    uint32_t delay = 0;
    int32_t transparent = -1;
    bool interlaced = false;
    std::vector<uint32_t> local;  // a local colour table when not empty
    std::vector<uint8_t> pens;    // width x height
};

// The description gbText turns into text. Frames are written in vector order, and colours are
// 0xRRGGBB words.
struct GbFile {
    uint32_t width = 0, height = 0, background = 0;
    std::vector<uint32_t> global;
    std::vector<GbFrame> frames;
};

// Writes one colour map, global or local, up to its closing "end". The top byte of a colour is
// ignored: 0xFF8000 as the first entry gives "rgb 255 128 0 is 0".
inline void gbTable(std::ostringstream &s, const std::vector<uint32_t> &colours)
{
    for (size_t i = 0; i < colours.size(); ++i)
        s << "\trgb " << ((colours[i] >> 16) & 0xFF) << ' ' << ((colours[i] >> 8) & 0xFF) << ' '
          << (colours[i] & 0xFF) << " is " << keyLetters()[i] << '\n';
    s << "end\n";
}

// gifbuild's text for the file; tables hold at most 94 colours.
inline std::string gbText(const GbFile &f)
{
    std::ostringstream s;
    s << "screen width " << f.width << "\nscreen height " << f.height << "\nscreen colors " << f.global.size()
      << "\nscreen background " << f.background << "\npixel aspect byte 0\n\nscreen map\n";
    gbTable(s, f.global);
    for (const GbFrame &fr : f.frames) {
        // The control block has to come before its image, because in a GIF it applies to the image
        // that follows.
        if (fr.disposal >= 0) {
            s << "\ngraphics control\n\tdisposal mode " << fr.disposal << "\n\tdelay " << fr.delay << '\n';
            if (fr.transparent >= 0)
                s << "\ttransparent index " << fr.transparent << '\n';
            s << "end\n";
        }
        s << "\nimage\nimage left " << fr.left << "\nimage top " << fr.top << '\n';
        if (fr.interlaced)
            s << "image interlaced\n";
        if (!fr.local.empty()) {
            s << "image map\n";
            gbTable(s, fr.local);
        }
        s << "image bits " << fr.width << " by " << fr.height << '\n';
        // One text line per row and one letter per pen, so pen 12 is written as 'c'.
        for (uint32_t y = 0; y < fr.height; ++y) {
            for (uint32_t x = 0; x < fr.width; ++x)
                s << keyLetters()[fr.pens[y * fr.width + x]];
            s << '\n';
        }
    }
    return s.str();
}

// Makes the GIF with gifbuild; the path, or "" when gifbuild failed.
inline std::string gifbuild(const mvtest::TempDir &dir, const std::string &name, const GbFile &f)
{
    const std::string text = dir / (name + ".txt");
    const std::string gif = dir / name;
    mvtest::writeFile(text, gbText(f));
    int status = -1;
    mvtest::run("gifbuild '" + text + "' > '" + gif + "'", &status);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string. The caller sees the failure as an empty path.
    EXPECT_EQ(status, 0) << "gifbuild (giflib-tools) failed for " << name;
    return status == 0 ? gif : "";
}

// The images of `gifbuild -d`: each image's rectangle, pens and transparent index.
struct DumpedImage {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    int32_t transparent = -1;
    std::vector<uint8_t> pens;
};

// Reads the dump line by line. An "image # " line starts a new entry, and the position, size and
// pixel lines after it fill the last entry; such lines before the first image are passed over.
inline std::vector<DumpedImage> gifbuildDump(const std::string &path)
{
    int status = -1;
    std::istringstream in(mvtest::run("gifbuild -d '" + path + "'", &status));
    EXPECT_EQ(status, 0) << "gifbuild -d failed";
    std::vector<DumpedImage> images;
    std::string line;
    // The transparent index is printed ahead of the image it belongs to, so it is held here until
    // the next "image # " line takes it. It then goes back to -1, so that a later image without
    // one does not inherit it.
    int32_t transparent = -1;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0;
        int t = 0;
        char mode[16] = "";
        if (std::sscanf(line.c_str(), "\ttransparent index %d", &t) == 1) {
            transparent = t;
        } else if (line.rfind("image # ", 0) == 0) {
            images.emplace_back();
            images.back().transparent = transparent;
            transparent = -1;
        } else if (!images.empty() && std::sscanf(line.c_str(), "image left %u", &a) == 1) {
            images.back().left = a;
        } else if (!images.empty() && std::sscanf(line.c_str(), "image top %u", &a) == 1) {
            images.back().top = a;
        } else if (!images.empty() && std::sscanf(line.c_str(), "image bits %u by %u %15s", &a, &b, mode) >= 2) {
            DumpedImage &img = images.back();
            img.width = a;
            img.height = b;
            const bool hex = std::string(mode) == "hex";
            // The pixel rows are taken from the same stream, so the outer loop resumes after the
            // picture and never tests pixel text for keywords.
            for (uint32_t y = 0; y < b && std::getline(in, line); ++y) {
                for (uint32_t x = 0; x < a; ++x) {
                    // Hex rows use two digits per pen, so pixel 3 is at characters 6 and 7 and
                    // "1f" gives 31. Otherwise each character is looked up in keyLetters.
                    if (hex)
                        img.pens.push_back(static_cast<uint8_t>(std::stoul(line.substr(2 * x, 2), nullptr, 16)));
                    else
                        img.pens.push_back(static_cast<uint8_t>(keyLetters().find(line[x])));
                }
            }
        }
    }
    return images;
}

// ImageMagick's coalesced frames as RGBA bytes, frame after frame.
inline std::string coalesced(const std::string &path)
{
    int status = -1;
    // Error output is dropped so that warnings cannot mix with the raw pixel bytes.
    std::string out = mvtest::run("convert '" + path + "' -coalesce rgba:- 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << "convert (ImageMagick) failed for " << path;
    return out;
}

// Runs a Python snippet with Debian's Python (where PIL is installed).
inline bool runPython(const mvtest::TempDir &dir, const std::string &code, const std::string &argument)
{
    const std::string script = dir / "make.py";
    mvtest::writeFile(script, code);
    int status = -1;
    mvtest::run("/usr/bin/python3 '" + script + "' '" + argument + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "/usr/bin/python3 with PIL failed";
    return status == 0;
}

// Everything a reader gives for a whole file, frame by frame in order.
struct ReadResult {
    bool opened = false;
    int32_t width = -1, height = -1, frameCount = -1;
    uint32_t depth = 0;
    // This and the vectors below run in parallel: entry n of each belongs to frame n. A frame is
    // empty when the reader returned null, and a palette is empty when none was given.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> depths;
    std::vector<int32_t> transparents;
    std::vector<std::vector<uint32_t>> palettes;
    std::vector<uint32_t> delays;
};

// Takes over the reader's buffer: copies the given number of bytes, then frees it. The buffer must
// hold at least that many; null gives an empty vector.
inline std::vector<uint8_t> takeFrame(uint8_t *frame, size_t bytes)
{
    std::vector<uint8_t> out;
    if (frame)
        out.assign(frame, frame + bytes);
    os_Free(frame);
    return out;
}

inline ReadResult readGif(const std::string &path, uint32_t flags)
{
    ReadResult r;
    OpenFile f(path);
    EXPECT_NE(f.h, nullptr) << path;
    // FMTREAD_KEEPFILE is added to whatever flags the caller passes, as the handle belongs to f.
    GifReader *g = fmt_GifOpenReader(f.h, flags | FMTREAD_KEEPFILE, &r.width, &r.height, &r.depth, &r.frameCount);
    if (!g)
        return r;
    r.opened = true;
    // One byte per pixel for pens, four for ARGB: 320 by 200 gives 64000 or 256000. The cast comes
    // first so that the product is computed in size_t.
    const size_t bytes = static_cast<size_t>(r.width) * r.height * ((flags & FMTREAD_PENS) ? 1 : 4);
    for (int32_t n = 0; n < r.frameCount; ++n) {
        uint32_t *palette = nullptr;
        uint32_t depth = 0;
        // No 8-bit pen can be 7777, so a read that leaves this untouched shows in the result.
        int32_t transparent = 7777;
        r.frames.push_back(takeFrame(fmt_GifReadFrame(g, n, &palette, &depth, &transparent), bytes));
        r.depths.push_back(depth);
        r.transparents.push_back(transparent);
        r.palettes.emplace_back();
        if (palette)
            r.palettes.back().assign(palette, palette + 256);
        os_Free(palette);
        r.delays.push_back(fmt_GifGetFrameDelay(g, n));
    }
    fmt_GifCloseReader(g);
    return r;
}

// Frames as ARGB words against ImageMagick's RGBA: alpha everywhere, colour where it shows.
inline void expectLikeCoalesced(const ReadResult &r, const std::string &rgba, const std::string &what)
{
    const size_t pixels = static_cast<size_t>(r.width) * r.height;
    // This also keeps the reads from rgba below within bounds. Two frames of 10 by 5 need 400
    // bytes.
    ASSERT_EQ(rgba.size(), pixels * 4 * r.frames.size()) << what << ": frame count or size differs";
    for (size_t n = 0; n < r.frames.size(); ++n) {
        // A frame the reader failed to give is empty and stops here, before its data is read as
        // words.
        ASSERT_EQ(r.frames[n].size(), pixels * 4) << what << " frame " << n;
        const uint32_t *argb = reinterpret_cast<const uint32_t *>(r.frames[n].data());
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(rgba.data()) + (n * pixels + i) * 4;
            const uint32_t alpha = argb[i] >> 24;
            // Where both alphas are 0 the colours may differ, as they cannot be seen.
            const bool same = alpha == p[3] &&
                              (alpha == 0 || (argb[i] & 0xFFFFFF) == ((uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]));
            // The count is raised after the test, so only the first mismatch sets the position. At
            // width 10, pixel 37 is reported as x 7, y 3.
            if (!same && wrong++ == 0)
                first = i;
        }
        EXPECT_EQ(wrong, 0u) << what << " frame " << n << ": first difference at x " << first % r.width << " y "
                             << first / r.width;
    }
}

}  // namespace giftest
