// Script commands called with literal arguments, tables included, each call's code (and results)
// printed by the applet: the listing, the lines it prints, and whole runs of it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace e2e {

// Listing lines that build a table from a literal such as {width=5, dragregion={{x=0}}} in
// register reg (registers above it are scratch): values are numbers, "strings" or tables; fields
// without a key are the list from index 0.
struct TableWriter {
    std::ostringstream out;
    const char *p;

    void Skip()
    {
        while (*p == ' ')
            p++;
    }
    // The value at p into register reg.
    void Value(int reg)
    {
        Skip();
        if (*p == '{') {
            p++;
            out << "  newtable r" << reg << ", 0, 0\n";
            int index = 0;
            for (;;) {
                Skip();
                if (*p == '}') {
                    p++;
                    return;
                }
                std::string key;
                const char *q = p;
                while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_')
                    q++;
                if (q != p && *q == '=') {
                    key.assign(p, q);
                    p = q + 1;
                }
                Value(reg + 1);
                if (key.empty())
                    out << "  setindex r" << reg << ", " << index++ << ", r" << reg + 1 << "\n";
                else
                    out << "  setindex r" << reg << ", \"" << key << "\", r" << reg + 1 << "\n";
                Skip();
                if (*p == ',')
                    p++;
            }
        }
        const char *q = p;
        if (*q == '"') {
            q++;
            while (*q && *q != '"')
                q++;
            q++;
        } else {
            while (*q && *q != ',' && *q != '}' && *q != ' ')
                q++;
        }
        out << "  loadconst r" << reg << ", " << std::string(p, q) << "\n";
        p = q;
    }
};

// One call whose code (and results) the applet prints: the arguments are literals, tables
// included.
struct TableCase {
    const char *command;
    std::vector<std::string> args;
    int results;
    const char *printed;
};

// The listing that makes the calls, and the lines it prints into *expected.
inline std::string tableCasesListing(const std::vector<TableCase> &cases, std::string *expected)
{
    std::ostringstream s;
    int line = 1;
    for (const TableCase &c : cases) {
        s << "  .line " << line++ << "\n  getglobal r0, \"" << c.command << "\"\n";
        TableWriter w;
        for (size_t i = 0; i < c.args.size(); i++) {
            if (c.args[i] == "nil") {
                w.out << "  loadnil r" << 20 + i << ", r" << 20 + i << "\n";
                continue;
            }
            w.p = c.args[i].c_str();
            w.Value(int(20 + i * 10));
        }
        s << w.out.str();
        for (size_t i = 0; i < c.args.size(); i++)
            s << "  move r" << i + 1 << ", r" << 20 + i * (c.args[i] == "nil" ? 1 : 10) << "\n";
        s << "  callcode r0, args=" << c.args.size() << ", results=" << c.results + 1 << "\n";
        s << "  getglobal r10, \"debugprint\"\n";
        for (int i = 0; i <= c.results; i++)
            s << "  move r" << 11 + i << ", r" << i << "\n";
        s << "  call r10, args=" << c.results + 1 << ", results=0\n";
        *expected += std::string(c.printed) + "\n";
    }
    return mainListing(s.str());
}

// Runs the cases on an X server of their own, display 1 shown, and expects each case's line.
inline void expectTableCases(const std::vector<TableCase> &cases)
{
    std::string expected;
    const std::string listing = tableCasesListing(cases, &expected);
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string applet = writeApplet(dir, "cases.mva", listing, {}, "test.mvs", true);
    const RunResult r = runProgram(
        dir, "/usr/bin/env", {"DISPLAY=" + server.name, playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
}

// The same without a server: display 1 is declared hidden and DISPLAY is unset.
inline void expectTableCasesWithoutServer(const std::vector<TableCase> &cases, mvasm::AppletOptions options = {})
{
    std::string expected;
    const std::string listing = tableCasesListing(cases, &expected);
    mvtest::TempDir dir;
    const std::string applet = writeApplet(dir, "cases.mva", listing, options);
    const RunResult r =
        runProgram(dir, "/usr/bin/env", {"-u", "DISPLAY", playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
}

}  // namespace e2e
