// The options that every command loading a picture file into an image object reads the same way
// (LoadBrush, LoadBGPic): transparency, alpha and palette loading, the load size and the loader
// and adapter lists, with the rule on which of them go together.
#pragma once

#include <cstdint>

struct VMState;
struct UserTag;

struct ImageFileOptions {
    int32_t transparentColour;  // "transparency": RGB, -1 none
    int32_t transparentPen;     // "transparentpen": -1 none
    uint32_t loadAlpha, loadTransparency, loadPalette;
    int32_t scaleWidth, scaleHeight;  // 0 natural, -N for N percent
    uint32_t smoothScale;
    char loaders[256];          // "loader": the default image loaders when absent
    char adapter[256];          // "adapter": the default file adapters when absent
    UserTag *userTags;          // "usertags": read and freed by the caller
};

// A switch of an option table: a number other than 0 (absent: off).
bool img_FlagField(VMState *vm, int32_t index, const char *key);
// Every option at its default.
void img_InitFileOptions(ImageFileOptions *options);
// Reads the shared keys of the option table at index into options (wrong field types raise). The
// user tags are the caller's to read last, once nothing else can raise.
void img_ReadFileOptions(VMState *vm, int32_t index, ImageFileOptions *options);
// How transparency, alpha and palette options combine: ERR_WRONGUSAGE for a transparent colour
// with loadPalette, a transparent pen without it, loadAlpha with loadTransparency or loadPalette,
// loadTransparency with a transparent colour; else 0.
int32_t img_CheckTransparencyOptions(int32_t transparentColour, int32_t transparentPen, uint32_t loadAlpha,
                                     uint32_t loadTransparency, uint32_t loadPalette);
// The IMGLOAD_ALPHA, IMGLOAD_TRANSPARENCY and IMGLOAD_PALETTE bits the options ask for.
uint32_t img_FileOptionLoadFlags(const ImageFileOptions *options);
