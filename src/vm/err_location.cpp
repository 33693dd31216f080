// Where an error happened: the walk over the running calls that fills the error location, and
// the file and line as the user sees them.
//
// The walk answers, for each call level, the few questions the location needs (source, name as
// the caller saw it, current line) straight from the call records. The VM's debug-information
// interface (vm_GetStack / vm_GetInfo / vm_GetObjectName) answers the same questions in full;
// once it exists, err_RecordLocation should use it and the level helpers here go away.
#include <string.h>

#include "vm/chr.h"
#include "vm/err.h"
#include "vm/vm_const.h"
#include "vm/vm_debug.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// Opcodes and instruction fields the naming needs.
enum : int {
    OPC_MOVE = 0,
    OPC_LOADNIL = 3,
    OPC_GETGLOBAL = 5,
    OPC_GETINDEX = 6,
    OPC_JUMP = 27,
    OPC_CALL = 32,
    OPC_TAILCALL = 33,
    OPC_CLOSURE = 41,
    OPC_METHOD = 42,
    OPC_CALLCODE = 43,
    OPC_TAILCALLCODE = 44,
    OPC_COUNT = 45,
};
constexpr uint8_t kModeSetsA = 32;
constexpr uint32_t kRkBase = 250;
constexpr int32_t kJumpBias = 8388607;

// The opcode modes (bit 5: the instruction sets R(A)).
constexpr uint8_t kOpModes[OPC_COUNT] = {
    36, 97, 32, 36, 32, 97, 52, 65, 0, 24, 32, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56,
    36, 36, 36, 52, 3, 152, 152, 152, 164, 0, 0, 0, 2, 128, 2, 1, 1, 0, 33, 52, 0, 0,
};

inline int err_Op(VMInstruction i) { return int(i & 0x3f); }
inline uint32_t err_A(VMInstruction i) { return i >> 24; }
inline uint32_t err_B(VMInstruction i) { return (i >> 15) & 0x1ff; }
inline uint32_t err_C(VMInstruction i) { return (i >> 6) & 0x1ff; }
inline uint32_t err_Bx(VMInstruction i) { return (i >> 6) & 0x3ffff; }
inline int32_t err_JumpOffset(VMInstruction i) { return int32_t((i >> 6) & 0xffffff) - kJumpBias; }

inline bool err_IsCall(int op)
{
    return op == OPC_CALL || op == OPC_TAILCALL || op == OPC_CALLCODE || op == OPC_TAILCALLCODE;
}

const VMProto *err_ProtoOf(const CallRecord *ci)
{
    const VMValue *f = ci->base - 1;
    if (f->tag != VT_FUNCTION || vm_AsClosure(f)->isNative)
        return nullptr;
    return vm_AsClosure(f)->proto;
}

// The last instruction before lastPc that wrote reg, following forward jumps inside the range;
// the final instruction (a return, which names nothing) when none did.
int err_LastWriter(const VMProto *p, int lastPc, uint32_t reg)
{
    int last = p->codeCount - 1;
    for (int pc = 0; pc < lastPc; pc++) {
        VMInstruction i = p->code[pc];
        int op = err_Op(i);
        if (op >= OPC_COUNT)
            continue;
        if (op == OPC_JUMP) {
            int32_t dest = pc + 1 + err_JumpOffset(i);
            if (pc < dest && dest <= lastPc)
                pc = dest - 1;
            continue;
        }
        uint32_t a = err_A(i);
        if ((kOpModes[op] & kModeSetsA) && a == reg)
            last = pc;
        if (op == OPC_LOADNIL && a <= reg && reg <= err_B(i))
            last = pc;
        if (op == OPC_METHOD && (reg == a || reg == a + 1))
            last = pc;
        if (err_IsCall(op) && reg >= a)
            last = pc;
        if (op == OPC_CLOSURE) {
            // The binding words after it are not instructions that run.
            uint32_t bx = err_Bx(i);
            if (bx < uint32_t(p->protoCount) && p->protos[bx])
                pc += p->protos[bx]->upvalueCount;
        }
    }
    return last;
}

