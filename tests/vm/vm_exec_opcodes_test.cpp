// The interpreter, opcode by opcode: assembled programs and what they pass to the recorder.
#include "vm_exec_test.h"

#include "vm/err/err_codes.h"
#include "vm/vm_meta.h"

namespace {

// Assembles each listing, runs it, and compares the error code and the recorded text with what the
// row expects. A row holds a name, a listing, the expected text and the code; OpcodeSuite adds
// native functions that listings look up as globals, and the parameterized test makes each row a
// test of its own. Values leave a program through rec: one call gives one line, with strings in
// quotes and numbers bare. Rows that raise expect an empty text, so nothing may be recorded before
// the error. A listing can use just the natives registered by this suite or by the base fixture.
const ExecCase kOpcodeCases[] = {
    {"MoveAndLoadConst", R"(
  loadconst r0, 7
  move r1, r0
  loadconst r2, "seven"
  rec r1, r2
  return
)", "7 'seven'", 0},
    {"LoadFlagStoresNumbers", R"(
  loadflag r0, 1
  loadflag r1, 0
  rec r0, r1
  return
)", "1 0", 0},
    {"LoadFlagSkipsTheNextInstruction", R"(
  loadflag r0, 0, 1
  loadflag r0, 5
  rec r0
  return
)", "0", 0},
    {"LoadNilClearsARange", R"(
  loadconst r0, 1
  loadconst r1, 2
  loadconst r2, 3
  loadnil r0, r1
  rec r0, r1, r2
  return
)", "nil nil 3", 0},
    {"NotFollowsTheTruthRule", R"(
  loadnil r0, r0
  not r1, r0
  loadconst r0, 0
  not r2, r0
  neg r0, r0            ; -0
  not r3, r0
  loadconst r0, ""
  not r4, r0
  loadconst r0, "\0x"
  not r5, r0
  loadconst r0, nan
  not r6, r0
  loadconst r0, "0"
  not r7, r0
  newtable r0, 0, 0
  not r8, r0
  loadconst r0, 0.5
  not r9, r0
  rec r1, r2, r3, r4, r5, r6, r7, r8, r9
  return
)", "1 1 1 1 1 0 0 0 0", 0},
    {"TestValueCopiesATrueValueAndJumps", R"(
  loadconst r0, nan
  testvalue r1, r0, 1    ; NaN is true: R(1) := NaN and jump
  jump yes
  rec "false"
  return
yes:
  rec r1
  return
)", "nan", 0},
    {"TestValueSkipsTheJumpForAFalseValue", R"(
  loadconst r0, ""
  loadconst r1, "kept"
  testvalue r1, r0, 1
  jump yes
  rec r1
  return
yes:
  rec "jumped"
  return
)", "'kept'", 0},
    {"ComparisonResultsAreNumbers", R"(
  loadconst r0, 1
  loadconst r1, 2
  testlt 1, r0, r1
  jump t1
  loadflag r2, 0, 1
t1:
  loadflag r2, 1
  testeq 1, r0, r1
  jump t2
  loadflag r3, 0, 1
t2:
  loadflag r3, 1
  testle 1, r1, r0
  jump t3
  loadflag r4, 0, 1
t3:
  loadflag r4, 1
  rec r2, r3, r4
  return
)", "1 0 0", 0},
    {"GetAndSetGlobal", R"(
  loadconst r0, 42
  setglobal r0, "answer"
  getglobal r1, "answer"
  getglobal r2, "missing"
  rec r1, r2
  return
)", "42 nil", 0},
    {"GetIndexOfAMissingFieldRaises", R"(
  newtable r0, 0, 0
  getindex r1, r0, "absent"
  return
)", "", ERR_FIELDINIT},
    {"SetAndGetIndex", R"(
  newtable r0, 0, 0
  setindex r0, "x", 5
  setindex r0, 3, "three"
  getindex r1, r0, "x"
  getindex r2, r0, 3
  loadconst r3, 3
  getindex r4, r0, r3
  rec r1, r2, r4
  return
)", "5 'three' 'three'", 0},
    {"NilKeyStandsForZero", R"(
  newtable r0, 0, 0
  loadnil r1, r1
  setindex r0, r1, "zero"
  getindex r2, r0, 0
  rec r2
  return
)", "'zero'", 0},
    {"ListStoreStartsAtZero", R"(
  newtable r0, array=3, hash=0
  loadconst r1, "a"
  loadconst r2, "b"
  loadconst r3, "c"
  storelist r0, first=0, count=3
  getindex r4, r0, 0
  getindex r5, r0, 1
  getindex r6, r0, 2
  rec r4, r5, r6
  return
)", "'a' 'b' 'c'", 0},
    {"ListStoreOfALaterBlock", R"(
  newtable r0, 0, 0
  loadconst r1, "x"
  loadconst r2, "y"
  storelist r0, first=32, count=2
  getindex r3, r0, 32
  getindex r4, r0, 33
  rec r3, r4
  return
)", "'x' 'y'", 0},
    {"ListStoreFromTheTop", R"(
  getglobal r1, "three"
  newtable r0, 0, 0
  call r1, args=0, results=all
  storelisttop r0, first=0
  getindex r4, r0, 0
  getindex r5, r0, 1
  getindex r6, r0, 2
  rec r4, r5, r6
  return
)", "10 20 30", 0},
    {"ListStoreIntoANonTableIsBadBytecode", R"(
  loadconst r0, 1
  loadconst r1, 2
  storelist r0, first=0, count=1
  return
)", "", ERR_BADBYTECODE},
    {"ConcatenationOfNilNumbersAndStrings", R"(
  loadnil r0, r0
  loadconst r1, "ab"
  concat r2, r0, r1
  loadconst r3, 1
  loadconst r4, 2
  concat r5, r3, r4
  loadconst r6, 0.1
  loadconst r7, 1e15
  loadconst r8, "!"
  concat r9, r6, r8
  rec r2, r5, r9
  return
)", "'ab' '12' '0.11e+15!'", 0},
    {"ConcatenationLeavesNumberOperandsAsTheirInternedText", R"(
  loadconst r0, "k"
  loadconst r1, 42
  concat r2, r0, r1
  loadconst r3, -0.5
  loadconst r4, "x"
  concat r5, r3, r4
  loadconst r6, 1e15
  loadconst r7, -0
  concat r8, r6, r7
  loadconst r9, "k42"
  testeq 1, r2, r9
  jump same
  loadflag r10, 0, 1
same:
  loadflag r10, 1
  rec r1, r2, r3, r5, r6, r7, r8, r10
  return
)", "'42' 'k42' '-0.5x' '-0.5x' '1e+15-0' '-0' '1e+15-0' 1", 0},
    {"ConcatenationOfLongPiecesAndOfAnEmptyRightOperand", R"(
  loadconst r0, "0123456789012345678901234567890123456789012345678901234567890123"
  loadconst r1, 5
  concat r2, r0, r1
  loadconst r3, 6
  loadconst r4, ""
  concat r5, r3, r4
  rec r1, r2, r3, r5
  return
)", "'5' '01234567890123456789012345678901234567890123456789012345678901235' '6' '6'", 0},
    {"ConcatenationFormatsWithFourteenDigits", R"(
  loadconst r0, 1
  div r0, r0, 3
  loadconst r1, ""
  concat r2, r0, r1
  loadconst r3, 100
  loadconst r4, ""
  concat r5, r3, r4
  rec r2, r5
  return
)", "'0.33333333333333' '100'", 0},
    {"ConcatenationOfATableRaises", R"(
  newtable r0, 0, 0
  loadconst r1, "x"
  concat r2, r0, r1
  return
)", "", ERR_CONCAT},
    {"CountingLoop", R"(
  loadconst r0, 0
  loadconst r1, 1
  loadconst r2, 10
  loadconst r3, 1
  sub r1, r1, r3
  jump next
body:
  add r0, r0, r1
next:
  forstep r1, body
  rec r0, r1
  return
)", "55 10", 0},
    {"CountingLoopDownwards", R"(
  loadconst r1, 4
  loadconst r2, 1
  loadconst r3, -1
  sub r1, r1, r3
  jump next
body:
  rec r1
next:
  forstep r1, body
  return
)", "4\n3\n2\n1", 0},
    {"CountingLoopConvertsLimitAndStepInPlace", R"(
  loadconst r1, 0
  loadconst r2, "2"
  loadconst r3, "1"
  jump next
body:
  rec r1
next:
  forstep r1, body
  rec r1, r2, r3
  return
)", "1\n2\n2 2 1", 0},
    {"CountingLoopNilLimitIsZero", R"(
  loadconst r1, -2
  loadnil r2, r2
  loadconst r3, 1
  jump next
body:
  rec r1
next:
  forstep r1, body
  rec r2
  return
)", "-1\n0\n0", 0},
    {"CountingLoopIndexMustBeANumber", R"(
  loadconst r1, "1"
  loadconst r2, 3
  loadconst r3, 1
  forstep r1, done
done:
  return
)", "", ERR_VALUEEXPECTED},
    {"CountingLoopLimitMustConvert", R"(
  loadconst r1, 1
  loadconst r2, "three"
  loadconst r3, 1
  forstep r1, done
done:
  return
)", "", ERR_VALUEEXPECTED},
    {"CountingLoopWithStepZeroAtTheLimitRunsOn", R"(
  loadconst r0, 0
  loadconst r1, 5
  loadconst r2, 5
  loadconst r3, 0
  jump next
body:
  add r0, r0, 1
  testeq 0, r0, 1000     ; leave after 1000 rounds
  jump next
  rec r0, r1
  return
next:
  forstep r1, body
  rec "left"
  return
)", "1000 5", 0},
    {"GosubAndReturn", R"(
  loadconst r0, 0
  gosub sub
  gosub sub
  rec r0
  return
sub:
  add r0, r0, 1
  return gosub
)", "2", 0},
    {"ReturnWithoutGosubRaises", R"(
  return gosub
)", "", ERR_RETWOGOSUB},
    {"GosubReturnIntoAnotherFunctionRaises", R"(
function main
  closure r0, f
  gosub sub
  return
sub:
  call r0, args=0, results=0
  return gosub
  function f
    return gosub
  end
end
)", "", ERR_RETWOGOSUB},
    {"UpvaluesShareAndClose", R"(
function main
  loadconst r0, 1
  closure r1, bump, r0
  call r1, args=0, results=0
  rec r0
  closeupvalues r0
  loadconst r0, 100
  call r1, args=0, results=1
  rec r1, r0
  return
  function bump upvalues=1
    .upvalue "n"
    getupvalue r0, u0
    add r0, r0, 1
    setupvalue r0, u0
    return r0, values=1
  end
end
)", "2\n3 100", 0},
    {"NestedClosureSharesItsParentsUpvalue", R"(
function main
  loadconst r0, 5
  closure r1, outer, r0
  call r1, args=0, results=1
  call r1, args=0, results=1
  rec r1, r0
  return
  function outer upvalues=1
    closure r0, inner, u0
    return r0, values=1
    function inner upvalues=1
      getupvalue r0, u0
      mul r0, r0, 2
      setupvalue r0, u0
      return r0, values=1
    end
  end
end
)", "10 10", 0},
    {"VarargTable", R"(
function main
  closure r0, va
  loadconst r1, "p"
  loadconst r2, "x"
  loadconst r3, "y"
  loadconst r4, "z"
  call r0, args=4, results=0
  return
  function va params=1 vararg
    getindex r2, r1, 0
    getindex r3, r1, 1
    getindex r4, r1, 2
    getindex r5, r1, "n"
    rec r0, r2, r3, r4, r5
    return
  end
end
)", "'p' 'x' 'y' 'z' 3", 0},
    {"VarargPadsMissingParameters", R"(
function main
  closure r0, va
  call r0, args=0, results=0
  return
  function va params=2 vararg
    getindex r3, r2, "n"
    rec r0, r1, r3
    return
  end
end
)", "nil nil 0", 0},
    {"ScriptCallsAndResults", R"(
function main
  closure r0, pair
  call r0, args=0, results=3
  rec r0, r1, r2
  closure r0, pair
  call r0, args=0, results=1
  rec r0
  return
  function pair
    loadconst r0, 1
    loadconst r1, 2
    return r0, values=2
  end
end
)", "1 2 nil\n1", 0},
    {"AllResultsSetTheTop", R"(
function main
  newtable r0, 0, 0
  closure r1, pair
  call r1, args=0, results=all
  storelisttop r0, first=0
  getindex r1, r0, 0
  getindex r2, r0, 1
  rec r1, r2
  return
  function pair
    loadconst r0, "a"
    loadconst r1, "b"
    return r0, values=2
  end
end
)", "'a' 'b'", 0},
    {"NativeResultsAreTheTopValues", R"(
  getglobal r0, "twoofthree"
  call r0, args=0, results=3
  rec r0, r1, r2
  return
)", "2 3 nil", 0},
    {"CallingANonFunctionRaises", R"(
  loadconst r0, 1
  call r0, args=0, results=0
  return
)", "", ERR_FUNCDECLA},
    {"CallCodeGivesZeroBeforeTheResults", R"(
  getglobal r0, "twoofthree"
  callcode r0, args=0, results=3
  rec r0, r1, r2
  return
)", "0 2 3", 0},
    {"CallCodeGivesTheErrorCode", R"(
  getglobal r0, "fail"
  loadconst r1, 1234
  callcode r0, args=1, results=2
  rec r0, r1
  return
)", "1234 nil", 0},
    {"ACommandErrorRaises", R"(
  getglobal r0, "fail"
  loadconst r1, 1024
  call r0, args=1, results=0
  rec "not reached"
  return
)", "", ERR_VALUEEXPECTED},
    {"MethodReadsAndPassesTheObject", R"(
  newtable r0, 0, 0
  setindex r0, "v", 9
  getglobal r1, "getv"
  setindex r0, "get", r1
  method r1, r0, "get"
  call r1, args=1, results=1
  method r2, r0, "missing"
  rec r1, r2
  return
)", "9 nil", 0},
    {"MethodWithANonStringKeyIsBadBytecode", R"(
  newtable r0, 0, 0
  method r1, r0, 5
  return
)", "", ERR_BADBYTECODE},
    {"OpcodesBeyond44DoNothing", R"(
  loadconst r0, 1
  .word 0x0000002d
  .word 0x0000003f
  rec r0
  return
)", "1", 0},
    {"ArithmeticWithConstants", R"(
  loadconst r0, 6
  add r1, r0, 1.5
  sub r2, 10, r0
  mul r3, r0, r0
  div r4, r0, 4
  pow r5, 2, 10
  neg r6, r0
  bnot r7, r0
  rec r1, r2, r3, r4, r5, r6, r7
  return
)", "7.5 4 36 1.5 1024 -6 4294967289", 0},
    {"NegAndBnotConvertStrings", R"(
  loadconst r0, "10"
  neg r1, r0
  bnot r2, r0
  loadnil r3, r3
  neg r4, r3
  rec r1, r2, r4
  return
)", "-10 4294967285 -0", 0},
    {"NegOfATableRaises", R"(
  newtable r0, 0, 0
  neg r1, r0
  return
)", "", ERR_WRONGOP},
};

class OpcodeSuite : public ExecFixture, public ::testing::WithParamInterface<ExecCase> {
protected:
    // Runs before each program, so the natives are registered anew for it. A native finds its
    // arguments from S->base up, pushes its results at S->top and returns how many of the topmost
    // values count as results; "fail" uses the return value for an error code instead.
    void SetUp() override
    {
        // The override replaces the base fixture's SetUp, which would not run at all without this
        // call. It comes before the natives are set.
        ExecFixture::SetUp();
        // Feeds ListStoreFromTheTop: called with results=all, it leaves the top just after its
        // three values, and storelisttop takes its count from there. That puts 10, 20 and 30 at
        // indices 0, 1 and 2.
        SetNative("three", [](VMState *S) {
            // The slot is written first and the top moves past it afterwards, so the values lie in
            // the order pushed, with the last one just below the top.
            for (double v : {10.0, 20.0, 30.0})
                vm_SetNumber(S->top++, v);
            // Must agree with the three pushes. Results are counted down from the top, so a
            // smaller number would lose the 10 first.
            return 3;
        });
        // Pushes one value more than it claims, which tells results taken from the top apart from
        // results taken from the base. With results=3 a call gives 2, 3 and a nil for the missing
        // one; callcode puts its 0 first and then has room for just 2 and 3.
        SetNative("twoofthree", [](VMState *S) {
            // The 1 is the value that must not come out. If it showed up in a register, the
            // results would have been taken from the wrong end.
            for (double v : {1.0, 2.0, 3.0})
                vm_SetNumber(S->top++, v);
            // Two of the three pushed values count, the upper ones: 2 and 3.
            return 2;
        });
        // Returns its argument as a code and pushes nothing. The listings pass 1234, which
        // callcode hands back in r0 with nil in the next register, and 1024, which raises under a
        // plain call and ends the run with ERR_VALUEEXPECTED. The value is read as a number
        // without a type check, so a listing must pass one.
        SetNative("fail", [](VMState *S) { return int(S->base[0].value.number); });
        // The called side of the method opcode: method r1, r0, "get" puts the function into r1 and
        // the object into the register after it, so a call with args=1 passes the object as
        // S->base[0]. The object must be a table; the listing stores 9 under "v" and expects 9
        // back.
        SetNative("getv", [](VMState *S) {
            VMValue key;
            // Builds the key from the same text as the listing's "v". The two strings have to
            // count as one key, or the lookup would miss the 9.
            vm_SetObject(&key, VT_STRING, vm_NewCString(S, "v"));
            *S->top++ = *vm_TableGet(vm_AsTable(S->base), &key);
            // The value was copied out of the table's slot onto the stack, so this one result no
            // longer depends on the slot.
            return 1;
        });
    }
};

// Runs one row. Both checks are EXPECT, so a wrong code does not hide a wrong text and a failure
// can report the two together.
TEST_P(OpcodeSuite, RecordsWhatItShould)
{
    const ExecCase &c = GetParam();
    // Comes before Output, which reads what this run recorded. A code of 0 means that the program
    // ended without an error.
    EXPECT_EQ(Run(c.listing), c.code);
    // The text is compared whole, so the number of rec calls and their order count too:
    // CountingLoopDownwards must give 4, 3, 2 and 1 on four lines and nothing after them.
    EXPECT_EQ(Output(), c.expected);
}

// The row's name becomes the last part of the test's name. GoogleTest needs these names to be
// unique and made of letters, digits and underscores, so a new row must not reuse a name.
INSTANTIATE_TEST_SUITE_P(Programs, OpcodeSuite, ::testing::ValuesIn(kOpcodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
