// A test owner of asynchronous draws: its draw moves a real layer dx pixels to the right per
// frame and keeps a log of the callbacks it got (the log outlives the owner, which its free
// callback deletes). In a gathered step it leaves the redraw to the library, otherwise it shows
// its own change.
#pragma once

#include <string>

#include "display/disp.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_target.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

namespace layertest {

struct Mover {
    VMState *vm;
    mvLayer *layer;
    int32_t x0, dx;
    int32_t cur = 0, total = 0;
    int32_t inStep = 0;
    int32_t failAtStep = 0;      // the step (from 1) that answers ERR_MEM
    int32_t changedAnswer = 0;   // what ADEV_LAYERCHANGED answers
    void *busy = nullptr;        // what ADEV_GETBUSY answers
    std::string *log = nullptr;
    int32_t steps = 0;
};

inline int32_t MoverStep(void *userdata, int32_t *done)
{
    auto *m = static_cast<Mover *>(userdata);
    m->steps++;
    *m->log += "s";
    if (m->steps == m->failAtStep)
        return ERR_MEM;
    // In a gathered step the library redraws the area; otherwise the owner shows its own change.
    const uint32_t flags = LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY | (m->inStep ? uint32_t(LAYERMOVE_NOREDRAW) : 0u);
    if (int32_t err = layer_RedrawLayerArea(m->vm, m->layer, nullptr, m->dx, 0, flags, nullptr))
        return err;
    if (++m->cur >= m->total)
        *done = 1;
    return 0;
}

inline void MoverFinish(void *userdata, int32_t done)
{
    *static_cast<Mover *>(userdata)->log += "F" + std::to_string(done);
}

inline void MoverFree(void *userdata, int32_t finished)
{
    auto *m = static_cast<Mover *>(userdata);
    *m->log += "X" + std::to_string(finished);
    delete m;
}

inline int32_t MoverEvent(int32_t code, uintptr_t arg, void *userdata)
{
    auto *m = static_cast<Mover *>(userdata);
    switch (code) {
    case ADEV_LAYERCHANGED: return m->changedAnswer;
    case ADEV_NUMFRAMES: return m->total;
    case ADEV_CURFRAME: return m->cur;
    case ADEV_SEEKFRAME: {
        const int32_t frame = *reinterpret_cast<int32_t *>(arg);
        *m->log += "k" + std::to_string(frame);
        const int32_t by = (frame - m->cur) * m->dx;
        m->cur = frame;
        return layer_RedrawLayerArea(m->vm, m->layer, nullptr, by, 0,
                                     LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY | LAYERMOVE_NOREDRAW, nullptr);
    }
    case ADEV_DRAWFRAME:
        *m->log += "d";
        if (const RenderTarget *shown = disp_GetCurrentOutput())
            return gfx_RefreshDisplayRect(m->vm, 0, 0, shown->sourceWidth, shown->sourceHeight, 0);
        return 0;
    case ADEV_GETTARGET: *reinterpret_cast<void **>(arg) = m->layer; return 0;
    case ADEV_GETBUSY: *reinterpret_cast<void **>(arg) = m->busy; return 0;
    case ADEV_INSTEP:
        m->inStep = int32_t(arg);
        *m->log += arg ? "<" : ">";
        return 0;
    default: return 0;
    }
}

// A layer at x, y showing brush id (w x h), not drawn yet; NULL when it could not be made.
inline mvLayer *AddBrushLayer(VMState *vm, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
{
    ObjectId oid{id, nullptr};
    mvLayer *l = nullptr;
    if (layer_AddImageLayer(vm, OBJ_BRUSH, &oid, 0, 0, x, y, w, h, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&l)))
        return nullptr;
    return l;
}

// A mover of the layer (total frames of dx pixels) logging into log, and its draw: NULL when the
// draw could not be made. The owner goes to *owner when asked.
inline AsyncDraw *AddMoverDraw(VMState *vm, mvLayer *layer, int32_t total, int32_t dx, int32_t kind,
                               std::string *log, bool withEvent = true, Mover **owner = nullptr)
{
    auto *m = new Mover{};
    m->vm = vm;
    m->layer = layer;
    m->x0 = layer->data[0]->x;
    m->dx = dx;
    m->total = total;
    m->log = log;
    AsyncDraw *a = nullptr;
    if (async_AddDraw(kind, MoverStep, MoverFinish, MoverFree, withEvent ? MoverEvent : nullptr, m, &a)) {
        delete m;
        return nullptr;
    }
    if (owner)
        *owner = m;
    return a;
}

}  // namespace layertest
