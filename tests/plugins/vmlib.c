/* A library plug-in whose commands reach the VM only through the directory's VM table. Its
 * commands get two upvalues, 7 and "up".
 *   vmsum(t)                   the sum of t[1], t[2], ... up to the first nil
 *   vmargs(n, s, t, id, pair)  a table {2n, s .. "!", t[1], id number, 1 when id is automatic,
 *                              pair value, pair is-nil}
 *   vmcall(f, x)               f(x)'s first result
 *   vmconst(text)              resolved (true or false), value, flags
 *   vmraise(code)              raises code through slot 44 from three C calls deep
 *   vmmisc()                   slot 70 with 5, slot 66 of "b" and of "z" in {"a", "b"}
 *   vmupvalues()               its upvalues through slot 38, then their count */
#include <stddef.h>

#include "plugins/mvp_plugin.h"

typedef int (*GetTopFn)(struct VMState *);
typedef void (*IndexFn)(struct VMState *, int);
typedef void (*VoidFn)(struct VMState *);
typedef void (*PushNumberFn)(struct VMState *, double);
typedef void (*PushStringLenFn)(struct VMState *, const char *, size_t);
typedef void (*PushStringFn)(struct VMState *, const char *);
typedef double (*ToNumberFn)(struct VMState *, int);
typedef int (*TypeFn)(struct VMState *, int);
typedef void (*RawGetIndexFn)(struct VMState *, int, int);
typedef void (*RawSetIndexFn)(struct VMState *, int, int);
typedef int (*CallFn)(struct VMState *, int, int);
typedef void (*RaiseFn)(struct VMState *, int);
typedef const char *(*CheckStringFn)(struct VMState *, int32_t, uint32_t *);
typedef double (*CheckNumberFn)(struct VMState *, int32_t);
typedef int32_t (*CheckTableFn)(struct VMState *, int32_t);
typedef void (*ObjectIdFn)(struct VMState *, int32_t, MvpObjectId *);
typedef void (*IntegerOrNilFn)(struct VMState *, int32_t, MvpIntegerOrNil *);
typedef int32_t (*FindStringFn)(const char *, const char *const *);
typedef int32_t (*PushUpvaluesFn)(struct VMState *);
typedef int32_t (*ResolveFn)(struct VMState *, const char *, double *, uint32_t *);
typedef void (*PushBooleanFn)(struct VMState *, int);

/* Set by mvp_InitPlugin. Every command reaches the VM through it, so none may run before that. */
static const PluginApi *g_api;

/* Fetches a function from the VM table and casts it. Nothing checks the cast: the type given must
   match the real signature of that slot. */
#define VM(slot, type) ((type)MVP_SLOT(g_api, PLUGTABLE_VM, slot))

/* Each turn pushes t[i], adds it and pops it, so the stack does not grow with the table. {1, 2, 3}
   gives 6, and an empty table gives 0. */
static int vmsum(struct VMState *vm)
{
    double sum = 0;
    int i;
    VM(51, CheckTableFn)(vm, 1);
    for (i = 1;; i++) {
        VM(28, RawGetIndexFn)(vm, 1, i);
        /* The nil that ends the loop stays on the stack. That does no harm, because the sum is
           pushed above it and only one result is returned. */
        if (VM(10, TypeFn)(vm, -1) == 0) /* nil */
            break;
        sum += VM(14, ToNumberFn)(vm, -1);
        VM(1, IndexFn)(vm, -2); /* pop */
    }
    VM(21, PushNumberFn)(vm, sum);
    return 1;
}

/* Expects the table on top of the stack. The pushed value moves it to -2, and storing takes the
   value off again, so calls can follow one another. */
static void setIndex(struct VMState *vm, int n, double value)
{
    VM(21, PushNumberFn)(vm, value);
    VM(33, RawSetIndexFn)(vm, -2, n);
}

/* Reads all five arguments before building the result. They are addressed from the bottom of the
   stack, so their indexes stay valid while values pile up above them. */
static int vmargs(struct VMState *vm)
{
    uint32_t length = 0;
    const double n = VM(47, CheckNumberFn)(vm, 1);
    const char *s = VM(45, CheckStringFn)(vm, 2, &length);
    MvpObjectId id;
    MvpIntegerOrNil pair;
    VM(51, CheckTableFn)(vm, 3);
    VM(56, ObjectIdFn)(vm, 4, &id);
    VM(69, IntegerOrNilFn)(vm, 5, &pair);

    /* Pushes the new result table, which stays on top between the steps below. */
    VM(29, VoidFn)(vm);
    setIndex(vm, 1, 2 * n);
    /* The explicit length keeps any zero bytes inside s. The two strings are then joined into one
       value, "ab" giving "ab!", before it is stored at index 2. */
    VM(22, PushStringLenFn)(vm, s, length);
    VM(23, PushStringFn)(vm, "!");
    VM(37, IndexFn)(vm, 2); /* concat */
    VM(33, RawSetIndexFn)(vm, -2, 2);
    /* Index 3 is still the argument t; its first element is pushed and then moved into the result
       table. */
    VM(28, RawGetIndexFn)(vm, 3, 1);
    VM(33, RawSetIndexFn)(vm, -2, 3);
    setIndex(vm, 4, id.id);
    setIndex(vm, 5, id.handle != NULL);
    setIndex(vm, 6, pair.value);
    setIndex(vm, 7, pair.isNil);
    return 1;
}

