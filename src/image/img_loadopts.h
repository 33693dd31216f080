// The options that every command loading a picture file into an image object reads the same way
// (LoadBrush, LoadBGPic): transparency, alpha and palette loading, the load size and the loader
// and adapter lists, with the rules on which of them go together.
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
    UserTag *userTags;          // "usertags": the caller frees them (aux_FreeUserTags)
};

// Every option at its default.
void img_InitFileOptions(ImageFileOptions *options);
// Reads the options of the table at index into options, then checks how they combine:
// ERR_WRONGUSAGE for "transparency" with "loadpalette", "transparentpen" without it, "loadalpha"
// with "loadtransparency" or "loadpalette", "loadtransparency" with a "transparency" colour. 0 or
// an error code (the user tags read so far stay the caller's to free). Wrong field types raise.
int32_t img_ReadFileOptions(VMState *vm, int32_t index, ImageFileOptions *options);
// The combination rules alone (for options that did not come from a table): 0 or ERR_WRONGUSAGE.
int32_t img_CheckFileOptions(const ImageFileOptions *options);
// The IMGLOAD_ALPHA, IMGLOAD_TRANSPARENCY and IMGLOAD_PALETTE bits the options ask for.
uint32_t img_FileOptionLoadFlags(const ImageFileOptions *options);
