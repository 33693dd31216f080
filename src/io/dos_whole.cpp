// Whole files (FileToString, StringToFile), the pieces of a FileLines iteration and the digests
// of files. Readers go on until a read gives nothing: a stream, a pipe or an adapter may hand
// out fewer bytes than asked long before its end.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/files/file.h"
#include "io/dos_engine.h"
#include "libs/string/digest.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The most bytes dos_NextLinePiece takes from the stream for one piece. Dropped carriage returns
// count too, so the text handed out can be shorter.
constexpr uint32_t kLinePiece = 1024;

// Stores the name as the error's string argument when the open fails, so callers only have to
// return their error code.
FileHandle *openRead(const char *name, const char *adapters, UserTag *tags)
{
    FileHandle *h = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapters, tags);
    if (!h)
        err_SetStringArg(name);
    return h;
}

}  // namespace

int32_t dos_FileToString(const char *name, const char *adapters, UserTag *tags, std::string &out)
{
    out.clear();
    FileHandle *h = openRead(name, adapters, tags);
    if (!h)
        return ERR_READFILE;
    // The size is only a hint for reserve; the read loop alone decides how much text there is.
    const uint64_t size = file_GetSize(h);
    if (size != FILE_UNKNOWNSIZE && size < uint64_t(INT32_MAX))
        out.reserve(size_t(size));
    size_t have = 0;
    for (;;) {
        // Each turn adds a whole block behind the bytes kept so far. After a short read the next
        // turn overwrites the unused rest, and the final resize cuts it off.
        out.resize(have + DOS_FILETOSTRING_BLOCK);
        const uint32_t got = file_Read(h, out.data() + have, DOS_FILETOSTRING_BLOCK);
        have += got;
        if (got == 0)
            break;
    }
    out.resize(have);
    file_Close(h);
    return 0;
}

int32_t dos_StringToFile(const char *s, size_t n, const char *name, const char *adapters, UserTag *tags)
{
    FileHandle *h = file_Open(name, FILEMODE_WRITE | FILEMODE_ADAPTERS, adapters, tags);
    if (!h) {
        err_SetStringArg(name);
        return ERR_WRITEFILE;
    }
    // The range test comes first so that the cast to uint32_t cannot drop high bits. With n at 0
    // nothing is written and the opened file is just closed.
    if (n > 0xFFFFFFFFu || (n > 0 && file_Write(h, s, uint32_t(n)) != n)) {
        file_Close(h);
        return ERR_WRITE;
    }
    file_Close(h);
    return 0;
}

// Returns 0 only when the first file_GetC gives no byte. A blank line gives 1 with an empty out,
// so callers must test the result and not the text.
int32_t dos_NextLinePiece(FileHandle *h, std::string &out)
{
    out.clear();
    int32_t c = file_GetC(h);
    if (c < 0)
        return 0;
    for (uint32_t consumed = 1;; consumed++) {
        if (c == '\n')
            break;
        if (c != '\r')
            out.push_back(char(c));
        if (consumed == kLinePiece)
            break;
        c = file_GetC(h);
        if (c < 0)
            break;
    }
    return 1;
}

int32_t dos_DigestFile(const char *name, DosDigest kind, uint32_t *crc, char hex[41])
{
    if (!name || !name[0])
        return ERR_WRONGUSAGE;
    FileHandle *h = openRead(name, nullptr, nullptr);
    if (!h)
        return ERR_READFILE;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[DOS_DIGEST_BLOCK]);
    if (!block) {
        file_Close(h);
        return ERR_MEM;
    }
    const uint64_t size = dos_HasUnknownEnd(h) ? FILE_UNKNOWNSIZE : file_GetSize(h);
    Md5Context md5;
    Sha1Context sha1;
    uint32_t sum = 0;
    util_Md5Init(&md5);
    util_Sha1Init(&sha1);
    uint64_t total = 0;
    for (;;) {
        const uint32_t got = file_ReadUnbuffered(h, block.get(), DOS_DIGEST_BLOCK);
        if (got == 0)
            break;
        total += got;
        if (kind == DOS_DIGEST_CRC32)
            sum = dig_Crc32Update(sum, block.get(), got);
        else if (kind == DOS_DIGEST_MD5)
            util_Md5Update(&md5, block.get(), int32_t(got));
        else
            util_Sha1Update(&sha1, block.get(), got);
    }
    file_Close(h);
    // A read that gives nothing before the known end is a failed read, not the end of the data.
    if (size != FILE_UNKNOWNSIZE && total < size)
        return ERR_READ;
    // Room for the longer digest: SHA-1 has 20 bytes, MD5 16. In hex that is 40 or 32 digits, and
    // a closing NUL makes 41 at most. CRC32 fills only crc and leaves hex alone.
    uint8_t digest[20];
    if (kind == DOS_DIGEST_CRC32) {
        *crc = sum;
    } else if (kind == DOS_DIGEST_MD5) {
        util_Md5Final(&md5, digest);
        util_DigestToHex(digest, 16, hex);
    } else {
        util_Sha1Final(digest, &sha1);
        util_DigestToHex(digest, 20, hex);
    }
    return 0;
}
