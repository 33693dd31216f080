/* Adapters that the dos library meets through loader lists. Variants:
 *   SHORT_READS  a file adapter for names "short:PATH": the file at PATH, read at most
 *                SHORT_READS bytes per call, however many are asked for; it seeks only with
 *   SEEKABLE     as well
 *   FILESYS      a file-system adapter that makes folders under the name it is given with
 *                ".made" behind it, deletes, renames and moves (all but what has "copy" in its
 *                name, which it cannot), reports every call, and has "/fs/current" as its folder
 * Each adds itself to its capability's default list in its init. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

#define SYM(n) mvp_##n

/* The file layer's records as the binary interface lays them out (pointer-sized words). */
typedef struct {
    int32_t seconds, minutes, hours, day, month, year;
} AdapterDate;
typedef struct {
    uint32_t type;
    uint32_t reserved;
    uint64_t size;
    uint32_t protection;
    AdapterDate dates[3];
    char *fullPath;
    char *comment;
    uintptr_t values[2];
} AdapterStat;
typedef struct {
    uintptr_t tag;
    uintptr_t value;
} FileTag;

#ifdef SHORT_READS
#define CAPS PLUGINCAPS_FILEADAPTER

static const char *served(const char *name)
{
    return strncmp(name, "short:", 6) == 0 ? name + 6 : NULL;
}

void *SYM(FOpen)(const char *name, uint32_t mode, const FileTag *tags);
void *SYM(FOpen)(const char *name, uint32_t mode, const FileTag *tags)
{
    const char *path = served(name);
    (void)tags;
    /* Reading only (mode word 4). */
    if (!path || mode != 4)
        return NULL;
    report("open", path);
    return fopen(path, "rb");
}
int32_t SYM(FClose)(void *stream);
int32_t SYM(FClose)(void *stream)
{
    return fclose((FILE *)stream) == 0;
}
uint32_t SYM(FRead)(void *stream, void *buf, uint32_t n);
uint32_t SYM(FRead)(void *stream, void *buf, uint32_t n)
{
    return (uint32_t)fread(buf, 1, n < SHORT_READS ? n : SHORT_READS, (FILE *)stream);
}
int32_t SYM(FGetC)(void *stream);
int32_t SYM(FGetC)(void *stream)
{
    return fgetc((FILE *)stream);
}
uint32_t SYM(FWrite)(void *stream, const void *buf, uint32_t n);
uint32_t SYM(FWrite)(void *stream, const void *buf, uint32_t n)
{
    (void)stream, (void)buf, (void)n;
    return 0;
}
int32_t SYM(FPutC)(void *stream, int32_t c);
int32_t SYM(FPutC)(void *stream, int32_t c)
{
    (void)stream, (void)c;
    return -1;
}
int64_t SYM(FSeek)(void *stream, int64_t offset, int32_t mode);
int64_t SYM(FSeek)(void *stream, int64_t offset, int32_t mode)
{
#ifdef SEEKABLE
    /* The file layer's modes: 0 from the current position, 1 from the start, 2 from the end. */
    FILE *f = stream;
    const long old = ftell(f);
    const int whence = mode == 0 ? SEEK_CUR : mode == 1 ? SEEK_SET : SEEK_END;
    return old < 0 || fseek(f, (long)offset, whence) != 0 ? -1 : old;
#else
    (void)stream, (void)offset, (void)mode;
    return -1;
#endif
}
int32_t SYM(FFlush)(void *stream, int32_t arg);
int32_t SYM(FFlush)(void *stream, int32_t arg)
{
    (void)stream, (void)arg;
    return 0;
}
int32_t SYM(FEof)(void *stream);
int32_t SYM(FEof)(void *stream)
{
    return feof((FILE *)stream) ? 1 : 0;
}
static int32_t statPath(const char *path, AdapterStat *st)
{
    struct stat s;
    if (!path || stat(path, &s) != 0)
        return 0;
    st->type = S_ISDIR(s.st_mode) ? 1 : 0;
    st->size = (uint64_t)s.st_size;
    return 1;
}
int32_t SYM(FStat)(void *stream, uintptr_t zero, AdapterStat *st, uintptr_t zero2);
int32_t SYM(FStat)(void *stream, uintptr_t zero, AdapterStat *st, uintptr_t zero2)
{
    FILE *f = (FILE *)stream;
    long here = ftell(f), end;
    (void)zero, (void)zero2;
    if (here < 0 || fseek(f, 0, SEEK_END) != 0)
        return 0;
    end = ftell(f);
    fseek(f, here, SEEK_SET);
    st->type = 0;
    st->size = end < 0 ? 0 : (uint64_t)end;
    return 1;
}
int32_t SYM(Stat)(const char *path, uintptr_t zero, AdapterStat *st, uintptr_t zero2);
int32_t SYM(Stat)(const char *path, uintptr_t zero, AdapterStat *st, uintptr_t zero2)
{
    (void)zero, (void)zero2;
    return statPath(served(path), st);
}
#endif

