// The JSON serializer through SerializeTable and DeserializeTable: its text layout, its modes, its
// key rules and its errors.
#include "libs/json_fixture.h"

using namespace jsontest;

namespace {

// Holds the exact text written for a table, and the table read from a text, against literals in
// each mode, encoding and option. Each test has its own Lib, which starts with zeroed settings, so
// a call without options runs in mode 0 until a test changes them. Tables are compared through
// canon, with the result at -2 and the expected table pushed after it at -1, and loops clear the
// stack between cases. Expected Base64 comes from the library's own encoder, so those checks cover
// key suffix and layout, while literals such as "AAEC" and "TWFu" pin the encoding itself.
std::string b64(const std::string &bytes)
{
    std::string out(ser_Base64Length(bytes.size()), '\0');
    ser_EncodeBase64(nullptr, nullptr, out.data(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                     nullptr, 1);
    return out;
}

V mode(int m)
{
    return T({{S("mode"), N(m)}});
}

}  // namespace

TEST(JsonWrite, LayoutOfTheEdgeCases)
{
    Lib L;
    // Keys 0 to n-1 make an array; a string key among them makes an object in which 0 is written
    // as "0". Whole numbers that fit 64 bits go out as integers, which is why -0.0 loses its sign,
    // and the others take 17 significant digits, as 0.1 shows. A string with a zero byte is
    // binary: its key gets the suffix " b" and its value is Base64.
    struct Case {
        const char *what;
        V table;
        std::string text;
    } cases[] = {
        {"empty", T(), "[]\n"},
        {"array", T({{N(0), N(1)}, {N(1), S("a")}}), "[\n\t1,\n\t\"a\"\n]\n"},
        {"nested in object", T({{S("a"), T({{N(0), N(1)}, {N(1), N(2)}})}}), "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}\n"},
        {"nested in array", T({{N(0), T({{N(0), N(1)}})}, {N(1), T()}}), "[\n\t[\n\t\t1\n\t],\n\t[]\n]\n"},
        {"empty in object", T({{S("e"), T()}}), "{\n\t\"e\": []\n}\n"},
        {"numbers", T({{N(0), N(0.1)}, {N(1), N(3.0)}, {N(2), N(-2)}, {N(3), N(1e300)}, {N(4), N(-0.0)}}),
         "[\n\t0.10000000000000001,\n\t3,\n\t-2,\n\t1.0000000000000001e+300,\n\t0\n]\n"},
        // -2^63 is still a 64-bit integer; 2^63 is not and takes the 17-digit form.
        {"64-bit limits", T({{N(0), N(-9223372036854775808.0)}, {N(1), N(9223372036854775808.0)}}),
         "[\n\t-9223372036854775808,\n\t9.2233720368547758e+18\n]\n"},
        {"escapes", T({{N(0), S(std::string("q\"b\\\b\f\n\r\t\x01\x7f\xc3\xa9", 13))}}),
         "[\n\t\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u007f\xc3\xa9\"\n]\n"},
        {"number and string keys", T({{N(0), S("x")}, {S("y"), N(1)}}), "{\n\t\"0\": \"x\",\n\t\"y\": 1\n}\n"},
        {"binary under d", T({{S("d"), S(std::string("a\0b", 3))}}),
         "{\n\t\"d b\": \"" + b64(std::string("a\0b", 3)) + "\"\n}\n"},
        {"deep", T({{S("a"), T({{S("b"), T({{N(0), N(5)}})}})}}),
         "{\n\t\"a\": {\n\t\t\"b\": [\n\t\t\t5\n\t\t]\n\t}\n}\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L.serialize(c.table), c.text) << c.what;
    V inbuilt = S("inbuilt");
    // The built-in form ends in a zero byte here, so the expected string needs its length; as a C
    // string it would stop after four characters.
    EXPECT_EQ(L.serialize(T(), &inbuilt), std::string("MVT0\0", 5));
}

TEST(JsonWrite, LongBinaryValuesAndFunctionsGoAsBase64)
{
    Lib L;
    // The zero byte at the end makes the value binary whatever the random bytes are.
    const std::string bytes = mvtest::randomBytes(1000, 9) + std::string(1, '\0');
    const std::string text = L.serialize(T({{S("blob"), S(bytes)}}));
    EXPECT_EQ(text, "{\n\t\"blob b\": \"" + b64(bytes) + "\"\n}\n");
    ASSERT_EQ(L.deserialize(text), 0);
    // The reader takes the suffix off again, so the member is found under "blob" and not "blob b".
    vm_PushCString(L, "blob");
    vm_GetTable(L, -2);
    EXPECT_EQ(std::string(vm_ToString(L, -1), vm_StringLength(L, -1)), bytes);
}

TEST(JsonWrite, FailuresOfTheWriter)
{
    Lib L;
    // serialize gives the code as text, so one string stands for the expected failure of every
    // row.
    const std::string fail = "error " + std::to_string(ERR_SERIALIZE);
    V named = mode(SERIALIZEMODE_NAMED), list = mode(SERIALIZEMODE_LIST), bad = mode(3);
    // A null options pointer means the Lib's own settings, mode 0. The binary and the mixed-key
    // rows fail because of NAMED: the layout test writes tables of both kinds in mode 0.
    struct Case {
        const char *what;
        V table;
        const V *options;
    } cases[] = {
        {"infinity", T({{N(0), N(INFINITY)}}), nullptr},
        {"nan", T({{N(0), N(NAN)}}), nullptr},
        {"fractional key", T({{N(0.5), N(1)}}), nullptr},
        {"key of 129 bytes", T({{S(std::string(129, 'k')), N(1)}}), nullptr},
        {"key with a space (MARIVELLE)", T({{S("a b"), N(1)}}), nullptr},
        {"empty key (MARIVELLE reads it as an error)", T({{S(""), N(1)}}), nullptr},
        {"binary in NAMED", T({{S("d"), S(std::string("a\0b", 3))}}), &named},
        {"mixed keys in NAMED", T({{N(0), N(1)}, {S("x"), N(2)}}), &named},
        {"sparse in NAMED", T({{N(0), N(1)}, {N(5), N(2)}}), &named},
        {"string key in LIST", T({{S("x"), N(1)}}), &list},
        {"mode 3", T(), &bad},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L.serialize(c.table, c.options), fail) << c.what;
    // 128 bytes is the longest key; NAMED takes spaces.
    EXPECT_NE(L.serialize(T({{S(std::string(128, 'k')), N(1)}})), fail);
    EXPECT_EQ(L.serialize(T({{S("a b"), N(1)}}), &named), "{\n\t\"a b\": 1\n}\n");
    // SetSerializeMode(-1) reaches the serializer as a mode it refuses.
    ASSERT_EQ(L.call("setserializemode", [&] { vm_PushNumber(L, -1); }, 0), 0);
    // Even an empty table fails, so the mode is refused without any element to write.
    EXPECT_EQ(L.serialize(T()), fail);
    ASSERT_EQ(L.call("getserializemode", [] {}), 0);
    // The getter hands back the number as it was set, not a corrected one.
    EXPECT_EQ(vm_ToNumber(L, -1), -1);
}

TEST(JsonWrite, KeysAreEscapedSoTheTextStaysJson)
{
    Lib L;
    V named = mode(SERIALIZEMODE_NAMED);
    // NAMED is needed here, since a key with the byte 1 is not allowed in MARIVELLE mode; reading
    // takes the same mode for the same reason.
    const std::string text = L.serialize(T({{S("a\"b\\c\x01"), N(1)}}), &named);
    EXPECT_EQ(text, "{\n\t\"a\\\"b\\\\c\\u0001\": 1\n}\n");
    ASSERT_EQ(L.deserialize(text, &named), 0);
    vm_PushCString(L, "a\"b\\c\x01");
    vm_GetTable(L, -2);
    EXPECT_EQ(vm_ToNumber(L, -1), 1);
}

TEST(JsonWrite, EveryControlByteReadsBackInEachEncoding)
{
    Lib L;
    // DEL above all: the reader refuses it raw, so the writer must not leave it raw.
    std::string all;
    // Starts at 1 because a zero byte would make the string binary and send it through Base64
    // instead of the escapes. Bytes up to 127 are single characters in both encodings.
    for (int b = 1; b < 128; b++)
        all += static_cast<char>(b);
    // 0 is Latin-1 and 1 is UTF-8.
    for (int enc = 0; enc < 2; enc++) {
        V opts = T({{S("srcencoding"), N(enc)}, {S("dstencoding"), N(enc)}});
        const std::string text = L.serialize(T({{N(0), S(all)}, {N(1), S("\x7f")}}), &opts);
        // DEL is in the input twice, at the end of the long string and alone, and has to be
        // escaped in both places.
        EXPECT_EQ(text.find('\x7f'), std::string::npos) << enc;
        ASSERT_EQ(L.deserialize(text, &opts), 0) << text;
        push(L, T({{N(0), S(all)}, {N(1), S("\x7f")}}));
        EXPECT_EQ(canon(L, -2), canon(L, -1)) << enc;
        vm_SetTop(L, 0);
    }
}

TEST(JsonRead, MembersKeysAndModes)
{
    Lib L;
    struct Case {
        const char *what;
        std::string text;
        int mode;
        bool nolowercase;
        V expected;
    } cases[] = {
        {"array", "[1, \"a\", true, false, null]", 0, false,
         T({{N(0), N(1)}, {N(1), S("a")}, {N(2), N(1)}, {N(3), N(0)}, {N(4), N(0)}})},
        {"object", "{\"0\": \"x\", \"y\": 1}", 0, false, T({{N(0), S("x")}, {S("y"), N(1)}})},
        {"digit key 007", "{\"007\": 1}", 0, false, T({{N(7), N(1)}})},
        {"lower-cased", "{\"Name\": 1}", 0, false, T({{S("name"), N(1)}})},
        {"nolowercase", "{\"Name\": 1}", 0, true, T({{S("Name"), N(1)}})},
        {"NAMED keeps digits as strings", "{\"007\": 1, \"A\": 2}", 1, false, T({{S("007"), N(1)}, {S("a"), N(2)}})},
        {"NAMED lower-cases around a zero byte", "{\"A\\u0000\u00c9B\": 1}", 1, false,
         T({{S(std::string("a\0\xc3\xa9" "b", 5)), N(1)}})},
        {"LIST", "{\"a\": 1}", 2, false, T({{N(0), T({{S("key"), S("a")}, {S("value"), N(1)}})}})},
        {"LIST keeps case and nests",
         "{\"A\": [1], \"b\": {\"c\": 2}}", 2, false,
         T({{N(0), T({{S("key"), S("A")}, {S("value"), T({{N(0), N(1)}})}})},
            {N(1), T({{S("key"), S("b")},
                      {S("value"), T({{N(0), T({{S("key"), S("c")}, {S("value"), N(2)}})}})}})}})},
        {"white space", " \t\r\n\v\f[ 1 ,\n2 ]\v\f ", 0, false, T({{N(0), N(1)}, {N(1), N(2)}})},
        {"lenient numbers", "[-01, 2., 0e, 1e+, -0.5e-1]", 0, false,
         T({{N(0), N(-1)}, {N(1), N(2)}, {N(2), N(0)}, {N(3), N(1)}, {N(4), N(-0.05)}})},
        {"surrogate pair", "[\"\\ud83d\\ude00\"]", 0, false, T({{N(0), S("\xf0\x9f\x98\x80")}})},
        {"lone surrogates", "[\"\\ud83dx\\ude00\"]", 0, false, T({{N(0), S("\xef\xbf\xbdx\xef\xbf\xbd")}})},
        // After a lone high surrogate the next escape is read as it stands, a pair included.
        {"lone surrogate, then escapes", "[\"\\ud800\\n\\ud800\\\"\\ud800\\u0041\"]", 0, false,
         T({{N(0), S("\xef\xbf\xbd\n\xef\xbf\xbd\"\xef\xbf\xbd" "A")}})},
        {"two high surrogates, then a low one", "[\"\\ud83d\\ud83d\\ude00\\ud83d\"]", 0, false,
         T({{N(0), S("\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd")}})},
        {"zero byte", "[\"a\\u0000b\"]", 0, false, T({{N(0), S(std::string("a\0b", 3))}})},
        {"escapes", "[\"\\\"\\/\\\\\\b\\f\\n\\r\\t\\u00e9\"]", 0, false, T({{N(0), S("\"/\\\b\f\n\r\t\xc3\xa9")}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // nolowercase sits in a table of its own under "options". It is given as 0 and not left
        // out when off, so the rows also show that 0 does not switch it on.
        V options = T({{S("mode"), N(c.mode)}, {S("options"), T({{S("nolowercase"), N(c.nolowercase ? 1 : 0)}})}});
        ASSERT_EQ(L.deserialize(c.text, &options), 0);
        push(L, c.expected);
        EXPECT_EQ(canon(L, -2), canon(L, -1));
        vm_SetTop(L, 0);
    }
}

TEST(JsonRead, RefusedDocuments)
{
    Lib L;
    // The rows with a space in the name are about the suffixes: " b" has no name before it, "a c"
    // and "a bb" do not end in a known suffix, and "a b" needs a string of valid Base64, which
    // neither 1 nor "!!" is.
    const char *bad[] = {
        "[1,]", "[1] x", "1", "\"a\"", "", "[", "{\"a\" 1}", "{\"a\": }", "[1 2]", "{,}", "[\"\x7f\"]",
        "[\"a\nb\"]", "[\"\\x\"]", "[tru]", "[.5]", "[+1]", "[-]", "{\"\": 1}", "{\" b\": \"\"}", "{\"a c\": 1}",
        "{\"a b\": 1}", "{\"a bb\": \"\"}", "{\"a b\": \"!!\"}", "[1]]", "{\"a\": 1]", "[\"\\u12\"]",
    };
    for (const char *text : bad) {
        EXPECT_EQ(L.deserialize(text), ERR_DESERIALIZE) << text;
        vm_SetTop(L, 0);
    }
    // White space may follow the document; any other character may not, as "[1] x" and "[1]]" show
    // above.
    EXPECT_EQ(L.deserialize("[1] \n\t"), 0);
    vm_SetTop(L, 0);
    // 255 characters make a number, 256 do not.
    EXPECT_EQ(L.deserialize("[" + std::string(255, '1') + "]"), 0);
    vm_SetTop(L, 0);
    // The limit is on the characters and not the value: 256 ones are about 1.1e255, still well
    // inside the range of a double.
    EXPECT_EQ(L.deserialize("[" + std::string(256, '1') + "]"), ERR_DESERIALIZE);
    vm_SetTop(L, 0);
    // \u above 255 needs a UTF-8 source.
    V latin = T({{S("srcencoding"), N(0)}, {S("dstencoding"), N(0)}});
    // 0x100 is the first code that does not fit a Latin-1 byte; 0xff below is the last that does.
    EXPECT_EQ(L.deserialize("[\"\\u0100\"]", &latin), ERR_DESERIALIZE);
    vm_SetTop(L, 0);
    EXPECT_EQ(L.deserialize("[\"\\u00ff\"]", &latin), 0);
    // canon shows the string's bytes in hex: one byte ff, not the two that UTF-8 would take.
    EXPECT_EQ(std::string(canon(L, -1)), "{" + sertest::numberText(0) + "=s:ff}");
}

TEST(JsonRead, BinaryAndFunctionMembersRoundTrip)
{
    Lib L;
    mvasm::Chunk c = mvasm::AssembleOrThrow("function main\n  loadconst r0, 42\n  return r0, values=1\nend\n");
    // The loaded function stays at index 1 and the table made next is at index 2; the absolute
    // indexes below rely on that.
    ASSERT_EQ(mvtest::LoadBytes(L, c.bytes, "=f"), 0);
    vm_NewTable(L);
    vm_PushCString(L, "fn");
    vm_PushValue(L, 1);
    vm_SetTable(L, -3);
    vm_PushCString(L, "bin");
    // The length is passed because the string begins with a zero byte.
    vm_PushStringLen(L, "\0\1\2", 3);
    vm_SetTable(L, -3);
    ASSERT_EQ(L.call("serializetable", [&] { vm_PushValue(L, 2); }), 0);
    const std::string text(vm_ToString(L, -1), vm_StringLength(L, -1));
    // The two members are looked for one by one, so the test does not depend on the order in which
    // the table is walked.
    EXPECT_NE(text.find("\"fn f\": \""), std::string::npos) << text;
    // The bytes 0, 1, 2 split into the six-bit groups 0, 0, 4 and 2, which are A, A, E and C.
    EXPECT_NE(text.find("\"bin b\": \"AAEC\""), std::string::npos) << text;
    ASSERT_EQ(L.deserialize(text), 0);
    vm_PushCString(L, "fn");
    vm_GetTable(L, -2);
    // Running the function that was read back shows that its code survived, not just its name.
    ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 42);
    // A " f" member whose bytes are no valid chunk is refused by the loader.
    vm_SetTop(L, 0);
    // Any code but 0 will do, as the failure comes from loading the bytes and not from the JSON
    // grammar.
    EXPECT_NE(L.deserialize("{\"x f\": \"" + b64("\x1bMVBjunk") + "\"}"), 0);
}

TEST(JsonList, WritingPairsAsMembers)
{
    Lib L;
    V list = mode(SERIALIZEMODE_LIST);
    // Members come out in list order under the names held by "key", and an empty table as a value
    // is written as [].
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("key"), S("a")}, {S("value"), N(1)}})},
                             {N(1), T({{S("key"), S("b")}, {S("value"), T()}})}}),
                          &list),
              "{\n\t\"a\": 1,\n\t\"b\": []\n}\n");
    // Values that are tables, and names kept as they are.
    const std::string nested =
        L.serialize(T({{N(0), T({{S("key"), S("Xs")}, {S("value"), T({{N(0), N(1)}, {N(1), N(2)}})}})},
                       {N(1), T({{S("key"), S("o")},
                                 {S("value"), T({{N(0), T({{S("key"), S("in")}, {S("value"), S("v")}})}})}})}}),
                    &list);
    // The value of "Xs" has plain elements and becomes an array; the value of "o" is a list of
    // pairs and becomes an object.
    EXPECT_EQ(nested, "{\n\t\"Xs\": [\n\t\t1,\n\t\t2\n\t],\n\t\"o\": {\n\t\t\"in\": \"v\"\n\t}\n}\n");
    ASSERT_EQ(L.deserialize(nested, &list), 0);
    // The table that was read lies under the function when the lambda runs, hence -2; the options
    // follow as the second argument.
    ASSERT_EQ(L.call("serializetable", [&] {
        vm_PushValue(L, -2);
        push(L, list);
    }), 0);
    EXPECT_EQ(std::string(vm_ToString(L, -1)), nested);
    vm_SetTop(L, 0);
    // A plain list stays an array; a list that mixes pairs with other elements is undefined:
    // this is what it gives.
    EXPECT_EQ(L.serialize(T({{N(0), N(5)}, {N(1), N(6)}}), &list), "[\n\t5,\n\t6\n]\n");
    // The first element decides the container. After a pair it is an object, so 5 takes its index
    // "1" as its name.
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("key"), S("a")}, {S("value"), N(1)}})}, {N(1), N(5)}}), &list),
              "{\n\t\"a\": 1,\n\t\"1\": 5\n}\n");
    // With 5 first it is an array, and the pair after it leaves only its value 1.
    EXPECT_EQ(L.serialize(T({{N(0), N(5)}, {N(1), T({{S("key"), S("a")}, {S("value"), N(1)}})}}), &list),
              "[\n\t5,\n\t1\n]\n");
}

