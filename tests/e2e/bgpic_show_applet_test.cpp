// Background pictures on the screen through the player: parts of pictures drawn onto the display,
// and displays switched to other pictures, read back from the X server's root window (xwd and
// netpbm) on 24-bit and 16-bit screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// The colour PIL gives the test picture at x, y: every pixel of a row differs.
uint32_t patternAt(int x, int y)
{
    return uint32_t((x * 37 + y) % 256) << 16 | uint32_t((y * 53) % 256) << 8 | uint32_t(((x + y) * 11) % 256);
}

// Writes the pattern as a PNG of that size.
bool writePattern(const std::string &file, int width, int height)
{
    const std::string script = "from PIL import Image\n"
                               "import sys\n"
                               "w, h = " + std::to_string(width) + ", " + std::to_string(height) + "\n"
                               "im = Image.new('RGB', (w, h))\n"
                               "im.putdata([((x * 37 + y) % 256, (y * 53) % 256, ((x + y) * 11) % 256)"
                               " for y in range(h) for x in range(w)])\n"
                               "im.save(sys.argv[1])\n";
    const std::string py = file + ".py";
    mvtest::writeFile(py, script);
    int status = -1;
    mvtest::run("/usr/bin/python3 " + e2e::quote(py) + " " + e2e::quote(file) + " 2>&1", &status);
    return status == 0;
}

// What the screen shows: RGB bytes of the whole root window.
struct Screen {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

// Whether two colours agree within tolerance on every channel.
bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
};

