// The section parser: reads sections until the script is loaded and routes each into the
// settings, the player's words, the default display declaration or the VM registry.
#include <cstdio>
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_internal.h"
#include "core/applet/apl_io.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/vm_do.h"
#include "vm/vm_table.h"

namespace {

// Decodes an applet as a run of sections, an id byte followed by data whose layout the id
// determines. apl_ParseApplet passes the ids to readSection until section 1 has set the script,
// which ends the loop. ParseState carries what later sections need from earlier ones, above all
// the version from section 10, so that section has to come before those whose layout depends on
// it. Results land in the settings, the player's globals and the VM registry; an error stops the
// parse, and what was stored before it stays there.
constexpr uint8_t kLastSection = 38;
// The index of a size is its row in the icon table, so the order matters and the length must match
// the loop in readIconTrailer.
constexpr uint32_t kIconSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// ---------------------------------------------------------------------------------------------
// Registry tables of labels and user constants

struct RegistryStore {
    const char *table;
    // With a null key the call just makes sure that the table exists, or replaces it when fresh is
    // set.
    const char *key;    // lower-cased already
    uint32_t fresh;     // replace the table by a new one first
    const char *text;   // NULL for a number
    size_t textLength;
    double number;
};

// Runs under vm_RunProtected, so that an error raised in here comes back as registryStore's result
// and does not unwind through the parser's C++ frames.
void registryStoreBody(VMState *L, void *data)
{
    const RegistryStore *rs = static_cast<const RegistryStore *>(data);
    VMTable *reg = vm_AsTable(&L->global->registry);
    VMValue tableKey;
    vm_SetObject(&tableKey, VT_STRING, vm_NewCString(L, rs->table));
    const VMValue *cur = vm_TableGet(reg, &tableKey);
    VMTable *t;
    // A value of another type under the table's name is replaced as well, since nothing could be
    // stored in it.
    if (rs->fresh || cur->tag != VT_TABLE) {
        t = vm_TableNew(L, 0, 0);
        vm_SetObject(vm_TableSet(L, reg, &tableKey), VT_TABLE, t);
    } else {
        t = vm_AsTable(cur);
    }
    if (!rs->key)
        return;
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, rs->key));
    if (rs->text) {
        VMString *s = vm_NewString(L, rs->text, rs->textLength);
        vm_SetObject(vm_TableSet(L, t, &key), VT_STRING, s);
    } else {
        vm_SetNumber(vm_TableSet(L, t, &key), rs->number);
    }
}

int32_t registryStore(VMState *L, RegistryStore rs)
{
    // Without a VM the value is dropped and reported as stored; the parser has consumed its bytes
    // and can go on.
    if (!L)
        return 0;
    return vm_RunProtected(L, registryStoreBody, &rs);
}

// Names of the constant and label tables are matched without regard to case: they are stored
// lower-cased, cut to 127 characters.
void lowerName(char *out, const char *name)
{
    // out must hold 128 bytes. Names that agree in their first 127 characters share one key, and
    // the later one overwrites the earlier.
    util_StrCopy(out, 128, name);
    chr_StrToLower(out);
}

// ---------------------------------------------------------------------------------------------

struct ParseState {
    VMState *L;
    PlayerContext *ctx;
    FileHandle *file;
    const char *container;
    // Where the applet starts in the file; linked files keep their offsets relative to it.
    uint32_t base;
    AppletSettings *settings;
    // Null for a plain applet, otherwise the path with the 4-byte position at byte 1024 that
    // apl_OpenContainer wrote.
    const char *packedSource;
    // Stays 0.0 until section 10 is read, so sections before it are read in their oldest layout.
    int32_t major = 0, minor = 0;
    // Set by section 4 and handed to the display library's reader, which therefore sees a title
    // only for sections that follow it.
    char defaultTitle[256] = {0};
};

