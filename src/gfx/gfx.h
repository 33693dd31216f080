// The graphics core's whole interface in one include.
#pragma once

#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blend.h"
#include "gfx/gfx_clipregion.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_mix.h"
#include "gfx/gfx_pixel.h"
#include "gfx/gfx_raster.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_types.h"
#include "gfx/pal.h"
