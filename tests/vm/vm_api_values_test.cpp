// The interface's conversions, pushes, raw table access, metatables, globals, upvalues and
// collector settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::RunCommand;
using vm_test::Text;
using ValuesTest = APIFixture;

// A native function without results, for tests where only the closure or the function's address
// matters.
int Nothing(VMState *)
{
    return 0;
}

// Only the address is used, as a pointer that the light userdata tests can recognise.
int lightTarget;

// Each row pushes one value and runs every conversion on it, so one line shows how that value
// behaves throughout the interface.
TEST_F(ValuesTest, ConversionsAsATable)
{
    struct Row {
        const char *what;
        void (*push)(VMState *);  // nullptr: the index holds no value
        // Expected answers of vm_IsNumber and vm_IsString. They tell whether a value converts, not
        // what its tag is: the number 1.5 counts as a string, and the text "0x1F" as a number.
        int isNumber, isString;
        double toNumber;
        int toBoolean;
        const char *toString;  // nullptr: NULL
        size_t length;
        // Differs from the pushed tag where the conversion to text rewrites the stack slot.
        int typeAfter;         // the tag after vm_ToString and vm_StringLength
    };
    // Nil counts as a number with the value 0 and turns into a string, while booleans convert to
    // neither. The number 0 is true; just nil, false and an index without a value are false. Text
    // has to be numeric as a whole apart from blanks around it, so "12abc" gives 0.
    const Row rows[] = {
        {"nil", [](VMState *S) { vm_PushNil(S); }, 1, 0, 0, 0, "", 0, VT_STRING},
        {"false", [](VMState *S) { vm_PushBoolean(S, 0); }, 0, 0, 0, 0, nullptr, 0, VT_BOOLEAN},
        {"true from 7", [](VMState *S) { vm_PushBoolean(S, 7); }, 0, 0, 0, 1, nullptr, 0, VT_BOOLEAN},
        {"0", [](VMState *S) { vm_PushNumber(S, 0); }, 1, 1, 0, 1, "0", 1, VT_STRING},
        {"1.5", [](VMState *S) { vm_PushNumber(S, 1.5); }, 1, 1, 1.5, 1, "1.5", 3, VT_STRING},
        {"1e15", [](VMState *S) { vm_PushNumber(S, 1e15); }, 1, 1, 1e15, 1, "1e+15", 5, VT_STRING},
        {"empty string", [](VMState *S) { vm_PushCString(S, ""); }, 0, 1, 0, 1, "", 0, VT_STRING},
        {"0x1F", [](VMState *S) { vm_PushCString(S, "0x1F"); }, 1, 1, 31, 1, "0x1F", 4, VT_STRING},
        {"blanks around 31", [](VMState *S) { vm_PushCString(S, " 31 "); }, 1, 1, 31, 1, " 31 ", 4, VT_STRING},
        {"12abc", [](VMState *S) { vm_PushCString(S, "12abc"); }, 0, 1, 0, 1, "12abc", 5, VT_STRING},
        {"table", [](VMState *S) { vm_NewTable(S); }, 0, 0, 0, 1, nullptr, 0, VT_TABLE},
        {"light userdata", [](VMState *S) { vm_PushLightUserdata(S, &lightTarget); }, 0, 0, 0, 1, nullptr, 0,
         VT_LIGHTUSERDATA},
        {"native function", [](VMState *S) { vm_PushCClosure(S, Nothing, 0); }, 0, 0, 0, 1, nullptr, 0, VT_FUNCTION},
        {"no value", nullptr, 0, 0, 0, 0, nullptr, 0, VT_NONE},
    };
    for (const Row &r : rows) {
        // Each row has its own frame, so index 1 holds either the pushed value or, for the row
        // without a push function, nothing.
        int code = Raised(L, [&](VMState *S) {
            if (r.push)
                r.push(S);
            const int i = 1;
            // The questions that leave the value alone come first. After vm_ToString a number is a
            // string in its slot, and these answers would describe the converted value.
            EXPECT_EQ(vm_IsNumber(S, i), r.isNumber) << r.what;
            EXPECT_EQ(vm_IsString(S, i), r.isString) << r.what;
            EXPECT_EQ(vm_ToNumber(S, i), r.toNumber) << r.what;
            EXPECT_EQ(vm_ToBoolean(S, i), r.toBoolean) << r.what;
            // May replace the value at the index by its text, which is the change that typeAfter
            // checks for.
            const char *s = vm_ToString(S, i);
            if (r.toString == nullptr)
                EXPECT_EQ(s, nullptr) << r.what;
            else
                EXPECT_STREQ(s, r.toString) << r.what;
            // By now a convertible value is already a string, so this measures the stored text.
            // For other values the length is 0.
            EXPECT_EQ(vm_StringLength(S, i), r.length) << r.what;
            EXPECT_EQ(vm_Type(S, i), r.typeAfter) << r.what;
        });
        EXPECT_EQ(code, 0) << r.what;
    }
}

