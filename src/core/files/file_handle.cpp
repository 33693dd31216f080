// Operations on an open FileHandle. A handle is served by exactly one of: a file adapter (when
// set), a memory file (when set), the platform stream; every operation asks them in that order.
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "core/files/file_internal.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

using namespace filedetail;

namespace {

// Granularity at which memoryWrite enlarges a buffer, so that a run of small writes does not
// reallocate each time.
constexpr uint64_t kMemoryGrowStep = 65536;
// Serves both as the read size of file_LoadFile when the size is unknown and as the size of the
// buffer in file_CopyFile.
constexpr uint32_t kCopyBlock = 16384;

// Shared by all handles and reachable from outside only through the setter and getter below. In
// this file only file_WriteValue and file_ReadValue consult it; plain file_Read and file_Write
// ignore it.
uint32_t g_ioMode = IO_BUFFERED;

// Valid only once adapter and memory have been ruled out: for an adapter handle the same stream
// field holds the adapter's own stream, and the cast would misread it.
PlatformFile *platformOf(FileHandle *h)
{
    return static_cast<PlatformFile *>(h->stream);
}

// Reads are cut to what remains, so a short count, or 0 at the end, is the only sign of the end of
// the data. The position belongs to the handle, while the size belongs to the memory file and may
// be shared with other handles.
uint32_t memoryRead(FileHandle *h, void *buf, uint32_t n)
{
    MemoryFile *m = h->memory;
    // The comparison comes first because the subtraction is unsigned: a position beyond the size
    // would otherwise wrap to a huge remainder.
    uint64_t left = h->position < m->size ? m->size - h->position : 0;
    if (n > left)
        n = static_cast<uint32_t>(left);
    if (n) {
        std::memcpy(buf, m->buffer + h->position, n);
        h->position += n;
    }
    return n;
}

// All or nothing, unlike memoryRead: the result is either n or 0, and on 0 the data, size and
// position are as they were.
uint32_t memoryWrite(FileHandle *h, const void *buf, uint32_t n)
{
    MemoryFile *m = h->memory;
    // The buffer of a read-only memory file belongs to somebody else (a script string, an applet).
    if (!m->writable)
        return 0;
    if (n == 0)
        return 0;
    // Summed in 64 bits, so a write near the 4 GB mark cannot wrap and slip past the capacity
    // check.
    const uint64_t need = h->position + n;
    if (need > m->capacity) {
        uint64_t capacity = m->capacity;
        // With capacity 65536, position 65530 and n = 10, need is 65540 and one step gives 131072.
        while (capacity < need)
            capacity += kMemoryGrowStep;
        // os_Alloc is given a 32-bit size here, so a larger capacity must be refused before the
        // cast would cut it down.
        if (capacity > UINT32_MAX)
            return 0;
        uint8_t *grown = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(capacity), 0));
        if (!grown)
            return 0;
        if (m->size)
            std::memcpy(grown, m->buffer, m->size);
        // The old buffer goes only after the new one exists and holds the data; a failed
        // allocation therefore leaves the file intact.
        os_Free(m->buffer);
        m->buffer = grown;
        m->capacity = capacity;
    }
    std::memcpy(m->buffer + h->position, buf, n);
    h->position = need;
    // Overwriting in the middle moves only the position; the size grows just when the write ends
    // beyond it.
    if (need > m->size)
        m->size = need;
    return n;
}

// Fills every date before an adapter is asked, so that one which leaves them alone reports the
// default date instead of zeros.
void presetDates(AdapterStat *stat)
{
    const FileDate *d = file_GetDefaultDate();
    for (FileDate &date : stat->dates)
        date = *d;
}

