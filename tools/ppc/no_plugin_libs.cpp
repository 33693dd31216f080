// The PowerPC test build has no target build of zlib, libjpeg or FreeType, so the plug-in
// interface's tables of those libraries stay empty there: every slot NULL, as for a library the
// player does not offer.
#include "plugins/plug_api_tables.h"

void plug_FillZlibTable(PluginSlot *) {}

void plug_FillJpegTable(PluginSlot *) {}

void plug_FillFreeTypeTable(PluginSlot *) {}
