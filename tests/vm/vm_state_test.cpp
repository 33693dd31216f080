// Opening and closing a VM, the allocator, protected runs, finalisers at close, threads,
// raw equality, coercions and the formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace {

using StateTest = VMFixture;

// Pins the exact layout that opening produces. The sizes are literal, so a change to what opening
// creates has to be matched here and in the string table tests that start from 24 strings.
TEST_F(StateTest, FreshVMHoldsItsFixedObjects)
{
    VMGlobalState *g = G();
    EXPECT_EQ(g->bytesInUse, alloc.live);
    EXPECT_EQ(g->threshold, 4 * g->bytesInUse);
    EXPECT_EQ(g->mainThread, L);
    EXPECT_EQ(g->panic, vm_DefaultPanic);

    ASSERT_EQ(g->defaultMetatable.tag, VT_TABLE);
    VMTable *meta = vm_AsTable(&g->defaultMetatable);
    // The default metatable is its own metatable, so a walk up the metatable chain never ends in
    // null here.
    EXPECT_EQ(meta->metatable, meta);
    EXPECT_EQ(meta->arraySize, 0);
    // A table made with no hash part points at the one empty node in the global state instead of
    // owning a node block.
    EXPECT_EQ(meta->node, &g->emptyNode);

    ASSERT_EQ(L->globals.tag, VT_TABLE);
    EXPECT_EQ(vm_AsTable(&L->globals)->arraySize, 0);
    EXPECT_EQ(vm_AsTable(&L->globals)->nodeLog2, 4);
    EXPECT_EQ(vm_AsTable(&L->globals)->metatable, meta);
    ASSERT_EQ(g->registry.tag, VT_TABLE);
    EXPECT_EQ(vm_AsTable(&g->registry)->arraySize, 4);
    EXPECT_EQ(vm_AsTable(&g->registry)->nodeLog2, 4);

    EXPECT_EQ(g->strings.bucketCount, 32);
    EXPECT_EQ(g->strings.count, 24);
    for (int e = 0; e < EV_COUNT; e++) {
        VMString *s = g->eventNames[e];
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(vm_StringData(s), vm_EventNames[e]);
        // Interning the same bytes must return the object already held, so these lookups add
        // nothing to the string count.
        EXPECT_EQ(s, vm_NewCString(L, vm_EventNames[e]));
        EXPECT_TRUE(s->header.flags & GC_FIXED);
    }
    EXPECT_TRUE(vm_NewCString(L, "not enough memory")->header.flags & GC_FIXED);
    EXPECT_STREQ(vm_StringData(g->eventNames[EV_INDEX]), "__index");
    EXPECT_STREQ(vm_StringData(g->eventNames[EV_CALL]), "__call");

    EXPECT_EQ(L->stackSize, 45);
    // Six of the 45 slots, 39 to 44, lie from stackLast upwards. The first call record starts at
    // slot 1 and ends at 21, which gives it 20 slots.
    EXPECT_EQ(L->stackLast, L->stack + 39);
    EXPECT_EQ(L->callRecordCount, 8);
    EXPECT_EQ(L->ci, L->baseCi);
    EXPECT_EQ(L->ci->state, CI_NATIVE);
    EXPECT_EQ(L->base, L->stack + 1);
    EXPECT_EQ(L->top, L->stack + 1);
    EXPECT_EQ(L->ci->top, L->stack + 21);
}

// Compares the VM's own byte count with the live bytes seen by the allocator hook. A wrong old or
// new size passed on any path used here makes the two drift apart.
TEST_F(StateTest, BytesInUseFollowEveryBlock)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    for (int i = 0; i < 300; i++) {
        std::string k = "key" + std::to_string(i);
        VMValue key;
        vm_SetObject(&key, VT_STRING, vm_NewCString(L, k.c_str()));
        vm_SetNumber(vm_TableSet(L, t, &key), i);
        vm_SetNumber(vm_TableSetNumber(L, t, i + 1), i);
        // Checked after each key, so a mismatch stops at the insertion that caused it. The 300 new
        // strings also push the string table through several doublings, and the keys 1 to 300 make
        // the table grow as well.
        ASSERT_EQ(G()->bytesInUse, alloc.live);
    }
    vm_NewUserdataObject(L, 100);
    vm_NewThreadState(L);
    vm_NewNativeClosure(L, 3);
    vm_NewProto(L);
    vm_ReallocStack(L, 500);
    vm_ReallocCallRecords(L, 64);
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

