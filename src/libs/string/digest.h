// MD5 and SHA-1 digests, added to block by block: the string library hashes strings with them,
// the dos library files, and the plug-in interface hands them to plug-ins. The contexts keep
// the layout that plug-ins see: MD5's bit count first, SHA-1's chaining words first.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMState;

struct Md5Context {
    uint32_t count[2];  // bits added so far, low word first
    uint32_t state[4];
    uint8_t buffer[64];
};

struct Sha1Context {
    uint32_t state[5];
    uint32_t count[2];  // bits added so far, low word first
    uint8_t buffer[64];
};

void util_Md5Init(Md5Context *context);
// A length below 1 adds nothing.
void util_Md5Update(Md5Context *context, const uint8_t *data, int32_t length);
void util_Md5Final(Md5Context *context, uint8_t digest[16]);
void util_Md5Transform(Md5Context *context, const uint8_t block[64]);

void util_Sha1Init(Sha1Context *context);
void util_Sha1Update(Sha1Context *context, const uint8_t *data, uint32_t length);
// The digest comes first here, as the plug-in interface has it.
void util_Sha1Final(uint8_t digest[20], Sha1Context *context);
void util_Sha1Transform(Sha1Context *context, const uint8_t block[64]);

// The CRC-32 of n bytes, with the values of util_Crc32 but sixteen bytes a step and any length.
uint32_t dig_Crc32(const uint8_t *data, size_t n);
// The CRC-32 of what came before (crc, 0 for none) followed by n more bytes.
uint32_t dig_Crc32Update(uint32_t crc, const uint8_t *data, size_t n);

// Tests run the portable SHA-1 transform on hosts whose processor has the SHA instructions.
void dig_ForcePortableSha1(bool on);

// Lower-case hexadecimal text of n bytes into out (2n + 1 bytes).
void util_DigestToHex(const uint8_t *digest, uint32_t n, char *out);

int dig_CRC32Str(VMState *L);
int dig_MD5Str(VMState *L);
int dig_SHA1Str(VMState *L);
