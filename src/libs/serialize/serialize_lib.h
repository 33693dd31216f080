// The script library "serialize": tables and functions to open files and back, tables to strings
// and back, the serialize mode and options, and Base64.
#pragma once

#include <cstdint>

#include "vm/chr.h"

struct VMState;
struct CommandRow;
struct ConstantRow;
struct UserTag;

extern CommandRow serialize_Commands[];
// Registers the commands and creates the built-in JSON serializer record.
int32_t serialize_Init(VMState *L);
const ConstantRow *serialize_GetConstants();
// Frees the JSON serializer record.
void serialize_Shutdown(VMState *L);
// Lends the applet's preferences file its serializers (serialize_Init) and takes them back
// (serialize_Shutdown).
void serialize_RegisterPrefsSerializer();
void serialize_UnregisterPrefsSerializer();

// The library's settings: the mode, whether it was set, and the nolowercase option bit.
struct SerializeSettings {
    int32_t mode;
    int32_t modeSet;
    int32_t nolowercase;
};
SerializeSettings *serialize_GetSettings();

// The common options of the table commands, read from an option table.
struct SerializeOptions {
    int32_t mode;
    uint32_t modeSet;
    uint32_t options;        // bit 0: nolowercase
    char adapter[256];
    uint32_t adapterGiven;
    Encoding src, dst;       // -1: the default
    UserTag *userTags;       // owned; serialize_FreeOptions frees it
    int32_t textMode, noLineBreak;
};
// Starts from the global settings; a table at index (0: none) fills the rest. 0 or an error code
// (ERR_BADENCODING, an adapter name of 256 bytes or more, the user tags' errors).
int32_t serialize_ReadOptions(VMState *L, int32_t index, SerializeOptions *o);
void serialize_FreeOptions(SerializeOptions *o);
