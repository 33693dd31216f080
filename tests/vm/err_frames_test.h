// Hand-built call frames for the error-system tests: script prototypes from instruction words,
// and the call records an interpreter would leave while a script calls a command.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mvasm/opcodes.h"
#include "vm/err/err.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace errtest {

using namespace mvasm;

// Lets a test describe a script function as plain data and place it on the VM stack as if it were
// running, without the interpreter. MakeScriptFunction turns a recipe into a closure, and
// EnterScript and EnterNative push a call record over a stack slot and move the state's base and
// top to it. Frames nest when the slot passed in is a register of the frame below. The fakes keep
// their data in static members, so ErrFrames resets the switches, the include records and the call
// count before each test and installs the fakes as the error system's services.
struct LocalRecipe {
    const char *name;
    int startPc;
    int endPc;
};

struct ProtoRecipe {
    std::vector<uint32_t> code;
    std::vector<int32_t> lines;          // one per instruction, or empty
    std::vector<const char *> strings;   // the constants, all strings
    const char *source;
    int lineDefined;                     // 0: a main chunk
    std::vector<LocalRecipe> locals;
    uint8_t maxStack;
    int nestedUpvalues;                  // >= 0: one nested prototype with that many upvalues

    // The defaults describe a main chunk of @demo.mvs with no line info, constants, locals or
    // nested prototype, so a test spells out just the leading members it needs.
    ProtoRecipe(std::vector<uint32_t> code_, std::vector<int32_t> lines_ = {}, std::vector<const char *> strings_ = {},
              const char *source_ = "@demo.mvs", int lineDefined_ = 0, std::vector<LocalRecipe> locals_ = {},
              uint8_t maxStack_ = 8, int nestedUpvalues_ = -1)
        : code(std::move(code_)), lines(std::move(lines_)), strings(std::move(strings_)), source(source_),
          lineDefined(lineDefined_), locals(std::move(locals_)), maxStack(maxStack_), nestedUpvalues(nestedUpvalues_)
    {
    }
};

// The memory comes from the VM's allocator and no constructors run, so the caller has to assign
// each element.
template <class T>
T *NewArray(VMState *L, size_t n)
{
    return static_cast<T *>(vm_Realloc(L, nullptr, 0, sizeof(T) * n));
}

inline VMClosure *MakeScriptFunction(VMState *L, const ProtoRecipe &s)
{
    VMProto *p = vm_NewProto(L);
    p->code = NewArray<VMInstruction>(L, s.code.size());
    p->codeCount = int32_t(s.code.size());
    for (size_t i = 0; i < s.code.size(); i++)
        p->code[i] = s.code[i];
    if (!s.lines.empty()) {
        p->lineInfo = NewArray<int32_t>(L, s.lines.size());
        p->lineInfoCount = int32_t(s.lines.size());
        for (size_t i = 0; i < s.lines.size(); i++)
            p->lineInfo[i] = s.lines[i];
    }
    if (!s.strings.empty()) {
        p->constants = NewArray<VMValue>(L, s.strings.size());
        p->constantCount = int32_t(s.strings.size());
        for (size_t i = 0; i < s.strings.size(); i++)
            vm_SetObject(&p->constants[i], VT_STRING, vm_NewCString(L, s.strings[i]));
    }
    if (!s.locals.empty()) {
        p->locals = NewArray<VMLocalVar>(L, s.locals.size());
        p->localCount = int32_t(s.locals.size());
        for (size_t i = 0; i < s.locals.size(); i++)
            p->locals[i] = {vm_NewCString(L, s.locals[i].name), s.locals[i].startPc, s.locals[i].endPc};
    }
    // The nested prototype gets no code. Its upvalue count is what matters, since that many
    // binding words follow the OP_CLOSURE that refers to it.
    if (s.nestedUpvalues >= 0) {
        p->protos = NewArray<VMProto *>(L, 1);
        p->protoCount = 1;
        p->protos[0] = vm_NewProto(L);
        p->protos[0]->upvalueCount = uint8_t(s.nestedUpvalues);
    }
    p->source = s.source ? vm_NewCString(L, s.source) : nullptr;
    p->lineDefined = s.lineDefined;
    p->maxStackSize = s.maxStack;
    VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
    c->proto = p;
    return c;
}

inline VMClosure *MakeNative(VMState *L, CommandHandler f)
{
    VMClosure *c = vm_NewNativeClosure(L, 0);
    c->function = f;
    return c;
}

// Doubles the record array when the next record would be endCi. Growing can move the array, so
// L->ci is read again afterwards, and CallRecord pointers obtained earlier may no longer be valid.
inline CallRecord *NextRecord(VMState *L)
{
    if (L->ci + 1 == L->endCi)
        vm_ReallocCallRecords(L, 2 * L->callRecordCount);
    return ++L->ci;
}

