// The object library's commands as scripts call them, over the gadget test library.
#include <string>
#include <vector>

#include "core/events/evt_dispatch.h"
#include "core/objects/obj_layers.h"
#include "obj_fixture_test.h"
#include "support/vm_script.h"

using objtest::ErrorText;
using objtest::Text;

namespace {

// Drives the object commands by name against gadgets made through CreateGadget, checking the code
// a call gives back and the values it leaves. Run leaves its results on the stack, so a test reads
// them and then empties it with vm_SetTop, while Number takes the top value and clears the stack
// itself. Error texts are read straight after the failing call, because the argument they quote is
// shared VM state. Tests that swap process-wide state, such as the layer hooks, the allocator or
// an event handler, put it back before they end.
constexpr int BRUSH = OBJ_BRUSH;
constexpr int ATTRCOUNT = OBJ_ATTRCOUNT;

TEST_F(ObjLib, CommandsAndConstantAreRegistered)
{
    // The globals are keyed by lower-case names, which is why Run lowers a command's name before
    // looking it up.
    for (const char *name : {"getattribute", "setattribute", "getobjecttype", "getobjectdata", "setobjectdata",
                             "clearobjectdata", "copyobjectdata", "haveobjectdata", "getobjects", "haveobject",
                             "openresourcemonitor", "closeresourcemonitor"}) {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        vm_Pop(L, 1);
    }
    double n = 0;
    EXPECT_EQ(vm_LookupConstant(L, "ATTRCOUNT", nullptr, &n), 1);
    EXPECT_EQ(n, 60);
    // The library is found by the address of its command table, so the lookup must be given the
    // very array that was registered.
    EXPECT_STREQ(plr_FindLibraryName(obj_Commands), "object");
}

TEST_F(ObjLib, CountIsAnsweredWithoutTheObject)
{
    // The type is registered but its list is still empty, so the count is 0 and not an error.
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 1, ATTRCOUNT}), 0);
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    ASSERT_EQ(Run("CreateGadget", {3, 30}), 0);
    // Automatic gadgets count too: two numbered ones and this one make the 3 expected below.
    Automatic(40);
    // Brush 1 does not exist; the count is still the type's.
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 1, ATTRCOUNT}), 3);
    // A type nobody registered counts 0, and the id is still read as an identifier.
    EXPECT_EQ(Number("GetAttribute", {OBJ_MENU, 0, ATTRCOUNT}), 0);
    // The count does not depend on the identifier, yet a string that is no number still fails.
    EXPECT_EQ(Run("GetAttribute", {BRUSH, "x", ATTRCOUNT}), ERR_NUMEXPECTED);
}

TEST_F(ObjLib, AttributesComeFromTheTypesCallback)
{
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    void *h = Automatic(40);
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 2, objtest::ATTR_VALUE}), 20);
    EXPECT_EQ(Number("GetAttribute", {BRUSH, h, objtest::ATTR_VALUE}), 40);
    // The optional arguments reach the callback at positions 4 and 5.
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 2, objtest::ATTR_ECHO, 7, 3}), 10);
    // With nothing at positions 4 and 5 the callback falls back to its defaults: -1 + 0 = -1.
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 2, objtest::ATTR_ECHO}), -1);
    // Five arguments are the limit: type, identifier, attribute and two optional ones. This call
    // passes six.
    EXPECT_EQ(Run("GetAttribute", {BRUSH, 2, objtest::ATTR_ECHO, 1, 2, 3}), ERR_TOOMANYARGS);
    EXPECT_EQ(Run("GetAttribute", {BRUSH, 2}), ERR_MISSINGPARAMTR);

    // The library's own finder names the number; an automatic id gets the generic code.
    EXPECT_EQ(Run("GetAttribute", {BRUSH, 5, objtest::ATTR_VALUE}), ERR_FINDBRUSH);
    // The 5 in the text comes from err_SetNumberArg in FindGadget, so it must be read before
    // another call records a new argument.
    EXPECT_EQ(ErrorText(ERR_FINDBRUSH), "Could not find brush 5!");
    // After this h is only a value to compare. No node in the list carries it any more, and since
    // the handle is set FindGadget answers ERR_FINDARRAY instead of the numbered code.
    ASSERT_EQ(Run("FreeGadget", {h}), 0);
    EXPECT_EQ(Run("GetAttribute", {BRUSH, h, objtest::ATTR_VALUE}), ERR_FINDARRAY);
    EXPECT_EQ(ErrorText(ERR_FINDARRAY), "Requested object not found!");

    // Gadget 2 has to exist here: GadgetAttribute looks the object up before its switch, so a
    // missing one would hide the unknown attribute.
    EXPECT_EQ(Run("GetAttribute", {BRUSH, 2, 99}), ERR_UNKNOWNATTR);
    EXPECT_EQ(ErrorText(ERR_UNKNOWNATTR), "Unknown attribute specified!");
}

