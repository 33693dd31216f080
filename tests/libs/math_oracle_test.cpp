// About ten thousand samples of the math library's commands against Python on this machine
// (tests/libs/math_oracle.py): the floating-point rows must agree bit for bit with the same
// libm, the integer rows with Python's integers and struct.
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "libs/math_fixture.h"
#include "support/test_support.h"

using mathtest::Bits;
using mathtest::CallResult;

namespace {

// Reinterprets the hex digits as the bits of a double and does not convert their value:
// 3ff0000000000000 gives 1.0. NaN, infinities and -0.0 therefore arrive exactly.
double FromBits(const std::string &hex)
{
    return std::bit_cast<double>(static_cast<uint64_t>(std::strtoull(hex.c_str(), nullptr, 16)));
}

class MathOracle : public mathtest::MathVM {};

TEST_F(MathOracle, AgreesWithPython)
{
    int status = -1;
    const std::string table =
        mvtest::run("/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) + "/tests/libs/math_oracle.py' 2026", &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(table);
    std::string line;
    std::map<std::string, int> checked, wrong;
    while (std::getline(lines, line)) {
        // A line is a command name, its arguments, "=" and the expected results, with every number
        // as hex bits, for example "Sqrt 4010000000000000 = 4000000000000000" for 4 and 2.
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        std::vector<double> args, expected;
        bool results = false;
        while (words >> word) {
            if (word == "=")
                results = true;
            else
                (results ? expected : args).push_back(FromBits(word));
        }
        CallResult r = Call(name.c_str(), args);
        checked[name]++;
        bool same = r.raised == 0 && r.returned == 0 && r.results.size() == expected.size();
        // The index check comes first because Number throws on a string result. Comparing bits
        // tells -0.0 from 0.0 and lets equal NaN patterns match.
        for (size_t i = 0; same && i < expected.size(); i++)
            same = r.results[i].index() == 0 && Bits(r.Number(i)) == Bits(expected[i]);
        // The increment runs only for a mismatch, so wrong stays empty when all agree. Three
        // failures per command are printed, the rest only counted.
        if (!same && wrong[name]++ < 3) {
            std::ostringstream got;
            for (const mathtest::Value &v : r.results)
                if (v.index() == 0)
                    got << std::hexfloat << std::get<double>(v) << " ";
            ADD_FAILURE() << line << "\n  gives " << got.str() << "(raised " << r.raised << ", returned "
                          << r.returned << ")";
        }
    }
    EXPECT_TRUE(wrong.empty());
    for (const char *name : {"Sin", "Cos", "Tan", "ASin", "ACos", "ATan", "ATan2", "Sqrt", "Exp", "Ln", "Pow",
                             "Hypot", "FrExp", "LdExp", "Mod", "Int", "Frac", "Ceil", "Floor", "Log", "Ld", "Deg",
                             "Rad", "Round", "Shl", "Shr", "Sar", "Rol", "Ror", "BitSet", "BitClear", "BitTest",
                             "BitXor", "BitComplement", "Cast", "EndianSwap"})
        EXPECT_GE(checked[name], 200) << name;
    // Guards against a table that is too short, which would otherwise pass with few comparisons
    // made.
    int total = 0;
    for (auto &[name, n] : checked)
        total += n;
    EXPECT_GE(total, 10000);
}

}  // namespace
