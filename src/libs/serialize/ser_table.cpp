// Whole tables in the built-in binary form ("MVT0" and the stream) or through a serializer, the
// choice of serializer by name, and the read and write callbacks serializers get.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/player/plr_encodings.h"
#include "io/dos.h"
#include "libs/serialize/ser_internal.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/err/err.h"
#include "vm/vm.h"

using namespace serdetail;

namespace {

// Null until ser_SetJsonSerializer is called. ser_FindSerializer hands this record out for the
// name "default", so while it is null that name finds nothing and the caller gets ERR_FINDPLUGIN.
PluginBase *g_json = nullptr;

constexpr uint8_t kTableMagic[4] = {'M', 'V', 'T', '0'};

// A plugin record is an array of 32-bit words, and some of them hold function addresses. The
// caller names the function type, and nothing checks that it fits the word, so each use must pair
// the two correctly.
template <typename Fn>
Fn entry(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<Fn>(base->words[word]);
}

// Reading and writing share one lookup, so a plugin has to supply all four functions even when
// only one direction is wanted.
bool validSerializer(const PluginBase *b)
{
    return b->words[PLUGWORD_INITSERIALIZER] && b->words[PLUGWORD_FREESERIALIZER] &&
           b->words[PLUGWORD_SERIALIZEITEM] && b->words[PLUGWORD_DESERIALIZEITEM];
}

// The tag list in its fixed order: mode (when set), options, user tags (when any), source and
// destination encodings.
void buildTags(SerializerTag *tags, Encoding src, Encoding dst, int32_t mode, uint32_t options, uint32_t modeSet,
               UserTag *userTags)
{
    // With mode and user tags both present the list fills six entries: mode, options, user tags,
    // two encodings and the end tag. The callers' arrays have exactly that size, so a further tag
    // needs larger arrays there.
    int i = 0;
    if (modeSet)
        tags[i++] = {SERTAG_MODE, static_cast<uintptr_t>(static_cast<uint32_t>(mode))};
    tags[i++] = {SERTAG_OPTIONS, options};
    if (userTags)
        tags[i++] = {SERTAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
    // A negative encoding means "not given" and is replaced by the player's default text encoding,
    // so the serializer gets a concrete one.
    tags[i++] = {SERTAG_SRCENCODING, static_cast<uintptr_t>(src < 0 ? plr_GetDefaultEncodings()->text : src)};
    tags[i++] = {SERTAG_DSTENCODING, static_cast<uintptr_t>(dst < 0 ? plr_GetDefaultEncodings()->text : dst)};
    tags[i] = {SERTAG_END, 0};
}

// Finds the serializer or sets the name as the error's argument.
int32_t findNamed(const char *adapter, PluginBase **out)
{
    *out = ser_FindSerializer(adapter);
    if (*out)
        return 0;
    // The name may be null, while the error argument needs a string, so null becomes an empty one.
    err_SetStringArg(adapter ? adapter : "");
    return ERR_FINDPLUGIN;
}

// The entries of the outermost table of the stream at p, nested tables skipped; false when the
// stream is cut short or holds an unknown byte (the reader then reports what is wrong).
bool countEntries(const uint8_t *p, const uint8_t *end, uint64_t *count)
{
    // depth counts the open nested tables. Only keys met at depth 0 raise n, so a table with 3
    // entries, one of them a table of 50, counts as 3.
    uint64_t depth = 0, n = 0;
    auto skip = [&](uint64_t bytes) {
        // Compares with the bytes that remain instead of advancing p first, so a huge length in a
        // damaged stream cannot carry p past end.
        if (static_cast<uint64_t>(end - p) < bytes)
            return false;
        p += bytes;
        return true;
    };
    // Steps over a four-byte length and then that many bytes. The length is widened to 64 bits in
    // skip, so large values compare correctly.
    auto skipLength = [&]() {
        if (end - p < 4)
            return false;
        uint32_t len = getU32(p);
        p += 4;
        return skip(len);
    };
    for (;;) {
        if (p >= end)
            return false;
        uint8_t key = *p++;
        // A zero in key position closes a table. At depth 0 it is the outermost one and the count
        // is complete; deeper, it returns to the parent, whose next byte is again a key.
        if (key == 0) {
            if (depth == 0) {
                *count = n;
                return true;
            }
            depth--;
            continue;
        }
        if (depth == 0)
            n++;
        // Keys are either a fixed 8 bytes (2) or length-prefixed (3). Values allow these too, plus
        // 5, which is also length-prefixed, and 4, which opens a nested table. A new type in the
        // stream must be added here, or tables holding it lose their presizing.
        if (key == 2) {
            if (!skip(8))
                return false;
        } else if (key == 3) {
            if (!skipLength())
                return false;
        } else {
            return false;
        }
        if (p >= end)
            return false;
        uint8_t value = *p++;
        if (value == 2) {
            if (!skip(8))
                return false;
        } else if (value == 3 || value == 5) {
            if (!skipLength())
                return false;
        } else if (value == 4) {
            // Nothing is skipped here: the nested table's first key follows directly, so the loop
            // simply goes on one level deeper.
            depth++;
        } else {
            return false;
        }
    }
}

}  // namespace

void ser_SetJsonSerializer(PluginBase *base)
{
    g_json = base;
}

PluginBase *ser_GetJsonSerializer()
{
    return g_json;
}

int32_t ser_IsInbuiltSerializer(const char *adapter)
{
    // Null, an empty name and "inbuilt" in any letter case all select the built-in form. The other
    // functions rely on this to decide whether a plugin is looked up at all.
    return !adapter || !adapter[0] || strcasecmp(adapter, "inbuilt") == 0 ? 1 : 0;
}

PluginBase *ser_FindSerializer(const char *adapter)
{
    if (!adapter)
        return nullptr;
    // Tested before the plugin list, so a plugin that calls itself "default" is not reachable
    // under that name.
    if (strcasecmp(adapter, "default") == 0)
        return g_json;
    for (PluginNode *n = plug_PluginList; n; n = n->next) {
        PluginBase *b = n->handle ? n->handle->base : nullptr;
        // Capability and disabled state are checked before the name and function words are looked
        // at. The first plugin in list order that passes every test wins.
        if (!b || !(b->words[PLUGWORD_CAPABILITIES] & PLUGINCAPS_SERIALIZE) || b->words[PLUGWORD_DISABLED])
            continue;
        const char *name = reinterpret_cast<const char *>(b->words[PLUGWORD_MODULENAME]);
        if (name && strcasecmp(name, adapter) == 0 && validSerializer(b))
            return b;
    }
    return nullptr;
}

uint32_t ser_ReadFromMemory(void *buffer, uint32_t length, void *source)
{
    auto *m = static_cast<MemorySource *>(source);
    // A position at or beyond the end gives 0 bytes left instead of an unsigned wraparound. A
    // request for 100 bytes with 30 left returns 30, and the next one returns 0.
    uint32_t left = m->end > m->position ? m->end - m->position : 0;
    uint32_t n = length < left ? length : left;
    if (n)
        std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

uint32_t ser_WriteToMemory(const void *buffer, uint32_t length, void *sink)
{
    auto *m = static_cast<MemorySink *>(sink);
    // Summed in 64 bits, because two 32-bit sizes could wrap and make a full buffer look large
    // enough.
    uint64_t need = uint64_t(m->used) + length;
    if (need > UINT32_MAX)
        return 0;
    if (need > m->capacity) {
        // Geometric growth (at least 16 KB more) keeps large outputs from copying quadratically.
        uint64_t cap = uint64_t(m->capacity) + (m->capacity > 16384 ? m->capacity : 16384);
        // From capacity 0, a 10-byte write gives 16384 bytes; from 20000, outgrowing it gives
        // 40000. A single write larger than that growth gets exactly the size it needs.
        if (cap < need)
            cap = need;
        if (cap > UINT32_MAX)
            cap = UINT32_MAX;
        // The result is kept apart from m->data, because a failed realloc leaves the old block
        // alive and the sink must still own it for its holder to free.
        void *grown = std::realloc(m->data, static_cast<size_t>(cap));
        if (!grown)
            return 0;
        m->data = static_cast<uint8_t *>(grown);
        m->capacity = static_cast<uint32_t>(cap);
    }
    // An empty write into a fresh sink would otherwise pass a null data pointer to memcpy, which
    // is undefined even for length 0.
    if (length)
        std::memcpy(m->data + m->used, buffer, length);
    m->used += length;
    return length;
}

uint32_t ser_ReadFromFile(void *buffer, uint32_t length, void *file)
{
    return file_Read(static_cast<FileHandle *>(file), buffer, length);
}

uint32_t ser_WriteToFile(const void *buffer, uint32_t length, void *file)
{
    return file_Write(static_cast<FileHandle *>(file), buffer, length);
}

int32_t ser_SerializeTable(VMState *L, int32_t index, uint32_t toFile, Encoding src, Encoding dst, const char *adapter,
                           int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *target)
{
    // A negative index counts from the stack top and would point elsewhere once values are pushed,
    // so it is fixed first.
    index = absIndex(L, index);
    if (!ser_IsInbuiltSerializer(adapter))
        return ser_SerializeWithPlugin(L, index, toFile, src, dst, adapter, mode, options, modeSet, userTags, target);
    if (toFile) {
        FileHandle *file = static_cast<FileObject *>(target)->file;
        if (file_Write(file, kTableMagic, 4) != 4)
            return ERR_WRITE;
        return ser_WriteTableItems(L, index, nullptr, file, nullptr, nullptr);
    }
    // Two passes: the size first, so that the block is allocated once.
    uint64_t size = 0;
    // With only the size pointer set, the writer just adds up bytes. The second pass writes
    // through a bare cursor with no limit, so both passes must produce the same length.
    if (int32_t err = ser_WriteTableItems(L, index, nullptr, nullptr, nullptr, &size))
        return err;
    // The sink keeps its sizes in 32 bits, and 4 bytes of magic come on top of the items.
    if (size + 4 > UINT32_MAX)
        return ERR_MEM;
    auto *sink = static_cast<MemorySink *>(target);
    auto *block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size + 4)));
    if (!block)
        return ERR_MEM;
    std::memcpy(block, kTableMagic, 4);
    uint8_t *cursor = block + 4;
    if (int32_t err = ser_WriteTableItems(L, index, nullptr, nullptr, &cursor, nullptr)) {
        std::free(block);
        return err;
    }
    // The sink's old block is released only after both passes succeeded, so on error the caller's
    // sink is unchanged.
    std::free(sink->data);
    sink->data = block;
    sink->used = static_cast<uint32_t>(size + 4);
    sink->capacity = sink->used;
    return 0;
}