const char *err_ConstantText(const VMProto *p, uint32_t k)
{
    if (k >= uint32_t(p->constantCount) || p->constants[k].tag != VT_STRING)
        return nullptr;
    return vm_StringData(vm_AsString(&p->constants[k]));
}

// What the value in register reg of a script call was called: a local, a global, a field or a
// method; NULL when the code does not tell.
const char *err_ObjectName(CallRecord *ci, uint32_t reg, const char **name)
{
    const VMProto *p = err_ProtoOf(ci);
    if (p == nullptr || (ci->state & CI_NATIVE))
        return nullptr;
    int pc = vm_CurrentPc(ci);
    if (pc < 0 || pc >= p->codeCount)
        return nullptr;
    for (;;) {
        *name = vm_LocalName(p, int(reg) + 1, pc);
        if (*name)
            return "local";
        int writer = err_LastWriter(p, pc, reg);
        if (writer < 0)
            return nullptr;
        VMInstruction i = p->code[writer];
        switch (err_Op(i)) {
        case OPC_GETGLOBAL:
            *name = err_ConstantText(p, err_Bx(i));
            return *name ? "global" : nullptr;
        case OPC_MOVE:
            if (err_B(i) < err_A(i)) {
                reg = err_B(i);
                continue;
            }
            return nullptr;
        case OPC_GETINDEX:
        case OPC_METHOD: {
            uint32_t c = err_C(i);
            const char *key = c >= kRkBase ? err_ConstantText(p, c - kRkBase) : nullptr;
            *name = key ? key : "?";
            return err_Op(i) == OPC_METHOD ? "method" : "field";
        }
        default:
            return nullptr;
        }
    }
}

// A global whose value is the function, searched from the last node to the first.
const char *err_GlobalName(VMState *L, const VMValue *function)
{
    if (L->globals.tag != VT_TABLE)
        return nullptr;
    const VMTable *g = vm_AsTable(&L->globals);
    for (int32_t n = vm_TableNodeCount(g) - 1; n >= 0; n--) {
        const VMTableNode *node = &g->node[n];
        if (node->key.tag == VT_STRING && vm_RawEqualValues(&node->value, function))
            return vm_StringData(vm_AsString(&node->key));
    }
    return nullptr;
}

struct ErrLevel {
    bool native;
    const char *source;
    const char *name;       // NULL when unknown
    const char *namewhat;   // "global", "local", "field", "method" or ""
    int32_t currentLine;
};

// Selects the call at a level (0 = the running function) as a record index; lost tail calls count
// as levels and give index 0.
bool err_StackLevel(VMState *L, int level, int *index)
{
    CallRecord *ci = L->ci;
    for (; level > 0 && ci > L->baseCi; ci--) {
        level--;
        if (!(ci->state & CI_NATIVE))
            level -= ci->tailCalls;
    }
    if (level > 0 || ci == L->baseCi)
        return false;
    *index = level < 0 ? 0 : int(ci - L->baseCi);
    return true;
}

void err_DescribeLevel(VMState *L, int index, bool wantName, ErrLevel *out)
{
    out->native = false;
    out->name = nullptr;
    out->namewhat = "";
    out->currentLine = -1;
    if (index == 0) {
        out->source = "=(tail call)";
        return;
    }
    CallRecord *ci = L->baseCi + index;
    const VMValue *function = ci->base - 1;
    const VMProto *p = err_ProtoOf(ci);
    out->native = (ci->state & CI_NATIVE) != 0 || p == nullptr;
    if (out->native)
        out->source = "=[C]";
    else
        out->source = p->source ? vm_StringData(p->source) : "=?";
    out->currentLine = vm_CurrentLine(ci);
    if (!wantName)
        return;
    bool lostTailCalls = !out->native && ci->tailCalls > 0;
    CallRecord *caller = ci - 1;
    if (!lostTailCalls && !(caller->state & CI_NATIVE) && err_ProtoOf(caller)) {
        const VMProto *cp = err_ProtoOf(caller);
        int pc = vm_CurrentPc(caller);
        if (pc >= 0 && pc < cp->codeCount && err_IsCall(err_Op(cp->code[pc]))) {
            const char *namewhat = err_ObjectName(caller, err_A(cp->code[pc]), &out->name);
            if (namewhat)
                out->namewhat = namewhat;
            else
                out->name = nullptr;
        }
    }
    if (out->name == nullptr && function->tag == VT_FUNCTION) {
        out->name = err_GlobalName(L, function);
        if (out->name)
            out->namewhat = "global";
    }
}