// A stream that cannot seek still reaches a target by reading: forward from where it is, or
// from its start after a rewind. Its end is unknown, so SEEK_END cannot be had.
int64_t emulatedSeek(FileHandle *h, FileAdapterFSeek seekFn, int64_t offset, int32_t mode)
{
    if (mode == SEEK_END)
        return -1;
    // A seek by 0 from the current place serves as a position query, which even these streams can
    // answer.
    const int64_t current = seekFn(h->stream, 0, SEEK_CURRENT);
    if (current < 0)
        return -1;
    int64_t target;
    if (mode == SEEK_CURRENT) {
        if (__builtin_add_overflow(current, offset, &target))
            return -1;
    } else {
        target = offset;
    }
    if (target < 0)
        return -1;
    int64_t here = current;
    // With the stream at 10000 and a target of 9000, it rewinds and then discards 4096, 4096 and
    // 808 bytes. With a target of 12000 it just discards 2000 from where it is.
    if (target < current) {
        if (seekFn(h->stream, 0, SEEK_BEGINNING) < 0)
            return -1;
        here = 0;
    }
    FileAdapterFRead readFn = adapterEntry<FileAdapterFRead>(h->adapter, FILESLOT_FREAD);
    uint8_t discard[4096];
    while (here < target) {
        const int64_t left = target - here;
        const uint32_t want = left < static_cast<int64_t>(sizeof discard) ? static_cast<uint32_t>(left)
                                                                         : static_cast<uint32_t>(sizeof discard);
        const uint32_t got = readFn(h->stream, discard, want);
        // The data ended before the target. The seek fails, and the stream stays where the reading
        // stopped, not at its old position.
        if (got == 0)
            return -1;
        here += got;
    }
    // Success yields the position before the seek, not the new one, matching the memory branch of
    // file_Seek.
    return current;
}

}  // namespace

void file_SetIOMode(uint32_t mode)
{
    g_ioMode = mode;
}

uint32_t file_GetIOMode()
{
    return g_ioMode;
}

void file_PresetAdapterStat(AdapterStat *stat)
{
    presetDates(stat);
}

uint32_t file_Read(FileHandle *h, void *buf, uint32_t n)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFRead>(h->adapter, FILESLOT_FREAD)(h->stream, buf, n);
    if (h->memory)
        return memoryRead(h, buf, n);
    return file_PlatformRead(platformOf(h), buf, n);
}

// Differs from file_Read only for platform streams; adapters and memory files have a single way of
// reading.
uint32_t file_ReadUnbuffered(FileHandle *h, void *buf, uint32_t n)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFRead>(h->adapter, FILESLOT_FREAD)(h->stream, buf, n);
    if (h->memory)
        return memoryRead(h, buf, n);
    return file_PlatformReadUnbuffered(platformOf(h), buf, n);
}

uint32_t file_Write(FileHandle *h, const void *buf, uint32_t n)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFWrite>(h->adapter, FILESLOT_FWRITE)(h->stream, buf, n);
    if (h->memory)
        return memoryWrite(h, buf, n);
    return file_PlatformWrite(platformOf(h), buf, n);
}

uint32_t file_WriteUnbuffered(FileHandle *h, const void *buf, uint32_t n)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFWrite>(h->adapter, FILESLOT_FWRITE)(h->stream, buf, n);
    if (h->memory)
        return memoryWrite(h, buf, n);
    return file_PlatformWriteUnbuffered(platformOf(h), buf, n);
}

// Returns the byte as 0 to 255, or -1 at the end of a memory file, so a data byte of 0xFF stays
// distinct from the end.
int32_t file_GetC(FileHandle *h)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFGetC>(h->adapter, FILESLOT_FGETC)(h->stream);
    if (h->memory) {
        if (h->position >= h->memory->size)
            return -1;
        return h->memory->buffer[h->position++];
    }
    return file_PlatformGetC(platformOf(h));
}

