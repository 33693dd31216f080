// Chunk layout: golden headers and prototypes, header control, sources, and the disassembler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mvasm/mvasm.h"

namespace {

// Pairs up hex digits, with hi holding the first digit of a pair and -1 meaning that none is
// pending. Any other character is skipped, so the tables can be spaced by field; uppercase digits
// are skipped as well. A last digit without a partner is dropped.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char ch : hex) {
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back((uint8_t)(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

constexpr const char* kGoldenListing = R"(
function main source="ab" line=7
  .line 3
  loadconst r0, "x"
  return r0, values=1
end
)";

// One expected encoding of kGoldenListing. The width is header byte 6 and applies to string
// lengths; counts and line numbers stay at four bytes in both widths.
struct Golden {
  mvasm::ByteOrder order;
  int width;
  const char* hex;
};

// Each string is the 21-byte header (the last eight bytes are the test number) followed by the
// prototype. String sizes include the NUL, so "ab" has size 3 and "x" size 2. Between the little
// and big rows the multi-byte values are reversed, the test number and code words included, while
// the single count bytes and the text stay put.
const Golden kGolden[] = {
    {mvasm::ByteOrder::Little, 4,
     "1b4d5642 01 04 04 04 06 08 09 09 08  b6099368e7f57d41"
     "03000000 616200  07000000  00 00 00 02  02000000 03000000 03000000  00000000  00000000"
     "01000000 04 02000000 7800  00000000  02000000 01000000 22000100"},
    {mvasm::ByteOrder::Big, 4,
     "1b4d5642 00 04 04 04 06 08 09 09 08  417df5e7689309b6"
     "00000003 616200  00000007  00 00 00 02  00000002 00000003 00000003  00000000  00000000"
     "00000001 04 00000002 7800  00000000  00000002 00000001 00010022"},
    {mvasm::ByteOrder::Little, 8,
     "1b4d5642 01 04 08 04 06 08 09 09 08  b6099368e7f57d41"
     "0300000000000000 616200  07000000  00 00 00 02  02000000 03000000 03000000  00000000  00000000"
     "01000000 04 0200000000000000 7800  00000000  02000000 01000000 22000100"},
    {mvasm::ByteOrder::Big, 8,
     "1b4d5642 00 04 08 04 06 08 09 09 08  417df5e7689309b6"
     "0000000000000003 616200  00000007  00 00 00 02  00000002 00000003 00000003  00000000  00000000"
     "00000001 04 0000000000000002 7800  00000000  00000002 00000001 00010022"},
};

TEST(MvasmChunk, GoldenBytesForBothOrdersAndWidths) {
  for (const Golden& g : kGolden) {
    mvasm::ChunkOptions o;
    o.order = g.order;
    o.size_width = g.width;
    mvasm::Chunk c = mvasm::AssembleOrThrow(kGoldenListing, o);
    EXPECT_EQ(c.bytes, FromHex(g.hex)) << g.hex;
    // the same chunk from the listing's own directives
    std::string listing = std::string(g.order == mvasm::ByteOrder::Big ? ".endian big\n" : ".endian little\n") +
                          ".sizefield " + std::to_string(g.width) + "\n" + kGoldenListing;
    // No options are passed here, so order and width can come from the two directives alone.
    EXPECT_EQ(mvasm::AssembleOrThrow(listing).bytes, FromHex(g.hex));
  }
}

TEST(MvasmChunk, NativeOrderIsTheDefault) {
  mvasm::Chunk c = mvasm::AssembleOrThrow("return\n");
  uint16_t probe = 1;
  uint8_t first;
  // Copying out the lowest-addressed byte of the value 1 tells the host's order: it is 1 on a
  // little-endian host and 0 on a big-endian one, the same values that header byte 4 uses.
  std::memcpy(&first, &probe, 1);
  EXPECT_EQ(c.bytes[4], first == 1 ? 1 : 0);
  EXPECT_EQ(c.bytes[6], 4);
}

TEST(MvasmChunk, HeaderControl) {
  mvasm::ChunkOptions o;
  o.order = mvasm::ByteOrder::Little;
  // Each patch is a byte offset into the chunk and the value to put there.
  o.patches = {{5, 8}, {0, 'x'}};
  o.trailing = {0xAA, 0xBB};
  o.test_number = 27182818.0;
  mvasm::Chunk full = mvasm::AssembleOrThrow("return\n", o);
  EXPECT_EQ(full.bytes[0], 'x');
  EXPECT_EQ(full.bytes[5], 8);
  EXPECT_EQ(full.bytes[full.bytes.size() - 2], 0xAA);
  EXPECT_EQ(full.bytes.back(), 0xBB);
  double test;
  std::memcpy(&test, full.bytes.data() + 13, 8);  // little-endian host assumed only for this read
  if (std::endian::native == std::endian::little) {
    EXPECT_EQ(test, 27182818.0);
  }

  // 17 falls inside the test number, which occupies bytes 13 to 20, so the cut leaves half of it
  // and drops the prototype and the trailing bytes. The patched bytes 0 and 5 must survive, since
  // the result is compared as a prefix of the full chunk.
  o.truncate = 17;
  mvasm::Chunk cut = mvasm::AssembleOrThrow("return\n", o);
  ASSERT_EQ(cut.bytes.size(), 17u);
  EXPECT_TRUE(std::equal(cut.bytes.begin(), cut.bytes.end(), full.bytes.begin()));

  // directives in the listing say the same
  mvasm::Chunk d = mvasm::AssembleOrThrow(
      ".endian little\n.patch 5, 8\n.patch 0, 120\n.trailing 0xaa, 187\n.testnumber 27182818\nreturn\n");
  EXPECT_EQ(d.bytes, full.bytes);

  mvasm::Chunk c;
  std::string error;
  // An offset beyond the end of the chunk is an error; the chunk is not extended to reach it.
  EXPECT_FALSE(mvasm::Assemble(".patch 9999, 1\nreturn\n", {}, c, error));
}

TEST(MvasmChunk, SourcesFollowTheWriterRule) {
  mvasm::ChunkOptions o;
  o.order = mvasm::ByteOrder::Big;
  mvasm::Chunk c = mvasm::AssembleOrThrow(R"(
function main source="a.mvs"
  return
  function same source="a.mvs"
    return
  end
  function other source="b.mvs"
    return
    function child
      return
    end
    function back source="a.mvs"
      return
    end
  end
  function raw rawsource="a.mvs"
    return
  end
end
)", o);
  // Reads the first field of a function's prototype, the size of its source string. The shift
  // order relies on the big-endian option above and on the default four-byte width. "a.mvs" with
  // its NUL gives 6, and 0 means that no source is stored.
  auto source_size = [&](const char* path) {
    const mvasm::Function* f = c.Find(path);
    EXPECT_NE(f, nullptr) << path;
    const uint8_t* p = c.bytes.data() + f->proto_offset;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  };
  EXPECT_EQ(source_size("main"), 6u);
  EXPECT_EQ(source_size("main/same"), 0u);       // equal to the enclosing one: absent
  EXPECT_EQ(source_size("main/other"), 6u);
  EXPECT_EQ(source_size("main/other/child"), 0u);
  EXPECT_EQ(source_size("main/other/back"), 6u);  // differs from its parent's b.mvs
  EXPECT_EQ(source_size("main/raw"), 6u);         // written on request
  // This chunk is in the host's order, so the four size bytes are or-ed together: the result is
  // zero only if all are zero, whichever way round they lie. Byte 21 is the first after the
  // header.
  mvasm::Chunk none = mvasm::AssembleOrThrow("function main source=none\nreturn\nend\n");
  EXPECT_EQ(none.bytes[21] | none.bytes[22] | none.bytes[23] | none.bytes[24], 0);
}

TEST(MvasmChunk, LineInfoLocalsAndUpvalueNames) {
  mvasm::ChunkOptions o;
  o.order = mvasm::ByteOrder::Big;
  mvasm::Chunk c = mvasm::AssembleOrThrow(R"(
function main upvalues=2 line=4
  .upvalue "a"
  .local "i", start, 2
  .line 10
start:
  move r0, r1
  .line 12
  return
end
)", o);
  // Big-endian order is fixed by the options, so the table holds on any host. The label start
  // resolves to instruction 0, and the line table has one entry per instruction, 10 and 12.
  std::vector<uint8_t> expect = {
      0, 0, 0, 0, 0, 0, 0, 4, 2, 0, 0, 2,                     // no source, line 4, counts
      0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 12,                   // line info
      0, 0, 0, 1, 0, 0, 0, 2, 'i', 0, 0, 0, 0, 0, 0, 0, 0, 2, // one local
      0, 0, 0, 1, 0, 0, 0, 2, 'a', 0,                         // one upvalue name (count 2 kept)
      0, 0, 0, 0, 0, 0, 0, 0,                                 // constants, protos
      0, 0, 0, 2, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x22};
  EXPECT_EQ(std::vector<uint8_t>(c.bytes.begin() + 21, c.bytes.end()), expect);
}

// Input for the round-trip and mutation tests, chosen for forms that are easy to lose: two equal
// constants, of which k1 must stay k1; -0 beside ordinary numbers; a NaN with its own payload;
// closure index 5, though main nests two functions. The word 0x00008040 is a move with B = 1 and
// also C = 1, which the readable form cannot show. The raw literal leaves the backslash escapes
// for the assembler to interpret.
constexpr const char* kVaried = R"(
.endian big
.sizefield 8
.trailing 1, 2, 3
function main source="varied.mvs" vararg line=0
  .local "x", 0, 9
  .local none, 3, -1
  .const 1
  .const 1
  .const -0
  .const 0r7ff8000000000123
  .const inf
  .line 1
  loadconst r0, k1
  loadconst r1, "tab\there \"q\" \\ \0 \xff"
  loadflag r2, 1, 1
  loadnil r3, r5
  getglobal r4, "Print"
  setglobal r4, "g"
  getindex r5, r0, -0
  setindex r0, k3, k4
  newtable r6, array=20, hash=3
  .line 2
back:
  add r0, r0, 1
  sub r0, r0, 2.5
  mul r0, k2, r1
  div r0, r0, r0
  divint r0, r0, r0
  mod r0, r0, r0
  shl r0, r0, 1
  shr r0, r0, 1
  bor r0, r0, r0
  band r0, r0, r0
  bxor r0, r0, r0
  pow r0, r0, 0.5
  neg r0, r0
  not r0, r0
  bnot r0, r0
  concat r0, r1, r2
  testeq 0, r0, nil
  jump back
  testlt 1, r0, 1e300
  jump fwd
  testle 0, r0, r1
  jump -8388607, flags=1
  testvalue r0, r1, 1
  gosub sub1
fwd:
  call r0, args=2, results=all
  tailcall r0, args=top, results=1
  callcode r0, 3, 0
  tailcallcode r0, args=0, results=0
  forstep r2, back
  iterprep r3, iter
iter:
  iterstep r3, 1
  jump iter
  storelist r6, first=0, count=2
  storelisttop r6, first=32
  storelisttop r6, 7
  closeupvalues r0
  closure r7, inner, r0, r1
  closure r7, 5
  move r0, r0
  closure r6, empty
  method r0, r6, "g"
  .word 0xffffffff, 0x0000002d, 0x00008040
  return r0, values=top
  return r0, 5, 3
sub1:
  return gosub
  return
  function inner upvalues=2
    .upvalue "x"
    .upvalue none
    getupvalue r0, u1
    setupvalue r0, u0
    return
    function deeper rawsource="varied.mvs" params=3 maxstack=9
      .lineinfo 1, 2, 3
      return
    end
  end
  function empty source="other.mvs" upvalues=0
    .line -5
    return
  end
end
)";

TEST(MvasmChunk, AssembleDisassembleAssembleIsByteIdentical) {
  mvasm::Chunk first = mvasm::AssembleOrThrow(kVaried);
  std::string listing, error;
  ASSERT_TRUE(mvasm::Disassemble(first.bytes, listing, error)) << error;
  mvasm::Chunk second;
  // The options are empty, so byte order, size width and trailing bytes have to be carried by the
  // listing itself.
  ASSERT_TRUE(mvasm::Assemble(listing, {}, second, error)) << error << "\n" << listing;
  EXPECT_EQ(second.bytes, first.bytes) << listing;
  // This compares with the first disassembly and not with kVaried, whose function and label names
  // come back as generated ones such as f0.
  EXPECT_EQ(mvasm::Disassemble(second.bytes), listing);  // the canonical listing is a fixed point

  // the canonical listing uses the readable forms wherever they say the word exactly
  for (const char* fragment : {"gosub L", "return gosub", "call r0, args=2, results=all", "closure r7, f0, r0, r1",
                           "closure r7, 5", "closure r6, f1\n", "storelisttop r6, 7", "storelisttop r6, first=32", ".word 0xffffffff",
                           "jump -8388607, flags=1", ".line 2", ".lineinfo 1, 2, 3", "rawsource=\"varied.mvs\"",
                           "source=\"other.mvs\"", ".trailing 1, 2, 3", ".const 0r7ff8000000000123", ".const -0",
                           "loadconst r0, k1", ".local none, 3, -1", ".upvalue none"})
    EXPECT_NE(listing.find(fragment), std::string::npos) << fragment << "\n" << listing;
}

TEST(MvasmChunk, RoundTripKeepsOddHeaders) {
  mvasm::ChunkOptions o;
  o.order = mvasm::ByteOrder::Little;
  // Byte 4 normally holds 0 or 1 for the order; with 7 there, the chunk must still be read and the
  // listing must bring back the odd value.
  o.patches = {{4, 7}, {12, 4}, {1, 'X'}};
  o.test_number = -1.25;
  mvasm::Chunk first = mvasm::AssembleOrThrow("return\n", o);
  mvasm::Chunk second = mvasm::AssembleOrThrow(mvasm::Disassemble(first.bytes));
  EXPECT_EQ(second.bytes, first.bytes);
}

TEST(MvasmChunk, DisassemblerRefusesBrokenChunks) {
  mvasm::Chunk c = mvasm::AssembleOrThrow("loadconst r0, \"abc\"\nreturn\n");
  // The cuts are nothing at all, one byte short of the 21-byte header, a point inside the
  // prototype, and one byte short of the last code word.
  for (size_t cut : {size_t(0), size_t(20), size_t(30), c.bytes.size() - 1}) {
    std::vector<uint8_t> head(c.bytes.begin(), c.bytes.begin() + (long)cut);
    std::string listing, error;
    EXPECT_FALSE(mvasm::Disassemble(head, listing, error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  mvasm::Chunk good = mvasm::AssembleOrThrow("loadconst r0, 5\nreturn\n");
  mvasm::ChunkOptions o;
  // Counted from the end: two code words (8), the code count (4), the prototype count (4), the
  // number (8) and its type byte (1) make 25. The unpatched chunk is assembled first just to learn
  // the length, which the patch does not change.
  o.patches = {{good.bytes.size() - 25, 9}};  // the constant's type byte
  mvasm::Chunk bad = mvasm::AssembleOrThrow("loadconst r0, 5\nreturn\n", o);
  // rfind with position 0 tests for a prefix. This overload reports failure in the returned text
  // instead of through a bool.
  EXPECT_EQ(mvasm::Disassemble(bad.bytes).rfind("; error: ", 0), 0u);
}

}  // namespace

namespace {

// Every byte of a varied chunk changed in turn: the disassembler either refuses the result or
// gives a listing that assembles to exactly those bytes.
TEST(MvasmChunk, MutatedChunksDisassembleExactlyOrNotAtAll) {
  const std::vector<uint8_t> base = mvasm::AssembleOrThrow(kVaried).bytes;
  size_t readable = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    // Flips the lowest bit, the highest bit, or all bits, each time on a fresh copy so that
    // exactly one byte differs from the base.
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)}) {
      std::vector<uint8_t> m = base;
      m[i] ^= flip;
      std::string listing, error;
      if (!mvasm::Disassemble(m, listing, error)) continue;
      ++readable;
      mvasm::Chunk again;
      ASSERT_TRUE(mvasm::Assemble(listing, {}, again, error)) << "byte " << i << ": " << error << "\n" << listing;
      ASSERT_EQ(again.bytes, m) << "byte " << i << "\n" << listing;
    }
  }
  // Three changes are tried per byte, so more than a third of them must stay readable. Without
  // this bound, a disassembler that refused everything would pass.
  EXPECT_GT(readable, base.size());
}

}  // namespace