// The player on an X server of the test's own, running one applet that prints "ready" once what
// the test looks at is on the screen.
class ScreenRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    std::unique_ptr<e2e::BackgroundRun> player;

    bool StartServer(int depth, int width, int height) { return server.Start(depth, width, height); }

    void TearDown() override { StopPlayer(); }

    void StopPlayer() { player.reset(); }

    void Launch(const std::string &listing)
    {
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
        player.reset();
        // What an earlier run printed must not count as this one's.
        unlink((dir / "out.txt").c_str());
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
    }

    // The applet's output once it printed "ready" (or ended, or twenty seconds passed).
    std::string WaitReady()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = player->Output();
            if (out.find("ready\n") != std::string::npos || player->Ended(0))
                return player->Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return player->Output();
    }

    Screen Shoot()
    {
        const std::string file = dir / "root.ppm";
        server.Run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 > " + e2e::quote(file));
        Screen s;
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> s.width >> s.height >> maxval;
        in.get();
        if (magic != "P6" || maxval != 255 || s.width <= 0 || s.height <= 0)
            return Screen{};
        s.rgb.resize(size_t(s.width) * size_t(s.height) * 3);
        in.read(reinterpret_cast<char *>(s.rgb.data()), std::streamsize(s.rgb.size()));
        return s;
    }

    // The display window's place and inner size (xwininfo).
    Geometry Window(const std::string &title = "Marivelle")
    {
        const std::string info = server.Run("xwininfo -name " + e2e::quote(title) + " 2>/dev/null");
        Geometry g;
        auto field = [&](const char *name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + strlen(name));
        };
        g.x = field("Absolute upper-left X:");
        g.y = field("Absolute upper-left Y:");
        g.width = field("Width:");
        g.height = field("Height:");
        return g;
    }

    // The window and the screen once the window has the size asked for and ok(screen, window)
    // holds, or as they are after two seconds: what the player sent last may still be on its way
    // to the server when the applet says it is ready.
    template <class Ok>
    void Look(int width, int height, Ok ok, Geometry *g, Screen *s, const std::string &title = "Marivelle")
    {
        for (int i = 0; i < 40; i++) {
            *g = Window(title);
            if (g->width == width && g->height == height) {
                *s = Shoot();
                if (s->width > 0 && ok(*s, *g))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Counts the pixels of the rectangle at (screenX, screenY) that differ from the pattern's
    // rectangle at (px, py) by more than the tolerance.
    static int Mismatches(const Screen &s, int screenX, int screenY, int px, int py, int width, int height,
                          int tolerance)
    {
        int bad = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (!near(s.At(screenX + x, screenY + y), patternAt(px + x, py + y), tolerance))
                    bad++;
        return bad;
    }
};

// A call whose code the applet prints, its arguments listing lines that fill r1 upwards.
std::string codeCall(const char *command, const std::string &argLines, int args)
{
    return std::string("  getglobal r0, \"") + command + "\"\n" + argLines + "  callcode r0, args=" +
           std::to_string(args) + ", results=1\n  getglobal r10, \"debugprint\"\n  move r11, r0\n"
           "  call r10, args=1, results=0\n";
}

const char *kReadyAndWait = R"(
  getglobal r10, "debugprint"
  loadconst r11, "ready"
  call r10, args=1, results=0
  getglobal r0, "sleep"
  loadconst r1, 20000
  call r0, args=1, results=0
)";

std::string loadPicture(int id, const char *file)
{
    return codeCall("loadbgpic", "  loadconst r1, " + std::to_string(id) + "\n  loadconst r2, \"" + file + "\"\n", 2);
}

class BGPicPartRun : public ScreenRun {};

TEST_F(BGPicPartRun, PartsLandAtTheirOwnPlaceOrTheDestinationWithOrWithoutLayers)
{
    ASSERT_TRUE(StartServer(24, 1280, 1024));
    ASSERT_TRUE(writePattern(dir / "pic.png", 160, 120));
    std::string listing = "  .line 1\n" + loadPicture(3, "pic.png");
    auto part = [](const std::string &extra, int extraArgs) {
        return codeCall("displaybgpicpart",
                        "  loadconst r1, 3\n  loadconst r2, 50\n  loadconst r3, 60\n  loadconst r4, 40\n"
                        "  loadconst r5, 30\n" + extra,
                        5 + extraArgs);
    };
    listing += part("", 0);                                                           // at 50, 60
    listing += part("  loadconst r6, 200\n", 1);                                      // at 200, 60
    listing += part("  loadconst r6, 300\n  loadconst r7, 100\n", 2);                 // at 300, 100
    listing += part("  loadconst r6, 400\n  loadconst r7, 100\n  loadconst r8, 1\n", 3);
    listing += part("  loadconst r6, 500\n  loadconst r7, 100\n  newtable r8\n  loadconst r9, 1\n"
                    "  setindex r8, \"layers\", r9\n",
                    3);
    listing += part("  loadconst r6, 300\n  loadconst r7, 300\n  newtable r8\n", 3);  // options, no layers
    // A part that starts outside the picture is refused.
    listing += codeCall("displaybgpicpart",
                        "  loadconst r1, 3\n  loadconst r2, 160\n  loadconst r3, 0\n  loadconst r4, 10\n"
                        "  loadconst r5, 10\n",
                        5);
    listing += codeCall("displaybgpicpart",
                        "  loadconst r1, 9\n  loadconst r2, 0\n  loadconst r3, 0\n  loadconst r4, 10\n"
                        "  loadconst r5, 10\n",
                        5);
    listing += kReadyAndWait;
    Launch(listing);
    const std::string out = WaitReady();
    ASSERT_EQ(out, "0\n0\n0\n0\n0\n0\n0\n1217\n1177\nready\n") << out;
    struct Where {
        const char *what;
        int x, y;
    } places[] = {{"own place", 50, 60},    {"destination x only", 200, 60}, {"destination", 300, 100},
                  {"layers as a number", 400, 100}, {"layers in a table", 500, 100},
                  {"draw options", 300, 300}};
    Geometry g;
    Screen s;
    Look(640, 480, [&](const Screen &sc, const Geometry &gg) {
        return Mismatches(sc, gg.x + 300, gg.y + 300, 50, 60, 40, 30, 0) == 0;
    }, &g, &s);
    ASSERT_EQ(g.width, 640);
    ASSERT_GT(s.width, 0);
    for (const Where &w : places) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(Mismatches(s, g.x + w.x, g.y + w.y, 50, 60, 40, 30, 0), 0);
        // Nothing beyond the part was drawn.
        EXPECT_EQ(s.At(g.x + w.x + 40, g.y + w.y + 30), 0u);
        EXPECT_EQ(s.At(g.x + w.x - 1, g.y + w.y), 0u);
    }
}

class DisplayBGPicRun : public ScreenRun {
protected:
    // A picture of the display's size at 10, 50 first, then DisplayBGPic(2 [, {x = x}]) of a picture
    // of the size given; the applet printed "0" for each step.
    void SwitchTo(int width, int height, int x)
    {
        ASSERT_TRUE(writePattern(dir / "pic.png", width, height));
        ASSERT_TRUE(writePattern(dir / "start.png", 640, 480));
        std::string listing = "  .line 1\n" + loadPicture(2, "pic.png") + loadPicture(5, "start.png");
        listing += codeCall("displaybgpic",
                            "  loadconst r1, 5\n  newtable r2\n  loadconst r3, 10\n  setindex r2, \"x\", r3\n"
                            "  loadconst r3, 50\n  setindex r2, \"y\", r3\n",
                            2);
        std::string args = "  loadconst r1, 2\n";
        int count = 1;
        if (x >= 0) {
            args += "  newtable r2\n  loadconst r3, " + std::to_string(x) + "\n  setindex r2, \"x\", r3\n";
            count = 2;
        }
        listing += codeCall("displaybgpic", args, count) + kReadyAndWait;
        Launch(listing);
        ASSERT_EQ(WaitReady(), "0\n0\n0\n0\nready\n");
    }
};

