// Palette files and palettes taken from other objects: SavePalette's ILBM bytes, which netpbm
// reads; LoadPalette of what we wrote and of palette pictures made by netpbm, PIL and ImageMagick
// (PIL tells the colours); the file adapters and user tags on both paths; ExtractPalette.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "gfx/palette/pal_standard.h"
#include "gfx_style_fixture.h"
#include "image/brush/brush.h"
#include "palette_lib_fixture.h"
#include "plugins/plug.h"
#include "support/test_support.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

using namespace gfxtest;
using paltest::Call;
using paltest::PaletteLib;

namespace {

// Reads four bytes with the highest first, as IFF stores its numbers. Each char passes through
// uint8_t because a plain char may be signed, and a byte such as 0xF0 would then fill the upper
// bits with ones.
uint32_t be32(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

uint32_t be16(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 8) | uint8_t(s[at + 1]);
}

// The colours netpbm reads from an ILBM's colour map, in order.
std::vector<uint32_t> netpbmColormap(const std::string &path)
{
    // With -cmaponly the map comes out as a picture one row high, so the width in its header is
    // the number of colours.
    std::istringstream in(mvtest::run("ilbmtoppm -cmaponly '" + path + "' 2>/dev/null"));
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    std::vector<uint32_t> colors;
    // Output of another shape, or none because the tool did not run, gives an empty vector, so a
    // comparison with real colours fails instead of passing on misread numbers.
    if (magic != "P3" || h != 1 || max != 255)
        return colors;
    for (int i = 0; i < w; i++) {
        uint32_t r, g, b;
        if (!(in >> r >> g >> b))
            break;
        colors.push_back(r << 16 | g << 8 | b);
    }
    return colors;
}

// PIL's palette of a picture: its colours as 0xRRGGBB, and the transparent index (-1 none).
std::vector<uint32_t> pilPalette(const std::string &path, int *transparent = nullptr)
{
    // The script prints two lines: the transparent index, then the palette's numbers in one flat
    // row. A transparency that is not a single integer counts as -1, and a picture without a
    // palette gives an empty second line.
    std::istringstream in(mvtest::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "p = im.getpalette() or []; t = im.info.get('transparency'); "
        "print(t if isinstance(t, int) else -1); print(' '.join(str(v) for v in p))\" '" +
        path + "'"));
    int t = -1;
    in >> t;
    if (transparent)
        *transparent = t;
    std::vector<uint32_t> colors;
    uint32_t r, g, b;
    // Three numbers make one colour; the loop ends at the first incomplete triple.
    while (in >> r >> g >> b)
        colors.push_back(r << 16 | g << 8 | b);
    return colors;
}

// Adds a temporary folder to PaletteLib, plus helpers that build a known palette and run the two
// file commands on it. The tests compare the node from find() with the file's bytes or with a
// second node loaded from them.
struct PaletteFiles : PaletteLib {
    mvtest::TempDir dir;

    // The loaders name a failing file through the file layer, as the player sets it up.
    void SetUp() override
    {
        PaletteLib::SetUp();
        file_SetErrorArgSink(err_SetStringArg);
    }
    void TearDown() override
    {
        // Taken off before the base fixture goes down, the reverse of the order in SetUp.
        file_SetErrorArgSink(nullptr);
        PaletteLib::TearDown();
    }

    // Builds the palette through pal_AddPalette and not through a script command. It hands over
    // 256 colours whatever the depth; an empty range list becomes a null pointer with count 0.
    PaletteNode *make(int32_t id, int32_t depth, int32_t pen, const std::vector<CycleRange> &ranges = {})
    {
        uint32_t colors[256];
        // Entry 0 is 0x302010 and entry 1 is 0x312213. The low byte steps by 3, an odd number, so
        // all 256 entries differ and a shifted or swapped entry shows. The mask drops the carry:
        // entry 255 sums to 0x0131210D and is kept as 0x31210D.
        for (uint32_t i = 0; i < 256; i++)
            colors[i] = (i * 0x010203u + 0x302010u) & 0xFFFFFFu;
        IntegerOrNil oid{id, 0};
        EXPECT_EQ(pal_AddPalette(&oid, colors, depth, pen, ranges.empty() ? nullptr : ranges.data(),
                                 int32_t(ranges.size()), 0, nullptr),
                  0);
        return find(id);
    }
    Call save(int32_t id, const std::string &path, const std::function<void()> &options = nullptr)
    {
        return call("SavePalette", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, path.c_str());
            // Runs after the id and the path are pushed, so a table it builds becomes the third
            // argument.
            if (options)
                options();
        });
    }
    Call load(int32_t id, const std::string &path, const std::function<void()> &options = nullptr)
    {
        return call("LoadPalette", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, path.c_str());
            if (options)
                options();
        });
    }
};