// Fails allocation 0, then 1, and so on, until opening completes before the chosen one is reached.
// It needs a new allocator and a new state for each pass, hence no fixture.
TEST(StateOpen, EveryFailedAllocationDuringOpeningLeavesNothing)
{
    int failures = 0;
    for (long k = 0;; k++) {
        CountingAllocator alloc;
        alloc.failAt = k;
        // The hook has to be in place before opening and stay until the state is closed, because
        // frees go through it too. It is removed before alloc goes out of scope, or the VM would
        // keep a dangling pointer.
        vm_SetAllocHook(CountingAllocator::Hook, &alloc);
        VMState *L = vm_OpenState();
        if (L) {
            vm_CloseState(L);
            vm_SetAllocHook(nullptr, nullptr);
            EXPECT_EQ(alloc.live, 0u);
            break;
        }
        vm_SetAllocHook(nullptr, nullptr);
        failures++;
        EXPECT_EQ(alloc.live, 0u) << "failing allocation " << k;
        EXPECT_EQ(alloc.sizeMismatches, 0);
    }
    // Guards against an empty pass: if the hook were never reached, the first opening would
    // succeed and the loop would prove nothing.
    EXPECT_GT(failures, 10);
}

TEST_F(StateTest, ReallocRaisesThrowsOrReturnsNull)
{
    size_t before = G()->bytesInUse;
    void *p = vm_Realloc(nullptr, nullptr, 0, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(G()->bytesInUse, before);  // no state: no accounting
    // Allocated without a state, so it is freed without one. Passing L would take 64 bytes off a
    // count that never included them.
    vm_Realloc(nullptr, p, 64, 0);

    p = vm_Realloc(L, nullptr, 0, 64);
    EXPECT_EQ(G()->bytesInUse, before + 64);
    // Only the difference is counted: going from 64 to 200 adds 136.
    p = vm_Realloc(L, p, 64, 200);
    EXPECT_EQ(G()->bytesInUse, before + 200);
    EXPECT_EQ(vm_Realloc(L, p, 200, 0), nullptr);
    EXPECT_EQ(G()->bytesInUse, before);
    EXPECT_EQ(vm_Realloc(L, nullptr, 0, 0), nullptr);

    // Too large: raised, so the line word is set (no script frame: -1).
    vm_Words().currentLine = 77;
    int status = vm_test_Protect(L, [](VMState *S) { vm_Realloc(S, nullptr, 0, size_t(0xFFFFFFFFu) - 2); });
    EXPECT_EQ(status, ERR_MEM);
    EXPECT_EQ(vm_Words().currentLine, -1);
    EXPECT_EQ(vm_Realloc(nullptr, nullptr, 0, size_t(0xFFFFFFFFu) - 2), nullptr);

    // A failed allocation is thrown without touching the line word.
    vm_Words().currentLine = 77;
    // The counter equals the index of the next allocation, so exactly that one fails. It is read
    // again before the second attempt for the same reason.
    alloc.failAt = alloc.allocations;
    status = vm_test_Protect(L, [](VMState *S) { vm_Realloc(S, nullptr, 0, 16); });
    EXPECT_EQ(status, ERR_MEM);
    EXPECT_EQ(vm_Words().currentLine, 77);
    alloc.failAt = alloc.allocations;
    EXPECT_EQ(vm_Realloc(nullptr, nullptr, 0, 16), nullptr);
    alloc.failAt = -1;
    EXPECT_EQ(G()->bytesInUse, before);
    EXPECT_EQ(vm_Words().errorThrown, 1);
}

// Each state has its own errorJmp, and a throw goes to the run of the state it names, not to the
// innermost run.
TEST_F(StateTest, ProtectedRunsNestAndRestoreTheCurrentState)
{
    VMState *thread = vm_NewThreadState(L);
    VMState *outside = vm_Words().currentState;
    int inner = -1;
    int outer = vm_test_Protect(L, [&](VMState *S) {
        EXPECT_EQ(vm_Words().currentState, S);
        inner = vm_test_Protect(thread, [](VMState *T) { vm_Throw(T, 1234); });
        EXPECT_EQ(vm_Words().currentState, S);
        // A throw aimed at the outer run passes the inner one.
        vm_test_Protect(thread, [&](VMState *) { vm_Throw(S, 1500); });
        ADD_FAILURE() << "not reached";
    });
    EXPECT_EQ(inner, 1234);
    EXPECT_EQ(outer, 1500);
    // The second run on thread never returned normally, yet its errorJmp is null again: the
    // unwinding towards L restored it on the way.
    EXPECT_EQ(thread->errorJmp, nullptr);
    EXPECT_EQ(L->errorJmp, nullptr);
    EXPECT_EQ(vm_Words().currentState, outside);
    EXPECT_EQ(vm_test_Protect(L, [](VMState *) {}), 0);
}

// Returns instead of exiting, so the exit code seen by the test comes from vm_Throw itself.
int PanicToStderr(VMState *, int code)
{
    std::fprintf(stderr, "panic %d\n", code);
    return 0;
}

TEST(StateDeathTest, ThrowOutsideEveryProtectedRunPanicsAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, since the exit would otherwise end the whole test
    // program. The pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            VMState *S = vm_OpenState();
            S->global->panic = PanicToStderr;
            vm_Throw(S, 1234);
        },
        ::testing::ExitedWithCode(1), "panic 1234");
}

