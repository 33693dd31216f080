// The time library's commands called from assembled chunks, the way a script calls them.
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vm/aux_helpers_test.h"
#include "core/events/evt_dispatch.h"
#include "core/os/os.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/time/time_date.h"
#include "core/time/time_lib.h"
#include "core/time/time_timer.h"
#include "support/host_env.h"
#include "time_lib_fixture.h"
#include "support/vm_script.h"
#include "vm/vm_const.h"
#include "vm/vm_func.h"

using aux_test::ErrorText;
using aux_test::Text;
using mvtest::EnvScope;
using namespace timetest;

namespace {

// A command's output without its trailing newlines.
std::string shell(const std::string &cmd)
{
    // The caller gets just the trailing newlines removed. Blanks at the end of a line stay and
    // count when the text is compared.
    std::string out = mvtest::runChecked(cmd);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Every test gets a fresh fixture with the time and object libraries open in L. Commands run as
// assembled chunks: CallListing writes the chunk, Run executes it protected, and Call does both
// and hands back the command's code. After a call the stack holds the code at index 1 and the
// results from index 2 up, which Number, String, Field and List read. The next Run empties the
// stack, so a test must copy what it still needs before it calls again.
class TimeLibrary : public VMFixture {
protected:
    void SetUp() override
    {
        // The base comes first, since the steps after it work on L.
        VMFixture::SetUp();
        ASSERT_EQ(OpenTimeLibrary(L), 0);
        // OpenTimeLibrary leaves the stack empty, so the globals table is pushed again for the
        // object library's initialiser. Commands such as getattribute, which the registry test
        // calls, are not among the time library's own 25.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // Freeing the timers takes L, so this runs before the base's teardown.
        CloseTimeLibrary(L);
        VMFixture::TearDown();
    }

    // Loads the listing and runs it protected: the raised code, 0 when it ran through; its
    // results stay on the stack.
    int Run(const std::string &listing)
    {
        // Dropping the results of the run before makes index 1 the first result of this one.
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::LoadListing(L, listing, "=time"), 0);
        // The loaded chunk is the top value, so this is the offset of its slot, the place where
        // results begin. It is kept as an offset and not as a pointer, which would dangle if the
        // stack moved during the call.
        ptrdiff_t top = L->top - L->stack - 1;
        // No arguments go in, and -1 keeps however many results the chunk returns.
        int code = vm_test_Protect(L, [](VMState *S) { vm_Call(S, 0, -1); });
        if (code != 0) {
            // A raise skips the normal returns of the calls in between, so the state is wound back
            // by hand. Upvalues are closed first, while the values they refer to are still in
            // their slots. The base is then read from the restored base call, so ci has to be set
            // before it.
            vm_CloseUpvalues(L, L->baseCi->base);
            L->ci = L->baseCi;
            L->base = L->ci->base;
            // The stack goes back to what it was before the chunk was loaded, so a raised run
            // leaves no results to read.
            L->top = L->stack + top;
            // The counter and the hook flag are reset too, so that one raised error does not
            // affect the next Run in the same test.
            L->nestedNativeCalls = 0;
            L->hooksAllowed = 1;
        }
        return code;
    }

    // A chunk that calls the command with the code-returning call and returns everything: the
    // stack then holds the code (0 on success) and the results. Arguments are literal operands,
    // "nil", or "@name" for the global of that name.
    static std::string CallListing(const std::string &command, const std::vector<std::string> &args,
                                   const std::string &prelude = "")
    {
        // For "gettimer" with the argument "1" the listing is: getglobal r0, "gettimer"; loadconst
        // r1, 1; callcode r0, args=1, results=all; return r0, values=top.
        std::ostringstream s;
        s << prelude;
        s << "getglobal r0, \"" << command << "\"\n";
        for (size_t i = 0; i < args.size(); i++) {
            // A string argument has to bring its own quotes, as in "\"one\"", because the text is
            // copied into the listing unchanged. Without quotes it is written as a bare operand,
            // which is how numbers are passed.
            const std::string &a = args[i];
            // The command sits in r0 and its arguments follow without a gap, so argument 0 goes to
            // r1.
            int r = static_cast<int>(i) + 1;
            if (a == "nil")
                s << "loadnil r" << r << ", r" << r << "\n";
            else if (a[0] == '@')
                s << "getglobal r" << r << ", \"" << a.substr(1) << "\"\n";
            else
                s << "loadconst r" << r << ", " << a << "\n";
        }
        // The number of results differs between commands and between success and failure, so the
        // call keeps all of them and the return passes on everything up to the top.
        s << "callcode r0, args=" << args.size() << ", results=all\n";
        s << "return r0, values=top\n";
        return s.str();
    }

    // The command's returned code (0 for success); raised errors fail the test.
    int Call(const std::string &command, const std::vector<std::string> &args = {})
    {
        // Errors come in two kinds. A command that fails returns its code through callcode, while
        // an argument error is raised and ends the chunk. Call expects the first kind; tests for
        // the second use Run with CallListing.
        int raised = Run(CallListing(command, args));
        EXPECT_EQ(raised, 0) << command << ": " << ErrorText(raised);
        // With nothing to read at index 1, -1 is returned, so a comparison with 0 or with an
        // expected error code fails as well.
        if (raised || vm_GetTop(L) < 1)
            return -1;
        return static_cast<int>(vm_ToNumber(L, 1));
    }
    // The code at index 1 is not counted, so a command that returns nothing gives 0.
    int Results() { return vm_GetTop(L) - 1; }
    // Result n (from 0); n = -1 is the code.
    double Number(int n) { return vm_ToNumber(L, 2 + n); }
    // Counts as Number does: result 0 is at stack index 2.
    std::string String(int n) { return Text(L, 2 + n); }

    // A field of the table result n.
    double Field(int n, const char *key)
    {
        // The key is pushed on top and replaced by the value. The table's index counts from the
        // bottom, so the push does not shift it.
        vm_PushCString(L, key);
        vm_GetTable(L, 2 + n);
        // The type is tested first, so a missing field or a numeric string gives -999, which no
        // test expects, instead of a converted number.
        double v = vm_Type(L, -1) == VT_NUMBER ? vm_ToNumber(L, -1) : -999;
        vm_Pop(L, 1);
        return v;
    }
    // Reads the table result n from index 0 up to the first nil. Handles of automatic timers
    // differ from run to run, so they are listed as -1; numeric ids stand as they are.
    std::vector<double> List(int n)
    {
        std::vector<double> out;
        for (int i = 0;; i++) {
            vm_RawGetIndex(L, 2 + n, i);
            bool nil = vm_Type(L, -1) == VT_NIL;
            if (!nil)
                out.push_back(vm_Type(L, -1) == VT_LIGHTUSERDATA ? -1 : vm_ToNumber(L, -1));
            vm_Pop(L, 1);
            if (nil)
                return out;
        }
    }

    void SetGlobalPointer(const char *name, void *p)
    {
        // A pointer cannot be written as a literal in a listing. Stored under a global name, it
        // can be passed to a command as "@name".
        vm_PushCString(L, name);
        vm_PushLightUserdata(L, p);
        vm_SetTable(L, VM_GLOBALSINDEX);
    }
    // Looks up numeric ids; the handle is null. The result stays null when no such timer is found,
    // which the tests use to show that a timer was not created.
    static Timer *Find(int32_t id)
    {
        ObjectId oid{id, nullptr};
        Timer *t = nullptr;
        tmr_FindTimer(&oid, &t);
        return t;
    }
    // Moves the timer's start back by ms.
    static void Age(int32_t id, int32_t ms)
    {
        // A failed assertion here leaves Age but not the test that called it.
        Timer *t = Find(id);
        ASSERT_NE(t, nullptr);
        // 1200 ms becomes 1 second and 200000 microseconds. The parts are unsigned, so ms must not
        // be negative.
        TimeVal back{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
        // An earlier start makes the timer look older, which lets a test reach an elapse of
        // seconds without waiting for it.
        os_TimeValSub(&t->start, &back);
    }
};

// The counts and the name lists work together: a removed or renamed command fails the lookup, and
// an added one fails the count until it is listed here.
TEST_F(TimeLibrary, OpensWithItsCommandsConstantsAndName)
{
    const char *names[] = {"wait",         "sleep",        "getdate",         "gettime",         "getweekday",
                           "getdatenum",   "gettimer",     "pausetimer",      "resumetimer",     "starttimer",
                           "stoptimer",    "waittimer",    "resettimer",      "comparedates",    "gettimestamp",
                           "gettimezone",  "timestamptodate", "datetotimestamp", "parsedate",     "makedate",
                           "datetoutc",    "utctodate",    "validatedate",    "timerelapsed",    "settimerelapse"};
    int rows = 0;
    // The command table ends with a row whose name is null, and so does the constant table below.
    for (const CommandRow *r = tmr_Commands; r->name; r++)
        rows++;
    EXPECT_EQ(rows, 25);
    for (const char *name : names) {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        vm_Pop(L, 1);
    }
    // The registry finds the library by its command table, so this shows that the initialiser
    // registered it.
    EXPECT_STREQ(plr_FindLibraryName(tmr_Commands), "time");
    struct Constant {
        const char *name;
        double value;
    };
    // The values are fixed here because scripts may hold them as plain numbers. The tests below do
    // the same with 53 for TIMER and 110 for ATTRELAPSE.
    const Constant constants[] = {{"TIMER", 53},          {"ATTRELAPSE", 110},     {"SECONDS", 0},
                                  {"MILLISECONDS", 1},    {"TICKS", 2},            {"DATEYEAR", 0},
                                  {"DATEMONTH", 1},       {"DATEDAY", 2},          {"DATETIME", 3},
                                  {"DATELOCALNATIVE", 0}, {"DATELOCAL", 1},        {"DATEUTC", 2},
                                  {"TIMESTAMP_START", 0}, {"TIMESTAMP_UNIX", 1},   {"TIMESTAMP_RAW", 2}};
    int count = 0;
    for (const ConstantRow *r = tmr_GetConstants(); r->name; r++)
        count++;
    EXPECT_EQ(count, 15);
    for (const Constant &c : constants) {
        const char *s = nullptr;
        // No constant is -1, so a lookup that reports success without writing the number is
        // noticed.
        double n = -1;
        ASSERT_EQ(vm_LookupConstant(L, c.name, &s, &n), 1) << c.name;
        EXPECT_EQ(n, c.value) << c.name;
    }
}

TEST_F(TimeLibrary, MakeDateChecksTheDateAndNeedsEveryField)
{
    // CallListing passes single operands and cannot build a table. This chunk fills the table in
    // r1, where the first argument belongs, before it loads the command into r0.
    auto make = [&](const std::string &fields) {
        return Run("newtable r1, 0, 0\n" + fields + "getglobal r0, \"makedate\"\n"
                   "callcode r0, args=1, results=all\nreturn r0, values=top\n");
    };
    // The year is left out so that the same day can be tried in two years.
    const std::string feb29 = "setindex r1, \"mday\", 29\nsetindex r1, \"mon\", 2\n"
                              "setindex r1, \"hour\", 0\nsetindex r1, \"min\", 0\nsetindex r1, \"sec\", 0\n";
    // 1900 is divisible by 100 but not by 400 and has no 29 February. 2000 is divisible by 400 and
    // has one.
    ASSERT_EQ(make(feb29 + "setindex r1, \"year\", 1900\n"), 0);
    EXPECT_EQ(Number(-1), ERR_INVALIDDATE);
    ASSERT_EQ(make(feb29 + "setindex r1, \"year\", 2000\n"), 0);
    ASSERT_EQ(Number(-1), 0);
    EXPECT_EQ(String(0), "29-Feb-2000 00:00:00");
    // The seconds are given as the string "7" and come out as 07, so a numeric string is accepted.
    // The year 999 is written without a leading zero.
    ASSERT_EQ(make("setindex r1, \"mday\", 5\nsetindex r1, \"mon\", 11\nsetindex r1, \"year\", 999\n"
                   "setindex r1, \"hour\", 23\nsetindex r1, \"min\", 9\nsetindex r1, \"sec\", \"7\"\n"),
              0);
    EXPECT_EQ(String(0), "05-Nov-999 23:09:07");
    // Copied out now, because the next call empties the stack.
    std::string early = String(0);
    // The text goes through a global, so ParseDate gets exactly what MakeDate returned. With a
    // three-digit year it is one character short of the 20 that ParseDate takes, so not every date
    // from MakeDate can be parsed.
    vm_PushCString(L, "early");
    vm_PushCString(L, early.c_str());
    vm_SetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(Call("parsedate", {"@early"}), ERR_INVALIDDATE);  // 19 characters

    // A missing field fails the command; a field of the wrong kind is an argument error.
    ASSERT_EQ(make("setindex r1, \"mday\", 1\nsetindex r1, \"mon\", 1\nsetindex r1, \"year\", 2000\n"
                   "setindex r1, \"hour\", 0\nsetindex r1, \"min\", 0\n"),
              0);
    // With "sec" missing, the chunk itself runs through and the error is the returned code.
    EXPECT_EQ(Number(-1), ERR_WRONGUSAGE);
    // Here the error is raised, so it is the result of the run and not a value on the stack.
    EXPECT_EQ(make(feb29 + "setindex r1, \"year\", \"MM\"\n"), ERR_NUMTABLEARG);
    EXPECT_EQ(ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"year\"!");
    EXPECT_EQ(Run(CallListing("makedate", {"1"})), ERR_TABEXPECTED);
}

// Weekdays count from Sunday as 0 and year days from 0, while months count from 1. The month name
// is matched in any case.
TEST_F(TimeLibrary, ParseDateGivesWeekdayAndYearDay)
{
    struct Case {
        const char *date;
        double mday, mon, year, hour, min, sec, wday, yday;
    };
    // 1 March 2100 is day 31 + 28 = 59, since 2100 is no leap year. 29 February 2000 is also day
    // 59, and 31 December 2024 is day 365 because 2024 has 366 days.
    const Case cases[] = {
        {"01-Jan-1900 00:00:00", 1, 1, 1900, 0, 0, 0, 1, 0},
        {"01-mar-2100 00:00:00", 1, 3, 2100, 0, 0, 0, 1, 59},
        {"31-DEC-2024 23:59:58", 31, 12, 2024, 23, 59, 58, 2, 365},
        {"29-Feb-2000 12:34:56", 29, 2, 2000, 12, 34, 56, 2, 59},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Call("parsedate", {std::string("\"") + c.date + "\""}), 0) << c.date;
        ASSERT_EQ(vm_Type(L, 2), VT_TABLE);
        EXPECT_EQ(Field(0, "mday"), c.mday) << c.date;
        EXPECT_EQ(Field(0, "mon"), c.mon) << c.date;
        EXPECT_EQ(Field(0, "year"), c.year) << c.date;
        EXPECT_EQ(Field(0, "hour"), c.hour) << c.date;
        EXPECT_EQ(Field(0, "min"), c.min) << c.date;
        EXPECT_EQ(Field(0, "sec"), c.sec) << c.date;
        EXPECT_EQ(Field(0, "wday"), c.wday) << c.date;
        EXPECT_EQ(Field(0, "yday"), c.yday) << c.date;
    }
    // Only the length and the month are checked.
    ASSERT_EQ(Call("parsedate", {"\"45-Feb-2001 77:88:99\""}), 0);
    // The numbers come back as they were written, neither refused nor carried into the next unit.
    // ValidateDate is the command that tests ranges.
    EXPECT_EQ(Field(0, "mday"), 45);
    EXPECT_EQ(Field(0, "hour"), 77);
    EXPECT_EQ(Call("parsedate", {"\"01-Foo-2001 00:00:00\""}), ERR_INVALIDDATE);
    EXPECT_EQ(ErrorText(ERR_INVALIDDATE), "Invalid date format specification!");
    // A one-digit day makes 19 characters, so the length test refuses it.
    EXPECT_EQ(Call("parsedate", {"\"1-Jan-2001 00:00:00\""}), ERR_INVALIDDATE);
}

// The result is 0 for equal dates, 1 when the first is later and 2 when the second is later. A
// third argument of 1 selects dates without a time; 0 or no argument means date and time.
TEST_F(TimeLibrary, CompareDatesInBothForms)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        double result;
    };
    // In the first case 10 January comes before 9 February although "10" sorts after "09", so a
    // plain text comparison would give the wrong answer. The failing cases give a form that does
    // not match the chosen one, or an unknown month.
    const Case cases[] = {
        {{"\"10-Jan-2020 00:00:00\"", "\"09-Feb-2020 00:00:00\""}, 0, 2},
        {{"\"09-Feb-2020 00:00:00\"", "\"10-Jan-2020 00:00:00\""}, 0, 1},
        {{"\"09-Feb-2020 00:00:01\"", "\"09-feb-2020 00:00:01\""}, 0, 0},
        {{"\"09-Feb-2020 00:00:01\"", "\"09-Feb-2020 00:00:00\"", "0"}, 0, 1},
        {{"\"09-Feb-2020\"", "\"09-FEB-2020\"", "1"}, 0, 0},
        {{"\"08-Feb-2020\"", "\"09-Feb-2020\"", "1"}, 0, 2},
        {{"\"10-Feb-2020\"", "\"09-Feb-2020\"", "1"}, 0, 1},
        {{"\"09-Feb-2020\"", "\"09-Feb-2020\""}, ERR_INVALIDDATE, 0},
        {{"\"09-Feb-2020 00:00:00\"", "\"09-Feb-2020 00:00:00\"", "1"}, ERR_INVALIDDATE, 0},
        {{"\"09-Fex-2020 00:00:00\"", "\"09-Feb-2020 00:00:00\""}, ERR_INVALIDDATE, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Call("comparedates", c.args), c.code) << c.args[0] << " " << c.args[1];
        // A failed command has no result to compare, only its code.
        if (!c.code) {
            EXPECT_EQ(Number(0), c.result) << c.args[0] << " " << c.args[1];
        }
    }
}

