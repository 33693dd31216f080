// Anims shown by the whole player on an X server of the test's own: an applet plays a GIF of PIL's
// making over a picture, draws single frames, plays files from disk and steps an asynchronous
// playback; after each of these it stops in WaitLeftMouse, the test reads the window back (xwd,
// netpbm) and compares it with PIL's composition of the frame over the picture, then clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

constexpr int kPicW = 320, kPicH = 240;  // the picture
constexpr int kX = 30, kY = 20;          // where the playbacks put the anim

// The picture, five 48 x 32 frames (transparent pen 0, disposal 2; frame 2 opaque; each frame's
// shape overlaps the one before, so a remnant of an earlier frame shows), a still picture, and
// the windows PIL composes: name:frame:x:y writes name.rgb, the picture with that frame (from 1)
// pasted through its transparency; name:still:x:y pastes the still picture.
const char *kMake = R"(
import sys
from PIL import Image, ImageDraw
d = sys.argv[1]
bg = Image.new('RGB', (320, 240))
bg.putdata([((x * 7 + y) % 256, (y * 3) % 256, (x + y * 5) % 256) for y in range(240) for x in range(320)])
bg.save(d + '/bg.png')
w, h = 48, 32
pal = [0, 0, 0]
for k in range(1, 256):
    pal += [(k * 67) % 256, (k * 131) % 256 | 1, (k * 29 + 60) % 256]
frames = []
for i in range(5):
    im = Image.new('P', (w, h), 0)
    im.putpalette(pal)
    dr = ImageDraw.Draw(im)
    if i == 1:
        dr.rectangle([0, 0, w - 1, h - 1], fill=9)
        dr.rectangle([5, 4, 30, 20], fill=10)
    else:
        dr.rectangle([i * 5, i * 3, i * 5 + 20, i * 3 + 14], fill=1 + i)
        dr.ellipse([30 - i * 4, 2 + i, 46 - i * 4, 18 + i], fill=40 + i)
    # Corners of their own keep every frame whole, so that the writer crops none.
    dr.point((0, 0), fill=20 + i)
    dr.point((w - 1, h - 1), fill=30 + i)
    frames.append(im)
frames[0].save(d + '/five.gif', save_all=True, append_images=frames[1:], duration=[100, 200, 300, 400, 500],
               transparency=0, disposal=2, loop=0, optimize=False)
Image.new('RGB', (40, 24), (48, 96, 160)).save(d + '/still.png')
src = Image.open(d + '/five.gif')
for item in sys.argv[2:]:
    name, frame, x, y = item.split(':')
    out = bg.copy()
    if frame == 'still':
        out.paste(Image.open(d + '/still.png').convert('RGB'), (int(x), int(y)))
    else:
        src.seek(int(frame) - 1)
        f = src.convert('RGBA')
        out.paste(f, (int(x), int(y)), f)
    with open(d + '/' + name + '.rgb', 'wb') as o:
        o.write(out.tobytes())
)";

// Where the applet stops: it prints the name, then waits for a click.
std::string Stop(const std::string &name)
{
    return "  getglobal r10, \"debugprint\"\n  loadconst r11, \"" + name +
           "\"\n  call r10, args=1, results=0\n  getglobal r0, \"waitleftmouse\"\n  call r0, args=0, results=0\n";
}

class AnimPlayRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    std::unique_ptr<e2e::BackgroundRun> player;
    std::string listing, expected, window;
    int pictures = 0;

    void TearDown() override { player.reset(); }

    // The calls into the listing, each printing its code (and results): the lines they print.
    std::string Calls(const std::vector<e2e::TableCase> &cases)
    {
        std::string printed;
        listing += e2e::tableCasesListing(cases, &printed);
        return printed;
    }

    void Make(const std::vector<std::string> &wants)
    {
        std::string args;
        for (const std::string &w : wants)
            args += " " + w;
        mvtest::writeFile(dir / "make.py", kMake);
        int status = -1;
        const std::string out =
            mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "make.py") + " " + e2e::quote(dir.path) + args + " 2>&1",
                        &status);
        ASSERT_EQ(status, 0) << out;
    }

    void Start()
    {
        listing += "  getglobal r10, \"debugprint\"\n  loadconst r11, \"end\"\n  call r10, args=1, results=0\n";
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
    }

    // A new picture loaded and shown, then the calls: what was drawn on the display before stays
    // with the picture it was drawn on.
    std::vector<e2e::TableCase> Fresh(const std::vector<e2e::TableCase> &then = {})
    {
        const std::string id = std::to_string(10 + pictures++);
        std::vector<e2e::TableCase> cases = {{"loadbgpic", {id, "\"bg.png\""}, 0, "0"},
                                             {"displaybgpic", {id}, 0, "0"}};
        cases.insert(cases.end(), then.begin(), then.end());
        return cases;
    }

    // Waits for the stop, checks what was printed before it and that the window shows name.rgb.
    void ExpectStop(const std::string &name, const std::string &printedBefore)
    {
        expected += printedBefore + name + "\n";
        ASSERT_TRUE(player->WaitFor(expected, 30000)) << "at " << name << ":\n" << player->Output();
        if (window.empty())
            window = player->Window("Marivelle");
        ASSERT_FALSE(window.empty());
        const std::string want = mvtest::readFile(dir / (name + ".rgb"));
        ASSERT_EQ(want.size(), size_t(kPicW * kPicH * 3));
        // The server may not have drawn the last request yet: read until it matches or a few
        // seconds have passed.
        int bad = -1;
        std::string first;
        for (int i = 0; i < 30 && bad != 0; i++) {
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const e2e::Capture c = e2e::CaptureWindow(server, dir, window);
            if (c.width < kPicW || c.height < kPicH)
                continue;
            bad = 0;
            for (int y = 0; y < kPicH; y++)
                for (int x = 0; x < kPicW; x++) {
                    const uint8_t *g = &c.rgb[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
                    const auto *w = reinterpret_cast<const uint8_t *>(&want[(size_t(y) * kPicW + size_t(x)) * 3]);
                    if (g[0] != w[0] || g[1] != w[1] || g[2] != w[2]) {
                        if (bad++ == 0)
                            first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(g[0]) + " " +
                                    std::to_string(g[1]) + " " + std::to_string(g[2]) + " != " +
                                    std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]);
                    }
                }
        }
        EXPECT_EQ(bad, 0) << name << ": first difference at " << first;
        // WaitLeftMouse looks at the button's state: a press held a while is seen, a quick click
        // may not be.
        server.Run("xdotool mousemove --window " + window + " 2 2 mousedown 1 sleep 0.3 mouseup 1");
    }
};

TEST_F(AnimPlayRun, EachStepShowsThePictureThroughTheFrameAsPILComposesIt)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    // After k steps of a playback the window shows frame k over the picture: the anims of the
    // first k frames are played to their end, each over a freshly shown picture.
    std::vector<std::string> wants;
    for (int k = 1; k <= 5; k++)
        wants.push_back("step" + std::to_string(k) + ":" + std::to_string(k) + ":" + std::to_string(kX) + ":" +
                        std::to_string(kY));
    wants.push_back("clipped:5:-5:-3");
    ASSERT_NO_FATAL_FAILURE(Make(wants));

    const std::string x = std::to_string(kX), y = std::to_string(kY);
    std::vector<std::string> printed(5);
    printed[0] = Calls({{"loadbgpic", {"1", "\"bg.png\""}, 0, "0"},
                        {"displaybgpic", {"1"}, 0, "0"},
                        {"loadanim", {"1", "\"five.gif\"", "{loadtransparency=1}"}, 0, "0"}});
    for (int k = 1; k <= 5; k++) {
        std::vector<e2e::TableCase> cases = Fresh();
        if (k < 5) {
            cases.push_back({"copyanim", {"1", "2"}, 0, "0"});
            cases.push_back({"modifyanimframes", {"2", std::to_string(k - 5)}, 0, "0"});
        }
        cases.push_back({"playanim", {k < 5 ? "2" : "1", x, y, "-2"}, 0, "0"});
        printed[size_t(k - 1)] += Calls(cases);
        listing += Stop("step" + std::to_string(k));
    }
    // Clipped at the top left: the part inside the picture is the frame's lower right; wholly
    // outside, or below the picture, the playback is refused.
    const std::string clipped =
        Calls(Fresh({{"playanim", {"1", "-5", "-3", "-2"}, 0, "0"}}));
    listing += Stop("clipped");
    const std::string refused = Calls({{"playanim", {"1", "-48", "0"}, 0, "1055"},
                                       {"playanim", {"1", "0", std::to_string(kPicH)}, 0, "1055"}});
    Start();
    for (int k = 1; k <= 5; k++)
        ASSERT_NO_FATAL_FAILURE(ExpectStop("step" + std::to_string(k), printed[size_t(k - 1)]));
    ASSERT_NO_FATAL_FAILURE(ExpectStop("clipped", clipped));
    expected += refused + "end\n";
    EXPECT_TRUE(player->WaitFor(expected, 20000)) << player->Output();
}