// vm_StringLength is called here on a number that nothing has converted before, so the change of
// tag must be its own doing.
TEST_F(ValuesTest, StringLengthConvertsInPlaceAndCountsZeroBytes)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // 100 becomes the three characters "100", and the slot keeps that string.
                         vm_PushNumber(S, 100);
                         EXPECT_EQ(vm_StringLength(S, 1), 3u);
                         EXPECT_EQ(vm_Type(S, 1), VT_STRING);
                         // The length is passed along with the text, so the zero byte in the
                         // middle is an ordinary character and the length stays 3.
                         VMString *s = vm_PushStringLen(S, "a\0b", 3);
                         EXPECT_EQ(s->length, 3u);
                         EXPECT_EQ(vm_StringLength(S, -1), 3u);
                         // The expected string needs its explicit length as well; built from the
                         // literal alone it would end at the zero byte.
                         EXPECT_EQ(Text(S, -1), std::string("a\0b", 3));
                         // A null pointer is accepted and pushes nil instead of a string.
                         vm_PushCString(S, nullptr);
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                         // The pointers are compared, not the characters: equal text must give the
                         // same string object.
                         EXPECT_EQ(vm_PushStringNoStep(S, "abc"), vm_NewCString(S, "abc"));
                         // %f prints 1.5 without trailing zeros, unlike the C library's printf,
                         // and %% gives one percent sign.
                         EXPECT_STREQ(vm_PushFString(S, "%d-%s-%f%%-%c", 3, "a", 1.5, 'z'), "3-a-1.5%-z");
                         // The five values are the converted 100, the text with a zero byte, nil,
                         // "abc" and the formatted string. vm_NewCString left nothing on the
                         // stack.
                         EXPECT_EQ(vm_GetTop(S), 5);
                     }),
              0);
}

// The frame is built up as function, userdata, light userdata, thread and string at indices 1 to
// 5. Index 6 stays without a value.
TEST_F(ValuesTest, PointersFunctionsUserdataAndThreads)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCClosure(S, Nothing, 0);
                         EXPECT_EQ(vm_IsCFunction(S, 1), 1);
                         EXPECT_EQ(vm_ToCFunction(S, 1), &Nothing);
                         // For a function the pointer is the object in the stack slot, which is
                         // the top one at this moment.
                         EXPECT_EQ(vm_ToPointer(S, 1), S->top[-1].value.object);
                         // The call returns the address of the payload. vm_ToUserdata and
                         // vm_ToPointer must both give this same address.
                         void *payload = vm_NewUserdata(S, 24);
                         ASSERT_NE(payload, nullptr);
                         // Callers may place data in the block that needs an alignment of 8 bytes.
                         EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
                         EXPECT_EQ(vm_IsUserdata(S, 2), 1);
                         EXPECT_EQ(vm_ToUserdata(S, 2), payload);
                         EXPECT_EQ(vm_ToPointer(S, 2), payload);
                         vm_PushLightUserdata(S, &lightTarget);
                         // vm_IsUserdata accepts both kinds of userdata; just the tag tells them
                         // apart.
                         EXPECT_EQ(vm_IsUserdata(S, 3), 1);
                         EXPECT_EQ(vm_ToUserdata(S, 3), &lightTarget);
                         EXPECT_EQ(vm_Type(S, 3), VT_LIGHTUSERDATA);
                         VMState *t = vm_NewThread(S);
                         EXPECT_EQ(vm_ToThread(S, 4), t);
                         EXPECT_EQ(vm_ToPointer(S, 4), static_cast<void *>(t));
                         vm_PushCString(S, "s");
                         // none answers for everything that is not of the kind
                         for (int i : {5, 6}) {
                             // Index 5 is a string and index 6 has no value. Both give the same
                             // empty answers, and neither raises an error.
                             EXPECT_EQ(vm_IsCFunction(S, i), 0);
                             EXPECT_EQ(vm_ToCFunction(S, i), nullptr);
                             EXPECT_EQ(vm_ToUserdata(S, i), nullptr);
                             EXPECT_EQ(vm_ToThread(S, i), nullptr);
                             EXPECT_EQ(vm_ToPointer(S, i), nullptr);
                         }
                         // A function is neither a thread nor a userdata, though it is an object
                         // with a pointer of its own.
                         EXPECT_EQ(vm_ToThread(S, 1), nullptr);
                         EXPECT_EQ(vm_ToUserdata(S, 1), nullptr);
                     }),
              0);
}

