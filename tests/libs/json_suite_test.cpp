// JSONTestSuite's parsing cases through DeserializeTable, and what is accepted written again and
// compared with Python's json module; random tables written and read by Python.
#include "libs/json_fixture.h"

#include <fstream>
#include <map>
#include <set>

using namespace jsontest;

namespace {

// Runs a table of named JSON texts through the reader in two modes, then lets a Python script
// judge what the serializer writes. The tests that use Python share one path: each case adds a
// line of two hex fields to a file in a temporary directory, json_oracle.py runs over that file
// with a subcommand, and its output is read back as one verdict line per case in the same order.
// kDeviations flips the expected verdicts in the first test and leaves documents out of the
// second. The random tables come from a generator seeded with the case number, so a reported
// number is enough to build that table again.
struct SuiteCase {
    std::string name;
    std::string input;
};

// A line holds a name, a tab and the input as hex digits, since the inputs may hold line breaks
// and zero bytes. A file that cannot be opened gives an empty list, which the callers' size checks
// turn into a failure.
std::vector<SuiteCase> loadSuite()
{
    std::vector<SuiteCase> cases;
    std::ifstream in(MV_SOURCE_DIR "/tests/libs/json-test-suite/parsing.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The tab has to be there: without it npos + 1 wraps to 0 and the name itself would be
        // read as hex.
        size_t tab = line.find('\t');
        SuiteCase c{line.substr(0, tab), ""};
        // Takes whole digit pairs, so "5b5d" becomes "[]" and an odd last digit is dropped.
        // Nothing after the tab gives an empty input.
        for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
            c.input += char(std::stoi(line.substr(i, 2), nullptr, 16));
        cases.push_back(c);
    }
    return cases;
}

bool lostBytes(const std::string &s)
{
    // These bytes are U+FFFD in UTF-8, the character that decoders put in place of bytes they
    // cannot read, so such an input no longer tests what its name says.
    return s.find("\xef\xbf\xbd") != std::string::npos;
}

// Where this reader departs from the suite on purpose, and why. Names without a mode prefix hold
// in both modes; "M:" only in MARIVELLE mode.
const std::map<std::string, std::string> kDeviations = {
    // A document is an array or an object.
    {"y_structure_lonely_false.json", "scalar root"},
    {"y_structure_lonely_int.json", "scalar root"},
    {"y_structure_lonely_negative_real.json", "scalar root"},
    {"y_structure_lonely_null.json", "scalar root"},
    {"y_structure_lonely_string.json", "scalar root"},
    {"y_structure_lonely_true.json", "scalar root"},
    {"y_structure_string_empty.json", "scalar root"},
    {"y_string_space.json", "scalar root"},
    {"y_structure_trailing_newline.json", "kept: an array"},
    // DEL is a control character inside strings.
    {"y_string_with_del_character.json", "DEL in a string"},
    {"y_string_unescaped_char_delete.json", "DEL in a string"},
    // Numbers are collected leniently and read as a C library reads them.
    {"n_number_-01.json", "lenient number"},
    {"n_number_-2..json", "lenient number"},
    {"n_number_0.e1.json", "lenient number"},
    {"n_number_2.e+3.json", "lenient number"},
    {"n_number_2.e-3.json", "lenient number"},
    {"n_number_2.e3.json", "lenient number"},
    {"n_number_real_without_fractional_part.json", "lenient number"},
    {"n_number_neg_int_starting_with_zero.json", "lenient number"},
    {"n_number_neg_real_without_int_part.json", "lenient number"},
    {"n_number_0_capital_E.json", "lenient number"},
    {"n_number_0_capital_E+.json", "lenient number"},
    {"n_number_0e.json", "lenient number"},
    {"n_number_0e+.json", "lenient number"},
    {"n_number_1.0e+.json", "lenient number"},
    {"n_number_1.0e-.json", "lenient number"},
    {"n_number_1.0e.json", "lenient number"},
    {"n_number_with_leading_zero.json", "lenient number"},
    {"n_number_0.3e+.json", "lenient number"},
    {"n_number_0.3e.json", "lenient number"},
    {"n_number_9.e+.json", "lenient number"},
    // Form feed counts as white space.
    {"n_structure_whitespace_formfeed.json", "form feed is white space"},
    // MARIVELLE keys: not empty, no characters up to 32, a space only before "b" or "f".
    {"M:y_object_empty_key.json", "empty key"},
    {"M:y_object_escaped_null_in_key.json", "control character in a key"},
    {"M:y_object_duplicated_key_and_value.json", "kept"},
};

}  // namespace

