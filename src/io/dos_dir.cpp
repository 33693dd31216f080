// The dos library's directory objects: scanned folders and trees stored inside the applet, their
// listings, rewinding and counting, and the names under which tree entries open.
#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "io/dos_dir.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr uint32_t kTreePathSize = 1024;
// The slot of a directory adapter's RewindDir entry point.
constexpr int32_t kRewindDirSlot = 220;
using DirAdapterRewindDir = int32_t (*)(void *handle);

// The list links ObjectNode members, so this cast holds only while node is the first member of
// DirectoryObject.
DirectoryObject *firstDirectory()
{
    return reinterpret_cast<DirectoryObject *>(dos_Directories);
}

DirectoryObject *nextOf(const DirectoryObject *d)
{
    return reinterpret_cast<DirectoryObject *>(d->node.next);
}

void unlink(DirectoryObject *d)
{
    // Walking the links rather than the objects lets the head be removed like any other element.
    // An object that is not in the list changes nothing.
    for (ObjectNode **p = &dos_Directories; *p; p = &(*p)->next) {
        if (*p == &d->node) {
            *p = d->node.next;
            return;
        }
    }
}

// The new object goes to the tail and its next pointer is not set here, so it must already be
// null.
void append(DirectoryObject *d)
{
    ObjectNode **tail = &dos_Directories;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &d->node;
}

// Only a lock that passes this test has its handle read as a PlatformLock; an adapter's handle is
// passed back to the adapter instead.
bool isPlatformLock(const FileLock *lock)
{
    return !lock->dirAdapter && !lock->fileAdapter && !lock->name[0];
}

void slashes(char *s)
{
    for (; *s; ++s)
        if (*s == '\\')
            *s = '/';
}

// Depth first in stored order; prefix holds the parent's path.
const DirTreeNode *findIn(const DirTreeNode *n, char *prefix, size_t prefixLength, const char *wanted)
{
    for (; n; n = n->next) {
        // All levels share one buffer, so each sibling first cuts it back to the parent's path.
        // With prefix "img" and length 3, node "a" gives "img/a", and the next sibling "b" starts
        // again from "img" and gives "img/b".
        prefix[prefixLength] = 0;
        if (prefixLength && !util_StrCat(prefix, kTreePathSize, "/"))
            continue;
        util_StrCat(prefix, kTreePathSize, n->name);
        // Stored names may hold backslashes themselves, so the part just added is converted before
        // the comparison, which ignores case.
        slashes(prefix + prefixLength);
        if (chr_StrCaseCmp(prefix, wanted) == 0)
            return n;
        if (n->children) {
            const size_t length = std::strlen(prefix);
            if (const DirTreeNode *found = findIn(n->children, prefix, length, wanted))
                return found;
        }
    }
    return nullptr;
}

// Without recursive the folders of this level are still counted, but not entered.
void countTree(const DirTreeNode *n, uint32_t recursive, uint32_t *files, uint32_t *dirs)
{
    for (; n; n = n->next) {
        if (n->isDirectory) {
            ++*dirs;
            if (recursive)
                countTree(n->children, recursive, files, dirs);
        } else {
            ++*files;
        }
    }
}

