// The dos library's services to the player core.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/objects/obj.h"

struct VMState;
struct FileHandle;
struct FileInfo;
struct DeclaredObject;
struct CommandRow;
struct ConstantRow;

// An open file of the dos library (object type 44, "Files").
struct FileObject {
    ObjectNode node;       // type 44, id, handle, attached data, next in the Files list
    int32_t scriptMode;    // MODE_READ 1005, MODE_WRITE 1006 or MODE_READWRITE 1004
    uint32_t openMode;     // the FileOpenMode bit used: 1 read, 2 write, 4 update
    int32_t encoding;      // -1: the file has no encoding of its own
    FileHandle *file;      // owned
    // A handle that cannot seek or whose size nobody knows (pipes, FIFOs, streaming adapters):
    // its end is where a read gives nothing, and a byte read too far is kept here instead of
    // being sought back.
    uint32_t unknownEnd;
    uint32_t hasPushback;
    uint8_t pushback;
};
constexpr int32_t DOS_FILETYPE = 44;
constexpr int32_t DOS_DIRECTORYTYPE = 45;

// The head of the Directories list (object type 45); the directory commands fill it.
extern ObjectNode *dos_Directories;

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

// The entry table of a file or directory on the stack top: "name" (when name is not NULL),
// "type", "size" (files only), "flags" and the local dates "time" (modification) and
// "lastaccesstime" as DD-Mon-YYYY HH:MM:SS with English month names whatever the locale. With
// fixedDates both dates are the current date and time and "flags" is 15.
void dos_PushEntryTable(VMState *L, const char *name, const FileInfo *info, uint32_t fixedDates);
// A date of the entry table into out (at least 32 bytes).
void dos_FormatEntryDate(time_t t, char *out, uint32_t size);

// The library: its commands, constants and initialiser (the library table walk calls it).
extern CommandRow dos_Commands[];
const ConstantRow *dos_GetConstants();
int32_t dos_Init(VMState *L);

// A linked declaration's stored directory tree, read at the applet file's position into the
// declaration's type part. 0, or the error after the declaration's part was freed.
int32_t dos_LoadLinkedDirTree(FileHandle *file, DeclaredObject *object);
// A declared file opened through OpenFile for reading. Errors of the call are raised.
int32_t dos_OpenDeclaredFile(VMState *L, const char *name, DeclaredObject *object);
// A declared directory (through the command, OpenDirectory) or a catalog declaration (through the
// catalog library's command) with its linked tree. Errors of the call are raised.
int32_t dos_OpenDeclaredDirectory(VMState *L, const char *command, const char *name, DeclaredObject *object);
// A running-program record leaves the list: its thread is stopped and joined, its capture and
// its userdata reference are released. The program itself keeps running.
struct RunningProgram;
void dos_FreeProcess(VMState *L, RunningProgram *program);
// The library's end: closes every file object (with its attached data), then the platform's end.
void dos_Shutdown(VMState *L);
void amiga_Shutdown(VMState *L);
void windows_Shutdown(VMState *L);
