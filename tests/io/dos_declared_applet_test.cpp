// Declared files, directories and catalogs in a running player: files read from disk and from
// the applet, a directory tree stored inside the applet listed and its files opened, a folder
// on disk, catalogs found in linked trees by name and by their first ".catalog" entry, and a
// broken tree that stops the start at its declaration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"

namespace {

using apltest::Bytes;

// A stored tree: entries of a level, then a byte 0.
struct TreeEntry {
    std::string name;
    std::string data;                // a file's bytes, placed behind the applet
    std::vector<TreeEntry> children;  // a directory's entries
    bool directory = false;
};

void putU32(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(v >> shift));
}

void putLevel(Bytes &b, const std::vector<TreeEntry> &level, uint32_t &offset, std::string &blob)
{
    for (const TreeEntry &e : level) {
        b.push_back(e.directory ? 2 : 1);
        b.push_back(uint8_t(e.name.size() >> 8));
        b.push_back(uint8_t(e.name.size()));
        b.insert(b.end(), e.name.begin(), e.name.end());
        if (e.directory) {
            putLevel(b, e.children, offset, blob);
        } else {
            putU32(b, offset);
            putU32(b, uint32_t(e.data.size()));
            offset += uint32_t(e.data.size());
            blob += e.data;
        }
    }
    b.push_back(0);
}

const preloadtest::Decl kDisplay{DECL_DISPLAY, 1, "", {}, 0, 0, 0, "", "", {}, e2e::hiddenDisplayPart()};

// The applet with the trees' file bytes behind it, at the offsets the trees give. Each
// declaration with a tree gets it as its type part.
std::string appletWith(std::vector<preloadtest::Decl> decls, const std::vector<std::vector<TreeEntry>> &trees,
                       const std::string &listing)
{
    const Bytes script = mvasm::AssembleOrThrow(listing).bytes;
    auto build = [&](uint32_t base, std::string &blob) {
        uint32_t offset = base;
        blob.clear();
        std::vector<preloadtest::Decl> withTrees = decls;
        size_t t = 0;
        for (preloadtest::Decl &d : withTrees)
            if ((d.type == DECL_DIRECTORY || d.type == DECL_CATALOG) && t < trees.size())
                putLevel(d.typePart, trees[t++], offset, blob);
        withTrees.push_back(kDisplay);
        return preloadtest::DeclaringApplet(withTrees, {}, script);
    };
    std::string blob;
    const Bytes probe = build(0, blob);
    const Bytes applet = build(uint32_t(probe.size()), blob);
    return std::string(applet.begin(), applet.end()) + blob;
}

e2e::RunResult runApplet(const mvtest::TempDir &dir, const std::string &bytes,
                         const std::vector<std::string> &env = {})
{
    mvtest::writeFile(dir / "d.mva", bytes);
    std::vector<std::string> args = env;
    for (const std::string &a : {e2e::playerPath(), std::string("-QUIET"), std::string("-PRINTERROR"),
                                 std::string("-ERRORCODE"), std::string("9"), dir / "d.mva"})
        args.push_back(a);
    return e2e::runProgram(dir, "/usr/bin/env", args);
}

// Prints every entry NextDirectoryEntry gives for the directory, then "end".
std::string listing(int id)
{
    const std::string n = std::to_string(id);
    return "loop" + n + ":\n  getglobal r1, \"nextdirectoryentry\"\n  loadconst r2, " + n +
           "\n  call r1, args=1, results=1\n  testeq 1, r1, nil\n  jump done" + n +
           "\n  getglobal r2, \"debugprint\"\n  getindex r3, r1, \"name\"\n  getindex r4, r1, \"type\"\n"
           "  call r2, args=2, results=0\n  jump loop" + n + "\ndone" + n +
           ":\n  getglobal r2, \"debugprint\"\n  loadconst r3, \"end\"\n  call r2, args=1, results=0\n";
}

std::string readLine(int id)
{
    return "  getglobal r1, \"readline\"\n  loadconst r2, " + std::to_string(id) +
           "\n  call r1, args=1, results=1\n  getglobal r2, \"debugprint\"\n  move r3, r1\n"
           "  call r2, args=1, results=0\n";
}

