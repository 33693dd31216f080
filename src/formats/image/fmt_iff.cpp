#include "formats/image/fmt_iff.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_iff_simd.h"
#include "formats/image/fmt_rowsplit.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

namespace {

std::atomic<int32_t> g_levelLimit{fmt_iff_simd::kAvx2};

#if defined(__x86_64__) || defined(__i386__)
struct Sse2 {
    using I = __m128i;
    static constexpr uint32_t N = 16;
    static I load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(uint8_t *p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static void storeOr(uint8_t *p, I v) { store(p, _mm_or_si128(load(p), v)); }
    static I zero() { return _mm_setzero_si128(); }
    static I set1x8(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static I andv(I a, I b) { return _mm_and_si128(a, b); }
    static I xorv(I a, I b) { return _mm_xor_si128(a, b); }
    template <int S>
    static I srl16(I a) { return _mm_srli_epi16(a, S); }
    template <int S>
    static I sll16(I a) { return _mm_slli_epi16(a, S); }
    static I unpackLo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
    static I unpackHi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
    static I unpackLo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I unpackHi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
    // q[k] holds groups 2k and 2k + 1.
    static void storeGroupsOr(uint8_t *p, const I q[8])
    {
        for (int k = 0; k < 8; ++k)
            storeOr(p + 16 * k, q[k]);
    }
    static void loadGroups(const uint8_t *p, I q[8])
    {
        for (int k = 0; k < 8; ++k)
            q[k] = load(p + 16 * k);
    }
    static void storeRgb(uint32_t *p, const I words[32])
    {
        for (int j = 0; j < 32; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 4 * j), words[j]);
    }
};
#endif

uint32_t noBlocks(const uint8_t *const *, uint32_t, uint32_t, uint8_t *, uint32_t x)
{
    return x;
}
uint32_t noBlocks(const uint8_t *, uint32_t, uint8_t *const *, uint32_t, uint32_t x)
{
    return x;
}
uint32_t noBlocks(const uint8_t *, uint32_t, uint32_t, uint32_t *, uint32_t x)
{
    return x;
}
uint32_t noBlocks(const uint8_t *, const uint8_t *, uint32_t, const uint8_t (*)[64], uint32_t *, uint32_t *,
                  uint32_t *)
{
    return 0;
}

// The block kernels for this processor, chosen once per picture. The wide kernels run first and
// the SSE2 ones take the 16-byte block a row of 32-byte blocks can leave (a 1920-pixel plane row
// is 240 bytes), so that only the last few bytes of a row go through the plain loop.
struct Kernels {
    fmt_iff_simd::PlanesToPensRow planesToPens = noBlocks, planesToPensNarrow = noBlocks;
    fmt_iff_simd::PensToPlanesRow pensToPlanes = noBlocks, pensToPlanesNarrow = noBlocks;
    fmt_iff_simd::PlanesToRgbRow planesToRgb = noBlocks, planesToRgbNarrow = noBlocks;
    fmt_iff_simd::HamRows ham6 = noBlocks;
    fmt_iff_simd::HamRows ham8 = noBlocks;
};

Kernels kernels()
{
    Kernels k;
#if defined(__x86_64__) || defined(__i386__)
    const fmt_iff_simd::Level level = fmt_iff_simd::level();
    if (level >= fmt_iff_simd::kSse2) {
        k.planesToPens = k.planesToPensNarrow = fmt_iff_simd::planesToPensRow<Sse2>;
        k.pensToPlanes = k.pensToPlanesNarrow = fmt_iff_simd::pensToPlanesRow<Sse2>;
        k.planesToRgb = k.planesToRgbNarrow = fmt_iff_simd::planesToRgbRow<Sse2>;
    }
    if (level >= fmt_iff_simd::kAvx2) {
        k.planesToPens = fmt_iff_simd::planesToPensAvx2;
        k.pensToPlanes = fmt_iff_simd::pensToPlanesAvx2;
        k.planesToRgb = fmt_iff_simd::planesToRgbAvx2;
        k.ham6 = fmt_iff_simd::ham6RowsAvx2;
        k.ham8 = fmt_iff_simd::ham8RowsAvx2;
    }
#endif
    return k;
}

// Entry [p][b] spreads plane byte b over the eight pens it covers, in memory order, as bit p of
// each: one 64-bit OR per plane sets eight pens, whatever the host's byte order.
struct SpreadTable {
    uint64_t words[8][256];
    constexpr SpreadTable() : words{}
    {
        for (uint32_t p = 0; p < 8; ++p)
            for (uint32_t b = 0; b < 256; ++b) {
                std::array<uint8_t, 8> bytes{};
                for (uint32_t i = 0; i < 8; ++i)
                    bytes[i] = static_cast<uint8_t>(((b >> (7 - i)) & 1) << p);
                words[p][b] = std::bit_cast<uint64_t>(bytes);
            }
    }
};
constexpr SpreadTable kSpread;

// Eight bytes in memory order as a number whose lowest byte is the first.
inline uint64_t load8(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void planesToPens(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t depth, uint32_t bytesPerRow,
                  uint8_t *pens)
{
    const Kernels k = kernels();
    const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * height;
    const uint32_t full = width / 8, rest = width % 8;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *out = pens + static_cast<uint64_t>(y) * width;
        const uint8_t *row = planes + static_cast<uint64_t>(y) * bytesPerRow;
        const uint8_t *plane[8];
        for (uint32_t p = 0; p < depth; ++p)
            plane[p] = row + p * planeSize;
        uint32_t x = k.planesToPensNarrow(plane, depth, width, out, k.planesToPens(plane, depth, width, out, 0));
        if (depth == 8) {
            const auto &t = kSpread.words;
            for (; x < full; ++x) {
                uint64_t acc;
                memcpy(&acc, out + x * 8, 8);
                acc |= t[0][plane[0][x]] | t[1][plane[1][x]] | t[2][plane[2][x]] | t[3][plane[3][x]] |
                       t[4][plane[4][x]] | t[5][plane[5][x]] | t[6][plane[6][x]] | t[7][plane[7][x]];
                memcpy(out + x * 8, &acc, 8);
            }
        } else {
            for (; x < full; ++x) {
                uint64_t acc;
                memcpy(&acc, out + x * 8, 8);
                for (uint32_t p = depth; p-- > 0;)
                    acc |= kSpread.words[p][plane[p][x]];
                memcpy(out + x * 8, &acc, 8);
            }
        }
        if (rest) {
            uint8_t tail[8] = {};
            uint64_t acc = 0;
            for (uint32_t p = depth; p-- > 0;)
                acc |= kSpread.words[p][plane[p][full]];
            memcpy(tail, &acc, 8);
            for (uint32_t i = 0; i < rest; ++i)
                out[full * 8 + i] |= tail[i];
        }
    }
}

// Interleaved rows of 24 planes into 0x00RRGGBB words.
void planesToRgb(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t bytesPerRow, uint8_t *output,
                 uint32_t outputRowBytes)
{
    const Kernels k = kernels();
    const uint32_t groups = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = planes + static_cast<uint64_t>(y) * 24 * bytesPerRow;
        uint32_t *out = reinterpret_cast<uint32_t *>(output + static_cast<uint64_t>(y) * outputRowBytes);
        const uint32_t done =
            k.planesToRgbNarrow(row, bytesPerRow, width, out, k.planesToRgb(row, bytesPerRow, width, out, 0));
        for (uint32_t g = done; g < groups; ++g) {
            uint8_t channel[3][8];
            for (uint32_t c = 0; c < 3; ++c) {
                uint64_t acc = 0;
                for (uint32_t b = 0; b < 8; ++b)
                    acc |= kSpread.words[b][row[(c * 8 + b) * bytesPerRow + g]];
                memcpy(channel[c], &acc, 8);
            }
            const uint32_t n = g * 8 + 8 <= width ? 8 : width - g * 8;
            uint32_t *px = out + g * 8;
            for (uint32_t i = 0; i < n; ++i)
                px[i] = (uint32_t{channel[0][i]} << 16) | (uint32_t{channel[1][i]} << 8) | channel[2][i];
        }
    }
}

// Hold-and-modify with control bits above Bits data bits. Each pen becomes a mask of the colour
// bits it keeps and the bits it sets, so that the plain loop runs without a branch per pixel.
template <uint32_t Bits>
struct HamPicture {
    const uint8_t *pens;
    uint32_t *output;
    uint32_t width;
    fmt_iff_simd::HamRows blocks;
    uint32_t keep[256], set[256];
    // The vector kernels take the channels of the entries the form can name, as bytes.
    uint8_t channels[3][64];

