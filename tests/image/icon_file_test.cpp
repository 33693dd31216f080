// Icon files and picture files: entries from PNG and ICO files held against PIL's and icoutils'
// decodes, the built-in format written by SaveIcon and checked by a PIL reader of the layout
// table, icons PIL writes read back, the reader's refusals, the plug-in side of reading and
// saving, and reads that run out of memory.
#include "icon_fixture.h"

#include <fstream>
#include <sstream>

#include "formats/image/fmt_pixbuf.h"
#include "formats/image/fmt_png.h"
#include "core/player/plugin_caps.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "plugins/plug_manager.h"
#include "support/test_support.h"

using namespace icontest;

namespace {

// The script serves four commands here: argb and pens decode a picture, read and write handle the
// built-in icon format without using the code under test.
const std::string kLayout = std::string(MV_SOURCE_DIR) + "/tests/image/data/icon_layout.py";

// The arguments go into a shell line as they are, so callers quote file names themselves. Error
// output is joined to the result, which lets a failed status print the script's own message.
std::string Python(const std::string &args, int *status = nullptr)
{
    return Shell("/usr/bin/python3 '" + kLayout + "' " + args + " 2>&1", status);
}

// Takes no more than count words and leaves the stream behind them, so calls in a row read one
// image after another. A stream that ends early gives a shorter vector, which then fails the
// comparison by its size.
std::vector<uint32_t> HexWords(std::istringstream &in, size_t count)
{
    std::vector<uint32_t> v;
    std::string w;
    for (size_t i = 0; i < count && in >> w; ++i)
        v.push_back(uint32_t(std::stoul(w, nullptr, 16)));
    return v;
}

// What PIL decodes (as RGBA words) of a picture file.
std::vector<uint32_t> PilWords(const std::string &file, int32_t *w, int32_t *h)
{
    // The script prints width, height and mode before the pixels. The mode is read only to step
    // over it, since otherwise it would be taken for the first hex word.
    std::istringstream in(Python("argb '" + file + "'"));
    std::string mode;
    in >> *w >> *h >> mode;
    return HexWords(in, size_t(*w) * *h);
}

// Null data gives an empty vector, so two entries that both lack a selected image compare equal.
// Only for slots of 32 bit words: pen images hold one byte per pixel and would be read past their
// end.
std::vector<uint32_t> Words(const IconSlot &s, const IconEntry *e)
{
    const auto *p = static_cast<const uint32_t *>(s.data);
    return p ? std::vector<uint32_t>(p, p + size_t(e->width) * e->height) : std::vector<uint32_t>{};
}

// Writes the words as a PNG with or without alpha.
void SavePng(const std::string &file, const std::vector<uint32_t> &words, int32_t w, int32_t h, bool alpha)
{
    ASSERT_EQ(fmt_SavePNG(file.c_str(), nullptr, nullptr, words.data(), w, h, nullptr, nullptr, 0, -1, alpha ? 1 : 0),
              0);
}

// The words of a built-in icon picture: the magic, then per entry (w, h, flags) and its images
// (pixel i of entry k: k << 20 | i, alpha 255).
std::vector<uint32_t> Layout(int32_t width, const std::vector<std::vector<uint32_t>> &entries, int32_t *height)
{
    // The result is one row of magic, then for each entry a header row and h pixel rows. Layout(8,
    // {{4, 2, 0}}) makes 1 + 1 + 2 = 4 rows of 8 words, so height becomes 4.
    std::vector<uint32_t> v(size_t(width), 0);
    // The magic takes three columns, so width must be at least 3; the test of a narrower picture
    // writes its words by hand.
    v[0] = 0x004D4152;
    v[1] = 0x00495645;
    v[2] = 0x004C4C45;
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint32_t w = entries[k][0], h = entries[k][1], flags = entries[k][2];
        std::vector<uint32_t> header(size_t(width), 0);
        header[0] = w;
        header[1] = h;
        header[2] = flags;
        v.insert(v.end(), header.begin(), header.end());
        // With flag 1 the selected image stands to the right of the normal one and the used width
        // doubles; columns past it are zero. Sizes are not checked, so that wrong layouts can be
        // built: {4, 2, 1} at width 7 needs 8 columns and simply loses the last.
        for (uint32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < width; ++x)
                v.push_back(uint32_t(x) < w * ((flags & 1) ? 2 : 1) ? 0xFF000000u | uint32_t(k) << 20 | y << 8 | uint32_t(x)
                                                                  : 0);
    }
    *height = int32_t(v.size() / size_t(width));
    return v;
}

