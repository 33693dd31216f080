// The event library's table, constants and commands called from assembled chunks:
// InstallEventHandler and the EVENTHANDLER attributes, intervals and timeouts as registry
// objects, the input-state commands on the current display, settings and message ports.
#include <atomic>
#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "evt_lib_fixture.h"

using namespace evtlibtest;

namespace {

// A chunk that calls the command with the code-returning call and returns the code and the
// results. Arguments are literal operands, "nil", "@name" for a global, or "fn" for a function
// that returns nothing.
std::string CallListing(const std::string &command, const std::vector<std::string> &args)
{
    // The command sits in r0 and argument i in r(i+1), because the call takes its arguments from
    // the registers right after the function. With {"41", "1", "14"} the listing loads 41, 1 and
    // 14 into r1, r2 and r3 and then calls with args=3.
    std::ostringstream s;
    s << "function main\n  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        int r = static_cast<int>(i) + 1;
        // The bare words nil and fn are matched before the literal case, so a script string has to
        // bring its own quotes: "\"a\"" reaches loadconst as "a" in quotes, and an empty script
        // string is written "\"\"".
        if (a == "nil")
            s << "  loadnil r" << r << ", r" << r << "\n";
        else if (a == "fn")
            s << "  closure r" << r << ", nothing\n";
        else if (a[0] == '@')
            s << "  getglobal r" << r << ", \"" << a.substr(1) << "\"\n";
        else
            s << "  loadconst r" << r << ", " << a << "\n";
    }
    // The call puts the returned code in r0 and the command's results behind it. Returning
    // everything up to the top makes the code stack index 1 and the first result index 2, which is
    // the layout Call, Result and Results count on.
    s << "  callcode r0, args=" << args.size() << ", results=all\n";
    s << "  return r0, values=top\n";
    // The empty function is nested in main and written even when no argument is fn, so a closure
    // line can name it whatever the argument list holds.
    s << "  function nothing\n    return\n  end\nend\n";
    return s.str();
}

// Errors reach these tests in two ways. A command can return its code, which Call hands back, or
// raise it, which ends the chunk and comes out of Run; tests that expect a raise therefore use Run
// with CallListing. Results stay on the stack until the next Run empties it, so they have to be
// read before another command is called.
class EventCommands : public EventLibrary {
protected:
    // The command's returned code; a raised one fails the test.
    int Call(const std::string &command, const std::vector<std::string> &args = {})
    {
        int raised = Run(CallListing(command, args));
        EXPECT_EQ(raised, 0) << command << ": " << aux_test::ErrorText(raised);
        // After a raise there is no code at index 1 to read. The -1 makes the caller's own
        // comparison with 0 or an ERR_ value fail as well, next to the failure already recorded
        // here.
        if (raised || vm_GetTop(L) < 1)
            return -1;
        return static_cast<int>(vm_ToNumber(L, 1));
    }
    // Result n (from 0) as text.
    std::string Result(int n) { return Render(L, 2 + n); }
    // The code at index 1 is not a result, so a command that returns nothing gives 0 here.
    int Results() { return vm_GetTop(L) - 1; }

    // Installs a table of handler fields: each value is a listing operand, "fn" for a new
    // function; with userdata the second argument.
    int Install(const std::vector<std::pair<std::string, std::string>> &fields, const char *userdata = nullptr)
    {
        // The handler table is built in r0 with r1 as scratch for the closures. Once the fields
        // are stored, r1 can be reused for the command, with the table copied to r2 and the
        // userdata, if there is one, in r3.
        std::ostringstream s;
        s << "function main\n  newtable r0, 0, 0\n";
        for (const auto &[key, value] : fields) {
            if (value == "fn")
                s << "  closure r1, nothing\n  setindex r0, \"" << key << "\", r1\n";
            else
                s << "  setindex r0, \"" << key << "\", " << value << "\n";
        }
        s << "  getglobal r1, \"installeventhandler\"\n  move r2, r0\n";
        // Leaving the argument out is not the same as passing a value: without it, a pair keeps
        // the userdata it already has, so the two forms need different argument counts.
        if (userdata)
            s << "  loadconst r3, " << userdata << "\n  callcode r1, args=2, results=1\n";
        else
            s << "  callcode r1, args=1, results=1\n";
        s << "  return r1, values=1\n  function nothing\n    return\n  end\nend\n";
        int raised = Run(s.str());
        EXPECT_EQ(raised, 0) << aux_test::ErrorText(raised);
        // A raised code is passed on here too, but the expectation above has already failed the
        // test by then. An error that a test expects from Install must therefore be a returned
        // one.
        return raised ? raised : static_cast<int>(vm_ToNumber(L, 1));
    }