TEST_F(DisplayBGPicRun, TheWindowShowsThePictureWhereAndAsLargeAsItShould)
{
    // The window of 640 x 480 stands at 10, 50 of the 1280 x 1024 screen before the switch.
    struct Case {
        const char *what;
        int width, height, x;     // x -1: not given
        int expectX, expectY;
    } cases[] = {
        {"x given, the height kept: y stays", 640, 480, 100, 100, 50},
        {"x given, the height changes: centred vertically", 640, 200, 100, 100, 412},
        {"nothing given, the width changes: centred horizontally only", 320, 480, -1, 480, 50},
        {"nothing given, both change: centred", 320, 200, -1, 480, 412},
        {"nothing given, nothing changes: the window stays", 640, 480, -1, 10, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StartServer(24, 1280, 1024));
        SwitchTo(c.width, c.height, c.x);
        Geometry g;
        Screen s;
        Look(c.width, c.height, [&](const Screen &sc, const Geometry &gg) {
            return gg.x == c.expectX && gg.y == c.expectY && Mismatches(sc, gg.x, gg.y, 0, 0, c.width, c.height, 0) == 0;
        }, &g, &s);
        EXPECT_EQ(g.x, c.expectX);
        EXPECT_EQ(g.y, c.expectY);
        ASSERT_EQ(g.width, c.width);
        ASSERT_EQ(g.height, c.height);
        ASSERT_GT(s.width, 0);
        EXPECT_EQ(Mismatches(s, g.x, g.y, 0, 0, c.width, c.height, 0), 0) << "the picture's pixels exactly";
        StopPlayer();
        server.Stop();
    }
}

TEST_F(DisplayBGPicRun, ASixteenBitScreenShowsThePictureWithinItsPrecision)
{
    ASSERT_TRUE(StartServer(16, 800, 600));
    SwitchTo(320, 240, -1);
    Geometry g;
    Screen s;
    Look(320, 240, [&](const Screen &sc, const Geometry &gg) {
        return Mismatches(sc, gg.x, gg.y, 0, 0, 320, 240, 8) == 0;
    }, &g, &s);
    EXPECT_EQ(g.x, 240);
    EXPECT_EQ(g.y, 180);
    ASSERT_EQ(g.width, 320);
    ASSERT_GT(s.width, 0);
    // Five bits of red and blue, six of green.
    EXPECT_EQ(Mismatches(s, g.x, g.y, 0, 0, 320, 240, 8), 0);
    EXPECT_GT(Mismatches(s, g.x, g.y, 1, 0, 320, 240, 8), 1000) << "the comparison tells pictures apart";
}

TEST_F(DisplayBGPicRun, RefusalsLeaveTheDisplayAndFreedPicturesStayShown)
{
    ASSERT_TRUE(StartServer(24, 1280, 1024));
    ASSERT_TRUE(writePattern(dir / "pic.png", 200, 100));
    auto one = [](const char *command, int id) {
        return codeCall(command, "  loadconst r1, " + std::to_string(id) + "\n", 1);
    };
    std::string listing = "  .line 1\n" + loadPicture(3, "pic.png") + loadPicture(4, "pic.png");
    listing += one("displaybgpic", 9);  // no such picture
    // Another display shows picture 3.
    listing += codeCall("createdisplay",
                        "  loadconst r1, 2\n  newtable r2\n  loadconst r3, 3\n  setindex r2, \"bgpic\", r3\n"
                        "  loadconst r3, 1\n  setindex r2, \"hidden\", r3\n",
                        2);
    listing += one("displaybgpic", 3);
    listing += one("displaybgpic", 4);
    listing += one("displaybgpic", 4);  // the picture shown already
    listing += codeCall("scalebgpic", "  loadconst r1, 4\n  loadconst r2, 10\n  loadconst r3, 10\n", 3);
    // Freed while shown: the display keeps it, the id is free at once.
    listing += one("freebgpic", 4);
    listing += codeCall("createbgpic", "  loadconst r1, 4\n  loadconst r2, 30\n  loadconst r3, 20\n", 3);
    listing += codeCall("getattribute", "  loadconst r1, 1\n  loadconst r2, 4\n  loadconst r3, 0\n", 3);
    listing += kReadyAndWait;
    Launch(listing);
    EXPECT_EQ(WaitReady(), "0\n0\n1177\n0\n1345\n0\n0\n1366\n0\n0\n0\nready\n");
    Geometry g;
    Screen s;
    Look(200, 100, [&](const Screen &sc, const Geometry &gg) {
        return Mismatches(sc, gg.x, gg.y, 0, 0, 200, 100, 0) == 0;
    }, &g, &s);
    ASSERT_EQ(g.width, 200);
    ASSERT_EQ(g.height, 100);
    ASSERT_GT(s.width, 0);
    EXPECT_EQ(Mismatches(s, g.x, g.y, 0, 0, 200, 100, 0), 0) << "the freed picture is still shown";
}

