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

}  // namespace