    HamPicture(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width)
        : pens(pens), output(output), width(width), channels{}
    {
        constexpr uint32_t kMask = (1u << Bits) - 1;
        constexpr uint32_t kShift = 8 - Bits;
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t value = (v & kMask) << kShift;
            switch (v >> Bits) {
            case 0: keep[v] = 0, set[v] = palette[v] & 0xFFFFFF; break;
            case 1: keep[v] = 0xFFFF00, set[v] = value; break;
            case 2: keep[v] = 0x00FFFF, set[v] = value << 16; break;
            case 3: keep[v] = 0xFF00FF, set[v] = value << 8; break;
            default: keep[v] = 0xFFFFFF, set[v] = 0; break;  // a HAM6 pen of 64 or more
            }
        }
        for (uint32_t v = 0; v < (1u << Bits); ++v)
            for (uint32_t c = 0; c < 3; ++c)
                channels[c][v] = static_cast<uint8_t>(palette[v] >> (16 - 8 * c));
        const Kernels k = kernels();
        blocks = Bits == 4 ? k.ham6 : k.ham8;
    }

    // Rows go in pairs; a last row of its own is given twice.
    static void rows(void *context, uint32_t first, uint32_t end)
    {
        const HamPicture &h = *static_cast<const HamPicture *>(context);
        const uint32_t width = h.width;
        for (uint32_t y = first; y < end; y += 2) {
            const uint32_t rows = end - y < 2 ? 1 : 2;
            const uint8_t *in[2] = {h.pens + static_cast<uint64_t>(y) * width,
                                    h.pens + static_cast<uint64_t>(y + rows - 1) * width};
            uint32_t *out[2] = {h.output + static_cast<uint64_t>(y) * width,
                                h.output + static_cast<uint64_t>(y + rows - 1) * width};
            uint32_t colour[2] = {0, 0};  // a row starts black, not at palette entry 0
            const uint32_t done = h.blocks(in[0], in[1], width, h.channels, colour, out[0], out[1]);
            // Both rows in one loop, so that their chains of colours (each depends on the one
            // before) overlap; a row of its own is the same row twice.
            uint32_t c0 = colour[0], c1 = colour[1];
            for (uint32_t x = done; x < width; ++x) {
                const uint32_t v0 = in[0][x], v1 = in[1][x];
                c0 = (c0 & h.keep[v0]) | h.set[v0];
                c1 = (c1 & h.keep[v1]) | h.set[v1];
                out[0][x] = c0;
                out[1][x] = c1;
            }
        }
    }
};

