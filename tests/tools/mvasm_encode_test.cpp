// Instruction words, worked out by hand from the bit layout (opcode 0-5, C 6-14, B 15-23, A 24-31;
// Bx 6-23; sBx = Bx - 131071; jump offset 6-29 minus 8388607, flags 30-31).
#include <gtest/gtest.h>

#include "mvasm/mvasm.h"

namespace {

struct Row {
  const char* text;
  uint32_t word;
};

// Register-or-constant operands store constant N as 250 + N. In "getindex r1, r2, k0", A is 1
// (0x01000000), B is 2 (0x00010000), C is 250 (0x3E80) and the opcode 6, which add up to
// 0x01013E86. Argument and result counts are stored plus one, leaving 0 for top or all: args=2,
// results=1 gives B = 3, C = 2. For storelist, Bx is first + count - 1, so 32 and 3 give 34. gosub
// is a jump with flags 2.
const Row kRows[] = {
    {"move r1, r2", 0x01010000},
    {"loadconst r3, k5", 0x03000141},
    {"loadflag r0, 1, 1", 0x00008042},
    {"loadflag r0, 511, 0", 0x00FF8002},  // B is bits 15-23
    {"loadflag r0, 0, 511", 0x00007FC2},  // C is bits 6-14
    {"loadnil r0, r4", 0x00020003},
    {"getupvalue r2, u7", 0x02038004},
    {"getglobal r0, k262143", 0x00FFFFC5},
    {"getindex r1, r2, k0", 0x01013E86},
    {"setglobal r1, k3", 0x010000C7},
    {"setupvalue r0, u1", 0x00008008},
    {"setindex r0, r249, k11", 0x007CC149},  // RK 249 is a register, 261 the last constant
    {"newtable r0, 3, 2", 0x0001808A},
    {"add r255, k0, r0", 0xFF7D000B},  // RK 250 is constant 0
    {"shl r0, r1, r2", 0x00008091},
    {"pow r0, k11, k11", 0x0082C156},
    {"neg r1, r0", 0x01000017},
    {"not r0, r1", 0x00008018},
    {"concat r0, r1, r3", 0x000080DA},
    {"jump 0", 0x1FFFFFDB},
    {"jump -8388607", 0x0000001B},
    {"jump 8388608", 0x3FFFFFDB},
    {"gosub 0", 0x9FFFFFDB},
    {"jump 0, flags=3", 0xDFFFFFDB},
    {"testeq 1, r0, k1", 0x01003EDC},
    {"testvalue r0, r1, 1", 0x0000805F},
    {"call r0, args=2, results=1", 0x000180A0},
    {"call r1, args=top, results=all", 0x01000020},
    {"tailcall r0, 2, 0", 0x00010021},
    {"return r0, values=1", 0x00010022},
    {"return gosub", 0x00000062},
    {"forstep r0, -131071", 0x00000023},
    {"forstep r0, 131072", 0x00FFFFE3},
    {"iterprep r2, 0", 0x027FFFE5},
    {"iterstep r0, 2", 0x000000A4},
    {"storelist r0, first=32, count=3", 0x000008A6},
    {"storelisttop r1, first=64", 0x01001027},
    {"closeupvalues r3", 0x03000028},
    {"closure r0, 0", 0x00000029},
    {"method r0, r1, k2", 0x0000BF2A},
    {"callcode r0, args=1, results=2", 0x000100EB},
    {"tailcallcode r0, args=0, results=all", 0x0000802C},
    {".word 0xdeadbeef", 0xDEADBEEF},
};

TEST(MvasmEncode, WordsMatchTheBitLayout) {
  for (const Row& row : kRows) {
    // An explicit maxstack keeps the automatic calculation out of the way: a row that uses r255
    // would need 256 slots and be refused.
    std::string listing = std::string("function main maxstack=0\n  ") + row.text + "\nend\n";
    mvasm::Chunk c;
    std::string error;
    ASSERT_TRUE(mvasm::Assemble(listing, {}, c, error)) << row.text << ": " << error;
    ASSERT_EQ(c.functions.size(), 1u);
    // Exactly one word also shows that the assembler adds no return of its own.
    ASSERT_EQ(c.functions[0].code.size(), 1u) << row.text;
    EXPECT_EQ(c.functions[0].code[0], row.word) << row.text << std::hex << " got 0x" << c.functions[0].code[0];
  }
}

TEST(MvasmEncode, LabelsGiveRelativeOffsets) {
  mvasm::Chunk c = mvasm::AssembleOrThrow(R"(
top:
    jump done          ; 0: done is 5, offset 4
    forstep r0, top    ; 1: sBx -2
    iterprep r1, done  ; 2: sBx 2
    gosub top          ; 3: offset -4, flags 2
    iterstep r1, 0     ; 4
done:
    return
  )");
  const mvasm::Function& f = c.functions[0];
  ASSERT_EQ(f.code.size(), 6u);
  // Offsets count from the instruction after the jump: target - (own index + 1). Here 5 - (0 + 1)
  // = 4, and the forstep at 1 back to 0 gives 0 - 2 = -2. The bias is added before the shift so
  // that the stored field is never negative.
  EXPECT_EQ(f.code[0], 0x1B | ((4u + 8388607u) << 6));
  EXPECT_EQ(f.code[1], 0x23 | ((131071u - 2u) << 6));
  EXPECT_EQ(f.code[2], 0x01000025 | ((131071u + 2u) << 6));
  // From index 3 back to 0 is 0 - 4 = -4; the flags value 2 in bits 30-31 is the 0x80000000.
  EXPECT_EQ(f.code[3], 0x8000001Bu | ((8388607u - 4u) << 6));
  EXPECT_EQ(f.Label("top"), 0);
  EXPECT_EQ(f.Label("done"), 5);
  EXPECT_EQ(f.Label("nowhere"), -1);
}

TEST(MvasmEncode, LiteralsArePooledInOrderAndShared) {
  // The explicit .const takes k0, then literals join in order of first use: the string is k1, 1.5
  // is k2, nil is k3 and "Print" is k4. The second 7 and the second string reuse k0 and k1, which
  // leaves five entries. \255 is a decimal escape, byte 0xff.
  mvasm::Chunk c = mvasm::AssembleOrThrow(R"(
    .const 7
    loadconst r0, "a\0b\x01\255"
    add r1, r0, 1.5
    add r1, r1, 7
    setindex r0, nil, "a\0b\x01\255"
    getglobal r2, "Print"
    return
  )");
  const mvasm::Function& f = c.functions[0];
  ASSERT_EQ(f.constants.size(), 5u);
  EXPECT_EQ(f.constants[0].kind, mvasm::ConstKind::Number);
  EXPECT_EQ(f.constants[1].text, std::string("a\0b\x01\xff", 5));
  EXPECT_EQ(f.constants[3].kind, mvasm::ConstKind::Nil);
  // The lookups return a pool index, not a value: 7 is found at k0.
  EXPECT_EQ(f.NumberConst(7), 0);
  EXPECT_EQ(f.NumberConst(1.5), 2);
  EXPECT_EQ(f.StringConst("Print"), 4);
  EXPECT_EQ(f.code[0], 0x00000041u);                              // loadconst r0, k1
  // Constants in an operand field are offset by 250, so k2 is written as 252, while loadconst
  // above stores its plain index in Bx.
  EXPECT_EQ(f.code[1], 0x0100000Bu | (0u << 15) | (252u << 6));   // add r1, r0, k2
  EXPECT_EQ(f.code[2], 0x0100000Bu | (1u << 15) | (250u << 6));   // add r1, r1, k0
  EXPECT_EQ(f.code[3], 0x00000009u | (253u << 15) | (251u << 6)); // setindex r0, k3, k1
}

TEST(MvasmEncode, ConvenienceForms) {
  // Expected B and C fields. For array=9, B = 13 has low bits 5 and shift 1, which gives 10, the
  // smallest size that holds nine. The hash size is stored as a power of two rounded up: 5 needs
  // 8, so C is 3.
  struct Case {
    const char* text;
    uint32_t b, c;
  } cases[] = {
      // array size (B AND 7) << (B >> 3), the smallest size that holds the request, then smallest B
      {"newtable r0, array=0, hash=0", 0, 0},
      {"newtable r0, array=7", 7, 0},
      {"newtable r0, array=8", 12, 0},    // 4 << 1
      {"newtable r0, array=9", 13, 0},    // 5 << 1 = 10
      {"newtable r0, array=100", 39, 0},  // 7 << 4 = 112
      {"newtable r0, hash=1", 0, 0},
      {"newtable r0, hash=2", 0, 1},
      {"newtable r0, hash=5", 0, 3},
      {"newtable r0, hash=8", 0, 3},
      {"call r0, args=0, results=0", 1, 1},
      {"return r0, values=top", 0, 0},
      {"return", 1, 0},
  };
  for (const Case& k : cases) {
    mvasm::Chunk c = mvasm::AssembleOrThrow(std::string(k.text) + "\nreturn\n");
    // The appended return follows the tested instruction, so the word of interest stays at index
    // 0.
    uint32_t w = c.functions[0].code[0];
    EXPECT_EQ((w >> 15) & 0x1ff, k.b) << k.text;
    EXPECT_EQ((w >> 6) & 0x1ff, k.c) << k.text;
  }
}

TEST(MvasmEncode, ClosureBindingsFollowTheCalleesUpvalues) {
  // The closure is followed by one binding word per upvalue of the callee, a move for a register
  // and a getupvalue for an upvalue. Their A field is 0; B carries the index. The callee may be
  // defined further down, because its upvalue count is looked up by name.
  mvasm::Chunk c = mvasm::AssembleOrThrow(R"(
    closure r2, adder, r1, u3
    return
    function adder upvalues=2
      getupvalue r0, u0
      return r0, values=1
    end
  )");
  const mvasm::Function& m = c.functions[0];
  ASSERT_EQ(m.code.size(), 4u);
  EXPECT_EQ(m.code[0], 0x02000029u);                 // closure r2, proto 0
  EXPECT_EQ(m.code[1], 0x00000000u | (1u << 15));   // move 0, r1
  EXPECT_EQ(m.code[2], 0x00000004u | (3u << 15));   // getupvalue 0, u3
  ASSERT_NE(c.Find("main/adder"), nullptr);
  EXPECT_EQ(c.Find("main/adder")->upvalues, 2);

  mvasm::Chunk out;
  std::string error;
  // One inline binding for two upvalues is refused, and the message names the line of the closure,
  // not that of the function.
  EXPECT_FALSE(mvasm::Assemble("closure r0, adder, r1\nreturn\nfunction adder upvalues=2\nreturn\nend\n", {}, out, error));
  EXPECT_EQ(error, "listing:1: closure of 'adder' needs 2 binding(s) (its upvalue count), got 1");

  // the binding words may also follow as instructions of their own
  mvasm::Chunk manual = mvasm::AssembleOrThrow(R"(
    closure r2, adder
    move r0, r1
    getupvalue r0, u3
    return
    function adder upvalues=2
      return
    end
  )");
  EXPECT_EQ(manual.functions[0].code, std::vector<uint32_t>(m.code.begin(), m.code.end()));
  // Without inline bindings, the move and getupvalue instructions directly behind the closure are
  // counted. The return ends that run after one, so the message says 1 and adds the hint.
  EXPECT_FALSE(mvasm::Assemble("closure r0, adder\nmove r0, r1\nreturn\nfunction adder upvalues=2\nreturn\nend\n", {},
                               out, error));
  EXPECT_EQ(error, "listing:1: closure of 'adder' needs 2 binding(s) (its upvalue count), got 1 "
                   "(give them inline or as the next move/getupvalue instructions)");
}

TEST(MvasmEncode, AutomaticMaxStackCoversRegisterWindows) {
  // The result is one more than the highest register touched, but at least 2, as a bare return
  // shows. Instructions that work on a window count its end: storelist r0 with count=10 reads r1
  // to r10 and needs 11, and method r6 also writes r7 and needs 8.
  struct Case {
    const char* text;
    int max_stack;
  } cases[] = {
      {"return", 2},
      {"move r4, r1", 5},
      {"call r3, args=4, results=3", 8},  // A + B = 8, A + C - 1 = 6
      {"forstep r5, 0", 8},
      {"iterstep r1, 2", 9},              // A + C + 5
      {"storelist r0, first=0, count=10", 11},
      {"method r6, r0, k0", 8},
      {"add r0, r1, k200", 2},            // constants take no registers
      {"loadnil r0, r9", 10},
  };
  for (const Case& k : cases) {
    mvasm::Chunk c = mvasm::AssembleOrThrow(std::string(k.text) + "\nreturn\n");
    EXPECT_EQ(c.functions[0].max_stack, k.max_stack) << k.text;
    // The fourth count byte of the prototype is the max stack, so the written chunk has to agree
    // with the Function record.
    EXPECT_EQ(c.bytes[c.functions[0].counts_offset + 3], k.max_stack) << k.text;
  }
}

TEST(MvasmEncode, ErrorsNameTheListingLine) {
  struct Case {
    const char* listing;
    const char* error;
  } cases[] = {
      {"return\nmove r256, r0\n", "listing:2: register in field A 256 out of range (0..255)"},
      {"move r0, r512\n", "listing:1: register in field B 512 out of range (0..511)"},
      {"\n\nadd r0, r250, r1\n", "listing:3: register r250 in RK field B (registers 0..249; use kN for constants)"},
      {"add r0, r1, k262\n", "listing:1: constant index 262 out of RK range (0..261) in field C"},
      {"loadconst r0, k262144\n", "listing:1: constant index 262144 out of range (0..262143)"},
      {"loadflag r0, 512\n", "listing:1: B 512 out of range (0..511)"},
      {"forstep r0, 131073\n", "listing:1: sBx offset 131073 out of range (-131071..131072)"},
      {"forstep r0, -131072\n", "listing:1: sBx offset -131072 out of range (-131071..131072)"},
      {"jump 8388609\n", "listing:1: jump offset 8388609 out of range (-8388607..8388608)"},
      {"jump 0, flags=4\n", "listing:1: jump flags 4 out of range (0..3)"},
      {"jump nowhere\n", "listing:1: undefined label 'nowhere'"},
      {"x:\nx:\n", "listing:2: label 'x' defined twice"},
      {"frobnicate r0\n", "listing:1: unknown instruction 'frobnicate'"},
      {"function main params=256\nend\n", "listing:1: params 256 out of range (0..255)"},
      {"function main\nreturn\n", "listing:1: function 'main' has no 'end'"},
      {"return\nend\n", "listing:2: 'end' without function"},
      {"storelist r0, first=3, count=1\n", "listing:1: first index 3 is not a multiple of 32"},
      {"storelist r0, first=0, count=33\n", "listing:1: count 33 out of range (1..32)"},
      {"loadconst r0, \"abc\n", "listing:1: unterminated string"},
      {"call r0, args=511, results=0\n", "listing:1: args 511 out of range (0..510)"},
      {".word 0x100000000\n", "listing:1: .word 4294967296 out of range (-2147483648..4294967295)"},
      {"move r200, r0\nmove r254, r255\n", "listing:1: automatic max stack 256 exceeds 255"},
      {"closure r0, missing\n", "listing:1: no nested function 'missing' in main"},
      {"return r0\n", "listing:1: return: values=N|top or raw B, C expected after the register"},
  };
  for (const Case& k : cases) {
    mvasm::Chunk c;
    std::string error;
    EXPECT_FALSE(mvasm::Assemble(k.listing, {}, c, error)) << k.listing;
    EXPECT_EQ(error, k.error) << k.listing;
  }
  mvasm::ChunkOptions named;
  // The name replaces the default "listing" prefix in messages; blank lines still count towards
  // the line number.
  named.listing_name = "t.mvs";
  mvasm::Chunk c;
  std::string error;
  EXPECT_FALSE(mvasm::Assemble("return\n\n  move r0\n", named, c, error));
  EXPECT_EQ(error, "t.mvs:3: move: wrong number of operands");
  EXPECT_THROW(mvasm::AssembleOrThrow("move r0\n"), std::runtime_error);
}

}  // namespace
