/* The argument conventions of the system on top of the auxiliary library: how a script names an
 * object (a number or an automatic identifier), optional settings read from option tables,
 * sizes given as percentages, strings checked for valid UTF-8 and cut by characters, "#NAME"
 * constant references, the "usertags" that are handed on to plug-ins, files linked into the
 * applet, and calling a script command from native code.
 *
 * Every helper raises its errors through the VM (the error argument is stored first: the
 * argument's index for positional arguments, the field's key for table fields) unless it says
 * it returns a code. The header compiles as C, like the auxiliary library it extends. */
#ifndef MV_VM_AUX_ARGS_CONV_H
#define MV_VM_AUX_ARGS_CONV_H

#include <stddef.h>
#include <stdint.h>

#include "vm/vm.h"

#ifdef __cplusplus
extern "C" {
#endif

struct AppletSettings;
struct PlayerContext;

/* ---- object identifiers ---- */

/* A number argument gives {number, NULL}; an automatic identifier (light userdata returned by a
 * creation command) gives {0, pointer}. An object matches when both words equal its own. Other
 * headers that need the record define it behind the same guard, so any of them may come first. */
#ifndef MV_OBJECTID_DEFINED
#define MV_OBJECTID_DEFINED
struct ObjectId {
    int32_t id;
    void *handle;
};
#endif
typedef struct ObjectId ObjectId;

/* The identifier argument of creation commands: nil asks for an automatic identifier. */
struct IntegerOrNil {
    int32_t value;
    uint32_t isNil;
};
typedef struct IntegerOrNil IntegerOrNil;

/* Numbers are truncated toward zero and saturate at the 32-bit range; NaN gives INT32_MIN. */
int32_t aux_ObjectIdNumber(double number);

/* Light userdata gives {0, pointer}; nil gives {0, NULL}; anything else goes through
 * aux_CheckNumber (1138). Returns out. */
ObjectId *aux_CheckObjectId(ObjectId *out, VMState *L, int32_t index);
/* {number, 0}, or {0, 1} for nil; other values through aux_CheckNumber (1138). */
IntegerOrNil *aux_GetIntegerOrNil(IntegerOrNil *out, VMState *L, int32_t index);
/* The handle as light userdata when it is set, else the id as a number. Returns 1. */
int32_t aux_PushObjectId(VMState *L, const ObjectId *id);

/* ---- option-table fields ----
 *
 * The readers read table[key] of the table at tableIndex. A nil value counts as absent: the
 * reader returns 0 and leaves the output and *found alone, so the caller's defaults stay.
 * Otherwise it converts the value (raising with the key as the error's argument when the type
 * is wrong), stores it, sets *found = 1 when found is not NULL, and returns 1. The stack is as
 * before in every case. */

int32_t aux_GetNumberField(VMState *L, int32_t tableIndex, const char *key, double *out, uint32_t *found);
/* Truncated toward zero, saturating; NaN gives 0. */
int32_t aux_GetIntegerField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found);
/* From 2^31 up the full unsigned value stays (colours, flags); negative values wrap. */
int32_t aux_GetUnsignedField(VMState *L, int32_t tableIndex, const char *key, uint32_t *out, uint32_t *found);
/* A string (numbers converted): at most size - 1 bytes and a terminator; size 0 copies nothing.
 * 1247 for other types. */
int32_t aux_GetStringField(VMState *L, int32_t tableIndex, const char *key, char *buffer, uint32_t size,
                           uint32_t *found);

/* resolveFlags of aux_GetStringFieldAlloc: the text goes through aux_ResolveLinkedFile first. */
enum { AUX_RESOLVE_FILE = 1, AUX_RESOLVE_FONT = 2 };

/* As aux_GetStringField into new memory of length + 1 bytes (released with os_Free, the C
 * allocator); *length (may be NULL) the byte length. When memory runs out it returns 0 with *out
 * NULL (found untouched). */
int32_t aux_GetStringFieldAlloc(VMState *L, int32_t tableIndex, const char *key, char **out, uint32_t *length,
                                uint32_t resolveFlags, uint32_t *found);
/* Light userdata or a number; 1189 otherwise. */
int32_t aux_GetObjectIdField(VMState *L, int32_t tableIndex, const char *key, ObjectId *out, uint32_t *found);
/* A number (truncated) or a string; "nn%" gives -nn. 1502 for a malformed or out-of-range
 * percentage, 1189 for other types. */