// Raw equality compares without converting, and an index without a value equals nothing.
TEST_F(ValuesTest, RawEqualityNeedsBothValues)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // Indices 1 to 5 become 1, "1", 1, -0.0 and 0.
                         vm_PushNumber(S, 1);
                         vm_PushCString(S, "1");
                         vm_PushNumber(S, 1);
                         vm_PushNumber(S, -0.0);
                         vm_PushNumber(S, 0);
                         // The number 1 and the text "1" differ, although the text would convert
                         // to that number.
                         EXPECT_EQ(vm_RawEqual(S, 1, 2), 0);
                         EXPECT_EQ(vm_RawEqual(S, 1, 3), 1);
                         // Negative and positive zero compare equal as floating-point numbers do,
                         // so the comparison cannot be one of raw bits.
                         EXPECT_EQ(vm_RawEqual(S, 4, 5), 1);
                         EXPECT_EQ(vm_RawEqual(S, 1, 6), 0);  // no value at 6
                         // Two indices without a value are not equal to each other either, even
                         // though their tags are the same.
                         EXPECT_EQ(vm_RawEqual(S, 7, 6), 0);
                     }),
              0);
}

// One table at index 1 is filled through each way of setting, read back, and then walked with
// vm_Next.
TEST_F(ValuesTest, RawTableAccessAndTraversal)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // The second size goes into nodeLog2 unchanged: it is a logarithm, not a
                         // number of nodes.
                         vm_NewTableSized(S, 4, 2);
                         EXPECT_EQ(vm_AsTable(S->top - 1)->arraySize, 4);
                         EXPECT_EQ(vm_AsTable(S->top - 1)->nodeLog2, 2);
                         // vm_RawSetIndex gets its key as an argument, so only the value is pushed
                         // and popped. The table comes first in the call, then the key.
                         vm_PushCString(S, "ten");
                         vm_RawSetIndex(S, 1, 1);
                         vm_PushNumber(S, 2);
                         vm_PushCString(S, "two");
                         vm_RawSet(S, 1);
                         vm_PushCString(S, "key");
                         vm_PushNumber(S, 5);
                         // With key and value on top, the table below them is at -3.
                         vm_RawSet(S, -3);
                         // nil stands for the key 0
                         vm_PushNil(S);
                         vm_PushCString(S, "zero");
                         vm_RawSet(S, 1);
                         EXPECT_EQ(vm_GetTop(S), 1);

                         vm_RawGetIndex(S, 1, 1);
                         EXPECT_EQ(Text(S, -1), "ten");
                         vm_PushCString(S, "key");
                         vm_RawGet(S, 1);
                         EXPECT_EQ(vm_ToNumber(S, -1), 5);
                         // Reads key 0 to show that the entry stored under nil went there.
                         vm_RawGetIndex(S, 1, 0);
                         EXPECT_EQ(Text(S, -1), "zero");
                         vm_PushCString(S, "absent");
                         vm_RawGet(S, 1);
                         // Reading a key that is absent pushes nil, so every read leaves one
                         // value.
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                         // Drops the four values read above, as the counts in the loop assume that
                         // the table is alone.
                         vm_SetTop(S, 1);

                         // array keys first, in order, then the hash nodes
                         std::vector<std::string> keys;
                         // For vm_Next a nil key means the start of the traversal, although
                         // vm_RawSet took it as the key 0.
                         vm_PushNil(S);
                         while (vm_Next(S, 1)) {
                             // Each successful step replaces the key on top by the next key and
                             // its value: table, key, value.
                             EXPECT_EQ(vm_GetTop(S), 3);
                             // The tag decides how the key is read. Turning a number key into text
                             // in its slot, as vm_ToString does, would hand vm_Next a string key
                             // that is not in the table.
                             keys.push_back(vm_Type(S, -2) == VT_NUMBER ? std::to_string(int(vm_ToNumber(S, -2)))
                                                                       : Text(S, -2));
                             // Only the value is popped; the key has to stay, as the next call
                             // continues from it.
                             vm_Pop(S, 1);
                         }
                         EXPECT_EQ(vm_GetTop(S), 1);  // the end pops the key
                         // The four entries are 1, 2, "key" and 0. The size is asserted because
                         // the lines below index the vector, and only the first two positions are
                         // checked since those keys come from the array part.
                         ASSERT_EQ(keys.size(), 4u);
                         EXPECT_EQ(keys[0], "1");
                         EXPECT_EQ(keys[1], "2");
                     }),
              0);
    // a key that is not in the table
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_NewTable(S);
                         vm_PushCString(S, "never");
                         // An unknown key raises an error of its own rather than ending the
                         // traversal quietly.
                         vm_Next(S, 1);
                     }),
              ERR_INVNEXTKEY);
}