// Stores up to n bytes without a terminating zero and returns their count. brk tells why it
// stopped: 10 or 13 for the break character, which is consumed but not stored, -1 for the end of
// the data, 0 when the buffer filled first. Only one character is consumed, so after the CR of a
// CR LF pair the LF is still to be read.
uint32_t file_ReadToLineBreak(FileHandle *h, char *buf, uint32_t n, int32_t *brk)
{
    if (!h->adapter && !h->memory)
        return file_PlatformReadToLineBreak(platformOf(h), buf, n, brk);
    if (h->memory && !h->adapter) {
        const MemoryFile *m = h->memory;
        const uint64_t left = h->position < m->size ? m->size - h->position : 0;
        if (left == 0) {
            *brk = -1;
            return 0;
        }
        const uint8_t *p = m->buffer + h->position;
        // The search covers no more than both the remaining data and the buffer, so the copy below
        // fits in either.
        const uint32_t span = left < n ? static_cast<uint32_t>(left) : n;
        const uint32_t i = static_cast<uint32_t>(
            reinterpret_cast<const uint8_t *>(util_FindLineBreak(reinterpret_cast<const char *>(p), span)) - p);
        std::memcpy(buf, p, i);
        // An index equal to span means no break was found. With "ab" left and n = 5, span is 2 and
        // brk becomes -1; with n = 2 the buffer fills exactly, brk is 0, and only the next call
        // reports -1.
        if (i < span) {
            *brk = p[i];
            h->position += i + 1;
        } else {
            // The end of the data counts as such at once, as a byte loop would find it.
            *brk = span < n ? -1 : 0;
            h->position += i;
        }
        return i;
    }
    // Adapters only know bytes.
    for (uint32_t i = 0; i < n; i++) {
        const int32_t c = file_GetC(h);
        if (c < 0 || c == 10 || c == 13) {
            *brk = c < 0 ? -1 : c;
            return i;
        }
        buf[i] = static_cast<char>(c);
    }
    *brk = 0;
    return n;
}

int32_t file_PutC(FileHandle *h, int32_t byte)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFPutC>(h->adapter, FILESLOT_FPUTC)(h->stream, byte);
    if (h->memory) {
        // Only the low 8 bits are stored, so -1 writes 0xFF. The result is a success flag, not the
        // byte written.
        uint8_t b = static_cast<uint8_t>(byte);
        return memoryWrite(h, &b, 1) == 1 ? 1 : 0;
    }
    return file_PlatformPutC(platformOf(h), byte);
}

int32_t file_Eof(FileHandle *h)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFEof>(h->adapter, FILESLOT_FEOF)(h->stream);
    if (h->memory)
        return h->position >= h->memory->size ? 1 : 0;
    return file_PlatformIsAtEnd(platformOf(h));
}

// The argument reaches adapters only. A memory file has nothing pending, so flushing it simply
// succeeds.
int32_t file_Flush(FileHandle *h, int32_t arg)
{
    if (h->adapter)
        return adapterEntry<FileAdapterFFlush>(h->adapter, FILESLOT_FFLUSH)(h->stream, arg);
    if (h->memory)
        return 1;
    return file_PlatformFlush(platformOf(h));
}

