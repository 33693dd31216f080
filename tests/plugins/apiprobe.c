/* A require plug-in that calls the player only through the PluginApi it received: the test calls
 * apiprobe_Run(probe, argument, report file) and the plug-in appends one "name value" line per
 * probe to the report file, opened and written through the C library table. No C library header
 * is used for calls; the types come from the standard headers alone. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>

#include "plugins/mvp_plugin.h"

/* Exercises the host's function tables one probe at a time and writes down what comes back.
   mvp_InitPlugin stores the table pointer in g_api; apiprobe_Run then opens the report into g_out,
   looks the probe name up in kProbes, runs the matching function with its argument and closes the
   report. The probes reach the host through SLOT and CALL and report through line(), so g_api must
   be set before a run, and g_out is usable only while apiprobe_Run is active. Results are recorded
   without being judged as pass or fail. */
static const PluginApi *g_api;

/* The table name is pasted onto PLUGTABLE_, so SLOT(CRT, 6) reads slot 6 of PLUGTABLE_CRT. */
#define SLOT(table, slot) MVP_SLOT(g_api, PLUGTABLE_##table, slot)
/* The cast is the sole statement of a slot's signature here. The compiler cannot check it against
   the function behind the slot, and a call through a wrong type is undefined behaviour. */
#define CALL(type, table, slot) ((type)SLOT(table, slot))

typedef FILE *(*FOpenFn)(const char *, const char *);
typedef int (*FCloseFn)(FILE *);
typedef int (*VfprintfFn)(FILE *, const char *, va_list);
typedef size_t (*FWriteFn)(const void *, size_t, size_t, FILE *);
typedef int (*StrcmpFn)(const char *, const char *);
typedef size_t (*StrlenFn)(const char *);

/* The stream comes from the host's open slot and is written and closed through the same table, so
   it is not handed to another C library's functions. */
static FILE *g_out;

/* Prints through the slot that takes a va_list, then sends the line end with a second call, so the
   formats passed in carry no newline of their own. */
static void line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CALL(VfprintfFn, CRT, 15)(g_out, format, args);
    va_end(args);
    CALL(int (*)(const char *, FILE *), CRT, 56)("\n", g_out);
}

/* Turns the three-way result of the compare slot into 1 for equal strings and 0 otherwise. */
static int same(const char *a, const char *b)
{
    return CALL(StrcmpFn, CRT, 76)(a, b) == 0;
}

/* The "|"-separated parts of a probe's argument (at most max, each cut to fit); their count. */
#define PART_SIZE 1200
/* "a|b" with max 4 gives "a" and "b" and returns 2; an empty argument gives one empty part and
   returns 1. Text after the last allowed part is dropped: "a|b|c" with max 2 gives "a" and "b".
   Parts at or beyond the returned count are left uninitialised, so callers must check the count
   before using them. */
static int splitArgument(const char *arg, char parts[][PART_SIZE], int max)
{
    int n = 0, k = 0;
    for (const char *p = arg; *p && n < max; p++) {
        if (*p == '|') {
            parts[n++][k] = 0;
            k = 0;
        } else if (k < PART_SIZE - 1) {
            /* At most 1199 characters are kept per part, which leaves room for the terminator.
               Further ones are skipped up to the next bar and do not spill into the following
               part. */
            parts[n][k++] = *p;
        }
    }
    /* The last part has no bar behind it and is closed here. If the loop ended because max parts
       were already closed, n equals max and nothing is left to close. */
    if (n < max)
        parts[n++][k] = 0;
    return n;
}

/* ---- The C library table ---- */

typedef PluginTimeRecord *(*TimeRecordFn)(const time_t *);
typedef time_t (*MkTimeFn)(PluginTimeRecord *);
typedef int (*StatFn)(const char *, PluginStatRecord *);
typedef int (*FormatDoubleFn)(double, char *);

/* Reports what a plug-in can observe of the time, status, number and open slots: whether records
   are shared, which fields are written back, and how null arguments are answered. */
