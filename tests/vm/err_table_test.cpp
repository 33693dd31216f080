// The message table and the error-code header are generated; regenerating must give the committed files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "support/test_support.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

TEST(MessageTable, RegeneratingGivesTheCommittedFiles)
{
    // A folder of its own: several runs of the suite may regenerate at once.
    mvtest::TempDir dir;
    std::string out = dir / "regen_messages";
    std::string cmd = "python3 " MV_SOURCE_DIR "/tools/gen_messages.py " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char *name : {"err_codes.h", "err_table.cpp"}) {
        std::string committed = mvtest::readFile(std::string(MV_SOURCE_DIR) + "/src/vm/err/" + name);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(mvtest::readFile(out + "/" + name), committed) << name;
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

// Every ERR_ name that any source or test spells must be a constant of the table; a name that is
// missing would otherwise only show once the file that uses it is built.
TEST(MessageTable, EveryErrNameUsedInTheSourcesIsDefined)
{
    std::set<std::string> defined{"ERR_FIRSTUSER"};
    for (unsigned i = 0; i < err_ConstantCount; i++)
        defined.insert(err_ConstantNames[i].name);
    namespace fs = std::filesystem;
    int files = 0;
    for (const char *dir : {"/src", "/tests", "/tools"}) {
        for (const auto &entry : fs::recursive_directory_iterator(std::string(MV_SOURCE_DIR) + dir)) {
            if (!entry.is_regular_file())
                continue;
            std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".mvs" && ext != ".py")
                continue;
            if (entry.path().string().find("node_modules") != std::string::npos)
                continue;
            files++;
            std::string text = mvtest::readFile(entry.path().string());
            for (size_t at = text.find("ERR_"); at != std::string::npos; at = text.find("ERR_", at + 4)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
                    continue;
                size_t end = at + 4;
                while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                                             std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    end++;
                if (end == at + 4)
                    continue;  // the bare prefix, as in "ERR_ names"
                std::string name = text.substr(at, end - at);
                EXPECT_TRUE(defined.count(name)) << name << " in " << entry.path();
            }
        }
    }
    EXPECT_GT(files, 50);
}

// Rows whose texts hold the characters that the table source treats specially.
TEST(MessageTable, RowsWithBarsQuotesAndPercentSignsKeepTheirBytes)
{
    EXPECT_STREQ(err_GetMessage(217), "OK|Cancel");
    EXPECT_STREQ(err_GetMessage(792), "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel");
    EXPECT_STREQ(err_GetMessage(944), "Full screen|Windowed|Cancel");
    EXPECT_STREQ(err_GetMessage(1463), "Malformed pattern! (ends with \"%%\")");
    EXPECT_STREQ(err_GetMessage(1684), "Library \"%s\" cannot be loaded!");
    EXPECT_STREQ(err_GetMessage(1005), "Could not write all characters to file!\nCheck if there is enough free space!");
    EXPECT_STREQ(err_GetMessage(616), "(Reason: %s)\n");
    EXPECT_EQ(err_GetMessage(93), nullptr);
}

TEST(MessageTable, CountsOfErrorRowsInterfaceTextsAndNamesWithoutRows)
{
    unsigned errors = 0, texts = 0;
    for (unsigned i = 0; i < err_MessageCount; i++)
        (err_MessageTable[i].errorCode >= 0 ? errors : texts)++;
    EXPECT_EQ(errors, 530u);
    EXPECT_EQ(texts, 28u);  // 27 interface texts and the unknown-code text under id 91
    EXPECT_EQ(ERR_NORETVAL, 1002);
    EXPECT_EQ(ERR_FINDREGISTRYKEY, 1697);
    EXPECT_EQ(ERR_ERRORCALLED, 1239);
}

}  // namespace
