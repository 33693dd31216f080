// The table library's commands as a script calls them: sorting with and without an order
// function, the list commands and the stored list size, iteration, copies, joining, metatables.
#include <algorithm>

#include "libs/tbl_fixture.h"
#include "vm/err/err_codes.h"

using tbltest::Global;
using tbltest::Item;
using tbltest::Nil;
using tbltest::Outcome;
using tbltest::Show;

namespace {

class Table : public tbltest::TableLib {};

const Global t{"t"};

TEST_F(Table, SortCases)
{
    struct Case {
        std::vector<Item> list;
        const char *function;  // nullptr: none
        int code;
        std::vector<Item> sorted;  // the list after the call, one item further than it
    };
    const Case cases[] = {
        {{3.0, 1.0, 2.0}, nullptr, 0, {1.0, 2.0, 3.0, Nil{}}},
        {{3.0, 1.0, 2.0}, "gt", 0, {3.0, 2.0, 1.0, Nil{}}},
        // Without a function the list ends at the first empty string, with one at the first Nil.
        {{"b", "a", "", "c"}, nullptr, 0, {"a", "b", "", "c", Nil{}}},
        {{"b", "a", "", "c"}, "lt", 0, {"", "a", "b", "c", Nil{}}},
        {{"z", "y", "x"}, nullptr, 0, {"x", "y", "z", Nil{}}},
        {{}, nullptr, 0, {Nil{}}},
        {{7.0}, "always1", 0, {7.0, Nil{}}},
        {{2.0, 1.0}, nullptr, 0, {1.0, 2.0, Nil{}}},
        {{2.0, 3.0, 1.0}, nullptr, 0, {1.0, 2.0, 3.0, Nil{}}},
        // Numbers count as never empty; Nil ends both.
        {{9.0, 0.0, Nil{}, 1.0}, nullptr, 0, {0.0, 9.0, Nil{}, 1.0, Nil{}}},
        {{5.0, 5.0, 5.0, 1.0, 5.0}, nullptr, 0, {1.0, 5.0, 5.0, 5.0, 5.0, Nil{}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.list) + (c.function ? std::string(" with ") + c.function : ""));
        SetList("t", c.list);
        std::vector<tbltest::Arg> args{t};
        if (c.function)
            args.push_back(Global{c.function});
        Outcome o = Call("sort", args);
        EXPECT_EQ(o.Code(), c.code);
        EXPECT_TRUE(o.results.empty());
        EXPECT_EQ(Show(GetList("t", int(c.sorted.size()))), Show(c.sorted));
    }
}

TEST_F(Table, SortWithAnOrderFunctionThatAlwaysSaysBefore)
{
    for (int n = 1; n <= 8; n++) {
        std::vector<Item> list;
        for (int i = 0; i < n; i++)
            list.push_back(double(i));
        SetList("t", list);
        const int code = Call("sort", {t, Global{"always1"}}).Code();
        EXPECT_EQ(code, n >= 4 ? ERR_SORTFUNC : 0) << n << " items";
    }
}

TEST_F(Table, SortOfStringsFollowsTheCollation)
{
    SetList("t", {"résumé", "Banana", "resume", "apple", "ab", "abc"});
    ASSERT_EQ(Call("sort", {t}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 6)), R"("ab" "abc" "apple" "Banana" "resume" "résumé")");

    // In 8-bit mode strings sort by their bytes.
    SetMode(ENCODING_ISO8859_1);
    SetList("t", {"b", "B", "a", "\xE9", "A"});
    ASSERT_EQ(Call("sort", {t}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 5)), "\"A\" \"B\" \"a\" \"b\" \"\xE9\"");
}

TEST_F(Table, SortRefusesWhatItCannotOrder)
{
    SetList("t", {1.0, "a"});
    EXPECT_EQ(Call("sort", {t}).raised, ERR_NUMSTRCMP);
    SetList("t", {1.0, 2.0});
    vm_PushCString(L, "t");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_NewTable(L);
    vm_RawSetIndex(L, -2, 1);
    vm_SetTop(L, 0);
    EXPECT_NE(Call("sort", {t}).raised, 0);
    EXPECT_EQ(Call("sort", {t, 5.0}).raised, ERR_FUNCEXPECTED);
    EXPECT_EQ(Call("sort", {t, Nil{}}).raised, ERR_FUNCEXPECTED);
    EXPECT_EQ(Call("sort", {5.0}).raised, ERR_TABEXPECTED);
    EXPECT_EQ(Call("sort", {}).raised, ERR_MISSINGPARAMTR);
    // An error inside the order function is the script's error, not a returned code.
    SetList("t", {2.0, 1.0});
    Outcome o = Call("sort", {t, Global{"fails"}});
    EXPECT_NE(o.raised, 0);
    EXPECT_EQ(o.returned, 0);
}

