// Switching layers on and off through the whole player: what refuses the switch, in which order
// when several refusals hold at once, and that switching twice does nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/layers_run.h"

namespace {

using e2e::LayersRun;

// An asynchronous playback of anim 1 far off the picture, its handle kept in r60.
const char *kStartAsync = R"(  getglobal r0, "playanim"
  loadconst r1, 1
  loadconst r2, 0
  loadconst r3, 0
  newtable r4, 0, 0
  loadconst r5, 1
  setindex r4, "async", r5
  call r0, args=4, results=1
  move r60, r0
)";
const char *kCancelAsync = "  getglobal r0, \"cancelasyncdraw\"\n  move r1, r60\n  call r0, args=1, results=0\n";

TEST_F(LayersRun, EnableAndDisableLayersRefuseInTheirOrderAndTwiceDoesNothing)
{
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    ASSERT_TRUE(Make("-size 160x120 xc:'#808080' -depth 8 bg.png"));
    ASSERT_TRUE(Make("-size 16x16 xc:red xc:lime xc:blue anim.gif"));
    ASSERT_TRUE(Make("-size 32x32 xc:yellow sprite.png"));
    std::string printed;
    auto calls = [&](const std::vector<e2e::TableCase> &cases) { return e2e::tableCasesListing(cases, &printed); };

    std::string listing = calls({{"loadbgpic", {"1", "\"bg.png\""}, 0, "0"},
                                 {"displaybgpic", {"1"}, 0, "0"},
                                 {"loadanim", {"1", "\"anim.gif\""}, 0, "0"},
                                 {"loadbrush", {"2", "\"sprite.png\""}, 0, "0"},
                                 {"createbrush", {"3", "16", "16"}, 0, "0"},
                                 // Twice in a row, each way: nothing to do the second time.
                                 {"enablelayers", {}, 0, "0"},
                                 {"enablelayers", {}, 0, "0"},
                                 {"disablelayers", {}, 0, "0"},
                                 {"disablelayers", {}, 0, "0"}});
    // An asynchronous draw on the display comes first, before double buffering, either way.
    listing += kStartAsync;
    listing += calls({{"enablelayers", {}, 0, "1329"},
                      {"disablelayers", {}, 0, "1329"},
                      {"begindoublebuffer", {}, 0, "0"},
                      {"enablelayers", {}, 0, "1329"}});
    listing += kCancelAsync;
    listing += calls({{"enablelayers", {}, 0, "1229"},
                      {"enddoublebuffer", {}, 0, "0"},
                      // Sprites on the picture: refused only after an off-screen target.
                      {"createsprite", {"1", "3", "2"}, 0, "0"},
                      {"displaysprite", {"1", "10", "10"}, 0, "0"},
                      {"selectbrush", {"3"}, 0, "0"},
                      {"enablelayers", {}, 0, "1163"},
                      {"disablelayers", {}, 0, "1163"},
                      {"endselect", {}, 0, "0"},
                      {"enablelayers", {}, 0, "1224"},
                      {"removesprites", {}, 0, "0"},
                      {"enablelayers", {}, 0, "0"},
                      // With layers on, an off-screen target still refuses switching them off.
                      {"selectbrush", {"3"}, 0, "0"},
                      {"disablelayers", {}, 0, "1163"},
                      {"endselect", {}, 0, "0"}});
    listing += kStartAsync;
    listing += calls({{"disablelayers", {}, 0, "1329"}});
    listing += kCancelAsync;
    listing += calls({{"disablelayers", {}, 0, "0"},
                      // A display whose scaling engine scales its layers keeps them.
                      {"createdisplay",
                       {"2", "{title=\"Scaled\", width=160, height=120, scalemode=2, scalewidth=320, scaleheight=240}"},
                       0, "0"},
                      {"opendisplay", {"2"}, 0, "0"},
                      {"selectdisplay", {"2"}, 0, "0"},
                      {"enablelayers", {}, 0, "0"},
                      {"disablelayers", {}, 0, "1313"}});
    listing += "  getglobal r10, \"debugprint\"\n  loadconst r11, \"end\"\n  call r10, args=1, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    EXPECT_TRUE(player->WaitFor(printed + "end\n", 20000)) << player->Output();
    EXPECT_EQ(player->Output(), printed + "end\n");
}

}  // namespace
