// The ILBM and PBM reader against netpbm's ppmtoilbm and ilbmtoppm, and against files made here
// from the byte rules: half-bright, masks, colour ranges, PBM rows, odd colour maps, the
// transparent-colour rules and what it refuses.
#include <gtest/gtest.h>

#include <random>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_ilbm.h"
#include "formats/image/fmt_rowsplit.h"
#include "vm/err/err_codes.h"

#include "formats/ilbm_tools.h"

using namespace imgtest;
using namespace ilbmtest;

namespace {

// The standard fixes mt19937's sequence, so a seed gives the same pens on each platform. Callers
// choose the limit to fit the planes: below 64 for six planes, for example.
std::vector<uint8_t> randomPens(size_t n, unsigned seed, uint32_t limit)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng() % limit);
    return v;
}

// The top byte is clear, as in the words the reader gives back, so colours and pixels can be
// compared directly.
std::vector<uint32_t> randomColours(uint32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto &c : v)
        c = rng() & 0xFFFFFF;
    return v;
}

// A picture of pens as an ILBM of `planes` planes, ByteRun1 or raw.
Bytes penIlbm(const std::vector<uint8_t> &pens, uint32_t width, uint32_t height, uint32_t planes,
              const std::vector<uint32_t> &colours, bool compress, const Bytes &extra = {}, uint32_t masking = 0,
              uint32_t tc = 0)
{
    // With masking 1 each row gets a mask plane after its colour planes. Packing goes plane row by
    // plane row, so no run crosses from one into the next. The extra chunks go between the colour
    // map and the body, where the reader meets them before any pixels.
    const Bytes raw = rawPlanes(pens, width, height, planes, masking == 1);
    const Bytes body = compress ? packRows(raw, fmt_PlaneRowBytes(width)) : raw;
    return form("ILBM", bmhd(width, height, planes, masking, compress ? 1 : 0, tc) + cmap(colours) + extra +
                            chunk("BODY", body));
}

// The expected words of a picture without key colours. A pen past the colour map shows as 0, which
// is what the reader gives for entries the file leaves out.
std::vector<uint32_t> expand(const std::vector<uint8_t> &pens, const std::vector<uint32_t> &colours)
{
    std::vector<uint32_t> v(pens.size());
    for (size_t i = 0; i < pens.size(); ++i)
        v[i] = pens[i] < colours.size() ? colours[pens[i]] : 0;
    return v;
}

// The copy outlives the Ilbm it came from, so results of several reads can be kept and compared.
// The picture must have been read as words, not as pens.
std::vector<uint32_t> wordsOf(const Ilbm &d)
{
    return std::vector<uint32_t>(d.words(), d.words() + size_t(d.width) * d.height);
}

// A hold-and-modify picture against ilbmtoppm's decoding of its file. ilbmtoppm keeps the old low
// bits of a modified channel; ours are 0 there.
void expectHamAsNetpbm(const Ilbm &d, const std::string &iff, bool ham6)
{
    const Picture want = netpbmOf("ilbmtoppm -quiet " + iff);
    // A modify code carries 4 bits in six-plane pictures and 6 bits in eight-plane ones; the mask
    // keeps just those.
    const uint32_t high = ham6 ? 0xF0 : 0xFC;
    ASSERT_EQ(uint32_t(d.width), want.width);
    ASSERT_EQ(uint32_t(d.height), want.height);
    for (size_t i = 0; i < want.pixels.size(); ++i)
        for (int shift = 0; shift <= 16; shift += 8) {
            // Either form is accepted in each channel, since a colour from the palette keeps all
            // its bits while a modified channel has its low bits at 0. If netpbm has 0xA7 in a
            // six-plane picture, ours may be 0xA7 or 0xA0.
            const uint32_t ours = (d.words()[i] >> shift) & 0xFF, theirs = (want.pixels[i] >> shift) & 0xFF;
            ASSERT_TRUE(ours == theirs || ours == (theirs & high))
                << i << ": " << std::hex << d.words()[i] << " against " << want.pixels[i];
        }
}

}  // namespace

