// Sprites through the whole player on an X server of the test's own: frames cut from a strip
// that ImageMagick made, shown, moved, stacked, flipped, scaled and removed, the window read back
// (xwd, netpbm) against what PIL pastes; and the errors and attributes as the applet reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// The expected window: the picture, then for each item file:x:y:cx:cy:cw:ch:flip the crop of
// the file pasted at x, y (through its transparency), flipped by PIL's transpose when flip is
// "lr" or "tb".
const char *kPaste = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/bg.png').convert('RGB')
for item in sys.argv[2:]:
    f, x, y, cx, cy, cw, ch, flip = item.split(':')
    p = Image.open(d + '/' + f).convert('RGBA')
    p = p.crop((int(cx), int(cy), int(cx) + int(cw), int(cy) + int(ch)))
    if flip == 'lr':
        p = p.transpose(Image.FLIP_LEFT_RIGHT)
    elif flip == 'tb':
        p = p.transpose(Image.FLIP_TOP_BOTTOM)
    im.paste(p, (int(x), int(y)), p)
im.save(d + '/want.ppm')
)";

// Pixels as three bytes each, red, green and blue, in rows from the top with no padding between
// them. The default, 0 x 0 with no bytes, doubles as the answer when there is nothing to show.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// A file that is missing or is not an 8-bit binary PPM gives the empty Picture. Callers have to
// check the size, since nothing is raised here.
Picture ReadPPM(const std::string &file)
{
    Picture p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one white-space byte parts the header from the pixels, and the >> before it stops in
    // front of that byte. Left unread, it would shift every sample by one.
    in.get();
    if (magic != "P6" || maxval != 255)
        return Picture{};
    p.bytes.resize(size_t(p.width) * size_t(p.height) * 3);
    in.read(reinterpret_cast<char *>(p.bytes.data()), std::streamsize(p.bytes.size()));
    return p;
}

// One call whose code the applet prints, and its first result when asked for.
std::string Call(const char *command, const std::string &args, bool result = false)
{
    // The command sits in r0 and its arguments in r1 upwards; after callcode r0 holds the returned
    // code and r1 the first result. The text ends by printing these, so each call adds one line to
    // the output.
    std::string s = std::string("  getglobal r0, \"") + command + "\"\n";
    int n = 0;
    size_t at = 0;
    // Splits at every comma, quoted or not, so no string argument may hold one. For example
    // 1,"bg.png" loads r1 with 1 and r2 with "bg.png", and n ends at 2. Empty args skip the loop
    // and pass no argument.
    while (!args.empty() && at != std::string::npos) {
        const size_t comma = args.find(',', at);
        const std::string a = args.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        s += "  loadconst r" + std::to_string(++n) + ", " + a + "\n";
        at = comma == std::string::npos ? comma : comma + 1;
    }
    // The results count includes the code itself, so 2 means the code and one result. r1 is copied
    // to r12 in both cases but printed only when the result was asked for.
    return s + "  callcode r0, args=" + std::to_string(n) + ", results=" + (result ? "2" : "1") +
           "\n  getglobal r10, \"debugprint\"\n  move r11, r0\n  move r12, r1\n  call r10, args=" +
           (result ? "2" : "1") + ", results=0\n";
}

// The call with a table of number fields as its last argument.
std::string CallWithTable(const char *command, const std::string &args, int count,
                          const std::vector<std::pair<std::string, int>> &fields)
{
    // Takes the finished text of Call and slips the building of the table in before its callcode.
    // count is the number of arguments with the table included, and so also the register the table
    // goes into: with two plain arguments it must be 3. It has to stay below 9, because r9 carries
    // the field values.
    std::string s = Call(command, args);
    std::string table = "  newtable r" + std::to_string(count) + ", 0, 0\n";
    for (const auto &[name, value] : fields)
        table += "  loadconst r9, " + std::to_string(value) + "\n  setindex r" + std::to_string(count) + ", \"" +
                 name + "\", r9\n";
    // Looks for the argument count that Call wrote, one less than count. If count does not fit
    // args, the text is not found and replace throws std::out_of_range instead of building a wrong
    // listing.
    const std::string call = "  callcode r0, args=" + std::to_string(count - 1);
    s.replace(s.find(call), call.size(), table + "  callcode r0, args=" + std::to_string(count));
    return s;
}

