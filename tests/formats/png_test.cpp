// The PNG reader against netpbm's pngtopam over PngSuite and files made byte by byte, its
// refusals of broken files, and the writer checked by pngcheck and read back by pngtopam.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "formats/image/fmt_png.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

#include "formats/image_tools.h"

using namespace imgtest;

namespace {

// Both paths end in a slash because file names are appended to them directly. They also go into
// shell commands as they stand, without quotes.
const std::string kSuite = "/usr/share/go-1.19/src/image/png/testdata/pngsuite/";
const std::string kGoData = "/usr/share/go-1.19/src/image/png/testdata/";

// Takes the out-parameters of one read. The starting values are ones the checks never expect, such
// as 99 for transparent, so a field the reader leaves unset shows up. The destructor frees both
// buffers, so a Png must not be copied: the copy would free them a second time.
struct Png {
    int32_t rc = -1, result = -1;
    int32_t width = 0, height = 0, transparent = 99;
    uint32_t depth = 0, hasAlpha = 99;
    void *pixels = nullptr;
    uint32_t *palette = nullptr;
    ~Png()
    {
        os_Free(pixels);
        os_Free(palette);
    }
    // Without FMTREAD_PENS a pixel is one 32-bit word, alpha in the top byte, then red, green and
    // blue.
    const uint32_t *words() const { return static_cast<const uint32_t *>(pixels); }
    // With FMTREAD_PENS a pixel is one byte, also when the file packs several pens into a byte.
    const uint8_t *pens() const { return static_cast<const uint8_t *>(pixels); }
};

// Runs one read and leaves the verdict on rc to the caller. The ASSERT returns only from this
// helper, so a caller then goes on with rc still at -1.
void readPng(const Bytes &file, uint32_t flags, Png &d, uint32_t failAlloc = 0)
{
    MemFile m(file);
    ASSERT_NE(m.h, nullptr);
    // Armed only after the MemFile exists, so that the count starts with the reader's own
    // allocations.
    os_FailNthAlloc(failAlloc);
    d.rc = fmt_ReadPng(m.h, flags, &d.width, &d.height, &d.depth, &d.pixels, &d.palette, &d.transparent, &d.hasAlpha,
                       &d.result);
    // Switched off before anything else runs, or a later allocation of the test itself could be
    // the one that fails.
    os_FailNthAlloc(0);
    // The reader reports its code twice, as return value and through the last pointer, and the two
    // must agree.
    EXPECT_EQ(d.rc, d.result);
}

uint32_t be32(const Bytes &b, size_t at)
{
    // Plain char may be signed: without the cast the byte 0x89 would widen to 0xFFFFFF89 and spoil
    // the upper bits. There is no bounds check, so the caller must make sure that four bytes
    // follow at.
    const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void putBe32(Bytes &b, uint32_t v)
{
    // The counter is signed, so the loop ends when it reaches -8. The value 13 comes out as 00 00
    // 00 0D.
    for (int s = 24; s >= 0; s -= 8)
        b += static_cast<char>((v >> s) & 0xFF);
}

// Builds length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, so an empty IEND is 12 bytes with length 0.
Bytes chunk(const std::string &type, const Bytes &data)
{
    Bytes b;
    putBe32(b, static_cast<uint32_t>(data.size()));
    const Bytes body = type + data;
    b += body;
    putBe32(b, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
    return b;
}

// A PNG file of the given header whose IDAT holds rows (each with its filter byte) as zlib data;
// extra chunks go between IHDR and IDAT.
Bytes pngFile(uint32_t width, uint32_t height, int bitDepth, int colourType, const Bytes &rows,
              const Bytes &extra = "")
{
    // The rows are not checked against the header, which lets a test claim a huge picture with two
    // bytes of data. The result is always a file with matching CRCs; tests that need a wrong one
    // damage it afterwards.
    Bytes ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    ihdr += static_cast<char>(bitDepth);
    ihdr += static_cast<char>(colourType);
    // Compression method, filter method and interlace, all 0, bring IHDR to 13 bytes. In the whole
    // file that puts the bit depth at byte 24, the colour type at 25, interlace at 28 and the CRC
    // at 29.
    ihdr += Bytes(3, '\0');
    // compressBound gives the worst case for the buffer. compress2 then replaces size with the
    // length really used, and the resize cuts off the unused tail, which would otherwise become
    // part of IDAT.
    uLongf size = compressBound(rows.size());
    Bytes z(size, '\0');
    compress2(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(rows.data()), rows.size(), 9);
    z.resize(size);
    return Bytes("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + extra + chunk("IDAT", z) + chunk("IEND", "");
}

// The chunk of this type (its data), or "" when there is none.
Bytes findChunk(const Bytes &file, const std::string &type)
{
    // Starts behind the 8-byte signature. A chunk that is present but empty gives "" as well, so
    // the result cannot tell it from a missing one.
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t n = be32(file, at);
        if (file.compare(at + 4, 4, type) == 0)
            return file.substr(at + 8, n);
        // Length, type and CRC take 12 bytes around the data: IHDR at 8 with 13 bytes of data
        // leads to 8 + 25 = 33. The sum is done in size_t so that a large length does not wrap in
        // 32 bits.
        at += 12 + static_cast<size_t>(n);
    }
    return "";
}

// Lists the names through the shell and cuts the output at each newline. A missing directory gives
// an empty list rather than an error, so the caller has to check the count.
std::vector<std::string> suiteFiles()
{
    std::vector<std::string> names;
    const std::string list = mvtest::run("ls " + kSuite + " | grep -E '^(basn|ftb|ftp).*\\.png$'");
    size_t at = 0;
    for (size_t nl; (nl = list.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(list.substr(at, nl - at));
    return names;
}

// Takes ints so that bytes above 127 can be written plainly; in a braced list of char they would
// be narrowing errors.
Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b += static_cast<char>(x);
    return b;
}

// libpng calls this with each piece of output; the io pointer is the Bytes that collects them.
extern "C" void twinWrite(png_structp png, png_bytep data, size_t n)
{
    static_cast<Bytes *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), n);
}

// The io pointer is a pair of the source and the offset of the next unread byte.
extern "C" void twinRead(png_structp png, png_bytep data, size_t n)
{
    auto *in = static_cast<std::pair<const Bytes *, size_t> *>(png_get_io_ptr(png));
    // png_error does not return but jumps to the setjmp in interlacedTwin, so the copy below is
    // never reached with too few bytes left.
    if (in->second + n > in->first->size())
        png_error(png, "short");
    memcpy(data, in->first->data() + in->second, n);
    in->second += n;
}

// The same picture written again by libpng with Adam7 interlacing: the same header, palette and
// tRNS, and the raw samples unchanged; "" when libpng fails.
Bytes interlacedTwin(const Bytes &file)
{
    // The buffers and the vectors are declared ahead of setjmp, so a jump back from libpng lands
    // where they are already constructed.
    Bytes out;
    std::pair<const Bytes *, size_t> in{&file, 0};
    png_structp rp = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(rp);
    png_structp wp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(wp);
    std::vector<png_bytep> rows;
    std::vector<png_byte> data;
    // Each struct has its own jump buffer. An error on either side ends here, and both structs are
    // destroyed whichever one failed.
    if (setjmp(png_jmpbuf(rp)) || setjmp(png_jmpbuf(wp))) {
        png_destroy_read_struct(&rp, &ri, nullptr);
        png_destroy_write_struct(&wp, &wi);
        return "";
    }
    png_set_read_fn(rp, &in, twinRead);
    png_read_info(rp, ri);
    png_uint_32 w, h;
    int bits, type, interlace;
    png_get_IHDR(rp, ri, &w, &h, &bits, &type, &interlace, nullptr, nullptr);
    png_set_interlace_handling(rp);
    // No conversion is asked for, so the row size stays that of the packed samples: 32 pixels of 2
    // bits take 8 bytes. That keeps the samples identical in the twin.
    png_read_update_info(rp, ri);
    const size_t rowBytes = png_get_rowbytes(rp, ri);
    data.assign(rowBytes * h, 0);
    // The pointers lead into data, which has its full size by now and must not grow afterwards, or
    // they would dangle.
    for (png_uint_32 y = 0; y < h; ++y)
        rows.push_back(data.data() + y * rowBytes);
    png_read_image(rp, rows.data());
    png_set_write_fn(wp, &out, twinWrite, nullptr);
    png_set_IHDR(wp, wi, w, h, bits, type, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_colorp plte;
    int entries;
    // plte points into the reader's info struct, as do the tRNS pointers below, so the reader must
    // live until the writer has been given them.
    if (png_get_PLTE(rp, ri, &plte, &entries))
        png_set_PLTE(wp, wi, plte, entries);
    png_bytep alpha;
    int count;
    png_color_16p colour;
    // A palette file uses alpha and count, one entry per pen; grey and RGB files use the single
    // colour. Both are passed on, and the colour type decides which one counts.
    if (png_get_tRNS(rp, ri, &alpha, &count, &colour))
        png_set_tRNS(wp, wi, alpha, count, colour);
    // Header, palette and tRNS must all be set before this call, since it writes the chunks that
    // precede IDAT.
    png_write_info(wp, wi);
    png_write_image(wp, rows.data());
    png_write_end(wp, nullptr);
    png_destroy_read_struct(&rp, &ri, nullptr);
    png_destroy_write_struct(&wp, &wi);
    return out;
}

}  // namespace

// Every basic PngSuite file, and those with tRNS and filters, decodes as pngtopam -alphapam
// decodes it: words, and pens with the exact palette wherever pens are allowed. The depth and
// has-alpha follow the colour type; the probe reads the header only. The interlaced twin of each
// decodes alike.
TEST(PngReader, PngSuiteMatchesPngtopam)
{
    const auto names = suiteFiles();
    // Without this, a missing suite would give no names, and the loop would pass without having
    // tested anything.
    ASSERT_GE(names.size(), 30u) << "golang-1.19-src's PngSuite";
    mvtest::TempDir dir;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string path = kSuite + name;
        const Bytes file = mvtest::readFile(path);
        // Bytes 24 and 25 are the bit depth and colour type in IHDR, taken from the raw file so
        // that the expectations do not depend on the reader under test.
        const uint32_t bits = static_cast<unsigned char>(file[24]);
        const uint32_t type = static_cast<unsigned char>(file[25]);
        Picture ref = netpbmOf("pngtopam -alphapam " + path + " 2>/dev/null");
        const bool hasTrns = !findChunk(file, "tRNS").empty();
        if (type == 2 && hasTrns) {
            // pngtopam leaves an RGB file's tRNS colour opaque; ImageMagick knows it.
            const Picture alpha = netpbmOf("/usr/bin/convert " + path + " -depth 8 PAM:-");
            ASSERT_EQ(alpha.pixels.size(), ref.pixels.size());
            // Colours stay pngtopam's; only the top byte comes from the second picture.
            for (size_t i = 0; i < ref.pixels.size(); ++i)
                ref.pixels[i] = (ref.pixels[i] & 0xFFFFFF) | (alpha.pixels[i] & 0xFF000000u);
        }
        // Grey and palette files report their bits per sample, so 16-bit grey gives 16. RGB and
        // grey with alpha give 24 and RGB with alpha 32, even when the samples have 16 bits.
        const uint32_t wantDepth = type == 0 || type == 3 ? bits : type == 6 ? 32 : 24;

        Png probe;
        readPng(file, FMTREAD_PROBE, probe);
        ASSERT_EQ(probe.rc, 0);
        EXPECT_EQ(probe.pixels, nullptr);
        EXPECT_EQ(probe.width, static_cast<int32_t>(ref.width));
        EXPECT_EQ(probe.height, static_cast<int32_t>(ref.height));
        EXPECT_EQ(probe.depth, wantDepth);
        // The probe reports alpha for type 6 alone; the full reads below report it for type 4 as
        // well.
        EXPECT_EQ(probe.hasAlpha, type == 6 ? 1u : 0u);

        for (uint32_t flags : {0u, static_cast<uint32_t>(FMTREAD_TRANSPARENCY)}) {
            Png w;
            readPng(file, flags, w);
            ASSERT_EQ(w.rc, 0) << flags;
            EXPECT_EQ(w.depth, wantDepth);
            EXPECT_EQ(w.hasAlpha, type == 4 || type == 6 ? 1u : 0u);
            const bool trnsAlpha = (flags & FMTREAD_TRANSPARENCY) && hasTrns;
            // -2 says that the transparency is in the alpha bytes, -1 that there is none to
            // report. A pen number can only come from a read as pens.
            EXPECT_EQ(w.transparent, trnsAlpha ? -2 : -1);
            // Alpha comes with alpha files, and with tRNS when asked for (palette files always
            // carry their tRNS in the alpha bytes).
            const bool alpha = type == 4 || type == 6 || trnsAlpha || (type == 3 && hasTrns);
            EXPECT_TRUE(samePixels(w.words(), w.width, w.height, ref, 0, alpha)) << flags;
            if (!alpha) {
                for (int32_t i = 0; i < w.width * w.height; ++i)
                    ASSERT_EQ(w.words()[i] >> 24, 0u) << "no alpha: the top byte is 0";
            }
        }

        Png p;
        readPng(file, FMTREAD_PENS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY, p);
        // Palette files can be read as pens at any depth, grey ones up to 8 bits, where a level
        // still fits into one byte.
        const bool pensAllowed = type == 3 || (type == 0 && bits <= 8);
        if (!pensAllowed) {
            EXPECT_EQ(p.rc, ERR_NOPALETTE);
            EXPECT_EQ(p.pixels, nullptr);
            EXPECT_EQ(p.palette, nullptr);
        } else {
            ASSERT_EQ(p.rc, 0);
            ASSERT_NE(p.palette, nullptr);
            EXPECT_EQ(p.depth, bits);
            EXPECT_EQ(p.hasAlpha, 0u);
            for (uint32_t i = 0; i < ref.width * ref.height; ++i) {
                // The range check comes before the palette lookup that uses the same pen.
                ASSERT_LT(p.pens()[i], 1u << bits) << i;
                ASSERT_EQ(p.palette[p.pens()[i]], ref.pixels[i] & 0xFFFFFF) << i;
                // Checked in this direction only: several pens may be fully transparent, but only
                // one can be reported, so a clear pixel need not have that pen.
                if (p.transparent >= 0 && p.pens()[i] == p.transparent) {
                    ASSERT_EQ(ref.pixels[i] >> 24, 0u) << "the transparent pen is a transparent pixel";
                }
            }
            if (type == 3) {
                const Bytes plte = findChunk(file, "PLTE");
                // The palette has 256 entries whatever the file holds, and those past PLTE must be
                // 0. With 9 bytes of PLTE entry 2 is the last one read, as 2 * 3 + 2 = 8 is below
                // 9.
                for (uint32_t i = 0; i < 256; ++i) {
                    uint32_t want = 0;
                    if (i * 3 + 2 < plte.size())
                        want = (uint32_t{static_cast<unsigned char>(plte[i * 3])} << 16) |
                               (uint32_t{static_cast<unsigned char>(plte[i * 3 + 1])} << 8) |
                               static_cast<unsigned char>(plte[i * 3 + 2]);
                    ASSERT_EQ(p.palette[i], want) << i;
                }
            }
            // A palette file gets a transparent pen only if some tRNS byte is exactly 0; entries
            // that are merely translucent give none. For grey any tRNS in these files names a pen.
            EXPECT_EQ(p.transparent >= 0, hasTrns && (type == 0 || findChunk(file, "tRNS").find('\0') !=
                                                                          std::string::npos));
        }

        const Bytes twin = interlacedTwin(file);
        // Signature and IHDR chunk take 8 + 25 = 33 bytes. An empty twin, meaning that libpng
        // failed, stops here before byte 28, the interlace method, is read.
        ASSERT_GT(twin.size(), 33u);
        ASSERT_EQ(static_cast<unsigned char>(twin[28]), 1) << "the twin is interlaced";
        // The 0u gives the second value the same unsigned type as the first, because a braced list
        // in a range for needs one type.
        for (uint32_t flags : {static_cast<uint32_t>(FMTREAD_TRANSPARENCY), FMTREAD_PENS | FMTREAD_PALETTE | 0u}) {
            Png plain, laced;
            readPng(file, flags, plain);
            readPng(twin, flags, laced);
            ASSERT_EQ(laced.rc, plain.rc);
            // Both reads were refused alike, as for RGB as pens, so there are no pixels to
            // compare.
            if (plain.rc)
                continue;
            ASSERT_EQ(laced.width, plain.width);
            ASSERT_EQ(laced.height, plain.height);
            // Pens take one byte a pixel and words four: a 32 by 32 picture compares 1024 or 4096
            // bytes.
            const size_t bytes = static_cast<size_t>(plain.width) * plain.height * (flags & FMTREAD_PENS ? 1 : 4);
            EXPECT_EQ(memcmp(laced.pixels, plain.pixels, bytes), 0) << flags;
            if (plain.palette) {
                EXPECT_EQ(memcmp(laced.palette, plain.palette, 1024), 0);
            }
        }
    }
}

// The cases the transparency rules single out, on files made byte by byte.
TEST(PngReader, TransparencyAndGreyPens)
{
    const Bytes plte = chunk("PLTE", B({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    const Bytes paletteRows = B({0, 0, 1, 2});  // one row of pens 0, 1, 2
    // tRNS 255, 0, 0: the first zero is pen 1.
    const Bytes trns = pngFile(3, 1, 8, 3, paletteRows, plte + chunk("tRNS", B({255, 0, 0})));
    Png p;
    readPng(trns, FMTREAD_PENS | FMTREAD_TRANSPARENCY, p);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.transparent, 1);
    EXPECT_EQ(std::vector<uint8_t>(p.pens(), p.pens() + 3), (std::vector<uint8_t>{0, 1, 2}));
    Png noFlag;
    readPng(trns, FMTREAD_PENS, noFlag);
    EXPECT_EQ(noFlag.transparent, -1) << "only with FMTREAD_TRANSPARENCY";
    EXPECT_EQ(noFlag.palette, nullptr) << "a palette only with FMTREAD_PALETTE";
    // As words with FMTREAD_TRANSPARENCY the alpha bytes carry tRNS; the file has no alpha.
    Png w;
    readPng(trns, FMTREAD_TRANSPARENCY, w);
    ASSERT_EQ(w.rc, 0);
    EXPECT_EQ(w.transparent, -2);
    EXPECT_EQ(w.hasAlpha, 0u);
    // Pen 0 is 10, 20, 30, hence 0A141E, under alpha FF. The next two pens have alpha 0 but keep
    // their colours, which must not be cleared.
    EXPECT_EQ(w.words()[0], 0xFF0A141Eu);
    EXPECT_EQ(w.words()[1], 0x0028323Cu);
    EXPECT_EQ(w.words()[2], 0x0046505Au);

    // 2-bit grey as pens: pens 0 to 3 and the ramp 00, 55, AA, FF.
    const Bytes grey2 = pngFile(4, 1, 2, 0, B({0, 0x1B}));
    Png g;
    readPng(grey2, FMTREAD_PENS | FMTREAD_PALETTE, g);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(std::vector<uint8_t>(g.pens(), g.pens() + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    ASSERT_NE(g.palette, nullptr);
    EXPECT_EQ(g.palette[0], 0x000000u);
    EXPECT_EQ(g.palette[1], 0x555555u);
    EXPECT_EQ(g.palette[2], 0xAAAAAAu);
    EXPECT_EQ(g.palette[3], 0xFFFFFFu);
    // Entries past the last grey level are 0, as with a short PLTE.
    EXPECT_EQ(g.palette[4], 0u);

    // Grey with tRNS as pens: the tRNS grey level is the pen; a level past the bit depth is none.
    struct Case {
        int bits;
        uint32_t grey;
        int32_t pen;
    };
    // A 4-bit sample ends at 15, so level 20 matches no pen, while 9 and 200 fit their depths.
    for (const Case &c : {Case{4, 9, 9}, Case{8, 200, 200}, Case{4, 20, -1}, Case{1, 1, 1}}) {
        // The only pixel is pen 0, so the transparent pen is reported even where no pixel uses it.
        // One data byte holds one pixel at each of these depths, and the tRNS level is always two
        // bytes, high byte first.
        const Bytes file = pngFile(1, 1, c.bits, 0, B({0, 0}), chunk("tRNS", B({0, static_cast<int>(c.grey)})));
        Png t;
        readPng(file, FMTREAD_PENS | FMTREAD_TRANSPARENCY, t);
        ASSERT_EQ(t.rc, 0) << c.bits << " " << c.grey;
        EXPECT_EQ(t.transparent, c.pen) << c.bits << " " << c.grey;
    }
    // 16-bit grey has no pens.
    Png g16;
    readPng(pngFile(1, 1, 16, 0, B({0, 1, 2})), FMTREAD_PENS, g16);
    EXPECT_EQ(g16.rc, ERR_NOPALETTE);
    EXPECT_EQ(g16.pixels, nullptr);
}

// A palette alone: no pixels are decoded with FMTREAD_NOPIXELS, and none in probe mode; grey
// with alpha reports its alpha only in a full read.
TEST(PngReader, NoPixelsAndProbe)
{
    const Bytes plte = chunk("PLTE", B({1, 2, 3, 4, 5, 6}));
    // The row is a filter byte and the pens 1 and 0.
    const Bytes file = pngFile(2, 1, 8, 3, B({0, 1, 0}), plte);
    Png n;
    readPng(file, FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE, n);
    ASSERT_EQ(n.rc, 0);
    EXPECT_EQ(n.pixels, nullptr);
    ASSERT_NE(n.palette, nullptr);
    EXPECT_EQ(n.palette[1], 0x040506u);
    EXPECT_EQ(n.width, 2);
    // NOPIXELS asks nothing of a 32-bit read.
    Png words;
    readPng(file, FMTREAD_NOPIXELS, words);
    ASSERT_EQ(words.rc, 0);
    EXPECT_NE(words.pixels, nullptr);

    const Bytes greyAlpha = pngFile(1, 1, 8, 4, B({0, 7, 9}));
    Png probe, full;
    readPng(greyAlpha, FMTREAD_PROBE, probe);
    readPng(greyAlpha, 0, full);
    EXPECT_EQ(probe.hasAlpha, 0u);
    EXPECT_EQ(probe.depth, 24u);
    EXPECT_EQ(full.hasAlpha, 1u);
    ASSERT_EQ(full.rc, 0);
    // Grey 7 is spread over red, green and blue, and the alpha 9 goes to the top byte.
    EXPECT_EQ(full.words()[0], 0x09070707u);
}

// Broken files fail with ERR_LOADPICTURE2 and hand out nothing (the sanitizer finds leaks).
TEST(PngReader, BrokenFilesFail)
{
    const Bytes plte = chunk("PLTE", B({1, 2, 3, 4, 5, 6}));
    Bytes rows;
    // Random samples hardly compress, so IDAT is long enough for the offsets 30 and 40 used below
    // to fall inside its data.
    for (int y = 0; y < 16; ++y) {
        rows += '\0';
        rows += mvtest::randomBytes(48, static_cast<unsigned>(y));
    }
    const Bytes good = pngFile(48, 16, 8, 0, rows);
    {
        Png ok;
        readPng(good, 0, ok);
        ASSERT_EQ(ok.rc, 0);
    }
    // find gives the place of the type, so the chunk's length field starts four bytes earlier.
    const size_t idat = good.find("IDAT");
    const size_t iend = good.find("IEND");
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b[at] = static_cast<char>(b[at] ^ 0x40);
        return b;
    };
    // Broken zlib data with a CRC that fits it: libpng itself must notice.
    Bytes zlibBroken = good;
    {
        const uint32_t n = be32(good, idat - 4);
        Bytes data = good.substr(idat + 4, n);
        // Bytes 0 and 1 are the zlib header, so these two changes hit the start of the compressed
        // data itself.
        data[2] = static_cast<char>(data[2] ^ 0xFF);
        data[3] = static_cast<char>(data[3] ^ 0x55);
        zlibBroken = good.substr(0, idat - 4) + chunk("IDAT", data) + chunk("IEND", "");
    }
    struct Case {
        const char *what;
        Bytes file;
    };
    // The cuts follow the file layout: 8 ends the signature, 20 falls between width and height,
    // and iend - 4 also drops IEND's length field. That last file still has all of its pixels and
    // must fail nevertheless.
    const Case cases[] = {
        {"empty", ""},
        {"signature only", good.substr(0, 8)},
        {"cut inside IHDR", good.substr(0, 20)},
        {"cut inside IDAT", good.substr(0, idat + 40)},
        {"cut before IEND", good.substr(0, iend - 4)},
        {"bad IHDR CRC", flipped(29)},
        {"bad IDAT CRC", flipped(idat + 30)},
        {"broken zlib data", zlibBroken},
        {"bad PLTE CRC", [&] {
             Bytes b = pngFile(2, 1, 8, 3, B({0, 1, 0}), plte);
             // Type plus 5 is the second data byte of PLTE; the CRC stays as it was and no longer
             // fits.
             b[b.find("PLTE") + 5] ^= 1;
             return b;
         }()},
        {"Go's invalid-crc32", mvtest::readFile(kGoData + "invalid-crc32.png")},
        {"Go's invalid-noend", mvtest::readFile(kGoData + "invalid-noend.png")},
        {"Go's invalid-trunc", mvtest::readFile(kGoData + "invalid-trunc.png")},
        {"Go's invalid-zlib", mvtest::readFile(kGoData + "invalid-zlib.png")},
        {"no PNG", "GIF89a and more"},
    };
    for (const Case &c : cases) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(FMTREAD_PENS | FMTREAD_PALETTE)}) {
            Png d;
            readPng(c.file, flags, d);
            EXPECT_EQ(d.rc, ERR_LOADPICTURE2) << c.what << " " << flags;
            EXPECT_EQ(d.pixels, nullptr) << c.what;
            EXPECT_EQ(d.palette, nullptr) << c.what;
        }
    }
    // A bad CRC in an ancillary chunk only drops that chunk.
    Bytes text = pngFile(48, 16, 8, 0, rows, chunk("tEXt", Bytes("Comment\0hello", 13)));
    text[text.find("tEXt") + 6] ^= 1;
    Png d;
    readPng(text, 0, d);
    EXPECT_EQ(d.rc, 0);
}

// Headers beyond the picture limit are refused before any buffer is allocated; the probe still
// reads them.
TEST(PngReader, PictureLimit)
{
    struct Case {
        uint32_t width, height;
    };
    // The second width needs 2^31 bytes as 32-bit words, one more than an int32_t holds. The last
    // height is the largest that PNG allows.
    for (const Case &c : {Case{20000, 20000}, Case{1u << 29, 1}, Case{1, 0x7FFFFFFF}}) {
        const Bytes file = pngFile(c.width, c.height, 8, 0, B({0, 0}));
        Png d;
        readPng(file, 0, d);
        EXPECT_EQ(d.rc, ERR_LOADPICTURE2) << c.width << "x" << c.height;
        EXPECT_EQ(d.pixels, nullptr);
    }
    Png probe;
    readPng(pngFile(20000, 20000, 8, 0, B({0, 0})), FMTREAD_PROBE, probe);
    EXPECT_EQ(probe.rc, 0);
    EXPECT_EQ(probe.width, 20000);
}

// Fails the first to the fifth allocation in turn, for a plain and an interlaced file. Whichever
// one fails, the code is ERR_MEM and no buffer is handed out.
TEST(PngReader, AllocationFailuresLeaveNothing)
{
    const Bytes plte = chunk("PLTE", B({1, 2, 3, 4, 5, 6}));
    const Bytes plain = pngFile(2, 2, 8, 3, B({0, 1, 0, 0, 0, 1}), plte);
    const Bytes laced = interlacedTwin(plain);
    for (const Bytes *file : {&plain, &laced}) {
        int failures = 0;
        for (uint32_t n = 1; n <= 5; ++n) {
            Png d;
            readPng(*file, FMTREAD_PENS | FMTREAD_PALETTE, d, n);
            // A read may also succeed, because a count past its last allocation never strikes.
            // That is why failures are counted rather than expected for every n.
            if (d.rc != 0) {
                ++failures;
                EXPECT_EQ(d.rc, ERR_MEM) << n;
                EXPECT_EQ(d.pixels, nullptr);
                EXPECT_EQ(d.palette, nullptr);
            }
        }
        EXPECT_GE(failures, 2) << "pixels and palette";
    }
}

// The loader hands PNG files to the reader: name, transparency, alpha and palette come back.
TEST(PngReader, ThroughTheImageLoader)
{
    const Bytes file = mvtest::readFile(kSuite + "basn3p08-trns.png");
    MemFile m(file);
    ASSERT_NE(m.h, nullptr);
    ImageLoadOptions options{};
    options.flags = FMTREAD_TRANSPARENCY;
    DecodedImage *image = nullptr;
    int32_t width = 0, height = 0;
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &options, &image, &width, &height), 0);
    EXPECT_EQ(options.format, static_cast<uint32_t>(IMGFMT_PNG));
    EXPECT_STREQ(options.formatName, "PNG");
    EXPECT_EQ(options.transparentColour, -2);
    EXPECT_EQ(options.depth, 8u);
    EXPECT_EQ(width, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format, static_cast<uint32_t>(IMGFMT_PNG));
    EXPECT_TRUE(samePixels(static_cast<uint32_t *>(fmt_GetDecodedPixels(image)), 32, 32,
                           netpbmOf("pngtopam -alphapam " + kSuite + "basn3p08-trns.png"), 0, true));
    fmt_FreeDecodedImage(image);

    ImageLoadOptions pens{};
    pens.flags = FMTREAD_PENS | FMTREAD_PALETTE;
    // The first load has already read from this file, so it is set back to the start for the
    // second.
    file_Seek(m.h, 0, SEEK_BEGINNING);
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &pens, &image, &width, &height), 0);
    EXPECT_NE(pens.palette, nullptr);
    // The palette belongs to the caller and is freed apart from the decoded image.
    os_Free(pens.palette);
    fmt_FreeDecodedImage(image);

    ImageLoadOptions rgb{};
    rgb.flags = FMTREAD_PENS;
    const Bytes rgbFile = mvtest::readFile(kSuite + "basn2c08.png");
    MemFile r(rgbFile);
    // image still holds the pointer just freed; clearing it lets the last check show that a
    // refused load hands out nothing.
    image = nullptr;
    EXPECT_EQ(fmt_LoadImageFile(r.h, 1, &rgb, &image, &width, &height), ERR_NOPALETTE);
    EXPECT_EQ(image, nullptr);
}

