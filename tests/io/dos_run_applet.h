// Whole-player runs of scripts that start programs: a small writer of listings (calls whose
// results go to globals, handlers for RunFinished and RunOutput, a wait until a number of
// programs have ended) and the player run with its output.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace runapp {

// Arguments are literals of the listing ("text", 12, nil), globals ("g:name") or option tables
// ("{key=literal;...}", pairs split at ';').
class Script {
public:
    Script &call(const std::string &fn, const std::vector<std::string> &args, const std::vector<std::string> &outs = {},
                 bool code = false)
    {
        emit(main_, fn, args, outs, code);
        return *this;
    }
    // The command's code goes to the first global, its results to the others.
    Script &code(const std::string &fn, const std::vector<std::string> &args, const std::vector<std::string> &outs)
    {
        return call(fn, args, outs, true);
    }
    Script &print(const std::vector<std::string> &args) { return call("debugprint", args); }
    Script &set(const std::string &global, const std::string &literal)
    {
        main_ << "  loadconst r30, " << literal << "\n  setglobal r30, \"" << global << "\"\n";
        return *this;
    }
    Script &raw(const std::string &text)
    {
        main_ << text;
        return *this;
    }
    // Installs the handler for the events named ("runfinished", "runoutput"). RunOutput appends
    // "output" to the global "out"; RunFinished prints "fin", then program, args, returncode and
    // runuserdata ("-" when absent), and counts the ends in the global "n".
    Script &handlers(const std::vector<std::string> &events = {"runfinished", "runoutput"})
    {
        main_ << "  newtable r31, 0, 0\n";
        for (const std::string &e : events)
            main_ << "  closure r32, handler\n  setindex r31, \"" << e << "\", r32\n";
        main_ << "  getglobal r30, \"installeventhandler\"\n  call r30, args=1, results=0\n";
        return *this;
    }
    // Lets events run until n programs have ended in all.
    Script &waitEnds(int n)
    {
        const std::string label = "wait" + std::to_string(labels_++);
        main_ << label << ":\n  getglobal r30, \"n\"\n  testlt 0, r30, " << n << "\n  jump " << label
              << "done\n  getglobal r30, \"waitevent\"\n  call r30, args=0, results=0\n  jump " << label << "\n"
              << label << "done:\n";
        return *this;
    }
    // Prints the joined output and empties it.
    Script &printOutput(const std::string &tag)
    {
        print({"\"" + tag + "\"", "g:out"});
        return set("out", "\"\"");
    }

    std::string listing() const
    {
        std::ostringstream h;
        h << "  function handler params=1\n";
        h << "    getindex r1, r0, \"action\"\n    testeq 1, r1, \"RunOutput\"\n    jump onoutput\n";
        // Fields an event does not carry are nil: rawget reads them without raising.
        for (const char *k : {"program", "args", "returncode", "runuserdata"}) {
            emit(h, "rawget", {"r0", "\"" + std::string(k) + "\""}, {std::string("f_") + k}, false);
            // Nil equals 0 and "" in a comparison; IsNil tells them apart.
            emit(h, "isnil", {std::string("g:f_") + k}, {"isn"}, false);
            h << "    getglobal r1, \"isn\"\n    testeq 0, r1, 1\n    jump has" << k
              << "\n    loadconst r1, \"-\"\n    setglobal r1, \"f_" << k << "\"\nhas" << k << ":\n";
        }
        emit(h, "debugprint", {"\"fin\"", "g:f_program", "g:f_args", "g:f_returncode", "g:f_runuserdata"}, {},
             false);
        h << "    getglobal r1, \"n\"\n    add r1, r1, 1\n    setglobal r1, \"n\"\n    return\n";
        h << "onoutput:\n    getglobal r1, \"out\"\n    getindex r2, r0, \"output\"\n    concat r1, r1, r2\n"
          << "    setglobal r1, \"out\"\n    return\n  end\n";
        return e2e::mainListing("  .line 1\n  loadconst r30, 0\n  setglobal r30, \"n\"\n  loadconst r30, \"\"\n"
                                "  setglobal r30, \"out\"\n" +
                                main_.str() + h.str());
    }

private:
    static void load(std::ostream &o, int reg, const std::string &a)
    {
        if (a.size() > 1 && a[0] == 'r' && std::isdigit(static_cast<unsigned char>(a[1]))) {
            o << "    move r" << reg << ", " << a << "\n";
        } else if (a.rfind("g:", 0) == 0) {
            o << "    getglobal r" << reg << ", \"" << a.substr(2) << "\"\n";
        } else if (!a.empty() && a[0] == '{') {
            o << "    newtable r" << reg << ", 0, 0\n";
            std::istringstream in(a.substr(1, a.size() - 2));
            for (std::string pair; std::getline(in, pair, ';');) {
                const size_t eq = pair.find('=');
                const std::string value = pair.substr(eq + 1);
                if (value.rfind("g:", 0) == 0) {
                    o << "    getglobal r" << reg + 1 << ", \"" << value.substr(2) << "\"\n";
                    o << "    setindex r" << reg << ", \"" << pair.substr(0, eq) << "\", r" << reg + 1 << "\n";
                } else {
                    o << "    setindex r" << reg << ", \"" << pair.substr(0, eq) << "\", " << value << "\n";
                }
            }
        } else {
            o << "    loadconst r" << reg << ", " << a << "\n";
        }
    }

    static void emit(std::ostream &o, const std::string &fn, const std::vector<std::string> &args,
                     const std::vector<std::string> &outs, bool code)
    {
        constexpr int base = 40;
        o << "    getglobal r" << base << ", \"" << fn << "\"\n";
        // Tables need a scratch register above their own: they go last.
        for (size_t i = 0; i < args.size(); i++)
            load(o, base + 1 + int(i), args[i]);
        o << "    " << (code ? "callcode" : "call") << " r" << base << ", args=" << args.size()
          << ", results=" << outs.size() << "\n";
        for (size_t i = 0; i < outs.size(); i++)
            o << "    setglobal r" << base + int(i) << ", \"" << outs[i] << "\"\n";
    }

    std::ostringstream main_;
    int labels_ = 0;
};

// A listing literal of a text (quotes and backslashes escaped).
inline std::string lit(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

inline e2e::RunResult runScript(const mvtest::TempDir &dir, const Script &s, mvasm::AppletOptions options = {})
{
    const std::string applet = e2e::writeApplet(dir, "run.mva", s.listing(), options);
    return e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
}

}  // namespace runapp
