// The dos library's services to the player core.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct FileHandle;
struct DeclaredObject;

// An open file of the dos library (object type 44, "Files").
struct FileObject {
    ObjectNode node;       // type 44, id, handle, attached data, next in the Files list
    int32_t scriptMode;    // MODE_READ 1005, MODE_WRITE 1006 or MODE_READWRITE 1004
    uint32_t openMode;     // the FileOpenMode bit used: 1 read, 2 write, 4 update
    int32_t encoding;      // -1: the file has no encoding of its own
    FileHandle *file;      // owned
};
constexpr int32_t DOS_FILETYPE = 44;

// The head of the Files list; new objects are appended at its tail.
extern FileObject *dos_Files;

// The open file the identifier names: 0 and *out, or ERR_FINDFILE (the number as the error's
// argument) / ERR_FINDARRAY for an automatic identifier that matches none.
int32_t dos_FindFile(const ObjectId *id, FileObject **out);

// The carriage-return setting of UseCarriageReturn: lines end with CR LF while it is on.
void dos_SetUseCarriageReturn(uint32_t on);
uint32_t dos_GetUseCarriageReturn();

// One entry of a directory tree stored inside the applet: one allocation, the name inline.
struct DirTreeNode {
    DirTreeNode *next;      // next sibling
    DirTreeNode *children;  // entries of a directory
    char *name;             // points to the inline copy
    uint32_t isDirectory;
    uint32_t offset;        // of a file's data in the applet file
    uint32_t size;          // of a file's data
    char inlineName[1];
};

// The name under which the entry at path of the tree opens: a ChunkName of a file's bytes in the
// applet file, or ":::%d,%s" (dirNumber, path) for a directory. 0, ERR_READFILE (path as the
// error's argument) when the tree has no such entry, ERR_MEM when the name does not fit.
int32_t dos_ResolveDirEntryName(const DirTreeNode *tree, const char *path, int32_t dirNumber, char *out,
                                uint32_t size);

int32_t dos_LoadLinkedDirTree(FileHandle *file, DeclaredObject *object);
void dos_Shutdown(VMState *L);
void amiga_Shutdown(VMState *L);
void windows_Shutdown(VMState *L);