// The first letter of a name gives the verdict: "y" has to be accepted, "n" refused, and "i" may
// go either way.
TEST(JsonSuite, VerdictsOfTheParsingCases)
{
    Lib L;
    const std::vector<SuiteCase> cases = loadSuite();
    // Pins the size of the list, so a shortened file cannot pass by running fewer cases.
    ASSERT_EQ(cases.size(), 318u);
    size_t used = 0;
    std::set<std::string> deviationsSeen;
    for (int mode : {SERIALIZEMODE_MARIVELLE, SERIALIZEMODE_NAMED}) {
        V options = T({{S("mode"), N(mode)}});
        for (const SuiteCase &c : cases) {
            if (lostBytes(c.input))
                continue;
            // Counts in one mode only, so the total is a number of cases and not of runs.
            used += mode == 0;
            const int err = L.deserialize(c.input, &options);
            // Drops the table or the error value, or the stack would grow with each case of both
            // modes.
            vm_SetTop(L, 0);
            const bool accepted = err == 0;
            if (!accepted) {
                // Stands before the "i" cases are skipped, so they too may fail with no other code
                // than these two.
                EXPECT_TRUE(err == ERR_DESERIALIZE || err == ERR_STACK) << c.name << " " << err;
            }
            if (c.name[0] == 'i')
                continue;
            bool expected = c.name[0] == 'y';
            const std::string key = (mode == 0 ? "M:" : "") + c.name;
            auto d = kDeviations.find(c.name);
            if (d == kDeviations.end())
                d = kDeviations.find(key);
            // A "kept" entry is found but flips nothing; its case still has to follow its first
            // letter. rfind at position 0 is a test for the prefix.
            if (d != kDeviations.end() && d->second.rfind("kept", 0) != 0) {
                // For example, y_string_space.json is now expected to be refused and
                // n_number_-2..json to be accepted.
                expected = !expected;
                deviationsSeen.insert(d->first);
            }
            EXPECT_EQ(accepted, expected) << c.name << " in mode " << mode;
        }
    }
    EXPECT_EQ(used, 318u - 25u);
    // An entry whose name matches no case that ran would otherwise sit in the map unnoticed, for
    // instance after a spelling mistake.
    for (const auto &[name, why] : kDeviations) {
        if (why.rfind("kept", 0) != 0) {
            EXPECT_TRUE(deviationsSeen.count(name)) << "deviation never met: " << name;
        }
    }
}

TEST(JsonSuite, AcceptedDocumentsWrittenAgainMeanTheSameToPython)
{
    Lib L;
    mvtest::TempDir dir;
    std::string pairs;
    std::vector<std::string> names;
    for (const SuiteCase &c : loadSuite()) {
        // The map is asked for the bare name, so entries with "M:" pass here. Those that MARIVELLE
        // mode refuses, such as the empty key, drop out at the read below.
        if (c.name[0] != 'y' || lostBytes(c.input) || kDeviations.count(c.name))
            continue;
        if (L.deserialize(c.input) != 0) {
            vm_SetTop(L, 0);
            continue;
        }
        // call pushes the function before it runs the lambda, so the table just read is at -2 by
        // then.
        ASSERT_EQ(L.call("serializetable", [&] { vm_PushValue(L, -2); }), 0) << c.name;
        const std::string again(vm_ToString(L, -1), vm_StringLength(L, -1));
        vm_SetTop(L, 0);
        // Hex keeps each pair on one line with one space in it, although the JSON texts hold
        // spaces and line breaks themselves.
        pairs += sertest::hex(c.input.data(), c.input.size()) + " " + sertest::hex(again.data(), again.size()) + "\n";
        names.push_back(c.name);
    }
    // Refused documents are skipped without a failure above, so this bound is what notices a
    // reader that refuses too many.
    ASSERT_GT(names.size(), 80u);
    mvtest::writeFile(dir / "pairs", pairs);
    std::istringstream verdicts(mvtest::run(std::string(sertest::python()) + " " MV_SOURCE_DIR
                                            "/tests/libs/py/json_oracle.py same " + (dir / "pairs")));
    for (const std::string &name : names) {
        std::string v;
        // If the script stops early, the first name without a verdict is reported.
        ASSERT_TRUE(std::getline(verdicts, v)) << name;
        EXPECT_EQ(v, "same") << name;
    }
}

