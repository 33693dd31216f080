// The serialize library: the script's side of the binary table stream, its text form, the JSON
// serializer and Base64.
#include "libs/serialize/serialize_lib.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/files/file.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "io/dos.h"
#include "libs/serialize/json.h"
#include "libs/serialize/ser.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

constexpr uint32_t ADAPTER_SERIALIZE = 2;

// Defaults shared by all commands here. SetSerializeMode and SetSerializeOptions change them, and
// serialize_ReadOptions copies them as the starting point for each call, so a call's own options
// win without altering them.
SerializeSettings g_settings = {0, 0, 0};

// Handed out as a bare pointer without a count, so the row with the null name has to stay last.
const ConstantRow kConstants[] = {
    {"SERIALIZEMODE_MARIVELLE", nullptr, SERIALIZEMODE_MARIVELLE},
    {"SERIALIZEMODE_NAMED", nullptr, SERIALIZEMODE_NAMED},
    {"SERIALIZEMODE_LIST", nullptr, SERIALIZEMODE_LIST},
    {nullptr, nullptr, 0},
};

// Frees the user tags on every return path of a command. The options start zeroed, so destruction
// is also harmless when reading them failed early. Use a fresh holder per read, since
// serialize_ReadOptions clears the struct without freeing an earlier tag list.
struct OptionsHolder {
    SerializeOptions o{};
    ~OptionsHolder() { serialize_FreeOptions(&o); }
};

int32_t readEncodingField(VMState *L, int32_t index, const char *key, Encoding *out)
{
    double d;
    // A missing field is no error and leaves *out at the caller's default.
    if (!aux_GetNumberField(L, index, key, &d, nullptr))
        return 0;
    // Compared as a double before the cast, so a fraction such as 0.5 is refused rather than
    // truncated to a valid encoding.
    if (d != -1 && d != 0 && d != 1)
        return ERR_BADENCODING;
    *out = static_cast<Encoding>(d);
    return 0;
}

// The serializer adapter the player defaults to, when one was set.
void defaultAdapter(char *buffer)
{
    // The commands treat a buffer left empty as "no default set": WriteTable and ReadTable then
    // use the built-in form, tableCommandOptions picks "default".
    plr_GetDefaultAdapter(buffer, ADAPTER_SERIALIZE);
}

int32_t findFile(VMState *L, int32_t index, FileObject **out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return dos_FindFile(&id, out);
}

// The file object's encoding stands in for the default where it has one.
Encoding fileEncoding(const FileObject *f, Encoding given)
{
    // Only a negative value counts as not given; encoding 0 is a real choice and is kept.
    return given >= 0 ? given : f->encoding;
}

// F marks a function and T a table; the final 0 or 1 tells binary from text. Readers choose their
// path from these four bytes alone, so they must match what the writers emit.
const uint8_t kMVF0[4] = {'M', 'V', 'F', '0'};
const uint8_t kMVF1[4] = {'M', 'V', 'F', '1'};
const uint8_t kMVT0[4] = {'M', 'V', 'T', '0'};
const uint8_t kMVT1[4] = {'M', 'V', 'T', '1'};

// WriteFunction(file, function[, textmode, nolinebreak])
int WriteFunction(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const int32_t textMode = aux_OptInteger(L, 3, 0);
    const int32_t noLineBreak = aux_OptInteger(L, 4, 0);
    FileObject *f;
    if (int32_t err = findFile(L, 1, &f))
        return err;
    if (f->openMode == FILEMODE_READ)
        return ERR_READONLY;
    // Both function checks come before the magic is written, so a refused call leaves the file
    // untouched. Functions implemented in C are refused separately.
    if (vm_Type(L, 2) != VT_FUNCTION)
        return ERR_FUNCEXPECTED;
    if (vm_IsCFunction(L, 2))
        return ERR_NOMVFUNC;
    if (file_Write(f->file, textMode ? kMVF1 : kMVF0, 4) != 4)
        return ERR_WRITE;
    if (int32_t err = ser_WriteFunctionBlob(L, nullptr, f->file, 2, textMode ? 1 : 0, noLineBreak ? 1 : 0, nullptr,
                                            nullptr))
        return err;
    return 0;
}

// function = ReadFunction(file)
int ReadFunction(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findFile(L, 1, &f))
        return err;
    if (f->openMode == FILEMODE_WRITE)
        return ERR_WRITEONLY;
    uint8_t magic[4];
    if (file_Read(f->file, magic, 4) != 4)
        return ERR_READFUNC;
    // The magic is used up at this point, so the flag is the only thing that tells the blob reader
    // which form follows.
    uint32_t text;
    if (std::memcmp(magic, kMVF0, 4) == 0)
        text = 0;
    else if (std::memcmp(magic, kMVF1, 4) == 0)
        text = 1;
    else
        return ERR_READFUNC;
    if (int32_t err = ser_ReadFunctionBlob(L, 0, f->file, nullptr, text, 0))
        return err;
    return 1;
}