/* Pushes copies of f and x, as the call takes the function and its argument from the top of the
   stack. It leaves one result there, which is returned. */
static int vmcall(struct VMState *vm)
{
    VM(2, IndexFn)(vm, 1);
    VM(2, IndexFn)(vm, 2);
    VM(74, CallFn)(vm, 1, 1);
    return 1;
}

static int vmconst(struct VMState *vm)
{
    /* The starting values -1 and 99 show up in the results if the resolver leaves its outputs
       untouched. */
    double value = -1;
    uint32_t flags = 99;
    const int32_t resolved = VM(78, ResolveFn)(vm, VM(45, CheckStringFn)(vm, 1, NULL), &value, &flags);
    VM(70, PushBooleanFn)(vm, resolved);
    VM(21, PushNumberFn)(vm, value);
    VM(21, PushNumberFn)(vm, flags);
    return 3;
}

static void depth3(struct VMState *vm, int code)
{
    VM(44, RaiseFn)(vm, code);
}

/* The string is pushed only if the raise comes back. It would then be on top and become vmraise's
   result, so a test can tell. */
static void depth2(struct VMState *vm, int code)
{
    depth3(vm, code);
    VM(23, PushStringFn)(vm, "after the raise");
}

static int vmraise(struct VMState *vm)
{
    depth2(vm, (int)VM(47, CheckNumberFn)(vm, 1));
    return 1;
}

static int vmmisc(struct VMState *vm)
{
    static const char *const list[] = {"a", "b", NULL};
    /* A 5 rather than a 1, to show what the slot does with a nonzero value other than 1. */
    VM(70, PushBooleanFn)(vm, 5);
    VM(21, PushNumberFn)(vm, VM(66, FindStringFn)("b", list));
    /* "z" is not in the list, so this shows the answer for a failed search. */
    VM(21, PushNumberFn)(vm, VM(66, FindStringFn)("z", list));
    return 3;
}

/* The slot pushes the upvalues and returns how many there are. With 7 and "up" that is 2, and the
   command returns three results: 7, "up", 2. */
static int vmupvalues(struct VMState *vm)
{
    const int32_t n = VM(38, PushUpvaluesFn)(vm);
    VM(21, PushNumberFn)(vm, n);
    return n + 1;
}

/* The row of NULLs marks the end of the table and must stay last. */
static const MvpCommandRow g_commands[] = {{"VmSum", vmsum},   {"VmArgs", vmargs}, {"VmCall", vmcall},
                                           {"VmConst", vmconst}, {"VmRaise", vmraise}, {"VmMisc", vmmisc},
                                           {"VmUpvalues", vmupvalues}, {NULL, NULL}};

const MvpCommandRow *mvp_GetCommands(void);
const MvpCommandRow *mvp_GetCommands(void)
{
    return g_commands;
}

const char *mvp_GetBaseTable(void);
const char *mvp_GetBaseTable(void)
{
    return NULL;
}

const MvpConstantRow *mvp_GetConstants(void);
const MvpConstantRow *mvp_GetConstants(void)
{
    return NULL;
}

int32_t mvp_InitLibrary(struct VMState *vm);
int32_t mvp_InitLibrary(struct VMState *vm)
{
    (void)vm;
    return 0;
}

void mvp_FreeLibrary(struct VMState *vm);
void mvp_FreeLibrary(struct VMState *vm)
{
    (void)vm;
}

/* The return value must equal the number of values pushed here. */
int32_t mvp_PushUpvalues(struct VMState *vm);
int32_t mvp_PushUpvalues(struct VMState *vm)
{
    VM(21, PushNumberFn)(vm, 7);
    VM(23, PushStringFn)(vm, "up");
    return 2;
}

/* Answers for the library capability only; any other gets 0. */
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved);
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved)
{
    (void)reserved;
    return capability == PLUGINCAPS_LIBRARY ? 8u : 0u;
}

/* Accepts any version and revision and ignores the tags. */
int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags);
int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags)
{
    (void)vm;
    (void)version;
    (void)revision;
    (void)zero;
    (void)tags;
    return 0;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    /* Kept for the VM macro, so the table must outlive every command call. */
    g_api = api;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUIRE | PLUGINCAPS_LIBRARY | PLUGINCAPS_EXTENSION;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_REVISION] = 0;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
