// The requester library's adapter route: a requester adapter that the test fills itself (the
// plug-in record with its entry points) installed in the adapter-install window, and the
// commands run as assembled scripts. The adapter notes every call with its flags and tags and
// answers what the case asks; every string it hands out must come back through FreeRequest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/player/plr_context.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/requester/req.h"
#include "display/requester/req_platform.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "support/vm_script.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// What the adapter saw of one call.
struct Seen {
    // Name of the entry point that was called, such as "system" or "file", so that a case can tell
    // a wrong route from a wrong argument.
    std::string entry;
    uintptr_t display = 0;
    std::string title, body, choices;
    uint32_t flags = 0;
    // Raw tag values by tag id. A value may be a pointer into the host's memory, so a case checks
    // pointers for presence only and takes the words from texts.
    std::map<uintptr_t, uintptr_t> tags;
    std::map<uintptr_t, std::string> texts;  // the tags that carry text, copied during the call
    std::vector<AdapterFileFilter> filters;  // copied from tag 5
    std::vector<std::string> filterTexts;    // "description:filter:flags"
    // The current display's requesterOpen as it stood while the adapter was running. It stays 0
    // when no display is current.
    uint32_t requesterOpen = 0;
};

// The fake plug-in. Its entry points are static because the plug-in record holds bare function
// addresses with no object beside them. What they saw and what they answer is therefore static
// too, and outlives a test unless Reset clears it.
struct Adapter {
    static inline std::vector<Seen> calls;
    // What the next call answers: a text (with embedded NULs for multiple paths), none, a
    // number, style flags, and the code it returns.
    static inline std::string answer;
    // True makes Text hand out a null pointer, the adapter's way of saying cancelled. An empty
    // answer is a different thing: it is still an allocated string that has to be given back.
    static inline bool answerNone = false;
    static inline int32_t number = 0;
    static inline uint32_t style = 0;
    static inline int32_t code = 0;
    // Kind and address of each buffer given back, in the order of the calls. The address is kept
    // for comparison only, as its memory is already gone.
    static inline std::vector<std::pair<uint32_t, void *>> freed;
    // Addresses that Text allocated, in order. TearDown matches them one to one with freed.
    static inline std::vector<void *> handedOut;

    // Forgets the notes and goes back to a plain success answer. It releases no memory, so buffers
    // still listed in handedOut must be freed before it runs or they leak.
    static void Reset()
    {
        calls.clear();
        answer.clear();
        answerNone = false;
        number = 0;
        style = 0;
        code = 0;
        freed.clear();
        handedOut.clear();
    }

    // Appends the record of one call. Each entry point runs it first, since File and List go on to
    // fill calls.back(). The tag array must be there and end with REQTAG_END. textTags names the
    // tags whose value is a C string; one that the call did not carry is skipped.
    static void Note(const char *entry, uintptr_t display, const char *title, const char *body, uint32_t flags,
                     const RequesterTag *tags, std::vector<uintptr_t> textTags = {})
    {
        Seen s;
        s.entry = entry;
        s.display = display;
        // A null title or body is written as "(null)", which keeps it apart from an empty one and
        // avoids building a std::string from a null pointer.
        s.title = title ? title : "(null)";
        s.body = body ? body : "(null)";
        s.flags = flags;
        for (const RequesterTag *t = tags; t->tag != REQTAG_END; ++t)
            s.tags[t->tag] = t->value;
        // The strings are copied while the call is still running, so later checks don't depend on
        // how long the host keeps its buffers.
        for (uintptr_t id : textTags)
            if (s.tags.count(id))
                s.texts[id] = reinterpret_cast<const char *>(s.tags[id]);
        // The mark has to be sampled here, because the host has taken it off again by the time the
        // command returns.
        if (DisplayRecord *d = disp_GetCurrentDisplay())
            s.requesterOpen = d->input.requesterOpen;
        calls.push_back(s);
    }

    // Allocates the answer with malloc, to match the free in Free, and notes the address. Called
    // once per request that returns a string, even when the code is an error.
    static char *Text()
    {
        if (answerNone)
            return nullptr;
        // The two extra bytes end the answer both as a string and as a list of paths: "x" becomes
        // x, NUL, NUL, which reads as one path followed by the empty end. memcpy is used because
        // the answer may hold NULs of its own.
        char *p = static_cast<char *>(std::malloc(answer.size() + 2));
        std::memcpy(p, answer.data(), answer.size());
        p[answer.size()] = p[answer.size() + 1] = 0;
        handedOut.push_back(p);
        return p;
    }

