// A VM with the object library opened the way start-up opens every library, and a small test
// library of "gadgets" that follows the object-node convention: type BRUSH ("Brushes") with an
// attribute callback, numeric and automatic identifiers, its own finder and free routine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/objects/obj.h"
#include "core/objects/obj_internal.h"
#include "core/player/plr_libregistry.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "vm/vm_fixture_test.h"

namespace objtest {

enum { ATTR_VALUE = 1, ATTR_ECHO = 2 };

struct Gadget {
    ObjectNode node;
    double value;
};

inline ObjectNode *&Gadgets()
{
    static ObjectNode *head = nullptr;
    return head;
}

// The library's own finder: 1041 for an automatic id, its own code with the number otherwise.
inline int32_t FindGadget(const ObjectId *id, Gadget **out)
{
    for (ObjectNode *n = Gadgets(); n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<Gadget *>(n);
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDBRUSH;
}

inline Gadget *AddGadget(int32_t id, bool automatic, double value)
{
    auto *g = new Gadget{};
    g->node.type = OBJ_BRUSH;
    g->node.id = automatic ? 0 : id;
    g->node.handle = automatic ? g : nullptr;
    g->value = value;
    ObjectNode **link = &Gadgets();
    while (*link)
        link = &(*link)->next;
    *link = &g->node;
    return g;
}

inline void DeleteGadget(VMState *L, Gadget *g)
{
    for (ObjectNode **link = &Gadgets(); *link; link = &(*link)->next) {
        if (*link == &g->node) {
            *link = g->node.next;
            break;
        }
    }
    obj_FreeDataList(L, g->node.data);
    delete g;
}

inline void FreeAllGadgets(VMState *L)
{
    while (Gadgets())
        DeleteGadget(L, reinterpret_cast<Gadget *>(Gadgets()));
}

inline int32_t GadgetAttribute(VMState *L, int32_t attribute, ObjectId *id)
{
    Gadget *g;
    if (int32_t err = FindGadget(id, &g))
        return err;
    switch (attribute) {
    case ATTR_VALUE:
        vm_PushNumber(L, g->value);
        return 1;
    case ATTR_ECHO:
        vm_PushNumber(L, aux_OptNumber(L, 4, -1) + aux_OptNumber(L, 5, 0));
        return 1;
    default:
        return ERR_UNKNOWNATTR;
    }
}

// id = CreateGadget(id or nil, value): nil makes an automatic identifier.
inline int CreateGadget(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double value = aux_CheckNumber(L, 2);
    if (vm_Type(L, 1) == VT_NIL) {
        Gadget *g = AddGadget(0, true, value);
        vm_PushLightUserdata(L, g->node.handle);
        return 1;
    }
    AddGadget(aux_CheckInteger(L, 1), false, value);
    return 0;
}

// FreeGadget(id)
inline int FreeGadget(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id{0, nullptr};
    if (vm_Type(L, 1) == VT_LIGHTUSERDATA)
        id.handle = vm_ToUserdata(L, 1);
    else
        id.id = aux_CheckInteger(L, 1);
    Gadget *g;
    if (int32_t err = FindGadget(&id, &g))
        return err;
    DeleteGadget(L, g);
    return 0;
}

inline CommandRow gadgetCommands[] = {
    {"CreateGadget", CreateGadget},
    {"FreeGadget", FreeGadget},
    {nullptr, nullptr},
};

inline std::string Text(VMState *L, int index)
{
    size_t n = vm_StringLength(L, index);
    const char *s = vm_ToString(L, index);
    return s ? std::string(s, n) : std::string("<null>");
}

inline std::string ErrorText(int code)
{
    char buffer[1024];
    err_GetErrorText(code, buffer, sizeof buffer);
    return buffer;
}

// Arguments of a call, pushed in order.
struct Arg {
    enum Kind { NUM, STR, NIL, PTR } kind;
    double n = 0;
    const char *s = nullptr;
    void *p = nullptr;
    Arg(double v) : kind(NUM), n(v) {}
    Arg(int v) : kind(NUM), n(v) {}
    Arg(const char *v) : kind(STR), s(v) {}
    Arg(std::nullptr_t) : kind(NIL) {}
    Arg(void *v) : kind(PTR), p(v) {}
};

} // namespace objtest

// The object library and the gadget library opened on a fresh VM; the registry is emptied and
// every VM byte given back afterwards.
class ObjLib : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        vm_PushValue(L, VM_GLOBALSINDEX);
        vm_RegisterConstants(L, "object", obj_GetConstants(), 0);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        aux_RegisterCommands(L, nullptr, objtest::gadgetCommands, 0);
        vm_Pop(L, 1);
        ASSERT_EQ(obj_RegisterType(OBJ_BRUSH, "Brushes", &objtest::Gadgets(), objtest::GadgetAttribute, nullptr,
                                   nullptr),
                  0);
        ASSERT_EQ(vm_GetTop(L), 0);
    }
    void TearDown() override
    {
        objtest::FreeAllGadgets(L);
        obj_FreeTypeRegistry();
        obj_SetAllocFunc(nullptr);
        plr_FreeLibraryRegistry();
        vm_Words().lastErrorCode = 0;
        VMFixture::TearDown();
    }

    // Calls the global command of that name with the arguments, protected, as a native caller
    // does: the code it raised or returned (0 when none), and its results on the stack.
    int Run(const char *name, std::initializer_list<objtest::Arg> args = {})
    {
        char lower[128];
        std::snprintf(lower, sizeof lower, "%s", name);
        chr_StrToLower(lower);
        // Offsets, not pointers: the call may move the record array and the stack.
        ptrdiff_t ci = L->ci - L->baseCi;
        ptrdiff_t top = L->top - L->stack;
        int returned = 0;
        int code = vm_test_Protect(L, [&](VMState *S) {
            vm_PushCString(S, lower);
            vm_GetTable(S, VM_GLOBALSINDEX);
            for (const objtest::Arg &a : args) {
                switch (a.kind) {
                case objtest::Arg::NUM: vm_PushNumber(S, a.n); break;
                case objtest::Arg::STR: vm_PushCString(S, a.s); break;
                case objtest::Arg::NIL: vm_PushNil(S); break;
                case objtest::Arg::PTR: vm_PushLightUserdata(S, a.p); break;
                }
            }
            returned = vm_Call(S, int(args.size()), -1);
        });
        if (code) {
            L->ci = L->baseCi + ci;
            L->base = L->ci->base;
            L->top = L->stack + top;
            L->nestedNativeCalls = 0;
        }
        return code ? code : returned;
    }
    // The single number a command left, the stack emptied.
    double Number(const char *name, std::initializer_list<objtest::Arg> args = {})
    {
        int code = Run(name, args);
        EXPECT_EQ(code, 0) << name;
        double n = vm_GetTop(L) > 0 ? vm_ToNumber(L, -1) : -99999;
        vm_SetTop(L, 0);
        return n;
    }
    // A light userdata made by CreateGadget(nil, value).
    void *Automatic(double value)
    {
        EXPECT_EQ(Run("CreateGadget", {nullptr, value}), 0);
        void *p = vm_ToUserdata(L, -1);
        vm_SetTop(L, 0);
        return p;
    }
};