int32_t ser_DeserializeTable(VMState *L, uint32_t fromFile, Encoding src, Encoding dst, const char *adapter,
                             int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *source)
{
    if (!ser_IsInbuiltSerializer(adapter))
        return ser_DeserializeWithPlugin(L, fromFile, src, dst, adapter, mode, options, modeSet, userTags, source);
    // For a file the caller must already have consumed the 4-byte magic, as ReadTable does to
    // choose the format. The memory path below checks the magic itself.
    if (fromFile)
        return ser_ReadTableItems(L, nullptr, static_cast<FileObject *>(source)->file, nullptr, 0);
    auto *cursor = static_cast<SerReadCursor *>(source);
    if (cursor->end - cursor->pos < 4 || std::memcmp(cursor->pos, kTableMagic, 4) != 0)
        return ERR_READTABLE;
    cursor->pos += 4;
    // A stream in memory tells how many entries the outermost table gets: made at that size, the
    // table is not rehashed again and again while it fills.
    uint64_t entries = 0;
    // Presizing is only an optimisation: small tables, uncountable streams and a full stack take
    // the plain path, where the reader creates the table and reports errors.
    if (!countEntries(cursor->pos, cursor->end, &entries) || entries < 64 || !vm_CheckStack(L, vm_GetTop(L) + 1))
        return ser_ReadTableItems(L, nullptr, nullptr, cursor, 0);
    int log2 = 0;
    // Finds the smallest power of two that holds the entries: 100 entries give 7, for 128 slots.
    // The cap of 24 limits the table made in advance to 16777216 slots, whatever the stream
    // claims.
    while ((uint64_t(1) << log2) < entries && log2 < 24)
        log2++;
    vm_NewTableSized(L, 0, log2);
    // The final 1 makes the reader fill the table just pushed instead of creating one. On failure
    // that table is popped, so the stack is as it was before.
    int32_t err = ser_ReadTableItems(L, nullptr, nullptr, cursor, 1);
    if (err)
        vm_Pop(L, 1);
    return err;
}

