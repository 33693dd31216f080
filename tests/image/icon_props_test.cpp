// Icon properties through GetIconProperties and SetIconProperties: every field round-trips, raw
// tool types are read as key, value and state, tables become raw strings, and the refusals keep
// the fields set before them.
#include "icon_fixture.h"

#include <algorithm>

#include "vm/err/err.h"

using namespace icontest;

namespace {

// A value on the stack as text: tables as {key=value,...} with keys in order, strings quoted.
std::string Describe(VMState *L, int index)
{
    // A negative index counts from the top, so it is made absolute before anything is pushed. With
    // three values on the stack, -1 becomes 3 + 1 - 1 = 3 and still names the same value once the
    // table walk below has pushed its keys.
    if (index < 0)
        index = vm_GetTop(L) + 1 + index;
    switch (vm_Type(L, index)) {
    case VT_NUMBER: {
        char b[64];
        // %g drops a trailing ".0", so 8192.0 reads as 8192. It keeps six significant digits, so a
        // longer number would not compare exactly.
        std::snprintf(b, sizeof b, "%g", vm_ToNumber(L, index));
        return b;
    }
    case VT_STRING:
        // The length is passed along, so a zero byte inside the string does not cut it short.
        return "\"" + std::string(vm_ToString(L, index), vm_StringLength(L, index)) + "\"";
    case VT_TABLE: {
        std::vector<std::pair<std::string, std::string>> fields;
        // The nil starts the walk. Each step leaves the key at -2 and the value at -1; popping
        // just the value leaves the key from which vm_Next continues.
        vm_PushNil(L);
        while (vm_Next(L, index)) {
            std::string key = vm_Type(L, -2) == VT_NUMBER ? std::to_string(int(vm_ToNumber(L, -2)))
                                                          : std::string(vm_ToString(L, -2));
            fields.emplace_back(key, Describe(L, -1));
            vm_Pop(L, 1);
        }
        // Sorting makes the text independent of the order in which the table is walked. Keys
        // compare as text, so 10 would come before 2.
        std::sort(fields.begin(), fields.end());
        std::string out = "{";
        for (size_t i = 0; i < fields.size(); i++)
            out += (i ? "," : "") + fields[i].first + "=" + fields[i].second;
        return out + "}";
    }
    // A nil also ends here, so a field missing from a table shows up as a type name and not as an
    // empty string.
    default:
        return vm_TypeName(vm_Type(L, index));
    }
}

// A listing string literal of any bytes.
std::string Quote(const std::string &s)
{
    std::string out = "\"";
    // The bytes are taken as unsigned: a negative char would be widened and printed as ffffffc3
    // where \xc3 is wanted.
    for (unsigned char c : s) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += c >= 32 && c < 127 && c != '"' && c != '\\' ? std::string(1, char(c)) : std::string(b);
    }
    return out + "\"";
}

// A properties table: plain fields, then "tooltypes" elements and "rawtooltypes" values given as
// listing literals (strings quoted, numbers bare).
Arg Props(const Fields &fields, const std::vector<Fields> &toolTypes = {}, bool withToolTypes = false,
          const std::vector<std::string> &raw = {}, bool withRaw = false)
{
    std::string c = table(fields).code;
    // The flag decides, not the list: a list passed without it is ignored, and an empty list with
    // it stores an empty table.
    if (withToolTypes) {
        // Elements are numbered from 0. The array size does not limit them, as the tests pass 255
        // and more. Register r20 can be used again for the raw list, because this table is stored
        // in its field before that block starts.
        c += "  newtable r20, array=8, hash=0\n";
        for (size_t i = 0; i < toolTypes.size(); ++i) {
            c += "  newtable r21, array=0, hash=4\n";
            for (const auto &[k, v] : toolTypes[i])
                c += "  setindex r21, \"" + k + "\", " + literal(v) + "\n";
            c += "  setindex r20, " + std::to_string(i) + ", r21\n";
        }
        c += "  setindex %r, \"tooltypes\", r20\n";
    }
    if (withRaw) {
        c += "  newtable r20, array=8, hash=0\n";
        for (size_t i = 0; i < raw.size(); ++i)
            c += "  setindex r20, " + std::to_string(i) + ", " + raw[i] + "\n";
        c += "  setindex %r, \"rawtooltypes\", r20\n";
    }
    return Arg{c};
}