// The levels are evenly spaced from black to white, in steps of 255 / (count - 1). Two entries
// give a step of 255; sixteen give 17, or 0x11, so entry 7 is 0x77.
TEST(PngReader, GreyPalette)
{
    uint32_t p[16];
    fmt_MakeGreyPalette(p, 2);
    EXPECT_EQ(p[0], 0u);
    EXPECT_EQ(p[1], 0xFFFFFFu);
    fmt_MakeGreyPalette(p, 16);
    EXPECT_EQ(p[1], 0x111111u);
    EXPECT_EQ(p[7], 0x777777u);
    EXPECT_EQ(p[15], 0xFFFFFFu);
}

namespace {

// What pngcheck -v says of a file: its header line and the tRNS entries ("" when none).
struct Checked {
    bool ok = false;
    std::string header;
    // -1 stands for no tRNS chunk at all.
    int trns = -1;
};

Checked pngcheck(const std::string &path)
{
    Checked c;
    int status = 0;
    const std::string out = mvtest::run("pngcheck -v " + path + " 2>&1", &status);
    // Both the exit status and the message must be good.
    c.ok = status == 0 && out.find("No errors detected") != std::string::npos;
    const size_t img = out.find(" image, ");
    if (img != std::string::npos) {
        // " image, " is 8 characters long, and the text from there to the next comma is kept. From
        // "32 x 32 image, 8-bit palette, non-interlaced" that is "8-bit palette".
        const size_t end = out.find(',', img + 8);
        c.header = out.substr(img + 8, end - img - 8);
    }
    const size_t t = out.find("chunk tRNS");
    if (t != std::string::npos) {
        const size_t len = out.find("length ", t);
        // Skips the 7 characters of "length "; stoi then stops at the first character that is not
        // a digit.
        c.trns = std::stoi(out.substr(len + 7));
    }
    return c;
}

}  // namespace