// For memory files the result is the position before the move, and targets outside the data are
// clamped instead of refused. With size 100 and position 40, moving by +80 from the current place
// lands on 100 and returns 40.
int64_t file_Seek(FileHandle *h, int64_t offset, int32_t mode)
{
    if (h->adapter) {
        FileAdapterFSeek seekFn = adapterEntry<FileAdapterFSeek>(h->adapter, FILESLOT_FSEEK);
        if (h->streamFlags & FILESTREAM_NOSEEK) {
            // Such a stream can only tell where it is or go back to its start.
            if (offset == 0 && (mode == SEEK_CURRENT || mode == SEEK_BEGINNING))
                return seekFn(h->stream, offset, mode);
            // Reading forward in place of seeking is reserved for handles opened with this mode
            // bit; on others a real move fails with -1.
            if (h->mode & FILEMODE_STREAM16)
                return emulatedSeek(h, seekFn, offset, mode);
            return -1;
        }
        return seekFn(h->stream, offset, mode);
    }
    if (h->memory) {
        const int64_t size = static_cast<int64_t>(h->memory->size);
        int64_t base = 0;
        if (mode == SEEK_CURRENT)
            base = static_cast<int64_t>(h->position);
        else if (mode == SEEK_END)
            base = size;
        int64_t target;
        // The base is not negative, so only a large positive offset can overflow here; it then
        // counts as a seek beyond the end and gives size.
        if (__builtin_add_overflow(offset, base, &target))
            target = offset < 0 ? 0 : size;
        if (target < 0)
            target = 0;
        if (target > size)
            target = size;
        const int64_t old = static_cast<int64_t>(h->position);
        h->position = static_cast<uint64_t>(target);
        return old;
    }
    return file_PlatformSeek(platformOf(h), offset, mode);
}

// Clears info first, so fields that a source does not supply read as zero. Returns 1 on success
// and 0 when the adapter has no stat entry or its call fails.
int32_t file_ExamineHandle(FileHandle *h, FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (h->adapter) {
        AdapterStat stat;
        std::memset(&stat, 0, sizeof stat);
        presetDates(&stat);
        FileAdapterFStat fstatFn = adapterEntry<FileAdapterFStat>(h->adapter, FILESLOT_FSTAT);
        if (!fstatFn || !fstatFn(h->stream, 0, &stat, 0))
            return 0;
        file_AdapterStatToInfo(&stat, info);
        return 1;
    }
    if (h->memory) {
        info->size = h->memory->size;
        info->protection = FILEATTR_VIRTUAL;
        for (int i = 0; i < 3; ++i)
            os_DateToTime(file_GetDefaultDate(), info->times, i);
        // The path is not copied: info refers to the name held by the memory file and must not be
        // used after that record is gone.
        info->fullPath = h->memory->name;
        return 1;
    }
    return file_PlatformExamineHandle(platformOf(h), info);
}

// Releases the handle itself whatever the underlying close returns, so h must not be used again
// even when the result reports a failure. A null handle gives 0.
int32_t file_Close(FileHandle *h)
{
    if (!h)
        return 0;
    int32_t result;
    if (h->adapter) {
        result = adapterEntry<FileAdapterFClose>(h->adapter, FILESLOT_FCLOSE)(h->stream);
    } else if (h->memory) {
        // A private record never owns the memory it points at.
        if (h->ownsMemory) {
            os_Free(h->memory);
        } else if (--h->memory->openHandles == 0 && h->memory->freed) {
            os_Free(h->memory);
        }
        result = 1;
    } else {
        result = file_PlatformClose(platformOf(h));
    }
    os_Free(h);
    return result;
}

uint64_t file_GetSize(FileHandle *h)
{
    if (h->adapter) {
        // An adapter is asked through its stat entry, so the answer can also be FILE_UNKNOWNSIZE,
        // which callers must test for before using it as a length. A failed stat gives 0.
        FileInfo info;
        return file_ExamineHandle(h, &info) ? info.size : 0;
    }
    if (h->memory)
        return h->memory->size;
    return file_PlatformGetSize(platformOf(h));
}

int32_t file_GetHandlePath(FileHandle *h, char *buf, int32_t size)
{
    if (!buf || size <= 0)
        return 0;
    // Cleared before the lookup, so the caller has an empty string whenever the result is 0 for
    // lack of a path.
    buf[0] = 0;
    FileInfo info;
    if (file_ExamineHandle(h, &info) && info.fullPath && info.fullPath[0]) {
        util_StrCopy(buf, static_cast<uint32_t>(size), info.fullPath);
        return 1;
    }
    return 0;
}

