// Constant references, encoded strings, user tags, calling commands, the requester, the
// registry blocks and files linked into the applet.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "core/applet/apl.h"
#include "core/applet/apl_linked.h"
#include "core/util/util.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/vm_const.h"

using aux_test::ErrorText;
using aux_test::Raised;
using aux_test::Text;

namespace {

int g_marker;

class AuxText : public VMFixture {
protected:
    void TearDown() override
    {
        err_SetServices(nullptr);
        VMFixture::TearDown();
    }
};

// ---- constants -----------------------------------------------------------------------------------

TEST_F(AuxText, ConstantReferences)
{
    const std::string longName(70, 'L');
    const std::string first64 = longName.substr(0, 64);
    const ConstantRow rows[] = {{"BRUSH", nullptr, 3},
                                {"TITLE", "hello", 0},
                                {"MY$NAME!", nullptr, 7},
                                {first64.c_str(), nullptr, 64},
                                {nullptr, nullptr, 0}};
    const ConstantRow user[] = {{"MYCONST", nullptr, 42}, {nullptr, nullptr, 0}};
    vm_RegisterConstants(L, "test", rows, 0);
    vm_RegisterConstants(L, nullptr, user, 1);

    const std::string hashLong = "#" + longName;
    struct Case {
        const char *text;
        int32_t code;
        double number;
        const char *string;
        uint32_t consumed;
    } cases[] = {
        {"#BRUSH+1", 0, 3, nullptr, 6},
        {"#brush", 0, 3, nullptr, 6},
        {"#TITLE)", 0, 0, "hello", 6},
        {"#MYCONST", 0, 42, nullptr, 8},
        {"#MY$NAME! + 1", 0, 7, nullptr, 9},
        {hashLong.c_str(), 0, 64, nullptr, 65},  // the name stops after 64 characters
        {"BRUSH", ERR_WRONGUSAGE, 0, nullptr, 0},
        {"", ERR_WRONGUSAGE, 0, nullptr, 0},
        {"#1ABC", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#$X", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#\xc9T\xc9", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#NOSUCH", ERR_FINDCST, 0, nullptr, 0},
        {"#_BRUSH", ERR_FINDCST, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        uint32_t consumed = 99;
        const char *string = "untouched";
        double number = -1;
        ASSERT_EQ(aux_ResolveConstant(L, c.text, &consumed, &string, &number), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(number, c.number) << c.text;
            if (c.string)
                EXPECT_STREQ(string, c.string) << c.text;
            else
                EXPECT_EQ(string, nullptr) << c.text;
            EXPECT_EQ(consumed, c.consumed) << c.text;
        } else {
            EXPECT_EQ(consumed, 99u) << c.text;
            EXPECT_EQ(number, -1) << c.text;
        }
    }
    // The outputs are each optional.
    EXPECT_EQ(aux_ResolveConstant(L, "#BRUSH", nullptr, nullptr, nullptr), 0);
}

// ---- strings -------------------------------------------------------------------------------------

int PushString(VMState *S, const char *bytes, size_t n)
{
    vm_PushStringLen(S, bytes, n);
    return 1;
}

TEST_F(AuxText, EncodedStringsCountCharactersAndRefuseBrokenUtf8)
{
    struct Case {
        std::string text;
        int32_t encoding;
        int code;
        uint32_t length, bytes;
    } cases[] = {
        {"h\xc3\xa9llo", ENCODING_UTF8, 0, 5, 6},
        {"h\xc3\xa9llo", ENCODING_ISO8859_1, 0, 6, 6},
        {std::string("a\0b", 3), ENCODING_UTF8, 0, 3, 3},
        {"", ENCODING_UTF8, 0, 0, 0},
        {"ab\xff", ENCODING_UTF8, ERR_INVALIDUTF8ARG, 0, 0},
        {"\xc3", ENCODING_UTF8, ERR_INVALIDUTF8ARG, 0, 0},
        {"ab\xff", ENCODING_ISO8859_1, 0, 3, 3},
    };
    for (const Case &c : cases) {
        uint32_t length = 99, bytes = 99;
        const char *s = nullptr;
        int code = Raised(
            L, [&](VMState *S) { s = aux_CheckEncodedString(S, 1, &length, c.encoding, &bytes); },
            [&](VMState *S) { return PushString(S, c.text.data(), c.text.size()); });
        EXPECT_EQ(code, c.code) << c.text;
        if (code == 0) {
            EXPECT_EQ(length, c.length) << c.text;
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(ErrorText(ERR_INVALIDUTF8ARG), "Invalid UTF-8 string in argument 1!");
    // A number is converted; nil is no string.
    uint32_t length = 0;
    ASSERT_EQ(Raised(
                  L, [&](VMState *S) { EXPECT_STREQ(aux_CheckEncodedString(S, 1, &length, ENCODING_UTF8, nullptr), "12"); },
                  [](VMState *S) {
                      vm_PushNumber(S, 12);
                      return 1;
                  }),
              0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(Raised(
                  L, [](VMState *S) { aux_CheckEncodedString(S, 1, nullptr, ENCODING_UTF8, nullptr); },
                  [](VMState *S) {
                      vm_PushNil(S);
                      return 1;
                  }),
              ERR_STREXPECTED);
}

TEST_F(AuxText, SubStringsCountCharactersInUtf8AndBytesOtherwise)
{
    const char *text = "\xc3\xa9" "ab\xe2\x82\xac" "c";  // é a b € c
    aux_PushSubString(L, text, 1, 2, ENCODING_UTF8);
    EXPECT_EQ(Text(L, -1), "ab");
    aux_PushSubString(L, text, 2, 2, ENCODING_UTF8);
    EXPECT_EQ(Text(L, -1), "b\xe2\x82\xac");
    aux_PushSubString(L, text, 0, 1, ENCODING_UTF8);
    EXPECT_EQ(Text(L, -1), "\xc3\xa9");
    aux_PushSubString(L, text, 1, 2, ENCODING_ISO8859_1);
    EXPECT_EQ(Text(L, -1), "\xa9" "a");
    aux_PushSubString(L, text, 4, 0, ENCODING_UTF8);
    EXPECT_EQ(Text(L, -1), "");
    vm_SetTop(L, 0);
}

TEST_F(AuxText, LowerCaseArgumentsKeepEmbeddedNulCharacters)
{
    struct Case {
        std::string in;
        int32_t encoding;
        int code;
        std::string out;
    } cases[] = {
        {"ABC\xc9", ENCODING_ISO8859_1, 0, "abc\xe9"},
        {std::string("\xc3\x80" "B\0C", 5), ENCODING_UTF8, 0, std::string("\xc3\xa0" "b\0c", 5)},
        {"\xc8\xba", ENCODING_UTF8, 0, "\xe2\xb1\xa5"},  // U+023A grows to three bytes
        {"\xce\xa9MEGA", ENCODING_UTF8, 0, "\xcf\x89mega"},
        {"AB\xff", ENCODING_UTF8, ERR_INVALIDUTF8ARG, ""},
    };
    for (const Case &c : cases) {
        std::string got;
        int code = Raised(
            L,
            [&](VMState *S) {
                aux_PushLowerCaseArg(S, 1, c.encoding);
                got = Text(S, -1);
            },
            [&](VMState *S) { return PushString(S, c.in.data(), c.in.size()); });
        EXPECT_EQ(code, c.code) << c.in;
        if (code == 0) {
            EXPECT_EQ(got, c.out) << c.in;
        }
    }
}

// ---- user tags -----------------------------------------------------------------------------------

std::vector<std::string> Names(const UserTag *list)
{
    std::vector<std::string> v;
    for (; list; list = list->next)
        v.push_back(list->name);
    return v;
}

// The string keys of the table at index in the table's own order, without the skipped ones.
std::vector<std::string> WalkOrder(VMState *L, int index, std::vector<std::string> skip)
{
    std::vector<std::string> v;
    vm_PushNil(L);
    while (vm_Next(L, index)) {
        vm_Pop(L, 1);
        std::string k = Text(L, -1);
        bool skipped = false;
        for (const std::string &s : skip)
            skipped |= chr_StrCaseCmp(s.c_str(), k.c_str()) == 0;
        if (!skipped)
            v.push_back(k);
    }
    return v;
}

void SetString(VMState *S, const char *k, const char *v, size_t n)
{
    vm_PushCString(S, k);
    vm_PushStringLen(S, v, n);
    vm_SetTable(S, -3);
}

void SetNumber(VMState *S, const char *k, double v)
{
    vm_PushCString(S, k);
    vm_PushNumber(S, v);
    vm_SetTable(S, -3);
}

TEST_F(AuxText, UserTagsWithKnownKeysAreTheTablesOtherPairs)
{
    vm_NewTable(L);
    SetNumber(L, "width", 320);
    SetString(L, "Quality", "hi\0gh", 5);
    SetNumber(L, "level", 3);
    SetNumber(L, "HEIGHT", 200);
    const char *known[] = {"width", "height", nullptr};
    UserTag *tags = nullptr;
    ASSERT_EQ(Raised(L, [&](VMState *S) {
                  int top = vm_GetTop(S);
                  EXPECT_EQ(aux_GetUserTags(S, 1, nullptr, known, &tags), 0);
                  EXPECT_EQ(vm_GetTop(S), top);
              }, [](VMState *S) { vm_PushValue(S, 1); return 1; }),
              0);
    EXPECT_EQ(Names(tags), WalkOrder(L, 1, {"width", "height"}));
    ASSERT_EQ(Names(tags).size(), 2u);
    for (const UserTag *t = tags; t; t = t->next) {
        if (strcmp(t->name, "Quality") == 0) {
            ASSERT_NE(t->string, nullptr);
            EXPECT_EQ(t->size, 5u);
            EXPECT_EQ(memcmp(t->string, "hi\0gh", 6), 0);  // with its terminator
            EXPECT_EQ(t->number, 0.0);
        } else {
            EXPECT_STREQ(t->name, "level");
            EXPECT_EQ(t->string, nullptr);
            EXPECT_EQ(t->number, 3.0);
            EXPECT_EQ(t->size, 8u);
        }
    }
    // The player's node-list free releases the list.
    util_FreeNodeList(tags, 0);
    vm_SetTop(L, 0);
}

TEST_F(AuxText, UserTagsOfTheUsertagsFieldAndTheirErrors)
{
    UserTag sentinel{};
    auto codeOf = [&](std::function<void(VMState *)> fill, const char *field, const char **known, UserTag **out) {
        int top = vm_GetTop(L);
        int32_t code = -1;
        Raised(L, [&](VMState *S) {
            int t = vm_GetTop(S);
            code = aux_GetUserTags(S, 1, field, known, out);
            EXPECT_EQ(vm_GetTop(S), t);
        }, [&](VMState *S) {
            vm_NewTable(S);
            fill(S);
            return 1;
        });
        vm_SetTop(L, top);
        return code;
    };
    UserTag *out = &sentinel;
    // No field: out stays as it was.
    EXPECT_EQ(codeOf([](VMState *) {}, nullptr, nullptr, &out), 0);
    EXPECT_EQ(out, &sentinel);
    // A field that is no table.
    EXPECT_EQ(codeOf([](VMState *S) { SetNumber(S, "usertags", 5); }, nullptr, nullptr, &out), ERR_TABEXPECTED2);
    EXPECT_EQ(ErrorText(ERR_TABEXPECTED2), "Subtable expected in table \"usertags\"!");
    EXPECT_EQ(out, &sentinel);

    auto tagsField = [](const char *field) {
        return [field](VMState *S) {
            vm_PushCString(S, field);
            vm_NewTable(S);
            SetNumber(S, "Speed", 2);
            SetString(S, "mode", "fast", 4);
            vm_SetTable(S, -3);
        };
    };
    EXPECT_EQ(codeOf(tagsField("usertags"), nullptr, nullptr, &out), 0);
    ASSERT_NE(out, &sentinel);
    std::vector<std::string> names = Names(out);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Speed", "mode"}));  // keys keep their spelling
    aux_FreeUserTags(out);
    out = &sentinel;
    EXPECT_EQ(codeOf(tagsField("extra"), "extra", nullptr, &out), 0);
    EXPECT_EQ(Names(out).size(), 2u);
    aux_FreeUserTags(out);

    // Any bad pair fails the whole walk and leaves the output alone, with or without known keys.
    const char *known[] = {"width", nullptr};
    struct Bad {
        std::function<void(VMState *)> fill;
    } bad[] = {
        {[](VMState *S) {
            SetNumber(S, "a", 1);
            vm_PushNumber(S, 1), vm_PushCString(S, "x"), vm_SetTable(S, -3);
            SetNumber(S, "b", 2);
        }},
        {[](VMState *S) {
            SetNumber(S, "a", 1);
            vm_PushCString(S, "t"), vm_NewTable(S), vm_SetTable(S, -3);
        }},
        {[](VMState *S) {
            SetNumber(S, "a", 1);
            vm_PushCString(S, "f"), vm_PushBoolean(S, 1), vm_SetTable(S, -3);
        }},
    };
    for (const Bad &b : bad) {
        out = &sentinel;
        EXPECT_EQ(codeOf(b.fill, nullptr, known, &out), ERR_WRONGUSAGE);
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(codeOf(
                      [&](VMState *S) {
                          vm_PushCString(S, "usertags");
                          vm_NewTable(S);
                          b.fill(S);
                          vm_SetTable(S, -3);
                      },
                      nullptr, nullptr, &out),
                  ERR_WRONGUSAGE);
        EXPECT_EQ(out, &sentinel);
    }
}

UserTag *MakeTags(VMState *L, std::function<void(VMState *)> fill)
{
    UserTag *tags = nullptr;
    Raised(L, [&](VMState *S) { EXPECT_EQ(aux_GetUserTags(S, 1, nullptr, nullptr, &tags), 0); },
           [&](VMState *S) {
               vm_NewTable(S);
               vm_PushCString(S, "usertags");
               vm_NewTable(S);
               fill(S);
               vm_SetTable(S, -3);
               return 1;
           });
    return tags;
}

TEST_F(AuxText, UserTagsFieldLowerCasesAndCutsTheNames)
{
    const std::string longName = std::string(300, 'N');
    UserTag *tags = MakeTags(L, [&](VMState *S) {
        SetString(S, "Quality", "Hi\0x", 4);
        SetNumber(S, longName.c_str(), 5);
    });
    ASSERT_NE(tags, nullptr);
    vm_NewTable(L);
    aux_SetUserTagsField(L, tags);
    ASSERT_EQ(vm_GetTop(L), 1);
    vm_PushCString(L, "usertags");
    vm_GetTable(L, 1);
    ASSERT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_PushCString(L, "quality");
    vm_GetTable(L, -2);
    EXPECT_EQ(Text(L, -1), std::string("Hi\0x", 4));
    vm_Pop(L, 1);
    vm_PushCString(L, std::string(255, 'n').c_str());
    vm_GetTable(L, -2);
    EXPECT_EQ(vm_ToNumber(L, -1), 5.0);
    vm_SetTop(L, 0);

    // An empty list sets nothing.
    vm_NewTable(L);
    aux_SetUserTagsField(L, nullptr);
    vm_PushCString(L, "usertags");
    vm_GetTable(L, 1);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);
    aux_FreeUserTags(tags);
}

TEST_F(AuxText, UserTagListsCompareAndCopy)
{
    UserTag *a = MakeTags(L, [](VMState *S) {
        SetNumber(S, "Speed", 2);
        SetString(S, "mode", "fast", 4);
    });
    UserTag *b = MakeTags(L, [](VMState *S) {
        SetString(S, "MODE", "fast", 4);
        SetNumber(S, "speed", 2);
    });
    UserTag *c = MakeTags(L, [](VMState *S) {
        SetNumber(S, "Speed", 2);
        SetString(S, "mode", "Fast", 4);
    });
    UserTag *d = MakeTags(L, [](VMState *S) { SetNumber(S, "Speed", 2); });
    UserTag *e = MakeTags(L, [](VMState *S) {
        SetString(S, "Speed", "2", 1);
        SetString(S, "mode", "fast", 4);
    });
    EXPECT_EQ(util_CompareUserTags(a, b), 1);
    EXPECT_EQ(util_CompareUserTags(a, c), 0);
    EXPECT_EQ(util_CompareUserTags(a, d), 0);
    EXPECT_EQ(util_CompareUserTags(d, a), 0);
    EXPECT_EQ(util_CompareUserTags(a, e), 0);  // a number is no string
    EXPECT_EQ(util_CompareUserTags(nullptr, nullptr), 1);

    UserTag *copy = util_CopyUserTags(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(util_CompareUserTags(a, copy), 1);
    EXPECT_EQ(Names(copy), Names(a));
    for (const UserTag *x = a, *y = copy; x; x = x->next, y = y->next) {
        EXPECT_EQ(x->size, y->size);
        if (y->string) {
            EXPECT_NE(x->string, y->string);
        }
    }
    EXPECT_EQ(util_CopyUserTags(nullptr), nullptr);
    for (UserTag *t : {a, b, c, d, e, copy})
        aux_FreeUserTags(t);
}

// ---- calling commands ------------------------------------------------------------------------------

// Returns its arguments as they arrived, then their count.
int Echo(VMState *L)
{
    int n = vm_GetTop(L);
    vm_PushNumber(L, n);
    return n + 1;
}

int Fails(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return ERR_FINDBRUSH;
}

TEST_F(AuxText, CallCommandPushesTheArgumentsByTheirTypes)
{
    const std::string longName = "Echo" + std::string(70, 'X');
    const std::string cut = longName.substr(0, 63);
    const CommandRow rows[] = {{"Echo", Echo}, {cut.c_str(), Echo}, {"Fails", Fails},
                               {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    ASSERT_EQ(aux_RegisterCommands(L, nullptr, rows, 0), 1);
    vm_Pop(L, 1);

    EXPECT_EQ(aux_CallCommand(nullptr, "Echo", 0, 0), 0);

    ObjectId byHandle{3, &g_marker}, byNumber{12, nullptr};
    ASSERT_EQ(Raised(L, [&](VMState *S) {
                  int top = vm_GetTop(S);
                  ASSERT_EQ(aux_CallCommand(S, "ECHO", 9, 8, CALLARG_INT, int32_t(-5), CALLARG_UINT, uint32_t(4294967295u),
                                            CALLARG_STRING, "text", CALLARG_NIL, CALLARG_POINTER, (void *)&g_marker,
                                            CALLARG_OBJECTID, &byHandle, CALLARG_OBJECTID, &byNumber,
                                            CALLARG_STRING, (const char *)nullptr),
                            0);
                  ASSERT_EQ(vm_GetTop(S), top + 9);
                  int b = top + 1;
                  EXPECT_EQ(vm_ToNumber(S, b), -5.0);
                  EXPECT_EQ(vm_ToNumber(S, b + 1), 4294967295.0);
                  EXPECT_EQ(Text(S, b + 2), "text");
                  EXPECT_EQ(vm_Type(S, b + 3), VT_NIL);
                  EXPECT_EQ(vm_ToUserdata(S, b + 4), &g_marker);
                  EXPECT_EQ(vm_Type(S, b + 5), VT_LIGHTUSERDATA);
                  EXPECT_EQ(vm_ToUserdata(S, b + 5), &g_marker);
                  EXPECT_EQ(vm_ToNumber(S, b + 6), 12.0);
                  EXPECT_EQ(vm_Type(S, b + 7), VT_NIL);
                  EXPECT_EQ(vm_ToNumber(S, b + 8), 8.0);
                  vm_SetTop(S, top);

                  // The name is cut to 63 characters before it is looked up.
                  ASSERT_EQ(aux_CallCommand(S, longName.c_str(), 1, 0), 0);
                  EXPECT_EQ(vm_ToNumber(S, -1), 0.0);
                  vm_SetTop(S, top);

                  // A command's code comes back as the result.
                  EXPECT_EQ(aux_CallCommand(S, "Fails", 0, 0), ERR_FINDBRUSH);
                  EXPECT_EQ(vm_GetTop(S), top);
              }),
              0);
}

struct Request {
    std::string title, text, buttons;
    int32_t kind = -1;
};
Request *g_request = nullptr;

int32_t FakeRequester(VMState *, DisplayRecord *display, const char *title, const char *text, const char *buttons,
                      int32_t iconKind, uint32_t, int32_t *choice)
{
    EXPECT_EQ(display, nullptr);
    g_request->title = title;
    g_request->text = text;
    g_request->buttons = buttons ? buttons : "<null>";
    g_request->kind = iconKind;
    *choice = 2;
    return 0;
}

TEST_F(AuxText, RequestersGoThroughTheRequesterLibrary)
{
    Request r;
    g_request = &r;
    ErrorServices s{};
    s.systemRequest = FakeRequester;
    err_SetServices(&s);
    int32_t choice = 0;
    EXPECT_EQ(aux_ShowRequester(L, "Title", "Body %s", "Yes|No", 3, &choice), 0);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(r.title, "Title");
    EXPECT_EQ(r.text, "Body %s");
    EXPECT_EQ(r.buttons, "Yes|No");
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(aux_ShowRequester(L, "T", "x", nullptr, 0, nullptr), 0);
    g_request = nullptr;
}

// ---- registry blocks and linked files --------------------------------------------------------------

class AuxLinked : public AuxText {
protected:
    AppletSettings *settings = nullptr;
    PlayerContext *ctx = nullptr;
    std::vector<LinkedFile *> files;

    void SetUp() override
    {
        AuxText::SetUp();
        settings = static_cast<AppletSettings *>(calloc(1, sizeof(AppletSettings)));
        ctx = static_cast<PlayerContext *>(calloc(1, sizeof(PlayerContext)));
        strcpy(ctx->appletPath, "/apps/demo.mva");
        vm_SetRegistryPointer(L, "applet", settings);
        vm_SetRegistryPointer(L, "clargs", ctx);
        Add("Data/Pic.png", 100, 50);
        Add("::font:Sans", 200, 60);
        Add("::FONT:Serif.ttf", 300, 70);
        Add("Serif.ttf", 400, 80);
        Add("sub\\other.wav", 500, 90, "/other/packed.mva");
        aux_SetLinkedFileResolver(apl_ResolveLinkedFile);
    }
    void TearDown() override
    {
        aux_SetLinkedFileResolver(nullptr);
        plr_Globals.isJoined = 0;
        plr_Globals.joinedOffset = 0;
        for (LinkedFile *f : files)
            free(f);
        free(settings);
        free(ctx);
        AuxText::TearDown();
    }
    void Add(const std::string &name, uint32_t offset, int32_t size, const char *container = "")
    {
        auto *f = static_cast<LinkedFile *>(calloc(1, sizeof(LinkedFile)));
        snprintf(f->name, sizeof f->name, "%s", name.c_str());
        snprintf(f->container, sizeof f->container, "%s", container);
        f->offset = offset;
        f->size = size;
        LinkedFile **tail = &settings->linkedFiles;
        while (*tail)
            tail = &(*tail)->next;
        *tail = f;
        files.push_back(f);
    }
};

TEST_F(AuxLinked, RegistryBlocks)
{
    EXPECT_EQ(aux_GetAppletSettings(L), settings);
    EXPECT_EQ(aux_GetPlayerContext(L), ctx);
    // Without a state: the one of the running protected call.
    ASSERT_EQ(Raised(L, [&](VMState *) {
                  EXPECT_EQ(aux_GetAppletSettings(nullptr), settings);
                  EXPECT_EQ(aux_GetPlayerContext(nullptr), ctx);
              }),
              0);
    vm_SetRegistryPointer(L, "applet", nullptr);
    EXPECT_EQ(aux_GetAppletSettings(L), nullptr);
}

TEST_F(AuxLinked, NamesResolveToPiecesOfTheApplet)
{
    struct Case {
        const char *name;
        uint32_t fontMode;
        const char *result;  // nullptr: the name itself comes back
        uint32_t isFont;
    } cases[] = {
        {"Data/Pic.png", 0, ":::chunk100:50*Data/Pic.png?/apps/demo.mva", 0},
        {"data\\pic.PNG", 0, ":::chunk100:50*Data/Pic.png?/apps/demo.mva", 0},
        {"sub/other.wav", 0, ":::chunk500:90*sub\\other.wav?/other/packed.mva", 0},
        {"Sans.font", 1, ":::chunk200:60*Sans?/apps/demo.mva", 1},
        {"sans", 1, ":::chunk200:60*Sans?/apps/demo.mva", 1},
        {"Sans", 0, nullptr, 0},            // font records are no files
        {"::font:Sans", 0, nullptr, 0},
        {"Data/Pic.png", 1, nullptr, 0},    // nor files fonts
        {"Serif.ttf", 1, ":::chunk400:80*Serif.ttf?/apps/demo.mva", 0},  // a TrueType name is a file
        {"Serif.TTF", 0, ":::chunk400:80*Serif.ttf?/apps/demo.mva", 0},
        {"Missing.png", 0, nullptr, 0},
        {".font", 1, nullptr, 0},
    };
    for (const Case &c : cases) {
        uint32_t isFont = 7;
        const char *r = aux_ResolveLinkedFile(L, c.name, c.fontMode, &isFont);
        if (c.result) {
            EXPECT_STREQ(r, c.result) << c.name;
            EXPECT_EQ(isFont, c.isFont) << c.name;
        } else {
            EXPECT_EQ(r, c.name) << c.name;
            EXPECT_EQ(isFont, 0u) << c.name;
        }
    }
}

TEST_F(AuxLinked, TheAnswerIsOneBufferThatTheNextCallOverwrites)
{
    const char *first = aux_ResolveLinkedFile(L, "Data/Pic.png", 0, nullptr);
    std::string copy = first;
    const char *second = aux_ResolveLinkedFile(L, "Serif.ttf", 0, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, ":::chunk400:80*Serif.ttf?/apps/demo.mva");
    EXPECT_EQ(copy, ":::chunk100:50*Data/Pic.png?/apps/demo.mva");
}

TEST_F(AuxLinked, JoinedAppletsCountFromTheirOffsetAndLongNamesStayAsTheyAre)
{
    plr_Globals.isJoined = 1;
    plr_Globals.joinedOffset = 5000;
    EXPECT_STREQ(aux_ResolveLinkedFile(L, "Data/Pic.png", 0, nullptr), ":::chunk5100:50*Data/Pic.png?/apps/demo.mva");
    plr_Globals.isJoined = 0;

    // A name whose chunk name would not fit is handed back unchanged.
    std::string longName(1000, 'a');
    Add(longName, 1, 1, std::string(20, 'c').c_str());
    EXPECT_EQ(aux_ResolveLinkedFile(L, longName.c_str(), 0, nullptr), longName.c_str());
}

TEST_F(AuxLinked, FileNameArgumentsAndStringFieldsResolve)
{
    ASSERT_EQ(Raised(
                  L,
                  [](VMState *S) {
                      uint32_t isFont = 5;
                      EXPECT_STREQ(aux_CheckFileName(S, 1, 0, &isFont), ":::chunk100:50*Data/Pic.png?/apps/demo.mva");
                      EXPECT_EQ(isFont, 0u);
                      char *p = nullptr;
                      uint32_t len = 0;
                      EXPECT_EQ(aux_GetStringFieldAlloc(S, 2, "font", &p, &len, AUX_RESOLVE_FONT, nullptr), 1);
                      EXPECT_STREQ(p, ":::chunk200:60*Sans?/apps/demo.mva");
                      EXPECT_EQ(len, strlen(p));
                      free(p);
                      EXPECT_EQ(aux_GetStringFieldAlloc(S, 2, "font", &p, &len, 0, nullptr), 1);
                      EXPECT_STREQ(p, "Sans.font");
                      free(p);
                  },
                  [](VMState *S) {
                      vm_PushCString(S, "data/pic.png");
                      vm_NewTable(S);
                      vm_PushCString(S, "font");
                      vm_PushCString(S, "Sans.font");
                      vm_SetTable(S, -3);
                      return 2;
                  }),
              0);
    // Without a resolver every name stays.
    aux_SetLinkedFileResolver(nullptr);
    const char *name = "Data/Pic.png";
    EXPECT_EQ(aux_ResolveLinkedFile(L, name, 0, nullptr), name);
}

} // namespace
