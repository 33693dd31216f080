// CRC32Str, MD5Str and SHA1Str and the incremental digests: the standards' vectors, random
// strings with zero bytes against Python's hashlib and zlib, updates in pieces, and files hashed
// block by block against openssl.
#include <cstddef>
#include <random>
#include <sstream>

#include "libs/string/digest.h"
#ifndef MV_NO_ZLIB
#include <zlib.h>
#endif
#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// An empty string becomes "-", so callers that need real hex for an empty input must handle that
// case themselves. The loop variable is unsigned, so byte 0xAB indexes the table at 10 and 11 and
// gives "ab"; a signed char would index it with a negative number.
std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h.empty() ? "-" : h;
}

// Feeds s in slices of piece bytes, the last one shorter: 130 bytes with piece 64 go in as 64, 64
// and 2. piece must not be 0, or the loop would not advance. Callers pass s.size() + 1 for a
// single update, which is above 0 for an empty s too.
std::string md5(const std::string &s, size_t piece)
{
    Md5Context c;
    util_Md5Init(&c);
    for (size_t i = 0; i < s.size(); i += piece)
        util_Md5Update(&c, reinterpret_cast<const uint8_t *>(s.data()) + i, int32_t(std::min(piece, s.size() - i)));
    uint8_t d[16];
    util_Md5Final(&c, d);
    // 16 bytes make 32 digits; the 33rd place is for the ending zero that the conversion to
    // std::string relies on.
    char t[33];
    util_DigestToHex(d, 16, t);
    return t;
}

std::string sha1(const std::string &s, size_t piece)
{
    Sha1Context c;
    util_Sha1Init(&c);
    for (size_t i = 0; i < s.size(); i += piece)
        util_Sha1Update(&c, reinterpret_cast<const uint8_t *>(s.data()) + i, uint32_t(std::min(piece, s.size() - i)));
    uint8_t d[20];
    // The arguments are the other way round from util_Md5Final: digest first, then context.
    util_Sha1Final(d, &c);
    char t[41];
    util_DigestToHex(d, 20, t);
    return t;
}

// Runs each of its tests once per parameter value; the value goes to dig_ForcePortableSha1, so
// both settings must meet the same expectations.
class Digest : public StrLib, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        StrLib::SetUp();
        dig_ForcePortableSha1(GetParam());
    }
    void TearDown() override
    {
        // The setting lives outside the fixture, so it is put back whatever the parameter was;
        // otherwise it would carry over into the tests that run later in the same process.
        dig_ForcePortableSha1(false);
        StrLib::TearDown();
    }
};

