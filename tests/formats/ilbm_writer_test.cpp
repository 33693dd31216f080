// The ILBM writer: pens at every depth and 24-plane pictures, read back by ilbmtoppm and by our
// reader, the header fields it promises, and its failures.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/files/file.h"
#include "formats/image/fmt_bmp.h"
#include "formats/image/fmt_ilbm.h"
#include "gfx/gfx_bitmap.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

#include "formats/ilbm_tools.h"
#include "formats/mem_adapter.h"

using namespace imgtest;
using namespace ilbmtest;

namespace {

// The chunks of a written form by name (each name once), after checking the FORM size.
std::map<std::string, Bytes> chunksOf(const Bytes &file)
{
    std::map<std::string, Bytes> chunks;
    EXPECT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(file.substr(8, 4), "ILBM");
    EXPECT_EQ(get32(file, 4), file.size() - 8);
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        const uint32_t size = get32(file, at + 4);
        EXPECT_EQ(chunks.count(id), 0u) << id;
        chunks[id] = file.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}


uint32_t be16At(const Bytes &b, size_t at)
{
    return (uint32_t{static_cast<uint8_t>(b[at])} << 8) | static_cast<uint8_t>(b[at + 1]);
}

void checkBmhd(const Bytes &bmhd, uint32_t width, uint32_t height, uint32_t planes, int32_t transparentPen)
{
    ASSERT_EQ(bmhd.size(), 20u);
    EXPECT_EQ(be16At(bmhd, 0), width);
    EXPECT_EQ(be16At(bmhd, 2), height);
    EXPECT_EQ(get32(bmhd, 4), 0u);
    EXPECT_EQ(uint8_t(bmhd[8]), planes);
    EXPECT_EQ(uint8_t(bmhd[9]), transparentPen >= 0 ? 2 : 0);
    EXPECT_EQ(uint8_t(bmhd[10]), 1);
    EXPECT_EQ(uint8_t(bmhd[11]), 0);
    EXPECT_EQ(be16At(bmhd, 12), transparentPen >= 0 ? uint32_t(transparentPen) : 0u);
    EXPECT_EQ(uint8_t(bmhd[14]), 1);
    EXPECT_EQ(uint8_t(bmhd[15]), 1);
    EXPECT_EQ(be16At(bmhd, 16), width);
    EXPECT_EQ(be16At(bmhd, 18), height);
}

}  // namespace

TEST(IlbmWriter, PensAtEveryDepth)
{
    mvtest::TempDir dir;
    std::mt19937 rng(5);
    std::vector<uint32_t> palette(256);
    for (auto &c : palette)
        c = 0xFF000000u | (rng() & 0xFFFFFF);
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        for (int32_t transparentPen : {-1, int32_t((1u << depth) - 1)}) {
            const uint32_t width = 13 + depth * 3, height = 5;
            SCOPED_TRACE(::testing::Message() << "depth " << depth << ", transparent pen " << transparentPen);
            EngineBitmap *bm = gfx_AllocPenPlane(width, height, 1);
            ASSERT_NE(bm, nullptr);
            uint8_t *rows = nullptr;
            int32_t bpr = 0;
            const uintptr_t lock = gfx_LockBitmap(bm, &rows, &bpr, 1);
            ASSERT_NE(lock, 0u);
            std::vector<uint8_t> pens(width * height);
            std::vector<uint32_t> want(pens.size());
            for (uint32_t i = 0; i < pens.size(); ++i) {
                // Runs and noise, so that both kinds of code occur.
                pens[i] = static_cast<uint8_t>((i % 7 < 3 ? i / 7 : rng()) % (1u << depth));
                rows[(i / width) * bpr + i % width] = pens[i];
                want[i] = palette[pens[i]] & 0xFFFFFF;
            }
            gfx_UnlockBitmap(lock);
            const std::string path = dir / "pens.iff";
            ASSERT_EQ(fmt_WriteIlbm(path.c_str(), nullptr, nullptr, nullptr, width, height, bm, palette.data(),
                                    depth, transparentPen),
                      0);
            gfx_FreePenPlane(bm);
            const Bytes file = mvtest::readFile(path);
            auto chunks = chunksOf(file);
            checkBmhd(chunks["BMHD"], width, height, depth, transparentPen);
            EXPECT_EQ(chunks["CMAP"].size(), 3u << depth);
            EXPECT_EQ(chunks.count("CAMG"), 0u);
            EXPECT_EQ(chunks.count("BODY"), 1u);
            // The BODY's size leaves out its pad byte: an odd size then ends the file one byte later.
            const size_t bodyAt = file.find("BODY");
            EXPECT_EQ(bodyAt + 8 + chunks["BODY"].size() + (chunks["BODY"].size() & 1), file.size());

            EXPECT_TRUE(samePixels(want.data(), width, height, netpbmOf("ilbmtoppm -quiet " + path)));
            Ilbm d;
            readIlbm(file, d, {FMTREAD_PENS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY});
            ASSERT_EQ(d.rc, 0);
            EXPECT_EQ(d.depth, depth);
            EXPECT_EQ(d.transparent, transparentPen);
            EXPECT_EQ(std::vector<uint8_t>(d.pens(), d.pens() + pens.size()), pens);
            for (uint32_t i = 0; i < (1u << depth); ++i)
                ASSERT_EQ(d.palette[i], palette[i] & 0xFFFFFF);
        }
    }
}

