// The two default encodings of the run: the default text encoding (what serializers read and
// write unless told otherwise) and the default string encoding (the default encoding argument of
// the string and dos commands). SetDefaultEncoding writes them, and so does the applet's start.
#pragma once

#include "vm/chr.h"

struct DefaultEncodings {
    Encoding text;
    Encoding string;
};

// Until an applet starts or SetDefaultEncoding runs, both follow the script's string mode.
extern DefaultEncodings plr_DefaultEncodings;

Encoding plr_GetDefaultTextEncoding();
Encoding plr_GetDefaultStringEncoding();
// Both to 1 in UTF-8 mode, else 0 (the applet's start).
void plr_ResetDefaultEncodings();
