// The plugin script library: the commands that list, disable, enable, load and test plug-ins,
// the constants of capabilities and file types, and the file types plug-ins publish.
#pragma once

#include <cstdint>

#include "plugins/mvp_plugin.h"

struct VMState;
struct ConstantRow;

// FILETYPE_ values and FILETYPEFLAGS_ bits.
enum PluginFileType : uint32_t {
    FILETYPE_IMAGE = 0,
    FILETYPE_ANIM = 1,
    FILETYPE_SOUND = 2,
    FILETYPE_VIDEO = 3,
    FILETYPE_ICON = 4,
    FILETYPE_FONT = 5,
};
enum PluginFileTypeFlag : uint32_t {
    FILETYPEFLAGS_SAVE = 1,
    FILETYPEFLAGS_ALPHA = 2,
    FILETYPEFLAGS_QUALITY = 4,
    FILETYPEFLAGS_FPS = 8,
};

// One file type of a plug-in (PluginBase word 15 heads the list); one allocation with its texts.
struct FileTypeRecord {
    FileTypeRecord *next;
    uint32_t type;
    char *name;
    char *mimetype;    // NULL when none was given
    char *extensions;
    uint32_t formatid; // only with FILETYPEFLAGS_SAVE, else 0
    uint32_t flags;
};

// Appends a file type to the plug-in's list: 1, or 0 when memory is short.
int32_t plug_AddFileType(PluginBase *base, uint32_t type, const char *name, const char *mimetype,
                         const char *extensions, uint32_t formatid, uint32_t flags);
// Frees the plug-in's file-type list.
void plug_FreeFileTypes(PluginBase *base);

// The library's start (commands into the globals, the applet's plug-in service) and constants.
int32_t plugin_InitLibrary(VMState *L);
const ConstantRow *plugin_GetConstants();