// The printed "ready" tells Run that all calls before it have answered. The endless wait after it
// keeps the player and its window alive while Shoot reads the picture; the run ends only when the
// test drops the player.
const char *kReadyLoop = R"(
  getglobal r10, "debugprint"
  loadconst r11, "ready"
  call r10, args=1, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
)";

// Each test gets its own X server and directory. The usual round is Run, which starts an applet
// and checks its printed codes, then ExpectWindow, which compares the window left standing; a test
// may repeat that round, and each Run replaces the player.
class SpriteRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    // Declared last so that it is destroyed first: the player uses both the server and the
    // directory. TearDown already drops it before any member goes.
    std::unique_ptr<e2e::BackgroundRun> player;

    // A failed assertion here keeps the test body from running, so no test starts with half of its
    // pictures. The single frames come before the strip, which is joined from them.
    void SetUp() override
    {
        ASSERT_TRUE(server.Start(24, 1280, 1024));
        // The picture is as large as the area that Shoot cuts out of the window, 320 x 240, so
        // expected and captured bytes line up one to one.
        ASSERT_TRUE(Make("-size 320x240 gradient:'#204080'-'#e0c020' -depth 8 bg.png"));
        // Three frames that differ everywhere: a ring, a plain square, a square with a corner.
        ASSERT_TRUE(Make("-size 32x32 xc:'#c03020' -fill '#20c040' -draw 'circle 16,16 16,4' f1.png"));
        ASSERT_TRUE(Make("-size 32x32 xc:'#2040c0' -fill '#f0f0f0' -draw 'rectangle 2,2 9,29' f2.png"));
        ASSERT_TRUE(Make("-size 32x32 xc:'#e0e020' -fill black -draw 'rectangle 0,0 15,15' f3.png"));
        // +append sets the frames side by side in a 96 x 32 strip, frame n starting at x = (n - 1)
        // * 32, which Frame counts on. PNG24 and TrueColor keep ImageMagick from writing a palette
        // picture.
        ASSERT_TRUE(Make("f1.png f2.png f3.png +append -depth 8 -type TrueColor PNG24:strip.png"));
        // The circle has its centre at 20,20 and a radius of 16, so the middle of the 40 x 40 box
        // is solid and its corners are transparent. The collision checks of the masked sprite rest
        // on this.
        ASSERT_TRUE(Make("-size 40x40 xc:'#ff00ff' -fill '#3060f0' -draw 'circle 20,20 20,4' "
                         "-transparent '#ff00ff' masked.gif"));
        ASSERT_TRUE(Make("-size 60x40 xc:'#c03020' -depth 8 -type TrueColor PNG24:opaque.png"));
    }

    void TearDown() override { player.reset(); }

    bool Make(const std::string &args)
    {
        // Starts as a failure, so that only a status of 0 set by the run counts as success.
        int status = -1;
        mvtest::run("cd " + e2e::quote(dir.path) + " && /usr/bin/convert " + args + " 2>&1", &status);
        return status == 0;
    }

    // The picture shown, the strip's sprite 1 and the masked sprite 2 made, then the body.
    static std::string Listing(const std::string &body)
    {
        // These four calls print the four zeros that Run puts before the expected output; a call
        // added here needs another one there. The brush comes before the sprite because
        // createsprite cuts its three 32 x 32 frames from brush 1.
        return "  .line 1\n" + Call("loadbgpic", "1,\"bg.png\"") + Call("displaybgpic", "1") +
               Call("loadbrush", "1,\"strip.png\"") + Call("createsprite", "1,3,1,32,32,3,3") + body + kReadyLoop;
    }

    // Runs the applet until it is ready; every call must have answered as output says.
    void Run(const std::string &body, const std::string &output)
    {
        // The old player goes first: it writes to the same output file and has its window on the
        // same server, where Shoot looks for the window by its title.
        player.reset();
        // The last run's "ready" must not be taken for this one's.
        std::remove((dir / "out.txt").c_str());
        const std::string applet =
            e2e::writeApplet(dir, "a.mva", e2e::mainListing(Listing(body)), {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        // A failure here leaves only Run, not the test that called it, so the ExpectWindow after
        // it still runs and may report a second failure.
        ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
        // The whole output is compared, so an extra line fails as surely as a wrong code.
        EXPECT_EQ(player->Output(), "0\n0\n0\n0\n" + output + "ready\n");
    }

    // The window's top-left 320 x 240, once it stopped changing.
    Picture Shoot()
    {
        // Captures every 100 ms, up to 40 times, until two usable captures in a row are the same.
        // Without a window the loop never starts and the empty Picture comes back, which the size
        // check of the callers turns into a failure.
        const std::string window = player->Window("Marivelle");
        Picture last;
        for (int i = 0; i < 40 && !window.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const e2e::Capture c = e2e::CaptureWindow(server, dir, window);
            // A capture smaller than the picture cannot be cut to 320 x 240, and the copy below
            // would read past its rows.
            if (c.width < 320 || c.height < 240)
                continue;
            Picture p;
            p.width = 320;
            p.height = 240;
            // The window may be wider than 320, so each row is found by the width of the capture:
            // at 400 pixels row 2 starts at byte 2 * 400 * 3 = 2400, and 960 bytes of it are
            // taken.
            for (int y = 0; y < 240; y++)
                p.bytes.insert(p.bytes.end(), c.rgb.begin() + (size_t(y) * size_t(c.width)) * 3,
                               c.rgb.begin() + (size_t(y) * size_t(c.width) + 320) * 3);
            if (p.bytes == last.bytes)
                return p;
            last = p;
        }
        // Still changing after the last try: the latest capture is handed over, and the comparison
        // decides.
        return last;
    }

    // The pastes go to the shell unquoted, so that spaces part them into the script's arguments;
    // an item therefore can hold no space, and its file name no colon. An empty string expects the
    // bare picture.
    Picture Want(const std::string &pastes)
    {
        int status = -1;
        mvtest::writeFile(dir / "paste.py", kPaste);
        mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "paste.py") + " " + e2e::quote(dir.path) + " " + pastes +
                        " 2>&1",
                    &status);
        // EXPECT and not ASSERT, since a fatal assertion of gtest cannot be used in a function
        // that returns a value.
        EXPECT_EQ(status, 0);
        return ReadPPM(dir / "want.ppm");
    }

    // The pastes are listed from the bottom of the stack to the top, as each one is pasted over
    // those before it. No tolerance is given: a single differing byte fails.
    void ExpectWindow(const std::string &pastes)
    {
        const Picture want = Want(pastes);
        ASSERT_EQ(want.width, 320);
        const Picture got = Shoot();
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        // Differences are counted first and reported once, instead of one failure for each of up
        // to 230400 bytes.
        size_t bad = 0;
        for (size_t i = 0; i < got.bytes.size(); i++)
            bad += got.bytes[i] != want.bytes[i];
        EXPECT_EQ(bad, 0u) << "pastes " << pastes;
    }
};

