// The verifier: each rule refuses its damaged function with 1203 and admits its boundary case;
// the same walk finds the last writer of a register.
#include "vm_load_fixture_test.h"

namespace {

// Feeds small assembler listings through the bytecode loader and checks the verdict of the
// verifier behind it. Most rules are rows of a table: a listing is assembled, its bytes are
// loaded, and the returned code and the height of the VM stack are compared with what the row
// expects. Other tests take the prototype of a loaded function and call vm_CheckCode or
// vm_FindLastWriter on it directly, so they need a successful load first, with the function still
// on top of the stack.
struct VerifyCase {
    // Used just as the label of a failure message, so each row should say which side of the limit
    // it is on.
    const char *rule;
    // Assembler text. The function header may be left out; rows that test a frame limit spell it
    // out, because maxstack decides where the limit lies.
    const char *listing;
    // The load's return code. It also sets the expected stack height: 0 means one value was
    // pushed, anything else means nothing was.
    int code;
};

// Rows mostly come in pairs on either side of a limit. Jump offsets count from the next
// instruction: in "jump 0, return" the target is 0 + 1 + 0 = 1, the last instruction, while "jump
// -2" at 0 gives -1 and is refused. Positional call operands are a count plus one, with 0 for
// open: "call r0, 3, 1" has two arguments and uses r0 to r2, which fills a frame of 3, and
// starting at r1 it would need r3. For storelist, 66 keeps its low five bits, 2, and so behaves
// like the row that fills the frame.
const VerifyCase kCases[] = {
    // Frame and shape.
    {"max stack 250", "function main maxstack=250\n return\nend\n", 0},
    {"max stack 251", "function main maxstack=251\n return\nend\n", ERR_BADBYTECODE},
    {"line info of the code's length", ".lineinfo 1, 2\nloadflag r0, 1\nreturn\n", 0},
    {"line info of another length", ".lineinfo 1\nloadflag r0, 1\nreturn\n", ERR_BADBYTECODE},
    {"no code", "function main\nend\n", ERR_BADBYTECODE},
    {"last is no return", "loadflag r0, 1\nloadflag r0, 2\n", ERR_BADBYTECODE},
    {"gosub return at the end", "return gosub\n", 0},
    {"parameters fill the frame", "function main params=2 vararg maxstack=3\n return\nend\n", 0},
    {"parameters beyond the frame", "function main params=3 maxstack=2\n return\nend\n", ERR_BADBYTECODE},
    {"vararg table beyond the frame", "function main params=2 vararg maxstack=2\n return\nend\n", ERR_BADBYTECODE},
    // A.
    {"A at the top", "function main maxstack=2\n loadflag r1, 0\n return\nend\n", 0},
    {"A past the top", "function main maxstack=2\n loadflag r2, 0\n return\nend\n", ERR_BADBYTECODE},
    {"a jump's A bits are its offset", "function main maxstack=2\n jump next\nnext:\n return\nend\n", 0},
    // Constants, registers, RK.
    {"Bx constant", ".const 1\nloadconst r0, k0\nreturn\n", 0},
    {"Bx past the constants", ".const 1\nloadconst r0, k1\nreturn\n", ERR_BADBYTECODE},
    {"B register past the top", "function main maxstack=2\n move r0, r2\n return\nend\n", ERR_BADBYTECODE},
    {"B register of loadnil past the top", "function main maxstack=2\n loadnil r0, r2\n return\nend\n", ERR_BADBYTECODE},
    {"RK register below the top", "function main maxstack=3\n add r0, r1, r2\n return\nend\n", 0},
    {"RK between the top and 250", "function main maxstack=3\n add r0, r3, r0\n return\nend\n", ERR_BADBYTECODE},
    {"RK register 249", "function main maxstack=3\n sub r0, r0, r249\n return\nend\n", ERR_BADBYTECODE},
    {"RK last constant", ".const 1, 2\nmul r0, k1, k0\nreturn\n", 0},
    {"RK past the constants", ".const 1, 2\nmul r0, k2, k0\nreturn\n", ERR_BADBYTECODE},
    {"RK C past the constants", ".const 1, 2\nmul r0, k0, k2\nreturn\n", ERR_BADBYTECODE},
    {"RK of setindex", ".const 1\nnewtable r0, 0, 0\nsetindex r0, k0, k1\nreturn\n", ERR_BADBYTECODE},
    {"RK key of getindex", "newtable r0, 0, 0\ngetindex r1, r0, k0\nreturn\n", ERR_BADBYTECODE},
    // Tests and skips.
    {"test then jump", "testeq 0, r0, r1\njump 0\nreturn\n", 0},
    {"test without jump", "testeq 0, r0, r1\nloadflag r0, 1\nreturn\n", ERR_BADBYTECODE},
    {"test whose jump would be last", "testlt 1, r0, r1\nreturn\n", ERR_BADBYTECODE},
    {"testvalue without jump", "testvalue r0, r1, 0\nmove r0, r1\nreturn\n", ERR_BADBYTECODE},
    {"iterstep without jump", "function main maxstack=10\n iterstep r0, 1\n return\nend\n", ERR_BADBYTECODE},
    {"loadflag skip inside", "loadflag r0, 1, 1\nloadflag r0, 0\nreturn\n", 0},
    {"loadflag skip past the end", "loadflag r0, 1, 1\nreturn\n", ERR_BADBYTECODE},
    {"loadflag without skip at the end", "loadflag r0, 1, 0\nreturn\n", 0},
    // Upvalues and globals.
    {"upvalue in range", "function main upvalues=1\n getupvalue r0, u0\n setupvalue r0, u0\n return\nend\n", 0},
    {"getupvalue past the count", "function main upvalues=1\n getupvalue r0, u1\n return\nend\n", ERR_BADBYTECODE},
    {"setupvalue past the count", "setupvalue r0, u0\nreturn\n", ERR_BADBYTECODE},
    {"global named by a string", "getglobal r0, \"g\"\nsetglobal r0, \"g\"\nreturn\n", 0},
    {"getglobal named by a number", "getglobal r0, 5\nreturn\n", ERR_BADBYTECODE},
    {"setglobal named by nil", "setglobal r0, nil\nreturn\n", ERR_BADBYTECODE},
    // Concatenation.
    {"concat B below C", "function main maxstack=3\n concat r0, r1, r2\n return\nend\n", 0},
    {"concat B equal to C", "concat r0, r1, r1\nreturn\n", ERR_BADBYTECODE},
    {"concat B above C", "concat r0, r1, r0\nreturn\n", ERR_BADBYTECODE},
    {"concat C 250", "function main maxstack=250\n .const 1\n concat r0, r1, r250\n return\nend\n", ERR_BADBYTECODE},
    {"concat C past the top", "function main maxstack=3\n concat r0, r1, r3\n return\nend\n", ERR_BADBYTECODE},
    // Jumps.
    {"jump to the last", "jump 0\nreturn\n", 0},
    {"jump backward to the first", "loadflag r0, 1\njump -2\nreturn\n", 0},
    {"jump past the end", "jump 1\nreturn\n", ERR_BADBYTECODE},
    {"jump before the start", "jump -2\nreturn\n", ERR_BADBYTECODE},
    {"gosub past the end", "jump 5, flags=2\nreturn\n", ERR_BADBYTECODE},
    // Calls.
    {"call arguments fill the frame", "function main maxstack=3\n call r0, 3, 1\n return\nend\n", 0},
    {"call arguments past the frame", "function main maxstack=3\n call r1, 3, 1\n return\nend\n", ERR_BADBYTECODE},
    {"tailcall arguments past the frame", "function main maxstack=3\n tailcall r1, 3, 1\n return\nend\n", ERR_BADBYTECODE},
    {"callcode arguments past the frame", "function main maxstack=3\n callcode r2, 2, 1\n return\nend\n", ERR_BADBYTECODE},
    {"tailcallcode arguments past the frame", "function main maxstack=3\n tailcallcode r0, 4, 1\n return\nend\n", ERR_BADBYTECODE},
    {"call results fill the frame", "function main maxstack=3\n call r1, 1, 3\n return\nend\n", 0},
    {"call results past the frame", "function main maxstack=3\n call r1, 1, 4\n return\nend\n", ERR_BADBYTECODE},
    {"callcode results past the frame", "function main maxstack=3\n callcode r2, 1, 3\n return\nend\n", ERR_BADBYTECODE},
    {"open call into return B 0", "call r0, 1, 0\nreturn r0, 0\n", 0},
    {"open call into return B 1", "call r0, 1, 0\nreturn r0, 1\n", ERR_BADBYTECODE},
    {"open call into a call", "call r0, 1, 0\ncall r0, 0, 1\nreturn\n", 0},
    {"open call into a tailcall", "call r0, 1, 0\ntailcall r0, 0, 0\nreturn r0, 0\n", 0},
    {"open callcode into callcode", "callcode r0, 1, 0\ncallcode r0, 0, 1\nreturn\n", 0},
    {"open call into tailcallcode", "call r0, 1, 0\ntailcallcode r0, 0, 0\nreturn r0, 0\n", 0},
    {"open call into storelisttop", "newtable r0, 0, 0\ncall r1, 1, 0\nstorelisttop r0, 0\nreturn\n", 0},
    {"open call into anything else", "call r0, 1, 0\nmove r0, r1\nreturn\n", ERR_BADBYTECODE},
    {"open tailcallcode into storelist", "function main maxstack=4\n tailcallcode r0, 1, 0\n storelist r0, 0\n return\nend\n", ERR_BADBYTECODE},
    // Returns.
    {"return values fill the frame", "function main maxstack=3\n return r1, 3\nend\n", 0},
    {"return values past the frame", "function main maxstack=3\n return r1, 4\nend\n", ERR_BADBYTECODE},
    {"gosub return ignores B", "function main maxstack=3\n return r1, 200, 1\nend\n", 0},
    {"return with C 2 past the frame", "function main maxstack=3\n return r1, 200, 2\nend\n", ERR_BADBYTECODE},
    // List stores.
    {"storelist fills the frame", "function main maxstack=4\n storelist r0, 2\n return\nend\n", 0},
    {"storelist past the frame", "function main maxstack=4\n storelist r0, 3\n return\nend\n", ERR_BADBYTECODE},
    {"storelist counts only the low five bits", "function main maxstack=4\n storelist r0, 66\n return\nend\n", 0},
    // Closures.
    {"closure with its bindings",
     "function main\n closure r0, f, r1, r0\n return\n function f upvalues=2\n  return\n end\nend\n", 0},
    {"closure past the prototypes", "closure r0, 0\nreturn\n", ERR_BADBYTECODE},
    {"closure bindings past the end",
     "function main\n closure r0, 0\n return\n function f upvalues=2\n  return\n end\nend\n", ERR_BADBYTECODE},
    {"closure binding of another opcode",
     "function main\n closure r0, 0\n move r0, r1\n loadnil r0, r0\n return\n function f upvalues=2\n  return\n end\nend\n",
     ERR_BADBYTECODE},
    {"closure binding of an upvalue past the count",
     "function main\n closure r0, f, u0\n return\n function f upvalues=1\n  return\n end\nend\n", ERR_BADBYTECODE},
    {"closure binding of a register past the top",
     "function main maxstack=2\n closure r0, f, r2\n return\n function f upvalues=1\n  return\n end\nend\n",
     ERR_BADBYTECODE},
    {"a nested function that fails", "function main\n return\n function f\n  loadflag r0, 1\n end\nend\n", ERR_BADBYTECODE},
    // Method.
    {"method fills the frame", "function main maxstack=2\n method r0, r1, \"m\"\n return\nend\n", 0},
    {"method past the frame", "function main maxstack=2\n method r1, r1, \"m\"\n return\nend\n", ERR_BADBYTECODE},
    // Loops.
    {"forstep inside", "function main maxstack=3\nloop:\n forstep r0, loop\n return\nend\n", 0},
    {"forstep target past the end", "function main maxstack=3\n forstep r0, 1\n return\nend\n", ERR_BADBYTECODE},
    {"forstep target before the start", "function main maxstack=3\n forstep r0, -2\n return\nend\n", ERR_BADBYTECODE},
    {"forstep window past the frame", "function main maxstack=3\nloop:\n forstep r1, loop\n return\nend\n", ERR_BADBYTECODE},
    {"iterprep inside", "function main maxstack=2\n iterprep r0, 0\n return\nend\n", 0},
    {"iterprep target past the end", "function main maxstack=2\n iterprep r0, 1\n return\nend\n", ERR_BADBYTECODE},
    {"iterprep target before the start", "function main maxstack=2\n iterprep r0, -5\n return\nend\n", ERR_BADBYTECODE},
    {"iterprep window past the frame", "function main maxstack=2\n iterprep r1, 0\n return\nend\n", ERR_BADBYTECODE},
    {"iterstep window fills the frame", "function main maxstack=8\n iterstep r0, 2\n jump 0\n return\nend\n", 0},
    {"iterstep window past the frame", "function main maxstack=8\n iterstep r1, 2\n jump 0\n return\nend\n", ERR_BADBYTECODE},
    // Tables.
    {"newtable of the largest sizes", "newtable r0, 193, 24\nreturn\n", 0},
    {"newtable array past the limit", "newtable r0, 194, 0\nreturn\n", ERR_BADBYTECODE},
    {"newtable array shift past the limit", "newtable r0, 201, 0\nreturn\n", ERR_BADBYTECODE},
    {"newtable largest shift", "newtable r0, 511, 0\nreturn\n", ERR_BADBYTECODE},
    // Even an empty array: no shift may pass the limit, so running code never shifts too far.
    {"newtable empty array with a shift past the limit", "newtable r0, 200, 0\nreturn\n", ERR_BADBYTECODE},
    {"newtable nodes past the limit", "newtable r0, 0, 25\nreturn\n", ERR_BADBYTECODE},
    // Opcodes past the table pass, whatever their operands.
    {"opcode 45", ".word 0xFFFFFFED\nreturn\n", 0},
    {"opcode 63", ".word 0xFFFFFFFF\nreturn\n", 0},
    {"opcode 50 after a test is no jump", "testeq 0, r0, r0\n.word 50\nreturn\n", ERR_BADBYTECODE},
};

using VMVerify = VMFixture;

// Runs every row on the same VM state. Checks on the load use EXPECT, so one wrong row doesn't
// hide the rows after it.
TEST_F(VMVerify, EachRuleRefusesItsDamagedFunctionAndAdmitsItsBoundary)
{
    // Each round must leave the stack at the height it found, because the next row measures from
    // there.
    for (const VerifyCase &c : kCases) {
        mvasm::Chunk chunk;
        std::string error;
        // The assembler has to accept the damaged listings too; otherwise the refusal would not
        // come from the loader. A listing that fails here ends the whole test, as there are no
        // bytes to load.
        ASSERT_TRUE(mvasm::Assemble(c.listing, {}, chunk, error)) << c.rule << ": " << error;
        // Kept as a distance from the stack's base and not as a pointer, so it stays meaningful
        // even if the stack is moved during the load.
        ptrdiff_t top = L->top - L->stack;
        EXPECT_EQ(vm_test_LoadBytes(L, chunk.bytes), c.code) << c.rule;
        // An accepted chunk leaves exactly one value, the loaded function; a refused one must
        // leave the height unchanged, with no half-built value behind.
        EXPECT_EQ(L->top - L->stack, top + (c.code == 0 ? 1 : 0)) << c.rule;
        // Drops the loaded function, and also puts the height right after a row that failed its
        // check.
        L->top = L->stack + top;
    }
}

// Calls the verifier without the loader, on a prototype that is damaged in memory. This shows that
// a verdict depends on the present contents and is not remembered from the load.
TEST_F(VMVerify, DirectCallsOnPrototypes)
{
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("loadflag r0, 1\nreturn\n").bytes), 0);
    // Nothing pops the function afterwards, so the prototype stays reachable while the test
    // changes it.
    VMProto *p = vm_test_TopProto(L);
    // The sense is the reverse of the load's: 1 accepts and 0 refuses.
    EXPECT_EQ(vm_CheckCode(p), 1);
    // A prototype changed afterwards is judged again from scratch.
    VMInstruction saved = p->code[0];
    // The opcode is in the low six bits and stays the same. The top byte holds A, which was 0 for
    // r0 and becomes 200, a register beyond this function's frame.
    p->code[0] = saved | (200u << 24);
    EXPECT_EQ(vm_CheckCode(p), 0);
    // The valid instruction goes back first, so that the next refusal can come from the frame size
    // alone.
    p->code[0] = saved;
    // With a frame of 0 registers, even r0 in the first instruction lies outside.
    p->maxStackSize = 0;
    EXPECT_EQ(vm_CheckCode(p), 0);
}