// Pen pictures at every depth with no transparent pen, pen 0 and pen 5: pngcheck sees the bit
// depth, the palette and the tRNS length, and pngtopam gives the picture back with tRNS alpha.
TEST(PngWriter, PenPicturesAtEachDepth)
{
    mvtest::TempDir dir;
    std::mt19937 rng(5);
    std::vector<uint32_t> palette(256);
    for (auto &c : palette)
        c = rng() | 0xFF000000u;  // the top byte is ignored
    // 13 pixels do not fill whole bytes at 1, 2 or 4 bits, so the end of each packed row is tested
    // too.
    const uint32_t width = 13, height = 5;
    struct Depth {
        int32_t depth;
        uint32_t bits;
    };
    // PNG has palettes of 1, 2, 4 and 8 bits only, so depth 3 is stored with 4 bits and depths 5
    // to 7 with 8.
    const Depth depths[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {6, 8}, {7, 8}, {8, 8}};
    for (const Depth &d : depths) {
        for (int32_t pen : {-1, 0, 5}) {
            SCOPED_TRACE(testing::Message() << "depth " << d.depth << " pen " << pen);
            EngineBitmap *bitmap = gfx_AllocPenPlane(width, height, 1);
            ASSERT_NE(bitmap, nullptr);
            uint8_t *rows = nullptr;
            int32_t bpr = 0;
            const uintptr_t lock = gfx_LockBitmap(bitmap, &rows, &bpr, 1);
            ASSERT_NE(lock, 0u);
            std::vector<uint8_t> pens(width * height);
            for (uint32_t i = 0; i < pens.size(); ++i) {
                pens[i] = static_cast<uint8_t>(rng() % (1u << d.depth));
                // The bitmap's rows may be longer than the picture, so the row offset uses bpr:
                // pixel 15 goes to row 1, column 2.
                rows[(i / width) * bpr + i % width] = pens[i];
            }
            // Unlocked before saving, because the writer locks the bitmap itself.
            gfx_UnlockBitmap(lock);
            const std::string path = dir / "p.png";
            ASSERT_EQ(fmt_SavePNG(path.c_str(), nullptr, nullptr, nullptr, width, height, bitmap, palette.data(),
                                  d.depth, pen, 0),
                      0);
            gfx_FreePenPlane(bitmap);

            const Checked c = pngcheck(path);
            EXPECT_TRUE(c.ok);
            EXPECT_EQ(c.header, std::to_string(d.bits) + "-bit palette");
            const Bytes file = mvtest::readFile(path);
            // PLTE is filled up to the stored bit depth: depth 3 gives 16 entries, 48 bytes,
            // though only 8 pens are drawn.
            EXPECT_EQ(findChunk(file, "PLTE").size(), (1u << d.bits) * 3);
            // A pen the bit depth cannot hold gets no tRNS entry (depths 1 and 2 with pen 5).
            const bool held = pen >= 0 && static_cast<uint32_t>(pen) < (1u << d.bits);
            EXPECT_EQ(c.trns, held ? pen + 1 : -1);
            if (held) {
                // tRNS ends at the transparent pen, as missing entries count as opaque. Pen 5
                // gives five bytes FF and then a 0, pen 0 a single 0.
                Bytes want(static_cast<size_t>(pen), '\xFF');
                want += '\0';
                EXPECT_EQ(findChunk(file, "tRNS"), want);
            }

            const Picture back = netpbmOf("pngtopam -alphapam " + path + " 2>/dev/null");
            ASSERT_EQ(back.width, width);
            for (uint32_t i = 0; i < pens.size(); ++i) {
                const uint32_t alpha = held && pens[i] == pen ? 0 : 0xFF;
                ASSERT_EQ(back.pixels[i], (palette[pens[i]] & 0xFFFFFF) | alpha << 24) << i;
            }
            Png mine;
            readPng(file, FMTREAD_PENS | FMTREAD_TRANSPARENCY, mine);
            ASSERT_EQ(mine.rc, 0);
            EXPECT_EQ(std::vector<uint8_t>(mine.pens(), mine.pens() + pens.size()), pens);
            EXPECT_EQ(mine.transparent, held ? pen : -1);
        }
    }
}

