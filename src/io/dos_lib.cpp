// The script library "dos": file objects (type 44), their byte, value, text and line commands,
// whole files, file digests, the "FILE*" and "DIR*" userdata types, the command table with the
// directory and path commands (dos_dir_lib.cpp, dos_path_lib.cpp) and the library's start and
// end. The handlers check and read their arguments, call the engine (dos_files.cpp,
// dos_text.cpp, dos_whole.cpp) and push the results.
#include <cmath>
#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "io/dos.h"
#include "io/dos_commands.h"
#include "io/dos_dir.h"
#include "io/dos_engine.h"
#include "io/dos_path.h"
#include "io/dos_run.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Serves the script's file commands on top of the engine and starts and ends the library. A
// command on an open file takes its object from argument 1 through findArg, findReadable or
// findWritable, so an unknown object or a wrong direction is refused before data moves. Its int
// result is the number of pushed values or an error code. FileLines works beside the object list:
// its handle lives in a FILE* userdata and is closed by the last step or the collector. dos_Init
// has to run before the commands, since it registers the metatables they look up.
constexpr int32_t kAttrFormat = 19;
constexpr int32_t kAttrMode = 42;
constexpr int32_t kAttrAdapter = 87;
constexpr int32_t kAttrEncoding = 122;
constexpr uint32_t kAdapterListSize = 256;

// The platform's hooks at the library's start and end: nothing to do on this platform.
int32_t platformStart()
{
    return 0;
}
void platformEnd() {}

// Numbers given as integers: truncated toward zero, saturated at 32 bits, NaN the lowest value.
int32_t intArg(VMState *L, int32_t index)
{
    return aux_ObjectIdNumber(aux_CheckNumber(L, index));
}

// Only a missing argument gives def. An explicit nil has a type of its own and goes on to
// aux_CheckNumber.
int32_t optIntArg(VMState *L, int32_t index, int32_t def)
{
    return vm_Type(L, index) == VT_NONE ? def : intArg(L, index);
}

// Converts positions and 64-bit values, truncating toward zero: 2.9 gives 2 and -2.9 gives -2. The
// range is tested first, because casting a double outside int64_t is undefined in C++. NaN gives
// 0, unlike intArg's lowest value.
int64_t toInt64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    // 2^63 is written out because INT64_MAX has no exact double; from this value on the result is
    // the maximum, so 1e19 gives 9223372036854775807.
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    return int64_t(d);
}

int32_t defaultStringEncoding()
{
    return plr_GetDefaultEncodings()->string;
}

int32_t findArg(VMState *L, int32_t index, FileObject **out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return dos_FindFile(&id, out);
}

// Finds the object and refuses the wrong direction: a read on a write-only object...
int32_t findReadable(VMState *L, FileObject **out)
{
    if (int32_t err = findArg(L, 1, out))
        return err;
    // An object opened for both directions carries FILEMODE_UPDATE. This check and the one in
    // findWritable let it pass only as long as that value shares no bit with FILEMODE_READ or
    // FILEMODE_WRITE.
    return ((*out)->openMode & FILEMODE_WRITE) ? ERR_WRITEONLY : 0;
}

// ... and a write on a read-only one.
int32_t findWritable(VMState *L, FileObject **out)
{
    if (int32_t err = findArg(L, 1, out))
        return err;
    return ((*out)->openMode & FILEMODE_READ) ? ERR_READONLY : 0;
}

// The user tags of an options table, freed when the command is done with them.
struct TagList {
    UserTag *tags = nullptr;
    // Covers the early error returns of the commands. Hand the holder on by reference, as
    // readOptions takes it, because a copy would free the same tags twice.
    ~TagList() { aux_FreeUserTags(tags); }
};

// The options that OpenFile, FileToString and StringToFile share.
struct OpenOptions {
    char adapter[kAdapterListSize] = {};
    // -1 means that the script named no encoding; a file opened to write still gets its mark then
    // when writebom is set.
    int32_t encoding = -1;
    int32_t writeBom = 0;
    TagList tags;
    // An empty list becomes null, the engine's sign for no adapters given.
    const char *adapterList() const { return adapter[0] ? adapter : nullptr; }
};