TEST_F(ObjLib, TypesWithoutACallbackHaveNoAttributes)
{
    ObjectNode *menus = nullptr;
    ASSERT_EQ(obj_RegisterType(OBJ_MENU, "Menus", &menus, nullptr, nullptr, nullptr), 0);
    // Menu 1 does not exist either, but with no callback to ask, the attribute is what gets
    // reported.
    EXPECT_EQ(Run("GetAttribute", {OBJ_MENU, 1, 1}), ERR_UNKNOWNATTR);
    // Type 77 has no record at all and gives the same code as a record without a callback.
    EXPECT_EQ(Run("GetAttribute", {77, 1, 1}), ERR_UNKNOWNATTR);
    // A second record of the same type: the first with a callback answers.
    ObjectNode *more = nullptr;
    // "Aaa" sorts before "Brushes", so the record without a callback comes first in the chain and
    // the search has to go on past it.
    ASSERT_EQ(obj_RegisterType(OBJ_BRUSH, "Aaa", &more, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    EXPECT_EQ(Number("GetAttribute", {BRUSH, 2, objtest::ATTR_VALUE}), 20);
}

TEST_F(ObjLib, LayersAndEventHandlersAreAnsweredByTheirLibraries)
{
    // No display has layers yet: the layers library says so, for attributes and data alike.
    EXPECT_EQ(Run("GetAttribute", {OBJ_LAYER, 1, 1}), ERR_NOLAYERS);
    EXPECT_EQ(Run("SetObjectData", {OBJ_LAYER, 1, "k", 1}), ERR_NOLAYERS);
    EXPECT_EQ(Run("GetObjectData", {OBJ_LAYER, "name", "k"}), ERR_NOLAYERS);

    // Event handlers are named by argument 2.
    HandlerPair *pair = evt_GetGlobalHandler(0);  // "onsampleloop"
    // The pair is global and outlives this test, so its old contents are kept and written back at
    // the end.
    HandlerPair saved = *pair;
    *pair = HandlerPair{-1, -1};
    // The name matches in any case, and a pair holding -1 reads as 0.
    EXPECT_EQ(Number("GetAttribute", {OBJ_EVENTHANDLER, "OnSampleLoop", 58}), 0);
    vm_PushCString(L, "the handler");
    pair->function = aux_Ref(L, VM_REGISTRYINDEX);
    ASSERT_EQ(Run("GetAttribute", {OBJ_EVENTHANDLER, "onsampleloop", 58}), 0);
    EXPECT_EQ(Text(L, -1), "the handler");
    vm_SetTop(L, 0);
    // Setting the function changes attribute 58 only; 59 still gives 0.
    EXPECT_EQ(Number("GetAttribute", {OBJ_EVENTHANDLER, "onsampleloop", 59}), 0);
    // 60 is ATTRCOUNT, which other types answer with their object count. Event handlers refuse it
    // like any unknown attribute.
    EXPECT_EQ(Run("GetAttribute", {OBJ_EVENTHANDLER, "onsampleloop", 60}), ERR_UNKNOWNATTR);
    EXPECT_EQ(Run("GetAttribute", {OBJ_EVENTHANDLER, "nosuchevent", 58}), ERR_UNKNOWNTAG);
    EXPECT_EQ(ErrorText(ERR_UNKNOWNTAG), "Unknown tag \"nosuchevent\"!");
    // Released before the saved pair is restored, since the reference number would be lost
    // afterwards and the string would stay in the registry.
    aux_ReleaseRef(L, VM_REGISTRYINDEX, pair->function);
    *pair = saved;
}

// Layers 1 to 3 of a layers library the test stands in for: each keeps its own data list, and
// attributes answer ten times their number.
struct TestLayers {
    // Indexed by layer number, so slot 0 stays unused. The lists are static and survive the test,
    // which therefore has to free them itself.
    static inline ObjectDataEntry *lists[4] = {};
    // Hands out the address of the list head rather than the head, so that the caller can insert a
    // first entry or empty the list. idIndex is the stack position of the layer's identifier: 2
    // for most commands, 4 for the target of a copy.
    static int32_t findDataList(VMState *L, int32_t idIndex, ObjectDataEntry ***out)
    {
        const int32_t n = static_cast<int32_t>(vm_ToNumber(L, idIndex));
        // On failure out is left untouched, so the caller must test the code first.
        if (n < 1 || n > 3)
            return ERR_LAYERRANGE;
        *out = &lists[n];
        return 0;
    }
    // Takes the layer from argument 2, pushes one value and returns 1 as the number of results,
    // the same convention GadgetAttribute follows.
    static int32_t getAttribute(VMState *L, int32_t attribute)
    {
        // Ten times the attribute plus the layer number: attribute 5 of layer 1 gives 5 * 10 + 1 =
        // 51.
        vm_PushNumber(L, attribute * 10 + vm_ToNumber(L, 2));
        return 1;
    }
};

TEST_F(ObjLib, LayerCommandsGoToTheLayersLibrarysHooks)
{
    // Must stay in scope until the hooks are taken out again below, as it is handed over by
    // address.
    const ObjLayerHooks hooks{TestLayers::findDataList, TestLayers::getAttribute};
    obj_SetLayerHooks(&hooks);
    ASSERT_EQ(Run("SetObjectData", {OBJ_LAYER, 2, "k", 7}), 0);
    EXPECT_EQ(Number("GetObjectData", {OBJ_LAYER, 2, "K"}), 7);
    EXPECT_EQ(Number("HaveObjectData", {OBJ_LAYER, 1, "k"}), 0);
    // The target layer of a copy is named by argument 4.
    ASSERT_EQ(Run("CopyObjectData", {OBJ_LAYER, 2, OBJ_LAYER, 3}), 0);
    EXPECT_EQ(Number("GetObjectData", {OBJ_LAYER, 3, "k"}), 7);
    ASSERT_EQ(Run("ClearObjectData", {OBJ_LAYER, 2}), 0);
    EXPECT_EQ(Number("HaveObjectData", {OBJ_LAYER, 2, "k"}), 0);
    // Layer 9 lies outside 1 to 3, and the code from findDataList reaches the caller unchanged.
    EXPECT_EQ(Run("GetObjectData", {OBJ_LAYER, 9, "k"}), ERR_LAYERRANGE);
    // An empty key is refused before the layer is looked up.
    EXPECT_EQ(Run("SetObjectData", {OBJ_LAYER, 9, "", 1}), ERR_WRONGUSAGE);
    EXPECT_EQ(Number("GetAttribute", {OBJ_LAYER, 1, 5}), 51);
    // Without this, later tests that expect ERR_NOLAYERS would reach these hooks. Layer 3 still
    // holds "k" in the test's own list, but with no hooks it can no longer be asked for.
    obj_SetLayerHooks(nullptr);
    EXPECT_EQ(Run("GetAttribute", {OBJ_LAYER, 1, 5}), ERR_NOLAYERS);
    EXPECT_EQ(Run("HaveObjectData", {OBJ_LAYER, 3, "k"}), ERR_NOLAYERS);
    // The fixture frees gadget lists only. These entries hold VM values, so they must go while L
    // is still open, and the heads are nulled so that a repeated run starts empty.
    for (ObjectDataEntry *&list : TestLayers::lists) {
        obj_FreeDataList(L, list);
        list = nullptr;
    }
}

TEST_F(ObjLib, DataRoundTripsWithKeysInAnyCase)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    void *h = Automatic(40);
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "Name", 5}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 1, "NAME"}), 5);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "name"}), 1);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "other"}), 0);
    // Another spelling of the key replaces the value, number by string, instead of adding a second
    // entry.
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "nAmE", "text"}), 0);
    ASSERT_EQ(Run("GetObjectData", {BRUSH, 1, "Name"}), 0);
    EXPECT_EQ(Text(L, -1), "text");
    vm_SetTop(L, 0);

    // nil is a value like any other: the key exists and gives nil back.
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "none", nullptr}), 0);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "NONE"}), 1);
    ASSERT_EQ(Run("GetObjectData", {BRUSH, 1, "none"}), 0);
    // The stack size is checked first, because a nil result and no result at all would otherwise
    // look alike.
    ASSERT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_Type(L, 1), VT_NIL);
    vm_SetTop(L, 0);

    // Automatic identifiers carry their own data.
    ASSERT_EQ(Run("SetObjectData", {BRUSH, h, "Name", 7}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, h, "name"}), 7);

    // A missing key is an error rather than nil, since nil can be a stored value; HaveObjectData
    // tells the two apart.
    EXPECT_EQ(Run("GetObjectData", {BRUSH, 1, "missing"}), ERR_FINDOBJECTDATA);
    EXPECT_EQ(ErrorText(ERR_FINDOBJECTDATA), "Data item \"missing\" not found in specified object!");

    ASSERT_EQ(Run("ClearObjectData", {BRUSH, 1, "NAME"}), 0);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "Name"}), 0);
    EXPECT_EQ(Run("ClearObjectData", {BRUSH, 1, "Name"}), ERR_FINDOBJECTDATA);
    // The message quotes the key as this call spelled it, although keys match in any case.
    EXPECT_EQ(ErrorText(ERR_FINDOBJECTDATA), "Data item \"Name\" not found in specified object!");

    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "a", 1}), 0);
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "b", 2}), 0);
    // Without a key the command drops the object's whole list.
    ASSERT_EQ(Run("ClearObjectData", {BRUSH, 1}), 0);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "a"}), 0);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 1, "b"}), 0);
    // Clearing brush 1 leaves the automatic gadget's entry of the same key alone.
    EXPECT_EQ(Number("GetObjectData", {BRUSH, h, "name"}), 7);
}

