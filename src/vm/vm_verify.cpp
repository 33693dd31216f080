// The code verifier. The interpreter trusts verified code: every register, constant, upvalue,
// nested prototype and jump target it can reach from an instruction is checked here.
#include "vm/vm_stream.h"
#include "vm/vm_table.h"

namespace {

enum : int {
    OP_MOVE = 0, OP_LOADFLAG = 2, OP_LOADNIL = 3, OP_GETUPVALUE = 4, OP_GETGLOBAL = 5,
    OP_SETGLOBAL = 7, OP_SETUPVALUE = 8, OP_NEWTABLE = 10, OP_CONCAT = 26, OP_JUMP = 27,
    OP_CALL = 32, OP_TAILCALL = 33, OP_RETURN = 34, OP_FORSTEP = 35, OP_ITERSTEP = 36,
    OP_ITERPREP = 37, OP_STORELIST = 38, OP_STORELISTTOP = 39, OP_CLOSURE = 41, OP_METHOD = 42,
    OP_CALLCODE = 43, OP_TAILCALLCODE = 44,
    VM_OPCODES = 45,
};

// Mode bits of an opcode.
enum : uint8_t {
    MODE_FORMAT = 3,     // 0 A B C, 1 A Bx, 2 A sBx, 3 jump
    MODE_BREG = 4,       // B is a register
    MODE_BRK = 8,        // B is a register or a constant
    MODE_CRK = 16,       // C is a register or a constant
    MODE_SETA = 32,      // writes R(A)
    MODE_K = 64,         // Bx is a constant index
    MODE_TEST = 128,     // the next instruction is a jump
};
enum { FORMAT_ABC = 0, FORMAT_ABX = 1, FORMAT_ASBX = 2, FORMAT_JUMP = 3 };

constexpr uint8_t kOpModes[VM_OPCODES] = {
    36, 97, 32, 36, 32, 97, 52, 65, 0, 24, 32,
    56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56,
    36, 36, 36, 52, 3, 152, 152, 152, 164, 0, 0, 0, 2, 128, 2, 1, 1, 0, 33, 52, 0, 0,
};

inline int vm_Op(VMInstruction i) { return int(i & 0x3F); }
inline int vm_ArgA(VMInstruction i) { return int(i >> 24); }
inline int vm_ArgB(VMInstruction i) { return int((i >> 15) & 0x1FF); }
inline int vm_ArgC(VMInstruction i) { return int((i >> 6) & 0x1FF); }
inline int vm_ArgBx(VMInstruction i) { return int((i >> 6) & 0x3FFFF); }
inline int vm_ArgSBx(VMInstruction i) { return vm_ArgBx(i) - 0x1FFFF; }
inline int vm_JumpOffset(VMInstruction i) { return int((i >> 6) & 0xFFFFFF) - 0x7FFFFF; }
inline int vm_JumpFlags(VMInstruction i) { return int(i >> 30); }

bool vm_IsCall(int op)
{
    return op == OP_CALL || op == OP_TAILCALL || op == OP_CALLCODE || op == OP_TAILCALLCODE;
}

// The array size of OP_NEWTABLE's B, or -1 past the table limit; no shift can overflow.
int64_t vm_NewTableArraySize(int b)
{
    int shift = b >> 3;
    if (shift > VM_TABLE_MAXBITS)
        return -1;
    int64_t size = int64_t(b & 7) << shift;
    return size > VM_TABLE_MAXARRAY ? -1 : size;
}

// One walk over instructions 0 .. lastPc - 1. It checks each one; with reg >= 0 it also tracks
// the last instruction that wrote reg and follows forward jumps inside the range. Returns 0 when
// a check fails.
int vm_SymbolicWalk(const VMProto *p, int lastPc, int reg, int *writer)
{
    const int n = p->codeCount;
    const int top = p->maxStackSize;
    *writer = -1;
    if (top > VM_MAXSTACK)
        return 0;
    // Parameters and the table of extra arguments are registers of the frame.
    if (p->parameterCount + (p->isVararg ? 1 : 0) > top)
        return 0;
    if (p->lineInfoCount != 0 && p->lineInfoCount != n)
        return 0;
    if (n == 0 || vm_Op(p->code[n - 1]) != OP_RETURN)
        return 0;
    if (lastPc > n)
        lastPc = n;
    auto isRK = [p, top](int x) { return x < top || (x >= VM_RKBASE && x - VM_RKBASE < p->constantCount); };
    auto inCode = [n](int dest) { return dest >= 0 && dest < n; };
    int last = -1;
    int bindingsEnd = -1;  // binding words of a closure run up to here; they write no register
    for (int pc = 0; pc < lastPc; pc++) {
        const VMInstruction i = p->code[pc];
        const int op = vm_Op(i);
        // Opcodes past the table do nothing when run.
        if (op >= VM_OPCODES)
            continue;
        const uint8_t mode = kOpModes[op];
        const int a = vm_ArgA(i), b = vm_ArgB(i), c = vm_ArgC(i), bx = vm_ArgBx(i);
        const bool tracks = reg >= 0 && pc > bindingsEnd;
        if (op != OP_JUMP && a >= top)
            return 0;
        switch (mode & MODE_FORMAT) {
        case FORMAT_ABC:
            if ((mode & MODE_BREG) && b >= top)
                return 0;
            if ((mode & MODE_BRK) && !isRK(b))
                return 0;
            if ((mode & MODE_CRK) && !isRK(c))
                return 0;
            break;
        case FORMAT_ABX:
            if ((mode & MODE_K) && bx >= p->constantCount)
                return 0;
            break;
        default:
            break;
        }
        if ((mode & MODE_SETA) && tracks && a == reg)
            last = pc;
        if (mode & MODE_TEST) {
            // The jump must exist and must not be the last instruction, so the skip lands inside.
            if (pc + 2 >= n || vm_Op(p->code[pc + 1]) != OP_JUMP)
                return 0;
        }
        switch (op) {
        case OP_LOADFLAG:
            if (c != 0 && pc + 2 >= n)
                return 0;
            break;
        case OP_LOADNIL:
            if (tracks && a <= reg && reg <= b)
                last = pc;
            break;
        case OP_GETUPVALUE:
        case OP_SETUPVALUE:
            if (b >= p->upvalueCount)
                return 0;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            if (p->constants[bx].tag != VT_STRING)
                return 0;
            break;
        case OP_NEWTABLE:
            if (vm_NewTableArraySize(b) < 0 || c > VM_TABLE_MAXBITS)
                return 0;
            break;
        case OP_CONCAT:
            if (c > VM_MAXSTACK - 1 || b >= c)
                return 0;
            break;
        case OP_JUMP: {
            int dest = pc + 1 + vm_JumpOffset(i);
            if (!inCode(dest))
                return 0;
            // A gosub comes back, so the instructions it jumps over still run.
            if (reg >= 0 && vm_JumpFlags(i) != 2 && pc < dest && dest <= lastPc)
                pc = dest - 1;
            break;
        }
        case OP_FORSTEP:
            if (!inCode(pc + 1 + vm_ArgSBx(i)) || a + 2 >= top)
                return 0;
            if (tracks && reg == a)
                last = pc;
            break;
        case OP_ITERPREP:
            if (!inCode(pc + 1 + vm_ArgSBx(i)) || a + 1 >= top)
                return 0;
            if (tracks && (reg == a || reg == a + 1))
                last = pc;
            break;
        case OP_ITERSTEP:
            if (a + c + 5 >= top)
                return 0;
            if (tracks && reg >= a + 2)
                last = pc;
            break;
        case OP_CALL:
        case OP_TAILCALL:
        case OP_CALLCODE:
        case OP_TAILCALLCODE:
            if (b != 0 && a + b > top)
                return 0;
            if (c == 0) {
                // The results run up to the top, which only these consume.
                if (pc + 1 >= n)
                    return 0;
                VMInstruction next = p->code[pc + 1];
                int nop = vm_Op(next);
                if (!(vm_IsCall(nop) || (nop == OP_RETURN && vm_ArgB(next) == 0) || nop == OP_STORELISTTOP))
                    return 0;
                // A call whose arguments run up to the top calls a value at or below the
                // results; one above them may lie past the top, where the frame it starts
                // clears its own function slot.
                if (vm_IsCall(nop) && vm_ArgB(next) == 0 && vm_ArgA(next) > a)
                    return 0;
            } else if (c - 1 > 0 && a + c - 1 > top) {
                return 0;
            }
            if (tracks && reg >= a)
                last = pc;
            break;
        case OP_RETURN:
            // Only the gosub return (C = 1) leaves its registers alone; every other C returns
            // B - 1 values.
            if (c != 1 && b - 1 > 0 && a + b - 1 > top)
                return 0;
            break;
        case OP_STORELIST:
            if (a + 1 + (bx & 31) >= top)
                return 0;
            break;
        case OP_CLOSURE: {
            if (bx >= p->protoCount)
                return 0;
            int nup = p->protos[bx]->upvalueCount;
            if (pc + nup >= n)
                return 0;
            for (int j = 1; j <= nup; j++) {
                int bop = vm_Op(p->code[pc + j]);
                if (bop != OP_GETUPVALUE && bop != OP_MOVE)
                    return 0;
            }
            // The binding words are still walked as instructions: a jump may land on one.
            if (pc + nup > bindingsEnd)
                bindingsEnd = pc + nup;
            break;
        }
        case OP_METHOD:
            if (a + 1 >= top)
                return 0;
            if (tracks && reg == a + 1)
                last = pc;
            break;
        default:
            break;
        }
    }
    *writer = last;
    return 1;
}

} // namespace

int vm_CheckCode(const VMProto *p)
{
    int writer;
    return vm_SymbolicWalk(p, p->codeCount, -1, &writer);
}

int vm_FindLastWriter(const VMProto *p, int pc, int reg)
{
    int writer;
    if (reg < 0 || !vm_SymbolicWalk(p, pc, reg, &writer))
        return -1;
    return writer;
}