// Fills o from the options table, if there is an argument at index. Unlike dos_ReadPathOptions,
// this makes no exception for nil: an argument that is present must pass the table check. Without
// an adapter field the player's default list for files is used.
int32_t readOptions(VMState *L, int32_t index, OpenOptions &o)
{
    uint32_t found = 0;
    if (vm_GetTop(L) >= index) {
        aux_CheckTable(L, index);
        aux_GetStringField(L, index, "adapter", o.adapter, sizeof o.adapter, &found);
        aux_GetIntegerField(L, index, "encoding", &o.encoding, nullptr);
        aux_GetIntegerField(L, index, "writebom", &o.writeBom, nullptr);
        if (int32_t err = aux_GetUserTags(L, index, nullptr, nullptr, &o.tags.tags))
            return err;
    }
    if (!found)
        plr_GetDefaultAdapter(o.adapter, PLR_ADAPTER_FILE);
    return 0;
}

// The length goes along, so zero bytes within file data do not cut the string short.
void pushString(VMState *L, const std::string &s)
{
    vm_PushStringLen(L, s.data(), s.size());
}

// ---- objects ----

int OpenFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    // Read before the name, because the mode decides which check the name goes through.
    const int32_t mode = optIntArg(L, 3, DOS_MODE_READ);
    // Only a file to read may be one linked into the applet.
    const std::string name = mode == DOS_MODE_READ ? aux_CheckFileName(L, 2, 0, nullptr) : aux_CheckString(L, 2, nullptr);
    OpenOptions o;
    if (int32_t err = readOptions(L, 4, o))
        return err;
    FileObject *f;
    if (int32_t err = dos_OpenFileObject(L, id.value, id.isNil, name.c_str(), mode, o.adapterList(), o.tags.tags,
                                         o.encoding, o.writeBom ? 1 : 0, &f))
        return err;
    aux_FreeUserTags(o.tags.tags);
    // Cleared after the early release, or the destructor of o would free the tags again.
    o.tags.tags = nullptr;
    // A numbered object has no handle and returns nothing; an automatic one returns its handle,
    // which the script needs to find it again.
    if (!f->node.handle)
        return 0;
    vm_PushLightUserdata(L, f->node.handle);
    return 1;
}

int CloseFile(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    dos_CloseFileObject(L, f);
    return 0;
}

int FileLength(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    const uint64_t size = file_GetSize(f->file);
    // An unknown size is reported as 0, the same as for an empty file; the streaming and noseek
    // fields of FileAttributes tell more.
    vm_PushNumber(L, size == FILE_UNKNOWNSIZE ? 0 : double(size));
    return 1;
}

int Eof(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    // 1 at the end, else 0. On a pipe this may read one byte ahead, which the object keeps for the
    // next read.
    vm_PushNumber(L, dos_AtEnd(f));
    return 1;
}

int FilePos(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    vm_PushNumber(L, double(dos_Tell(f)));
    return 1;
}

int Seek(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int64_t pos = toInt64(aux_CheckNumber(L, 2));
    int32_t mode = optIntArg(L, 3, SEEK_BEGINNING);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    // -1 from the beginning, which is the script constant EOF with the default mode, means the end
    // of the file: Seek(1, -1) becomes offset 0 with SEEK_END. Other offsets reach the engine
    // unchanged.
    if (pos == -1 && mode == SEEK_BEGINNING) {
        pos = 0;
        mode = SEEK_END;
    }
    return dos_SeekObject(f, pos, mode);
}

int FlushFile(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    file_Flush(f->file, 0);
    return 0;
}

int SetFileEncoding(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    // -1 stands for no encoding, and only then does ReadBytes take its direct path.
    f->encoding = intArg(L, 2);
    return 0;
}

