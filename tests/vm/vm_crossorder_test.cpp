// Chunks that the writer dumped on a host of one byte order load and run on a host of the other.
// tools/ppc/run.sh runs this suite on both kinds of host and names their shared folder in
// MV_CROSS_DIR: each host writes its own dump there ("big.mvb" or "little.mvb") and loads the
// other one's. Without MV_CROSS_DIR there is no other host, and these tests skip.
#include <bit>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "vm_exec_test.h"
#include "vm_load_fixture_test.h"

namespace {

// Every field of the format that a reversal can get wrong: nested prototypes with their own and
// inherited sources, line info, locals, upvalue names, numbers whose bytes are all different
// (a payload NaN, a subnormal, -0), strings with a zero byte, and code that uses them.
constexpr const char *kListing = R"(
function main source="@cross.mvs" line=0
  .local "sum", 1, 30
  .local "i", 4, 9
  .line 1
  loadconst r0, 0
  loadconst r1, 1
  loadconst r2, 5
  loadconst r3, 1
  sub r1, r1, r3
  jump next
body:
  .line 2
  add r0, r0, r1
next:
  forstep r1, body
  rec r0
  .line 3
  newtable r4, array=2, hash=2
  setindex r4, "k\0ey", "va\0lue"
  getindex r5, r4, "k\0ey"
  rec r5
  loadconst r6, "ab"
  loadconst r7, 2.25
  concat r8, r6, r7
  rec r8
  .line 4
  loadconst r9, -0.0
  loadconst r10, 1e300
  loadconst r11, 0r0000000000000001
  loadconst r12, 0r7ff8000000000001
  loadconst r13, -123456789.125
  rec r9, r10, r11, r12, r13
  .line 5
  closure r14, bump, r0
  call r14, args=0, results=1
  rec r14, r0
  closure r15, va
  loadconst r16, "p"
  loadconst r17, 0x12345678
  loadconst r18, "z"
  call r15, args=3, results=1
  rec r15
  return
  function bump upvalues=1 line=6
    .upvalue "sum"
    .line 7
    getupvalue r0, u0
    add r0, r0, 1000
    setupvalue r0, u0
    return r0, values=1
  end
  function va source="@other.mvs" line=8 params=1 vararg
    .local "first", 0, 4
    .line 9
    getindex r2, r1, 0
    getindex r3, r1, "n"
    add r2, r2, r3
    return r2, values=1
  end
end
)";

using namespace std::string_literals;

// What the listing records when it runs, on any host.
const std::vector<std::string> kRecorded = {
    "15", "'va\0lue'"s, "'ab2.25'", "-0 1e+300 5e-324 nan -123456789.125", "1015 1015", "305419898",
};

constexpr bool kHostBig = std::endian::native == std::endian::big;

std::string OrderName(bool big) { return big ? "big" : "little"; }

class CrossOrder : public ExecFixture {
protected:
    std::string dir;

    void SetUp() override
    {
        ExecFixture::SetUp();
        const char *d = std::getenv("MV_CROSS_DIR");
        if (d == nullptr || *d == 0)
            GTEST_SKIP() << "MV_CROSS_DIR names no folder shared with a host of the other byte order";
        dir = d;
    }

    std::string Path(bool big) const { return dir + "/" + OrderName(big) + ".mvb"; }
};

std::vector<uint8_t> Assembled(mvasm::ByteOrder order)
{
    mvasm::ChunkOptions o;
    o.order = order;
    return mvasm::AssembleOrThrow(vm_test_ExpandListing(kListing), o).bytes;
}

TEST_F(CrossOrder, WritesThisHostsDump)
{
    Load(kListing);
    std::vector<uint8_t> dump = vm_test_Dump(L, -1);
    ASSERT_GT(dump.size(), 21u);
    EXPECT_EQ(dump[4], kHostBig ? 0 : 1);
    // The dump itself runs here before another host is asked to run it.
    ASSERT_EQ(vm_test_LoadBytes(L, dump), 0);
    ASSERT_EQ(CallTop(), 0);
    ASSERT_EQ(output, kRecorded);

    std::ofstream out(Path(kHostBig), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(dump.data()), std::streamsize(dump.size()));
    out.close();
    ASSERT_TRUE(out.good()) << Path(kHostBig);
}

TEST_F(CrossOrder, LoadsAndRunsTheOtherHostsDump)
{
    std::ifstream in(Path(!kHostBig), std::ios::binary);
    ASSERT_TRUE(in.good()) << Path(!kHostBig) << " is missing: the other host's suite writes it";
    std::vector<uint8_t> foreign{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // The other host wrote its own order, and exactly what the assembler makes in that order.
    ASSERT_GT(foreign.size(), 21u);
    EXPECT_EQ(foreign[4], kHostBig ? 1 : 0);
    EXPECT_EQ(foreign, Assembled(kHostBig ? mvasm::ByteOrder::Little : mvasm::ByteOrder::Big));

    // Small blocks put block ends inside reversed ints, numbers and instruction arrays.
    for (size_t block : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(vm_test_LoadBytes(L, foreign, block, "=foreign"), 0);
        ASSERT_EQ(vm_test_LoadBytes(L, Assembled(mvasm::ByteOrder::Native)), 0);
        vm_test_ExpectSameProto(vm_AsClosure(L->top - 2)->proto, vm_test_TopProto(L));
        L->top--;
        // Written again here, it is this host's own chunk.
        EXPECT_EQ(vm_test_Dump(L, -1), Assembled(mvasm::ByteOrder::Native));
        output.clear();
        ASSERT_EQ(CallTop(), 0);
        EXPECT_EQ(output, kRecorded);
    }
}

} // namespace
