// Plug-ins written in C receive the auxiliary functions through the VM table, so aux.h must
// compile as plain C with the exact argument types.
#include <gtest/gtest.h>

#include <string>

#include "c_header_check_test.h"

namespace {

// Feeds a small C program to the C compiler and passes when it is accepted. The constant function
// pointers spell out full signatures, so a changed parameter or return type in the header
// conflicts with them. Where no compiler is found the test is skipped, not failed.
TEST(AuxHeader, CompilesAsPlainC)
{
    std::string compiler = vm_test_CCompiler();
    if (compiler.empty())
        GTEST_SKIP() << "no C compiler";
    int status = -1;
    bool started = false;
    // The program includes nothing but aux.h, so that header has to bring in NULL and the
    // fixed-width types itself. A StringBuffer declared as a local also needs its complete
    // definition, not just a forward declaration.
    std::string output = vm_test_CheckC(compiler, "aux_header_check.c",
                                        "#include \"vm/aux/aux.h\"\n"
                                        "static int Command(VMState *L) { L = aux_CheckArgs(L, 1, 1, 0, 0);\n"
                                        "  vm_PushNumber(L, aux_CheckNumber(L, 1)); return 1; }\n"
                                        "static const CommandRow rows[] = {{\"Command\", Command}, {NULL, NULL}};\n"
                                        "int32_t (*const reg)(VMState *, const char *, const CommandRow *, int32_t) = aux_RegisterCommands;\n"
                                        "VMState *(*const check)(VMState *, int32_t, int32_t, int32_t, int32_t) = aux_CheckArgs;\n"
                                        "const char *(*const str)(VMState *, int32_t, uint32_t *) = aux_CheckString;\n"
                                        "int32_t (*const ref)(VMState *, int32_t) = aux_Ref;\n"
                                        "int32_t (*const events)(VMState *, uint32_t, void *, uint32_t *) = aux_HandleEvents;\n"
                                        "int Use(VMState *L) { StringBuffer B; aux_BufferInit(L, &B); aux_BufferAddSize(&B, 0);\n"
                                        "  aux_BufferPushResult(&B); return reg(L, NULL, rows, 0) + AUX_BUFFERSIZE + AUX_REFNIL; }\n",
                                        &status, &started);
    // Checked first, because the status says nothing about the header if the compiler never ran.
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 0) << output;
}

} // namespace
