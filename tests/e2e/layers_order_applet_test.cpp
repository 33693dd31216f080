// Changing the order and the visibility of layers through the whole player on an X server of the
// test's own: five layers that ImageMagick's pictures make (opaque, masked, alpha, one with a
// shadow and a border, one at transparency 100); after each command the window read back (xwd,
// netpbm) against the composite PIL computes for the new order and places, and against the window
// after RefreshDisplay() drew it all anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/layers_run.h"

namespace {

using e2e::LayersRun;
using e2e::Picture;

// The layers back to front from a file of lines "name x y hidden"; written: the composite as a PPM
// and a PGM that tells per pixel how to compare: 0 exactly, 128 within rounding (blended), 255
// not at all (under the shadow and the border, which the engine's own blur draws).
const char *kCompose = R"(
import sys
from PIL import Image
d, state = sys.argv[1], sys.argv[2]
im = Image.open(d + '/bg.png').convert('RGBA')
cover = Image.new('L', im.size, 0)
# A blend over the shadow or the border shows what PIL does not draw either.
def blended(cover, box):
    cover.paste(cover.crop(box).point(lambda v: 255 if v == 255 else 128), box[:2])
for line in open(state):
    name, x, y, hidden = line.split()
    x, y = int(x), int(y)
    if hidden == '1':
        continue
    if name == 'opaque' or name == 'decor':
        src = Image.open(d + '/' + name + '.png').convert('RGBA')
        im.paste(src, (x, y))
        cover.paste(0, (x, y, x + src.size[0], y + src.size[1]))
        if name == 'decor':
            cover.paste(255, (x - 12, y - 12, x + src.size[0] + 12, y + src.size[1] + 12))
    elif name == 'masked':
        src = Image.open(d + '/masked.gif').convert('RGBA')
        im.paste(src, (x, y), src)
        cover.paste(0, (x, y, x + src.size[0], y + src.size[1]), src)
    elif name == 'alpha':
        src = Image.open(d + '/alpha.png').convert('RGBA')
        im.alpha_composite(src, (x, y))
        blended(cover, (x, y, x + src.size[0], y + src.size[1]))
    elif name == 'faint':
        src = Image.open(d + '/faint.png').convert('RGBA')
        im.paste(src, (x, y), Image.new('L', src.size, 155))
        blended(cover, (x, y, x + src.size[0], y + src.size[1]))
im.convert('RGB').save(d + '/want.ppm')
cover.save(d + '/cover.pgm')
)";

struct Layer {
    std::string name;
    int x, y, width, height;
    bool hidden;
};

class LayerOrderRun : public LayersRun {
protected:
    std::vector<Layer> layers;  // back to front, as the test expects them

    // The composite PIL makes of the layers as they stand: the picture and the comparison mask.
    std::pair<Picture, Picture> Want()
    {
        std::string state;
        for (const Layer &l : layers)
            state += l.name + " " + std::to_string(l.x) + " " + std::to_string(l.y) + " " + (l.hidden ? "1" : "0") +
                     "\n";
        mvtest::writeFile(dir / "state.txt", state);
        int status = -1;
        mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "compose.py") + " " + e2e::quote(dir.path) + " " +
                        e2e::quote(dir / "state.txt") + " 2>&1",
                    &status);
        EXPECT_EQ(status, 0);
        return {e2e::ReadNetpbm(dir / "want.ppm"), e2e::ReadNetpbm(dir / "cover.pgm")};
    }

    Layer &Find(const std::string &name)
    {
        for (Layer &l : layers)
            if (l.name == name)
                return l;
        ADD_FAILURE() << name;
        return layers.front();
    }

    // The names back to front with the order given, e.g. "faint masked alpha decor opaque".
    void Reorder(const std::string &order)
    {
        std::vector<Layer> out;
        size_t p = 0;
        while (p < order.size()) {
            size_t q = order.find(' ', p);
            if (q == std::string::npos)
                q = order.size();
            out.push_back(Find(order.substr(p, q - p)));
            p = q + 1;
        }
        layers = out;
    }
};

// One call whose code the applet prints, then a line of its own.
std::string CaseLines(const char *command, const std::vector<std::string> &args, const std::string &mark)
{
    std::string unused;
    return e2e::tableCasesListing({{command, args, 0, "0"}}, &unused) +
           "  getglobal r10, \"debugprint\"\n  loadconst r11, \"" + mark + "\"\n  call r10, args=1, results=0\n";
}

const char *kWaitClick = "  getglobal r0, \"waitleftmouse\"\n  call r0, args=0, results=0\n";

