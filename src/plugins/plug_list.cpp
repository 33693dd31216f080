// The plug-in list's head: a player global that the plug-in manager appends loaded plug-ins to
// and that capability lookups (serializers, adapters) walk.
#include "plugins/plug_api.h"

PluginNode *plug_PluginList = nullptr;
