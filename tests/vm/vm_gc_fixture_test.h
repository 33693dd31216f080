// Helpers of the collector tests: objects anchored in the registry, liveness by list membership.
#pragma once

#include <string>

#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

// A VM on the counting allocator with torture mode off, whatever the environment says, so
// that thresholds are the ordinary ones; tests that want torture switch it on themselves.
class GcFixture : public VMFixture {
protected:
    int savedTorture = 0;

    void SetUp() override
    {
        savedTorture = vm_GcTorture();
        vm_GcSetTorture(0);
        VMFixture::SetUp();
    }
    void TearDown() override
    {
        VMFixture::TearDown();
        vm_GcSetTorture(savedTorture);
    }

    VMTable *Registry() { return vm_AsTable(&G()->registry); }

    VMValue Str(const char *s)
    {
        VMValue v;
        vm_SetObject(&v, VT_STRING, vm_NewCString(L, s));
        return v;
    }
    static VMValue Obj(int tag, void *o)
    {
        VMValue v;
        vm_SetObject(&v, tag, o);
        return v;
    }
    static VMValue Num(double n)
    {
        VMValue v;
        vm_SetNumber(&v, n);
        return v;
    }
    void Set(VMTable *t, const VMValue &key, const VMValue &value) { *vm_TableSet(L, t, &key) = value; }
    void Set(VMTable *t, const char *key, const VMValue &value) { Set(t, Str(key), value); }
    const VMValue *Get(VMTable *t, const VMValue &key) { return vm_TableGet(t, &key); }
    // Keeps an object alive through the registry under a name.
    void Anchor(const char *name, int tag, void *o) { Set(Registry(), name, Obj(tag, o)); }
    void Unanchor(const char *name)
    {
        VMValue nil;
        vm_SetNil(&nil);
        Set(Registry(), name, nil);
    }

    static bool InList(VMObjectHeader *list, const void *o)
    {
        for (; list; list = list->next)
            if (list == o)
                return true;
        return false;
    }
    // Whether the object still exists: every live object is in exactly one of these lists.
    // Objects are told by address, so ask before anything is allocated after the collection
    // that may have freed one: the allocator hands the block out again to the next object.
    bool Alive(const void *o)
    {
        VMGlobalState *g = G();
        if (InList(g->rootList, o) || InList(g->userdataList, o) || InList(g->pendingFinalisers, o))
            return true;
        for (int32_t i = 0; i < g->strings.bucketCount; i++)
            if (InList(g->strings.buckets[i], o))
                return true;
        return false;
    }
    bool StringAlive(const char *text)
    {
        VMGlobalState *g = G();
        for (int32_t i = 0; i < g->strings.bucketCount; i++)
            for (VMObjectHeader *o = g->strings.buckets[i]; o; o = o->next)
                if (std::string(vm_StringData(reinterpret_cast<VMString *>(o))) == text)
                    return true;
        return false;
    }

    // A metatable with __mode.
    VMTable *WeakMeta(const char *mode)
    {
        VMTable *m = vm_TableNew(L, 0, 0);
        Set(m, "__mode", Str(mode));
        return m;
    }
    VMClosure *Native(CommandHandler f)
    {
        VMClosure *c = vm_NewNativeClosure(L, 0);
        c->function = f;
        return c;
    }
    // A userdata whose metatable has the finaliser f.
    VMUserdata *Finalised(CommandHandler f, size_t size = 8, VMTable **metaOut = nullptr)
    {
        VMTable *m = vm_TableNew(L, 0, 0);
        Set(m, "__gc", Obj(VT_FUNCTION, Native(f)));
        VMUserdata *u = vm_NewUserdataObject(L, size);
        u->metatable = m;
        if (metaOut)
            *metaOut = m;
        return u;
    }
    int Collect()
    {
        return vm_test_Protect(L, [](VMState *S) { vm_CollectGarbage(S); });
    }
};
