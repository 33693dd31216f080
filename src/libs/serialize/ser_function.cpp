// Function blobs: a script function's bytecode chunk inside the table stream and the "MVF0" and
// "MVF1" containers. Whatever is read goes through the VM's loader, whose verifier refuses any
// chunk that could run outside its code or its frame.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/util/util.h"
#include "libs/serialize/ser_internal.h"
#include "vm/vm.h"

using namespace serdetail;

namespace {

// Turns a script function into a blob and back. The writer dumps the function through dumpWriter,
// straight into the file for the binary file form and into a growing buffer for the other forms,
// which need the whole chunk first to encode, copy, measure or hand over. Both file forms write a
// placeholder where the length belongs, then the body, then go back and fill the length in, so
// they need a file that can seek. The reader undoes the length and the Base64 text and gives the
// loader one contiguous block.
constexpr uint32_t kChunkStep = 64 * 1024;

// State carried through the writer calls of one dump. Once failed is set it stays set, so no later
// block is appended behind a gap.
struct DumpSink {
    ChunkWriterState state;
    uint32_t failed;
};

int dumpWriter(VMState *L, const void *block, size_t size, void *ud)
{
    auto *s = static_cast<DumpSink *>(ud);
    if (s->failed)
        return 1;
    // The blob's length field has 32 bits; adding in 64 bits keeps the sum from wrapping before it
    // is compared.
    if (size > UINT32_MAX || uint64_t(s->state.written) + size > UINT32_MAX ||
        !util_ChunkWriter(L, static_cast<const uint8_t *>(block), static_cast<uint32_t>(size), &s->state))
        s->failed = 1;
    return s->failed ? 1 : 0;
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The chunk of the function at index in a new buffer (growing in 64 KB steps).
int32_t dumpToMemory(VMState *L, int32_t index, uint8_t **data, uint32_t *size)
{
    if (vm_Type(L, index) != VT_FUNCTION || vm_IsCFunction(L, index))
        return ERR_NOMVFUNC;
    DumpSink s{};
    s.state.buffer = static_cast<uint8_t *>(std::malloc(kChunkStep));
    if (!s.state.buffer)
        return ERR_MEM;
    s.state.free = kChunkStep;
    int32_t err = vm_DumpFunction(L, index, dumpWriter, &s);
    if (err) {
        // The writer may have replaced the buffer while growing it, so the pointer in the state is
        // the one to free, not the first allocation.
        std::free(s.state.buffer);
        return err;
    }
    if (s.failed || !s.state.buffer) {
        std::free(s.state.buffer);
        return ERR_MEM;
    }
    *data = s.state.buffer;
    *size = s.state.written;
    return 0;
}

struct OneBlock {
    const uint8_t *data;
    size_t size;
};

// Hands over the whole block on the first call and NULL with size 0 from then on, which tells the
// loader that the chunk has ended. An empty block gives NULL at once.
const char *readOneBlock(VMState *, void *ud, size_t *size)
{
    auto *b = static_cast<OneBlock *>(ud);
    *size = b->size;
    const char *p = b->size ? reinterpret_cast<const char *>(b->data) : nullptr;
    b->size = 0;
    return p;
}

// Takes exactly eight hex digits in either case; anything else is ERR_FILEFORMAT. Eight digits
// fill 32 bits, so the shift loses none: "00000089" gives 137.
int32_t readHexCount(FileHandle *file, uint32_t *count)
{
    char hex[8];
    if (file_Read(file, hex, 8) != 8)
        return ERR_READ;
    uint32_t n = 0;
    for (char c : hex) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return ERR_FILEFORMAT;
        n = n << 4 | d;
    }
    *count = n;
    return 0;
}

}  // namespace