// WriteTable(file, table[, options]) or WriteTable(file, table, textmode, nolinebreak)
int WriteTable(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    aux_CheckTable(L, 2);
    OptionsHolder h;
    SerializeOptions &o = h.o;
    // Argument 3 decides between the two call forms. Without an options table, index 0 makes
    // serialize_ReadOptions deliver the defaults only, and the two numbers are then read by
    // position, 0 when absent.
    const bool optionTable = vm_Type(L, 3) == VT_TABLE;
    if (int32_t err = serialize_ReadOptions(L, optionTable ? 3 : 0, &o))
        return err;
    if (!optionTable) {
        o.textMode = aux_OptInteger(L, 3, 0);
        o.noLineBreak = aux_OptInteger(L, 4, 0);
    }
    if (!o.adapterGiven)
        defaultAdapter(o.adapter);
    // The text form exists only for the built-in format. The check follows the default adapter on
    // purpose: a player default naming another serializer also makes text mode fail with
    // ERR_WRONGUSAGE.
    if (o.textMode && !ser_IsInbuiltSerializer(o.adapter))
        return ERR_WRONGUSAGE;
    FileObject *f;
    if (int32_t err = findFile(L, 1, &f))
        return err;
    if (f->openMode == FILEMODE_READ)
        return ERR_READONLY;
    if (o.textMode)
        return ser_WriteTableText(L, 2, f->file, o.noLineBreak ? 1 : 0);
    // Here the file is the destination, so its encoding stands in for dst. ReadTable does the same
    // for src.
    return ser_SerializeTable(L, 2, 1, o.src, fileEncoding(f, o.dst), o.adapter, o.mode, o.options, o.modeSet,
                              o.userTags, f);
}

// table = ReadTable(file[, options])
int ReadTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    if (vm_GetTop(L) >= 2)
        aux_CheckTable(L, 2);
    OptionsHolder h;
    SerializeOptions &o = h.o;
    if (int32_t err = serialize_ReadOptions(L, vm_GetTop(L) >= 2 ? 2 : 0, &o))
        return err;
    if (!o.adapterGiven)
        defaultAdapter(o.adapter);
    FileObject *f;
    if (int32_t err = findFile(L, 1, &f))
        return err;
    if (f->openMode == FILEMODE_WRITE)
        return ERR_WRITEONLY;
    const Encoding src = fileEncoding(f, o.src);
    // Serializer output has no magic in front, so the adapter must read from the file's current
    // position. Reading four bytes first would take them out of its data.
    if (!ser_IsInbuiltSerializer(o.adapter)) {
        if (int32_t err = ser_DeserializeTable(L, 1, src, o.dst, o.adapter, o.mode, o.options, o.modeSet, o.userTags, f))
            return err;
        return 1;
    }
    uint8_t magic[4];
    if (file_Read(f->file, magic, 4) != 4)
        return ERR_READTABLE;
    int32_t err;
    // Both readers expect the magic to be consumed already. The adapter is passed as null below
    // because the built-in form is settled by now.
    if (std::memcmp(magic, kMVT1, 4) == 0)
        err = ser_ReadTableText(L, f->file);
    else if (std::memcmp(magic, kMVT0, 4) == 0)
        err = ser_DeserializeTable(L, 1, src, o.dst, nullptr, 0, 0, 0, nullptr, f);
    else
        err = ERR_READTABLE;
    return err ? err : 1;
}

// The options or adapter name of SerializeTable and DeserializeTable.
int32_t tableCommandOptions(VMState *L, SerializeOptions *o)
{
    // The type is taken before any option is read, because argument 2 may be an options table or a
    // plain adapter name. With a name, the remaining options keep their defaults.
    const int type = vm_Type(L, 2);
    if (int32_t err = serialize_ReadOptions(L, type == VT_TABLE ? 2 : 0, o))
        return err;
    if (vm_GetTop(L) >= 2 && type != VT_TABLE) {
        uint32_t len = 0;
        const char *name = aux_CheckString(L, 2, &len);
        // The adapter buffer needs room for 255 characters and the closing zero.
        if (len > 255)
            return ERR_NAMETOOLONG;
        std::memcpy(o->adapter, name, len);
        o->adapter[len] = 0;
        o->adapterGiven = 1;
    }
    if (!o->adapterGiven) {
        defaultAdapter(o->adapter);
        // These two commands fall back to "default", the JSON record, whereas WriteTable and
        // ReadTable fall back to the built-in form. An empty name passed explicitly sets
        // adapterGiven, so it stays empty and selects the built-in form.
        if (!o->adapter[0])
            std::strcpy(o->adapter, "default");
    }
    return 0;
}