    // Writes the choice whatever code it returns, so a case can check that the host ignores the
    // number when the call reports an abort.
    static int32_t System(uintptr_t d, const char *title, const char *body, uint32_t flags, int32_t *choice,
                          const RequesterTag *tags)
    {
        Note("system", d, title, body, flags, tags, {REQTAG_SYSTEM_BUTTONS});
        *choice = number;
        return code;
    }
    // The mode is noted as the flags. The filter list is a chain linked through next, and it is
    // flattened to text here while the host's nodes can still be read.
    static int32_t File(uintptr_t d, const char *title, uint32_t mode, char **out, const RequesterTag *tags)
    {
        Note("file", d, title, nullptr, mode, tags, {REQTAG_FILE_PATTERN, REQTAG_FILE_PATH, REQTAG_FILE_FILE});
        // Looks in the record that Note has just pushed; a request without filters carries no such
        // tag and leaves filterTexts empty.
        auto it = calls.back().tags.find(REQTAG_FILE_FILTERS);
        if (it != calls.back().tags.end())
            for (auto *f = reinterpret_cast<const AdapterFileFilter *>(it->second); f; f = f->next)
                calls.back().filterTexts.push_back(std::string(f->description) + ":" + f->filter + ":" +
                                                   std::to_string(f->flags));
        *out = Text();
        return code;
    }
    static int32_t Path(uintptr_t d, const char *title, uint32_t save, char **out, const RequesterTag *tags)
    {
        Note("path", d, title, nullptr, save, tags, {REQTAG_PATH_PATH});
        *out = Text();
        return code;
    }
    static int32_t String(uintptr_t d, const char *title, const char *body, uint32_t flags, char **out,
                          const RequesterTag *tags)
    {
        Note("string", d, title, body, flags, tags, {REQTAG_STRING_DEFAULT});
        *out = Text();
        return code;
    }
    // The choices come as one block of NUL-ended strings, closed by an empty string.
    static int32_t List(uintptr_t d, const char *title, const char *body, const char *choices, uint32_t,
                        int32_t *choice, const RequesterTag *tags)
    {
        Note("list", d, title, body, 0, tags);
        std::string all;
        // Steps over each string and its NUL until it meets the empty one: a, NUL, b, NUL, NUL
        // gives "[a][b]". An empty choice inside the block would end the walk early.
        for (const char *c = choices; *c; c += std::strlen(c) + 1)
            all += std::string("[") + c + "]";
        calls.back().choices = all;
        *choice = number;
        return code;
    }
    // The answer text is "family|size|colour" in these tests, and the style bits travel separately
    // through styleFlags.
    static int32_t Font(uintptr_t d, const char *title, uint32_t, char **out, uint32_t *styleFlags,
                        const RequesterTag *tags)
    {
        Note("font", d, title, nullptr, 0, tags, {REQTAG_FONT_NAME});
        *out = Text();
        *styleFlags = style;
        return code;
    }
    static int32_t Color(uintptr_t d, const char *title, uint32_t, int32_t *colour, const RequesterTag *tags)
    {
        Note("color", d, title, nullptr, 0, tags);
        *colour = number;
        return code;
    }
    // Notes the kind along with the pointer, so that a case can check that the host names the
    // request the string came from.
    static void Free(uint32_t kind, void *p)
    {
        freed.push_back({kind, p});
        std::free(p);
    }
};

// An argument of a call: a listing literal, or a table {key literal, value literal}.
struct Arg {
    // Pasted into the listing as it stands, so a string must bring its own quotes: A("\"T\"") is
    // the text T, A("2") the number 2.
    std::string literal;
    std::vector<std::pair<std::string, std::string>> fields;
    bool table = false;
};
Arg A(std::string literal)
{
    return Arg{std::move(literal), {}, false};
}
// Keys are literals as well: "\"mode\"" is a string key, while "0" is the number 0, as a list of
// choices needs. Values can't be tables, so nested tables need a listing written by hand.
Arg T(std::vector<std::pair<std::string, std::string>> fields)
{
    return Arg{"", std::move(fields), true};
}