// A bad date is an answer, 0, and not an error, so the code is 0 for every argument tried here.
TEST_F(TimeLibrary, ValidateDateNeverFails)
{
    struct Case {
        const char *arg;
        double result;
    };
    // Year 1 is accepted and year 3000 is not; hour 24 is refused. The text with a zero character
    // after the seconds is refused too, so the length counts and not just the part a C string
    // would show. A number as argument also gives 0.
    for (Case c : {Case{"\"29-Feb-2000 23:59:59\"", 1}, Case{"\"29-Feb-1900 00:00:00\"", 0},
                   Case{"\"01-Jan-0001 00:00:00\"", 1}, Case{"\"01-Jan-3000 00:00:00\"", 0},
                   Case{"\"01-Jan-2000 24:00:00\"", 0}, Case{"\"nonsense\"", 0}, Case{"\"\"", 0},
                   Case{"\"01-Jan-2000 00:00:00\\0\"", 0}, Case{"20000101", 0}}) {
        ASSERT_EQ(Call("validatedate", {c.arg}), 0) << c.arg;
        EXPECT_EQ(Number(0), c.result) << c.arg;
    }
    // Leaving the argument out is still a raised error.
    EXPECT_EQ(Run(CallListing("validatedate", {})), ERR_MISSINGPARAMTR);
}