// The two date arrays are ordered differently: date 0 comes from time slot 1 and date 1 from slot
// 0. The third date repeats date 0, and time slot 2 is not consulted.
void file_InfoToStat(const FileInfo *info, FileStat *stat)
{
    stat->isDirectory = info->isDirectory;
    stat->size = info->size;
    stat->protection = info->protection;
    os_TimeToDate(info->times, &stat->dates[0], 1);
    os_TimeToDate(info->times, &stat->dates[1], 0);
    stat->dates[2] = stat->dates[0];
}

// Expects info to be zeroed already, as file_ExamineHandle does: time slot 2 is not written here,
// and the comment is left alone when the adapter gives none. The path is passed on as a pointer,
// the comment as a copy.
void file_AdapterStatToInfo(const AdapterStat *stat, FileInfo *info)
{
    info->isDirectory = stat->type == 1 ? 1 : 0;
    info->size = stat->size;
    info->protection = stat->protection;
    info->adapterValues[0] = stat->values[0];
    info->adapterValues[1] = stat->values[1];
    info->fullPath = stat->fullPath;
    if (stat->comment)
        util_StrCopy(info->comment, sizeof info->comment, stat->comment);
    os_DateToTime(&stat->dates[0], info->times, 1);
    os_DateToTime(&stat->dates[1], info->times, 0);
}

// ---------------------------------------------------------------------------------------------
// Typed bytes

int32_t file_WriteU16LE(FileHandle *h, uint32_t v)
{
    file_PutC(h, static_cast<int32_t>(v & 0xFF));
    return file_PutC(h, static_cast<int32_t>((v >> 8) & 0xFF));
}

int32_t file_WriteU16BE(FileHandle *h, uint32_t v)
{
    file_PutC(h, static_cast<int32_t>((v >> 8) & 0xFF));
    return file_PutC(h, static_cast<int32_t>(v & 0xFF));
}

// Writes 0x12345678 as 78 56 34 12; the big-endian twin below writes 12 34 56 78.
int32_t file_WriteU32LE(FileHandle *h, uint32_t v)
{
    file_PutC(h, static_cast<int32_t>(v & 0xFF));
    file_PutC(h, static_cast<int32_t>((v >> 8) & 0xFF));
    file_PutC(h, static_cast<int32_t>((v >> 16) & 0xFF));
    return file_PutC(h, static_cast<int32_t>(v >> 24));
}

int32_t file_WriteU32BE(FileHandle *h, uint32_t v)
{
    file_PutC(h, static_cast<int32_t>(v >> 24));
    file_PutC(h, static_cast<int32_t>((v >> 16) & 0xFF));
    file_PutC(h, static_cast<int32_t>((v >> 8) & 0xFF));
    return file_PutC(h, static_cast<int32_t>(v & 0xFF));
}

// The bytes are combined as they come, a -1 at the end included.
namespace {
// The end of the data arrives as 0xFFFFFFFF, not as 0xFF, so its high bits also spread into the
// bytes combined above it.
uint32_t nextByte(FileHandle *h)
{
    return static_cast<uint32_t>(file_GetC(h));
}
}  // namespace

int16_t file_ReadI16LE(FileHandle *h)
{
    // Each byte is read into its own variable because the operands of | have no fixed order of
    // evaluation; reading inside the expression could swap them. The other typed readers rely on
    // the same order.
    uint32_t b0 = nextByte(h);
    uint32_t b1 = nextByte(h);
    return static_cast<int16_t>(static_cast<uint16_t>(b0 | (b1 << 8)));
}

int16_t file_ReadI16BE(FileHandle *h)
{
    uint32_t b0 = nextByte(h);
    uint32_t b1 = nextByte(h);
    return static_cast<int16_t>(static_cast<uint16_t>((b0 << 8) | b1));
}

// If the data ends after a first byte of 0x12, the second contributes all ones and the result is
// 0xFFFF, not 0x12FF.
uint16_t file_ReadU16BE(FileHandle *h)
{
    uint32_t b0 = nextByte(h);
    uint32_t b1 = nextByte(h);
    return static_cast<uint16_t>((b0 << 8) | b1);
}