TEST_F(LayerOrderRun, AfterEachCommandTheWindowIsWhatPILComposesAndWhatAFullRedrawShows)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
    ASSERT_TRUE(Make("-size 60x40 xc:'#c03020' -fill '#20c040' -draw 'circle 30,20 30,6' opaque.png"));
    ASSERT_TRUE(Make("-size 50x50 xc:'#ff00ff' -fill '#3060f0' -draw 'circle 25,25 25,4' "
                     "-transparent '#ff00ff' masked.gif"));
    ASSERT_TRUE(Make("-size 64x48 gradient:'#ffff00ff'-'#00ffff30' -depth 8 -define png:color-type=6 alpha.png"));
    ASSERT_TRUE(Make("-size 40x30 xc:'#30c0f0' -fill '#f03090' -draw 'rectangle 8,6 30,22' -depth 8 decor.png"));
    ASSERT_TRUE(Make("-size 70x30 gradient:'#ff8000'-'#8000ff' -depth 8 faint.png"));
    mvtest::writeFile(dir / "compose.py", kCompose);
    layers = {{"opaque", 20, 30, 60, 40, false},
              {"masked", 60, 50, 50, 50, false},
              {"alpha", 90, 80, 64, 48, false},
              {"decor", 100, 60, 40, 30, false},
              {"faint", 50, 60, 70, 30, false}};

    const struct Step {
        const char *command;
        std::vector<std::string> args;
        const char *order;  // back to front afterwards
    } steps[] = {
        {"swaplayers", {"\"opaque\"", "\"faint\""}, "faint masked alpha decor opaque"},
        {"layertofront", {"\"masked\""}, "faint opaque alpha decor masked"},
        {"layertofront", {"\"faint\"", "0"}, "opaque alpha decor masked faint"},
        {"layertoback", {"\"masked\""}, "masked alpha decor opaque faint"},
        {"layertoback", {"\"decor\"", "0"}, "decor masked alpha opaque faint"},
        {"setlayerzpos", {"\"decor\"", "0"}, "masked alpha opaque faint decor"},
        {"hidelayer", {"\"alpha\""}, nullptr},
        {"showlayer", {"\"alpha\"", "-100000", "-100000"}, nullptr},
        {"translatelayer", {"\"decor\"", "-40", "25"}, nullptr},
        {"translatelayer", {"\"faint\"", "30.9", "-20.2"}, nullptr},
    };

    std::string listing = "  .line 1\n";
    const std::vector<std::pair<const char *, std::vector<std::string>>> setup = {
        {"loadbgpic", {"1", "\"bg.png\""}},
        {"displaybgpic", {"1"}},
        {"enablelayers", {}},
        {"loadbrush", {"1", "\"opaque.png\""}},
        {"loadbrush", {"2", "\"masked.gif\"", "{loadtransparency=1}"}},
        {"loadbrush", {"3", "\"alpha.png\"", "{loadalpha=1}"}},
        {"loadbrush", {"4", "\"decor.png\""}},
        {"loadbrush", {"5", "\"faint.png\""}},
        {"displaybrush", {"1", "20", "30", "{name=\"opaque\"}"}},
        {"displaybrush", {"2", "60", "50", "{name=\"masked\"}"}},
        {"displaybrush", {"3", "90", "80", "{name=\"alpha\"}"}},
        {"displaybrush", {"4", "100", "60",
                          "{name=\"decor\", shadow=1, shadowsize=4, shadowradius=3, border=1, bordersize=2, "
                          "bordercolor=65280}"}},
        {"displaybrush", {"5", "50", "60", "{name=\"faint\", transparency=100}"}},
    };
    for (const auto &[command, args] : setup)
        listing += CaseLines(command, args, "-");
    listing += "  getglobal r10, \"debugprint\"\n  loadconst r11, \"ready\"\n  call r10, args=1, results=0\n";
    for (size_t i = 0; i < std::size(steps); i++) {
        listing += kWaitClick + CaseLines(steps[i].command, steps[i].args, "step" + std::to_string(i));
        listing += kWaitClick + CaseLines("refreshdisplay", {}, "full" + std::to_string(i));
    }
    listing += kWaitClick;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
    std::string printed;
    for (size_t i = 0; i < setup.size(); i++)
        printed += "0\n-\n";
    EXPECT_EQ(player->Output(), printed + "ready\n");
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());

    auto compare = [&](const Picture &got, const char *what) {
        const auto [want, cover] = Want();
        ASSERT_EQ(got.bytes.size(), want.bytes.size()) << what;
        ASSERT_EQ(cover.bytes.size() * 3, want.bytes.size()) << what;
        int exactBad = 0, blendBad = 0;
        for (size_t i = 0; i < got.bytes.size(); i++) {
            const int d = int(got.bytes[i]) - int(want.bytes[i]);
            const uint8_t how = cover.bytes[i / 3];
            if (how == 0)
                exactBad += d != 0;
            else if (how == 128)
                blendBad += d > 2 || d < -2;
        }
        EXPECT_EQ(exactBad, 0) << what << ": opaque and masked pixels are exact";
        // The engine's blend weighs by alpha / 256 and rounds down where PIL divides by 255 and
        // rounds: the two part by up to 2.
        EXPECT_EQ(blendBad, 0) << what << ": blended pixels within 2 per channel";
    };
    compare(Shoot(window), "as drawn");

    auto click = [&] {
        server.Run("xdotool mousemove --window " + window + " 300 230 mousedown 1 sleep 0.3 mouseup 1 2>/dev/null");
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step &s = steps[i];
        SCOPED_TRACE(std::string(s.command) + " " + std::to_string(i));
        if (s.order)
            Reorder(s.order);
        else if (i == 6)
            Find("alpha").hidden = true;
        else if (i == 7) {
            Layer &a = Find("alpha");
            a.hidden = false;
            a.x = (320 - a.width) / 2;
            a.y = (240 - a.height) / 2;
        } else if (i == 8) {
            Find("decor").x -= 40;
            Find("decor").y += 25;
        } else {
            Find("faint").x += 30;
            Find("faint").y -= 20;
        }
        const size_t mark = player->Output().size();
        click();
        ASSERT_TRUE(player->WaitForAfter(mark, "step" + std::to_string(i))) << player->Output();
        EXPECT_EQ(player->Output().substr(mark), "0\nstep" + std::to_string(i) + "\n");
        const Picture after = Shoot(window);
        compare(after, "after the command");
        const size_t mark2 = player->Output().size();
        click();
        ASSERT_TRUE(player->WaitForAfter(mark2, "full" + std::to_string(i))) << player->Output();
        EXPECT_EQ(Shoot(window).bytes, after.bytes) << "a full redraw shows the same";
    }
    click();
}

}  // namespace
