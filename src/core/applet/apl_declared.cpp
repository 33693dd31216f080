// Declared objects: the records of section 2, their texts inside the applet, the list.
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_internal.h"
#include "core/applet/apl_io.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"

namespace {

// Types whose record continues with a part read through the installed reader. DECL_BUTTON is left
// out because its four coordinates are read directly in apl_ReadDeclaredObject.
bool hasTypePart(uint32_t type)
{
    switch (type) {
    case DECL_BGPIC:
    case DECL_BRUSH:
    case DECL_ANIM:
    case DECL_SPRITE:
    case DECL_DISPLAY:
    case DECL_MENU:
    case DECL_ICON:
    case DECL_DIRECTORY:
    case DECL_CATALOG:
    case DECL_PALETTE:
        return true;
    default:
        return false;
    }
}

// Walks to the last link, so the list keeps the order of declaration. Starting at the head pointer
// makes an empty list need no special case. The new record's next must already be null.
void append(AppletSettings *s, DeclaredObject *o)
{
    DeclaredObject **tail = &s->declaredObjects;
    while (*tail)
        tail = &(*tail)->next;
    *tail = o;
}

// The user tags of a record: u32 size, name, kind, then the value; name and value fill size.
int32_t readTags(FileHandle *f, DeclaredObject *o)
{
    uint32_t count;
    APL_TRY(apl_ReadU32(f, &count));
    UserTag **tail = &o->tags;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t size;
        APL_TRY(apl_ReadU32(f, &size));
        char name[256];
        APL_TRY(apl_ReadCString(f, name, sizeof name));
        const uint32_t nameBytes = uint32_t(std::strlen(name)) + 1;
        uint8_t kind;
        APL_TRY(apl_ReadU8(f, &kind));
        uint32_t valueBytes = 0;
        // A nonzero kind is a string whose length is derived from size; a zero kind is a number
        // and takes a fixed 8-byte double, leaving size unused.
        if (kind != 0) {
            // The name must leave room for at least the value's terminating zero.
            if (size <= nameBytes || size - nameBytes > 0x7FFFFFFFu)
                return ERR_STACK;
            // With size 10 and the name "abc", nameBytes is 4 and the value takes 6 bytes; size 4
            // would already have been refused.
            valueBytes = size - nameBytes;
        }
        // Summed in 64 bits so that large sizes cannot wrap before the limit is tested. The last
        // byte is for the terminator added behind a string value.
        const uint64_t total = sizeof(UserTag) + uint64_t(nameBytes) + valueBytes + 1;
        if (total > 0xFFFFFFF0u)
            return ERR_MEM;
        UserTag *t = static_cast<UserTag *>(os_Alloc(uint32_t(total), 1));
        if (!t)
            return ERR_MEM;
        *tail = t;
        // The tag is linked before its value is read, so a failed read leaves it on the record and
        // it is freed with it.
        tail = &t->next;
        t->name = reinterpret_cast<char *>(t + 1);
        std::memcpy(t->name, name, nameBytes);
        if (kind != 0) {
            t->string = t->name + nameBytes;
            APL_TRY(apl_ReadBytes(f, t->string, valueBytes));
            t->string[valueBytes] = 0;
            // Measured up to the first zero, not taken from the file: a stored "hello" with its
            // zero has valueBytes 6 but size 5.
            t->size = uint32_t(std::strlen(t->string));
        } else {
            APL_TRY(apl_ReadF64(f, &t->number));
            t->size = 8;
        }
    }
    return 0;
}

}  // namespace

// Reads one record in strict file order, since each field starts where the previous one ended. Any
// error leaves the partly filled record in the settings' list.
int32_t apl_ReadDeclaredObject(FileHandle *f, AppletSettings *s, int32_t major, int32_t minor, const char *container,
                               uint32_t base)
{
    DeclaredObject *o = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    if (!o)
        return ERR_MEM;
    // In the list from the start: a record that fails half-way is freed with the settings.
    append(s, o);
    uint8_t type;
    APL_TRY(apl_ReadU8(f, &type));
    o->type = type;
    APL_TRY(apl_ReadU32(f, &o->id));
    APL_TRY(apl_ReadU32(f, &o->nameOffset));
    APL_TRY(apl_ReadU32(f, &o->nameSize));
    APL_TRY(apl_ReadU32(f, &o->dataOffset));
    APL_TRY(apl_ReadU32(f, &o->dataSize));
    APL_TRY(apl_ReadU32(f, &o->extra1));
    APL_TRY(apl_ReadU32(f, &o->extra2));
    APL_TRY(apl_ReadU32(f, &o->line));
    // A directory or catalog with neither data nor name still counts as linked, while a brush with
    // dataSize 0 does not.
    o->dataInApplet = o->dataSize != 0 || ((type == DECL_DIRECTORY || type == DECL_CATALOG) && o->nameSize == 0);
    if (major > 5) {
        APL_TRY(apl_ReadCString(f, o->loader, sizeof o->loader));
        APL_TRY(apl_ReadCString(f, o->adapter, sizeof o->adapter));
    }
    // Plug-ins carry tags from major version 6, other types from 10: at version 7 a type 12 record
    // has them and a brush does not. Reading them under the wrong version would shift everything
    // that follows.
    if (major > 9 || (type == DECL_PLUGIN && major > 5))
        APL_TRY(readTags(f, o));

    if (type == DECL_BUTTON) {
        DeclaredButton *b = static_cast<DeclaredButton *>(os_Alloc(sizeof(DeclaredButton), 1));
        if (!b)
            return ERR_MEM;
        // Attached before the coordinates are read, so a short read does not leak it.
        o->typeData = b;
        APL_TRY(apl_ReadI16(f, &b->x));
        APL_TRY(apl_ReadI16(f, &b->y));
        APL_TRY(apl_ReadI16(f, &b->width));
        APL_TRY(apl_ReadI16(f, &b->height));
    } else if (type < DECL_TYPECOUNT && hasTypePart(type)) {
        // The rest of the record is the owning library's; without its reader the stream
        // cannot be followed any further.
        const DeclaredTypeReader &reader = apl_DeclaredTypeRow(type).reader;
        if (!reader.read)
            return ERR_UNSUPPORTEDFEAT;
        APL_TRY(reader.read(f, o, major, minor, container, base));
    }
    return apl_LoadObjectData(f, base, o, container);
}