int FileAttributes(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    FileObject *f;
    if (int32_t err = findArg(L, 1, &f))
        return err;
    FileInfo info;
    // Cleared first, so that what the examine call leaves untouched reads as 0 and fullPath as
    // null.
    std::memset(&info, 0, sizeof info);
    if (!file_ExamineHandle(f->file, &info))
        return ERR_STAT;
    dos_PushEntryTable(L, nullptr, &info, 0);
    const std::string path = info.fullPath ? info.fullPath : "";
    const uint32_t flags = file_GetStreamFlags(f->file);
    aux_SetStringField(L, "path", path.c_str());
    aux_SetIntegerField(L, "streaming", (flags & FILESTREAM_STREAMING) ? 1 : 0);
    // unknownEnd was settled at opening and adds streams whose flags say nothing, such as a pipe
    // on which the trial seek failed.
    aux_SetIntegerField(L, "noseek", (flags & FILESTREAM_NOSEEK) || f->unknownEnd ? 1 : 0);
    aux_SetStringField(L, "name", file_FilePartEx(path.c_str()));
    return 1;
}

// ---- values ----

int ReadByte(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const uint32_t flags = uint32_t(optIntArg(L, 2, 0));
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    uint8_t v;
    if (int32_t err = dos_ReadValue(f, &v, 1, flags))
        return err;
    // The byte 0xFF reads as 255, or as -1 with IO_SIGNED.
    vm_PushNumber(L, (flags & DOS_IO_SIGNED) ? double(int8_t(v)) : double(v));
    return 1;
}

int WriteByte(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    // The number is cut to its low eight bits: 300 is written as 44 and -1 as 255, so signed and
    // unsigned values need no flag.
    const uint8_t v = uint8_t(intArg(L, 2));
    const uint32_t flags = uint32_t(optIntArg(L, 3, 0));
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    return dos_WriteValue(f, &v, 1, flags);
}

int ReadShort(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const uint32_t flags = uint32_t(optIntArg(L, 2, 0));
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    uint16_t v;
    if (int32_t err = dos_ReadValue(f, &v, 2, flags))
        return err;
    // The bytes are the same either way and the flag only picks their reading: 0xFFFE gives 65534,
    // or -2 with IO_SIGNED.
    vm_PushNumber(L, (flags & DOS_IO_SIGNED) ? double(int16_t(v)) : double(v));
    return 1;
}

int WriteShort(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const uint16_t v = uint16_t(intArg(L, 2));
    const uint32_t flags = uint32_t(optIntArg(L, 3, 0));
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    return dos_WriteValue(f, &v, 2, flags);
}

// 64-bit values are handled as signed only, so ReadInt and WriteInt refuse a call that asks for an
// unsigned one at the same time.
bool badIntFlags(uint32_t flags)
{
    return (flags & DOS_IO_FAKE64) && (flags & DOS_IO_UNSIGNED);
}

int ReadInt(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const uint32_t flags = uint32_t(optIntArg(L, 2, 0));
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    // Checked before reading, so a refused call leaves the file position alone.
    if (badIntFlags(flags))
        return ERR_WRONGUSAGE;
    // The flag widens the value to eight bytes in the file, but the script gets a double, which
    // holds whole numbers exactly up to 2^53: 9007199254740993 arrives as 9007199254740992.
    if (flags & DOS_IO_FAKE64) {
        int64_t v;
        if (int32_t err = dos_ReadValue(f, &v, 8, flags))
            return err;
        vm_PushNumber(L, double(v));
        return 1;
    }
    uint32_t v;
    if (int32_t err = dos_ReadValue(f, &v, 4, flags))
        return err;
    // Signed is the default here, the opposite of ReadByte and ReadShort: 0xFFFFFFFF gives -1, or
    // 4294967295 with IO_UNSIGNED.
    vm_PushNumber(L, (flags & DOS_IO_UNSIGNED) ? double(v) : double(int32_t(v)));
    return 1;
}

int WriteInt(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const uint32_t flags = uint32_t(optIntArg(L, 3, 0));
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    if (badIntFlags(flags))
        return ERR_WRONGUSAGE;
    if (flags & DOS_IO_FAKE64) {
        // toInt64 and not intArg, which would saturate the value at 32 bits.
        const int64_t v = toInt64(aux_CheckNumber(L, 2));
        return dos_WriteValue(f, &v, 8, flags);
    }
    // Unsigned values up to 2^32 - 1 keep their bits; signed ones saturate at 32 bits.
    const uint32_t v = (flags & DOS_IO_UNSIGNED) ? uint32_t(aux_CheckInteger(L, 2)) : uint32_t(intArg(L, 2));
    return dos_WriteValue(f, &v, 4, flags);
}

