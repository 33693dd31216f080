// The installed-font catalogue against fontconfig over fonttools-made fixtures and the Debian
// DejaVu fonts, its folder order, its lookups, collections copied out to temporary fonts (read
// back by fonttools) and .dfont faces (opened by FreeType's ftdump and fontconfig).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "support/test_support.h"
#include "text/font.h"
#include "text/font_catalogue.h"
#include "text/font_sfnt.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

namespace fs = std::filesystem;

// Builds the font catalogue from chosen folders and compares its entries with what outside font
// tools read from the same files. One generated fixture folder serves the whole suite, while each
// test gets its own current and temporary folder, and TearDown resets the process-wide settings.
// BuildFrom drops the old catalogue and paths before it scans, and Entries copies the linked list,
// so results outlive the next build. Lookups answer with a path: whole files and dfont faces are
// read in place, collection faces from a temporary copy.
const char *const kNoSystemFolders[] = {nullptr};
// The Debian fonts must be installed at these two places, since the tests compare against them by
// path.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu";
const std::string kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// A command prefix: tests append "gen" and a folder to write the fixtures, or "same" with a
// collection, a face index and a font file to compare the two.
const std::string kGen = "/usr/bin/python3 " MV_SOURCE_DIR "/tests/text/gen_sfnt_fixtures.py";

// Cuts the string at each separator and keeps empty pieces: "a||b" gives three, and an empty
// string gives none.
std::vector<std::string> Split(const std::string &s, char by)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, by))
        out.push_back(item);
    // getline reports no piece after a final separator, so it is added here: "a|b|" gives "a", "b"
    // and "". Fontconfig below relies on it to count six fields when the last one is empty.
    if (!s.empty() && s.back() == by)
        out.push_back("");
    return out;
}

// A copy of one catalogue entry that owns its strings and sizes, so it stays valid after
// font_FreeCatalogue. Entries fills it by position, so the order of the fields matters.
struct Listed {
    std::string name, family, file;
    int32_t weight, slant, offset, size, collectionOffset, bitmap;
    std::vector<int> sizes;
};

// Copies the catalogue in list order, which is the order of scanning that the folder test checks.
std::vector<Listed> Entries()
{
    std::vector<Listed> out;
    for (const FontCatalogueEntry *e = font_GetCatalogue(); e; e = e->next)
        out.push_back({e->name, e->family, e->file, e->weight, e->slant, e->offset, e->size, e->collectionOffset,
                       e->bitmap, std::vector<int>(e->sizes, e->sizes + e->sizeCount)});
    return out;
}

