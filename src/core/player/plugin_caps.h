// The numbers of the plug-in interface that the core and the plug-in host share: the capability
// bits of a plug-in's capability word and the kinds of hook event offered to plug-ins.
#pragma once

#include <cstdint>

// Capability bits of a plug-in.
enum PluginCaps : uint32_t {
    PLUGINCAPS_CONVERT = 0x1,
    PLUGINCAPS_LIBRARY = 0x2,
    PLUGINCAPS_IMAGE = 0x4,
    PLUGINCAPS_ANIM = 0x8,
    PLUGINCAPS_SOUND = 0x10,
    PLUGINCAPS_VECTOR = 0x20,
    PLUGINCAPS_VIDEO = 0x40,
    PLUGINCAPS_SAVEIMAGE = 0x80,
    PLUGINCAPS_SAVEANIM = 0x100,
    PLUGINCAPS_SAVESAMPLE = 0x200,
    PLUGINCAPS_REQUIRE = 0x400,
    PLUGINCAPS_DISPLAYADAPTER = 0x800,
    PLUGINCAPS_TIMERADAPTER = 0x1000,
    PLUGINCAPS_REQUESTERADAPTER = 0x2000,
    PLUGINCAPS_FILEADAPTER = 0x4000,
    PLUGINCAPS_DIRADAPTER = 0x8000,
    PLUGINCAPS_AUDIOADAPTER = 0x10000,
    PLUGINCAPS_EXTENSION = 0x20000,
    PLUGINCAPS_NETWORKADAPTER = 0x40000,
    PLUGINCAPS_SERIALIZE = 0x80000,
    PLUGINCAPS_ICON = 0x100000,
    PLUGINCAPS_SAVEICON = 0x200000,
    PLUGINCAPS_IPCADAPTER = 0x400000,
    PLUGINCAPS_FONT = 0x800000,
    PLUGINCAPS_FILESYSADAPTER = 0x1000000,
    PLUGINCAPS_CLIPBOARDADAPTER = 0x2000000,
};

// Hook kinds offered through plug_CallHooks.
enum PluginHookKind : uint32_t {
    PLUGHOOK_LINE = 1,         // each executed line; the first non-zero answer is returned
    PLUGHOOK_ENCODING8BIT = 3, // the script's strings became 8-bit
    PLUGHOOK_ACCEPTDROP = 4,   // (window handle, accept flag)
};
