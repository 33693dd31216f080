// Lists of object identifiers come from an option table's "images" field; the name the caller
// gives is what the errors call the list.
#include <functional>

#include "aux_helpers_test.h"
#include "support/vm_script.h"
#include "vm/aux/aux_args_conv.h"

using aux_test::ErrorText;
using aux_test::Raised;

namespace {

// Reads object identifier lists from an option table and checks that the field looked up is
// "images", whatever name the caller passes. Options builds argument 1 and adds a "frames" list as
// a decoy; Raised then runs the reader inside a protected call. The given name should show up in
// error texts alone.
class AuxImagesField : public VMFixture {};

// Argument 1: {images = images(), frames = {5, 6}}.
std::function<int(VMState *)> Options(std::function<void(VMState *)> images)
{
    return [images](VMState *S) {
        vm_NewTable(S);
        // An empty function leaves the field out. Otherwise it must push exactly one value,
        // because vm_SetTable expects the table at -3, below key and value.
        if (images) {
            vm_PushCString(S, "images");
            images(S);
            vm_SetTable(S, -3);
        }
        // Two entries, 5 and 6, against the three of List: a reader that used the given name would
        // show in both count and ids.
        vm_PushCString(S, "frames");
        vm_NewTable(S);
        vm_PushNumber(S, 0), vm_PushNumber(S, 5), vm_SetTable(S, -3);
        vm_PushNumber(S, 1), vm_PushNumber(S, 6), vm_SetTable(S, -3);
        vm_SetTable(S, -3);
        return 1;
    };
}

void List(VMState *S)
{
    vm_NewTable(S);
    // List keys start at 0, not 1.
    vm_PushNumber(S, 0), vm_PushNumber(S, 11), vm_SetTable(S, -3);
    vm_PushNumber(S, 1), vm_PushNumber(S, 12), vm_SetTable(S, -3);
    vm_PushNumber(S, 2), vm_PushNumber(S, 13), vm_SetTable(S, -3);
}

TEST_F(AuxImagesField, TheListIsReadFromImagesWhateverItIsCalled)
{
    for (const char *name : {"images", "brushes", "frames"}) {
        int32_t count = -1;
        ObjectId ids[3] = {};
        ASSERT_EQ(Raised(
                      L,
                      [&](VMState *S) {
                          int top = vm_GetTop(S);
                          // With a null array the call just counts, so a caller can size its
                          // storage before the second call fills it.
                          EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, name, nullptr, &count), 0);
                          EXPECT_EQ(count, 3);
                          EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, name, ids, &count), 0);
                          // Two calls must leave the stack as they found it.
                          EXPECT_EQ(vm_GetTop(S), top);
                      },
                      Options(List)),
                  0)
            << name;
        EXPECT_EQ(count, 3) << name;
        EXPECT_EQ(ids[0].id, 11) << name;
        EXPECT_EQ(ids[2].id, 13) << name;
    }
}

TEST_F(AuxImagesField, WithoutImagesNothingIsFoundEvenWhenTheNamedFieldExists)
{
    int32_t count = -1;
    ASSERT_EQ(Raised(L, [&](VMState *S) { EXPECT_EQ(aux_GetObjectIdArrayField(S, 1, "frames", nullptr, &count), 0); },
                     Options(nullptr)),
              0);
    // The -1 has become 0: a missing list is a success with no entries, not an error.
    EXPECT_EQ(count, 0);
}

TEST_F(AuxImagesField, ErrorsNameTheListByTheGivenName)
{
    struct Case {
        std::function<void(VMState *)> images;
        int32_t code;
        const char *text;
    } const cases[] = {
        {[](VMState *S) { vm_PushCString(S, "no list"); }, ERR_TABEXPECTED2, "Subtable expected in table \"brushes\"!"},
        {[](VMState *S) { vm_PushNumber(S, 4); }, ERR_TABEXPECTED2, "Subtable expected in table \"brushes\"!"},
        {[](VMState *S) {
             vm_NewTable(S);
             // The first entry is valid, so the error has to come from checking the second one.
             vm_PushNumber(S, 0), vm_PushNumber(S, 1), vm_SetTable(S, -3);
             vm_PushNumber(S, 1), vm_PushCString(S, "x"), vm_SetTable(S, -3);
         },
         ERR_NUMTABLEARG, "Number expected in table argument \"brushes\"!"},
    };
    for (const Case &c : cases) {
        int32_t code = -1;
        ASSERT_EQ(Raised(
                      L,
                      [&](VMState *S) {
                          int top = vm_GetTop(S);
                          int32_t count = -1;
                          // The code is returned, not raised, which is why Raised still gives 0
                          // around it.
                          code = aux_GetObjectIdArrayField(S, 1, "brushes", nullptr, &count);
                          EXPECT_EQ(vm_GetTop(S), top);
                      },
                      Options(c.images)),
                  0);
        EXPECT_EQ(code, c.code);
        // Read before the next case runs, as the text is built from the error arguments current at
        // that moment.
        EXPECT_EQ(ErrorText(c.code), c.text);
    }
}

}  // namespace