// ppmtoilbm's files decode to the PPM they came from; HAM files as ilbmtoppm decodes them.
TEST(IlbmReader, NetpbmFiles)
{
    mvtest::TempDir dir;
    const std::string few = dir / "few.ppm", many = dir / "many.ppm";
    // The gradient runs from top to bottom over 7 rows, so there are at most 7 colours and three
    // planes are enough. The noise picture has 333 random pixels, too many colours for a colour
    // map, so it is used only with 24 planes or hold-and-modify.
    ASSERT_EQ(std::system(("/usr/bin/convert -size 13x7 gradient:red-blue -colors 16 -depth 8 ppm:" + few).c_str()), 0);
    ASSERT_EQ(std::system(("/usr/bin/convert -size 37x9 xc: +noise Random -depth 8 ppm:" + many).c_str()), 0);
    struct Case {
        const char *options;
        const std::string &source;
        uint32_t depth;
        bool ham;
    };
    const Case cases[] = {
        {"", few, 3, false},
        {"-nocompress", few, 3, false},
        {"-24force", few, 24, false},
        {"-24force", many, 24, false},
        {"-24force -nocompress", many, 24, false},
        {"-ham6 -hamforce", few, 24, true},
        {"-ham6 -hamforce", many, 24, true},
        {"-ham8 -hamforce", many, 24, true},
        {"-ham8 -hamforce -nocompress", many, 24, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.source);
        const std::string iff = dir / "out.iff";
        ASSERT_EQ(std::system(("ppmtoilbm -quiet " + std::string(c.options) + " " + c.source + " > " + iff).c_str()), 0);
        const Bytes file = mvtest::readFile(iff);
        Ilbm d;
        readIlbm(file, d);
        ASSERT_EQ(d.rc, 0);
        // Hold-and-modify files have 6 or 8 planes but are reported as 24 deep, because their
        // pixels come out as RGB.
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.transparent, -1);
        if (c.ham) {
            // Hold-and-modify loses colour, so the source PPM is no measure here; netpbm's
            // decoding of the same file is.
            expectHamAsNetpbm(d, iff, strstr(c.options, "ham6") != nullptr);
        } else {
            EXPECT_TRUE(samePixels(d.words(), d.width, d.height, netpbmOf("cat " + c.source)));
        }
        for (int32_t i = 0; i < d.width * d.height; ++i)
            ASSERT_EQ(d.words()[i] >> 24, 0u);
        // Pictures with a colour map are read a second time as pens. Looking each pen up in the
        // palette handed out must give the RGB pixels of the first read.
        if (c.depth <= 8) {
            Ilbm p;
            readIlbm(file, p, {FMTREAD_PENS | FMTREAD_PALETTE});
            ASSERT_EQ(p.rc, 0);
            ASSERT_NE(p.palette, nullptr);
            for (int32_t i = 0; i < p.width * p.height; ++i)
                ASSERT_EQ(p.palette[p.pens()[i]], d.words()[i]);
        }
    }
}

