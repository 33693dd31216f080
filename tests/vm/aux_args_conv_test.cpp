// Object identifiers, option-table fields and percent sizes, read inside native commands the way
// command handlers read them.
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "support/vm_script.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm_const.h"

using aux_test::ErrorText;
using aux_test::Raised;

namespace {

int g_marker;  // its address serves as an automatic identifier

// The fixture adds nothing to VMFixture; its tests take the machine L from there and work either
// through Raised, inside a native command, or directly on L's own stack.
class AuxConv : public VMFixture {};

// The options table every field test reads, as argument 1.
int PushOptions(VMState *S)
{
    vm_NewTable(S);
    // The new table must be on top when a setter is called. With the key and then the value pushed
    // above it, the table lies at -3, and vm_SetTable takes both off again, so the next call finds
    // the table on top once more.
    auto str = [&](const char *k, const char *v) { vm_PushCString(S, k), vm_PushCString(S, v), vm_SetTable(S, -3); };
    auto num = [&](const char *k, double v) { vm_PushCString(S, k), vm_PushNumber(S, v), vm_SetTable(S, -3); };
    // Several fields are chosen for the conversion they force. "width" is a number kept as text,
    // the fractions of "height" and "neg" show which way integers are cut, and "big" is above
    // INT32_MAX while "minusone" ends as the same unsigned word. "name" is longer than the
    // four-byte buffer it is later read into.
    str("width", "20");
    num("height", 12.9);
    num("neg", -3.9);
    num("big", 4294967295.0);
    num("minusone", -1);
    str("name", "abcdef");
    num("number", 12.5);
    // A boolean counts neither as a number nor as a string, so "flag" serves as the wrong type for
    // the readers of both.
    vm_PushCString(S, "flag"), vm_PushBoolean(S, 1), vm_SetTable(S, -3);
    vm_PushCString(S, "id"), vm_PushLightUserdata(S, &g_marker), vm_SetTable(S, -3);
    vm_PushCString(S, "sub"), vm_NewTable(S), vm_SetTable(S, -3);
    // Any native function would do here. PushOptions is at hand, and the field is checked for its
    // type and never called.
    vm_PushCString(S, "func"), vm_PushCClosure(S, PushOptions, 0), vm_SetTable(S, -3);
    return 1;
}

// Runs body with the options table as argument 1 and checks that the stack is as before.
int WithOptions(VMState *L, std::function<void(VMState *)> body)
{
    // The pusher comes last in the argument list but runs first, since body finds the table as its
    // argument 1. The result is 0 when body returns and the error code when it raises.
    return Raised(
        L,
        [&](VMState *S) {
            // A field reader pushes the field's value to look at it and has to take it off again.
            // The comparison after body is reached only when body returns, so tests that expect an
            // error check the code alone.
            int top = vm_GetTop(S);
            body(S);
            EXPECT_EQ(vm_GetTop(S), top);
        },
        PushOptions);
}

TEST_F(AuxConv, ObjectIdsFromNumbersUserdataAndNil)
{
    // The rows fix the conversion rules. Fractions are cut towards zero, so 3.9 gives 3 and -3.9
    // gives -3. Numbers out of range stop at the ends of int32_t, and NaN gives INT32_MIN. Light
    // userdata becomes the handle with id 0, while nil gives neither an id nor a handle.
    struct Case {
        std::function<void(VMState *)> push;
        int32_t id;
        void *handle;
    } cases[] = {
        {[](VMState *S) { vm_PushNumber(S, 3.9); }, 3, nullptr},
        {[](VMState *S) { vm_PushNumber(S, -3.9); }, -3, nullptr},
        {[](VMState *S) { vm_PushNil(S); }, 0, nullptr},
        {[](VMState *S) { vm_PushCString(S, "12"); }, 12, nullptr},
        {[](VMState *S) { vm_PushLightUserdata(S, &g_marker); }, 0, &g_marker},
        {[](VMState *S) { vm_PushNumber(S, 1e12); }, INT32_MAX, nullptr},
        {[](VMState *S) { vm_PushNumber(S, -1e12); }, INT32_MIN, nullptr},
        {[](VMState *S) { vm_PushNumber(S, NAN); }, INT32_MIN, nullptr},
    };
    for (const Case &c : cases) {
        // Both members start with values that no row expects, so a conversion that sets one and
        // forgets the other fails the checks below.
        ObjectId out{77, &out};
        ASSERT_EQ(Raised(
                      L, [&](VMState *S) { EXPECT_EQ(aux_CheckObjectId(&out, S, 1), &out); },
                      [&](VMState *S) {
                          c.push(S);
                          return 1;
                      }),
                  0);
        EXPECT_EQ(out.id, c.id);
        EXPECT_EQ(out.handle, c.handle);
    }
    // A table is no identifier; neither is a missing argument.
    EXPECT_EQ(Raised(
                  L, [](VMState *S) { ObjectId o; aux_CheckObjectId(&o, S, 1); },
                  [](VMState *S) {
                      vm_NewTable(S);
                      return 1;
                  }),
              ERR_NUMEXPECTED);
    // The argument number in the text is not passed here; it comes from what the last raised error
    // left behind. The text therefore has to be checked before another error is raised.
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument 1!");
    // Without a pusher there is no argument at all, which differs from the nil row above: nil is
    // accepted as id 0, a missing argument raises.
    EXPECT_EQ(Raised(L, [](VMState *S) { ObjectId o; aux_CheckObjectId(&o, S, 1); }), ERR_NUMEXPECTED);
}

TEST_F(AuxConv, IntegerOrNilAndPushingIdentifiers)
{
    // Neither member starts at an expected value. Nil must set the value to 0 and the flag to 1,
    // and a number must clear the flag as well as store 5.7 as 5.
    IntegerOrNil a{9, 9}, b{9, 9};
    ASSERT_EQ(Raised(
                  L,
                  [&](VMState *S) {
                      aux_GetIntegerOrNil(&a, S, 1);
                      aux_GetIntegerOrNil(&b, S, 2);
                  },
                  [](VMState *S) {
                      vm_PushNil(S);
                      vm_PushNumber(S, 5.7);
                      return 2;
                  }),
              0);
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(a.isNil, 1u);
    EXPECT_EQ(b.value, 5);
    EXPECT_EQ(b.isNil, 0u);
    EXPECT_EQ(Raised(
                  L, [&](VMState *S) { aux_GetIntegerOrNil(&a, S, 1); },
                  [](VMState *S) {
                      vm_PushCString(S, "x");
                      return 1;
                  }),
              ERR_NUMEXPECTED);

    // Both identifiers carry the number 5, so the handle decides what is pushed: a handle that is
    // not null wins and goes out as light userdata, and the number is used when the handle is
    // null.
    ObjectId byHandle{5, &g_marker}, byNumber{5, nullptr};
    EXPECT_EQ(aux_PushObjectId(L, &byHandle), 1);
    EXPECT_EQ(vm_Type(L, -1), VT_LIGHTUSERDATA);
    EXPECT_EQ(vm_ToUserdata(L, -1), &g_marker);
    EXPECT_EQ(aux_PushObjectId(L, &byNumber), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 5.0);
    // The identifiers were pushed on L's own stack and not inside a command, so the test has to
    // drop them itself.
    vm_SetTop(L, 0);
}

TEST_F(AuxConv, NilFieldsKeepTheDefaultsAndFoundUntouched)
{
    ASSERT_EQ(WithOptions(L,
                          [](VMState *S) {
                              // The start values differ from what a reader might write by mistake.
                              // In particular found is 7, neither 0 nor 1, so a reader that
                              // cleared it for a missing field would be noticed as well as one
                              // that set it.
                              uint32_t found = 7;
                              double d = 1.5;
                              int32_t i = 99;
                              uint32_t u = 98;
                              char buf[8] = "keep";
                              char *p = nullptr;
                              ObjectId id{4, nullptr};
                              double m[4] = {1, 2, 3, 4};
                              int32_t ref = 55;
                              // A return of 0 means the field is absent and the output was left
                              // alone. Callers rely on this: they put the default into the
                              // variable first and read over it without a branch.
                              EXPECT_EQ(aux_GetNumberField(S, 1, "missing", &d, &found), 0);
                              // Index -1 names the table only until something is pushed. The
                              // reader has to settle which table is meant before it pushes the
                              // key, or -1 would point at the key instead.
                              EXPECT_EQ(aux_GetIntegerField(S, -1, "missing", &i, &found), 0);
                              EXPECT_EQ(aux_GetUnsignedField(S, 1, "missing", &u, &found), 0);
                              EXPECT_EQ(aux_GetStringField(S, 1, "missing", buf, sizeof buf, &found), 0);
                              EXPECT_EQ(aux_GetStringFieldAlloc(S, 1, "missing", &p, nullptr, 0, &found), 0);
                              EXPECT_EQ(aux_GetObjectIdField(S, 1, "missing", &id, &found), 0);
                              EXPECT_EQ(aux_GetIntOrPercentField(S, 1, "missing", 0, &i, &found), 0);
                              EXPECT_EQ(aux_GetSizeOrPercentField(S, 1, "missing", 640, 0, &d, nullptr, &found), 0);
                              EXPECT_EQ(aux_GetMatrixField(S, 1, "missing", m, &found), 0);
                              EXPECT_EQ(aux_GetFunctionRefField(S, 1, "missing", &ref, &found), 0);
                              EXPECT_EQ(aux_GetRefField(S, 1, "missing", &ref, &found), 0);
                              EXPECT_EQ(found, 7u);
                              EXPECT_EQ(d, 1.5);
                              EXPECT_EQ(i, 99);
                              EXPECT_EQ(u, 98u);
                              EXPECT_STREQ(buf, "keep");
                              EXPECT_EQ(p, nullptr);
                              EXPECT_EQ(id.id, 4);
                              EXPECT_EQ(m[3], 4.0);
                              EXPECT_EQ(ref, 55);
                          }),
              0);
}

TEST_F(AuxConv, PresentFieldsAreConverted)
{
    ASSERT_EQ(WithOptions(L,
                          [](VMState *S) {
                              uint32_t found = 0;
                              int32_t i = 0;
                              EXPECT_EQ(aux_GetIntegerField(S, 1, "width", &i, &found), 1);
                              EXPECT_EQ(i, 20);  // the string "20"
                              EXPECT_EQ(found, 1u);
                              // The found pointer may be null when the caller does not care which
                              // fields were given.
                              EXPECT_EQ(aux_GetIntegerField(S, -1, "neg", &i, nullptr), 1);
                              EXPECT_EQ(i, -3);
                              double d = 0;
                              EXPECT_EQ(aux_GetNumberField(S, 1, "height", &d, nullptr), 1);
                              EXPECT_EQ(d, 12.9);
                              uint32_t u = 0;
                              EXPECT_EQ(aux_GetUnsignedField(S, 1, "big", &u, nullptr), 1);
                              EXPECT_EQ(u, 4294967295u);
                              // The next read expects the same word as the one before, so u is
                              // cleared first; otherwise the old 4294967295 would pass for a
                              // successful read.
                              u = 0;
                              EXPECT_EQ(aux_GetUnsignedField(S, 1, "minusone", &u, nullptr), 1);
                              EXPECT_EQ(u, 4294967295u);

                              // Four bytes hold three characters and the terminator, so "abcdef"
                              // is cut to "abc". A string that is too long is no error, and the
                              // reader still returns 1.
                              char buf[4] = "xyz";
                              EXPECT_EQ(aux_GetStringField(S, 1, "name", buf, sizeof buf, nullptr), 1);
                              EXPECT_STREQ(buf, "abc");
                              EXPECT_EQ(aux_GetStringField(S, 1, "name", buf, 0, nullptr), 1);
                              EXPECT_STREQ(buf, "abc");  // size 0 copies nothing
                              char nbuf[16];
                              // A number is accepted where a string is wanted and arrives as its
                              // text, here 12.5 as "12.5".
                              EXPECT_EQ(aux_GetStringField(S, 1, "number", nbuf, sizeof nbuf, nullptr), 1);
                              EXPECT_STREQ(nbuf, "12.5");

                              char *p = nullptr;
                              uint32_t len = 0;
                              // The reader allocates the copy and the caller owns it, releasing it
                              // with free. The length leaves out the terminator: 6 for "abcdef".
                              EXPECT_EQ(aux_GetStringFieldAlloc(S, 1, "name", &p, &len, 0, nullptr), 1);
                              ASSERT_NE(p, nullptr);
                              EXPECT_STREQ(p, "abcdef");
                              EXPECT_EQ(len, 6u);
                              free(p);

                              // One variable takes both reads on purpose. The userdata must reset
                              // the old id 5 to 0, and the number read afterwards must reset the
                              // handle to null, with 12.9 cut to 12.
                              ObjectId id{5, nullptr};
                              EXPECT_EQ(aux_GetObjectIdField(S, 1, "id", &id, nullptr), 1);
                              EXPECT_EQ(id.id, 0);
                              EXPECT_EQ(id.handle, &g_marker);
                              EXPECT_EQ(aux_GetObjectIdField(S, 1, "height", &id, nullptr), 1);
                              EXPECT_EQ(id.id, 12);
                              EXPECT_EQ(id.handle, nullptr);

                              int32_t ref = -1;
                              // The reader stores the function in the registry and hands back its
                              // index there, so the value can be fetched later without the options
                              // table. The caller holds that reference until it gives it back with
                              // aux_ReleaseRef.
                              EXPECT_EQ(aux_GetFunctionRefField(S, 1, "func", &ref, nullptr), 1);
                              EXPECT_GE(ref, AUX_FIRST_REF);
                              vm_RawGetIndex(S, VM_REGISTRYINDEX, ref);
                              EXPECT_EQ(vm_Type(S, -1), VT_FUNCTION);
                              // The value fetched for the check must come off again, because
                              // WithOptions compares the stack top once this body returns.
                              vm_Pop(S, 1);
                              aux_ReleaseRef(S, VM_REGISTRYINDEX, ref);
                              // This reader takes a value that is not a function, here a string,
                              // where aux_GetFunctionRefField raises for the same field in the
                              // next test.
                              EXPECT_EQ(aux_GetRefField(S, 1, "name", &ref, nullptr), 1);
                              vm_RawGetIndex(S, VM_REGISTRYINDEX, ref);
                              EXPECT_EQ(aux_test::Text(S, -1), "abcdef");
                              vm_Pop(S, 1);
                              aux_ReleaseRef(S, VM_REGISTRYINDEX, ref);
                          }),
              0);
}

TEST_F(AuxConv, WrongFieldTypesRaiseWithTheKey)
{
    // Each row reads one field of the options table with a reader that does not accept its type.
    // The outputs can stay uninitialised because the raise leaves the reader before they are used.
    // The two matrix rows differ: "name" is no table at all, while "sub" is a table whose first
    // element is missing, and that has its own code.
    struct Case {
        std::function<void(VMState *)> read;
        int code;
        const char *text;
        const char *key;
    } cases[] = {
        {[](VMState *S) { double d; aux_GetNumberField(S, 1, "flag", &d, nullptr); }, ERR_NUMTABLEARG,
         "Number expected in table argument \"flag\"!", "flag"},
        {[](VMState *S) { int32_t i; aux_GetIntegerField(S, 1, "name", &i, nullptr); }, ERR_NUMTABLEARG,
         "Number expected in table argument \"name\"!", "name"},
        {[](VMState *S) { char b[8]; aux_GetStringField(S, 1, "sub", b, sizeof b, nullptr); }, ERR_STRTABLEARG,
         "String expected in table argument \"sub\"!", "sub"},
        {[](VMState *S) { char *p; aux_GetStringFieldAlloc(S, 1, "flag", &p, nullptr, 0, nullptr); },
         ERR_STRTABLEARG, "String expected in table argument \"flag\"!", "flag"},
        {[](VMState *S) { ObjectId o; aux_GetObjectIdField(S, 1, "sub", &o, nullptr); }, ERR_NUMTABLEARG,
         "Number expected in table argument \"sub\"!", "sub"},
        {[](VMState *S) { int32_t r; aux_GetFunctionRefField(S, 1, "name", &r, nullptr); }, ERR_FUNCTABLEARG,
         "Function expected in table argument \"name\"!", "name"},
        {[](VMState *S) { double m[4]; aux_GetMatrixField(S, 1, "name", m, nullptr); }, ERR_TABEXPECTED2,
         "Subtable expected in table \"name\"!", "name"},
        {[](VMState *S) { double m[4]; aux_GetMatrixField(S, 1, "sub", m, nullptr); }, ERR_MISSINGPARAMTR,
         "Not enough arguments!", "sub"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WithOptions(L, c.read), c.code) << c.text;
        // The key is part of the text and comes from the error just raised, so the text is
        // compared within the same turn of the loop.
        EXPECT_EQ(ErrorText(c.code), c.text);
        // Even a message without a placeholder leaves the key as the error's argument.
        EXPECT_STREQ(err_Words().stringArg, c.key) << c.text;
    }
}

TEST_F(AuxConv, MatrixFieldsReadFourNumbersFromIndexZero)
{
    // Builds an options table whose "transform" field is a table of the given elements, numbered
    // from 0. The elements are strings, so the reader must convert them too, and a null entry
    // stands for a missing one.
    auto withMatrix = [&](std::initializer_list<const char *> elements, std::function<void(VMState *)> body) {
        return Raised(L, body, [&](VMState *S) {
            vm_NewTable(S);
            vm_PushCString(S, "transform");
            vm_NewTable(S);
            int i = 0;
            for (const char *e : elements) {
                vm_PushNumber(S, i++);
                // Storing nil leaves the index empty while i still counts on. The list "1", "0",
                // null, "1" thus has elements 0, 1 and 3 and a hole at 2.
                if (e)
                    vm_PushCString(S, e);
                else
                    vm_PushNil(S);
                vm_SetTable(S, -3);
            }
            // By now the stack holds the options table, the key and the filled inner table, so
            // this stores the inner table under "transform" and leaves the options table on top as
            // the argument.
            vm_SetTable(S, -3);
            return 1;
        });
    };
    double m[4] = {};
    uint32_t found = 0;
    ASSERT_EQ(withMatrix({"1", "0.5", "-2", "3"},
                         [&](VMState *S) { EXPECT_EQ(aux_GetMatrixField(S, 1, "transform", m, &found), 1); }),
              0);
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 0.5);
    EXPECT_EQ(m[2], -2.0);
    EXPECT_EQ(m[3], 3.0);
    EXPECT_EQ(found, 1u);