// Icon 1 starts with two entries: a 16x16 standard one that also has a selected image, and a 32x32
// one with a normal image only. The tests change its properties through the script functions and
// look at the result either through get() or directly in the node from find().
struct IconProps : IconLib {
    void SetUp() override
    {
        IconLib::SetUp();
        brush(1, 16, 16);
        brush(2, 16, 16, 0x200000);
        brush(3, 32, 32);
        ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}, {"standard", 1.0}},
                                                      Fields{{"image", 3.0}}})}),
                  0);
    }

    std::string get(const std::string &field)
    {
        // The table that the call returns is on top of the stack, where the lookup below expects
        // it.
        const Ran r = run("geticonproperties", {num(1)}, true);
        // This cannot be an ASSERT, which returns without a value and so does not compile in a
        // function that returns a string.
        EXPECT_EQ(r.code, 0);
        if (!r.table)
            return "";
        vm_PushCString(L, field.c_str());
        vm_GetTable(L, -2);
        std::string s = Describe(L, -1);
        // The text has been copied by now, so the stack can be emptied for the next call.
        vm_SetTop(L, 0);
        return s;
    }
};

// Sets the writable fields in one call, then compares the whole returned table as one text, so an
// unexpected extra field fails the test as well as a wrong value.
TEST_F(IconProps, EveryFieldRoundTrips)
{
    ASSERT_EQ(code("seticonproperties",
                   {num(1),
                    Props({{"type", 4.0}, {"viewmode", 3.0}, {"viewall", 1.0}, {"iconx", 11.0}, {"icony", -12.0},
                           {"drawerx", 13.0}, {"drawery", 14.0}, {"drawerwidth", 150.0}, {"drawerheight", 160.0},
                           {"stacksize", 8192.0}, {"defaulttool", std::string("sys:more")}},
                          {Fields{{"key", std::string("NAME")}, {"value", std::string("v")}},
                           Fields{{"key", std::string("OFF")}, {"value", std::string("")}, {"enabled", 0.0}},
                           Fields{{"key", std::string("ALONE")}}},
                          true)}),
              0);
    const Ran r = run("geticonproperties", {num(1)}, true);
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(r.table);
    // The three tool types show both forms of the same data: key and value join to "NAME=v", the
    // disabled one goes into parentheses, and the one given only a key gets enabled=1 and an empty
    // value. The first image has two frames because of its selected image.
    EXPECT_EQ(Describe(L, -1),
              "{defaulttool=\"sys:more\",drawerheight=160,drawerwidth=150,drawerx=13,drawery=14,iconx=11,icony=-12,"
              "images={0={frames=2,height=16,standard=1,width=16},1={frames=1,height=32,standard=0,width=32}},"
              "rawtooltypes={0=\"NAME=v\",1=\"(OFF)\",2=\"ALONE\"},stacksize=8192,"
              "tooltypes={0={enabled=1,key=\"NAME\",value=\"v\"},1={enabled=0,key=\"OFF\",value=\"\"},"
              "2={enabled=1,key=\"ALONE\",value=\"\"}},type=4,viewall=1,viewmode=3}");
    vm_SetTop(L, 0);
    // A tool's default tool is kept but not read back; absent fields keep their values.
    ASSERT_EQ(code("seticonproperties", {num(1), Props({{"type", 3.0}})}), 0);
    // With type 3 the script sees an empty string although the node still holds the text, so going
    // back to type 4 brings it back without setting it again.
    EXPECT_EQ(get("defaulttool"), "\"\"");
    EXPECT_EQ(get("stacksize"), "8192");
    ASSERT_STREQ(find(1)->defaultTool, "sys:more");
    ASSERT_EQ(code("seticonproperties", {num(1), Props({{"type", 4.0}})}), 0);
    EXPECT_EQ(get("defaulttool"), "\"sys:more\"");
}