TEST_F(ObjLib, EmptyKeysAndMissingObjectsFailInTheirOrder)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    // GetObjectData and SetObjectData test the key before they look: brush 9 does not exist.
    // ClearObjectData and HaveObjectData look first.
    struct Case {
        const char *command;
        int id;
        int want;
    } cases[] = {
        {"GetObjectData", 9, ERR_WRONGUSAGE},  {"SetObjectData", 9, ERR_WRONGUSAGE},
        {"ClearObjectData", 9, ERR_FINDARRAY}, {"HaveObjectData", 9, ERR_FINDARRAY},
        {"GetObjectData", 1, ERR_WRONGUSAGE},  {"SetObjectData", 1, ERR_WRONGUSAGE},
        {"ClearObjectData", 1, ERR_WRONGUSAGE}, {"HaveObjectData", 1, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        // SetObjectData needs a value as its fourth argument; without one the call would fail on
        // the argument count and never reach the key test.
        int code = std::string(c.command) == "SetObjectData" ? Run(c.command, {BRUSH, c.id, "", 1})
                                                              : Run(c.command, {BRUSH, c.id, ""});
        EXPECT_EQ(code, c.want) << c.command << " " << c.id;
    }
    EXPECT_EQ(ErrorText(ERR_WRONGUSAGE), "Wrong usage/parameters for this command!\nRead the documentation!");
    // A missing object with a proper key; another type's object with the same number.
    EXPECT_EQ(Run("GetObjectData", {BRUSH, 9, "k"}), ERR_FINDARRAY);
    EXPECT_EQ(Run("SetObjectData", {OBJ_ANIM, 1, "k", 1}), ERR_FINDARRAY);
    // Asking whether a missing object exists is no error: the command succeeds and leaves 0.
    EXPECT_EQ(Run("HaveObject", {OBJ_ANIM, 1}), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 0);
    vm_SetTop(L, 0);
    // Keys are strings; a number converts.
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, 12, 5}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 1, "12"}), 5);
}

