// The engine of the dos library's directory objects (object type 45, "Directories"): scanned
// folders, trees stored inside the applet and their sub-directories, listing, rewinding and
// counting. Plain calls on DirectoryObject records with integer error codes; the script binding
// is dos_dir_lib.cpp.
#pragma once

#include <cstdint>

#include "io/dos.h"

struct FileLock;
struct FileInfo;
struct UserTag;

struct DirectoryObject {
    ObjectNode node;          // type 45, id, handle, attached data, next in the Directories list
    uint32_t atEnd;           // the listing ran out; cleared by a rewind
    uint32_t listSubdirs;     // "recursive": 0 hides the directories of a scanned folder
    uint32_t fixedDates;      // every entry shows now as its dates and 15 as its flags
    FileLock *lock;           // the folder being scanned, NULL for a tree
    uint32_t scan;            // the platform's scan handle of the lock
    uintptr_t monitor;        // non-zero for a directory monitor (never on this platform)
    DirTreeNode *tree;        // first entry of a stored tree
    DirTreeNode *cursor;      // next tree entry to list
    uint32_t cursorStarted;
    uint32_t borrowed;        // the tree belongs to another directory object
    int32_t userdataRef;      // registry reference of a monitor's "userdata", -1 when none
    // The object whose tree a borrowed tree is part of. When that owner goes first its borrowers
    // are cut loose: they list nothing and resolve no names, instead of walking freed entries.
    DirectoryObject *owner;
};

// The counting modes of CountDirectoryEntries.
enum DosCountMode : int32_t {
    DOS_COUNTFILES = 0,
    DOS_COUNTDIRECTORIES = 1,
    DOS_COUNTBOTH = 2,
    DOS_COUNTSEPARATE = 3,
};

// The object the identifier names: 0 and *out, or ERR_FINDDIR (the number as the error's
// argument) / ERR_FINDARRAY for an automatic identifier that matches none.
int32_t dos_FindDirectory(const ObjectId *id, DirectoryObject **out);

// What OpenDirectory opens.
struct DirectoryOpen {
    int32_t id;
    uint32_t automatic;       // an automatic identifier is wanted
    const char *path;
    const char *adapters;     // the adapter list, NULL for none given
    UserTag *tags;            // freed by the caller
    uint32_t listSubdirs;
    DirTreeNode *tree;        // a stored tree to list ("__direntries"); owned by the new object
    uint32_t emptyTree;       // "__emptydir": a stored tree without entries
};
// Opens a directory object: a stored tree, a ":::N,path" sub-directory of an open tree, or a
// scanned folder. A numeric id that is open already is closed first, whatever follows. 0 and
// *out, ERR_LOCK2 (path as the error's argument), the scan's error (ERR_NOTADIR), the lookup
// errors of N, ERR_READFILE for a path not in N's tree, ERR_MEM.
int32_t dos_OpenDirectoryObject(VMState *L, const DirectoryOpen *open, DirectoryObject **out);
// Unlinks the object and frees it with its lock, its tree unless borrowed, and its attached data.
void dos_CloseDirectoryObject(VMState *L, DirectoryObject *d);
void dos_CloseDirectoryNumber(VMState *L, int32_t id);
void dos_CloseAllDirectories(VMState *L);

// One entry of the listing: 1 with its name and examine record (the name lives until the next
// call), 0 at the end (the object is then at its end until rewound).
int32_t dos_NextDirectoryEntry(DirectoryObject *d, const char **name, FileInfo *info);
// 0, ERR_PLUGINSUPPORT for a directory adapter that cannot rewind, ERR_REWINDDIR.
int32_t dos_RewindDirectory(DirectoryObject *d);
// Counts the entries (recursive: of every level below too), rewinding before and after. 0 or
// the rewind's error.
int32_t dos_CountDirectory(DirectoryObject *d, uint32_t recursive, uint32_t *files, uint32_t *dirs);
// The name under which an entry of the object opens: the folder joined with the name for a
// scanned folder, dos_ResolveDirEntryName for a tree. 0, ERR_READFILE, ERR_MEM.
int32_t dos_DirectoryEntryName(const DirectoryObject *d, const char *name, char *out, uint32_t size);

// The first entry of the tree, depth first, whose path ("dir/sub/name", backslashes read as
// slashes) equals path regardless of case; NULL when none.
const DirTreeNode *dos_FindTreeEntry(const DirTreeNode *tree, const char *path);
// Frees the entries, their children and their siblings.
void dos_FreeDirTree(DirTreeNode *tree);
// One tree entry as the tree reader makes it (one allocation, the name inline).
DirTreeNode *dos_NewDirTreeNode(const char *name, uint32_t isDirectory, uint32_t offset, uint32_t size);

// The examine record of a stored entry: the stored size, the virtual files' protection and date.
void dos_TreeEntryInfo(const DirTreeNode *entry, FileInfo *info);

// The platform's part of a listing on a lock: the next entry, or 0 at the end.
struct DirUserdata {
    FileLock *lock;
    uint32_t scan;
};
// Locks path for a listing through the directory adapters and the platform (never a file
// adapter) and begins the scan: 0 and *lock, ERR_LOCK2 (path as argument) or the scan's error.
int32_t dos_LockForListing(const char *path, FileLock **lock, uint32_t *scan);
