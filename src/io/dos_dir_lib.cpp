// The script commands of the dos library's directories: directory objects (type 45) with their
// listings, counts and entry names, the one-shot listings DirectoryItems and ReadDirectory, and
// MonitorDirectory, which this platform refuses.
#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/player/plr_startup.h"
#include "io/dos.h"
#include "io/dos_commands.h"
#include "io/dos_dir.h"
#include "libs/tbl.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Gives scripts two kinds of directory listing. Directory objects are looked up by identifier and
// keep their place in the engine between calls, so stepping, rewinding and counting act on the
// same cursor. DirectoryItems and ReadDirectory lock a folder of their own instead: the first
// leaves the lock to a closure that gives one entry per call, the second reads the whole folder
// within the call. A handler's int result is either the number of values it pushed or an error
// code.
constexpr int32_t kAttrFormat = 19;
constexpr int32_t kAttrAdapter = 87;

int32_t intArg(VMState *L, int32_t index)
{
    return aux_ObjectIdNumber(aux_CheckNumber(L, index));
}

// Only a missing argument takes the default; an explicit nil is not VT_NONE and goes on to the
// number check.
int32_t optIntArg(VMState *L, int32_t index, int32_t def)
{
    return vm_Type(L, index) == VT_NONE ? def : intArg(L, index);
}

// Finds the object and refuses a directory monitor, which lists nothing.
int32_t findListing(VMState *L, DirectoryObject **out)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    if (int32_t err = dos_FindDirectory(&id, out))
        return err;
    return (*out)->monitor ? ERR_WRONGUSAGE : 0;
}

// The value of table[key] pushed (nil when absent).
void pushField(VMState *L, int32_t table, const char *key)
{
    vm_PushCString(L, key);
    vm_GetTable(L, table);
}

// A lock and its scan, released when the command is done with them.
struct ListingLock {
    FileLock *lock = nullptr;
    uint32_t scan = 0;
    ~ListingLock() { file_UnLock(lock); }
};

// One step of DirectoryItems, with the DIR* userdata as upvalue 1. At the end it unlocks at once
// and clears the field, so further calls give no values and the collector's handler does not
// unlock a second time.
int directoryItemsStep(VMState *L)
{
    auto *u = static_cast<DirUserdata *>(vm_ToUserdata(L, VM_UPVALUEINDEX(1)));
    if (!u || !u->lock)
        return 0;
    const char *name;
    uint32_t isDirectory;
    FileInfo info;
    if (!file_NextDirEntry(u->lock, 0, &name, &isDirectory, &info)) {
        file_UnLock(u->lock);
        u->lock = nullptr;
        return 0;
    }
    vm_PushCString(L, name);
    dos_PushEntryTable(L, nullptr, &info, 0);
    return 2;
}

}  // namespace

DosPathOptions::~DosPathOptions()
{
    aux_FreeUserTags(tags);
}

// Fills o for the path commands; a missing or nil options argument counts as no options. The
// destructor of o frees the tags, on the error paths of the callers as well.
int32_t dos_ReadPathOptions(VMState *L, int32_t index, DosPathOptions &o)
{
    uint32_t found = 0;
    if (vm_GetTop(L) >= index && vm_Type(L, index) != VT_NIL) {
        aux_CheckTable(L, index);
        aux_GetStringField(L, index, "adapter", o.adapter, sizeof o.adapter, &found);
        if (int32_t err = aux_GetUserTags(L, index, nullptr, nullptr, &o.tags))
            return err;
    }
    if (!found)
        plr_GetDefaultAdapter(o.adapter, PLR_ADAPTER_FILE);
    return 0;
}