TEST_F(ObjLib, CopyObjectDataOverwritesUnlessTold)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    void *h = Automatic(30);
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "a", 1}), 0);
    // The capital B is deliberate: it has to meet the "b" of the two targets as the same key.
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, "B", 2}), 0);
    ASSERT_EQ(Run("SetObjectData", {BRUSH, 2, "b", 200}), 0);
    ASSERT_EQ(Run("SetObjectData", {BRUSH, h, "b", 300}), 0);

    // overwrite 0: the destination keeps its value, gets the missing keys.
    ASSERT_EQ(Run("CopyObjectData", {BRUSH, 1, BRUSH, 2, 0}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 2, "b"}), 200);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 2, "a"}), 1);
    // The default overwrites.
    ASSERT_EQ(Run("CopyObjectData", {BRUSH, 1, BRUSH, h}), 0);
    // The source's "B" replaced the 300 stored under "b".
    EXPECT_EQ(Number("GetObjectData", {BRUSH, h, "b"}), 2);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, h, "A"}), 1);

    // The copies are independent of the source.
    ASSERT_EQ(Run("ClearObjectData", {BRUSH, 1}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 2, "a"}), 1);
    // A source without data changes nothing; missing objects fail.
    ASSERT_EQ(Run("CopyObjectData", {BRUSH, 1, BRUSH, 2}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 2, "b"}), 200);
    EXPECT_EQ(Run("CopyObjectData", {BRUSH, 9, BRUSH, 2}), ERR_FINDARRAY);
    EXPECT_EQ(Run("CopyObjectData", {BRUSH, 2, BRUSH, 9}), ERR_FINDARRAY);
    // An object onto itself.
    ASSERT_EQ(Run("CopyObjectData", {BRUSH, 2, BRUSH, 2}), 0);
    EXPECT_EQ(Number("GetObjectData", {BRUSH, 2, "b"}), 200);
}