// Each test gets a fresh VM with the requester commands and a plug-in record whose entry points
// lead to Adapter. A test installs the record, sets the answer, calls Run and then checks both the
// VM stack and Adapter::calls. Nothing is installed by SetUp, so the tests of installing start
// without an adapter.
class RequesterAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        req_ResetState();
        Adapter::Reset();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        mvtest::RegisterGlobalCommands(L, req_Commands);
        std::snprintf(settings.title, sizeof settings.title, "Applet Title");
        // The registry keeps a bare pointer to the member, which is fine because TearDown closes
        // the VM before the fixture goes away. The title in it is what replaces an empty one.
        vm_SetRegistryPointer(L, "applet", &settings);
        // The array has no initialiser, so words that are not set below would otherwise hold
        // leftovers.
        std::memset(words, 0, sizeof words);
        // Installing is refused with ERR_WRONGUSAGE without this capability, whatever entry points
        // are filled in.
        words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUESTERADAPTER;
        words[PLUGWORD_REQ_SYSTEMREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::System);
        words[PLUGWORD_REQ_FILEREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::File);
        words[PLUGWORD_REQ_PATHREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::Path);
        words[PLUGWORD_REQ_STRINGREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::String);
        words[PLUGWORD_REQ_LISTREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::List);
        words[PLUGWORD_REQ_FONTREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::Font);
        words[PLUGWORD_REQ_COLORREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::Color);
        words[PLUGWORD_REQ_FREEREQUEST] = reinterpret_cast<uintptr_t>(&Adapter::Free);
    }
    void TearDown() override
    {
        // Every string the adapter handed out came back exactly once.
        EXPECT_EQ(Adapter::freed.size(), Adapter::handedOut.size());
        // The order counts too: buffers must come back in the order they were handed out. Both
        // bounds are tested so that a differing count, reported above, doesn't read past the
        // shorter list.
        for (size_t i = 0; i < Adapter::freed.size() && i < Adapter::handedOut.size(); ++i)
            EXPECT_EQ(Adapter::freed[i].second, Adapter::handedOut[i]);
        // The display and the console input belong to the test body, so the library must not hold
        // on to them when the next test starts.
        disp_SetCurrentDisplay(nullptr);
        req_SetConsoleInput(nullptr);
        req_ResetState();
        // Needed when the ASSERT in Install fails: it returns at once and leaves the window open.
        plr_SetCanInstallAdapter(0);
        vm_CloseState(L);
    }

    PluginBase *Base() { return reinterpret_cast<PluginBase *>(words); }

    // Opens the install window just for the one call. The default 0xFE sets the low byte's bits
    // except 1, the flag that makes an adapter stay, so a later Install can replace this one.
    void Install(uint32_t flags = 0xFE)
    {
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(req_SetRequesterAdapter(Base(), flags), 0);
        plr_SetCanInstallAdapter(0);
    }

    // Runs one call through callcode: the stack then holds its code and its results.
    int32_t Run(const std::string &command, const std::vector<Arg> &args)
    {
        // Builds the listing as text. Run("colorrequest", {A("\"T\"")}) loads the command into r0
        // and "T" into r1, then calls with args=1 and returns what came back.
        std::ostringstream s;
        s << "  getglobal r0, \"" << command << "\"\n";
        for (size_t i = 0; i < args.size(); ++i) {
            // r0 holds the command, so argument i goes into register i + 1, where callcode expects
            // it.
            const size_t r = i + 1;
            if (!args[i].table) {
                s << "  loadconst r" << r << ", " << args[i].literal << "\n";
                continue;
            }
            s << "  newtable r" << r << ", 0, 0\n";
            for (const auto &f : args[i].fields)
                s << "  setindex r" << r << ", " << f.first << ", " << f.second << "\n";
        }
        s << "  callcode r0, args=" << args.size() << ", results=all\n  return r0, values=top\n";
        // An empty stack puts the returned code at index 1 and the command's first result at index
        // 2, the positions the cases read.
        vm_SetTop(L, 0);
        const int status = mvtest::RunListing(L, s.str());
        EXPECT_EQ(status, 0);
        // A listing that fails to run gives -1 as well as a test failure, so its result isn't
        // taken for the command's code.
        return status ? -1 : static_cast<int32_t>(vm_ToNumber(L, 1));
    }

    std::string Str(int index) { return vm_ToString(L, index) ? vm_ToString(L, index) : "(not a string)"; }
    double Num(int index) { return vm_ToNumber(L, index); }
    // table[key] of the value at index.
    std::string Field(int index, const char *key)
    {
        vm_PushCString(L, key);
        // The key pushed just above moves relative indices by one: a table at -1 is now at -2.
        // Positive indices count from the bottom and stay as they are.
        vm_RawGet(L, index < 0 ? index - 1 : index);
        // A missing field reads as the text "nil". The string is copied before the pop, since the
        // VM may drop its own once it is off the stack.
        std::string v = vm_Type(L, -1) == VT_NIL ? "nil" : vm_ToString(L, -1);
        vm_Pop(L, 1);
        return v;
    }
    std::string Item(int index, int n)
    {
        // The number is passed directly instead of being pushed, so the index needs no shift here.
        vm_RawGetIndex(L, index, n);
        std::string v = vm_Type(L, -1) == VT_NIL ? "nil" : vm_ToString(L, -1);
        vm_Pop(L, 1);
        return v;
    }

    VMState *L = nullptr;
    AppletSettings settings{};
    // The plug-in record seen as plain words, indexed by the PLUGWORD_ constants. The host writes
    // to it too: installing stores the flags in it.
    uintptr_t words[PLUGINBASE_WORDS];
};

