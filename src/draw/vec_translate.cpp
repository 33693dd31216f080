// The built-in engine's translation: the stream changes in place and nothing else is built, so
// this needs no FreeType.
#include "draw/vec_engine.h"

#include <cstdint>

// Moves a whole path by walking its element stream and adding dx and dy to the stored coordinates
// where they lie; the walk ends at a null stream or when the decoder reports zero bytes.
void vec_TranslatePath(PathTranslateRequest *request)
{
    uint8_t *at = request->stream;
    PathElement el;
    while (at) {
        const uint32_t bytes = plug_DecodePathElement(at, SIZE_MAX / 2, &el);
        if (!bytes)
            break;
        uint8_t *next = at + bytes;
        auto shift = [&](uint32_t offset, double by) {
            plug_PathPutDouble(at + offset, plug_PathGetDouble(at + offset) + by);
        };
        switch (el.kind) {
        case PATHEL_MOVETO:
        case PATHEL_LINETO:
        case PATHEL_CURVETO:
            if (el.flag == 0)
                for (uint32_t i = 0; i < (el.kind == PATHEL_CURVETO ? 3u : 1u); i++) {
                    // Points lie 16 bytes apart, so a curve's x values are at 8, 24 and 40;
                    // relative points stay as they are.
                    shift(8 + 16 * i, request->dx);
                    shift(16 + 16 * i, request->dy);
                }
            break;
        case PATHEL_ARC:
        case PATHEL_BOX:
            shift(4, request->dx);
            shift(12, request->dy);
            break;
        default:
            break;
        }
        at = next;
    }
}
