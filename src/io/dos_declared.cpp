// Declared files, directories and catalogs: the directory trees stored inside the applet, and
// the calls that make the declarations file, directory and catalog objects while the applet
// preloads.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "io/dos.h"
#include "io/dos_dir.h"
#include "io/dos_engine.h"
#include "io/dos_run.h"
#include "libs/locale/loc.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr uint8_t kEntryFile = 1;

// One level of the stored tree, ended by a byte 0. Each node joins the list before its own
// children are read, so that a failure anywhere frees everything read so far with the root.
int32_t readLevel(FileHandle *f, DirTreeNode **head, uint32_t depth)
{
    DirTreeNode **tail = head;
    for (;;) {
        uint8_t kind;
        if (int32_t err = apl_ReadU8(f, &kind))
            return err;
        if (kind == 0)
            return 0;
        int16_t length;
        if (int32_t err = apl_ReadI16(f, &length))
            return err;
        if (length < 0)
            return ERR_MEM;
        std::string name(size_t(length), '\0');
        if (apl_ReadBytes(f, name.data(), uint32_t(length)) != 0)
            return ERR_MEM;
        name.resize(std::strlen(name.c_str()));
        uint32_t offset = 0, size = 0;
        if (kind == kEntryFile) {
            if (int32_t err = apl_ReadU32(f, &offset))
                return err;
            if (int32_t err = apl_ReadU32(f, &size))
                return err;
        } else if (depth + 1 >= DOS_TREE_MAXDEPTH) {
            return ERR_MEM;
        }
        DirTreeNode *node = dos_NewDirTreeNode(name.c_str(), kind == kEntryFile ? 0 : 1, offset, size);
        if (!node)
            return ERR_MEM;
        *tail = node;
        tail = &node->next;
        if (kind != kEntryFile)
            if (int32_t err = readLevel(f, &node->children, depth + 1))
                return err;
    }
}

DirTreeNode *rootOf(const DeclaredObject *o)
{
    return static_cast<DirTreeNode *>(o->typeData);
}

// A linked declaration carries its tree in the applet.
bool linked(const DeclaredObject *o)
{
    return o->dataInApplet != 0;
}

int32_t readTreePart(FileHandle *file, DeclaredObject *obj, int32_t, int32_t, const char *, uint32_t)
{
    return dos_LoadLinkedDirTree(file, obj);
}

void freeTreePart(DeclaredObject *obj)
{
    dos_FreeDirTree(rootOf(obj));
    obj->typeData = nullptr;
}

int32_t preloadFile(VMState *L, const DeclaredPreload *job)
{
    return dos_OpenDeclaredFile(L, job->fileArg, job->obj);
}

int32_t preloadDirectory(VMState *L, const DeclaredPreload *job)
{
    // Entries of a linked tree are read from the applet for as long as the object lives.
    if (rootOf(job->obj) && rootOf(job->obj)->children && job->release)
        *job->release = 0;
    return dos_OpenDeclaredDirectory(L, job->command, job->fileArg, job->obj);
}

constexpr DeclaredTypeHooks kFileRow = {{nullptr, nullptr}, preloadFile, 0};
constexpr DeclaredTypeHooks kTreeRow = {{readTreePart, freeTreePart}, preloadDirectory, 0};

// Looks the lower-cased command up among the globals and pushes it; ERR_FUNCDECLA when absent.
int32_t pushCommand(VMState *L, const char *command)
{
    char name[AUX_COMMANDNAME_MAX + 1];
    std::strncpy(name, command, AUX_COMMANDNAME_MAX);
    name[AUX_COMMANDNAME_MAX] = 0;
    chr_StrToLower(name);
    vm_PushCString(L, name);
    vm_GetTable(L, VM_GLOBALSINDEX);
    if (vm_Type(L, -1) == VT_FUNCTION)
        return 0;
    vm_Pop(L, 1);
    char text[AUX_COMMANDNAME_MAX + 3];
    std::snprintf(text, sizeof text, "%s()", name);
    err_SetStringArg(text);
    return ERR_FUNCDECLA;
}

