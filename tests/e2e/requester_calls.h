// Requester commands in applets: a listing that calls each command with its arguments and prints
// its error code and results, one line per call.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// An argument: a listing literal, or a table of {key literal, value literal} pairs.
struct Arg {
    std::string literal;
    std::vector<std::pair<std::string, std::string>> fields;
    bool table = false;
};

inline Arg L(std::string literal)
{
    return Arg{std::move(literal), {}, false};
}

inline Arg T(std::vector<std::pair<std::string, std::string>> fields)
{
    return Arg{"", std::move(fields), true};
}

// One call; results are printed after its code, and for a table result the listed keys of it.
struct Call {
    std::string command;
    std::vector<Arg> args;
    int results = 1;
    std::vector<std::string> keys;  // keys (listing literals) of the first result to print
};

inline Call C(std::string command, std::vector<Arg> args, int results = 1, std::vector<std::string> keys = {})
{
    Call c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.results = results;
    c.keys = std::move(keys);
    return c;
}

inline std::string callListing(const std::vector<Call> &calls)
{
    std::ostringstream s;
    int line = 1;
    for (const Call &c : calls) {
        s << "  .line " << line++ << "\n  getglobal r0, \"" << c.command << "\"\n";
        for (size_t i = 0; i < c.args.size(); i++) {
            const Arg &a = c.args[i];
            const size_t r = i + 1;
            if (!a.table) {
                s << "  loadconst r" << r << ", " << a.literal << "\n";
                continue;
            }
            s << "  newtable r" << r << ", 0, 0\n";
            for (const auto &f : a.fields)
                s << "  setindex r" << r << ", " << f.first << ", " << f.second << "\n";
        }
        s << "  callcode r0, args=" << c.args.size() << ", results=" << c.results + 1 << "\n";
        s << "  getglobal r10, \"debugprint\"\n";
        if (c.keys.empty()) {
            for (int i = 0; i <= c.results; i++)
                s << "  move r" << 11 + i << ", r" << i << "\n";
            s << "  call r10, args=" << c.results + 1 << ", results=0\n";
            continue;
        }
        s << "  move r11, r0\n";
        for (size_t k = 0; k < c.keys.size(); k++)
            s << "  getindex r" << 12 + k << ", r1, " << c.keys[k] << "\n";
        s << "  call r10, args=" << c.keys.size() + 1 << ", results=0\n";
    }
    return e2e::mainListing(s.str());
}

}  // namespace e2e
