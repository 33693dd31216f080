// Moving objects: a brush, anim, text object or sprite carried from one point to another, one
// step per display refresh, along a straight line or a curve. move_path.cpp holds the path and
// speed mathematics, move.cpp taking hold of the object, drawing, the run loop and freeing, and
// moveobject_lib.cpp the script commands.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "gfx/gfx_types.h"

struct VMState;
struct AnimNode;
struct mvLayer;

// Speeds and curve modes of the script constants.
enum MoveSpeed : int32_t {
    MOVESPEED_NORMAL = -1,
    MOVESPEED_FAST = -2,
    MOVESPEED_SLOW = -3,
    MOVESPEED_DEFAULT = -4,  // anim speed: the frames' own delays
};

enum MoveCurve : int32_t {
    MOVECURVE_STRAIGHT = 0,
    MOVECURVE_BOUNCE = 1,
    MOVECURVE_SMOOTHOUT = 2,
    MOVECURVE_DAMPED = 3,
    MOVECURVE_SINE = 4,
    MOVECURVE_BIGSINE = 5,
    MOVECURVE_LOWERCURVE = 6,
    MOVECURVE_UPPERCURVE = 7,
};

// y grows downwards.
enum MoveDirection : int32_t {
    MOVEDIR_UP = 0,
    MOVEDIR_UPRIGHT = 1,
    MOVEDIR_RIGHT = 2,
    MOVEDIR_DOWNRIGHT = 3,
    MOVEDIR_DOWN = 4,
    MOVEDIR_DOWNLEFT = 5,
    MOVEDIR_LEFT = 6,
    MOVEDIR_UPLEFT = 7,
};

// The object type of a bare image that an owner supplies.
constexpr int32_t MOVE_OWNERIMAGE = 7;
constexpr int32_t MOVE_SINETABLESIZE = 79;

// Which path a move follows, chosen once at set-up.
enum MovePathKind : int32_t {
    MOVEPATH_STRAIGHT = 0,
    MOVEPATH_SINE = 1,
    MOVEPATH_ARC = 2,
};

struct MoveState {
    VMState *vm;
    BitmapSet image;             // the moved image (an anim's current frame); borrowed unless imageOwned
    EngineBitmap *workPixels;    // drawing without layers: the picture composed at each step
    EngineBitmap *cleanPixels;   // and the background the object moves over
    EngineBitmap *workPens;
    EngineBitmap *cleanPens;
    int32_t transparentPen;      // key of a pen image, -1 none
    int32_t objectType;          // ObjectType, or MOVE_OWNERIMAGE
    ObjectId id;
    int32_t curve;               // MoveCurve
    int32_t x, y;                // current position (the start until the first step)
    int32_t endX, endY;
    int32_t drawnX, drawnY;      // where the object was drawn last
    int32_t width, height;
    int32_t depth;
    int32_t speed;               // signed pixels per step along the path's axis
    int32_t startSpeed;          // s0, positive
    int32_t animSpeed;           // milliseconds between frames, or MOVESPEED_DEFAULT
    int32_t phase;               // 0 moving to the end, 1-6 bounce, 7-8 damping
    int32_t smoothDistance;      // SMOOTHOUT: how far before the end the slowing starts
    int32_t smoothDecrement;
    int32_t frame;               // from 0
    int32_t frameCount;          // 0 for objects without frames
    int32_t direction;           // MoveDirection
    int32_t sineIncrement;
    int32_t sinePhase;           // sine table index, or the arc's phase
    double sineTable[MOVE_SINETABLESIZE];  // [0] is the arc's factor
    AnimNode *anim;
    mvLayer *layer;              // a moved layer and its position number (moves with layers)
    int32_t layerPosition;
    int32_t async;
    int32_t embedded;
    int32_t framesFromDisk;
    TimeVal nextFrameDue;
    uint32_t extraBlitFlags;     // an owner's bits added to the copy to the display
    uint32_t *lock;              // the moved object's lock counter, raised for the move
    uint32_t **linkLocks;        // NULL-ended: a link sprite's sources, each raised
    int32_t frameAdvanced;
    int32_t imageOwned;          // the image is a decoded disk frame the move frees
    int32_t pathKind;            // MovePathKind
    int32_t steep;               // y is the primary axis
    int32_t reverse;             // the end lies below the start on the primary axis
    int32_t *path;               // secondary coordinate per primary position
    int32_t pathLength;
    int32_t pathStart;           // the start's primary coordinate
    int32_t pathOrigin;          // and its index in the table
    int32_t containerIsBGPic;
    int32_t layerPlacement;
    int32_t counting;            // positions only, each step counted
    int32_t stepCount;
    int32_t noDrawing;
    MoveState *snapshot;
};

// ---- speeds and paths (move_path.cpp) ----

// Pixels per step, or 0 for a speed that is none.
int32_t move_MapSpeed(int32_t speed);
// Milliseconds between frames, or MOVESPEED_DEFAULT for the frames' own delays.
int32_t move_MapAnimSpeed(int32_t animSpeed);
int32_t move_Direction(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Prepares the path from the current position to the end: speed, direction and tables. 0 or
// ERR_MEM.
int32_t move_SetupPath(MoveState *m);
// One step of the position along the path; *done once the end point is reached.
void move_AdvancePath(MoveState *m, int32_t *done);
void move_FreePath(MoveState *m);

// ---- the move (move.cpp) ----

// Takes hold of the object of a filled record, resolves its points and runs the move to its end.
// 0 or an error code, the record's locks released and its buffers freed either way.
int32_t move_StartMove(MoveState *m);
// One step: the new position, its drawing and the frame timing. 0 or an error code.
int32_t move_Step(MoveState *m, int32_t *done);
// Releases what the move holds; the record itself unless embedded.
void move_FreeMove(MoveState *m, int32_t finished);
// The clean background and work picture at the current picture's size, the display's picture
// copied into the former. 0 or an error code.
int32_t move_SaveBackground(MoveState *m);

// What the text-object code tells of a text object it lets a move carry.
struct MoveTextImage {
    BitmapSet image;
    int32_t transparentPen;
    int32_t width, height;
    int32_t depth;
    int32_t adjustX, adjustY;
    uint32_t *lock;
};

// The text-object code's part of MoveTextObject; without it such a move is an unimplemented
// command.
struct MoveTextHost {
    // 0 with the object's image, or the lookup's error.
    int32_t (*findTextObject)(VMState *vm, const ObjectId *id, MoveTextImage *out);
};
void move_SetTextHost(const MoveTextHost *host);
