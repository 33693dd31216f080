// Declared displays of applets of every format version, read by the player and made through
// CreateDisplay before the script runs: what each version carries reaches the display, and the
// fields a version does not have keep their initial values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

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
    uint32_t flags = 0x800 | 0x400;     // hidden, active
    int32_t x = 10, y = 20;
    uint32_t id = 1;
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
    for (uint32_t w : {0u, uint32_t(d.x), uint32_t(d.y), uint32_t(d.width), uint32_t(d.height)})
        u32(w);
    u32(d.colour);
    u32(d.flags);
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

// Section 2 declaring the displays.
mvasm::AppletSection Section(int major, int minor, const std::vector<Declared> &displays)
{
    std::vector<uint8_t> b{0, 0, 0, uint8_t(displays.size())};
    for (const Declared &d : displays) {
        b.push_back(10);
        for (uint32_t w : {d.id, 0u, 0u, 0u, 0u, 0u, 0u, 7u})  // id, name, data, extras, line
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(uint8_t(w >> shift));
        // Loader and adapter names from 6.0 on, user tags from 10.0 on.
        if (major > 5)
            b.insert(b.end(), {0, 0});
        if (major > 9)
            b.insert(b.end(), {0, 0, 0, 0});
        const std::vector<uint8_t> part = DisplayPart(major, minor, d);
        b.insert(b.end(), part.begin(), part.end());
    }
    return mvasm::SectionRaw(2, b);
}

mvasm::AppletSection Section(int major, int minor, const Declared &d)
{
    return Section(major, minor, std::vector<Declared>{d});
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
    // Made before the script runs, the picture is a bitmap at once, refused past the limit.
    Declared huge;
    huge.width = huge.height = 20000;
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
        {6, 0, huge, "Error allocating bitmap!", 9},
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

// getattribute(#DISPLAY, id, attribute) into the register, with r30 and up as scratch.
std::string AttributeLines(int reg, int id, int attribute)
{
    return "  getglobal r" + std::to_string(reg) + ", \"getattribute\"\n  loadconst r" + std::to_string(reg + 1) +
           ", 21\n  loadconst r" + std::to_string(reg + 2) + ", " + std::to_string(id) + "\n  loadconst r" +
           std::to_string(reg + 3) + ", " + std::to_string(attribute) + "\n  call r" + std::to_string(reg) +
           ", args=3, results=1\n";
}

// Start-up opens every declared display that is not hidden and makes the first active one
// current; hidden ones stay closed.
TEST(DeclaredDisplays, StartUpOpensTheVisibleOnesAndSelectsTheFirstActive)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    Declared one;
    one.flags = 0;
    one.title = "One";
    one.width = 100;
    one.height = 50;
    Declared two = one;
    two.id = 2;
    two.flags = 0x400;
    two.title = "Two";
    Declared three = two;
    three.id = 3;
    three.flags = 0x400 | 0x800;
    three.title = "Three";
    mvasm::AppletOptions options;
    options.sections.push_back(Section(11, 0, {one, two, three}));
    // The states of displays 1, 2 and 3 (ATTRSTATE), then the current display's title.
    const std::string listing = "  .line 1\n" + AttributeLines(0, 1, 40) + AttributeLines(4, 2, 40) +
                                AttributeLines(8, 3, 40) + AttributeLines(12, 0, 51) +
                                "  getglobal r20, \"debugprint\"\n  move r21, r0\n  move r22, r4\n  move r23, r8\n"
                                "  move r24, r12\n  call r20, args=4, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), options);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "1 1 0 Two\n");
}

// A display with "rememberposition" writes where its window was into the applet's preferences
// when it closes, and the next run opens it there.
TEST(DeclaredDisplays, RememberedPlacementOpensTheNextRunThere)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    Declared d;
    d.flags = 0x400 | 0x8000000;
    d.title = "Remembered";
    d.width = 300;
    d.height = 200;
    mvasm::AppletOptions options;
    options.sections.push_back(mvasm::SectionText(34, "org.test.remember"));
    options.sections.push_back(Section(11, 0, d));
    const std::string position = AttributeLines(0, 1, 7) + AttributeLines(4, 1, 8) +
                                 "  getglobal r20, \"debugprint\"\n  move r21, r0\n  move r22, r4\n"
                                 "  call r20, args=2, results=0\n";
    const std::string first = "  .line 1\n" + position +
                              "  getglobal r0, \"movedisplay\"\n  loadconst r1, 200\n  loadconst r2, 150\n"
                              "  call r0, args=2, results=0\n  getglobal r0, \"closedisplay\"\n  loadconst r1, 1\n"
                              "  call r0, args=1, results=0\n";
    const std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    auto run = [&](const std::string &listing) {
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), options);
        return e2e::runProgram(dir, "/usr/bin/env",
                               {"DISPLAY=" + server.name, "HOME=" + home, e2e::playerPath(), "-QUIET", "-PRINTERROR",
                                "-ERRORCODE", "9", applet});
    };
    e2e::RunResult r = run(first);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "10 20\n");
    r = run("  .line 1\n" + position);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "200 150\n");
}

}  // namespace
