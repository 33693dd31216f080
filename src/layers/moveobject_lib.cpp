// The moveobject library: its commands, its constants and the worker they share, which reads the
// arguments, makes the checks of a script move and hands the filled record to the move engine
// (move.cpp).
#include "core/events/evt_handlers.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "layers/layer_display.h"
#include "layers/move.h"
#include "layers/moveobject_lib.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "vm/vm_ops.h"

namespace {

// Position of the one argument that may be either a table or a plain number.
constexpr int32_t kOptionsArgument = 6;

int32_t truncated(VMState *L, int32_t index)
{
    return vm_TruncInt32(aux_CheckNumber(L, index));
}

// Presence is judged by the stack's top alone, so only a shorter call gets the fallback; a nil
// written out at this place still goes through the number check.
int32_t optTruncated(VMState *L, int32_t index, int32_t fallback)
{
    return vm_GetTop(L) >= index ? truncated(L, index) : fallback;
}

// Decides both the argument limit and the meaning of argument 7 in move_ParseMoveArgs.
bool hasFrames(int32_t type)
{
    return type == OBJ_ANIM || type == OBJ_SPRITE;
}

int cmdMoveBrush(VMState *L) { return move_ParseMoveArgs(L, OBJ_BRUSH); }
int cmdMoveAnim(VMState *L) { return move_ParseMoveArgs(L, OBJ_ANIM); }
int cmdMoveTextObject(VMState *L) { return move_ParseMoveArgs(L, OBJ_TEXTOBJECT); }
int cmdMoveSprite(VMState *L) { return move_ParseMoveArgs(L, OBJ_SPRITE); }

// MoveLayer(id, x1, y1, x2, y2[, speed[, fx]]) or MoveLayer(id, x, y): layer moves come with the
// moves with layers; without layers there is nothing to move.
int cmdMoveLayer(VMState *L)
{
    L = aux_CheckArgs(L, 3, 7, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || !d->layersOn)
        return ERR_NOLAYERS;
    return ERR_UNIMPLCMD;
}

CommandRow kCommands[] = {
    {"MoveBrush", cmdMoveBrush},
    {"MoveAnim", cmdMoveAnim},
    {"MoveTextObject", cmdMoveTextObject},
    {"MoveLayer", cmdMoveLayer},
    {"MoveSprite", cmdMoveSprite},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"NORMALSPEED", nullptr, MOVESPEED_NORMAL},
    {"FASTSPEED", nullptr, MOVESPEED_FAST},
    {"SLOWSPEED", nullptr, MOVESPEED_SLOW},
    {"BOUNCE", nullptr, MOVECURVE_BOUNCE},
    {"SMOOTHOUT", nullptr, MOVECURVE_SMOOTHOUT},
    {"DAMPED", nullptr, MOVECURVE_DAMPED},
    {"SINE", nullptr, MOVECURVE_SINE},
    {"BIGSINE", nullptr, MOVECURVE_BIGSINE},
    {"LOWERCURVE", nullptr, MOVECURVE_LOWERCURVE},
    {"UPPERCURVE", nullptr, MOVECURVE_UPPERCURVE},
    {nullptr, nullptr, 0},
};

}  // namespace

// The order of the checks settles which error a script sees when several apply at once.
int32_t move_CheckScriptMove(int32_t objectType, int32_t async)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (int32_t e = disp_CheckOutput(d))
        return e;
    // d may be null at this point, so this test and the sprite test below each guard it
    // themselves.
    if (d && d->refreshBatched)
        return ERR_BEGINREFRESH;
    if (evt_GetModalForbidden() && !async)
        return ERR_FORBIDMODAL;
    // A sprite move is refused when layers are on, and also when they are off but the background
    // picture still has some.
    if (objectType == OBJ_SPRITE && d && (d->layersOn || layer_CountLayers(d->bgpic) > 0))
        return ERR_LAYERSOFF;
    return 0;
}

int32_t move_ParseMoveArgs(VMState *L, int32_t objectType)
{
    // The returned state replaces L and is the one stored in the record, so nothing may keep using
    // the old pointer.
    L = aux_CheckArgs(L, 5, hasFrames(objectType) ? 8 : 7, 0, 0);
    // Zeroing the record matters for async: the positional form never sets it, so such a move
    // counts as blocking.
    MoveState m{};
    m.vm = L;
    m.objectType = objectType;
    aux_CheckObjectId(&m.id, L, 1);
    m.x = truncated(L, 2);
    m.y = truncated(L, 3);
    m.endX = truncated(L, 4);
    m.endY = truncated(L, 5);
    int32_t speed = MOVESPEED_NORMAL, animSpeed = MOVESPEED_NORMAL;
    m.curve = MOVECURVE_STRAIGHT;
    // The table form needs exactly six arguments. With a seventh present, argument 6 is read as a
    // number even if it is a table.
    if (vm_GetTop(L) == kOptionsArgument && vm_Type(L, kOptionsArgument) == VT_TABLE) {
        aux_GetIntegerField(L, kOptionsArgument, "fx", &m.curve, nullptr);
        aux_GetIntegerField(L, kOptionsArgument, "speed", &speed, nullptr);
        aux_GetIntegerField(L, kOptionsArgument, "animspeed", &animSpeed, nullptr);
        aux_GetIntegerField(L, kOptionsArgument, "async", &m.async, nullptr);
        // Folds any nonzero value to 1, so the check and the engine see just 0 or 1.
        m.async = m.async != 0;
    } else {
        speed = optTruncated(L, 6, MOVESPEED_NORMAL);
        // With seven arguments, the last is the curve for a brush but the frame speed for an anim,
        // whose curve is argument 8.
        if (hasFrames(objectType)) {
            animSpeed = optTruncated(L, 7, MOVESPEED_NORMAL);
            m.curve = optTruncated(L, 8, MOVECURVE_STRAIGHT);
        } else {
            m.curve = optTruncated(L, 7, MOVECURVE_STRAIGHT);
        }
    }
    // This has to wait until the arguments are read, because async decides whether the modal check
    // applies. Argument errors therefore come before display errors.
    if (int32_t e = move_CheckScriptMove(objectType, m.async))
        return e;
    m.startSpeed = move_MapSpeed(speed);
    // The limit applies to the mapped speed, not to the number the script passed.
    if (m.startSpeed < 1)
        return ERR_WRONGUSAGE;
    m.speed = m.startSpeed;
    m.animSpeed = move_MapAnimSpeed(animSpeed);
    // The record is a local, so its address is good only until this call returns.
    return move_StartMove(&m);
}

const ConstantRow *moveobject_GetConstants()
{
    return kConstants;
}

int32_t moveobject_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    return plr_RegisterLibraryName(kCommands, "moveobject");
}
