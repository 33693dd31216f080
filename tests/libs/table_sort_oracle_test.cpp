// Sort against its oracles (tests/libs/tbl_sort_oracle.py): a Python transcription of the sort's
// steps for order functions that contradict themselves (same final list, same number of calls,
// same point where ERR_SORTFUNC comes), and Python's sorted() for numbers and byte strings.
#include <cstdlib>
#include <sstream>

#include "libs/tbl_fixture.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using tbltest::Global;
using tbltest::Item;
using tbltest::Nil;
using tbltest::Show;

namespace {

// The oracle's generator and order function, run as a native command.
struct Coin {
    // With flip set, numbers get their true order with some answers inverted; otherwise an answer
    // is a plain coin toss.
    bool flip = false;
    uint64_t state = 0;
    int calls = 0;
};
Coin g_coin;

// The generator advances once per call, before the argument types are looked at, so its state
// depends on the seed and the number of calls alone. The uint64_t arithmetic wraps modulo 2^64.
int CoinOrder(VMState *L)
{
    g_coin.calls++;
    g_coin.state = g_coin.state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t r = g_coin.state >> 33;
    bool before;
    // A coin toss is the low bit of r, also used in flip mode when an argument is not a number.
    // Flip mode inverts the true comparison when r is a multiple of 8: for 2 and 5 with r = 16,
    // true != true gives false, so 0 is pushed.
    if (!g_coin.flip || vm_Type(L, 1) != VT_NUMBER || vm_Type(L, 2) != VT_NUMBER)
        before = (r & 1) == 1;
    else
        before = (vm_ToNumber(L, 1) < vm_ToNumber(L, 2)) != (r % 8 == 0);
    vm_PushNumber(L, before ? 1 : 0);
    return 1;
}

// A word is "nil", an "s" followed by hex pairs, or a number. "s6162" gives the string "ab", and a
// bare "s" gives the empty string.
Item Parse(const std::string &word)
{
    if (word == "nil")
        return Nil{};
    if (word[0] == 's') {
        std::string bytes;
        for (size_t i = 1; i + 1 < word.size(); i += 2)
            bytes += char(std::strtoul(word.substr(i, 2).c_str(), nullptr, 16));
        return bytes;
    }
    return std::strtod(word.c_str(), nullptr);
}

std::vector<Item> ParseItems(const std::string &field)
{
    std::istringstream in(field);
    std::vector<Item> items;
    std::string w;
    while (in >> w)
        items.push_back(Parse(w));
    return items;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    // An empty field between two separators is kept as an empty string, so field numbers stay
    // fixed.
    for (size_t bar; (bar = line.find(" | ", start)) != std::string::npos; start = bar + 3)
        out.push_back(line.substr(start, bar - start));
    out.push_back(line.substr(start));
    return out;
}

class SortOracle : public tbltest::TableLib {};

TEST_F(SortOracle, AgreesWithTheTranscriptionAndWithSorted)
{
    int status = -1;
    const std::string cases =
        mvtest::run("/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) + "/tests/libs/tbl_sort_oracle.py' 25", &status);
    ASSERT_EQ(status, 0);
    mvtest::SetGlobalFunction(L, "coin", CoinOrder);
    std::istringstream lines(cases);
    std::string line;
    int orders = 0, errors = 0, sorts = 0;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Fields(line);
        std::istringstream head(f[0]);
        std::string kind, mode;
        head >> kind >> mode;
        const std::vector<Item> input = ParseItems(f[1]);
        SetMode(mode == "bytes" ? ENCODING_ISO8859_1 : ENCODING_UTF8);
        SetList("t", input);
        if (kind == "order") {
            uint64_t seed = 0;
            int n = 0;
            head >> seed >> n;
            std::istringstream result(f[2]);
            int code = -1, calls = -1;
            result >> code >> calls;
            // A fresh Coin per case restarts the generator at the case's seed and the call count
            // at 0.
            g_coin = Coin{mode == "flip", seed, 0};
            tbltest::Outcome o = Call("sort", {Global{"t"}, Global{"coin"}});
            SCOPED_TRACE(line);
            EXPECT_EQ(o.raised, 0);
            EXPECT_EQ(o.returned, code);
            EXPECT_EQ(g_coin.calls, calls);
            // Reads indexes -1 to n, one beyond each end of the list, so a value written outside
            // it shows up. For n = 3 that is -1, 0, 1, 2, 3.
            EXPECT_EQ(Show(GetList("t", n + 2, -1)), Show(ParseItems(f[3])));
            orders++;
            errors += code != 0;
        } else {
            tbltest::Outcome o = Call("sort", {Global{"t"}});
            ASSERT_EQ(o.Code(), 0) << line;
            const std::vector<Item> expected = ParseItems(f[2]);
            EXPECT_TRUE(GetList("t", int(expected.size())) == expected) << line;
            sorts++;
        }
    }
    // The totals catch a script that prints too few cases, for which the loop alone would pass.
    EXPECT_EQ(orders, 300);
    EXPECT_EQ(sorts, 80);
    // Both outcomes occur among the contradicting order functions.
    EXPECT_GT(errors, 10);
    EXPECT_LT(errors, orders - 10);
}

}  // namespace
