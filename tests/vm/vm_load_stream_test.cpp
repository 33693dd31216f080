// The loader's input stream over a reader, and the growable buffer.
#include "vm_load_fixture_test.h"

namespace {

// Checks the stream that pulls its bytes block by block from a reader, and the buffer that grows
// on request. This reader hands out one string per call, then null with size 0, and expects to be
// called without a state. Setting up a stream calls no reader; the first byte asked for does.
struct Blocks {
    std::vector<std::string> blocks;
    size_t next = 0;
    int calls = 0;

    static const char *Read(VMState *L, void *data, size_t *size)
    {
        EXPECT_EQ(L, nullptr);
        auto *b = static_cast<Blocks *>(data);
        b->calls++;
        if (b->next >= b->blocks.size()) {
            *size = 0;
            return nullptr;
        }
        const std::string &s = b->blocks[b->next++];
        *size = s.size();
        return s.data();
    }
};

TEST(VMStream, FillLookaheadAndReadAcrossBlocks)
{
    Blocks b{{"ab", "c", "def"}};
    VMInputStream z;
    vm_StreamInit(&z, Blocks::Read, &b, "name");
    EXPECT_EQ(z.bytesLeft, 0u);
    EXPECT_STREQ(z.chunkName, "name");
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(vm_StreamLookahead(&z), 'a');
    EXPECT_EQ(vm_StreamLookahead(&z), 'a');  // not consumed
    EXPECT_EQ(vm_StreamGetc(&z), 'a');
    EXPECT_EQ(vm_StreamGetc(&z), 'b');
    // One block has served the lookaheads and both bytes so far.
    EXPECT_EQ(b.calls, 1);
    char buf[8] = {};
    EXPECT_EQ(vm_StreamRead(&z, buf, 3), 0u);  // "c" and "de" from two blocks
    EXPECT_STREQ(buf, "cde");
    // The result is the number of bytes missing: 4 wanted, 1 found, 3 short.
    EXPECT_EQ(vm_StreamRead(&z, buf, 4), 3u);  // only "f" is left
    EXPECT_EQ(buf[0], 'f');
    EXPECT_EQ(vm_StreamLookahead(&z), -1);
    EXPECT_EQ(vm_StreamGetc(&z), -1);
    EXPECT_EQ(vm_StreamRead(&z, buf, 0), 0u);
}

TEST(VMStream, FillTakesTheNextBlocksFirstByte)
{
    Blocks b{{"xyz"}};
    VMInputStream z;
    vm_StreamInit(&z, Blocks::Read, &b, nullptr);
    EXPECT_EQ(vm_StreamFill(&z), 'x');
    // The returned byte is already consumed, which leaves "yz".
    EXPECT_EQ(z.bytesLeft, 2u);
    // Filling asks for a new block whatever is left of the old one.
    EXPECT_EQ(vm_StreamFill(&z), -1);
}

TEST(VMStream, AnEmptyBlockEndsTheInput)
{
    Blocks b{{"a", "", "b"}};
    VMInputStream z;
    vm_StreamInit(&z, Blocks::Read, &b, "n");
    EXPECT_EQ(vm_StreamGetc(&z), 'a');
    // Size 0 counts as the end, so "b" is not reached.
    EXPECT_EQ(vm_StreamGetc(&z), -1);
}

TEST(VMStream, BytesAbove127ComeBackUnsigned)
{
    Blocks b{{"\xff\x80"}};
    VMInputStream z;
    vm_StreamInit(&z, Blocks::Read, &b, "n");
    // As a signed char this byte would be -1, the mark for the end of input.
    EXPECT_EQ(vm_StreamLookahead(&z), 0xFF);
    EXPECT_EQ(vm_StreamGetc(&z), 0xFF);
    EXPECT_EQ(vm_StreamGetc(&z), 0x80);
}

using VMBufferTest = VMFixture;

TEST_F(VMBufferTest, ReserveGrowsToNNeverBelow32AndNeverShrinks)
{
    VMBuffer b{nullptr, 0};
    char *p = vm_BufferReserve(L, &b, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.size, 32u);
    EXPECT_EQ(vm_BufferReserve(L, &b, 32), p);
    EXPECT_EQ(b.size, 32u);
    vm_BufferReserve(L, &b, 33);
    // Above the minimum of 32 the size is taken exactly, without rounding up.
    EXPECT_EQ(b.size, 33u);
    p = vm_BufferReserve(L, &b, 100);
    EXPECT_EQ(b.size, 100u);
    // Writes the whole reserved range, so that the later calls can be seen to keep its contents.
    memset(p, 'z', 100);
    EXPECT_EQ(vm_BufferReserve(L, &b, 10), p);
    EXPECT_EQ(b.size, 100u);
    EXPECT_EQ(vm_BufferReserve(L, &b, 0), p);
    EXPECT_EQ(b.data[99], 'z');
    vm_BufferFree(L, &b);
    EXPECT_EQ(b.size, 0u);
}

} // namespace
