// The header probe over files of outside tools, the 64-byte format test and the dispatch of
// fmt_LoadImageFile, and the decoded picture record.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/image/fmt.h"
#include "vm/err/err_codes.h"

#include "formats/image_tools.h"

using namespace imgtest;

namespace {

// The starting values are ones a successful probe should not give, so a test can tell an output
// that was left alone. Orientation starts at 0, which is also what a file without one is expected
// to show.
struct Probed {
    int32_t rc = -1;
    uint32_t format = 99, depth = 99, alpha = 99, transparency = 99;
    int32_t width = -1, height = -1, orientation = 0;
};

Probed probe(const Bytes &file)
{
    Probed p;
    MemFile m(file);
    EXPECT_NE(m.h, nullptr);
    // A failed open leaves rc at -1. EXPECT is used above because gtest's ASSERT macros return
    // without a value and so cannot stand in a function that returns one.
    if (m.h)
        p.rc = fmt_ProbeImageFile(m.h, &p.format, &p.width, &p.height, &p.depth, &p.alpha, &p.transparency,
                                  &p.orientation);
    return p;
}

// Runs an outside tool and returns the file it wrote. The command has to name dir / name as its
// output itself, because only that path is read back.
Bytes make(const mvtest::TempDir &dir, const std::string &name, const std::string &command)
{
    const std::string path = dir / name;
    int status = 0;
    // The parentheses make the redirection cover a whole pipeline, as in the ppmtobmp case; the
    // status is then that of the pipeline's last command.
    mvtest::run("(" + command + ") >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << command;
    return mvtest::readFile(path);
}

// The script ends up inside double quotes in the shell, so its own strings must use single quotes,
// and a double quote, dollar sign or backquote in it would be taken by the shell.
std::string py(const std::string &script)
{
    return "/usr/bin/python3 -c \"from PIL import Image; " + script + "\"";
}

}  // namespace

TEST(ImageProbe, FilesOfOutsideTools)
{
    mvtest::TempDir dir;
    const std::string d = dir.path + "/";
    struct Case {
        const char *name;
        std::string command;
        uint32_t format;
        int32_t width, height;
        uint32_t depth, alpha;
        int32_t transparency;  // -1: not written
        int32_t orientation = 0;
    };
    const std::string src = "-size 7x5 gradient:red-blue";
    // Depth is counted in bits per pixel over all channels: la.png has 8 + 8 = 16 and rgb16.png 3
    // * 16 = 48. Alpha is reported separately from depth, so b32.bmp has depth 32 with alpha 0,
    // while iia.tif has depth 32 with alpha 1. The size of 7x5 is not square, so swapped sides
    // would show.
    const std::vector<Case> cases = {
        {"g1.png", py("Image.new('1',(7,5)).save('" + d + "g1.png')"), IMGFMT_PNG, 7, 5, 1, 0, 0},
        {"g8.png", py("Image.new('L',(7,5)).save('" + d + "g8.png')"), IMGFMT_PNG, 7, 5, 8, 0, 0},
        {"g16.png", "convert " + src + " -colorspace gray -depth 16 -define png:color-type=0 " + d + "g16.png", IMGFMT_PNG, 7, 5, 16, 0, 0},
        {"rgb.png", py("Image.new('RGB',(7,5)).save('" + d + "rgb.png')"), IMGFMT_PNG, 7, 5, 24, 0, 0},
        {"rgb16.png", "convert " + src + " -depth 16 PNG48:" + d + "rgb16.png", IMGFMT_PNG, 7, 5, 48, 0, 0},
        {"p.png", py("im = Image.new('P',(7,5)); im.putpalette(list(range(256))*3); im.save('" + d + "p.png')"), IMGFMT_PNG, 7, 5, 8, 0, 0},
        {"pt.png", py("im = Image.new('P',(7,5)); im.putpalette(list(range(256))*3); im.save('" + d + "pt.png', transparency=0)"), IMGFMT_PNG, 7, 5, 8, 0, 1},
        {"la.png", py("Image.new('LA',(7,5)).save('" + d + "la.png')"), IMGFMT_PNG, 7, 5, 16, 1, 0},
        {"rgba.png", py("Image.new('RGBA',(7,5)).save('" + d + "rgba.png')"), IMGFMT_PNG, 7, 5, 32, 1, 0},
        {"a.jpg", "convert " + src + " " + d + "a.jpg", IMGFMT_JPEG, 7, 5, 24, 0, -1},
        {"b1.bmp", "convert " + src + " -monochrome BMP3:" + d + "b1.bmp", IMGFMT_BMP, 7, 5, 1, 0, -1},
        {"b8.bmp", py("Image.new('P',(7,5)).save('" + d + "b8.bmp')"), IMGFMT_BMP, 7, 5, 8, 0, -1},
        {"b24.bmp", "convert " + src + " BMP3:" + d + "b24.bmp", IMGFMT_BMP, 7, 5, 24, 0, -1},
        {"b32.bmp", "convert " + src + " -alpha on BMP:" + d + "b32.bmp", IMGFMT_BMP, 7, 5, 32, 0, -1},
        {"n.bmp", "ppmmake red 7 5 | ppmtobmp -bpp 24 > " + d + "n.bmp", IMGFMT_BMP, 7, 5, 24, 0, -1},
        {"a87.gif", "convert " + src + " GIF87:" + d + "a87.gif", IMGFMT_GIF, 7, 5, 3, 0, 0},
        {"t89.gif", py("Image.new('P',(7,5),3).save('" + d + "t89.gif', transparency=3)"), IMGFMT_GIF, 7, 5, 2, 0, 1},
        {"mm.tif", "convert " + src + " -depth 8 -endian MSB -compress none " + d + "mm.tif", IMGFMT_TIFF, 7, 5, 24, 0, -1},
        {"ii.tif", "convert " + src + " -depth 8 -endian LSB -compress none " + d + "ii.tif", IMGFMT_TIFF, 7, 5, 24, 0, -1},
        {"iia.tif", "convert " + src + " -alpha on -depth 8 -endian LSB " + d + "iia.tif", IMGFMT_TIFF, 7, 5, 32, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = make(dir, c.name, c.command);
        const Probed p = probe(file);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.alpha, c.alpha);
        // A table value of -1 is turned into 99, the value Probed starts with, so for JPEG, BMP
        // and TIFF this checks that the probe did not touch the output at all.
        EXPECT_EQ(static_cast<int32_t>(p.transparency), c.transparency == -1 ? 99 : c.transparency);
    }
}

TEST(ImageProbe, PaletteTransparencyNeedsTrnsBeforeIend)
{
    mvtest::TempDir dir;
    const Bytes plain = make(dir, "p.png", py("Image.new('P',(3,2)).save('" + dir.path + "/p.png')"));
    ASSERT_GT(plain.size(), 12u);
    // A tRNS behind IEND does not count.
    Bytes behind = plain + Bytes("\0\0\0\1tRNS\0\0\0\0\0", 13);
    // The 13 appended bytes form a chunk with length 1, the type, one data byte and four zero CRC
    // bytes. The length is passed to Bytes explicitly because the text contains zero bytes.
    EXPECT_EQ(probe(behind).transparency, 0u);
    EXPECT_EQ(probe(plain).transparency, 0u);
}

// Exif orientations in both byte orders: stored, and the size swapped for 5 to 8.
TEST(ImageProbe, JpegOrientation)
{
    mvtest::TempDir dir;
    const std::string base = dir / "base.jpg";
    // The sides differ, 6 by 4, so that a swap of width and height can be seen.
    mvtest::run("convert -size 6x4 xc:green " + base);
    for (const char *order : {"II", "MM"}) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(testing::Message() << order << " " << o);
            const std::string path = dir / "o.jpg";
            int status = 0;
            // Each round starts from a new copy of the base file, because exiftool rewrites its
            // file in place. With -n the orientation is given as its number instead of a
            // description.
            mvtest::run(std::string("cp ") + base + " " + path + " && exiftool -q -overwrite_original -n -ExifByteOrder=" +
                            (std::string(order) == "II" ? "II" : "MM") + " -Orientation=" + std::to_string(o) + " " +
                            path,
                        &status);
            ASSERT_EQ(status, 0);
            const Bytes file = mvtest::readFile(path);
            // The block starts with "Exif" and two zero bytes, so the byte order mark stands 6
            // bytes on. Checking it makes sure the tool really wrote the order this round is meant
            // to test.
            const size_t exif = file.find("Exif");
            ASSERT_NE(exif, Bytes::npos);
            EXPECT_EQ(file.substr(exif + 6, 2), order);
            const Probed p = probe(file);
            ASSERT_EQ(p.rc, 0);
            EXPECT_EQ(p.format, IMGFMT_JPEG);
            EXPECT_EQ(p.orientation, o);
            // Orientations 5 to 8 include a quarter turn, so the probe gives the size as
            // displayed: the stored 6x4 becomes 4x6. For 1 to 4 it stays 6x4.
            EXPECT_EQ(p.width, o >= 5 ? 4 : 6);
            EXPECT_EQ(p.height, o >= 5 ? 6 : 4);
        }
    }
}

