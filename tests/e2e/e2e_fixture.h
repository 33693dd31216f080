// Whole-player runs: applets written with the assembler's applet writer, run by the built
// player binary, with their output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "support/test_support.h"

namespace e2e {

inline std::string playerPath()
{
    const char *dir = std::getenv("MV_BINARY_DIR");
    return std::string(dir ? dir : MV_BINARY_DIR) + "/marivelleplayer";
}

struct RunResult {
    int status = -1;  // exit status, -1 when the player did not exit normally
    std::string out;
    std::string err;
};

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs program with args inside dir (the working folder), standard input from stdinFile or
// /dev/null.
inline RunResult runProgram(const mvtest::TempDir &dir, const std::string &program, const std::vector<std::string> &args,
                            const std::string &stdinFile = "/dev/null")
{
    std::string cmd = "cd " + quote(dir.path) + " && " + quote(program);
    for (const std::string &a : args)
        cmd += " " + quote(a);
    const std::string outFile = dir / ".stdout", errFile = dir / ".stderr";
    cmd += " <" + quote(stdinFile) + " >" + quote(outFile) + " 2>" + quote(errFile);
    RunResult r;
    int rc = std::system(cmd.c_str());
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = mvtest::readFile(outFile);
    r.err = mvtest::readFile(errFile);
    return r;
}

inline RunResult runPlayer(const mvtest::TempDir &dir, const std::vector<std::string> &args,
                           const std::string &stdinFile = "/dev/null")
{
    return runProgram(dir, playerPath(), args, stdinFile);
}

// The description of a hidden display as an applet of that version declares it (the rest at the
// initial values): a run whose display 1 is declared so opens no window and needs no X server.
inline std::vector<uint8_t> hiddenDisplayPart(int major = 11, int minor = 0)
{
    const int version = major * 100 + minor;
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](uint32_t v) {
        u8(v >> 8);
        u8(v);
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v);
    };
    auto str = [&](const std::string &s) {
        u16(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    for (uint32_t w : {0u, uint32_t(-100000), uint32_t(-100000), 640u, 480u})  // BGPic, x, y, size
        u32(w);
    u32(0);              // colour
    u32(0x800 | 0x400);  // hidden, active
    u32(0);
    u32(0);  // scaled size
    u32(0);
    u32(0);  // drag regions
    u32(0);  // size regions
    str("Marivelle");
    if (version < 407)
        return b;
    u8(1);  // fill style
    u32(0);
    u16(0);
    u32(0);  // texture
    u32(0);
    u32(0);
    if (version < 500)
        return b;
    u8(2);  // gradient: style, four words, no stops
    for (int i = 0; i < 4; i++)
        u32(0);
    u8(0);
    if (version < 502)
        return b;
    str("");  // note
    if (version < 600) {
        if (version >= 503)
            u8(0);  // orientation
        return b;
    }
    u8(0);  // orientation, monitor
    u8(0);
    u8(0);  // no menu
    u32(uint32_t(-1));
    u8(1);  // windowed, no desktop
    u8(0);
    u16(0);  // screen size
    u16(0);
    u8(0);  // depth, hide title bar
    u8(0);
    u8(0);    // no backfill
    str("");  // X server
    str("");
    str("");
    if (version < 800)
        return b;
    str("");
    u32(65536);  // scale factor 1.0
    u32(0);      // extra flags
    if (version < 900)
        return b;
    u8(0);  // immersive mode
    u32(0);  // palette, fill pen
    u32(0);
    return b;
}

// The declaration of that display 1 for section 2.
inline std::vector<uint8_t> hiddenDisplayRecord(int major = 11, int minor = 0)
{
    std::vector<uint8_t> b{10};  // a display
    for (uint32_t w : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})  // id, name, data, extras, line
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(w >> shift));
    b.push_back(0);  // loader
    b.push_back(0);  // adapter
    b.insert(b.end(), {0, 0, 0, 0});  // tags
    const std::vector<uint8_t> part = hiddenDisplayPart(major, minor);
    b.insert(b.end(), part.begin(), part.end());
    return b;
}

