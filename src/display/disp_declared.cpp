// The command-line display options applied to the declared displays before they are created.
#include "display/disp_declared.h"

#include "core/applet/apl.h"
#include "core/util/util.h"
#include "display/disp_desc.h"

namespace {

// A setting replaces the declared value only when it differs from its "not given" mark: -1 for
// screen size and depth, 1.0 for the scale factor, 0 for the others. Asking for a factor of
// exactly 1.0 therefore leaves a declared 2.0 in place.
void applyTo(DisplayDesc *d, const AppletSettings *s)
{
    if (s->displayMode)
        d->mode.mode = int32_t(s->displayMode);
    if (s->screenWidth != -1)
        d->mode.screenWidth = s->screenWidth;
    if (s->screenHeight != -1)
        d->mode.screenHeight = s->screenHeight;
    if (s->screenDepth != -1)
        d->mode.screenDepth = s->screenDepth;
    if (s->scaleFactor != 1.0)
        d->scaleFactor = s->scaleFactor;
    if (s->scaleWidth)
        d->scaleWidth = s->scaleWidth;
    if (s->scaleHeight)
        d->scaleHeight = s->scaleHeight;
    if (s->windowWidth)
        d->restoreWidth = s->windowWidth;
    if (s->windowHeight)
        d->restoreHeight = s->windowHeight;
    if (s->monitor)
        d->monitor = s->monitor;
    // The struct copy also overwrites hideTitleBar, so the separate option has to be put in after
    // it.
    if (s->backfill.kind != 0) {
        d->mode.backfill = s->backfill;
        if (s->hideTitleBar)
            d->mode.backfill.hideTitleBar = 1;
    } else if (s->hideTitleBar) {
        d->mode.backfill.hideTitleBar = 1;
    }
    // Bits are only added: a flag the declaration sets stays set.
    d->flags |= s->displayFlags;
    d->extraFlags |= s->displayFlags2;
    if (s->xServer[0])
        util_StrCopy(d->xServer, sizeof d->xServer, s->xServer);
}

}  // namespace

void disp_ApplyOptionsToDeclared(AppletSettings *settings, PlayerContext *ctx)
{
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next) {
        if (o->type != DECL_DISPLAY || !o->typeData)
            continue;
        // Without a player context only display 1 is changed.
        if (o->id != 1 && !(ctx && ctx->allDisplays))
            continue;
        applyTo(static_cast<DisplayDesc *>(o->typeData), settings);
    }
}