// Frames count from 1, as in displaysprite. Frame(2, 50, 50) gives
// strip.png:50:50:32:0:32:32:none, the second square of the strip pasted at 50,50; "none" matches
// neither flip.
std::string Frame(int frame, int x, int y)
{
    return "strip.png:" + std::to_string(x) + ":" + std::to_string(y) + ":" + std::to_string((frame - 1) * 32) +
           ":0:32:32:none";
}

// An applet is captured only once, at its end, so every round starts a new player that repeats all
// earlier shows and adds one. The frame is left out of the call, which makes the sprite step by
// itself: 1, 2, 3 and then 1 again.
TEST_F(SpriteRun, EachShowAtTheSamePlaceStepsToTheNextFrameAndWrapsToTheFirst)
{
    std::string body, output;
    for (int shows = 1; shows <= 4; shows++) {
        body += Call("displaysprite", "1,50,50");
        output += "0\n";
        Run(body, output);
        ExpectWindow(Frame((shows - 1) % 3 + 1, 50, 50));
    }
}

TEST_F(SpriteRun, AMoveLeavesNoTraceAndTheTopSpriteCoversTheOneBelow)
{
    // Moved by less than its size (one union box), then far (two boxes), then a second sprite
    // over it, brought to the bottom.
    Run(Call("displaysprite", "1,50,50,1") + Call("displaysprite", "1,60,55,1") +
            Call("displaysprite", "1,200,150,1") + Call("createsprite", "2,3,1,32,32,3,3") +
            Call("displaysprite", "2,210,160,2"),
        "0\n0\n0\n0\n0\n");
    // The boxes overlap in a square of 22 x 22 pixels, where sprite 2 must win. At 50,50 and
    // 60,55, where sprite 1 stood before, the plain picture must be back.
    ExpectWindow(Frame(1, 200, 150) + " " + Frame(2, 210, 160));
    Run(Call("displaysprite", "1,200,150,1") + Call("createsprite", "2,3,1,32,32,3,3") +
            Call("displaysprite", "2,210,160,2") + Call("setspritezpos", "2,1"),
        "0\n0\n0\n0\n");
    // Position 1 is the bottom of the stack, so sprite 2 is now pasted first and sprite 1 covers
    // it.
    ExpectWindow(Frame(2, 210, 160) + " " + Frame(1, 200, 150));
}