TEST_F(AnimPlayRun, SingleFramesFilesFromDiskAndAsynchronousSteps)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const int cx = (kPicW - 48) / 2, cy = (kPicH - 32) / 2;
    ASSERT_NO_FATAL_FAILURE(Make({"frame3:3:60:70", "disk:5:" + std::to_string(kX) + ":" + std::to_string(kY),
                                  "still:still:100:50", "async1:1:" + std::to_string(cx) + ":" + std::to_string(cy),
                                  "async3:3:" + std::to_string(cx) + ":" + std::to_string(cy)}));
    const std::string frame3 = Calls(Fresh({{"loadanim", {"1", "\"five.gif\"", "{loadtransparency=1}"}, 0, "0"},
                                            {"displayanimframe", {"1", "60", "70", "3"}, 0, "0"},
                                            {"displayanimframe", {"1", "60", "70", "6"}, 0, "1094"}}));
    listing += Stop("frame3");
    // From disk with black (the transparent pen's colour) as the transparent colour: the last
    // frame stays; a still picture is shown once.
    const std::string disk = Calls(Fresh({{"playanimdisk", {"\"five.gif\"", std::to_string(kX), std::to_string(kY),
                                                            "nil", "-2", "0"}, 0, "0"}}));
    listing += Stop("disk");
    const std::string still = Calls(Fresh({{"playanimdisk", {"\"still.png\"", "100", "50"}, 0, "0"}}));
    listing += Stop("still");

    // Asynchronous: the handle comes back at once and nothing is drawn; each AsyncDrawFrame
    // shows the next frame (speed 0: every frame is due at once), the anim held meanwhile. The
    // handle stays in r60, above the registers the calls write.
    const std::string async0 = Calls(Fresh());
    listing += R"(  getglobal r0, "playanim"
  loadconst r1, 1
  loadconst r2, -100000
  loadconst r3, -100000
  newtable r4, 0, 0
  loadconst r5, 1
  setindex r4, "async", r5
  call r0, args=4, results=1
  move r60, r0
)";
    const auto step = [&](const char *printed) {
        listing += "  getglobal r0, \"asyncdrawframe\"\n  move r1, r60\n  call r0, args=1, results=1\n"
                   "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
        return std::string(printed) + "\n";
    };
    const std::string async1 = step("0");
    listing += Stop("async1");
    std::string async3 = step("0") + step("0");
    async3 += Calls({{"scaleanim", {"1", "24", "16"}, 0, "1314"}});
    listing += Stop("async3");
    std::string rest = step("0") + step("0") + step("1");
    rest += Calls({{"scaleanim", {"1", "24", "16"}, 0, "0"}});
    Start();
    ASSERT_NO_FATAL_FAILURE(ExpectStop("frame3", frame3));
    ASSERT_NO_FATAL_FAILURE(ExpectStop("disk", disk));
    ASSERT_NO_FATAL_FAILURE(ExpectStop("still", still));
    ASSERT_NO_FATAL_FAILURE(ExpectStop("async1", async0 + async1));
    ASSERT_NO_FATAL_FAILURE(ExpectStop("async3", async3));
    expected += rest + "end\n";
    EXPECT_TRUE(player->WaitFor(expected, 20000)) << player->Output();
}

}  // namespace
