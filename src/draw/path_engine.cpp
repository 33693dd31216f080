// The library's side of the vector engine: which engine is current, the records it is handed,
// and the engine fonts made from open fonts. An entry point an engine does not fill answers
// nothing: extents and points stay 0 and no engine font is made.
#include <strings.h>

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "draw/path.h"
#include "draw/vec_engine.h"
#include "plugins/plug.h"
#include "vm/err/err.h"
#include "text/font.h"
#include "text/ttf.h"
#include "vm/err/err_codes.h"

namespace {

// Only the four matrix factors; an offset travels separately in the request's dx and dy.
constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};

// The built-in engine: both extension bits, its entry points filled by the engine's own code.
PluginBase g_builtin = [] {
    PluginBase base{};
    base.words[PLUGWORD_VEC_EXTENSIONS] = VECENGINE_PLACESPATH | VECENGINE_FONTFILES;
    base.words[PLUGWORD_VEC_GETPATHEXTENTS] = reinterpret_cast<uintptr_t>(&vec_GetPathExtents);
    base.words[PLUGWORD_VEC_DRAWPATH] = reinterpret_cast<uintptr_t>(&vec_DrawPath);
    base.words[PLUGWORD_VEC_TRANSLATEPATH] = reinterpret_cast<uintptr_t>(&vec_TranslatePath);
    base.words[PLUGWORD_VEC_GETCURRENTPOINT] = reinterpret_cast<uintptr_t>(&vec_GetCurrentPoint);
    base.words[PLUGWORD_VEC_CREATEVECTORFONT] = reinterpret_cast<uintptr_t>(&vec_CreateVectorFont);
    base.words[PLUGWORD_VEC_FREEVECTORFONT] = reinterpret_cast<uintptr_t>(&vec_FreeVectorFont);
    base.words[PLUGWORD_VEC_OPENFONT] = reinterpret_cast<uintptr_t>(&vec_OpenFont);
    base.words[PLUGWORD_VEC_CLOSEFONT] = reinterpret_cast<uintptr_t>(&vec_CloseFont);
    return base;
}();

// NULL while the built-in engine serves; readers go through resolve, so they need no case for it.
PluginBase *g_engine = nullptr;

// Reads an entry point from the engine's word table. An unfilled word comes back as a null
// function, which callers test before the call. The cast is unchecked, so Fn must be the exact
// type belonging to that word.
template <typename Fn>
Fn entry(const PluginBase *engine, uint32_t word)
{
    return reinterpret_cast<Fn>(engine->words[word]);
}

// Decides whether fonts are made from file bytes or from an opened face. Creating and freeing both
// ask it, so the answer must not change while an entry lives.
bool takesFontFiles(const PluginBase *engine)
{
    return (engine->words[PLUGWORD_VEC_EXTENSIONS] & VECENGINE_FONTFILES) || engine->words[PLUGWORD_VEC_FONTFILES14] == 2;
}

PluginBase *resolve(PluginBase *engine)
{
    return engine ? engine : &g_builtin;
}

}  // namespace

PluginBase *path_BuiltinEngine()
{
    return &g_builtin;
}

// Compares the address as given: NULL yields 0 here, so pass an engine that has been resolved.
uint32_t path_IsBuiltinEngine(const PluginBase *engine)
{
    return engine == &g_builtin;
}

PluginBase *path_CurrentEngine()
{
    return resolve(g_engine);
}

// Keeps the pointer without owning the engine, so it has to be reset before that engine goes away.
void path_SetCurrentEngine(PluginBase *engine)
{
    g_engine = engine;
}

PluginBase *path_FindVectorEngine(const char *name)
{
    if (!name)
        return nullptr;
    // Checked before the suffix is added, so a plug-in file called default.mvp is reached only by
    // its full name.
    if (strcasecmp(name, "default") == 0)
        return &g_builtin;
    char wanted[256];
    std::strncpy(wanted, name, sizeof wanted - 1);
    // strncpy leaves no terminator when the name fills the buffer.
    wanted[sizeof wanted - 1] = 0;
    const size_t length = std::strlen(wanted);
    // The name needs at least one character before the suffix; a bare ".mvp" is searched for as
    // ".mvp.mvp".
    if (!(length > 4 && strcasecmp(wanted + length - 4, ".mvp") == 0)) {
        // Makes room for the suffix. A name of 252 characters is cut to 251, and with 4 for the
        // suffix and the terminator it fills the 256 bytes exactly.
        if (length + 4 >= sizeof wanted)
            wanted[sizeof wanted - 5] = 0;
        std::strcat(wanted, ".mvp");
    }
    // The first vector plug-in of that name decides: if it has no handle the answer is NULL, and
    // the search does not go on.
    for (PluginNode *n = plug_PluginList; n; n = n->next)
        if ((n->capabilities & PLUGINCAPS_VECTOR) && strcasecmp(n->name, wanted) == 0)
            return n->handle ? plug_GetBase(n->handle) : nullptr;
    return nullptr;
}