// Builds a listing in which main holds a chain of functions, each inside the one before, depth
// levels below main. Nested(2) is main, f, f, then three pairs of return and end. With depth 0 it
// is just main with its return.
std::string Nested(int depth)
{
    std::string s = "function main\n";
    // Opens the functions without closing them, which is what makes them nest and not stand side
    // by side.
    for (int i = 0; i < depth; i++)
        s += "function f\n";
    // Closes them from the innermost outwards. Each needs its own return, or it would be refused
    // for its last instruction and not for its depth.
    for (int i = 0; i < depth; i++)
        s += "return\nend\n";
    // This last pair belongs to main.
    return s + "return\nend\n";
}

// The limit counts levels below main: 200 nested functions load, and one more is refused although
// every single function in the chain is valid.
TEST_F(VMVerify, PrototypesNestUpTo200Levels)
{
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(Nested(200)).bytes), 0);
    // AssembleOrThrow throws on a bad listing, so the code compared here can come only from the
    // load.
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(Nested(201)).bytes), ERR_BADBYTECODE);
}

// ---- the last writer of a register ----

constexpr const char *kWriters = R"(
function main maxstack=8
  loadconst r0, "x"             ; 0
  getglobal r1, "g"             ; 1
  loadnil r2, r3                ; 2
  method r4, r1, "m"            ; 3 writes r4 and r5
  call r4, args=1, results=2    ; 4 writes r4 and above
  jump skip                     ; 5
  move r0, r1                   ; 6 jumped over
