// Progress lines name the file as users know it: a virtual piece of the applet or of the player
// is named by its source file, not by the file that encloses it.
#include <gtest/gtest.h>

#include <string>

#include "core/capture.h"
#include "core/player/plr_runtags.h"

namespace {

struct ProgressCase {
    const char *name;
    const char *shown;
};

TEST(ProgressName, VirtualNamesShowTheirSourceFile)
{
    const ProgressCase cases[] = {
        {":::chunk1000:500*Data/pic.png?/a/b.mva", "pic.png"},
        {":::chunk0:10*plugins\\codec.mvp?/usr/bin/player", "codec.mvp"},
        {":::chunk0:10*lib.mvl?x", "lib.mvl"},
        {"/home/u/games/intro.mva", "intro.mva"},
        {"dev:file.mva", "file.mva"},
    };
    plr_ResetRunTags();
    for (const ProgressCase &c : cases) {
        StdoutCapture out;
        plr_PrintProgress("Loading applet %s", c.name, 1);
        EXPECT_EQ(out.finish(), std::string("Loading applet ") + c.shown + "...") << c.name;
    }
}

}  // namespace
