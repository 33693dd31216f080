// The string library opened in a test's VM as the library walk opens it, and its commands called
// the way a script calls them: the raised code, the returned code and the results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "libs/mem.h"
#include "libs/string/str.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace strtest {

// An explicit nil among the arguments, which a command can tell from an argument left out.
struct Nil {};
struct Light {
    void *p;
};
struct Bool {
    bool b;
};
// A table with these values at 0, 1, 2 ...: numbers, or strings where given as strings.
struct List {
    std::vector<std::variant<double, std::string>> items;
};
struct Fn {
    CommandHandler f;
};
using Arg = std::variant<double, std::string, Nil, Light, Bool, List, Fn>;

inline Arg S(const std::string &s) { return Arg(s); }
inline Arg N(double d) { return Arg(d); }

// A copy of a script value that stays valid after the stack is cleared. Which field is filled
// depends on the type; the others keep their defaults.
struct Value {
    int type = VT_NONE;
    double num = 0;
    std::string str;
    void *ptr = nullptr;
    std::vector<Value> items;  // a table's values at 0, 1, ... up to the first nil
};

struct Outcome {
    int raised = 0;    // the code the protected run ended with
    int returned = 0;  // the code the command returned
    std::vector<Value> results;

    // The odd default makes a missing result stand out in a failed comparison instead of passing
    // as 0.
    double Num(size_t i = 0) const { return i < results.size() ? results[i].num : -99999; }
    std::string Str(size_t i = 0) const { return i < results.size() ? results[i].str : "<none>"; }
    // A raised error hides the returned code, because the command did not get as far as returning
    // one.
    int Code() const { return raised ? raised : returned; }
};

inline Value ReadValue(VMState *L, int index, int depth = 0)
{
    Value v;
    v.type = vm_Type(L, index);
    if (v.type == VT_NUMBER) {
        v.num = vm_ToNumber(L, index);
    } else if (v.type == VT_STRING) {
        // Copied by length, so zero bytes in the result are kept.
        v.str.assign(vm_ToString(L, index), vm_StringLength(L, index));
    } else if (v.type == VT_LIGHTUSERDATA) {
        // The pointer itself is taken over; what it points to is not read.
        v.ptr = vm_ToUserdata(L, index);
    } else if (v.type == VT_TABLE && depth == 0) {
        // Only the outermost table is read. A table inside it keeps its type with no items, so a
        // table that contains itself cannot cause endless recursion.
        for (int i = 0;; i++) {
            vm_RawGetIndex(L, index, i);
            if (vm_Type(L, -1) == VT_NIL) {
                vm_Pop(L, 1);
                break;
            }
            // The value is addressed by its absolute position, because -1 would mean something
            // else once the called function pushed values of its own.
            v.items.push_back(ReadValue(L, vm_GetTop(L), 1));
            vm_Pop(L, 1);
        }
    }
    return v;
}

inline int CallWithCode(VMState *L);
// Carries the command's return code out of the protected call: CallWithCode stores it and
// StrLib::Call reads it afterwards.
inline int g_lastReturn = 0;
inline int CallWithCode(VMState *L)
{
    // The stack holds the command and then its arguments, hence one less than the top. A count of
    // -1 keeps as many results as the command gives.
    g_lastReturn = vm_Call(L, vm_GetTop(L) - 1, -1);
    // The call has replaced the command and its arguments with the results, so the height of the
    // stack is the number to hand on.
    return vm_GetTop(L);
}

// Leaves exactly one value on the stack for each argument, which Call relies on when it counts
// them.
inline void PushArg(VMState *L, const Arg &a)
{
    if (auto *d = std::get_if<double>(&a)) {
        vm_PushNumber(L, *d);
    } else if (auto *s = std::get_if<std::string>(&a)) {
        vm_PushStringLen(L, s->data(), s->size());
    } else if (std::get_if<Nil>(&a)) {
        vm_PushNil(L);
    } else if (auto *p = std::get_if<Light>(&a)) {
        vm_PushLightUserdata(L, p->p);
    } else if (auto *b = std::get_if<Bool>(&a)) {
        vm_PushBoolean(L, b->b);
    } else if (auto *fn = std::get_if<Fn>(&a)) {
        vm_PushCClosure(L, fn->f, 0);
    } else if (auto *l = std::get_if<List>(&a)) {
        vm_NewTable(L);
        for (size_t i = 0; i < l->items.size(); i++) {
            if (auto *n = std::get_if<double>(&l->items[i]))
                vm_PushNumber(L, *n);
            else {
                const std::string &t = std::get<std::string>(l->items[i]);
                vm_PushStringLen(L, t.data(), t.size());
            }
            // The value is on top and the table just below it; storing removes the value and
            // leaves the table on top again.
            vm_RawSetIndex(L, -2, int(i));
        }
    }
}

class StrLib : public ::testing::Test {
protected:
    VMState *L = nullptr;
    Encoding savedMode = ENCODING_UTF8;
    void SetUp() override
    {
        // The encoding is global, so it is noted before SetMode changes it and restored in
        // TearDown.
        savedMode = chr_GetEncoding();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "memblock", mem_GetConstants(), 0);
        // The library is initialised with the global table on the stack; the stack is emptied
        // again afterwards.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(str_Init(L), 0);
        vm_SetTop(L, 0);
        SetMode(ENCODING_UTF8);
    }
    void TearDown() override
    {
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
        chr_SetEncoding(savedMode);
        plr_ResetDefaultEncodings();
    }
    // The player's mode, with the default string encoding following it as at applet start.
    void SetMode(Encoding e)
    {
        // The mode comes first, because the reset derives the default string encoding from it.
        chr_SetEncoding(e);
        plr_ResetDefaultEncodings();
    }
    Outcome Call(const char *name, const std::vector<Arg> &args)
    {
        Outcome o;
        std::string lower(name);
        // The tests write the names as scripts do, but the global table has them in lower case.
        for (char &c : lower)
            c = char(chr_ByteToLower(uint8_t(c)));
        vm_SetTop(L, 0);
        // The wrapper lies at the bottom, then the command, then its arguments. For the protected
        // call the command is itself an argument, hence the plus one there.
        vm_PushCClosure(L, CallWithCode, 0);
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        for (const Arg &a : args)
            PushArg(L, a);
        // An error raised inside the command skips the assignment in CallWithCode, and the code of
        // an earlier call would otherwise remain.
        g_lastReturn = 0;
        o.raised = vm_PCall(L, int(args.size()) + 1, -1, 0);
        o.returned = g_lastReturn;
        // After an error the stack has no results of the command, so the list stays empty and the
        // defaults of Outcome apply.
        if (o.raised == 0)
            for (int i = 1; i <= vm_GetTop(L); i++)
                o.results.push_back(ReadValue(L, i));
        vm_SetTop(L, 0);
        return o;
    }
    // The one number a call gives, or -99999 after an error.
    double Num(const char *name, const std::vector<Arg> &args)
    {
        Outcome o = Call(name, args);
        EXPECT_EQ(o.Code(), 0) << name;
        return o.Num();
    }
    std::string Str(const char *name, const std::vector<Arg> &args)
    {
        Outcome o = Call(name, args);
        EXPECT_EQ(o.Code(), 0) << name;
        // The type is checked as well, so a number returned by mistake does not pass as an empty
        // string.
        EXPECT_EQ(o.results.size() ? o.results[0].type : -1, VT_STRING) << name;
        return o.Str();
    }
    int Code(const char *name, const std::vector<Arg> &args) { return Call(name, args).Code(); }
};

}  // namespace strtest