// The brush is drawn after the sprite and covers part of its box, yet the expected window has it
// below. The collisions follow the mask and not the box: 3 x 3 pixels at the sprite's corner miss,
// its pixel 19,19 hits. Brush 3 at 96,86 overlaps only the transparent last 4 x 4 pixels and
// misses, while at 70,60 it reaches the circle.
TEST_F(SpriteRun, ABrushDrawnOverAMaskedSpriteStaysBeneathIt)
{
    const std::string load = CallWithTable("loadbrush", "2,\"masked.gif\"", 3, {{"loadtransparency", 1}});
    Run(load + Call("createsprite", "2,3,2") +
            Call("displaysprite", "2,60,50") + Call("loadbrush", "3,\"opaque.png\"") +
            Call("displaybrush", "3,40,40") + Call("collision", "48,2,60,50,3,3", true) +
            Call("collision", "48,2,79,69,1,1", true) + Call("collision", "58,2,3,70,60", true) +
            Call("collision", "58,2,3,96,86", true),
        "0\n0\n0\n0\n0\n0 0\n0 1\n0 1\n0 0\n");
    ExpectWindow("opaque.png:40:40:0:0:60:40:none masked.gif:60:50:0:0:40:40:none");
}

TEST_F(SpriteRun, ALoadedSpriteIsCutOnItsGrid)
{
    // Sprite 4 is loaded without a grid, so the whole of f3.png is its one frame. That file is
    // also the third frame of the strip, which is why Frame(3, ...) can stand for it.
    Run(CallWithTable("loadsprite", "3,\"strip.png\"", 3, {{"width", 32}, {"height", 32}, {"frames", 3}, {"fpr", 3}}) +
            Call("displaysprite", "3,50,50,2") + Call("loadsprite", "4,\"f3.png\"") + Call("displaysprite", "4,150,50"),
        "0\n0\n0\n0\n");
    ExpectWindow(Frame(2, 50, 50) + " " + Frame(3, 150, 50));
}