// Counts allocations for FailFromSecond, which is a plain function pointer and cannot carry state
// of its own.
int g_allocs = 0;
// Serves one request and refuses the rest: the counter is 0 on the first call, so memory is
// returned, and 1 or more afterwards.
void *FailFromSecond(uint32_t size)
{
    return g_allocs++ >= 1 ? nullptr : calloc(1, size);
}

TEST_F(ObjLib, CopyObjectDataOutOfMemoryKeepsItsProgress)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    // Several keys are needed so that the copy fails part-way, after "a" and before "b".
    for (const char *k : {"a", "b", "c"})
        ASSERT_EQ(Run("SetObjectData", {BRUSH, 1, k, 1}), 0);
    // Reset before the allocator goes in, or a repeated run would fail on its first request.
    g_allocs = 0;
    obj_SetAllocFunc(FailFromSecond);
    EXPECT_EQ(Run("CopyObjectData", {BRUSH, 1, BRUSH, 2}), ERR_MEM);
    // The counter is already past 1, so this fails on its first allocation and must not leave a
    // half-made entry.
    EXPECT_EQ(Run("SetObjectData", {BRUSH, 2, "new", 1}), ERR_MEM);
    // The normal allocator returns before the checks, so that they see only what the failed
    // commands left behind.
    obj_SetAllocFunc(nullptr);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 2, "a"}), 1);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 2, "b"}), 0);
    EXPECT_EQ(Number("HaveObjectData", {BRUSH, 2, "new"}), 0);
}

