// Instruction word layout and the opcode table shared by the assembler and the disassembler.
#pragma once

#include <cstdint>
#include <string_view>

namespace mvasm {

constexpr int kOpcodeCount = 45;
constexpr int kRkBase = 250;        // RK values from here on name constants
constexpr int kSbxBias = 131071;    // sBx = Bx - bias
constexpr int kJumpBias = 8388607;  // jump offset = 24-bit field - bias
constexpr int kJumpGosub = 2;

enum Op : int {
  OP_MOVE, OP_LOADCONST, OP_LOADFLAG, OP_LOADNIL, OP_GETUPVALUE, OP_GETGLOBAL, OP_GETINDEX,
  OP_SETGLOBAL, OP_SETUPVALUE, OP_SETINDEX, OP_NEWTABLE, OP_ADD, OP_SUB, OP_MUL, OP_DIV,
  OP_DIVINT, OP_MOD, OP_SHL, OP_SHR, OP_BOR, OP_BAND, OP_BXOR, OP_POW, OP_NEG, OP_NOT, OP_BNOT,
  OP_CONCAT, OP_JUMP, OP_TESTEQ, OP_TESTLT, OP_TESTLE, OP_TESTVALUE, OP_CALL, OP_TAILCALL,
  OP_RETURN, OP_FORSTEP, OP_ITERSTEP, OP_ITERPREP, OP_STORELIST, OP_STORELISTTOP,
  OP_CLOSEUPVALUES, OP_CLOSURE, OP_METHOD, OP_CALLCODE, OP_TAILCALLCODE
};

// How an opcode's operands are written in a listing.
enum class Form {
  RR,         // rA, rB
  RK,         // rA, constant (Bx)
  LoadFlag,   // rA, B, C
  RU,         // rA, uB
  RRK,        // rA, rB, RK(C)
  SetIndex,   // rA, RK(B), RK(C)
  NewTable,   // rA, B, C  |  rA, array=N, hash=M
  Arith,      // rA, RK(B), RK(C)
  RRR,        // rA, rB, rC
  Jump,       // label | offset [, flags=N]
  Test,       // A, RK(B), RK(C)
  TestValue,  // rA, rB, C
  Call,       // rA, B, C  |  rA, args=N|top, results=N|all
  Return,     // rA, B[, C]  |  rA, values=N|top  |  gosub
  Loop,       // rA, label | sBx
  IterStep,   // rA, C
  StoreList,  // rA, Bx  |  rA, first=F, count=N
  StoreTop,   // rA, Bx  |  rA, first=F
  R,          // rA
  Closure,    // rA, function[, bindings...]  |  rA, index
};

struct OpInfo {
  std::string_view name;
  Form form;
};

inline constexpr OpInfo kOps[kOpcodeCount] = {
    {"move", Form::RR},           {"loadconst", Form::RK},      {"loadflag", Form::LoadFlag},
    {"loadnil", Form::RR},        {"getupvalue", Form::RU},     {"getglobal", Form::RK},
    {"getindex", Form::RRK},      {"setglobal", Form::RK},      {"setupvalue", Form::RU},
    {"setindex", Form::SetIndex}, {"newtable", Form::NewTable}, {"add", Form::Arith},
    {"sub", Form::Arith},         {"mul", Form::Arith},         {"div", Form::Arith},
    {"divint", Form::Arith},      {"mod", Form::Arith},         {"shl", Form::Arith},
    {"shr", Form::Arith},         {"bor", Form::Arith},         {"band", Form::Arith},
    {"bxor", Form::Arith},        {"pow", Form::Arith},         {"neg", Form::RR},
    {"not", Form::RR},            {"bnot", Form::RR},           {"concat", Form::RRR},
    {"jump", Form::Jump},         {"testeq", Form::Test},       {"testlt", Form::Test},
    {"testle", Form::Test},       {"testvalue", Form::TestValue}, {"call", Form::Call},
    {"tailcall", Form::Call},     {"return", Form::Return},     {"forstep", Form::Loop},
    {"iterstep", Form::IterStep}, {"iterprep", Form::Loop},     {"storelist", Form::StoreList},
    {"storelisttop", Form::StoreTop}, {"closeupvalues", Form::R}, {"closure", Form::Closure},
    {"method", Form::RRK},        {"callcode", Form::Call},     {"tailcallcode", Form::Call},
};

constexpr uint32_t EncodeABC(int op, uint32_t a, uint32_t b, uint32_t c) {
  return (uint32_t)op | (c << 6) | (b << 15) | (a << 24);
}
constexpr uint32_t EncodeABx(int op, uint32_t a, uint32_t bx) {
  return (uint32_t)op | (bx << 6) | (a << 24);
}
constexpr uint32_t EncodeJump(int32_t offset, uint32_t flags) {
  return (uint32_t)OP_JUMP | ((uint32_t)(offset + kJumpBias) << 6) | (flags << 30);
}
constexpr int OpOf(uint32_t w) { return (int)(w & 0x3f); }
constexpr uint32_t AOf(uint32_t w) { return w >> 24; }
constexpr uint32_t BOf(uint32_t w) { return (w >> 15) & 0x1ff; }
constexpr uint32_t COf(uint32_t w) { return (w >> 6) & 0x1ff; }
constexpr uint32_t BxOf(uint32_t w) { return (w >> 6) & 0x3ffff; }
constexpr int32_t SBxOf(uint32_t w) { return (int32_t)BxOf(w) - kSbxBias; }
constexpr int32_t JumpOffsetOf(uint32_t w) { return (int32_t)((w >> 6) & 0xffffff) - kJumpBias; }
constexpr uint32_t JumpFlagsOf(uint32_t w) { return w >> 30; }

// Array size that a newtable B field asks for.
constexpr uint64_t NewTableArraySize(uint32_t b) { return (uint64_t)(b & 7) << (b >> 3); }

}  // namespace mvasm