// Each test writes into a directory named after itself, so files of one name in two tests don't
// meet. The library's own SetUp has to run first.
struct IconFiles : IconLib {
    std::string dir;
    void SetUp() override
    {
        IconLib::SetUp();
        dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

}  // namespace

TEST_F(IconFiles, FileEntriesEqualWhatPilDecodes)
{
    std::vector<std::variant<Fields, double>> list;
    // The sizes are given out of order on purpose: the walk below expects 16, 24, 32, 48, so
    // creating the icon has to sort the entries.
    for (int s : {48, 16, 32, 24}) {
        const std::string f = "/usr/share/icons/Adwaita/" + std::to_string(s) + "x" + std::to_string(s) +
                              "/places/user-trash.png";
        list.push_back(Fields{{"type", double(OBJ_FILE)}, {"image", f}});
    }
    ASSERT_EQ(code("createicon", {num(1), entries(list)}), 0);
    int k = 0;
    for (const IconEntry *e = find(1)->entries; e; e = e->next, ++k) {
        const int s = (int[]){16, 24, 32, 48}[k];
        ASSERT_EQ(e->width, s);
        int32_t w, h;
        const auto want = PilWords("/usr/share/icons/Adwaita/" + std::to_string(s) + "x" + std::to_string(s) +
                                       "/places/user-trash.png",
                                   &w, &h);
        EXPECT_EQ(Words(e->normal, e), want) << s;
        EXPECT_EQ(e->normal.depth, 32u);
        EXPECT_EQ(e->normal.transparentColour, -1);
    }
    // The loop would also pass on a list that is too short, so the count is checked by itself.
    EXPECT_EQ(k, 4);

    // A picture without alpha: every pixel opaque.
    const std::string rgb = path("rgb.png");
    Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('RGB',(5,3)); "
          "im.putdata([(i*40,255-i*10,i) for i in range(15)]); im.save('" + rgb + "')\"");
    // PIL's RGBA decode of an RGB picture has alpha 255 throughout, so equal words prove the
    // filled-in alpha; the check of pixel 3 states it without relying on PIL.
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"type", double(OBJ_FILE)}, {"image", rgb}}})}), 0);
    int32_t w, h;
    EXPECT_EQ(Words(find(2)->entries->normal, find(2)->entries), PilWords(rgb, &w, &h));
    EXPECT_EQ(Words(find(2)->entries->normal, find(2)->entries)[3] >> 24, 0xFFu);
}

TEST_F(IconFiles, LoadPaletteKeepsPensPaletteAndTransparentPen)
{
    const std::string pens = path("pens.png");
    // The 24 pixels run through pens 0 to 15 and then 0 to 7, so every palette entry is used. Pen
    // 5 is the transparent one, and the file packs each pen into 4 bits.
    Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('P',(6,4)); "
          "im.putpalette([v for i in range(16) for v in (i*16, 255-i*8, i*3)]); "
          "im.putdata([i % 16 for i in range(24)]); im.save('" + pens + "', transparency=5, bits=4)\"");
    ASSERT_EQ(code("createicon",
                   {num(1), entries({Fields{{"type", double(OBJ_FILE)}, {"image", pens}, {"loadpalette", 1.0}}})}),
              0);
    const IconEntry *e = find(1)->entries;
    // The script prints the size, the pens in decimal, 16 palette words in hex and the transparent
    // pen last. The reads below have to keep this order.
    std::istringstream in(Python("pens '" + pens + "'"));
    int32_t w, h;
    in >> w >> h;
    std::vector<uint32_t> want(size_t(w) * h);
    for (uint32_t &p : want)
        in >> p;
    // The slot holds one byte per pixel although the file has 4 bits per pen, so the pens compare
    // directly with no unpacking.
    const auto *bytes = static_cast<const uint8_t *>(e->normal.data);
    EXPECT_EQ(std::vector<uint32_t>(bytes, bytes + want.size()), want);
    const auto palette = HexWords(in, 16);
    // Only the low 24 bits are compared; the top byte of a palette word is left open here.
    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ(e->normal.palette[i] & 0xFFFFFF, palette[i]) << i;
    int transparent;
    in >> transparent;
    EXPECT_EQ(e->normal.transparentColour, transparent);
    EXPECT_EQ(transparent, 5);
    EXPECT_LE(e->normal.depth, 8u);
    EXPECT_EQ(attr(1, ICONATTR_TRANSPARENTPEN, {num(1)}), 5);
}

