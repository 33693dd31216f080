// The message table and the error-code header are generated; regenerating must give the committed files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vm/err_codes.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(MessageTable, RegeneratingGivesTheCommittedFiles)
{
    std::string out = std::string(MV_BINARY_DIR) + "/regen_messages";
    std::string cmd = "python3 " MV_SOURCE_DIR "/tools/gen_messages.py " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char *name : {"err_codes.h", "err_table.cpp"}) {
        std::string committed = slurp(std::string(MV_SOURCE_DIR) + "/src/vm/" + name);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(slurp(out + "/" + name), committed) << name;
    }
}

TEST(MessageTable, MessageIdsAreUniqueAndCodesHaveOneRow)
{
    for (unsigned i = 0; i < err_MessageCount; i++)
        for (unsigned j = i + 1; j < err_MessageCount; j++) {
            ASSERT_NE(err_MessageTable[i].messageId, err_MessageTable[j].messageId) << i << " " << j;
            if (err_MessageTable[i].errorCode >= 0) {
                ASSERT_NE(err_MessageTable[i].errorCode, err_MessageTable[j].errorCode);
            }
        }
}

}  // namespace