int ReadFloat(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    // The size comes before the flags, and a missing one means an eight-byte double. Sizes other
    // than 4 and 8 are refused before a byte is read.
    const int32_t size = optIntArg(L, 2, 8);
    const uint32_t flags = uint32_t(optIntArg(L, 3, 0));
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    if (size == 4) {
        float v;
        if (int32_t err = dos_ReadValue(f, &v, 4, flags))
            return err;
        vm_PushNumber(L, double(v));
        return 1;
    }
    if (size != 8)
        return ERR_WRONGUSAGE;
    double v;
    if (int32_t err = dos_ReadValue(f, &v, 8, flags))
        return err;
    vm_PushNumber(L, v);
    return 1;
}

int WriteFloat(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const double value = aux_CheckNumber(L, 2);
    const int32_t size = optIntArg(L, 3, 8);
    const uint32_t flags = uint32_t(optIntArg(L, 4, 0));
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    if (size == 4) {
        // Rounded to single precision, so 0.1 reads back through ReadFloat as about 0.1000000015.
        const float v = float(value);
        return dos_WriteValue(f, &v, 4, flags);
    }
    if (size != 8)
        return ERR_WRONGUSAGE;
    return dos_WriteValue(f, &value, 8, flags);
}

// ---- text ----

int ReadBytes(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t n = optIntArg(L, 2, 0);
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    if (n < 0)
        return ERR_WRONGUSAGE;
    // There are two ways: a positive count without an encoding is read directly, while a count of
    // 0, meaning all that is left, or an object with an encoding goes through dos_ReadText.
    if (n > 0 && f->encoding == -1) {
        // Raw bytes go straight into the string they become.
        VMStringBuilder b{};
        char *area = vm_StringBuilderReserve(L, &b, size_t(n));
        if (!area)
            return ERR_MEM;
        // All or nothing: asking for 100 bytes with 60 left gives ERR_READ, and the reserved area
        // is freed rather than pushed.
        if (dos_ReadBlock(f, area, uint32_t(n)) != uint32_t(n)) {
            vm_StringBuilderFree(L, &b);
            return ERR_READ;
        }
        // dos_ReadBlock fills the area without the builder knowing, so its length is set by hand
        // before the push.
        b.length = size_t(n);
        vm_PushStringBuilder(L, &b);
        return 1;
    }
    // Block after block of the same length reuse one buffer: no allocation, no clearing.
    static std::string s;
    if (int32_t err = dos_ReadText(f, n, -1, s))
        return err;
    pushString(L, s);
    return 1;
}

int WriteBytes(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t bytes = 0;
    const char *s = aux_CheckString(L, 2, &bytes);
    int32_t n = optIntArg(L, 3, 0);
    // Tested before the cast below: -1 as unsigned is 4294967295 and would be reported as a string
    // too short.
    if (n < 0)
        return ERR_WRONGUSAGE;
    if (uint32_t(n) > bytes)
        return ERR_STRTOOSHORT;
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    // 0 stands for the whole string. The last argument keeps the write off the unbuffered path,
    // whatever SetIOMode has chosen.
    return dos_WriteAll(f, s, n ? uint32_t(n) : bytes, 0);
}

int ReadString(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const int32_t n = optIntArg(L, 2, 0);
    const int32_t encoding = optIntArg(L, 3, defaultStringEncoding());
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    if (n < 0)
        return ERR_WRONGUSAGE;
    std::string s;
    if (int32_t err = dos_ReadText(f, n, encoding, s))
        return err;
    pushString(L, s);
    return 1;
}