TEST_F(IconFiles, IcoFilesLoadThroughTheNativeDecoder)
{
    // The command prints its path when the tool exists and nothing otherwise, so an empty answer
    // skips the test instead of failing it.
    if (Shell("command -v icotool").empty())
        GTEST_SKIP() << "icoutils is not installed (tools/install-deps.sh installs it)";
    const std::string ico = path("trash.ico");
    std::string cmd = "icotool -c -o '" + ico + "'";
    for (int s : {16, 24, 32, 48})
        cmd += " /usr/share/icons/Adwaita/" + std::to_string(s) + "x" + std::to_string(s) + "/places/user-trash.png";
    int status = 0;
    Shell(cmd, &status);
    ASSERT_EQ(status, 0);
    // The 48 pixel picture is taken out again by icotool and decoded by PIL, so the expected words
    // don't pass through the native decoder.
    Shell("icotool -x -w 48 -o '" + dir + "' '" + ico + "'", &status);
    ASSERT_EQ(status, 0);
    const std::string extracted = Shell("ls '" + dir + "'/*48x48*.png | head -1");
    ASSERT_FALSE(extracted.empty());
    // As the player starts it: the native decoder opens gdk-pixbuf on first use.
    fmt_InitPixbufLoader();
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"type", double(OBJ_FILE)}, {"image", ico}}})}), 0);
    // The loader is shut down before the entry is looked at, so its pixels must not depend on the
    // decoder any more.
    fmt_ShutdownPixbufLoader();
    const IconEntry *e = find(1)->entries;
    int32_t w, h;
    // The last character cut off is the newline that the shell command's output ends with.
    const auto want = PilWords(extracted.substr(0, extracted.size() - 1), &w, &h);
    // The file holds four sizes, yet it becomes an entry of one picture, the largest.
    EXPECT_EQ(e->width, 48);
    EXPECT_EQ(Words(e->normal, e), want);
}

TEST_F(IconFiles, SaveIconWritesTheBuiltInLayout)
{
    // Transparent pixels keep their colour through the file.
    std::vector<uint32_t> small(256), selected(256), large(1024);
    // The alpha patterns differ so that mixed-up images show: small is fully transparent at every
    // third pixel, selected has alpha 0x40 at every fifth, and large alternates 0 with 0xC0. The
    // transparent pixels of small and large still carry colour bits, which a writer that
    // multiplies by alpha would lose.
    for (uint32_t i = 0; i < 256; ++i) {
        small[i] = (i % 3 == 0 ? 0u : 0xFF000000u) | 0x110000u | i;
        selected[i] = (i % 5 == 0 ? 0x40000000u : 0xFF000000u) | 0x220000u | i;
    }
    for (uint32_t i = 0; i < 1024; ++i)
        large[i] = (i % 7 == 0 ? 0u : 0xC0000000u) | 0x330000u | i;
    argbBrush(1, 16, 16, small);
    argbBrush(2, 16, 16, selected);
    argbBrush(3, 32, 32, large);
    // The 32 pixel entry is given first, but the file must hold the 16 pixel one first, as its
    // widths have to grow.
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 3.0}, {"standard", 1.0}},
                                                  Fields{{"image", 1.0}, {"selimage", 2.0}}})}),
              0);
    const std::string file = path("two.png");
    ASSERT_EQ(code("saveicon", {num(1), str(file)}), 0);
    const std::string check = Shell("pngcheck -v '" + file + "'");
    // The width is the larger of 16 x 2, for normal and selected side by side, and 32. The height
    // is the magic row plus a header and the pixels of each entry: 1 + (1 + 16) + (1 + 32) = 51.
    EXPECT_NE(check.find("32 x 51 image, 32-bit RGB+alpha"), std::string::npos) << check;

    int status = 0;
    std::istringstream in(Python("read '" + file + "'", &status));
    ASSERT_EQ(status, 0) << in.str();
    int32_t w, h;
    in >> w >> h;
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 51);
    int32_t ew, eh, flags;
    in >> ew >> eh >> flags;
    // Flag 1 says that a selected image follows the normal one; the 32 pixel entry below has 4
    // instead, for standard.
    EXPECT_EQ(std::vector<int32_t>({ew, eh, flags}), std::vector<int32_t>({16, 16, 1}));
    EXPECT_EQ(HexWords(in, 256), small);
    EXPECT_EQ(HexWords(in, 256), selected);
    in >> ew >> eh >> flags;
    EXPECT_EQ(std::vector<int32_t>({ew, eh, flags}), std::vector<int32_t>({32, 32, 4}));
    EXPECT_EQ(HexWords(in, 1024), large);

    // And reads back as the same icon.
    ASSERT_EQ(code("loadicon", {num(2), str(file)}), 0);
    const IconEntry *a = find(1)->entries, *b = find(2)->entries;
    // The loop ends with the shorter list, so both pointers must be null afterwards to show that
    // no entry was lost or added.
    for (; a && b; a = a->next, b = b->next) {
        EXPECT_EQ(std::vector<int32_t>({a->width, a->height, int32_t(a->standard)}),
                  std::vector<int32_t>({b->width, b->height, int32_t(b->standard)}));
        EXPECT_EQ(Words(a->normal, a), Words(b->normal, b));
        EXPECT_EQ(Words(a->selected, a), Words(b->selected, b));
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(std::string(find(2)->formatName), "Marivelle Icon");
    // The built-in format leaves loader null, while an icon read by a plug-in has it set.
    EXPECT_EQ(find(2)->loader, nullptr);
}