// True colour with and without alpha; without it the alpha bytes are dropped.
TEST(PngWriter, TrueColour)
{
    mvtest::TempDir dir;
    const uint32_t width = 7, height = 3;
    std::vector<uint32_t> px(width * height);
    std::mt19937 rng(8);
    for (auto &c : px)
        c = rng();
    for (int32_t alpha : {0, 1}) {
        SCOPED_TRACE(alpha);
        const std::string path = dir / "t.png";
        // The pen 3 passed here has no meaning without a bitmap, and the check for no tRNS below
        // makes sure that it is ignored.
        ASSERT_EQ(fmt_SavePNG(path.c_str(), nullptr, nullptr, px.data(), width, height, nullptr, nullptr, 0, 3, alpha),
                  0);
        const Checked c = pngcheck(path);
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.header, alpha ? "32-bit RGB+alpha" : "24-bit RGB");
        EXPECT_EQ(c.trns, -1);
        const Picture back = netpbmOf("pngtopam -alphapam " + path + " 2>/dev/null");
        ASSERT_EQ(back.width, width);
        for (uint32_t i = 0; i < px.size(); ++i)
            ASSERT_EQ(back.pixels[i], alpha ? px[i] : (px[i] | 0xFF000000u)) << i;
    }
    // One pixel, and a row read past its width: the words advance by the bytes per row.
    PngWriteRequest request{};
    const std::string path = dir / "r.png";
    // Each row is 8 bytes for one pixel, so the second word is padding. 0xDEADBEEF would turn up
    // in the result if the writer advanced by the width instead.
    const uint32_t two[] = {0x11223344, 0xDEADBEEF, 0x55667788, 0xDEADBEEF};
    request.name = path.c_str();
    request.pixels = two;
    request.bytesPerRow = 8;
    request.transparentPen = -1;
    request.width = 1;
    request.height = 2;
    // Set to a value no call returns, so that the 0 below must have been stored by the writer.
    request.result = 99;
    EXPECT_EQ(fmt_WritePng(&request), 0);
    EXPECT_EQ(request.result, 0);
    const Picture back = netpbmOf("pngtopam -alphapam " + path + " 2>/dev/null");
    ASSERT_EQ(back.pixels.size(), 2u);
    // Alpha was not asked for: the top byte 0x11 is dropped and pngtopam reports the pixel as
    // opaque.
    EXPECT_EQ(back.pixels[0], 0xFF223344u);
    EXPECT_EQ(back.pixels[1], 0xFF667788u);
}