TEST(JsonList, TablesWithOnlyOneOfKeyAndValue)
{
    Lib L;
    // Such tables are ordinary objects outside LIST mode: they write, and read back the same.
    struct Case {
        V table;
        const char *text;
    } cases[] = {
        {T({{S("key"), S("a")}}), "{\n\t\"key\": \"a\"\n}\n"},
        {T({{S("value"), N(5)}}), "{\n\t\"value\": 5\n}\n"},
        {T({{N(0), T({{S("value"), T({{N(0), N(1)}})}})}}), "[\n\t{\n\t\t\"value\": [\n\t\t\t1\n\t\t]\n\t}\n]\n"},
    };
    for (const Case &c : cases) {
        const std::string text = L.serialize(c.table);
        EXPECT_EQ(text, c.text);
        ASSERT_EQ(L.deserialize(text), 0) << text;
        // The table read in mode 0 must equal the original, so the names "key" and "value" have no
        // special meaning there.
        push(L, c.table);
        EXPECT_EQ(canon(L, -2), canon(L, -1)) << text;
        vm_SetTop(L, 0);
    }
    // In LIST mode a pair without its value gives no member; a value without its key fails.
    V list = mode(SERIALIZEMODE_LIST);
    // The pair without a value comes first here and last in the next check, so a comma left over
    // on either side would show.
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("key"), S("a")}})}, {N(1), T({{S("key"), S("b")}, {S("value"), N(2)}})}}),
                          &list),
              "{\n\t\"b\": 2\n}\n");
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("key"), S("a")}, {S("value"), N(1)}})}, {N(1), T({{S("key"), S("b")}})}}),
                          &list),
              "{\n\t\"a\": 1\n}\n");
    // The same one level down, with a pair lacking its value on both sides of the one that is
    // written.
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("key"), S("x")},
                                       {S("value"), T({{N(0), T({{S("key"), S("a")}})},
                                                       {N(1), T({{S("key"), S("b")}, {S("value"), N(1)}})},
                                                       {N(2), T({{S("key"), S("c")}})}})}})}}),
                          &list),
              "{\n\t\"x\": {\n\t\t\"b\": 1\n\t}\n}\n");
    EXPECT_EQ(L.serialize(T({{N(0), T({{S("value"), N(2)}})}}), &list), "error " + std::to_string(ERR_SERIALIZE));
}