// Pictures large enough for the vector kernels and for their rows to be shared out over helper
// threads, some with a mask plane after each row's planes, decode as ilbmtoppm decodes them,
// however many threads share the rows.
TEST(IlbmReader, LargeHoldAndModifyPictures)
{
    mvtest::TempDir dir;
    const std::string noise = dir / "noise.ppm", mask = dir / "mask.pbm";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 701x403 xc: +noise Random -depth 8 ppm:" + noise).c_str()), 0);
    ASSERT_EQ(
        std::system(("/usr/bin/convert -size 701x403 xc: +noise Random -threshold 50% -monochrome pbm:" + mask).c_str()),
        0);
    const std::string withMask = " -maskfile " + mask;
    const std::string cases[] = {"-ham6 -hamforce", "-ham8 -hamforce", "-ham8 -hamforce" + withMask,
                                 "-ham6 -hamforce -nocompress" + withMask};
    for (const std::string &options : cases) {
        SCOPED_TRACE(options);
        const std::string iff = dir / "out.iff";
        ASSERT_EQ(std::system(("ppmtoilbm -quiet " + options + " " + noise + " > " + iff + " 2>/dev/null").c_str()), 0);
        const Bytes file = mvtest::readFile(iff);
        // Makes sure ppmtoilbm really wrote the mask, or the case would test nothing new. The
        // masking byte is at offset 9 of the BMHD, after the 12 bytes of the FORM header and the 8
        // of the chunk header.
        ASSERT_EQ(file[8 + 12 + 9], options.find("mask") != std::string::npos ? 1 : 0) << "masking";
        std::vector<uint32_t> first;
        for (const uint32_t threads : {0u, 1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            // The limits are global. They are put back right after the read and before the first
            // ASSERT, which could leave the test with them still changed.
            fmt_SetRowSplitLimits({threads, threads ? 1u : 0u});
            Ilbm d;
            readIlbm(file, d);
            fmt_SetRowSplitLimits({0, 0});
            ASSERT_EQ(d.rc, 0);
            ASSERT_EQ(d.depth, 24u);
            // Only the first thread count is held against ilbmtoppm. The others must match that
            // result word for word, which is stricter than the netpbm comparison with its two
            // accepted forms.
            if (first.empty()) {
                expectHamAsNetpbm(d, iff, options.find("ham6") != std::string::npos);
                first = wordsOf(d);
            } else {
                ASSERT_EQ(wordsOf(d), first);
            }
        }
    }
}

// Files made from the byte rules, each read as ilbmtoppm reads it where netpbm knows the case.
TEST(IlbmReader, ByteRuleFixtures)
{
    mvtest::TempDir dir;
    // 19 pixels fill a plane row of 4 bytes and leave 13 bits of padding, so a reader that took
    // the row length from the bare width would go wrong from the second row on.
    const uint32_t w = 19, h = 5;
    const auto colours32 = randomColours(32, 4);
    struct Case {
        std::string name;
        Bytes file;
        std::vector<uint32_t> want;
        bool netpbm;  // ilbmtoppm reads it
    };
    std::vector<Case> cases;
    {
        // Extra half-bright: pens 32-63 show entries 0-31 halved.
        const auto pens = randomPens(w * h, 5, 64);
        std::vector<uint32_t> full = colours32;
        // The shift moves the lowest bit of one channel into the top of the next, and the mask
        // removes it. 0x010203 shifts to 0x008101 and is masked to 0x000101, each channel halved
        // by itself.
        for (uint32_t i = 0; i < 32; ++i)
            full.push_back((colours32[i] >> 1) & 0x7F7F7F);
        cases.push_back({"half-bright", penIlbm(pens, w, h, 6, colours32, true, camg(0x80)), expand(pens, full), true});
    }
    for (bool compress : {true, false}) {
        // The pens use the four colour planes. The fifth plane of each row is the mask, which has
        // to be stepped over without changing a pixel.
        const auto pens = randomPens(w * h, 6, 16);
        cases.push_back({compress ? "mask rows, ByteRun1" : "mask rows, raw",
                         penIlbm(pens, w, h, 4, colours32, compress, {}, 1), expand(pens, colours32), true});
    }
    {
        // Five colours: a CMAP of 15 bytes and its pad; entries 5 and up stay 0.
        const auto pens = randomPens(w * h, 7, 8);
        // Pens go up to 7, so some point past the five colours. Those pixels are expected as 0.
        const std::vector<uint32_t> five(colours32.begin(), colours32.begin() + 5);
        cases.push_back({"odd colour map", penIlbm(pens, w, h, 3, five, true), expand(pens, five), false});
    }
    {
        // Code -128 before every row's codes.
        const auto pens = randomPens(w * h, 8, 4);
        const uint32_t bpr = fmt_PlaneRowBytes(w);
        const Bytes raw = rawPlanes(pens, w, h, 2);
        // The code -128 does nothing and has no data byte. Taking it for a run or a literal would
        // shift everything after it.
        Bytes body;
        for (size_t at = 0; at < raw.size(); at += bpr)
            body += "\x80" + packRows(raw.substr(at, bpr), bpr);
        cases.push_back({"code -128",
                         form("ILBM", bmhd(w, h, 2, 0, 1) + cmap(colours32) + chunk("BODY", body)),
                         expand(pens, colours32), true});
    }
    for (uint32_t pw : {7u, 8u}) {
        // PBM rows: odd widths carry a pad byte; ByteRun1 codes unsigned, -128 (128) skipped.
        const auto pens = randomPens(pw * h, 9 + pw, 32);
        // A PBM row holds one byte a pixel and is padded to an even length. The pad is 0x55,
        // larger than any pen used here, so a pad byte taken for a pixel would show.
        Bytes raw;
        for (uint32_t y = 0; y < h; ++y) {
            raw += Bytes(pens.begin() + y * pw, pens.begin() + (y + 1) * pw);
            if (pw & 1)
                raw += '\x55';
        }
        // Widths 7 and 8 both give rows of 8 bytes. The pad byte is packed with its row, so the
        // unpacker has to produce it and then drop it.
        const uint32_t row = (pw + 1) & ~1u;
        Bytes packed;
        for (size_t at = 0; at < raw.size(); at += row)
            packed += "\x80" + packRows(raw.substr(at, row), row);
        const std::string name = std::to_string(pw) + " wide PBM";
        cases.push_back({name + ", raw",
                         form("PBM ", bmhd(pw, h, 8, 0, 0) + cmap(colours32) + chunk("BODY", raw)),
                         expand(pens, colours32), false});
        cases.push_back({name + ", ByteRun1",
                         form("PBM ", bmhd(pw, h, 8, 0, 1) + cmap(colours32) + chunk("BODY", packed)),
                         expand(pens, colours32), false});
    }
    {
        // Unknown chunks of odd size are skipped with their pad.
        const auto pens = randomPens(w * h, 12, 2);
        // "odd" is 3 bytes long and gets a pad byte. If that were not skipped, the next chunk's id
        // would be read one byte too early. The second chunk has an even size and no pad.
        cases.push_back({"unknown chunks",
                         penIlbm(pens, w, h, 1, colours32, true, chunk("ANNO", "odd") + chunk("DPI ", "1234")),
                         expand(pens, colours32), true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ilbm d;
        readIlbm(c.file, d);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(wordsOf(d), c.want);
        // Where netpbm knows the case it checks the fixture as well: a mistake made in both the
        // file and the expected pixels would show here.
        if (c.netpbm) {
            const std::string path = dir / "f.iff";
            mvtest::writeFile(path, c.file);
            EXPECT_TRUE(samePixels(d.words(), d.width, d.height, netpbmOf("ilbmtoppm -quiet " + path)));
        }
    }
}

TEST(IlbmReader, HoldAndModifyFromTheModeChunk)
{
    const uint32_t w = 9, h = 3;
    const auto pens = randomPens(w * h, 20, 64);
    const auto colours = randomColours(16, 21);
    // Both mode bits are set, 0x800 for hold-and-modify and 0x80 for half-bright. The first must
    // win, which the depth of 24 below shows.
    const Bytes file = penIlbm(pens, w, h, 6, colours, true, camg(0x800 | 0x80));
    Ilbm d;
    readIlbm(file, d, {FMTREAD_PALETTE});
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.depth, 24u);
    // No palette comes back even though one was asked for, since the pixels of such a picture are
    // not entries of a palette.
    EXPECT_EQ(d.palette, nullptr);
    std::vector<uint32_t> palette(256, 0);
    std::copy(colours.begin(), colours.end(), palette.begin());
    std::vector<uint32_t> want(w * h);
    // The expected pixels come from the converter itself, so this checks that the mode chunk leads
    // to it with the right pens and palette. The decoding rules are held against netpbm in the
    // tests above.
    fmt_Ham6ToArgb(pens.data(), want.data(), palette.data(), w, h);
    EXPECT_EQ(wordsOf(d), want);
    Ilbm p;
    readIlbm(file, p, {FMTREAD_PENS});
    // For the same reason the picture cannot be handed out as pens.
    EXPECT_EQ(p.rc, ERR_NOPALETTE);
    EXPECT_EQ(p.pixels, nullptr);
}

TEST(IlbmReader, ColourRanges)
{
    const std::vector<uint8_t> pens(4, 1);
    Bytes ranges;
    // Each field depends on i in its own way, so swapped fields or a wrong order show. Range 5 has
    // rate 1005, flags 5 & 3 = 1, low 5 and high 250.
    for (uint32_t i = 0; i < 128; ++i)
        ranges += crng(1000 + i, i & 3, i, 255 - i);
    const Bytes ok = penIlbm(pens, 2, 2, 1, {0, 0xFFFFFF}, true, ranges);
    Ilbm d;
    readIlbm(ok, d);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.rangeCount, 128u);
    EXPECT_EQ(d.ranges[5].rate, 1005);
    EXPECT_EQ(d.ranges[5].flags, 1);
    EXPECT_EQ(d.ranges[5].low, 5);
    EXPECT_EQ(d.ranges[5].high, 250);
    // 128 ranges are the most the reader takes. One more refuses the whole picture instead of
    // dropping the extra range.
    const Bytes tooMany = penIlbm(pens, 2, 2, 1, {0, 0xFFFFFF}, true, ranges + crng(1, 0, 0, 1));
    Ilbm e;
    readIlbm(tooMany, e);
    EXPECT_EQ(e.rc, ERR_LOADPICTURE2);
    EXPECT_EQ(e.pixels, nullptr);
    Ilbm f;
    // With the fourth option false, the same 129 ranges are no error and the picture loads.
    readIlbm(tooMany, f, {0, nullptr, -1, false});
    EXPECT_EQ(f.rc, 0);
}

// The transparent output of an RGB result without hold-and-modify or a caller palette.
TEST(IlbmReader, KeyColourRules)
{
    const std::vector<uint8_t> pens1 = {0, 1, 1, 0};
    const std::vector<uint8_t> pens2 = {0, 1, 2, 3};
    const std::vector<uint32_t> two = {0x112233, 0x445566};
    // This palette already holds 0xA8A8A8, the first colour tried as a free one, so the search has
    // to go on. The palette below does not hold it.
    const std::vector<uint32_t> four = {0x112233, 0x445566, 0xA8A8A8, 0x778899};
    const std::vector<uint32_t> free4 = {0x112233, 0x445566, 0x010203, 0x778899};
    constexpr uint32_t T = FMTREAD_TRANSPARENCY, E = 0x8;
    struct Case {
        const char *name;
        Bytes file;
        uint32_t flags;
        // A key of -1 means that the caller gives none. 0 is a real key, black, and one of the
        // cases relies on that.
        int32_t key;
        int32_t transparent;
        std::vector<uint32_t> words;
    };
    // With one plane and a key, the pen that is not tc is painted in the key colour and tc's own
    // colour is reported. With masking 2 and either flag, pen tc is repainted in a colour the
    // palette does not hold, and that colour is reported: 0xA8A8A8, or 0xA8A8B7 if the first is
    // taken. A tc of 300 still reports the free colour, but no pixel changes. With more than one
    // plane, a key without flags does nothing.
    const Case cases[] = {
        {"no key, no flags", penIlbm(pens2, 2, 2, 2, four, true, {}, 2, 1), 0, -1, -1,
         {0x112233, 0x445566, 0xA8A8A8, 0x778899}},
        {"one plane, key, tc 0", penIlbm(pens1, 2, 2, 1, two, true), 0, 0xABCDEF, 0x112233,
         {0x112233, 0xABCDEF, 0xABCDEF, 0x112233}},
        {"one plane, key, tc 1", penIlbm(pens1, 2, 2, 1, two, true, {}, 0, 1), 0, 0, 0x445566,
         {0, 0x445566, 0x445566, 0}},
        {"one plane, 0x8 alone", penIlbm(pens1, 2, 2, 1, two, true, {}, 0, 1), E, -1, 0x445566,
         {0x112233, 0x445566, 0x445566, 0x112233}},
        {"one plane with transparency picks a free colour", penIlbm(pens1, 2, 2, 1, two, true, {}, 0, 1), T, -1,
         0xA8A8A8, {0x112233, 0xA8A8A8, 0xA8A8A8, 0x112233}},
        {"masking 0 with planes", penIlbm(pens2, 2, 2, 2, four, true), T, -1, -1,
         {0x112233, 0x445566, 0xA8A8A8, 0x778899}},
        {"masking 2 skips a taken 0xA8A8A8", penIlbm(pens2, 2, 2, 2, four, true, {}, 2, 1), T, -1, 0xA8A8B7,
         {0x112233, 0xA8A8B7, 0xA8A8A8, 0x778899}},
        {"masking 2, 0x8", penIlbm(pens2, 2, 2, 2, free4, true, {}, 2, 3), E, -1, 0xA8A8A8,
         {0x112233, 0x445566, 0x010203, 0xA8A8A8}},
        {"masking 2, key without flags", penIlbm(pens2, 2, 2, 2, free4, true, {}, 2, 3), 0, 0x123456, -1,
         {0x112233, 0x445566, 0x010203, 0x778899}},
        {"masking 2, tc past the palette", penIlbm(pens2, 2, 2, 2, free4, true, {}, 2, 300), T, -1, 0xA8A8A8,
         {0x112233, 0x445566, 0x010203, 0x778899}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ilbm d;
        readIlbm(c.file, d, {c.flags, nullptr, c.key});
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.transparent, c.transparent);
        EXPECT_EQ(wordsOf(d), c.words);
    }
    // As pens, masking 2 with transparency reports pen tc.
    Ilbm p;
    // Pens have no colour to replace, so the result is the pen number itself, and it is given only
    // when transparency is asked for.
    readIlbm(penIlbm(pens2, 2, 2, 2, four, true, {}, 2, 3), p, {FMTREAD_PENS | T});
    EXPECT_EQ(p.transparent, 3);
    Ilbm q;
    readIlbm(penIlbm(pens2, 2, 2, 2, four, true, {}, 2, 3), q, {FMTREAD_PENS});
    EXPECT_EQ(q.transparent, -1);
}

TEST(IlbmReader, CallerPalette)
{
    const std::vector<uint8_t> pens = {0, 1, 2, 3};
    const std::vector<uint32_t> four = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    // 0x999999 is in neither palette, so any entry the reader should have replaced but left alone
    // can be told apart.
    std::vector<uint32_t> caller(256, 0x999999);
    caller[0] = 0x010101;
    caller[1] = 0x020202;
    // This value ends the caller's own entries. From here on the reader writes the file's colours
    // into the caller's array: entry 3 turns from 0x999999 into 0xAABBCC, and entry 4, which the
    // file does not have, becomes 0.
    caller[2] = 0xFFFFFFFF;
    Ilbm d;
    readIlbm(penIlbm(pens, 2, 2, 2, four, true, {}, 2, 0), d, {FMTREAD_TRANSPARENCY, caller.data()});
    ASSERT_EQ(d.rc, 0);
    // Masking 2 with the transparency flag would report a colour in the cases above, but a caller
    // palette turns that off.
    EXPECT_EQ(d.transparent, -1);
    EXPECT_EQ(wordsOf(d), (std::vector<uint32_t>{0x010101, 0x020202, 0x778899, 0xAABBCC}));
    EXPECT_EQ(caller[1], 0x020202u);
    EXPECT_EQ(caller[2], 0x778899u);
    EXPECT_EQ(caller[3], 0xAABBCCu);
    EXPECT_EQ(caller[4], 0u);
}

TEST(IlbmReader, ProbeAndPaletteOnly)
{
    const std::vector<uint8_t> pens(6, 1);
    const Bytes file = penIlbm(pens, 3, 2, 5, {1, 2, 3}, true, {}, 2, 1);
    Ilbm d;
    readIlbm(file, d, {FMTREAD_PROBE});
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    // A probe reports the plane count as the header has it, not the 24 bits an RGB load would
    // have.
    EXPECT_EQ(d.depth, 5u);
    EXPECT_EQ(d.pixels, nullptr);

    // Palette only, the file ending after the colour map; a plane count of 0 becomes the least
    // depth that holds the colours.
    const Bytes noBody = form("ILBM", bmhd(3, 2, 0, 2, 1, 1) + cmap(randomColours(5, 1)));
    Ilbm e;
    readIlbm(noBody, e, {FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY});
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.pixels, nullptr);
    // Five colours need three planes, since two hold only four.
    EXPECT_EQ(e.depth, 3u);
    EXPECT_EQ(e.transparent, 1);
    ASSERT_NE(e.palette, nullptr);
    // The same count and seed give the same colours again, so the list need not be kept in a
    // variable.
    EXPECT_EQ(e.palette[4], randomColours(5, 1)[4]);
    EXPECT_EQ(e.palette[5], 0u);
    Ilbm f;
    // Without FMTREAD_NOPIXELS the same file is refused, because now its body is needed.
    readIlbm(noBody, f, {FMTREAD_PENS | FMTREAD_PALETTE});
    EXPECT_EQ(f.rc, ERR_LOADPICTURE2);
    // Without any colour, a missing header is a bad file even for a palette-only load.
    Ilbm g;
    readIlbm(form("ILBM", bmhd(3, 2, 0)), g, {FMTREAD_PENS | FMTREAD_NOPIXELS});
    EXPECT_EQ(g.rc, ERR_LOADPICTURE2);
}