int WriteString(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    // Read ahead of the string, because the string is checked and counted in this encoding.
    const int32_t encoding = optIntArg(L, 4, defaultStringEncoding());
    uint32_t chars = 0, bytes = 0;
    const char *s = aux_CheckEncodedString(L, 2, &chars, encoding, &bytes);
    const int32_t n = optIntArg(L, 3, 0);
    // The length is checked before the object is looked up.
    if (n < 0)
        return ERR_WRONGUSAGE;
    if (uint32_t(n) > chars)
        return ERR_STRTOOSHORT;
    // n counts characters, the engine bytes. In UTF-8 the two part ways: for a two-byte letter
    // followed by b, three bytes in all, n = 1 gives a count of 2. In other encodings a character
    // counts as one byte, and n = 0 keeps the full length.
    size_t count = bytes;
    if (n > 0)
        count = encoding == ENCODING_UTF8 ? size_t(chr_Utf8CharsToBytes(s, n)) : size_t(n);
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    return dos_WriteText(f, s, count, encoding);
}

int ReadChr(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t encoding = optIntArg(L, 2, defaultStringEncoding());
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    uint32_t code;
    if (int32_t err = dos_ReadChr(f, encoding, &code))
        return err;
    vm_PushNumber(L, double(code));
    return 1;
}

int WriteChr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const uint32_t code = uint32_t(intArg(L, 2));
    const int32_t encoding = optIntArg(L, 3, defaultStringEncoding());
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    return dos_WriteChr(f, code, encoding);
}

int ReadLine(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t keep = optIntArg(L, 2, 0);
    FileObject *f;
    if (int32_t err = findReadable(L, &f))
        return err;
    // Line after line reuse one buffer: a line costs no allocation of its own.
    static std::string line;
    // ReadLine has no encoding argument, so the player's default string encoding is handed on;
    // WriteLine does the same.
    if (int32_t err = dos_ReadLine(f, keep ? 1 : 0, defaultStringEncoding(), line))
        return err;
    pushString(L, line);
    return 1;
}

int WriteLine(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 2, &n);
    FileObject *f;
    if (int32_t err = findWritable(L, &f))
        return err;
    return dos_WriteLine(f, s, n, defaultStringEncoding());
}

// ---- settings ----

int SetIOMode(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t mode = intArg(L, 1);
    // This is one setting for the file layer rather than for one object; numbers other than the
    // two modes are refused before it changes.
    if (mode != int32_t(IO_BUFFERED) && mode != int32_t(IO_UNBUFFERED))
        return ERR_WRONGUSAGE;
    file_SetIOMode(uint32_t(mode));
    return 0;
}

int UseCarriageReturn(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Any number but 0 switches the process-wide setting on, fractions included, since the test is
    // made without a conversion to integer: 0.5 counts as on.
    dos_SetUseCarriageReturn(aux_CheckNumber(L, 1) != 0 ? 1 : 0);
    return 0;
}

// ---- whole files ----

int FileToString(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    OpenOptions o;
    if (int32_t err = readOptions(L, 2, o))
        return err;
    std::string data;
    // Only the adapters and tags of the options matter here; encoding and writebom are read but
    // not used, as in StringToFile.
    if (int32_t err = dos_FileToString(name.c_str(), o.adapterList(), o.tags.tags, data))
        return err;
    pushString(L, data);
    vm_PushNumber(L, double(data.size()));
    return 2;
}

int StringToFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t n = 0;
    const char *s = aux_CheckString(L, 1, &n);
    const std::string name = aux_CheckString(L, 2, nullptr);
    OpenOptions o;
    if (int32_t err = readOptions(L, 3, o))
        return err;
    return dos_StringToFile(s, n, name.c_str(), o.adapterList(), o.tags.tags);
}

// "FILE*": one word, the handle, cleared once closed.
int fileUserdataGc(VMState *L)
{
    auto **slot = static_cast<FileHandle **>(vm_ToUserdata(L, 1));
    if (slot && *slot) {
        file_Close(*slot);
        *slot = nullptr;
    }
    return 0;
}

// "DIR*": a listing collected before its end releases its lock.
int dirUserdataGc(VMState *L)
{
    auto *listing = static_cast<DirUserdata *>(vm_ToUserdata(L, 1));
    if (listing && listing->lock) {
        file_UnLock(listing->lock);
        listing->lock = nullptr;
    }
    return 0;
}