TEST_F(PaletteFiles, SaveWritesTheIlbmPaletteFile)
{
    // The two bytes of 0x1234 differ, which shows a wrong byte order; 200 and 255 show a pen read
    // as signed.
    const std::vector<CycleRange> two = {{0x1234, 1, 2, 9}, {16384, 3, 200, 255}};
    // The size is 48 bytes up to the first colour, 3 for each of the 2^depth colours and 16 for
    // each range. Depth 4 with one range gives 48 + 48 + 16 = 112.
    struct Row {
        int32_t depth, pen;
        std::vector<CycleRange> ranges;
        uint32_t size;
    } rows[] = {
        {1, -1, {}, 54},          {1, 1, {}, 54},      {2, -1, {}, 60},        {4, 5, {two[0]}, 112},
        {5, 31, {}, 144},         {7, -1, {}, 432},    {8, -1, two, 848},      {8, 255, {}, 816},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "depth " << row.depth << " pen " << row.pen);
        PaletteNode *p = make(1, row.depth, row.pen, row.ranges);
        const std::string path = dir / "p.iff";
        Call r = save(1, path);
        ASSERT_EQ(r.raised, 0);
        ASSERT_EQ(r.returned, 0) << r.message;
        EXPECT_EQ(r.results, 0);
        const std::string f = mvtest::readFile(path);
        ASSERT_EQ(f.size(), row.size);
        const uint32_t n = 1u << row.depth;
        EXPECT_EQ(f.substr(0, 4), "FORM");
        // The FORM length leaves out its own tag and length field, 8 bytes together.
        EXPECT_EQ(be32(f, 4), row.size - 8);
        EXPECT_EQ(f.substr(8, 8), "ILBMBMHD");
        EXPECT_EQ(be32(f, 16), 20u);
        // The expected header starts as zeros, so the picture's width and height must be 0. Byte 8
        // is the plane count, byte 9 the masking kind, where 2 means a transparent colour, and
        // byte 13 the low byte of that colour's index. Without a pen, bytes 9 and 13 stay 0.
        std::string bmhd(20, '\0');
        bmhd[8] = char(row.depth);
        if (row.pen != -1) {
            bmhd[9] = 2;
            bmhd[13] = char(row.pen);
        }
        EXPECT_EQ(f.substr(20, 20), bmhd);
        EXPECT_EQ(f.substr(40, 4), "CMAP");
        EXPECT_EQ(be32(f, 44), 3 * n);
        // be32 reads one byte past the three of a colour and the shift drops it. For the last
        // colour of a file without ranges that byte is at f.size(), where a const string gives a
        // zero: at depth 1, entry 1 reads bytes 51 to 54 of a 54-byte file.
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(be32(f, 48 + 3 * i) >> 8, p->colors[i]) << i;
        // The ranges follow the colours in their own order, 16 bytes apart: tag, length 8, a zero
        // word, rate, flags, low and high. At depth 4 the first starts at 48 + 48 = 96.
        for (size_t k = 0; k < row.ranges.size(); k++) {
            const size_t at = 48 + 3 * n + 16 * k;
            EXPECT_EQ(f.substr(at, 4), "CRNG");
            EXPECT_EQ(be32(f, at + 4), 8u);
            EXPECT_EQ(be16(f, at + 8), 0u);
            EXPECT_EQ(be16(f, at + 10), row.ranges[k].rate);
            EXPECT_EQ(be16(f, at + 12), row.ranges[k].flags);
            EXPECT_EQ(uint8_t(f[at + 14]), row.ranges[k].low);
            EXPECT_EQ(uint8_t(f[at + 15]), row.ranges[k].high);
        }
        // netpbm's reader sees exactly our colours in order.
        EXPECT_EQ(netpbmColormap(path), std::vector<uint32_t>(p->colors, p->colors + n));
        // The next row makes id 1 again, so this one goes first; p must not be used after this.
        ASSERT_EQ(callNumbers("FreePalette", {1}).returned, 0);
    }
}