int32_t ser_SerializeWithPlugin(VMState *L, int32_t index, uint32_t toFile, Encoding src, Encoding dst,
                                const char *adapter, int32_t mode, uint32_t options, uint32_t modeSet,
                                UserTag *userTags, void *target)
{
    index = absIndex(L, index);
    PluginBase *s;
    if (int32_t err = findNamed(adapter, &s))
        return err;
    SerializerTag tags[6];
    buildTags(tags, src, dst, mode, options, modeSet, userTags);
    void *ud;
    if (toFile) {
        ud = static_cast<FileObject *>(target)->file;
    } else {
        auto *sink = static_cast<MemorySink *>(target);
        // Serializer output is appended piece by piece, so the sink must start empty. Unlike in
        // the built-in path, old contents are gone even if writing fails, and a failed call can
        // leave partial output that the caller must free.
        std::free(sink->data);
        *sink = MemorySink{nullptr, 0, 0};
        ud = sink;
    }
    // ud must match the callback chosen beside it: ser_WriteToFile casts it to a FileHandle,
    // ser_WriteToMemory to a MemorySink.
    void *handle = entry<SerializerInitFn>(s, PLUGWORD_INITSERIALIZER)(
        nullptr, toFile ? ser_WriteToFile : ser_WriteToMemory, ud, tags);
    if (!handle)
        return ERR_SERIALIZE;
    int32_t err = ser_WriteTableItems(L, index, s, handle, nullptr, nullptr);
    // The handle is released even after a write error. A failing release outranks err, so the
    // caller then sees ERR_SERIALIZE.
    if (!entry<SerializerFreeFn>(s, PLUGWORD_FREESERIALIZER)(handle))
        return ERR_SERIALIZE;
    return err;
}