// One step of FileLines, with the userdata as upvalue 1. The end closes the file at once instead
// of waiting for the collector, and the cleared slot makes later calls return nothing and keeps
// the collector from closing again.
int fileLinesStep(VMState *L)
{
    auto **slot = static_cast<FileHandle **>(vm_ToUserdata(L, VM_UPVALUEINDEX(1)));
    if (!slot || !*slot)
        return 0;
    std::string piece;
    if (!dos_NextLinePiece(*slot, piece)) {
        file_Close(*slot);
        *slot = nullptr;
        return 0;
    }
    pushString(L, piece);
    return 1;
}

int FileLines(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    // The userdata exists before the handle, so that a failed allocation leaves nothing open.
    auto **slot = static_cast<FileHandle **>(vm_NewUserdata(L, sizeof(FileHandle *)));
    *slot = nullptr;
    // The metatable is in place before the file is opened, so the collector can close the handle
    // from the moment it is stored.
    aux_GetNamedMetatable(L, "FILE*");
    vm_SetMetatable(L, -2);
    *slot = file_Open(name.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    if (!*slot) {
        err_SetStringArg(name.c_str());
        return ERR_READFILE;
    }
    // The closure takes the userdata from the top of the stack. No entry is made in the Files
    // list, so dos_CloseAllFiles does not reach this handle.
    vm_PushCClosure(L, fileLinesStep, 1);
    return 1;
}

int digestCommand(VMState *L, DosDigest kind)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string name = aux_CheckString(L, 1, nullptr);
    uint32_t crc = 0;
    // Room for the 40 hex digits of SHA-1 and the closing zero; MD5 uses 32 of them.
    char hex[41] = {};
    if (int32_t err = dos_DigestFile(name.c_str(), kind, &crc, hex))
        return err;
    // The checksum is unsigned when it turns into a double, so 0xFFFFFFFF gives 4294967295 and not
    // -1.
    if (kind == DOS_DIGEST_CRC32)
        vm_PushNumber(L, double(crc));
    else
        vm_PushCString(L, hex);
    return 1;
}

int CRC32(VMState *L)
{
    return digestCommand(L, DOS_DIGEST_CRC32);
}
int MD5(VMState *L)
{
    return digestCommand(L, DOS_DIGEST_MD5);
}
int SHA1(VMState *L)
{
    return digestCommand(L, DOS_DIGEST_SHA1);
}

// ---- the object type ----

int32_t fileAttribute(VMState *vm, int32_t attribute, ObjectId *object)
{
    FileObject *f;
    if (int32_t err = dos_FindFile(object, &f))
        return err;
    switch (attribute) {
    case kAttrMode:
        // The mode the script asked for, 1004 to 1006, not the file layer's bits in openMode.
        vm_PushNumber(vm, f->scriptMode);
        return 1;
    case kAttrEncoding:
        vm_PushNumber(vm, f->encoding);
        return 1;
    case kAttrAdapter: {
        const char *name = file_GetAdapterName(f->file);
        vm_PushCString(vm, name ? name : "inbuilt");
        return 1;
    }
    case kAttrFormat: {
        const char *format = file_GetFormatName(f->file);
        vm_PushCString(vm, format ? format : "");
        return 1;
    }
    default:
        return ERR_UNKNOWNATTR;
    }
}

// Makes the metatable that aux_GetNamedMetatable later finds under this name. __index refers to
// the metatable itself, and gc runs when a userdata of the type is collected, which is what closes
// an iteration the script leaves early.
void registerUserdataType(VMState *L, const char *name, CommandHandler gc)
{
    aux_NewMetatable(L, name);
    vm_PushCString(L, "__index");
    vm_PushValue(L, -2);
    vm_RawSet(L, -3);
    vm_PushCString(L, "__gc");
    vm_PushCClosure(L, gc, 0);
    vm_RawSet(L, -3);
    vm_Pop(L, 1);
}