// Puts the closure in the slot and opens a script frame over it that is running instruction pc.
inline CallRecord *EnterScript(VMState *L, VMValue *slot, VMClosure *c, int pc)
{
    vm_SetObject(slot, VT_FUNCTION, c);
    CallRecord *ci = NextRecord(L);
    ci->base = slot + 1;
    ci->top = ci->base + c->proto->maxStackSize;
    ci->state = CI_SAVEDPC;
    // A saved pc points past the instruction being run: for pc 2 it is code + 3, and a reader
    // steps back one to find the call.
    ci->savedPc = c->proto->code + pc + 1;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    L->base = ci->base;
    L->top = ci->top;
    return ci;
}

// Opens a native frame over the closure placed in the slot (a register of the caller).
inline CallRecord *EnterNative(VMState *L, VMValue *slot, VMClosure *c)
{
    vm_SetObject(slot, VT_FUNCTION, c);
    CallRecord *ci = NextRecord(L);
    ci->base = slot + 1;
    ci->top = ci->base + VM_MINSTACK;
    ci->state = CI_NATIVE;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    L->base = ci->base;
    // The native is entered without arguments, so its stack starts out empty, while a script frame
    // has its whole register range in use.
    L->top = ci->base;
    return ci;
}

inline void SetGlobal(VMState *L, const char *name, VMClosure *c)
{
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, name));
    vm_SetObject(vm_TableSet(L, vm_AsTable(&L->globals), &key), VT_FUNCTION, c);
}

// The switches the error system reads, settable per test.
struct FakeRunTags {
    static inline uint32_t tags[6] = {0, 0, 0, 0, 1, 0};
    static uint32_t Get(uint32_t tag) { return tag < 6 ? tags[tag] : 0; }
    static void Reset()
    {
        for (uint32_t &t : tags)
            t = 0;
        // The one switch that starts on; tests that want a failing command to let the script
        // continue set it to 0.
        tags[4] = 1;
    }
};

struct FakeIncludeMap {
    static inline std::vector<ErrIncludeRecord> records;
    // The returned pointer is also the cursor for the next call: null starts at index 0, and
    // &records[0] gives 0 + 1 = 1. The vector must not change during a walk, or the subtraction
    // would use a stale pointer.
    static const void *Next(VMState *, const void *previous, ErrIncludeRecord *out)
    {
        size_t i = previous ? size_t(static_cast<const ErrIncludeRecord *>(previous) - records.data()) + 1 : 0;
        if (i >= records.size())
            return nullptr;
        *out = records[i];
        return &records[i];
    }
};

struct FakeRequester {
    static inline int calls = 0;
    static inline std::string title, text;
    static inline bool buttonsGiven = false;
    static inline int32_t kind = -1;
    static int32_t Show(VMState *, DisplayRecord *, const char *t, const char *body, const char *buttons, int32_t k,
                        uint32_t, int32_t *choice)
    {
        calls++;
        // Title and body are copied into strings, so a test can read them after the caller's
        // buffers are gone.
        title = t;
        text = body;
        buttonsGiven = buttons != nullptr;
        kind = k;
        *choice = 0;
        return 0;
    }
};

inline const char *FakeCommandName(const char *name)
{
    static const char *const spellings[] = {"LoadBrush", "DisplayBrush", "Error"};
    for (const char *s : spellings)
        if (strcasecmp(s, name) == 0)
            return s;
    // With no table spelling to offer, the name stays as the script wrote it, as the MyHelper
    // naming case expects.
    return nullptr;
}

// A VM with the fake services installed and the error words at their start values.
class ErrFrames : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        FakeRunTags::Reset();
        FakeIncludeMap::records.clear();
        FakeRequester::calls = 0;
        ErrorServices s{};
        s.getRunTag = FakeRunTags::Get;
        s.findCommandName = FakeCommandName;
        s.nextIncludeRecord = FakeIncludeMap::Next;
        s.systemRequest = FakeRequester::Show;
        err_SetServices(&s);
        // Set by hand because err_ResetLocation puts back the function and the line but not the
        // source.
        strcpy(err_Words().currentSource, "?");
        err_ResetLocation();
        vm_Words().endRequested = 0;
        vm_Words().lastErrorCode = 0;
        // The Enter helpers do no stack check of their own. Reserving the slots up front keeps a
        // later growth from moving the stack under the slot pointers that tests hold.
        vm_CheckStackRoom(L, 200);
    }
    void TearDown() override
    {
        err_SetServices(nullptr);
        // These words live outside the VM state, so a stop request left set here would carry over
        // into the next test.
        vm_Words().endRequested = 0;
        err_ResetLocation();
        VMFixture::TearDown();
    }
};

}  // namespace errtest