    // This is a reference into the test's display, so it shows changes made by later installs;
    // copy the pair to keep an earlier state. UseDisplay sets both members of every pair to -1,
    // meaning unset, so it has to run first.
    HandlerPair &Slot(uint32_t i) { return display_.in.handlers[i]; }
};

// Indexes into the display's handler pairs, used with Slot.
constexpr uint32_t kOnKeyDown = 0, kOnKeyUp = 1, kCloseWindow = 3;

TEST_F(EventCommands, TheTableHoldsFortyNineCommandsAndRegistersThoseThatExist)
{
    // The table ends at a row with a null name. Scripts find the commands under lower-case
    // globals, so "WaitLeftMouse" is looked up as "waitleftmouse"; a row without a handler would
    // have to be nil there.
    int rows = 0, withHandler = 0;
    for (const CommandRow *r = evt_Commands; r->name; r++) {
        rows++;
        std::string lower = r->name;
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), r->handler ? VT_FUNCTION : VT_NIL) << r->name;
        vm_Pop(L, 1);
        withHandler += r->handler ? 1 : 0;
    }
    EXPECT_EQ(rows, 49);
    EXPECT_EQ(withHandler, 49);
    // The first and last rows, 0 and 48 of 49, pin the ends of the table. A command added or taken
    // out needs the counts above changed, and the last index with them.
    EXPECT_STREQ(evt_Commands[0].name, "WaitLeftMouse");
    EXPECT_STREQ(evt_Commands[48].name, "RunCallback");
    EXPECT_STREQ(plr_FindLibraryName(evt_Commands), "event");
}

TEST_F(EventCommands, ConstantsHaveTheirValues)
{
    // The order here is free, since each constant is looked up by name. The list has 32 entries,
    // the same number as the row count checked below, so a new constant needs both an entry and a
    // new count. The MOD values are single bits from 1 to 128 and can be combined.
    const std::pair<const char *, double> expected[] = {
        {"EVENTHANDLER", 40},     {"INTERVAL", 41},           {"TIMEOUT", 42},          {"ATTRFUNCTION", 58},
        {"ATTRUSERDATA", 59},     {"ATTRDURATION", 14},       {"MOVEWINDOW", 6},        {"SIZEWINDOW", 7},
        {"INACTIVEWINDOW", 8},    {"ACTIVEWINDOW", 9},        {"CLOSEWINDOW", 10},      {"ONBUTTONCLICKALL", 11},
        {"ONBUTTONRIGHTCLICKALL", 12}, {"MODRCONTROL", 32},   {"MODRCOMMAND", 128},     {"DIRMONITOR_REMOVE", 1},
        {"ONBUTTONOVERALL", 13},  {"ONKEYDOWNALL", 14},       {"ONBUTTONCLICK", 2},     {"ONBUTTONOVER", 1},
        {"ONKEYDOWN", 3},         {"ONBUTTONRIGHTCLICK", 5},  {"SIMPLEBUTTON", 0},      {"LAYERBUTTON", 1},
        {"MODLSHIFT", 1},         {"MODRSHIFT", 2},           {"MODLALT", 4},           {"MODRALT", 8},
        {"MODLCONTROL", 16},      {"MODLCOMMAND", 64},        {"DIRMONITOR_ADD", 0},    {"DIRMONITOR_CHANGE", 2},
    };
    int rows = 0;
    for (const ConstantRow *r = evt_GetConstants(); r->name; r++)
        rows++;
    EXPECT_EQ(rows, 32);
    for (const auto &[name, value] : expected) {
        // No constant in the list is -1, so a lookup that reports success without writing the
        // number still fails the comparison. The string pointer has to stay null because these
        // constants are numeric.
        double n = -1;
        const char *str = nullptr;
        ASSERT_EQ(vm_LookupConstant(L, name, &str, &n), 1) << name;
        EXPECT_EQ(str, nullptr) << name;
        EXPECT_EQ(n, value) << name;
    }
}

