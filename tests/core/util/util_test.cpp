/*
 * Checks the utility layer directly, without a VM or a display: bounded string copies, the
 * intrusive list and its sentinels, the string list, bit and fill helpers, the CRC and the chunk
 * writer. The string cases run from tables over a buffer of marker bytes, so a write past the
 * given size shows. The list tests compare raw header words as well as the walk order, because
 * callers may rely on both. The chunk writer keeps its file writers in process-wide state, so the
 * test that replaces them puts the defaults back at its end.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

struct StrCase {
    const char *name;
    uint32_t size;
    const char *initial;  // NULL: the destination holds no terminator at all
    const char *src;
    const char *expected;
    // 1 when the whole source fitted, 0 when it was cut or there was no room for a terminator.
    int32_t result;
};

TEST(UtilStrings, StrCopyCases)
{
    const StrCase cases[] = {
        {"fits exactly", 8, "", "abcdefg", "abcdefg", 1},
        {"one too long", 8, "", "abcdefgh", "abcdefg", 0},
        {"one byte, empty source", 1, "", "", "", 1},
        {"one byte, text", 1, "", "a", "", 0},
        {"roomy", 16, "", "abc", "abc", 1},
        {"empty source", 4, "", "", "", 1},
    };
    for (const StrCase &c : cases) {
        // Larger than the sizes in the table, so buf[c.size] below is still inside the array and
        // must keep its marker.
        char buf[32];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(util_StrCopy(buf, c.size, c.src), c.result) << c.name;
        EXPECT_STREQ(buf, c.expected) << c.name;
        EXPECT_EQ(buf[c.size], 'Z') << c.name << ": wrote past size";
    }
    char untouched[2] = {'Q', 'Q'};
    // With size 0 there is not even room for the terminator: nothing is written, and the copy
    // counts as cut.
    EXPECT_EQ(util_StrCopy(untouched, 0, "abc"), 0);
    EXPECT_EQ(untouched[0], 'Q');
}

TEST(UtilStrings, StrCatCases)
{
    const StrCase cases[] = {
        {"cut", 6, "abc", "def", "abcde", 0},
        {"fits", 7, "abc", "def", "abcdef", 1},
        {"empty destination", 4, "", "abc", "abc", 1},
        {"full destination, text", 4, "abc", "d", "abc", 0},
        {"full destination, empty source", 4, "abc", "", "abc", 1},
        {"unterminated, text", 5, nullptr, "x", "XXXX", 0},
        {"unterminated, empty source", 5, nullptr, "", "XXXX", 1},
        {"unterminated, one byte", 1, nullptr, "", "", 1},
    };
    for (const StrCase &c : cases) {
        char buf[32];
        std::memset(buf, 'Z', sizeof buf);
        // An initial text leaves a terminator inside size. Without one, all of size is filled with
        // X, and the call has to end the text itself by giving up the last byte: five X become
        // "XXXX".
        if (c.initial)
            std::strcpy(buf, c.initial);
        else
            std::memset(buf, 'X', c.size);
        EXPECT_EQ(util_StrCat(buf, c.size, c.src), c.result) << c.name;
        EXPECT_STREQ(buf, c.expected) << c.name;
        EXPECT_EQ(buf[c.size], 'Z') << c.name << ": wrote past size";
    }
    char untouched[2] = {'Q', 'Q'};
    EXPECT_EQ(util_StrCat(untouched, 0, "abc"), 0);
    EXPECT_EQ(untouched[0], 'Q');
}

TEST(UtilStrings, EscapePercentDoublesEveryPercent)
{
    char *s = util_EscapePercent("100% of %s");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "100%% of %%s");
    os_Free(s);
    // NULL here means that there was nothing to double, so a caller keeps its own string and has
    // nothing to free.
    EXPECT_EQ(util_EscapePercent(""), nullptr);
    EXPECT_EQ(util_EscapePercent("no percent"), nullptr);
}

// A record of the kind that lists keep: the node first, then the payload.
struct Item {
    // Must stay the first member: walk() turns a node's address straight into the item's address.
    ListNode node;
    int value;
};

std::vector<int> walk(const ListHeader &list)
{
    std::vector<int> out;
    for (ListNode *n = util_FirstNode(&list); n; n = util_NextNode(n))
        out.push_back(reinterpret_cast<Item *>(n)->value);
    return out;
}

TEST(UtilList, EmptyHeaderIsTheThreeWordSentinel)
{
    ListHeader list;
    util_NewList(&list);
    // The three words serve as two overlapping nodes. The one that starts at tail has NULL as its
    // next word, which ends a forward walk; the one that starts at head stands before the first
    // node.
    static_assert(sizeof(ListHeader) == 3 * sizeof(uintptr_t));
    EXPECT_EQ(reinterpret_cast<void *>(list.head), reinterpret_cast<void *>(&list.tail));
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(list.tailPred), reinterpret_cast<void *>(&list));
    EXPECT_TRUE(util_IsListEmpty(&list));
    EXPECT_EQ(util_RemHead(&list), nullptr);
}

TEST(UtilList, InsertBehindFirstWalksInOrderAndLinksTheSentinels)
{
    ListHeader list;
    util_NewList(&list);
    Item n1{{}, 1}, n2{{}, 2}, n3{{}, 3};
    util_AddTail(&list, &n1.node);
    util_AddTail(&list, &n2.node);
    util_Insert(&list, &n3.node, &n1.node);
    EXPECT_EQ(walk(list), (std::vector<int>{1, 3, 2}));
    // The first node points back at the header, the last one forward at the middle word.
    EXPECT_EQ(reinterpret_cast<void *>(n1.node.prev), reinterpret_cast<void *>(&list));
    EXPECT_EQ(reinterpret_cast<void *>(n2.node.next), reinterpret_cast<void *>(&list.tail));
    EXPECT_EQ(list.tailPred, &n2.node);
    EXPECT_EQ(list.tail, nullptr);
}

TEST(UtilList, InsertAtHeadAndAtSentinelAddHeadRemove)
{
    ListHeader list;
    util_NewList(&list);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
    util_Insert(&list, &a.node, nullptr);                                 // empty: head
    util_Insert(&list, &b.node, reinterpret_cast<ListNode *>(&list.tail));  // sentinel: tail
    util_AddHead(&list, &c.node);
    util_Insert(&list, &d.node, &b.node);  // behind the last real node
    EXPECT_EQ(walk(list), (std::vector<int>{3, 1, 2, 4}));

    ListNode *next = a.node.next, *prev = a.node.prev;
    util_Remove(&a.node);
    // Because the removed node keeps its links, a loop can still step on from it; the links say
    // nothing about membership.
    EXPECT_EQ(a.node.next, next);  // the node's own words stay
    EXPECT_EQ(a.node.prev, prev);
    EXPECT_EQ(walk(list), (std::vector<int>{3, 2, 4}));

    EXPECT_EQ(util_RemHead(&list), &c.node);
    util_Remove(&d.node);
    EXPECT_EQ(list.tailPred, &b.node);
    EXPECT_EQ(util_RemHead(&list), &b.node);
    EXPECT_TRUE(util_IsListEmpty(&list));
    EXPECT_EQ(reinterpret_cast<void *>(list.tailPred), reinterpret_cast<void *>(&list));
    EXPECT_EQ(util_RemHead(&list), nullptr);
}

std::vector<std::string> texts(const StringNode *head)
{
    std::vector<std::string> out;
    for (; head; head = head->next)
        out.emplace_back(head->text);
    return out;
}

TEST(UtilStringList, AddAndReplaceKeepOrderAndInlineText)
{
    StringNode *head = nullptr;
    ASSERT_EQ(util_AddStringNode(&head, "one"), ERR_NONE);
    ASSERT_EQ(util_AddStringNode(&head, "two"), ERR_NONE);
    ASSERT_EQ(util_AddStringNode(&head, "three"), ERR_NONE);
    EXPECT_EQ(texts(head), (std::vector<std::string>{"one", "two", "three"}));
    // The text lies directly behind the node in the same block, so a replaced text can mean a
    // different node. That is why the replace call takes the addresses of both the head and the
    // caller's pointer.
    EXPECT_EQ(head->text, reinterpret_cast<char *>(head + 1));

    StringNode *middle = head->next;
    ASSERT_EQ(util_ReplaceStringNode(&head, &middle, "TWO"), ERR_NONE);
    EXPECT_EQ(middle, head->next);
    EXPECT_STREQ(middle->text, "TWO");

    StringNode *first = head;
    // Replacing the first node has to update head as well, since no predecessor holds a link to
    // it.
    ASSERT_EQ(util_ReplaceStringNode(&head, &first, "ONE"), ERR_NONE);
    EXPECT_EQ(first, head);
    EXPECT_EQ(texts(head), (std::vector<std::string>{"ONE", "TWO", "three"}));
    EXPECT_EQ(util_FreeList(head), nullptr);
}

TEST(UtilNumbers, LowestSetBitAndFillLong)
{
    EXPECT_EQ(util_LowestSetBit(0x20000), 17);
    EXPECT_EQ(util_LowestSetBit(0), -1);
    EXPECT_EQ(util_LowestSetBit(1), 0);
    EXPECT_EQ(util_LowestSetBit(0x80000000u), 31);

    uint32_t words[4] = {0, 0, 0, 0};
    // The length counts bytes: 11 / 4 gives two words, and the three bytes left over do not touch
    // words[2].
    util_FillLong(words, 11, 0xDEADBEEF);  // two whole words; the remainder is ignored
    EXPECT_EQ(words[0], 0xDEADBEEFu);
    EXPECT_EQ(words[1], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 0u);
}

TEST(UtilCrc32, MatchesZlibAndTheCheckValue)
{
    util_InitCrc32();
    const char *check = "123456789";
    EXPECT_EQ(util_Crc32(reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
    EXPECT_EQ(util_Crc32(reinterpret_cast<const uint8_t *>(check), 0), 0u);
    // A negative length gives the same result as an empty input.
    EXPECT_EQ(util_Crc32(reinterpret_cast<const uint8_t *>(check), -5), 0u);

    // The fixed seed makes a failing round repeatable; the lengths run from 1 to 5000.
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> data(rng() % 5000 + 1);
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        uLong expected = crc32(0L, data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(util_Crc32(data.data(), static_cast<int32_t>(data.size())), static_cast<uint32_t>(expected));
    }
}

TEST(UtilChunkWriter, GrowsTheBufferInSteps)
{
    // The buffer starts as a one-byte block with no free space recorded, so the first write has to
    // grow it: 65536 - 10 = 65526 bytes are then free.
    ChunkWriterState ctx{0, 0, static_cast<uint8_t *>(os_Alloc(1, 1)), 0, nullptr};
    uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(util_ChunkWriter(nullptr, ten, 10, &ctx), 1);
    EXPECT_EQ(ctx.written, 10u);
    EXPECT_EQ(ctx.free, 65526u);
    EXPECT_EQ(std::memcmp(ctx.buffer, ten, 10), 0);

    std::vector<uint8_t> big(70000, 0xAB);
    ASSERT_EQ(util_ChunkWriter(nullptr, big.data(), 70000, &ctx), 1);
    EXPECT_EQ(ctx.written, 70010u);
    // 70000 bytes meet 65526 free ones, 4474 too few, so a single further step of 65536 covers
    // them.
    EXPECT_EQ(ctx.written + ctx.free, 65536u * 2);  // one more step was enough
    EXPECT_EQ(ctx.buffer[10], 0xAB);
    EXPECT_EQ(ctx.buffer[70009], 0xAB);
    os_Free(ctx.buffer);
}

std::string fileSink;
int64_t sinkWrite(FileHandle *, const void *data, uint32_t size)
{
    fileSink.append(static_cast<const char *>(data), size);
    return size;
}
// Claims half of the request, as a full disk might: 2 of 4 bytes.
int64_t shortWrite(FileHandle *, const void *, uint32_t size)
{
    return size / 2;
}

TEST(UtilChunkWriter, FileAndDiscard)
{
    // With neither buffer nor file the data is dropped: the call succeeds, yet written stays 0.
    ChunkWriterState discard{0, 0, nullptr, 0, nullptr};
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("abc"), 3, &discard), 1);
    EXPECT_EQ(discard.written, 0u);

    // Any non-NULL pointer selects the file path; the two writers above ignore the handle.
    auto *fakeFile = reinterpret_cast<FileHandle *>(&discard);
    ChunkWriterState toFile{0, 0, nullptr, 0, fakeFile};

    fileSink.clear();
    // The first slot serves buffered writes and the second unbuffered ones. With the short writer
    // in the first, the result shows which slot was used.
    util_SetChunkFileWriters(shortWrite, sinkWrite);
    toFile.unbuffered = 1;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("abc"), 3, &toFile), 1);
    EXPECT_EQ(fileSink, "abc");
    EXPECT_EQ(toFile.written, 3u);
    toFile.unbuffered = 0;
    EXPECT_EQ(util_ChunkWriter(nullptr, reinterpret_cast<const uint8_t *>("abcd"), 4, &toFile), 0);
    // A short write fails, but the bytes that did go out are counted: 3 + 2 = 5.
    EXPECT_EQ(toFile.written, 5u);
    util_SetChunkFileWriters(nullptr, nullptr);
}

}  // namespace