skip:
  closure r6, f, r0             ; 7, its binding word 8 names r0 without writing it
  gosub sub                     ; 9
  move r1, r2                   ; 10 runs after the gosub returns
sub:
  return r0, values=1           ; 11
  function f upvalues=1
    return
  end
end
)";

// Asks for the instruction that last wrote a register before a given pc. The walk goes forward
// from 0, follows the jump over 6, passes over binding word 8, and doesn't follow the gosub,
// because 10 runs once the subroutine returns.
TEST_F(VMVerify, TheLastWriterFollowsForwardJumpsAndSkipsBindingWords)
{
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(kWriters).bytes), 0);
    VMProto *p = vm_test_TopProto(L);
    struct Case {
        // The instruction at pc itself isn't counted: r0 has no writer at pc 0, which gives -1,
        // and writer 0 at pc 1. The value 12 is one past the last word, so it covers the whole
        // function. At pc 6 the jump at 5 leads beyond the point asked about, and the answer for
        // r0 is still 0. A call counts as writing its base register and everything above, so r7
        // gets writer 4 though the call has two results. Register -1 has no writer.
        int pc, reg, writer;
    } cases[] = {
        {0, 0, -1}, {1, 0, 0}, {12, 0, 0}, {7, 0, 0}, {6, 0, 0},
        {2, 1, 1}, {12, 1, 10}, {10, 1, 1},
        {3, 2, 2}, {3, 3, 2}, {12, 3, 2},
        {4, 4, 3}, {4, 5, 3}, {5, 5, 4}, {12, 7, 4},
        {12, 6, 7}, {7, 6, 4},
        {12, -1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vm_FindLastWriter(p, c.pc, c.reg), c.writer) << "pc " << c.pc << " reg " << c.reg;
}

