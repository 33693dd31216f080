/* An icon plug-in: reads files of its own small format and saves icons in a text description.
 *
 * A file "TICN w h colour" (colour in hex) is an icon of two entries: a w x h ARGB picture of
 * that colour with a selected picture of its inverse, and a 2w x 2h picture of pens 0..3 (pen
 * of pixel i: i % 4) over a palette of four colours, pen 0 transparent. Its properties carry a
 * tool and two tool types held in the plug-in's own heap memory, which FreeIcon releases: the
 * host must copy them before. Any other file is not the plug-in's.
 *
 * Saving format 950 ("TestIcon") writes one line per picture node and the properties. Every
 * call reports the tags it was given. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

typedef struct Tag {
    uintptr_t tag;
    uintptr_t value;
} Tag;

typedef struct TestIcon {
    PluginIconImage images[3];
    uint32_t *argb, *selected;
    unsigned char *pens;
    uint32_t palette[256];
    char *tool;
    char **types;
} TestIcon;

static char *copy(const char *s)
{
    char *c = malloc(strlen(s) + 1);
    if (c)
        strcpy(c, s);
    return c;
}

static void freeIcon(TestIcon *t)
{
    if (!t)
        return;
    free(t->argb);
    free(t->selected);
    free(t->pens);
    free(t->tool);
    if (t->types) {
        free(t->types[0]);
        free(t->types[1]);
        free(t->types);
    }
    free(t);
}

void *mvp_LoadIcon(const char *file, const Tag *tags);
void *mvp_LoadIcon(const char *file, const Tag *tags)
{
    char line[128] = "";
    IconProperties *props = NULL;
    const char *adapter = "-";
    int hasUserTags = 0;
    int w = 0, h = 0, i;
    unsigned colour = 0;
    FILE *f;
    TestIcon *t;
    for (; tags && tags->tag; tags++) {
        if (tags->tag == ICONLOADTAG_PROPERTIES)
            props = (IconProperties *)tags->value;
        else if (tags->tag == ICONLOADTAG_ADAPTER)
            adapter = (const char *)tags->value;
        else if (tags->tag == ICONLOADTAG_USERTAGS)
            hasUserTags = 1;
    }
    snprintf(line, sizeof line, "%s %s%s", props ? "properties" : "-", adapter, hasUserTags ? " usertags" : "");
    report("load", line);
    f = fopen(file, "rb");
    if (!f)
        return NULL;
    i = fscanf(f, "TICN %d %d %x", &w, &h, &colour);
    fclose(f);
    if (i != 3 || w <= 0 || h <= 0 || w > 256 || h > 256)
        return NULL;
    t = calloc(1, sizeof *t);
    if (!t)
        return NULL;
    t->argb = malloc((size_t)w * (size_t)h * 4);
    t->selected = malloc((size_t)w * (size_t)h * 4);
    t->pens = malloc((size_t)w * (size_t)h * 4);
    t->tool = copy("sys:tool");
    t->types = calloc(3, sizeof(char *));
    if (!t->argb || !t->selected || !t->pens || !t->tool || !t->types || !(t->types[0] = copy("A=1")) ||
        !(t->types[1] = copy("B"))) {
        freeIcon(t);
        return NULL;
    }
    for (i = 0; i < w * h; i++) {
        t->argb[i] = colour;
        t->selected[i] = colour ^ 0x00FFFFFFu;
    }
    for (i = 0; i < 4 * w * h; i++)
        t->pens[i] = (unsigned char)(i % 4);
    t->palette[0] = 0xFF000000u;
    t->palette[1] = 0xFFFF0000u;
    t->palette[2] = 0xFF00FF00u;
    t->palette[3] = 0xFF0000FFu;
    /* The large pen picture first: the host sorts the entries itself. */
    t->images[0] = (PluginIconImage){&t->images[1], t->pens, 2 * w, 2 * h, 0, t->palette, 0, 2};
    t->images[1] = (PluginIconImage){&t->images[2], t->argb, w, h, PLUGICON_STANDARD, NULL, -1, 32};
    t->images[2] = (PluginIconImage){NULL, t->selected, w, h, PLUGICON_SELECTED, NULL, -1, 32};
    if (props) {
        props->type = 3;
        props->iconX = 10;
        props->iconY = 20;
        props->stackSize = 4096;
        props->defaultTool = t->tool;
        props->toolTypes = t->types;
        props->flags = ICONPROP_VIEWALL;
    }
    return t;
}

PluginIconImage *mvp_GetIconImages(void *handle, uintptr_t reserved);
PluginIconImage *mvp_GetIconImages(void *handle, uintptr_t reserved)
{
    (void)reserved;
    return ((TestIcon *)handle)->images;
}

void mvp_FreeIcon(void *handle);
void mvp_FreeIcon(void *handle)
{
    freeIcon((TestIcon *)handle);
    report("free", "icon");
}

/* The format name's entry point is an extension of the icon capability. */
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved);
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved)
{
    (void)reserved;
    return capability == PLUGINCAPS_ICON ? 2u : 0u;
}

const char *mvp_GetIconFormat(void *handle);
const char *mvp_GetIconFormat(void *handle)
{
    (void)handle;
    return "TestIcon";
}

void mvp_RegisterIconSaver(MvpSaverFormat *format);
void mvp_RegisterIconSaver(MvpSaverFormat *format)
{
    format->flags = 1;
    format->id = 950;
    format->name = "TestIcon";
}

/* The host's image node: its next pointer, then a record laid out as PluginIconImage's fields
 * after the next pointer, then a reserved word. */
typedef struct SavedNode {
    struct SavedNode *next;
    const void *pixels;
    int32_t width, height;
    uint32_t flags;
    const uint32_t *palette;
    int32_t transparentColour;
    uint32_t depth;
    uintptr_t reserved;
} SavedNode;

int32_t mvp_SaveIcon(const char *file, const SavedNode *images, const Tag *tags);
int32_t mvp_SaveIcon(const char *file, const SavedNode *images, const Tag *tags)
{
    const IconProperties *props = NULL;
    FILE *f = fopen(file, "w");
    if (!f)
        return 0;
    for (; tags && tags->tag; tags++) {
        if (tags->tag == ICONSAVETAG_PROPERTIES)
            props = (const IconProperties *)tags->value;
        else
            fprintf(f, "tag %u %lu\n", (unsigned)tags->tag, (unsigned long)tags->value);
    }
    for (; images; images = images->next) {
        unsigned first = images->depth == 32 ? ((const uint32_t *)images->pixels)[0]
                                             : ((const unsigned char *)images->pixels)[1];
        fprintf(f, "image %d %d %u %u %x\n", (int)images->width, (int)images->height, (unsigned)images->flags,
                (unsigned)images->depth, first);
    }
    if (props) {
        int i;
        fprintf(f, "props %d %d %d %s", (int)props->type, (int)props->iconX, (int)props->stackSize,
                props->defaultTool ? props->defaultTool : "-");
        for (i = 0; props->toolTypes && props->toolTypes[i]; i++)
            fprintf(f, " %s", props->toolTypes[i]);
        fprintf(f, "\n");
    }
    return fclose(f) == 0;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_ICON | PLUGINCAPS_SAVEICON | PLUGINCAPS_EXTENSION;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