TEST_P(Digest, StandardVectors)
{
    const std::pair<std::string, std::string> md5Vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &v : md5Vectors)
        EXPECT_EQ(Str("MD5Str", {S(v.first)}), v.second) << v.first;
    EXPECT_EQ(Str("SHA1Str", {S("abc")}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Str("SHA1Str", {S("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")}),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Str("SHA1Str", {S("")}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string million = Str("RepeatStr", {S("a"), N(1000000)});
    // The text comes from the library's own RepeatStr, so its length is checked first: a wrong
    // length stops here and isn't mistaken for a wrong digest.
    ASSERT_EQ(million.size(), 1000000u);
    EXPECT_EQ(Str("SHA1Str", {S(million)}), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Str("MD5Str", {S(million)}), "7707d6ae4e027c70eea2a935c2296f21");
    // The value is above 2147483647, so it also shows that the checksum reaches the script
    // unsigned; read as a signed 32-bit number it would be -873187034.
    EXPECT_EQ(Num("CRC32Str", {S("123456789")}), 3421780262.0);
    EXPECT_EQ(Num("CRC32Str", {S("")}), 0);
    EXPECT_EQ(Str("MD5Str", {N(12)}), Str("MD5Str", {S("12")}));
}

// Writes one Python script that covers the 300 strings and keeps the library's answers in the same
// order, so a single Python run is compared line by line.
TEST_P(Digest, RandomStringsAgreeWithHashlib)
{
    std::mt19937 gen(9);
    std::string script = "import hashlib, zlib\n", want;
    std::vector<std::string> got;
    for (int k = 0; k < 300; k++) {
        std::string s = mvtest::randomBytes(gen() % 5001u, gen());
        // In every third string about a quarter of the bytes become zero, so code that stopped at
        // a zero byte would give a different digest.
        if (k % 3 == 0)
            for (char &c : s)
                if (gen() % 4 == 0)
                    c = 0;
        // hex() would give "-" for an empty string, which bytes.fromhex refuses, so the empty case
        // is written as an empty literal.
        script += "d = bytes.fromhex('" + (s.empty() ? std::string() : hex(s)) + "')\n";
        script += "print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(), zlib.crc32(d))\n";
        std::ostringstream line;
        // With the default six digits a checksum such as 3421780262 would print as 3.42178e+09 and
        // not match Python's integer.
        line.precision(17);
        line << Str("MD5Str", {S(s)}) << " " << Str("SHA1Str", {S(s)}) << " " << Num("CRC32Str", {S(s)});
        got.push_back(line.str());
        // The same digests fed in pieces.
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
            EXPECT_EQ(md5(s, piece), md5(s, s.size() + 1));
            EXPECT_EQ(sha1(s, piece), sha1(s, s.size() + 1));
        }
        EXPECT_EQ(md5(s, s.size() + 1), Str("MD5Str", {S(s)}));
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "d.py", script);
    int status = 0;
    const std::string out = mvtest::run("/usr/bin/python3 '" + (dir / "d.py") + "'", &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    bool sawHighCrc = false;
    while (std::getline(lines, line) && i < got.size()) {
        EXPECT_EQ(got[i], line);
        sawHighCrc = sawHighCrc || std::stod(line.substr(line.rfind(' ') + 1)) > 2147483647.0;
        i++;
    }
    EXPECT_EQ(i, got.size());
    // Without a checksum above 2147483647 among the samples, the comparison would say nothing
    // about the unsigned range.
    EXPECT_TRUE(sawHighCrc);
}

TEST_P(Digest, FilesBlockByBlockAgreeWithOpenssl)
{
    mvtest::TempDir dir;
    for (size_t size : {size_t(0), size_t(63), size_t(64), size_t(65), size_t(64) << 20}) {
        SCOPED_TRACE(size);
        const std::string path = dir / ("f" + std::to_string(size));
        mvtest::writeFile(path, mvtest::randomBytes(size, unsigned(size) + 1));
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        Md5Context m;
        Sha1Context s;
        util_Md5Init(&m);
        util_Sha1Init(&s);
        // 65543 is 1024 blocks of 64 bytes plus 7, so full reads leave 7 bytes over, then 14, and
        // the updates start at shifting places within a block.
        std::vector<uint8_t> block(65536 + 7);
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
            util_Md5Update(&m, block.data(), int32_t(n));
            util_Sha1Update(&s, block.data(), uint32_t(n));
        }
        std::fclose(f);
        uint8_t dm[16], ds[20];
        util_Md5Final(&m, dm);
        util_Sha1Final(ds, &s);
        char tm[33], ts[41];
        util_DigestToHex(dm, 16, tm);
        util_DigestToHex(ds, 20, ts);
        int status = 0;
        // With -r openssl prints the digest first, so the leading 32 characters are the MD5 value
        // and, below, the leading 40 the SHA-1 value.
        const std::string om = mvtest::run("openssl dgst -md5 -r '" + path + "'", &status);
        ASSERT_EQ(status, 0) << "openssl is missing";
        const std::string os = mvtest::run("openssl dgst -sha1 -r '" + path + "'", &status);
        EXPECT_EQ(om.substr(0, 32), tm);
        EXPECT_EQ(os.substr(0, 40), ts);
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, Digest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Portable" : "Native"; });

// The table walk that builds without zlib use, against zlib itself where it is.
TEST(DigestCrc, TableWalkGivesZlibsValues)
{
#ifndef MV_NO_ZLIB
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000), size_t(65537)}) {
        const std::string s = mvtest::randomBytes(n, unsigned(n) + 3);
        EXPECT_EQ(dig_Crc32(reinterpret_cast<const uint8_t *>(s.data()), n),
                  uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(n))))
            << n;
    }
#endif
    // Stands outside the zlib condition, so builds without zlib still check one known value.
    EXPECT_EQ(dig_Crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 3421780262u);
}

TEST(DigestContext, LayoutAndBitCounts)
{
    // The layout plug-ins see.
    static_assert(offsetof(Md5Context, count) == 0 && offsetof(Md5Context, state) == 8 &&
                  offsetof(Md5Context, buffer) == 24 && sizeof(Md5Context) == 88);
    static_assert(offsetof(Sha1Context, state) == 0 && offsetof(Sha1Context, count) == 20 &&
                  offsetof(Sha1Context, buffer) == 28 && sizeof(Sha1Context) == 92);
    Md5Context m;
    util_Md5Init(&m);
    m.count[0] = 0xFFFFFFF8u;  // one byte short of the carry
    const uint8_t b[2] = {1, 2};
    // The count is in bits: two bytes add 16, and 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word
    // ends at 8 and the high word takes 1.
    util_Md5Update(&m, b, 2);
    EXPECT_EQ(m.count[0], 8u);
    EXPECT_EQ(m.count[1], 1u);
    util_Md5Update(&m, b, 0);
    // The length is signed and a negative one must do nothing; taken as unsigned, -5 would be
    // 4294967291 bytes read from a two-byte array.
    util_Md5Update(&m, b, -5);
    EXPECT_EQ(m.count[0], 8u);
}

}  // namespace