TEST_F(SpriteRun, ADeclaredSpriteIsPreloadedOnItsGrid)
{
    // Width, height, frames, frames per row, x and y, as 16-bit numbers.
    std::vector<uint8_t> grid;
    // High byte first: 32 becomes 0x00 0x20, and the six numbers take 12 bytes.
    for (int v : {32, 32, 3, 3, 0, 0})
        grid.insert(grid.end(), {uint8_t(v >> 8), uint8_t(v)});
    // Built without Listing, whose calls would make a sprite 1 of their own and hide whether the
    // declared one was there. For the same reason the expected output lacks the four leading
    // zeros.
    const std::string body = "  .line 1\n" + Call("displaysprite", "1,50,50,3") + Call("getattribute", "32,1,11", true) +
                             Call("getattribute", "32,1,103", true) + kReadyLoop;
    const std::vector<uint8_t> bytes = e2e::declarationsApplet(
        {e2e::NamedDeclaration{7, "strip.png", 1, 0xFFFFFFFFu, 0, grid}}, e2e::mainListing(body), "Marivelle");
    mvtest::writeFile(dir / "d.mva", std::string(bytes.begin(), bytes.end()));
    player = std::make_unique<e2e::BackgroundRun>(server, dir, dir / "d.mva", std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
    EXPECT_EQ(player->Output(), "0\n0 3\n0 24\nready\n");
    // Only the sprite's box: the display shows its own fill around it.
    const Picture want = Want(Frame(3, 50, 50)), got = Shoot();
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    size_t bad = 0;
    for (int y = 50; y < 82; y++)
        for (int x = 50; x < 82; x++)
            for (int c = 0; c < 3; c++) {
                // Three bytes a pixel in rows of 320: the red of pixel 50,50 lies at (50 * 320 +
                // 50) * 3 = 48150.
                const size_t i = (size_t(y) * 320 + size_t(x)) * 3 + size_t(c);
                bad += got.bytes[i] != want.bytes[i];
            }
    EXPECT_EQ(bad, 0u);
}

// Each frame is mirrored inside its own box and keeps its place in the strip. Were the strip
// mirrored as a whole, sprite 3 would show the third frame at frame 1. Sprite 1 is shown after its
// copies were flipped, to prove that they do not share its pixels.
TEST_F(SpriteRun, FlippedCopiesMatchPILsTransposeAndTheSourceStaysAsItWas)
{
    Run(Call("copysprite", "1,3") + Call("flipsprite", "3,1") + Call("copysprite", "1,4") +
            Call("flipsprite", "4,0") + Call("displaysprite", "1,10,10,1") + Call("displaysprite", "3,60,10,1") +
            Call("displaysprite", "4,110,10,3"),
        "0\n0\n0\n0\n0\n0\n0\n");
    ExpectWindow(Frame(1, 10, 10) + " strip.png:60:10:0:0:32:32:lr strip.png:110:10:64:0:32:32:tb");
}

// Removing a sprite twice gives 1220, as it is no longer shown. removesprites with 1 leaves the
// image in the display but lets go of the sprite: showing it again at 100,100 does not clear
// 50,50. Only cls wipes such an image, and the background picture comes back.
TEST_F(SpriteRun, RemovedSpritesGoUnlessKeptAndKeptOnesGoWithCls)
{
    Run(Call("displaysprite", "1,50,50") + Call("removesprite", "1") + Call("removesprite", "1"),
        "0\n0\n1220\n");
    ExpectWindow("");
    Run(Call("displaysprite", "1,50,50") + Call("createsprite", "2,3,1,32,32,3,3") +
            Call("displaysprite", "2,100,50,3") + Call("removesprites", ""),
        "0\n0\n0\n0\n");
    ExpectWindow("");
    Run(Call("displaysprite", "1,50,50") + Call("removesprites", "1") + Call("displaysprite", "1,100,100,2"),
        "0\n0\n0\n");
    ExpectWindow(Frame(1, 50, 50) + " " + Frame(2, 100, 100));
    Run(Call("displaysprite", "1,50,50") + Call("removesprites", "1") + Call("cls", ""), "0\n0\n0\n");
    ExpectWindow("");
}

// Errors and attributes as the applet reads them, on a shown display.
TEST(SpriteApplet, MakingFreeingAndAttributes)
{
    mvtest::TempDir files;
    int status = -1;
    mvtest::run("cd " + e2e::quote(files.path) +
                    " && /usr/bin/convert -size 32x32 xc:red xc:lime xc:blue +append -depth 8 -type TrueColor "
                    "PNG24:strip.png && /usr/bin/convert -size 16x16 xc:red -depth 8 PNG24:small.png 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    // The quotes are part of the text, because the arguments are literals of the listing. The
    // strip is 96 x 32 with three plain frames, the small picture 16 x 16.
    const std::string strip = "\"" + files / "strip.png" + "\"", small = "\"" + files / "small.png" + "\"";
    // The rows are one script and depend on their order: each uses the brushes, sprites and
    // display that earlier rows left. Refused calls must change nothing, so sprite 2 is still free
    // after four errors; made without a grid it is the whole strip, 96 wide. Sprite 10 links
    // sprite 1 twice and so has 3 + 3 = 6 frames, while sprites 1 and 5 differ in size, 32 and 16,
    // and cannot be linked.
    const std::vector<e2e::TableCase> cases = {
        {"loadbrush", {"1", strip}, 0, "0"},
        {"loadbrush", {"2", small}, 0, "0"},
        {"createsprite", {"1", "3", "1", "32", "32", "3", "3"}, 0, "0"},
        {"getattribute", {"32", "1", "11"}, 1, "0 3"},
        {"getattribute", {"32", "1", "0"}, 1, "0 32"},
        // The grid: too few arguments, nothing in it, negative start, too large.
        {"createsprite", {"2", "3", "1", "32", "32"}, 0, "1055"},
        {"createsprite", {"2", "3", "1", "0", "32", "3", "3"}, 0, "1055"},
        {"createsprite", {"2", "3", "1", "32", "32", "3", "3", "-1", "0"}, 0, "1154"},
        {"createsprite", {"2", "3", "1", "64", "32", "3", "3"}, 0, "1156"},
        {"createsprite", {"2", "3", "1"}, 0, "0"},
        {"getattribute", {"32", "2", "0"}, 1, "0 96"},
        {"createsprite", {"5", "3", "2"}, 0, "0"},
        // Link sprites: one over sprite 1; none over a link, none over sprites of two sizes.
        {"createsprite", {"10", "32", "1", "1"}, 0, "0"},
        {"getattribute", {"32", "10", "11"}, 1, "0 6"},
        {"createsprite", {"11", "32", "10"}, 0, "1381"},
        {"createsprite", {"11", "32", "1", "5"}, 0, "1382"},
        {"copysprite", {"1", "1"}, 0, "1055"},
        {"copysprite", {"1", "4"}, 0, "0"},
        {"flipsprite", {"10", "1"}, 0, "1228"},
        {"flipsprite", {"1", "1"}, 0, "1228"},
        {"scalesprite", {"1", "16", "16"}, 0, "1228"},
        {"scalesprite", {"4", "\"50%\"", "100000"}, 0, "0"},
        {"getattribute", {"32", "4", "0"}, 1, "0 16"},
        {"getattribute", {"32", "4", "1"}, 1, "0 16"},
        {"scalesprite", {"4", "100000", "100000"}, 0, "1055"},
        // Attributes of a sprite off screen.
        {"getattribute", {"32", "4", "103"}, 1, "0 24"},
        {"getattribute", {"32", "4", "5"}, 1, "0 4294967295"},
        {"getattribute", {"32", "4", "105"}, 1, "0 4294967295"},
        {"getattribute", {"32", "4", "103", "4"}, 1, "1094 Nil"},
        {"getattribute", {"32", "4", "16"}, 1, "0 0"},
        {"getattribute", {"32", "4", "23"}, 1, "0 0"},
        {"getattribute", {"32", "4", "7"}, 1, "1220 Nil"},
        {"getattribute", {"32", "4", "74"}, 1, "1220 Nil"},
        {"getattribute", {"32", "4", "106"}, 1, "1080 Nil"},
        {"getattribute", {"32", "4", "2"}, 1, "1080 Nil"},
        // On screen: the frame steps, the position, the stack.
        {"displaysprite", {"4", "10", "10"}, 0, "0"},
        {"displaysprite", {"4", "10", "10"}, 0, "0"},
        {"getattribute", {"32", "4", "12"}, 1, "0 2"},
        {"displaysprite", {"4", "10", "10", "4"}, 0, "1094"},
        {"displaysprite", {"4", "10", "10", "-1"}, 0, "1094"},
        {"getattribute", {"32", "4", "7"}, 1, "0 10"},
        {"getattribute", {"32", "4", "23"}, 1, "0 1"},
        {"displaysprite", {"1", "100", "100"}, 0, "0"},
        {"getattribute", {"32", "1", "74"}, 1, "0 2"},
        {"setspritezpos", {"1", "0"}, 0, "1055"},
        {"setspritezpos", {"1", "2"}, 0, "1055"},
        {"setspritezpos", {"1", "-2"}, 0, "1055"},
        {"setspritezpos", {"1", "1"}, 0, "0"},
        {"getattribute", {"32", "1", "74"}, 1, "0 1"},
        {"getattribute", {"32", "4", "74"}, 1, "0 2"},
        {"setspritezpos", {"5", "1"}, 0, "1220"},
        {"scalesprite", {"4", "8", "8"}, 0, "1227"},
        {"flipsprite", {"4", "1"}, 0, "1227"},
        {"createpointer", {"1", "32", "4", "0"}, 0, "1094"},
        // Collisions of the boxes on screen (no masks: the boxes decide).
        {"collision", {"32", "1", "4"}, 1, "0 0"},
        {"collision", {"48", "1", "131", "131", "4", "4"}, 1, "0 1"},
        {"collision", {"48", "1", "132", "132", "4", "4"}, 1, "0 0"},
        {"collision", {"58", "4", "2", "20", "20"}, 1, "0 1"},
        {"collision", {"58", "4", "2", "26", "26"}, 1, "0 0"},
        // Layers leave no room for sprites, nor sprites for layers.
        {"enablelayers", {}, 0, "1224"},
        {"removesprites", {}, 0, "0"},
        {"enablelayers", {}, 0, "0"},
        {"displaysprite", {"1", "10", "10"}, 0, "1162"},
        {"removesprite", {"1"}, 0, "1162"},
        {"removesprites", {}, 0, "1162"},
        {"setspritezpos", {"1", "1"}, 0, "1162"},
        {"disablelayers", {}, 0, "0"},
        {"selectbrush", {"2"}, 0, "0"},
        {"displaysprite", {"1", "10", "10"}, 0, "1082"},
        {"endselect", {}, 0, "0"},
        {"displaysprite", {"1", "10", "10"}, 0, "0"},
        {"removesprite", {"1"}, 0, "0"},
        {"removesprite", {"1"}, 0, "1220"},
        // Freeing: a source takes its link sprites with it; a missing one is an error.
        {"freesprite", {"1"}, 0, "0"},
        {"getattribute", {"32", "10", "0"}, 1, "1219 Nil"},
        {"freesprite", {"7"}, 0, "1219"},
        {"createsprite", {"nil", "3", "2"}, 0, "0"},
        {"displaysprite", {"4", "10", "10"}, 0, "0"},
        {"removesprites", {"1"}, 0, "0"},
        {"getattribute", {"32", "4", "23"}, 1, "0 0"},
    };
    // The collision rows test the last pixel and the one after it. Sprite 1 at 100,100 reaches to
    // 131, so a box at 131 hits and one at 132 misses; sprite 4, scaled to 16 x 16 at 10,10,
    // reaches to 25, so brush 2 hits at 20 and misses at 26.
    e2e::expectTableCases(cases);
}

// The listing uses call and not callcode, so the error is not handed back as a code but ends the
// player, with the status that -ERRORCODE sets.
TEST(SpriteApplet, AnUncaughtMissingSpriteEndsTheRunWithItsNumber)
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(
        dir, "s.mva", e2e::mainListing("  .line 1\n  getglobal r0, \"freesprite\"\n  loadconst r1, 7\n"
                                       "  call r0, args=1, results=0\n"));
    const e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    // Both streams are searched, so the test does not depend on which one carries the message.
    EXPECT_NE((r.out + r.err).find("Could not find sprite 7!"), std::string::npos) << r.out << r.err;
}

}  // namespace