TEST_F(Table, OrderFunctionResultsAreTruncatedNumbers)
{
    // A comparator that gives 0.5 ("not before") for everything leaves the list as it is only
    // where no swap is asked for; one that gives "1" (a string that converts) sorts backwards
    // like always1 on three items.
    const char *listing = R"(
function main
  closure r0, half
  setglobal r0, "half"
  closure r0, one
  setglobal r0, "one"
  return
  function half params=2
    loadconst r2, 0.5
    return r2, values=1
  end
  function one params=2
    loadconst r2, "1"
    return r2, values=1
  end
end
)";
    ASSERT_EQ(mvtest::RunListing(L, listing), 0);
    SetList("t", {3.0, 1.0, 2.0});
    ASSERT_EQ(Call("sort", {t, Global{"half"}}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 3)), "3 1 2");
    SetList("t", {3.0, 1.0, 2.0});
    ASSERT_EQ(Call("sort", {t, Global{"one"}}).Code(), 0);
    SetList("u", {3.0, 1.0, 2.0});
    ASSERT_EQ(Call("sort", {Global{"u"}, Global{"always1"}}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 3)), Show(GetList("u", 3)));
}

// The collating order finds strings equal that differ in length (a character beyond its table
// decides nothing); the VM's string order still measures each string on its own, past zero
// bytes too, so that less-than stays antisymmetric and never reads past the shorter string.
TEST_F(Table, StringOrderWhereTheCollationFindsUnequalStringsEqual)
{
    using namespace std::string_literals;
    struct Case {
        std::string a, b;
        int aFirst, bFirst;  // a < b, b < a
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", "x", 0, 0},
        {"a\xE2\x82\xAC", "a\xE2\x82\xAC\xE2\x82\xAC", 0, 0},
        {"\xE2\x82\xAC\0b"s, "x", 0, 1},
        {"x\0a"s, "\xE2\x82\xAC\0b"s, 1, 0},
        {"\xE2\x82\xAC\0"s, "x\0"s, 0, 0},
        {"\xD0\x96\0a"s, "\xD0\x96\xD0\x96\0"s, 0, 1},
        {"a\0b"s, "a\0c"s, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(Num("lt", {c.a, c.b}), c.aFirst);
        EXPECT_EQ(Num("lt", {c.b, c.a}), c.bFirst);
    }

    // Lists of Latin and Cyrillic words sort without the order turning against itself.
    const char *words[] = {"b", "\xD0\x96\xD1\x83\xD0\xBA", "a", "\xD0\xAF", "c", "ab", "\xD0\x96", "ba", "\xE2\x82\xAC"};
    uint32_t x = 99;
    for (int round = 0; round < 200; round++) {
        std::vector<Item> list;
        for (int i = 0; i < 12; i++) {
            x = x * 1103515245u + 12345u;
            list.push_back(std::string(words[(x >> 16) % 9]));
        }
        // On a copy of the items, and on the table through an order function that uses the
        // same less-than.
        const std::vector<tbltest::Arg> calls[] = {{t}, {t, Global{"lt"}}};
        for (const std::vector<tbltest::Arg> &args : calls) {
            SetList("t", list);
            ASSERT_EQ(Call("sort", args).Code(), 0) << Show(list) << " " << args.size() << " arguments";
            std::vector<Item> sorted = GetList("t", 12);
            std::vector<std::string> before, after;
            for (size_t i = 0; i < list.size(); i++) {
                before.push_back(std::get<std::string>(list[i]));
                after.push_back(std::get<std::string>(sorted[i]));
            }
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(before, after);
        }
    }
}

TEST_F(Table, LargeSortsAgreeWithAnOrdinarySort)
{
    std::vector<Item> list;
    std::vector<double> numbers;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        double d = double(x >> 8) / 7.0 - 1e6;
        list.push_back(d);
        numbers.push_back(d);
    }
    SetList("t", list);
    ASSERT_EQ(Call("sort", {t}).Code(), 0);
    std::sort(numbers.begin(), numbers.end());
    std::vector<Item> expected(numbers.begin(), numbers.end());
    EXPECT_TRUE(GetList("t", 20000) == expected);

    // The same on the table itself, through an order function.
    SetList("t", list);
    ASSERT_EQ(Call("sort", {t, Global{"lt"}}).Code(), 0);
    EXPECT_TRUE(GetList("t", 20000) == expected);
}