TEST_F(IconFiles, LoadIconReadsWhatPilWrites)
{
    const std::string file = path("pil.png");
    int status = 0;
    // In the script's arguments +s adds a selected image and * marks the standard entry, which is
    // what the third column of sizes and the check of k == 0 expect.
    Python("write '" + file + "' 4x3+s 9x2* 12x5", &status);
    ASSERT_EQ(status, 0);
    // With nil for the id the icon gets no number; the command returns a handle, and the lookup
    // goes by id 0 with that handle.
    const Ran r = run("loadicon", {nil(), str(file)});
    ASSERT_EQ(r.code, 0);
    ASSERT_NE(r.handle, nullptr);
    const ObjectId id{0, r.handle};
    IconNode *icon;
    ASSERT_EQ(icon_FindIcon(&id, &icon), 0);
    const int32_t sizes[3][3] = {{4, 3, 0}, {9, 2, 1}, {12, 5, 0}};
    int k = 0;
    for (const IconEntry *e = icon->entries; e; e = e->next, ++k) {
        ASSERT_LT(k, 3);
        EXPECT_EQ(e->width, sizes[k][0]);
        EXPECT_EQ(e->height, sizes[k][1]);
        EXPECT_EQ(int32_t(e->standard), sizes[k][2]);
        EXPECT_EQ(e->selected.data != nullptr, k == 0);
        // Pixels carry their own position: alpha is 255 - x, the entry's number from 1 sits at bit
        // 20, y at bit 8 and x lowest. Column 1 of row 2 in the first entry is 0xFE100201. The
        // varying alpha would show any change made to it on the way.
        std::vector<uint32_t> want;
        for (int32_t y = 0; y < e->height; ++y)
            for (int32_t x = 0; x < e->width; ++x)
                want.push_back(uint32_t(255 - x) << 24 | uint32_t(k + 1) << 20 | uint32_t(y) << 8 | uint32_t(x));
        EXPECT_EQ(Words(e->normal, e), want);
        if (k == 0) {
            // The selected image has the same words with bit 19 added, so a reader that took the
            // normal half twice would fail here.
            for (uint32_t &v : want)
                v |= 0x80000;
            EXPECT_EQ(Words(e->selected, e), want);
        }
    }
    EXPECT_EQ(k, 3);
}

TEST_F(IconFiles, TheReaderRefusesWhatIsNotItsLayout)
{
    int32_t h;
    // Each case breaks a single rule of a layout that is otherwise right, so a refusal can be
    // traced to that rule. The name also serves as the file name, which the error message has to
    // show.
    const struct {
        const char *name;
        int32_t width;
        std::vector<std::vector<uint32_t>> entries;
        bool alpha;
        int patch;  // 0 none, 1 wrong magic, 2 header taller than the rows left
    } files[] = {
        {"no alpha", 8, {{4, 2, 0}}, false, 0},
        {"a wrong magic", 8, {{4, 2, 0}}, true, 1},
        {"a header taller than the rows left", 8, {{4, 2, 0}}, true, 2},
        {"a second entry not wider", 8, {{4, 2, 0}, {4, 3, 0}}, true, 0},
        {"a narrower second entry", 8, {{5, 2, 0}, {4, 3, 0}}, true, 0},
        {"a selected image wider than half", 7, {{4, 2, 1}}, true, 0},
        {"an entry wider than the picture", 4, {{5, 1, 0}}, true, 0},
    };
    for (const auto &f : files) {
        std::vector<uint32_t> words = Layout(f.width, f.entries, &h);
        if (f.patch == 1)
            words[1] = 0x00495646;
        // This is the height in the first header, one row below the magic. It says 3 rows where
        // only 2 follow, so a reader that believed it would run past the picture.
        if (f.patch == 2)
            words[size_t(f.width) + 1] = 3;
        const std::string file = path(std::string(f.name) + ".png");
        SavePng(file, words, f.width, h, f.alpha);
        // Every load aims at icon 1, which must still not exist after the last refusal.
        const Ran r = run("loadicon", {num(1), str(file)});
        EXPECT_EQ(r.code, ERR_LOADICON) << f.name;
        char text[1024];
        err_GetErrorText(ERR_LOADICON, text, sizeof text);
        // The message names the file as users see it: its file part.
        EXPECT_EQ(std::string(text), "Icon file \"" + std::string(f.name) + ".png\" is in an unknown/unsupported format!")
            << f.name;
    }
    // Two pixels wide: too narrow for the magic.
    const std::string narrow = path("narrow.png");
    SavePng(narrow, {0x004D4152, 0x00495645}, 2, 1, true);
    EXPECT_EQ(code("loadicon", {num(1), str(narrow)}), ERR_LOADICON);
    // A file that cannot be opened is a read error, unlike an existing file in an unknown format.
    EXPECT_EQ(code("loadicon", {num(1), str(path("missing.png"))}), ERR_READFILE);
    EXPECT_EQ(find(1), nullptr);

    // The same layouts read when they are right; the magic row alone is an icon without entries.
    const std::string good = path("good.png");
    // The valid limits: width 4 after 3 is just wider, and 2 x 4 = 8 columns fill the picture
    // exactly. The second entry therefore has two frames, normal and selected.
    std::vector<uint32_t> words = Layout(8, {{3, 2, 0}, {4, 1, 1}}, &h);
    SavePng(good, words, 8, h, true);
    ASSERT_EQ(code("loadicon", {num(1), str(good)}), 0);
    EXPECT_EQ(attr(1, ICONATTR_NUMENTRIES), 2);
    EXPECT_EQ(attr(1, ICONATTR_NUMFRAMES, {num(2)}), 2);
    const std::string magic = path("magic.png");
    // Three columns and one row are the smallest picture that can hold the magic.
    SavePng(magic, Layout(3, {}, &h), 3, 1, true);
    ASSERT_EQ(code("loadicon", {num(2), str(magic)}), 0);
    EXPECT_EQ(attr(2, ICONATTR_NUMENTRIES), 0);
    int32_t c = 0;
    // The icon has no entries, so even entry 1 is out of range and the query must fail instead of
    // reading a list that is null.
    attr(2, ICONATTR_WIDTH, {num(1)}, &c);
    EXPECT_EQ(c, ERR_ICONENTRY);
    // The icon loader walk skips "native": the file is then in no format it reads.
    EXPECT_EQ(code("loadicon", {num(3), str(good), table({{"loader", std::string("native")}})}), ERR_LOADICON);
    EXPECT_EQ(code("loadicon", {num(3), str(good), table({{"loader", std::string("inbuilt")}})}), 0);
}