void err_Copy(char *out, size_t size, const char *text)
{
    size_t n = strlen(text);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

bool err_IsApplet(const char *script)
{
    return script && strcmp(script, ":none:") == 0;
}

// The first include record of the current source whose lines hold the current line.
bool err_FindIncludeRecord(VMState *L, ErrIncludeRecord *found)
{
    const char *source = err_words.currentSource;
    if (strcmp(source, "?") == 0)
        source = "";
    int32_t line = vm_Words().currentLine;
    ErrIncludeRecord r;
    for (const void *h = err_Services().nextIncludeRecord(L, nullptr, &r); h;
         h = err_Services().nextIncludeRecord(L, h, &r)) {
        if (r.chunkName && strcmp(r.chunkName, source) == 0 && r.firstLine <= line && line <= r.lastLine) {
            *found = r;
            return true;
        }
    }
    return false;
}

} // namespace

void err_RecordLocation(VMState *L)
{
    bool sourceCopied = false;
    for (int level = 0;; level++) {
        int index;
        if (!err_StackLevel(L, level, &index))
            break;
        bool wantName = strcmp(err_words.currentFunction, "----") == 0;
        ErrLevel info;
        err_DescribeLevel(L, index, wantName, &info);
        if (!sourceCopied && info.source[0] != '=' && info.source[0] != '?') {
            err_Copy(err_words.currentSource, sizeof err_words.currentSource, info.source);
            sourceCopied = true;
        }
        if (wantName) {
            if (info.native) {
                if (info.name) {
                    const char *spelling = err_Services().findCommandName(info.name);
                    err_Copy(err_words.currentFunction, sizeof err_words.currentFunction,
                             spelling ? spelling : info.name);
                }
            } else if (info.namewhat[0] == '\0') {
                err_Copy(err_words.currentFunction, sizeof err_words.currentFunction, "<<unnamed>>");
            } else {
                err_Copy(err_words.currentFunction, sizeof err_words.currentFunction,
                         info.name ? info.name : "anonymous");
            }
        }
        if (level == 1 && vm_Words().currentLine == -1)
            vm_Words().currentLine = info.currentLine;
    }
}

const char *err_GetCurrentFile(VMState *L)
{
    const char *script = vm_GetRegistryString(L, "script");
    if (script == nullptr)
        return "---";
    if (!err_IsApplet(script))
        return script;
    ErrIncludeRecord r;
    if (err_FindIncludeRecord(L, &r) && r.sourceFile)
        return r.sourceFile;
    return "---";
}

int32_t err_GetCurrentLine(VMState *L)
{
    const char *script = vm_GetRegistryString(L, "script");
    int32_t line = vm_Words().currentLine;
    if (err_IsApplet(script)) {
        ErrIncludeRecord r;
        if (!err_FindIncludeRecord(L, &r))
            return -1;
        return line + r.sourceFirstLine + 1 - r.firstLine;
    }
    double begin = vm_GetRegistryNumber(L, "beginline");
    int32_t beginLine = begin >= -2147483648.0 && begin < 2147483648.0 ? int32_t(begin) : 0;
    int32_t result = line + 1 - beginLine;
    if (script) {
        ErrIncludeRecord r;
        for (const void *h = err_Services().nextIncludeRecord(L, nullptr, &r); h;
             h = err_Services().nextIncludeRecord(L, h, &r))
            if (r.sourceFile && chr_StrCaseCmp(r.sourceFile, script) == 0)
                result += r.lastLine - r.firstLine;
    }
    return result;
}