TEST_F(Table, InsertAndRemove)
{
    SetList("t", {1.0, 2.0, 3.0});
    ASSERT_EQ(Call("insertitem", {t, "x", 99.0}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 5)), R"(1 2 3 "x" nil)");
    SetList("t", {1.0, 2.0, 3.0});
    ASSERT_EQ(Call("insertitem", {t, "x", 0.0}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 5)), R"("x" 1 2 3 nil)");
    SetList("t", {1.0, 2.0, 3.0});
    ASSERT_EQ(Call("insertitem", {t, "x"}).Code(), 0);
    ASSERT_EQ(Call("insertitem", {t, "y", 1.9}).Code(), 0);
    ASSERT_EQ(Call("insertitem", {t, "z", -5.0}).Code(), 0);
    EXPECT_EQ(Show(GetList("t", 7)), R"(1 "y" 2 3 "x" "z" nil)");

    SetList("t", {});
    Outcome o = Call("removeitem", {t});
    EXPECT_EQ(o.Code(), 0);
    EXPECT_TRUE(o.results.empty());
    SetList("t", {1.0, 2.0, 3.0});
    o = Call("removeitem", {t, 5.0});
    ASSERT_EQ(o.results.size(), 1u);
    EXPECT_EQ(Show(o.results[0]), "3");
    EXPECT_EQ(Show(GetList("t", 3)), "1 2 nil");
    o = Call("removeitem", {t, 0.0});
    EXPECT_EQ(Show(o.results), "1");
    EXPECT_EQ(Show(GetList("t", 2)), "2 nil");
    o = Call("removeitem", {t});
    EXPECT_EQ(Show(o.results), "2");
    EXPECT_EQ(Show(GetList("t", 1)), "nil");
}

