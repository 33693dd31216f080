// CopyLayer and InsertLayer as scripts call them: a name that cannot be given is refused before
// anything is copied, a copy takes the name on success, the layer of an asynchronous draw and a
// merged layer are not copied, and InsertLayer refuses the kind of CopyLayer.
#include <string>

#include "layer_command_fixture.h"
#include "layers/async.h"
#include "layers/layer_transform.h"

using namespace layertest;

namespace {

// Calls CopyLayer and InsertLayer through the command path and compares the code each one raises
// or returns, then reads the layer list to see what was really added. The first functions are the
// callbacks of a minimal asynchronous draw: its step reports done at once, and its event callback
// names the layer being worked on, which is how a test makes a layer busy.
int32_t drawStep(void *, int32_t *done)
{
    *done = 1;
    return 0;
}
void drawFree(void *, int32_t) {}
// An asynchronous draw that works on the layer its userdata names.
int32_t drawEvent(int32_t code, uintptr_t arg, void *userdata)
{
    // The answer is written through arg, which carries the address of a pointer. Other events are
    // accepted with 0 and change nothing.
    if (code == ADEV_GETTARGET)
        *reinterpret_cast<void **>(arg) = userdata;
    return 0;
}

class CopyCommand : public LayerCommandTest {
protected:
    // CopyLayer(source, position [, {name = name}]).
    int Copy(const Arg &source, int32_t position, const char *name = nullptr)
    {
        vm_SetTop(L, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L, "CopyLayer", [&] {
            if (source.text)
                vm_PushCString(L, source.name.c_str());
            else
                vm_PushNumber(L, source.number);
            vm_PushNumber(L, position);
            // Without a name the table is left out altogether, so the command runs with two
            // arguments.
            if (name) {
                vm_NewTable(L);
                vm_PushCString(L, "name");
                vm_PushCString(L, name);
                // Key and value lie above the table, which puts it at -3; setting the field pops
                // both and leaves the table as the third argument.
                vm_SetTable(L, -3);
            }
        });
        vm_SetTop(L, 0);
        return s.raised ? s.raised : s.returned;
    }
};

TEST_F(CopyCommand, ANameIsCheckedBeforeAnythingIsCopiedAndGivenToTheCopy)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 2, 2, 4, 4, "a");
    Layer(1, 10, 2, 4, 4, "b");
    const std::string tooLong(256, 'x');
    struct Case {
        const char *what;
        const char *name;
        int want;
    };
    const Case cases[] = {
        {"a name in use", "b", ERR_NAMEUSED},
        {"a name in use in another case", "B", ERR_NAMEUSED},
        {"a name too long", tooLong.c_str(), ERR_NAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Copy(S("a"), 0, c.name), c.want);
        // The unchanged list shows that the refusal came before a copy was added.
        EXPECT_EQ(Names(), "a b");
    }
    // Position 1 puts the copy in front, while position 0 below puts it at the end.
    EXPECT_EQ(Copy(S("a"), 1, "c"), 0);
    EXPECT_EQ(Names(), "c a b");
    EXPECT_EQ(Copy(N(3), 0), 0);
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(Nth(4)->name, nullptr);
}

TEST_F(CopyCommand, TheLayerOfAnAsynchronousDrawAndAMergedLayerAreNotCopied)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 2, 2, 4, 4, "a");
    Layer(1, 10, 2, 4, 4, "b");
    AsyncDraw *draw = nullptr;
    // The userdata is the second layer, so the draw is busy with "b" alone and "a" can still be
    // copied meanwhile.
    ASSERT_EQ(async_AddDraw(ADF_MOVEOBJECT, drawStep, nullptr, drawFree, drawEvent, Nth(2), &draw), 0);
    EXPECT_EQ(Copy(S("b"), 0), ERR_WRONGUSAGE);
    EXPECT_EQ(Copy(S("a"), 0), 0);
    async_FreeAllDraws(L);
    // The type is set by hand to reach the merged case and put back once the call has been
    // checked.
    Nth(1)->type = OBJ_MERGED;
    EXPECT_EQ(Copy(N(1), 0), LAYERCOPY_MERGED);
    Nth(1)->type = OBJ_BRUSH;
    // Two layers plus the one successful copy of "a".
    EXPECT_EQ(Count(), 3);
}

TEST_F(CopyCommand, InsertLayerRefusesTheKindOfCopyLayerAndTakesTheRest)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 2, 2, 4, 4, "a");
    EXPECT_EQ(Code("InsertLayer", {N(0), N(OBJ_LAYER), N(1), N(0), N(0)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("InsertLayer", {N(-1), N(OBJ_BRUSH), N(1), N(0), N(0)}), ERR_INVINSERT);
    // Inserting at "a" places the new layer before it. The new layer has no name, so Names() below
    // starts with a bare separator.
    EXPECT_EQ(Code("InsertLayer", {S("a"), N(OBJ_BRUSH), N(1), N(5), N(6)}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Nth(1)->data[LAYERDATA_SCREEN]->screenX, 5);
    EXPECT_EQ(Names(), " a");
    // The sixth argument hides the new layer, and position 0 appends it as the third.
    EXPECT_EQ(Code("InsertLayer", {N(0), N(OBJ_BRUSH), N(1), N(0), N(0), N(1)}), 0);
    EXPECT_EQ(Nth(3)->hidden, 1u);
}

}  // namespace