// Tables and userdata start out with the default metatable, yet vm_GetMetatable reports it as
// none. Setting another one makes it visible, and setting nil brings the default back.
TEST_F(ValuesTest, MetatablesHideTheDefaultOne)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         VMTable *defaultMeta = vm_AsTable(&S->global->defaultMetatable);
                         vm_NewTable(S);
                         EXPECT_EQ(vm_GetMetatable(S, 1), 0);  // it has the default one
                         // When the answer is 0, nothing is pushed, so callers may pop only after
                         // a 1.
                         EXPECT_EQ(vm_GetTop(S), 1);
                         vm_NewTable(S);
                         // The table on top becomes the metatable of index 1 and is popped.
                         EXPECT_EQ(vm_SetMetatable(S, 1), 1);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         ASSERT_EQ(vm_GetMetatable(S, 1), 1);
                         EXPECT_EQ(vm_Type(S, 2), VT_TABLE);
                         // S->base is the slot of index 1, so this compares the pushed metatable
                         // with the field in the table object.
                         EXPECT_EQ(vm_AsTable(S->top - 1), vm_AsTable(S->base)->metatable);
                         vm_Pop(S, 1);
                         // nil is the default metatable
                         vm_PushNil(S);
                         EXPECT_EQ(vm_SetMetatable(S, 1), 1);
                         EXPECT_EQ(vm_AsTable(S->base)->metatable, defaultMeta);
                         EXPECT_EQ(vm_GetMetatable(S, 1), 0);

                         vm_NewUserdata(S, 4);
                         // The field does hold the default metatable; it is only the interface
                         // that answers 0 for it.
                         EXPECT_EQ(vm_AsUserdata(S->top - 1)->metatable, defaultMeta);
                         EXPECT_EQ(vm_GetMetatable(S, 2), 0);
                         // Table 1 is used as the userdata's metatable through a copy, since
                         // vm_SetMetatable pops what it takes.
                         vm_PushValue(S, 1);
                         EXPECT_EQ(vm_SetMetatable(S, 2), 1);
                         EXPECT_EQ(vm_GetMetatable(S, 2), 1);
                         EXPECT_EQ(vm_ToPointer(S, -1), vm_ToPointer(S, 1));
                         vm_SetTop(S, 2);

                         // a value that has no metatable: popped, 0
                         vm_PushNumber(S, 3);
                         vm_NewTable(S);
                         EXPECT_EQ(vm_SetMetatable(S, 3), 0);
                         // The refused metatable is popped all the same. vm_SetUpvalue behaves
                         // differently and leaves a refused value on the stack.
                         EXPECT_EQ(vm_GetTop(S), 3);
                         EXPECT_EQ(vm_GetMetatable(S, 3), 0);
                         EXPECT_EQ(vm_GetMetatable(S, 4), 0);  // no value
                         EXPECT_EQ(vm_GetTop(S), 3);
                     }),
              0);
}

TEST_F(ValuesTest, GlobalsOfNativeFunctionsAreTheThreadsGlobals)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCClosure(S, Nothing, 0);
                         // Pushes the globals of the function at index 1. For a native one these
                         // are the same table that the globals pseudo-index reaches.
                         vm_GetGlobals(S, 1);
                         EXPECT_EQ(vm_ToPointer(S, -1), vm_ToPointer(S, VM_GLOBALSINDEX));
                         vm_NewTable(S);
                         EXPECT_EQ(vm_SetGlobals(S, 1), 0);  // only script closures have their own
                         // The table was popped despite the refusal, leaving the function and the
                         // globals pushed before.
                         EXPECT_EQ(vm_GetTop(S), 2);
                         vm_PushNumber(S, 1);
                         // The value asked about is a number, not a function, and the answer is
                         // again the thread's globals.
                         vm_GetGlobals(S, -1);
                         EXPECT_EQ(vm_ToPointer(S, -1), vm_ToPointer(S, VM_GLOBALSINDEX));
                     }),
              0);
}