// Global because the finaliser is a plain function and can't capture anything. A test that uses it
// must clear it first.
std::vector<int> finalised;

// Receives the userdata as its first argument, at L->base. The id is recorded before the error is
// raised, so 2 still shows up in the list.
int Finaliser(VMState *L)
{
    VMValue *self = L->base;
    int id = *static_cast<int *>(vm_UserdataPayload(vm_AsUserdata(self)));
    finalised.push_back(id);
    if (id == 2)
        vm_RaiseError(L, ERR_USERABORT);
    return 0;
}

TEST_F(StateTest, CloseRunsEveryFinaliserEvenWhenOneFails)
{
    finalised.clear();
    VMTable *meta = vm_TableNew(L, 0, 0);
    VMClosure *gc = vm_NewNativeClosure(L, 0);
    gc->function = Finaliser;
    VMValue key, fn;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, "__gc"));
    vm_SetObject(&fn, VT_FUNCTION, gc);
    *vm_TableSet(L, meta, &key) = fn;
    for (int id = 1; id <= 4; id++) {
        VMUserdata *u = vm_NewUserdataObject(L, sizeof(int));
        *static_cast<int *>(vm_UserdataPayload(u)) = id;
        // The flag is there from creation, before any metatable is set. Whether a finaliser runs
        // is settled later, by looking for __gc.
        EXPECT_EQ(u->header.flags, GC_FINALISE);
        if (id != 4)
            u->metatable = meta;  // 4 keeps the default metatable: no finaliser
    }
    // Closed here rather than at teardown so that the finalisers have run before the list is
    // checked. L is then cleared because its state no longer exists.
    vm_CloseState(L);
    L = nullptr;
    // Pending in list order (newest first); 2 fails and the next pass goes on with 1.
    EXPECT_EQ(finalised, (std::vector<int>{3, 2, 1}));
}