// Counts what the scan of lock yields; with recursive the levels below too. A level below that
// cannot be had ends the counting of this level, silently.
void countScan(FileLock *lock, uint32_t recursive, uint32_t *files, uint32_t *dirs)
{
    char folder[kTreePathSize];
    // The folder's name is needed only to build the paths of the levels below, so a flat count
    // works without it. If a recursive count cannot get the name, it adds nothing for this level.
    if (recursive && !file_NameFromLock(lock, folder, sizeof folder))
        return;
    const char *name;
    uint32_t isDirectory;
    while (file_NextDirEntry(lock, 0, &name, &isDirectory, nullptr)) {
        if (!isDirectory) {
            ++*files;
            continue;
        }
        ++*dirs;
        if (!recursive)
            continue;
        char path[kTreePathSize];
        // The path is rebuilt from folder for each entry, because file_AddPart extends the buffer
        // in place. One that fills the buffer is treated as a level that cannot be had.
        if (!util_StrCopy(path, sizeof path, folder) || !file_AddPart(path, name, sizeof path) ||
            std::strlen(path) + 1 >= sizeof path)
            return;
        FileLock *sub = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS | FILELOCK_NOFILES, nullptr, nullptr);
        if (!sub)
            return;
        uint32_t scan = 0;
        if (file_BeginDirScan(sub, &scan) != 0) {
            file_UnLock(sub);
            return;
        }
        // The level below adds to the same two totals, and its lock stays open until it has been
        // counted, so a deep tree holds one lock per level.
        countScan(sub, recursive, files, dirs);
        file_UnLock(sub);
    }
}

int32_t rewindLock(FileLock *lock)
{
    if (lock->dirAdapter) {
        auto rewind = reinterpret_cast<DirAdapterRewindDir>(file_AdapterWord(lock->dirAdapter, kRewindDirSlot));
        // An adapter that has no rewind entry is reported as lacking support, which is kept apart
        // from a rewind that was tried and failed. The entry point returns nonzero for success.
        if (!rewind)
            return ERR_PLUGINSUPPORT;
        return rewind(lock->handle) ? 0 : ERR_REWINDDIR;
    }
    if (isPlatformLock(lock)) {
        // A lock with no open directory stream has nothing to rewind.
        if (DIR *dir = static_cast<PlatformLock *>(lock->handle)->dir)
            rewinddir(dir);
    }
    return 0;
}

// Opens a ":::N,path" name: the entry of N's tree that path names.
int32_t openSubTree(const char *path, DirectoryObject **owner, const DirTreeNode **entry)
{
    // For ":::12,img/a" the digits after the three colons give number 12, and the text after the
    // comma, "img/a", is looked up in that object's tree.
    const char *p = path + 3;
    int64_t number = 0;
    bool negative = *p == '-';
    if (negative)
        ++p;
    while (*p >= '0' && *p <= '9' && number <= INT32_MAX)
        number = number * 10 + (*p++ - '0');
    // The null handle restricts the search to directories opened under a number; automatic ones
    // carry their own address there.
    ObjectId id = {int32_t(negative ? -number : number), nullptr};
    if (int32_t err = dos_FindDirectory(&id, owner))
        return err;
    const char *comma = std::strchr(path, ',');
    const char *wanted = comma ? comma + 1 : "";
    char copy[kTreePathSize];
    util_StrCopy(copy, sizeof copy, wanted);
    slashes(copy);
    *entry = dos_FindTreeEntry((*owner)->tree, copy);
    if (!*entry) {
        err_SetStringArg(wanted);
        return ERR_READFILE;
    }
    return 0;
}

}  // namespace

