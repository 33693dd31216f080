// The object registry: every script object of every library begins with an ObjectNode and lives
// in its library's list; the registry records each type's list and attribute callback, so that
// code which knows nothing about a library can find, count and ask any object, and hang named
// script values on it.
//
// How a library takes part:
//   - its record starts with the five header words of ObjectNode (its own fields follow);
//   - it keeps one chain from a list-head variable and appends new nodes at the tail;
//   - its initialiser calls obj_RegisterType(type, "Plural name", &head, attrFunc, NULL, NULL);
//   - a nil identifier on creation makes an automatic id: id 0, handle = the node's address;
//   - its finder matches both words of the ObjectId (obj_NodeMatches) and, on a miss, stores the
//     id as the error's number argument and returns its own not-found code;
//   - freeing a node calls obj_FreeDataList, copying one calls obj_CopyDataList.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"  // ObjectId

struct VMState;

// One named value a script attached to an object. The key's characters follow the record in the
// same allocation; key points at them. valueRef is a reference in the VM registry (-1 for nil).
struct ObjectDataEntry {
    ObjectDataEntry *next;
    char *key;
    int32_t valueRef;
};

// The header of every script object record.
struct ObjectNode {
    int32_t type;
    int32_t id;            // the script's number; 0 for an automatic identifier
    void *handle;          // NULL for a numeric id; the node's own address for an automatic one
    ObjectDataEntry *data; // NULL when none
    ObjectNode *next;
};

// Answers GetAttribute for one type, with the command-handler return convention: it finds the
// object itself (its library's not-found code, the id as number argument), returns
// ERR_UNKNOWNATTR for an attribute it does not know, else pushes the value and returns 1.
// GetAttribute's optional arguments are at stack positions 4 and 5.
typedef int32_t (*ObjectAttrFunc)(VMState *vm, int32_t attribute, ObjectId *object);

enum { OBJ_TYPENAME_SIZE = 64 };

struct ObjectTypeRecord {
    ObjectTypeRecord *next;
    char name[OBJ_TYPENAME_SIZE];  // plural display name, at most 63 characters
    int32_t typeId;
    void *owner;                   // NULL for built-in types, the plug-in for plug-in types
    ObjectAttrFunc getAttribute;   // may be NULL
    ObjectNode **listHead;
};

// The object type numbers; equal to the script's type constants.
enum ObjectType : int32_t {
    OBJ_BGPIC = 1,
    OBJ_SAMPLE = 2,
    OBJ_BRUSH = 3,
    OBJ_ANIM = 4,
    OBJ_TEXTOBJECT = 8,
    OBJ_DISPLAY = 21,
    OBJ_LAYER = 22,
    OBJ_SPRITE = 32,
    OBJ_MUSIC = 33,
    OBJ_CLIPREGION = 35,
    OBJ_POINTER = 36,
    OBJ_ASYNCDRAW = 37,
    OBJ_MEMORY = 39,
    OBJ_EVENTHANDLER = 40,
    OBJ_INTERVAL = 41,
    OBJ_TIMEOUT = 42,
    OBJ_FONT = 43,
    OBJ_FILE = 44,
    OBJ_DIRECTORY = 45,
    OBJ_VECTORPATH = 49,
    OBJ_VIDEO = 50,
    OBJ_MOVELIST = 51,
    OBJ_ANIMSTREAM = 52,
    OBJ_TIMER = 53,
    OBJ_CLIENT = 54,
    OBJ_SERVER = 55,
    OBJ_UDPOBJECT = 56,
    OBJ_MENU = 57,
    OBJ_ICON = 59,
    OBJ_SERIAL = 60,
    OBJ_ASYNCOBJ = 61,
    OBJ_PALETTE = 62,
    OBJ_CONSOLEWINDOW = 64,
    OBJ_MUSICSTREAM = 65,
    OBJ_FIRSTPLUGINTYPE = 67,  // plug-in types are numbered from here, one per registration
};

