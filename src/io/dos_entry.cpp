// The entry table that file objects and directory listings describe an entry with, shared by
// FileAttributes and the directory commands.
#include <cstdio>
#include <ctime>

#include "core/files/file.h"
#include "core/time/time_date.h"
#include "io/dos.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

constexpr uint32_t kFixedFlags = 15;

}  // namespace

void dos_FormatEntryDate(time_t t, char *out, uint32_t size)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    // The month names are the player's own, never the locale's: scripts parse these texts back.
    const int month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    std::snprintf(out, size, "%.2d-%s-%d %.2d:%.2d:%.2d", tm.tm_mday, tmr_monthNames[month], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void dos_PushEntryTable(VMState *L, const char *name, const FileInfo *info, uint32_t fixedDates)
{
    vm_NewTable(L);
    if (name)
        aux_SetStringField(L, "name", name);
    aux_SetIntegerField(L, "type", info->isDirectory ? 1 : 0);
    if (!info->isDirectory)
        aux_SetNumberField(L, "size", double(info->size));
    aux_SetNumberField(L, "flags", double(fixedDates ? kFixedFlags : info->protection));
    char modified[64], accessed[64];
    if (fixedDates) {
        const time_t now = time(nullptr);
        dos_FormatEntryDate(now, modified, sizeof modified);
        dos_FormatEntryDate(now, accessed, sizeof accessed);
    } else {
        dos_FormatEntryDate(info->times[1], modified, sizeof modified);
        dos_FormatEntryDate(info->times[0], accessed, sizeof accessed);
    }
    aux_SetStringField(L, "time", modified);
    aux_SetStringField(L, "lastaccesstime", accessed);
}