TEST_F(EventCommands, IntervalsAndTimeoutsAreRegisteredObjectTypes)
{
    std::map<int32_t, std::string> types;
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next)
        types[r->typeId] = r->name;
    // Indexing a std::map adds an empty name for a missing type, which then fails against the
    // expected text. The handler type is checked with count instead, so that the check does not
    // create the entry it looks for.
    EXPECT_EQ(types[OBJ_INTERVAL], "Intervals");
    EXPECT_EQ(types[OBJ_TIMEOUT], "Timeouts");
    EXPECT_EQ(types.count(OBJ_EVENTHANDLER), 0u);  // answered by name, not a list

    // One interval gets the number 4 and the other a nil id, which makes the command return a
    // handle. The chunk returns four values: the handle at index 1, the object table at 2, the
    // object count at 3 and the answer of haveobject at 4.
    RunOk(R"(
function main
  getglobal r0, "setinterval"
  loadconst r1, 4
  closure r2, nothing
  loadconst r3, 1000
  call r0, args=3, results=0
  getglobal r0, "setinterval"
  loadnil r1, r1
  closure r2, nothing
  loadconst r3, 1000
  call r0, args=3, results=1
  getglobal r1, "getobjects"
  loadconst r2, 41
  call r1, args=1, results=2
  getglobal r3, "haveobject"
  loadconst r4, 41
  loadconst r5, 4
  call r3, args=2, results=1
  return r0, values=4
  function nothing
    return
  end
end
)");
    ASSERT_EQ(vm_GetTop(L), 4);
    EXPECT_EQ(Render(L, 3), "2");  // both intervals counted
    EXPECT_EQ(Render(L, 4), "1");
    // The object table is filled from index 0. Each read pushes a value, but indexes 1 and 2 are
    // counted from the bottom and keep pointing at the handle and the table.
    vm_RawGetIndex(L, 2, 0);
    EXPECT_EQ(Render(L, -1), "4");
    vm_RawGetIndex(L, 2, 1);
    // Both sides are rendered as "ud:" with the address, so equal texts mean the same handle.
    EXPECT_EQ(Render(L, -1), Render(L, 1));  // the automatic one by its handle
}

struct AttrCase {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *value;  // the result as text, or the error text
};

class IntervalAttributes : public EventCommands, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(IntervalAttributes, AnswerGetAttribute)
{
    // The timeout is given 100000 ms so that it is still there when its attributes are read; a
    // timeout leaves the list once it has run. The interval has no userdata and the timeout has
    // "ud", which covers both answers for that attribute.
    RunOk(R"(
function main
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, nothing
  loadconst r3, 250
  call r0, args=3, results=0
  getglobal r0, "settimeout"
  loadconst r1, 2
  closure r2, nothing
  loadconst r3, 100000
  loadconst r4, "ud"
  call r0, args=4, results=0
  return
  function nothing
    return
  end
end
)");
    const AttrCase &c = GetParam();
    EXPECT_EQ(Call("getattribute", c.args), c.code);
    if (c.code == 0) {
        ASSERT_EQ(Results(), 1);
        EXPECT_EQ(Result(0), c.value);
    } else {
        // The text includes the argument of the last error, such as the 5 in "Could not find
        // interval function 5!", so it has to be read before another command fails.
        EXPECT_EQ(aux_test::ErrorText(c.code), c.value);
    }
}

// The arguments are object type, id and attribute: 41 is an interval and 42 a timeout, while 14,
// 58 and 59 ask for duration, function and userdata. Unset userdata is answered with the number 0,
// not nil. The names become part of the test names, where GoogleTest accepts only letters, digits
// and underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalAttributes,
    ::testing::Values(AttrCase{"Duration", {"41", "1", "14"}, 0, "250"},
                      AttrCase{"NoUserdata", {"41", "1", "59"}, 0, "0"},
                      AttrCase{"Function", {"41", "1", "58"}, 0, "function"},
                      AttrCase{"TimeoutUserdata", {"42", "2", "59"}, 0, "ud"},
                      AttrCase{"TimeoutDuration", {"42", "2", "14"}, 0, "100000"},
                      AttrCase{"Count", {"41", "0", "60"}, 0, "1"},
                      AttrCase{"UnknownAttribute", {"41", "1", "99"}, ERR_UNKNOWNATTR,
                               "Unknown attribute specified!"},
                      AttrCase{"MissingInterval", {"41", "5", "14"}, ERR_FINDINTERVAL,
                               "Could not find interval function 5!"},
                      AttrCase{"MissingTimeout", {"42", "9", "14"}, ERR_FINDTIMEOUT,
                               "Could not find timeout function 9!"}),
    [](const ::testing::TestParamInfo<AttrCase> &info) { return std::string(info.param.name); });