// The sections that describe the default display and the backfill are the display library's
// to read; without its readers the stream cannot be followed.
int32_t defaultDisplaySection(ParseState &ps, uint8_t id)
{
    const AplDisplayService &display = apl_DisplayService();
    if (!display.readDefaultDisplaySection)
        return ERR_UNSUPPORTEDFEAT;
    return display.readDefaultDisplaySection(ps.file, ps.settings, id, ps.defaultTitle);
}

int32_t backfillSection(ParseState &ps)
{
    const AplDisplayService &display = apl_DisplayService();
    if (!display.readBackfill)
        return ERR_UNSUPPORTEDFEAT;
    return display.readBackfill(ps.file, ps.major, ps.minor, &plr_Globals.displayOverride.backfill);
}

// Three layouts share the line numbers and differ in the names: section 33 stores both names
// complemented, 27 stores both in plain text, and 8 stores just the source file and takes the
// applet's path as chunk name.
int32_t readAppletRecord(ParseState &ps, uint8_t id)
{
    AppletRecord *r = static_cast<AppletRecord *>(os_Alloc(sizeof(AppletRecord), 1));
    if (!r)
        return ERR_MEM;
    // Linked in first so that a failure further on frees it with the settings.
    AppletRecord **tail = &ps.settings->appletRecords;
    // Appending at the end keeps the records in file order.
    while (*tail)
        tail = &(*tail)->next;
    *tail = r;
    APL_TRY(apl_ReadI32(ps.file, &r->firstLine));
    APL_TRY(apl_ReadI32(ps.file, &r->lastLine));
    APL_TRY(apl_ReadI32(ps.file, &r->sourceFirstLine));
    if (id == 33) {
        // Both names are stored complemented; the complement of the zero byte ends each.
        char *fields[2] = {r->sourceFile, r->chunkName};
        for (char *field : fields) {
            uint32_t n = 0;
            for (;;) {
                uint8_t b;
                APL_TRY(apl_ReadU8(ps.file, &b));
                if (b == 255)
                    break;
                // Leaves room for the ending zero, so a name can have 1023 characters at most.
                if (n + 1 >= 1024)
                    return ERR_STACK;
                // A stored 9E becomes 61, the letter "a".
                field[n++] = char(~b);
            }
            field[n] = 0;
        }
        return 0;
    }
    APL_TRY(apl_ReadCString(ps.file, r->sourceFile, sizeof r->sourceFile));
    if (id == 27)
        return apl_ReadCString(ps.file, r->chunkName, sizeof r->chunkName);
    util_StrCopy(r->chunkName, sizeof r->chunkName, ps.ctx->appletPath);
    return 0;
}

// The table is replaced first, even for a count of 0, so labels from an earlier applet do not
// linger. A 32-bit value fits a double exactly.
int32_t readLabels(ParseState &ps)
{
    uint32_t count;
    APL_TRY(apl_ReadU32(ps.file, &count));
    APL_TRY(registryStore(ps.L, RegistryStore{"labels", nullptr, 1, nullptr, 0, 0}));
    for (uint32_t i = 0; i < count; i++) {
        uint32_t value;
        char name[256], key[128];
        APL_TRY(apl_ReadU32(ps.file, &value));
        APL_TRY(apl_ReadCString(ps.file, name, sizeof name));
        lowerName(key, name);
        APL_TRY(registryStore(ps.L, RegistryStore{"labels", key, 0, nullptr, 0, double(value)}));
    }
    return 0;
}