// Section 2 with that declaration alone.
inline mvasm::AppletSection hiddenDisplaySection(int major = 11, int minor = 0)
{
    std::vector<uint8_t> b{0, 0, 0, 1};
    const std::vector<uint8_t> record = hiddenDisplayRecord(major, minor);
    b.insert(b.end(), record.begin(), record.end());
    return mvasm::SectionRaw(2, b);
}

// The chunk name that the main function of mainListing carries.
constexpr const char *kChunkName = "main.chunk";

// The applet as a compiler writes it: an include record maps lines 1 to 1000 of the main chunk
// to the script file.
// Unless the test asks for a real one (showDisplay) or declares objects of its own (section 2),
// the applet's display 1 is declared hidden, so that runs need no X server.
inline std::vector<uint8_t> makeApplet(const std::string &listing, mvasm::AppletOptions options = {},
                                       const std::string &scriptFile = "test.mvs", bool includeMap = true,
                                       bool showDisplay = false)
{
    mvasm::Chunk chunk = mvasm::AssembleOrThrow(listing);
    bool declares = false;
    for (const mvasm::AppletSection &section : options.sections)
        declares = declares || section.id == 2;
    // Older applets lay their declarations out differently; they get a real display.
    if (!showDisplay && !declares && options.version_major >= 11)
        options.sections.push_back(hiddenDisplaySection(options.version_major, options.version_minor));
    if (includeMap)
        options.sections.insert(options.sections.begin(), mvasm::SectionInclude(27, 1, 1000, 0, scriptFile, kChunkName));
    return mvasm::WriteApplet(chunk.bytes, options);
}