TEST(ImageProbe, JpegMarkerScan)
{
    // Builds one marker segment. The big-endian length counts its own two bytes but not the
    // marker, so a body of 6 bytes is written with length 8.
    auto seg = [](int marker, const Bytes &body) {
        Bytes b = "\xFF";
        b += static_cast<char>(marker);
        const uint32_t n = static_cast<uint32_t>(body.size()) + 2;
        b += static_cast<char>(n >> 8);
        b += static_cast<char>(n & 0xFF);
        return b + body;
    };
    const Bytes sof = Bytes("\x08\x00\x05\x00\x09\x03", 6);  // precision, height 5, width 9, 3 components
    struct Case {
        const char *what;
        Bytes file;
        int32_t rc, width;
    };
    // In the first case the leading frame header says 1x1 and the later one 9x5, so a width of 9
    // proves which one was used. The fill case puts a stray byte, a stuffed FF 00 and repeated FF
    // bytes before the next marker. In the last but one case a length of 0 is less than the two
    // bytes it should count, and the scan must still end with an error.
    const Case cases[] = {
        // The first segment is skipped by its length whatever it is, even a frame header.
        {"first segment skipped", Bytes("\xFF\xD8", 2) + seg(0xC0, Bytes("\x08\x00\x01\x00\x01\x03", 6)) +
                                       seg(0xC2, sof), 0, 9},
        {"DHT is no frame", Bytes("\xFF\xD8", 2) + seg(0xE0, "JFIF") + seg(0xC4, sof) + seg(0xC1, sof), 0, 9},
        {"DAC is no frame", Bytes("\xFF\xD8", 2) + seg(0xE0, "") + seg(0xCC, sof) + seg(0xDE, sof), 0, 9},
        {"fill and stuffing", Bytes("\xFF\xD8", 2) + seg(0xE0, "") + Bytes("\x12\xFF\x00\xFF\xFF", 5) + seg(0xCF, sof) +
                                   seg(0xCE, sof), 0, 9},
        {"no frame", Bytes("\xFF\xD8", 2) + seg(0xE0, "") + seg(0xFE, "comment"), ERR_LOADPICTURE2, -1},
        {"Exif without a frame", Bytes("\xFF\xD8", 2) + seg(0xE1, Bytes("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16)),
         ERR_LOADPICTURE2, -1},
        {"zero lengths", Bytes("\xFF\xD8", 2) + Bytes("\xFF\xE0\0\0\xFF\xFE\0\0", 8), ERR_LOADPICTURE2, -1},
        {"FF E0 is no JPEG", Bytes("\xFF\xE0", 2) + seg(0xC0, sof), ERR_LOADPICTURE2, -1},
    };
    for (const Case &c : cases) {
        const Probed p = probe(c.file);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        // Rows that expect an error carry a width of -1 only as a filler; it is not compared.
        if (c.rc == 0) {
            EXPECT_EQ(p.width, c.width) << c.what;
        }
    }
    // A later APP1 without a byte order keeps the earlier one; four components are never turned.
    const Bytes ifd6 = Bytes("\0\1\x01\x12\0\3\0\0\0\1\0\6\0\0", 14);
    // ifd6 is a directory with one entry: tag 0x0112, the orientation, as a single 16-bit value of
    // 6. Behind the order mark XX it must be ignored; if it were read as big-endian, the
    // orientation would come out as 6.
    const Bytes bad = Bytes("Exif\0\0XX\0\x2A\0\0\0\x08", 14) + ifd6;
    // A valid big-endian block whose directory has no entries, so it sets a byte order but no
    // orientation.
    const Bytes good = Bytes("Exif\0\0MM\0\x2A\0\0\0\x08", 14) + Bytes("\0\0", 2);
    Probed p = probe(Bytes("\xFF\xD8", 2) + seg(0xE1, good) + seg(0xE1, bad) + seg(0xC0, sof));
    EXPECT_EQ(p.orientation, 0);  // the second block names no order and is skipped
    // The same directory as in the bad block, now behind a proper MM mark. That it yields 6 shows
    // that the order mark alone made the difference above.
    const Bytes mmOrient = Bytes("Exif\0\0MM\0\x2A\0\0\0\x08", 14) + ifd6;
    p = probe(Bytes("\xFF\xD8", 2) + seg(0xE1, mmOrient) + seg(0xC0, sof));
    EXPECT_EQ(p.orientation, 6);
    // The frame is 9 wide and 5 high; orientation 6 swaps the sides.
    EXPECT_EQ(p.width, 5);
    // Differs from sof only in its last byte, 4 components instead of 3. The orientation is still
    // reported, but the size is not swapped.
    const Bytes cmyk = Bytes("\x08\x00\x05\x00\x09\x04", 6);
    p = probe(Bytes("\xFF\xD8", 2) + seg(0xE1, mmOrient) + seg(0xC0, cmyk));
    EXPECT_EQ(p.orientation, 6);
    EXPECT_EQ(p.width, 9) << "CMYK frames keep their size";
}

TEST(ImageProbe, IlbmHamMaskingAndShortFiles)
{
    // Unlike ilbmtest::chunk this adds no pad byte, so it suits only data of even length, such as
    // the 20 and 4 bytes used here.
    auto chunk = [](const char *id, const Bytes &data) {
        Bytes b = id;
        const uint32_t n = static_cast<uint32_t>(data.size());
        b += static_cast<char>(n >> 24);
        b += static_cast<char>(n >> 16);
        b += static_cast<char>(n >> 8);
        b += static_cast<char>(n);
        return b + data;
    };
    // A 10x7 picture with 6 planes and masking 2, which means a transparent colour. The page size
    // at the end is 320x200, so a probe that took its size from the wrong field would be noticed.
    const Bytes bmhd = Bytes("\0\x0A\0\x07\0\0\0\0\x06\x02\0\0\0\0\x0A\x0B\x01\x40\0\xC8", 20);
    // The mode 0x0800 is the HAM flag. HAM pixels decode to full colours, so 24 is expected in
    // place of the 6 planes stored; without the CAMG chunk the depth is 6. The FORM size is left
    // at 0 in these files and the probe still has to accept them.
    const Bytes ham = Bytes("FORM\0\0\0\0ILBM", 12) + chunk("BMHD", bmhd) + chunk("CAMG", Bytes("\0\0\x08\0", 4));
    Probed p = probe(ham);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.format, IMGFMT_ILBM);
    EXPECT_EQ(p.width, 10);
    EXPECT_EQ(p.height, 7);
    EXPECT_EQ(p.depth, 24u);
    EXPECT_EQ(p.transparency, 1u);
    const Bytes plain = Bytes("FORM\0\0\0\0ILBM", 12) + chunk("BMHD", bmhd);
    EXPECT_EQ(probe(plain).depth, 6u);
    // A PBM form is not known to the header probe.
    EXPECT_EQ(probe(Bytes("FORM\0\0\0\0PBM ", 12) + chunk("BMHD", bmhd)).rc, ERR_LOADPICTURE2);
    // A form without a BMHD chunk has no size to report and is refused.
    EXPECT_EQ(probe(Bytes("FORM\0\0\0\0ILBM", 12)).rc, ERR_LOADPICTURE2);
    // Short files are tested against zeros; an empty TIFF directory is refused.
    EXPECT_EQ(probe(Bytes("BM", 2)).rc, 0);
    EXPECT_EQ(probe("").rc, ERR_LOADPICTURE2);
    // The directory offset is 8 and the entry count found there is 0.
    EXPECT_EQ(probe(Bytes("II\x2A\0\x08\0\0\0\0\0", 10)).rc, ERR_LOADPICTURE2);
    // A TIFF without a samples entry has depth 0.
    const Bytes tiff = Bytes("MM\0\x2A\0\0\0\x08\0\2", 10) + Bytes("\x01\x00\0\3\0\0\0\1\0\x21\0\0", 12) +
                       Bytes("\x01\x01\0\3\0\0\0\1\0\x05\0\0", 12);
    // The directory at offset 8 has two entries, width 0x21 = 33 and height 5. Both are 16-bit
    // values, which in a big-endian file fill the first two bytes of the four-byte value field.
    p = probe(tiff);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.format, IMGFMT_TIFF);
    EXPECT_EQ(p.width, 33);
    EXPECT_EQ(p.depth, 0u);
}