void setField(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_RawSet(L, -3);
}

}  // namespace

DirTreeNode *dos_ReadDirTree(FileHandle *file, int32_t *error)
{
    DirTreeNode *root = dos_NewDirTreeNode("", 1, 0, 0);
    if (!root) {
        *error = ERR_MEM;
        return nullptr;
    }
    if (int32_t err = readLevel(file, &root->children, 0)) {
        dos_FreeDirTree(root);
        *error = err;
        return nullptr;
    }
    *error = 0;
    return root;
}

int32_t dos_LoadLinkedDirTree(FileHandle *file, DeclaredObject *object)
{
    if (!linked(object))
        return 0;
    int32_t err = 0;
    DirTreeNode *root = dos_ReadDirTree(file, &err);
    if (!root) {
        freeTreePart(object);
        return err;
    }
    object->typeData = root;
    return 0;
}

int32_t dos_OpenDeclaredFile(VMState *L, const char *name, DeclaredObject *object)
{
    if (int32_t err = pushCommand(L, "OpenFile"))
        return err;
    vm_PushNumber(L, int32_t(object->id));
    vm_PushCString(L, name ? name : "");
    vm_PushNumber(L, DOS_MODE_READ);
    int32_t nargs = 3;
    if (object->adapter[0] || object->tags) {
        vm_NewTable(L);
        if (object->adapter[0]) {
            vm_PushCString(L, "adapter");
            vm_PushCString(L, object->adapter);
            vm_RawSet(L, -3);
        }
        aux_SetUserTagsField(L, object->tags);
        nargs = 4;
    }
    vm_Call(L, nargs, 0);
    return 0;
}

int32_t dos_OpenDeclaredDirectory(VMState *L, const char *command, const char *name, DeclaredObject *object)
{
    DirTreeNode *root = rootOf(object);
    DirTreeNode *entries = root ? root->children : nullptr;
    if (object->type == DECL_CATALOG) {
        // The catalog is looked up by the declaration's own name, never by the ChunkName of its
        // linked data.
        std::string catalog = linked(object) ? (object->name ? object->name : "") : (name ? name : "");
        if (catalog.empty() && linked(object)) {
            const char *found = loc_FindCatalogEntry(entries);
            if (!found)
                return 0;
            catalog = found;
        }
        if (int32_t err = pushCommand(L, command))
            return err;
        vm_PushCString(L, catalog.c_str());
        vm_NewTable(L);
        if (root) {
            vm_PushCString(L, "__direntries");
            vm_PushLightUserdata(L, entries);
            vm_RawSet(L, -3);
        }
        vm_Call(L, 2, 0);
        return 0;
    }
    if (int32_t err = pushCommand(L, command))
        return err;
    vm_PushNumber(L, int32_t(object->id));
    vm_PushCString(L, name ? name : "");
    vm_NewTable(L);
    // The declaration's first number is its recursive flag: 0 lists the files alone.
    setField(L, "recursive", object->extra1 != 0 ? 1 : 0);
    if (linked(object)) {
        setField(L, "__emptydir", entries ? 0 : 1);
        vm_PushCString(L, "__direntries");
        vm_PushLightUserdata(L, entries);
        vm_RawSet(L, -3);
    }
    vm_Call(L, 3, 0);
    // The new directory object owns the entries now.
    if (root)
        root->children = nullptr;
    return 0;
}

void dos_RegisterDeclaredTypes()
{
    apl_SetDeclaredTypeHooks(DECL_FILE, &kFileRow);
    apl_SetDeclaredTypeHooks(DECL_DIRECTORY, &kTreeRow);
    apl_SetDeclaredTypeHooks(DECL_CATALOG, &kTreeRow);
}

void dos_UnregisterDeclaredTypes()
{
    apl_SetDeclaredTypeHooks(DECL_FILE, nullptr);
    apl_SetDeclaredTypeHooks(DECL_DIRECTORY, nullptr);
    apl_SetDeclaredTypeHooks(DECL_CATALOG, nullptr);
}
