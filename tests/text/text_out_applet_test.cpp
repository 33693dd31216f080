// TextOut and Print through the whole player on an X server of the test's own: the window read
// back by xwd and the display's picture saved by SaveSnapshot both against the built-in font's
// design drawn by a Python script of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

using e2e::TableCase;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Picture readPPM(const std::string &file)
{
    Picture p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255)
        return Picture{};
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    in.read(reinterpret_cast<char *>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return p;
}

std::string hex(const std::string &text)
{
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// One text of the expected picture: where its first line's top-left cell lies, its colour, its
// lines.
struct Drawn {
    int x, y;
    const char *colour;
    std::string text;
};

size_t differing(const Picture &a, const Picture &b)
{
    if (a.rgb.size() != b.rgb.size())
        return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

class TextOutRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    std::unique_ptr<e2e::BackgroundRun> player;

    void SetUp() override { ASSERT_TRUE(server.Start(24, 1280, 1024)); }
    void TearDown() override { player.reset(); }

    // Runs the calls on the shown 640 x 480 display 1, saves its picture, and waits.
    void Run(std::vector<TableCase> calls)
    {
        calls.push_back({"savesnapshot", {"\"disp.png\"", "1", "1"}, 0, "0"});
        std::string expected;
        std::string body = "  .line 1\n" + e2e::tableCasesListing(calls, &expected) +
                           "  getglobal r10, \"debugprint\"\n  loadconst r11, \"ready\"\n"
                           "  call r10, args=1, results=0\n"
                           "  getglobal r0, \"sleep\"\n  loadconst r1, 60000\n  call r0, args=1, results=0\n";
        const std::string applet = e2e::writeApplet(dir, "t.mva", e2e::mainListing(body), {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
        EXPECT_EQ(player->Output(), expected + "ready\n");
    }

    // The window's 640 x 480 once two captures agree.
    Picture Window()
    {
        const std::string window = player->Window("Marivelle");
        Picture last;
        for (int i = 0; i < 40 && !window.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const e2e::Capture c = e2e::CaptureWindow(server, dir, window);
            if (c.width < 640 || c.height < 480)
                continue;
            Picture p{640, 480, {}};
            for (int y = 0; y < 480; y++)
                p.rgb.insert(p.rgb.end(), c.rgb.begin() + long(size_t(y) * size_t(c.width) * 3),
                             c.rgb.begin() + long((size_t(y) * size_t(c.width) + 640) * 3));
            if (p.rgb == last.rgb)
                return p;
            last = p;
        }
        return last;
    }

    Picture Snapshot()
    {
        int status = -1;
        mvtest::run("/usr/bin/convert " + e2e::quote(dir / "disp.png") + " -depth 8 " +
                        e2e::quote(dir / "disp.ppm") + " 2>&1",
                    &status);
        EXPECT_EQ(status, 0);
        return readPPM(dir / "disp.ppm");
    }

    Picture Want(const std::vector<Drawn> &texts)
    {
        std::string cmd = "/usr/bin/python3 " MV_SOURCE_DIR "/tests/text/topaz_oracle.py " +
                          e2e::quote(dir / "want.ppm") + " 640 480 000000";
        for (const Drawn &t : texts)
            cmd += " " + std::to_string(t.x) + ":" + std::to_string(t.y) + ":" + t.colour + ":" + hex(t.text);
        int status = -1;
        const std::string out = mvtest::run(cmd + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return readPPM(dir / "want.ppm");
    }

    void Expect(const std::vector<Drawn> &texts)
    {
        const Picture want = Want(texts);
        ASSERT_EQ(want.width, 640);
        const Picture shown = Window(), saved = Snapshot();
        EXPECT_EQ(differing(shown, want), 0u);
        EXPECT_EQ(differing(saved, want), 0u);
    }
};

TEST_F(TextOutRun, TextOutInTheDefaultFontColourAlignmentAndBreaks)
{
    Run({
        {"textout", {"10", "10", "\"Hello\""}, 0, "0"},
        {"setfontcolor", {"0xFF0000"}, 0, "0"},
        {"textout", {"10", "30", "\"Hello\""}, 0, "0"},
        // CENTER: (640 - 40) / 2.
        {"textout", {"-100000", "100", "\"Hello\""}, 0, "0"},
        // "abc def" fits 60 pixels, "ghi" goes to the next line.
        {"textout", {"10", "150", "\"abc def ghi\"", "{wordwrap=60}"}, 0, "0"},
        // Words counted from 0: the second and third start lines, whatever the width.
        {"textout", {"10", "200", "\"abc def ghi jk\"", "{wraptable={1, 3}}"}, 0, "0"},
        {"textout", {"10", "250", "\"[b]x[/b]\"", "{useformattags=0}"}, 0, "0"},
        {"setfontcolor", {"0x00FF00"}, 0, "0"},
        // The legacy alignment argument: RIGHT puts the shorter line under the longer one's end.
        // The line end limit is at most the block's width - 1, so the longest line, whose last
        // cell ends at the block's width, moves one pixel left of the position.
        {"textout", {"10", "270", "\"abcd\\nab\"", "-80000"}, 0, "0"},
    });
    Expect({
        {10, 10, "ffffff", "Hello"},
        {10, 30, "ff0000", "Hello"},
        {300, 100, "ff0000", "Hello"},
        {10, 150, "ff0000", "abc def\nghi"},
        {10, 200, "ff0000", "abc\ndef ghi\njk"},
        {10, 250, "ff0000", "[b]x[/b]"},
        {9, 270, "00ff00", "abcd"},
        {25, 278, "00ff00", "ab"},
    });
}

TEST_F(TextOutRun, PrintWritesAtTheCursorAndNPrintEndsTheLine)
{
    Run({
        {"locate", {"16", "300"}, 0, "0"},
        {"print", {"1", "\"ab\"", "nil"}, 0, "0"},
        {"nprint", {"\"!\""}, 0, "0"},
        {"print", {"\"z\""}, 0, "0"},
        // Margins home the cursor; a line wraps at the right one.
        {"setmargins", {"100", "139"}, 0, "0"},
        {"print", {"\"one two\""}, 0, "0"},
    });
    Expect({
        {16, 300, "ffffff", "1 ab Nil!"},
        {0, 308, "ffffff", "z"},
        {100, 0, "ffffff", "one\ntwo"},
    });
}

}  // namespace
