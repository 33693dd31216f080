// The engine of the dos library's file objects: opening and closing them, the byte, value,
// text and line transfers the commands make, whole files and file digests. Plain calls on
// FileObject records and names, with integer error codes; the script binding is dos_lib.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/dos.h"

struct UserTag;

// The script modes of OpenFile.
constexpr int32_t DOS_MODE_READWRITE = 1004;
constexpr int32_t DOS_MODE_WRITE = 1006;
constexpr int32_t DOS_MODE_READ = 1005;

// Flags of the typed reads and writes (IO_LITTLEENDIAN is the file layer's bit 0).
constexpr uint32_t DOS_IO_SIGNED = 2;
constexpr uint32_t DOS_IO_UNSIGNED = 4;
constexpr uint32_t DOS_IO_FAKE64 = 8;

// The block sizes of the whole-file readers.
constexpr uint32_t DOS_FILETOSTRING_BLOCK = 16384;
constexpr uint32_t DOS_DIGEST_BLOCK = 65536;

// ---- objects ----

// Opens name as a new file object: id (automatic gives an automatic identifier), the script
// mode, the adapter list (NULL: none given) and user tags for file_Open, the "encoding" option
// (-1 for none) and "writebom". 0 and *out, ERR_WRONGUSAGE for a bad mode or an empty name,
// ERR_READFILE / ERR_WRITEFILE with the name as error argument, ERR_WRITE when the mark could not
// be written, ERR_MEM. A numeric id that is open already is closed first, whatever follows.
int32_t dos_OpenFileObject(VMState *L, int32_t id, uint32_t automatic, const char *name, int32_t scriptMode,
                           const char *adapters, UserTag *tags, int32_t encoding, uint32_t writeBom, FileObject **out);
// Unlinks the object, closes its handle and frees it with its attached data.
void dos_CloseFileObject(VMState *L, FileObject *f);
// Closes the object of that number when there is one.
void dos_CloseFileNumber(VMState *L, int32_t id);
void dos_CloseAllFiles(VMState *L);

// 1 when the handle cannot seek or has no known size: such a stream ends where a read gives 0.
uint32_t dos_HasUnknownEnd(FileHandle *h);

// ---- positions ----

int32_t dos_AtEnd(FileObject *f);
// The current position (-1 when the handle cannot tell).
int64_t dos_Tell(FileObject *f);
// 0, or ERR_SEEKFILE.
int32_t dos_SeekObject(FileObject *f, int64_t offset, int32_t mode);

// ---- bytes and values ----

// The next byte (0..255) or -1: the kept byte first, then the file layer's byte read, or a
// one-byte unbuffered read in IO_UNBUFFERED mode.
int32_t dos_GetByte(FileObject *f);
// Up to n bytes, the kept byte first, read until n or a read gives nothing; the count read.
uint32_t dos_ReadBlock(FileObject *f, void *buf, uint32_t n);
// Gives the byte back: sought back by one, or kept when the handle cannot seek.
void dos_UngetByte(FileObject *f, int32_t byte);
// All bytes or ERR_WRITE, through the unbuffered write in IO_UNBUFFERED mode when unbuffered.
int32_t dos_WriteAll(FileObject *f, const void *buf, size_t n, uint32_t unbuffered);

// One value of 1, 2, 4 or 8 bytes, big-endian unless IO_LITTLEENDIAN: 0, ERR_READ / ERR_WRITE.
int32_t dos_ReadValue(FileObject *f, void *value, int32_t size, uint32_t flags);
int32_t dos_WriteValue(FileObject *f, const void *value, int32_t size, uint32_t flags);

// ---- text ----

// from -> to through the player's conversions (ISO-8859-1 and UTF-8 only): 0 or ERR_TEXTCONVERT2.
int32_t dos_ConvertText(const char *src, size_t n, int32_t from, int32_t to, std::string &out);
// One UTF-8 character (a byte-order mark is passed over): 0 with its code and bytes, 1 at the
// end before its first byte, ERR_READ when it breaks off, ERR_INVALIDUTF8.
int32_t dos_ReadUtf8Char(FileObject *f, uint32_t *code, char bytes[4], uint32_t *length);
// ReadString / ReadBytes: n (0 = all that is left) in the encoding T (-1 none). 0 or an error.
int32_t dos_ReadText(FileObject *f, int32_t n, int32_t T, std::string &out);
// WriteString's bytes (already cut to their length) requested in the encoding T.
int32_t dos_WriteText(FileObject *f, const char *s, size_t n, int32_t T);
int32_t dos_ReadChr(FileObject *f, int32_t T, uint32_t *code);
int32_t dos_WriteChr(FileObject *f, uint32_t code, int32_t T);
// D is the default string encoding.
int32_t dos_ReadLine(FileObject *f, uint32_t keep, int32_t D, std::string &out);
int32_t dos_WriteLine(FileObject *f, const char *s, size_t n, int32_t D);

// ---- whole files ----

// Every byte of the file, read until a read gives nothing. 0, ERR_READFILE (name as argument).
int32_t dos_FileToString(const char *name, const char *adapters, UserTag *tags, std::string &out);
// 0, ERR_WRITEFILE (name as argument), ERR_WRITE.
int32_t dos_StringToFile(const char *s, size_t n, const char *name, const char *adapters, UserTag *tags);

// The next piece of a FileLines iteration: 1 with the piece, 0 at the end.
int32_t dos_NextLinePiece(FileHandle *h, std::string &out);

enum DosDigest { DOS_DIGEST_CRC32, DOS_DIGEST_MD5, DOS_DIGEST_SHA1 };
// The digest of the file's bytes: CRC-32 in *crc, MD5 / SHA-1 as lower-case hex in hex (41
// bytes). 0, ERR_WRONGUSAGE for an empty name, ERR_READFILE, ERR_MEM, ERR_READ when the data
// stops before the file's end.
int32_t dos_DigestFile(const char *name, DosDigest kind, uint32_t *crc, char hex[41]);