// What the reader refuses, and bodies that end early: nothing handed out, nothing read past.
TEST(IlbmReader, Refusals)
{
    const std::vector<uint8_t> pens(4 * 3, 1);
    const Bytes good = penIlbm(pens, 4, 3, 2, {1, 2, 3, 4}, true);
    const Bytes bodyless = form("ILBM", bmhd(4, 3, 2) + cmap({1, 2}));
    struct Case {
        const char *name;
        Bytes file;
        uint32_t flags;
        int32_t rc;
    };
    // A plane count the form cannot have gives ERR_LOADPICTURE2, and a deep picture asked for as
    // pens gives ERR_NOPALETTE. 65535 x 65535 is a valid header, but its more than four billion
    // pixels end in ERR_MEM before the empty body matters.
    std::vector<Case> cases = {
        {"missing BODY", bodyless, 0, ERR_LOADPICTURE2},
        {"PBM of 9 planes", form("PBM ", bmhd(2, 2, 9) + chunk("BODY", Bytes(4, '\0'))), 0, ERR_LOADPICTURE2},
        {"12 planes", form("ILBM", bmhd(2, 2, 12) + chunk("BODY", Bytes(48, '\0'))), 0, ERR_LOADPICTURE2},
        {"25 planes", form("ILBM", bmhd(2, 2, 25) + chunk("BODY", Bytes(100, '\0'))), 0, ERR_LOADPICTURE2},
        {"24 planes as pens", form("ILBM", bmhd(2, 2, 24) + chunk("BODY", Bytes(96, '\0'))), FMTREAD_PENS,
         ERR_NOPALETTE},
        {"65535 x 65535", form("ILBM", bmhd(65535, 65535, 1) + chunk("BODY", "")), 0, ERR_MEM},
        {"not even a chunk", Bytes("FORM\0\0\0\4ILBM", 12), 0, ERR_LOADPICTURE2},
        // No picture to hand out, as pixels or as pens.
        {"no BMHD", form("ILBM", cmap({1, 2}) + chunk("BODY", Bytes(4, '\0'))), 0, ERR_LOADPICTURE2},
        {"no BMHD, pens", form("ILBM", cmap({1, 2}) + chunk("BODY", Bytes(4, '\0'))), FMTREAD_PENS,
         ERR_LOADPICTURE2},
        {"width 0", form("ILBM", bmhd(0, 3, 1) + chunk("BODY", Bytes(6, '\0'))), 0, ERR_LOADPICTURE2},
        {"PBM of height 0", form("PBM ", bmhd(2, 0, 8) + chunk("BODY", "")), FMTREAD_PENS, ERR_LOADPICTURE2},
    };
    // The body cut anywhere, in every form of body.
    const Bytes pbmPacked = form("PBM ", bmhd(3, 3, 8, 0, 1) + cmap({1}) + chunk("BODY", "\xFD\x07\xFD\x08\xFD\x09"));
    // A row of this picture is 24 planes of 2 bytes. The code 0xD1 repeats the next byte 257 - 209
    // = 48 times, so a single run fills all the planes of a row.
    const Bytes deep = form("ILBM", bmhd(1, 2, 24, 0, 1) + chunk("BODY", Bytes("\xD1\x07\xD1\x08", 4)));
    const Bytes pbmRaw = form("PBM ", bmhd(4, 2, 8) + cmap({1}) + chunk("BODY", Bytes("\1\2\3\4\5\6\7\10", 8)));
    for (const Bytes *f : {&good, &pbmPacked, &deep, &pbmRaw}) {
        // Points at the first byte of the body's data; the four bytes before it are the size. The
        // cuts run from no data at all to one byte short, while the sizes in the file go on
        // claiming the whole.
        const size_t bodyAt = f->find("BODY") + 8;
        for (size_t cut = bodyAt; cut < bodyAt + get32(*f, bodyAt - 4); ++cut)
            cases.push_back({"cut body", f->substr(0, cut), 0, ERR_LOADPICTURE2});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ilbm d;
        readIlbm(c.file, d, {c.flags});
        EXPECT_EQ(d.rc, c.rc);
        // The outputs must stay null on every refusal, so a caller has nothing to free and no
        // half-read picture to use.
        EXPECT_EQ(d.pixels, nullptr);
        EXPECT_EQ(d.palette, nullptr);
    }
    // The cut files are whole again with their last bytes.
    for (const Bytes *f : {&good, &pbmPacked, &deep, &pbmRaw}) {
        // The counterpart of the cut cases: it shows that they fail for the bytes taken away and
        // not for a mistake in the fixture.
        Ilbm d;
        readIlbm(*f, d);
        EXPECT_EQ(d.rc, 0);
    }
    // Allocation failures free what was taken.
    for (uint32_t n = 1; n <= 4; ++n) {
        Ilbm d;
        // The last option makes an allocation fail. Each value from 1 to 4 must end in ERR_MEM
        // without pixels.
        readIlbm(good, d, {FMTREAD_PALETTE, nullptr, -1, true, n});
        EXPECT_EQ(d.rc, ERR_MEM) << n;
        EXPECT_EQ(d.pixels, nullptr);
    }
}