// Unlike the labels, these are added to a table that may already exist. Errors leave the loop by
// break and not through APL_TRY, because the value buffer must be freed at the end.
int32_t readUserConstants(ParseState &ps)
{
    char *value = static_cast<char *>(os_Alloc(65536, 0));
    if (!value)
        return ERR_MEM;
    int32_t err = 0;
    for (;;) {
        char name[256], key[128];
        if ((err = apl_ReadCString(ps.file, name, sizeof name)))
            break;
        if (!name[0])
            break;
        uint8_t kind;
        if ((err = apl_ReadU8(ps.file, &kind)))
            break;
        lowerName(key, name);
        // Kind 0 is followed by an 8-byte double, and another kind by zero-ended text of up to
        // 65535 characters.
        if (kind != 0) {
            if ((err = apl_ReadCString(ps.file, value, 65536)))
                break;
            err = registryStore(ps.L, RegistryStore{"userconstants", key, 0, value, std::strlen(value), 0});
        } else {
            double n;
            if ((err = apl_ReadF64(ps.file, &n)))
                break;
            err = registryStore(ps.L, RegistryStore{"userconstants", key, 0, nullptr, 0, n});
        }
        if (err)
            break;
    }
    os_Free(value);
    return err;
}

int32_t readLinkedFiles(ParseState &ps)
{
    uint32_t count, ignored;
    APL_TRY(apl_ReadU32(ps.file, &count));
    APL_TRY(apl_ReadU32(ps.file, &ignored));
    LinkedFile **tail = &ps.settings->linkedFiles;
    while (*tail)
        tail = &(*tail)->next;
    for (uint32_t i = 0; i < count; i++) {
        char name[1024];
        int32_t size;
        APL_TRY(apl_ReadCString(ps.file, name, sizeof name));
        APL_TRY(apl_ReadI32(ps.file, &size));
        // The size also works as a marker: -2 means that no data exists, -1 that the real size and
        // the offset follow because the data lies elsewhere, and 0 or more that the data comes
        // right here and is skipped.
        if (size == -2)
            continue;  // no data: dropped
        uint32_t offset;
        if (size == -1) {
            uint32_t realSize;
            APL_TRY(apl_ReadU32(ps.file, &realSize));
            APL_TRY(apl_ReadU32(ps.file, &offset));
            size = static_cast<int32_t>(realSize);
        } else if (size < 0) {
            return ERR_READ;
        } else {
            const int64_t here = file_Seek(ps.file, size, SEEK_CURRENT);
            // Kept relative to the applet's start, because apl_ResolveLinkedFile passes the base
            // separately when it builds the ChunkName.
            offset = static_cast<uint32_t>(here - ps.base);
        }
        LinkedFile *lf = static_cast<LinkedFile *>(os_Alloc(sizeof(LinkedFile), 1));
        if (!lf)
            return ERR_MEM;
        util_StrCopy(lf->name, sizeof lf->name, name);
        util_StrCopy(lf->container, sizeof lf->container, ps.container);
        lf->offset = offset;
        lf->size = size;
        *tail = lf;
        tail = &lf->next;
    }
    return 0;
}

