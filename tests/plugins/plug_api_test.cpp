// The programming interface as a plug-in sees it: the API-probe plug-in calls the player only
// through the directory it received and reports each answer; the answers are checked against
// independent ones (the C library, Python's zlib, the Debian font files, FreeType's fc-query,
// the RFC test suites).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/applet/apl.h"
#include "core/events/evt_handlers.h"
#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/player/plr_linehook.h"
#include "libs/locale/loc.h"
#include "gfx/gfx_plugin.h"
#include "gfx/gfx_position.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/vm.h"
#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "core/player/plr_context.h"
#include "core/player/plr_startup.h"
#include "draw/draw_plugin.h"
#include "plugins/plug_api_tables.h"
#include "plugins/plug_fixture.h"
#include "support/test_support.h"

namespace {

using plugtest::PluginHost;

constexpr uint32_t kSlots[PLUGINAPI_TABLES] = MVP_TABLE_SLOTS;

// A sparse file of 5 GiB and 3 bytes: its size is 0x1'40000003.
bool makeSparseFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    const bool sized = ftruncate(fd, (5LL << 30) + 3) == 0;
    close(fd);
    return sized;
}

class ApiProbe : public PluginHost {
protected:
    using RunFn = int32_t (*)(const char *, const char *, const char *);

    void SetUp() override
    {
        PluginHost::SetUp();
        ASSERT_EQ(load("apiprobe"), 0);
        run_ = reinterpret_cast<RunFn>(dlsym(loaded_.back()->handle->library, "apiprobe_Run"));
        ASSERT_NE(run_, nullptr);
        out_ = (dir_ / "probe.txt").string();
    }

    // The probe's lines, keyed by their first word (the rest of the line as the value).
    std::map<std::string, std::string> probe(const char *name, const std::string &arg = "")
    {
        std::remove(out_.c_str());
        EXPECT_EQ(run_(name, arg.c_str(), out_.c_str()), 1) << name;
        std::map<std::string, std::string> lines;
        std::istringstream in(mvtest::readFile(out_));
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            std::string key = line.substr(0, space);
            std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            // Keys that repeat carry their index as the value's first word.
            if (lines.count(key)) {
                const size_t at = value.find(' ');
                key += "." + value.substr(0, at);
                value = value.substr(at + 1);
            } else if (key == "md5" || key == "base64" || key == "sys.null") {
                const size_t at = value.find(' ');
                key += "." + value.substr(0, at);
                value = value.substr(at + 1);
            }
            lines[key] = value;
        }
        return lines;
    }

    RunFn run_ = nullptr;
    std::string out_;
};

TEST(PluginDirectoryTables, WordsTablesAndSlotCountsAsPublished)
{
    const PluginApi *api = plug_GetApi();
    const uintptr_t *words = reinterpret_cast<const uintptr_t *>(api);
    EXPECT_EQ(words[0], 11u);
    EXPECT_EQ(words[1], 0u);
    for (int w = 2; w <= 18; w++)
        EXPECT_EQ(words[w], reinterpret_cast<uintptr_t>(api->tables[w - 2])) << "word " << w;
    EXPECT_EQ(words[19], 0u);
    const uint32_t published[PLUGINAPI_TABLES] = {103, 59, 39, 39, 5, 4, 1, 38, 81, 6, 15, 25, 5, 6, 21, 6, 26};
    for (uint32_t t = 0; t < PLUGINAPI_TABLES; t++)
        EXPECT_EQ(kSlots[t], published[t]) << "table " << t + 1;
}