TEST(DosDeclaredApplet, FilesAndDirectoriesBecomeObjects)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "plain.txt", "from disk\n");
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "real/inner").c_str(), 0755), 0);
    mvtest::writeFile(dir / "real/only.txt", "");

    const std::vector<TreeEntry> tree = {
        {"top.txt", "top line\n", {}, false},
        {"sub", "", {{"deep.txt", "deep line\n", {}, false}}, true},
    };
    std::string body = listing(1) + listing(2);
    // A file of the linked tree opened by the name GetDirectoryEntry gives.
    body += "  getglobal r1, \"getdirectoryentry\"\n  loadconst r2, 1\n  loadconst r3, \"sub/deep.txt\"\n"
            "  call r1, args=2, results=1\n  getglobal r2, \"openfile\"\n  loadconst r3, 5\n  move r4, r1\n"
            "  call r2, args=2, results=0\n";
    body += readLine(5) + readLine(3) + readLine(4);
    preloadtest::Decl linkedDir{DECL_DIRECTORY, 1, ""};
    linkedDir.extra1 = 1;
    preloadtest::Decl diskDir{DECL_DIRECTORY, 2, dir / "real"};  // extra1 0: files only
    const std::string bytes = appletWith({linkedDir, diskDir, {DECL_FILE, 3, dir / "plain.txt"},
                                          {DECL_FILE, 4, "linked.txt", Bytes{'i', 'n', ' ', 'a', 'p', 'p', '\n'}}},
                                         {tree}, e2e::mainListing(body));
    const e2e::RunResult r = runApplet(dir, bytes);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "top.txt 0\nsub 1\nend\nonly.txt 0\nend\ndeep line\nfrom disk\nin app\n");
}

TEST(DosDeclaredApplet, CatalogsInLinkedTrees)
{
    mvtest::TempDir dir;
    const std::string print = "  getglobal r0, \"getcatalogstring\"\n  loadconst r1, 0\n  loadconst r2, \"none\"\n"
                              "  call r0, args=2, results=1\n  getglobal r1, \"debugprint\"\n  move r2, r0\n"
                              "  call r1, args=1, results=0\n";
    struct Case {
        const char *what;
        std::string name;
        Bytes data;  // makes a named declaration linked
        std::vector<TreeEntry> tree;
        const char *printed;
    } cases[] = {
        {"by name", "app.catalog", Bytes{0},
         {{"other.catalog", "wrong\n", {}, false}, {"german", "", {{"app.catalog", "by name\n", {}, false}}, true}},
         "by name\n"},
        {"first depth first", "",
         {},
         {{"readme", "x\n", {}, false},
          {"german", "", {{"first.CATALOG", "first\n", {}, false}}, true},
          {"second.catalog", "second\n", {}, false}},
         // The first entry found is german/first.CATALOG, looked up as german/first.CATALOG.
         "first\n"},
        {"no catalog at all", "", {}, {{"readme", "x\n", {}, false}}, "none\n"},
    };
    for (const Case &c : cases) {
        preloadtest::Decl cat{DECL_CATALOG, 0, c.name, c.data};
        const e2e::RunResult r =
            runApplet(dir, appletWith({cat}, {c.tree}, e2e::mainListing(print)), {"LANG=de_DE.UTF-8"});
        EXPECT_EQ(r.status, 0) << c.what << r.out << r.err;
        EXPECT_EQ(r.out, c.printed) << c.what;
    }
}

TEST(DosDeclaredApplet, ABrokenTreeStopsTheStartAtItsDeclaration)
{
    mvtest::TempDir dir;
    preloadtest::Decl broken{DECL_DIRECTORY, 1, ""};
    broken.line = 7;
    // A name longer than the whole applet.
    broken.typePart = Bytes{1, 0x7F, 0xFF, 'a', 'b'};
    std::vector<preloadtest::Decl> decls{broken, kDisplay};
    const Bytes applet = preloadtest::DeclaringApplet(decls, {mvasm::SectionInclude(27, 0, 100, 0, "game.mvs", "")},
                                                      mvasm::AssembleOrThrow(e2e::mainListing("")).bytes);
    const e2e::RunResult r = runApplet(dir, std::string(applet.begin(), applet.end()));
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    // The applet is still being parsed: no script is loaded that a line could name.
    EXPECT_EQ(r.out, "\nError: Out of memory!\n") << r.err;
}

}  // namespace
