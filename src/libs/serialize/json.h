// The built-in JSON serializer, reached under the name "default": the four serializer entry
// points over JSON text, in the three serialize modes.
#pragma once

#include <cstdint>

#include "plugins/plug_api.h"

enum SerializeMode : int32_t {
    SERIALIZEMODE_MARIVELLE = 0,  // arrays and objects; binary strings and functions by key suffix
    SERIALIZEMODE_NAMED = 1,      // plain JSON with string keys only
    SERIALIZEMODE_LIST = 2,       // a list of {key, value} tables is an object
};

void *json_InitSerializer(SerializerReadFn read, SerializerWriteFn write, void *userData, const SerializerTag *tags);
int32_t json_FreeSerializer(void *handle);
int32_t json_SerializeItem(void *handle, const SerializedItem *key, const SerializedItem *value, uintptr_t reserved);
int32_t json_DeserializeItem(void *handle, SerializedItem *key, SerializedItem *value, int32_t *done,
                             uintptr_t reserved);

// A zeroed PluginBase with words 236 to 239 set to the entry points above (NULL when out of
// memory); json_FreeRecord frees it.
PluginBase *json_NewRecord();
void json_FreeRecord(PluginBase *record);