// Body of the closure in the next test. It expects the upvalues 1, 2 and "three" and no arguments,
// and returns all its upvalues as results.
int ReadUpvalues(VMState *L)
{
    // upvalue 1 is the deepest value the closure was made of
    EXPECT_EQ(vm_ToNumber(L, VM_UPVALUEINDEX(1)), 1);
    EXPECT_EQ(vm_ToNumber(L, VM_UPVALUEINDEX(2)), 2);
    EXPECT_EQ(Text(L, VM_UPVALUEINDEX(3)), "three");
    EXPECT_EQ(vm_Type(L, VM_UPVALUEINDEX(4)), VT_NONE);
    int n = vm_PushUpvalues(L);
    EXPECT_EQ(n, 3);
    // The call passes no arguments, so the frame holds just the three pushed upvalues, in upvalue
    // order.
    EXPECT_EQ(vm_GetTop(L), 3);
    EXPECT_EQ(vm_ToNumber(L, 1), 1);
    EXPECT_EQ(Text(L, 3), "three");
    return 3;
}

// Upvalues are read and written from outside by number, and then from inside by calling the
// closure.
TEST_F(ValuesTest, NativeClosureUpvaluesInOrder)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         vm_PushNumber(S, 2);
                         vm_PushCString(S, "three");
                         // The closure takes the three values off the stack and is pushed in their
                         // place, so it ends up at index 1.
                         vm_PushCClosure(S, ReadUpvalues, 3);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(vm_AsClosure(S->top - 1)->upvalueCount, 3);
                         // through the interface by number
                         const char *name = vm_GetUpvalue(S, 1, 1);
                         // A non-null name says that the upvalue exists and that its value was
                         // pushed; nullptr says that nothing was.
                         ASSERT_NE(name, nullptr);
                         EXPECT_STREQ(name, "");
                         EXPECT_EQ(vm_ToNumber(S, -1), 1);
                         vm_Pop(S, 1);
                         // Valid numbers run from 1 to 3 here, so 0 and 4 lie just outside on
                         // either side.
                         EXPECT_EQ(vm_GetUpvalue(S, 1, 0), nullptr);
                         EXPECT_EQ(vm_GetUpvalue(S, 1, 4), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         vm_PushNumber(S, 20);
                         // A successful set pops the value, which leaves the closure alone again.
                         EXPECT_STREQ(vm_SetUpvalue(S, 1, 2), "");
                         EXPECT_EQ(vm_GetTop(S), 1);
                         vm_PushNumber(S, 99);
                         EXPECT_EQ(vm_SetUpvalue(S, 1, 4), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 2);  // refused: the value stays
                         vm_Pop(S, 1);
                         vm_GetUpvalue(S, 1, 2);
                         EXPECT_EQ(vm_ToNumber(S, -1), 20);
                         vm_PushNumber(S, 5);
                         EXPECT_EQ(vm_GetUpvalue(S, -1, 1), nullptr);  // not a function
                         vm_SetTop(S, 1);
                         // calling it: upvalue 2 is now 20
                         vm_PushNumber(S, 2);
                         // Puts the 2 back in place of the 20 written above, because ReadUpvalues
                         // expects its original upvalues.
                         vm_SetUpvalue(S, 1, 2);
                         // A result count of -1 keeps everything the function returns. The closure
                         // itself is consumed, so the three results start at index 1.
                         EXPECT_EQ(vm_Call(S, 0, -1), 0);
                         EXPECT_EQ(vm_GetTop(S), 3);
                         EXPECT_EQ(vm_ToNumber(S, 2), 2);
                     }),
              0);
    // Outside a native closure there are no upvalues to push.
    EXPECT_EQ(vm_test_Protect(L, [](VMState *S) { vm_PushUpvalues(S); }), ERR_STACK);
}