// Both parts of the id must match. The error depends on how the object was named: ERR_FINDARRAY
// for a handle, ERR_FINDDIR with the number as its argument otherwise.
int32_t dos_FindDirectory(const ObjectId *id, DirectoryObject **out)
{
    for (DirectoryObject *d = firstDirectory(); d; d = nextOf(d)) {
        if (d->node.id == id->id && d->node.handle == id->handle) {
            *out = d;
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDDIR;
}

DirTreeNode *dos_NewDirTreeNode(const char *name, uint32_t isDirectory, uint32_t offset, uint32_t size)
{
    const size_t length = std::strlen(name);
    // Node and name share one block: for "img" it takes the offset of inlineName plus 4 bytes, the
    // last for the terminator. One os_Free therefore releases both, and since name points into the
    // block itself, a node must not be copied by value.
    auto *n = static_cast<DirTreeNode *>(os_Alloc(uint32_t(offsetof(DirTreeNode, inlineName) + length + 1), 1));
    if (!n)
        return nullptr;
    std::memcpy(n->inlineName, name, length + 1);
    n->name = n->inlineName;
    n->isDirectory = isDirectory ? 1 : 0;
    n->offset = offset;
    n->size = size;
    return n;
}

void dos_FreeDirTree(DirTreeNode *tree)
{
    while (tree) {
        // The next pointer has to be read before the node is freed. Siblings are handled by the
        // loop and only children by recursion, so the stack grows with the depth of the tree and
        // not with the length of a level.
        DirTreeNode *next = tree->next;
        dos_FreeDirTree(tree->children);
        os_Free(tree);
        tree = next;
    }
}

// tree is the first node of a level, not the folder that holds it, so path is relative to that
// level. The conversion to forward slashes works on a copy and leaves the caller's string alone.
const DirTreeNode *dos_FindTreeEntry(const DirTreeNode *tree, const char *path)
{
    if (!path)
        return nullptr;
    char wanted[kTreePathSize];
    util_StrCopy(wanted, sizeof wanted, path);
    slashes(wanted);
    char prefix[kTreePathSize];
    prefix[0] = 0;
    return findIn(tree, prefix, 0, wanted);
}

void dos_TreeEntryInfo(const DirTreeNode *entry, FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->isDirectory = entry->isDirectory;
    info->size = entry->isDirectory ? 0 : entry->size;
    // Stored entries have no dates or rights of their own: they show what virtual files show.
    info->protection = FILEATTR_VIRTUAL;
    for (int i = 0; i < 3; ++i)
        os_DateToTime(file_GetDefaultDate(), info->times, i);
}

int32_t dos_ResolveDirEntryName(const DirTreeNode *tree, const char *path, int32_t dirNumber, char *out,
                                uint32_t size)
{
    // The output is emptied first, so that every failure below leaves an empty string and not an
    // old name.
    if (out && size)
        out[0] = 0;
    char wanted[kTreePathSize];
    util_StrCopy(wanted, sizeof wanted, path ? path : "");
    slashes(wanted);
    const DirTreeNode *entry = dos_FindTreeEntry(tree, wanted);
    if (!entry) {
        // The error shows the path as the caller wrote it, not the converted copy.
        err_SetStringArg(path ? path : "");
        file_SetErrorArg(path ? path : "");
        return ERR_READFILE;
    }
    if (!out || !size)
        return ERR_MEM;
    // A folder in a tree gets a name that dos_OpenDirectoryObject can open again: entry "img\a" of
    // directory 5 becomes ":::5,img/a", which openSubTree takes apart.
    if (entry->isDirectory) {
        char number[16];
        std::snprintf(number, sizeof number, ":::%d,", dirNumber);
        if (!util_StrCopy(out, size, number) || !util_StrCat(out, size, wanted)) {
            out[0] = 0;
            return ERR_MEM;
        }
        return 0;
    }
    const PlayerContext *ctx = aux_GetPlayerContext(nullptr);
    const char *applet = ctx ? ctx->appletPath : "";
    const int32_t base = plr_Globals.isJoined ? int32_t(plr_Globals.joinedOffset) : 0;
    // A file entry is named by its offset and size within the applet, so opening the name reads
    // that part of the applet. The joined offset is passed as the base when the applet is joined,
    // and 0 otherwise.
    if (!file_MakeChunkName(file_FilePartEx(wanted), out, int32_t(size), nullptr, entry->offset, entry->size, base,
                            applet[0] ? applet : "x")) {
        out[0] = 0;
        return ERR_MEM;
    }
    return 0;
}

// On success the caller owns *lock and must release it; on failure *lock is not set and nothing
// stays locked.
int32_t dos_LockForListing(const char *path, FileLock **lock, uint32_t *scan)
{
    // Directory adapters first, then the platform; a plain file locks too, so that it is told
    // apart from a missing path by the scan.
    FileLock *l = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS | FILELOCK_NOFILES, nullptr, nullptr);
    if (!l)
        l = file_Lock(path, FILELOCK_READ, nullptr, nullptr);
    if (!l) {
        err_SetStringArg(path);
        return ERR_LOCK2;
    }
    if (int32_t err = file_BeginDirScan(l, scan)) {
        err_SetStringArg(file_GetErrorArg());
        file_UnLock(l);
        return err;
    }
    *lock = l;
    return 0;
}

int32_t dos_OpenDirectoryObject(VMState *L, const DirectoryOpen *open, DirectoryObject **out)
{
    // The old holder of the number is closed before the new path is even looked at, so a failed
    // open leaves no directory under that number.
    if (!open->automatic)
        dos_CloseDirectoryNumber(L, open->id);
    const char *path = open->path ? open->path : "";
    // An empty stored tree has no nodes to point at, so emptyTree marks it; without that flag the
    // path would be looked up as a real folder.
    const bool tree = open->tree || open->emptyTree;
    DirectoryObject *owner = nullptr;
    const DirTreeNode *entry = nullptr;
    FileLock *lock = nullptr;
    uint32_t scan = 0;
    if (!tree && std::strncmp(path, ":::", 3) == 0 && !file_IsChunkName(path)) {
        if (int32_t err = openSubTree(path, &owner, &entry))
            return err;
    } else if (!tree) {
        // The argument is set ahead of the lock so that ERR_LOCK2 names the path; a failing scan
        // replaces it with the file layer's own argument.
        err_SetStringArg(path);
        lock = file_Lock(path, FILELOCK_READ | FILELOCK_ADAPTERS, open->adapters, open->tags);
        if (!lock)
            return ERR_LOCK2;
        if (int32_t err = file_BeginDirScan(lock, &scan)) {
            err_SetStringArg(file_GetErrorArg());
            file_UnLock(lock);
            return err;
        }
    }
    auto *d = static_cast<DirectoryObject *>(os_Alloc(sizeof(DirectoryObject), 1));
    // Until this allocation succeeds open->tree still belongs to the caller, and the error return
    // does not free it.
    if (!d) {
        file_UnLock(lock);
        return ERR_MEM;
    }
    d->node.type = DOS_DIRECTORYTYPE;
    // An automatic object is known by its own address with id 0, so it cannot be mistaken for one
    // opened under the number 0, whose handle is null.
    d->node.id = open->automatic ? 0 : open->id;
    d->node.handle = open->automatic ? d : nullptr;
    d->listSubdirs = open->listSubdirs;
    // Declared directories are listed while preloading, before the script could ask for dates.
    d->fixedDates = plr_GetRunTag(RUNTAG_PRELOADING) ? 1 : 0;
    d->lock = lock;
    d->scan = scan;
    d->userdataRef = -1;
    if (tree) {
        d->tree = open->emptyTree && !open->tree ? nullptr : open->tree;
    } else if (owner) {
        d->tree = entry->children;
        d->borrowed = 1;
        // The owner recorded is the object that frees the tree, not the one the path named. If 2
        // is opened as ":::1,img" and 3 as ":::2,a", the owner of 3 is 1, so closing 2 leaves 3
        // usable.
        d->owner = owner->borrowed ? owner->owner : owner;
        d->fixedDates = 1;
    }
    append(d);
    *out = d;
    return 0;
}

void dos_CloseDirectoryObject(VMState *L, DirectoryObject *d)
{
    unlink(d);
    if (!d->borrowed && d->tree) {
        // Borrowers point into the tree about to be freed, so each is cut off first and put at its
        // end. A borrower that closes skips this block, because the nodes are not its to free.
        for (DirectoryObject *b = firstDirectory(); b; b = nextOf(b)) {
            if (b->owner == d) {
                b->owner = nullptr;
                b->tree = nullptr;
                b->cursor = nullptr;
                b->atEnd = 1;
            }
        }
        dos_FreeDirTree(d->tree);
    }
    file_UnLock(d->lock);
    obj_FreeDataList(L, d->node.data);
    os_Free(d);
}

void dos_CloseDirectoryNumber(VMState *L, int32_t id)
{
    for (DirectoryObject *d = firstDirectory(); d; d = nextOf(d)) {
        // Automatic objects also have id 0, so the handle test keeps closing number 0 from hitting
        // one of them. A number that is not in use is ignored.
        if (d->node.id == id && !d->node.handle) {
            dos_CloseDirectoryObject(L, d);
            return;
        }
    }
}

void dos_CloseAllDirectories(VMState *L)
{
    // Closing unlinks the object, so the head is read afresh each time; a saved next pointer is
    // not needed.
    while (dos_Directories)
        dos_CloseDirectoryObject(L, firstDirectory());
}

int32_t dos_NextDirectoryEntry(DirectoryObject *d, const char **name, FileInfo *info)
{
    // Once the end is reached it is remembered, and further calls return 0 until a rewind clears
    // it.
    if (d->atEnd)
        return 0;
    if (!d->lock) {
        // A null cursor alone could mean either a listing not yet begun or one that has run out,
        // so this flag tells the two apart.
        if (!d->cursorStarted) {
            d->cursorStarted = 1;
            d->cursor = d->tree;
        }
        if (!d->cursor) {
            d->atEnd = 1;
            return 0;
        }
        const DirTreeNode *entry = d->cursor;
        // The cursor moves on before the entry is handed out. The name returned points into the
        // node and is valid only as long as the tree is.
        d->cursor = entry->next;
        *name = entry->name;
        dos_TreeEntryInfo(entry, info);
        return 1;
    }
    uint32_t isDirectory = 0;
    // Unwanted folders are passed over inside the loop, so a caller never mistakes one for the end
    // of the listing.
    while (file_NextDirEntry(d->lock, 0, name, &isDirectory, info)) {
        if (isDirectory && !d->listSubdirs)
            continue;
        return 1;
    }
    d->atEnd = 1;
    return 0;
}

int32_t dos_RewindDirectory(DirectoryObject *d)
{
    if (d->lock) {
        if (int32_t err = rewindLock(d->lock))
            return err;
    } else {
        // Clearing the flag is enough for the next read to start again from d->tree.
        d->cursorStarted = 0;
        d->cursor = nullptr;
    }
    // A borrower whose owner went stays at its end.
    if (!d->borrowed || d->owner)
        d->atEnd = 0;
    return 0;
}

int32_t dos_CountDirectory(DirectoryObject *d, uint32_t recursive, uint32_t *files, uint32_t *dirs)
{
    *files = 0;
    *dirs = 0;
    // Counting uses the object's own scan, so it is rewound before, to count from the first entry,
    // and again after. A listing in progress therefore loses its place and restarts from the
    // beginning.
    if (int32_t err = dos_RewindDirectory(d))
        return err;
    if (d->lock)
        countScan(d->lock, recursive, files, dirs);
    else
        countTree(d->tree, recursive, files, dirs);
    return dos_RewindDirectory(d);
}

int32_t dos_DirectoryEntryName(const DirectoryObject *d, const char *name, char *out, uint32_t size)
{
    if (d->lock) {
        if (!file_NameFromLock(d->lock, out, int32_t(size)) || !file_AddPart(out, name, size))
            return ERR_MEM;
        return 0;
    }
    // A borrower whose owner has closed has no tree left to search, so the name is refused here.
    if (d->borrowed && !d->owner) {
        err_SetStringArg(name);
        return ERR_READFILE;
    }
    // Names in a borrowed listing are relative to d->tree, so they are paired with d's own number
    // and not with the owner's.
    return dos_ResolveDirEntryName(d->tree, name, d->node.id, out, size);
}