TEST_F(ObjLib, GetObjectsListsIdsAndHandlesInListOrder)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    ASSERT_EQ(Run("CreateGadget", {2, 20}), 0);
    void *h = Automatic(30);
    // Leaves two results: the table at position 1 and the count at 2. The reads below push on top,
    // so those positions stay valid.
    ASSERT_EQ(Run("GetObjects", {BRUSH}), 0);
    ASSERT_EQ(vm_GetTop(L), 2);
    EXPECT_EQ(vm_ToNumber(L, 2), 3);
    // The table is filled from index 0, so three objects take slots 0 to 2 and slot 3 is nil.
    vm_RawGetIndex(L, 1, 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 1);
    vm_RawGetIndex(L, 1, 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 2);
    vm_RawGetIndex(L, 1, 2);
    EXPECT_EQ(vm_Type(L, -1), VT_LIGHTUSERDATA);
    EXPECT_EQ(vm_ToUserdata(L, -1), h);
    vm_RawGetIndex(L, 1, 3);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);

    // A type nobody registered gives an empty table and 0, not an error.
    ASSERT_EQ(Run("GetObjects", {OBJ_ANIM}), 0);
    EXPECT_EQ(vm_ToNumber(L, 2), 0);
    vm_RawGetIndex(L, 1, 0);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);
}

TEST_F(ObjLib, HaveObjectAndGetObjectType)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    void *h = Automatic(30);
    EXPECT_EQ(Number("HaveObject", {BRUSH, 1}), 1);
    EXPECT_EQ(Number("HaveObject", {BRUSH, h}), 1);
    EXPECT_EQ(Number("HaveObject", {BRUSH, 2}), 0);
    // The handle exists but belongs to a brush; the type has to match as well.
    EXPECT_EQ(Number("HaveObject", {OBJ_ANIM, h}), 0);
    // nil names object 0.
    EXPECT_EQ(Number("HaveObject", {BRUSH, nullptr}), 0);

    EXPECT_EQ(Number("GetObjectType", {h}), BRUSH);
    // Its address is a valid pointer that no registered node uses as a handle.
    int unknown = 0;
    EXPECT_EQ(Number("GetObjectType", {static_cast<void *>(&unknown)}), -1);
    ASSERT_EQ(Run("FreeGadget", {h}), 0);
    // The freed pointer is only compared with the handles still listed, so it turns from a brush
    // into an unknown object.
    EXPECT_EQ(Number("GetObjectType", {h}), -1);
    EXPECT_EQ(Number("HaveObject", {BRUSH, h}), 0);

    // Numbers cannot be asked for their type.
    EXPECT_EQ(Run("GetObjectType", {1}), ERR_UDEXPECTED);
    EXPECT_EQ(ErrorText(ERR_UDEXPECTED), "Userdata expected in argument 1!");
}

TEST_F(ObjLib, IdentifierArgumentsTruncateAndSaturate)
{
    // Gadgets sit at both ends of the 32-bit range so that saturated numbers have something to
    // hit. The lowest is written as a difference because 2147483648 does not fit an int literal.
    for (int id : {3, -3, 12, 2147483647, -2147483647 - 1})
        ASSERT_EQ(Run("CreateGadget", {id, 1}), 0);
    struct Case {
        objtest::Arg id;
        int have;
    } cases[] = {
        {3.9, 1}, {-3.9, 1}, {"12", 1}, {1e12, 1}, {-1e12, 1}, {2.5, 0}, {nullptr, 0},
    };
    // 3.9 finds gadget 3 and -3.9 finds -3, so fractions are cut towards zero. 2.5 becomes 2,
    // which does not exist; rounding up would have found 3. 1e12 ends at 2147483647 and -1e12 at
    // -2147483648, while nil reads as 0.
    for (const Case &c : cases) {
        ASSERT_EQ(Run("HaveObject", {BRUSH, c.id}), 0);
        EXPECT_EQ(vm_ToNumber(L, -1), c.have) << c.id.n;
        vm_SetTop(L, 0);
    }
    EXPECT_EQ(Run("HaveObject", {BRUSH, "twelve"}), ERR_NUMEXPECTED);
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument 2!");
}

