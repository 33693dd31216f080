// String buffers: the pieces on the stack, the merge rule and the text that comes out.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "aux_helpers_test.h"

using aux_test::Call;
using aux_test::Text;

namespace {

class AuxBuffer : public VMFixture {};

TEST_F(AuxBuffer, FiveThousandSingleBytesEndAsOneStringWithFewPieces)
{
    std::string expected;
    int code = Call(L, [&](VMState *S) {
        vm_PushCString(S, "below");  // what the command pushed before stays untouched
        int base = vm_GetTop(S);
        StringBuffer B;
        aux_BufferInit(S, &B);
        int maxPieces = 0;
        for (int i = 0; i < 5000; i++) {
            char c = static_cast<char>('a' + i % 26);
            expected += c;
            aux_BufferAddBytes(&B, &c, 1);
            EXPECT_EQ(vm_GetTop(S) - base, B.level);
            if (B.level > maxPieces)
                maxPieces = B.level;
        }
        EXPECT_LE(maxPieces, 5);
        aux_BufferPushResult(&B);
        EXPECT_EQ(B.level, 1);
        EXPECT_EQ(vm_GetTop(S), base + 1);
        EXPECT_EQ(Text(S, -2), "below");
        return 1;
    });
    ASSERT_EQ(code, 0);
    ASSERT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_StringLength(L, 1), 5000u);
    EXPECT_EQ(Text(L, 1), expected);
}

TEST_F(AuxBuffer, EmptyBufferGivesTheEmptyString)
{
    Call(L, [](VMState *S) {
        StringBuffer B;
        aux_BufferInit(S, &B);
        aux_BufferPushResult(&B);
        return 1;
    });
    ASSERT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_Type(L, 1), VT_STRING);
    EXPECT_EQ(Text(L, 1), "");
}

TEST_F(AuxBuffer, ValuesNumbersAndPreparedWrites)
{
    std::string big(3000, 'x');
    Call(L, [&](VMState *S) {
        StringBuffer B;
        aux_BufferInit(S, &B);
        aux_BufferAddString(&B, "n=");
        vm_PushNumber(S, 1.5);
        aux_BufferAddValue(&B);  // fits: copied, popped
        EXPECT_EQ(B.level, 0);
        vm_PushStringLen(S, big.data(), big.size());
        aux_BufferAddValue(&B);  // too long: the inline text and the value become pieces
        EXPECT_EQ(vm_GetTop(S), B.level);
        char *p = aux_BufferPrepare(&B);
        EXPECT_EQ(p, B.buffer);
        memcpy(p, "[zz]", 4);
        aux_BufferAddSize(&B, 4);
        vm_PushStringLen(S, "\0!", 2);
        aux_BufferAddValue(&B);
        aux_BufferPushResult(&B);
        return 1;
    });
    ASSERT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(Text(L, 1), "n=1.5" + big + "[zz]" + std::string("\0!", 2));
}

// The merge rule: the top piece takes the next lower one while ten or more pieces would remain
// or while the taken pieces are longer than the next lower one.
TEST_F(AuxBuffer, AdjustStackMergesByLengthAndCount)
{
    Call(L, [](VMState *S) {
        StringBuffer B;
        aux_BufferInit(S, &B);
        // Pieces of falling length stay apart.
        for (int len : {100, 30, 20}) {
            vm_PushStringLen(S, std::string(size_t(len), 'a').c_str(), size_t(len));
            B.level++;
        }
        aux_BufferAdjustStack(&B);
        EXPECT_EQ(B.level, 3);
        // A longer piece on top swallows every shorter piece below it.
        vm_PushStringLen(S, std::string(35, 'b').c_str(), 35);
        B.level++;
        aux_BufferAdjustStack(&B);
        EXPECT_EQ(B.level, 2);  // 100 | 30+20+35
        EXPECT_EQ(vm_StringLength(S, -1), 85u);
        EXPECT_EQ(vm_StringLength(S, -2), 100u);
        vm_SetTop(S, 0);

        // Nine equal pieces stay apart; a tenth starts a merge that takes them all, since the
        // merged text is longer than each piece below.
        aux_BufferInit(S, &B);
        for (int i = 0; i < 9; i++) {
            vm_PushCString(S, "0123456789");
            B.level++;
        }
        aux_BufferAdjustStack(&B);
        EXPECT_EQ(B.level, 9);
        vm_PushCString(S, "0123456789");
        B.level++;
        aux_BufferAdjustStack(&B);
        EXPECT_EQ(B.level, 1);
        EXPECT_EQ(vm_GetTop(S), 1);
        EXPECT_EQ(vm_StringLength(S, -1), 100u);
        vm_SetTop(S, 0);
        // Twelve pieces, each twice as long as the one above it: only the count forces merging,
        // until nine remain (1 + 2 + 4 + 8 is not longer than 16).
        aux_BufferInit(S, &B);
        for (int i = 11; i >= 0; i--) {
            std::string piece(size_t(1) << i, 'c');
            vm_PushStringLen(S, piece.data(), piece.size());
            B.level++;
        }
        aux_BufferAdjustStack(&B);
        EXPECT_EQ(B.level, 9);
        EXPECT_EQ(vm_StringLength(S, -1), 15u);
        EXPECT_EQ(vm_StringLength(S, -2), 16u);
        vm_SetTop(S, 0);
        return 0;
    });
}

// Long random mixes of every way in: the text matches, and the stack never holds many pieces.
TEST_F(AuxBuffer, RandomMixMatchesAModel)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        std::string expected;
        int maxPieces = 0;
        Call(L, [&](VMState *S) {
            StringBuffer B;
            aux_BufferInit(S, &B);
            for (int op = 0; op < 300; op++) {
                size_t len = std::uniform_int_distribution<size_t>(0, 2500)(rng);
                std::string piece;
                for (size_t i = 0; i < len; i++)
                    piece += static_cast<char>('A' + (op + i) % 50);
                switch (rng() % 3) {
                case 0:
                    aux_BufferAddBytes(&B, piece.data(), piece.size());
                    break;
                case 1:
                    vm_PushStringLen(S, piece.data(), piece.size());
                    aux_BufferAddValue(&B);
                    break;
                default: {
                    char *p = aux_BufferPrepare(&B);
                    size_t n = std::min(piece.size(), size_t(AUX_BUFFERSIZE));
                    memcpy(p, piece.data(), n);
                    aux_BufferAddSize(&B, n);
                    piece.resize(n);
                }
                }
                expected += piece;
                if (B.level > maxPieces)
                    maxPieces = B.level;
                EXPECT_EQ(vm_GetTop(S), B.level);
            }
            aux_BufferPushResult(&B);
            return 1;
        });
        ASSERT_EQ(vm_GetTop(L), 1);
        EXPECT_EQ(Text(L, 1), expected);
        EXPECT_LE(maxPieces, 12);
        vm_SetTop(L, 0);
    }
}

} // namespace