// The options of a library's own object lookup. Objects that layers still show are not freed by
// their Free commands: the library marks them kept alive in its own fields (after the header),
// moves them to their automatic id, and its lookups pass them over unless LOOKUP_KEPTALIVE.
enum LookupFlags : uint32_t {
    LOOKUP_MODIFY = 1,
    LOOKUP_KEPTALIVE = 2,
    LOOKUP_NOLAYERCOPY = 4,
    LOOKUP_NOVECTOR = 8,
    LOOKUP_ALLOWHARDWARE = 16,
    LOOKUP_NOPALETTE = 32,
};

// The object library's attribute that counts objects of a type.
enum { OBJ_ATTRCOUNT = 60 };

// ---- the registry ----

// Links a new record in front of the first record whose name is greater (strcmp), so the chain
// stays in byte order and equal names keep their order of registration. typeId below 1 takes the
// next plug-in type number. The final id goes to *idOut when given. 0, or ERR_MEM with the
// registry unchanged. A second record for an id is not refused: the first in name order wins.
int32_t obj_RegisterType(int32_t typeId, const char *name, ObjectNode **listHead, ObjectAttrFunc getAttribute,
                         int32_t *idOut, void *owner);
// The plug-in form: a new type number for the plug-in's list, or 0 on failure.
int32_t obj_RegisterPluginType(const char *name, ObjectNode **listHead, ObjectAttrFunc getAttribute, void *owner);
// Frees every record (shutdown, after the libraries freed their objects); the plug-in type
// numbers start again from 67.
void obj_FreeTypeRegistry();
// The first record in name order, NULL when none; follow next for the rest.
const ObjectTypeRecord *obj_GetTypeRegistry();
// The number of registered records.
int32_t obj_CountTypes();

// Whether a node answers to an ObjectId: both words equal.
inline bool obj_NodeMatches(const ObjectNode *node, const ObjectId *id)
{
    return node->id == id->id && node->handle == id->handle;
}

// The first node of that type whose id and handle both match, walking every record in registry
// order and every node of its list; NULL when none.
ObjectNode *obj_FindObject(int32_t type, const ObjectId *id);
// The first node in any list whose handle is the pointer; NULL when none (or for NULL).
ObjectNode *obj_FindObjectByHandle(const void *handle);
// The number of nodes of that type in all registered lists.
int32_t obj_CountObjects(int32_t type);

// ---- object data ----

// The entry with that key (compared without regard to case in the current encoding), NULL when
// none.
ObjectDataEntry *obj_FindData(ObjectDataEntry *first, const char *key);
// Stores a new reference to the value at the stack index under the key: an existing entry's old
// reference is released, else a new entry is appended at the tail. 0 or ERR_MEM (list unchanged).
int32_t obj_SetData(VMState *vm, ObjectDataEntry **list, const char *key, int32_t index);
// Releases, unlinks and frees the entry with that key: 0, or ERR_FINDOBJECTDATA with the key as
// the error's string argument. A NULL key empties the whole list.
int32_t obj_ClearData(VMState *vm, ObjectDataEntry **list, const char *key);
// Merges the source entries, in order, into the destination: a key present in both takes a new
// reference to the source value when overwrite is non-zero and is left alone otherwise; a missing
// key is appended with a new reference. 0, or ERR_MEM with the entries made so far kept.
int32_t obj_CopyData(VMState *vm, const ObjectDataEntry *src, ObjectDataEntry **dst, uint32_t overwrite);
// Releases each entry's reference (none when vm is NULL: the VM is gone) and frees the entries.
void obj_FreeDataList(VMState *vm, ObjectDataEntry *first);
// A new list with the same keys in the same order, each with a new reference to the same value.
// 0, or ERR_MEM with the partial copy freed and *out left alone.
int32_t obj_CopyDataList(VMState *vm, const ObjectDataEntry *first, ObjectDataEntry **out);

// ---- the object library ----

// Rewrites the resource monitor's text when it is open, at most every 0.5 s unless forced. The
// display back end's event pump calls it on every pass.
void obj_RefreshResourceMonitor(VMState *vm, uint32_t force);

struct CommandRow;
struct ConstantRow;
extern CommandRow obj_Commands[];
// The library's constants: ATTRCOUNT.
const ConstantRow *obj_GetConstants();
// The library's initialiser: registers the command table into the table just below the top (the
// globals, during the library table walk) and the library's name. 0 or an error code.
int32_t obj_InitLibrary(VMState *vm);