#ifdef FILESYS
#define CAPS PLUGINCAPS_FILESYSADAPTER

static int32_t tagged(const FileTag *tags)
{
    return tags && tags[0].tag == 1 && tags[0].value != 0;
}

int32_t SYM(ChangeDir)(const char *path, const FileTag *tags);
int32_t SYM(ChangeDir)(const char *path, const FileTag *tags)
{
    (void)tags;
    report("changedir", path);
    return strcmp(path, "refused") != 0;
}
int32_t SYM(GetCurDir)(char *buffer, int32_t size, const FileTag *tags);
int32_t SYM(GetCurDir)(char *buffer, int32_t size, const FileTag *tags)
{
    (void)tags;
    snprintf(buffer, (size_t)size, "/fs/current");
    return 1;
}
int32_t SYM(MakeDir)(const char *path, const FileTag *tags);
int32_t SYM(MakeDir)(const char *path, const FileTag *tags)
{
    char made[4096];
    report(tagged(tags) ? "makedir-tagged" : "makedir", path);
    snprintf(made, sizeof made, "%s.made", path);
    return mkdir(made, 0755) == 0;
}
int32_t SYM(DeleteFSObj)(const char *path, const FileTag *tags);
int32_t SYM(DeleteFSObj)(const char *path, const FileTag *tags)
{
    (void)tags;
    report("delete", path);
    return remove(path) == 0;
}
/* Renames within the folder of from. */
int32_t SYM(RenameFSObj)(const char *from, const char *to, const FileTag *tags);
int32_t SYM(RenameFSObj)(const char *from, const char *to, const FileTag *tags)
{
    char target[4096];
    const char *slash = strrchr(from, '/');
    (void)tags;
    report("rename", to);
    snprintf(target, sizeof target, "%.*s%s", slash ? (int)(slash - from + 1) : 0, from, to);
    return rename(from, target) == 0;
}
/* Cannot move (-1) what has "copy" in its name; renames the rest. */
int32_t SYM(MoveFSObj)(const char *from, const char *to, const FileTag *tags);
int32_t SYM(MoveFSObj)(const char *from, const char *to, const FileTag *tags)
{
    (void)tags;
    report("move", to);
    if (strstr(from, "copy"))
        return -1;
    return rename(from, to) == 0;
}
int32_t SYM(SetFSObjAttributes)(const char *name, uint32_t bits, const AdapterStat *record, const FileTag *tags);
int32_t SYM(SetFSObjAttributes)(const char *name, uint32_t bits, const AdapterStat *record, const FileTag *tags)
{
    char line[256];
    (void)tags;
    snprintf(line, sizeof line, "setattributes %u %u %02d:%02d", bits, record->protection, record->dates[0].hours,
             record->dates[0].minutes);
    report(line, name);
    return 1;
}
#endif

int32_t SYM(InitPlugin)(PluginBase *base, const PluginApi *api, const char *path);
int32_t SYM(InitPlugin)(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = CAPS;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_NEEDVERSION] = 11;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "Test adapter";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    ((PluginAddDefaultFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_ADDDEFAULTPLUGIN))(base, CAPS);
    return 1;
}

void SYM(ClosePlugin)(void);
void SYM(ClosePlugin)(void) {}
