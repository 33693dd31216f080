// The serializers the applet's preferences file is written and read with, lent to the applet
// container while the serialize library runs.
#include "core/applet/apl_hooks.h"
#include "core/files/file.h"
#include "io/dos.h"
#include "libs/serialize/ser.h"
#include "libs/serialize/serialize_lib.h"

namespace {

int32_t writeItems(VMState *L, int32_t index, FileHandle *file)
{
    return ser_WriteTableItems(L, index, nullptr, file, nullptr, nullptr);
}

int32_t readItems(VMState *L, FileHandle *file)
{
    return ser_ReadTableItems(L, nullptr, file, nullptr, 1);
}

// The named serializers take the file as a file object of the default text encoding.
FileObject fileObject(FileHandle *file, uint32_t openMode)
{
    FileObject fo{};
    fo.file = file;
    fo.encoding = -1;
    fo.openMode = openMode;
    return fo;
}

int32_t writeWith(VMState *L, int32_t index, const char *name, UserTag *userTags, FileHandle *file)
{
    FileObject fo = fileObject(file, FILEMODE_WRITE);
    return ser_SerializeTable(L, index, 1, -1, -1, name, 0, 0, 0, userTags, &fo);
}

int32_t readWith(VMState *L, const char *name, UserTag *userTags, FileHandle *file)
{
    FileObject fo = fileObject(file, FILEMODE_READ);
    return ser_DeserializeWithPlugin(L, 1, -1, -1, name, 0, 0, 0, userTags, &fo, 1);
}

}  // namespace

void serialize_RegisterPrefsSerializer()
{
    static const AplPrefsSerializer serializer{ser_IsInbuiltSerializer, writeItems, readItems, writeWith, readWith};
    apl_SetPrefsSerializer(&serializer);
}

void serialize_UnregisterPrefsSerializer()
{
    apl_SetPrefsSerializer(nullptr);
}
