// The packed container every packed thing of the player uses: a 4-byte magic, the big-endian
// size of the unpacked data, one zlib stream (default level). Both directions work in 16 KB
// steps through two buffers, whatever the size of the data.
#pragma once

#include <cstdint>

struct FileHandle;

// Magics of the packed container.
constexpr char PACK_MAGIC_FILE[5] = "MVPK";      // CompressFile files and internal tables
constexpr char PACK_MAGIC_JOINED[5] = "PLPK";    // packed items joined to the program
constexpr char PACK_MAGIC_APPLET[5] = {'M', 'V', 'Z', 0, 0};  // compressed applets
constexpr uint32_t PACK_HEADER_SIZE = 8;
constexpr uint32_t PACK_STEP = 16384;

// Packs the file sourceName. With target NULL the file targetName is created; else the container
// is written at the handle's current position (the handle stays open). written (may be NULL)
// receives the size of the whole container, header included. 0 or an error code; a target that
// was already created is left as written so far.
int32_t util_DeflateFile(const char *magic, const char *sourceName, const char *targetName, FileHandle *target,
                         uint32_t *written);

// Unpacks a container. The source is the open handle at its current position, or else the file
// sourceName positioned at offset. The target is the memory block when memory is given (at most
// memorySize bytes are produced; a full block counts as success), else the file targetName when
// given, else nothing (the stream is only checked). written (may be NULL) receives the target
// file's final position, or for a memory target the bytes produced. consumed (may be NULL)
// receives 8 plus the compressed bytes zlib read, which is where the data behind the stream
// starts. The magic is checked before any target file is created.
int32_t util_InflatePackedFile(const char *magic, const char *sourceName, const char *targetName, FileHandle *source,
                               uint32_t offset, uint32_t *written, uint32_t *consumed, uint8_t *memory,
                               uint32_t memorySize);

// zlib's start-up and stream results as error codes (0 for Z_OK, Z_STREAM_END and Z_BUF_ERROR).
int32_t util_ZlibError(int32_t zlibResult);
