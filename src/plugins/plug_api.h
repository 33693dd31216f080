// The plug-in binary interface: the record a plug-in fills (PluginBase), the plug-in list the
// host keeps, and the item interface of serializer plug-ins.
//
// Every word of these records that can hold a pointer is pointer-sized, so the same header
// serves 32-bit and 64-bit hosts; word numbers keep their published numbering.
#pragma once

#include <cstdint>

// A loaded plug-in's record: 268 words. Words 0 to 76 are the header, words 77 to 267 hold entry
// points. Text words point into the plug-in's own memory.
constexpr uint32_t PLUGINBASE_WORDS = 268;
struct PluginBase {
    uintptr_t words[PLUGINBASE_WORDS];
};

enum PluginBaseWord : uint32_t {
    PLUGWORD_CAPABILITIES = 0,
    PLUGWORD_VERSION = 1,
    PLUGWORD_REVISION = 2,
    PLUGWORD_NEEDVERSION = 3,
    PLUGWORD_NEEDREVISION = 4,
    PLUGWORD_DISPLAYNAME = 5,
    PLUGWORD_MODULENAME = 6,
    PLUGWORD_DISABLED = 18,
    // Serializer entry points (PLUGINCAPS_SERIALIZE).
    PLUGWORD_INITSERIALIZER = 236,
    PLUGWORD_FREESERIALIZER = 237,
    PLUGWORD_SERIALIZEITEM = 238,
    PLUGWORD_DESERIALIZEITEM = 239,
};

// The loaded module of a plug-in.
struct PluginHandle {
    uint32_t capabilities;
    PluginBase *base;
    void *library;
};

// One loaded plug-in in the plug-in list, in load order.
struct PluginNode {
    PluginNode *next;
    uint32_t capabilities;
    PluginHandle *handle;
    char name[256];
    char path[1024];
    uint32_t required;
};

// The head of the plug-in list (NULL while no plug-in is loaded). The plug-in manager appends to it.
extern PluginNode *plug_PluginList;

// ---------------------------------------------------------------------------------------------
// Serializers

enum SerializedType : uint32_t {
    SERTYPE_NUMBER = 0,    // data: an 8-byte double, size 8
    SERTYPE_STRING = 1,    // data: the bytes, size: their count
    SERTYPE_TABLE = 2,     // data NULL; size 1 starts a nested table, 0 ends it
    SERTYPE_FUNCTION = 3,  // data: a bytecode chunk, size: its length
};

enum SerializedFlag : uint32_t {
    SERFLAG_NOTARRAY = 1,
    SERFLAG_BINARY = 2,
    SERFLAG_NUMBERKEYS = 4,
    SERFLAG_STRINGKEYS = 8,
    SERFLAG_PAIRTABLE = 16,  // on a table start: every key of the nested table is "key" or "value"
};

// One key or one value passed between the table walkers and a serializer.
struct SerializedItem {
    uint32_t type;
    void *data;
    uint32_t size;
    uint32_t flags;
};

enum SerializerTagId : uintptr_t {
    SERTAG_END = 0,
    SERTAG_SRCENCODING = 1,
    SERTAG_DSTENCODING = 2,
    SERTAG_USERTAGS = 3,  // a UserTag list
    SERTAG_MODE = 4,
    SERTAG_OPTIONS = 5,   // bit 0: nolowercase
};

constexpr uintptr_t SEROPTION_NOLOWERCASE = 1;

struct SerializerTag {
    uintptr_t tag;
    uintptr_t value;
};

// The callbacks handed to InitSerializer: (buffer, length, user data) -> bytes moved; a read
// callback returns 0 at the end of the data.
using SerializerReadFn = uint32_t (*)(void *buffer, uint32_t length, void *userData);
using SerializerWriteFn = uint32_t (*)(const void *buffer, uint32_t length, void *userData);

// Words 236 to 239. Exactly one of the callbacks is given. The items DeserializeItem fills stay
// valid until its next call; it sets *done once the outermost table has been delivered.
using SerializerInitFn = void *(*)(SerializerReadFn read, SerializerWriteFn write, void *userData,
                                   const SerializerTag *tags);
using SerializerFreeFn = int32_t (*)(void *handle);
using SerializerItemFn = int32_t (*)(void *handle, const SerializedItem *key, const SerializedItem *value,
                                     uintptr_t reserved);
using DeserializerItemFn = int32_t (*)(void *handle, SerializedItem *key, SerializedItem *value, int32_t *done,
                                       uintptr_t reserved);