namespace {

// A random table the writer can write: finite numbers, valid UTF-8 text, binary strings,
// lower-case keys without spaces, nested tables, arrays.
void pushWritable(VMState *L, std::mt19937 &gen, int depth)
{
    vm_NewTable(L);
    const bool array = gen() % 3 == 0;
    const int n = int(gen() % 8);
    for (int i = 0; i < n; i++) {
        if (array) {
            vm_PushNumber(L, i);
        } else if (gen() % 3 == 0) {
            // Keys may repeat, and the later value then replaces the earlier one, so the table can
            // end up with fewer than n entries.
            vm_PushNumber(L, double(gen() % 1000));
        } else {
            const char *pieces[] = {"a", "b", "c", "\xc3\xa9", "_", "-", "\"", "\\"};
            // The leading "k" keeps the key from being empty or all digits; a key such as "007"
            // would come back as the number 7. With at most five pieces of two bytes a key stays
            // within 11 bytes, far below the limit of 128.
            std::string k = "k";
            for (unsigned j = gen() % 6; j > 0; j--)
                k += pieces[gen() % 8];
            vm_PushStringLen(L, k.data(), k.size());
        }
        // At depth 0 the last case cannot be drawn, which ends the recursion. A start at 3 gives
        // at most four levels of tables.
        switch (gen() % (depth > 0 ? 5 : 4)) {
        // The divisor runs from 1 to 1000, so the quotient is finite and often needs all 17
        // digits.
        case 0: vm_PushNumber(L, double(int32_t(gen())) / double(1 + gen() % 1000)); break;
        case 1: vm_PushNumber(L, double(int32_t(gen()))); break;
        case 2: {
            const char *texts[] = {"", "plain", "tab\there", "quote\"back\\slash", "\xe2\x82\xac uro", "ctl\x01\x1f"};
            vm_PushCString(L, texts[gen() % 6]);
            break;
        }
        case 3: {
            std::string b = mvtest::randomBytes(gen() % 20, gen());
            // The zero byte makes the string binary even when the random part is empty or happens
            // to be valid text.
            b += '\0';
            vm_PushStringLen(L, b.data(), b.size());
            break;
        }
        default: pushWritable(L, gen, depth - 1);
        }
        vm_SetTable(L, -3);
    }
}

}  // namespace

TEST(JsonSuite, RandomTablesWrittenParseInPythonAndMeanTheSame)
{
    Lib L;
    mvtest::TempDir dir;
    std::string lines;
    const int kTables = 150;
    for (int seed = 0; seed < kTables; seed++) {
        std::mt19937 gen(seed);
        pushWritable(L, gen, 3);
        // Taken from the original table before anything is written; both the reader's result and
        // Python's are held against it.
        const std::string expected = canon(L, -1);
        ASSERT_EQ(L.call("serializetable", [&] { vm_PushValue(L, -2); }), 0) << seed << " " << expected;
        const std::string text(vm_ToString(L, -1), vm_StringLength(L, -1));
        lines += sertest::hex(expected.data(), expected.size()) + " " + sertest::hex(text.data(), text.size()) + "\n";
        // And the reader gives the same table back.
        ASSERT_EQ(L.deserialize(text), 0) << text;
        EXPECT_EQ(canon(L, -1), expected) << text;
        vm_SetTop(L, 0);
    }
    mvtest::writeFile(dir / "tables", lines);
    std::istringstream verdicts(mvtest::run(std::string(sertest::python()) + " " MV_SOURCE_DIR
                                            "/tests/libs/py/json_oracle.py canon " + (dir / "tables")));
    for (int seed = 0; seed < kTables; seed++) {
        std::string v;
        ASSERT_TRUE(std::getline(verdicts, v)) << seed;
        EXPECT_EQ(v, "same") << seed;
    }
}