int32_t path_SetVectorEngine(const char *name)
{
    PluginBase *engine = path_FindVectorEngine(name);
    // Stored before the result is tested, so a failed search also drops the engine that was
    // current.
    g_engine = engine;
    if (engine)
        return 0;
    err_SetStringArg(name ? name : "");
    return ERR_FINDPLUGIN;
}

// The dash array is lent, not copied, so the result is good only while the settings keep their
// dashes.
void path_MakeDrawStyle(const PathSettings *settings, VectorDrawStyle *out)
{
    const VectorStyle &v = settings->vector;
    *out = VectorDrawStyle{};
    out->join = v.join;
    out->cap = v.cap;
    out->fillRule = v.fillRule;
    // Smoothing comes from the shape style, so the library's current settings, whose shape style
    // stays zero, give 0.
    out->antiAlias = (settings->shape.formStyle & ANTIALIAS) ? 1 : 0;
    out->dashOffset = v.dashOffset;
    out->dashArray = v.dashArray;
    out->dashCount = v.dashCount;
    out->miterLimit = v.miterLimit;
}

void path_QueryExtents(PluginBase *engine, const uint8_t *stream, const PathSettings *settings, uint32_t fillOnly,
                       int32_t lineWidth, const double *transform, double *x1, double *y1, double *x2, double *y2,
                       double dx, double dy)
{
    VectorDrawStyle style;
    path_MakeDrawStyle(settings, &style);
    // Starts out zeroed and is copied to the outputs whether or not the engine was called; that is
    // how a missing entry point yields zero extents.
    PathExtentsRequest request{};
    request.stream = stream;
    request.style = &style;
    request.fillOnly = fillOnly;
    request.lineWidth = lineWidth;
    request.dx = dx;
    request.dy = dy;
    request.transform = transform ? transform : kIdentity;
    if (auto fn = entry<VecGetPathExtentsFn>(resolve(engine), PLUGWORD_VEC_GETPATHEXTENTS))
        fn(&request);
    *x1 = request.x1;
    *y1 = request.y1;
    *x2 = request.x2;
    *y2 = request.y2;
}

// Measures with the library's current settings and the current shape style, not with the copy the
// path captured when it was made.
int32_t path_GetExtents(const ObjectId *id, double *x1, double *y1, double *x2, double *y2)
{
    *x1 = *y1 = *x2 = *y2 = 0.0;
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    if (!path->stream)
        return 0;
    const bool filled = gfx_ShapeStyle.fillStyle != FILLNONE;
    // A filled path is measured with line width 0; the outline thickness counts only when the path
    // is stroked.
    path_QueryExtents(path_CurrentEngine(), path->stream, path_GetCurrentStyle(), filled ? 1 : 0,
                      filled ? 0 : gfx_ShapeStyle.outlineThickness, nullptr, x1, y1, x2, y2, 0.0, 0.0);
    return 0;
}

// Answers 0, 0 for an empty path and for an engine without this entry point, and still returns
// success.
int32_t path_GetCurrentPoint(const ObjectId *id, double *x, double *y)
{
    *x = *y = 0.0;
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    if (!path->stream)
        return 0;
    VectorDrawStyle style;
    path_MakeDrawStyle(path_GetCurrentStyle(), &style);
    if (auto fn = entry<VecGetCurrentPointFn>(path_CurrentEngine(), PLUGWORD_VEC_GETCURRENTPOINT))
        fn(path->stream, &style, x, y);
    return 0;
}

namespace {

// Hands the engine the path's own stream. end and capacity are not updated afterwards, so the
// engine may alter coordinates but not the stream's length. The caller makes sure the stream
// exists.
void translate(VectorPath *path, double dx, double dy)
{
    PathTranslateRequest request{};
    request.stream = path->stream;
    request.dx = dx;
    request.dy = dy;
    if (auto fn = entry<VecTranslatePathFn>(path_CurrentEngine(), PLUGWORD_VEC_TRANSLATEPATH))
        fn(&request);
}

}  // namespace

