// Drawn objects as layers through the whole player on an X server of the test's own: a picture
// and an opaque, a masked (GIF with a transparent colour) and an alpha brush that ImageMagick
// made, drawn overlapping after EnableLayers(); the window read back (xwd, netpbm) against the
// composite that PIL computes, once as drawn and once after the window was unmapped and mapped.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "e2e/layers_run.h"

namespace {

using e2e::Call;
using e2e::kReadyLoop;
using e2e::LayersRun;
using e2e::Picture;
using e2e::ReadNetpbm;

// The expected window: PIL pastes the opaque brush, pastes the GIF through its transparency and
// alpha-composites the alpha brush over the picture; written as a PPM, with a PGM telling per
// pixel whether the alpha brush covers it (255) or not (0).
const char *kCompose = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/bg.png').convert('RGB')
im.paste(Image.open(d + '/opaque.png').convert('RGB'), (20, 30))
gif = Image.open(d + '/masked.gif').convert('RGBA')
im.paste(gif, (60, 50), gif)
al = Image.open(d + '/alpha.png').convert('RGBA')
out = im.convert('RGBA')
out.alpha_composite(al, (90, 80))
out.convert('RGB').save(d + '/want.ppm')
cover = Image.new('L', im.size, 0)
cover.paste(255, (90, 80, 90 + al.size[0], 80 + al.size[1]))
cover.save(d + '/cover.pgm')
)";

// DisplayBrush(id, x, y).
std::string Display(int id, int x, int y)
{
    return Call("displaybrush",
                "  loadconst r1, " + std::to_string(id) + "\n  loadconst r2, " + std::to_string(x) +
                    "\n  loadconst r3, " + std::to_string(y) + "\n",
                3);
}

// LoadBrush(id, file [, {option = 1}]) and DisplayBrush(id, x, y).
std::string Brush(int id, const char *file, int x, int y, const char *option = nullptr)
{
    std::string load = "  loadconst r1, " + std::to_string(id) + "\n  loadconst r2, \"" + file + "\"\n";
    if (option)
        load += std::string("  newtable r3, 0, 0\n  loadconst r4, 1\n  setindex r3, \"") + option + "\", r4\n";
    return Call("loadbrush", load, option ? 3 : 2) + Display(id, x, y);
}

TEST_F(LayersRun, OverlappingBrushesBecomeLayersThatTheWindowShowsAsPILComposesThem)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
    ASSERT_TRUE(Make("-size 60x40 xc:'#c03020' -fill '#20c040' -draw 'circle 30,20 30,6' opaque.png"));
    ASSERT_TRUE(Make("-size 50x50 xc:'#ff00ff' -fill '#3060f0' -draw 'circle 25,25 25,4' "
                     "-transparent '#ff00ff' masked.gif"));
    ASSERT_TRUE(Make("-size 64x48 gradient:'#ffff00ff'-'#00ffff30' -depth 8 -define png:color-type=6 alpha.png"));
    int status = -1;
    mvtest::writeFile(dir / "compose.py", kCompose);
    mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "compose.py") + " " + e2e::quote(dir.path) + " 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const Picture want = ReadNetpbm(dir / "want.ppm"), cover = ReadNetpbm(dir / "cover.pgm");
    ASSERT_EQ(want.width, 320);
    ASSERT_EQ(cover.width, 320);

    std::string listing = "  .line 1\n" +
                          Call("loadbgpic", "  loadconst r1, 1\n  loadconst r2, \"bg.png\"\n", 2) +
                          Call("displaybgpic", "  loadconst r1, 1\n", 1) + Call("enablelayers", "", 0) +
                          Brush(1, "opaque.png", 20, 30) + Brush(2, "masked.gif", 60, 50, "loadtransparency") +
                          Brush(3, "alpha.png", 90, 80, "loadalpha");
    listing += kReadyLoop;
    const std::string applet =
        e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
    // Every call answered 0.
    EXPECT_EQ(player->Output(), "0\n0\n0\n0\n0\n0\n0\n0\n0\nready\n");
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());

    auto compare = [&](const Picture &got) {
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        int exactBad = 0, blendBad = 0;
        for (size_t i = 0; i < got.bytes.size(); i++) {
            const int d = int(got.bytes[i]) - int(want.bytes[i]);
            if (cover.bytes[i / 3] == 0)
                exactBad += d != 0;
            else
                blendBad += d > 2 || d < -2;
        }
        EXPECT_EQ(exactBad, 0) << "opaque and masked pixels are exact";
        // The engine's blend weighs by alpha / 256 and rounds down where PIL divides by 255 and
        // rounds: near full coverage the two part by up to 2.
        EXPECT_EQ(blendBad, 0) << "blended pixels within 2 per channel";
    };
    const Picture drawn = Shoot(window);
    compare(drawn);

    // Unmapped and mapped again: the window is drawn anew from what the player composed (the
    // server clears it first, so wait for the player's repaint).
    server.Run("xdotool windowunmap --sync " + window);
    server.Run("xdotool windowmap --sync " + window);
    Picture again;
    for (int i = 0; i < 20 && again.bytes != drawn.bytes; i++)
        again = Shoot(window);
    EXPECT_EQ(again.bytes, drawn.bytes);
}