    // Element 0 is a valid 1 in both bad lists and the fault lies at index 2. If the reader stored
    // elements as it went, keep[0] would be 1 by the time the error is raised; it has to gather
    // the four before it writes.
    double keep[4] = {9, 9, 9, 9};
    EXPECT_EQ(withMatrix({"1", "0", nullptr, "1"},
                         [&](VMState *S) { aux_GetMatrixField(S, 1, "transform", keep, nullptr); }),
              ERR_MISSINGPARAMTR);
    EXPECT_EQ(withMatrix({"1", "0", "x", "1"},
                         [&](VMState *S) { aux_GetMatrixField(S, 1, "transform", keep, nullptr); }),
              ERR_NUMTABLEARG);
    EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"transform\"!");
    EXPECT_EQ(keep[0], 9.0);  // a bad matrix leaves the caller's whole
}

TEST_F(AuxConv, ObjectIdArraysAreCountedThenReadAndReportTheirErrors)
{
    // fill must push exactly one value: the key already lies below it, and vm_SetTable takes the
    // two together as the "images" field.
    auto withImages = [&](std::function<void(VMState *)> fill, std::function<void(VMState *)> body) {
        return Raised(L, body, [&](VMState *S) {
            vm_NewTable(S);
            vm_PushCString(S, "images");
            fill(S);
            vm_SetTable(S, -3);
            return 1;
        });
    };
    // Indexes 0, 1 and 2 are filled, 3 is empty and 4 is filled again. Counting runs from 0 to the
    // first empty index, so the count is 3.
    auto list = [](VMState *S) {
        vm_NewTable(S);
        vm_PushNumber(S, 0), vm_PushNumber(S, 7), vm_SetTable(S, -3);
        vm_PushNumber(S, 1), vm_PushLightUserdata(S, &g_marker), vm_SetTable(S, -3);
        vm_PushNumber(S, 2), vm_PushNumber(S, 9.5), vm_SetTable(S, -3);
        vm_PushNumber(S, 4), vm_PushNumber(S, 1), vm_SetTable(S, -3);  // behind the gap: not read
    };
    ASSERT_EQ(withImages(list,
                         [](VMState *S) {
                             int top = vm_GetTop(S);
                             int32_t count = -1;
                             // With a null array the call just counts, which lets the caller size
                             // the array for the second call. Mind the return value: 0 means
                             // success here and other values are error codes, whereas the
                             // single-field readers return 1 for a field they found.
                             EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, "images", nullptr, &count), 0);
                             ASSERT_EQ(count, 3);
                             ObjectId ids[3];
                             EXPECT_EQ(aux_GetObjectIdArrayField(S, -1, "images", ids, &count), 0);
                             EXPECT_EQ(count, 3);
                             EXPECT_EQ(ids[0].id, 7);
                             EXPECT_EQ(ids[0].handle, nullptr);
                             EXPECT_EQ(ids[1].id, 0);
                             EXPECT_EQ(ids[1].handle, &g_marker);
                             EXPECT_EQ(ids[2].id, 9);
                             EXPECT_EQ(vm_GetTop(S), top);
                         }),
              0);
    // Errors are returned, not raised, and leave the stack as it was.
    ASSERT_EQ(withImages([](VMState *S) { vm_PushCString(S, "no list"); },
                         [](VMState *S) {
                             int top = vm_GetTop(S);
                             int32_t count = -1;
                             EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, "images", nullptr, &count), ERR_TABEXPECTED2);
                             EXPECT_EQ(ErrorText(ERR_TABEXPECTED2), "Subtable expected in table \"images\"!");
                             EXPECT_EQ(vm_GetTop(S), top);
                         }),
              0);
    ASSERT_EQ(withImages(
                  [](VMState *S) {
                      vm_NewTable(S);
                      vm_PushNumber(S, 0), vm_PushCString(S, "5"), vm_SetTable(S, -3);
                  },
                  [](VMState *S) {
                      int top = vm_GetTop(S);
                      int32_t count = -1;
                      // Elements are judged more strictly than a single identifier:
                      // aux_CheckObjectId takes the string "12", but the string "5" is refused
                      // here. The error already shows in the counting call, before an array
                      // exists.
                      EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, "images", nullptr, &count), ERR_NUMTABLEARG);
                      EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"images\"!");
                      EXPECT_EQ(vm_GetTop(S), top);
                  }),
              0);
}