int32_t dos_DirectoryAttribute(VMState *vm, int32_t attribute, ObjectId *object)
{
    DirectoryObject *d;
    if (int32_t err = dos_FindDirectory(object, &d))
        return err;
    switch (attribute) {
    case kAttrFormat: {
        const char *format = file_GetLockFormatName(d->lock);
        vm_PushCString(vm, format ? format : "");
        return 1;
    }
    case kAttrAdapter: {
        if (d->monitor)
            return ERR_WRONGUSAGE;
        const char *name = file_GetLockAdapterName(d->lock);
        vm_PushCString(vm, name ? name : "inbuilt");
        return 1;
    }
    default:
        return ERR_UNKNOWNATTR;
    }
}

// Collects the arguments in a DirectoryOpen and leaves the choice between stored tree,
// sub-directory and scanned folder to the engine. path and o must outlive that call, as the record
// only points into them.
int dos_CmdOpenDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const std::string path = aux_CheckString(L, 2, nullptr);
    DosPathOptions o;
    if (int32_t err = dos_ReadPathOptions(L, 3, o))
        return err;
    DirectoryOpen open = {};
    open.id = id.value;
    open.automatic = id.isNil;
    open.path = path.c_str();
    open.adapters = o.adapter;
    open.tags = o.tags;
    open.listSubdirs = 1;
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) == VT_TABLE) {
        int32_t recursive = 1;
        aux_GetIntegerField(L, 3, "recursive", &recursive, nullptr);
        open.listSubdirs = recursive ? 1 : 0;
        pushField(L, 3, "__direntries");
        // Only light userdata is taken as a tree, since the pointer is used as it is and the new
        // object becomes its owner.
        if (vm_Type(L, -1) == VT_LIGHTUSERDATA)
            open.tree = static_cast<DirTreeNode *>(vm_ToUserdata(L, -1));
        vm_Pop(L, 1);
        pushField(L, 3, "__emptydir");
        const int t = vm_Type(L, -1);
        // A number counts by its value and anything else by its truth: 0 and nil give 0, while 1
        // and true give 1.
        open.emptyTree = (t == VT_NUMBER && vm_ToNumber(L, -1) != 0) || (t != VT_NUMBER && vm_ToBoolean(L, -1)) ? 1 : 0;
        vm_Pop(L, 1);
    }
    DirectoryObject *d;
    if (int32_t err = dos_OpenDirectoryObject(L, &open, &d))
        return err;
    // Without a handle the object was opened under a number the script already knows, so no value
    // is returned.
    if (!d->node.handle)
        return 0;
    vm_PushLightUserdata(L, d->node.handle);
    return 1;
}

int dos_CmdCloseDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    DirectoryObject *d;
    if (int32_t err = dos_FindDirectory(&id, &d))
        return err;
    dos_CloseDirectoryObject(L, d);
    return 0;
}

int dos_CmdNextDirectoryEntry(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    DirectoryObject *d;
    if (int32_t err = findListing(L, &d))
        return err;
    const char *name;
    FileInfo info;
    if (!dos_NextDirectoryEntry(d, &name, &info))
        return 0;
    dos_PushEntryTable(L, name, &info, d->fixedDates);
    return 1;
}

int dos_CmdRewindDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    DirectoryObject *d;
    if (int32_t err = findListing(L, &d))
        return err;
    return dos_RewindDirectory(d);
}

int dos_CmdGetDirectoryEntry(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const std::string name = aux_CheckString(L, 2, nullptr);
    DirectoryObject *d;
    if (int32_t err = findListing(L, &d))
        return err;
    char out[FILE_CHUNKNAME_SIZE];
    if (int32_t err = dos_DirectoryEntryName(d, name.c_str(), out, sizeof out))
        return err;
    vm_PushCString(L, out);
    return 1;
}

