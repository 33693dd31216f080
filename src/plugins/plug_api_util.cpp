// The manager, utility and locale tables of the plug-in interface.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "libs/locale/loc.h"
#include "libs/serialize/ser.h"
#include "libs/string/digest.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "plugins/plug_api_tables.h"
#include "vm/aux/aux_args_conv.h"

namespace {

// ---- The plug-in list --------------------------------------------------------------------------

void mgrFreePluginList(PluginListEntry *list)
{
    os_Free(list);
}

void mgrSetDisabled(PluginBase *base, uintptr_t value)
{
    if (base)
        base->words[PLUGWORD_DISABLED] = value;
}

void mgrSetUserWord(PluginBase *base, uintptr_t value)
{
    if (base)
        base->words[PLUGWORD_USERWORD] = value;
}

uintptr_t mgrGetUserWord(const PluginBase *base)
{
    return base ? base->words[PLUGWORD_USERWORD] : 0;
}

// ---- Encodings and checksums -------------------------------------------------------------------

int32_t utilEncodeBase64(const uint8_t *source, uint32_t length, char *destination, uint32_t *written)
{
    uint64_t count = 0;
    ser_EncodeBase64(nullptr, nullptr, destination, source, length, &count, 1);
    if (written)
        *written = static_cast<uint32_t>(count);
    return 1;
}

int32_t utilDecodeBase64(const char *source, uint32_t length, uint8_t *destination, uint32_t *written)
{
    size_t count = 0;
    const int32_t error = ser_DecodeBase64(source, destination, nullptr, length, &count);
    if (written)
        *written = static_cast<uint32_t>(count);
    return error == 0 ? 1 : 0;
}

}  // namespace

// Empty data has a checksum and a digest like any other: 0 and MD5's digest of nothing. Only a
// negative length, which names no data, gives the marker value and leaves the buffer alone.
uint32_t plug_UtilCrc32(const uint8_t *data, int32_t length)
{
    if (length < 0)
        return 0xFFFFFFFFu;
    return util_Crc32(data, length);
}

void plug_UtilMd5Text(const uint8_t *data, int32_t length, char *text)
{
    if (length < 0 || !text)
        return;
    Md5Context context;
    util_Md5Init(&context);
    util_Md5Update(&context, data, length);
    uint8_t digest[16];
    util_Md5Final(&context, digest);
    for (int i = 0; i < 16; i++)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
}

// ---- Time zone ---------------------------------------------------------------------------------

// The numeric zone text is "+hhmm" or "-hhmm"; the answer counts minutes west of Greenwich, so
// east of it is negative. Reading the sign apart keeps "+0530" from reading as 0 and 53.
int32_t plug_ZoneOffsetAt(time_t when, uint32_t *daylight)
{
    struct tm tm;
    char text[16] = {};
    if (!localtime_r(&when, &tm) || std::strftime(text, sizeof text, "%z", &tm) == 0) {
        if (daylight)
            *daylight = 0;
        return 0;
    }
    if (daylight)
        *daylight = tm.tm_isdst > 0 ? 1 : 0;
    const char *p = text;
    int32_t sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    int32_t digits[4] = {};
    for (int i = 0; i < 4 && p[i] >= '0' && p[i] <= '9'; i++)
        digits[i] = p[i] - '0';
    const int32_t minutes = (digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3];
    return -sign * minutes;
}

namespace {

int32_t locTimeZone(uint32_t *daylight)
{
    return plug_ZoneOffsetAt(time(nullptr), daylight);
}

}  // namespace

void plug_FillMgrTable(PluginSlot *t)
{
    t[0] = plug_Slot(plug_GetPluginList);
    t[1] = plug_Slot(mgrFreePluginList);
    t[2] = plug_Slot(mgrSetDisabled);
    t[3] = plug_Slot(mgrSetUserWord);
    t[4] = plug_Slot(mgrGetUserWord);
}

void plug_FillUtilTable(PluginSlot *t)
{
    t[0] = plug_Slot(utilEncodeBase64);
    t[1] = plug_Slot(utilDecodeBase64);
    t[2] = plug_Slot(plug_UtilCrc32);
    t[3] = plug_Slot(plug_UtilMd5Text);
    t[4] = plug_Slot(util_CopyUserTags);
    t[5] = plug_Slot(aux_FreeUserTags);
}

void plug_FillLocaleTable(PluginSlot *t)
{
    t[0] = plug_Slot(loc_GetSystemLanguage);
    t[1] = plug_Slot(loc_GetSystemCountry);
    t[2] = plug_Slot(locTimeZone);
    t[3] = plug_Slot(loc_OpenCatalog);
    t[4] = plug_Slot(loc_CloseCatalog);
    t[5] = plug_Slot(loc_GetCatalogString);
}