TEST_F(AuxConv, WritersSetFieldsOfTheTableOnTop)
{
    // The writers work on L's own stack here, outside a command, and expect the table on top each
    // time they are called.
    vm_NewTable(L);
    ObjectId byHandle{0, &g_marker}, byNumber{12, nullptr};
    aux_SetNumberField(L, "n", 1.25);
    aux_SetIntegerField(L, "i", -7);
    // 0xFF000000 is 4278190080, more than int32_t can hold, and has to come back as the same word.
    aux_SetUnsignedField(L, "u", 0xFF000000u);
    aux_SetStringField(L, "s", "text");
    aux_SetObjectIdField(L, "h", &byHandle);
    aux_SetObjectIdField(L, "id", &byNumber);
    // Each writer must leave just the table behind. A leftover value would hide the table from the
    // next writer, which looks for it on top.
    ASSERT_EQ(vm_GetTop(L), 1);
    ASSERT_EQ(vm_Type(L, 1), VT_TABLE);
    double d = 0;
    uint32_t u = 0;
    int32_t i = 0;
    char s[8];
    ObjectId a{}, b{};
    ASSERT_EQ(Raised(
                  L,
                  [&](VMState *S) {
                      aux_GetNumberField(S, 1, "n", &d, nullptr);
                      aux_GetIntegerField(S, 1, "i", &i, nullptr);
                      aux_GetUnsignedField(S, 1, "u", &u, nullptr);
                      aux_GetStringField(S, 1, "s", s, sizeof s, nullptr);
                      aux_GetObjectIdField(S, 1, "h", &a, nullptr);
                      aux_GetObjectIdField(S, 1, "id", &b, nullptr);
                  },
                  [](VMState *S) {
                      // The table already lies at index 1 when the pusher runs. Pushing it again
                      // makes it argument 1 of the body, so the readers see what the writers
                      // stored.
                      vm_PushValue(S, 1);
                      return 1;
                  }),
              0);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(u, 0xFF000000u);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(a.handle, &g_marker);
    EXPECT_EQ(b.id, 12);
    EXPECT_EQ(b.handle, nullptr);
    vm_SetTop(L, 0);
}

