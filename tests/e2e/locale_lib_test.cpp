// The locale library through the player: the system language and country under several LANG
// values, and catalogs found in each of their eight places, in order, in both forms.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::writeApplet;

namespace {

// Runs the player with the environment given (nothing else of the caller's, TZ=UTC).
e2e::RunResult runWith(const mvtest::TempDir &dir, const std::vector<std::string> &env, const std::string &player,
                       const std::vector<std::string> &args)
{
    // The -i option makes env start from an empty environment, so a LANG or LC_ALL of the caller
    // cannot change the result. What the run still needs is put back by hand.
    std::vector<std::string> all{"-i", "PATH=/usr/bin:/bin", "TZ=UTC"};
    // The run opens display 1 on the test's X server.
    if (const char *display = std::getenv("DISPLAY"))
        all.push_back(std::string("DISPLAY=") + display);
    // Assignments must stand before the player, because env takes the first argument without an
    // equals sign as the command. If a case repeats one of the names above, its later value wins.
    all.insert(all.end(), env.begin(), env.end());
    all.push_back(player);
    all.insert(all.end(), args.begin(), args.end());
    return e2e::runProgram(dir, "/usr/bin/env", all);
}

// Prints language, country, the isunicode answer and the two country codes on one line. A call
// leaves its result in the register that held the function, so r1 holds the country and is copied
// to r4 as the argument of getcountryinfo.
const char *kLanguageListing = R"(
  .line 1
  getglobal r0, "getsystemlanguage"
  call r0, args=0, results=1
  getglobal r1, "getsystemcountry"
  call r1, args=0, results=1
  getglobal r2, "isunicode"
  call r2, args=0, results=1
  getglobal r3, "getcountryinfo"
  move r4, r1
  call r3, args=1, results=1
  getindex r4, r3, "alpha2"
  getindex r5, r3, "alpha3"
  getglobal r6, "debugprint"
  move r7, r0
  move r8, r1
  move r9, r2
  move r10, r4
  move r11, r5
  call r6, args=5, results=0
)";

TEST(LocaleLibApplet, SystemLanguageAndCountry)
{
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "l.mva", mainListing(kLanguageListing));
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> options;
        const char *printed;
    };
    // An unset LANG and C give the same 18 and 38. For fr_fr the language is found but the
    // lower-case country is not, so the country is 38 again. UK is accepted as GB, and the
    // -ENCODING option turns the isunicode answer to 0.
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, {}, "1 9 1 DE DEU\n"},
        {{"LANG=en_UK"}, {}, "0 0 1 GB GBR\n"},
        {{}, {}, "18 38 1 ?? ???\n"},
        {{"LANG=C"}, {}, "18 38 1 ?? ???\n"},
        {{"LANG=fr_fr"}, {}, "4 38 1 ?? ???\n"},
        {{"LANG=el_GR.UTF-8"}, {"-ENCODING", "iso8859_1"}, "13 12 0 GR GRE\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(applet);
        e2e::RunResult r = runWith(dir, c.env, e2e::playerPath(), args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.printed) << (c.env.empty() ? "LANG unset" : c.env[0]);
    }
}

// Prints string 0 of the catalog, or the default "none" if no catalog supplies it, so the output
// tells which file was opened.
const char *kCatalogListing = R"(
  .line 1
  getglobal r0, "opencatalog"
  loadconst r1, "app.catalog"
  call r0, args=1, results=0
  getglobal r0, "getcatalogstring"
  loadconst r1, 0
  loadconst r2, "none"
  call r0, args=2, results=1
  getglobal r1, "debugprint"
  move r2, r0
  call r1, args=1, results=0
)";

// A copy of the player in a folder of its own, so that its program folder is the test's.
TEST(LocaleLibApplet, CatalogsInTheirEightPlaces)
{
    mvtest::TempDir dir;
    ASSERT_EQ(std::system(("mkdir -p '" + (dir / "bin") + "' '" + (dir / "work") + "' && cp '" + e2e::playerPath() +
                           "' '" + (dir / "bin") + "/'")
                              .c_str()),
              0);
    const std::string player = dir / "bin/marivelleplayer";
    mvtest::TempDir work;
    const std::string applet = writeApplet(work, "c.mva", mainListing(kCatalogListing));
    // The nesting of the loops sets the expected search order. Index 0 is Catalogs/german in the
    // work folder, 3 is catalogs/deutsch there, and 4 is Catalogs/german beside the copied player.
    std::vector<std::string> places;
    for (const std::string &base : {work.path, dir / "bin"})
        for (const char *c : {"Catalogs", "catalogs"})
            for (const char *l : {"german", "deutsch"})
                places.push_back(base + "/" + c + "/" + l);
    for (const char *form : {"text", "iff"}) {
        // Places below first are emptied and the others filled: with first = 3, places 3 to 7 hold
        // catalogs and "place 3" must be printed.
        for (size_t first = 0; first < places.size(); first++) {
            SCOPED_TRACE(std::string(form) + " from place " + std::to_string(first));
            for (size_t k = 0; k < places.size(); k++) {
                // The folder goes first, so that nothing from an earlier round or the other form
                // is left in it.
                std::string cmd = "rm -rf '" + places[k] + "'";
                if (k >= first) {
                    const std::string file = places[k] + "/app.catalog";
                    cmd += " && mkdir -p '" + places[k] + "' && ";
                    if (std::string(form) == "text")
                        cmd += "printf 'place %d\\n' " + std::to_string(k) + " > '" + file + "'";
                    else
                        cmd += "/usr/bin/python3 '" MV_SOURCE_DIR "/tests/libs/catalog_fixtures.py' --iff '" + file +
                               "' 'place " + std::to_string(k) + "'";
                }
                ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            }
            e2e::RunResult r =
                runWith(work, {"LANG=de_DE.UTF-8"}, player, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "place " + std::to_string(first) + "\n");
        }
    }
    // English opens nothing, whatever lies in the folders.
    e2e::RunResult r = runWith(work, {"LANG=en_US.UTF-8"}, player, {"-QUIET", applet});
    // The last round left a catalog in place 7, so "none" shows that it was not opened.
    EXPECT_EQ(r.out, "none\n");
}

}  // namespace