TEST(JsonList, AValueThatIsItselfAPairIsANestedObject)
{
    Lib L;
    V list = mode(SERIALIZEMODE_LIST);
    // Builds the two-field table that LIST mode takes as one member; the value may be such a table
    // again without a list around it.
    auto pair = [](V k, V v) { return T({{S("key"), k}, {S("value"), v}}); };
    // The rows with "d" check that the writer closes all nested objects and goes on in the outer
    // list, so "d" stands beside "a" and not inside it.
    struct Case {
        const char *what;
        V table;
        const char *text;
    } cases[] = {
        {"one level", T({{N(0), pair(S("a"), pair(S("b"), N(1)))}}), "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}\n"},
        {"two levels, then a member", T({{N(0), pair(S("a"), pair(S("b"), pair(S("c"), N(1))))}, {N(1), pair(S("d"), N(2))}}),
         "{\n\t\"a\": {\n\t\t\"b\": {\n\t\t\t\"c\": 1\n\t\t}\n\t},\n\t\"d\": 2\n}\n"},
        {"inside a nested list", T({{N(0), pair(S("x"), T({{N(0), pair(S("a"), pair(S("b"), N(1)))}}))}}),
         "{\n\t\"x\": {\n\t\t\"a\": {\n\t\t\t\"b\": 1\n\t\t}\n\t}\n}\n"},
        {"the outermost table a pair", pair(S("a"), pair(S("b"), N(1))), "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}\n"},
        {"a pair, then a list as its value",
         T({{N(0), pair(S("a"), pair(S("b"), T({{N(0), pair(S("c"), N(0))}})))}, {N(1), pair(S("d"), N(2))}}),
         "{\n\t\"a\": {\n\t\t\"b\": {\n\t\t\t\"c\": 0\n\t\t}\n\t},\n\t\"d\": 2\n}\n"},
    };
    for (const Case &c : cases) {
        const std::string text = L.serialize(c.table, &list);
        EXPECT_EQ(text, c.text) << c.what;
        // What LIST mode reads from it writes the same text again.
        ASSERT_EQ(L.deserialize(text, &list), 0) << c.what;
        // Texts are compared here because the tables differ: LIST mode reads {"b": 1} as a list
        // with one pair in it, while the original value was the bare pair. Both have to give the
        // same text.
        ASSERT_EQ(L.call("serializetable", [&] {
            vm_PushValue(L, -2);
            push(L, list);
        }), 0);
        EXPECT_EQ(std::string(vm_ToString(L, -1)), c.text) << c.what;
        vm_SetTop(L, 0);
    }
}