namespace {

// A random list for LIST mode: a list of pairs (some without their value, some whose value is a
// pair again) or a plain list, nested.
V randomList(std::mt19937 &gen, int depth);

V randomPair(std::mt19937 &gen, int depth)
{
    V name = S("k" + std::to_string(gen() % 10));
    // One pair in ten has no value, the form that gives no member in a list.
    if (gen() % 10 == 0)
        return T({{S("key"), name}});
    V value;
    switch (gen() % (depth > 0 ? 4 : 2)) {
    case 0: value = N(double(gen() % 100)); break;
    case 1: value = S("s" + std::to_string(gen() % 10)); break;
    case 2: value = randomList(gen, depth - 1); break;
    default: value = randomPair(gen, depth - 1);
    }
    return T({{S("key"), name}, {S("value"), value}});
}

V randomList(std::mt19937 &gen, int depth)
{
    // Drawn once for the whole list, so pairs and plain elements never mix in it; the writer's
    // result for such a mix is not defined.
    const bool pairs = gen() % 2;
    V t = T();
    for (int i = 0, n = int(gen() % 4); i < n; i++)
        t.t.push_back({N(i), pairs ? randomPair(gen, depth)
                                   : depth > 0 && gen() % 3 == 0 ? randomList(gen, depth - 1) : N(i)});
    return t;
}

// One of the two fields is enough, so true does not promise that "key" is present. An empty table
// is no pair.
bool isPairTable(const V &t)
{
    if (t.kind != V::Tab || t.t.empty())
        return false;
    for (const auto &[k, v] : t.t)
        if (k.kind != V::Str || (k.s != "key" && k.s != "value"))
            return false;
    return true;
}

// The pointer leads into t and holds as long as t is neither changed nor destroyed; null means
// there is no such field.
const V *fieldOf(const V &t, const char *name)
{
    for (const auto &[k, v] : t.t)
        if (k.kind == V::Str && k.s == name)
            return &v;
    return nullptr;
}

// What the list means as JSON: a list of pairs is an object of their members in list order, a
// pair is an object of one member, an empty container is [].
std::string listMeaning(const V &v)
{
    // The generators make whole numbers and strings without special characters, so neither the
    // cast nor the missing escapes lose anything.
    if (v.kind == V::Num)
        return std::to_string(int(v.n));
    if (v.kind == V::Str)
        return "\"" + v.s + "\"";
    // Needs both fields, as it dereferences them unchecked. randomPair always sets "key", and the
    // callers test for "value" first.
    auto member = [](const V &pair) { return "\"" + fieldOf(pair, "key")->s + "\": " + listMeaning(*fieldOf(pair, "value")); };
    // A pair without a value still needs a text where it is itself a value: k3 holding the bare
    // pair k4 gives {"k3": []}.
    if (isPairTable(v))
        return fieldOf(v, "value") ? "{" + member(v) + "}" : "[]";
    std::string items;
    bool allPairs = true;
    for (const auto &[k, e] : v.t)
        allPairs = allPairs && isPairTable(e);
    for (const auto &[k, e] : v.t) {
        // The pairs k1=5, k2 without a value and k1=7 give {"k1": 5, "k1": 7}: k2 is dropped and
        // the repeated name stays. If every pair is dropped, the result is [] and not {}.
        if (allPairs && !fieldOf(e, "value"))
            continue;
        items += (items.empty() ? "" : ", ") + (allPairs ? member(e) : listMeaning(e));
    }
    if (items.empty())
        return "[]";
    return allPairs ? "{" + items + "}" : "[" + items + "]";
}

}  // namespace

TEST(JsonSuite, RandomListModeTablesParseInPythonAsTheirPairs)
{
    Lib L;
    mvtest::TempDir dir;
    V list = T({{S("mode"), N(SERIALIZEMODE_LIST)}});
    std::string lines;
    const int kTables = 400;
    for (int seed = 0; seed < kTables; seed++) {
        std::mt19937 gen(seed);
        const V t = randomList(gen, 3);
        const std::string text = L.serialize(t, &list);
        // serialize reports a failure as "error N", which would otherwise go to Python as if it
        // were the written text.
        ASSERT_EQ(text.rfind("error", 0), std::string::npos) << seed;
        const std::string meaning = listMeaning(t);
        lines += sertest::hex(meaning.data(), meaning.size()) + " " + sertest::hex(text.data(), text.size()) + "\n";
    }
    mvtest::writeFile(dir / "lists", lines);
    std::istringstream verdicts(mvtest::run(std::string(sertest::python()) + " " MV_SOURCE_DIR
                                            "/tests/libs/py/json_oracle.py equal " + (dir / "lists")));
    for (int seed = 0; seed < kTables; seed++) {
        std::string v;
        ASSERT_TRUE(std::getline(verdicts, v)) << seed;
        EXPECT_EQ(v, "same") << seed;
    }
}
