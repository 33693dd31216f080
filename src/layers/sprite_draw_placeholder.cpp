// The sprites' drawing while the sprite library is not built: no sprite is on screen, so no blit
// meets one and there is nothing to draw.
#include "layers/sprite.h"

int32_t sprite_BlitUnderSprites(const BlitArgs *)
{
    return 0;
}

void sprite_RedrawSprites(VMState *, RenderTarget *, int32_t, int32_t, int32_t, int32_t, EngineBitmap *, int32_t,
                          int32_t, int32_t, int32_t, EngineBitmap *, uint32_t *, int32_t, uint32_t)
{
}
