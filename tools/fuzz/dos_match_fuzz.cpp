// libFuzzer target over MatchPattern's matcher: the input's first byte gives the pattern's length,
// the pattern follows and the rest is the string. The answer must equal a table-driven matcher
// that tries every split (one alternative at a time, classes parsed on their own), and a string
// of many kilobytes against the same pattern must finish within a second of CPU time, however
// many '*' it holds.
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "io/dos_path.h"

namespace {

struct Token {
    char kind;  // 'c' one character, '?' any, '#' digit, '*' any run, '[' class
    uint8_t c = 0;
    bool invert = false;
    std::vector<std::pair<uint8_t, uint8_t>> ranges;
};

// The tokens of one alternative; false when a class is left open.
bool tokens(const std::string &p, std::vector<Token> &out)
{
    for (size_t i = 0; i < p.size(); ++i) {
        const uint8_t c = uint8_t(p[i]);
        if (c == '*' || c == '?' || c == '#') {
            out.push_back({char(c)});
            continue;
        }
        if (c != '[') {
            Token t{'c'};
            t.c = c;
            out.push_back(t);
            continue;
        }
        Token t{'['};
        size_t j = i + 1;
        if (j < p.size() && p[j] == '!') {
            t.invert = true;
            ++j;
        }
        size_t close = j;
        while (close < p.size() && (p[close] != ']' || close == j))
            ++close;
        if (close >= p.size())
            return false;
        for (size_t k = j; k < close;) {
            const uint8_t x = uint8_t(p[k]);
            if (k + 2 < close && p[k + 1] == '-' && x < uint8_t(p[k + 2])) {
                t.ranges.push_back({x, uint8_t(p[k + 2])});
                k += 3;
            } else {
                t.ranges.push_back({x, x});
                ++k;
            }
        }
        out.push_back(t);
        i = close;
    }
    return true;
}

bool one(const Token &t, uint8_t c)
{
    switch (t.kind) {
    case '?':
        return true;
    case '#':
        return c >= '0' && c <= '9';
    case 'c':
        return c == t.c;
    default: {
        bool in = false;
        for (const auto &r : t.ranges)
            in = in || (c >= r.first && c <= r.second);
        return in != t.invert;
    }
    }
}

bool reference(const std::string &s, const std::string &pattern)
{
    const std::string p = pattern.substr(0, 1022);
    size_t begin = 0;
    while (begin < p.size()) {
        size_t end = p.find(';', begin);
        if (end == std::string::npos)
            end = p.size();
        if (end == begin)
            return false;
        std::vector<Token> t;
        if (tokens(p.substr(begin, end - begin), t)) {
            // can[i][j]: the first j tokens match the first i characters.
            std::vector<std::vector<char>> can(s.size() + 1, std::vector<char>(t.size() + 1, 0));
            can[0][0] = 1;
            for (size_t i = 0; i <= s.size(); ++i)
                for (size_t j = 1; j <= t.size(); ++j) {
                    if (t[j - 1].kind == '*')
                        can[i][j] = can[i][j - 1] || (i && can[i - 1][j]);
                    else
                        can[i][j] = i && can[i - 1][j - 1] && one(t[j - 1], uint8_t(s[i - 1]));
                }
            if (can[s.size()][t.size()])
                return true;
        }
        begin = end + 1;
    }
    return false;
}

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t k = data[0] < size - 1 ? data[0] : size - 1;
    const std::string pattern(reinterpret_cast<const char *>(data + 1), k);
    const std::string s(reinterpret_cast<const char *>(data + 1 + k), size - 1 - k);
    if (s.size() <= 64) {
        Check(dos_MatchPattern(s.data(), s.size(), pattern.data(), pattern.size()) == (reference(s, pattern) ? 1 : 0));
    }
    // The string repeated to 8 KiB: the matcher goes back only to its last '*'.
    if (!s.empty()) {
        std::string big;
        while (big.size() < 8192)
            big += s;
        const double start = cpuSeconds();
        dos_MatchPattern(big.data(), big.size(), pattern.data(), pattern.size());
        Check(cpuSeconds() - start < 1.0);
    }
    return 0;
}