static void probeCrt(const char *arg)
{
    /* Days 365 and 400 after the epoch, in UTC 1 January and 5 February 1971. The 35 days between
       them give different days of the year in any time zone, which the overwrite check below
       depends on. */
    time_t a = 86400 * 365, b = 86400 * 400;
    PluginTimeRecord *first = CALL(TimeRecordFn, CRT, PLUGCRT_LOCALTIME)(&a);
    /* Copied out before the second call, because that call may reuse the record that first points
       to. */
    int firstYearday = first->yearday;
    PluginTimeRecord *second = CALL(TimeRecordFn, CRT, PLUGCRT_LOCALTIME)(&b);
    line("localtime.same %d", first == second);
    /* Reads the first record again after the second conversion: 1 means that conversion wrote over
       it. */
    line("localtime.overwritten %d", first->yearday != firstYearday);
    line("localtime.size %u", second->size);

    PluginTimeRecord r;
    CALL(void *(*)(void *, int, size_t), CRT, 67)(&r, 0, sizeof r);
    /* The record carries its own size, which has to be set after the clearing call or it would be
       wiped. */
    r.size = sizeof r;
    /* 75 lies outside the normal range of seconds. If the slot normalises as the standard mktime
       does, 12:10:75 becomes 12:11:15, and the lines below report 15 seconds and 11 minutes. */
    r.seconds = 75;
    r.minutes = 10;
    r.hours = 12;
    r.day = 1;
    r.month = 5;
    r.year = 120;
    /* In the standard mktime a negative value leaves it to the conversion to find out whether
       daylight time applies. */
    r.daylight = -1;
    time_t t = CALL(MkTimeFn, CRT, PLUGCRT_MKTIME)(&r);
    line("mktime.seconds %d", r.seconds);
    line("mktime.minutes %d", r.minutes);
    line("mktime.time %lld", (long long)t);
    line("mktime.null %lld", (long long)CALL(MkTimeFn, CRT, PLUGCRT_MKTIME)(NULL));

    /* arg: "folder|file|sparse|name with é" */
    char paths[4][PART_SIZE];
    int n = splitArgument(arg, paths, 4);
    /* The first three parts are checked here, fewer if the argument is shorter; the fourth is kept
       for the open test below. */
    for (int i = 0; i < 3 && i < n; i++) {
        PluginStatRecord st;
        /* A marker: 77 in the report means the call left this field alone. */
        st.reserved = 77;
        int rc = CALL(StatFn, CRT, PLUGCRT_STAT)(paths[i], &st);
        line("stat%d %d %u %u %u %u", i, rc, st.reserved, st.flags, st.sizeHigh, st.sizeLow);
    }
    line("stat.null %d", CALL(StatFn, CRT, PLUGCRT_STAT)(paths[0], NULL));

    char text[64];
    int length = CALL(FormatDoubleFn, CRT, PLUGCRT_FORMATDOUBLE)(0.1, text);
    line("format %d %s", length, text);

    if (n == 4) {
        FILE *f = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(paths[3], "rb");
        /* Zero-filled and read one byte short of its size, so the text is terminated even when the
           file has 31 bytes or more. */
        char got[32] = {0};
        if (f) {
            CALL(size_t(*)(void *, size_t, size_t, FILE *), CRT, 9)(got, 1, sizeof got - 1, f);
            CALL(FCloseFn, CRT, 6)(f);
        }
        line("fopen.utf8 %s", f ? got : "(null)");
    }
}

/* ---- zlib: compress the argument into the file named by the second part ---- */

typedef int (*CompressFn)(unsigned char *, unsigned long *, const unsigned char *, unsigned long);

/* Splits at the first bar without copying: the text goes to the compressor as pointer and length,
   and what follows the bar is already a terminated path. An argument without a bar produces no
   report line. */
static void probeZlib(const char *arg)
{
    const char *bar = CALL(char *(*)(const char *, int), CRT, 78)(arg, '|');
    if (!bar)
        return;
    unsigned long inLength = (unsigned long)(bar - arg);
    unsigned char packed[4096];
    /* Goes in as the room available, 4096, and comes back as the number of bytes produced, which
       is then the count written to the file. */
    unsigned long packedLength = sizeof packed;
    int rc = CALL(CompressFn, ZLIB, 13)(packed, &packedLength, (const unsigned char *)arg, inLength);
    line("compress %d %lu", rc, packedLength);
    FILE *f = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(bar + 1, "wb");
    if (f) {
        CALL(FWriteFn, CRT, 10)(packed, 1, packedLength, f);
        CALL(FCloseFn, CRT, 6)(f);
    }
}