int32_t path_Translate(const ObjectId *id, double dx, double dy)
{
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    if (path->stream && (dx != 0.0 || dy != 0.0))
        translate(path, dx, dy);
    return 0;
}

int32_t path_Normalize(const ObjectId *id)
{
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    if (!path->stream)
        return 0;
    double x1, y1, x2, y2;
    // Asks for filled extents whatever the current fill style is, so the line width does not
    // affect the corner.
    path_QueryExtents(path_CurrentEngine(), path->stream, path_GetCurrentStyle(), 1, 0, nullptr, &x1, &y1, &x2, &y2,
                      0.0, 0.0);
    // Extents starting at (12, -5) move the path by (-12, 5). An engine without extents leaves
    // both at 0, and the path stays put.
    translate(path, -x1, -y1);
    return 0;
}

// Searches the font's list for this engine's entry and makes one only when there is none. A new
// entry is linked as the last step, so a failure leaves the list as it was and *out NULL.
int32_t path_GetEngineFont(FontHandle *font, PluginBase *engine, void **out)
{
    *out = nullptr;
    engine = resolve(engine);
    // Walks the links themselves, so that after a fruitless search link is the empty slot at the
    // tail where the new entry goes.
    VectorFontEntry **link = reinterpret_cast<VectorFontEntry **>(&font->vectorFonts);
    for (; *link; link = &(*link)->next) {
        if ((*link)->engine == engine) {
            *out = (*link)->engineFont;
            return 0;
        }
    }
    auto *item = static_cast<VectorFontEntry *>(os_Alloc(sizeof(VectorFontEntry), 1));
    if (!item)
        return ERR_MEM;
    item->engine = engine;
    auto create = entry<VecCreateVectorFontFn>(engine, PLUGWORD_VEC_CREATEVECTORFONT);
    if (takesFontFiles(engine)) {
        const char *fileName = nullptr;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        ttf_GetFontSource(font, &fileName, &data, &size);
        // Font data already in memory is used directly; the file is loaded only when there is
        // none.
        if (!data && fileName) {
            void *buffer = nullptr;
            // Nothing but the entry exists yet, so freeing it is the whole cleanup.
            if (int32_t e = file_LoadFile(fileName, nullptr, nullptr, nullptr, &buffer, &size, 0, 0)) {
                os_Free(item);
                return e;
            }
            // The buffer stays with the entry because the opened font was made from it; it is
            // released only after that font is closed.
            item->fileBuffer = buffer;
            data = static_cast<const uint8_t *>(buffer);
        }
        auto open = entry<VecOpenFontFn>(engine, PLUGWORD_VEC_OPENFONT);
        item->openedFont = open && data ? open(data, size) : nullptr;
        if (item->openedFont && create)
            item->engineFont = create(item->openedFont);
    } else if (create) {
        item->engineFont = create(ttf_GetFace(font));
    }
    // Every way of getting no font ends here: no data, an unfilled entry point, or an engine that
    // made none. The opened font and the buffer may exist by now, so they are released before the
    // entry.
    if (!item->engineFont) {
        path_FreeEngineFont(item);
        os_Free(item);
        return ERR_VFONT;
    }
    *link = item;
    *out = item->engineFont;
    return 0;
}

// Undoes creation in reverse: the engine font, the opened font it was made from, then the file
// memory beneath both.
void path_FreeEngineFont(VectorFontEntry *item)
{
    PluginBase *engine = resolve(item->engine);
    if (item->engineFont)
        if (auto fn = entry<VecFreeVectorFontFn>(engine, PLUGWORD_VEC_FREEVECTORFONT))
            fn(item->engineFont);
    // Only engines that take font files ever had an opened font or a buffer stored in their
    // entries.
    if (takesFontFiles(engine)) {
        if (item->openedFont)
            if (auto fn = entry<VecCloseFontFn>(engine, PLUGWORD_VEC_CLOSEFONT))
                fn(item->openedFont);
        os_Free(item->fileBuffer);
    }
    // The entry itself is left to the caller; cleared fields keep a second call from releasing the
    // same things again.
    item->engineFont = item->openedFont = item->fileBuffer = nullptr;
}