TEST_F(PaletteFiles, SaveErrors)
{
    make(1, 2, -1);
    // A file that cannot be opened, and one whose bytes never reach the disk: the close fails.
    for (const std::string &path : {dir / "missing/p.iff", std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        Call r = save(1, path);
        EXPECT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, ERR_WRITEFILE);
        EXPECT_EQ(r.message, "Cannot write to file " + path + " !");
    }
    // The name is an argument of the message, never its format.
    Call r = save(1, dir / "no/%s%d%n");
    EXPECT_EQ(r.returned, ERR_WRITEFILE);
    // The slash binds tighter than the plus, so the folder and the name become one path before the
    // message text goes round it.
    EXPECT_EQ(r.message, "Cannot write to file " + dir / "no/%s%d%n" + " !");

    // No palette 2 was made, so the lookup must fail before any byte reaches the file.
    Call missing = save(2, dir / "p.iff");
    EXPECT_EQ(missing.returned, ERR_FINDPALETTE);
    EXPECT_EQ(missing.message, "Could not find palette 2!");
    EXPECT_FALSE(mvtest::readFile(dir / "p.iff").size());
    // An id given as light userdata is looked up as an automatic id. The address of a local
    // belongs to no palette, and the code differs from the one for an unknown number.
    EXPECT_EQ(call("SavePalette", [&] {
                  vm_PushLightUserdata(L, &missing);
                  vm_PushCString(L, (dir / "p.iff").c_str());
              }).returned,
              ERR_FINDARRAY);
}

TEST_F(PaletteFiles, LoadGivesBackWhatWasSaved)
{
    // Odd values on purpose: a rate of 0, a rate of 0xFFFF, a low pen above the high one and a
    // range of one pen. The loader has to return them as they were and not tidy them.
    const std::vector<CycleRange> ranges = {{8192, 1, 0, 3}, {0, 2, 4, 1}, {0xFFFF, 0, 7, 7}};
    struct Row {
        int32_t depth, pen;
        std::vector<CycleRange> ranges;
    } rows[] = {
        {1, -1, {}}, {1, 0, {}}, {3, 7, ranges}, {4, -1, {ranges[0]}}, {6, 40, {}}, {8, 255, ranges}, {8, -1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "depth " << row.depth << " pen " << row.pen);
        // The saved palette stays under id 1 while the file is loaded as id 2, so both nodes can
        // be compared directly.
        PaletteNode *saved = make(1, row.depth, row.pen, row.ranges);
        const std::string path = dir / "round.iff";
        ASSERT_EQ(save(1, path).returned, 0);
        Call r = load(2, path);
        ASSERT_EQ(r.raised, 0);
        ASSERT_EQ(r.returned, 0) << r.message;
        EXPECT_EQ(r.results, 0);
        PaletteNode *p = find(2);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->depth, row.depth);
        EXPECT_EQ(p->transparentPen, row.pen);
        // The file holds just the first 2^depth colours, so no more are compared: 8 colours, or 32
        // bytes, at depth 3.
        EXPECT_EQ(std::memcmp(p->colors, saved->colors, (size_t(1) << row.depth) * 4), 0);
        ASSERT_EQ(p->cycleCount, int32_t(row.ranges.size()));
        for (size_t k = 0; k < row.ranges.size(); k++)
            EXPECT_EQ(std::memcmp(&p->cycles[k], &row.ranges[k], sizeof(CycleRange)), 0) << k;
        ObjectId oid{2, nullptr};
        // The call returns the number of values it pushed; the string is read from the top of the
        // stack, which is then emptied for the next row.
        ASSERT_EQ(pal_GetPaletteAttr(L, ATTRLOADER, &oid), 1);
        EXPECT_STREQ(vm_ToString(L, -1), "inbuilt");
        vm_SetTop(L, 0);
        // Frees ids 1 and 2 for the next row; saved and p both dangle from here on.
        pal_FreeAllPalettes(L);
    }
}