TEST(IlbmWriter, TwentyFourPlanes)
{
    mvtest::TempDir dir;
    std::mt19937 rng(8);
    for (int32_t transparentPen : {-1, 0x1234}) {
        const uint32_t width = 21, height = 6;
        std::vector<uint32_t> pixels(width * height), want(pixels.size());
        for (uint32_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = i % 5 < 2 ? 0x80FF8040u : rng();
            want[i] = pixels[i] & 0xFFFFFF;
        }
        const std::string path = dir / "deep.iff";
        ASSERT_EQ(fmt_WriteIlbm(path.c_str(), nullptr, nullptr, pixels.data(), width, height, nullptr, nullptr, 8,
                                transparentPen),
                  0);
        const Bytes file = mvtest::readFile(path);
        auto chunks = chunksOf(file);
        checkBmhd(chunks["BMHD"], width, height, 24, transparentPen);
        EXPECT_EQ(chunks.count("CMAP"), 0u);
        EXPECT_EQ(chunks.count("CAMG"), 0u);
        EXPECT_TRUE(samePixels(want.data(), width, height, netpbmOf("ilbmtoppm -quiet " + path)));
        Ilbm d;
        readIlbm(file, d);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.depth, 24u);
        EXPECT_EQ(std::vector<uint32_t>(d.words(), d.words() + want.size()), want);
    }
}

TEST(IlbmWriter, Failures)
{
    const uint32_t px[4] = {};
    file_SetErrorArg("");
    EXPECT_EQ(fmt_WriteIlbm("/nonexistent-dir/x.iff", nullptr, nullptr, px, 2, 2, nullptr, nullptr, 24, -1),
              ERR_WRITEFILE);
    EXPECT_STREQ(file_GetErrorArg(), "/nonexistent-dir/x.iff");
    // A full disk: a small file waits in the stream buffer until the writer seeks back to size
    // its BODY, which then fails; it is never reported as written.
    EXPECT_EQ(fmt_WriteIlbm("/dev/full", nullptr, nullptr, px, 2, 2, nullptr, nullptr, 24, -1), ERR_WRITE);
    // A big one fails while the body goes out.
    std::vector<uint32_t> noise(512 * 512);
    std::mt19937 rng(1);
    for (auto &c : noise)
        c = rng();
    EXPECT_EQ(fmt_WriteIlbm("/dev/full", nullptr, nullptr, noise.data(), 512, 512, nullptr, nullptr, 24, -1),
              ERR_WRITE);
    // Sizes the header cannot hold.
    EXPECT_EQ(fmt_WriteIlbm("/dev/null", nullptr, nullptr, px, 65536, 1, nullptr, nullptr, 24, -1), ERR_WRITE);
    EXPECT_EQ(fmt_WriteIlbm("/dev/null", nullptr, nullptr, px, 0, 1, nullptr, nullptr, 24, -1), ERR_WRITE);
}

// Every byte went out but the close failed: the picture is not reported as written. The same
// adapter with a working close takes the whole file, so the close is all that differs.
TEST(IlbmWriter, AFailingCloseIsReported)
{
    memadapter::Installed adapter;
    const uint32_t px[6] = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0xFFFFFF};
    EngineBitmap *pens = gfx_AllocPenPlane(3, 2, 1);
    ASSERT_NE(pens, nullptr);
    const uint32_t palette[4] = {0, 0xFF0000, 0x00FF00, 0x0000FF};
    struct Case {
        const char *name;
        bool closeFails;
        int32_t rc;
    } cases[] = {{"mem:closes.iff", false, 0}, {"mem:fails.iff", true, ERR_CLOSEFILE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memadapter::g_closeFails = c.closeFails;
        for (const bool withPens : {false, true}) {
            memadapter::g_files.clear();
            const int32_t rc = withPens ? fmt_WriteIlbm(c.name, nullptr, nullptr, nullptr, 3, 2, pens, palette, 2, -1)
                                        : fmt_WriteIlbm(c.name, nullptr, nullptr, px, 3, 2, nullptr, nullptr, 24, -1);
            EXPECT_EQ(rc, c.rc);
            ASSERT_EQ(memadapter::g_files.count(c.name), 1u);
            const auto chunks = chunksOf(memadapter::g_files[c.name]);
            EXPECT_EQ(chunks.count("BODY"), 1u);
            EXPECT_EQ(chunks.count("CMAP"), withPens ? 1u : 0u);
        }
        // The BMP writer reports its close the same way.
        memadapter::g_files.clear();
        EXPECT_EQ(fmt_WriteBmp(c.name, nullptr, nullptr, px, 3, 2, nullptr, nullptr, 24), c.rc);
        EXPECT_EQ(memadapter::g_files[c.name].substr(0, 2), "BM");
    }
    gfx_FreePenPlane(pens);
}
