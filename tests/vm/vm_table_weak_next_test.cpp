// A traversal of a weak table that a collection empties under it: the entry the traversal stands
// on may lose its value (and so its key) to the collector while the loop still holds the key.
#include <set>
#include <string>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm_exec_test.h"
#include "vm_gc_fixture_test.h"

namespace {

using WeakNext = GcFixture;

// Keys of every collectable kind, each with a value that only the weak table and a strong
// side table hold; the side table decides which values survive.
struct WeakNextSetup {
    VMTable *weak;
    VMTable *values;  // strong: key -> value, for the entries that are to stay
    std::vector<VMValue> keys;
};

TEST_F(WeakNext, TheTraversalGoesOnAfterAnEntryItStandsOnWasCleared)
{
    for (const char *mode : {"v", "kv", "vk"}) {
        SCOPED_TRACE(mode);
        WeakNextSetup s;
        s.weak = vm_TableNew(L, 0, 0);
        s.weak->metatable = WeakMeta(mode);
        Anchor("weak", VT_TABLE, s.weak);
        s.values = vm_TableNew(L, 0, 0);
        Anchor("values", VT_TABLE, s.values);
        VMTable *keyHolder = vm_TableNew(L, 0, 0);
        Anchor("keys", VT_TABLE, keyHolder);
        for (int i = 0; i < 4; i++) {
            s.keys.push_back(Obj(VT_TABLE, vm_TableNew(L, 0, 0)));
            s.keys.push_back(Obj(VT_USERDATA, vm_NewUserdataObject(L, 4)));
            s.keys.push_back(Str(("key " + std::to_string(i)).c_str()));
            s.keys.push_back(Obj(VT_FUNCTION, Native([](VMState *) { return 0; })));
        }
        for (size_t i = 0; i < s.keys.size(); i++) {
            *vm_TableSetNumber(L, keyHolder, int32_t(i + 1)) = s.keys[i];
            VMValue value = Obj(VT_TABLE, vm_TableNew(L, 0, 0));
            Set(s.weak, s.keys[i], value);
            Set(s.values, s.keys[i], value);
        }

        // The loop stands on the first entry; then its value and every second other one go.
        VMValue slot[2];
        vm_SetNil(&slot[0]);
        ASSERT_EQ(vm_test_Protect(L, [&](VMState *S) { ASSERT_EQ(vm_TableNext(S, s.weak, slot), 1); }), 0);
        VMValue first = slot[0];
        std::set<const void *> expected;
        bool drop = true;
        for (const VMValue &k : s.keys) {
            if (k.value.object == first.value.object || drop) {
                VMValue nil;
                vm_SetNil(&nil);
                Set(s.values, k, nil);
            } else {
                expected.insert(k.value.object);
            }
            if (k.value.object != first.value.object)
                drop = !drop;
        }
        ASSERT_EQ(Collect(), 0);
        ASSERT_EQ(Get(s.weak, first)->tag, VT_NIL);

        std::set<const void *> seen;
        int status = vm_test_Protect(L, [&](VMState *S) {
            while (vm_TableNext(S, s.weak, slot)) {
                EXPECT_EQ(slot[1].tag, VT_TABLE);
                seen.insert(slot[0].value.object);
            }
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen, expected);

        // A key that was never in the table is still refused.
        VMValue stranger = Obj(VT_TABLE, vm_TableNew(L, 0, 0));
        slot[0] = stranger;
        EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNext(S, s.weak, slot); }), ERR_INVNEXTKEY);
        Unanchor("weak");
        Unanchor("values");
        Unanchor("keys");
        ASSERT_EQ(Collect(), 0);
    }
}

// The same from a script: a loop over a table with weak values drops its value (and the copies
// the call of next left behind), and a collection in the body takes every entry, the one the
// loop stands on included.
class WeakNextScript : public ExecFixture {
protected:
    int savedTorture = 0;
    void SetUp() override
    {
        savedTorture = vm_GcTorture();
        vm_GcSetTorture(0);
        ExecFixture::SetUp();
    }
    void TearDown() override
    {
        ExecFixture::TearDown();
        vm_GcSetTorture(savedTorture);
    }
};

TEST_F(WeakNextScript, ALoopWhoseBodyCollectsEndsNormally)
{
    SetNative("collect", [](VMState *S) {
        vm_CollectGarbage(S);
        return 0;
    });
    SetNative("next", [](VMState *S) {
        VMValue *key = S->top++;
        *key = S->base[1];
        S->top++;
        if (vm_TableNext(S, vm_AsTable(&S->base[0]), key))
            return 2;
        S->top = key;
        vm_SetNil(S->top++);
        return 1;
    });
    int code = Run(R"(
  newtable r0, array=0, hash=2
  newtable r1, array=0, hash=1
  loadconst r2, "__mode"
  loadconst r3, "v"
  setindex r1, r2, r3
  getglobal r4, "setmeta"
  move r5, r0
  move r6, r1
  call r4, args=3, results=1
  loadconst r2, "a"
  newtable r3, array=0, hash=0
  setindex r0, r2, r3
  loadconst r2, "b"
  newtable r3, array=0, hash=0
  setindex r0, r2, r3
  loadconst r2, "c"
  newtable r3, array=0, hash=0
  setindex r0, r2, r3
  loadnil r1, r3
  iterprep r0, check
body:
  rec r2
  loadnil r3, r7
  getglobal r8, "collect"
  call r8, args=1, results=1
check:
  iterstep r0, 1
  jump body
  return
)");
    EXPECT_EQ(code, 0) << ErrorText(code);
    EXPECT_EQ(output.size(), 1u);
}

} // namespace