namespace {

// Owns the picture record and the palette of one load and frees both at the end of its scope,
// whether the test passed, failed or returned early.
struct Loaded {
    int32_t rc = -1;
    ImageLoadOptions options{};
    DecodedImage *image = nullptr;
    int32_t width = -1, height = -1;
    ~Loaded()
    {
        fmt_FreeDecodedImage(image);
        os_Free(options.palette);
    }
};

// Runs one load and leaves all its results in l. The ASSERT returns only from this helper, so the
// caller then sees rc still at -1.
void load(const Bytes &file, uint32_t flags, Loaded &l, int32_t mode = 1, uint32_t failAlloc = 0)
{
    MemFile m(file);
    ASSERT_NE(m.h, nullptr);
    l.options.flags = flags;
    // Set after the file is open, so the count starts with the work that follows and not with the
    // setup.
    os_FailNthAlloc(failAlloc);
    file_Seek(m.h, 5, SEEK_BEGINNING);  // any position
    // A normal load starts at offset 5, so a loader that read from the current position instead of
    // the start would see the wrong bytes. A probe is started at offset 0.
    if (!(flags & FMTREAD_PROBE))
        l.rc = fmt_LoadImageFile(m.h, mode, &l.options, &l.image, &l.width, &l.height);
    else {
        file_Seek(m.h, 0, SEEK_BEGINNING);
        l.rc = fmt_LoadImageFile(m.h, mode, &l.options, &l.image, &l.width, &l.height);
    }
    // Without this a count that was not reached would stay armed and could fail an allocation in a
    // later step.
    os_FailNthAlloc(0);
}

}  // namespace