// Library slots hold the library's own symbol, as the dynamic linker resolves it for anyone.
TEST(PluginDirectoryTables, LibrarySlotsAreTheLibrariesOwnSymbols)
{
    struct Row {
        uint32_t table;
        uint32_t slot;
        const char *symbol;
    };
    const Row rows[] = {
        {PLUGTABLE_CRT, 0, "malloc"},          {PLUGTABLE_CRT, 3, "free"},
        {PLUGTABLE_CRT, 15, "vfprintf"},       {PLUGTABLE_CRT, 30, "time"},
        {PLUGTABLE_CRT, 35, "ctime"},          {PLUGTABLE_CRT, 62, "isspace"},
        {PLUGTABLE_CRT, 70, "memchr"},         {PLUGTABLE_CRT, 78, "strchr"},
        {PLUGTABLE_CRT, 79, "strrchr"},        {PLUGTABLE_CRT, 80, "strstr"},
        {PLUGTABLE_CRT, 81, "strlen"},         {PLUGTABLE_CRT, 90, "gmtime"},
        {PLUGTABLE_CRT, 91, "timegm"},         {PLUGTABLE_CRT, 94, "strftime"},
        {PLUGTABLE_CRT, 101, "longjmp"},
        // The scanf family is the ISO C variant that glibc's headers bind every C caller to.
        {PLUGTABLE_CRT, 102, "__isoc99_fscanf"}, {PLUGTABLE_CRT, 95, "__isoc99_sscanf"},
        {PLUGTABLE_MATH, 0, "sin"},            {PLUGTABLE_MATH, 6, "atan2"},
        {PLUGTABLE_MATH, 15, "modf"},          {PLUGTABLE_MATH, 18, "hypot"},
        {PLUGTABLE_MATH, 25, "drand48"},       {PLUGTABLE_ZLIB, 0, "inflateInit_"},
        {PLUGTABLE_ZLIB, 12, "crc32"},         {PLUGTABLE_ZLIB, 13, "compress"},
        {PLUGTABLE_ZLIB, 14, "uncompress"},    {PLUGTABLE_JPEG, 0, "jpeg_CreateDecompress"},
        {PLUGTABLE_JPEG, 14, "jpeg_set_quality"}, {PLUGTABLE_JPEG, 24, "jpeg_calc_output_dimensions"},
        {PLUGTABLE_FREETYPE, 0, "FT_Init_FreeType"}, {PLUGTABLE_FREETYPE, 3, "FT_New_Memory_Face"},
        {PLUGTABLE_FREETYPE, 26, "FT_Get_X11_Font_Format"}, {PLUGTABLE_FREETYPE, 37, "FT_Glyph_To_Bitmap"},
    };
    const PluginApi *api = plug_GetApi();
    for (const Row &r : rows) {
        void *symbol = dlsym(RTLD_DEFAULT, r.symbol);
        ASSERT_NE(symbol, nullptr) << r.symbol;
        EXPECT_EQ(reinterpret_cast<void *>(MVP_SLOT(api, r.table, r.slot)), symbol) << r.symbol;
    }
    // Every slot of the library tables is filled; the maths table's classification slots are
    // functions of the player's, since the C library has them as macros.
    for (uint32_t table : {PLUGTABLE_CRT, PLUGTABLE_MATH, PLUGTABLE_ZLIB, PLUGTABLE_JPEG, PLUGTABLE_FREETYPE})
        for (uint32_t s = 0; s < kSlots[table - 1]; s++)
            EXPECT_NE(MVP_SLOT(api, table, s), nullptr) << "table " << table << " slot " << s;
    auto isNan = reinterpret_cast<int (*)(double)>(MVP_SLOT(api, PLUGTABLE_MATH, PLUGMATH_ISNAN));
    auto isInf = reinterpret_cast<int (*)(double)>(MVP_SLOT(api, PLUGTABLE_MATH, PLUGMATH_ISINF));
    auto finite = reinterpret_cast<int (*)(double)>(MVP_SLOT(api, PLUGTABLE_MATH, PLUGMATH_FINITE));
    const double nan = std::nan(""), inf = HUGE_VAL;
    EXPECT_EQ((std::vector<int>{isNan(nan), isNan(1.0), isInf(-inf), isInf(nan), finite(2.0), finite(inf)}),
              (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST(PluginDirectoryTables, UnicodeSlotsAgreeWithTheCharacterFunctions)
{
    const PluginApi *api = plug_GetApi();
    using LengthFn = int32_t (*)(const char *);
    const auto length = reinterpret_cast<LengthFn>(MVP_SLOT(api, PLUGTABLE_UNICODE, 0));
    const auto valid = reinterpret_cast<LengthFn>(MVP_SLOT(api, PLUGTABLE_UNICODE, 16));
    EXPECT_EQ(length("a\xc3\xa9z"), 3);
    EXPECT_EQ(length("a\x80z"), -1);  // a stray continuation byte
    EXPECT_EQ(length("\xe2\x82"), -1);
    EXPECT_EQ(length(""), 0);
    EXPECT_EQ(valid("a\xc3\xa9z"), 1);
    EXPECT_EQ(valid("a\x80z"), 0);

    using MapFn = uint32_t (*)(uint32_t);
    using TestFn = int32_t (*)(uint32_t);
    const std::vector<std::pair<int, MapFn>> maps{{3, chr_UniToLower}, {4, chr_UniToUpper}};
    const std::vector<std::pair<int, TestFn>> tests{
        {5, chr_UniIsAlnum},  {6, chr_UniIsAlpha}, {7, chr_UniIsCntrl},  {8, chr_UniIsDigit},
        {9, chr_UniIsGraph},  {10, chr_UniIsLower}, {11, chr_UniIsPrint}, {12, chr_UniIsPunct},
        {13, chr_UniIsSpace}, {14, chr_UniIsXDigit}, {15, chr_UniIsUpper}};
    // ASCII, Latin-1, Greek, Cyrillic, a combining mark, CJK, fullwidth digits, a private-use
    // character, an emoji, and the ends of the range.
    for (uint32_t c : {0x00u, 0x09u, 0x20u, 0x30u, 0x41u, 0x5Fu, 0x61u, 0x7Fu, 0xA0u, 0xC9u, 0xDFu, 0xE9u,
                       0x391u, 0x3C9u, 0x416u, 0x436u, 0x301u, 0x2028u, 0x3000u, 0x4E2Du, 0xFF11u, 0xE000u,
                       0x1F600u, 0x10FFFFu}) {
        SCOPED_TRACE(c);
        for (const auto &[slot, fn] : maps)
            EXPECT_EQ(reinterpret_cast<MapFn>(MVP_SLOT(api, PLUGTABLE_UNICODE, slot))(c), fn(c)) << slot;
        for (const auto &[slot, fn] : tests)
            EXPECT_EQ(reinterpret_cast<TestFn>(MVP_SLOT(api, PLUGTABLE_UNICODE, slot))(c), fn(c)) << slot;
    }
    // A character's case does change somewhere in the table, so the comparisons above are not all
    // of constants.
    EXPECT_EQ(reinterpret_cast<MapFn>(MVP_SLOT(api, PLUGTABLE_UNICODE, 3))(0x416), 0x436u);
}

TEST(PluginDirectoryTables, GraphicsSlotsAreTheEnginesPixelServicesColoursAndPositions)
{
    const PluginApi *api = plug_GetApi();
    PluginGfxTable services{};
    gfx_FillPluginGfxSlots(&services);
    for (uint32_t s = 16; s <= 37; s++) {
        if (services.slots[s]) {
            EXPECT_EQ(MVP_SLOT(api, PLUGTABLE_GFX, s), services.slots[s]) << "slot " << s;
        }
    }

    // Colours through every pixel format keep their alpha byte where the format has one, and a
    // colour the format holds exactly comes back unchanged.
    using PackFn = uint32_t (*)(uint32_t, int32_t);
    const auto pack = reinterpret_cast<PackFn>(MVP_SLOT(api, PLUGTABLE_GFX, 27));
    const auto unpack = reinterpret_cast<PackFn>(MVP_SLOT(api, PLUGTABLE_GFX, 28));
    for (int32_t format = 0; format <= 13; format++) {
        SCOPED_TRACE(format);
        for (uint32_t color : {0x80F00800u, 0x00000000u, 0xFFFFFFFFu, 0x40A0C0E0u}) {
            EXPECT_EQ(pack(color, format), gfx_PackColor(color, format, 1));
            const uint32_t packed = pack(color, format);
            EXPECT_EQ(unpack(packed, format), gfx_UnpackColor(packed, format, 1));
            EXPECT_EQ(pack(unpack(packed, format), format), packed);
        }
    }
    const int32_t argb32 = PIXFMT_ARGB32;  // the alpha byte survives the round trip
    EXPECT_EQ(unpack(pack(0x80F00800u, argb32), argb32) >> 24, 0x80u);

    using PositionFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t, const double *);
    const auto position = reinterpret_cast<PositionFn>(MVP_SLOT(api, PLUGTABLE_GFX, 38));
    const double half = 0.5;
    EXPECT_EQ(position(0, CENTER, 100, 640, nullptr), gfx_ResolveXPosition(CENTER, 100, 640, 0));
    EXPECT_EQ(position(0, CENTER, 100, 640, nullptr), 270);
    EXPECT_EQ(position(1, CENTER, 100, 480, &half), gfx_ResolveYPosition(CENTER, 100, 480, 0.5));
    EXPECT_EQ(position(1, BOTTOM + 10, 100, 480, nullptr), gfx_ResolveYPosition(BOTTOM + 10, 100, 480, 0));
    EXPECT_EQ(position(0, 33, 100, 640, nullptr), 33);

    // The drawing slots are the draw library's raw-buffer services (tested there).
    EXPECT_EQ(MVP_SLOT(api, PLUGTABLE_GFX, 24), reinterpret_cast<PluginSlot>(&draw_PluginDrawLine));
    EXPECT_EQ(MVP_SLOT(api, PLUGTABLE_GFX, 31), reinterpret_cast<PluginSlot>(&draw_PluginDrawPolygon));
}

TEST(PluginDirectoryTables, EveryGraphicsSoundRequesterFontVmAndUnicodeSlotIsFilled)
{
    const PluginApi *api = plug_GetApi();
    for (uint32_t table : {PLUGTABLE_GFX, PLUGTABLE_AUDIO, PLUGTABLE_REQUESTER, PLUGTABLE_FONT, PLUGTABLE_VM,
                           PLUGTABLE_UNICODE})
        for (uint32_t s = 0; s < kSlots[table - 1]; s++)
            EXPECT_NE(MVP_SLOT(api, table, s), nullptr) << "table " << table << " slot " << s;
}

TEST_F(ApiProbe, OwnCrtSlotsTimeStatFormatAndUtf8Names)
{
    mvtest::TempDir tmp;
    const std::string folder = tmp / "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = tmp / "plain.txt";
    mvtest::writeFile(file, "hello");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    const std::string sparse = tmp / "sparse.bin";
    ASSERT_TRUE(makeSparseFile(sparse));
    const std::string accented = tmp / "caf\xc3\xa9.txt";
    mvtest::writeFile(accented, "accented");

    auto lines = probe("crt", folder + "|" + file + "|" + sparse + "|" + accented);
    EXPECT_EQ(lines["localtime.same"], "1");
    EXPECT_EQ(lines["localtime.overwritten"], "1");
    EXPECT_EQ(lines["localtime.size"], std::to_string(sizeof(PluginTimeRecord)));
    EXPECT_EQ(lines["mktime.seconds"], "15");
    EXPECT_EQ(lines["mktime.minutes"], "11");
    struct tm tm = {};
    tm.tm_sec = 75;
    tm.tm_min = 10;
    tm.tm_hour = 12;
    tm.tm_mday = 1;
    tm.tm_mon = 5;
    tm.tm_year = 120;
    tm.tm_isdst = -1;
    EXPECT_EQ(lines["mktime.time"], std::to_string(mktime(&tm)));
    EXPECT_EQ(lines["mktime.null"], "-1");
    // rc, the first word untouched, flags, size high, size low.
    EXPECT_EQ(lines["stat0"], "0 77 " + std::to_string(0x20000 | 1 | 2 | 8 | 512 | 2048 | 4096 | 16384) + " 0 4096")
        << "a 0755 folder";
    EXPECT_EQ(lines["stat1"], "0 77 " + std::to_string(1 + 2 + 512 + 4096) + " 0 5");
    EXPECT_EQ(lines["stat2"], "0 77 3 1 " + std::to_string(0x40000003u));
    EXPECT_EQ(lines["stat.null"], "-1");
    EXPECT_EQ(lines["format"], "19 0.10000000000000001");
    EXPECT_EQ(lines["fopen.utf8"], "accented");
}

TEST_F(ApiProbe, CompressThroughTheTableInflatesInPython)
{
    const std::string packed = (dir_ / "packed.z").string();
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    auto lines = probe("zlib", text + "|" + packed);
    EXPECT_EQ(lines["compress"].substr(0, 2), "0 ");
    int status = -1;
    const std::string out = mvtest::run(
        "/usr/bin/python3 -c \"import sys,zlib; sys.stdout.write(zlib.decompress(open(sys.argv[1],'rb').read()).decode())\" '" +
            packed + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, text);
}

TEST_F(ApiProbe, EmbeddedFontsAreDebiansVeraFilesAndOpenInFreeType)
{
    const std::string base = (dir_ / "font").string();
    auto lines = probe("fonts", base);
    const char *debian[3] = {"Vera.ttf", "VeraMono.ttf", "VeraSe.ttf"};
    const char *sizes[3] = {"65932", "49224", "60280"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(debian[i]);
        EXPECT_EQ(lines["font" + std::to_string(i)], sizes[i]);
        int status = -1;
        mvtest::run("cmp '" + base + std::to_string(i) + ".ttf' /usr/share/fonts/truetype/ttf-bitstream-vera/" +
                        debian[i],
                    &status);
        EXPECT_EQ(status, 0);
    }
}

// FT_New_Memory_Face through the table on the embedded bytes answers the family that fc-query
// reads from the Debian file and the glyph count of its maxp table.
TEST(PluginDirectoryTables, FreeTypeThroughTheTableReadsTheEmbeddedFonts)
{
    const PluginApi *api = plug_GetApi();
    using InitFn = FT_Error (*)(FT_Library *);
    using DoneFn = FT_Error (*)(FT_Library);
    using MemoryFaceFn = FT_Error (*)(FT_Library, const FT_Byte *, FT_Long, FT_Long, FT_Face *);
    using DoneFaceFn = FT_Error (*)(FT_Face);
    FT_Library library = nullptr;
    ASSERT_EQ(reinterpret_cast<InitFn>(MVP_SLOT(api, PLUGTABLE_FREETYPE, 0))(&library), 0);
    const char *debian[3] = {"Vera.ttf", "VeraMono.ttf", "VeraSe.ttf"};
    PluginSlot *files = api->tables[PLUGTABLE_FONTFILES - 1];
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(debian[i]);
        const std::string path = std::string("/usr/share/fonts/truetype/ttf-bitstream-vera/") + debian[i];
        FT_Face face = nullptr;
        ASSERT_EQ(reinterpret_cast<MemoryFaceFn>(MVP_SLOT(api, PLUGTABLE_FREETYPE, 3))(
                      library, reinterpret_cast<const FT_Byte *>(files[PLUGFONT_SANS + i]),
                      static_cast<FT_Long>(reinterpret_cast<uintptr_t>(files[PLUGFONT_SIZES + i])), 0, &face),
                  0);
        EXPECT_EQ(mvtest::run("fc-query -f '%{family[0]}' " + path), face->family_name);
        const std::string glyphs = mvtest::run(
            "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); n=struct.unpack('>H',d[4:6])[0]; "
            "t=[d[12+16*k:28+16*k] for k in range(n)]; o=[struct.unpack('>I',r[8:12])[0] for r in t if r[:4]==b'maxp'][0]; "
            "print(struct.unpack('>H',d[o+4:o+6])[0], end='')\" " + path);
        EXPECT_EQ(glyphs, std::to_string(face->num_glyphs));
        reinterpret_cast<DoneFaceFn>(MVP_SLOT(api, PLUGTABLE_FREETYPE, 13))(face);
    }
    reinterpret_cast<DoneFn>(MVP_SLOT(api, PLUGTABLE_FREETYPE, 1))(library);
}

TEST_F(ApiProbe, UtilityChecksumsAndBase64AgainstTheRfcSuites)
{
    auto lines = probe("util");
    EXPECT_EQ(lines["crc"], "cbf43926");
    EXPECT_EQ(lines["crc.empty"], "00000000");
    EXPECT_EQ(lines["crc.negative"], "ffffffff");
    // RFC 1321, appendix A.5.
    const char *md5[7] = {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
                          "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
                          "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
                          "57edf4a22be3c955ac49da2e2107b67a"};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(lines["md5." + std::to_string(i)], md5[i]) << i;
    EXPECT_EQ(lines["md5.negative"], "untouched");
    // RFC 4648, section 10: encoded, and decoded back.
    const char *base64[7] = {"-", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    const char *plain[7] = {"-", "f", "fo", "foo", "foob", "fooba", "foobar"};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(lines["base64." + std::to_string(i)], std::string("1 ") + base64[i] + " 1 " + plain[i]) << i;
    EXPECT_EQ(lines["base64.bad"], "0");
}


// The zone of a TZ setting, restored afterwards.
struct ZoneSetting {
    explicit ZoneSetting(const char *zone)
    {
        const char *was = std::getenv("TZ");
        had = was != nullptr;
        if (had)
            before = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneSetting()
    {
        if (had)
            setenv("TZ", before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had = false;
    std::string before;
};

// Minutes west of Greenwich; the sign is read apart from the digits, so zones east of it with
// half hours come out whole.
TEST(PluginDirectoryTables, ZoneOffsetsWestPositiveWithDaylight)
{
    struct Row {
        const char *zone;
        time_t when;
        int32_t minutes;
        uint32_t daylight;
    };
    const time_t january = 1704067200;  // 2024-01-01 00:00 UTC
    const time_t july = 1720000000;     // 2024-07-03
    const Row rows[] = {
        {"UTC", january, 0, 0},
        {"America/New_York", january, 300, 0},
        {"America/New_York", july, 240, 1},
        {"Asia/Kolkata", january, -330, 0},
        {"Asia/Kolkata", july, -330, 0},
        {"America/St_Johns", january, 210, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.zone);
        ZoneSetting zone(r.zone);
        uint32_t daylight = 7;
        EXPECT_EQ(plug_ZoneOffsetAt(r.when, &daylight), r.minutes);
        EXPECT_EQ(daylight, r.daylight);
    }
}

TEST_F(ApiProbe, LocaleTableAnswersAsTheLocaleLibraryAndTheZoneNow)
{
    for (const char *name : {"UTC", "Asia/Kolkata", "America/New_York"}) {
        SCOPED_TRACE(name);
        ZoneSetting zone(name);
        uint32_t daylight = 0;
        const int32_t expected = plug_ZoneOffsetAt(time(nullptr), &daylight);
        auto lines = probe("locale");
        EXPECT_EQ(lines["zone"], std::to_string(expected) + " " + std::to_string(daylight));
        if (std::string(name) == "UTC") {
            EXPECT_EQ(lines["zone"], "0 0");
        } else if (std::string(name) == "Asia/Kolkata") {
            EXPECT_EQ(lines["zone"], "-330 0");
        }
        EXPECT_EQ(lines["language"], std::to_string(loc_GetSystemLanguage()));
        EXPECT_EQ(lines["country"], std::to_string(loc_GetSystemCountry()));
    }
}

TEST_F(ApiProbe, SystemTableStateTagsAndFixedSlots)
{
    AppletSettings *before = apl_GetSettings();
    static AppletSettings settings{};
    apl_InitSettings(&settings);
    std::strcpy(settings.title, "Probe Title");
    int marker = 0;
    VMState *const mainBefore = plr_Run.mainState;
    plr_Run.mainState = reinterpret_cast<VMState *>(&marker);

    auto lines = probe("sys");
    EXPECT_EQ(lines["state.served"], "1") << "tag 99 is skipped and not counted";
    char expected[32];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void *>(&marker));
    EXPECT_EQ(lines["state.main"], expected);
    EXPECT_EQ(lines["state.title"], "Probe Title");
    for (int s = 21; s <= 26; s++)
        EXPECT_EQ(lines["sys.null." + std::to_string(s)], "1") << s;
    EXPECT_EQ(lines["sys.one"], "1");
    EXPECT_EQ(lines["mgr.self"], "1");

    plr_Run.mainState = mainBefore;
    if (before)
        apl_InitSettings(before);
}

// The switches the tags set are the owners' own words.
TEST_F(ApiProbe, StateTagsSetTheSwitchesOfTheirOwners)
{
    auto served = [&](const std::string &tags) { return probe("state", tags)["state.served"]; };
    EXPECT_EQ(served("33=1"), "1");
    EXPECT_EQ(plr_GetLineHookDisabled(), 1u);
    EXPECT_EQ(served("33=0"), "1");
    EXPECT_EQ(plr_GetLineHookDisabled(), 0u);

    EXPECT_EQ(served("38=1"), "1");
    EXPECT_NE(vm_Words().endRequested, 0);
    EXPECT_EQ(served("40=0"), "1");
    EXPECT_EQ(vm_Words().endRequested, 0);

    EXPECT_EQ(served("48=1,99=5,43=1"), "2");
    EXPECT_EQ(evt_GetModalForbidden(), 1u);
    EXPECT_EQ(evt_WaitMouseButton(nullptr, nullptr, EVT_BUTTON_LEFT), ERR_FORBIDMODAL);
    EXPECT_EQ(plugtest::ErrorText(ERR_FORBIDMODAL), "This command has been disabled by a plugin!");
    EXPECT_EQ(vm_ErrorHandlerAllowed(), 0);
    EXPECT_EQ(served("48=0,43=0"), "2");
    EXPECT_EQ(evt_GetModalForbidden(), 0u);
}

TEST_F(ApiProbe, ABusyWaitEndsThroughALineHookAndTypesNumberFrom67)
{
    AuxEventServices saved = *aux_EventServices();
    AuxEventServices services{};
    services.callPluginHooks = plug_CallHooks;
    aux_SetEventServices(&services);
    EXPECT_EQ(probe("busy")["busy"], "1234 1 1");
    aux_SetEventServices(&saved);

    obj_FreeTypeRegistry();
    EXPECT_EQ(probe("types")["types"], "67 68");
    obj_FreeTypeRegistry();
}

TEST_F(ApiProbe, FileTableModesAdaptersAndNames)
{
    plug_InstallFileLoaderHost();
    ASSERT_EQ(load("shortread"), 0);
    reports();
    const std::string file = (dir_ / "data.txt").string();
    mvtest::writeFile(file, "original");
    char window[1200];
    ASSERT_EQ(file_MakeChunkName("inner.bin", window, sizeof window, nullptr, 3, 4, 0, file.c_str()), 1);
    auto lines = probe("dos", file + "|short:" + file + "|" + window);
    EXPECT_EQ(lines["read"], "original");
    EXPECT_EQ(lines["write"], "written");
    EXPECT_EQ(lines["update.read"], "wri");
    EXPECT_EQ(lines["update"], "wriTTEN");
    EXPECT_EQ(lines["adapter"], "wriTTEN");
    EXPECT_EQ(lines["noadapter"], "(null)");
    // Only the adapted open reached the adapter.
    EXPECT_EQ(reports(), std::vector<std::string>{"open " + file});
    EXPECT_EQ(lines["resolve0"], "1 -1 -1 " + file);
    EXPECT_EQ(lines["resolve2"], "1 3 4 " + file);
    plug_RemoveFileLoaderHost();
}

// Names the table makes read back through the file layer byte for byte; status texts with flag
// 2 are the plug-in's and it frees them (LeakSanitizer checks that nothing stays).
TEST_F(ApiProbe, FileTableStatusTextsAndNamesThatReadBack)
{
    const std::string file = (dir_ / "bytes.bin").string();
    mvtest::writeFile(file, "0123456789");
    const std::string copy = (dir_ / "copy.bin").string();
    auto lines = probe("dosnames", file + "|" + copy);
    EXPECT_EQ(lines["info.shared"], "1 1 1 10 " + file);
    EXPECT_EQ(lines["info.owned"], "1 1 1 " + file);
    EXPECT_EQ(lines["info.missing"], "0");
    EXPECT_EQ(lines["chunk.both"], "0");
    const std::string chunk = lines["chunk"];
    ASSERT_EQ(chunk.substr(0, 2), "1 ");
    const std::string name = chunk.substr(2);
    EXPECT_STREQ(file_FilePartEx(name.c_str()), "foo.png");
    FileHandle *h = file_Open(name.c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    char got[16] = {};
    EXPECT_EQ(file_Read(h, got, sizeof got), 5u);
    file_Close(h);
    EXPECT_STREQ(got, "23456");
    EXPECT_EQ(lines["copy"], "0");
    EXPECT_EQ(mvtest::readFile(copy), "123");
}

TEST_F(ApiProbe, TheThirtyTwoBitSeekGivesTheLowWordPastFourGiB)
{
    const std::string big = (dir_ / "big.bin").string();
    ASSERT_TRUE(makeSparseFile(big));
    // The old position was the end; 0xFFFFFFF0 from the beginning is taken unsigned, not as -16.
    EXPECT_EQ(probe("seek", big)["seek"], std::to_string(0x40000003u) + " " + std::to_string(0xFFFFFFF0u));
}

// djpeg, an independent decoder, reads what the plug-in encoded through the table.
TEST_F(ApiProbe, AGradientEncodedThroughTheJpegTableDecodesWithDjpeg)
{
    const std::string jpeg = (dir_ / "gradient.jpg").string();
    const std::string ppm = (dir_ / "gradient.ppm").string();
    auto lines = probe("jpeg", jpeg);
    ASSERT_NE(lines["jpeg"], "");
    int status = -1;
    mvtest::run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg + "'", &status);
    ASSERT_EQ(status, 0);
    const std::string data = mvtest::readFile(ppm);
    const std::string header = "P6\n64 48\n255\n";
    ASSERT_EQ(data.substr(0, header.size()), header);
    ASSERT_EQ(data.size(), header.size() + 64 * 48 * 3);
    double squared = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            const uint8_t want[3] = {uint8_t(x * 4), uint8_t(y * 5), uint8_t(128 + x)};
            for (int c = 0; c < 3; c++) {
                const double d = double(uint8_t(data[header.size() + (y * 64 + x) * 3 + c])) - want[c];
                squared += d * d;
            }
        }
    const double mse = squared / (64 * 48 * 3);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40.0);
}

}  // namespace

namespace {

TEST_F(ApiProbe, ImageSlotsLoadAPngAsRgbaBytesEqualToPils)
{
    const std::string png = (dir_ / "gradient.png").string();
    const std::string raw = (dir_ / "pixels.raw").string();
    const std::string expected = (dir_ / "pil.raw").string();
    int status = -1;
    mvtest::run("/usr/bin/python3 -c \"from PIL import Image; import sys\n"
                "im = Image.new('RGBA', (37, 23))\n"
                "im.putdata([(x * 7 % 256, y * 11 % 256, (x + y) * 5 % 256, (x * y) % 256) for y in range(23) for x in range(37)])\n"
                "im.save(sys.argv[1]); open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                    png + "' '" + expected + "'",
                &status);
    ASSERT_EQ(status, 0);
    auto lines = probe("image", png + "|" + raw);
    EXPECT_EQ(lines["probe"], "1 37 23 1");
    EXPECT_EQ(lines["load"], "1 37 23 1");
    const std::string got = mvtest::readFile(raw);
    EXPECT_EQ(got.size(), 37u * 23u * 4u);
    EXPECT_TRUE(got == mvtest::readFile(expected)) << "the bytes differ from PIL's decode";

    lines = probe("image", (dir_ / "missing.png").string() + "|" + raw);
    EXPECT_EQ(lines["probe"].substr(0, 1), "0");
    EXPECT_EQ(lines["load"].substr(0, 1), "0");
}

}  // namespace