// With three bytes 01 02 03 and then the end, the missing one fills only the top byte: 0xFF030201.
// The big-endian reader adds it unshifted and gives 0xFFFFFFFF.
uint32_t file_ReadU32LE(FileHandle *h)
{
    uint32_t b0 = nextByte(h);
    uint32_t b1 = nextByte(h);
    uint32_t b2 = nextByte(h);
    uint32_t b3 = nextByte(h);
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

uint32_t file_ReadU32BE(FileHandle *h)
{
    uint32_t b0 = nextByte(h);
    uint32_t b1 = nextByte(h);
    uint32_t b2 = nextByte(h);
    uint32_t b3 = nextByte(h);
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// Data is big-endian unless IO_LITTLEENDIAN asks for little-endian; the value in memory is the
// host's, so whether bytes turn around depends on the host, never on an assumption about it.
bool mustReverse(uint32_t flags)
{
    const bool wantLittle = (flags & IO_LITTLEENDIAN) != 0;
    return wantLittle != (std::endian::native == std::endian::little);
}

void reverseBytes(uint8_t *p, int32_t size)
{
    // The two indices meet in the middle, so a size of 1 changes nothing.
    for (int32_t i = 0, j = size - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// These sizes also guard the 8-byte scratch arrays in file_WriteValue and file_ReadValue, so a
// larger size added here needs larger arrays there.
bool validSize(int32_t size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

}  // namespace

// Writes to the file, or, when h is null, to memory at *cursor, which then advances by size; the
// caller must guarantee the room there. Returns 0 on success or an ERR_ code. A nonzero raw keeps
// the host's byte order whatever flags says.
int32_t file_WriteValue(FileHandle *h, const void *value, uint32_t raw, int32_t size, uint32_t flags,
                        uint8_t **cursor)
{
    if (!validSize(size))
        return ERR_WRONGUSAGE;
    uint8_t bytes[8];
    // Works on a copy, so reversing does not alter the caller's value, which also needs no
    // particular alignment.
    std::memcpy(bytes, value, static_cast<size_t>(size));
    if (!raw && mustReverse(flags))
        reverseBytes(bytes, size);
    if (!h) {
        if (!cursor || !*cursor)
            return ERR_WRONGUSAGE;
        std::memcpy(*cursor, bytes, static_cast<size_t>(size));
        *cursor += size;
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t put = g_ioMode == IO_UNBUFFERED ? file_WriteUnbuffered(h, bytes, n) : file_Write(h, bytes, n);
    return put == n ? 0 : ERR_WRITE;
}

// The counterpart of file_WriteValue with the same choice between file and cursor. The value is
// stored only after everything has been read, so an error leaves it untouched, though a short read
// has still moved the file position.
int32_t file_ReadValue(FileHandle *h, void *value, uint32_t raw, int32_t size, uint32_t flags,
                       const uint8_t **cursor)
{
    if (!validSize(size))
        return ERR_WRONGUSAGE;
    uint8_t bytes[8];
    if (!h) {
        if (!cursor || !*cursor)
            return ERR_WRONGUSAGE;
        std::memcpy(bytes, *cursor, static_cast<size_t>(size));
        *cursor += size;
    } else {
        const uint32_t n = static_cast<uint32_t>(size);
        const uint32_t got = g_ioMode == IO_UNBUFFERED ? file_ReadUnbuffered(h, bytes, n) : file_Read(h, bytes, n);
        if (got != n)
            return ERR_READ;
    }
    if (!raw && mustReverse(flags))
        reverseBytes(bytes, size);
    std::memcpy(value, bytes, static_cast<size_t>(size));
    return 0;
}

// Writes the characters without the terminating zero or a line break, and returns the number of
// bytes written.
uint32_t file_WriteString(FileHandle *h, const char *text)
{
    return file_Write(h, text, static_cast<uint32_t>(std::strlen(text)));
}

// ---------------------------------------------------------------------------------------------
// Whole files

int32_t file_Exists(const char *name, const char *adapterList, UserTag *userTags)
{
    FileHandle *h = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!h)
        return 0;
    file_Close(h);
    return 1;
}

// Loads everything into a new block that the caller must free, with extra spare bytes behind the
// data that are not counted in size. A handle passed in is rewound and stays open; one opened here
// is closed on every path. On an error data and size are not set.
int32_t file_LoadFile(const char *name, const char *adapterList, UserTag *userTags, FileHandle *h, void **data,
                      uint32_t *size, uint32_t useAdapters, uint32_t extra)
{
    bool opened = false;
    if (h) {
        file_Seek(h, 0, SEEK_BEGINNING);
    } else {
        h = file_Open(name, useAdapters ? FILEMODE_READ | FILEMODE_ADAPTERS : FILEMODE_READ, adapterList, userTags);
        if (!h) {
            file_SetErrorArg(name);
            return ERR_READFILE;
        }
        opened = true;
    }
    // Every return after the opening goes through this, so the handle is closed exactly when this
    // call opened it.
    auto finish = [&](int32_t code) {
        if (opened)
            file_Close(h);
        return code;
    };

    const uint64_t known = file_GetSize(h);
    uint8_t *buffer = nullptr;
    uint64_t length = 0;
    if (known == FILE_UNKNOWNSIZE) {
        uint64_t capacity = 0;
        for (;;) {
            // Tested with extra included, so neither the next growth nor the final block can
            // exceed the 32-bit size passed to os_Alloc.
            if (capacity + kCopyBlock + extra > UINT32_MAX) {
                os_Free(buffer);
                return finish(ERR_MEM);
            }
            uint8_t *grown = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(capacity + kCopyBlock), 0));
            if (!grown) {
                os_Free(buffer);
                return finish(ERR_MEM);
            }
            if (length)
                std::memcpy(grown, buffer, length);
            os_Free(buffer);
            buffer = grown;
            capacity += kCopyBlock;
            uint32_t got = file_Read(h, buffer + length, kCopyBlock);
            length += got;
            // Only a short read ends the loop. A stream of 32768 bytes takes three reads: 16384,
            // 16384 and 0.
            if (got < kCopyBlock)
                break;
        }
        // A short read may also come from a failure, so the data is accepted only if the stream
        // confirms its end.
        if (!file_Eof(h)) {
            os_Free(buffer);
            return finish(ERR_READ);
        }
        // The collected data moves into a block with the spare bytes the caller asked for.
        uint8_t *result = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(length + extra ? length + extra : 1), 0));
        if (!result) {
            os_Free(buffer);
            return finish(ERR_MEM);
        }
        if (length)
            std::memcpy(result, buffer, length);
        os_Free(buffer);
        buffer = result;
    } else {
        // Checked in 64 bits before the allocation, whose size would otherwise be cut to 32 bits
        // and leave the buffer too small for the read.
        if (known + extra > UINT32_MAX)
            return finish(ERR_MEM);
        length = known;
        // An empty file still gives a buffer of its own.
        const uint64_t total = length + extra ? length + extra : 1;
        buffer = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(total), 0));
        if (!buffer)
            return finish(ERR_MEM);
        // When the size is known, anything short of it is an error and no partial data is handed
        // out.
        if (length && file_Read(h, buffer, static_cast<uint32_t>(length)) != length) {
            os_Free(buffer);
            return finish(ERR_READ);
        }
    }
    finish(0);
    *data = buffer;
    if (size)
        *size = static_cast<uint32_t>(length);
    return 0;
}