TEST_F(StateTest, ThreadsShareGlobalsAndGiveBackTheirUpvalues)
{
    VMState *thread = vm_NewThreadState(L);
    EXPECT_EQ(thread->global, L->global);
    EXPECT_EQ(thread->globals.value.object, L->globals.value.object);
    EXPECT_EQ(thread->stackSize, 45);
    EXPECT_EQ(G()->rootList, &thread->header);

    VMValue *a = thread->stack + 2;
    VMValue *b = thread->stack + 5;
    VMUpvalue *ua = vm_FindUpvalue(thread, a);
    VMUpvalue *ub = vm_FindUpvalue(thread, b);
    // Asking again for a slot that is already open returns the same upvalue, so closures that
    // capture one variable share it.
    EXPECT_EQ(vm_FindUpvalue(thread, a), ua);
    EXPECT_EQ(thread->openUpvalues, &ub->header);  // highest slot first
    EXPECT_EQ(ub->header.next, &ua->header);
    vm_SetNumber(a, 42);
    vm_CloseUpvalues(thread, thread->stack + 6);  // above every open one: nothing happens
    EXPECT_EQ(thread->openUpvalues, &ub->header);
    // The level is inclusive: closing from slot 5 takes the upvalue at 5 and leaves the one at 2.
    // The descending order lets the walk stop at the first slot below the level.
    vm_CloseUpvalues(thread, b);
    EXPECT_EQ(thread->openUpvalues, &ua->header);
    // A closed upvalue holds its value in itself and no longer depends on the stack slot.
    EXPECT_EQ(ub->value, &ub->own);
    // ua stays open: closing the VM frees the thread, which closes it behind the sweep.
    EXPECT_EQ(ua->value->value.number, 42);
}

TEST_F(StateTest, RawEquality)
{
    VMValue a, b;
    auto num = [](VMValue *v, double d) { vm_SetNumber(v, d); };
    num(&a, 0.0);
    num(&b, -0.0);
    EXPECT_TRUE(vm_RawEqualValues(&a, &b));
    num(&a, NAN);
    // Both pointers are the same on purpose: a shortcut on equal addresses would wrongly make NaN
    // equal to itself.
    EXPECT_FALSE(vm_RawEqualValues(&a, &a));
    vm_SetNil(&a);
    vm_SetNil(&b);
    EXPECT_TRUE(vm_RawEqualValues(&a, &b));
    num(&b, 0);
    EXPECT_FALSE(vm_RawEqualValues(&a, &b));  // different tags
    vm_SetBoolean(&a, 1);
    vm_SetBoolean(&b, 7);
    // Booleans compare by truth, not by stored number, so 1 and 7 are equal.
    EXPECT_TRUE(vm_RawEqualValues(&a, &b));
    vm_SetObject(&a, VT_TABLE, vm_TableNew(L, 0, 0));
    vm_SetObject(&b, VT_TABLE, vm_TableNew(L, 0, 0));
    EXPECT_FALSE(vm_RawEqualValues(&a, &b));
    EXPECT_TRUE(vm_RawEqualValues(&a, &a));
    vm_SetObject(&a, VT_STRING, vm_NewCString(L, "x"));
    vm_SetObject(&b, VT_STRING, vm_NewCString(L, "x"));
    EXPECT_TRUE(vm_RawEqualValues(&a, &b));
    static int cell;
    vm_SetLightUserdata(&a, &cell);
    vm_SetLightUserdata(&b, &cell);
    EXPECT_TRUE(vm_RawEqualValues(&a, &b));
}

// vm_ValueToNumber returns the value itself if it is already a number, scratch if it had to
// convert, and null if it can't. Callers must therefore use the returned pointer and not assume
// scratch was filled.
TEST_F(StateTest, CoercionsConvertNilNumbersAndStrings)
{
    VMValue v, scratch;
    vm_SetNil(&v);
    const VMValue *n = vm_ValueToNumber(&v, &scratch);
    ASSERT_EQ(n, &scratch);
    EXPECT_EQ(n->value.number, 0);
    vm_SetObject(&v, VT_STRING, vm_NewCString(L, " 0x1F "));
    ASSERT_NE(vm_ValueToNumber(&v, &scratch), nullptr);
    // Surrounding spaces and hexadecimal are accepted: 0x1F is 16 + 15 = 31. Trailing letters, as
    // in 12abc, reject the whole string.
    EXPECT_EQ(scratch.value.number, 31);
    vm_SetObject(&v, VT_STRING, vm_NewCString(L, "12abc"));
    EXPECT_EQ(vm_ValueToNumber(&v, &scratch), nullptr);
    vm_SetNumber(&v, 2.5);
    EXPECT_EQ(vm_ValueToNumber(&v, &scratch), &v);

    vm_SetNumber(&v, 1e15);
    ASSERT_TRUE(vm_ValueToString(L, &v));
    EXPECT_EQ(v.tag, VT_STRING);  // in place
    EXPECT_STREQ(vm_StringData(vm_AsString(&v)), "1e+15");
    vm_SetNil(&v);
    ASSERT_TRUE(vm_ValueToString(L, &v));
    EXPECT_EQ(v.tag, VT_STRING);
    EXPECT_EQ(vm_AsString(&v)->length, 0u);
    vm_SetObject(&v, VT_TABLE, vm_TableNew(L, 0, 0));
    EXPECT_FALSE(vm_ValueToString(L, &v));
    // A failed conversion leaves the value as it was.
    EXPECT_EQ(v.tag, VT_TABLE);
    EXPECT_EQ(vm_ValueToNumber(&v, &scratch), nullptr);
}

