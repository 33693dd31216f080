// MD5 (RFC 1321) and SHA-1 (FIPS 180-1), and the three digest commands. The transforms are
// straight-line code over 32-bit words read byte by byte in the order the standard names, so
// they hold on either host byte order; SHA-1 uses the processor's SHA instructions where it has
// them.
#include "libs/string/digest.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Gates sha1BlocksShaNi and hasShaNi, whose intrinsics and cpuid calls exist on x86 alone. The
// processor is still asked at run time.
#define MV_SHA_X86 1
#endif

#include "vm/aux/aux.h"
#include "vm/vm.h"

// zlib's crc32 is the fastest at hand where zlib is; builds without it (the cross build for
// big-endian PowerPC) use the table walk below, which gives the same values.
#ifndef MV_NO_ZLIB
#include <zlib.h>
// Affects dig_CRC32Str alone: dig_Crc32 and dig_Crc32Update walk the tables in either build.
#define MV_CRC_ZLIB 1
#endif

namespace {

// n must lie in 1 to 31, because 0 would shift by 32, which is undefined. The callers here pass
// constants from 1 to 30.
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Bytes 01 02 03 04 give 0x04030201. Reading byte by byte means p needs no alignment, and the
// casts come before the shifts so that a top byte of 0x80 or more does not shift into the sign of
// an int.
inline uint32_t loadLE(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes 01 02 03 04 give 0x01020304 here, the word order of SHA-1.
inline uint32_t loadBE(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeLE(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void storeBE(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The bit count of a context grows by length x 8, carrying into the high word.
inline void addBits(uint32_t count[2], uint32_t length)
{
    // The sum is made in 64 bits so that neither length * 8 nor the carry is lost: a count of
    // {0xFFFFFFF8, 0} plus 1 byte becomes {0, 1}.
    const uint64_t bits = (uint64_t(count[1]) << 32 | count[0]) + uint64_t(length) * 8;
    count[0] = uint32_t(bits);
    count[1] = uint32_t(bits >> 32);
}

// ---- MD5 ----

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Takes the bit of x where z is 1 and the bit of y where z is 0, with one operation fewer than the
// and/or form.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it cannot be the unbraced body of an if or a loop. The new word
// lands in the first letter. Each call therefore names the letters one place further round (a b c
// d, then d a b c) in place of moving four values.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = rotl((a), (s)) + (b)

// Mixes exactly 64 bytes at p into the state. Four rounds of sixteen steps each use every message
// word once, and the rounds differ in function, word order and rotations.
void md5Block(uint32_t state[4], const uint8_t *p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = loadLE(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The second round takes word (5i + 1) mod 16 at its step i: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // The third round takes word (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The fourth round takes word 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The state still holds the values from before the block. Adding to them, modulo 2^32, chains
    // this block to the earlier ones, so a plain assignment would give other digests.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

void sha1BlockPortable(uint32_t state[5], const uint8_t *p)
{
    // A ring of sixteen words stands in for the full schedule of eighty, since a new word depends
    // on none older than sixteen rounds.
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = loadBE(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
// Makes word i from words i-3, i-8, i-14 and i-16 and stores it over word i-16. For i = 16 that is
// w[13], w[8], w[2] and w[0], written to w[0]. As it changes the ring, it must be evaluated once
// per round, in rising order of i.
#define SHA1_W(i) (w[(i) & 15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Uses v exactly once, which SHA1_W relies on. The function value f is taken in the first
// statement, before b is rotated in the second, so the two must not change places.
#define SHA1_ROUND(v, f, k, a, b, c, d, e) \
    e += rotl(a, 5) + (f) + (k) + (v);   \
    b = rotl(b, 30)
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority function: a result bit is 1 where at least two of the three inputs have a 1.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// The five names shift one place each round in place of the values, so i % 5 picks the naming.
// After each five rounds every letter is back in its own role.
#define SHA1_R(i, v, F, k)                                           \
    do {                                                             \
        switch ((i) % 5) {                                           \
        case 0: SHA1_ROUND(v, F(b, c, d), k, a, b, c, d, e); break; \
        case 1: SHA1_ROUND(v, F(a, b, c), k, e, a, b, c, d); break; \
        case 2: SHA1_ROUND(v, F(e, a, b), k, d, e, a, b, c); break; \
        case 3: SHA1_ROUND(v, F(d, e, a), k, c, d, e, a, b); break; \
        default: SHA1_ROUND(v, F(c, d, e), k, b, c, d, e, a); break; \
        }                                                            \
    } while (0)
    // The round index is a constant in every unrolled copy, so each switch folds away.
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++)
        SHA1_R(i, w[i], SHA1_F1, 0x5A827999u);
#pragma GCC unroll 4
    // These four rounds keep the function and constant of the first sixteen but are the first to
    // need computed words.
    for (int i = 16; i < 20; i++)
        SHA1_R(i, SHA1_W(i), SHA1_F1, 0x5A827999u);
#pragma GCC unroll 20
    for (int i = 20; i < 40; i++)
        SHA1_R(i, SHA1_W(i), SHA1_F2, 0x6ED9EBA1u);
#pragma GCC unroll 20
    for (int i = 40; i < 60; i++)
        SHA1_R(i, SHA1_W(i), SHA1_F3, 0x8F1BBCDCu);
#pragma GCC unroll 20
    // The last twenty rounds share their function with rounds 20 to 39; only the constant differs.
    for (int i = 60; i < 80; i++)
        SHA1_R(i, SHA1_W(i), SHA1_F2, 0xCA62C1D6u);
    // Eighty is a multiple of five, so each letter holds its own word again and can be added
    // straight to its place in the state.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#ifdef MV_SHA_X86
// Four rounds at a time with the SHA extensions; the message words are made four at a time too.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1BlocksShaNi(uint32_t state[5], const uint8_t *p, size_t blocks)
{
    // Reverses all sixteen bytes of a vector. This turns the big-endian message words into host
    // values and puts the earliest word in the top lane, where the SHA instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so state[0] (a) sits at the top and state[3] (d) at the
    // bottom.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    // The fifth word travels alone in the top lane. The other lanes are zero so that adding this
    // vector to message words changes only the first of them.
    __m128i e = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, p += 64) {
        // Both are kept for the additions that chain the block, as in the portable transform.
        const __m128i abcdSave = abcd, eSave = e;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), mask);
        // From group 1 on, prev is the abcd from before the preceding group: its a, rotated by 30,
        // is the e that sha1nexte adds to the new words. Group 0 adds e directly, so the value
        // given here is not read.
        __m128i prev = abcd, w;
#define SHA1_NI_GROUP(g, func)                                                                              \
    do {                                                                                                    \
        __m128i mg;                                                                                         \
        if ((g) < 4) {                                                                                      \
            mg = m[(g) & 3];                                                                                \
        } else {                                                                                            \
            mg = _mm_sha1msg2_epu32(                                                                        \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]), m[((g) + 2) & 3]), m[((g) + 3) & 3]); \
            m[(g) & 3] = mg;                                                                                \
        }                                                                                                   \
        w = (g) == 0 ? _mm_add_epi32(e, mg) : _mm_sha1nexte_epu32(prev, mg);                               \
        prev = abcd;                                                                                        \
        abcd = _mm_sha1rnds4_epu32(abcd, w, func);                                                         \
    } while (0)
        // Each group does four rounds, so five groups make up the twenty rounds of one function.
        // The last argument goes to sha1rnds4 as an immediate and has to stay a literal. From
        // group 4 on, each group overwrites the oldest of the four vectors in m, so the groups
        // must run in order.
        SHA1_NI_GROUP(0, 0); SHA1_NI_GROUP(1, 0); SHA1_NI_GROUP(2, 0); SHA1_NI_GROUP(3, 0); SHA1_NI_GROUP(4, 0);
        SHA1_NI_GROUP(5, 1); SHA1_NI_GROUP(6, 1); SHA1_NI_GROUP(7, 1); SHA1_NI_GROUP(8, 1); SHA1_NI_GROUP(9, 1);
        SHA1_NI_GROUP(10, 2); SHA1_NI_GROUP(11, 2); SHA1_NI_GROUP(12, 2); SHA1_NI_GROUP(13, 2); SHA1_NI_GROUP(14, 2);
        SHA1_NI_GROUP(15, 3); SHA1_NI_GROUP(16, 3); SHA1_NI_GROUP(17, 3); SHA1_NI_GROUP(18, 3); SHA1_NI_GROUP(19, 3);
#undef SHA1_NI_GROUP
        // prev is now the abcd from before the last group, so one instruction both derives the
        // final e from it and adds the saved one. This must come before abcd is changed for the
        // next block's use.
        e = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    // The lanes are reversed back to memory order, undoing the shuffle made on loading.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e, 3));
}

// Tells whether sha1BlocksShaNi may run. Executing it on a processor without these instructions
// would raise an illegal-instruction fault.
bool hasShaNi()
{
    // The static is initialised once, also with several threads, so cpuid is not repeated for each
    // run of blocks.
    static const bool has = [] {
        unsigned a, b, c, d;
        // The call fails where the processor has no leaf 7, and the answer is then the portable
        // transform.
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        // Bit 29 of EBX reports the SHA extensions. It is saved now because the next query
        // overwrites b.
        const bool sha = (b >> 29) & 1;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        return sha && ((c >> 19) & 1) && ((c >> 9) & 1);  // SSE4.1 and SSSE3 too
    }();
    return has;
}
#endif

// Read on each call of sha1Blocks, so a change takes hold with the next run of blocks, even in the
// middle of a digest. Both transforms leave the state in the same form.
bool g_forcePortable = false;

// The choice is made once per run of blocks, not per block, so the vector path loads and stores
// the state once however long the run is.
void sha1Blocks(uint32_t state[5], const uint8_t *p, size_t blocks)
{
#ifdef MV_SHA_X86
    if (!g_forcePortable && hasShaNi()) {
        sha1BlocksShaNi(state, p, blocks);
        return;
    }
#endif
    for (; blocks > 0; blocks--, p += 64)
        sha1BlockPortable(state, p);
}

// The partial-block bookkeeping shared by both digests.
template <class Ctx, class Blocks>
void update(Ctx *ctx, const uint8_t *data, size_t length, uint32_t count[2], Blocks blocks)
{
    // The count is in bits, so this is the number of bytes waiting in the buffer: after 70 bytes
    // the count is 560, 560 >> 3 is 70, and 70 & 63 is 6. The high word can be ignored because
    // 2^32 bits are a whole number of blocks. It must be read before addBits moves the count.
    size_t have = (count[0] >> 3) & 63;
    // Both callers pass lengths that fit 32 bits, so the cast loses nothing. Counting comes first
    // so that the early return below leaves the count right.
    addBits(count, uint32_t(length));
    if (have) {
        // Takes what fills the block or all there is, whichever is less: with 60 bytes waiting and
        // 10 new ones, 4 complete the block and 6 go on.
        const size_t take = 64 - have < length ? 64 - have : length;
        std::memcpy(ctx->buffer + have, data, take);
        have += take;
        data += take;
        length -= take;
        if (have < 64)
            return;
        // The completed buffer holds the older bytes, so it has to be hashed before the blocks
        // taken from data.
        blocks(ctx->buffer, 1);
    }
    if (length >= 64) {
        // Whole blocks are hashed where they lie, without passing through the buffer.
        blocks(data, length / 64);
        // Steps over the whole blocks only: of 150 bytes 128 are done and 22 remain.
        data += length & ~size_t(63);
        length &= 63;
    }
    // The buffer is empty at this point, either from the start or because its block was just
    // hashed, so the rest goes to its beginning.
    if (length)
        std::memcpy(ctx->buffer, data, length);
}

// ---- CRC-32 ----

// The values of the player core's util_Crc32 (reflected 0xEDB88320, as zlib and PNG), sixteen
// bytes a step: table k holds the CRC of a byte followed by k zero bytes.
struct CrcTables {
    // 16 KB in all, computed at compile time.
    uint32_t t[16][256];
    constexpr CrcTables() : t{}
    {
        // Table 0 pushes each byte value through eight single-bit steps. For 128, seven shifts
        // leave 1, and the eighth drops that bit and gives 0xEDB88320.
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Each further table runs the entry before it through one more zero byte, so table 0 must
        // be complete and k must rise.
        for (uint32_t n = 0; n < 256; n++)
            for (int k = 1; k < 16; k++)
                t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    }
};
constexpr CrcTables kCrc;

}  // namespace

uint32_t dig_Crc32(const uint8_t *p, size_t n)
{
    return dig_Crc32Update(0, p, n);
}

uint32_t dig_Crc32Update(uint32_t crc, const uint8_t *p, size_t n)
{
    // Undoes the inversion that ended the previous call, so pieces chain to the value of the
    // whole. A crc of 0 becomes the all-ones start value.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    const auto &t = kCrc.t;
    while (n >= 16) {
        // The reflected CRC takes the bytes low first: words are built from bytes on any host.
        const uint32_t w0 = c ^ loadLE(p), w1 = loadLE(p + 4), w2 = loadLE(p + 8), w3 = loadLE(p + 12);
        // A byte's table number is the count of bytes behind it in the step: 15 for the first, 0
        // for the last. The running value is 32 bits wide and so enters through w0 alone.
        c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    // The last 0 to 15 bytes go one at a time. With no bytes at all the function hands crc back
    // unchanged.
    while (n--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Has no effect in builds without the x86 path, which have only the portable transform.
void dig_ForcePortableSha1(bool on)
{
    g_forcePortable = on;
}

// The buffer is left as it is: with a count of zero, bytes are stored in it before they are
// hashed.
void util_Md5Init(Md5Context *c)
{
    c->count[0] = c->count[1] = 0;
    c->state[0] = 0x67452301u;
    c->state[1] = 0xefcdab89u;
    c->state[2] = 0x98badcfeu;
    c->state[3] = 0x10325476u;
}

// Leaves the count and buffer alone, so a block given here is not part of the length that
// util_Md5Final appends.
void util_Md5Transform(Md5Context *c, const uint8_t block[64])
{
    md5Block(c->state, block);
}

void util_Md5Update(Md5Context *c, const uint8_t *data, int32_t length)
{
    if (length < 1)
        return;
    // The count counts bytes, the lambda hashes blocks: update calls it with n whole blocks, never
    // with part of one.
    update(c, data, size_t(length), c->count, [c](const uint8_t *p, size_t n) {
        for (; n > 0; n--, p += 64)
            md5Block(c->state, p);
    });
}

void util_Md5Final(Md5Context *c, uint8_t digest[16])
{
    uint8_t bits[8];
    // The length is saved before padding, because the padding goes through util_Md5Update and is
    // counted as well.
    storeLE(bits, c->count[0]);
    storeLE(bits + 4, c->count[1]);
    static const uint8_t pad[64] = {0x80};
    const uint32_t have = (c->count[0] >> 3) & 63;
    // Pads to 56 bytes into a block so that the 8 length bytes end it exactly. With 3 bytes
    // waiting the pad is 53; with 60 it is also 60, running into a second block. It is at least 1
    // byte, for the 0x80, and at most 64.
    util_Md5Update(c, pad, int32_t(have < 56 ? 56 - have : 120 - have));
    util_Md5Update(c, bits, 8);
    for (int i = 0; i < 4; i++)
        storeLE(digest + 4 * i, c->state[i]);
    // The context is left zeroed, not at its starting values, so it needs util_Md5Init before
    // another digest.
    std::memset(c, 0, sizeof *c);
}

void util_Sha1Init(Sha1Context *c)
{
    c->state[0] = 0x67452301u;
    c->state[1] = 0xEFCDAB89u;
    c->state[2] = 0x98BADCFEu;
    c->state[3] = 0x10325476u;
    c->state[4] = 0xC3D2E1F0u;
    c->count[0] = c->count[1] = 0;
}

// Like its MD5 counterpart, this changes only the chaining words, not the count or buffer.
void util_Sha1Transform(Sha1Context *c, const uint8_t block[64])
{
    sha1Blocks(c->state, block, 1);
}

void util_Sha1Update(Sha1Context *c, const uint8_t *data, uint32_t length)
{
    if (length == 0)
        return;
    update(c, data, length, c->count, [c](const uint8_t *p, size_t n) { sha1Blocks(c->state, p, n); });
}

void util_Sha1Final(uint8_t digest[20], Sha1Context *c)
{
    uint8_t bits[8];
    // SHA-1 stores the length big-endian with its high word first, the reverse of MD5, although
    // both contexts keep the low word first.
    storeBE(bits, c->count[1]);
    storeBE(bits + 4, c->count[0]);
    static const uint8_t pad[64] = {0x80};
    const uint32_t have = (c->count[0] >> 3) & 63;
    util_Sha1Update(c, pad, have < 56 ? 56 - have : 120 - have);
    util_Sha1Update(c, bits, 8);
    for (int i = 0; i < 5; i++)
        storeBE(digest + 4 * i, c->state[i]);
    // As with MD5, util_Sha1Init is needed before the context is used again.
    std::memset(c, 0, sizeof *c);
}

void util_DigestToHex(const uint8_t *digest, uint32_t n, char *out)
{
    static const char hex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; i++) {
        // The high half of the byte comes first, so 0x3f gives "3f".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[2 * n] = 0;
}

int dig_CRC32Str(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(aux_CheckString(L, 1, &n));
#ifdef MV_CRC_ZLIB
    // This form of the call yields zlib's start value, 0, which is also the result for an empty
    // string.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint32_t done = 0; done < n;) {
        // No piece is above 2^30 bytes: a string of 2^30 + 5 bytes goes as 2^30 and then 5.
        const uint32_t piece = n - done < (1u << 30) ? n - done : (1u << 30);
        crc = crc32(crc, s + done, piece);
        done += piece;
    }
    // uLong may be wider than 32 bits. The double holds each unsigned 32-bit value exactly, so the
    // result is never negative.
    vm_PushNumber(L, double(uint32_t(crc)));
#else
    vm_PushNumber(L, double(dig_Crc32(s, n)));
#endif
    return 1;
}

int dig_MD5Str(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(aux_CheckString(L, 1, &n));
    Md5Context c;
    util_Md5Init(&c);
    // The length is signed: strings beyond 2 GB go in pieces.
    for (uint32_t done = 0; done < n;) {
        const uint32_t piece = n - done < (1u << 30) ? n - done : (1u << 30);
        util_Md5Update(&c, s + done, int32_t(piece));
        done += piece;
    }
    uint8_t digest[16];
    util_Md5Final(&c, digest);
    // 32 digits and the closing zero; the zero is not part of the pushed string.
    char text[33];
    util_DigestToHex(digest, 16, text);
    vm_PushStringLen(L, text, 32);
    return 1;
}

int dig_SHA1Str(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t n = 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(aux_CheckString(L, 1, &n));
    Sha1Context c;
    util_Sha1Init(&c);
    // The length is unsigned here, so unlike MD5 the string goes in one piece.
    util_Sha1Update(&c, s, n);
    uint8_t digest[20];
    util_Sha1Final(digest, &c);
    char text[41];
    util_DigestToHex(digest, 20, text);
    vm_PushStringLen(L, text, 40);
    return 1;
}