// A deep picture with half-bright and hold-and-modify bits in its mode: neither touches the palette.
TEST(IlbmReader, DeepModesLeaveThePaletteAlone)
{
    // One pixel in 24 planes takes 24 * 2 = 48 bytes, all bits set here, so the pixel must be
    // plain white. There is no colour map, so either mode, if applied, would have no colours to
    // work with.
    const Bytes file = form("ILBM", bmhd(1, 1, 24, 0, 0) + camg(0x880) + chunk("BODY", Bytes(48, '\xFF')));
    Ilbm d;
    readIlbm(file, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.depth, 24u);
    EXPECT_EQ(d.words()[0], 0xFFFFFFu);
}

// A PBM that claims 2560 x 65535 pixels in 69 bytes: the header probe does not know the form,
// so the loader's probe mode sizes it from the reader's header pass, without reading pixels.
TEST(IlbmReader, AProbeSizesAPbmFromItsHeaderAlone)
{
    // The string is split before "BODY" because a hex escape takes as many hex digits as follow,
    // and the B would become part of \x60. The BMHD's size field says 256, more than the whole
    // file, while its fields take 20 bytes; the size must still be found.
    const char bytes[] = "FORM\0\0\0\x44PBM BMHD\0\0\1\0\x0a\0\xff\xff\xff\xff\xff\xff\x08\0\1\0\0\0\1\1\0\3\0\2"
                         "CMAP\0\0\0\6\x10\x20\x30\x40\x50\x60" "BODY\0\0\0\6\x02\0\1\0\xfd\1\x05";
    // The array has zeros inside, so its length comes from sizeof, less the terminating zero.
    const Bytes pbm(bytes, bytes + sizeof bytes - 1);
    ASSERT_EQ(pbm.size(), 69u);
    MemFile probe(pbm);
    uint32_t format = 0, depth = 0, alpha = 0, transparency = 0;
    int32_t w = 0, h = 0, orientation = 0;
    // This refusal is the reason for the second way: it shows that the sizes below cannot have
    // come from the header probe.
    EXPECT_EQ(fmt_ProbeImageFile(probe.h, &format, &w, &h, &depth, &alpha, &transparency, &orientation),
              ERR_LOADPICTURE2);
    MemFile m(pbm);
    ImageLoadOptions o = {};
    o.flags = FMTREAD_PROBE;
    // A probe makes no picture, so there is no place to give for one.
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &o, nullptr, &w, &h), 0);
    EXPECT_EQ(o.format, uint32_t{IMGFMT_ILBM});
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 65535);
    EXPECT_EQ(o.depth, 8u);
    // The palette in the options belongs to the caller, who frees it after a probe as well.
    os_Free(o.palette);
}