// Every row starts afresh, so large pictures share their rows out.
template <uint32_t Bits>
void hamToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width, uint32_t height)
{
    HamPicture<Bits> picture(pens, output, palette, width);
    fmt_SplitRows(width, height, HamPicture<Bits>::rows, &picture);
}

struct Packer {
    uint8_t *out;
    uint32_t size = 0;
    void literal(const uint8_t *bytes, uint32_t k)
    {
        out[size++] = static_cast<uint8_t>(k - 1);
        memcpy(out + size, bytes, k);
        size += k;
    }
    void run(uint8_t byte, uint32_t k)
    {
        out[size++] = static_cast<uint8_t>(1 - static_cast<int32_t>(k));
        out[size++] = byte;
    }
};

constexpr uint32_t kMinRun = 3;
constexpr uint32_t kMaxRun = 128;
constexpr uint32_t kMaxLiteral = 128;

// Reads a BODY through the file layer in large blocks: a call a code and a call a literal run cost
// more than the unpacking itself. What was read ahead and not used is given back on destruction,
// so the handle stands just past the last byte unpacked, as a byte-wise reader leaves it.
struct BodyReader {
    FileHandle *file;
    uint32_t at = 0, end = 0;
    uint8_t buf[32768];

    explicit BodyReader(FileHandle *f) : file(f) {}
    ~BodyReader()
    {
        if (end > at)
            file_Seek(file, -static_cast<int64_t>(end - at), SEEK_CURRENT);
    }
    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;

