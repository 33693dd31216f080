// The packed container: writer and reader over the file layer, zlib doing the work.
#include "core/util/util_pack.h"

#include <zlib.h>

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "vm/err/err_codes.h"

namespace {

// Two step buffers and the handles that a pack or unpack opened; everything is released on
// every path when the record goes out of scope.
struct PackJob {
    uint8_t *in = nullptr;
    uint8_t *out = nullptr;
    FileHandle *source = nullptr;  // opened here
    FileHandle *target = nullptr;  // opened here
    // Zeroed zalloc, zfree and opaque select zlib's own allocator; deflateInit and inflateInit
    // read them from here.
    z_stream zs{};
    // Set only after the matching init succeeded, so the destructor ends just a stream that
    // exists.
    bool deflating = false, inflating = false;

    ~PackJob()
    {
        if (deflating)
            deflateEnd(&zs);
        if (inflating)
            inflateEnd(&zs);
        // A handle supplied by the caller is never stored in the job and so stays open.
        if (source)
            file_Close(source);
        if (target)
            file_Close(target);
        os_Free(in);
        os_Free(out);
    }

    bool allocBuffers()
    {
        in = static_cast<uint8_t *>(os_Alloc(PACK_STEP, 0));
        out = static_cast<uint8_t *>(os_Alloc(PACK_STEP, 0));
        return in && out;
    }
};

int32_t failName(int32_t code, const char *name)
{
    file_SetErrorArg(name ? name : "");
    return code;
}

// One step of input: the bytes read, or -1 for a short read that is not the end of the file.
int64_t readStep(FileHandle *h, uint8_t *buf)
{
    uint32_t got = file_Read(h, buf, PACK_STEP);
    // A short step is accepted only when the file really ended; it may then hold 0 bytes.
    if (got < PACK_STEP && !file_Eof(h))
        return -1;
    return got;
}

}  // namespace

int32_t util_ZlibError(int32_t z)
{
    switch (z) {
    case Z_OK:
    case Z_STREAM_END:
        return 0;
    case Z_VERSION_ERROR:
        return ERR_ZLIBVERSION;
    case Z_MEM_ERROR:
        return ERR_MEM;
    case Z_DATA_ERROR:
    case Z_NEED_DICT:  // a dictionary nobody can give is damaged data
        return ERR_ZLIBDATA;
    case Z_STREAM_ERROR:
        return ERR_ZLIBSTREAM;
    case Z_ERRNO:
        return ERR_ZLIBIO;
    default:
        return ERR_UNKNOWN;
    }
}