// string = SerializeTable(table[, options or adapter])
int SerializeTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    aux_CheckTable(L, 1);
    OptionsHolder h;
    if (int32_t err = tableCommandOptions(L, &h.o))
        return err;
    MemorySink sink{nullptr, 0, 0};
    int32_t err = ser_SerializeTable(L, 1, 0, h.o.src, h.o.dst, h.o.adapter, h.o.mode, h.o.options, h.o.modeSet,
                                     h.o.userTags, &sink);
    // Taken over before err is looked at, because a serializer that failed midway can leave a
    // partly filled block in the sink.
    std::unique_ptr<uint8_t, void (*)(void *)> hold(sink.data, std::free);
    if (err)
        return err;
    // The length is passed along because the binary form can contain zero bytes. The block is
    // freed on return, so the push has to come before that.
    vm_PushStringLen(L, reinterpret_cast<const char *>(sink.data), sink.used);
    return 1;
}

// table = DeserializeTable(string[, options or adapter])
int DeserializeTable(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    uint32_t len = 0;
    const char *text = aux_CheckString(L, 1, &len);
    OptionsHolder h;
    if (int32_t err = tableCommandOptions(L, &h.o))
        return err;
    // The cursor points straight into the script's string, so that string must stay on the stack
    // until reading is done.
    SerReadCursor c{reinterpret_cast<const uint8_t *>(text), reinterpret_cast<const uint8_t *>(text) + len};
    if (int32_t err = ser_DeserializeTable(L, 0, h.o.src, h.o.dst, h.o.adapter, h.o.mode, h.o.options, h.o.modeSet,
                                           h.o.userTags, &c))
        return err;
    return 1;
}

// SetSerializeMode(mode)
int SetSerializeMode(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    g_settings.mode = aux_CheckInteger(L, 1);
    // Recorded separately because a mode of 0 could not be told from "never set". Only when this
    // is set does a serializer receive a mode tag.
    g_settings.modeSet = 1;
    return 0;
}

// mode = GetSerializeMode()
int GetSerializeMode(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, g_settings.mode);
    return 1;
}

// SetSerializeOptions(table)
int SetSerializeOptions(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckTable(L, 1);
    // Starts at 0, so a table without the field switches the setting off again.
    double d = 0;
    aux_GetNumberField(L, 1, "nolowercase", &d, nullptr);
    g_settings.nolowercase = d > 0 ? 1 : 0;
    return 0;
}

// string = Base64Str(string, decode)
int Base64Str(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t len = 0;
    const char *s = aux_CheckString(L, 1, &len);
    const int32_t decode = aux_CheckInteger(L, 2);
    if (!decode) {
        const uint64_t n = ser_Base64Length(len);
        if (n > UINT32_MAX)
            return ERR_MEM;
        // malloc(0) may return null, which would be mistaken for lack of memory when the input is
        // empty.
        std::unique_ptr<char, void (*)(void *)> out(static_cast<char *>(std::malloc(n ? n : 1)), std::free);
        if (!out)
            return ERR_MEM;
        // The final 1 suppresses line breaks. The output has to match the length computed above,
        // since exactly n characters are pushed.
        ser_EncodeBase64(nullptr, nullptr, out.get(), reinterpret_cast<const uint8_t *>(s), len, nullptr, 1);
        vm_PushStringLen(L, out.get(), n);
        return 1;
    }
    // Three bytes for each full group of four, plus 3 for an incomplete one: 10 characters reserve
    // 2 * 3 + 3 = 9 bytes. The extra also keeps the size above zero for empty input.
    std::unique_ptr<uint8_t, void (*)(void *)> out(static_cast<uint8_t *>(std::malloc(len / 4 * 3 + 3)), std::free);
    if (!out)
        return ERR_MEM;
    size_t n = 0;
    if (int32_t err = ser_DecodeBase64(s, out.get(), nullptr, len, &n))
        return err;
    vm_PushStringLen(L, reinterpret_cast<const char *>(out.get()), n);
    return 1;
}

}  // namespace