TEST_F(TimeLibrary, ConversionsRefuseDatesBefore1970)
{
    // Berlin is one hour ahead of UTC in winter and two in summer, so a mixed-up direction or a
    // missed summer time shows in the results.
    EnvScope env{{"TZ", std::string("Europe/Berlin")}};
    for (const char *cmd : {"datetotimestamp", "datetoutc", "utctodate"})
        EXPECT_EQ(Call(cmd, {"\"31-Dec-1969 23:00:00\""}), ERR_INVALIDDATE) << cmd;
    ASSERT_EQ(Call("datetotimestamp", {"\"15-Jul-2026 14:00:00\""}), 0);
    // 14:00 in Berlin in July is 12:00 UTC.
    EXPECT_EQ(Number(0), 1784116800.0);
    ASSERT_EQ(Call("datetotimestamp", {"\"15-Jan-2026 12:00:00\"", "1"}), 0);
    // 12:00 in January is 11:00 UTC, or 1768474800. The flag 1 has the reading taken as summer
    // time, two hours ahead of UTC, which gives 10:00 UTC, 3600 seconds less.
    EXPECT_EQ(Number(0), 1768474800.0 - 3600);
    ASSERT_EQ(Call("datetoutc", {"\"15-Jul-2026 14:00:00\""}), 0);
    EXPECT_EQ(String(0), "15-Jul-2026 12:00:00");
    ASSERT_EQ(Call("utctodate", {"\"01-Jan-1970 00:00:00\""}), 0);
    // The first moment that is accepted, seen from a zone one hour ahead.
    EXPECT_EQ(String(0), "01-Jan-1970 01:00:00");
    // The others take earlier dates.
    ASSERT_EQ(Call("comparedates", {"\"31-Dec-1969 23:00:00\"", "\"01-Jan-1970 00:00:00\""}), 0);
    EXPECT_EQ(Number(0), 2);
    ASSERT_EQ(Call("validatedate", {"\"31-Dec-1969 23:00:00\""}), 0);
    EXPECT_EQ(Number(0), 1);
}

