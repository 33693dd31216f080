// Clearing every layer through the whole player on an X server of the test's own: three brush
// layers drawn on a picture, the window read back (xwd, netpbm) against what PIL composes; then
// RemoveLayers shows the bare picture, and FreeLayers keeps the layers' look, also through a full
// redraw; DumpLayers prints the list to standard output.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/layers_run.h"

namespace {

using e2e::LayersRun;
using e2e::Picture;

// Later pastes cover earlier ones, so the tuple order has to match the order in which the script
// displays the brushes. Picture one spans x 20 to 79 and y 30 to 69, and two starts at (60, 50),
// so the 20 x 20 corner they share shows two.
const char *kCompose = R"(
import sys
from PIL import Image
d = sys.argv[1]
bare = Image.open(d + '/bg.png').convert('RGB')
bare.save(d + '/bare.ppm')
im = bare.copy()
for name, x, y in (('one', 20, 30), ('two', 60, 50), ('three', 90, 80)):
    im.paste(Image.open(d + '/' + name + '.png').convert('RGB'), (x, y))
im.save(d + '/layers.ppm')
)";

// Lists one call that is expected to answer 0, then prints the mark. The mark follows the call in
// the script, so once it appears in the output the call has returned.
std::string CaseLines(const char *command, const std::vector<std::string> &args, const std::string &mark)
{
    // Receives the expected output text, which is dropped here because the test matches the output
    // with a regex and the marks instead.
    std::string unused;
    return e2e::tableCasesListing({{command, args, 0, "0"}}, &unused) +
           "  getglobal r10, \"debugprint\"\n  loadconst r11, \"" + mark + "\"\n  call r10, args=1, results=0\n";
}

// Holds the script until a left click, so the window stands still while the test reads it back.
const char *kWaitClick = "  getglobal r0, \"waitleftmouse\"\n  call r0, args=0, results=0\n";

TEST_F(LayersRun, RemoveLayersShowsTheBarePictureAndFreeLayersKeepsTheLook)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
    // The sizes of these three pictures come back as Width and Height in the dump expected below.
    ASSERT_TRUE(Make("-size 60x40 xc:'#c03020' -fill '#20c040' -draw 'circle 30,20 30,6' -depth 8 one.png"));
    ASSERT_TRUE(Make("-size 50x50 gradient:'#3060f0'-'#f0f0f0' -depth 8 two.png"));
    ASSERT_TRUE(Make("-size 40x30 xc:'#30c0f0' -fill '#f03090' -draw 'rectangle 8,6 30,22' -depth 8 three.png"));
    mvtest::writeFile(dir / "compose.py", kCompose);
    int status = -1;
    mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "compose.py") + " " + e2e::quote(dir.path) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const Picture bare = e2e::ReadNetpbm(dir / "bare.ppm"), withLayers = e2e::ReadNetpbm(dir / "layers.ppm");
    ASSERT_EQ(bare.bytes.size(), size_t(320 * 240 * 3));

    // Kept apart from the listing because it runs twice: once for the dump and again after
    // RemoveLayers has emptied the window. Brush 2 gets no name, so the dump must show an empty
    // one.
    std::string draw;
    draw += CaseLines("displaybrush", {"1", "20", "30", "{name=\"one\"}"}, "-");
    draw += CaseLines("displaybrush", {"2", "60", "50"}, "-");
    draw += CaseLines("displaybrush", {"3", "90", "80", "{name=\"three\"}"}, "-");
    std::string listing = "  .line 1\n";
    for (const auto &[command, args] : std::vector<std::pair<const char *, std::vector<std::string>>>{
             {"loadbgpic", {"1", "\"bg.png\""}},
             {"displaybgpic", {"1"}},
             {"enablelayers", {}},
             {"loadbrush", {"1", "\"one.png\""}},
             {"loadbrush", {"2", "\"two.png\""}},
             {"loadbrush", {"3", "\"three.png\""}}})
        listing += CaseLines(command, args, "-");
    // Six setup calls and three draws precede this one, each printing 0 and a dash, which makes
    // the nine pairs at the start of the regex.
    listing += draw + CaseLines("dumplayers", {"2"}, "drawn");
    listing += kWaitClick + CaseLines("removelayers", {}, "removed");
    listing += kWaitClick + draw + CaseLines("freelayers", {}, "freed");
    listing += kWaitClick + CaseLines("refreshdisplay", {}, "full");
    listing += kWaitClick;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    ASSERT_TRUE(player->WaitFor("drawn")) << player->Output();
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());
    // The background picture's pointer differs between runs, so both a hex address and (nil) are
    // accepted.
    const std::string p = R"((0x[0-9a-f]+|\(nil\)))";
    const std::regex dump("(0\n-\n){9}LAYER SYSTEM INFO - BGPIC: 1 \\(" + p + "\\)\nsizeof\\(mvLayer\\): [0-9]+\n"
                          "Layers: 3\n"
                          "\\(1\\) BRUSH #1 \\(\\(nil\\) / \"one\"\\) - X: 20 \\(20\\) - Y: 30 \\(30\\) - "
                          "Width: 60 \\(60\\) - Height: 40 \\(40\\) - Visible: 1\n"
                          "\\(2\\) BRUSH #2 \\(\\(nil\\) / \"\"\\) - X: 60 \\(60\\) - Y: 50 \\(50\\) - "
                          "Width: 50 \\(50\\) - Height: 50 \\(50\\) - Visible: 1\n"
                          "\\(3\\) BRUSH #3 \\(\\(nil\\) / \"three\"\\) - X: 90 \\(90\\) - Y: 80 \\(80\\) - "
                          "Width: 40 \\(40\\) - Height: 30 \\(30\\) - Visible: 1\n"
                          "0\ndrawn\n");
    // The match covers the whole output, which is stable here because the script is waiting for
    // the first click.
    EXPECT_TRUE(std::regex_match(player->Output(), dump)) << player->Output();
    EXPECT_EQ(Shoot(window).bytes, withLayers.bytes) << "as drawn";

    // Clicks to release the current wait, then waits for the mark of the next step. The output
    // size is taken before the click, since a mark printed before the measurement would be missed.
    // The point (300, 230) lies on the bare picture, as the layers end before x 130 and y 110.
    auto step = [&](const std::string &mark) {
        const size_t at = player->Output().size();
        server.Run("xdotool mousemove --window " + window + " 300 230 mousedown 1 sleep 0.3 mouseup 1 2>/dev/null");
        EXPECT_TRUE(player->WaitForAfter(at, mark)) << player->Output();
    };
    // The steps must follow the order of the waits in the listing, because each click releases
    // just the next one.
    step("removed");
    EXPECT_EQ(Shoot(window).bytes, bare.bytes) << "RemoveLayers";
    step("freed");
    EXPECT_EQ(Shoot(window).bytes, withLayers.bytes) << "FreeLayers";
    step("full");
    EXPECT_EQ(Shoot(window).bytes, withLayers.bytes) << "a full redraw after FreeLayers";
    // Releases the last wait; no mark follows it, so step() would wait in vain.
    server.Run("xdotool mousemove --window " + window + " 300 230 click 1 2>/dev/null");
}

}  // namespace
