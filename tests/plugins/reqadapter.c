/* A requester adapter that answers from a file: MVP_REQ_ANSWERS names a file of three lines, the
 * button number a message requester answers, the path a file requester answers and the path a
 * path requester answers; a line "-" cancels that requester. The plug-in installs itself through
 * the requester table when it is required, and gives back what it handed out through
 * FreeRequest. Every call is reported ("system <title> <buttons>", "file <title> <pattern>",
 * "path <title>", "free <kind>"). */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

static const PluginApi *g_api;
static PluginBase *g_base;

/* Line n (from 0) of the answers file into line; 0 when there is none. */
static int answerLine(int n, char *line, size_t size)
{
    const char *name = getenv("MVP_REQ_ANSWERS");
    FILE *f = name ? fopen(name, "r") : NULL;
    if (!f)
        return 0;
    int found = 0;
    for (int i = 0; i <= n && fgets(line, (int)size, f); i++)
        found = i == n;
    fclose(f);
    if (found)
        line[strcspn(line, "\n")] = 0;
    return found;
}

static void reportf(const char *kind, const char *a, const char *b)
{
    char text[1200];
    snprintf(text, sizeof text, "%s %s %s", kind, a ? a : "(null)", b ? b : "(none)");
    report(text, MVP_MODULE);
}

/* The tag's text of a request, NULL when it is not there. */
static const char *tagText(const MvpTag *tags, uintptr_t tag)
{
    for (const MvpTag *t = tags; t && t->tag; t++)
        if (t->tag == tag)
            return (const char *)t->value;
    return NULL;
}

int32_t mvp_SystemRequest(uintptr_t display, const char *title, const char *body, uint32_t flags, int32_t *choice,
                          const MvpTag *tags);
int32_t mvp_SystemRequest(uintptr_t display, const char *title, const char *body, uint32_t flags, int32_t *choice,
                          const MvpTag *tags)
{
    (void)display, (void)body, (void)flags;
    reportf("system", title, tagText(tags, 2));
    char line[64];
    *choice = answerLine(0, line, sizeof line) ? atoi(line) : 0;
    return 0;
}

static int32_t answerText(int n, char **out)
{
    char line[1100];
    *out = NULL;
    if (answerLine(n, line, sizeof line) && strcmp(line, "-") != 0)
        *out = strdup(line);
    return 0;
}

int32_t mvp_FileRequest(uintptr_t display, const char *title, uint32_t flags, char **out, const MvpTag *tags);
int32_t mvp_FileRequest(uintptr_t display, const char *title, uint32_t flags, char **out, const MvpTag *tags)
{
    (void)display, (void)flags;
    reportf("file", title, tagText(tags, 2));
    return answerText(1, out);
}

int32_t mvp_PathRequest(uintptr_t display, const char *title, uint32_t save, char **out, const MvpTag *tags);
int32_t mvp_PathRequest(uintptr_t display, const char *title, uint32_t save, char **out, const MvpTag *tags)
{
    (void)display, (void)save, (void)tags;
    reportf("path", title, NULL);
    return answerText(2, out);
}

/* The kinds this adapter does not serve (its flags leave them to the player) cancel. */
int32_t mvp_StringRequest(uintptr_t display, const char *title, const char *body, uint32_t flags, char **out,
                          const MvpTag *tags);
int32_t mvp_StringRequest(uintptr_t display, const char *title, const char *body, uint32_t flags, char **out,
                          const MvpTag *tags)
{
    (void)display, (void)title, (void)body, (void)flags, (void)tags;
    *out = NULL;
    return 0;
}

int32_t mvp_ListRequest(uintptr_t display, const char *title, const char *body, const char *choices, uint32_t unused,
                        int32_t *choice, const MvpTag *tags);
int32_t mvp_ListRequest(uintptr_t display, const char *title, const char *body, const char *choices, uint32_t unused,
                        int32_t *choice, const MvpTag *tags)
{
    (void)display, (void)title, (void)body, (void)choices, (void)unused, (void)tags;
    *choice = -1;
    return 0;
}

int32_t mvp_FontRequest(uintptr_t display, const char *title, uint32_t unused, char **out, uint32_t *style,
                        const MvpTag *tags);
int32_t mvp_FontRequest(uintptr_t display, const char *title, uint32_t unused, char **out, uint32_t *style,
                        const MvpTag *tags)
{
    (void)display, (void)title, (void)unused, (void)style, (void)tags;
    *out = NULL;
    return 0;
}

int32_t mvp_ColorRequest(uintptr_t display, const char *title, uint32_t unused, int32_t *colour, const MvpTag *tags);
int32_t mvp_ColorRequest(uintptr_t display, const char *title, uint32_t unused, int32_t *colour, const MvpTag *tags)
{
    (void)display, (void)title, (void)unused, (void)tags;
    *colour = -1;
    return 0;
}

void mvp_FreeRequest(uint32_t kind, void *data);
void mvp_FreeRequest(uint32_t kind, void *data)
{
    char text[32];
    snprintf(text, sizeof text, "free %u", kind);
    report(text, MVP_MODULE);
    free(data);
}

int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags);
int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags)
{
    (void)vm, (void)version, (void)revision, (void)zero, (void)tags;
    typedef int32_t (*SetAdapterFn)(PluginBase *, uint32_t);
    /* The message, file and path requesters are served here. */
    return ((SetAdapterFn)MVP_SLOT(g_api, PLUGTABLE_REQUESTER, 3))(g_base, 2 | 4 | 8);
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    g_api = api;
    g_base = base;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUESTERADAPTER | PLUGINCAPS_REQUIRE;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_NEEDVERSION] = 11;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