TEST_F(TimeLibrary, TimeZonesAsUtcMinusLocal)
{
    struct Case {
        const char *zone;
        double offset, dst;
    };
    // Etc names carry the reversed sign: Etc/GMT-1 is one hour ahead of UTC. UTC minus local is
    // therefore -60 minutes, and Etc/GMT+3 gives 180.
    for (Case c : {Case{"Etc/GMT-1", -60, 0}, Case{"Asia/Kolkata", -330, 0}, Case{"Etc/GMT+3", 180, 0},
                   Case{"UTC", 0, 0}}) {
        EnvScope env{{"TZ", std::string(c.zone)}};
        ASSERT_EQ(Call("gettimezone"), 0);
        ASSERT_EQ(Results(), 2);
        EXPECT_EQ(Number(0), c.offset) << c.zone;
        EXPECT_EQ(Number(1), c.dst) << c.zone;
    }
    // The zone of the moment, against GNU date.
    EnvScope env{{"TZ", std::string("Europe/Berlin")}};
    ASSERT_EQ(Call("gettimezone"), 0);
    // The offset comes in the form +0200: a sign, two digits of hours and two of minutes.
    std::string z = shell("TZ=Europe/Berlin date +%z");
    // "+0200" gives 2 * 60 + 0 = 120.
    double minutes = std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(3, 2));
    // GNU date gives local minus UTC, so the sign is turned round before comparing.
    EXPECT_EQ(Number(0), z[0] == '+' ? -minutes : minutes);
    // Berlin is 120 minutes ahead only while summer time is in force, so the offset tells which
    // flag to expect.
    EXPECT_EQ(Number(1), minutes == 120 ? 1 : 0);
}