int32_t ser_DeserializeWithPlugin(VMState *L, uint32_t fromFile, Encoding src, Encoding dst, const char *adapter,
                                  int32_t mode, uint32_t options, uint32_t modeSet, UserTag *userTags, void *source,
                                  uint32_t fill)
{
    PluginBase *s;
    if (int32_t err = findNamed(adapter, &s))
        return err;
    SerializerTag tags[6];
    buildTags(tags, src, dst, mode, options, modeSet, userTags);
    MemorySource memory{nullptr, 0, 0};
    void *ud;
    if (fromFile) {
        ud = static_cast<FileObject *>(source)->file;
    } else {
        auto *cursor = static_cast<SerReadCursor *>(source);
        size_t left = static_cast<size_t>(cursor->end - cursor->pos);
        if (left > UINT32_MAX)
            return ERR_MEM;
        // The serializer reads through its own position counter, which starts at 0 where the
        // cursor stands. The cursor itself moves only after success.
        memory = MemorySource{cursor->pos, 0, static_cast<uint32_t>(left)};
        ud = &memory;
    }
    void *handle = entry<SerializerInitFn>(s, PLUGWORD_INITSERIALIZER)(
        fromFile ? ser_ReadFromFile : ser_ReadFromMemory, nullptr, ud, tags);
    if (!handle)
        return ERR_SERIALIZE;
    // Remembered so that a table already read can be dropped if releasing the handle fails.
    const int32_t top = vm_GetTop(L);
    int32_t err = ser_ReadTableItems(L, s, handle, nullptr, fill);
    if (!entry<SerializerFreeFn>(s, PLUGWORD_FREESERIALIZER)(handle)) {
        vm_SetTop(L, top);
        return ERR_SERIALIZE;
    }
    // Moves the caller's cursor past the bytes the serializer requested, so data after them can
    // still be read.
    if (!fromFile && !err)
        static_cast<SerReadCursor *>(source)->pos += memory.position;
    return err;
}

