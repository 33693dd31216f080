// The serialize library's commands in a VM of their own, and tables written as C++ literals.
#pragma once

#include "libs/ser_fixture.h"

#include <initializer_list>
#include <memory>

#include "core/player/plr_encodings.h"
#include "libs/serialize/json.h"
#include "libs/serialize/serialize_lib.h"
#include "vm/err/err.h"

namespace jsontest {

using sertest::canon;

// A value of a table literal: number, string or table of pairs.
struct V {
    enum Kind { Num, Str, Tab } kind = Num;
    double n = 0;
    std::string s;
    std::vector<std::pair<V, V>> t;
};
inline V N(double d)
{
    V v;
    v.n = d;
    return v;
}
inline V S(const std::string &s)
{
    V v;
    v.kind = V::Str;
    v.s = s;
    return v;
}
inline V T(std::initializer_list<std::pair<V, V>> entries = {})
{
    V v;
    v.kind = V::Tab;
    v.t = entries;
    return v;
}

inline void push(VMState *L, const V &v)
{
    switch (v.kind) {
    case V::Num: vm_PushNumber(L, v.n); break;
    case V::Str: vm_PushStringLen(L, v.s.data(), v.s.size()); break;
    case V::Tab:
        vm_NewTable(L);
        for (const auto &[k, x] : v.t) {
            push(L, k);
            push(L, x);
            vm_SetTable(L, -3);
        }
        break;
    }
}

// The library registered into the globals; the JSON record lives as long as the object.
struct Lib {
    sertest::Vm L;
    DefaultEncodings saved = *plr_GetDefaultEncodings();
    SerializeSettings savedSettings = *serialize_GetSettings();
    Lib()
    {
        vm_PushValue(L, VM_GLOBALSINDEX);
        EXPECT_EQ(serialize_Init(L), 0);
        vm_SetTop(L, 0);
        *serialize_GetSettings() = SerializeSettings{0, 0, 0};
    }
    ~Lib()
    {
        serialize_Shutdown(L);
        *plr_GetDefaultEncodings() = saved;
        *serialize_GetSettings() = savedSettings;
    }
    operator VMState *() const { return L; }

    // Calls the command with the values pushed by args; its code (0 when it ran), its results
    // left on the stack above what was there.
    template <typename Args>
    int call(const char *name, Args args, int results = 1)
    {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        const int base = vm_GetTop(L);
        args();
        return vm_PCall(L, vm_GetTop(L) - base, results, 0);
    }

    // SerializeTable(t[, options]) as a string, or "error N".
    std::string serialize(const V &t, const V *options = nullptr)
    {
        int top = vm_GetTop(L);
        int err = call("serializetable", [&] {
            push(L, t);
            if (options)
                push(L, *options);
        });
        std::string out = err ? "error " + std::to_string(err) : std::string(vm_ToString(L, -1), vm_StringLength(L, -1));
        vm_SetTop(L, top);
        return out;
    }

    // DeserializeTable(text[, options]): the code, with the table left on the stack on success.
    int deserialize(const std::string &text, const V *options = nullptr)
    {
        return call("deserializetable", [&] {
            vm_PushStringLen(L, text.data(), text.size());
            if (options)
                push(L, *options);
        });
    }
};

}  // namespace jsontest