    bool fill()
    {
        at = 0;
        end = file_Read(file, buf, sizeof buf);
        return end > 0;
    }
    int32_t getc()
    {
        if (at == end && !fill())
            return -1;
        return buf[at++];
    }
    // n bytes, the first `keep` of them into dest; false when the file ends first.
    bool read(uint8_t *dest, uint32_t n, uint32_t keep)
    {
        while (n) {
            if (at == end && !fill())
                return false;
            const uint32_t take = n < end - at ? n : end - at;
            const uint32_t stored = take < keep ? take : keep;
            if (stored) {
                memcpy(dest, buf + at, stored);
                dest += stored;
                keep -= stored;
            }
            at += take;
            n -= take;
        }
        return true;
    }
    // Passing over bytes does not need them to be there, as a seek does not.
    void skip(uint32_t n)
    {
        if (n <= end - at) {
            at += n;
            return;
        }
        n -= end - at;
        at = end = 0;
        file_Seek(file, n, SEEK_CURRENT);
    }
};

// One ByteRun1 row of `length` bytes into dest (NULL discards), PBM codes when unsigned is set.
// Bytes a code would put past the row's end are read and dropped. false when the file ends.
bool unpackRow(BodyReader &in, uint8_t *dest, uint32_t length, uint32_t keep, bool pbmCodes)
{
    uint32_t at = 0;
    while (at < length) {
        const int32_t code = in.getc();
        if (code < 0)
            return false;
        uint32_t count;
        bool repeat;
        if (pbmCodes) {
            if (code == 128)
                continue;
            repeat = code > 128;
            count = repeat ? 257 - code : code + 1;
        } else {
            const int32_t n = static_cast<int8_t>(code);
            if (n == -128)
                continue;
            repeat = n < 0;
            count = repeat ? 1 - n : n + 1;
        }
        const uint32_t room = at < keep ? keep - at : 0;
        const uint32_t stored = count < room ? count : room;
        if (repeat) {
            const int32_t byte = in.getc();
            if (byte < 0)
                return false;
            if (dest && stored)
                memset(dest + at, byte, stored);
        } else if (dest) {
            if (!in.read(dest + at, count, stored))
                return false;
        } else {
            // A mask row is not kept: its literal bytes are passed over.
            in.skip(count);
        }
        at += count;
    }
    return true;
}

}  // namespace

fmt_iff_simd::Level fmt_iff_simd::level()
{
#if defined(__x86_64__) || defined(__i386__)
    static const Level best = __builtin_cpu_supports("avx2") ? kAvx2 : kSse2;
#else
    static const Level best = kGeneric;
#endif
    const int32_t limit = g_levelLimit.load(std::memory_order_relaxed);
    return best < limit ? best : static_cast<Level>(limit);
}

void fmt_iff_simd::setLevelLimit(Level limit)
{
    g_levelLimit.store(limit, std::memory_order_relaxed);
}

void fmt_PlanarToChunky(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t depth,
                        uint32_t bytesPerRow, void *output, uint32_t outputRowBytes)
{
    if (depth >= 1 && depth <= 8)
        planesToPens(planes, width, height, depth, bytesPerRow, static_cast<uint8_t *>(output));
    else if (depth == 24)
        planesToRgb(planes, width, height, bytesPerRow, static_cast<uint8_t *>(output), outputRowBytes);
}