// ---- percent sizes -------------------------------------------------------------------------------

struct PercentCase {
    // The reference is the size that 100% stands for: "12.5%" of 640 is 80. With reference 0 there
    // is nothing to scale by, so "25%" comes back as the fraction 0.25 and relative is set to 1.
    // The allowAbove100 flag lifts the upper limit but not the lower one, so "-5%" stays an error.
    // Value and relative are compared only when the code is 0.
    std::function<void(VMState *)> push;
    int32_t reference;
    uint32_t allowAbove100;
    int code;
    double value;
    uint32_t relative;
};

TEST_F(AuxConv, SizesAndPercentagesOfAnArgument)
{
    auto s = [](const char *t) { return [t](VMState *S) { vm_PushCString(S, t); }; };
    // Text after a leading number is ignored, so "50px" is 50, but a string without a leading
    // number is an error, as is the empty one. Nil counts as 0, while a boolean or a table raises
    // the type error.
    PercentCase cases[] = {
        {s("50%"), 640, 0, 0, 320, 0},
        {s("50"), 640, 0, 0, 50, 0},
        {s("50px"), 640, 0, 0, 50, 0},
        {s(" 12.5%"), 640, 0, 0, 80, 0},
        {s("100%"), 640, 0, 0, 640, 0},
        {s("0%"), 640, 0, 0, 0, 0},
        {s("150%"), 640, 0, ERR_PERCENTFORMAT, 0, 0},
        {s("150%"), 640, 1, 0, 960, 0},
        {s("-5%"), 640, 1, ERR_PERCENTFORMAT, 0, 0},
        {s("nan%"), 640, 1, ERR_PERCENTFORMAT, 0, 0},
        {s("px"), 640, 0, ERR_PERCENTFORMAT, 0, 0},
        {s(""), 640, 0, ERR_PERCENTFORMAT, 0, 0},
        {s("25%"), 0, 0, 0, 0.25, 1},
        {s("25"), 0, 0, 0, 25, 0},
        {[](VMState *S) { vm_PushNumber(S, 7.5); }, 640, 0, 0, 7.5, 0},
        {[](VMState *S) { vm_PushNil(S); }, 640, 0, 0, 0, 0},
        {[](VMState *S) { vm_NewTable(S); }, 640, 0, ERR_STRORNUM, 0, 0},
        {[](VMState *S) { vm_PushBoolean(S, 1); }, 640, 0, ERR_STRORNUM, 0, 0},
    };
    for (const PercentCase &c : cases) {
        double v = -1;
        // Starting at 9 proves that relative is written for plain sizes too, where 0 is expected.
        uint32_t relative = 9;
        int code = Raised(
            L, [&](VMState *S) { v = aux_CheckSizeOrPercent(S, 2, c.reference, c.allowAbove100, &relative); },
            [&](VMState *S) {
                // The filler puts the tested value at argument 2, so the message checked after the
                // loop shows that the index passed in is the one reported.
                vm_PushNumber(S, 0);
                c.push(S);
                return 2;
            });
        EXPECT_EQ(code, c.code) << c.value;
        if (code == 0) {
            EXPECT_DOUBLE_EQ(v, c.value);
            EXPECT_EQ(relative, c.relative);
        }
    }
    EXPECT_EQ(ErrorText(ERR_STRORNUM), "String or number expected in argument 2!");
    // A missing argument raises although nil above gives 0. The relative pointer may be null.
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckSizeOrPercent(S, 1, 640, 0, nullptr); }), ERR_STRORNUM);
    EXPECT_EQ(Raised(
                  L, [](VMState *S) { aux_CheckSizeOrPercent(S, 1, 640, 0, nullptr); },
                  [](VMState *S) {
                      vm_PushCString(S, "101%");
                      return 1;
                  }),
              ERR_PERCENTFORMAT);
    EXPECT_EQ(ErrorText(ERR_PERCENTFORMAT), "Invalid percent format in argument 1!");
}

