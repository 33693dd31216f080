// The table library (with the string library beside it, for CompareStr) opened in a test's VM
// as the library walk opens them, the collating order installed as at start-up, and a few
// script functions to sort and iterate with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "libs/locale/loc.h"
#include "libs/mem.h"
#include "libs/string/str.h"
#include "libs/tbl.h"
#include "support/vm_script.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace tbltest {

struct Nil {
    // Two nils compare equal, which lets std::variant and std::vector compare whole lists of items
    // with ==.
    bool operator==(const Nil &) const { return true; }
};
// The value of a global (a table made by SetList, a function from the helpers listing).
struct Global {
    std::string name;
};
using Item = std::variant<double, std::string, Nil>;
using Arg = std::variant<double, std::string, Nil, Global>;

// Strings are quoted so that the string "5" and the number 5, or the string "nil" and a nil, read
// differently. Numbers keep six significant digits: 1234567 shows as 1.23457e+06, so compare the
// items themselves where more precision matters.
inline std::string Show(const Item &v)
{
    if (auto *d = std::get_if<double>(&v)) {
        char b[32];
        snprintf(b, sizeof b, "%g", *d);
        return b;
    }
    if (auto *s = std::get_if<std::string>(&v))
        return "\"" + *s + "\"";
    return "nil";
}

inline std::string Show(const std::vector<Item> &items)
{
    std::string s;
    for (const Item &v : items) {
        // No item shows as empty text, since even an empty string has its quotes, so an empty s
        // means the first item.
        if (!s.empty())
            s += ' ';
        s += Show(v);
    }
    return s;
}

// Leaves the value on the stack. An index past the top reads as nil, and a type that Item can't
// hold becomes its type name in angle brackets, so a test can still compare it.
inline Item ReadItem(VMState *L, int index)
{
    switch (vm_Type(L, index)) {
    case VT_NUMBER:
        return vm_ToNumber(L, index);
    case VT_STRING:
        // The explicit length keeps zero bytes inside the string.
        return std::string(vm_ToString(L, index), vm_StringLength(L, index));
    case VT_NIL:
    case VT_NONE:
        return Nil{};
    default:
        return std::string("<") + vm_TypeName(vm_Type(L, index)) + ">";
    }
}

inline void PushItem(VMState *L, const Item &v)
{
    if (auto *d = std::get_if<double>(&v))
        vm_PushNumber(L, *d);
    else if (auto *s = std::get_if<std::string>(&v))
        vm_PushStringLen(L, s->data(), s->size());
    else
        vm_PushNil(L);
}

// Keeps an error that was raised apart from a code the command returned; Code() merges them for
// tests that don't care which way it came, with the raised one first.
struct Outcome {
    int raised = 0;
    int returned = 0;
    std::vector<Item> results;
    int Code() const { return raised ? raised : returned; }
};

// Script functions the tests hand to Sort, ForEach and ForEachI.
constexpr const char *kHelpers = R"(
function main
  closure r0, lt
  setglobal r0, "lt"
  closure r0, gt
  setglobal r0, "gt"
  closure r0, always1
  setglobal r0, "always1"
  closure r0, fails
  setglobal r0, "fails"
  closure r0, stopat
  setglobal r0, "stopat"
  closure r0, record
  setglobal r0, "record"
  return
  function lt params=2
    testlt 1, r0, r1
    jump yes
    loadconst r2, 0
    return r2, values=1
  yes:
    loadconst r2, 1
    return r2, values=1
  end
  function gt params=2
    testlt 1, r1, r0
    jump yes
    loadconst r2, 0
    return r2, values=1
  yes:
    loadconst r2, 1
    return r2, values=1
  end
  function always1 params=2
    loadconst r2, 1
    return r2, values=1
  end
  ; calls a function that does not exist
  function fails params=2
    getglobal r2, "no such function"
    call r2, args=0, results=0
    return
  end
  ; returns the value when the key is "stop", else nothing
  function stopat params=2
    testeq 1, r0, "stop"
    jump yes
    return
  yes:
    return r1, values=1
  end
  ; stores its three arguments at seen[n], seen[n + 1], seen[n + 2] and adds 3 to the global n
  function record params=3
    getglobal r3, "seen"
    getglobal r4, "n"
    setindex r3, r4, r0
    add r4, r4, 1
    setindex r3, r4, r1
    add r4, r4, 1
    setindex r3, r4, r2
    add r4, r4, 1
    setglobal r4, "n"
    return
  end
end
)";

// Opens a new VM for each test. The encoding, the collating function and the library registry live
// outside the VM, so TearDown has to put them back by hand.
class TableLib : public ::testing::Test {
protected:
    VMState *L = nullptr;
    Encoding savedMode = ENCODING_UTF8;