void fmt_PenRowsToPlanar(const uint8_t *pens, int64_t penRowBytes, uint8_t *planes, uint32_t width,
                         uint32_t height, uint32_t depth)
{
    if (depth < 1 || depth > 8)
        return;
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(width);
    const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * height;
    const uint32_t full = width / 8, rest = width % 8;
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    // Gathers bit 0 of eight bytes into one byte, the first byte in the top bit.
    constexpr uint64_t kGather = 0x8040201008040201ull;
    const Kernels k = kernels();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *in = pens + y * penRowBytes;
        uint8_t *row = planes + static_cast<uint64_t>(y) * bytesPerRow;
        uint8_t *planeRow[8];
        for (uint32_t p = 0; p < depth; ++p)
            planeRow[p] = row + p * planeSize;
        const uint32_t done =
            k.pensToPlanesNarrow(in, width, planeRow, depth, k.pensToPlanes(in, width, planeRow, depth, 0));
        for (uint32_t x = done; x <= full; ++x) {
            uint64_t v;
            if (x < full) {
                v = load8(in + x * 8);
            } else {
                if (!rest)
                    break;
                uint8_t tail[8] = {};
                memcpy(tail, in + x * 8, rest);
                v = load8(tail);
            }
            for (uint32_t p = depth; p-- > 0;)
                row[p * planeSize + x] |= static_cast<uint8_t>((((v >> p) & kLowBits) * kGather) >> 56);
        }
    }
}

void fmt_PensToPlanar(EngineBitmap *pens, uint8_t *planes, uint32_t width, uint32_t height, uint32_t depth)
{
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0;
    const uintptr_t lock = gfx_LockBitmap(pens, &pixels, &bytesPerRow, 0);
    if (!lock)
        return;
    fmt_PenRowsToPlanar(pixels, bytesPerRow, planes, width, height, depth);
    gfx_UnlockBitmap(lock);
}

void fmt_Ham6ToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height)
{
    hamToArgb<4>(pens, output, palette, width, height);
}

void fmt_Ham8ToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height)
{
    hamToArgb<6>(pens, output, palette, width, height);
}

void fmt_PensToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height)
{
    const uint64_t n = static_cast<uint64_t>(width) * height;
    for (uint64_t i = 0; i < n; ++i)
        output[i] = palette[pens[i]];
}

uint32_t fmt_PackByteRun1Row(const uint8_t *row, uint32_t n, uint8_t *out)
{
    Packer pk{out};
    if (n == 0)
        return 0;
    // The pending bytes are row[base .. base + count); a run candidate starts at base + runStart.
    uint32_t base = 0, count = 1, runStart = 0;
    bool running = false;
    for (uint32_t i = 1; i < n; ++i) {
        const uint8_t c = row[i], last = row[i - 1];
        ++count;
        if (!running) {
            if (count > kMaxLiteral) {
                pk.literal(row + base, count - 1);
                base = i, count = 1, runStart = 0;
            } else if (c == last) {
                if (count - runStart >= kMinRun) {
                    if (runStart > 0)
                        pk.literal(row + base, runStart);
                    running = true;
                } else if (runStart == 0) {
                    // Two equal bytes cost no more as a run.
                    running = true;
                }
            } else {
                runStart = count - 1;
            }
        } else if (c != last || count - runStart > kMaxRun) {
            pk.run(last, count - 1 - runStart);
            base = i, count = 1, runStart = 0;
            running = false;
        }
    }
    if (running)
        pk.run(row[n - 1], count - runStart);
    else
        pk.literal(row + base, count);
    return pk.size;
}

int32_t fmt_WriteByteRun1Body(FileHandle *file, const uint8_t *planes, uint32_t width, uint32_t height,
                              uint32_t depth)
{
    static const uint8_t header[8] = {'B', 'O', 'D', 'Y', 0, 0, 0, 0};
    if (file_Write(file, header, 8) != 8)
        return ERR_WRITE;
    const int64_t sizeAt = file_Seek(file, 0, SEEK_CURRENT) - 4;
    if (sizeAt < 0)
        return ERR_WRITE;
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(width);
    uint8_t *packed = static_cast<uint8_t *>(os_Alloc(fmt_ByteRun1Bound(bytesPerRow) + 1, 0));
    if (!packed)
        return ERR_MEM;
    const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * height;
    uint64_t total = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t p = 0; p < depth; ++p) {
            const uint32_t n =
                fmt_PackByteRun1Row(planes + p * planeSize + static_cast<uint64_t>(y) * bytesPerRow, bytesPerRow, packed);
            if (file_Write(file, packed, n) != n) {
                os_Free(packed);
                return ERR_WRITE;
            }
            total += n;
        }
    }
    os_Free(packed);
    if (total & 1) {
        const uint8_t pad = 0;
        if (file_Write(file, &pad, 1) != 1)
            return ERR_WRITE;
    }
    const uint8_t size[4] = {static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                             static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    // A seek sends what is buffered: on a full disk it is the seek that fails.
    if (file_Seek(file, sizeAt, SEEK_BEGINNING) < 0 || file_Write(file, size, 4) != 4 ||
        file_Seek(file, 0, SEEK_END) < 0)
        return ERR_WRITE;
    return 0;
}

