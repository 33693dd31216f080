// What a run with a window maps of the optional libraries: those it never uses (dialogs, the
// advanced console, notifications, the screen saver and video modes, custom pointers, the
// native picture loader) stay unopened, while the window works.
#include <gtest/gtest.h>

#include <string>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace {

TEST(PlayerStartup, LibrariesARunDoesNotUseAreNotMapped)
{
    mvtest::XServer server;
    mvtest::TempDir dir;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(R"(  .line 1
  getglobal r0, "sleep"
  loadconst r1, 20000
  call r0, args=1, results=0
)"),
                                                {}, "test.mvs", true);
    e2e::BackgroundRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Marivelle").empty());
    const std::string maps = mvtest::readFile("/proc/" + std::to_string(run.pid) + "/maps");
    ASSERT_NE(maps.find("libX11.so"), std::string::npos) << "the maps of the player cannot be read";
    for (const char *library : {"libgtk-x11-2.0.so", "libgdk-x11-2.0.so", "libpango-1.0.so", "libncurses",
                                "libnotify.so", "libXss.so", "libXxf86vm.so", "libXcursor.so", "libgdk_pixbuf"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

}  // namespace