TEST_F(IconFiles, SaveIconRefusesWhatTheFormatCannotHold)
{
    // Icon 1 mixes a 32 x 32 pixel image with a 16 x 16 pen image; the one pen entry is enough to
    // refuse the whole icon. Icon 2 has only the vector brush.
    brush(1, 32, 32);
    brush(2, 32, 48);
    penBrush(3, 16, 16, 4, -1);
    vectorBrush(4, 16, 16);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}}, Fields{{"image", 3.0}}})}), 0);
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"image", 4.0}}})}), 0);
    // 32 x 32 and 32 x 48 are two entries of an icon, but the file's widths must grow.
    ASSERT_EQ(code("createicon", {num(3), entries({Fields{{"image", 1.0}}, Fields{{"image", 2.0}}})}), 0);
    const std::string file = path("refused.png");
    const struct {
        const char *what;
        int32_t icon;
        double format;
        int32_t code;
    } cases[] = {
        {"a pen image", 1, 0, ERR_WRONGUSAGE},
        {"a vector entry", 2, 0, ERR_WRONGUSAGE},
        {"two entries of one width", 3, 0, ERR_WRONGUSAGE},
        {"a format no plug-in saves", 1, 7, ERR_UNKNOWNICNOUT},
        {"a missing icon", 9, 0, ERR_FINDICON},
    };
    for (const auto &c : cases)
        EXPECT_EQ(code("saveicon", {num(c.icon), str(file), num(c.format)}), c.code) << c.what;
    // All cases share one file name, so its absence shows that each refusal came before the file
    // was created.
    EXPECT_EQ(Shell("ls '" + file + "' 2>/dev/null"), "") << "nothing written";
}

// ---------------------------------------------------------------------------------------------
// The plug-in side

namespace {

// An icon saver plug-in in the plug-in list: what its SaveIcon was handed.
struct FakeSaver {
    // The saver is called through a plain function pointer with no object to reach, so what it
    // records has to be static. It stays after the FakeSaver is gone.
    static inline std::vector<std::pair<uintptr_t, uintptr_t>> tags;
    static inline std::vector<std::vector<uint32_t>> images;
    static inline IconProperties properties{};
    static inline int32_t result = 1;
    PluginBase base{};
    PluginHandle handle{};
    PluginNode node{};
    // The entry with a null name ends the format list; 5 is the format id that the tests pass to
    // SaveIcon.
    SaverFormat formats[2] = {{0, 5, "Five"}, {0, 0, nullptr}};

    // The tag list ends at tag 0. Each call replaces what the last one recorded, so checks look at
    // the latest save only. Properties are copied because the tag carries just a pointer to them.
    static int32_t save(const char *, const IconImageNode *list, const PluginTag *t)
    {
        tags.clear();
        images.clear();
        for (; t->tag; ++t) {
            tags.emplace_back(t->tag, t->value);
            if (t->tag == ICONSAVETAG_PROPERTIES)
                properties = *reinterpret_cast<const IconProperties *>(t->value);
        }
        for (; list; list = list->next)
            images.push_back({uint32_t(list->image.width), list->image.depth, list->image.flags});
        return result;
    }
    // Links the node, its handle and the base words into the chain in which plug-ins are looked
    // up. The list head is overwritten, not extended, so this is for one saver at a time with no
    // other plug-ins loaded, and the object must not move while it is linked.
    FakeSaver()
    {
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SAVEICON;
        base.words[PLUGWORD_ICONSAVERFORMATS] = reinterpret_cast<uintptr_t>(formats);
        base.words[PLUGWORD_SAVEICON] = reinterpret_cast<uintptr_t>(&save);
        handle.base = &base;
        node.handle = &handle;
        plug_PluginList = &node;
    }
    // The list points into this object, so it has to be emptied before the object goes.
    ~FakeSaver() { plug_PluginList = nullptr; }
};

}  // namespace

