// Debug information about script records: names of called functions (global, field,
// method, local, moves), sources and kinds, lines, locals, lost tail calls, the current pc.
// The records are set up by hand over a loaded chunk, stopped at chosen instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "vm/vm_debug.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using DebugScriptTest = APIFixture;

// The tests stop records at instructions by number, so the indexes matter: the calls are at 1, 4,
// 7, 8, 11, 14, 16 and 18, counted from 0 without the directives. Both locals reach to 40, past
// the last instruction, so they are live throughout the main function. Adding or removing an
// instruction shifts the cases after it.
const char kNames[] = R"LST(
function main source="@/scripts/names.mvs" line=0
  .local "loc", 0, 40
  .local "(for state)", 0, 40
  .line 3
  getglobal r2, "Foo"
  call r2, args=0, results=1
  getglobal r3, "tbl"
  .line 4
  getindex r3, r3, "field"
  call r3, args=0, results=1
  getglobal r4, "obj"
  method r4, r4, "meth"
  call r4, args=1, results=1
  call r0, args=0, results=1
  getglobal r6, "Low"
  move r7, r6
  call r7, args=0, results=1
  getglobal r9, "High"
  move r8, r9
  call r8, args=0, results=1
  getindex r10, r3, r1
  call r10, args=0, results=1
  loadconst r11, 5
  call r11, args=0, results=1
  add r12, r0, r1
  return
  function inner line=7
    .line 8
    return
  end
end
)LST";

// Hands out a byte vector piece by piece. It only borrows the vector, which must stay alive and
// unchanged for the whole load; at counts the bytes already given.
struct ChunkReader {
    const std::vector<uint8_t> *bytes;
    size_t at = 0;
    size_t block = 7;  // small blocks: the load must join them
};

const char *ReadBlocks(VMState *L, void *data, size_t *size)
{
    EXPECT_EQ(L, nullptr);  // readers are called without a state
    auto *r = static_cast<ChunkReader *>(data);
    // The last block may be shorter, and after it n is 0: 16 bytes go out as 7, 7 and 2, then a
    // null pointer with size 0 ends the load. at never passes the end, so the subtraction cannot
    // wrap.
    size_t n = std::min(r->block, r->bytes->size() - r->at);
    *size = n;
    const char *p = reinterpret_cast<const char *>(r->bytes->data() + r->at);
    r->at += n;
    return n ? p : nullptr;
}

// Pushes the main function of a listing through vm_Load.
int LoadListing(VMState *L, const char *listing, const char *chunkName = "names")
{
    static std::vector<uint8_t> bytes;
    bytes = mvasm::AssembleOrThrow(listing).bytes;
    ChunkReader r{&bytes};
    return vm_Load(L, ReadBlocks, &r, chunkName);
}

// A script record of the function on top of the stack, stopped at instruction pc (the
// instruction the interpreter last fetched); the function stays below its frame.
CallRecord *EnterScript(VMState *L, int pc)
{
    const VMProto *p = vm_AsClosure(L->top - 1)->proto;
    // Room is made before any pointer into the stack is stored, because growing can move the
    // stack. The VM_MINSTACK slots beyond the registers serve a native record entered on top and
    // values pushed above the frame.
    vm_CheckStackRoom(L, p->maxStackSize + VM_MINSTACK);
    if (L->ci + 1 == L->endCi)
        vm_ReallocCallRecords(L, 2 * L->callRecordCount);
    // Taken after the possible growth, since the record array may have moved with it.
    CallRecord *ci = ++L->ci;
    ci->base = L->top;
    ci->top = ci->base + p->maxStackSize;
    for (VMValue *v = ci->base; v < ci->top; v++)
        vm_SetNil(v);
    ci->state = CI_SAVEDPC;
    // The saved pc points past the fetched instruction: for pc 0 it is code + 1, and vm_CurrentPc
    // takes the 1 off again.
    ci->savedPc = p->code + pc + 1;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    L->base = ci->base;
    L->top = ci->top;
    return ci;
}

// A native record whose function is the value in slot, as if the script had called it.
CallRecord *EnterNative(VMState *L, VMValue *slot)
{
    CallRecord *ci = ++L->ci;
    // The callee has no arguments, so base and top are both the slot after the function. With the
    // slot inside a frame made by EnterScript, the limit set below stays within the room checked
    // there.
    ci->base = slot + 1;
    L->top = slot + 1;
    ci->top = L->top + VM_MINSTACK;
    ci->state = CI_NATIVE;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    L->base = ci->base;
    return ci;
}