int32_t aux_GetIntOrPercentField(VMState *L, int32_t tableIndex, const char *key, uint32_t allowAbove100,
                                 int32_t *out, uint32_t *found);
/* The percent rules of aux_CheckSizeOrPercent on the field's value; errors 1502 and 1189 name
 * the key. *relative (may be NULL) is cleared when the field is present. */
int32_t aux_GetSizeOrPercentField(VMState *L, int32_t tableIndex, const char *key, int32_t reference,
                                  uint32_t allowAbove100, double *out, uint32_t *relative, uint32_t *found);
/* A function (1631 otherwise), kept in the registry: *out is the new reference, which the caller
 * releases (aux_ReleaseRef with VM_REGISTRYINDEX). */
int32_t aux_GetFunctionRefField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found);
/* Any non-nil value, kept in the registry. */
int32_t aux_GetRefField(VMState *L, int32_t tableIndex, const char *key, int32_t *out, uint32_t *found);
/* A table (1446) with numbers at indices 0 to 3 (a missing one raises 1014, another type 1189):
 * the 2x2 matrix of a "transform" field, row by row. */
int32_t aux_GetMatrixField(VMState *L, int32_t tableIndex, const char *key, double out[4], uint32_t *found);

/* The field "images" as a list of identifiers from index 0 up to the first nil, into array, or
 * only counted when array is NULL (the caller then sizes its array with the count). *count is the
 * number found, 0 when the field is absent. Returns 0, 1446 when the field is no table, or 1189
 * for an element that is neither light userdata nor a number (each with name as the error's
 * argument); the codes are returned, not raised. */
int32_t aux_GetObjectIdArrayField(VMState *L, int32_t tableIndex, const char *name, ObjectId *array,
                                  int32_t *count);

/* Writers: the table is on the stack top and stays there; each sets table[key] = value. */
void aux_SetNumberField(VMState *L, const char *key, double value);
void aux_SetIntegerField(VMState *L, const char *key, int32_t value);
void aux_SetUnsignedField(VMState *L, const char *key, uint32_t value);
void aux_SetStringField(VMState *L, const char *key, const char *value);
void aux_SetObjectIdField(VMState *L, const char *key, const ObjectId *id);

/* ---- sizes and percentages ---- */

/* A number as it is (nil counts as 0); a string that starts with a number: that number, or with
 * "%" right behind it the percentage of reference (0 to 100, more with allowAbove100); with
 * reference 0 the value / 100 and *relative = 1, for the caller to scale. Raises 1184 for a
 * malformed or out-of-range percentage, 1183 for other types or a missing argument. */
double aux_CheckSizeOrPercent(VMState *L, int32_t index, int32_t reference, uint32_t allowAbove100,
                              uint32_t *relative);

/* ---- switches ---- */

/* An optional switch, 1 or 0: an absent argument takes def; anything present goes by the script's
 * truth (nil, False, the number 0 and a string whose first byte is zero are off). Never raises. */
uint32_t aux_OptFlag(VMState *L, int32_t index, uint32_t def);

/* ---- strings ---- */

/* A string argument (1139); in UTF-8 it must be valid (1588). *length (may be NULL): characters
 * (bytes in ISO-8859-1); *bytes (may be NULL): bytes. */
const char *aux_CheckEncodedString(VMState *L, int32_t index, uint32_t *length, int32_t encoding,
                                   uint32_t *bytes);
/* Pushes count characters of text from character start (bytes outside UTF-8). The counts must
 * lie within the text. */
void aux_PushSubString(VMState *L, const char *text, int32_t start, int32_t count, int32_t encoding);
/* Pushes the lower-case form of a string argument, embedded NUL characters kept; UTF-8 is
 * validated first (1588). */
void aux_PushLowerCaseArg(VMState *L, int32_t index, int32_t encoding);

/* ---- "#NAME" constant references ---- */

enum { AUX_CONSTNAME_MAX = 64 };

/* text starts with "#" and a name (a letter or "_", then letters, digits, "_", "$" and "!", at
 * most 64 characters) found in the registry's "constants" or "userconstants". Stores the string
 * (NULL for a numeric constant), the number and the characters consumed with the "#" (each when
 * asked). Returns 0, or 1055 (no "#"), 1018 (bad first character), 1042 (not found). */