TEST_F(IconFiles, SaverPluginsGetTheImagesAndTheirTags)
{
    FakeSaver saver;
    brush(1, 16, 16);
    penBrush(2, 8, 8, 4, 3);
    brush(3, 16, 16, 0x200000);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 3.0}, {"standard", 1.0}},
                                                  Fields{{"image", 2.0}}})}),
              0);
    // Set directly in the icon, so the properties handed to the saver must come from the icon and
    // not from the command's arguments.
    find(1)->type = 3;
    find(1)->viewAll = 1;
    ASSERT_EQ(code("saveicon", {num(1), str(path("x.five")), num(5), table({{"compression", 6.0}})}), 0);
    // Format, compression and properties; no adapter and no user tags were set.
    ASSERT_EQ(FakeSaver::tags.size(), 3u);
    EXPECT_EQ(FakeSaver::tags[0], std::make_pair(uintptr_t(ICONSAVETAG_FORMAT), uintptr_t(5)));
    EXPECT_EQ(FakeSaver::tags[1], std::make_pair(uintptr_t(ICONSAVETAG_COMPRESSION), uintptr_t(6)));
    EXPECT_EQ(FakeSaver::tags[2].first, uintptr_t(ICONSAVETAG_PROPERTIES));
    EXPECT_EQ(FakeSaver::properties.type, 3);
    EXPECT_EQ(FakeSaver::properties.flags, uint32_t(ICONPROP_VIEWALL));
    // Pen images included.
    const uint32_t own = ICONIMG_OWNSEXTRA;
    // Each row is width, depth and flags. The 8 pixel pen image comes first although it was
    // declared second, and the selected image follows its normal one directly, carrying the
    // standard flag as well.
    EXPECT_EQ(FakeSaver::images, (std::vector<std::vector<uint32_t>>{
                                     {8, 4, own}, {16, 32, own | ICONIMG_OPAQUE | ICONIMG_STANDARD},
                                     {16, 32, own | ICONIMG_OPAQUE | ICONIMG_STANDARD | ICONIMG_SELECTED}}));
    // An adapter and user tags go along when given.
    ASSERT_EQ(code("saveicon", {num(1), str(path("y.five")), num(5),
                                Arg{"  newtable %r, array=0, hash=4\n  setindex %r, \"adapter\", \"zip\"\n"
                                    "  newtable r20, array=0, hash=2\n  setindex r20, \"level\", 3\n"
                                    "  setindex %r, \"usertags\", r20\n"}}),
              0);
    ASSERT_EQ(FakeSaver::tags.size(), 5u);
    // No compression was given this time, so the default 1 is handed on; the tag is there either
    // way.
    EXPECT_EQ(FakeSaver::tags[1], std::make_pair(uintptr_t(ICONSAVETAG_COMPRESSION), uintptr_t(1)));
    EXPECT_EQ(FakeSaver::tags[3].first, uintptr_t(ICONSAVETAG_ADAPTER));
    EXPECT_STREQ(reinterpret_cast<const char *>(FakeSaver::tags[3].second), "zip");
    EXPECT_EQ(FakeSaver::tags[4].first, uintptr_t(ICONSAVETAG_USERTAGS));
    // A result of 0 means that the saver failed. The field is static, so it has to go back to 1 or
    // later saves would fail too.
    FakeSaver::result = 0;
    EXPECT_EQ(code("saveicon", {num(1), str(path("z.five")), num(5)}), ERR_SAVEICON);
    FakeSaver::result = 1;
    // Vector entries go to no plug-in.
    vectorBrush(4, 16, 16);
    ASSERT_EQ(code("createicon", {num(2), entries({Fields{{"image", 4.0}}})}), 0);
    EXPECT_EQ(code("saveicon", {num(2), str(path("v.five")), num(5)}), ERR_WRONGUSAGE);
}

