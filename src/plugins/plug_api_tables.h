// The tables of the plug-in programming interface, one filling function each, called once when
// the directory is built. Each fills every slot the player offers and leaves the others NULL.
#pragma once

#include <ctime>

#include "plugins/mvp_plugin.h"

void plug_FillCrtTable(PluginSlot *table);
void plug_FillMathTable(PluginSlot *table);
void plug_FillZlibTable(PluginSlot *table);
void plug_FillJpegTable(PluginSlot *table);
void plug_FillFreeTypeTable(PluginSlot *table);
// Six data words, not functions.
void plug_FillFontFiles(PluginSlot *table);
void plug_FillSysTable(PluginSlot *table);
void plug_FillDosTable(PluginSlot *table);
void plug_FillMgrTable(PluginSlot *table);
void plug_FillUtilTable(PluginSlot *table);
void plug_FillLocaleTable(PluginSlot *table);
void plug_FillGfxTable(PluginSlot *table);
void plug_FillAudioTable(PluginSlot *table);
void plug_FillRequesterTable(PluginSlot *table);
void plug_FillFontTable(PluginSlot *table);
void plug_FillVmTable(PluginSlot *table);
void plug_FillUnicodeTable(PluginSlot *table);

struct VMState;
// A library plug-in's command as a closure of the player's trampoline, which runs the handler
// behind a jump point (plug_api_vm.cpp): the plug-in's upvalues are copied from firstUpvalue on
// and the handler goes last, past what the plug-in's upvalue indices reach.
void plug_PushPluginCommand(VMState *L, MvpCommandHandler handler, int firstUpvalue, int32_t upvalues);
// The rows into the global table `table` (made when missing), or into the globals when NULL, each
// with copies of the upvalues at the top of the stack; the stack is left as it was. 1 when any
// row had a handler, else 0.
int32_t plug_RegisterPluginCommands(VMState *L, const char *table, const MvpCommandRow *rows, int32_t upvalues);

template <typename Fn>
inline PluginSlot plug_Slot(Fn fn)
{
    return reinterpret_cast<PluginSlot>(fn);
}

// The utility table's checksums: 0 and the digest of nothing for empty data, 0xFFFFFFFF and an
// untouched buffer for a negative length. The digest is 32 lower-case digits and a NUL.
uint32_t plug_UtilCrc32(const uint8_t *data, int32_t length);
void plug_UtilMd5Text(const uint8_t *data, int32_t length, char *text);
// The local zone's offset from UTC at a time in minutes, positive west of Greenwich; *daylight
// (may be NULL) 1 while daylight-saving time is in effect.
int32_t plug_ZoneOffsetAt(time_t when, uint32_t *daylight);