// The icon trailer: 'I', two skipped bytes, then image records until a width of 0.
int32_t readIconTrailer(ParseState &ps)
{
    FileHandle *f = ps.file;
    FileHandle *opened = nullptr;
    const char *container = ps.container;
    uint8_t b = 0;
    if (ps.packedSource && ps.packedSource[0]) {
        // An unpacked applet keeps its icons behind the compressed stream of the packed file.
        opened = file_Open(ps.packedSource, FILEMODE_READ, nullptr, nullptr);
        if (!opened) {
            file_SetErrorArg(ps.packedSource);
            return ERR_READFILE;
        }
        // Copied out bytewise in the host's own order, the way apl_OpenContainer stored it.
        uint32_t behind;
        std::memcpy(&behind, ps.packedSource + 1024, 4);
        file_Seek(opened, behind, SEEK_BEGINNING);
        f = opened;
        container = ps.packedSource;
        // In the packed file the trailer has to begin exactly at this position, whereas behind a
        // plain script zero bytes are skipped first. A file without the "I" has no icons, which is
        // no error.
        if (file_Read(f, &b, 1) != 1)
            b = 0;
    } else {
        while (file_Read(f, &b, 1) == 1 && b == 0) {
        }
    }
    int32_t err = 0;
    if (b == 'I') {
        uint8_t skip[2];
        err = apl_ReadBytes(f, skip, 2);
        AppIconEntry *table = plr_GetAppIconTable();
        while (!err) {
            int16_t width, height;
            uint8_t flags;
            uint32_t size;
            if (apl_ReadI16(f, &width) || width == 0)
                break;  // the end of the file ends the list too
            if ((err = apl_ReadI16(f, &height)) || (err = apl_ReadU8(f, &flags)) || (err = apl_ReadU32(f, &size)))
                break;
            const int64_t start = file_Seek(f, 0, SEEK_CURRENT);
            int row = -1;
            // Only square images of a listed size get a row, and bit 0 of the flags selects the
            // second set of ten: 48x48 is index 3, so it goes to row 3, or to row 13 with the bit
            // set. Other images keep -1 and are passed over.
            for (int k = 0; k < 10; k++)
                if (width == height && uint32_t(width) == kIconSizes[k])
                    row = (flags & 1 ? 10 : 0) + k;
            if (row >= 0) {
                char source[32], chunk[FILE_CHUNKNAME_SIZE];
                std::snprintf(source, sizeof source, "%dx%d", int(width), int(height));
                // The name refers to the image's bytes inside the container, so no pixels are
                // loaded here. The base is 0 because start already counts from the beginning of
                // that file.
                if (!file_MakeChunkName(source, chunk, sizeof chunk, nullptr, static_cast<uint32_t>(start), size, 0,
                                        container)) {
                    err = ERR_MEM;
                    break;
                }
                char *copy = static_cast<char *>(os_Alloc(uint32_t(std::strlen(chunk) + 1), 0));
                if (!copy) {
                    err = ERR_MEM;
                    break;
                }
                std::memcpy(copy, chunk, std::strlen(chunk) + 1);
                // A later image for the same row replaces the earlier one. The copy was made
                // first, so running out of memory leaves the old name in place.
                os_Free(table[row].imageName);
                table[row].imageName = copy;
                if (flags & 2)
                    table[row].flag = 1;
            }
            // Goes by the record's start and size, so used and ignored images alike lead to the
            // next record.
            file_Seek(f, start + size, SEEK_BEGINNING);
        }
    }
    if (opened)
        file_Close(opened);
    return err;
}

int32_t readScript(ParseState &ps)
{
    uint32_t size;
    APL_TRY(apl_ReadU32(ps.file, &size));
    // An empty script still gets one byte: the pointer must not be null, as a set script is what
    // ends the loop in apl_ParseApplet.
    uint8_t *script = static_cast<uint8_t *>(os_Alloc(size ? size : 1, 0));
    if (!script)
        return ERR_MEM;
    if (apl_ReadBytes(ps.file, script, size)) {
        os_Free(script);
        return ERR_READ;
    }
    // The settings own the buffer from here on, also when reading the icons fails afterwards.
    ps.settings->script = script;
    ps.settings->scriptSize = size;
    return readIconTrailer(ps);
}

int32_t readString256(ParseState &ps, char *field)
{
    return apl_ReadCString(ps.file, field, 256);
}

// The names are read just to get past them, since the list carries no length. apl_ProbeHeader
// collects those of section 38 beforehand. A name over 63 characters ends the parse with
// ERR_STACK.
int32_t skipStringList(ParseState &ps)
{
    char name[64];
    do {
        APL_TRY(apl_ReadCString(ps.file, name, sizeof name));
    } while (name[0]);
    return 0;
}