TEST(ImageLoad, DispatchesByTheFirstBytes)
{
    mvtest::TempDir dir;
    const Bytes gif = make(dir, "a.gif", py("Image.new('P',(4,3),5).save('" + dir.path + "/a.gif', transparency=5)"));
    // One row of two 24-bit pixels takes 6 bytes; the two zeros fill it up to 8, because BMP rows
    // are padded to a multiple of 4.
    const Bytes bmp = bmpFile(2, 1, 24, {}, Bytes("\x01\x02\x03\x04\x05\x06\0\0", 8));
    const Bytes tiff = make(dir, "a.tif", "convert -size 3x2 xc:red " + dir.path + "/a.tif");
    struct Case {
        const char *what;
        // Only a reference, so the buffers named in the table must live as long as the table does.
        const Bytes &file;
        uint32_t flags;
        int32_t rc;
        uint32_t format;
        const char *name;
        int32_t width, height;
    };
    const Bytes unknown = "hello, world";
    const Bytes ffe0 = Bytes("\xFF\xE0\0\x10JFIF", 8);
    // The same TIFF bytes appear twice: the load refuses them, while the probe reports format and
    // size. The BMP pair shows that a probe leaves formatName empty even for a format the load can
    // name.
    const Case cases[] = {
        {"bmp", bmp, 0, 0, IMGFMT_BMP, "BMP", 2, 1},
        {"gif", gif, FMTREAD_TRANSPARENCY, 0, IMGFMT_GIF, "GIF", 4, 3},
        {"tiff", tiff, 0, ERR_LOADPICTURE2, 0, "", -1, -1},
        {"tiff probe", tiff, FMTREAD_PROBE, 0, IMGFMT_TIFF, "", 3, 2},
        {"unknown", unknown, 0, ERR_LOADPICTURE2, 0, "", -1, -1},
        {"unknown probe", unknown, FMTREAD_PROBE, ERR_LOADPICTURE2, 0, "", -1, -1},
        {"FF E0", ffe0, 0, ERR_LOADPICTURE2, 0, "", -1, -1},
        {"bmp probe", bmp, FMTREAD_PROBE, 0, IMGFMT_BMP, "", 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l;
        load(c.file, c.flags, l);
        EXPECT_EQ(l.rc, c.rc);
        // After an error only the missing record is checked; the format, name and size in such
        // rows are fillers.
        if (c.rc != 0) {
            EXPECT_EQ(l.image, nullptr);
            continue;
        }
        EXPECT_EQ(l.options.format, c.format);
        EXPECT_STREQ(l.options.formatName, c.name);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ(l.options.loaderPlugin, nullptr);
        if (c.flags & FMTREAD_PROBE) {
            EXPECT_EQ(l.image, nullptr) << "probe mode hands out no record";
        } else {
            ASSERT_NE(l.image, nullptr);
            EXPECT_EQ(l.image->format, c.format);
            EXPECT_NE(fmt_GetDecodedPixels(l.image), nullptr);
        }
    }
    // The GIF's transparency is carried by the alpha bytes; its palette is handed back.
    Loaded g;
    load(gif, FMTREAD_TRANSPARENCY | FMTREAD_PALETTE, g);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.options.transparentColour, -2);
    EXPECT_NE(g.options.palette, nullptr);
    // BMP leaves the transparent pen at -1; GIF pens with NOPIXELS: a palette and no pixels.
    Loaded b;
    load(bmp, 0, b);
    EXPECT_EQ(b.options.transparentColour, -1);
    Loaded n;
    // NOPIXELS still yields a record, unlike a probe; only its pixel pointer stays null.
    load(gif, FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE, n);
    ASSERT_EQ(n.rc, 0);
    EXPECT_NE(n.options.palette, nullptr);
    ASSERT_NE(n.image, nullptr);
    EXPECT_EQ(n.image->pixels, nullptr);
    // A PBM form in probe mode reaches the 64-byte test; without a reader it stays unknown.
    Loaded pbm;
    load(Bytes("FORM\0\0\0\x20PBM BMHD", 16), FMTREAD_PROBE, pbm);
    EXPECT_STREQ(pbm.options.formatName, "IFF PBM");
    // The native mode without the native libraries.
    Loaded native;
    // The same BMP loads in mode 1 just above, so mode 2 alone causes the refusal.
    load(bmp, 0, native, 2);
    EXPECT_EQ(native.rc, ERR_LOADPICTURE2);
    EXPECT_EQ(native.image, nullptr);
}