// The names scripts use for the numbers. They repeat as literals what the C++ side declares, such
// as kAttrMode, DOS_MODE_READ, DOS_IO_FAKE64 and DOS_COUNTBOTH, so a value has to change in both
// places. Equal numbers do not clash where they go to different commands: IO_UNBUFFERED and
// IO_LITTLEENDIAN are both 1. The null row ends the table.
const ConstantRow kConstants[] = {
    {"FILE", nullptr, 44},
    {"DIRECTORY", nullptr, 45},
    {"ATTRMODE", nullptr, 42},
    {"ATTRENCODING", nullptr, 122},
    {"ATTRFORMAT", nullptr, 19},
    {"ATTRADAPTER", nullptr, 87},
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, 1004},
    {"MODE_WRITE", nullptr, 1006},
    {"MODE_READ", nullptr, 1005},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"COPYFILE_FAILED", nullptr, 3},
    {"MOVEFILE_UNPROTECT", nullptr, 0},
    {"MOVEFILE_COPY", nullptr, 1},
    {"MOVEFILE_COPYFAILED", nullptr, 3},
    {"MOVEFILE_DELETE", nullptr, 2},
    {"MOVEFILE_DELETEFAILED", nullptr, 4},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"DELETEFILE_FAILED", nullptr, 2},
    {"IO_BUFFERED", nullptr, 0},
    {"IO_UNBUFFERED", nullptr, 1},
    {"IO_LITTLEENDIAN", nullptr, 1},
    {"IO_SIGNED", nullptr, 2},
    {"IO_UNSIGNED", nullptr, 4},
    {"IO_FAKE64", nullptr, 8},
    {"FILEATTR_NORMAL", nullptr, 65536},
    {"FILEATTR_READ_USR", nullptr, 1},
    {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, 8},
    {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024},
    {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096},
    {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"SEEK_BEGINNING", nullptr, 1},
    {"SEEK_CURRENT", nullptr, 0},
    {"SEEK_END", nullptr, 2},
    {"COUNTFILES", nullptr, 0},
    {"COUNTDIRECTORIES", nullptr, 1},
    {"COUNTBOTH", nullptr, 2},
    {"COUNTSEPARATE", nullptr, 3},
    {nullptr, nullptr, 0},
};

}  // namespace