TEST_F(ObjLib, SetAttributeAcceptsAnythingAndTheMonitorWaitsForDisplays)
{
    EXPECT_EQ(Run("SetAttribute"), 0);
    // More arguments than other commands take, of mixed kinds, pass without an error and without a
    // result.
    EXPECT_EQ(Run("SetAttribute", {BRUSH, 1, 2, "x", nullptr, 6, 7}), 0);
    EXPECT_EQ(vm_GetTop(L), 0);
    EXPECT_EQ(Run("OpenResourceMonitor"), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Run("CloseResourceMonitor"), ERR_UNSUPPORTEDFEAT);
    // The argument count is checked before the command reports that it is unsupported.
    EXPECT_EQ(Run("CloseResourceMonitor", {1}), ERR_TOOMANYARGS);
    obj_RefreshResourceMonitor(L, 1);  // closed: nothing to do
}

TEST_F(ObjLib, FreeingAnObjectReleasesItsData)
{
    ASSERT_EQ(Run("CreateGadget", {1, 10}), 0);
    // A table that only the object's data keeps alive.
    ASSERT_EQ(vm_test_Protect(L, [](VMState *S) {
                  // The call is built by hand because Arg has no kind for a table.
                  vm_PushCString(S, "setobjectdata");
                  vm_GetTable(S, VM_GLOBALSINDEX);
                  vm_PushNumber(S, BRUSH);
                  vm_PushNumber(S, 1);
                  vm_PushCString(S, "table");
                  vm_NewTable(S);
                  vm_PushCString(S, "kept");
                  // With the string on top the table lies at -2; the string goes into its slot 0.
                  vm_RawSetIndex(S, -2, 0);
                  EXPECT_EQ(vm_Call(S, 4, 0), 0);
              }),
              0);
    // A threshold of 0 makes a collection due, so the table survives only if the object's data
    // counts as a reference to it.
    vm_SetGCThreshold(L, 0);
    ASSERT_EQ(Run("GetObjectData", {BRUSH, 1, "TABLE"}), 0);
    ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_RawGetIndex(L, -1, 0);
    EXPECT_EQ(Text(L, -1), "kept");
    vm_SetTop(L, 0);
    // FreeGadget frees the list; the fixture's allocator checks that the VM got everything back.
    ASSERT_EQ(Run("FreeGadget", {1}), 0);
}

// The commands called from a running chunk.
TEST_F(ObjLib, AScriptStoresAndReadsObjectData)
{
    // The numbers must agree with the C++ constants: 3 is the brush type and 60 is ATTRCOUNT.
    // Results land in r1 to r3 in turn, so the final return hands back the stored string, the
    // object's type and the brush count.
    const char *listing = R"(
  ; r0 keeps the automatic identifier below every call's frame
  getglobal r1, "creategadget"
  loadnil r2, r2
  loadconst r3, 5
  call r1, args=2, results=1
  move r0, r1
  getglobal r1, "setobjectdata"
  loadconst r2, 3
  move r3, r0
  loadconst r4, "Name"
  loadconst r5, "hello"
  call r1, args=4, results=0
  getglobal r1, "getobjectdata"
  loadconst r2, 3
  move r3, r0
  loadconst r4, "NAME"
  call r1, args=3, results=1
  getglobal r2, "getobjecttype"
  move r3, r0
  call r2, args=1, results=1
  getglobal r3, "getattribute"
  loadconst r4, 3
  loadconst r5, 1
  loadconst r6, 60
  call r3, args=3, results=1
  return r1, values=3
)";
    ASSERT_EQ(mvtest::LoadListing(L, listing, "=test"), 0);
    ASSERT_EQ(vm_test_Protect(L, [](VMState *S) { vm_Call(S, 0, -1); }), 0);
    ASSERT_EQ(vm_GetTop(L), 3);
    EXPECT_EQ(Text(L, 1), "hello");
    EXPECT_EQ(vm_ToNumber(L, 2), BRUSH);
    // The one automatic gadget made by the script is the only brush, and the count ignores that no
    // brush has id 1.
    EXPECT_EQ(vm_ToNumber(L, 3), 1);
    vm_SetTop(L, 0);
}

} // namespace