int dos_CmdCountDirectoryEntries(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const int32_t mode = optIntArg(L, 2, DOS_COUNTFILES);
    const uint32_t recursive = optIntArg(L, 3, 0) ? 1 : 0;
    DirectoryObject *d;
    if (int32_t err = findListing(L, &d))
        return err;
    uint32_t files = 0, dirs = 0;
    if (int32_t err = dos_CountDirectory(d, recursive, &files, &dirs))
        return err;
    switch (mode) {
    case DOS_COUNTFILES:
        vm_PushNumber(L, files);
        return 1;
    case DOS_COUNTDIRECTORIES:
        vm_PushNumber(L, dirs);
        return 1;
    case DOS_COUNTBOTH:
        // Added as doubles, since two 32-bit counts can exceed 32 bits: 3000000000 files and
        // 2000000000 directories give 5000000000 instead of wrapping to 705032704.
        vm_PushNumber(L, double(files) + dirs);
        return 1;
    case DOS_COUNTSEPARATE:
        vm_PushNumber(L, files);
        vm_PushNumber(L, dirs);
        return 2;
    default:
        return ERR_WRONGUSAGE;
    }
}

int dos_CmdDirectoryItems(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const std::string path = aux_CheckString(L, 1, nullptr);
    // The userdata exists before the lock, so that a failed allocation leaves nothing locked.
    auto *u = static_cast<DirUserdata *>(vm_NewUserdata(L, sizeof(DirUserdata)));
    // Cleared before the metatable is set, so the collector's handler finds a null lock if the
    // folder cannot be locked.
    u->lock = nullptr;
    u->scan = 0;
    aux_GetNamedMetatable(L, "DIR*");
    vm_SetMetatable(L, -2);
    if (int32_t err = dos_LockForListing(path.c_str(), &u->lock, &u->scan))
        return err;
    // The userdata on top of the stack becomes the closure's upvalue, which keeps it and its lock
    // alive as long as the iterator.
    vm_PushCClosure(L, directoryItemsStep, 1);
    return 1;
}

// Fills the caller's two tables, files at argument 2 and directories at argument 3, from index 0
// on, and returns both counts. With three files and one directory the files sit at 0 to 2 and the
// directory at 0, and an empty string follows at 3 and at 1.
int dos_CmdReadDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const std::string path = aux_CheckString(L, 1, nullptr);
    aux_CheckTable(L, 2);
    aux_CheckTable(L, 3);
    const int32_t sort = optIntArg(L, 4, 1);
    int32_t counts[2] = {0, 0};
    {
        // The inner block releases the lock before the tables are finished and sorted.
        ListingLock l;
        if (int32_t err = dos_LockForListing(path.c_str(), &l.lock, &l.scan))
            return err;
        const char *name;
        uint32_t isDirectory;
        while (file_NextDirEntry(l.lock, 0, &name, &isDirectory, nullptr)) {
            vm_PushCString(L, name);
            vm_RawSetIndex(L, isDirectory ? 3 : 2, counts[isDirectory ? 1 : 0]++);
        }
    }
    for (int32_t t = 0; t < 2; ++t) {
        vm_PushCString(L, "");
        vm_RawSetIndex(L, 2 + t, counts[t]);
    }
    if (sort) {
        vm_CheckStack(L, 20);
        for (int32_t t = 0; t < 2; ++t)
            if (counts[t] > 1)
                tbl_QuickSort(L, 2 + t, 0, 0, counts[t] - 1);
    }
    vm_PushNumber(L, counts[0]);
    vm_PushNumber(L, counts[1]);
    return 2;
}

// Goes through the arguments and closes an object already open under the given number, as a real
// opening would, before it fails with ERR_MONITORDIR.
int dos_CmdMonitorDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 8, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    aux_CheckString(L, 2, nullptr);
    int32_t userdata = -1;
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) != VT_NIL) {
        aux_CheckTable(L, 3);
        int32_t ignored = 0;
        aux_GetIntegerField(L, 3, "all", &ignored, nullptr);
        aux_GetIntegerField(L, 3, "reportchanges", &ignored, nullptr);
        // This takes a registry reference, which is released below because no object takes it
        // over.
        aux_GetRefField(L, 3, "userdata", &userdata, nullptr);
    }
    if (!id.isNil)
        dos_CloseDirectoryNumber(L, id.value);
    // This platform has no directory monitor: the object it would watch is gone at once.
    if (userdata >= 0)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, userdata);
    return ERR_MONITORDIR;
}