// Through the loader: PBM in probe mode, colour ranges, and a one-plane picture loaded with the
// key colour 0 as a brush load asks, which turns it into a black stencil.
TEST(IlbmReader, ThroughTheLoader)
{
    // As a 3 x 2 picture these pens are the rows 0 1 1 and 0 1 0. In the PBM each row has one zero
    // byte more, to make its length even.
    const std::vector<uint8_t> pens = {0, 1, 1, 0, 1, 0};
    const Bytes pbm =
        form("PBM ", bmhd(3, 2, 8) + cmap({0x102030, 0x405060}) + chunk("BODY", Bytes("\0\1\1\0\0\1\0\0", 8)));
    {
        MemFile m(pbm);
        ImageLoadOptions o = {};
        o.flags = FMTREAD_PROBE;
        int32_t w = 0, h = 0;
        ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &o, nullptr, &w, &h), 0);
        EXPECT_EQ(o.format, uint32_t{IMGFMT_ILBM});
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(o.depth, 8u);
    }
    {
        MemFile m(pbm);
        ImageLoadOptions o = {};
        DecodedImage *img = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &o, &img, &w, &h), 0);
        // PBM and ILBM share one format number, so the name is what tells them apart.
        EXPECT_STREQ(o.formatName, "IFF PBM");
        const uint32_t *px = static_cast<const uint32_t *>(fmt_GetDecodedPixels(img));
        EXPECT_EQ(px[1], 0x405060u);
        EXPECT_EQ(px[5], 0x102030u);
        fmt_FreeDecodedImage(img);
    }
    // The transparent pen is 1, so with the key given below it is pen 0 that gets painted.
    const Bytes stencil =
        penIlbm(pens, 3, 2, 1, {0x102030, 0x405060}, true, crng(7, 1, 0, 1) + crng(8, 0, 1, 1), 0, 1);
    MemFile m(stencil);
    ImageLoadOptions o = {};
    o.flags = FMTREAD_KEYCOLOR;
    // With FMTREAD_KEYCOLOR set this field is the key colour, so 0 stands for black here and not
    // for no key.
    o.decoderValue = 0;
    DecodedImage *img = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &o, &img, &w, &h), 0);
    EXPECT_STREQ(o.formatName, "IFF ILBM");
    EXPECT_EQ(o.transparentColour, 0x405060);
    EXPECT_EQ(o.colourRangeCount, 2u);
    // Ranges keep the order of the file: the second one was written with rate 8.
    EXPECT_EQ(o.colourRanges[1].rate, 8);
    const uint32_t *px = static_cast<const uint32_t *>(fmt_GetDecodedPixels(img));
    // Pen 0 has turned from 0x102030 into the key 0, and pen 1 keeps 0x405060, the colour reported
    // as transparent. The rows follow each other without padding, so six words are the whole
    // picture.
    EXPECT_EQ(std::vector<uint32_t>(px, px + 6),
              (std::vector<uint32_t>{0, 0x405060, 0x405060, 0, 0x405060, 0}));
    fmt_FreeDecodedImage(img);
}