// Turns variable arguments into the va_list that vm_PushFormatted takes. The characters returned
// belong to the string pushed on the stack.
const char *Format(VMState *L, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const char *s = vm_PushFormatted(L, format, args);
    va_end(args);
    return s;
}

TEST_F(StateTest, FormatterPushesOneString)
{
    VMValue *top = L->top;
    EXPECT_STREQ(Format(L, "a%db%sc%f%%%c!", 5, "xy", 0.1, 'Z'), "a5bxyc0.1%Z!");
    // Only the finished string stays on the stack, however many pieces the format had. The test
    // pops none of its results, so its nine calls use nine of the 20 slots of the call record.
    EXPECT_EQ(L->top, top + 1);
    EXPECT_EQ(top->tag, VT_STRING);
    // Numbers are written with 14 significant digits, which is why 1e15 takes the exponent form.
    // The smallest int is spelled as a subtraction because 2147483648 doesn't fit in an int.
    EXPECT_STREQ(Format(L, "%d|%f|%f", -2147483647 - 1, 1e15, 1.0 / 3), "-2147483648|1e+15|0.33333333333333");
    EXPECT_STREQ(Format(L, "plain"), "plain");
    EXPECT_STREQ(Format(L, ""), "");
    EXPECT_STREQ(Format(L, "%s and %s", "", nullptr), " and (null)");
    // Malformed directives are copied rather than read past the end.
    EXPECT_STREQ(Format(L, "100%"), "100%");
    // The unknown %q consumes no argument, so 3 is still there for %d.
    EXPECT_STREQ(Format(L, "%q%d", 3), "%q3");
    VMString *withZero = vm_AsString(L->top - 1);
    EXPECT_EQ(withZero->length, 3u);
    const char *s = Format(L, "a%cb", 0);
    EXPECT_EQ(vm_AsString(L->top - 1)->length, 3u);
    // Compared by length and memory because a C string comparison would stop at the zero byte
    // after the a.
    EXPECT_EQ(std::memcmp(s, "a\0b", 3), 0);
    // Long results grow the scratch buffer.
    std::string big(5000, 'q');
    EXPECT_EQ(std::string(Format(L, "<%s>", big.c_str())), "<" + big + ">");
}

TEST(Log2, FloorOfTheBinaryLogarithm)
{
    EXPECT_EQ(vm_Log2(0), -1);
    // Mostly pairs on either side of a power of two, such as 255 giving 7 and 256 giving 8. Zero
    // is tested apart because the search below would never find a set bit and would run past shift
    // 0.
    for (uint32_t x : {1u, 2u, 3u, 255u, 256u, 257u, 65535u, 65536u, 16777215u, 16777216u, 0x80000000u, 0xFFFFFFFFu}) {
        int expected = 31;
        while (!(x >> expected))
            expected--;
        EXPECT_EQ(vm_Log2(x), expected) << x;
    }
}

TEST(TypeName, NamesEveryTag)
{
    const char *names[] = {"no value", "nil",      "boolean",  "userdata", "number",
                           "string",   "table",    "function", "userdata", "thread"};
    // VT_NONE is -1, so the index is shifted by one. Two different tags share the name userdata.
    for (int tag = VT_NONE; tag <= VT_THREAD; tag++)
        EXPECT_STREQ(vm_TypeName(tag), names[tag + 1]);
}

} // namespace