// The expected window of the kept-brush runs: the picture with pictures pasted (file:x:y) and
// green boxes filled (green:x:y:w:h).
const char *kPaste = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/bg.png').convert('RGB')
for item in sys.argv[2:]:
    p = item.split(':')
    if p[0] == 'green':
        x, y, w, h = map(int, p[1:])
        im.paste((0, 255, 0), (x, y, x + w, y + h))
    else:
        im.paste(Image.open(d + '/' + p[0]).convert('RGB'), (int(p[1]), int(p[2])))
im.save(d + '/want.ppm')
)";

std::string Plain(const char *command, const std::string &args, int count)
{
    return std::string("  getglobal r0, \"") + command + "\"\n" + args + "  call r0, args=" + std::to_string(count) +
           ", results=0\n";
}

class KeptBrushRun : public LayersRun {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start(24, 1280, 1024));
        ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
        ASSERT_TRUE(Make("-size 60x40 xc:'#c03020' -fill '#2040c0' -draw 'circle 30,20 30,6' a.png"));
        ASSERT_TRUE(Make("-size 50x30 gradient:'#f0f0f0'-'#101010' -depth 8 b.png"));
    }

    static std::string Start()
    {
        return "  .line 1\n" + Call("loadbgpic", "  loadconst r1, 1\n  loadconst r2, \"bg.png\"\n", 2) +
               Call("displaybgpic", "  loadconst r1, 1\n", 1) + Call("enablelayers", "", 0);
    }

    void Run(const std::string &listing, const std::string &output)
    {
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
        EXPECT_EQ(player->Output(), output);
    }

    Picture Want(const std::string &pastes)
    {
        int status = -1;
        mvtest::writeFile(dir / "paste.py", kPaste);
        mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "paste.py") + " " + e2e::quote(dir.path) + " " + pastes +
                        " 2>&1",
                    &status);
        EXPECT_EQ(status, 0);
        return ReadNetpbm(dir / "want.ppm");
    }

    // The window as drawn, and again after it was unmapped and mapped, which draws it anew from
    // the layers.
    void ExpectWindow(const Picture &want)
    {
        const std::string window = player->Window("Marivelle");
        ASSERT_FALSE(window.empty());
        const Picture drawn = Shoot(window);
        ASSERT_EQ(drawn.width, want.width);
        EXPECT_TRUE(drawn.bytes == want.bytes) << "as drawn";
        server.Run("xdotool windowunmap --sync " + window);
        server.Run("xdotool windowmap --sync " + window);
        Picture again;
        for (int i = 0; i < 20 && again.bytes != want.bytes; i++)
            again = Shoot(window);
        EXPECT_TRUE(again.bytes == want.bytes) << "after a full redraw";
    }
};

TEST_F(KeptBrushRun, AFreedBrushStaysOnItsLayerAndItsNumberTakesANewPicture)
{
    const std::string listing = Start() + Brush(1, "a.png", 20, 30) +
                                Call("freebrush", "  loadconst r1, 1\n", 1) + Display(1, 120, 30) +
                                Brush(1, "b.png", 120, 100) + kReadyLoop;
    Run(listing, "0\n0\n0\n0\n0\n0\n1174\n0\n0\nready\n");
    ExpectWindow(Want("a.png:20:30 b.png:120:100"));
}

TEST_F(KeptBrushRun, DisplayingAFreedBrushFailsWithItsMessage)
{
    const std::string listing = Start() + Brush(1, "a.png", 20, 30) + Plain("freebrush", "  loadconst r1, 1\n", 1) +
                                Plain("displaybrush", "  loadconst r1, 1\n  loadconst r2, 0\n  loadconst r3, 0\n", 3);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    EXPECT_TRUE(player->WaitFor("Could not find brush 1!")) << player->Output();
}

TEST_F(KeptBrushRun, LayersThatShowABrushKeepItsOldPictureWhenTheScriptDrawsIntoIt)
{
    const std::string listing = Start() + Brush(1, "a.png", 20, 30) + Display(1, 20, 120) +
                                Plain("selectbrush", "  loadconst r1, 1\n", 1) +
                                Plain("cls", "  loadconst r1, 65280\n", 1) + Plain("endselect", "", 0) +
                                Display(1, 200, 60) + kReadyLoop;
    Run(listing, "0\n0\n0\n0\n0\n0\n0\nready\n");
    ExpectWindow(Want("a.png:20:30 a.png:20:120 green:200:60:60:40"));
}

}  // namespace