TEST_F(RequesterAdapter, InstallingNeedsTheCapabilityAndTheWindow)
{
    // The right window but the wrong capability: this record claims to be a display adapter only.
    uintptr_t other[PLUGINBASE_WORDS] = {};
    other[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    plr_SetCanInstallAdapter(1);
    EXPECT_EQ(req_SetRequesterAdapter(reinterpret_cast<PluginBase *>(other), 2), ERR_WRONGUSAGE);
    EXPECT_EQ(req_GetRequesterAdapter(), nullptr);
    plr_SetCanInstallAdapter(0);
    // The reverse case: a proper record, but the window is closed. The error code differs, and
    // again nothing is left installed.
    EXPECT_EQ(req_SetRequesterAdapter(Base(), 2), ERR_SETADAPTER);
    EXPECT_EQ(req_GetRequesterAdapter(), nullptr);

    plr_SetCanInstallAdapter(1);
    EXPECT_EQ(req_SetRequesterAdapter(Base(), 2), 0);
    // The host keeps the flags in the adapter's own record, not just on its side.
    EXPECT_EQ(words[PLUGWORD_REQUESTERADAPTERFLAGS], 2u);
    // A replaceable adapter gives way; one with flag 1 stays.
    uintptr_t second[PLUGINBASE_WORDS] = {};
    // This record has no entry points. That does no harm here, because no command runs and only
    // its address is compared.
    second[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUESTERADAPTER;
    EXPECT_EQ(req_SetRequesterAdapter(reinterpret_cast<PluginBase *>(second), 1 | 4), 0);
    EXPECT_EQ(req_GetRequesterAdapter(), reinterpret_cast<PluginBase *>(second));
    // The window is still open, so the refusal comes from flag 1 of the second adapter alone.
    EXPECT_EQ(req_SetRequesterAdapter(Base(), 2), ERR_SETADAPTER);
    EXPECT_EQ(req_GetRequesterAdapter(), reinterpret_cast<PluginBase *>(second));
}

TEST_F(RequesterAdapter, OnlyTheKindsItDeclaredGoToIt)
{
    Install(REQADAPTER_SYSTEM);
    // The rest asks on the console, which here has no more input.
    FILE *empty = std::tmpfile();
    req_SetConsoleInput(empty);
    ::testing::internal::CaptureStdout();
    // The colour request isn't among the declared kinds, so it goes to the console. The empty file
    // ends at once, which counts as a cancel: code 0 and colour -1.
    EXPECT_EQ(Run("colorrequest", {A("\"T\"")}), 0);
    EXPECT_EQ(Num(2), -1);
    EXPECT_EQ(Run("systemrequest", {A("\"T\""), A("\"B\""), A("\"OK\"")}), 0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    std::fclose(empty);
    // Only the colour prompt was printed, which shows that the system request did not touch the
    // console.
    EXPECT_EQ(printed, "Enter RGB color in a hexadecimal notation: ");
    ASSERT_EQ(Adapter::calls.size(), 1u);
    EXPECT_EQ(Adapter::calls[0].entry, "system");
}

TEST_F(RequesterAdapter, SystemRequestButtonKindsIconsAndTags)
{
    Install();
    // The player's own button labels must be recognised like the fixed English ones, so the
    // expected texts are taken from its message table.
    const std::string okCancel = err_GetMessage(217);
    const std::string yesNo = std::string(err_GetMessage(338)) + "|" + err_GetMessage(339);
    const std::string yesNoCancel = yesNo + "|" + err_GetMessage(307);
    // The flags join a button kind and an icon. The kinds are 1 for OK, 2 for OK and Cancel, 4 for
    // Yes and No, 8 for these with Cancel, and 16 for other labels, which also sends their text.
    // Icons 0 to 4 give 32 shifted left by the number, so 3 gives 256; -1 and 9 give no icon bit.
    // Letter case doesn't matter, but the bar at the end of "Yes|No|" turns it into kind 16.
    struct Case {
        std::string buttons;
        int icon;
        uint32_t flags;
        bool textTag;
    } cases[] = {
        {"", 0, 1 | 32, false},           {"OK", 1, 1 | 64, false},
        {"ok", 2, 1 | 128, false},         {"OK|Cancel", 3, 2 | 256, false},
        {"ok|CANCEL", 4, 2 | 512, false},  {okCancel, 0, 2 | 32, false},
        {"Yes|No", 0, 4 | 32, false},      {"yEs|nO", 0, 4 | 32, false},
        {yesNo, 0, 4 | 32, false},         {"Yes|No|Cancel", 0, 8 | 32, false},
        {"YES|no|cancel", 9, 8, false},    {yesNoCancel, 0, 8 | 32, false},
        {"Retry|Quit", 0, 16 | 32, true},  {"Yes", -1, 16, true},
        {"Yes|No|", 0, 16 | 32, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buttons);
        // Reset also clears the number to answer, so it has to be set again after this.
        Adapter::Reset();
        Adapter::number = 2;
        ASSERT_EQ(Run("systemrequest", {A("\"T\""), A("\"Body\""), A("\"" + c.buttons + "\""), A(std::to_string(c.icon))}),
                  0);
        EXPECT_EQ(Num(2), 2);
        ASSERT_EQ(Adapter::calls.size(), 1u);
        const Seen &s = Adapter::calls[0];
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.body, "Body");
        // A command run from a script has the caller value 1; CallerFlagOfOtherCallers shows the 0
        // of a direct call.
        EXPECT_EQ(s.tags.at(REQTAG_CALLER), 1u);
        EXPECT_EQ(s.tags.size(), c.textTag ? 2u : 1u);
        if (c.textTag) {
            EXPECT_EQ(s.texts.at(REQTAG_SYSTEM_BUTTONS), c.buttons);
        }
    }
}

TEST_F(RequesterAdapter, EmptyTitlesBecomeTheAppletsForFourCommandsOnly)
{
    Install();
    // The strings are cancelled, so this case has no buffers to give back; only the titles matter.
    Adapter::answerNone = true;
    Adapter::number = -1;
    struct Case {
        const char *command;
        std::vector<Arg> args;
        const char *title;
    } cases[] = {
        {"systemrequest", {A("\"\""), A("\"B\""), A("\"OK\"")}, "Applet Title"},
        {"stringrequest", {A("\"\""), A("\"B\"")}, "Applet Title"},
        {"listrequest", {A("\"\""), A("\"B\""), T({{"0", "\"a\""}})}, "Applet Title"},
        {"colorrequest", {A("\"\"")}, "Applet Title"},
        {"filerequest", {A("\"\"")}, ""},
        {"pathrequest", {A("\"\"")}, ""},
        {"fontrequest", {A("\"\"")}, ""},
        {"systemrequest", {A("\"Mine\""), A("\"B\""), A("\"OK\"")}, "Mine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Just the notes are cleared. A full Reset would also undo the cancel answers set above.
        Adapter::calls.clear();
        ASSERT_EQ(Run(c.command, c.args), 0);
        ASSERT_EQ(Adapter::calls.size(), 1u);
        EXPECT_EQ(Adapter::calls[0].title, c.title);
    }
}

TEST_F(RequesterAdapter, AnAdaptersErrorEndsTheCommandWithNothingReadOrPushed)
{
    Install();
    Adapter::code = ERR_WRONGUSAGE;
    // The file, path, string and font entries still allocate this text although they return an
    // error.
    Adapter::answer = "/never/read";
    Adapter::number = 3;
    const std::vector<std::pair<const char *, std::vector<Arg>>> calls = {
        {"systemrequest", {A("\"T\""), A("\"B\""), A("\"OK\"")}},
        {"filerequest", {A("\"T\"")}},
        {"pathrequest", {A("\"T\"")}},
        {"stringrequest", {A("\"T\""), A("\"B\"")}},
        {"listrequest", {A("\"T\""), A("\"B\""), T({{"0", "\"a\""}})}},
        {"fontrequest", {A("\"T\"")}},
        {"colorrequest", {A("\"T\"")}},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Run(c.first, c.second), ERR_WRONGUSAGE);
        // Only the code is on the stack: no result was pushed beside it.
        EXPECT_EQ(vm_GetTop(L), 1);
    }
    // What the adapter handed out with its error is not the host's to read or give back.
    EXPECT_TRUE(Adapter::freed.empty());
    // The test releases the buffers itself, then empties the list so that TearDown compares zero
    // with zero.
    for (void *p : Adapter::handedOut)
        std::free(p);
    Adapter::handedOut.clear();

    // A user abort is an answer for SystemRequest: the choice stays 0 and is pushed.
    Adapter::code = ERR_USERABORT;
    // The adapter still writes 3 as its choice here, so the 0 that is pushed shows that the host
    // doesn't use it.
    EXPECT_EQ(Run("systemrequest", {A("\"T\""), A("\"B\""), A("\"OK\"")}), 0);
    EXPECT_EQ(Num(2), 0);
}

TEST_F(RequesterAdapter, FileRequestModesPatternsFiltersAndPaths)
{
    Install();
    Adapter::answer = "/data/pics/one.png";
    // The bare patterns "*" and "#?" match anything and send no pattern tag. Mode 65537 is 65536 +
    // 1 and the adapter sees just the 1. Backslashes in a path arrive as slashes.
    struct Case {
        const char *name;
        std::vector<Arg> args;
        uint32_t mode;
        std::map<uintptr_t, std::string> tags;  // text tags beside tag 1
        std::vector<std::string> filters;
    } cases[] = {
        {"plain", {A("\"T\"")}, 0, {}, {}},
        {"pattern", {A("\"T\""), A("\"png|.jpg\"")}, 0, {{2, "png|.jpg"}}, {}},
        {"star", {A("\"T\""), A("\"*\"")}, 0, {}, {}},
        {"hash question", {A("\"T\""), A("\"#?\"")}, 0, {}, {}},
        {"empty", {A("\"T\""), A("\"\""), A("2")}, 2, {}, {}},
        {"multiple, icons hidden", {A("\"T\""), A("\"\""), A("65537")}, 1, {}, {}},
        {"path with backslashes and a file",
         {A("\"T\""), A("\"\""), A("0"), A("\"C:\\\\dir\\\\sub\""), A("\"a.txt\"")},
         0,
         {{3, "C:/dir/sub"}, {4, "a.txt"}},
         {}},
        {"table form",
         {A("\"T\""), T({{"\"mode\"", "2"}, {"\"path\"", "\"/tmp\""}, {"\"filters\"", "\"iff\""}, {"\"x\"", "5"}})},
         2,
         {{2, "iff"}, {3, "/tmp"}},
         {}},
        {"a number as the pattern", {A("\"T\""), T({{"\"filters\"", "8"}})}, 0, {{2, "8"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A chosen file is remembered and would add path and file tags to the next case, so the
        // state is cleared and the adapter installed again.
        req_ResetState();
        Install();
        Adapter::calls.clear();
        ASSERT_EQ(Run("filerequest", c.args), 0);
        ASSERT_EQ(Adapter::calls.size(), 1u);
        const Seen &s = Adapter::calls[0];
        EXPECT_EQ(s.flags, c.mode);
        // One more than the listed tags, for the caller tag that goes with the request.
        EXPECT_EQ(s.tags.size(), c.tags.size() + 1);
        for (const auto &t : c.tags) {
            ASSERT_TRUE(s.tags.count(t.first)) << t.first;
            EXPECT_EQ(s.texts.at(t.first), t.second);
        }
        // Mode 1 returns a table even for a single path: the path at 0, the empty end at 1 and
        // nothing at 2. Other modes return a plain string.
        if (c.mode == 1) {
            EXPECT_EQ(Item(2, 0), "/data/pics/one.png");
            EXPECT_EQ(Item(2, 1), "");
            EXPECT_EQ(Item(2, 2), "nil");
        } else {
            EXPECT_EQ(Str(2), "/data/pics/one.png");
        }
    }
}

TEST_F(RequesterAdapter, FileRequestFilterList)
{
    Install();
    Adapter::answer = "x";
    // The listing builds the nested tables in registers first.
    vm_SetTop(L, 0);
    // Written by hand because T can't nest tables. r4 is used twice: the first filter is already
    // stored in r3 when newtable puts a new table into r4.
    const char *listing = R"(
  getglobal r0, "filerequest"
  loadconst r1, "T"
  newtable r2, 0, 0
  newtable r3, 0, 0
  newtable r4, 0, 0
  setindex r4, "description", "Pictures"
  setindex r4, "filter", "png|jpg"
  setindex r4, "mimetype", "image/png"
  setindex r3, 0, r4
  newtable r4, 0, 0
  setindex r4, "description", "Everything"
  setindex r4, "filter", "*"
  setindex r4, "hidefilter", 1
  setindex r3, 1, r4
  setindex r2, "filters", r3
  setindex r2, "mode", 0
  callcode r0, args=2, results=all
  return r0, values=top
)";
    Adapter::calls.clear();
    ASSERT_EQ(mvtest::RunListing(L, listing), 0);
    EXPECT_EQ(Num(1), 0);
    ASSERT_EQ(Adapter::calls.size(), 1u);
    const Seen &s = Adapter::calls[0];
    // A list of filters goes through the filter tag alone; the pattern tag is for the
    // single-string form.
    EXPECT_EQ(s.tags.count(REQTAG_FILE_PATTERN), 0u);
    // The filters keep their order from index 0, and hidefilter=1 shows up as flag 1.
    EXPECT_EQ(s.filterTexts, (std::vector<std::string>{"Pictures:png|jpg:0", "Everything:*:1"}));

    // An empty list: no filters and no pattern.
    vm_SetTop(L, 0);
    Adapter::calls.clear();
    ASSERT_EQ(mvtest::RunListing(L, R"(
  getglobal r0, "filerequest"
  loadconst r1, "T"
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r2, "filters", r3
  callcode r0, args=2, results=all
  return r0, values=top
)"),
              0);
    EXPECT_EQ(Num(1), 0);
    ASSERT_EQ(Adapter::calls.size(), 1u);
    EXPECT_EQ(Adapter::calls[0].tags.count(REQTAG_FILE_PATTERN), 0u);
    EXPECT_EQ(Adapter::calls[0].tags.count(REQTAG_FILE_FILTERS), 0u);
}

TEST_F(RequesterAdapter, FileRequestAnswersAndTheRememberedFile)
{
    Install();
    // Multiple paths: the folder of the first, each file part, then the empty end.
    Adapter::answer = std::string("/d/x.txt\0/d/y.txt\0", 18);
    // The answer is 18 bytes, two paths of 8 characters with a NUL each. The explicit length is
    // needed because a plain literal would stop at the first NUL.
    ASSERT_EQ(Run("filerequest", {A("\"T\""), A("\"\""), A("1")}), 0);
    EXPECT_EQ(Item(2, 0), "/d/x.txt");
    EXPECT_EQ(Item(2, 1), "/d/y.txt");
    EXPECT_EQ(Item(2, 2), "");
    EXPECT_EQ(Item(2, 3), "nil");
    // The whole list is one buffer, so it comes back once and not once per path.
    ASSERT_EQ(Adapter::freed.size(), 1u);
    EXPECT_EQ(Adapter::freed[0].first, REQFREE_FILE);

    // The next request without path and file starts at the first file chosen.
    Adapter::calls.clear();
    Adapter::answerNone = true;
    ASSERT_EQ(Run("filerequest", {A("\"T\"")}), 0);
    EXPECT_EQ(Str(2), "");
    ASSERT_EQ(Adapter::calls.size(), 1u);
    // The remembered "/d/x.txt" is split after the last slash, and the folder part keeps that
    // slash.
    EXPECT_EQ(Adapter::calls[0].texts.at(REQTAG_FILE_PATH), "/d/");
    EXPECT_EQ(Adapter::calls[0].texts.at(REQTAG_FILE_FILE), "x.txt");
    // A cancelled multiple selection: only the empty string at 0; nothing remembered anew.
    ASSERT_EQ(Run("filerequest", {A("\"T\""), A("\"\""), A("1"), A("\"\""), A("\"\"")}), 0);
    EXPECT_EQ(Item(2, 0), "");
    EXPECT_EQ(Item(2, 1), "nil");
    // A path of its own wins over the remembered one.
    Adapter::calls.clear();
    ASSERT_EQ(Run("filerequest", {A("\"T\""), A("\"\""), A("0"), A("\"/other\"")}), 0);
    EXPECT_EQ(Adapter::calls[0].texts.at(REQTAG_FILE_PATH), "/other");
    // The remembered name x.txt is left out as well, since it belongs to the folder that was
    // replaced.
    EXPECT_EQ(Adapter::calls[0].tags.count(REQTAG_FILE_FILE), 0u);
    // A single answer without a folder.
    Adapter::answerNone = false;
    Adapter::answer = "plain.txt";
    ASSERT_EQ(Run("filerequest", {A("\"T\"")}), 0);
    EXPECT_EQ(Str(2), "plain.txt");
}

TEST_F(RequesterAdapter, PathRequest)
{
    Install();
    Adapter::answer = "/chosen/dir";
    ASSERT_EQ(Run("pathrequest", {A("\"T\""), A("2"), A("\"a\\\\b\"")}), 0);
    EXPECT_EQ(Str(2), "/chosen/dir");
    ASSERT_EQ(Adapter::calls.size(), 1u);
    // Mode 2 reaches the adapter as 1: the flag says only whether the mode is other than zero.
    EXPECT_EQ(Adapter::calls[0].flags, 1u);
    EXPECT_EQ(Adapter::calls[0].texts.at(REQTAG_PATH_PATH), "a/b");
    EXPECT_EQ(Adapter::freed.at(0).first, REQFREE_PATH);
    // Without a path the remembered folder is the start; a cancel pushes "" and keeps it.
    Adapter::answerNone = true;
    ASSERT_EQ(Run("pathrequest", {A("\"T\""), T({{"\"mode\"", "0"}})}), 0);
    EXPECT_EQ(Str(2), "");
    EXPECT_EQ(Adapter::calls[1].flags, 0u);
    EXPECT_EQ(Adapter::calls[1].texts.at(REQTAG_PATH_PATH), "/chosen/dir");
    // Asked once more after the cancel, to show that the cancel did not overwrite the remembered
    // folder.
    ASSERT_EQ(Run("pathrequest", {A("\"T\"")}), 0);
    EXPECT_EQ(Adapter::calls[2].texts.at(REQTAG_PATH_PATH), "/chosen/dir");
}

TEST_F(RequesterAdapter, StringRequestFlagsDefaultAndAnswer)
{
    Install();
    Adapter::answer = "typed";
    // Type 3 gives flag 4 and a password adds 16, so both together give 20. The default is cut to
    // the maximum in characters: three two-byte letters with a maximum of 2 leave 4 bytes. An
    // empty default still sends its tag; only a missing one does not.
    struct Case {
        const char *name;
        std::vector<Arg> args;
        uint32_t flags;
        const char *defaultTag;  // NULL: no tag 2
        int maxTag;              // 0: no tag 3
    } cases[] = {
        {"plain", {A("\"T\""), A("\"B\"")}, 0, nullptr, 0},
        {"cut to the maximum", {A("\"T\""), A("\"B\""), A("\"abcde\""), A("0"), A("3")}, 0, "abc", 3},
        {"numerical password", {A("\"T\""), A("\"B\""), A("\"-1.5e3\""), A("3"), A("0"), A("1")}, 4 | 16, "-1.5e3", 0},
        {"empty default", {A("\"T\""), A("\"B\""), A("\"\""), A("3")}, 4, "", 0},
        {"characters, not bytes",
         {A("\"T\""), A("\"B\""), A("\"\\xC3\\xA4\\xC3\\xB6\\xC3\\xBC\""), A("0"), A("2")},
         0,
         "\xC3\xA4\xC3\xB6",
         2},
        {"table form",
         {A("\"T\""), A("\"B\""), T({{"\"text\"", "\"12\""}, {"\"type\"", "3"}, {"\"maxlength\"", "8"}, {"\"password\"", "1"}})},
         4 | 16,
         "12",
         8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Adapter::calls.clear();
        ASSERT_EQ(Run("stringrequest", c.args), 0);
        EXPECT_EQ(Str(2), "typed");
        // The third result tells an answer from a cancel, which the text alone can't do, as both
        // may be empty.
        EXPECT_EQ(Num(3), 1);
        ASSERT_EQ(Adapter::calls.size(), 1u);
        const Seen &s = Adapter::calls[0];
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.tags.count(REQTAG_STRING_DEFAULT), c.defaultTag ? 1u : 0u);
        if (c.defaultTag) {
            EXPECT_EQ(s.texts.at(REQTAG_STRING_DEFAULT), c.defaultTag);
        }
        EXPECT_EQ(s.tags.count(REQTAG_STRING_MAXLENGTH), c.maxTag ? 1u : 0u);
        if (c.maxTag) {
            EXPECT_EQ(s.tags.at(REQTAG_STRING_MAXLENGTH), static_cast<uintptr_t>(c.maxTag));
        }
    }
    Adapter::answerNone = true;
    ASSERT_EQ(Run("stringrequest", {A("\"T\""), A("\"B\"")}), 0);
    EXPECT_EQ(Str(2), "");
    EXPECT_EQ(Num(3), 0);
    for (const auto &f : Adapter::freed)
        EXPECT_EQ(f.first, REQFREE_STRING);
}

TEST_F(RequesterAdapter, ListRequestChoicesAndActive)
{
    Install();
    Adapter::number = 2;
    // The list has the choices 0 to 2. Only an active index within that range is sent, so 3 and 7
    // are dropped like the negative ones, while 0 counts as a real choice.
    struct Case {
        const char *active;
        bool tag;
        uintptr_t value;
    } cases[] = {{"1", true, 1}, {"7", false, 0}, {"-1", false, 0}, {"-5", false, 0}, {"3", false, 0}, {"0", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.active);
        Adapter::calls.clear();
        ASSERT_EQ(Run("listrequest", {A("\"T\""), A("\"B\""), T({{"0", "\"a\""}, {"1", "\"\""}, {"2", "12"}}), A(c.active)}),
                  0);
        EXPECT_EQ(Num(2), 2);
        ASSERT_EQ(Adapter::calls.size(), 1u);
        // The empty choice arrives as a single space, as an empty string would end the block
        // before the 12. The number is passed as its text.
        EXPECT_EQ(Adapter::calls[0].choices, "[a][ ][12]");
        EXPECT_EQ(Adapter::calls[0].tags.count(REQTAG_LIST_ACTIVE), c.tag ? 1u : 0u);
        if (c.tag) {
            EXPECT_EQ(Adapter::calls[0].tags.at(REQTAG_LIST_ACTIVE), c.value);
        }
    }
    // Reading stops at the first gap.
    Adapter::calls.clear();
    // Key 1 is missing, so the choice at 2 is never reached. With one choice left, the active
    // index 1 is now out of range and sends no tag.
    ASSERT_EQ(Run("listrequest", {A("\"T\""), A("\"B\""), T({{"0", "\"a\""}, {"2", "\"c\""}}), T({{"\"active\"", "1"}})}), 0);
    EXPECT_EQ(Adapter::calls[0].choices, "[a]");
    EXPECT_EQ(Adapter::calls[0].tags.count(REQTAG_LIST_ACTIVE), 0u);
}

TEST_F(RequesterAdapter, FontRequestDecodesTheAnswerAndNamesEverySynonym)
{
    Install();
    // The lowest weight bit decides: 2 with 128 gives weight 40. The roman bit 0x800 wins over
    // 0x2000, so the slant is 0. The name lists the family and then each synonym of the weight and
    // slant. The fields bold and italic come from bits of their own, which is why a name with
    // Italic can go with italic 0.
    struct Case {
        const char *name;
        std::string answer;
        uint32_t style;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {"semibold italic",
         "Sans|12|255",
         64 | 0x1000 | 0x10000 | 0x4000,
         {{"name", "Sans Semibold Semi-bold Semi Demibold Demi-bold Demi Italic"},
          {"family", "Sans"},
          {"size", "12"},
          {"color", "255"},
          {"weight", "180"},
          {"slant", "100"},
          {"bold", "1"},
          {"italic", "0"},
          {"underline", "1"},
          {"strikeout", "0"}}},
        {"the first weight bit wins, roman is no slant",
         "Serif|9|0",
         2 | 128 | 0x800 | 0x2000,
         {{"name", "Serif Extralight Extra-light Ultralight Ultra-light"}, {"weight", "40"}, {"slant", "0"}}},
        {"no bits: regular", "Mono|10|16711680", 0, {{"name", "Mono"}, {"weight", "80"}, {"color", "16711680"}}},
        {"thin oblique", "A|1|2", 1 | 0x2000, {{"name", "A Thin Oblique"}, {"weight", "0"}, {"slant", "110"}}},
        {"black", "B|3|4", 0x200 | 0x20000 | 0x8000,
         {{"name", "B Heavy Black"}, {"weight", "210"}, {"italic", "1"}, {"strikeout", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Adapter::answer = c.answer;
        Adapter::style = c.style;
        ASSERT_EQ(Run("fontrequest", {A("\"T\""), A("\"Times\""), A("14")}), 0);
        // Only the fields listed in a case are compared, as text, so numbers must be given the way
        // the VM prints them.
        for (const auto &f : c.fields)
            EXPECT_EQ(Field(2, f.first.c_str()), f.second) << f.first;
    }
    const Seen &s = Adapter::calls.at(0);
    EXPECT_EQ(s.texts.at(REQTAG_FONT_NAME), "Times");
    EXPECT_EQ(s.tags.at(REQTAG_FONT_SIZE), 14u);
    for (const auto &f : Adapter::freed)
        EXPECT_EQ(f.first, REQFREE_FONT);

    // Without name and size no tags; a cancel gives the cleared record.
    Adapter::calls.clear();
    Adapter::answerNone = true;
    ASSERT_EQ(Run("fontrequest", {A("\"T\""), T({{"\"font\"", "\"\""}})}), 0);
    // An empty font name counts as none, and no size was given, so only the caller tag is left.
    EXPECT_EQ(Adapter::calls.at(0).tags.size(), 1u);
    EXPECT_EQ(Field(2, "name"), "");
    EXPECT_EQ(Field(2, "family"), "");
    EXPECT_EQ(Field(2, "weight"), "80");
    EXPECT_EQ(Field(2, "size"), "0");
}

TEST_F(RequesterAdapter, ColorRequest)
{
    Install();
    Adapter::number = 0x123456;
    ASSERT_EQ(Run("colorrequest", {A("\"T\""), A("0xFF0000")}), 0);
    EXPECT_EQ(Num(2), 0x123456);
    EXPECT_EQ(Adapter::calls.at(0).tags.at(REQTAG_COLOR_INITIAL), 0xFF0000u);
    Adapter::number = -1;
    // -1 stands for no colour in both directions: as the argument it sends no initial tag, and as
    // the answer it means cancelled.
    ASSERT_EQ(Run("colorrequest", {A("\"T\""), T({{"\"color\"", "-1"}})}), 0);
    EXPECT_EQ(Num(2), -1);
    EXPECT_EQ(Adapter::calls.at(1).tags.size(), 1u);
}

TEST_F(RequesterAdapter, TheDisplayIsMarkedDuringTheCallAndItsInputForgottenAfter)
{
    Install();
    std::unique_ptr<DisplayRecord> display(new DisplayRecord{});
    // A made-up handle; the adapter only notes it, and no window is opened for it.
    display->input.platformHandle = 0xABC;
    display->input.keyState[10] = 1;
    display->input.rawKeyState[20] = 1;
    display->input.leftButton = 1;
    display->input.midButton = 1;
    disp_SetCurrentDisplay(display.get());
    Adapter::number = 1;
    ASSERT_EQ(Run("systemrequest", {A("\"T\""), A("\"B\""), A("\"OK\"")}), 0);
    ASSERT_EQ(Adapter::calls.size(), 1u);
    EXPECT_EQ(Adapter::calls[0].requesterOpen, 1u);
    EXPECT_EQ(Adapter::calls[0].display, 0xABCu);
    // Keys and buttons held before the requester are forgotten, because their release may have
    // gone to the requester's window and would otherwise leave them stuck.
    EXPECT_EQ(display->input.requesterOpen, 0u);
    EXPECT_EQ(display->input.keyState[10], 0);
    EXPECT_EQ(display->input.rawKeyState[20], 0);
    EXPECT_EQ(display->input.leftButton, 0);
    EXPECT_EQ(display->input.midButton, 0);
    // Also after a failure.
    Adapter::code = ERR_MEM;
    // The first call cleared the key, so it is pressed again to show that the error path clears it
    // too.
    display->input.keyState[10] = 1;
    EXPECT_EQ(Run("colorrequest", {A("\"T\"")}), ERR_MEM);
    EXPECT_EQ(Adapter::calls[1].requesterOpen, 1u);
    EXPECT_EQ(display->input.requesterOpen, 0u);
    EXPECT_EQ(display->input.keyState[10], 0);
    // The display is destroyed at the end of this body, before TearDown runs, so it has to stop
    // being the current one here.
    disp_SetCurrentDisplay(nullptr);
}

// The dispatch operations as other subsystems call them: tag 1 carries their caller flag.
TEST_F(RequesterAdapter, CallerFlagOfOtherCallers)
{
    Install();
    // A value that the adapter never answers, so an untouched choice would show.
    int32_t choice = -5;
    Adapter::number = 2;
    ASSERT_EQ(req_DoSystemRequest(L, nullptr, "MarivellePlayer", "text", nullptr, 2, 0, &choice), 0);
    EXPECT_EQ(choice, 2);
    ASSERT_EQ(Adapter::calls.size(), 1u);
    EXPECT_EQ(Adapter::calls[0].tags.at(REQTAG_CALLER), 0u);
    // A null button text gives the single OK, flag 1, and icon 2 gives 32 shifted left by 2, which
    // is 128.
    EXPECT_EQ(Adapter::calls[0].flags, 1u | 128u);
    // No display is current in this test, so the adapter gets 0 as its handle.
    EXPECT_EQ(Adapter::calls[0].display, 0u);
}

}  // namespace