// Drops the records above to without running anything. The top falls to the base of to, which
// hides its stack values, so a test that goes on with the loaded function must raise the top to
// base + 1 again.
void Leave(VMState *L, CallRecord *to)
{
    L->ci = to;
    L->base = to->base;
    L->top = to->base;
}

struct NameCase {
    int pc, reg;
    const char *namewhat;  // nullptr: no name
    const char *name;
};

// Nothing is run: the name is worked out from the code before pc and the debug information. For r7
// at 11, the move at 10 leads to r6 and the getglobal at 9 gives "Low"; for r8 at 14, the move
// comes from the higher r9, so the search stops there.
TEST_F(DebugScriptTest, RegistersAreNamedByTheirLastWriter)
{
    const NameCase cases[] = {
        {1, 2, "global", "Foo"},
        {4, 3, "field", "field"},
        {7, 4, "method", "meth"},
        {8, 0, "local", "loc"},
        {11, 7, "global", "Low"},   // a move from a lower register is followed
        {14, 8, nullptr, nullptr},  // a move from a higher register is not
        {14, 9, "global", "High"},
        {16, 10, "field", "?"},     // key in a register
        {18, 11, nullptr, nullptr}, // a constant is no variable
        {0, 2, nullptr, nullptr},   // nothing wrote it before the first instruction
    };
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         CallRecord *outer = S->ci;
                         for (const NameCase &c : cases) {
                             vm_SetTop(S, 1);
                             CallRecord *ci = EnterScript(S, c.pc);
                             const char *name = nullptr;
                             const char *what = vm_GetObjectName(ci, c.reg, &name);
                             if (c.namewhat == nullptr) {
                                 EXPECT_EQ(what, nullptr) << "pc " << c.pc << " r" << c.reg;
                             } else {
                                 EXPECT_STREQ(what, c.namewhat) << "pc " << c.pc << " r" << c.reg;
                                 EXPECT_STREQ(name, c.name) << "pc " << c.pc << " r" << c.reg;
                             }
                             Leave(S, outer);
                             S->top = S->base + 1;
                         }
                     }),
              0);
}

// It is never run here: the tests only place it in registers as the value that a script calls.
int Callee(VMState *)
{
    return 0;
}

// The function is also the global "Searched" in each case, so the first five cases show that a
// name seen at the call wins over a search of the globals, and only the sixth falls back on that
// search.
TEST_F(DebugScriptTest, CalledFunctionsAreNamedAsTheCallerSawThem)
{
    struct Case {
        int pc, reg;
        const char *namewhat, *name;
    };
    const Case cases[] = {
        {1, 2, "global", "Foo"},
        {4, 3, "field", "field"},
        {7, 4, "method", "meth"},
        {8, 0, "local", "loc"},
        {11, 7, "global", "Low"},
        // no name from the caller: the globals are searched for the function
        {14, 8, "global", "Searched"},
    };
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         vm_PushCString(S, "Searched");
                         vm_PushCClosure(S, Callee, 0);
                         vm_RawSet(S, VM_GLOBALSINDEX);
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         // The closure is read back rather than made anew, because a second
                         // closure over Callee would be another object and the search would not
                         // match it.
                         vm_PushCString(S, "Searched");
                         vm_RawGet(S, VM_GLOBALSINDEX);
                         const VMValue callee = S->top[-1];
                         vm_Pop(S, 1);
                         CallRecord *outer = S->ci;
                         for (const Case &c : cases) {
                             CallRecord *script = EnterScript(S, c.pc);
                             // The function is written straight into the register the call uses.
                             // The globals Foo, tbl and obj are not set here, since the names come
                             // from the instructions and not from values.
                             VMValue *slot = script->base + c.reg;
                             *slot = callee;
                             EnterNative(S, slot);
                             DebugRecord d{};
                             ASSERT_EQ(vm_GetStack(S, 0, &d), 1);
                             EXPECT_EQ(vm_GetInfo(S, "nS", &d), 1);
                             EXPECT_STREQ(d.namewhat, c.namewhat) << "pc " << c.pc;
                             EXPECT_STREQ(d.name, c.name) << "pc " << c.pc;
                             EXPECT_STREQ(d.what, "C");
                             // the caller, one level up
                             ASSERT_EQ(vm_GetStack(S, 1, &d), 1);
                             EXPECT_EQ(d.recordIndex, script - S->baseCi);
                             EXPECT_EQ(vm_GetInfo(S, "Sl", &d), 1);
                             EXPECT_STREQ(d.what, "main");
                             EXPECT_STREQ(d.source, "@/scripts/names.mvs");
                             EXPECT_STREQ(d.shortSource, "/scripts/names.mvs");
                             EXPECT_EQ(d.lineDefined, 0);
                             EXPECT_EQ(d.currentLine, c.pc < 3 ? 3 : 4);
                             Leave(S, outer);
                             S->top = S->base + 1;
                         }
                     }),
              0);
}