TEST_F(DisplayBGPicRun, GivenCoordinatesFollowTheSystemScale)
{
    ASSERT_TRUE(StartServer(24, 1280, 1024));
    ASSERT_TRUE(writePattern(dir / "pic.png", 160, 100));
    std::string listing = "  .line 1\n" + loadPicture(5, "pic.png");
    listing += codeCall("createdisplay",
                        "  loadconst r1, 2\n  newtable r2\n  loadconst r3, 320\n  setindex r2, \"width\", r3\n"
                        "  loadconst r3, 200\n  setindex r2, \"height\", r3\n  loadconst r3, 2\n"
                        "  setindex r2, \"scalefactor\", r3\n  loadconst r3, \"Scaled\"\n  setindex r2, \"title\", r3\n",
                        2);
    listing += codeCall("opendisplay", "  loadconst r1, 2\n", 1);
    listing += codeCall("selectdisplay", "  loadconst r1, 2\n", 1);
    listing += codeCall("displaybgpic",
                        "  loadconst r1, 5\n  newtable r2\n  loadconst r3, 30\n  setindex r2, \"x\", r3\n"
                        "  loadconst r3, 20\n  setindex r2, \"y\", r3\n",
                        2);
    listing += kReadyAndWait;
    Launch(listing);
    ASSERT_EQ(WaitReady(), "0\n0\n0\n0\n0\nready\n");
    Geometry g;
    Screen s;
    Look(320, 200, [&](const Screen &, const Geometry &gg) { return gg.x == 60 && gg.y == 40; }, &g, &s, "Scaled");
    EXPECT_EQ(g.x, 60);
    EXPECT_EQ(g.y, 40);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);
}

TEST_F(DisplayBGPicRun, DrawingIntoAScaledPictureReachesTheSizeItIsShownAt)
{
    ASSERT_TRUE(StartServer(24, 1280, 1024));
    auto call = [](const char *command, std::initializer_list<const char *> args) {
        std::string lines;
        int i = 1;
        for (const char *a : args)
            lines += "  loadconst r" + std::to_string(i++) + ", " + a + "\n";
        return codeCall(command, lines, int(args.size()));
    };
    std::string listing = "  .line 1\n";
    listing += call("createbgpic", {"2", "100", "80", "0xFF0000"});
    listing += call("scalebgpic", {"2", "50", "40"});
    // The drawing goes into the picture as it was made: its left half turns green.
    listing += call("selectbgpic", {"2", "0"});
    listing += call("createbrush", {"1", "50", "80", "0x00FF00"});
    listing += call("displaybrush", {"1", "0", "0"});
    listing += call("endselect", {});
    listing += call("displaybgpic", {"2"});
    listing += kReadyAndWait;
    Launch(listing);
    ASSERT_EQ(WaitReady(), "0\n0\n0\n0\n0\n0\n0\nready\n");
    auto wrong = [](const Screen &sc, const Geometry &gg) {
        int n = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 50; x++)
                n += sc.At(gg.x + x, gg.y + y) != (x < 25 ? 0x00FF00u : 0xFF0000u);
        return n;
    };
    Geometry g;
    Screen s;
    Look(50, 40, [&](const Screen &sc, const Geometry &gg) { return wrong(sc, gg) == 0; }, &g, &s);
    ASSERT_EQ(g.width, 50);
    ASSERT_EQ(g.height, 40);
    ASSERT_GT(s.width, 0);
    EXPECT_EQ(wrong(s, g), 0);
}

}  // namespace