TEST_F(PaletteFiles, LoadWithNilGivesAHandle)
{
    make(1, 2, 1);
    ASSERT_EQ(save(1, dir / "p.iff").returned, 0);
    // The load helper always pushes a number as the id, so this call pushes its own arguments.
    // With nil the command has one result, the handle by which findHandle gets the node.
    Call r = call("LoadPalette", [&] {
        vm_PushNil(L);
        vm_PushCString(L, (dir / "p.iff").c_str());
    });
    ASSERT_EQ(r.returned, 0);
    ASSERT_EQ(r.results, 1);
    PaletteNode *p = findHandle(r.handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 2);
    EXPECT_EQ(p->transparentPen, 1);
}

TEST_F(PaletteFiles, LoadReadsPalettesThatNetpbmWrote)
{
    // Pictures of 2, 5, 16 and 200 colours; ppmtoilbm picks the planes (enough for the colours, the
    // map as long as the colours) and the order of the map.
    for (int colors : {2, 5, 16, 200}) {
        SCOPED_TRACE(colors);
        std::string ppm = "P3\n" + std::to_string(colors) + " 1\n255\n";
        // Blue is 255 - i, so no two of the pixels share a colour and the picture holds exactly
        // the wanted number. Pixel 1, for example, is 37 98 254.
        for (int i = 0; i < colors; i++)
            ppm += std::to_string((i * 37) & 255) + " " + std::to_string((i * 91 + 7) & 255) + " " +
                   std::to_string(255 - i) + "\n";
        mvtest::writeFile(dir / "in.ppm", ppm);
        const std::string ilbm = dir / "net.iff";
        int status = -1;
        // Up to 8 planes are allowed because 200 colours do not fit in 7, which give 128.
        mvtest::run("ppmtoilbm -maxplanes 8 '" + dir / "in.ppm" + "' > '" + ilbm + "' 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint32_t> expected = netpbmColormap(ilbm);
        ASSERT_EQ(expected.size(), size_t(colors));
        // Each pass loads into id 3 again without freeing it; the load replaces the palette that
        // has the id.
        ASSERT_EQ(load(3, ilbm).returned, 0);
        PaletteNode *p = find(3);
        ASSERT_NE(p, nullptr);
        // The smallest depth that holds the colours: 5 need 3 planes, since 2^2 = 4 is too few and
        // 2^3 = 8 is enough.
        EXPECT_EQ(p->depth, colors == 2 ? 1 : colors == 5 ? 3 : colors == 16 ? 4 : 8);
        // Compares as many entries as the map in the file has; with 5 colours, entries 5 to 7 are
        // not looked at.
        EXPECT_EQ(std::vector<uint32_t>(p->colors, p->colors + expected.size()), expected);
        EXPECT_EQ(p->transparentPen, -1);
    }
}

TEST_F(PaletteFiles, LoadReadsThePalettesOfOtherFormats)
{
    // ImageMagick quantises a picture into palette files of three formats; PIL tells what they hold.
    const std::string d = dir.path + "/";
    int status = -1;
    // The commands are joined with &&, so one failure gives a non-zero status and stops the test
    // before it loads a file that is not there.
    mvtest::run("cd '" + d + "' && convert -size 40x30 gradient:red-blue -colors 12 PNG8:im.png && "
                "convert -size 40x30 gradient:yellow-green -colors 30 im.gif && "
                "convert -size 40x30 gradient:white-black -colors 8 -type palette BMP3:im.bmp 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    // And PIL writes palettes with a transparent pen.
    mvtest::writeFile(d + "make.py",
                      "from PIL import Image\n"
                      "d = '" + d + "'\n"
                      "p = Image.new('P', (6, 4))\n"
                      "p.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 9, (i * 7) & 255)])\n"
                      "p.putdata([(x + y * 6) % 16 for y in range(4) for x in range(6)])\n"
                      "p.save(d + 'pil.png', bits=4, transparency=3)\n"
                      "p.save(d + 'pil.gif', transparency=5)\n");
    mvtest::run("/usr/bin/python3 '" + d + "make.py' 2>&1", &status);
    ASSERT_EQ(status, 0);
    for (const char *name : {"im.png", "im.gif", "im.bmp", "pil.png", "pil.gif"}) {
        SCOPED_TRACE(name);
        int transparent = -1;
        const std::vector<uint32_t> expected = pilPalette(d + name, &transparent);
        ASSERT_FALSE(expected.empty());
        Call r = load(4, d + name);
        ASSERT_EQ(r.returned, 0) << r.message;
        PaletteNode *p = find(4);
        ASSERT_NE(p, nullptr);
        const size_t n = size_t(1) << p->depth;
        // The file may list fewer colours than the depth allows, as 12 colours in the 16 entries
        // of depth 4, but the depth must have room for all of them. The comparison below reads
        // that many entries.
        ASSERT_LE(expected.size(), n) << "depth " << p->depth;
        EXPECT_EQ(std::vector<uint32_t>(p->colors, p->colors + expected.size()), expected);
        EXPECT_EQ(p->transparentPen, transparent);
    }
}

TEST_F(PaletteFiles, LoadErrors)
{
    const std::string d = dir.path + "/";
    int status = -1;
    // A JPEG is a picture that can be read but has no palette, which must give another error than
    // an unknown format.
    mvtest::run("convert -size 8x8 xc:red '" + d + "p.jpg' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The length is given because the literal contains zero bytes; without it the string would end
    // after FORM. The FORM length of 4 covers the type alone, so no chunk follows.
    mvtest::writeFile(d + "junk.iff", std::string("FORM\0\0\0\4ILBM", 12));
    struct Row {
        std::string name;
        int32_t code;
        std::string message;
    } rows[] = {
        // These messages name the file without its folder.
        {"p.jpg", ERR_NOPALETTE, "Image file \"p.jpg\" does not have a palette!"},
        {"junk.iff", ERR_LOADPICTURE2, "Image file \"junk.iff\" is in an unknown/unsupported format!"},
        {"missing.iff", ERR_READFILE, "Cannot read file missing.iff !"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The palette of that id goes first, whatever the load gives.
        make(5, 1, -1);
        Call r = load(5, d + row.name);
        EXPECT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, row.code);
        EXPECT_EQ(r.message, row.message);
        ObjectId oid{5, nullptr};
        PaletteNode *gone;
        EXPECT_EQ(pal_FindPalette(&oid, &gone), ERR_FINDPALETTE);
    }
}

// ---- a file adapter that serves and takes files from memory ------------------------------------

struct FakeAdapter {
    // Stands in for the plugin's function table, one pointer-sized word per slot. The array has to
    // reach past the highest FILESLOT_ index used; slots that are not set stay zero.
    uintptr_t words[230] = {};
    PluginListEntry entry = {};
    template <class F>
    void set(int slot, F fn)
    {
        // Copies the bits of the function pointer into the slot, so a function pointer must not be
        // wider than a word.
        std::memcpy(&words[slot], &fn, sizeof fn);
    }
};

// An open file. The name is kept so that fclose_ knows where to store the data; pos serves reading
// and seeking, while writes go to the end.
struct Stream {
    std::string name, data;
    size_t pos = 0;
};

// The adapter's functions are plain pointers without a context argument, so what they share lives
// in globals. SetUp resets them for each test, except g_offered, which walkInit resets for each
// walk.
FakeAdapter g_adapter;
std::vector<std::string> g_lists;           // the adapter lists the file layer walked
std::map<std::string, std::string> g_files;  // what the adapter holds
std::vector<std::string> g_tagNames;         // the user tags FOpen was given
bool g_refuseWrites = false;
bool g_offered = false;

// Starts a walk: clears the selection, notes which list was asked for, with null noted as an empty
// name, and lets the adapter be offered again.
void walkInit(LoaderSelection *sel, const char *list, uint32_t, uint32_t)
{
    std::memset(sel, 0, sizeof *sel);
    g_lists.push_back(list ? list : "");
    g_offered = false;
}

// Offers the one adapter on the first call and reports the end on the next. Without g_offered each
// call would offer it again and the walk would have no end.
uint32_t walkNext(LoaderSelection *sel)
{
    if (g_offered)
        return LOADER_EXHAUSTED;
    g_offered = true;
    g_adapter.entry.base = reinterpret_cast<PluginBase *>(g_adapter.words);
    sel->current = &g_adapter.entry;
    return LOADER_PLUGIN;
}

const FileAdapterWalk kWalk = {walkInit, walkNext};

// Takes only names that begin with mem: and declines others with null. The Stream it returns
// belongs to the caller until fclose_ deletes it.
void *fopen_(const char *name, uint32_t mode, const FileTag *tags)
{
    if (std::strncmp(name, "mem:", 4) != 0)
        return nullptr;
    // The tag array ends at a zero tag, and the value of the user tags entry is the head of a
    // linked list. Only the names are noted, one entry for each open.
    for (const FileTag *t = tags; t->tag; ++t)
        if (t->tag == FILETAG_USERTAGS)
            for (const UserTag *u = reinterpret_cast<const UserTag *>(t->value); u; u = u->next)
                g_tagNames.push_back(u->name);
    auto *s = new Stream{name, "", 0};
    // With bit 4 set the file must already exist and its data is copied into the stream. Without
    // it the stream starts empty, and fclose_ replaces what was stored under the name.
    if (mode & 4) {
        auto it = g_files.find(name);
        if (it == g_files.end()) {
            delete s;
            return nullptr;
        }
        s->data = it->second;
    }
    return s;
}
int32_t fclose_(void *s)
{
    auto *st = static_cast<Stream *>(s);
    // Data becomes visible in g_files only at the close, and an empty stream stores nothing. A
    // stream opened for reading writes back the same bytes. The result is 1 even when writes are
    // refused, so a failed save has to be noticed from fwrite_.
    if (!g_refuseWrites && st->data.size())
        g_files[st->name] = st->data;
    delete st;
    return 1;
}
uint32_t fread_(void *s, void *buf, uint32_t n)
{
    auto *st = static_cast<Stream *>(s);
    // Gives no more than what is left. The subtraction cannot wrap, because fseek_ keeps pos
    // within the data.
    const size_t k = std::min<size_t>(n, st->data.size() - st->pos);
    std::memcpy(buf, st->data.data() + st->pos, k);
    st->pos += k;
    return uint32_t(k);
}
int32_t fgetc_(void *s)
{
    auto *st = static_cast<Stream *>(s);
    // The cast keeps a 0xFF byte as 255, apart from the -1 that marks the end.
    return st->pos < st->data.size() ? uint8_t(st->data[st->pos++]) : -1;
}
uint32_t fwrite_(void *s, const void *buf, uint32_t n)
{
    if (g_refuseWrites)
        return 0;
    static_cast<Stream *>(s)->data.append(static_cast<const char *>(buf), n);
    return n;
}
int64_t fseek_(void *s, int64_t offset, int32_t mode)
{
    auto *st = static_cast<Stream *>(s);
    const int64_t old = int64_t(st->pos);
    // Mode 0 counts from the current position, 2 from the end and any other from the start. The
    // result is the position before the move: with 88 bytes and pos 20, offset -8 in mode 2 moves
    // to 80 and returns 20.
    const int64_t base = mode == 0 ? old : mode == 2 ? int64_t(st->data.size()) : 0;
    st->pos = size_t(std::clamp<int64_t>(base + offset, 0, int64_t(st->data.size())));
    return old;
}
int32_t feof_(void *s)
{
    auto *st = static_cast<Stream *>(s);
    // True as soon as pos reaches the end, while C's feof waits for a read to fail.
    return st->pos >= st->data.size();
}
int32_t fstat_(void *s, uintptr_t, AdapterStat *stat, uintptr_t)
{
    stat->size = static_cast<Stream *>(s)->data.size();
    return 1;
}
int32_t stat_(const char *path, uintptr_t, AdapterStat *stat, uintptr_t)
{
    auto it = g_files.find(path);
    if (it == g_files.end())
        return 0;
    stat->size = it->second.size();
    return 1;
}

struct PaletteAdapter : PaletteFiles {
    void SetUp() override
    {
        PaletteFiles::SetUp();
        // Empties all slots and the list entry; walkNext fills in the entry's base pointer again
        // when it offers the adapter.
        g_adapter = FakeAdapter{};
        g_adapter.set(FILESLOT_FOPEN, &fopen_);
        g_adapter.set(FILESLOT_FCLOSE, &fclose_);
        g_adapter.set(FILESLOT_FREAD, &fread_);
        g_adapter.set(FILESLOT_FGETC, &fgetc_);
        g_adapter.set(FILESLOT_FWRITE, &fwrite_);
        g_adapter.set(FILESLOT_FSEEK, &fseek_);
        g_adapter.set(FILESLOT_FEOF, &feof_);
        g_adapter.set(FILESLOT_FSTAT, &fstat_);
        g_adapter.set(FILESLOT_STAT, &stat_);
        g_lists.clear();
        g_files.clear();
        g_tagNames.clear();
        g_refuseWrites = false;
        // Installed last, when the slots are filled and the records are empty.
        file_SetAdapterWalk(&kWalk);
    }
    void TearDown() override
    {
        file_SetAdapterWalk(nullptr);
        PaletteFiles::TearDown();
    }
    // {adapter = "memadapter", usertags = {colour = "blue"}}
    std::function<void()> options()
    {
        return [this] {
            vm_NewTable(L);
            vm_PushCString(L, "adapter");
            vm_PushCString(L, "memadapter");
            vm_RawSet(L, -3);
            vm_PushCString(L, "usertags");
            // The inner table is left on the stack as the value for the usertags key. The first
            // vm_RawSet after it fills the inner table, the second stores that table in the outer
            // one.
            vm_NewTable(L);
            vm_PushCString(L, "colour");
            vm_PushCString(L, "blue");
            vm_RawSet(L, -3);
            vm_RawSet(L, -3);
        };
    }
};

TEST_F(PaletteAdapter, SaveAndLoadGoThroughTheAdapterWithTheUserTags)
{
    PaletteNode *saved = make(1, 3, 2, {{5, 1, 0, 7}});
    Call r = save(1, "mem:pal", options());
    ASSERT_EQ(r.returned, 0) << r.message;
    ASSERT_EQ(g_files.count("mem:pal"), 1u);
    // Depth 3 has 8 colours, so 48 + 24 + 16 for the one range makes 88 bytes.
    EXPECT_EQ(g_files["mem:pal"].size(), 48u + 24 + 16);
    ASSERT_FALSE(g_lists.empty());
    EXPECT_EQ(g_lists.back(), "memadapter");
    // The exact list also shows that the save passed the tags to a single open.
    EXPECT_EQ(g_tagNames, std::vector<std::string>{"colour"});

    // Cleared so that the checks on the load cannot pass on what the save left behind.
    g_lists.clear();
    g_tagNames.clear();
    r = load(2, "mem:pal", options());
    ASSERT_EQ(r.returned, 0) << r.message;
    PaletteNode *p = find(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p->colors, saved->colors, 8 * 4), 0);
    EXPECT_EQ(p->transparentPen, 2);
    EXPECT_EQ(p->cycleCount, 1);
    ASSERT_FALSE(g_lists.empty());
    // Only the first walk and the first tag are checked, so the load may open the file more than
    // once.
    EXPECT_EQ(g_lists.front(), "memadapter");
    ASSERT_FALSE(g_tagNames.empty());
    EXPECT_EQ(g_tagNames.front(), "colour");
}

TEST_F(PaletteAdapter, WritesTheAdapterRefusesAreAFailedSave)
{
    make(1, 2, -1);
    g_refuseWrites = true;
    // No options here, yet the adapter still gets the name. fopen_ succeeds and fwrite_ then takes
    // 0 bytes, which must give the same error as a file that cannot be opened.
    Call r = save(1, "mem:pal");
    EXPECT_EQ(r.returned, ERR_WRITEFILE);
    EXPECT_EQ(r.message, "Cannot write to file mem:pal !");
}

// ---- palettes of other objects -----------------------------------------------------------------

TEST_F(PaletteFiles, ExtractCopiesTheBrushPalette)
{
    // The top byte is set in each entry so that the test can tell whether the copy clears it.
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | (i * 0x030507u);
    CycleRange ranges[2] = {{100, 1, 1, 2}, {200, 3, 0, 3}};
    BrushNode withPalette{}, trueColour{};
    withPalette.header.id = 7;
    withPalette.bitmaps.palette = palette;
    withPalette.depth = 2;
    withPalette.transparentColor = 3;
    withPalette.colourRanges = ranges;
    withPalette.colourRangeCount = 2;
    trueColour.header.id = 8;
    trueColour.depth = 32;
    trueColour.transparentColor = 0xFF00FF;
    brush_AppendNode(&withPalette);
    brush_AppendNode(&trueColour);

    Call r = callNumbers("ExtractPalette", {1, OBJ_BRUSH, 7});
    EXPECT_EQ(r.returned, 0);
    EXPECT_EQ(r.results, 0);
    PaletteNode *p = find(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 2);
    EXPECT_EQ(p->transparentPen, 3);
    // Colours without the top byte.
    EXPECT_EQ(p->colors[3], 3 * 0x030507u);
    // All 256 entries are copied although depth 2 uses four. 255 * 0x030507 is 0x030201F9, so
    // 0x0201F9 remains.
    EXPECT_EQ(p->colors[255], (255 * 0x030507u) & 0xFFFFFFu);
    ASSERT_EQ(p->cycleCount, 2);
    EXPECT_NE(p->cycles, ranges);  // an own copy
    EXPECT_EQ(std::memcmp(p->cycles, ranges, sizeof ranges), 0);
    ObjectId oid{1, nullptr};
    ASSERT_EQ(pal_GetPaletteAttr(L, ATTRLOADER, &oid), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "inbuilt");
    vm_SetTop(L, 0);

    r = call("ExtractPalette", [&] {
        vm_PushNil(L);
        vm_PushNumber(L, OBJ_BRUSH);
        vm_PushNumber(L, 7);
    });
    EXPECT_EQ(r.returned, 0);
    ASSERT_EQ(r.results, 1);
    PaletteNode *q = findHandle(r.handle);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->depth, 2);

    // Brush 8 has no palette pointer and a depth of 32, so there is nothing to extract.
    EXPECT_EQ(callNumbers("ExtractPalette", {2, OBJ_BRUSH, 8}).returned, ERR_NEEDPALETTEIMAGE);
    // The nodes are locals linked into the global brush list, so they must leave it before the
    // function returns.
    brush_RemoveNode(&withPalette);
    brush_RemoveNode(&trueColour);
}

TEST_F(PaletteFiles, ExtractErrors)
{
    // The first five types can have a palette but the id is unknown; the last four are refused as
    // a type. A null message means that the text is not checked.
    struct Row {
        double type, source;
        int32_t code;
        const char *message;
    } rows[] = {
        {OBJ_BRUSH, 70, ERR_FINDBRUSH, "Could not find brush 70!"},
        {OBJ_BGPIC, 71, ERR_FINDBGPIC, "Could not find BGPic 71!"},
        {OBJ_ANIM, 72, ERR_FINDANIM, "Could not find anim 72!"},
        {OBJ_SPRITE, 73, ERR_FINDSPRITE, "Could not find sprite 73!"},
        {OBJ_FONT, 74, ERR_FINDFONT2, "Could not find font 74!"},
        {2, 1, ERR_WRONGUSAGE, nullptr},
        {OBJ_PALETTE, 1, ERR_WRONGUSAGE, nullptr},
        {44, 1, ERR_WRONGUSAGE, nullptr},
        {-1, 1, ERR_WRONGUSAGE, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        // The palette of that id goes before the type is even looked at.
        make(1, 1, -1);
        Call r = callNumbers("ExtractPalette", {1, row.type, row.source});
        EXPECT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, row.code);
        if (row.message) {
            EXPECT_EQ(r.message, row.message);
        }
        ObjectId oid{1, nullptr};
        PaletteNode *gone;
        EXPECT_EQ(pal_FindPalette(&oid, &gone), ERR_FINDPALETTE);
    }
    // Automatic ids that name nothing.
    for (double type : {double(OBJ_BRUSH), double(OBJ_BGPIC), double(OBJ_ANIM), double(OBJ_SPRITE),
                        double(OBJ_FONT)}) {
        Call r = call("ExtractPalette", [&] {
            vm_PushNumber(L, 1);
            vm_PushNumber(L, type);
            // Only the address of r is used, which is allowed before r has its value; it serves as
            // an id that no object has.
            vm_PushLightUserdata(L, &r);
        });
        EXPECT_EQ(r.returned, ERR_FINDARRAY) << type;
    }
}

}  // namespace
