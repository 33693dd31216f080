// The dos library's file objects: the Files list other libraries (serialisation, memory blocks,
// sound) look files up in, opening and closing objects, positions, and the process-wide
// line-end setting.
#include <cstring>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "io/dos.h"
#include "io/dos_engine.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

// Keeps the open file objects in one singly linked list and manages their life and position.
// dos_OpenFileObject opens the handle first and links the record in last; dos_CloseFileObject
// unlinks, closes and then frees. A byte read ahead stays in the record as pushback, and
// dos_AtEnd, dos_Tell and dos_SeekObject must agree on it, as the handle then stands one byte past
// the position the script sees. The list head is also registered as a list of ObjectNode records,
// so node has to be the first member of FileObject.
FileObject *dos_Files = nullptr;
ObjectNode *dos_Directories = nullptr;

namespace {

uint32_t g_useCarriageReturn = 0;

FileObject *nextOf(const FileObject *f)
{
    return reinterpret_cast<FileObject *>(f->node.next);
}

// Walks the links rather than the records, so the head is removed in the same way as a later
// object.
void unlink(FileObject *f)
{
    for (FileObject **p = &dos_Files; *p; p = reinterpret_cast<FileObject **>(&(*p)->node.next)) {
        if (*p == f) {
            *p = nextOf(f);
            return;
        }
    }
}

void append(FileObject *f)
{
    FileObject **tail = &dos_Files;
    while (*tail)
        tail = reinterpret_cast<FileObject **>(&(*tail)->node.next);
    *tail = f;
}

// 0 stands for an unknown mode and makes dos_OpenFileObject refuse the call.
uint32_t openBits(int32_t scriptMode)
{
    switch (scriptMode) {
    case DOS_MODE_READ:
        return FILEMODE_READ;
    case DOS_MODE_WRITE:
        return FILEMODE_WRITE;
    case DOS_MODE_READWRITE:
        return FILEMODE_UPDATE;
    default:
        return 0;
    }
}

}  // namespace

int32_t dos_FindFile(const ObjectId *id, FileObject **out)
{
    for (FileObject *f = dos_Files; f; f = nextOf(f)) {
        // Both parts must match: an automatic object has id 0 and its own address as handle, so
        // the number 0 does not find it.
        if (f->node.id == id->id && f->node.handle == id->handle) {
            *out = f;
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDFILE;
}

void dos_SetUseCarriageReturn(uint32_t on)
{
    g_useCarriageReturn = on ? 1 : 0;
}

uint32_t dos_GetUseCarriageReturn()
{
    return g_useCarriageReturn;
}

uint32_t dos_HasUnknownEnd(FileHandle *h)
{
    if (file_GetStreamFlags(h) & (FILESTREAM_STREAMING | FILESTREAM_NOSEEK))
        return 1;
    if (file_GetSize(h) == FILE_UNKNOWNSIZE)
        return 1;
    // Pipes and FIFOs open like files, with a size of 0; only a seek tells them apart.
    return file_Seek(h, 0, SEEK_CURRENT) < 0 ? 1 : 0;
}

int32_t dos_OpenFileObject(VMState *L, int32_t id, uint32_t automatic, const char *name, int32_t scriptMode,
                           const char *adapters, UserTag *tags, int32_t encoding, uint32_t writeBom, FileObject **out)
{
    const uint32_t bits = openBits(scriptMode);
    if (!bits || !name || !name[0])
        return ERR_WRONGUSAGE;
    // A bad mode or an empty name has been refused by now and leaves the old object open; a failed
    // open below does not bring it back.
    if (!automatic)
        dos_CloseFileNumber(L, id);
    FileHandle *h = file_Open(name, bits | FILEMODE_ADAPTERS, adapters, tags);
    if (!h) {
        err_SetStringArg(name);
        return scriptMode == DOS_MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
    }
    if (writeBom && scriptMode == DOS_MODE_WRITE && (encoding == -1 || encoding == ENCODING_UTF8)) {
        static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
        if (file_Write(h, kMark, 3) != 3) {
            file_Close(h);
            return ERR_WRITE;
        }
    }
    FileObject *f = static_cast<FileObject *>(os_Alloc(sizeof(FileObject), 1));
    if (!f) {
        file_Close(h);
        return ERR_MEM;
    }
    f->node.type = DOS_FILETYPE;
    f->node.id = automatic ? 0 : id;
    f->node.handle = automatic ? f : nullptr;
    f->scriptMode = scriptMode;
    f->openMode = bits;
    f->encoding = encoding;
    f->file = h;
    f->unknownEnd = dos_HasUnknownEnd(h);
    append(f);
    *out = f;
    return 0;
}

void dos_CloseFileObject(VMState *L, FileObject *f)
{
    unlink(f);
    if (f->file)
        file_Close(f->file);
    obj_FreeDataList(L, f->node.data);
    os_Free(f);
}

void dos_CloseFileNumber(VMState *L, int32_t id)
{
    for (FileObject *f = dos_Files; f; f = nextOf(f)) {
        if (f->node.id == id && !f->node.handle) {
            // f is freed here, so the loop must not go on to its successor. Opening closes the old
            // holder of a number, so there is no second one to look for.
            dos_CloseFileObject(L, f);
            return;
        }
    }
}

void dos_CloseAllFiles(VMState *L)
{
    while (dos_Files)
        dos_CloseFileObject(L, dos_Files);
}

// ---- positions ----

int32_t dos_AtEnd(FileObject *f)
{
    if (f->hasPushback)
        return 0;
    FileHandle *h = f->file;
    // The platform cannot tell the end of a pipe before a read finds it: look one byte ahead.
    if (f->unknownEnd && !h->adapter && !h->memory) {
        const int32_t c = dos_GetByte(f);
        if (c < 0)
            return 1;
        // Kept so that the next read still gets the byte this test has taken from the pipe.
        f->pushback = uint8_t(c);
        f->hasPushback = 1;
        return 0;
    }
    return file_Eof(h) ? 1 : 0;
}

int64_t dos_Tell(FileObject *f)
{
    const int64_t p = file_Seek(f->file, 0, SEEK_CURRENT);
    // With the handle at 11 and one byte kept the script is at 10; -1 passes through unchanged.
    return f->hasPushback && p > 0 ? p - 1 : p;
}

int32_t dos_SeekObject(FileObject *f, int64_t offset, int32_t mode)
{
    // The kept byte was read from the file already: a relative move starts one byte earlier.
    if (f->hasPushback && mode == SEEK_CURRENT && offset > INT64_MIN)
        offset--;
    // The kept byte is dropped only once the seek has worked. Moving on by 5 from 10, with the
    // handle at 11, asks for 4 and lands on 15.
    if (file_Seek(f->file, offset, mode) < 0)
        return ERR_SEEKFILE;
    f->hasPushback = 0;
    return 0;
}