// Both registration calls in serialize_Init receive this array without a count, so the null row
// must remain the last.
CommandRow serialize_Commands[] = {
    {"WriteFunction", WriteFunction},
    {"ReadFunction", ReadFunction},
    {"WriteTable", WriteTable},
    {"ReadTable", ReadTable},
    {"SerializeTable", SerializeTable},
    {"DeserializeTable", DeserializeTable},
    {"SetSerializeMode", SetSerializeMode},
    {"GetSerializeMode", GetSerializeMode},
    {"SetSerializeOptions", SetSerializeOptions},
    {"Base64Str", Base64Str},
    {nullptr, nullptr},
};

SerializeSettings *serialize_GetSettings()
{
    // Returns the live settings, not a copy: a change made through the pointer affects the calls
    // that follow.
    return &g_settings;
}

// Fills o from the shared settings, then lets the table at index override them. The index must be
// positive or 0, because values are pushed while it is in use; 0 means no table. On success the
// caller owns o->userTags and releases it with serialize_FreeOptions.
int32_t serialize_ReadOptions(VMState *L, int32_t index, SerializeOptions *o)
{
    std::memset(o, 0, sizeof *o);
    o->mode = g_settings.mode;
    o->modeSet = g_settings.modeSet ? 1 : 0;
    o->options = g_settings.nolowercase ? SEROPTION_NOLOWERCASE : 0;
    o->src = -1;
    o->dst = -1;
    if (!index)
        return 0;
    int32_t mode;
    if (aux_GetIntegerField(L, index, "mode", &mode, nullptr)) {
        o->mode = mode;
        o->modeSet = 1;
    }
    vm_PushCString(L, "options");
    vm_GetTable(L, index);
    // A nested options table replaces the shared flag rather than adding to it: {options = {}}
    // turns nolowercase off for this call even if it is set globally. Nil keeps the shared value,
    // and other types are an error.
    if (vm_Type(L, -1) == VT_TABLE) {
        double d = 0;
        aux_GetNumberField(L, vm_GetTop(L), "nolowercase", &d, nullptr);
        o->options = d != 0 ? SEROPTION_NOLOWERCASE : 0;
    } else if (vm_Type(L, -1) != VT_NIL) {
        vm_Pop(L, 1);
        err_SetStringArg("options");
        return ERR_TABEXPECTED2;
    }
    vm_Pop(L, 1);
    vm_PushCString(L, "adapter");
    vm_GetTable(L, index);
    if (vm_Type(L, -1) != VT_NIL) {
        uint32_t len = 0;
        const char *name = aux_CheckStringField(L, -1, &len, "adapter");
        if (len > 255) {
            vm_Pop(L, 1);
            return ERR_NAMETOOLONG;
        }
        // Copied before the pop below, while the string is still held by the stack.
        std::memcpy(o->adapter, name, len);
        o->adapter[len] = 0;
        o->adapterGiven = 1;
    }
    vm_Pop(L, 1);
    if (int32_t err = readEncodingField(L, index, "srcencoding", &o->src))
        return err;
    if (int32_t err = readEncodingField(L, index, "dstencoding", &o->dst))
        return err;
    // The tag list is the only allocation here and is read after every other step that can return
    // an error, so those returns have nothing to free.
    if (int32_t err = aux_GetUserTags(L, index, "usertags", nullptr, &o->userTags))
        return err;
    // The results are ignored because both fields are already 0 from the memset, which is their
    // default.
    aux_GetIntegerField(L, index, "textmode", &o->textMode, nullptr);
    aux_GetIntegerField(L, index, "nolinebreak", &o->noLineBreak, nullptr);
    return 0;
}

void serialize_FreeOptions(SerializeOptions *o)
{
    if (o->userTags)
        aux_FreeUserTags(o->userTags);
    // Cleared so that a second call on the same struct does not free the list twice.
    o->userTags = nullptr;
}

// An existing JSON record is kept, so running this again does not replace one that is in use.
int32_t serialize_Init(VMState *L)
{
    // Without memory for the record the library still starts; "default" then finds nothing.
    if (!ser_GetJsonSerializer())
        ser_SetJsonSerializer(json_NewRecord());
    aux_RegisterCommands(L, nullptr, serialize_Commands, 0);
    serialize_RegisterPrefsSerializer();
    return plr_RegisterLibraryName(serialize_Commands, "serialize");
}

const ConstantRow *serialize_GetConstants()
{
    return kConstants;
}

void serialize_Shutdown(VMState *L)
{
    (void)L;
    serialize_UnregisterPrefsSerializer();
    json_FreeRecord(ser_GetJsonSerializer());
    // The pointer is cleared right after the record is freed, so "default" cannot return freed
    // memory and a later serialize_Init creates a new record.
    ser_SetJsonSerializer(nullptr);
}
