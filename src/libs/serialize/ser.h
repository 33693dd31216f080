// Serialised tables and functions: the binary table stream and its containers ("MVT0", "MVT1",
// "MVF0", "MVF1"), the Base64 codec of the whole system, and the table walkers between script
// tables and serializers (the built-in JSON codec or plug-ins).
//
// Every number of the stream and the containers is big-endian; a function's bytecode chunk
// inside them is in the byte order of the host that wrote it (the loader swaps it).
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/chr.h"

struct VMState;
struct FileHandle;
struct FileObject;
struct PluginBase;
struct StringBuffer;
struct UserTag;

// Bytes of data for ser_ReadFromMemory: position runs up to end.
struct MemorySource {
    const uint8_t *data;
    uint32_t position;
    uint32_t end;
};

// Output that ser_WriteToMemory grows (malloc'ed; the owner frees data).
struct MemorySink {
    uint8_t *data;
    uint32_t used;
    uint32_t capacity;
};

// A memory cursor for reading: the bytes from pos up to end. Nothing is read beyond end.
struct SerReadCursor {
    const uint8_t *pos;
    const uint8_t *end;
};

// The table walkers. Exactly one target: a serializer handle (serializer given), a FileHandle,
// a memory cursor that advances, or a size counter (nothing is written, the stream's size is
// added). 0 or an error code.
int32_t ser_WriteTableItems(VMState *L, int32_t index, PluginBase *serializer, void *target, uint8_t **cursor,
                            uint64_t *counter);
// Pushes a new table, or fills the table on the stack top when fill is set. The source is a
// serializer handle (serializer given), a FileHandle, or the cursor.
int32_t ser_ReadTableItems(VMState *L, PluginBase *serializer, void *source, SerReadCursor *cursor, uint32_t fill);

// The blob of the function at index, in one of five forms:
//   serializer given: *dataOut receives a malloc'ed chunk and *sizeOut its length;
//   file given: binary (u32 length and the chunk) or, with textMode, "%.8x" count and Base64 text;
//   *dataOut a cursor: binary, written at the cursor, which advances;
//   sizeOut a counter (dataOut NULL): 4 + the chunk length is added.
// ERR_NOMVFUNC for a native function.
int32_t ser_WriteFunctionBlob(VMState *L, PluginBase *serializer, FileHandle *file, int32_t index, uint32_t textMode,
                              uint32_t noLineBreak, uint8_t **dataOut, uint64_t *sizeOut);
// Loads and pushes a function: from memory (data, length as they are), or from the file's
// position in binary or text form. The loader's code is returned as it is.
int32_t ser_ReadFunctionBlob(VMState *L, uint32_t fromMemory, FileHandle *file, const uint8_t *data,
                             uint32_t textMode, uint64_t length);

// A table into a file object (toFile) or a MemorySink, and back from a file object or a cursor.
// Encodings of -1 stand for the default text encoding.
int32_t ser_SerializeTable(VMState *L, int32_t index, uint32_t toFile, Encoding src, Encoding dst, const char *adapter,
                           int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *target);
int32_t ser_DeserializeTable(VMState *L, uint32_t fromFile, Encoding src, Encoding dst, const char *adapter,
                             int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *source);
int32_t ser_SerializeWithPlugin(VMState *L, int32_t index, uint32_t toFile, Encoding src, Encoding dst,
                                const char *adapter, int32_t mode, uint32_t options, uint32_t modeSet,
                                UserTag *userTags, void *target);
// With fill set, the table on the stack top is filled instead of a new one pushed.
int32_t ser_DeserializeWithPlugin(VMState *L, uint32_t fromFile, Encoding src, Encoding dst, const char *adapter,
                                  int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *source,
                                  uint32_t fill = 0);

// The "MVT1" container at the file's position: the magic, the "%.8x" count of the Base64
// characters, then the text of "MVT0" and the stream (lines of 72 unless noLineBreak).
int32_t ser_WriteTableText(VMState *L, int32_t index, FileHandle *file, uint32_t noLineBreak);
// Reads an "MVT1" body (behind its magic) and pushes the table.
int32_t ser_ReadTableText(VMState *L, FileHandle *file);

// The serializer of that name: "default" is the JSON record, else an enabled serializer plug-in
// whose module name matches (case ignored). NULL when none.
PluginBase *ser_FindSerializer(const char *adapter);
// 1 for NULL, "" or "inbuilt" (case ignored).
int32_t ser_IsInbuiltSerializer(const char *adapter);
// The built-in JSON serializer's record (NULL when it could not be made).
void ser_SetJsonSerializer(PluginBase *base);
PluginBase *ser_GetJsonSerializer();

// Base64 of len bytes into the StringBuffer, else the character buffer, else the file; text to a
// file breaks before every 73rd character of a line (LF, or CR LF under UseCarriageReturn) unless
// noLineBreak. *counter (when given) grows by the characters written to the buffer or the file.
// 0 or ERR_WRITE.
int32_t ser_EncodeBase64(FileHandle *file, StringBuffer *sb, char *buffer, const uint8_t *bytes, size_t len,
                         uint64_t *counter, uint32_t noLineBreak);
// Decodes len characters into the StringBuffer, else the buffer, whose *outLen grows by one per
// byte (three quarters of len suffice). Bytes below 33 are skipped; decoding stops after the
// first block with padding. 0 or ERR_BADBASE64.
int32_t ser_DecodeBase64(const char *text, uint8_t *out, StringBuffer *sb, size_t len, size_t *outLen);
// The characters the encoder writes for len bytes, without line breaks.
inline uint64_t ser_Base64Length(uint64_t len)
{
    return (len + 2) / 3 * 4;
}

// The callbacks handed to InitSerializer.
uint32_t ser_ReadFromMemory(void *buffer, uint32_t length, void *source);
uint32_t ser_WriteToMemory(const void *buffer, uint32_t length, void *sink);
uint32_t ser_ReadFromFile(void *buffer, uint32_t length, void *file);
uint32_t ser_WriteToFile(const void *buffer, uint32_t length, void *file);

// Whether the bytes count as binary under the encoding: a zero byte; with UTF-8 invalid UTF-8;
// with ISO-8859-1 a control character other than TAB, LF and CR.
int32_t ser_IsBinaryString(const char *s, size_t len, Encoding enc);