int32_t aux_ResolveConstant(VMState *L, const char *text, uint32_t *consumed, const char **string, double *number);

/* ---- the registry blocks ---- */

/* registry "applet" and "clargs"; a NULL state means the running one. NULL when absent. */
struct AppletSettings *aux_GetAppletSettings(VMState *L);
struct PlayerContext *aux_GetPlayerContext(VMState *L);

/* ---- files linked into the applet ---- */

/* The applet container resolves the names; the player core installs its resolver at start-up
 * (apl_ResolveLinkedFile). Without one every name stays as it is. */
typedef const char *(*AuxLinkedFileResolver)(VMState *L, const char *name, uint32_t fontMode,
                                             uint32_t *isFontEntry);
void aux_SetLinkedFileResolver(AuxLinkedFileResolver resolver);

/* The ChunkName of a file linked into the applet under that source name, or the name itself.
 * *isFontEntry (may be NULL) is 1 for a font record. The answer may be a buffer that the next
 * call overwrites: copy it before resolving another name. Never fails. */
const char *aux_ResolveLinkedFile(VMState *L, const char *name, uint32_t fontMode, uint32_t *isFontEntry);
/* A string argument (1139) passed through aux_ResolveLinkedFile. */
const char *aux_CheckFileName(VMState *L, int32_t index, uint32_t fontMode, uint32_t *isFontEntry);

/* ---- user tags ---- */

/* One named value of a "usertags" table. One zeroed allocation per tag with the name and a
 * string's bytes (and a terminator) inline behind the record; the C allocator, so the player's
 * util_FreeNodeList (or aux_FreeUserTags) frees the list. */
#ifndef MV_USERTAG_DEFINED
#define MV_USERTAG_DEFINED
struct UserTag {
    struct UserTag *next;
    char *name;
    char *string;   /* NULL for a number */
    double number;  /* 0 for a string */
    uint32_t size;  /* the string's length in bytes, 8 for a number */
};
#endif
typedef struct UserTag UserTag;

enum { AUX_USERTAGNAME_MAX = 255 };

/* knownKeys NULL: the pairs of table[field] ("usertags" when field is NULL; nil leaves *out
 * alone, another non-table gives 1446). Otherwise (a NULL-ended list): the pairs of the table
 * itself minus the known keys. A key that is no string, or a value that is neither number nor
 * string, gives 1055; out of memory 1000. On an error *out is untouched. The stack is kept. */
int32_t aux_GetUserTags(VMState *L, int32_t tableIndex, const char *field, const char **knownKeys, UserTag **out);
/* table(top).usertags := a new table of the tags (names cut to 255 characters and lower-cased);
 * nothing for an empty list. */
void aux_SetUserTagsField(VMState *L, const UserTag *list);
void aux_FreeUserTags(UserTag *list);
/* 1 when both lists hold the same number of tags and every tag of a has a tag of the same name
 * (case ignored) and equal value in b; each tag of b answers for one tag of a only. */
int32_t util_CompareUserTags(const UserTag *a, const UserTag *b);
/* A deep copy; NULL for an empty list or when memory runs out. */
UserTag *util_CopyUserTags(const UserTag *list);

/* ---- calling commands ---- */

/* The type word of each argument pair of aux_CallCommand. */
enum CallArgType {
    CALLARG_INT = 0,      /* int32_t, pushed as a number */
    CALLARG_UINT = 1,     /* uint32_t, pushed as a number */
    CALLARG_STRING = 2,   /* const char*, NUL-terminated (NULL pushes nil) */
    CALLARG_NIL = 3,      /* no value word follows */
    CALLARG_POINTER = 4,  /* void*, pushed as light userdata */
    CALLARG_OBJECTID = 5  /* const ObjectId*, pushed as aux_PushObjectId does */
};

enum { AUX_COMMANDNAME_MAX = 63 };

/* Looks the lower-cased name (cut to 63 characters) up among the globals, pushes the nargs
 * {CallArgType, value} pairs and calls it with vm_Call; the call's result. NULL L returns 0. */
int32_t aux_CallCommand(VMState *L, const char *name, int32_t nresults, int32_t nargs, ...);

/* A message requester with no parent display; the chosen button to *choice (may be NULL). */
int32_t aux_ShowRequester(VMState *L, const char *title, const char *text, const char *buttons, int32_t iconKind,
                          int32_t *choice);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
