// The callers that reach real layers: layer buttons through the buttons' walk, object data on
// type 22 through the object library, the library's start and end with its move lists, and the
// removal of every layer by Cls.
#include <cstring>

#include "core/events/evt_buttons_fixture.h"
#include "core/objects/obj.h"
#include "core/player/plr_libtable.h"
#include "display/disp_refresh.h"
#include "layers/layer_button.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

namespace {

using buttontest::ButtonTest;
using buttontest::CallListing;

class LayerCallers : public ButtonTest {
protected:
    void SetUp() override
    {
        ButtonTest::SetUp();
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(layers_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        layer_Shutdown(L);
        ButtonTest::TearDown();
    }

    mvLayer *AddLayer(const char *name, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        auto *layer = static_cast<mvLayer *>(os_Alloc(sizeof(mvLayer), 1));
        layer->type = OBJ_BRUSH;
        auto *rec = static_cast<LayerImage *>(os_Alloc(sizeof(LayerImage), 1));
        rec->screenX = x;
        rec->screenY = y;
        rec->screenWidth = w;
        rec->screenHeight = h;
        for (LayerImage *&slot : layer->data)
            slot = rec;
        layer->name = static_cast<char *>(os_Alloc(static_cast<uint32_t>(std::strlen(name) + 1), 0));
        std::strcpy(layer->name, name);
        util_AddTail(&picture->target.layers, &layer->node);
        return layer;
    }
};

}  // namespace

TEST_F(LayerCallers, ALayerButtonIsHitOnItsLayerAndTellsItsLayer)
{
    AddLayer("back", 0, 0, 100, 100);
    mvLayer *front = AddLayer("front", 40, 40, 20, 20);
    ASSERT_EQ(Call("makebutton", {"1", "1", "\"FRONT\"", "T"}, {{"onmousedown", "fn"}}), 0);
    ASSERT_NE(front->button, nullptr);
    EXPECT_EQ(*layer_ButtonSlot(front), front->button);
    // A second button on the same layer is refused.
    EXPECT_EQ(Call("makebutton", {"2", "1", "2", "T"}, {{"onmousedown", "fn"}}), ERR_WRONGUSAGE);
    const struct {
        int32_t x, y;
        bool hit;
    } cases[] = {{40, 40, true}, {59, 59, true}, {60, 50, false}, {39, 50, false}, {10, 10, false}};
    for (const auto &c : cases) {
        Click(IEV_LEFTMOUSE, c.x, c.y);
        Check();
        EXPECT_EQ(Heard().size(), c.hit ? 1u : 0u) << c.x << "," << c.y;
    }
    // A hidden layer's button hides with it.
    front->hidden = 1;
    Click(IEV_LEFTMOUSE, 50, 50);
    Check();
    EXPECT_TRUE(Heard().empty());
    front->hidden = 0;
    // Freeing the layers with their buttons leaves no button behind.
    layer_FreeAllLayers(L, picture, 0, 1);
    EXPECT_EQ(CountButtons(), 0);
    EXPECT_EQ(layer_CountLayers(picture), 0);
}

TEST_F(LayerCallers, ObjectDataOfALayerLivesAndGoesWithTheLayer)
{
    AddLayer("a", 0, 0, 10, 10);
    mvLayer *b = AddLayer("b", 0, 0, 10, 10);
    // Without layers on the display the type has no objects.
    const std::vector<std::string> set = {"22", "2", "\"k\"", "42"};
    EXPECT_EQ(Call("setobjectdata", set), ERR_NOLAYERS);
    display->layersOn = 1;
    EXPECT_EQ(Call("setobjectdata", set), 0);
    ASSERT_NE(b->objectData, nullptr);
    RunOk(CallListing("getobjectdata", {"22", "\"B\"", "\"k\""}));
    ASSERT_GE(vm_GetTop(L), 2);
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    EXPECT_EQ(vm_ToNumber(L, 2), 42);
    EXPECT_EQ(Call("getobjectdata", {"22", "3", "\"k\""}), ERR_LAYERRANGE);
    // An unknown name is raised, not returned.
    EXPECT_EQ(Run(CallListing("getobjectdata", {"22", "\"c\"", "\"k\""})), ERR_FINDLAYER);
    vm_SetTop(L, 0);
    // The list goes with the layer (a leak would show under LeakSanitizer).
    layer_FreeAllLayers(L, picture, 0, 1);
}

TEST_F(LayerCallers, TheLibraryRegistersMoveListsAndItsShutdownFreesThem)
{
    const ObjectTypeRecord *r = obj_GetTypeRegistry();
    while (r && r->typeId != OBJ_MOVELIST)
        r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "Move lists");
    EXPECT_EQ(r->listHead, layer_MoveListHead());

    MoveList *first = nullptr, *second = nullptr;
    const ObjectId one{1, nullptr}, automatic{0, reinterpret_cast<void *>(1)};
    ASSERT_EQ(layer_NewMoveList(&one, &first), 0);
    ASSERT_EQ(layer_NewMoveList(&automatic, &second), 0);
    // New lists go to the tail; an automatic one is its own handle.
    EXPECT_EQ(*layer_MoveListHead(), &first->header);
    EXPECT_EQ(first->header.next, &second->header);
    EXPECT_EQ(second->header.handle, second);
    EXPECT_EQ(obj_CountObjects(OBJ_MOVELIST), 2);
    const ObjectId obj{4, nullptr};
    for (int32_t i = 0; i < MOVELIST_CAPACITY; ++i)
        ASSERT_EQ(layer_AppendMove(first, 1, &obj, i, -i, 0), i);
    EXPECT_EQ(layer_AppendMove(first, 1, &obj, 0, 0, 0), -1);
    EXPECT_EQ(first->count, MOVELIST_CAPACITY);
    EXPECT_EQ(first->x1[7], MOVE_NORECT);
    EXPECT_EQ(first->y[7], -7);
    vm_PushNumber(L, 1);
    ASSERT_EQ(obj_SetData(L, &second->header.data, "k", 1), 0);
    vm_SetTop(L, 0);
    ASSERT_NE(layer_ScratchBuffer(0, 64), nullptr);
    ASSERT_NE(layer_ScratchBuffer(2, 4096), nullptr);
    EXPECT_EQ(layer_ScratchBuffer(3, 4), nullptr);

    // The free-all row of the layers library is its shutdown.
    bool found = false;
    for (const FreeAllRow &row : plr_FreeAllTable)
        if (std::strcmp(row.name, "layer_FreeAllMoveLists") == 0) {
            EXPECT_EQ(row.run, layer_Shutdown);
            found = true;
        }
    EXPECT_TRUE(found);
    layer_Shutdown(L);
    EXPECT_EQ(*layer_MoveListHead(), nullptr);
    EXPECT_EQ(obj_CountObjects(OBJ_MOVELIST), 0);
}

TEST_F(LayerCallers, ClsWithLayersOnRemovesEveryLayerAndItsButton)
{
    display->layersOn = 1;
    display->selection.targetType = SELTARGET_DISPLAY;
    mvLayer *l = AddLayer("a", 0, 0, 10, 10);
    AddLayer("b", 5, 5, 10, 10);
    ASSERT_EQ(Call("makebutton", {"1", "1", "1", "T"}, {{"onmousedown", "fn"}}), 0);
    ASSERT_NE(l->button, nullptr);
    EXPECT_EQ(disp_Cls(L, 0), 0);
    EXPECT_EQ(layer_CountLayers(picture), 0);
    EXPECT_EQ(CountButtons(), 0);
}
