// A script program held ready in its own VM, run again and again by a benchmark: the main
// function is called through the interpreter's own call path and gives back one number.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "../tests/support/vm_script.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace bench {

struct Program {
    VMState *L = vm_OpenState();
    VMValue main{};

    Program() = default;
    explicit Program(std::string_view listing) { main = Load(listing); }
    ~Program() { vm_CloseState(L); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The main function of a listing. It stays on the stack as well, out of the collector's
    // reach for as long as the program lives; a copy held only here would be freed by the first
    // collection.
    VMValue Load(std::string_view listing)
    {
        if (int code = mvtest::LoadListing(L, listing, "=bench"))
            throw std::runtime_error("the listing does not load: " + std::to_string(code));
        return L->top[-1];
    }
    void SetGlobal(const char *name, const VMValue &v)
    {
        VMValue key;
        vm_SetObject(&key, VT_STRING, vm_NewCString(L, name));
        *vm_TableSet(L, vm_AsTable(&L->globals), &key) = v;
    }
    void SetGlobalNative(const char *name, CommandHandler f)
    {
        VMClosure *c = vm_NewNativeClosure(L, 0);
        c->function = f;
        VMValue v;
        vm_SetObject(&v, VT_FUNCTION, c);
        SetGlobal(name, v);
    }

    double Run()
    {
        double result = 0;
        struct Call {
            Program *p;
            double *result;
        } call{this, &result};
        int code = vm_RunProtected(
            L,
            [](VMState *S, void *d) {
                auto *c = static_cast<Call *>(d);
                *S->top++ = c->p->main;
                vm_DoCall(S, S->top - 1, 1);
                *c->result = S->top[-1].value.number;
                S->top--;
            },
            &call);
        if (code != 0)
            throw std::runtime_error("the program failed with " + std::to_string(code));
        return result;
    }
};

}  // namespace bench
