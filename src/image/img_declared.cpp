// The parts of an applet's declarations of BGPics, brushes and anims: the options their load
// commands get at preload, read by the applet's version (values big-endian).
#include "core/applet/apl.h"
#include "core/applet/apl_io.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_style.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"

namespace {

// Whether the applet's version is major.minor or later.
bool atLeast(int32_t major, int32_t minor, int32_t wantMajor, int32_t wantMinor)
{
    // The minor number counts only when the majors are equal: 5.0 passes a test for 4.7, while 4.6
    // fails it.
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Fills the listed fields from consecutive 32-bit words, so the order of the pointers in the
// caller's array is the order in the file. The cast keeps the bits: 0xFFFFFFFF is stored as -1.
int32_t readWords(FileHandle *file, int32_t *const *fields, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        uint32_t v;
        APL_TRY(apl_ReadU32(file, &v));
        *fields[i] = int32_t(v);
    }
    return 0;
}

}  // namespace

int32_t brush_ReadDeclaredBrush(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor)
{
    // Zeroed first, so a field that the applet's version doesn't declare is attached as 0.
    DeclaredImageDesc d{};
    int16_t v[5];
    for (int16_t &w : v)
        APL_TRY(apl_ReadI16(file, &w));
    d.width = v[0];
    d.height = v[1];
    d.x = v[2];
    d.y = v[3];
    d.globalAlpha = v[4];
    // The layout grows with the version: below 5 nothing follows the five words, 5.0 to 5.2 add
    // only the hardware byte, 5.3 adds three scale words, and 6 or later has four whatever the
    // minor. A wrong count would shift every later read.
    if (major >= 5) {
        uint8_t hardware;
        APL_TRY(apl_ReadU8(file, &hardware));
        d.hardware = hardware;
        // The display field stands last so that a count of 3 leaves it out.
        int32_t *const scale[4] = {&d.scaleWidth, &d.scaleHeight, &d.smoothScale, &d.display};
        if (major >= 6)
            APL_TRY(readWords(file, scale, 4));
        else if (minor >= 3)
            APL_TRY(readWords(file, scale, 3));
    }
    return gfx_AttachDeclaredTypeData(obj, &d, sizeof d);
}

int32_t anim_ReadDeclaredAnim(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor)
{
    DeclaredImageDesc d{};
    // The version tests add up: 4.1 reads this byte and the geometry, 5.3 also the two bytes after
    // them, and 2.x reads nothing and attaches zeros.
    if (major >= 3) {
        uint8_t fromDisk;
        APL_TRY(apl_ReadU8(file, &fromDisk));
        d.fromDisk = fromDisk;
    }
    if (atLeast(major, minor, 4, 1))
        APL_TRY(gfx_ReadDeclaredFrameGeometry(file, &d));
    if (atLeast(major, minor, 5, 3)) {
        uint8_t skip, deinterlace;
        APL_TRY(apl_ReadU8(file, &skip));
        APL_TRY(apl_ReadU8(file, &deinterlace));
        d.skipLoopFrames = skip;
        d.deinterlace = deinterlace;
    }
    return gfx_AttachDeclaredTypeData(obj, &d, sizeof d);
}

int32_t bgpic_ReadDeclaredBGPic(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor)
{
    DeclaredBGPicDesc d{};
    // Done before the version test, so an applet older than 4.7 also gets an initialised gradient.
    gfx_InitGradient(&d.gradient, 0);
    if (atLeast(major, minor, 4, 7)) {
        uint8_t style;
        uint32_t first, second;
        int16_t angle;
        APL_TRY(apl_ReadU8(file, &style));
        APL_TRY(apl_ReadU32(file, &first));
        APL_TRY(apl_ReadU32(file, &second));
        APL_TRY(apl_ReadI16(file, &angle));
        d.fillStyle = style;
        // The first colour serves both as the plain fill and as the start of the gradient.
        d.fillColor = first;
        d.gradient.startColor = first;
        d.gradient.endColor = second;
        d.gradient.angle = angle;
        int32_t *const texture[3] = {&d.textureBrush, &d.textureX, &d.textureY};
        APL_TRY(readWords(file, texture, 3));
        if (major >= 5)
            APL_TRY(gfx_ReadGradient(file, &d.gradient));
        int32_t *const scale[3] = {&d.scaleWidth, &d.scaleHeight, &d.smoothScale};
        if (atLeast(major, minor, 5, 3))
            APL_TRY(readWords(file, scale, 3));
        int32_t *const pen[1] = {&d.fillPen};
        if (major >= 9)
            APL_TRY(readWords(file, pen, 1));
    }
    return gfx_AttachDeclaredTypeData(obj, &d, sizeof d);
}