// Copies the container path and fetches the declaration's text from elsewhere in the applet,
// leaving the file position as it was, so the caller can go on with the next record.
int32_t apl_LoadObjectData(FileHandle *f, uint32_t base, DeclaredObject *o, const char *containerPath)
{
    util_StrCopy(o->container, sizeof o->container, containerPath ? containerPath : "");
    if (o->nameSize == 0)
        return 0;
    // Adding one for the terminator would wrap this size to 0.
    if (o->nameSize == 0xFFFFFFFFu)
        return ERR_MEM;
    char *name = static_cast<char *>(os_Alloc(o->nameSize + 1, 1));
    if (!name)
        return ERR_MEM;
    // The seek hands back the previous position, which is restored before the error is tested, on
    // failure too.
    const int64_t back = file_Seek(f, int64_t(base) + o->nameOffset, SEEK_BEGINNING);
    const int32_t err = apl_ReadBytes(f, name, o->nameSize);
    file_Seek(f, back, SEEK_BEGINNING);
    if (err) {
        os_Free(name);
        return err;
    }
    // Replaced only after a successful read, so a failed reload keeps the earlier text.
    os_Free(o->name);
    o->name = name;
    return 0;
}

int32_t apl_AddDeclaredObject(AppletSettings *s, uint32_t type, uint32_t id, const char *name, const char *loader,
                              const char *adapter, UserTag *tags, const void *typeData)
{
    DeclaredObject *o = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    if (!o)
        return ERR_MEM;
    o->type = type;
    o->id = id;
    o->tags = tags;
    if (loader)
        util_StrCopy(o->loader, sizeof o->loader, loader);
    if (adapter)
        util_StrCopy(o->adapter, sizeof o->adapter, adapter);
    if (name && name[0]) {
        const uint32_t n = uint32_t(std::strlen(name));
        o->name = static_cast<char *>(os_Alloc(n + 1, 0));
        if (!o->name) {
            os_Free(o);
            return ERR_MEM;
        }
        std::memcpy(o->name, name, n + 1);
        o->nameSize = n;
    }
    // The record's layout is the owning library's; its row says how big it is.
    const uint32_t typeDataSize = apl_DeclaredTypeRow(type).typeDataSize;
    if (typeData && typeDataSize) {
        void *copy = os_Alloc(typeDataSize, 0);
        if (!copy) {
            apl_FreeDeclaredObject(o);
            return ERR_MEM;
        }
        std::memcpy(copy, typeData, typeDataSize);
        o->typeData = copy;
    }
    // Appended only when complete, unlike a record read from the file, so an allocation failure
    // never leaves a partial entry in the list.
    append(s, o);
    return type == DECL_DISPLAY ? 0 : ERR_INTERNAL;
}

int32_t apl_MakeObjectChunkName(PlayerContext *ctx, DeclaredObject *o, char *buffer, int32_t size)
{
    // Records made by apl_AddDeclaredObject have no container and fall back to the applet's own
    // path.
    const char *container = o->container[0] ? o->container : ctx->appletPath;
    // Offsets count from the applet's start: in the program file that is the joined offset; an
    // unpacked copy (memory or temporary file) starts at 0.
    uint32_t base = 0;
    const bool unpacked = file_IsChunkName(container) ||
                          (plr_Globals.appletTempFile && std::strcmp(container, plr_Globals.appletTempFile) == 0);
    if (plr_Globals.isJoined && !unpacked)
        base = plr_Globals.joinedOffset;
    return file_MakeChunkName(o->name, buffer, size, nullptr, o->dataOffset, o->dataSize, int32_t(base), container);
}

// Does not unlink the record, so the caller must drop its own pointers to it. A type's free hook
// runs after the name and tags are gone and must not read them; it also takes over releasing
// typeData, which is not freed here afterwards.
void apl_FreeDeclaredObject(DeclaredObject *o)
{
    if (!o)
        return;
    os_Free(o->name);
    util_FreeNodeList(o->tags, 0);
    if (o->typeData) {
        if (const auto freeTypeData = apl_DeclaredTypeRow(o->type).reader.free)
            freeTypeData(o);
        else
            os_Free(o->typeData);
    }
    os_Free(o);
}

void apl_FreeDeclaredObjects(DeclaredObject *list)
{
    while (list) {
        // Fetched first because the record is gone after the call.
        DeclaredObject *next = list->next;
        apl_FreeDeclaredObject(list);
        list = next;
    }
}