int32_t util_DeflateFile(const char *magic, const char *sourceName, const char *targetName, FileHandle *target,
                         uint32_t *written)
{
    PackJob job;
    if (!job.allocBuffers())
        return ERR_MEM;
    job.source = file_Open(sourceName, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    if (!job.source)
        return failName(ERR_READFILE, sourceName);
    file_Seek(job.source, 0, SEEK_END);
    // The position this seek returns is taken as the file's size, so the code relies on file_Seek
    // giving the position before the move, here the end reached by the line above.
    const int64_t size = file_Seek(job.source, 0, SEEK_BEGINNING);
    FileHandle *out = target;
    if (!out) {
        job.target = file_Open(targetName, FILEMODE_WRITE | FILEMODE_ADAPTERS, nullptr, nullptr);
        if (!job.target)
            return failName(ERR_WRITEFILE, targetName);
        out = job.target;
    }
    const int64_t start = file_Seek(out, 0, SEEK_CURRENT);

    uint8_t header[PACK_HEADER_SIZE];
    std::memcpy(header, magic, 4);
    const uint32_t low = static_cast<uint32_t>(size < 0 ? 0 : size);  // the low 32 bits of the size
    // Big-endian: a size of 70000, 0x00011170, is stored as 00 01 11 70.
    header[4] = uint8_t(low >> 24);
    header[5] = uint8_t(low >> 16);
    header[6] = uint8_t(low >> 8);
    header[7] = uint8_t(low);
    if (file_Write(out, header, PACK_HEADER_SIZE) != PACK_HEADER_SIZE)
        return ERR_WRITE;

    int z = deflateInit(&job.zs, Z_DEFAULT_COMPRESSION);
    if (z != Z_OK)
        return util_ZlibError(z);
    job.deflating = true;

    int flush = Z_NO_FLUSH;
    do {
        const int64_t got = readStep(job.source, job.in);
        if (got < 0)
            return ERR_READ;
        // Z_FINISH goes with the last input and makes deflate write the stream's end. An empty
        // source that reports its end at once still yields a complete stream.
        flush = file_Eof(job.source) ? Z_FINISH : Z_NO_FLUSH;
        job.zs.next_in = job.in;
        job.zs.avail_in = static_cast<uInt>(got);
        // A completely filled output buffer may mean that deflate holds more, so it is called
        // again until it leaves room. Only then may job.in be overwritten by the next step.
        do {
            job.zs.next_out = job.out;
            job.zs.avail_out = PACK_STEP;
            z = deflate(&job.zs, flush);
            if (z == Z_STREAM_ERROR)
                return ERR_ZLIBSTREAM;
            const uint32_t have = PACK_STEP - job.zs.avail_out;
            if (have && file_Write(out, job.out, have) != have)
                return ERR_WRITE;
        } while (job.zs.avail_out == 0);
    } while (flush != Z_FINISH);

    deflateEnd(&job.zs);
    // Cleared so that the destructor does not end the stream a second time.
    job.deflating = false;
    const int64_t end = file_Seek(out, 0, SEEK_CURRENT);
    // Measured from start, so a container written behind other data in an open handle counts only
    // its own bytes.
    if (written)
        *written = static_cast<uint32_t>(end - start);
    return 0;
}

int32_t util_InflatePackedFile(const char *magic, const char *sourceName, const char *targetName, FileHandle *source,
                               uint32_t offset, uint32_t *written, uint32_t *consumed, uint8_t *memory,
                               uint32_t memorySize)
{
    PackJob job;
    if (!job.allocBuffers())
        return ERR_MEM;
    // An open handle is read from where it stands; offset applies only to a file opened here.
    FileHandle *in = source;
    if (!in) {
        job.source = file_Open(sourceName, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
        if (!job.source)
            return failName(ERR_READFILE, sourceName);
        in = job.source;
        file_Seek(in, offset, SEEK_BEGINNING);
    }
    uint8_t header[PACK_HEADER_SIZE];
    if (file_Read(in, header, 4) != 4)
        return ERR_READ;
    if (std::memcmp(header, magic, 4) != 0)
        return ERR_PAKFORMAT;
    // The stored size is for callers that allocate a memory target; the stream carries its end.
    if (file_Read(in, header + 4, 4) != 4)
        return ERR_ZLIBDATA;

    FileHandle *out = nullptr;
    // A memory block takes precedence over targetName; with neither, the output is inflated and
    // dropped.
    if (!memory && targetName) {
        job.target = file_Open(targetName, FILEMODE_WRITE | FILEMODE_ADAPTERS, nullptr, nullptr);
        if (!job.target)
            return failName(ERR_WRITEFILE, targetName);
        out = job.target;
    }

    int z = inflateInit(&job.zs);
    if (z != Z_OK)
        return util_ZlibError(z);
    job.inflating = true;

    uint32_t produced = 0;
    // A block of zero bytes is full from the start, so the loop is skipped and the call succeeds
    // after the header alone.
    bool ended = false, full = memory && memorySize == 0;
    int32_t code = 0;
    while (!ended && !full) {
        const int64_t got = readStep(in, job.in);
        if (got < 0) {
            code = ERR_READ;
            break;
        }
        if (got == 0)
            break;  // the input ran out before the stream ended
        job.zs.next_in = job.in;
        job.zs.avail_in = static_cast<uInt>(got);
        do {
            job.zs.next_out = job.out;
            job.zs.avail_out = PACK_STEP;
            z = inflate(&job.zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, for example when the last call
            // filled the output exactly and had used up the input. The next step then reads more.
            if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) {
                code = util_ZlibError(z);
                break;
            }
            const uint32_t have = PACK_STEP - job.zs.avail_out;
            if (memory) {
                // n never exceeds room, so produced stays within memorySize and this subtraction
                // cannot wrap. With 100 bytes of room and 384 inflated, 100 are copied and full is
                // set.
                const uint32_t room = memorySize - produced;
                const uint32_t n = have < room ? have : room;
                std::memcpy(memory + produced, job.out, n);
                produced += n;
                // Output beyond the block stops at once. A block that holds exactly the whole
                // data goes on until the stream's checksum is read, so that consumed ends
                // behind the stream.
                if (have > n) {
                    full = true;
                    break;
                }
            } else if (out && have && file_Write(out, job.out, have) != have) {
                code = ERR_WRITE;
                break;
            }
            if (z == Z_STREAM_END)
                ended = true;
        } while (!ended && job.zs.avail_out == 0);
        if (code)
            break;
    }
    // total_in counts what inflate used, not what readStep fetched, so the handle may stand
    // further on than this. A stream of 100 bytes gives 108.
    if (consumed)
        *consumed = PACK_HEADER_SIZE + static_cast<uint32_t>(job.zs.total_in);
    if (written)
        *written = out ? static_cast<uint32_t>(file_Seek(out, 0, SEEK_CURRENT)) : produced;
    if (code)
        return code;
    // A block filled exactly by input that ran out before the stream's end still counts as
    // success.
    if (memory && produced == memorySize)
        full = true;
    return ended || full ? 0 : ERR_ZLIBDATA;
}