// Script names with their handlers, ended by a null row. The address of this array also stands for
// the library in plr_RegisterLibraryName, which ties it to the name dos.
CommandRow dos_Commands[] = {
    {"OpenFile", OpenFile},
    {"CloseFile", CloseFile},
    {"Eof", Eof},
    {"ReadChr", ReadChr},
    {"ReadLine", ReadLine},
    {"ReadString", ReadString},
    {"Seek", Seek},
    {"WriteChr", WriteChr},
    {"WriteLine", WriteLine},
    {"WriteString", WriteString},
    {"CRC32", CRC32},
    {"WriteShort", WriteShort},
    {"WriteInt", WriteInt},
    {"WriteFloat", WriteFloat},
    {"ReadShort", ReadShort},
    {"ReadInt", ReadInt},
    {"ReadFloat", ReadFloat},
    {"FilePos", FilePos},
    {"FlushFile", FlushFile},
    {"SetIOMode", SetIOMode},
    {"FileLength", FileLength},
    {"FileToString", FileToString},
    {"StringToFile", StringToFile},
    {"MD5", MD5},
    {"FileLines", FileLines},
    {"FileAttributes", FileAttributes},
    {"ReadByte", ReadByte},
    {"WriteByte", WriteByte},
    {"ReadBytes", ReadBytes},
    {"WriteBytes", WriteBytes},
    {"UseCarriageReturn", UseCarriageReturn},
    {"SetFileEncoding", SetFileEncoding},
    {"SHA1", SHA1},
    {"Exists", dos_CmdExists},
    {"FileSize", dos_CmdFileSize},
    {"PathPart", dos_CmdPathPart},
    {"FilePart", dos_CmdFilePart},
    {"MakeDirectory", dos_CmdMakeDirectory},
    {"GetVolumeInfo", dos_CmdGetVolumeInfo},
    {"ChangeDirectory", dos_CmdChangeDirectory},
    {"GetVolumeName", dos_CmdGetVolumeName},
    {"ReadDirectory", dos_CmdReadDirectory},
    {"FullPath", dos_CmdFullPath},
    {"IsDirectory", dos_CmdIsDirectory},
    {"MatchPattern", dos_CmdMatchPattern},
    {"GetFileAttributes", dos_CmdGetFileAttributes},
    {"SetFileAttributes", dos_CmdSetFileAttributes},
    {"GetTempFileName", dos_CmdGetTempFileName},
    {"OpenDirectory", dos_CmdOpenDirectory},
    {"CloseDirectory", dos_CmdCloseDirectory},
    {"NextDirectoryEntry", dos_CmdNextDirectoryEntry},
    {"DefineVirtualFile", dos_CmdDefineVirtualFile},
    {"GetCurrentDirectory", dos_CmdGetCurrentDirectory},
    {"DefineVirtualFileFromString", dos_CmdDefineVirtualFileFromString},
    {"UndefineVirtualStringFile", dos_CmdUndefineVirtualStringFile},
    {"DirectoryItems", dos_CmdDirectoryItems},
    {"HaveVolume", dos_CmdHaveVolume},
    {"GetDirectoryEntry", dos_CmdGetDirectoryEntry},
    {"RewindDirectory", dos_CmdRewindDirectory},
    {"CountDirectoryEntries", dos_CmdCountDirectoryEntries},
    {"MonitorDirectory", dos_CmdMonitorDirectory},
    {"MakeHostPath", dos_CmdMakeHostPath},
    {"CanonizePath", dos_CmdCanonizePath},
    {"IsAbsolutePath", dos_CmdIsAbsolutePath},
    {"GetStartDirectory", dos_CmdGetStartDirectory},
    {"GetProgramDirectory", dos_CmdGetProgramDirectory},
    {"AllowBackslash", dos_CmdAllowBackslash},
    {"CreateFile", dos_CmdCreateFile},
    {"CreateDirectory", dos_CmdCreateDirectory},
    {"Execute", dos_CmdExecute},
    {"Run", dos_CmdRun},
    {"GetEnv", dos_CmdGetEnv},
    {"SetEnv", dos_CmdSetEnv},
    {"UnsetEnv", dos_CmdUnsetEnv},
    {"CopyFile", dos_CmdCopyFile},
    {"MoveFile", dos_CmdMoveFile},
    {"DeleteFile", dos_CmdDeleteFile},
    {"Rename", dos_CmdRename},
    {nullptr, nullptr},
};

const ConstantRow *dos_GetConstants()
{
    return kConstants;
}

int32_t dos_Init(VMState *L)
{
    if (int32_t err = platformStart())
        return err;
    // Done before the commands are registered, since FileLines and DirectoryItems look these
    // metatables up by name.
    registerUserdataType(L, "FILE*", fileUserdataGc);
    registerUserdataType(L, "DIR*", dirUserdataGc);
    aux_RegisterCommands(L, nullptr, dos_Commands, 0);
    if (int32_t err = plr_RegisterLibraryName(dos_Commands, "dos"))
        return err;
    // The registry gets the address of the list head, so it can see objects opened later. The cast
    // holds as long as node is the first member of FileObject.
    if (int32_t err = obj_RegisterType(DOS_FILETYPE, "Files", reinterpret_cast<ObjectNode **>(&dos_Files),
                                       fileAttribute, nullptr, nullptr))
        return err;
    if (int32_t err = obj_RegisterType(DOS_DIRECTORYTYPE, "Directories", &dos_Directories, dos_DirectoryAttribute,
                                       nullptr, nullptr))
        return err;
    dos_RegisterProgramHost();
    dos_RegisterDeclaredTypes();
    return 0;
}

void dos_Shutdown(VMState *L)
{
    // File objects go first, so none of them still holds a temporary file open when those are
    // deleted.
    dos_CloseAllFiles(L);
    dos_DeleteTempFiles();
    dos_CloseAllDirectories(L);
    // The dispatcher lets go of the records before they are freed.
    dos_UnregisterProgramHost();
    dos_FreeAllProcesses(L);
    dos_UnregisterDeclaredTypes();
    platformEnd();
}