/* ---- The embedded fonts: each blob written to "<arg><n>.ttf" ---- */

static void probeFonts(const char *arg)
{
    /* Table numbers count from 1 while the array starts at 0, hence the subtraction. */
    PluginSlot *files = g_api->tables[PLUGTABLE_FONTFILES - 1];
    for (int i = 0; i < 3; i++) {
        const void *data = (const void *)files[PLUGFONT_SANS + i];
        /* These slots hold plain numbers, not functions or addresses, so the slot value itself is
           converted to the size. Size slot i belongs to font slot i. */
        size_t size = (size_t)(uintptr_t)files[PLUGFONT_SIZES + i];
        char name[600];
        /* The cast keeps the ellipsis, since calling a variadic function through a fixed-argument
           type is undefined behaviour. */
        CALL(int (*)(char *, size_t, const char *, ...), CRT, 87)(name, sizeof name, "%s%d.ttf", arg, i);
        FILE *f = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(name, "wb");
        if (f) {
            CALL(FWriteFn, CRT, 10)(data, 1, size, f);
            CALL(FCloseFn, CRT, 6)(f);
        }
        line("font%d %lu", i, (unsigned long)size);
    }
}

/* ---- Utility table ---- */

typedef uint32_t (*Crc32Fn)(const uint8_t *, int32_t);
typedef void (*Md5Fn)(const uint8_t *, int32_t, char *);
typedef int32_t (*Base64Fn)(const void *, uint32_t, void *, uint32_t *);

/* Runs the checksum, digest and Base64 slots over short fixed inputs, with empty and negative
   lengths among them. */
