// Declared objects through the player: a failing declaration is reported with the declaration's
// place in the applet's source.
#include <gtest/gtest.h>

#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"

namespace {

TEST(PlayerPreload, AFailingDeclarationNamesItsSourceLine)
{
    mvtest::TempDir dir;
    // A music whose device cannot be opened while sound is forced fails at its declaration's line.
    // The include record maps the declarations (chunk name empty, as while preloading) to game.mvs.
    const auto applet = preloadtest::DeclaringApplet({{DECL_MUSIC, 1, "m.mod", {}, 0, 0, 30}},
                                        {mvasm::SectionInclude(27, 0, 100, 0, "game.mvs", "")});
    mvtest::writeFile(dir / "d.mva", std::string(applet.begin(), applet.end()));
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "4", "-AUDIODEVICE", "mv_no_such_card",
                                             "-FORCESOUND", dir / "d.mva"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out.rfind("\ngame.mvs:31: ", 0), 0u) << r.out << r.err;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
}

}  // namespace