// Copies through one fixed block, so memory use does not depend on the file size. A source handle
// passed in is rewound and left open, while the destination is always opened here, without
// adapters. After an error the part already written stays on disk.
int32_t file_CopyFile(const char *srcName, const char *adapterList, UserTag *userTags, const char *destName,
                      FileHandle *src)
{
    uint8_t *buffer = static_cast<uint8_t *>(os_Alloc(kCopyBlock, 0));
    if (!buffer)
        return ERR_MEM;
    bool opened = false;
    if (src) {
        file_Seek(src, 0, SEEK_BEGINNING);
    } else {
        src = file_Open(srcName, FILEMODE_READ | FILEMODE_ADAPTERS, adapterList, userTags);
        if (!src) {
            os_Free(buffer);
            file_SetErrorArg(srcName);
            return ERR_READFILE;
        }
        opened = true;
    }
    FileHandle *dest = file_Open(destName, FILEMODE_WRITE, nullptr, nullptr);
    int32_t result = 0;
    if (!dest) {
        file_SetErrorArg(destName);
        result = ERR_WRITEFILE;
    } else {
        const uint64_t size = file_GetSize(src);
        if (size != FILE_UNKNOWNSIZE) {
            // For 40000 bytes the reads are 16384, 16384 and 7232; any shortfall is a read error
            // because the size was announced.
            uint64_t left = size;
            while (left && !result) {
                const uint32_t want = left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock;
                const uint32_t got = file_Read(src, buffer, want);
                if (got != want)
                    result = ERR_READ;
                else if (file_Write(dest, buffer, got) != got)
                    result = ERR_WRITE;
                left -= got;
            }
        } else {
            for (;;) {
                const uint32_t got = file_Read(src, buffer, kCopyBlock);
                // The data is written before the short-read test below, so the last, partial block
                // is not lost.
                if (got && file_Write(dest, buffer, got) != got) {
                    result = ERR_WRITE;
                    break;
                }
                if (got < kCopyBlock) {
                    if (!file_Eof(src))
                        result = ERR_READ;
                    break;
                }
            }
        }
        file_Close(dest);
    }
    if (opened)
        file_Close(src);
    os_Free(buffer);
    return result;
}