TEST_F(AuxConv, PercentFieldsReportByTheKey)
{
    // Makes an options table with the single field "size" and passes it as argument 1. The value
    // pushed by push lands between key and store, so it must push exactly one.
    auto withField = [&](std::function<void(VMState *)> push, std::function<void(VMState *)> body) {
        return Raised(L, body, [&](VMState *S) {
            vm_NewTable(S);
            vm_PushCString(S, "size");
            push(S);
            vm_SetTable(S, -3);
            return 1;
        });
    };
    auto s = [](const char *t) { return [t](VMState *S) { vm_PushCString(S, t); }; };
    auto n = [](double d) { return [d](VMState *S) { vm_PushNumber(S, d); }; };

    // The rules for values match those of the argument reader, but the errors differ: they name
    // the key instead of an argument number, and a boolean raises the table error for numbers
    // rather than the one for string or number.
    struct SizeCase {
        std::function<void(VMState *)> push;
        int32_t reference;
        uint32_t allow;
        int code;
        double value;
        uint32_t relative;
    } sizes[] = {
        {s("50%"), 640, 0, 0, 320, 0},  {s("25%"), 0, 0, 0, 0.25, 1},         {s("30"), 640, 0, 0, 30, 0},
        {n(12.5), 640, 0, 0, 12.5, 0},  {s("150%"), 640, 0, ERR_PERCENTFORMATSTR, 0, 0},
        {s("150%"), 640, 1, 0, 960, 0}, {s("wide"), 640, 0, ERR_PERCENTFORMATSTR, 0, 0},
        {[](VMState *S) { vm_PushBoolean(S, 1); }, 640, 0, ERR_NUMTABLEARG, 0, 0},
    };
    for (const SizeCase &c : sizes) {
        double v = -1;
        uint32_t relative = 9, found = 0;
        int code = withField(c.push, [&](VMState *S) {
            int top = vm_GetTop(S);
            EXPECT_EQ(aux_GetSizeOrPercentField(S, 1, "size", c.reference, c.allow, &v, &relative, &found), 1);
            EXPECT_EQ(vm_GetTop(S), top);
        });
        EXPECT_EQ(code, c.code) << c.value;
        if (code == 0) {
            EXPECT_DOUBLE_EQ(v, c.value);
            EXPECT_EQ(relative, c.relative);
            EXPECT_EQ(found, 1u);
        }
    }
    EXPECT_EQ(ErrorText(ERR_PERCENTFORMATSTR), "Invalid percent format in table argument \"size\"!");

    // The integer reader has no reference to scale by and returns a percentage as its negative:
    // "75%" gives -75 and "101%", where allowed, -101. Plain values are cut towards zero, so "12.7
    // px" gives 12 and -12.7 gives -12. A negative percentage is refused even with the upper limit
    // lifted.
    struct IntCase {
        std::function<void(VMState *)> push;
        uint32_t allow;
        int code;
        int32_t value;
    } ints[] = {
        {s("75%"), 0, 0, -75},
        {s("100%"), 0, 0, -100},
        {s("0%"), 0, 0, 0},
        {s("101%"), 0, ERR_PERCENTFORMATSTR, 0},
        {s("101%"), 1, 0, -101},
        {s("-1%"), 1, ERR_PERCENTFORMATSTR, 0},
        {s("30"), 0, 0, 30},
        {s("12.7 px"), 0, 0, 12},
        {n(-12.7), 0, 0, -12},
        {s("abc"), 0, ERR_PERCENTFORMATSTR, 0},
        {[](VMState *S) { vm_NewTable(S); }, 0, ERR_NUMTABLEARG, 0},
    };
    for (const IntCase &c : ints) {
        int32_t v = 1234;
        int code = withField(c.push, [&](VMState *S) { aux_GetIntOrPercentField(S, 1, "size", c.allow, &v, nullptr); });
        EXPECT_EQ(code, c.code) << c.value;
        if (code == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
}

} // namespace

// ---- seen from a running chunk -------------------------------------------------------------------

namespace {

// width, height, title, found = ReadOptions(options): a command with defaults for every field.
int ReadOptions(VMState *L)
{
    // The state that aux_CheckArgs returns takes the place of L, and the reads and pushes that
    // follow must go through it.
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    // These are the defaults. Readers leave a variable alone when its field is missing, so they
    // must be set before the reads.
    int32_t width = 640;
    double height = 480;
    char title[32] = "untitled";
    // The three reads share one found word. It starts at 0 and a present field sets it to 1, so at
    // the end it tells whether at least one option was given, not how many.
    uint32_t found = 0, relative = 0;
    aux_GetIntOrPercentField(L, 1, "width", 0, &width, &found);
    aux_GetSizeOrPercentField(L, 1, "height", 480, 0, &height, &relative, &found);
    aux_GetStringField(L, 1, "title", title, sizeof title, &found);
    // The order of the pushes is the order in which the script receives the results, and the
    // returned 4 must match their number.
    vm_PushNumber(L, width);
    vm_PushNumber(L, height);
    vm_PushCString(L, title);
    vm_PushNumber(L, found);
    return 4;
}

// code, number, consumed = ResolveConst(text)
int ResolveConst(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    double number = 0;
    uint32_t consumed = 0;
    // The resolver returns its error code instead of raising, so the command ends normally and
    // passes the code to the script. Number and consumed start at 0 because they are pushed after
    // a failure as well.
    int32_t code = aux_ResolveConstant(L, aux_CheckString(L, 1, nullptr), &consumed, nullptr, &number);
    vm_PushNumber(L, code);
    vm_PushNumber(L, number);
    vm_PushNumber(L, consumed);
    return 3;
}

class AuxConvScript : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        // The row of nulls ends the list. The names are registered in mixed case, but the listings
        // below look them up in lower case, as "readoptions" and "resolveconst".
        const CommandRow rows[] = {{"ReadOptions", ReadOptions}, {"ResolveConst", ResolveConst}, {nullptr, nullptr}};
        ASSERT_EQ(mvtest::RegisterGlobalCommands(L, rows), 1);
    }
    void TearDown() override
    {
        // These words are reached without L, so they do not belong to one machine. Clearing them
        // keeps a run that ended in an error from affecting a later test.
        vm_Words().endRequested = 0;
        vm_Words().lastErrorCode = 0;
        VMFixture::TearDown();
    }
    int Run(const std::string &listing)
    {
        return mvtest::RunListing(L, listing);
    }
    // Calls ReadOptions with a table holding the given setindex lines.
    int Options(const std::string &fields)
    {
        // The options table is in r1 and the function goes to r0, so the call takes r1 as its one
        // argument and its four results start at r0. The inserted lines may use r2 for further
        // tables, must leave r1 in place and must each end with a newline.
        return Run("newtable r1, array=0, hash=4\n" + fields +
                   "getglobal r0, \"readoptions\"\n"
                   "call r0, args=1, results=4\n"
                   "return r0, values=4\n");
    }
};

