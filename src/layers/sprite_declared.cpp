// The part of an applet's sprite declaration: the frame options of its LoadSprite call.
#include "gfx/gfx_declared.h"
#include "layers/sprite.h"

int32_t sprite_ReadDeclaration(FileHandle *file, DeclaredObject *obj)
{
    DeclaredImageDesc d{};
    if (int32_t e = gfx_ReadDeclaredFrameGeometry(file, &d))
        return e;
    return gfx_AttachDeclaredTypeData(obj, &d, sizeof d);
}