int32_t ser_WriteTableText(VMState *L, int32_t index, FileHandle *file, uint32_t noLineBreak)
{
    index = absIndex(L, index);
    MemorySink sink{nullptr, 0, 0};
    if (int32_t err = ser_SerializeTable(L, index, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &sink))
        return err;
    // MemorySink does not free its block, so ownership passes to hold and each return below
    // releases it.
    std::unique_ptr<uint8_t, void (*)(void *)> hold(sink.data, std::free);
    static const uint8_t magic[4] = {'M', 'V', 'T', '1'};
    if (file_Write(file, magic, 4) != 4)
        return ERR_WRITE;
    // The length of the text is known only after encoding, so eight zeros hold its place here and
    // are overwritten later. The file must therefore be seekable.
    int64_t start = file_Seek(file, 0, SEEK_CURRENT);
    if (start < 0)
        return ERR_SEEKFILE;
    if (file_Write(file, "00000000", 8) != 8)
        return ERR_WRITE;
    uint64_t count = 0;
    if (int32_t err = ser_EncodeBase64(file, nullptr, nullptr, sink.data, sink.used, &count, noLineBreak))
        return err;
    if (count > UINT32_MAX)
        return ERR_WRITE;
    // file_Seek returns the position before the move, so this call both goes back to the length
    // field and yields the end of the text, to which the last seek returns.
    int64_t end = file_Seek(file, start, SEEK_BEGINNING);
    if (end < 0)
        return ERR_SEEKFILE;
    char hex[16];
    // Eight digits hold any 32-bit count, and the field keeps its width: 300 becomes "0000012c".
    std::snprintf(hex, sizeof hex, "%.8x", static_cast<uint32_t>(count));
    if (file_Write(file, hex, 8) != 8)
        return ERR_WRITE;
    return file_Seek(file, end, SEEK_BEGINNING) < 0 ? ERR_SEEKFILE : 0;
}

int32_t ser_ReadTableText(VMState *L, FileHandle *file)
{
    // Starts after the "MVT1" magic, which ReadTable has consumed. The length field comes next.
    char hex[8];
    if (file_Read(file, hex, 8) != 8)
        return ERR_READ;
    uint32_t count = 0;
    for (char c : hex) {
        // Accepts both letter cases. Eight digits of 4 bits fill the 32-bit count exactly, so the
        // shift loses nothing: "0000012c" gives 256 + 32 + 12 = 300.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return ERR_READTABLE;
        count = count << 4 | static_cast<uint32_t>(d);
    }
    std::vector<uint8_t> text;
    if (int32_t err = readAnnounced(file, count, text))
        return err;
    // Four characters decode to at most three bytes, and the extra 3 cover an incomplete last
    // group: 300 characters reserve 228 bytes.
    std::vector<uint8_t> block(text.size() / 4 * 3 + 3);
    size_t got = 0;
    if (int32_t err = ser_DecodeBase64(reinterpret_cast<const char *>(text.data()), block.data(), nullptr, text.size(),
                                       &got))
        return err;
    // The cursor ends at the decoded length, not at the block's size, so spare bytes are not
    // parsed. The decoded data starts with its own "MVT0" magic, which ser_DeserializeTable
    // checks.
    SerReadCursor cursor{block.data(), block.data() + got};
    return ser_DeserializeTable(L, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &cursor);
}