TEST_F(DebugScriptTest, NestedFunctionsAreMarivelleAndLinesComeFromTheirInfo)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         VMClosure *main = vm_AsClosure(S->top - 1);
                         // Builds the closure by hand: no upvalues, the globals of the main
                         // function and the first nested prototype. The prototype must be set
                         // before EnterScript, which reads the frame size and the code from it.
                         VMClosure *inner = vm_NewScriptClosure(S, 0, &main->globals);
                         inner->proto = main->proto->protos[0];
                         VMValue v;
                         vm_SetObject(&v, VT_FUNCTION, inner);
                         *S->top++ = v;
                         DebugRecord d{};
                         // The ">" form takes the function off the stack, so a copy is given and
                         // the original stays on top for EnterScript.
                         vm_PushValue(S, -1);
                         EXPECT_EQ(vm_GetInfo(S, ">Slu", &d), 1);
                         EXPECT_STREQ(d.what, "Marivelle");
                         EXPECT_EQ(d.lineDefined, 7);
                         EXPECT_STREQ(d.source, "@/scripts/names.mvs");  // inherited from the enclosing one
                         EXPECT_EQ(d.currentLine, -1);                   // no call is described
                         EXPECT_EQ(d.upvalueCount, 0);
                         CallRecord *outer = S->ci;
                         CallRecord *ci = EnterScript(S, 0);
                         ASSERT_EQ(vm_GetStack(S, 0, &d), 1);
                         EXPECT_EQ(vm_GetInfo(S, "l", &d), 1);
                         EXPECT_EQ(d.currentLine, 8);
                         EXPECT_EQ(vm_CurrentPc(ci), 0);
                         Leave(S, outer);
                     }),
              0);
}

TEST_F(DebugScriptTest, LocalsOfAScriptRecord)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         CallRecord *outer = S->ci;
                         // At instruction 5 both locals are live and occupy r0 and r1 in the order
                         // of their declaration, so local 1 is base[0] and local 2 is base[1].
                         CallRecord *ci = EnterScript(S, 5);
                         vm_SetNumber(&ci->base[0], 10);
                         vm_SetNumber(&ci->base[1], 20);
                         DebugRecord d{};
                         ASSERT_EQ(vm_GetStack(S, 0, &d), 1);
                         int top = vm_GetTop(S);
                         EXPECT_STREQ(vm_GetLocal(S, &d, 1), "loc");
                         EXPECT_EQ(vm_ToNumber(S, -1), 10);
                         EXPECT_STREQ(vm_GetLocal(S, &d, 2), "(for state)");
                         EXPECT_EQ(vm_ToNumber(S, -1), 20);
                         EXPECT_EQ(vm_GetLocal(S, &d, 3), nullptr);
                         EXPECT_EQ(vm_GetLocal(S, &d, 0), nullptr);
                         // Only the two found locals pushed a value; numbers 3 and 0 name no local
                         // and push nothing.
                         EXPECT_EQ(vm_GetTop(S), top + 2);
                         // set: the value is popped in every case (a script record's
                         // registers fill its frame, so the values go on unchecked)
                         VMValue v;
                         vm_SetNumber(&v, 11);
                         vm_PushObject(S, &v);
                         EXPECT_STREQ(vm_SetLocal(S, &d, 1), "loc");
                         EXPECT_EQ(ci->base[0].value.number, 11);
                         vm_SetNumber(&v, 21);
                         vm_PushObject(S, &v);
                         EXPECT_EQ(vm_SetLocal(S, &d, 2), nullptr);  // internal local: refused
                         EXPECT_EQ(ci->base[1].value.number, 20);
                         vm_SetNumber(&v, 31);
                         vm_PushObject(S, &v);
                         EXPECT_EQ(vm_SetLocal(S, &d, 3), nullptr);
                         EXPECT_EQ(vm_GetTop(S), top + 2);
                         Leave(S, outer);
                     }),
              0);
}