TEST_F(EventCommands, StartingTimersChecksItsArguments)
{
    // A duration of 0 or below is refused with a returned code, and the two empty lists afterwards
    // show that nothing was left behind by the refused calls.
    EXPECT_EQ(Call("setinterval", {"nil", "fn", "0"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("settimeout", {"3", "fn", "-5"}), ERR_WRONGUSAGE);
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    EXPECT_EQ(evt_FirstTimeout(), nullptr);
    EXPECT_EQ(Call("setinterval", {"nil", "fn", "1"}), 0);  // 1 ms is allowed
    // With a nil id the handle is the one way for the script to name the interval later, so it
    // comes back as a light userdata.
    ASSERT_EQ(Results(), 1);
    EXPECT_EQ(vm_Type(L, 2), VT_LIGHTUSERDATA);
    // A value that is no function raises: the argument's error, not a result.
    EXPECT_EQ(Run(CallListing("setinterval", {"1", "\"text\"", "10"})), ERR_FUNCEXPECTED);
    EXPECT_EQ(aux_test::ErrorText(ERR_FUNCEXPECTED), "Function expected in argument 2!");
    EXPECT_EQ(Run(CallListing("runcallback", {"12"})), ERR_FUNCEXPECTED);
    // A missing argument is raised like one of the wrong type, while the out-of-range durations
    // above come back as a code.
    EXPECT_EQ(Run(CallListing("setinterval", {"1", "fn"})), ERR_MISSINGPARAMTR);
}

TEST_F(EventCommands, AnIntervalWithAnExistingIdReplacesIt)
{
    EXPECT_EQ(Call("setinterval", {"1", "fn", "10000"}), 0);
    EXPECT_EQ(Results(), 0);  // a numbered interval returns nothing
    EXPECT_EQ(Call("setinterval", {"1", "fn", "20000"}), 0);
    // Attribute 60 counts the intervals. One object with the duration 20000 means that the second
    // call took the place of the first instead of adding to it.
    EXPECT_EQ(Call("getattribute", {"41", "1", "60"}), 0);
    EXPECT_EQ(Result(0), "1");
    EXPECT_EQ(Call("getattribute", {"41", "1", "14"}), 0);
    EXPECT_EQ(Result(0), "20000");
    // A count of 2 would mean that the replaced interval had left its platform timer running.
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
}

TEST_F(EventCommands, ClearingAndChangingReportMissingObjects)
{
    EXPECT_EQ(Call("clearinterval", {"3"}), ERR_FINDINTERVAL);
    EXPECT_EQ(aux_test::ErrorText(ERR_FINDINTERVAL), "Could not find interval function 3!");
    // A second failure with another id shows that the number in the text belongs to the latest
    // error: first 3, then 8.
    EXPECT_EQ(Call("changeinterval", {"8", "100"}), ERR_FINDINTERVAL);
    EXPECT_EQ(aux_test::ErrorText(ERR_FINDINTERVAL), "Could not find interval function 8!");
    EXPECT_EQ(Call("cleartimeout", {"4"}), ERR_FINDTIMEOUT);
    EXPECT_EQ(Call("setinterval", {"2", "fn", "10000"}), 0);
    EXPECT_EQ(Call("changeinterval", {"2", "1500"}), 0);
    EXPECT_EQ(Call("getattribute", {"41", "2", "14"}), 0);
    EXPECT_EQ(Result(0), "1500");
    EXPECT_EQ(Call("clearinterval", {"2"}), 0);
    // Clearing removes the object, so the same id is missing the second time, and the timer count
    // of 0 shows that its platform timer went too.
    EXPECT_EQ(Call("clearinterval", {"2"}), ERR_FINDINTERVAL);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
}

TEST_F(EventCommands, ObjectDataGoesWithTheIntervalAndTheTimeout)
{
    // The data entries are freed with their objects (the leak check at exit sees the rest).
    RunOk(R"(
function main
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, nothing
  loadconst r3, 10000
  call r0, args=3, results=0
  getglobal r0, "settimeout"
  loadconst r1, 2
  closure r2, nothing
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "setobjectdata"
  loadconst r1, 41
  loadconst r2, 1
  loadconst r3, "key"
  loadconst r4, "value"
  call r0, args=4, results=0
  getglobal r0, "setobjectdata"
  loadconst r1, 42
  loadconst r2, 2
  loadconst r3, "key"
  newtable r4, 0, 0
  call r0, args=4, results=0
  getglobal r0, "getobjectdata"
  loadconst r1, 41
  loadconst r2, 1
  loadconst r3, "key"
  call r0, args=3, results=1
  getglobal r1, "clearinterval"
  loadconst r2, 1
  call r1, args=1, results=0
  getglobal r1, "waitevent"
  call r1, args=0, results=0
  return r0, values=1
  function nothing
    return
  end
end
)");
    // The data was read into r0 before clearinterval freed the entry, and the string outlives it
    // because the script still holds it.
    EXPECT_EQ(Render(L, 1), "value");
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    // The 1 ms timeout is not cleared by the script. It has to run and remove itself by the time
    // waitevent returns, which also covers data whose value is a table.
    EXPECT_EQ(evt_FirstTimeout(), nullptr);
}

// One row of the second install: the value given for onkeydown, the code expected, and the state
// of the two slots afterwards.
struct FieldCase {
    const char *name;
    const char *value;        // the onkeydown field of the second table
    int code;
    bool functionSet;         // onkeydown afterwards
    bool sameFunction;        // ... the one installed first
    bool keyUpSet;            // the second table also sets onkeyup
};

class HandlerFields : public EventCommands, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(HandlerFields, NilKeepsNumberRemovesFunctionSetsOtherFails)
{
    const FieldCase &c = GetParam();
    UseDisplay();
    ASSERT_EQ(Install({{"onkeydown", "fn"}}, "\"first\""), 0);
    // A copy, not a reference, because the second install changes the slot that it is compared
    // with.
    HandlerPair before = Slot(kOnKeyDown);
    ASSERT_NE(before.function, -1);
    std::string firstFunction = RefValue(before.function);
    // onkeyup is there as a witness: it is set when the table is accepted and stays unset when the
    // bad onkeydown value makes the whole table fail. The error is returned here, unlike the one
    // setinterval raises for a value that is no function.
    EXPECT_EQ(Install({{"onkeyup", "fn"}, {"onkeydown", c.value}}), c.code);
    EXPECT_EQ(Slot(kOnKeyDown).function != -1, c.functionSet);
    // This compares registry references, so true means that the slot was left alone. A removed
    // handler has -1, which cannot match the first reference.
    EXPECT_EQ(Slot(kOnKeyDown).function == before.function, c.sameFunction);
    EXPECT_EQ(Slot(kOnKeyUp).function != -1, c.keyUpSet);
    if (c.code) {
        EXPECT_EQ(aux_test::ErrorText(c.code), "Function expected in argument 1!");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, HandlerFields,
    ::testing::Values(FieldCase{"Nil", "nil", 0, true, true, true},
                      FieldCase{"Number", "0", 0, false, false, true},
                      FieldCase{"Function", "fn", 0, true, false, true},
                      // A bad value changes nothing, not even the fields before it.
                      FieldCase{"String", "\"f\"", ERR_FUNCEXPECTED, true, true, false}),
    [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

TEST_F(EventCommands, UserdataIsReferencedPerPairKeptByANewFunctionAndDroppedByRemoval)
{
    UseDisplay();
    // One userdata argument serves both fields. Because each pair holds a reference of its own,
    // replacing or removing the userdata of onkeydown later leaves the "u" of onkeyup readable.
    ASSERT_EQ(Install({{"onkeydown", "fn"}, {"onkeyup", "fn"}}, "\"u\""), 0);
    HandlerPair down = Slot(kOnKeyDown), up = Slot(kOnKeyUp);
    EXPECT_NE(down.userdata, -1);
    EXPECT_NE(up.userdata, -1);
    EXPECT_NE(down.userdata, up.userdata);  // one reference each
    EXPECT_EQ(RefValue(down.userdata), "u");
    EXPECT_EQ(RefValue(up.userdata), "u");

    // A new function without a userdata argument keeps the pair's userdata.
    ASSERT_EQ(Install({{"onkeydown", "fn"}}), 0);
    EXPECT_NE(Slot(kOnKeyDown).function, down.function);
    EXPECT_EQ(RefValue(Slot(kOnKeyDown).userdata), "u");

    // With a userdata argument it is replaced.
    ASSERT_EQ(Install({{"onkeydown", "fn"}}, "\"v\""), 0);
    EXPECT_EQ(RefValue(Slot(kOnKeyDown).userdata), "v");
    EXPECT_EQ(RefValue(Slot(kOnKeyUp).userdata), "u");

    // A number removes the handler together with its userdata.
    ASSERT_EQ(Install({{"onkeydown", "0"}}), 0);
    EXPECT_EQ(Slot(kOnKeyDown).function, -1);
    EXPECT_EQ(Slot(kOnKeyDown).userdata, -1);
    EXPECT_NE(Slot(kOnKeyUp).function, -1);
}

TEST_F(EventCommands, CloseWindowHandlerDecidesWhetherTheScriptHandlesTheCloseButton)
{
    UseDisplay();
    ASSERT_EQ(Install({{"closewindow", "fn"}}), 0);
    // The flag follows the handler: installing one sets it to 1, and removing it with a number
    // must bring it back to 0, or the close button would still count as handled by the script.
    EXPECT_EQ(display_.in.closeHandled, 1u);
    ASSERT_EQ(Install({{"closewindow", "0"}}), 0);
    EXPECT_EQ(Slot(kCloseWindow).function, -1);
    EXPECT_EQ(display_.in.closeHandled, 0u);
}

TEST_F(EventCommands, GlobalHandlersInstallWithoutADisplay)
{
    // UseDisplay is not called here on purpose. onusermessage lives in the global handlers, and
    // the onkeydown field beside it must not make the install fail for want of a display.
    ASSERT_EQ(Install({{"onusermessage", "fn"}, {"onkeydown", "fn"}}), 0);
    EXPECT_NE(evt_GetGlobalHandler(GH_ONUSERMESSAGE)->function, -1);
    // An argument that is no table is raised, whereas a bad field inside a table is returned as a
    // code.
    EXPECT_EQ(Run(CallListing("installeventhandler", {"12"})), ERR_TABEXPECTED);
}

struct HandlerAttrCase {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *value;
};

class HandlerAttributes : public EventCommands, public ::testing::WithParamInterface<HandlerAttrCase> {};

TEST_P(HandlerAttributes, AnswerByNameWithoutCase)
{
    UseDisplay();
    // onkeydown belongs to the display and onmusicend to the global handlers, so the cases cover
    // the name lookup in both places.
    ASSERT_EQ(Install({{"onkeydown", "fn"}, {"onmusicend", "fn"}}, "\"u\""), 0);
    const HandlerAttrCase &c = GetParam();
    EXPECT_EQ(Call("getattribute", c.args), c.code);
    if (c.code == 0) {
        EXPECT_EQ(Result(0), c.value);
    } else {
        EXPECT_EQ(aux_test::ErrorText(c.code), c.value);
    }
}

// 58 asks for the function and 59 for the userdata; 14, which intervals and timeouts answer, is
// unknown for a handler. A known handler that is not installed gives 0 with success, while an
// unknown name is an error that quotes the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerAttributes,
    ::testing::Values(
        HandlerAttrCase{"DisplayFunction", {"40", "\"OnKeyDown\"", "58"}, 0, "function"},
        HandlerAttrCase{"DisplayUserdata", {"40", "\"onkeydown\"", "59"}, 0, "u"},
        HandlerAttrCase{"GlobalUserdata", {"40", "\"ONMUSICEND\"", "59"}, 0, "u"},
        HandlerAttrCase{"UnsetFunction", {"40", "\"onkeyup\"", "58"}, 0, "0"},
        HandlerAttrCase{"OtherAttribute", {"40", "\"onkeydown\"", "14"}, ERR_UNKNOWNATTR,
                        "Unknown attribute specified!"},
        HandlerAttrCase{"UnknownName", {"40", "\"onnothing\"", "58"}, ERR_UNKNOWNTAG,
                        "Unknown tag \"onnothing\"!"}),
    [](const ::testing::TestParamInfo<HandlerAttrCase> &info) { return std::string(info.param.name); });

TEST_F(EventCommands, InputStateCommandsReadTheCurrentDisplay)
{
    UseDisplay();
    display_.in.leftButton = 1;
    display_.in.midButton = 1;
    // Printable keys are indexed by their character code and F1 by 261. The two arrays are filled
    // differently so that an answer shows which one was read; a second argument of 1 chooses the
    // raw one.
    display_.in.keyState['a'] = 1;
    display_.in.keyState['q'] = 1;
    display_.in.rawKeyState[261] = 1;  // F1
    EXPECT_EQ(Call("isleftmouse"), 0);
    EXPECT_EQ(Result(0), "1");
    EXPECT_EQ(Call("isrightmouse"), 0);
    EXPECT_EQ(Result(0), "0");
    EXPECT_EQ(Call("ismidmouse"), 0);
    EXPECT_EQ(Result(0), "1");
    EXPECT_EQ(Call("iskeydown", {"\"A\""}), 0);
    EXPECT_EQ(Result(0), "0");  // a capital A is another key
    EXPECT_EQ(Call("iskeydown", {"\"q\""}), 0);
    EXPECT_EQ(Results(), 1);
    EXPECT_EQ(Result(0), "1");
    EXPECT_EQ(Call("iskeydown", {"\"any\""}), 0);
    // When a key is down, "any" adds its name as a second result. With 'a' (97) and 'q' (113) both
    // down, the lower index wins. When no key is down there is just the 0, as checked after the
    // reset below.
    ASSERT_EQ(Results(), 2);
    EXPECT_EQ(Result(1), "a");  // the lowest key that is down
    EXPECT_EQ(Call("iskeydown", {"\"ANY\"", "1"}), 0);
    ASSERT_EQ(Results(), 2);
    EXPECT_EQ(Result(1), "F1");
    display_.in.rawKeyState[306] = 1;  // LSHIFT in the raw array only
    EXPECT_EQ(Call("iskeydown", {"\"LSHIFT\""}), 0);  // from the qualifiers: none
    EXPECT_EQ(Result(0), "0");
    EXPECT_EQ(Call("iskeydown", {"\"LSHIFT\"", "1"}), 0);
    EXPECT_EQ(Result(0), "1");
    EXPECT_EQ(Call("iskeydown", {"\"nosuchkey\""}), ERR_WRONGUSAGE);

    // The reset covers both key arrays and the mouse buttons, not just the array that "any" reads
    // by default.
    EXPECT_EQ(Call("resetkeystates"), 0);
    EXPECT_EQ(Call("iskeydown", {"\"any\""}), 0);
    EXPECT_EQ(Results(), 1);
    EXPECT_EQ(Result(0), "0");
    EXPECT_EQ(display_.in.leftButton, 0);
    EXPECT_EQ(display_.in.midButton, 0);
    EXPECT_EQ(display_.in.rawKeyState[261], 0);
}

TEST_F(EventCommands, InputStateWithoutADisplayIsAMissingDisplay)
{
    for (const char *command : {"isleftmouse", "ismidmouse", "mousex", "resetkeystates", "waitleftmouse"}) {
        EXPECT_EQ(Call(command), ERR_FINDDISPLAY) << command;
        EXPECT_EQ(aux_test::ErrorText(ERR_FINDDISPLAY), "Could not find display 1!");
    }
    // Called on its own because it needs an argument; the commands in the loop take none.
    EXPECT_EQ(Call("waitkeydown", {"\"a\""}), ERR_FINDDISPLAY);
}

// The display layer's pump, on the main thread: the button goes up once the other thread
// has released it.
struct Pump {
    static inline std::atomic<bool> released{false};
    // The layer calls a plain function pointer, which has no room for a context, so the pump's
    // state is static and the test has to set it before use. The pump runs the handler it replaced
    // through this pointer.
    static inline int32_t (*headless)(VMState *, uint32_t, uint32_t, uint32_t *) = nullptr;
    static inline EvtDisplayInput *in = nullptr;
    // Only the waiting command's own turns (flags 2) release the button: a line-hook turn
    // before the command started would otherwise let it go before the command looked.
    static int32_t handle(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *code)
    {
        const int32_t result = headless(vm, flags, arg, code);
        // released is atomic because the other thread writes it. The button itself is changed
        // here, on the main thread, so the display's input needs no lock.
        if (released && (flags & 2))
            in->leftButton = 0;
        return result;
    }
};

TEST_F(EventCommands, WaitingForAButtonAlreadyDownWaitsForItsReleaseOnly)
{
    UseDisplay();
    Pump::released = false;
    // The old handler must be saved before it is replaced; the other way round the pump would call
    // itself without end.
    Pump::headless = layer_.handleEvents;
    Pump::in = &display_.in;
    layer_.handleEvents = Pump::handle;
    display_.in.leftButton = 1;
    // This event is in the queue before the wait starts, so the empty queue at the end shows that
    // the command discards what was pending.
    ASSERT_EQ(evt_PostInputEvent(display_.record(), IEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    // The release is announced until the command returns: a line-hook turn can drain a single
    // wake-up before the command starts waiting.
    std::atomic<bool> done{false};
    std::thread releaser([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Pump::released = true;
        while (!done) {
            os_WakeMainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(Call("waitleftmouse"), 0);
    // The thread loops until done is set, so joining it first would hang.
    done = true;
    releaser.join();
    // Had the command returned at once because the button was already down, the 20 ms before the
    // release would not have passed and this would be false.
    EXPECT_TRUE(Pump::released);
    // The queue is shared between threads, so its mutex is held while the first entry is looked
    // at.
    evt_LockInputQueue();
    EXPECT_EQ(evt_FirstQueuedEvent(), nullptr);  // the queue was emptied
    evt_UnlockInputQueue();
}

// A pump that presses F1 at its first turn and releases it at its second, on the main thread.
struct KeyPump {
    static inline int turns = 0;
    static inline int32_t (*headless)(VMState *, uint32_t, uint32_t, uint32_t *) = nullptr;
    static inline EvtDisplayInput *in = nullptr;
    static int32_t handle(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *code)
    {
        // Only the waiting command's own turns press and release: the line hook's turns
        // (flags 1, whenever a wake-up raised attention) come at any time.
        if (flags & 1)
            return headless(vm, flags, arg, code);
        // Turn 1 presses the key and turn 2 releases it; later turns change nothing, so extra
        // wake-ups do no harm.
        ++turns;
        if (turns == 1)
            in->keyState[261] = 1;
        else if (turns == 2)
            in->keyState[261] = 0;
        return headless(vm, flags, arg, code);
    }
};

TEST_F(EventCommands, WaitKeyDownForAnyKeyGivesTheKeysName)
{
    UseDisplay();
    KeyPump::turns = 0;
    KeyPump::headless = layer_.handleEvents;
    KeyPump::in = &display_.in;
    layer_.handleEvents = KeyPump::handle;
    std::atomic<bool> done{false};
    std::thread waker([&done] {
        while (!done) {
            os_WakeMainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The code is kept and checked after the join. Leaving the test early with the thread still
    // joinable would end the whole program through std::terminate.
    int code = Call("waitkeydown", {"\"any\""});
    done = true;
    waker.join();
    EXPECT_EQ(code, 0);
    ASSERT_EQ(Results(), 1);
    EXPECT_EQ(Result(0), "F1");
    // One turn would be enough to see the press; needing two shows that the command waits for the
    // release as well.
    EXPECT_GE(KeyPump::turns, 2);
}

TEST_F(EventCommands, SettingsCommandsSetTheEventSwitches)
{
    EXPECT_EQ(Call("seteventtimeout", {"-1"}), 0);
    EXPECT_EQ(evt_GetEventTimeout(), -1);
    EXPECT_EQ(Call("seteventtimeout", {"500"}), 0);
    EXPECT_EQ(evt_GetEventTimeout(), 500);
    // SetUp starts these switches at 0, 0 and 1, so each call changes a value and a command that
    // did nothing would be noticed.
    EXPECT_EQ(Call("leftmousequit", {"1"}), 0);
    EXPECT_EQ(Call("escapequit", {"1"}), 0);
    EXPECT_EQ(Call("ctrlcquit", {"0"}), 0);
    uint32_t left, esc, ctrlc;
    evt_GetQuitKeys(&left, &esc, &ctrlc);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(esc, 1u);
    EXPECT_EQ(ctrlc, 0u);
    EXPECT_EQ(Run(CallListing("escapequit", {})), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Call("breakeventhandler", {"1", "\"x\"", "nil"}), 0);
    EXPECT_EQ(Results(), 0);
    // The command accepts any of these argument lists, even an empty one, where escapequit above
    // raises for its missing argument.
    EXPECT_EQ(Call("breakeventhandler"), 0);
}

TEST_F(EventCommands, MessagePortsCheckNamesAndMessages)
{
    std::string longName(128, 'p');
    // A name of 128 characters is already too long. Wrong usage, rather than the library error of
    // the next test, shows that names and messages are checked before the message bus is needed.
    EXPECT_EQ(Call("createport", {"\"" + longName + "\""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("sendmessage", {"\"port\"", "\"two words\""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("sendmessage", {"\"port\"", "\"\""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(CallListing("sendmessage", {"\"port\""})), ERR_MISSINGPARAMTR);
}

TEST_F(EventCommands, PortsWithoutTheMessageBusNameTheLibraryThatIsMissing)
{
    // An earlier error leaves its own text argument behind; the port's error must not show it.
    for (const char *command : {"createport", "sendmessage"}) {
        // This failure plants "nosuchhandler" as the error's text argument. If the port command
        // did not set its own, the text below would show that name in place of the library's.
        EXPECT_EQ(Call("getattribute", {"40", "\"nosuchhandler\"", "58"}), ERR_UNKNOWNTAG);
        std::vector<std::string> args = {"\"port\""};
        if (std::string(command) == "sendmessage")
            args.push_back("\"hello\"");
        EXPECT_EQ(Call(command, args), ERR_OPENLIB) << command;
        EXPECT_EQ(aux_test::ErrorText(ERR_OPENLIB), "Cannot open libdbus-1.so.3 !") << command;
    }
}

}  // namespace