    void SetUp() override
    {
        // Must be read before the next line changes the encoding, as TearDown restores this value.
        savedMode = chr_GetEncoding();
        chr_SetEncoding(ENCODING_UTF8);
        plr_ResetDefaultEncodings();
        chr_SetCollateFunc(loc_CollateCompare);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "memblock", mem_GetConstants(), 0);
        // The library's init finds the globals table on top of the stack; clearing the stack
        // afterwards gives the next step an empty one.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(str_Init(L), 0);
        vm_SetTop(L, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(table_Init(L), 0);
        vm_SetTop(L, 0);
        ASSERT_EQ(mvtest::RunListing(L, kHelpers), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
        chr_SetCollateFunc(nullptr);
        chr_SetEncoding(savedMode);
        plr_ResetDefaultEncodings();
    }

    void SetMode(Encoding e)
    {
        // The default encodings are reset after each change of the encoding, here as in SetUp and
        // TearDown; keep the two calls together and in this order.
        chr_SetEncoding(e);
        plr_ResetDefaultEncodings();
    }

    // globals[name] = a table with the items at 0, 1, ... (nil items leave holes).
    void SetList(const std::string &name, const std::vector<Item> &items)
    {
        // The key goes on the stack before the table, because vm_SetTable at the end takes the key
        // and the value above it. Inside the loop the table is at -2, below the item just pushed.
        vm_PushStringLen(L, name.data(), name.size());
        vm_NewTable(L);
        for (size_t i = 0; i < items.size(); i++) {
            PushItem(L, items[i]);
            vm_RawSetIndex(L, -2, int(i));
        }
        vm_SetTable(L, VM_GLOBALSINDEX);
    }
    void PushGlobal(const std::string &name)
    {
        vm_PushStringLen(L, name.data(), name.size());
        vm_GetTable(L, VM_GLOBALSINDEX);
    }
    // Items first .. first + count - 1 of the global table name (raw).
    std::vector<Item> GetList(const std::string &name, int count, int first = 0)
    {
        PushGlobal(name);
        std::vector<Item> out;
        for (int i = first; i < first + count; i++) {
            vm_RawGetIndex(L, -1, i);
            out.push_back(ReadItem(L, -1));
            // Dropping the item brings the table back to -1 for the next read.
            vm_Pop(L, 1);
        }
        vm_Pop(L, 1);
        return out;
    }

    // CallWithCode is a plain function pointer and can't carry state, so it hands the return code
    // to Call through this static.
    static inline int lastReturn = 0;
    // Runs inside the protected call with the tested function at stack index 1 and its arguments
    // above it, hence top - 1 arguments. It keeps the code vm_Call gives and passes on all the
    // results.
    static int CallWithCode(VMState *S)
    {
        lastReturn = vm_Call(S, vm_GetTop(S) - 1, -1);
        return vm_GetTop(S);
    }

    // The stack is built as wrapper, function, arguments. The function counts as the wrapper's
    // first argument: sorting with an order function passes 2 arguments, so vm_PCall gets 3. The
    // results are read before the stack is cleared.
    Outcome Call(const char *name, const std::vector<Arg> &args)
    {
        vm_SetTop(L, 0);
        vm_PushCClosure(L, CallWithCode, 0);
        PushGlobal(name);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        for (const Arg &a : args) {
            if (auto *g = std::get_if<Global>(&a))
                PushGlobal(g->name);
            else if (auto *d = std::get_if<double>(&a))
                vm_PushNumber(L, *d);
            else if (auto *s = std::get_if<std::string>(&a))
                vm_PushStringLen(L, s->data(), s->size());
            else
                vm_PushNil(L);
        }
        lastReturn = 0;
        Outcome o;
        o.raised = vm_PCall(L, int(args.size()) + 1, -1, 0);
        // After a raised error lastReturn says nothing about the function, so returned stays 0 and
        // no results are collected.
        o.returned = o.raised ? 0 : lastReturn;
        if (!o.raised)
            for (int i = 1; i <= vm_GetTop(L); i++)
                o.results.push_back(ReadItem(L, i));
        vm_SetTop(L, 0);
        return o;
    }
    double Num(const char *name, const std::vector<Arg> &args)
    {
        Outcome o = Call(name, args);
        EXPECT_EQ(o.Code(), 0) << name;
        EXPECT_EQ(o.results.size(), 1u) << name;
        auto *d = o.results.empty() ? nullptr : std::get_if<double>(&o.results[0]);
        // A missing or non-numeric first result gives -99999, so the caller's comparison fails
        // instead of reading through a null pointer.
        return d ? *d : -99999;
    }
};

}  // namespace tbltest