TEST_F(AuxConvScript, OptionTablesKeepDefaultsForMissingFields)
{
    ASSERT_EQ(Options(""), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 640.0);
    EXPECT_EQ(vm_ToNumber(L, 2), 480.0);
    EXPECT_EQ(aux_test::Text(L, 3), "untitled");
    EXPECT_EQ(vm_ToNumber(L, 4), 0.0);  // found untouched
    // The results of a run stay on L. They are dropped so that index 1 is again the first result
    // of the next run.
    vm_SetTop(L, 0);

    ASSERT_EQ(Options("setindex r1, \"width\", \"75%\"\n"
                      "setindex r1, \"height\", \"50%\"\n"
                      "setindex r1, \"title\", 12\n"),
              0);
    // The two size fields treat percentages differently: "75%" of the width comes back as -75, for
    // the caller to resolve, while "50%" of the height is worked out at once against 480 and gives
    // 240.
    EXPECT_EQ(vm_ToNumber(L, 1), -75.0);
    EXPECT_EQ(vm_ToNumber(L, 2), 240.0);
    EXPECT_EQ(aux_test::Text(L, 3), "12");
    EXPECT_EQ(vm_ToNumber(L, 4), 1.0);
    vm_SetTop(L, 0);

    // A field set to nil is absent.
    ASSERT_EQ(Options("setindex r1, \"width\", nil\n"), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 640.0);
    EXPECT_EQ(vm_ToNumber(L, 4), 0.0);
    vm_SetTop(L, 0);
}