// Each case must consume exactly its section's bytes, because the next byte is taken as an id;
// reading one too few or too many derails the rest. Section 0 carries its own length and can be
// skipped unread, while 7 and 29 have no data and act by being there.
int32_t readSection(ParseState &ps, uint8_t id)
{
    FileHandle *f = ps.file;
    AppletSettings *s = ps.settings;
    switch (id) {
    case 0: {
        uint32_t length;
        APL_TRY(apl_ReadU32(f, &length));
        file_Seek(f, length, SEEK_CURRENT);
        return 0;
    }
    case 1:
        return readScript(ps);
    case 2: {
        uint32_t count;
        APL_TRY(apl_ReadU32(f, &count));
        for (uint32_t i = 0; i < count; i++)
            APL_TRY(apl_ReadDeclaredObject(f, s, ps.major, ps.minor, ps.container, ps.base));
        return 0;
    }
    case 3:
    case 5:
    case 6:
    case 18:
    case 19:
    case 20:
    case 24:
    case 25:
    case 28:
    case 30:
        // Only the default display declaration receives these sections.
        return defaultDisplaySection(ps, id);
    case 4:
        APL_TRY(apl_ReadShortString(f, ps.defaultTitle, sizeof ps.defaultTitle));
        // Kept for the preloader too: an applet without any other default-display section gets
        // its default display there, with this title.
        util_StrCopy(plr_Globals.defaultDisplayTitle, sizeof plr_Globals.defaultDisplayTitle, ps.defaultTitle);
        return 0;
    case 7:
        plr_Globals.displayOverride.word4 = 1;
        return 0;
    case 8:
    case 27:
    case 33:
        return readAppletRecord(ps, id);
    case 9:
        return readLabels(ps);
    case 10: {
        uint8_t major, minor;
        APL_TRY(apl_ReadU8(f, &major));
        APL_TRY(apl_ReadU8(f, &minor));
        // Versions up to 11.0 are accepted; 11.1 and 12.0 are refused, with the version as the
        // error's argument.
        if (major > 11 || (major == 11 && minor > 0)) {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%d", int(major), int(minor));
            file_SetErrorArg(text);
            return ERR_APPLETVERSION;
        }
        ps.major = major;
        ps.minor = minor;
        s->requiredVersion = AppletVersion{major, minor};
        if (major <= 6)
            apl_RecodeTo8Bit(ps.L, ps.ctx, s);
        return 0;
    }
    case 11:
        return readString256(ps, s->title);
    case 12:
        APL_TRY(readString256(ps, s->versionText));
        // The cast matters where char is signed: byte FF would otherwise compare as -1 and not
        // match 255.
        if (uint8_t(s->versionText[0]) == 255)
            s->versionText[0] = '$';
        return 0;
    case 13:
        return readString256(ps, s->copyright);
    case 14:
        return readString256(ps, s->author);
    case 15:
        return readString256(ps, s->description);
    case 16: {
        uint8_t v;
        APL_TRY(apl_ReadU8(f, &v));
        plr_Globals.displayOverride.word0 = v;
        return 0;
    }
    case 17:
        return backfillSection(ps);
    case 21: {
        uint8_t v;
        APL_TRY(apl_ReadU8(f, &v));
        plr_Globals.appletSection21 = v;
        return 0;
    }
    case 22: {
        // Read as signed values, so FF FF is stored as -1 and not as 65535.
        int16_t w, h;
        APL_TRY(apl_ReadI16(f, &w));
        APL_TRY(apl_ReadI16(f, &h));
        plr_Globals.displayOverride.word1 = w;
        plr_Globals.displayOverride.word2 = h;
        return 0;
    }
    case 23: {
        uint8_t v;
        APL_TRY(apl_ReadU8(f, &v));
        plr_Globals.displayOverride.word3 = v;
        return 0;
    }
    case 26:
        return readLinkedFiles(ps);
    case 29:
        ps.ctx->noUserDefaultDisplay = 1;
        return 0;
    case 31:
        return readUserConstants(ps);
    case 32: {
        // The section grew with the container version: 4 bytes up to major 5, 13 from 6 on with
        // two words and a byte more, and 14 from 11 on with the channel byte. Taking the wrong
        // length would shift the sections behind it.
        APL_TRY(apl_ReadU32(f, &plr_Globals.appletFlags));
        if (ps.major > 5) {
            uint8_t third;
            APL_TRY(apl_ReadI32(f, &plr_Globals.appletWords[0]));
            APL_TRY(apl_ReadI32(f, &plr_Globals.appletWords[1]));
            APL_TRY(apl_ReadU8(f, &third));
            plr_Globals.appletWords[2] = third;
        }
        if (ps.major > 10) {
            uint8_t channels;
            APL_TRY(apl_ReadU8(f, &channels));
            // A zero leaves the current channel setting alone.
            if (channels)
                plr_Globals.appletChannels = channels;
        }
        return 0;
    }
    case 34:
        return readString256(ps, s->identifier);
    case 35: {
        uint8_t v;
        APL_TRY(apl_ReadU8(f, &v));
        if (v == 0)
            apl_RecodeTo8Bit(ps.L, ps.ctx, s);
        return 0;
    }
    case 36:
        // The same word that section 32 begins with; if an applet has both, the later one counts.
        return apl_ReadU32(f, &plr_Globals.appletFlags);
    case 37:
    case 38:
        return skipStringList(ps);
    default:
        return ERR_UNKNOWNSEC;
    }
}

}  // namespace