// Covers the instructions that write more than their plain operand suggests, in one straight pass
// over a function with a backward jump.
TEST_F(VMVerify, LoopsAndTestValueWriteTheirRegisters)
{
    // The forstep jumps back to itself and must not trap the walk. Each forward jump has offset 0
    // and lands on the next instruction, so no writer is skipped.
    const char *listing = R"(
function main maxstack=10
  loadflag r0, 1        ; 0
  loadflag r1, 1        ; 1
  loadflag r2, 1        ; 2
loop:
  forstep r0, loop      ; 3 writes r0
  iterprep r3, step     ; 4 writes r3 and r4
step:
  iterstep r3, 1        ; 5 writes r5 and above
  jump out              ; 6
out:
  testvalue r9, r1, 0   ; 7 writes r9
  jump 0                ; 8
  return                ; 9
end
)";
    // The listing must also pass the verifier, hence a frame wide enough for the iterstep window
    // and r9.
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(listing).bytes), 0);
    VMProto *p = vm_test_TopProto(L);
    // The loop step replaces the loadflag at 0 as writer of r0.
    EXPECT_EQ(vm_FindLastWriter(p, 9, 0), 3);
    // The limit register r1 is only read by forstep, so its writer stays the loadflag at 1.
    EXPECT_EQ(vm_FindLastWriter(p, 9, 1), 1);
    // iterstep reads r3 and r4 but writes from r5 up, so iterprep remains the writer of both.
    EXPECT_EQ(vm_FindLastWriter(p, 9, 3), 4);
    EXPECT_EQ(vm_FindLastWriter(p, 9, 4), 4);
    EXPECT_EQ(vm_FindLastWriter(p, 9, 5), 5);
    // r9 is also above r5 and so written at 5, but testvalue at 7 comes later and wins.
    EXPECT_EQ(vm_FindLastWriter(p, 9, 9), 7);
}

} // namespace