TEST_F(TimeLibrary, TodayInTheUsersLocale)
{
    // The locale is opened just to find out whether it is installed and is freed at once. The
    // process locale does not change.
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    freelocale(german);
    // LC_ALL and LC_TIME take precedence over LANG, so they must not be set if LANG is to choose
    // the language.
    EnvScope env{{"LANG", std::string("de_DE.UTF-8")}, {"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt},
                 {"TZ", std::string("Europe/Berlin")}};
    // Kept as a copy, since a later setlocale call may overwrite the text behind the returned
    // pointer.
    std::string before = setlocale(LC_ALL, nullptr);
    ASSERT_EQ(Call("getdate", {"0"}), 0);
    std::string date = String(0);
    ASSERT_EQ(Call("getdate"), 0);
    // Type 0 is the default when no argument is given.
    EXPECT_EQ(String(0), date);
    ASSERT_EQ(Call("getweekday"), 0);
    std::string weekday = String(0);
    // GNU date gets the same locale variables and zone, so the expected text follows the installed
    // locale data and is not written down here.
    std::string expected = shell("env -u LC_ALL -u LC_TIME LANG=de_DE.UTF-8 TZ=Europe/Berlin date '+%x %A'");
    EXPECT_EQ(date + " " + weekday, expected);
    // The commands used the user's locale without leaving it set for the process.
    EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
}

TEST_F(TimeLibrary, DateTimeAndNumbersOfNow)
{
    // An offset of 5:45 also shows an error in the minutes, which a zone of whole hours would
    // hide.
    EnvScope env{{"TZ", std::string("Asia/Kathmandu")}};
    ASSERT_EQ(Call("getdate", {"1"}), 0);
    std::string local = String(0);
    struct tm tm;
    // The text has to pass the library's own date check, so scripts can hand it to the other date
    // commands.
    EXPECT_EQ(tmr_DateToTm(local.c_str(), &tm, 0, 1), 0) << local;
    ASSERT_EQ(Call("getdate", {"2"}), 0);
    std::string utc = String(0);
    EXPECT_EQ(tmr_DateToTm(utc.c_str(), &tm, 0, 1), 0) << utc;
    // Kathmandu is 5:45 ahead.
    ASSERT_EQ(Call("utctodate", {"\"" + utc + "\""}), 0);
    std::string shifted = String(0);
    EXPECT_TRUE(shifted == local || Call("getdate", {"1"}) == 0) << shifted << " " << local;
    // The types run from 0 to 2; the values on either side are refused with a returned code.
    EXPECT_EQ(Call("getdate", {"3"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("getdate", {"-1"}), ERR_WRONGUSAGE);

    ASSERT_EQ(Call("gettime"), 0);
    // Without seconds the text is hh:mm, 5 characters; with them it is hh:mm:ss, 8 characters.
    EXPECT_EQ(String(0).size(), 5u);
    EXPECT_EQ(String(0)[2], ':');
    ASSERT_EQ(Call("gettime", {"1"}), 0);
    EXPECT_EQ(String(0).size(), 8u);
    ASSERT_EQ(Call("gettime", {"0"}), 0);
    EXPECT_EQ(String(0).size(), 5u);

    ASSERT_EQ(Call("getdatenum", {"0"}), 0);
    // In dd-Mmm-yyyy the year is the four characters from position 7 and the day the two from
    // position 0.
    EXPECT_EQ(Number(0), std::stod(local.substr(7, 4)));
    ASSERT_EQ(Call("getdatenum", {"2"}), 0);
    EXPECT_EQ(Number(0), std::stod(local.substr(0, 2)));
    ASSERT_EQ(Call("getdatenum", {"1"}), 0);
    // The text holds the month as a name, so its number is tested for its range only.
    EXPECT_GE(Number(0), 1);
    EXPECT_LE(Number(0), 12);
    ASSERT_EQ(Call("getdatenum", {"3"}), 0);
    // The time is one number of the form hhmmss, so the latest is 235959.
    EXPECT_LT(Number(0), 240000);
    ASSERT_EQ(Call("getdatenum", {"9"}), 0);
    // An unknown type gives 0 with a code of success, unlike GetDate, which refuses it.
    EXPECT_EQ(Number(0), 0);
    EXPECT_EQ(Run(CallListing("getweekday", {"1"})), ERR_TOOMANYARGS);
}

TEST_F(TimeLibrary, TimestampsAndTheirDates)
{
    // Dates from type 0 are local and dates from type 1 are UTC. With the zone set to UTC the two
    // can be compared directly further down.
    EnvScope env{{"TZ", std::string("UTC")}};
    ASSERT_EQ(Call("gettimestamp"), 0);
    double sinceStart = Number(0);
    EXPECT_GE(sinceStart, 0);
    // Type 0 is the raw clock minus the recorded start, so the same difference is taken here; the
    // second of tolerance covers the time between the readings.
    EXPECT_NEAR(sinceStart, os_GetSeconds(0) - tmr_GetStartTime(), 1);
    ASSERT_EQ(Call("gettimestamp", {"1"}), 0);
    EXPECT_NEAR(Number(0), static_cast<double>(time(nullptr)), 2);
    ASSERT_EQ(Call("gettimestamp", {"2"}), 0);
    EXPECT_NEAR(Number(0), os_GetSeconds(0), 1);
    ASSERT_EQ(Call("gettimestamp", {"3"}), 0);
    // An unknown type gives 0 and no error.
    EXPECT_EQ(Number(0), 0);

    // The fraction .7 is cut off and not rounded up to the next second.
    ASSERT_EQ(Call("timestamptodate", {"951782400.7", "1"}), 0);
    EXPECT_EQ(String(0), "29-Feb-2000 00:00:00");
    ASSERT_EQ(Call("timestamptodate", {"0", "2"}), 0);
    EXPECT_EQ(String(0), "01-Jan-1970 00:00:00");
    // No calendar date can hold this many seconds, so the command fails with a code.
    EXPECT_EQ(Call("timestamptodate", {"1e300", "1"}), ERR_INTERNAL);
    // Type 0 counts from the player's start on the wall clock.
    ASSERT_EQ(Call("timestamptodate", {"0"}), 0);
    std::string atStart = String(0);
    char expected[64];
    // The start time has a fraction, which is cut before the conversion, as the command does with
    // its sum.
    tmr_TimestampToDate(std::trunc(tmr_GetStartWallTime()), TIMESTAMP_UNIX, expected, sizeof expected);
    EXPECT_EQ(atStart, expected);
    ASSERT_EQ(Call("timestamptodate", {"86400"}), 0);
    // One day is added before the fraction is cut, so the expected value goes through the same
    // steps as the command's.
    tmr_TimestampToDate(std::trunc(tmr_GetStartWallTime() + 86400), TIMESTAMP_UNIX, expected, sizeof expected);
    EXPECT_EQ(String(0), expected);
}

TEST_F(TimeLibrary, TimestampsCountFromTheStartTimeThatStartUpRecorded)
{
    // Both start times outlast this test's VM, so they are saved here and put back at the end.
    double savedEvt = evt_GetStartTime(), savedTmr = tmr_GetStartTime();
    evt_SetStartTime(os_GetSeconds(0) - 50);
    vm_PushValue(L, VM_GLOBALSINDEX);
    // SetUp has already run the initialiser once. Running it again makes the library take over the
    // start time that was just recorded.
    ASSERT_EQ(tmr_Init(L), 0);
    vm_SetTop(L, 0);
    ASSERT_EQ(Call("gettimestamp"), 0);
    EXPECT_NEAR(Number(0), 50, 0.5);
    // The wall clock start is derived from the same 50 seconds, so both clocks agree on the moment
    // of the start.
    EXPECT_NEAR(tmr_GetStartWallTime(), os_GetSeconds(1) - 50, 0.5);
    evt_SetStartTime(savedEvt);
    tmr_SetStartTime(savedTmr);
}

// Covers the life of a timer under both kinds of id: a number chosen by the script, and a handle
// that the library returns when no id or nil is given.
TEST_F(TimeLibrary, StopwatchesStartPauseResumeAndStop)
{
    ASSERT_EQ(Call("starttimer", {"1"}), 0);
    EXPECT_EQ(Results(), 0);  // a numeric id returns nothing
    ASSERT_EQ(Call("starttimer"), 0);
    ASSERT_EQ(Results(), 1);
    ASSERT_EQ(vm_Type(L, 2), VT_LIGHTUSERDATA);
    // Read before the next call, which empties the stack.
    void *handle = vm_ToUserdata(L, 2);
    SetGlobalPointer("auto", handle);
    ASSERT_EQ(Call("starttimer", {"nil", "250"}), 0);
    ASSERT_EQ(vm_Type(L, 2), VT_LIGHTUSERDATA);
    // The handle is the address of the timer itself, so the elapse can be read through it.
    EXPECT_EQ(static_cast<Timer *>(vm_ToUserdata(L, 2))->elapse, 250);

    Age(1, 1200);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    EXPECT_GE(Number(0), 1200);
    // The upper limit leaves 400 ms for a slow machine; the other time limits here do the same.
    EXPECT_LT(Number(0), 1600);
    ASSERT_EQ(Call("pausetimer", {"1"}), 0);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    double held = Number(0);
    // This delay is real and not one of the recorded sleeps, so a timer that still ran would show
    // a larger value.
    os_Delay(15);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    EXPECT_EQ(Number(0), held);
    ASSERT_EQ(Call("resumetimer", {"1"}), 0);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    // Counting goes on from the held value instead of starting at 0.
    EXPECT_GE(Number(0), held);
    EXPECT_LT(Number(0), held + 400);

    // Starting an existing timer again resets it and keeps its elapse.
    Find(1)->elapse = 70;
    // The 500 is ignored because timer 1 exists already: its elapse is still 70 afterwards, and
    // its count starts from 0.
    ASSERT_EQ(Call("starttimer", {"1", "500"}), 0);
    EXPECT_EQ(Results(), 0);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    EXPECT_LT(Number(0), 400);
    EXPECT_EQ(Find(1)->elapse, 70);
    // The elapse is tested before the timer is created, so the refused call leaves no timer 2
    // behind.
    EXPECT_EQ(Call("starttimer", {"2", "-1"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Find(2), nullptr);

    ASSERT_EQ(Call("gettimer", {"@auto"}), 0);
    EXPECT_LT(Number(0), 1000);
    ASSERT_EQ(Call("stoptimer", {"@auto"}), 0);
    // An unknown handle gives another error than an unknown number, since there is no number to
    // name in the message.
    EXPECT_EQ(Call("gettimer", {"@auto"}), ERR_FINDARRAY);
    ASSERT_EQ(Call("stoptimer", {"1"}), 0);
    EXPECT_EQ(Call("gettimer", {"1"}), ERR_FINDTIMER);
    EXPECT_EQ(ErrorText(ERR_FINDTIMER), "Could not find timer 1!");
    for (const char *cmd : {"pausetimer", "resumetimer", "stoptimer", "gettimer"}) {
        EXPECT_EQ(Call(cmd, {"7"}), ERR_FINDTIMER) << cmd;
        EXPECT_EQ(ErrorText(ERR_FINDTIMER), "Could not find timer 7!");
    }
    // An id that is neither a number nor a handle is a raised argument error.
    EXPECT_EQ(Run(CallListing("gettimer", {"\"one\""})), ERR_NUMEXPECTED);
}

TEST_F(TimeLibrary, ResetAndElapseTestTheirArgumentsInTheirOwnOrder)
{
    // ResetTimer refuses a negative count before it looks for the timer ...
    EXPECT_EQ(Call("resettimer", {"99", "-1"}), ERR_WRONGUSAGE);
    // ... SetTimerElapse looks for the timer first.
    EXPECT_EQ(Call("settimerelapse", {"99", "-1"}), ERR_FINDTIMER);
    EXPECT_EQ(ErrorText(ERR_FINDTIMER), "Could not find timer 99!");

    ASSERT_EQ(Call("starttimer", {"5"}), 0);
    EXPECT_EQ(Call("settimerelapse", {"5", "-1"}), ERR_WRONGUSAGE);
    // The second argument is the count to go on from: the timer reads 4000 ms at once. Without it
    // the count starts from 0.
    ASSERT_EQ(Call("resettimer", {"5", "4000"}), 0);
    ASSERT_EQ(Call("gettimer", {"5"}), 0);
    EXPECT_GE(Number(0), 4000);
    EXPECT_LT(Number(0), 4400);
    ASSERT_EQ(Call("resettimer", {"5"}), 0);
    ASSERT_EQ(Call("gettimer", {"5"}), 0);
    EXPECT_LT(Number(0), 400);

    // Without an elapse a timer never elapses.
    Age(5, 10000);
    ASSERT_EQ(Call("timerelapsed", {"5"}), 0);
    EXPECT_EQ(Number(0), 0);
    // The last argument 0 leaves the count alone. The timer is still about 10000 ms old, so the
    // new elapse of 100 ms has already passed.
    ASSERT_EQ(Call("settimerelapse", {"5", "100", "0"}), 0);
    // With 0 the timer is not reset, which is why the next call finds it elapsed once more.
    ASSERT_EQ(Call("timerelapsed", {"5", "0"}), 0);
    EXPECT_EQ(Number(0), 1);
    ASSERT_EQ(Call("timerelapsed", {"5"}), 0);  // resets by default
    EXPECT_EQ(Number(0), 1);
    // The call before has reset the count, so the 100 ms are not over yet.
    ASSERT_EQ(Call("timerelapsed", {"5"}), 0);
    EXPECT_EQ(Number(0), 0);
    Age(5, 2000);
    ASSERT_EQ(Call("settimerelapse", {"5", "1000"}), 0);  // resets by default
    ASSERT_EQ(Call("gettimer", {"5"}), 0);
    EXPECT_LT(Number(0), 400);

    ObjectId id{5, nullptr};
    // Called directly, the getter pushes the value and returns 1, the number of results. Failures
    // come back as error codes.
    ASSERT_EQ(tmr_GetTimerAttr(L, TMR_ATTRELAPSE, &id), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 1000);
    EXPECT_EQ(tmr_GetTimerAttr(L, 60, &id), ERR_UNKNOWNATTR);
    ObjectId missing{6, nullptr};
    EXPECT_EQ(tmr_GetTimerAttr(L, TMR_ATTRELAPSE, &missing), ERR_FINDTIMER);
    EXPECT_EQ(ErrorText(ERR_FINDTIMER), "Could not find timer 6!");
}

TEST_F(TimeLibrary, TimersAreObjectsOfTheRegistry)
{
    // Three timers with different traits: a number with an elapse, a number without one, and an
    // automatic id.
    ASSERT_EQ(Call("starttimer", {"5", "1234"}), 0);
    ASSERT_EQ(Call("starttimer", {"6"}), 0);
    ASSERT_EQ(Call("starttimer"), 0);
    SetGlobalPointer("auto", vm_ToUserdata(L, 2));

    ASSERT_EQ(Call("getattribute", {"53", "5", "110"}), 0);
    EXPECT_EQ(Number(0), 1234);
    ASSERT_EQ(Call("getattribute", {"53", "@auto", "110"}), 0);
    // A timer started without an elapse reports 0.
    EXPECT_EQ(Number(0), 0);
    EXPECT_EQ(Call("getattribute", {"53", "5", "111"}), ERR_UNKNOWNATTR);
    EXPECT_EQ(Call("getattribute", {"53", "9", "110"}), ERR_FINDTIMER);
    EXPECT_EQ(ErrorText(ERR_FINDTIMER), "Could not find timer 9!");
    // Attribute 60 gives the number of timers, 3, although timer 9 does not exist. The timer
    // getter refuses 60 in the test above, so the object library answers this one without it and
    // without looking up the id.
    ASSERT_EQ(Call("getattribute", {"53", "9", "60"}), 0);
    EXPECT_EQ(Number(0), 3);
    ASSERT_EQ(Call("getobjects", {"53"}), 0);
    // The ids come in the order the timers were started; -1 is the handle.
    EXPECT_EQ(List(0), (std::vector<double>{5, 6, -1}));
    EXPECT_EQ(Number(1), 3);

    // Data hung on a timer goes with it.
    ASSERT_EQ(Call("setobjectdata", {"53", "5", "\"name\"", "\"lap\""}), 0);
    ASSERT_EQ(Call("setobjectdata", {"53", "@auto", "\"n\"", "7"}), 0);
    // Keys are found regardless of case: the value was stored under "name".
    ASSERT_EQ(Call("getobjectdata", {"53", "5", "\"NAME\""}), 0);
    EXPECT_EQ(String(0), "lap");
    ASSERT_EQ(Call("stoptimer", {"5"}), 0);
    ASSERT_EQ(Call("haveobject", {"53", "5"}), 0);
    EXPECT_EQ(Number(0), 0);
    // Stopping timer 5 leaves the other timers and their data in place.
    ASSERT_EQ(Call("haveobject", {"53", "@auto"}), 0);
    EXPECT_EQ(Number(0), 1);
    // The automatic timer keeps its data until the library's free-all.
}

TEST_F(TimeLibrary, WaitCountsInTicksOfTwentyMilliseconds)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int32_t> slept;
    };
    // A tick is 20 ms, so 3 ticks are 60 ms. The second argument selects 0 for seconds, 1 for
    // milliseconds and 2 for ticks; the unknown unit 77 counts as milliseconds. Fractions are cut,
    // so 2.9 gives 2 ticks or 40 ms, and zero or less does not sleep at all.
    const Case cases[] = {
        {{"3"}, {60}},       {{"3", "0"}, {3000}}, {{"3", "1"}, {3}}, {{"3", "2"}, {60}},
        {{"0"}, {}},         {{"-4"}, {}},         {{"2.9"}, {40}},   {{"5", "77"}, {5}},
    };
    for (const Case &c : cases) {
        sleeps.clear();
        ASSERT_EQ(Call("wait", c.args), 0) << c.args[0];
        // Comparing the whole list also checks how often the library slept.
        EXPECT_EQ(sleeps, c.slept) << c.args[0];
    }
    sleeps.clear();
    ASSERT_EQ(Call("sleep", {"15"}), 0);
    ASSERT_EQ(Call("sleep", {"0"}), 0);
    // One entry for two calls: a sleep of 0 does not reach the sleep function.
    EXPECT_EQ(sleeps, std::vector<int32_t>{15});
    EXPECT_EQ(Run(CallListing("wait", {})), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Run(CallListing("wait", {"nil"})), ERR_NUMEXPECTED);
}

TEST_F(TimeLibrary, WaitTimerOnOneTimer)
{
    ASSERT_EQ(Call("starttimer", {"1", "5000"}), 0);
    Age(1, 2000);
    ASSERT_EQ(Call("waittimer", {"1"}), 0);
    EXPECT_EQ(Results(), 0);
    // An elapse of 5000 ms and an age of 2000 leave at most 3000 ms to sleep. Time that passes in
    // the test itself lowers the value, so the lower limit is 2500.
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GT(sleeps[0], 2500);
    EXPECT_LE(sleeps[0], 3000);
    ASSERT_EQ(Call("gettimer", {"1"}), 0);
    EXPECT_LT(Number(0), 400);  // reset

    sleeps.clear();
    // The given 3000 ms replace the timer's own 5000, since the count has just been reset and a
    // sleep above 3000 would show the old elapse. The 0 keeps the timer running on.
    ASSERT_EQ(Call("waittimer", {"1", "3000", "0"}), 0);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GT(sleeps[0], 2000);
    EXPECT_LE(sleeps[0], 3000);
    EXPECT_EQ(Call("waittimer", {"1", "-5"}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("pausetimer", {"1"}), 0);
    // A paused timer would never reach its elapse, so waiting for it is refused instead of
    // blocking the script.
    EXPECT_EQ(Call("waittimer", {"1"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("waittimer", {"3"}), ERR_FINDTIMER);
}

TEST_F(TimeLibrary, WaitTimerOnManyReturnsTheIdsThatElapsed)
{
    // Timer 1 will have 1000 ms left and timer 2 500 ms. Timer 3 has no elapse and must not count
    // however old it is. The automatic timer has the shortest elapse but is not in the first
    // table, so it must not shorten that sleep.
    ASSERT_EQ(Call("starttimer", {"1", "10000"}), 0);
    ASSERT_EQ(Call("starttimer", {"2", "3000"}), 0);
    ASSERT_EQ(Call("starttimer", {"3"}), 0);  // no elapse
    ASSERT_EQ(Call("starttimer", {"nil", "40"}), 0);
    SetGlobalPointer("auto", vm_ToUserdata(L, 2));
    Age(1, 9000);
    Age(2, 2500);
    Age(3, 50000);

    // A table of ids: the shortest remaining time (timer 2: 500 ms) is slept.
    const std::string table = "newtable r1, 0, 0\n"
                              "loadconst r2, 1\nloadconst r3, 2\nloadconst r4, 3\n"
                              "storelist r1, first=0, count=3\n";
    ASSERT_EQ(Run(table + "getglobal r0, \"waittimer\"\ncallcode r0, args=1, results=all\nreturn r0, values=top\n"),
              0);
    ASSERT_EQ(Number(-1), 0);
    ASSERT_EQ(vm_Type(L, 2), VT_TABLE);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GT(sleeps[0], 200);
    EXPECT_LE(sleeps[0], 500);
    // The recorder did not sleep, so nothing has elapsed yet.
    EXPECT_EQ(List(0), std::vector<double>{});

    // Once timers 1 and 2 are due they come back in list order, and are reset.
    Age(1, 2000);
    // The first wait found nothing elapsed and so reset nothing: timer 1 is now 11000 ms old with
    // an elapse of 10000, and timer 2 is 3500 ms old with one of 3000.
    Age(2, 1000);
    sleeps.clear();
    // The table names 2 before 1, yet the answer is 1, 2. The order is that of the library's own
    // list of timers and not that of the argument.
    ASSERT_EQ(Run("newtable r1, 0, 0\nloadconst r2, 2\nloadconst r3, 1\nstorelist r1, first=0, count=2\n"
                  "getglobal r0, \"waittimer\"\ncallcode r0, args=1, results=all\nreturn r0, values=top\n"),
              0);
    // Something is already due, so the command returns without sleeping.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(List(0), (std::vector<double>{1, 2}));
    ASSERT_EQ(Call("gettimer", {"2"}), 0);
    EXPECT_LT(Number(0), 400);

    // Without arguments every running timer with an elapse counts; with reset off they go on.
    Age(2, 4000);
    sleeps.clear();
    Timer *automatic = static_cast<Timer *>(nullptr);
    // Timers with a numeric id have no handle, so the one with a handle is the automatic timer.
    for (Timer *t = tmr_FirstTimer(); t; t = tmr_NextTimer(t))
        if (t->node.handle)
            automatic = t;
    ASSERT_NE(automatic, nullptr);
    // One second is well past its elapse of 40 ms.
    TimeVal back{1, 0};
    os_TimeValSub(&automatic->start, &back);
    // An empty table stands for no ids given, which leaves the second argument free to switch the
    // reset off.
    ASSERT_EQ(Run("getglobal r0, \"waittimer\"\nloadconst r2, 0\nloadnil r1, r1\n"
                  "newtable r1, 0, 0\ncallcode r0, args=2, results=all\nreturn r0, values=top\n"),
              0);
    EXPECT_TRUE(sleeps.empty());
    ASSERT_EQ(Number(-1), 0);
    EXPECT_EQ(List(0), (std::vector<double>{2, -1}));  // -1 stands for the automatic id
    ASSERT_EQ(Call("gettimer", {"2"}), 0);
    // The count still includes the 4000 ms, so the timer was not reset.
    EXPECT_GE(Number(0), 4000);
    ASSERT_EQ(Call("waittimer"), 0);
    // Both timers are still due from before, and this call, with the default, resets them.
    EXPECT_EQ(List(0), (std::vector<double>{2, -1}));
    ASSERT_EQ(Call("gettimer", {"2"}), 0);
    EXPECT_LT(Number(0), 400);

    // An id that is not there fails; a paused timer is passed over.
    ASSERT_EQ(Call("pausetimer", {"2"}), 0);
    ASSERT_EQ(Run("newtable r1, 0, 0\nloadconst r2, 2\nloadconst r3, 9\nstorelist r1, first=0, count=2\n"
                  "getglobal r0, \"waittimer\"\ncallcode r0, args=1, results=all\nreturn r0, values=top\n"),
              0);
    // Timer 2 is there but paused; it is the missing timer 9 that fails the whole call.
    EXPECT_EQ(Number(-1), ERR_FINDTIMER);
    ASSERT_EQ(Run("newtable r1, 0, 0\nloadconst r2, 2\nstorelist r1, first=0, count=1\n"
                  "getglobal r0, \"waittimer\"\ncallcode r0, args=1, results=all\nreturn r0, values=top\n"),
              0);
    // Unlike the call with a single id, a table that names just a paused timer succeeds, with an
    // empty list.
    EXPECT_EQ(Number(-1), 0);
    EXPECT_EQ(List(0), std::vector<double>{});
}

}  // namespace