// Builds a unique temporary name ending in the extension of name. Without an extension the result
// is 0, although buf already holds the bare temporary name.
int32_t file_MakeTempNameWithExt(char *buf, int32_t size, const char *name)
{
    if (!buf || size <= 0)
        return 0;
    if (os_MakeTempFileName(buf, size) != 0)
        return 0;
    // Only the unique name is wanted; the file gets its extension and is made by the caller.
    std::remove(buf);
    char ext[FILE_CHUNKNAME_SIZE];
    ext[0] = 0;
    if (file_IsChunkName(name)) {
        if (!file_ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, ext, sizeof ext, nullptr))
            ext[0] = 0;
    } else if (name) {
        // The dot is sought in the last path component only, so a dot in a directory name does not
        // count. "dir.x/pic.tar.gz" gives ".gz", dot included, and "dir.x/readme" gives nothing.
        const char *part = file_FilePart(name);
        const char *dot = std::strrchr(part, '.');
        if (dot)
            util_StrCopy(ext, sizeof ext, dot);
    }
    if (!ext[0])
        return 0;
    return util_StrCat(buf, static_cast<uint32_t>(size), ext);
}

// ---------------------------------------------------------------------------------------------
// Small accessors

const char *file_GetAdapterName(const FileHandle *h)
{
    return h ? adapterName(h->adapter) : nullptr;
}

const char *file_GetFormatName(const FileHandle *h)
{
    return h ? h->format : nullptr;
}

uint32_t file_GetStreamFlags(const FileHandle *h)
{
    return h ? h->streamFlags : 0;
}

// Yields the flag bit itself, not 1, so test it against zero. A null handle counts as seekable.
uint32_t file_IsNoSeek(const FileHandle *h)
{
    return h ? h->streamFlags & FILESTREAM_NOSEEK : 0;
}
