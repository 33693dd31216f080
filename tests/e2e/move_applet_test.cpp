// Moves through the whole player on an X server of the test's own, with the vertical wait off:
// a masked brush and a sprite moved with layers off, the window read back (xwd, netpbm) against
// what PIL pastes at the end points; and the answers the applet prints.
#include <gtest/gtest.h>

#include <string>

#include "e2e/layers_run.h"

namespace {

using e2e::LayersRun;
using e2e::Picture;

// The picture with each item file:x:y pasted through its transparency.
const char *kPaste = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/bg.png').convert('RGB')
for item in sys.argv[2:]:
    f, x, y = item.split(':')
    p = Image.open(d + '/' + f).convert('RGBA')
    im.paste(p, (int(x), int(y)), p)
im.save(d + '/want.ppm')
)";

// A call whose code the applet prints; its arguments are constants of the listing.
std::string Call(const std::string &command, const std::vector<std::string> &args)
{
    std::string s = "  getglobal r0, \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); ++i)
        s += "  loadconst r" + std::to_string(i + 1) + ", " + args[i] + "\n";
    return s + "  callcode r0, args=" + std::to_string(args.size()) +
           ", results=1\n  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
}

const char *kReadyLoop = R"(
  getglobal r10, "debugprint"
  loadconst r11, "ready"
  call r10, args=1, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
)";

class MoveRun : public LayersRun {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start(24, 1280, 1024));
        ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
        ASSERT_TRUE(Make("-size 40x40 xc:'#ff00ff' -fill '#3060f0' -draw 'circle 20,20 20,4' "
                         "-transparent '#ff00ff' masked.gif"));
        ASSERT_TRUE(Make("-size 24x24 xc:'#c03020' -fill '#20c040' -draw 'circle 12,12 12,3' -depth 8 "
                         "-type TrueColor PNG24:sprite.png"));
        mvtest::writeFile(dir / "paste.py", kPaste);
    }

    // The picture shown with the vertical wait off, then the body; every call must answer as
    // output says.
    void Run(const std::string &body, const std::string &output)
    {
        const std::string listing = "  .line 1\n" + Call("loadbgpic", {"1", "\"bg.png\""}) +
                                    Call("displaybgpic", {"1"}) + "  getglobal r0, \"disablevwait\"\n" +
                                    "  call r0, args=0, results=0\n" + body + kReadyLoop;
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
        EXPECT_EQ(player->Output(), "0\n0\n" + output + "ready\n");
    }

    void ExpectWindow(const std::string &pastes)
    {
        int status = -1;
        mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "paste.py") + " " + e2e::quote(dir.path) + " " + pastes +
                        " 2>&1",
                    &status);
        ASSERT_EQ(status, 0);
        const Picture want = e2e::ReadNetpbm(dir / "want.ppm");
        ASSERT_EQ(want.width, 320);
        const Picture got = Shoot(player->Window("Marivelle"));
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        size_t bad = 0;
        for (size_t i = 0; i < got.bytes.size(); i++)
            bad += got.bytes[i] != want.bytes[i];
        EXPECT_EQ(bad, 0u) << "pastes " << pastes;
    }
};

// The masked brush loaded with its transparency.
std::string LoadMasked()
{
    return "  getglobal r0, \"loadbrush\"\n  loadconst r1, 2\n  loadconst r2, \"masked.gif\"\n"
           "  newtable r3, 0, 0\n  loadconst r9, 1\n  setindex r3, \"loadtransparency\", r9\n"
           "  callcode r0, args=3, results=1\n  getglobal r10, \"debugprint\"\n  move r11, r0\n"
           "  call r10, args=1, results=0\n";
}

TEST_F(MoveRun, AMovedMaskedBrushEndsAtTheEndPointWithNoTrails)
{
    // Diagonal and slow, then along a bounce that leaves the picture at the left: every place on
    // the way is erased. The first move's brush stays part of the picture the second one crosses.
    Run(LoadMasked() + Call("movebrush", {"2", "10", "10", "200", "150", "3"}) +
            Call("movebrush", {"2", "200", "100", "40", "180", "7", "1"}),
        "0\n0\n0\n");
    ExpectWindow("masked.gif:200:150 masked.gif:40:180");
}

TEST_F(MoveRun, AMovedSpriteEndsAtTheEndOnTopOfTheOthers)
{
    const std::string sprites = Call("loadbrush", {"3", "\"sprite.png\""}) +
                                Call("createsprite", {"1", "3", "3"}) + Call("createsprite", {"2", "3", "3"}) +
                                Call("displaysprite", {"2", "100", "100"});
    // Anim speed 1000 keeps the one frame for 20 seconds.
    Run(sprites + Call("movesprite", {"1", "0", "0", "110", "105", "4", "1000"}) +
            Call("movebrush", {"3", "0", "0", "0", "0"}),
        "0\n0\n0\n0\n0\n0\n");
    ExpectWindow("sprite.png:100:100 sprite.png:110:105");
}

TEST_F(MoveRun, ErrorsAsTheAppletReadsThem)
{
    // A missing brush and no speed; a move to its own start draws nothing.
    Run(LoadMasked() + Call("movebrush", {"9", "0", "0", "10", "10"}) +
            Call("movebrush", {"2", "0", "0", "10", "10", "0"}) + Call("movebrush", {"2", "5", "5", "5", "5"}),
        "0\n1174\n1055\n0\n");
    ExpectWindow("");
}

}  // namespace