TEST(IconPluginImages, NodesBecomeSortedEntriesWithCopies)
{
    uint32_t big[16 * 16], bigSelected[16 * 16], palette[256];
    uint8_t pens[8 * 4];
    for (uint32_t i = 0; i < 256; ++i) {
        big[i] = 0xFF000000u | i;
        bigSelected[i] = 0x80000000u | i;
        palette[i] = i * 0x010101u;
    }
    for (uint8_t i = 0; i < 32; ++i)
        pens[i] = uint8_t(i % 16);
    // The nodes are linked from the back, each to the one declared before it: the list reads
    // stray, large, selected, small. A selected node belongs to the entry read just before it,
    // here large.
    PluginIconImage small{nullptr, pens, 8, 4, 0, palette, 2, 4};
    PluginIconImage selected{&small, bigSelected, 16, 16, PLUGICON_SELECTED, nullptr, -1, 32};
    PluginIconImage large{&selected, big, 16, 16, PLUGICON_STANDARD, nullptr, -1, 32};
    // A selected image with no entry before it belongs to none.
    PluginIconImage stray{&large, bigSelected, 16, 16, PLUGICON_SELECTED, nullptr, -1, 32};
    IconEntry *list = nullptr;
    ASSERT_EQ(icon_EntriesFromPluginImages(&stray, &list), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    // The small image came last in the list but is the first entry, since entries are sorted by
    // size.
    const IconEntry *p = list, *t = list->next;
    EXPECT_EQ(std::vector<int32_t>({p->width, p->height, int32_t(p->normal.depth), p->normal.transparentColour}),
              std::vector<int32_t>({8, 4, 4, 2}));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(p->normal.data), static_cast<uint8_t *>(p->normal.data) + 32),
              std::vector<uint8_t>(pens, pens + 32));
    // A different address with equal contents shows a true copy; the plug-in's image data may be
    // gone once its icon is freed.
    EXPECT_NE(p->normal.palette, palette);
    EXPECT_EQ(p->normal.palette[200], palette[200]);
    EXPECT_EQ(p->selected.data, nullptr);
    EXPECT_EQ(t->standard, 1u);
    EXPECT_NE(t->normal.data, static_cast<void *>(big));
    EXPECT_EQ(static_cast<uint32_t *>(t->normal.data)[255], big[255]);
    EXPECT_EQ(static_cast<uint32_t *>(t->selected.data)[7], bigSelected[7]);
    icon_FreeEntries(list);

    // The plug-in's strings are copied, so that they outlive its icon.
    char tool[] = "MultiView";
    char a[] = "PUBSCREEN=Work", b[] = "(DONOTWAIT)";
    char *types[] = {a, b, nullptr};
    IconProperties props{};
    props.defaultTool = tool;
    props.toolTypes = types;
    // The copies replace the pointers in place, in the same struct. The array of tool types is
    // copied as well as its strings, including the null that ends it.
    ASSERT_EQ(icon_CopyPropertyStrings(&props), 0);
    EXPECT_NE(props.defaultTool, tool);
    EXPECT_STREQ(props.defaultTool, "MultiView");
    ASSERT_NE(props.toolTypes, types);
    EXPECT_STREQ(props.toolTypes[0], "PUBSCREEN=Work");
    EXPECT_NE(props.toolTypes[1], b);
    EXPECT_STREQ(props.toolTypes[1], "(DONOTWAIT)");
    EXPECT_EQ(props.toolTypes[2], nullptr);
    // The originals are local arrays, so a string left uncopied would make these calls free stack
    // memory.
    os_Free(props.defaultTool);
    icon_FreeToolTypes(props.toolTypes);
}

// ---------------------------------------------------------------------------------------------
// Running out of memory

TEST_F(IconFiles, ReadsAndSavesThatRunOutOfMemoryLeaveNothing)
{
    const std::string file = path("pil.png");
    int status = 0;
    Python("write '" + file + "' 4x3+s 9x2* 12x5", &status);
    ASSERT_EQ(status, 0);
    brush(1, 16, 16);
    brush(2, 16, 16, 0x200000);
    ASSERT_EQ(code("createicon", {num(1), entries({Fields{{"image", 1.0}, {"selimage", 2.0}}})}), 0);
    // Each round lets the n-th allocation fail, so every allocation on the way gets its turn. The
    // loop ends when both calls have got through untouched; 400 only bounds it, and the checks at
    // the end fail if it was too low.
    bool read = false, saved = false;
    for (uint32_t n = 1; n < 400 && !(read && saved); ++n) {
        IconEntry *list = nullptr;
        os_FailNthAlloc(n);
        const int32_t e = icon_ReadIconFile(file.c_str(), nullptr, nullptr, nullptr, &list, nullptr, nullptr,
                                            nullptr);
        // Disarms the failure and returns how many allocations were made. This has to come before
        // any check that might allocate.
        const uint32_t counted = os_FailNthAlloc(0);
        if (e == 0) {
            EXPECT_EQ(icon_CountEntries(list), 3);
            // Success alone is not enough: only a count below n shows that the failing allocation
            // was never reached. With counted 20 and n 21, for example, all 20 have been tried.
            read |= counted < n;
        } else {
            EXPECT_EQ(list, nullptr);
        }
        icon_FreeEntries(list);
        const ObjectId id{1, nullptr};
        os_FailNthAlloc(n);
        const int32_t s = icon_SaveIcon(L, &id, path("out.png").c_str(), 0, 1, nullptr, nullptr);
        // The count is asked for only when the save succeeded. After a failed save the call is
        // skipped, so the next line is what disarms the failure.
        saved |= s == 0 && os_FailNthAlloc(0) < n;
        os_FailNthAlloc(0);
    }
    EXPECT_TRUE(read);
    EXPECT_TRUE(saved);
}