inline std::string writeApplet(const mvtest::TempDir &dir, const std::string &name, const std::string &listing,
                               mvasm::AppletOptions options = {}, const std::string &scriptFile = "test.mvs",
                               bool showDisplay = false)
{
    std::vector<uint8_t> bytes = makeApplet(listing, options, scriptFile, true, showDisplay);
    const std::string path = dir / name;
    mvtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// The record of a visible, active display 1 with that title, for section 2.
inline std::vector<uint8_t> shownDisplayRecord(const std::string &title)
{
    std::vector<uint8_t> record = hiddenDisplayRecord();
    // The type part starts behind type, eight words, loader, adapter and tags; its flags word is
    // the seventh, and the title follows the twelfth.
    const size_t part = 1 + 32 + 2 + 4;
    record[part + 6 * 4 + 2] = 0x04;
    const size_t at = part + 12 * 4;
    record.erase(record.begin() + long(at), record.begin() + long(at + 2 + 9));
    record.insert(record.begin() + long(at), {uint8_t(title.size() >> 8), uint8_t(title.size())});
    record.insert(record.begin() + long(at + 2), title.begin(), title.end());
    return record;
}

// Section 2 with that shown display alone.
inline mvasm::AppletSection shownDisplaySection(const std::string &title)
{
    std::vector<uint8_t> b{0, 0, 0, 1};
    const std::vector<uint8_t> record = shownDisplayRecord(title);
    b.insert(b.end(), record.begin(), record.end());
    return mvasm::SectionRaw(2, b);
}

// One object that section 2 declares by name: its type, id, transparency and flags words, and the
// bytes of its library's part of the record (empty for types without one).
struct NamedDeclaration {
    uint8_t type;
    std::string name;
    uint32_t id = 0;
    uint32_t extra1 = 0;
    uint32_t extra2 = 0;
    std::vector<uint8_t> typePart = {};
};

// An applet whose section 2 declares these objects (line 1, no loader, adapter or tags), then a
// shown display 1 with the title; the names stand behind the script.
inline std::vector<uint8_t> declarationsApplet(const std::vector<NamedDeclaration> &named, const std::string &listing,
                                               const std::string &title)
{
    const std::vector<uint8_t> display = shownDisplayRecord(title);
    auto build = [&](uint32_t namesAt) {
        std::vector<uint8_t> b{0, 0, 0, uint8_t(named.size() + 1)};
        std::string names;
        for (const NamedDeclaration &d : named) {
            b.push_back(d.type);
            for (uint32_t w : {d.id, namesAt + uint32_t(names.size()), uint32_t(d.name.size()), 0u, 0u, d.extra1,
                               d.extra2, 1u})
                for (int shift = 24; shift >= 0; shift -= 8)
                    b.push_back(uint8_t(w >> shift));
            b.insert(b.end(), {0, 0, 0, 0, 0, 0});  // loader, adapter, no tags
            b.insert(b.end(), d.typePart.begin(), d.typePart.end());
            names += d.name;
        }
        b.insert(b.end(), display.begin(), display.end());
        mvasm::AppletOptions o;
        o.sections.push_back(mvasm::SectionRaw(2, b));
        o.after_script.assign(names.begin(), names.end());
        return std::make_pair(makeApplet(listing, o, "test.mvs", true, false), names.size());
    };
    const auto [probe, namesSize] = build(0);
    return build(uint32_t(probe.size() - namesSize)).first;
}

// The same for objects of these types by name alone (id 0, no type part: plug-ins, icon sets, ...).
inline std::vector<uint8_t> namedDeclarationsApplet(const std::vector<std::pair<uint8_t, std::string>> &named,
                                                    const std::string &listing, const std::string &title)
{
    std::vector<NamedDeclaration> declarations;
    for (const auto &[type, name] : named)
        declarations.push_back(NamedDeclaration{type, name});
    return declarationsApplet(declarations, listing, title);
}

// A listing of a main function with the body given.
inline std::string mainListing(const std::string &body)
{
    return std::string("function main source=\"") + kChunkName + "\" line=0\n" + body + "\n  return\nend\n";
}

// One script command called once per case through callcode, which gives the code first (0 on
// success), then the results; each call's code and results are printed on a line of their own.
struct CodeCase {
    const char *command;
    const char *args;     // literals of the listing, comma-separated
    int results;          // results printed after the code
    const char *printed;  // the applet's line: the code, then the results
};

inline std::string codeCasesListing(const std::vector<CodeCase> &cases)
{
    std::ostringstream s;
    int line = 1;
    for (const CodeCase &c : cases) {
        std::vector<std::string> args;
        std::istringstream in(c.args);
        std::string a;
        while (std::getline(in, a, ','))
            args.push_back(a);
        s << "  .line " << line++ << "\n  getglobal r0, \"" << c.command << "\"\n";
        for (size_t i = 0; i < args.size(); i++)
            s << "  loadconst r" << i + 1 << ", " << args[i] << "\n";
        s << "  callcode r0, args=" << args.size() << ", results=" << c.results + 1 << "\n";
        s << "  getglobal r10, \"debugprint\"\n";
        for (int i = 0; i <= c.results; i++)
            s << "  move r" << 11 + i << ", r" << i << "\n";
        s << "  call r10, args=" << c.results + 1 << ", results=0\n";
    }
    return mainListing(s.str());
}

// The lines codeCasesListing's applet prints.
inline std::string codeCasesOutput(const std::vector<CodeCase> &cases)
{
    std::string s;
    for (const CodeCase &c : cases)
        s += std::string(c.printed) + "\n";
    return s;
}

// Runs the cases in an applet of their own (errors printed, exit code 9 after one) and expects
// a clean exit with each case's line printed.
inline void expectCodeCases(const std::vector<CodeCase> &cases)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "cases.mva", codeCasesListing(cases));
    RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, codeCasesOutput(cases));
}

}  // namespace e2e