int32_t ser_WriteFunctionBlob(VMState *L, PluginBase *serializer, FileHandle *file, int32_t index, uint32_t textMode,
                              uint32_t noLineBreak, uint8_t **dataOut, uint64_t *sizeOut)
{
    index = absIndex(L, index);
    if (vm_Type(L, index) != VT_FUNCTION || vm_IsCFunction(L, index))
        return ERR_NOMVFUNC;

    if (serializer) {
        uint32_t size = 0;
        if (int32_t err = dumpToMemory(L, index, dataOut, &size))
            return err;
        *sizeOut = size;
        return 0;
    }

    if (file && !textMode) {
        int64_t start = file_Seek(file, 0, SEEK_CURRENT);
        if (start < 0)
            return ERR_SEEKFILE;
        uint8_t zero[4] = {0, 0, 0, 0};
        if (file_Write(file, zero, 4) != 4)
            return ERR_WRITE;
        DumpSink s{};
        s.state.file = file;
        s.state.unbuffered = file_GetIOMode() == IO_UNBUFFERED;
        if (int32_t err = vm_DumpFunction(L, index, dumpWriter, &s))
            return err;
        if (s.failed)
            return ERR_WRITE;
        // The result of file_Seek is used as the position before the move: going back to start
        // yields the end of the chunk, where the file must stand again once the length is filled
        // in.
        int64_t end = file_Seek(file, start, SEEK_BEGINNING);
        if (end < 0)
            return ERR_SEEKFILE;
        uint8_t len[4];
        putU32(len, s.state.written);
        if (file_Write(file, len, 4) != 4)
            return ERR_WRITE;
        if (file_Seek(file, end, SEEK_BEGINNING) < 0)
            return ERR_SEEKFILE;
        return 0;
    }

    uint8_t *chunk = nullptr;
    uint32_t size = 0;
    if (int32_t err = dumpToMemory(L, index, &chunk, &size))
        return err;
    std::unique_ptr<uint8_t, FreeDeleter> hold(chunk);

    if (file) {
        // "%.8x" count of the Base64 characters, then the text.
        int64_t start = file_Seek(file, 0, SEEK_CURRENT);
        if (start < 0)
            return ERR_SEEKFILE;
        if (file_Write(file, "00000000", 8) != 8)
            return ERR_WRITE;
        // The count includes the line breaks: a chunk of 100 bytes gives 136 characters and,
        // broken with LF, one break, so 137 is stored as "00000089".
        uint64_t count = 0;
        if (int32_t err = ser_EncodeBase64(file, nullptr, nullptr, chunk, size, &count, noLineBreak))
            return err;
        if (count > UINT32_MAX)
            return ERR_WRITE;
        int64_t end = file_Seek(file, start, SEEK_BEGINNING);
        if (end < 0)
            return ERR_SEEKFILE;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%.8x", static_cast<uint32_t>(count));
        if (file_Write(file, hex, 8) != 8)
            return ERR_WRITE;
        if (file_Seek(file, end, SEEK_BEGINNING) < 0)
            return ERR_SEEKFILE;
        return 0;
    }

    if (dataOut) {
        // No bound is checked here: the caller must have 4 + size bytes ready, which a counting
        // pass over the same function tells it.
        uint8_t *p = *dataOut;
        putU32(p, size);
        std::memcpy(p + 4, chunk, size);
        *dataOut = p + 4 + size;
        return 0;
    }
    if (sizeOut)
        *sizeOut += 4 + uint64_t(size);
    return 0;
}

int32_t ser_ReadFunctionBlob(VMState *L, uint32_t fromMemory, FileHandle *file, const uint8_t *data,
                             uint32_t textMode, uint64_t length)
{
    std::vector<uint8_t> bytes;
    if (!fromMemory) {
        if (!textMode) {
            uint8_t len[4];
            if (file_Read(file, len, 4) != 4)
                return ERR_READ;
            if (int32_t err = readAnnounced(file, getU32(len), bytes))
                return err;
        } else {
            uint32_t count = 0;
            if (int32_t err = readHexCount(file, &count))
                return err;
            std::vector<uint8_t> text;
            if (int32_t err = readAnnounced(file, count, text))
                return err;
            // Four characters give at most three bytes, and the extra three keep the buffer from
            // being empty. 137 characters reserve 105 bytes; the second resize cuts them to the
            // 100 decoded.
            bytes.resize(text.size() / 4 * 3 + 3);
            size_t got = 0;
            if (int32_t err = ser_DecodeBase64(reinterpret_cast<const char *>(text.data()), bytes.data(), nullptr,
                                               text.size(), &got))
                return err;
            bytes.resize(got);
        }
        // For the file forms data points into the vector, which therefore has to live until the
        // loader returns.
        data = bytes.data();
        length = bytes.size();
    }
    OneBlock block{data, static_cast<size_t>(length)};
    return vm_Load(L, readOneBlock, &block, nullptr);
}