// A real icon plug-in (tests/plugins/icon.c) behind LoadIcon and SaveIcon: its pictures become
// sorted entries, its property strings are the icon's own copies once it has freed its icon, and
// a file it does not take ends as an unknown icon format; saving by its format id reaches it.
TEST_F(IconFiles, AnIconPluginReadsAndSavesThroughTheCommands)
{
    const std::string report = path("report.txt");
    // Set before the plug-in is loaded, so that it can find the report file from its first call
    // on.
    setenv("MVP_TEST_REPORT", report.c_str(), 1);
    PluginNode *node = nullptr;
    ASSERT_EQ(plug_LoadPlugin(L, mvtest::PluginFile("icon").c_str(), 0, &node), 0);
    {
        // The block closes both streams at its end, which writes them out before the load reads
        // the files.
        std::ofstream(path("a.ticn")) << "TICN 8 4 ff112233\n";
        std::ofstream(path("b.ticn")) << "not an icon of any kind\n";
    }
    ASSERT_EQ(code("loadicon", {num(1), str(path("a.ticn"))}), 0);
    const IconNode *icon = find(1);
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(icon->formatName, "TestIcon");
    // Unlike the built-in format, a plug-in leaves its loader in the icon.
    EXPECT_NE(icon->loader, nullptr);
    // The 8 x 4 entry with its selected picture first, then the 16 x 8 pen entry.
    const IconEntry *small = icon->entries;
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, 8);
    EXPECT_EQ(small->height, 4);
    EXPECT_EQ(small->standard, 1);
    EXPECT_EQ(Words(small->normal, small), std::vector<uint32_t>(32, 0xFF112233u));
    EXPECT_EQ(Words(small->selected, small), std::vector<uint32_t>(32, 0xFFEEDDCCu));
    const IconEntry *pens = small->next;
    ASSERT_NE(pens, nullptr);
    EXPECT_EQ(pens->next, nullptr);
    EXPECT_EQ(pens->width, 16);
    EXPECT_EQ(pens->height, 8);
    EXPECT_EQ(pens->normal.depth, 2u);
    EXPECT_EQ(pens->normal.transparentColour, 0);
    ASSERT_NE(pens->normal.palette, nullptr);
    EXPECT_EQ(pens->normal.palette[3], 0xFF0000FFu);
    const auto *bytes = static_cast<const uint8_t *>(pens->normal.data);
    ASSERT_NE(bytes, nullptr);
    // Pens are stored one byte per pixel even at depth 2, so the values 0 to 3 repeat along the
    // 128 bytes.
    for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(bytes[i], i % 4) << "pixel " << i;
    // The properties outlive the plug-in's icon (ASan would see a read of freed memory).
    EXPECT_EQ(icon->type, 3);
    EXPECT_EQ(icon->iconX, 10);
    EXPECT_EQ(icon->iconY, 20);
    EXPECT_EQ(icon->stackSize, 4096);
    EXPECT_EQ(icon->viewAll, 1);
    ASSERT_NE(icon->defaultTool, nullptr);
    EXPECT_STREQ(icon->defaultTool, "sys:tool");
    ASSERT_NE(icon->toolTypes, nullptr);
    EXPECT_STREQ(icon->toolTypes[0], "A=1");
    EXPECT_STREQ(icon->toolTypes[1], "B");
    EXPECT_EQ(icon->toolTypes[2], nullptr);
    // The free line proves that the plug-in's icon was already released when the properties above
    // were compared.
    EXPECT_EQ(mvtest::readFile(report), "load properties -\nfree icon\n");
    // Removed so that the next comparison sees only what the second load writes.
    std::remove(report.c_str());

    // Not the plug-in's file, nor the built-in format's: an existing file of an unknown format.
    EXPECT_EQ(code("loadicon", {num(2), str(path("b.ticn"))}), ERR_LOADICON);
    // The plug-in was asked but gave no icon, so there is no free line this time.
    EXPECT_EQ(mvtest::readFile(report), "load properties -\n");

    // Saving through the plug-in by its registered format id: the pictures and the properties.
    ASSERT_EQ(code("saveicon", {num(1), str(path("out.ticn")), num(950)}), 0);
    // The default compression 1 follows the format id. The three images come smallest first, the
    // selected one right after its normal one with flags 15 against 13. The properties read from
    // a.ticn come back in the last line.
    EXPECT_EQ(mvtest::readFile(path("out.ticn")),
              "tag 1 950\ntag 2 1\nimage 8 4 13 32 ff112233\nimage 8 4 15 32 ffeeddcc\nimage 16 8 8 2 1\n"
              "props 3 10 4096 sys:tool A=1 B\n");
    // The icons are freed while the plug-in is still loaded, then the plug-in goes, and last the
    // variable that names its report.
    icon_FreeAll(L);
    plug_UnloadAll();
    unsetenv("MVP_TEST_REPORT");
}
