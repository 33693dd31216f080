// User-tag lists: comparing lists whose names differ only in case, and the keys that the
// "usertags" table gets for long names in either encoding.
#include <string.h>

#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"

using aux_test::Text;

namespace {

class AuxUserTagRules : public VMFixture {
protected:
    void TearDown() override
    {
        chr_SetEncoding(saved_);
        VMFixture::TearDown();
    }
    Encoding saved_ = chr_GetEncoding();
};

// A list of number tags linked in the given order; the records live in the vector.
UserTag *Link(std::vector<UserTag> &tags)
{
    for (size_t i = 0; i + 1 < tags.size(); i++)
        tags[i].next = &tags[i + 1];
    return tags.empty() ? nullptr : &tags[0];
}

UserTag Number(const char *name, double value)
{
    UserTag t{};
    t.name = const_cast<char *>(name);
    t.number = value;
    t.size = 8;
    return t;
}

UserTag String(const char *name, const char *value)
{
    UserTag t{};
    t.name = const_cast<char *>(name);
    t.string = const_cast<char *>(value);
    t.size = static_cast<uint32_t>(strlen(value));
    return t;
}

// A table may hold two keys that differ only in case; each tag of one list must find a tag of
// that name with an equal value in the other, not just the first tag whose name matches.
TEST_F(AuxUserTagRules, NamesThatDifferOnlyInCaseAreMatchedByValue)
{
    struct Case {
        std::vector<UserTag> a, b;
        int32_t equal;
    };
    std::vector<Case> cases;
    cases.push_back({{Number("Level", 1), Number("level", 2)}, {Number("level", 2), Number("Level", 1)}, 1});
    cases.push_back({{Number("Level", 1), Number("level", 2)}, {Number("level", 1), Number("LEVEL", 2)}, 1});
    cases.push_back({{String("Mode", "x"), String("mode", "y")}, {String("MODE", "y"), String("mode", "x")}, 1});
    // Each tag pairs with one tag of the other list: two tags of a cannot share one of b.
    cases.push_back({{Number("Level", 1), Number("level", 2)}, {Number("level", 1), Number("Level", 1)}, 0});
    cases.push_back({{Number("Level", 1), Number("level", 2)}, {Number("level", 3), Number("Level", 1)}, 0});
    cases.push_back({{Number("Level", 1), String("level", "2")}, {Number("level", 2), Number("Level", 1)}, 0});
    for (size_t i = 0; i < cases.size(); i++) {
        Case &c = cases[i];
        const UserTag *a = Link(c.a);
        const UserTag *b = Link(c.b);
        EXPECT_EQ(util_CompareUserTags(a, b), c.equal) << "case " << i;
        EXPECT_EQ(util_CompareUserTags(b, a), c.equal) << "case " << i << " reversed";
    }
}

// The key of each tag is its name cut to 255 characters: in UTF-8 a character may take several
// bytes, and a cut through one would leave a broken key.
TEST_F(AuxUserTagRules, LongNamesAreCutByCharacters)
{
    std::string twoByte;
    for (int i = 0; i < 300; i++)
        twoByte += "\xC3\x89";  // capital E with acute
    std::string twoByteLower;
    for (int i = 0; i < 255; i++)
        twoByteLower += "\xC3\xA9";
    const std::string ascii(300, 'Q');

    struct Case {
        Encoding enc;
        std::string name, key;
    };
    const Case cases[] = {
        {ENCODING_UTF8, twoByte, twoByteLower},
        {ENCODING_UTF8, ascii, std::string(255, 'q')},
        {ENCODING_UTF8, "Short\xC3\x89", "short\xC3\xA9"},
        // Byte strings count a byte as a character.
        {ENCODING_ISO8859_1, std::string(300, '\xC9'), std::string(255, '\xE9')},
    };
    for (const Case &c : cases) {
        chr_SetEncoding(c.enc);
        std::vector<UserTag> tags{Number(c.name.c_str(), 7)};
        vm_NewTable(L);
        aux_SetUserTagsField(L, Link(tags));
        ASSERT_EQ(vm_GetTop(L), 1);
        vm_PushCString(L, "usertags");
        vm_GetTable(L, 1);
        ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
        std::vector<std::string> keys;
        vm_PushNil(L);
        while (vm_Next(L, 2)) {
            vm_Pop(L, 1);
            keys.push_back(Text(L, -1));
        }
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].size(), c.key.size()) << "encoding " << c.enc;
        EXPECT_TRUE(keys[0] == c.key) << "encoding " << c.enc;
        vm_SetTop(L, 0);
    }
}

} // namespace
