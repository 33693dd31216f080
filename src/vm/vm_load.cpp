// The chunk loader: header, prototypes, and the protected load around them.
#include <bit>
#include <math.h>
#include <string.h>

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_gc.h"
#include "vm/vm_stream.h"
#include "vm/vm_string.h"

namespace {

struct LoadState {
    VMState *L;
    VMInputStream *z;
    VMBuffer *buffer;
    bool bigEndian;   // the chunk's byte order
    bool swap;        // it differs from the host's
    int sizeWidth;    // 4 or 8
};

[[noreturn]] void vm_LoadError(LoadState *S, int code)
{
    vm_RaiseError(S->L, code);
}

uint8_t vm_LoadByte(LoadState *S)
{
    int c = vm_StreamGetc(S->z);
    if (c < 0)
        vm_LoadError(S, ERR_UNEXPECTEDEOF);
    return uint8_t(c);
}

void vm_LoadBlock(LoadState *S, void *block, size_t n)
{
    if (vm_StreamRead(S->z, block, n) != 0)
        vm_LoadError(S, ERR_UNEXPECTEDEOF);
}

// An unsigned value of n bytes in the chunk's order.
uint64_t vm_LoadUnsigned(LoadState *S, int n)
{
    uint8_t b[8];
    vm_LoadBlock(S, b, size_t(n));
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | b[S->bigEndian ? i : n - 1 - i];
    return v;
}

// Line numbers and code words: any value is acceptable.
int32_t vm_LoadRawInt(LoadState *S)
{
    return int32_t(uint32_t(vm_LoadUnsigned(S, 4)));
}

// Counts, the line defined and pcs: never negative.
int32_t vm_LoadInt(LoadState *S)
{
    int32_t v = vm_LoadRawInt(S);
    if (v < 0)
        vm_LoadError(S, ERR_BADINTEGER);
    return v;
}

uint32_t vm_LoadSize(LoadState *S)
{
    // Of an 8-byte size field only the low 32 bits count.
    return uint32_t(vm_LoadUnsigned(S, S->sizeWidth));
}

VMString *vm_LoadString(LoadState *S)
{
    uint32_t size = vm_LoadSize(S);
    if (size == 0)
        return nullptr;
    // The buffer grows only as far as the input really goes, so a damaged size field cannot
    // make a short chunk claim gigabytes.
    VMInputStream *z = S->z;
    VMBuffer *b = S->buffer;
    size_t have = 0;
    while (have < size) {
        if (vm_StreamLookahead(z) < 0)
            vm_LoadError(S, ERR_UNEXPECTEDEOF);
        size_t m = size - have;
        if (m > z->bytesLeft)
            m = z->bytesLeft;
        if (have + m > b->size) {
            size_t want = 2 * b->size;
            if (want > size)
                want = size;
            if (want < have + m)
                want = have + m;
            vm_BufferReserve(S->L, b, want);
        }
        memcpy(b->data + have, z->position, m);
        z->position += m;
        z->bytesLeft -= m;
        have += m;
    }
    return vm_NewString(S->L, b->data, size - 1);
}

// Fills an array of n elements that grows only as far as the input goes: each step takes what
// the reader's current block can hold (an element takes at least minBytes) or doubles, so a
// damaged count fails at the end of input instead of in one giant allocation, while an array
// that lies in the block is read in one step. The count always names the allocated (and initialised)
// length, so a prototype abandoned by an error is freed whole.
template <class T, class Read>
void vm_LoadArray(LoadState *S, T *&array, int32_t &count, int32_t n, size_t minBytes, const T &blank, Read read)
{
    int32_t filled = 0;
    while (filled < n) {
        // Never more memory than the block has bytes: a 1-byte constant becomes a 16-byte value.
        size_t inBlock = S->z->bytesLeft / (minBytes > sizeof(T) ? minBytes : sizeof(T));
        size_t want = filled > 64 ? size_t(filled) : 64;
        if (want < inBlock)
            want = inBlock;
        int32_t step = want < size_t(n - filled) ? int32_t(want) : n - filled;
        int32_t grown = filled + step;
        array = static_cast<T *>(vm_Realloc(S->L, array, sizeof(T) * size_t(count), sizeof(T) * size_t(grown)));
        for (int32_t i = count; i < grown; i++)
            array[i] = blank;
        count = grown;
        read(array + filled, step);
        filled = grown;
    }
}

// Line info and code: read whole when the byte order matches, word by word otherwise.
template <class T>
void vm_LoadWords(LoadState *S, T *&array, int32_t &count, int32_t n)
{
    vm_LoadArray(S, array, count, n, 4, T(0), [S](T *dst, int32_t m) {
        if (!S->swap) {
            vm_LoadBlock(S, dst, sizeof(T) * size_t(m));
            return;
        }
        for (int32_t i = 0; i < m; i++)
            dst[i] = T(vm_LoadUnsigned(S, 4));
    });
}

void vm_LoadConstant(LoadState *S, VMValue *k)
{
    switch (vm_LoadByte(S)) {
    case VT_NIL:
        vm_SetNil(k);
        break;
    case VT_NUMBER: {
        uint64_t bits = vm_LoadUnsigned(S, 8);
        double d;
        memcpy(&d, &bits, sizeof d);
        vm_SetNumber(k, d);
        break;
    }
    case VT_STRING: {
        VMString *s = vm_LoadString(S);
        // A string constant without its string would be a value with no object behind it.
        if (s == nullptr)
            vm_LoadError(S, ERR_BADCONSTANT);
        vm_SetObject(k, VT_STRING, s);
        break;
    }
    default:
        vm_LoadError(S, ERR_BADCONSTANT);
    }
}

// The shortest prototype: an absent source, the line defined, four bytes, six counts.
constexpr size_t kMinProtoBytes = 4 + 4 + 4 + 6 * 4;

VMProto *vm_LoadFunction(LoadState *S, VMString *parentSource, int depth)
{
    // Each level costs native stack; no compiler nests functions this deep.
    if (depth > VM_MAXPROTODEPTH)
        vm_LoadError(S, ERR_BADBYTECODE);
    VMState *L = S->L;
    VMProto *p = vm_NewProto(L);
    p->source = vm_LoadString(S);
    if (p->source == nullptr)
        p->source = parentSource;
    p->lineDefined = vm_LoadInt(S);
    p->upvalueCount = vm_LoadByte(S);
    p->parameterCount = vm_LoadByte(S);
    p->isVararg = vm_LoadByte(S);
    p->maxStackSize = vm_LoadByte(S);

    vm_LoadWords(S, p->lineInfo, p->lineInfoCount, vm_LoadInt(S));

    VMLocalVar noLocal{nullptr, 0, 0};
    vm_LoadArray(S, p->locals, p->localCount, vm_LoadInt(S), size_t(S->sizeWidth) + 8, noLocal,
                 [S](VMLocalVar *v, int32_t m) {
                     for (int32_t i = 0; i < m; i++) {
                         v[i].name = vm_LoadString(S);
                         v[i].startPc = vm_LoadInt(S);
                         v[i].endPc = vm_LoadInt(S);
                     }
                 });

    int32_t names = vm_LoadInt(S);
    if (names != 0 && names != p->upvalueCount)
        vm_LoadError(S, ERR_BADUPVALUES);
    vm_LoadArray(S, p->upvalueNames, p->upvalueNameCount, names, size_t(S->sizeWidth), static_cast<VMString *>(nullptr),
                 [S](VMString **v, int32_t m) {
                     for (int32_t i = 0; i < m; i++)
                         v[i] = vm_LoadString(S);
                 });

    VMValue nil;
    vm_SetNil(&nil);
    vm_LoadArray(S, p->constants, p->constantCount, vm_LoadInt(S), 1, nil, [S](VMValue *v, int32_t m) {
        for (int32_t i = 0; i < m; i++)
            vm_LoadConstant(S, &v[i]);
    });

    vm_LoadArray(S, p->protos, p->protoCount, vm_LoadInt(S), kMinProtoBytes, static_cast<VMProto *>(nullptr),
                 [S, p, depth](VMProto **v, int32_t m) {
                     for (int32_t i = 0; i < m; i++)
                         v[i] = vm_LoadFunction(S, p->source, depth + 1);
                 });

    vm_LoadWords(S, p->code, p->codeCount, vm_LoadInt(S));

    if (!vm_CheckCode(p))
        vm_LoadError(S, ERR_BADBYTECODE);
    return p;
}

void vm_LoadHeader(LoadState *S)
{
    static const uint8_t signature[4] = {27, 'M', 'V', 'B'};
    for (uint8_t expected : signature)
        if (vm_LoadByte(S) != expected)
            vm_LoadError(S, ERR_BADSIGNATURE);
    S->bigEndian = vm_LoadByte(S) == 0;
    S->swap = S->bigEndian != (std::endian::native == std::endian::big);
    // int, size field, instruction, opcode bits, A, B, C, number; 0 marks the size field.
    static const uint8_t sizes[8] = {4, 0, 4, 6, 8, 9, 9, 8};
    for (uint8_t expected : sizes) {
        uint8_t b = vm_LoadByte(S);
        if (expected == 0) {
            if (b != 4 && b != 8)
                vm_LoadError(S, ERR_VMMISMATCH);
            S->sizeWidth = b;
        } else if (b != expected) {
            vm_LoadError(S, ERR_VMMISMATCH);
        }
    }
    uint64_t bits = vm_LoadUnsigned(S, 8);
    double test;
    memcpy(&test, &bits, sizeof test);
    // trunc keeps NaN and infinities out of an integer conversion.
    if (trunc(test) != 31415926.0)
        vm_LoadError(S, ERR_UNKNUMFMT);
}

struct ProtectedLoadData {
    VMInputStream *z;
    VMBuffer *buffer;
};

void vm_LoadInProtection(VMState *L, void *data)
{
    auto *d = static_cast<ProtectedLoadData *>(data);
    vm_GcStepWhenDue(L);
    LoadState S{L, d->z, d->buffer, false, false, 4};
    vm_LoadHeader(&S);
    VMProto *p = vm_LoadFunction(&S, nullptr, 0);
    // A main function that declares upvalues gets closed ones of its own: code may read them.
    VMClosure *c = vm_NewScriptClosure(L, p->upvalueCount, &L->globals);
    c->proto = p;
    VMUpvalue **up = vm_ScriptUpvalues(c);
    for (int i = 0; i < p->upvalueCount; i++)
        up[i] = vm_NewClosedUpvalue(L);
    VMValue v;
    vm_SetObject(&v, VT_FUNCTION, c);
    vm_PushSlot(L, &v);
}

const char *vm_NullReader(VMState *, void *, size_t *size)
{
    *size = 0;
    return nullptr;
}

} // namespace

int vm_ProtectedLoad(VMState *L, VMInputStream *z, int bytecode)
{
    (void)bytecode;
    VMBuffer buffer{nullptr, 0};
    ProtectedLoadData d{z, &buffer};
    z->state = L;
    int status = vm_RunProtected(L, vm_LoadInProtection, &d);
    vm_BufferFree(L, &buffer);
    return status;
}

int vm_Load(VMState *L, VMReader reader, void *data, const char *chunkName)
{
    if (chunkName == nullptr)
        chunkName = "?";
    if (reader == nullptr)
        reader = vm_NullReader;
    VMInputStream z;
    vm_StreamInit(&z, reader, data, chunkName);
    int c = vm_StreamLookahead(&z);
    return vm_ProtectedLoad(L, &z, c == 27);
}