// A native function's return value serves two purposes: an error code is handed on by vm_Call, and
// otherwise it is the number of results.
TEST_F(ValuesTest, CallReturnsTheCommandsErrorCode)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCClosure(S, [](VMState *) { return int(ERR_WRONGUSAGE); }, 0);
                         EXPECT_EQ(vm_Call(S, 0, 1), ERR_WRONGUSAGE);
                         // One result was asked for, so nil fills that place even though the
                         // function failed.
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(vm_Type(S, 1), VT_NIL);
                         vm_PushCClosure(S,
                                         [](VMState *T) {
                                             vm_PushNumber(T, vm_ToNumber(T, 1) + vm_ToNumber(T, 2));
                                             // A second result, which the caller does not ask for.
                                             // vm_Call keeps the first one, 2 + 3 = 5, and drops
                                             // this 0.
                                             vm_PushNumber(T, 0);
                                             return 2;
                                         },
                                         0);
                         vm_PushNumber(S, 2);
                         vm_PushNumber(S, 3);
                         EXPECT_EQ(vm_Call(S, 2, 1), 0);
                         // The nil left by the first call and the sum of the second.
                         EXPECT_EQ(vm_GetTop(S), 2);
                         EXPECT_EQ(vm_ToNumber(S, 2), 5);
                     }),
              0);
}

// The interface counts in kilobytes and the global state in bytes, so reads shift right by 10 and
// sets multiply by 1024.
TEST_F(ValuesTest, CollectorSettingsInKilobytes)
{
    if (vm_GcTorture())
        GTEST_SKIP() << "under torture every cycle leaves a zero threshold";
    VMGlobalState *g = L->global;
    EXPECT_EQ(vm_GetGCCount(L), int(g->bytesInUse >> 10));
    EXPECT_EQ(vm_GetGCThreshold(L), int(g->threshold >> 10));
    // The value has to lie above the bytes in use: a threshold already reached would start a cycle
    // and be replaced before the check.
    vm_SetGCThreshold(L, 1000);
    EXPECT_EQ(g->threshold, 1000u * 1024u);
    EXPECT_EQ(vm_GetGCThreshold(L), 1000);
    // from 4194304 kilobytes on, no collection step ever runs
    vm_SetGCThreshold(L, 4194304);
    // 4194304 * 1024 is 2^32, one more than 32 bits can hold, so the threshold stays at the
    // largest 32-bit value.
    EXPECT_EQ(g->threshold, 0xFFFFFFFFu);
    // Reading back loses the low ten bits: 0xFFFFFFFF >> 10 is 4194303, not the 4194304 that was
    // set.
    EXPECT_EQ(vm_GetGCThreshold(L), 4194303);
    vm_SetGCThreshold(L, 4194303);
    // The largest setting that is still multiplied exactly. It reads back the same as the ceiling,
    // so only the byte field tells them apart.
    EXPECT_EQ(g->threshold, size_t(4194303) * 1024u);
    // A negative setting gives a very high threshold, not an immediate cycle.
    vm_SetGCThreshold(L, -1);
    EXPECT_EQ(vm_GetGCThreshold(L), 4194303);
    // a threshold already reached runs a cycle at once, which sets a new one
    vm_SetGCThreshold(L, 0);
    EXPECT_GE(g->threshold, g->bytesInUse);
}

// Tests both sides of the limit: 256 upvalues raise the error, 255 work.
TEST_F(ValuesTest, ClosuresOfMoreThan255UpvaluesAreRefused)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // The room is secured first so that the pushes succeed and the error can
                         // only come from making the closure.
                         ASSERT_EQ(vm_CheckStack(S, 256), 1);
                         for (int i = 0; i < 256; i++)
                             vm_PushNumber(S, i);
                         vm_PushCClosure(S, Nothing, 256);
                     }),
              ERR_STACK);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         ASSERT_EQ(vm_CheckStack(S, 255), 1);
                         for (int i = 0; i < 255; i++)
                             vm_PushNumber(S, i);
                         vm_PushCClosure(S, Nothing, 255);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         vm_GetUpvalue(S, 1, 255);
                         // The values pushed were 0 to 254, so the last upvalue, number 255, holds
                         // 254.
                         EXPECT_EQ(vm_ToNumber(S, -1), 254);
                     }),
              0);
}

} // namespace

