// Running assembled programs in a fresh VM: a test native records what the program passes it.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "support/vm_script.h"
#include "vm_fixture_test.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/err/err.h"
#include "vm/vm_do.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

// The text a recorded value shows: numbers in their shortest exact form, strings in single
// quotes, other values by kind.
inline std::string vm_test_Show(const VMValue *v)
{
    switch (v->tag) {
    case VT_NIL:
        return "nil";
    case VT_BOOLEAN:
        return v->value.boolean ? "true" : "false";
    case VT_NUMBER: {
        char text[64];
        auto r = std::to_chars(text, text + sizeof text, v->value.number);
        return std::string(text, r.ptr);
    }
    case VT_STRING: {
        const VMString *s = vm_AsString(v);
        return "'" + std::string(vm_StringData(s), s->length) + "'";
    }
    default:
        return vm_TypeName(v->tag);
    }
}

// Expands the pseudo-instruction "rec rA, rB, ..." into a call of the recording native
// through registers 240 and up.
inline std::string vm_test_ExpandListing(const std::string &listing)
{
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        if (p != std::string::npos && line.compare(p, 3, "rec") == 0 &&
            (p + 3 == line.size() || line[p + 3] == ' ')) {
            std::vector<std::string> regs;
            std::string rest = line.substr(p + 3);
            size_t c = rest.find(';');
            if (c != std::string::npos)
                rest = rest.substr(0, c);
            std::istringstream items(rest);
            std::string item;
            while (std::getline(items, item, ',')) {
                size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
                if (a != std::string::npos)
                    regs.push_back(item.substr(a, b - a + 1));
            }
            out += "  getglobal r240, \"rec\"\n";
            for (size_t j = 0; j < regs.size(); j++) {
                if (regs[j][0] == 'r')
                    out += "  move r" + std::to_string(241 + j) + ", " + regs[j] + "\n";
                else
                    out += "  loadconst r" + std::to_string(241 + j) + ", " + regs[j] + "\n";
            }
            out += "  call r240, args=" + std::to_string(regs.size()) + ", results=0\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

class ExecFixture : public VMFixture {
protected:
    static inline ExecFixture *current = nullptr;
    std::vector<std::string> output;
    mvasm::Chunk chunk;

    void SetUp() override
    {
        VMFixture::SetUp();
        current = this;
        vm_Words().endRequested = 0;
        vm_Words().gosub.count = 0;
        SetNative("rec", Record);
        SetNative("setmeta", [](VMState *S) {
            vm_AsTable(&S->base[0])->metatable = vm_AsTable(&S->base[1]);
            return 0;
        });
    }
    void TearDown() override
    {
        vm_Words().endRequested = 0;
        vm_Words().gosub.count = 0;
        current = nullptr;
        VMFixture::TearDown();
    }

    static int Record(VMState *S)
    {
        std::string line;
        for (VMValue *v = S->base; v < S->top; v++) {
            if (!line.empty())
                line += " ";
            line += vm_test_Show(v);
        }
        current->output.push_back(line);
        return 0;
    }

    VMTable *Globals() { return vm_AsTable(&L->globals); }
    VMValue Str(const char *s)
    {
        VMValue v;
        vm_SetObject(&v, VT_STRING, vm_NewCString(L, s));
        return v;
    }
    void SetGlobal(const char *name, const VMValue &v)
    {
        VMValue key = Str(name);
        *vm_TableSet(L, Globals(), &key) = v;
    }
    void SetNative(const char *name, CommandHandler f)
    {
        VMClosure *c = vm_NewNativeClosure(L, 0);
        c->function = f;
        VMValue v;
        vm_SetObject(&v, VT_FUNCTION, c);
        SetGlobal(name, v);
    }
    const VMValue *Global(const char *name)
    {
        VMValue key = Str(name);
        return vm_TableGet(Globals(), &key);
    }

    // Assembles and loads the listing; the main function is pushed. The chunk is kept for
    // tests that look up its labels.
    void Load(const std::string &listing)
    {
        chunk = mvasm::AssembleOrThrow(vm_test_ExpandListing(listing));
        int status = mvtest::LoadBytes(L, chunk.bytes, "=test");
        ASSERT_EQ(status, 0) << "the listing does not load";
    }

    // Calls the function on top of the stack with no arguments; returns the code that ended
    // the run (0 when it returned) and leaves the thread at its first record again.
    int CallTop()
    {
        int code = vm_test_Protect(L, [](VMState *S) { vm_DoCall(S, S->top - 1, 0); });
        if (code != 0) {
            vm_CloseUpvalues(L, L->baseCi->base);
            L->ci = L->baseCi;
            L->base = L->ci->base;
            L->nestedNativeCalls = 0;
            L->hooksAllowed = 1;
        }
        L->top = L->base;
        return code;
    }

    // Calls a function value with no arguments, like CallTop.
    int CallValue(const VMValue &f)
    {
        *L->top++ = f;
        return CallTop();
    }

    int Run(const std::string &listing)
    {
        output.clear();
        Load(listing);
        if (::testing::Test::HasFatalFailure())
            return -1;
        return CallTop();
    }

    std::string Output() const
    {
        std::string all;
        for (size_t j = 0; j < output.size(); j++)
            all += (j ? "\n" : "") + output[j];
        return all;
    }

    static std::string ErrorText(int code)
    {
        char text[1100];
        err_GetErrorText(code, text, sizeof text);
        return text;
    }
};

// One program of a table-driven suite: what it records, and the code that ends it.
struct ExecCase {
    const char *name;
    const char *listing;
    const char *expected;
    int code;
};

inline std::ostream &operator<<(std::ostream &os, const ExecCase &c) { return os << c.name; }