TEST_F(AuxConvScript, AWrongFieldEndsTheRunNamingTheField)
{
    EXPECT_EQ(Options("setindex r1, \"width\", \"wide\"\n"), ERR_PERCENTFORMATSTR);
    EXPECT_EQ(ErrorText(ERR_PERCENTFORMATSTR), "Invalid percent format in table argument \"width\"!");
    EXPECT_EQ(Options("newtable r2, array=0, hash=0\n"
                      "setindex r1, \"height\", r2\n"),
              ERR_NUMTABLEARG);
    EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"height\"!");
    EXPECT_EQ(Options("newtable r2, array=0, hash=0\n"
                      "setindex r1, \"title\", r2\n"),
              ERR_STRTABLEARG);
    EXPECT_EQ(ErrorText(ERR_STRTABLEARG), "String expected in table argument \"title\"!");
}

TEST_F(AuxConvScript, ConstantReferencesFromAScriptString)
{
    const ConstantRow rows[] = {{"BRUSH", nullptr, 3}, {nullptr, nullptr, 0}};
    vm_RegisterConstants(L, "brush", rows, 0);
    // In "#BRUSH+1" the name ends at the plus sign: the number is 3, not 4, and 6 characters are
    // consumed, the hash and five letters. The other rows fail for a name that starts with a
    // digit, a missing hash and a name that was not registered, each with its own code and with
    // zeros for the rest.
    struct Case {
        const char *text;
        double code, number, consumed;
    } cases[] = {{"#BRUSH+1", 0, 3, 6}, {"#1ABC", ERR_SYNTAXERROR, 0, 0}, {"BRUSH", ERR_WRONGUSAGE, 0, 0},
                 {"#PICTURE", ERR_FINDCST, 0, 0}};
    for (const Case &c : cases) {
        // The run itself succeeds for the failing rows too, since their code arrives as the first
        // result and not as a raised error.
        ASSERT_EQ(Run(std::string("getglobal r0, \"resolveconst\"\n"
                                  "loadconst r1, \"") +
                      c.text +
                      "\"\n"
                      "call r0, args=1, results=3\n"
                      "return r0, values=3\n"),
                  0);
        EXPECT_EQ(vm_ToNumber(L, 1), c.code) << c.text;
        EXPECT_EQ(vm_ToNumber(L, 2), c.number) << c.text;
        EXPECT_EQ(vm_ToNumber(L, 3), c.consumed) << c.text;
        vm_SetTop(L, 0);
    }
}

} // namespace