TEST_F(Table, StoredListSizes)
{
    // CreateList gives a list of stored size 0 that stays 0 while items are stored directly.
    Outcome o = Call("createlist", {});
    ASSERT_EQ(o.Code(), 0);
    vm_PushCString(L, "l");
    vm_PushCString(L, "createlist");
    vm_GetTable(L, VM_GLOBALSINDEX);
    ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
    vm_PushNumber(L, 10);
    vm_RawSetIndex(L, -2, 0);
    vm_PushNumber(L, 11);
    vm_RawSetIndex(L, -2, 1);
    vm_SetTable(L, VM_GLOBALSINDEX);
    const Global l{"l"};
    EXPECT_EQ(Num("listitems", {l}), 0);
    EXPECT_EQ(Num("tableitems", {l}), 0);
    EXPECT_EQ(Call("getitem", {l, -1.0}).results.size(), 1u);
    EXPECT_EQ(Show(Call("getitem", {l, -1.0}).results), "nil");

    // InsertItem appends at the stored size and raises it.
    ASSERT_EQ(Call("insertitem", {l, "a"}).Code(), 0);
    EXPECT_EQ(Num("listitems", {l}), 1);
    EXPECT_EQ(Show(GetList("l", 3)), R"("a" 11 nil)");
    ASSERT_EQ(Call("insertitem", {l, "b", 0.0}).Code(), 0);
    EXPECT_EQ(Num("listitems", {l}), 2);
    EXPECT_EQ(Show(GetList("l", 3)), R"("b" "a" nil)");

    ASSERT_EQ(Call("setlistitems", {l, 5.0}).Code(), 0);
    EXPECT_EQ(Num("listitems", {l}), 5);
    EXPECT_EQ(Num("tableitems", {l}), 5);
    EXPECT_EQ(Call("setlistitems", {l, -1.0}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(Num("listitems", {l}), 5);

    // RemoveItem takes the last item of the stored size and lowers it.
    o = Call("removeitem", {l});
    EXPECT_EQ(Show(o.results), "nil");
    EXPECT_EQ(Num("listitems", {l}), 4);
    ASSERT_EQ(Call("setlistitems", {l, 2.0}).Code(), 0);
    o = Call("removeitem", {l, 0.0});
    EXPECT_EQ(Show(o.results), "\"b\"");
    EXPECT_EQ(Num("listitems", {l}), 1);
    EXPECT_EQ(Show(GetList("l", 2)), R"("a" nil)");

    // The largest size a stored size holds takes no more items: the insert is refused and
    // changes nothing, the size does not wrap round.
    ASSERT_EQ(Call("setlistitems", {l, 2147483647.0}).Code(), 0);
    EXPECT_EQ(Call("insertitem", {l, "c"}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(Num("listitems", {l}), 2147483647.0);
    EXPECT_EQ(Show(Call("getitem", {l, 2147483647.0}).results), "nil");
    EXPECT_EQ(Show(GetList("l", 2)), R"("a" nil)");

    // Without a stored size the lists count to the first Nil; TableItems counts every pair.
    SetList("t", {10.0, 20.0, 30.0, Nil{}, 50.0});
    EXPECT_EQ(Num("listitems", {t}), 3);
    EXPECT_EQ(Num("tableitems", {t}), 4);
    EXPECT_EQ(Show(Call("getitem", {t, -1.0}).results), "30");
    EXPECT_EQ(Show(Call("getitem", {t, 4.0}).results), "50");
    EXPECT_EQ(Show(Call("getitem", {t, 7.0}).results), "nil");
}

TEST_F(Table, PackUnpackAndRawAccess)
{
    Outcome o = Call("unpack", {Global{"nothing"}});
    EXPECT_EQ(o.raised, ERR_TABEXPECTED);
    SetList("t", {1.0, "two", 3.0, Nil{}, 5.0});
    o = Call("unpack", {t});
    EXPECT_EQ(Show(o.results), R"(1 "two" 3)");

    vm_PushCString(L, "p");
    vm_PushCString(L, "pack");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, 1);
    vm_PushNumber(L, 2);
    vm_PushNil(L);
    vm_PushCString(L, "x");
    ASSERT_EQ(vm_PCall(L, 4, 1, 0), 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(Show(GetList("p", 5)), R"(1 2 nil "x" nil)");
    vm_PushCString(L, "pack");
    vm_GetTable(L, VM_GLOBALSINDEX);
    ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_SetTop(L, 0);

    o = Call("rawset", {t, "k", "v"});
    EXPECT_EQ(o.results.size(), 1u);
    EXPECT_EQ(Show(Call("rawget", {t, "k"}).results), "\"v\"");
    EXPECT_EQ(Show(Call("rawget", {t, 1.0}).results), "\"two\"");
    EXPECT_EQ(Show(Call("rawget", {t, "none"}).results), "nil");
    EXPECT_EQ(Num("rawequal", {t, t}), 1);
    EXPECT_EQ(Num("rawequal", {1.0, 1.0}), 1);
    EXPECT_EQ(Num("rawequal", {"1", 1.0}), 0);
    EXPECT_EQ(Call("rawget", {"x", 1.0}).raised, ERR_TABEXPECTED);
}

// A command hands back at most 999 results: a longer list is refused as too much for the stack,
// not handed back as a count that reads as some other error's code.
TEST_F(Table, UnpackOfMoreItemsThanResultsCanHold)
{
    for (size_t n : {999u, 1000u, 1055u, 5000u}) {
        SetList("big", std::vector<Item>(n, Item{7.0}));
        Outcome o = Call("unpack", {Global{"big"}});
        if (n <= 999) {
            EXPECT_EQ(o.Code(), 0);
            EXPECT_EQ(o.results.size(), n);
        } else {
            EXPECT_EQ(o.Code(), ERR_STACK) << n;
        }
    }
}

TEST_F(Table, ConcatJoinsStringItems)
{
    SetList("t", {"a", "b", "c"});
    struct Case {
        std::vector<tbltest::Arg> args;
        std::string joined;
    };
    const Case cases[] = {
        {{t}, "abc"},
        {{t, "-"}, "a-b-c"},
        {{t, "-", 1.0, 2.0}, "b-c"},
        {{t, "-", 1.0}, "b-c"},
        {{t, "-", 0.0, 1.0}, "a-b"},
        {{t, ", ", 2.0, 1.0}, ""},
        {{t, "", 2.0, 2.0}, "c"},
    };
    for (const Case &c : cases) {
        Outcome o = Call("concat", c.args);
        ASSERT_EQ(o.Code(), 0);
        EXPECT_EQ(Show(o.results), "\"" + c.joined + "\"");
    }
    SetList("t", {"a", 2.5, "c"});
    EXPECT_EQ(Show(Call("concat", {t, "/"}).results), "\"a/2.5/c\"");
    SetList("t", {});
    EXPECT_EQ(Show(Call("concat", {t, "/"}).results), "\"\"");
    SetList("u", {"a"});
    SetList("t", {"a", "b"});
    vm_PushCString(L, "t");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_NewTable(L);
    vm_RawSetIndex(L, -2, 1);
    vm_Pop(L, 1);
    Outcome o = Call("concat", {t, "-"});
    EXPECT_EQ(o.returned, ERR_STRINGEXPECTED);
    EXPECT_TRUE(o.results.empty());
    // Past the end the items are Nil, which is no string either.
    SetList("t", {"a"});
    EXPECT_EQ(Call("concat", {t, "-", 0.0, 3.0}).returned, ERR_STRINGEXPECTED);
}

TEST_F(Table, HaveItemLooksUpTheLowerCaseKey)
{
    vm_PushCString(L, "t");
    vm_NewTable(L);
    vm_PushCString(L, "name");
    vm_PushNumber(L, 1);
    vm_RawSet(L, -3);
    vm_PushCString(L, "Été");
    vm_PushNumber(L, 1);
    vm_RawSet(L, -3);
    vm_PushNumber(L, 4);
    vm_PushNumber(L, 1);
    vm_RawSet(L, -3);
    vm_SetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(Num("haveitem", {t, "NAME"}), 1);
    EXPECT_EQ(Num("hasitem", {t, "Name"}), 1);
    EXPECT_EQ(Num("haveitem", {t, "other"}), 0);
    EXPECT_EQ(Num("haveitem", {t, 4.0}), 1);
    EXPECT_EQ(Num("haveitem", {t, 5.0}), 0);
    // Stored keys are not lower-cased for the lookup: only the key asked for is.
    EXPECT_EQ(Num("haveitem", {t, "Été"}), 0);
    EXPECT_EQ(Num("haveitem", {t, "ÉTÉ"}), 0);
}

TEST_F(Table, IsTableEmptyAndTableItems)
{
    SetList("t", {});
    EXPECT_EQ(Num("istableempty", {t}), 1);
    EXPECT_EQ(Num("tableitems", {t}), 0);
    SetList("t", {Nil{}, Nil{}, 3.0});
    EXPECT_EQ(Num("istableempty", {t}), 0);
    EXPECT_EQ(Num("tableitems", {t}), 1);
    EXPECT_EQ(Num("listitems", {t}), 0);
}

TEST_F(Table, ForEachCallsForEveryPair)
{
    SetList("seen", {});
    SetList("t", {"a", "b"});
    vm_PushCString(L, "n");
    vm_PushNumber(L, 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
    Outcome o = Call("foreach", {t, Global{"record"}, "u"});
    EXPECT_EQ(o.Code(), 0);
    EXPECT_TRUE(o.results.empty());
    std::vector<Item> seen = GetList("seen", 6);
    // The traversal order is the table's; both pairs come with the userdata.
    std::vector<std::string> triples{Show(std::vector<Item>(seen.begin(), seen.begin() + 3)),
                                     Show(std::vector<Item>(seen.begin() + 3, seen.end()))};
    std::sort(triples.begin(), triples.end());
    EXPECT_EQ(triples[0], R"(0 "a" "u")");
    EXPECT_EQ(triples[1], R"(1 "b" "u")");

    // ForEachI from index 0 to the first Nil, without userdata the third argument is Nil.
    SetList("seen", {});
    vm_PushCString(L, "n");
    vm_PushNumber(L, 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
    SetList("t", {"x", "y", Nil{}, "z"});
    o = Call("foreachi", {t, Global{"record"}});
    EXPECT_EQ(o.Code(), 0);
    EXPECT_EQ(Show(GetList("seen", 7)), R"(0 "x" nil 1 "y" nil nil)");
}

TEST_F(Table, ForEachStopsAtAResultAndReturnsErrorsAsCodes)
{
    vm_PushCString(L, "t");
    vm_NewTable(L);
    vm_PushCString(L, "stop");
    vm_PushCString(L, "found");
    vm_RawSet(L, -3);
    vm_SetTable(L, VM_GLOBALSINDEX);
    Outcome o = Call("foreach", {t, Global{"stopat"}});
    EXPECT_EQ(o.Code(), 0);
    EXPECT_EQ(Show(o.results), "\"found\"");

    // The callback's error comes back as the command's code, not raised.
    PushGlobal("fails");
    const int expected = vm_PCall(L, 0, 0, 0);
    vm_SetTop(L, 0);
    ASSERT_NE(expected, 0);
    o = Call("foreach", {t, Global{"fails"}});
    EXPECT_EQ(o.raised, 0);
    EXPECT_EQ(o.returned, expected);
    SetList("t", {1.0});
    o = Call("foreachi", {t, Global{"fails"}});
    EXPECT_EQ(o.raised, 0);
    EXPECT_EQ(o.returned, expected);
    // An empty table calls nothing.
    SetList("t", {});
    EXPECT_EQ(Call("foreach", {t, Global{"fails"}}).Code(), 0);
    EXPECT_EQ(Call("foreach", {t, 3.0}).raised, ERR_FUNCEXPECTED);
}

TEST_F(Table, IteratorsStartAtIndexZero)
{
    // A for loop over IPairs(t) and one over Pairs(t) through the iterator instructions; the
    // loop over a bare table reads the global nextitem.
    const char *listing = R"(
function main
  getglobal r0, "t"
  newtable r10, 0, 0
  loadconst r11, 0
  getglobal r1, "ipairs"
  move r2, r0
  call r1, args=1, results=3
  iterprep r1, check1
body1:
  setindex r10, r11, r3
  add r11, r11, 1
  setindex r10, r11, r4
  add r11, r11, 1
check1:
  iterstep r1, 1
  jump body1
  getglobal r1, "pairs"
  move r2, r0
  call r1, args=1, results=3
  loadconst r12, 0
  iterprep r1, check2
body2:
  add r12, r12, r4
check2:
  iterstep r1, 1
  jump body2
  move r13, r10
  move r14, r12
  return r13, values=2
end
)";
    SetList("t", {10.0, 20.0, Nil{}, 40.0});
    ASSERT_EQ(mvtest::RunListing(L, listing), 0) << vm_ToString(L, -1);
    EXPECT_EQ(vm_ToNumber(L, -1), 70);
    vm_Pop(L, 1);
    vm_PushCString(L, "r");
    vm_Insert(L, -2);
    vm_SetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(Show(GetList("r", 5)), "0 10 1 20 nil");

    // One step by hand: IPairs(t) is the triple, IPairs(t, i) the next index and item.
    Outcome o = Call("ipairs", {t});
    ASSERT_EQ(o.results.size(), 3u);
    EXPECT_EQ(Show(o.results[2]), "-1");
    EXPECT_EQ(Show(Call("ipairs", {t, -1.0}).results), "0 10");
    EXPECT_EQ(Show(Call("ipairs", {t, 0.0}).results), "1 20");
    EXPECT_TRUE(Call("ipairs", {t, 1.0}).results.empty());
    o = Call("pairs", {t});
    ASSERT_EQ(o.results.size(), 3u);
    EXPECT_EQ(Show(o.results[2]), "nil");
    PushGlobal("nextitem");
    vm_PushCString(L, "pairs");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "t");
    vm_GetTable(L, VM_GLOBALSINDEX);
    ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
    EXPECT_TRUE(vm_RawEqual(L, 1, 2));
    vm_SetTop(L, 0);
    SetList("t", {});
    EXPECT_EQ(Show(Call("nextitem", {t}).results), "nil");
}

TEST_F(Table, CopyTableDeepAndShallow)
{
    const char *listing = R"(
function main
  newtable r0, 0, 0
  newtable r1, 0, 0
  setindex r1, "x", 1
  setindex r0, "sub", r1
  setindex r0, 0, "a"
  getglobal r2, "copytable"
  move r3, r0
  call r2, args=1, results=1
  getglobal r3, "copytable"
  move r4, r0
  loadconst r5, 1
  call r3, args=2, results=1
  getindex r4, r2, "sub"
  getindex r5, r3, "sub"
  setindex r4, "x", 2
  getindex r6, r1, "x"
  getindex r7, r2, 0
  testeq 1, r5, r1
  jump same
  loadconst r8, 0
  return r6, values=3
same:
  loadconst r8, 1
  return r6, values=3
end
)";
    ASSERT_EQ(mvtest::RunListing(L, listing), 0) << vm_ToString(L, -1);
    // The deep copy's subtable is new (writing it left the original alone), the shallow one's
    // is the original.
    EXPECT_EQ(vm_ToNumber(L, 1), 1);
    EXPECT_EQ(std::string(vm_ToString(L, 2)), "a");
    EXPECT_EQ(vm_ToNumber(L, 3), 1);
    vm_SetTop(L, 0);

    // A table that contains itself ends with a stack overflow instead of running forever.
    vm_PushCString(L, "t");
    vm_NewTable(L);
    vm_PushCString(L, "me");
    vm_PushValue(L, -2);
    vm_RawSet(L, -3);
    vm_SetTable(L, VM_GLOBALSINDEX);
    Outcome o = Call("copytable", {t});
    EXPECT_EQ(o.returned, ERR_STACK);
    EXPECT_TRUE(o.results.empty());
    EXPECT_EQ(Call("copytable", {t, 1.0}).Code(), 0);
}

TEST_F(Table, Metatables)
{
    const char *listing = R"(
function main
  newtable r0, 0, 0
  newtable r1, 0, 0
  newtable r2, 0, 0
  setindex r2, "__metatable", "locked"
  getglobal r3, "setmetatable"
  move r4, r0
  move r5, r1
  callcode r3, args=2, results=2
  getglobal r5, "getmetatable"
  move r6, r0
  call r5, args=1, results=1
  getglobal r6, "setmetatable"
  move r7, r0
  loadnil r8, r8
  callcode r6, args=2, results=1
  getglobal r7, "setmetatable"
  move r8, r0
  move r9, r2
  callcode r7, args=2, results=1
  getglobal r8, "getmetatable"
  move r9, r0
  call r8, args=1, results=1
  getglobal r9, "setmetatable"
  move r10, r0
  move r11, r1
  callcode r9, args=2, results=1
  getglobal r10, "setmetatable"
  move r11, r0
  loadconst r12, 5
  callcode r10, args=2, results=1
  testeq 1, r4, r0
  jump same1
  loadconst r4, 0
  jump on1
same1:
  loadconst r4, 1
on1:
  testeq 1, r5, r1
  jump same2
  loadconst r5, 0
  jump on2
same2:
  loadconst r5, 1
on2:
  return r3, values=8
end
)";
    ASSERT_EQ(mvtest::RunListing(L, listing), 0) << vm_ToString(L, -1);
    std::vector<Item> r;
    for (int i = 1; i <= vm_GetTop(L); i++)
        r.push_back(tbltest::ReadItem(L, i));
    // set: code 0 and t itself; get: the metatable; Nil removes it; a protected one is set, then
    // GetMetaTable gives its protection value and a new one is refused; a number is refused
    // before the protection is looked at.
    EXPECT_EQ(Show(r), R"(0 1 1 0 0 "locked" 1238 1237)");
}

TEST_F(Table, ArgumentErrorsRaise)
{
    struct Case {
        const char *name;
        std::vector<tbltest::Arg> args;
        int raised;
    };
    SetList("t", {});
    const Case cases[] = {
        {"listitems", {3.0}, ERR_TABEXPECTED},     {"insertitem", {t}, ERR_MISSINGPARAMTR},
        {"removeitem", {t, 1.0, 2.0}, ERR_TOOMANYARGS}, {"createlist", {1.0}, ERR_TOOMANYARGS},
        {"getitem", {t, "x"}, ERR_NUMEXPECTED},    {"concat", {"a"}, ERR_TABEXPECTED},
        {"foreachi", {t}, ERR_MISSINGPARAMTR},     {"ipairs", {Nil{}}, ERR_TABEXPECTED},
        {"setlistitems", {t, Nil{}}, ERR_NUMEXPECTED}, {"tableitems", {}, ERR_MISSINGPARAMTR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Call(c.name, c.args).raised, c.raised) << c.name;
}

}  // namespace
