// CompressFile and DecompressFile called from assembled chunks, the way a script calls them:
// their results, their argument counts and the codes and texts of their failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/compress_lib.h"
#include "core/files/file.h"
#include "core/player/plr_libregistry.h"
#include "support/test_support.h"
#include "support/vm_script.h"
#include "vm/err/err_codes.h"

namespace {

// Runs the two compression commands through the VM the way a script reaches them, in a fresh state
// and temporary directory for each test. Call turns a command name and string arguments into a
// small assembly listing, loads it and runs it. That leaves the code in stack slot 1 and the
// results from slot 2 up, where Results and Result read them. These readings hold only until the
// next Call, which clears the stack first. The tests then compare the codes, the results and the
// files left on disk.
class CompressCommands : public ::testing::Test {
protected:
    VMState *L = nullptr;
    mvtest::TempDir dir;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The globals table has to be on the stack when compress_Init runs; clearing the stack
        // afterwards drops whatever is left of it.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(compress_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The shutdown takes the state, so it must come before the state is closed.
        compress_Shutdown(L);
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
    }

    std::string Path(const std::string &name) { return dir.path + "/" + name; }

    // Runs `command(args...)` with the code-returning call; the code (0 when the command
    // succeeded) and the results stay on the stack. A raised error (the argument prologue
    // raises) gives its code.
    int Call(const std::string &command, const std::vector<std::string> &args)
    {
        // Commands are globals under their lower-cased names.
        std::string global = command;
        // The cast keeps bytes above 127 from reaching tolower as negative values, which is
        // undefined behaviour.
        for (char &ch : global)
            ch = char(std::tolower(uint8_t(ch)));
        std::ostringstream s;
        s << "getglobal r0, \"" << global << "\"\n";
        // r0 holds the function, so argument 0 goes to r1 and argument 1 to r2. The text is put
        // between quotes without escaping, so an argument must not contain a quote.
        for (size_t i = 0; i < args.size(); i++)
            s << "loadconst r" << i + 1 << ", \"" << args[i] << "\"\n";
        s << "callcode r0, args=" << args.size() << ", results=all\n";
        s << "return r0, values=top\n";
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::LoadListing(L, s.str(), "=compress"), 0);
        if (int raised = vm_PCall(L, 0, -1, 0))
            return raised;
        // A chunk that left nothing gives -1, which cannot be mistaken for the 0 of a successful
        // command.
        if (vm_GetTop(L) < 1)
            return -1;
        return int(vm_ToNumber(L, 1));
    }
    int Results() { return vm_GetTop(L) - 1; }
    // Counts from 0 and skips the code in slot 1, so Result(0) reads slot 2.
    double Result(int n) { return vm_ToNumber(L, 2 + n); }
};

uint32_t BigEndian(const std::string &bytes, size_t at)
{
    // Each byte passes through uint8_t first: where char is signed, 0x80 would widen to 0xFFFFFF80
    // and overwrite the higher bytes. The bytes 00 00 40 00 give 16384.
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

TEST_F(CompressCommands, PackAndUnpackReturnTheBytesWritten)
{
    for (size_t size : {size_t(0), size_t(1), size_t(16384), size_t(40000)}) {
        SCOPED_TRACE(size);
        std::string data = mvtest::randomBytes(size, 7);
        mvtest::writeFile(Path("in.bin"), data);

        ASSERT_EQ(Call("compressfile", {Path("in.bin"), Path("packed.bin")}), 0);
        ASSERT_EQ(Results(), 1);
        const std::string packed = mvtest::readFile(Path("packed.bin"));
        EXPECT_EQ(Result(0), double(packed.size()));
        // Guards the reads below, which touch bytes 0 to 7.
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(packed.substr(0, 4), "MVPK");
        EXPECT_EQ(BigEndian(packed, 4), uint32_t(size));

        ASSERT_EQ(Call("DecompressFile", {Path("packed.bin"), Path("out.bin")}), 0);
        ASSERT_EQ(Results(), 1);
        EXPECT_EQ(Result(0), double(size));
        EXPECT_EQ(mvtest::readFile(Path("out.bin")), data);
    }
}

TEST_F(CompressCommands, TakeExactlyTwoArguments)
{
    mvtest::writeFile(Path("in.bin"), "abc");
    for (const char *command : {"CompressFile", "DecompressFile"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Call(command, {Path("in.bin")}), ERR_MISSINGPARAMTR);
        EXPECT_EQ(Call(command, {Path("in.bin"), Path("x.bin"), "extra"}), ERR_TOOMANYARGS);
    }
}

TEST_F(CompressCommands, FailuresNameTheirFile)
{
    mvtest::writeFile(Path("plain.txt"), "no packed file at all");
    const std::string missing = Path("missing.bin");
    const std::string unwritable = Path("no/such/folder/out.bin");
    struct Case {
        const char *command;
        std::string source, target;
        int code;
        std::string named;  // the file the message names, empty: none
    } cases[] = {
        {"CompressFile", missing, Path("t.bin"), ERR_READFILE, missing},
        {"CompressFile", Path("plain.txt"), unwritable, ERR_WRITEFILE, unwritable},
        {"DecompressFile", missing, Path("t.bin"), ERR_READFILE, missing},
        {"DecompressFile", Path("plain.txt"), Path("never.bin"), ERR_PAKFORMAT, ""},
    };
    for (const Case &c : cases) {
        // The inner parentheses build a std::string first; without them two character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.command + (" " + c.source));
        EXPECT_EQ(Call(c.command, {c.source, c.target}), c.code);
        // An empty name skips the check, as the row with the wrong format expects no particular
        // file to be named.
        if (!c.named.empty()) {
            EXPECT_STREQ(file_GetErrorArg(), c.named.c_str());
        }
    }
    // A source of another format leaves no target behind.
    EXPECT_NE(access(Path("never.bin").c_str(), F_OK), 0);
}

}  // namespace
