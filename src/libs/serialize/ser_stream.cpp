// The table walkers: script tables into the binary stream or a serializer's items, and back.
// The reader takes its data from files and peers: every length is checked against what is there
// before anything is allocated, and memory is never read beyond its end.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "libs/serialize/ser_internal.h"
#include "plugins/plug_api.h"
#include "core/player/plr_encodings.h"
#include "vm/vm.h"
#include "vm/vm_func.h"
#include "vm/vm_state.h"
#include "vm/vm_table.h"

using namespace serdetail;

namespace {

// Walks a table entry by entry, writing keys and values either as tagged bytes or as items for a
// serializer's callbacks, and rebuilds tables from both. ser_WriteTableItems and
// ser_ReadTableItems choose the route and are called again for nested tables, so every nested
// level passes the stack check. In the binary form a type byte precedes each key and each value,
// and a single end byte closes a table; functions go through the blob routines. Both readers push
// a key, then its value, and store the pair in the table at a fixed stack slot.
enum StreamByte : uint8_t {
    // Stands where the next key's type byte would be and is recognised only there; as the type of
    // a value it is refused.
    SB_END = 0,
    SB_NUMBER = 2,
    SB_STRING = 3,
    SB_TABLE = 4,
    SB_FUNCTION = 5,
};

// Longest string key the binary reader takes; string values have no such limit. A key of 257 bytes
// ends with ERR_WRONGUSAGE before any of its bytes are read.
constexpr uint32_t kMaxKeyLength = 256;

// Each level needs room for as many more values as the stack holds, plus one: deep nesting, and
// a table that holds itself, end here.
bool roomForLevel(VMState *L)
{
    // The demand grows with the depth: with 10 values on the stack a level asks for 11 more, with
    // 20 it asks for 21, until the stack's limit refuses.
    return vm_CheckStack(L, vm_GetTop(L) + 1) != 0;
}

// Fetches a function pointer from the plug-in record by its word index. The cast checks nothing,
// so Fn has to be the type that belongs to that word.
template <typename Fn>
Fn entry(const PluginBase *base, uint32_t word)
{
    return reinterpret_cast<Fn>(base->words[word]);
}

// ---- the binary stream ----

int32_t putNumber(StreamOut &out, double d)
{
    // Type byte and big-endian double go out in one put of 9 bytes: 1.0 becomes 02 3F F0 00 00 00
    // 00 00 00.
    uint8_t b[9];
    b[0] = SB_NUMBER;
    putDouble(b + 1, d);
    return out.put(b, 9);
}

// Writes the type byte, a 32-bit length and the raw bytes without a terminator, so zero bytes
// inside the string survive: "ab" becomes 03 00 00 00 02 61 62.
int32_t putString(StreamOut &out, const char *s, size_t len)
{
    if (len > UINT32_MAX)
        return ERR_WRITE;  // no length field holds it
    uint8_t b[5];
    b[0] = SB_STRING;
    putU32(b + 1, static_cast<uint32_t>(len));
    if (int32_t err = out.put(b, 5))
        return err;
    return out.put(s, len);
}

// Only numbers and strings can be keys in the stream. Any other key type fails the whole walk,
// with the entries before it already written.
int32_t putKey(StreamOut &out, const VMValue *k)
{
    if (k->tag == VT_NUMBER)
        return putNumber(out, k->value.number);
    if (k->tag == VT_STRING) {
        const VMString *str = vm_AsString(k);
        return putString(out, vm_StringData(str), str->length);
    }
    return ERR_WRONGUSAGE;
}

// Writes one value with its type byte. The cases that push the value pop it again on errors too,
// so the walk goes on with the stack it had.
int32_t putValue(VMState *L, StreamOut &out, const VMValue *v)
{
    switch (v->tag) {
    case VT_NUMBER:
        return putNumber(out, v->value.number);
    case VT_STRING: {
        const VMString *str = vm_AsString(v);
        return putString(out, vm_StringData(str), str->length);
    }
    case VT_LIGHTUSERDATA:
    case VT_USERDATA:
        // Userdata has no form in the stream. The number 0 takes its place, so the key survives
        // but the reader gets a number.
        return putNumber(out, 0.0);
    case VT_TABLE: {
        uint8_t b = SB_TABLE;
        if (int32_t err = out.put(&b, 1))
            return err;
        // The nested walk takes a stack index, so the table is pushed for as long as it runs. It
        // writes its own end byte; no size precedes the entries.
        vm_PushObject(L, v);
        int32_t err = ser_WriteTableItems(L, vm_GetTop(L), nullptr, out.file, out.cursor, out.counter);
        vm_Pop(L, 1);
        return err;
    }
    case VT_FUNCTION: {
        // The type byte goes first and the blob writer refuses a native function, so a failed
        // file keeps the byte like every other part written before the failure.
        uint8_t b = SB_FUNCTION;
        if (int32_t err = out.put(&b, 1))
            return err;
        vm_PushObject(L, v);
        int32_t err = ser_WriteFunctionBlob(L, nullptr, out.file, vm_GetTop(L), 0, 0, out.cursor, out.counter);
        vm_Pop(L, 1);
        return err;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

// The entries in the order vm_Next gives them (the array part, then the nodes), read straight
// from the table: nothing in the walk changes the table, and looking every key up again to find
// the next one would cost a cache miss per entry on big tables.
int32_t writeBinary(VMState *L, int32_t t, StreamOut &out)
{
    const VMTable *tab = vm_AsTable(vm_IndexSlot(L, t));
    // The slot array[i] belongs to key i + 1. Every key is written out, so gaps left by nil slots
    // need no marker: {[1] = 5} takes 9 + 9 + 1 = 19 bytes.
    for (int32_t i = 0; i < tab->arraySize; i++) {
        const VMValue *v = &tab->array[i];
        if (vm_IsNil(v))
            continue;
        VMValue key;
        vm_SetNumber(&key, double(i + 1));
        if (int32_t err = putKey(out, &key))
            return err;
        if (int32_t err = putValue(L, out, v))
            return err;
    }
    const int32_t nodes = vm_TableNodeCount(tab);
    for (int32_t i = 0; i < nodes; i++) {
        const VMTableNode *n = &tab->node[i];
        // The value is tested before the key is touched: a node without a value may hold a key
        // that putKey would refuse.
        if (vm_IsNil(&n->value))
            continue;
        if (int32_t err = putKey(out, &n->key))
            return err;
        if (int32_t err = putValue(L, out, &n->value))
            return err;
    }
    uint8_t end = SB_END;
    return out.put(&end, 1);
}

// A string of n bytes from the stream, pushed.
int32_t pushStreamString(VMState *L, StreamIn &in, uint64_t n)
{
    if (in.cursor) {
        // Checked against what is left before the pointer is used, because the string is made
        // straight from the cursor's memory.
        if (static_cast<uint64_t>(in.cursor->end - in.cursor->pos) < n)
            return ERR_READ;
        vm_PushStringLen(L, reinterpret_cast<const char *>(in.cursor->pos), static_cast<size_t>(n));
        in.cursor->pos += n;
        return 0;
    }
    // Strings of up to 512 bytes from a file pass through this buffer and need no allocation of
    // their own here; longer ones are gathered in the vector.
    char small[512];
    if (n <= sizeof small) {
        if (int32_t err = in.get(small, static_cast<size_t>(n)))
            return err;
        vm_PushStringLen(L, small, static_cast<size_t>(n));
        return 0;
    }
    std::vector<uint8_t> bytes;
    if (int32_t err = readAnnounced(in.file, n, bytes))
        return err;
    vm_PushStringLen(L, reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return 0;
}

int32_t readU32(StreamIn &in, uint32_t *v)
{
    uint8_t b[4];
    if (int32_t err = in.get(b, 4))
        return err;
    *v = getU32(b);
    return 0;
}

// Reads only the 8 bytes of the double; the caller has already taken the type byte.
int32_t readNumber(StreamIn &in, double *d)
{
    uint8_t b[8];
    if (int32_t err = in.get(b, 8))
        return err;
    *d = getDouble(b);
    return 0;
}

// Reads entries into the table at t until the end byte.
int32_t readBinary(VMState *L, int32_t t, StreamIn &in)
{
    for (;;) {
        uint8_t type;
        if (int32_t err = in.get(&type, 1))
            return err;
        if (type == SB_END)
            return 0;
        if (type == SB_NUMBER) {
            double d;
            if (int32_t err = readNumber(in, &d))
                return err;
            // No table holds a NaN key; a stream that carries one was not written by a table.
            if (std::isnan(d))
                return ERR_FILEFORMAT;
            vm_PushNumber(L, d);
        } else if (type == SB_STRING) {
            uint32_t n;
            if (int32_t err = readU32(in, &n))
                return err;
            if (n > kMaxKeyLength)
                return ERR_WRONGUSAGE;
            if (int32_t err = pushStreamString(L, in, n))
                return err;
        } else {
            return ERR_FILEFORMAT;
        }

        // From here on the key is on the stack, so the error exits have to pop it; those above
        // return before anything was pushed.
        if (int32_t err = in.get(&type, 1)) {
            vm_Pop(L, 1);
            return err;
        }
        int32_t err = 0;
        switch (type) {
        case SB_NUMBER: {
            double d;
            err = readNumber(in, &d);
            // NaN is let through as a value; only keys are tested for it.
            if (!err)
                vm_PushNumber(L, d);
            break;
        }
        case SB_STRING: {
            uint32_t n;
            err = readU32(in, &n);
            if (!err)
                err = pushStreamString(L, in, n);
            break;
        }
        case SB_TABLE:
            // Leaves the new table on the stack as the value. On failure it drops that table
            // itself, so only the key remains to be popped below.
            err = ser_ReadTableItems(L, nullptr, in.file, in.cursor, 0);
            break;
        case SB_FUNCTION: {
            uint32_t n;
            // With a cursor the length is read and checked here, since the memory form of
            // ser_ReadFunctionBlob takes a bare chunk. With a file the blob reader takes the four
            // length bytes itself.
            if (in.cursor) {
                err = readU32(in, &n);
                if (!err && static_cast<uint64_t>(in.cursor->end - in.cursor->pos) < n)
                    err = ERR_READ;
                if (!err) {
                    const uint8_t *chunk = in.cursor->pos;
                    in.cursor->pos += n;
                    err = ser_ReadFunctionBlob(L, 1, nullptr, chunk, 0, n);
                }
            } else {
                err = ser_ReadFunctionBlob(L, 0, in.file, nullptr, 0, 0);
            }
            break;
        }
        default:
            err = ERR_FILEFORMAT;
        }
        if (err) {
            vm_Pop(L, 1);
            return err;
        }
        // Stores the pair and takes both off the stack. t is absolute, so it stays right while
        // entries come and go; a key that appears twice keeps the later value.
        vm_SetTable(L, t);
    }
}

// ---- serializers ----

struct TableScan {
    uint32_t n;       // keys 0, 1, 2 ... present in a row
    // Entries that hold a value. It equals n only when the table is nothing but the run from 0.
    uint32_t total;
    uint32_t flags;   // the key flags of every entry
    // Set for a table whose only keys are "key", "value" or both.
    bool pairTable;
};

// The length is compared before the bytes, so memcmp stays inside the string and a longer key such
// as "keys" does not pass.
bool isPairKey(const VMValue *k)
{
    if (k->tag != VT_STRING)
        return false;
    const VMString *str = vm_AsString(k);
    const char *s = vm_StringData(str);
    return (str->length == 3 && std::memcmp(s, "key", 3) == 0) ||
           (str->length == 5 && std::memcmp(s, "value", 5) == 0);
}

// Visits the entries in the order vm_Next gives them, straight from the table's parts; the visit
// answers false to stop.
template <typename Fn>
bool forEachEntry(const VMTable *tab, Fn fn)
{
    for (int32_t i = 0; i < tab->arraySize; i++) {
        if (vm_IsNil(&tab->array[i]))
            continue;
        VMValue key;
        // The key of an array slot exists only in this local, so a visitor must not keep the
        // pointer after it returns.
        vm_SetNumber(&key, double(i + 1));
        if (!fn(&key, &tab->array[i]))
            return false;
    }
    const int32_t nodes = vm_TableNodeCount(tab);
    for (int32_t i = 0; i < nodes; i++) {
        const VMTableNode *n = &tab->node[i];
        if (!vm_IsNil(&n->value) && !fn(&n->key, &n->value))
            return false;
    }
    return true;
}

TableScan scanTable(VMState *L, int32_t t)
{
    const VMTable *tab = vm_AsTable(vm_IndexSlot(L, t));
    TableScan s{0, 0, 0, false};
    // The run starts at key 0: keys 0, 1, 2 and 5 give n = 3 and a total of 4, while a table that
    // starts at 1 has n = 0. The cap keeps the cast to int32_t in range.
    while (s.n < INT32_MAX && !vm_IsNil(vm_TableGetNumber(tab, static_cast<int32_t>(s.n))))
        s.n++;
    bool numberKeys = false, stringKeys = false, binary = false, allPairKeys = true;
    const Encoding enc = plr_GetDefaultEncodings()->text;
    forEachEntry(tab, [&](const VMValue *k, const VMValue *v) {
        s.total++;
        if (k->tag == VT_NUMBER)
            numberKeys = true;
        else if (k->tag == VT_STRING)
            stringKeys = true;
        if (allPairKeys && !isPairKey(k))
            allPairKeys = false;
        // One binary value settles the flag and spares testing further strings. The visit still
        // goes through all entries, because the total and the key kinds need them.
        if (!binary) {
            if (v->tag == VT_FUNCTION) {
                binary = true;
            } else if (v->tag == VT_STRING) {
                const VMString *str = vm_AsString(v);
                binary = ser_IsBinaryString(vm_StringData(str), str->length, enc) != 0;
            }
        }
        return true;
    });
    // An empty table has n and total both 0 and is therefore not marked.
    if (s.n != s.total)
        s.flags |= SERFLAG_NOTARRAY;
    if (binary)
        s.flags |= SERFLAG_BINARY;
    if (numberKeys)
        s.flags |= SERFLAG_NUMBERKEYS;
    if (stringKeys)
        s.flags |= SERFLAG_STRINGKEYS;
    // allPairKeys starts out true, so without the test on total an empty table would pass as a
    // pair.
    s.pairTable = s.total > 0 && allPairKeys;
    return s;
}

// Answers for a nested table what pairTable says in a full scan, but stops at the first other key.
// The answer goes out with the opening item, before the nested walk scans the table itself, so
// both tests must agree.
bool nestedIsPairTable(VMState *L, int32_t t)
{
    bool any = false;
    bool all = forEachEntry(vm_AsTable(vm_IndexSlot(L, t)), [&](const VMValue *k, const VMValue *) {
        any = true;
        return isPairKey(k);
    });
    return any && all;
}

// Sends the key (at keyIndex) and the value on the stack top; pops nothing.
int32_t sendEntry(VMState *L, const PluginBase *serializer, void *handle, int32_t keyIndex, uint32_t keyFlags)
{
    auto serializeItem = entry<SerializerItemFn>(serializer, PLUGWORD_SERIALIZEITEM);
    // The items point at the two local numbers or at the data of strings on the stack. The number
    // pointers are dead once this method returns, so the callback has to use or copy them during
    // its call.
    SerializedItem key{}, value{};
    double keyNumber = 0, valueNumber = 0;
    key.flags = keyFlags;
    switch (vm_Type(L, keyIndex)) {
    case VT_NUMBER:
        keyNumber = vm_ToNumber(L, keyIndex);
        key.type = SERTYPE_NUMBER;
        key.data = &keyNumber;
        key.size = 8;
        break;
    case VT_STRING: {
        size_t len = vm_StringLength(L, keyIndex);
        if (len > UINT32_MAX)
            return ERR_SERIALIZE;
        key.type = SERTYPE_STRING;
        key.data = const_cast<char *>(vm_ToString(L, keyIndex));
        key.size = static_cast<uint32_t>(len);
        break;
    }
    default:
        return ERR_WRONGUSAGE;
    }

    const int32_t v = vm_GetTop(L);
    switch (vm_Type(L, v)) {
    case VT_NUMBER:
        valueNumber = vm_ToNumber(L, v);
        value.type = SERTYPE_NUMBER;
        value.data = &valueNumber;
        value.size = 8;
        break;
    case VT_STRING: {
        size_t len = vm_StringLength(L, v);
        if (len > UINT32_MAX)
            return ERR_SERIALIZE;
        value.type = SERTYPE_STRING;
        value.data = const_cast<char *>(vm_ToString(L, v));
        value.size = static_cast<uint32_t>(len);
        break;
    }
    case VT_TABLE: {
        // A table is framed by two items with the same key: size 1 opens it, its entries follow as
        // items of their own, and size 0 closes it. {a = {b = 1}} sends three items: a opening, b,
        // a closing.
        value.type = SERTYPE_TABLE;
        value.size = 1;
        value.flags = nestedIsPairTable(L, v) ? uint32_t(SERFLAG_PAIRTABLE) : 0u;
        if (!serializeItem(handle, &key, &value, 0))
            return ERR_SERIALIZE;
        if (int32_t err = ser_WriteTableItems(L, v, const_cast<PluginBase *>(serializer), handle, nullptr, nullptr))
            return err;
        // The key again, with the end item; the walk may have moved strings, so look again.
        if (key.type == SERTYPE_STRING)
            key.data = const_cast<char *>(vm_ToString(L, keyIndex));
        value.size = 0;
        return serializeItem(handle, &key, &value, 0) ? 0 : ERR_SERIALIZE;
    }
    case VT_FUNCTION: {
        if (vm_IsCFunction(L, v))
            return ERR_NOMVFUNC;
        uint8_t *chunk = nullptr;
        uint64_t size = 0;
        if (int32_t err = ser_WriteFunctionBlob(L, const_cast<PluginBase *>(serializer), nullptr, v, 0, 0, &chunk,
                                                &size))
            return err;
        // The item carries the bare chunk without a length prefix. The buffer is freed right after
        // the call, whether or not the item was accepted, so the serializer must not keep the
        // pointer.
        value.type = SERTYPE_FUNCTION;
        value.data = chunk;
        value.size = static_cast<uint32_t>(size);
        int32_t ok = serializeItem(handle, &key, &value, 0);
        std::free(chunk);
        return ok ? 0 : ERR_SERIALIZE;
    }
    case VT_LIGHTUSERDATA:
    case VT_USERDATA:
        // The binary stream writes 0 for userdata, but on this route it ends the walk with an
        // error of its own.
        return ERR_SERIALIZETYPE;
    default:
        return ERR_WRONGUSAGE;
    }
    return serializeItem(handle, &key, &value, 0) ? 0 : ERR_SERIALIZE;
}

// Sends one entry given by its slots: both go on the stack for the item.
int32_t sendSlots(VMState *L, const PluginBase *serializer, void *handle, const VMValue *k, const VMValue *v,
                  uint32_t flags)
{
    vm_PushObject(L, k);
    vm_PushObject(L, v);
    // sendEntry takes the value from the stack top, so the key has to lie directly below it.
    int32_t err = sendEntry(L, serializer, handle, vm_GetTop(L) - 1, flags);
    vm_Pop(L, 2);
    return err;
}

int32_t writeSerialized(VMState *L, int32_t t, const PluginBase *serializer, void *handle)
{
    const TableScan s = scanTable(L, t);
    if (s.pairTable) {
        // The order is fixed: "key" goes out before "value", however the table's nodes hold them.
        for (const char *name : {"key", "value"}) {
            vm_PushCString(L, name);
            const int32_t k = vm_GetTop(L);
            // The name is needed twice: vm_GetTable replaces this copy with the value, while the
            // first one stays below as the key to send.
            vm_PushValue(L, k);
            vm_GetTable(L, t);
            // A table holding only one of the two sends just that one: the missing one is no
            // value to send, and {key = "a"} must stay writable.
            int32_t err = vm_Type(L, -1) == VT_NIL ? 0 : sendEntry(L, serializer, handle, k, s.flags);
            vm_Pop(L, 2);
            if (err)
                return err;
        }
        return 0;
    }
    // Nothing the items do changes this table, so its parts can be read as they stand.
    const VMTable *tab = vm_AsTable(vm_IndexSlot(L, t));
    // The run goes out first and in rising order. Key 0 never lies in the array part, which begins
    // at key 1, so the table's own order would send it after the array entries.
    for (uint32_t i = 0; i < s.n; i++) {
        VMValue key;
        vm_SetNumber(&key, double(i));
        if (int32_t err = sendSlots(L, serializer, handle, &key, vm_TableGetNumber(tab, static_cast<int32_t>(i)),
                                    s.flags))
            return err;
    }
    int32_t err = 0;
    forEachEntry(tab, [&](const VMValue *k, const VMValue *v) {
        if (k->tag == VT_NUMBER) {
            double d = k->value.number;
            // The loop above has sent these. With n = 3 the keys 0, 1 and 2 are passed over, while
            // -1, 1.5 and 5 are sent here; 3 matches as well but has no value, or the run would
            // have gone on.
            if (d >= 0 && d <= s.n && d == std::floor(d))
                return true;
        }
        // The visitor can answer only true or false, so the error code leaves through err and
        // false ends the walk.
        err = sendSlots(L, serializer, handle, k, v, s.flags);
        return err == 0;
    });
    return err;
}

int32_t readSerialized(VMState *L, int32_t t, const PluginBase *serializer, void *handle)
{
    auto deserializeItem = entry<DeserializerItemFn>(serializer, PLUGWORD_DESERIALIZEITEM);
    for (;;) {
        SerializedItem key{}, value{};
        int32_t done = 0;
        if (!deserializeItem(handle, &key, &value, &done, 0))
            return ERR_DESERIALIZE;
        // Either the serializer reports the end or a table item of size 0 closes this level. The
        // test comes before the key is looked at, so an end item needs no usable key.
        if (done || (value.type == SERTYPE_TABLE && value.size == 0))
            return 0;
        if (key.type == SERTYPE_NUMBER && key.data && key.size == 8) {
            double d;
            // Copied rather than read through a double pointer, so the serializer's data needs no
            // particular alignment.
            std::memcpy(&d, key.data, 8);
            if (std::isnan(d))
                return ERR_DESERIALIZE;
            vm_PushNumber(L, d);
        } else if (key.type == SERTYPE_STRING && (key.data || key.size == 0)) {
            // An empty string may come with a NULL pointer; a NULL with a length is refused.
            vm_PushStringLen(L, static_cast<const char *>(key.data), key.size);
        } else {
            return ERR_DESERIALIZE;
        }
        int32_t err = 0;
        switch (value.type) {
        case SERTYPE_NUMBER:
            if (value.data && value.size == 8) {
                double d;
                std::memcpy(&d, value.data, 8);
                vm_PushNumber(L, d);
            } else {
                err = ERR_DESERIALIZE;
            }
            break;
        case SERTYPE_STRING:
            if (value.data || value.size == 0)
                vm_PushStringLen(L, static_cast<const char *>(value.data), value.size);
            else
                err = ERR_DESERIALIZE;
            break;
        case SERTYPE_TABLE:
            // Size 0 was taken as an end item above, so only 1 can open a table and any other size
            // is an error. The nested call works on the same handle and consumes the items up to
            // its own end.
            err = value.size == 1 ? ser_ReadTableItems(L, const_cast<PluginBase *>(serializer), handle, nullptr, 0)
                                  : ERR_DESERIALIZE;
            break;
        case SERTYPE_FUNCTION:
            err = value.data ? ser_ReadFunctionBlob(L, 1, nullptr, static_cast<const uint8_t *>(value.data), 0,
                                                    value.size)
                             : ERR_DESERIALIZE;
            break;
        default:
            err = ERR_DESERIALIZE;
        }
        if (err) {
            vm_Pop(L, 1);
            return err;
        }
        vm_SetTable(L, t);
    }
}

}  // namespace

int32_t serdetail::absIndex(VMState *L, int32_t index)
{
    // With 5 values on the stack -1 becomes 5 and -2 becomes 4; positive indices come back
    // unchanged. A relative index would name another slot after the next push.
    return index < 0 && index > VM_REGISTRYINDEX ? vm_GetTop(L) + index + 1 : index;
}

int32_t ser_IsBinaryString(const char *s, size_t len, Encoding enc)
{
    if (std::memchr(s, 0, len))
        return 1;
    // The validator takes a 32-bit length, so a longer string counts as binary without being
    // looked at.
    if (enc == ENCODING_UTF8)
        return len <= UINT32_MAX && chr_Utf8Validate(s, static_cast<uint32_t>(len), nullptr) ? 0 : 1;
    if (enc == ENCODING_ISO8859_1) {
        for (size_t i = 0; i < len; i++) {
            uint8_t c = static_cast<uint8_t>(s[i]);
            if (c < 32 && c != '\t' && c != '\n' && c != '\r')
                return 1;
        }
    }
    // Under any other encoding the zero byte is the only test, and an empty string is never
    // binary.
    return 0;
}

int32_t ser_WriteTableItems(VMState *L, int32_t index, PluginBase *serializer, void *target, uint8_t **cursor,
                            uint64_t *counter)
{
    // Made absolute before the walkers push anything, since they use the index throughout.
    index = absIndex(L, index);
    if (!roomForLevel(L))
        return ERR_STACK;
    if (serializer)
        return writeSerialized(L, index, serializer, target);
    StreamOut out{static_cast<FileHandle *>(target), cursor, counter};
    // The counter wins over the cursor and the cursor over the file. The others are cleared
    // because ser_WriteFunctionBlob looks at the file first: a file left in place would receive
    // the chunks of a pass meant only to count.
    if (counter) {
        out.file = nullptr;
        out.cursor = nullptr;
    } else if (cursor) {
        out.file = nullptr;
    }
    return writeBinary(L, index, out);
}

int32_t ser_ReadTableItems(VMState *L, PluginBase *serializer, void *source, SerReadCursor *cursor, uint32_t fill)
{
    if (!fill) {
        if (!roomForLevel(L))
            return ERR_STACK;
        vm_NewTable(L);
    }
    const int32_t t = vm_GetTop(L);
    int32_t err;
    if (serializer) {
        err = readSerialized(L, t, serializer, source);
    } else {
        StreamIn in{cursor ? nullptr : static_cast<FileHandle *>(source), cursor};
        err = readBinary(L, t, in);
    }
    // A table made here is dropped on failure. A filled one belongs to the caller and stays, with
    // the entries stored before the error.
    if (err && !fill)
        vm_Pop(L, 1);
    return err;
}
