// Declared displays of applets of every format version, read by the player and made through
// CreateDisplay before the script runs: what each version carries reaches the display, and the
// fields a version does not have keep their initial values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace {

// What a test declares of display 1; the rest is at the initial values.
struct Declared {
    int32_t width = 640, height = 480;
    uint32_t colour = 0;
    std::string title = "Declared";
    uint8_t fillStyle = 1;              // 4.7 and later
    uint8_t mode = 1;                   // 6.0 and later
    uint32_t scale = 65536;             // 8.0 and later, 16.16
    uint32_t palette = 0, fillPen = 0;  // 9.0 and later
};

// The display's part of the declaration in the layout of version major.minor (hidden, so that
// no window opens).
std::vector<uint8_t> DisplayPart(int major, int minor, const Declared &d)
{
    const int version = major * 100 + minor;
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](uint32_t v) {
        u8(v >> 8);
        u8(v);
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v);
    };
    auto str = [&](const std::string &s) {
        u16(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    for (uint32_t w : {0u, 10u, 20u, uint32_t(d.width), uint32_t(d.height)})
        u32(w);
    u32(d.colour);
    u32(0x800 | 0x400);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    str(d.title);
    if (version >= 407) {
        u8(d.fillStyle);
        u32(0x0000FF);  // gradient end colour
        u16(0);
        u32(0);
        u32(0);
        u32(0);
    }
    if (version >= 500) {
        u8(1);
        for (int i = 0; i < 4; i++)
            u32(500000);
        u8(0);
    }
    if (version >= 502)
        str("a note");
    if (version >= 503 && version < 600)
        u8(0);
    if (version >= 600) {
        u8(0);
        u8(0);
        u8(0);
        u32(uint32_t(-1));
        u8(d.mode);
        u8(0);
        u16(0);
        u16(0);
        u8(0);
        u8(0);
        u8(0);
        str("");
        str("");
        str("");
    }
    if (version >= 800) {
        str("");
        u32(d.scale);
        u32(0);
    }
    if (version >= 900) {
        u8(0);
        u32(d.palette);
        u32(d.fillPen);
    }
    return b;
}

mvasm::AppletSection Section(int major, int minor, const Declared &d)
{
    std::vector<uint8_t> b{0, 0, 0, 1, 10};
    for (uint32_t w : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 7u})  // id, name, data, extras, line
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(w >> shift));
    // Loader and adapter names from 6.0 on, user tags from 10.0 on.
    if (major > 5)
        b.insert(b.end(), {0, 0});
    if (major > 9)
        b.insert(b.end(), {0, 0, 0, 0});
    const std::vector<uint8_t> part = DisplayPart(major, minor, d);
    b.insert(b.end(), part.begin(), part.end());
    return mvasm::SectionRaw(2, b);
}

// Prints the display's width, height, title, scaled width and depth.
const char *kReport = R"(
  .line 1
  getglobal r0, "getattribute"
  loadconst r1, 21
  loadconst r2, 1
  loadconst r3, 0
  call r0, args=3, results=1
  getglobal r4, "getattribute"
  loadconst r5, 21
  loadconst r6, 1
  loadconst r7, 1
  call r4, args=3, results=1
  getglobal r8, "getattribute"
  loadconst r9, 21
  loadconst r10, 1
  loadconst r11, 51
  call r8, args=3, results=1
  getglobal r12, "getattribute"
  loadconst r13, 21
  loadconst r14, 1
  loadconst r15, 44
  call r12, args=3, results=1
  getglobal r16, "getattribute"
  loadconst r17, 21
  loadconst r18, 1
  loadconst r19, 103
  call r16, args=3, results=1
  getglobal r20, "debugprint"
  move r21, r0
  move r22, r4
  move r23, r8
  move r24, r12
  move r25, r16
  call r20, args=5, results=0
)";

struct VersionCase {
    int major, minor;
    Declared declared;
    const char *printed;  // or the error line
    int status;
};

TEST(DeclaredDisplays, EveryFormatVersionThroughThePlayer)
{
    Declared scaled;
    scaled.width = 300;
    scaled.height = 200;
    scaled.scale = 2 * 65536;
    Declared paletted = scaled;
    paletted.scale = 65536;
    paletted.palette = uint32_t(-992);
    paletted.fillPen = 1;
    Declared gradient;
    gradient.fillStyle = 2;
    Declared badMode;
    badMode.mode = 5;
    const std::vector<VersionCase> cases = {
        // The oldest form ends at the title.
        {4, 6, Declared{}, "640 480 Declared 640 24\n", 0},
        {4, 7, gradient, "640 480 Declared 640 24\n", 0},
        {5, 0, gradient, "640 480 Declared 640 24\n", 0},
        {5, 3, Declared{}, "640 480 Declared 640 24\n", 0},
        {6, 0, Declared{}, "640 480 Declared 640 24\n", 0},
        // A scale factor exists from 8.0 on; before it the same bytes mean nothing.
        {8, 0, scaled, "300 200 Declared 600 24\n", 0},
        {6, 0, scaled, "300 200 Declared 300 24\n", 0},
        // Palettes from 9.0 on.
        {9, 0, paletted, "300 200 Declared 300 2\n", 0},
        {8, 0, paletted, "300 200 Declared 300 24\n", 0},
        // A mode number that has no name is refused by CreateDisplay: the run does not start.
        {6, 0, badMode, "Wrong usage/parameters for this command!", 9},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        mvtest::TempDir dir;
        mvasm::AppletOptions options;
        options.version_major = uint8_t(c.major);
        options.version_minor = uint8_t(c.minor);
        options.sections.push_back(Section(c.major, c.minor, c.declared));
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(kReport), options);
        const e2e::RunResult r = e2e::runProgram(
            dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out, c.printed);
        else
            EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
    }
}

}  // namespace
