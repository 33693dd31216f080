// Plug-ins written in C receive the auxiliary functions through the VM table, so aux.h must
// compile as plain C with the exact argument types.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(AuxHeader, CompilesAsPlainC)
{
    const char *cc = std::getenv("CC");
    std::string compiler = cc && *cc ? cc : "cc";
    if (std::system((compiler + " --version >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no C compiler";
    std::string source = testing::TempDir() + "/aux_header_check.c";
    {
        std::ofstream out(source);
        out << "#include \"vm/aux.h\"\n"
               "static int Command(VMState *L) { L = aux_CheckArgs(L, 1, 1, 0, 0);\n"
               "  vm_PushNumber(L, aux_CheckNumber(L, 1)); return 1; }\n"
               "static const CommandRow rows[] = {{\"Command\", Command}, {NULL, NULL}};\n"
               "int32_t (*const reg)(VMState *, const char *, const CommandRow *, int32_t) = aux_RegisterCommands;\n"
               "VMState *(*const check)(VMState *, int32_t, int32_t, int32_t, int32_t) = aux_CheckArgs;\n"
               "const char *(*const str)(VMState *, int32_t, uint32_t *) = aux_CheckString;\n"
               "int32_t (*const ref)(VMState *, int32_t) = aux_Ref;\n"
               "int32_t (*const events)(VMState *, uint32_t, uintptr_t, uint32_t *) = aux_HandleEvents;\n"
               "int Use(VMState *L) { StringBuffer B; aux_BufferInit(L, &B); aux_BufferAddSize(&B, 0);\n"
               "  aux_BufferPushResult(&B); return reg(L, NULL, rows, 0) + AUX_BUFFERSIZE + AUX_REFNIL; }\n";
    }
    std::string cmd = compiler + " -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -I" MV_SOURCE_DIR "/src " +
                      source + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        output += buf;
    EXPECT_EQ(pclose(p), 0) << output;
}

} // namespace