// The first entry with exactly this name, case included, or null. The result points into the
// vector passed in, so that vector has to outlive it.
const Listed *ByName(const std::vector<Listed> &entries, const std::string &name)
{
    for (const Listed &e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::string ErrorText(int32_t code)
{
    char text[1100];
    err_GetErrorText(code, text, sizeof text);
    return text;
}

class Catalogue : public ::testing::Test {
protected:
    // Shared by all tests of the suite: a test that adds a file here has to remove it again, as
    // the socket test does.
    static mvtest::TempDir *fixtures;
    // These two are made anew for each test and removed after TearDown has run, when the fixture
    // object goes.
    mvtest::TempDir cwd;
    mvtest::TempDir temp;
    std::string oldCwd;

    static void SetUpTestSuite()
    {
        fixtures = new mvtest::TempDir;
        ASSERT_EQ(std::system((kGen + " gen " + fixtures->path).c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, while fixtures points to a folder.
    static std::string Fx(const std::string &rel) { return *fixtures / rel; }

    // An empty current folder, so that no "Fonts" folder of the build tree joins in, and no
    // system folders unless a test names some.
    void SetUp() override
    {
        oldCwd = fs::current_path();
        fs::current_path(cwd.path);
        // The list ends at its first null, so this one names no folders. Passing nullptr instead,
        // as TearDown does, brings back the system's own list.
        font_SetSystemFontFolders(kNoSystemFolders);
        os_SetTempFolder(temp.path.c_str());
    }
    void TearDown() override
    {
        font_FreeCatalogue();
        // Runs while the temporary folder is still the test's own, before os_SetTempFolder changes
        // it back.
        font_DeleteTemporaryFonts();
        font_FreeFontPaths();
        font_SetSystemFontFolders(nullptr);
        os_SetTempFolder(nullptr);
        // The encoding is process-wide and one test changes it, so it is put back for the tests
        // that follow.
        chr_SetEncoding(ENCODING_UTF8);
        // Leaves the test's folder before the cwd member deletes it.
        fs::current_path(oldCwd);
    }

    // Starts from an empty catalogue and no added paths, then scans the folders in the order
    // given. The system folder setting is left alone, so a test that wants such folders sets them
    // first.
    static void BuildFrom(const std::vector<std::string> &folders, int32_t mode)
    {
        font_FreeCatalogue();
        font_FreeFontPaths();
        // A failed assertion here leaves this function only; the calling test goes on.
        for (const std::string &f : folders)
            ASSERT_EQ(font_AddFontPath(f.c_str()), 0);
        font_BuildCatalogue(mode);
    }
};
mvtest::TempDir *Catalogue::fixtures = nullptr;

// The full name and weight and slant the Part's rules give for a family and a style.
struct Expected {
    std::string name;
    // The values of a face whose style names neither a weight nor a slant.
    int32_t weight = 80, slant = 0;
};
// Joins the family and the words of the style into the full name and takes weight and slant from
// the words it knows: "DejaVu Sans" with "Bold Oblique" gives "DejaVu Sans Bold Oblique", weight
// 200, slant 110.
Expected Expect(const std::string &family, const std::string &style)
{
    // The first number picks what a word sets, 0 the weight and 1 the slant; the second is the
    // value.
    static const std::map<std::string, std::pair<int, int>> words = {
        {"thin", {0, 0}},        {"extralight", {0, 40}}, {"light", {0, 50}},   {"book", {0, 75}},
        {"regular", {0, 80}},    {"medium", {0, 100}},    {"bold", {0, 200}},   {"italic", {1, 100}},
        {"oblique", {1, 110}},
    };
    Expected e{family};
    for (const std::string &w : Split(style, ' ')) {
        if (w.empty())
            continue;
        // A word the name already holds is not added twice, but it still counts below: family "Foo
        // Bold" with style "Bold" stays "Foo Bold" and gets weight 200.
        if (e.name.find(" " + w) == std::string::npos)
            e.name += " " + w;
        std::string lower;
        for (char c : w)
            lower += char(std::tolower(c));
        auto it = words.find(lower);
        // An unknown word lengthens the name and changes neither number.
        if (it != words.end())
            (it->second.first == 0 ? e.weight : e.slant) = it->second.second;
    }
    return e;
}

// fontconfig's reading of a folder: per file its faces in index order, each with the English
// family and style that the face's own name records (ids 1 and 2) give; fontconfig lists a
// typographic family first and that one last.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> Fontconfig(const std::string &folder)
{
    const std::string out = mvtest::run("fc-scan --format '%{file}|%{index}|%{family}|%{familylang}|%{style}|"
                                        "%{stylelang}\\n' '" + folder + "'");
    // The inner map sorts a file's faces by index, whatever order the tool prints them in.
    std::map<std::string, std::map<int, std::pair<std::string, std::string>>> faces;
    for (const std::string &line : Split(out, '\n')) {
        const std::vector<std::string> f = Split(line, '|');
        // Lines that do not split into the six fields of the format are no face records.
        if (f.size() != 6)
            continue;
        // Names and languages are parallel lists: "Foo,Fou,Foo Light" with "en,fr,en" gives "Foo
        // Light". Without an English entry the result is empty.
        auto lastEnglish = [](const std::string &names, const std::string &langs) {
            const auto n = Split(names, ','), l = Split(langs, ',');
            std::string found;
            for (size_t i = 0; i < n.size() && i < l.size(); i++)
                if (l[i] == "en")
                    found = n[i];
            return found;
        };
        faces[f[0]][std::stoi(f[1])] = {lastEnglish(f[2], f[3]), lastEnglish(f[4], f[5])};
    }
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> result;
    for (auto &[file, byIndex] : faces)
        for (auto &[index, names] : byIndex)
            result[file].push_back(names);
    return result;
}

TEST_F(Catalogue, EveryFaceIsOneEntryAsFontconfigReadsIt)
{
    for (const std::string &folder : {Fx("oracle"), kDejaVu}) {
        SCOPED_TRACE(folder);
        const auto oracle = Fontconfig(folder);
        // A missing tool or an empty folder would leave nothing to compare, and the test would
        // pass without checking a face.
        ASSERT_GE(oracle.size(), 4u);
        // Listing mode, because the bare family entries of the lookup mode would upset the count
        // of faces per file.
        BuildFrom({folder}, FONT_CATALOGUE_LIST);
        std::map<std::string, std::vector<Listed>> ours;
        for (const Listed &e : Entries())
            ours[e.file].push_back(e);
        // Finds files that only the catalogue lists. It stands before the loop because ours[file]
        // below adds an empty entry for a file that is missing.
        EXPECT_EQ(ours.size(), oracle.size());
        for (const auto &[file, faces] : oracle) {
            SCOPED_TRACE(file);
            // A file the catalogue missed has size 0 here, so the test stops before it indexes
            // into an empty list.
            ASSERT_EQ(ours[file].size(), faces.size());
            for (size_t i = 0; i < faces.size(); i++) {
                // Compared by position: the entries of one file must follow each other in face
                // index order.
                const Listed &e = ours[file][i];
                const Expected want = Expect(faces[i].first, faces[i].second);
                EXPECT_EQ(e.family, faces[i].first);
                EXPECT_EQ(e.name, want.name);
                EXPECT_EQ(e.weight, want.weight) << e.name;
                EXPECT_EQ(e.slant, want.slant) << e.name;
                EXPECT_EQ(e.bitmap, 0);
            }
        }
    }
    // The Part's own cases among them.
    BuildFrom({Fx("oracle"), kDejaVu}, FONT_CATALOGUE_LIST);
    const std::vector<Listed> all = Entries();
    const Listed *book = ByName(all, "DejaVu Sans Book");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->weight, 75);
    EXPECT_EQ(book->file, kDejaVu + "/DejaVuSans.ttf");
    ASSERT_NE(ByName(all, "Foo Bold"), nullptr);
    EXPECT_EQ(ByName(all, "Foo Bold")->weight, 200);
    ASSERT_NE(ByName(all, "Epsilon CFF Light"), nullptr);
    EXPECT_EQ(ByName(all, "Epsilon CFF Light")->weight, 50);
    // Listing mode enters no bare families.
    EXPECT_EQ(ByName(all, "DejaVu Sans"), nullptr);
}

TEST_F(Catalogue, NamesComeOutInTheCurrentEncoding)
{
    struct Case {
        Encoding encoding;
        // The literals below are broken before "d" because a hex escape swallows each hex digit
        // that follows it. In the second row "?" stands for the two letters that ISO 8859-1 does
        // not have.
        const char *mac, *windows, *ascii;
    } cases[] = {
        {ENCODING_UTF8, "Caf\xC3\xA9 Mac Bold Italic", "\xC5\x81\xC3\xB3" "d\xC5\xBA Sans Oblique", "Gamma Serif Bold"},
        {ENCODING_ISO8859_1, "Caf\xE9 Mac Bold Italic", "?\xF3" "d? Sans Oblique", "Gamma Serif Bold"},
    };
    for (const Case &c : cases) {
        // Set before the build, so the names looked up below belong to entries made under this
        // encoding.
        chr_SetEncoding(c.encoding);
        BuildFrom({Fx("oracle")}, FONT_CATALOGUE_LIST);
        const std::vector<Listed> all = Entries();
        EXPECT_NE(ByName(all, c.mac), nullptr) << c.encoding;
        EXPECT_NE(ByName(all, c.windows), nullptr) << c.encoding;
        EXPECT_NE(ByName(all, c.ascii), nullptr) << c.encoding;
        const Listed *delta = ByName(all, c.windows);
        ASSERT_NE(delta, nullptr);
        // The slant is still recognised when letters of the family name were lost in conversion.
        EXPECT_EQ(delta->slant, 110);
    }
}

TEST_F(Catalogue, OddFilesAreSkippedAndAmigaContentsListTheirSizes)
{
    // A socket cannot be opened as a file, by anyone.
    const std::string socketPath = Fx("odd/sock-face.ttf");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is left over, so the path stays terminated.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    // Binding is what creates the socket file in the scanned folder.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    BuildFrom({Fx("odd")}, FONT_CATALOGUE_LIST);
    // Keyed by file name, so the comparison below does not depend on the order in which the
    // directory is read.
    std::map<std::string, Listed> byFile;
    for (const Listed &e : Entries())
        byFile[fs::path(e.file).filename()] = e;
    close(sock);
    // Closing a socket leaves its file in place, and the folder is shared with the other tests.
    unlink(socketPath.c_str());

    std::vector<std::string> files;
    for (const auto &[file, e] : byFile)
        files.push_back(file);
    EXPECT_EQ(files, (std::vector<std::string>{"ab.ttf", "bitmap.font", "colour.font", "long-511.ttf", "outline.font"}));
    EXPECT_EQ(byFile["ab.ttf"].name, "Six Chars Regular");
    // A family name of 511 characters must come through whole, with the style added after it: 519
    // characters in all.
    EXPECT_EQ(byFile["long-511.ttf"].name, std::string(511, 'L') + " Regular");

    struct Amiga {
        const char *file, *name;
        int32_t bitmap;
        std::vector<int> sizes;
    } amiga[] = {
        {"bitmap.font", "bitmap", 1, {8, 11}},
        {"colour.font", "colour", 1, {12}},
        {"outline.font", "outline", 0, {}},
    };
    for (const Amiga &a : amiga) {
        const Listed &e = byFile[a.file];
        EXPECT_EQ(e.name, a.name);
        EXPECT_EQ(e.family, a.name);
        EXPECT_EQ(e.bitmap, a.bitmap) << a.file;
        EXPECT_EQ(e.sizes, a.sizes) << a.file;
        EXPECT_EQ(e.weight, 80);
    }
    // Bitmap fonts never answer a lookup; an outline contents file does, as any outline font.
    font_FreeCatalogue();
    // No build follows the freeing: the lookup makes the catalogue it needs by itself, from the
    // font paths still set.
    EXPECT_EQ(font_FindSystemFont("bitmap", -1, 0, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(font_FindSystemFont("outline", -1, 0, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Catalogue, FoldersAreScannedInOrderAndTheFirstOfTwoEqualNamesWins)
{
    // The current folder's font folders, unrecursed: a face one level down is not listed.
    for (const char *folder : {"Fonts", "FONTS", "fonts", "fonts/sub"})
        fs::create_directories(folder);
    // Relative targets land in this test's own current folder, where SetUp has moved the process.
    fs::copy_file(Fx("odd/ab.ttf"), "Fonts/ab.ttf");
    fs::copy_file(Fx("first/dup-first.ttf"), "FONTS/dup-first.ttf");
    fs::copy_file(Fx("odd/long-511.ttf"), "fonts/sub/long-511.ttf");
    fs::copy_file(Fx("oracle/foo-bold.ttf"), "fonts/foo-bold.ttf");
    // Kept in a named string because the array below holds a pointer to its characters; the
    // temporary that Fx returns would be gone by the next line.
    const std::string tree = Fx("tree");
    const char *const system[] = {tree.c_str(), nullptr};
    font_SetSystemFontFolders(system);
    // An added folder that is gone is passed over.
    BuildFrom({Fx("gone"), Fx("second"), Fx("first")}, FONT_CATALOGUE_LIST);

    std::vector<std::string> names, files;
    for (const Listed &e : Entries()) {
        names.push_back(e.name);
        // Keeps the last folder and the file name, so Fonts, FONTS and fonts can be told apart.
        files.push_back(fs::path(e.file).lexically_relative(fs::path(e.file).parent_path().parent_path()));
    }
    // Two from the second folder, one each from Fonts and fonts, and two from the system tree.
    // Both copies of Dup Face that come later are dropped, since names that differ only in case
    // count as equal.
    ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    // Within a folder the directory's order holds, which no test can foresee.
    auto sorted = [&](size_t from, size_t to) {
        // Sorts the names from index "from" up to but not including "to", so a folder's group is
        // compared whatever its inner order.
        std::vector<std::string> part(names.begin() + long(from), names.begin() + long(to));
        std::sort(part.begin(), part.end());
        return part;
    };
    EXPECT_EQ(sorted(0, 2), (std::vector<std::string>{"DUP FACE REGULAR", "Second Only Regular"}));
    // Then Fonts, FONTS (whose Dup Face the second folder already gave), fonts; then the
    // system's folders with their sub-folders.
    EXPECT_EQ(names[2], "Six Chars Regular");
    EXPECT_EQ(files[2], "Fonts/ab.ttf");
    EXPECT_EQ(names[3], "Foo Bold");
    EXPECT_EQ(files[3], "fonts/foo-bold.ttf");
    EXPECT_EQ(sorted(4, 6), (std::vector<std::string>{"Tree Deep Medium", "Tree Top Regular"}));
    const std::vector<Listed> all = Entries();
    const Listed *dup = ByName(all, "DUP FACE REGULAR");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(fs::path(dup->file).filename(), "dup-second.ttf");
    const Listed *deep = ByName(all, "Tree Deep Medium");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->weight, 100);
    EXPECT_EQ(deep->file, tree + "/sub/deeper/deep-face.ttf");

    // The other way round the first folder's face is listed.
    BuildFrom({Fx("first"), Fx("second")}, FONT_CATALOGUE_LIST);
    // The spelling tells which file won: the first folder's face is in mixed case, the second's in
    // capitals.
    const std::vector<Listed> reversed = Entries();
    EXPECT_NE(ByName(reversed, "Dup Face Regular"), nullptr);
    EXPECT_EQ(ByName(reversed, "DUP FACE REGULAR"), nullptr);
}

TEST_F(Catalogue, ALinkBackUpTheTreeIsWalkedOnce)
{
    // tree/sub/up leads back to tree and tree/sub/here to sub: walked without remembering the
    // folders entered, each level would double the folders to walk and the scan would not end.
    std::vector<std::string> files;
    // Scans straight into the catalogue, which TearDown of the previous test left empty; the last
    // argument asks for sub-folders.
    ASSERT_EQ(font_ScanFontFolder(Fx("tree").c_str(), FONT_CATALOGUE_LIST, 1), 0);
    for (const Listed &e : Entries())
        files.push_back(e.file);
    // The order within a folder is the directory's, so the paths are sorted before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{Fx("tree/sub/deeper/deep-face.ttf"), Fx("tree/top-face.ttf")}));
    // Unrecursed, only the folder's own file.
    font_FreeCatalogue();
    ASSERT_EQ(font_ScanFontFolder(Fx("tree").c_str(), FONT_CATALOGUE_LIST, 0), 0);
    EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(Catalogue, AFolderThatCannotBeLockedAnswers1286)
{
    // A path to a file is refused in the same way as a path that does not exist.
    for (const std::string &folder : {Fx("no-such-folder"), Fx("oracle/foo-bold.ttf")}) {
        EXPECT_EQ(font_ScanFontFolder(folder.c_str(), FONT_CATALOGUE_LIST, 1), ERR_LOCK2);
        EXPECT_EQ(ErrorText(ERR_LOCK2), "Error locking " + folder + "!");
        // A refused scan adds no entry, so the list is still null.
        EXPECT_EQ(font_GetCatalogue(), nullptr);
    }
}

TEST_F(Catalogue, LookupsByFullNameAndByFamilyWeightAndSlant)
{
    const char *const system[] = {kDejaVu.c_str(), nullptr};
    font_SetSystemFontFolders(system);
    ASSERT_EQ(font_AddFontPath(Fx("oracle").c_str()), 0);
    // Weight -1 looks for the name alone. Any other weight has to match together with the slant:
    // DejaVu Sans with 80 and 0 finds the bare family's entry, with 80 and 100 nothing.
    struct Case {
        const char *name;
        int32_t weight, slant;
        // With 1, faces that are only part of a file are passed over: the dfont and collection
        // rows below find nothing, while Foo Bold, a file of its own, is found.
        uint32_t plainOnly;
        std::string file;  // empty: not found
    } cases[] = {
        {"DejaVu Sans Book", -1, 0, 0, kDejaVu + "/DejaVuSans.ttf"},
        {"dejavu sans book", -1, 0, 1, kDejaVu + "/DejaVuSans.ttf"},
        {"DejaVu Sans", -1, 0, 0, kDejaVu + "/DejaVuSans.ttf"},
        {"DejaVu Sans", 75, 0, 0, kDejaVu + "/DejaVuSans.ttf"},
        {"DejaVu Sans", 200, 110, 0, kDejaVu + "/DejaVuSans-BoldOblique.ttf"},
        // The bare family's entry has no style words, so the normal weight.
        {"DejaVu Sans", 80, 0, 0, kDejaVu + "/DejaVuSans.ttf"},
        {"DejaVu Sans", 80, 100, 0, ""},
        {"Foo Bold", -1, 0, 1, Fx("oracle/foo-bold.ttf")},
        {"Foo Bold", 200, 0, 0, Fx("oracle/foo-bold.ttf")},
        {"Alpha Sans", -1, 0, 0, Fx("oracle/alpha-regular.ttf")},
        {"Alpha Deutsch", -1, 0, 0, ""},
        {"Dfont Two Italic", -1, 0, 1, ""},
        {"Coll Two Bold", -1, 0, 1, ""},
        {"Nothing Like It", -1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        // Start values that no row expects, so the call has to write all three, also when it finds
        // nothing.
        int32_t offset = -1, size = -1;
        uint32_t temporary = 7;
        const char *path = font_FindSystemFont(c.name, c.weight, c.slant, c.plainOnly, &offset, &size, &temporary);
        EXPECT_EQ(path ? std::string(path) : "", c.file) << c.name << " " << c.weight;
        // Offset and size 0 stand for the whole file, and are also the answer for a name not
        // found.
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(temporary, 0u);
    }
}

TEST_F(Catalogue, DfontFacesAnswerTheirWindowOfTheFile)
{
    const std::string file = Fx("oracle/faces.dfont");
    const std::string dump = mvtest::run("ftdump '" + file + "' 2>&1");
    EXPECT_NE(dump.find("There are 2 faces"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Dfont Two"), std::string::npos) << dump;

    // Lookup mode also enters the bare family, which the name "Dfont One" below needs.
    BuildFrom({Fx("oracle")}, FONT_CATALOGUE_LOOKUP);
    const std::string data = mvtest::readFile(file);
    int32_t lastOffset = 0;
    for (const char *name : {"Dfont One Regular", "Dfont One", "Dfont Two Italic"}) {
        SCOPED_TRACE(name);
        int32_t offset = 0, size = 0;
        uint32_t temporary = 1;
        const char *path = font_FindSystemFont(name, -1, 0, 0, &offset, &size, &temporary);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), file);
        EXPECT_EQ(temporary, 0u);
        // The first block's length word follows 256 bytes of header, so no face can start before
        // byte 260.
        ASSERT_GE(offset, 260);
        // Added in 64 bits so that a wrong offset or size cannot wrap round and pass.
        ASSERT_LE(uint64_t(offset) + uint64_t(size), data.size());
        // The first two names mean the same face and give the same offset, so equal is allowed;
        // the second face lies further on.
        EXPECT_GE(offset, lastOffset);
        lastOffset = offset;
        // The block's length word stands before it, and fontconfig reads the window as the face.
        const auto *p = reinterpret_cast<const uint8_t *>(data.data()) + offset - 4;
        // The length is stored with its high byte first: 00 00 01 2C is 300.
        EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], uint32_t(size));
        const std::string window = temp / "window.ttf";
        // Cut out and saved alone, the window must be a complete font, which a wrong offset or
        // size would spoil.
        mvtest::writeFile(window, data.substr(size_t(offset), size_t(size)));
        const std::string family = mvtest::run("fc-scan --format '%{family[0]} %{style[0]}' '" + window + "'");
        EXPECT_EQ(family, std::string(name).find("One") != std::string::npos ? "Dfont One Regular"
                                                                             : "Dfont Two Italic");
    }
}

TEST_F(Catalogue, ACollectionFaceIsCopiedOutToATemporaryFont)
{
    BuildFrom({Fx("oracle")}, FONT_CATALOGUE_LOOKUP);
    const std::string collection = Fx("oracle/pair-coll.ttc");
    // Tag, version and face count take 12 bytes; the offsets of the two faces follow at 12 and 16.
    const std::string header = mvtest::readFile(collection).substr(0, 20);
    // Reads a big-endian word. The bytes are widened to unsigned first, since a high byte of 0x80
    // or more shifted by 24 does not fit an int.
    auto word = [&](size_t at) {
        const auto *p = reinterpret_cast<const uint8_t *>(header.data()) + at;
        return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    };
    const std::vector<Listed> all = Entries();
    ASSERT_NE(ByName(all, "Coll One Regular"), nullptr);
    ASSERT_NE(ByName(all, "Coll Two Bold"), nullptr);
    EXPECT_EQ(ByName(all, "Coll One Regular")->collectionOffset, word(12));
    EXPECT_EQ(ByName(all, "Coll Two Bold")->collectionOffset, word(16));
    EXPECT_NE(ByName(all, "Coll One"), nullptr);

    uint32_t temporary = 0;
    // Found by family, weight and slant, not by its full name. A collection face cannot be handed
    // over as a window of the file, so temporary comes back as 1 and the path is that of a copy.
    const char *path = font_FindSystemFont("Coll Two", 200, 0, 0, nullptr, nullptr, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(temporary, 1u);
    // Copied at once, because the next lookup writes its path into the same buffer.
    const std::string second = path;
    EXPECT_EQ(fs::path(second).parent_path(), fs::path(temp.path));
    EXPECT_EQ(mvtest::run(kGen + " same '" + collection + "' 1 '" + second + "'"), "same: Coll Two Bold, 4 glyphs\n");

    // The next copy reuses the buffer; the first file stays until its font goes.
    const char *again = font_FindSystemFont("Coll One Regular", -1, 0, 0, nullptr, nullptr, &temporary);
    // Compares the two pointers, not the text they point to.
    ASSERT_EQ(again, path);
    const std::string first = again;
    EXPECT_NE(first, second);
    EXPECT_EQ(mvtest::run(kGen + " same '" + collection + "' 0 '" + first + "'"), "same: Coll One Regular, 3 glyphs\n");
    EXPECT_TRUE(fs::exists(second));
    // Answers 1 when it deleted the file. The second call gives 0, as the path is no longer on
    // record.
    EXPECT_EQ(font_DeleteTemporaryFont(second.c_str()), 1);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(font_DeleteTemporaryFont(second.c_str()), 0);
    // A path the catalogue did not make is never deleted.
    const std::string foreign = temp / "foreign.ttf";
    mvtest::writeFile(foreign, "x");
    EXPECT_EQ(font_DeleteTemporaryFont(foreign.c_str()), 0);
    EXPECT_TRUE(fs::exists(foreign));

    // Shutdown deletes what is left.
    ASSERT_EQ(font_Init(nullptr), 0);
    font_FreeAll();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(Catalogue, ACollectionThatDoesNotHoldItsTablesWritesNoFont)
{
    // The second face's directory claims a table running past the end of the file.
    std::string data = mvtest::readFile(Fx("oracle/pair-coll.ttc"));
    const auto *h = reinterpret_cast<const uint8_t *>(data.data());
    // Word 16 of the header: where the second face's table directory starts.
    const uint32_t second = uint32_t(h[16]) << 24 | uint32_t(h[17]) << 16 | uint32_t(h[18]) << 8 | h[19];
    fs::create_directories(temp / "bad");
    // The directory has a 12-byte head and then records of tag, checksum, offset and length, 4
    // bytes each. The first record's length is therefore 12 bytes into it, high byte first.
    const size_t lengthAt = second + 12 + 12;
    // As the high byte this makes the length at least 0x7F000000, far beyond the end of the file.
    data[lengthAt] = char(0x7F);
    mvtest::writeFile(temp / "bad/broken-coll.ttc", data);
    BuildFrom({temp / "bad"}, FONT_CATALOGUE_LOOKUP);
    // The damage does not keep the face out of the list; it is the copying that has to refuse it.
    ASSERT_NE(ByName(Entries(), "Coll Two Bold"), nullptr);
    uint32_t temporary = 5;
    EXPECT_EQ(font_FindSystemFont("Coll Two Bold", -1, 0, 0, nullptr, nullptr, &temporary), nullptr);
    EXPECT_EQ(temporary, 0u);
    // Nothing is left behind in the temporary folder.
    size_t files = 0;
    // The iterator does not enter sub-folders, so the "bad" folder and the collection inside it
    // are not counted.
    for (const auto &entry : fs::directory_iterator(temp.path))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(Catalogue, WalkersStopAtWhatTheFileCannotHold)
{
    struct Case {
        const char *what;
        std::string data;
        bool dfont;
        std::vector<std::pair<uint32_t, uint32_t>> faces;
    };
    // Four bytes, high byte first. Built from a list of characters, the string keeps its zero
    // bytes.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // As long as the header that the dfont walker skips before the first length word.
    const std::string pad(256, '\0');
    // In "dfont blocks" the first length word is at 256, so its data starts at 260 and takes 3
    // bytes. The next word at 263 says 0 and its data position is 267, where the third word
    // stands, giving 271 with length 1. Collection faces are reported with length 0, as the header
    // does not give one.
    const Case cases[] = {
        {"collection count past the file", "ttcf" + be32(0x10000) + be32(0xFFFFFFFF) + be32(40), false, {}},
        {"collection of two", "ttcf" + be32(0x10000) + be32(2) + be32(20) + be32(30), false, {{20, 0}, {30, 0}}},
        {"not a collection", "ttcx" + be32(0x10000) + be32(1) + be32(20), false, {}},
        {"dfont blocks", pad + be32(3) + "abc" + be32(0) + be32(1) + "z", true, {{260, 3}, {267, 0}, {271, 1}}},
        {"dfont block past the end", pad + be32(2) + "ab" + be32(0xFFFFFFF0) + "tail", true, {{260, 2}}},
        {"dfont header only", pad, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char name[FILE_CHUNKNAME_SIZE];
        // Fills name with the text by which file_Open can reach this memory, so the walkers read
        // it like any file.
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "walk.bin", 1, c.data.data(), uint32_t(c.data.size()), name);
        ASSERT_NE(mf, nullptr);
        FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        // Captures nothing, so it converts to a plain callback pointer; the vector travels through
        // the context argument.
        auto visit = [](void *context, uint32_t offset, uint32_t length) {
            static_cast<std::vector<std::pair<uint32_t, uint32_t>> *>(context)->push_back({offset, length});
        };
        const uint32_t n = c.dfont ? font_WalkDfont(h, visit, &seen) : font_WalkCollection(h, visit, &seen);
        EXPECT_EQ(seen, c.faces);
        // The count returned must be the number of faces visited, also when the walk broke off
        // early.
        EXPECT_EQ(n, c.faces.size());
        // The handle goes before the memory it reads from.
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
    }
}

TEST_F(Catalogue, TheSystemFoldersHoldWhatDebianInstalled)
{
    const char *oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate what getenv returned; from here on oldHome only tells
    // whether the variable was set.
    const std::string savedHome = oldHome ? oldHome : "";
    // Points the home folder at the fixtures, so the user's own fonts stay out and the .fonts
    // folder there must be found.
    setenv("HOME", Fx("home").c_str(), 1);
    font_SetSystemFontFolders(nullptr);
    font_BuildCatalogue(FONT_CATALOGUE_LIST);
    const std::vector<Listed> all = Entries();
    // Put back before the first assertion, which could leave the test early with the wrong HOME.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");

    const Listed *book = ByName(all, "DejaVu Sans Book");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->file, kDejaVu + "/DejaVuSans.ttf");
    const Listed *home = ByName(all, "Home Face Regular");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->file, Fx("home/.fonts/truetype/home-face.ttf"));

    // The collection of fonts-wqy-microhei: two faces at the offsets its header lists.
    const std::string header = mvtest::readFile(kWqy).substr(0, 20);
    ASSERT_EQ(header.substr(0, 4), "ttcf");
    auto word = [&](size_t at) {
        const auto *p = reinterpret_cast<const uint8_t *>(header.data()) + at;
        return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    };
    const Listed *hei = ByName(all, "WenQuanYi Micro Hei Regular");
    const Listed *mono = ByName(all, "WenQuanYi Micro Hei Mono Regular");
    ASSERT_NE(hei, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(hei->file, kWqy);
    // The entry keeps the position from the collection's header: first face at byte 12, second at
    // byte 16.
    EXPECT_EQ(hei->collectionOffset, word(12));
    EXPECT_EQ(mono->collectionOffset, word(16));

    // Its second face copied out is the same font to fonttools (every 16th of its many glyphs'
    // outlines compared, which keeps the test short).
    uint32_t temporary = 0;
    const char *path = font_FindSystemFont("WenQuanYi Micro Hei Mono Regular", -1, 0, 0, nullptr, nullptr, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(temporary, 1u);
    const std::string copy = path;
    const std::string verdict = mvtest::run(kGen + " same '" + kWqy + "' 1 '" + copy + "' 16");
    // The first 40 characters reach to the comma and space after the name; the glyph count behind
    // them depends on the installed font and is left out.
    EXPECT_EQ(verdict.substr(0, 40), "same: WenQuanYi Micro Hei Mono Regular, ") << verdict;
    font_DeleteTemporaryFonts();
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