TEST_F(DebugScriptTest, LostTailCallsCountAsLevels)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         vm_PushCClosure(S, Callee, 0);
                         const VMValue callee = S->top[-1];
                         vm_Pop(S, 1);
                         CallRecord *outer = S->ci;
                         CallRecord *script = EnterScript(S, 1);
                         // Two calls are marked as replaced by tail calls, so the script takes up
                         // three levels: its own and one for each lost call.
                         script->tailCalls = 2;
                         script->base[2] = callee;
                         EnterNative(S, script->base + 2);
                         DebugRecord d{};
                         // level 0 the command, 1 the script, 2 and 3 the calls it replaced
                         ASSERT_EQ(vm_GetStack(S, 1, &d), 1);
                         EXPECT_EQ(d.recordIndex, script - S->baseCi);
                         for (int level : {2, 3}) {
                             ASSERT_EQ(vm_GetStack(S, level, &d), 1) << level;
                             // A lost call has no record. Index 0 marks it, which no real level
                             // uses, as the base record is not a level; vm_GetInfo below relies on
                             // that mark.
                             EXPECT_EQ(d.recordIndex, 0) << level;
                         }
                         // then the test's own command, then nothing
                         ASSERT_EQ(vm_GetStack(S, 4, &d), 1);
                         EXPECT_EQ(d.recordIndex, outer - S->baseCi);
                         EXPECT_EQ(vm_GetStack(S, 5, &d), 0);
                         ASSERT_EQ(vm_GetStack(S, 2, &d), 1);
                         int top = vm_GetTop(S);
                         EXPECT_EQ(vm_GetInfo(S, "Slnuf", &d), 1);
                         EXPECT_STREQ(d.what, "tail");
                         EXPECT_STREQ(d.source, "=(tail call)");
                         EXPECT_STREQ(d.shortSource, "(tail call)");
                         EXPECT_STREQ(d.name, "");
                         EXPECT_STREQ(d.namewhat, "");
                         EXPECT_EQ(d.currentLine, -1);
                         EXPECT_EQ(d.lineDefined, -1);
                         EXPECT_EQ(d.upvalueCount, 0);
                         // Asking for the function still pushes one value, nil in place of the
                         // lost function, so the stack grows by one here too.
                         EXPECT_EQ(vm_GetTop(S), top + 1);
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                         // the caller lost tail calls: no name from its instruction, only a global
                         ASSERT_EQ(vm_GetStack(S, 1, &d), 1);
                         EXPECT_EQ(vm_GetInfo(S, "n", &d), 1);
                         EXPECT_EQ(d.name, nullptr);  // the main function is in no global
                         EXPECT_STREQ(d.namewhat, "");
                         Leave(S, outer);
                     }),
              0);
}

TEST_F(DebugScriptTest, CurrentPcReadsTheLivePcOfAnActiveRecord)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(LoadListing(S, kNames), 0);
                         CallRecord *outer = S->ci;
                         CallRecord *ci = EnterScript(S, 1);
                         // Six instructions in, while EnterScript saved code + 2: the two differ,
                         // so the result shows which one was read.
                         const VMInstruction *live = vm_AsClosure(ci->base - 1)->proto->code + 6;
                         ci->state = CI_ACTIVE;
                         // The record holds the address of live and not its value, so it sees live
                         // move on. The variable must last as long as the record is active.
                         ci->livePc = &live;
                         EXPECT_EQ(vm_CurrentPc(ci), 5);
                         // Reading the pc also writes it back: the result is 6 - 1 = 5, and the
                         // saved pc has caught up with code + 6.
                         EXPECT_EQ(ci->savedPc, live);
                         live += 3;
                         S->hooksInitialised = 0;
                         // This call alone must bring the saved pc to code + 9; vm_CurrentPc is
                         // not called again for this record before the check.
                         vm_InitHooks(S);
                         EXPECT_EQ(S->hooksInitialised, 1);
                         EXPECT_EQ(ci->savedPc, live);  // every record's saved pc is fresh
                         EXPECT_EQ(vm_CurrentPc(S->baseCi), -1);
                         Leave(S, outer);
                     }),
              0);
}

} // namespace
