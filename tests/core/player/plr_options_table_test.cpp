// The option table is generated; regenerating must give the committed files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads a whole file byte for byte, so the test can compare freshly generated option tables with
// the committed ones. A file that cannot be opened gives an empty string.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(OptionTable, RegeneratingGivesTheCommittedFiles)
{
    std::string out = std::string(MV_BINARY_DIR) + "/regen_options";
    std::string cmd = "python3 " MV_SOURCE_DIR "/tools/gen_options.py " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char *name : {"plr_options_table.h", "plr_options_table.cpp"}) {
        std::string committed = Slurp(std::string(MV_SOURCE_DIR) + "/src/core/player/" + name);
        // Two unreadable files would both read as empty and compare equal.
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(Slurp(out + "/" + name), committed) << name;
    }
}

}  // namespace