int32_t fmt_ReadByteRun1Body(FileHandle *file, uint8_t *output, uint32_t chunkSize, uint32_t width,
                             uint32_t height, uint32_t planes, uint32_t masking, uint32_t pbm)
{
    (void)chunkSize;
    BodyReader in(file);
    if (pbm) {
        // PBM rows are padded to even length; the pad is read but not stored.
        const uint32_t length = (width + 1) & ~1u;
        for (uint32_t y = 0; y < height; ++y)
            if (!unpackRow(in, output + static_cast<uint64_t>(y) * width, length, width, true))
                return 0;
        return 1;
    }
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(width);
    const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t p = 0; p < planes; ++p)
            if (!unpackRow(in, output + p * planeSize + static_cast<uint64_t>(y) * bytesPerRow, bytesPerRow,
                           bytesPerRow, false))
                return 0;
        if (masking == 1 && !unpackRow(in, nullptr, bytesPerRow, 0, false))
            return 0;
    }
    return 1;
}

int32_t fmt_ReadByteRun1Deep(FileHandle *file, uint8_t *output, uint32_t width, uint32_t height, uint32_t masking)
{
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(width);
    const uint32_t length = 24 * bytesPerRow;
    BodyReader in(file);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *dest = output + static_cast<uint64_t>(y) * length;
        uint32_t at = 0;
        while (at < length) {
            const int32_t code = in.getc();
            if (code < 0)
                return 0;
            const int32_t n = static_cast<int8_t>(code);
            if (n == -128)
                continue;
            const uint32_t count = n < 0 ? 1 - n : n + 1;
            const uint32_t take = count < length - at ? count : length - at;
            if (n < 0) {
                const int32_t byte = in.getc();
                if (byte < 0)
                    return 0;
                memset(dest + at, byte, take);
            } else if (!in.read(dest + at, take, take)) {
                return 0;
            }
            at += take;
        }
        // A mask row follows the planes of each row; it is not kept.
        if (masking == 1 && !unpackRow(in, nullptr, bytesPerRow, 0, false))
            return 0;
    }
    return 1;
}

int32_t fmt_ReadRawBody(FileHandle *file, uint8_t *output, uint32_t chunkSize, uint32_t width, uint32_t height,
                        uint32_t planes, uint32_t masking, uint32_t pbm)
{
    (void)chunkSize;
    if (pbm) {
        for (uint32_t y = 0; y < height; ++y) {
            // A file that ends inside the rows is no picture, as in every other body form.
            if (file_Read(file, output + static_cast<uint64_t>(y) * width, width) != width)
                return 0;
            if (width & 1)
                file_Seek(file, 1, SEEK_CURRENT);
        }
        return 1;
    }
    const uint32_t bytesPerRow = fmt_PlaneRowBytes(width);
    const uint64_t planeSize = static_cast<uint64_t>(bytesPerRow) * height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t p = 0; p < planes; ++p) {
            // Up to 8 planes into separate planes; more stay interleaved as the BODY holds them.
            uint8_t *dest = planes <= 8 ? output + p * planeSize + static_cast<uint64_t>(y) * bytesPerRow
                                        : output + (static_cast<uint64_t>(y) * planes + p) * bytesPerRow;
            if (file_Read(file, dest, bytesPerRow) != bytesPerRow)
                return 0;
        }
        if (masking == 1)
            file_Seek(file, bytesPerRow, SEEK_CURRENT);
    }
    return 1;
}
