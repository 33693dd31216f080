// PatternFindStrDirect and PatternReplaceStr against Python's re on 10,000 generated ASCII
// subjects and patterns of the part of the language that maps one to one
// (tests/libs/pattern_oracle.py writes the cases and Python's answers).
#include <sstream>

#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// Each line of the oracle's output is one case with Python's answer, and the test replays it
// through the library and compares the two as text. Strings travel as hex so that blanks and
// control bytes cannot split a field, and an empty string is written as "-" because stream
// extraction would skip an empty field.
std::string unhex(const std::string &h)
{
    std::string s;
    if (h == "-")
        return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

std::string hex(const std::string &s)
{
    if (s.empty())
        return "-";
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

TEST_F(StrLib, PatternsAgreeWithPythonsRe)
{
    SetMode(ENCODING_ISO8859_1);
    int status = 0;
    const std::string cases =
        mvtest::run("LC_ALL=C /usr/bin/python3 '" + std::string(MV_SOURCE_DIR) + "/tests/libs/pattern_oracle.py' 10000 7",
                    &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(cases);
    std::string line;
    int checked = 0, failures = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, s, p;
        f >> kind >> s >> p;
        std::string got, want;
        if (kind == "D") {
            int init = 0;
            f >> init;
            std::getline(f, want);
            // The rest of the line still begins with the blank that separated it from the start
            // position.
            want = want.substr(1);
            const Outcome o = Call("PatternFindStrDirect", {S(unhex(s)), S(unhex(p)), N(init)});
            if (o.Code()) {
                got = "error " + std::to_string(o.Code());
            } else {
                for (size_t i = 0; i < o.results.size(); i++) {
                    if (i)
                        got += " ";
                    // The first two results are the match positions, written in decimal; whatever
                    // follows is a capture and goes out as hex, like Python's side.
                    got += i < 2 ? std::to_string(int64_t(o.results[i].num)) : hex(o.results[i].str);
                }
            }
        } else {
            std::string r, result, n;
            f >> r >> result >> n;
            want = result + " " + n;
            const Outcome o = Call("PatternReplaceStr", {S(unhex(s)), S(unhex(p)), S(unhex(r))});
            got = o.Code() ? "error " + std::to_string(o.Code())
                           : hex(o.Str(0)) + " " + std::to_string(int64_t(o.Num(1)));
        }
        // The counter moves only on a mismatch, and only the first 20 are reported in full.
        if (got != want && failures++ < 20)
            ADD_FAILURE() << line << "\n  library: " << got << "\n  pattern: '" << unhex(p) << "' subject: '"
                          << unhex(s) << "'";
        checked++;
    }
    // Guards against output that ends early, which would otherwise pass with fewer cases.
    EXPECT_EQ(checked, 10000);
}

}  // namespace