TEST(JsonEncodings, SourceAndDestination)
{
    // The default text encoding is changed several times below; Lib's destructor puts the saved
    // one back, so other tests do not see it.
    Lib L;
    // Latin-1 script strings written as UTF-8 text, and back.
    plr_GetDefaultEncodings()->text = ENCODING_ISO8859_1;
    V toUtf8 = T({{S("srcencoding"), N(0)}, {S("dstencoding"), N(1)}});
    // The single byte e9 becomes the two bytes c3 a9.
    EXPECT_EQ(L.serialize(T({{N(0), S("\xe9")}}), &toUtf8), "[\n\t\"\xc3\xa9\"\n]\n");
    V fromUtf8 = T({{S("srcencoding"), N(1)}, {S("dstencoding"), N(0)}});
    // The key is also lower-cased, so its first letter c3 89 comes out as e9 like its last. The
    // euro sign has no place in Latin-1 and becomes "?".
    ASSERT_EQ(L.deserialize("{\"\xc3\x89t\xc3\xa9\": \"\xe2\x82\xac\"}", &fromUtf8), 0);
    push(L, T({{S("\xe9t\xe9"), S("?")}}));
    EXPECT_EQ(canon(L, -2), canon(L, -1));
    vm_SetTop(L, 0);
    // The walker tests binary strings with the default text encoding, the writer's suffix with
    // the source encoding. Default UTF-8, source Latin-1: "\xe9" is binary to the walker (an
    // object) but text to the writer, so it goes as text under its key.
    plr_GetDefaultEncodings()->text = ENCODING_UTF8;
    V latin = T({{S("srcencoding"), N(0)}, {S("dstencoding"), N(1)}});
    // The first row's e9 turns the whole container into an object, so "x" gets the name "1" as
    // well, although neither key carries a suffix.
    EXPECT_EQ(L.serialize(T({{N(0), S("\xe9")}, {N(1), S("x")}}), &latin),
              "{\n\t\"0\": \"\xc3\xa9\",\n\t\"1\": \"x\"\n}\n");
    // Default Latin-1, source UTF-8: invalid UTF-8 is text to the walker (an array) and binary
    // to the writer; an array cannot carry the suffix, so the bytes go as text and read back.
    plr_GetDefaultEncodings()->text = ENCODING_ISO8859_1;
    V utf8 = T({{S("srcencoding"), N(1)}, {S("dstencoding"), N(1)}});
    const std::string text = L.serialize(T({{N(0), S("a\xff")}}), &utf8);
    EXPECT_EQ(text, "[\n\t\"a\xff\"\n]\n");
    ASSERT_EQ(L.deserialize(text, &utf8), 0);
    push(L, T({{N(0), S("a\xff")}}));
    EXPECT_EQ(canon(L, -2), canon(L, -1));
}