TEST_F(IconProps, RawToolTypesAreReadAsKeyValueAndState)
{
    // The rows cover what ends or spoils a key: it may start with an underscore or a byte above
    // 127 but not with a digit, and it stops at a space. Quotes around a value are removed
    // together with what follows them, and parentheses inside them do not disable the entry.
    struct Case {
        const char *raw;
        const char *read;  // the "tooltypes" element, or "" when the string is skipped
    } cases[] = {
        {"NAME=value", "{enabled=1,key=\"NAME\",value=\"value\"}"},
        {"(DONOTWAIT)", "{enabled=0,key=\"DONOTWAIT\",value=\"\"}"},
        {"1ST=x", ""},
        {"", ""},
        {"   ", ""},
        {"  KEY =  \"a (quoted) value\" tail", "{enabled=1,key=\"KEY\",value=\"a (quoted) value\"}"},
        {"(DIS=abc  )", "{enabled=0,key=\"DIS\",value=\"abc\"}"},
        {"_u=1 2 ", "{enabled=1,key=\"_u\",value=\"1 2\"}"},
        {"word rest", "{enabled=1,key=\"word\",value=\"\"}"},
        {"=x", ""},
        {"\xC3\xA9t\xC3\xA9=summer", "{enabled=1,key=\"\xC3\xA9t\xC3\xA9\",value=\"summer\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        ASSERT_EQ(code("seticonproperties", {num(1), Props({}, {}, false, {Quote(c.raw)}, true)}), 0);
        // A skipped string leaves the table empty: "{" + "" + "}" gives "{}". Otherwise the
        // element is expected at index 0.
        EXPECT_EQ(get("tooltypes"), std::string(c.read[0] ? "{0=" : "{") + c.read + "}");
        // The raw form comes back byte for byte, even for the strings that the parsed form skips.
        EXPECT_EQ(get("rawtooltypes"), std::string("{0=\"") + c.raw + "\"}");
    }
}

TEST_F(IconProps, RefusalsStopAtTheFirstBadFieldAndKeepThoseBefore)
{
    struct Case {
        Arg props;
        int32_t code;
        const char *errorText;  // "" when not checked
    } cases[] = {
        {Props({{"type", 0.0}}), ERR_WRONGUSAGE, ""},
        {Props({{"type", 8.0}}), ERR_WRONGUSAGE, ""},
        {Props({{"type", 2.0}, {"viewmode", 0.0}}), ERR_WRONGUSAGE, ""},
        {Props({{"viewmode", 6.0}, {"iconx", 99.0}}), ERR_WRONGUSAGE, ""},
        {Props({{"iconx", 5.0}, {"tooltypes", 5.0}}), ERR_TABEXPECTED2, "Subtable expected in table \"tooltypes\"!"},
        {Props({{"rawtooltypes", std::string("x")}}), ERR_TABEXPECTED2, "Subtable expected in table \"rawtooltypes\"!"},
        {Props({}, {}, false, {"\"ok\"", "7"}, true), ERR_STRINGEXPECTED, ""},
        {Props({}, {Fields{{"key", 5.0}}}, true), ERR_STRINGEXPECTED, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.props.code);
        // Each case starts from the same values, since an earlier one may have changed some: the
        // third leaves type 2 and the fifth leaves iconx 5.
        ASSERT_EQ(code("seticonproperties", {num(1), Props({{"type", 1.0}, {"viewmode", 1.0}, {"iconx", 1.0}},
                                                           {Fields{{"key", std::string("KEEP")}}}, true)}),
                  0);
        EXPECT_EQ(code("seticonproperties", {num(1), c.props}), c.code);
        if (c.errorText[0]) {
            char text[512];
            err_GetErrorText(c.code, text, sizeof text);
            EXPECT_STREQ(text, c.errorText);
        }
        // Fields before the bad one are set, the bad one and those after keep their values.
        const IconNode *icon = find(1);
        // The expected value is worked out from the listing of the case: only a case that sets
        // type 2 gets that far before its bad field. The iconx check below works the same way;
        // iconx 99 never arrives because viewmode 6 is refused first.
        EXPECT_EQ(icon->type, c.props.code.find("\"type\", 2") != std::string::npos ? 2 : 1);
        EXPECT_EQ(icon->viewMode, 1);
        EXPECT_EQ(icon->iconX, c.props.code.find("\"iconx\", 5") != std::string::npos ? 5 : 1);
        // A tool type list is replaced whole or not at all. In the case with "ok" and 7 the first
        // string is good, yet the old list stays.
        ASSERT_NE(icon->toolTypes, nullptr);
        EXPECT_STREQ(icon->toolTypes[0], "KEEP");
    }
    // Icon files by name are not supported here.
    EXPECT_EQ(code("geticonproperties", {str("file.info")}), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(code("seticonproperties", {str("file.info"), Props({})}), ERR_UNSUPPORTEDFEAT);
}

TEST_F(IconProps, AtMost255ToolTypesOfEitherForm)
{
    std::vector<Fields> elements(255, Fields{{"key", std::string("K")}, {"value", std::string("v")}});
    std::vector<std::string> raw(255, "\"R\"");
    ASSERT_EQ(code("seticonproperties", {num(1), Props({}, elements, true)}), 0);
    ASSERT_EQ(code("seticonproperties", {num(1), Props({}, {}, false, raw, true)}), 0);
    // The list in the node ends with a null pointer, which is what stops this count.
    int n = 0;
    while (find(1)->toolTypes[n])
        ++n;
    EXPECT_EQ(n, 255);
    // One more makes 256 in both lists, just past the limit.
    elements.push_back(elements[0]);
    raw.push_back(raw[0]);
    EXPECT_EQ(code("seticonproperties", {num(1), Props({}, elements, true)}), ERR_INTERNAL);
    EXPECT_EQ(code("seticonproperties", {num(1), Props({}, {}, false, raw, true)}), ERR_INTERNAL);
    // Index 254 is the last of the 255 raw strings, so neither refused call has touched the stored
    // list.
    EXPECT_STREQ(find(1)->toolTypes[254], "R");
}

}  // namespace
