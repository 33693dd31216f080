// The application icon of a whole run: an applet that declares an icon set shows its 32 and 48
// pixel images in the window's _NET_WM_ICON, the built-in pictures at the other sizes, and an
// image of the set at a size no row has stays unused.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"

namespace {

// Per picture of the window's icon property: "WxH first last" (ARGB words in hex).
const char *kIconDump = R"(
import sys
from Xlib import display, Xatom
d = display.Display(sys.argv[1])
w = d.create_resource_object("window", int(sys.argv[2], 0))
p = w.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
v = list(p.value) if p else []
i = 0
while i + 2 <= len(v):
    width, height = v[i], v[i + 1]
    px = v[i + 2:i + 2 + width * height]
    print("%dx%d %08x %08x" % (width, height, px[0] & 0xFFFFFFFF, px[-1] & 0xFFFFFFFF))
    i += 2 + width * height
)";

TEST(AppIconRun, ADeclaredIconSetIsTheWindowsIconAtItsSizes)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    mvtest::TempDir dir;
    const std::string layout = std::string(MV_SOURCE_DIR) + "/tests/image/data/icon_layout.py";
    const std::string icons = dir / "icons.png";
    int status = 0;
    mvtest::run("/usr/bin/python3 " + e2e::quote(layout) + " write " + e2e::quote(icons) + " 20x20 32x32+s* 48x48+s",
                &status);
    ASSERT_EQ(status, 0);
    mvtest::writeFile(dir / "dump.py", kIconDump);
    const std::string listing = e2e::mainListing(
        "  .line 1\n  getglobal r0, \"debugprint\"\n  loadconst r1, \"ready\"\n  call r0, args=1, results=0\n"
        "  getglobal r0, \"sleep\"\n  loadconst r1, 20000\n  call r0, args=1, results=0\n");
    const std::vector<uint8_t> bytes = e2e::namedDeclarationsApplet({{17, icons}}, listing, "Iconic");
    mvtest::writeFile(dir / "a.mva", std::string(bytes.begin(), bytes.end()));
    e2e::BackgroundRun run(server, dir, dir / "a.mva");
    const std::string window = run.Window("Iconic");
    ASSERT_FALSE(window.empty()) << run.Output();
    const std::string dump = server.Run("/usr/bin/python3 " + e2e::quote(dir / "dump.py") + " " + server.name + " " +
                                        window);
    std::istringstream in(dump);
    std::vector<std::string> sizes;
    std::string line, at32, at48, at16;
    while (std::getline(in, line)) {
        const std::string size = line.substr(0, line.find(' '));
        sizes.push_back(size);
        if (size == "32x32")
            at32 = line;
        if (size == "48x48")
            at48 = line;
        if (size == "16x16")
            at16 = line;
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"16x16", "24x24", "32x32", "48x48", "256x256"})) << dump;
    // Pixel (x, y) of entry k of the set is alpha 255 - x, value (k + 1) << 20 | y << 8 | x.
    EXPECT_EQ(at32, "32x32 ff200000 e0201f1f") << dump;
    EXPECT_EQ(at48, "48x48 ff300000 d0302f2f") << dump;
    // The 20 x 20 image fits no size; 16 is the built-in picture.
    EXPECT_EQ(at16.find("ff100000"), std::string::npos) << dump;
}

// The icon trailer behind the script: 'I', two bytes, then per image its width, height, flags
// (1 selected, 2 standard), size and the PNG file's bytes, ended by a width of 0.
std::vector<uint8_t> IconTrailer(const std::vector<std::pair<int, std::string>> &images)
{
    std::vector<uint8_t> b{'I', 0, 0};
    for (const auto &[size, file] : images) {
        const std::string png = mvtest::readFile(file);
        const uint32_t n = uint32_t(png.size());
        b.insert(b.end(), {uint8_t(size >> 8), uint8_t(size), uint8_t(size >> 8), uint8_t(size), uint8_t(size == 16 ? 2 : 0),
                           uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        b.insert(b.end(), png.begin(), png.end());
    }
    b.insert(b.end(), {0, 0});
    return b;
}

// Each picture of the window's icon property held against the PNG file PIL decodes, as
// "WxH same" or "WxH differs".
const char *kIconCompare = R"(
import sys
from PIL import Image
from Xlib import display, Xatom
d = display.Display(sys.argv[1])
w = d.create_resource_object("window", int(sys.argv[2], 0))
files = dict((int(a.split("=")[0]), a.split("=")[1]) for a in sys.argv[3:])
v = list(w.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL).value)
i = 0
while i + 2 <= len(v):
    width, height = v[i], v[i + 1]
    px = [p & 0xFFFFFFFF for p in v[i + 2:i + 2 + width * height]]
    if width in files:
        im = Image.open(files[width]).convert("RGBA")
        want = [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in im.getdata()]
        print("%dx%d %s" % (width, height, "same" if want == px else "differs"))
    i += 2 + width * height
)";

const char *kSleepListing =
    "  .line 1\n  getglobal r0, \"debugprint\"\n  loadconst r1, \"ready\"\n  call r0, args=1, results=0\n"
    "  getglobal r0, \"sleep\"\n  loadconst r1, 20000\n  call r0, args=1, results=0\n";

TEST(AppIconRun, TheAppletsPerSizeImagesAreTheWindowsIconPixelForPixel)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    const std::string theme = "/usr/share/icons/Adwaita/";
    const std::string png16 = theme + "16x16/places/folder.png", png32 = theme + "32x32/places/folder.png",
                      png48 = theme + "48x48/places/folder.png";
    for (const std::string &f : {png16, png32, png48})
        if (mvtest::readFile(f).empty())
            GTEST_SKIP() << f << " is missing (tools/install-deps.sh installs adwaita-icon-theme)";
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "compare.py", kIconCompare);
    mvasm::AppletOptions options;
    options.sections.push_back(e2e::shownDisplaySection("Adwaita"));
    options.after_script = IconTrailer({{16, png16}, {32, png32}, {48, png48}});
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(kSleepListing), options);
    e2e::BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Adwaita");
    ASSERT_FALSE(window.empty()) << run.Output();
    EXPECT_EQ(server.Run("/usr/bin/python3 " + e2e::quote(dir / "compare.py") + " " + server.name + " " + window +
                         " 16=" + png16 + " 32=" + png32 + " 48=" + png48),
              "16x16 same\n32x32 same\n48x48 same\n");

    // A picture of another size than its row stops start-up.
    options.after_script = IconTrailer({{32, png16}});
    const std::string wrong = e2e::writeApplet(dir, "b.mva", e2e::mainListing(kSleepListing), options);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", wrong});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("Specified image does not match required icon dimensions (32x32)!"), std::string::npos)
        << r.out;
}

}  // namespace