// The buffer ends in a zero on success and on both errors. Text that does not fit is cut and gives
// ERR_STACK, with the rest left unread: for size 4, "abc" fits, while "abcd" leaves "abc" and the
// error. A size of 0 switches the limit off, so the caller must then know that the buffer is large
// enough.
int32_t apl_ReadCString(FileHandle *file, char *buffer, uint32_t size)
{
    uint32_t n = 0;
    for (;;) {
        uint8_t c;
        if (file_Read(file, &c, 1) != 1) {
            buffer[size ? (n < size ? n : size - 1) : n] = 0;
            return ERR_READ;
        }
        if (c == 0)
            break;
        if (size && n + 1 >= size) {
            buffer[size - 1] = 0;
            return ERR_STACK;
        }
        buffer[n++] = char(c);
    }
    buffer[n] = 0;
    return 0;
}

// The text has a 16-bit length in front and no ending zero in the file, so one is added here. A
// 256-byte buffer takes up to 255 characters; a length of 256 gives ERR_STACK before the buffer is
// touched.
int32_t apl_ReadShortString(FileHandle *file, char *buffer, uint32_t size)
{
    int16_t length;
    APL_TRY(apl_ReadI16(file, &length));
    // A negative length is as unusable as one that does not fit.
    if (length < 0 || uint32_t(length) >= size)
        return ERR_STACK;
    APL_TRY(apl_ReadBytes(file, buffer, uint32_t(length)));
    buffer[length] = 0;
    return 0;
}

// The file must stand at the applet's magic, which the caller has checked already; its 4 bytes are
// skipped here. Settings that already hold a script are left as they are apart from versionChecks,
// so a repeated call reads nothing.
int32_t apl_ParseApplet(VMState *L, PlayerContext *ctx, FileHandle *file, const char *container, uint32_t base,
                        AppletSettings *settings, uint32_t mode, const char *packedSource)
{
    (void)mode;
    settings->versionChecks = 1;
    if (settings->script)
        return 0;
    ParseState ps;
    ps.L = L;
    ps.ctx = ctx;
    ps.file = file;
    // An empty string replaces null because the name is copied and compared as a string later on.
    ps.container = container ? container : "";
    ps.base = base;
    ps.settings = settings;
    ps.packedSource = packedSource;
    file_Seek(file, 4, SEEK_CURRENT);
    while (!settings->script) {
        uint8_t id;
        // The script is the only regular end of the sections, so running out of file before it is
        // an error.
        if (file_Read(file, &id, 1) != 1)
            return ERR_UNEXPECTEDEOF;
        if (id > kLastSection)
            return ERR_UNKNOWNSEC;
        APL_TRY(readSection(ps, id));
    }
    return 0;
}