static void probeUtil(const char *arg)
{
    (void)arg;
    StrlenFn len = CALL(StrlenFn, CRT, 81);
    /* These nine digits are the customary check input for CRCs; the common CRC-32 gives cbf43926
       for them. */
    line("crc %08x", CALL(Crc32Fn, UTIL, PLUGUTIL_CRC32)((const uint8_t *)"123456789", 9));
    line("crc.empty %08x", CALL(Crc32Fn, UTIL, PLUGUTIL_CRC32)((const uint8_t *)"", 0));
    line("crc.negative %08x", CALL(Crc32Fn, UTIL, PLUGUTIL_CRC32)((const uint8_t *)"", -1));
    /* The inputs are the test suite of RFC 1321, so the reported digests can be compared with the
       published ones. */
    static const char *const md5Inputs[] = {"", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    for (int i = 0; i < 7; i++) {
        /* Room for 32 hex digits and the terminator. The starting text survives if the slot writes
           nothing, which makes a refused call visible in the report. */
        char digest[33] = "untouched";
        CALL(Md5Fn, UTIL, PLUGUTIL_MD5TEXT)((const uint8_t *)md5Inputs[i], (int32_t)len(md5Inputs[i]), digest);
        line("md5 %d %s", i, digest);
    }
    char untouched[33] = "untouched";
    CALL(Md5Fn, UTIL, PLUGUTIL_MD5TEXT)((const uint8_t *)"x", -1, untouched);
    line("md5.negative %s", untouched);
    /* Lengths 0 to 6 cover each remainder of a division by 3, so no padding, one and two padding
       characters occur: "foo" is Zm9v, "fo" is Zm8= and "f" is Zg==. */
    static const char *const plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    for (int i = 0; i < 7; i++) {
        /* The longest input, six bytes, encodes to eight characters, which leaves room for the
           terminator stored at text[written]. */
        char text[16] = {0};
        uint32_t written = 0;
        int32_t ok = CALL(Base64Fn, UTIL, PLUGUTIL_ENCODEBASE64)(plain[i], (uint32_t)len(plain[i]), text, &written);
        text[written] = 0;
        char back[16] = {0};
        uint32_t decoded = 0;
        /* Decodes what was just encoded, so a correct pair of slots brings back plain[i]. */
        int32_t ok2 = CALL(Base64Fn, UTIL, PLUGUTIL_DECODEBASE64)(text, written, back, &decoded);
        back[decoded] = 0;
        /* A dash stands for an empty result, so the line keeps its number of fields. */
        line("base64 %d %d %s %d %s", i, ok, written ? text : "-", ok2, decoded ? back : "-");
    }
    char junk[16];
    uint32_t junkLength = 0;
    /* Four valid characters, which alone decode to "foo", are followed by exclamation marks, which
       are not in the Base64 alphabet. Just the return code is reported. */
    line("base64.bad %d", CALL(Base64Fn, UTIL, PLUGUTIL_DECODEBASE64)("Zm9v!!==", 8, junk, &junkLength));
}

/* ---- Locale table ---- */

static void probeLocale(const char *arg)
{
    (void)arg;
    /* Neither 0 nor 1, so an output left untouched can be told from a written flag. */
    uint32_t daylight = 7;
    int32_t zone = CALL(int32_t (*)(uint32_t *), LOCALE, PLUGLOC_TIMEZONE)(&daylight);
    line("zone %d %u", zone, daylight);
    line("language %d", CALL(int32_t (*)(void), LOCALE, PLUGLOC_LANGUAGE)());
    line("country %d", CALL(int32_t (*)(void), LOCALE, PLUGLOC_COUNTRY)());
}

/* ---- System and manager tables ---- */

typedef struct ListEntry {
    /* The nodes come from the host and are read through this type, so the order of the two members
       has to match the host's layout. */
    struct ListEntry *next;
    PluginBase *base;
} ListEntry;

/* Asks for player state through tag lists, looks at a range of slots without calling them, and
   searches the manager's list for this plug-in. */
static void probeSys(const char *arg)
{
    (void)arg;
    /* Starts non-null, so the report shows whether the query stored anything. */
    void *state = (void *)1;
    /* A tag's value is the address for its answer, and a zero tag ends the list. The entry with
       tag 99 passes no address, so there is nowhere to store an answer for it. */
    PluginStateTag tags[] = {{PLUGSTATE_MAINSTATE, (uintptr_t)&state}, {99, 0}, {0, 0}};
    int32_t served = CALL(int32_t (*)(PluginStateTag *), SYS, PLUGSYS_PLAYERSTATE)(tags);
    line("state.served %d", served);
    line("state.main %p", state);
    char *title = NULL;
    PluginStateTag texts[] = {{PLUGSTATE_TITLE, (uintptr_t)&title}, {0, 0}};
    CALL(int32_t (*)(PluginStateTag *), SYS, PLUGSYS_PLAYERSTATE)(texts);
    line("state.title %s", title ? title : "(null)");
    for (int s = 21; s <= 26; s++)
        line("sys.null %d %d", s, SLOT(SYS, s) == NULL);
    line("sys.one %d", CALL(int32_t (*)(void), SYS, PLUGSYS_ALWAYSONE)());
    ListEntry *list = CALL(ListEntry * (*)(void), MGR, PLUGMGR_GETLIST)();
    int count = 0;
    /* Counts the entries whose module name equals this plug-in's own; 1 means it is listed once. */
    for (ListEntry *e = list; e; e = e->next)
        if (same((const char *)e->base->words[PLUGWORD_MODULENAME], MVP_MODULE))
            count++;
    line("mgr.self %d", count);
    /* The list goes back to the manager once the walk is over, as its nodes must not be read after
       this call. */
    CALL(void (*)(ListEntry *), MGR, PLUGMGR_FREELIST)(list);
}


/* ---- Player state tags: arg "tag=value,tag=value" (decimal), reported as the count served ---- */

typedef long (*StrtolFn)(const char *, char **, int);

/* Builds the tag list from text: "5=1,7" becomes {5, 1}, {7, 0} and the closing {0, 0}. */
static void probeState(const char *arg)
{
    PluginStateTag tags[16];
    int n = 0;
    const char *p = arg;
    /* Stops at fifteen tags, which keeps the sixteenth element for the terminator. */
    while (*p && n < 15) {
        char *end = NULL;
        tags[n].tag = (uintptr_t)CALL(StrtolFn, CRT, 21)(p, &end, 10);
        /* The first conversion leaves end just behind the tag number. With an equals sign there,
           the second conversion starts one character on and moves end behind the value; without
           one, the value is 0 and end stays. */
        tags[n].value = *end == '=' ? (uintptr_t)CALL(StrtolFn, CRT, 21)(end + 1, &end, 10) : 0;
        n++;
        p = *end == ',' ? end + 1 : end;
        if (!*end)
            break;
    }
    tags[n].tag = 0;
    tags[n].value = 0;
    line("state.served %d", CALL(int32_t (*)(PluginStateTag *), SYS, PLUGSYS_PLAYERSTATE)(tags));
}

/* ---- A busy wait that a line hook of the plug-in's ends with its code ---- */

static int g_hookCalls;

/* The returned 1234 is easy to recognise when it comes back through the busy wait. The counter is
   not reset, so running this probe again reports the running total. */
static uint32_t endingHook(struct VMState *vm, void *userdata)
{
    (void)vm;
    (void)userdata;
    g_hookCalls++;
    return 1234;
}

static void probeBusyWait(const char *arg)
{
    (void)arg;
    /* The hook must be in place before the wait begins, since it is what ends it. The returned
       record is kept because removal needs it. */
    struct HookRecord *hook =
        CALL(PluginAddHookFn, SYS, PLUGSYS_ADDHOOK)(MVP_HOOK_LINE, (PluginSlot)endingHook, NULL);
    /* A starting value other than 0 or 1 shows whether the wait wrote this word. */
    uint32_t stop = 7;
    int32_t code = CALL(int32_t (*)(void *, uint32_t, uint32_t *), SYS, PLUGSYS_BUSYWAIT)(NULL, 1, &stop);
    line("busy %d %u %d", code, stop, g_hookCalls);
    /* Without the removal, endingHook would stay registered after the probe and could end code
       that runs later. */
    CALL(PluginRemoveHookRecordFn, SYS, PLUGSYS_REMOVEHOOKRECORD)(hook);
}

/* ---- Object types: two registrations, two numbers ---- */

static void *g_typeHeads[2];

static void probeTypes(const char *arg)
{
    (void)arg;
    typedef int32_t (*RegisterFn)(uintptr_t, const char *, void **, void *);
    /* The heads are static because the host receives their addresses and may use them after this
       function returns; each type needs one of its own. */
    int32_t a = CALL(RegisterFn, SYS, PLUGSYS_REGISTEROBJECTTYPE)(0, "Probe Things", &g_typeHeads[0], NULL);
    int32_t b = CALL(RegisterFn, SYS, PLUGSYS_REGISTEROBJECTTYPE)(0, "Probe Others", &g_typeHeads[1], NULL);
    line("types %d %d", a, b);
}

/* ---- The file table: arg "path" of an existing file ---- */

typedef void *(*DosOpenFn)(const char *, uint32_t);
typedef int32_t (*DosCloseFn)(void *);
typedef uint32_t (*DosReadFn)(void *, void *, uint32_t);
typedef uint32_t (*DosWriteFn)(void *, const void *, uint32_t);

/* Reports up to 63 bytes from the start of the file under the given label. A failed open gives
   "(null)", while an empty file gives an empty text, so the two can be told apart. */
static void readBack(const char *label, const char *name, uint32_t mode)
{
    void *h = CALL(DosOpenFn, DOS, PLUGDOS_OPEN)(name, mode);
    char got[64] = {0};
    if (h) {
        CALL(DosReadFn, DOS, PLUGDOS_READ)(h, got, sizeof got - 1);
        CALL(DosCloseFn, DOS, PLUGDOS_CLOSE)(h);
    }
    line("%s %s", label, h ? got : "(null)");
}

/* The steps build on each other: the update works on the text left by the write, and a readBack
   after each change records the file's state. Reordering them changes the expected report. */
static void probeDos(const char *arg)
{
    /* arg: "file|short name|window name" */
    char parts[3][PART_SIZE];
    int n = splitArgument(arg, parts, 3);
    readBack("read", parts[0], 0);
    void *w = CALL(DosOpenFn, DOS, PLUGDOS_OPEN)(parts[0], PLUGDOS_MODE_WRITE);
    if (w) {
        CALL(DosWriteFn, DOS, PLUGDOS_WRITE)(w, "written", 7);
        CALL(DosCloseFn, DOS, PLUGDOS_CLOSE)(w);
    }
    readBack("write", parts[0], 0);
    void *u = CALL(DosOpenFn, DOS, PLUGDOS_OPEN)(parts[0], PLUGDOS_MODE_UPDATE);
    if (u) {
        char first[4] = {0};
        CALL(DosReadFn, DOS, PLUGDOS_READ)(u, first, 3);
        /* If the handle keeps one position for reading and writing, this continues behind the
           three bytes just read: "written" becomes "wriTTEN", which the next readBack shows. */
        CALL(DosWriteFn, DOS, PLUGDOS_WRITE)(u, "TTEN", 4);
        CALL(DosCloseFn, DOS, PLUGDOS_CLOSE)(u);
        line("update.read %s", first);
    }
    readBack("update", parts[0], 0);
    if (n > 1) {
        readBack("adapter", parts[1], 0);
        /* The same name as in the line before, now with adapters excluded, so the pair shows what
           depends on them. */
        readBack("noadapter", parts[1], PLUGDOS_MODE_NOADAPTERS);
    }
    typedef int32_t (*ResolveFn)(const char *, char *, int32_t, int32_t *, int32_t *);
    /* Takes parts 0 and 2, the plain file and the window name, and steps over the short name in
       part 1. */
    for (int i = 0; i < n; i += 2) {
        char name[PART_SIZE] = {0};
        int32_t offset = 0, size = 0;
        int32_t rc = CALL(ResolveFn, DOS, PLUGDOS_RESOLVENAME)(parts[i], name, sizeof name, &offset, &size);
        line("resolve%d %d %d %d %s", i, rc, offset, size, name);
    }
}


/* ---- File status and names made by the file table: arg "file|destination" ---- */

static void probeDosNames(const char *arg)
{
    const char *bar = CALL(char *(*)(const char *, int), CRT, 78)(arg, '|');
    if (!bar)
        return;
    char file[600] = {0};
    /* The target is zero-filled, so the copied name is terminated as long as it is shorter than
       600 bytes. */
    CALL(void *(*)(void *, const void *, size_t), CRT, 68)(file, arg, (size_t)(bar - arg));
    typedef int32_t (*StatNameFn)(const char *, uint32_t, PluginFileInfo *);
    PluginFileInfo a, b;
    /* The same file is queried twice into two records, to see whether both point to one shared
       path text. */
    int32_t ra = CALL(StatNameFn, DOS, PLUGDOS_STATNAME)(file, 0, &a);
    int32_t rb = CALL(StatNameFn, DOS, PLUGDOS_STATNAME)(file, 0, &b);
    line("info.shared %d %d %d %llu %s", ra, rb, a.fullPath == b.fullPath, (unsigned long long)a.size, a.fullPath);
    PluginFileInfo owned;
    /* With PLUGDOS_INFO_NEWTEXTS the texts belong to the caller. They are given back below through
       the host's own free slot, as they came from the host. */
    int32_t ro = CALL(StatNameFn, DOS, PLUGDOS_STATNAME)(file, PLUGDOS_INFO_NEWTEXTS, &owned);
    line("info.owned %d %d %d %s", ro, owned.fullPath != a.fullPath, owned.comment == NULL, owned.fullPath);
    CALL(void (*)(void *), SYS, PLUGSYS_FREE)(owned.fullPath);
    CALL(void (*)(void *), SYS, PLUGSYS_FREE)(owned.comment);
    line("info.missing %d", CALL(StatNameFn, DOS, PLUGDOS_STATNAME)("/nonexistent/nowhere", 0, &a));

    /* A window of bytes 2 to 6 of the file, as a name with an extension. */
    char name[1200];
    /* The 2 is the start and the 5 the length: 2 + 5 - 1 = 6 is the last byte of the window. */
    uintptr_t descriptor[8] = {(uintptr_t)file, 0, (uintptr_t)"png", 0, 0, 2, 0, 5};
    int32_t made = CALL(int32_t (*)(char *, int32_t, const uintptr_t *), DOS, PLUGDOS_CHUNKFORDATA)(
        name, sizeof name, descriptor);
    line("chunk %d %s", made, name);
    /* Differs from the descriptor above in its second word, which now names the file as well. Just
       the return code is reported. */
    uintptr_t both[8] = {(uintptr_t)file, (uintptr_t)file, (uintptr_t)"png", 0, 0, 2, 0, 5};
    line("chunk.both %d", CALL(int32_t (*)(char *, int32_t, const uintptr_t *), DOS, PLUGDOS_CHUNKFORDATA)(
                             name, sizeof name, both));
    /* The destination comes before the source; bar + 1 runs to the end of the argument and needs
       no copy. */
    int32_t copied = CALL(int32_t (*)(const char *, const char *, uint64_t, uint64_t, uint32_t), DOS,
                          PLUGDOS_COPYOUT)(bar + 1, file, 1, 3, 0);
    line("copy %d", copied);
}


/* ---- The 32-bit seek past 4 GiB: arg a file of more than 4 GiB ---- */

static void probeSeek(const char *arg)
{
    void *h = CALL(DosOpenFn, DOS, PLUGDOS_OPEN)(arg, PLUGDOS_MODE_NOADAPTERS);
    if (!h) {
        line("seek (null)");
        return;
    }
    /* To the end with the 64-bit form (mode 2), then from the beginning (mode 1) with the 32-bit one. */
    CALL(int64_t (*)(void *, int64_t, int32_t), DOS, 25)(h, 0, 2);
    /* The offset is 4294967280, 16 bytes below 4 GiB and beyond the range of a signed 32-bit
       number, so the resulting position shows whether it is taken as unsigned. The position before
       the seek lies past 4 GiB and does not fit the 32-bit return value. */
    uint32_t old = CALL(uint32_t (*)(void *, uint32_t, int32_t), DOS, PLUGDOS_SEEK32)(h, 0xFFFFFFF0u, 1);
    /* Moves by nothing, to learn the position the 32-bit seek left. */
    int64_t now = CALL(int64_t (*)(void *, int64_t, int32_t), DOS, 25)(h, 0, 0);
    line("seek %u %lld", old, (long long)now);
    CALL(DosCloseFn, DOS, PLUGDOS_CLOSE)(h);
}

/* ---- JPEG: a 64 x 48 gradient encoded at quality 95 into the file arg ---- */

static void destInit(j_compress_ptr c)
{
    (void)c;
}

/* In libjpeg, FALSE here suspends the compressor. The raw picture is 64 x 48 x 3 = 9216 bytes,
   against a buffer of 65536. */
static boolean destFull(j_compress_ptr c)
{
    (void)c;
    return FALSE; /* the buffer holds the whole picture */
}

/* Nothing is flushed here, because probeJpeg writes the buffer out itself afterwards. */
static void destTerm(j_compress_ptr c)
{
    (void)c;
}

static void probeJpeg(const char *arg)
{
    typedef struct jpeg_error_mgr *(*StdErrorFn)(struct jpeg_error_mgr *);
    typedef void (*CreateFn)(j_compress_ptr, int, size_t);
    typedef void (*CinfoFn)(j_compress_ptr);
    typedef void (*QualityFn)(j_compress_ptr, int, boolean);
    typedef void (*StartFn)(j_compress_ptr, boolean);
    typedef JDIMENSION (*WriteFn)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
    FILE *f = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(arg, "wb");
    if (!f)
        return;
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    /* libjpeg needs the error manager before the structure is created, since a version or size
       mismatch found during creation is already reported through it. */
    c.err = CALL(StdErrorFn, JPEG, 3)(&err);
    CALL(CreateFn, JPEG, 8)(&c, JPEG_LIB_VERSION, sizeof c);
    /* The destination manager of the library's own is outside the table: a memory destination
     * of the plug-in's, written out through the C library table. */
    static unsigned char buffer[65536];
    struct jpeg_destination_mgr dest;
    dest.next_output_byte = buffer;
    dest.free_in_buffer = sizeof buffer;
    dest.init_destination = destInit;
    dest.empty_output_buffer = destFull;
    dest.term_destination = destTerm;
    c.dest = &dest;
    c.image_width = 64;
    c.image_height = 48;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    CALL(CinfoFn, JPEG, 12)(&c);
    CALL(QualityFn, JPEG, 14)(&c, 95, TRUE);
    CALL(StartFn, JPEG, 11)(&c, TRUE);
    unsigned char row[64 * 3];
    /* The library advances next_scanline as it accepts rows, so the loop needs no counter of its
       own. */
    while (c.next_scanline < c.image_height) {
        /* The largest values are 63 * 4 = 252, 47 * 5 = 235 and 128 + 63 = 191, so no colour wraps
           within its byte. */
        for (int x = 0; x < 64; x++) {
            row[3 * x] = (unsigned char)(x * 4);
            row[3 * x + 1] = (unsigned char)(c.next_scanline * 5);
            row[3 * x + 2] = (unsigned char)(128 + x);
        }
        JSAMPROW rows[1] = {row};
        CALL(WriteFn, JPEG, 13)(&c, rows, 1);
    }
    CALL(CinfoFn, JPEG, 9)(&c);
    CALL(void (*)(j_compress_ptr), JPEG, 10)(&c);
    /* The library counts free_in_buffer down as it stores bytes, so the difference is the length
       of the file. It is taken after the closing calls because finishing a picture can still add
       data. */
    size_t used = sizeof buffer - dest.free_in_buffer;
    CALL(FWriteFn, CRT, 10)(buffer, 1, used, f);
    CALL(FCloseFn, CRT, 6)(f);
    line("jpeg %lu", (unsigned long)used);
}

/* ---- Images: arg "image|raw out"; the probe's answer, then the loaded pixels written out ---- */

typedef struct ImageHandle ImageHandle;
typedef ImageHandle *(*LoadPixelsFn)(const char *, const MvpTag *, int32_t *, int32_t *, int32_t *);

static void probeImage(const char *arg)
{
    char parts[2][PART_SIZE];
    if (splitArgument(arg, parts, 2) != 2)
        return;
    int32_t w = -1, h = -1, alpha = -1;
    int32_t known = CALL(int32_t (*)(const char *, int32_t *, int32_t *, int32_t *), GFX, 0)(parts[0], &w, &h, &alpha);
    line("probe %d %d %d %d", known, w, h, alpha);
    /* Reset, so that the answers of the first query cannot pass for those of the loader. */
    w = h = alpha = -1;
    ImageHandle *image = CALL(LoadPixelsFn, GFX, 1)(parts[0], NULL, &w, &h, &alpha);
    line("load %d %d %d %d", image != NULL, w, h, alpha);
    if (!image)
        return;
    const void *pixels = CALL(void *(*)(ImageHandle *), GFX, 2)(image);
    FILE *f = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(parts[1], "wb");
    /* Pixels are four bytes each, and the dimensions are those the loader gave. Without pixels the
       file is still created but stays empty. */
    if (f && pixels)
        CALL(FWriteFn, CRT, 10)(pixels, 4, (size_t)w * (size_t)h, f);
    if (f)
        CALL(FCloseFn, CRT, 6)(f);
    /* Released last, because pixels was obtained from this image. */
    CALL(void (*)(ImageHandle *), GFX, 3)(image);
}

typedef struct Probe {
    const char *name;
    void (*run)(const char *arg);
} Probe;

/* A probe can be run only if it has a row here. Names should differ, as the search goes on after a
   match and would run another row of the same name too. */
static const Probe kProbes[] = {{"crt", probeCrt},   {"zlib", probeZlib}, {"fonts", probeFonts},
                                {"util", probeUtil}, {"locale", probeLocale}, {"sys", probeSys},
                                {"state", probeState}, {"busy", probeBusyWait}, {"types", probeTypes},
                                {"dos", probeDos}, {"dosnames", probeDosNames},
                                {"seek", probeSeek}, {"jpeg", probeJpeg}, {"image", probeImage}};

/* Returns 1 when the named probe was run, and 0 for an unknown name or a report that cannot be
   opened. An unknown name still opens the report but adds no line. */
int32_t apiprobe_Run(const char *probe, const char *arg, const char *report);
int32_t apiprobe_Run(const char *probe, const char *arg, const char *report)
{
    g_out = CALL(FOpenFn, CRT, PLUGCRT_FOPEN)(report, "a");
    if (!g_out)
        return 0;
    int32_t found = 0;
    for (size_t i = 0; i < sizeof kProbes / sizeof kProbes[0]; i++) {
        if (same(kProbes[i].name, probe)) {
            kProbes[i].run(arg);
            found = 1;
        }
    }
    /* Closing flushes the lines, so the caller can read the report once this function returns. */
    CALL(FCloseFn, CRT, 6)(g_out);
    return found;
}

int32_t mvp_RequirePlugin(void);
int32_t mvp_RequirePlugin(void)
{
    return 1;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    /* The probes run long after this call has returned, so the tables must stay valid for the
       plug-in's lifetime. */
    g_api = api;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUIRE;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_NEEDVERSION] = 11;
    /* The same text is what probeSys looks for in the manager's list. */
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
