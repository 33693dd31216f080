// Anims written by the whole player and read back by other programs: SaveAnim of a GIF of PIL's
// making (gifsicle counts the images and their delays, PIL compares the pixels), and an anim
// stream written frame by frame from brushes, including one left open at the end of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/display_run.h"

namespace {

// Five 24 x 16 opaque frames with delays of 100, 200, ... ms.
const char *kMake = R"(
import sys
from PIL import Image, ImageDraw
d = sys.argv[1]
frames = []
for i in range(5):
    im = Image.new('RGB', (24, 16), (10 + i * 40, 200 - i * 30, 90))
    ImageDraw.Draw(im).rectangle([i * 3, i * 2, i * 3 + 8, i * 2 + 6], fill=(250, 250, 0))
    frames.append(im)
frames[0].save(d + '/five.gif', save_all=True, append_images=frames[1:], duration=[100, 200, 300, 400, 500],
               loop=0, optimize=False)
)";

// The frames of a GIF as PIL reads them: the first pixel's RGB per frame, and the pixel at x, y.
const char *kRead = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
x, y = int(sys.argv[2]), int(sys.argv[3])
for i in range(im.n_frames):
    im.seek(i)
    f = im.convert('RGBA')
    print(im.size[0], im.size[1], f.getpixel((0, 0)), f.getpixel((x, y)))
)";

class AnimSaveRun : public ::testing::Test {
protected:
    mvtest::TempDir dir;

    std::string Run(const std::string &command)
    {
        int status = -1;
        const std::string out = mvtest::run(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << ": " << out;
        return out;
    }
    std::string Frames(const std::string &file, int x, int y)
    {
        mvtest::writeFile(dir / "read.py", kRead);
        return Run("/usr/bin/python3 " + e2e::quote(dir / "read.py") + " " + e2e::quote(file) + " " +
                   std::to_string(x) + " " + std::to_string(y));
    }
    std::string File(const char *name) { return "\"" + dir / name + "\""; }
};

TEST_F(AnimSaveRun, SaveAnimAndStreamsAreReadByOtherPrograms)
{
    mvtest::writeFile(dir / "make.py", kMake);
    Run("/usr/bin/python3 " + e2e::quote(dir / "make.py") + " " + e2e::quote(dir.path));
    e2e::expectTableCasesOn(
        nullptr,
        {
            {"loadanim", {"1", File("five.gif")}, 0, "0"},
            {"saveanim", {"1", File("saved.gif")}, 0, "0"},
            {"saveanim", {"1", File("format0.gif"), "0", "{depth=8}"}, 0, "0"},
            {"saveanim", {"1", File("anim.iff"), "2"}, 0, "0"},
            {"saveanim", {"1", File("never.gif"), "99"}, 0, "1488"},
            // A red 10 x 10 brush at the centre of 100 x 100 frames, over the default black and
            // over a fill colour.
            {"createbrush", {"5", "10", "10", "16711680"}, 0, "0"},
            {"beginanimstream", {"1", File("stream.gif"), "100", "100"}, 0, "0"},
            {"writeanimframe", {"1", "5", "{x=-100000, y=-100000, delay=200}"}, 0, "0"},
            {"writeanimframe", {"1", "5", "{fillcolor=255, delay=100}"}, 0, "0"},
            {"writeanimframe", {"1", "5", "{colors=300}"}, 0, "1650"},
            {"finishanimstream", {"1"}, 0, "0"},
            {"finishanimstream", {"1"}, 0, "1341"},
            {"writeanimframe", {"1", "5"}, 0, "1341"},
            {"beginanimstream", {"2", "\"\"", "10", "10"}, 0, "1055"},
            {"beginanimstream", {"2", File("zero.gif"), "0", "10"}, 0, "1055"},
            // Sixteen colours: a table of sixteen.
            {"beginanimstream", {"3", File("sixteen.gif"), "10", "10"}, 0, "0"},
            {"writeanimframe", {"3", "5", "{colors=16}"}, 0, "0"},
            {"finishanimstream", {"3"}, 0, "0"},
            // Left open: the end of the run finishes it.
            {"beginanimstream", {"4", File("open.gif"), "20", "20"}, 0, "0"},
            {"writeanimframe", {"4", "5"}, 0, "0"},
        });

    // SaveAnim: five images with the file's delays, and the same pixels.
    for (const char *name : {"saved.gif", "format0.gif"}) {
        const std::string info = Run("gifsicle --info " + e2e::quote(dir / name));
        EXPECT_NE(info.find("5 images"), std::string::npos) << info;
        size_t at = 0;
        for (const char *delay : {"delay 0.10s", "delay 0.20s", "delay 0.30s", "delay 0.40s", "delay 0.50s"}) {
            at = info.find(delay, at);
            EXPECT_NE(at, std::string::npos) << name << ": " << delay << " in\n" << info;
        }
        EXPECT_EQ(Frames(dir / name, 6, 4), Frames(dir / "five.gif", 6, 4)) << name;
    }
    // The IFF ANIM as ffmpeg decodes it: the GIF's pixels, frame by frame.
    Run("ffmpeg -v error -i " + e2e::quote(dir / "anim.iff") + " -vsync passthrough -f rawvideo -pix_fmt rgb24 " +
        e2e::quote(dir / "anim.rgb"));
    Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "open(sys.argv[2], 'wb').write(b''.join((im.seek(i), im.convert('RGB').tobytes())[1] "
        "for i in range(im.n_frames)))\" " +
        e2e::quote(dir / "five.gif") + " " + e2e::quote(dir / "five.rgb"));
    const std::string iff = mvtest::readFile(dir / "anim.rgb"), gif = mvtest::readFile(dir / "five.rgb");
    EXPECT_EQ(gif.size(), size_t(5 * 24 * 16 * 3));
    EXPECT_TRUE(iff == gif) << "ffmpeg gave " << iff.size() << " bytes for " << gif.size();
    EXPECT_EQ(access((dir / "never.gif").c_str(), F_OK), -1) << "an unknown format writes nothing";

    // The stream: centred brush over black, then at the top left over the fill colour.
    EXPECT_EQ(Frames(dir / "stream.gif", 50, 50),
              "100 100 (0, 0, 0, 255) (255, 0, 0, 255)\n100 100 (255, 0, 0, 255) (0, 0, 255, 255)\n");
    const std::string streamInfo = Run("gifsicle --info " + e2e::quote(dir / "stream.gif"));
    EXPECT_NE(streamInfo.find("delay 0.20s"), std::string::npos) << streamInfo;
    const std::string sixteen = Run("gifsicle --info " + e2e::quote(dir / "sixteen.gif"));
    EXPECT_NE(sixteen.find("color table [16]"), std::string::npos) << sixteen;
    EXPECT_EQ(Frames(dir / "open.gif", 5, 5), "20 20 (255, 0, 0, 255) (255, 0, 0, 255)\n");
}

}  // namespace
