// The default encodings of the script: the one that serializers read and write text in, and the
// one that every omitted encoding argument of the string and dos commands stands for.
#pragma once

#include "vm/chr.h"

struct DefaultEncodings {
    Encoding text;    // serializers' source and destination encoding
    Encoding string;  // the encoding argument of string and dos commands when it is left out
};

// The player's one record. Both follow the Encoding mode when an applet starts; the system
// library's SetDefaultEncoding changes them afterwards.
DefaultEncodings *plr_GetDefaultEncodings();

// Both encodings to 1 when the mode is UTF-8, else 0.
void plr_ResetDefaultEncodings();