namespace {

// Which operations make a collection step when one is due. A due step is forced by a zero
// threshold; a cycle that ran leaves a new, non-zero one behind.
TEST_F(ValuesTest, CollectionStepsRunWhereObjectsAreMade)
{
    // The cases tell a finished cycle by its non-zero threshold, a sign that torture mode takes
    // away.
    if (vm_GcTorture())
        GTEST_SKIP() << "under torture every step collects and leaves a zero threshold";
    struct Case {
        const char *what;
        void (*op)(VMState *);
        // Whether the operation is expected to run a due step and so leave a new threshold.
        bool steps;
    };
    // Each operation finds the number 5 at index 1 and the string "s" at index 2. Concatenation
    // steps even for one value or none. Converting a number steps in vm_ToString but not in
    // vm_StringLength, though both make a string.
    const Case cases[] = {
        {"new table", [](VMState *S) { vm_NewTable(S); }, true},
        {"new table without a step", [](VMState *S) { vm_NewTableNoStep(S); }, false},
        {"sized table", [](VMState *S) { vm_NewTableSized(S, 2, 1); }, true},
        {"string with length", [](VMState *S) { vm_PushStringLen(S, "ab", 2); }, true},
        {"string without a step", [](VMState *S) { vm_PushStringNoStep(S, "ab"); }, false},
        {"formatted string", [](VMState *S) { vm_PushFString(S, "%d", 1); }, true},
        {"native closure", [](VMState *S) { vm_PushCClosure(S, Nothing, 1); }, true},
        {"userdata", [](VMState *S) { vm_NewUserdata(S, 8); }, true},
        {"thread", [](VMState *S) { vm_NewThread(S); }, true},
        {"concatenation", [](VMState *S) {
             vm_PushCString(S, "a");
             vm_Concat(S, 2);
         }, true},
        {"concatenation of one value", [](VMState *S) { vm_Concat(S, 1); }, true},
        {"concatenation of no value", [](VMState *S) { vm_Concat(S, 0); }, true},
        {"number to text", [](VMState *S) { vm_ToString(S, 1); }, true},
        {"string to text", [](VMState *S) { vm_ToString(S, 2); }, false},
        {"string length of a number", [](VMState *S) { vm_StringLength(S, 1); }, false},
        {"raw set", [](VMState *S) {
             // The table is made without a step and the threshold set to zero again, so a step is
             // due when vm_RawSet runs; the table lies at -3 under key and value.
             vm_NewTableNoStep(S);
             S->global->threshold = 0;
             vm_PushNumber(S, 1);
             vm_PushNumber(S, 2);
             vm_RawSet(S, -3);
         }, false},
    };
    for (const Case &c : cases) {
        size_t after = 0;
        int code = Raised(L, [&](VMState *S) {
            vm_PushNumber(S, 5);
            // Both values are in place before the threshold drops to zero, so only the operation
            // itself can run the step.
            vm_PushStringNoStep(S, "s");
            S->global->threshold = 0;
            c.op(S);
            // Read immediately after the operation, before other work on the state can change it.
            after = S->global->threshold;
            // Lifts the threshold well above the bytes in use, so that no step is due when the
            // next case sets up.
            S->global->threshold = 4 * S->global->bytesInUse;
        });
        EXPECT_EQ(code, 0) << c.what;
        // Still zero means that no cycle ran; any other value was set by one.
        EXPECT_EQ(after != 0, c.steps) << c.what;
    }
}

} // namespace

namespace {

// Light and full userdata share the name "userdata", so a name does not always lead back to one
// tag. An index without a value has a name different from nil's.
TEST_F(ValuesTest, TypeNamesOfTags)
{
    const std::pair<int, const char *> names[] = {
        {VT_NONE, "no value"},   {VT_NIL, "nil"},         {VT_BOOLEAN, "boolean"}, {VT_LIGHTUSERDATA, "userdata"},
        {VT_NUMBER, "number"},   {VT_STRING, "string"},   {VT_TABLE, "table"},     {VT_FUNCTION, "function"},
        {VT_USERDATA, "userdata"}, {VT_THREAD, "thread"},
    };
    for (const auto &[tag, name] : names)
        EXPECT_STREQ(vm_TypeName(tag), name) << tag;
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushBoolean(S, 1);
                         EXPECT_STREQ(vm_TypeName(vm_Type(S, 1)), "boolean");
                         // Only index 1 is filled, so index 2 gives VT_NONE, which vm_TypeName
                         // must accept like any other tag.
                         EXPECT_STREQ(vm_TypeName(vm_Type(S, 2)), "no value");
                     }),
              0);
}

} // namespace