TEST(JsonOptions, KeysOfTheOptionTable)
{
    Lib L;
    // Serializes an empty table, so a code other than 0 comes from the options and not from the
    // data.
    auto code = [&](const V &options) {
        int err = L.call("serializetable", [&] {
            push(L, T());
            push(L, options);
        });
        vm_SetTop(L, 0);
        return err;
    };
    EXPECT_EQ(code(T({{S("srcencoding"), N(2)}})), ERR_BADENCODING);
    EXPECT_EQ(code(T({{S("dstencoding"), N(-2)}})), ERR_BADENCODING);
    // -1 is accepted beside the two encodings, so the range ends at -2 below and at 2 above.
    for (int e : {-1, 0, 1})
        EXPECT_EQ(code(T({{S("srcencoding"), N(e)}, {S("dstencoding"), N(e)}})), 0) << e;
    // 255 characters pass the length check and fail because no such adapter is found; one more
    // fails on the length itself.
    EXPECT_EQ(code(T({{S("adapter"), S(std::string(255, 'a'))}})), ERR_FINDPLUGIN);
    EXPECT_EQ(code(T({{S("adapter"), S(std::string(256, 'a'))}})), ERR_NAMETOOLONG);
    EXPECT_EQ(code(T({{S("adapter"), S("nosuch")}})), ERR_FINDPLUGIN);
    EXPECT_EQ(code(T({{S("usertags"), T({{S("a"), N(1)}})}, {S("adapter"), S("default")}})), 0);
    // User tags need string keys; the same value under a number is refused.
    EXPECT_EQ(code(T({{S("usertags"), T({{N(1), N(1)}})}})), ERR_WRONGUSAGE);
    // The adapter as the second argument.
    EXPECT_EQ(L.call("serializetable", [&] {
        // A string in place of the option table names the adapter, and its case does not matter:
        // "InBuilt" gives the built-in form.
        push(L, T());
        vm_PushCString(L, "InBuilt");
    }), 0);
    EXPECT_EQ(std::string(vm_ToString(L, -1), vm_StringLength(L, -1)), std::string("MVT0\0", 5));
    vm_SetTop(L, 0);
    // DeserializeTable with the built-in serializer needs "MVT0", not the text form.
    V inbuilt = S("inbuilt");
    EXPECT_EQ(L.deserialize("MVT100000004TVZUMAA=", &inbuilt), ERR_READTABLE);
    vm_SetTop(L, 0);
    // SetSerializeOptions: on above 0, off when absent.
    auto named = [&](const char *key) {
        // Reads without options of its own, so what setserializeoptions stored decides whether the
        // member is "Ab" or "ab". Looking up the other spelling gives no number and so false.
        EXPECT_EQ(L.deserialize("{\"Ab\": 1}"), 0);
        vm_PushCString(L, key);
        vm_GetTable(L, -2);
        bool found = vm_Type(L, -1) == VT_NUMBER;
        vm_SetTop(L, 0);
        return found;
    };
    ASSERT_EQ(L.call("setserializeoptions", [&] { push(L, T({{S("nolowercase"), N(1)}})); }, 0), 0);
    EXPECT_TRUE(named("Ab"));
    // The empty table has to switch off what the call before switched on, or the member would
    // still be "Ab".
    ASSERT_EQ(L.call("setserializeoptions", [&] { push(L, T()); }, 0), 0);
    EXPECT_TRUE(named("ab"));
    // Base64Str both ways; three characters end inside a block.
    ASSERT_EQ(L.call("base64str", [&] {
        // The second argument picks the direction: 0 encodes and 1 decodes.
        vm_PushCString(L, "Man");
        vm_PushNumber(L, 0);
    }), 0);
    EXPECT_STREQ(vm_ToString(L, -1), "TWFu");
    ASSERT_EQ(L.call("base64str", [&] {
        vm_PushCString(L, "TWFu");
        vm_PushNumber(L, 1);
    }), 0);
    EXPECT_STREQ(vm_ToString(L, -1), "Man");
    EXPECT_EQ(L.call("base64str", [&] {
        vm_PushCString(L, "TWF");
        vm_PushNumber(L, 1);
    }), ERR_BADBASE64);
}