TEST(ImageLoad, NothingLeaksOnFailure)
{
    // Three 8-bit pixels are padded to 4 bytes a row, which makes 8 bytes for the two rows.
    const Bytes bmp = bmpFile(3, 2, 8, std::vector<uint32_t>(256, 0x123456), Bytes(8, '\2'));
    // Fails the first allocation, then the second, and so on up to the sixth. Once n is beyond the
    // number the load makes, the load succeeds, which is why the checks below apply only when rc
    // is set.
    for (uint32_t n = 1; n <= 6; ++n) {
        Loaded l;
        load(bmp, FMTREAD_PALETTE, l, 1, n);
        if (l.rc) {
            EXPECT_EQ(l.rc, ERR_MEM);
            EXPECT_EQ(l.image, nullptr);
            EXPECT_EQ(l.options.palette, nullptr);
        }
    }
}

TEST(DecodedImage, Operations)
{
    // The record and its buffers come from os_Alloc because they are handed over to the fmt
    // functions; the test itself frees none of them.
    DecodedImage *image = static_cast<DecodedImage *>(os_Alloc(sizeof(DecodedImage), 1));
    ASSERT_NE(image, nullptr);
    image->format = IMGFMT_PNG;
    image->pixels = os_Alloc(16, 1);
    EXPECT_EQ(fmt_GetDecodedPixels(image), image->pixels);
    void *other = os_Alloc(8, 1);
    // Pixels set from outside no longer belong to the format that was decoded, so the format is
    // expected to fall back to unknown while the getter returns the new buffer.
    fmt_SetDecodedPixels(image, other);
    EXPECT_EQ(image->format, IMGFMT_UNKNOWN);
    EXPECT_EQ(fmt_GetDecodedPixels(image), other);
    fmt_ReleaseDecodedPixels(image);
    EXPECT_EQ(image->pixels, nullptr);
    fmt_ReleaseDecodedPixels(image);  // absent buffers are skipped
    // A native record hands out and frees its native buffer.
    image->format = IMGFMT_NATIVE;
    // pixels is null by now, so the getter can return this buffer only by choosing the field
    // according to the format.
    image->nativePixels = os_Alloc(8, 1);
    EXPECT_EQ(fmt_GetDecodedPixels(image), image->nativePixels);
    fmt_FreeDecodedImage(image);
    // Null has to be accepted: Loaded's destructor passes it after each failed load and each
    // probe.
    fmt_FreeDecodedImage(nullptr);
}