TEST(PngWriter, Failures)
{
    const uint32_t px[4] = {};
    // Cleared before a failing call, so that the name found afterwards must come from that call.
    file_SetErrorArg("");
    EXPECT_EQ(fmt_SavePNG("/nonexistent-dir/x.png", nullptr, nullptr, px, 2, 2, nullptr, nullptr, 0, -1, 0),
              ERR_WRITEFILE);
    EXPECT_STREQ(file_GetErrorArg(), "/nonexistent-dir/x.png");

    // A pixel bitmap has no pens to lock.
    mvtest::TempDir dir;
    const std::string path = dir / "never.png";
    EngineBitmap *pixels = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    ASSERT_NE(pixels, nullptr);
    // Pixels are passed along with the bitmap, yet the failed lock ends the save; the writer does
    // not fall back on them.
    EXPECT_EQ(fmt_SavePNG(path.c_str(), nullptr, nullptr, px, 2, 2, pixels, px, 8, -1, 0), ERR_LOCKBMAP);
    gfx_FreePixelBitmap(pixels);
    EXPECT_EQ(mvtest::readFile(path), "") << "nothing was written";

    // libpng refuses a picture of no rows: a library error while writing.
    file_SetErrorArg("");
    EXPECT_EQ(fmt_SavePNG(path.c_str(), nullptr, nullptr, px, 2, 0, nullptr, nullptr, 0, -1, 0), ERR_MEM);
    EXPECT_STREQ(file_GetErrorArg(), path.c_str());

    PngWriteRequest request{};
    request.name = path.c_str();
    request.pixels = px;
    request.width = 0;
    request.height = 2;
    file_SetErrorArg("");
    EXPECT_EQ(fmt_WritePng(&request), ERR_MEM);
    EXPECT_EQ(request.result, ERR_MEM);
    EXPECT_STREQ(file_GetErrorArg(), path.c_str()) << "the writer's failures carry the file name";

    // A full disk is a failed write, never a success.
    std::vector<uint32_t> big(256 * 256);
    std::mt19937 rng(1);
    for (auto &c : big)
        c = rng();
    const int32_t rc = fmt_SavePNG("/dev/full", nullptr, nullptr, big.data(), 256, 256, nullptr, nullptr, 0, -1, 1);
    EXPECT_TRUE(rc == ERR_WRITE || rc == ERR_CLOSEFILE) << rc;

    // Allocation failures inside the writer.
    // Allocation failures inside the writer: the file layer's own give ERR_WRITEFILE, the row's
    // ERR_MEM.
    bool rowFailed = false;
    for (uint32_t n = 1; n <= 4; ++n) {
        os_FailNthAlloc(n);
        const int32_t r = fmt_SavePNG(path.c_str(), nullptr, nullptr, px, 2, 2, nullptr, nullptr, 0, -1, 0);
        // Switched off before the checks, which may allocate themselves.
        os_FailNthAlloc(0);
        EXPECT_TRUE(r == 0 || r == ERR_MEM || r == ERR_WRITEFILE) << n << ": " << r;
        // Which count hits the row buffer is not fixed here; it is enough that one of the four
        // does.
        rowFailed = rowFailed || r == ERR_MEM;
    }
    EXPECT_TRUE(rowFailed);
}
