// The default encodings, reset from the Encoding mode at applet start.
#include "core/player/plr_encodings.h"

namespace {

// The mode is UTF-8 until start-up says otherwise, and so are the defaults.
DefaultEncodings g_defaults = {ENCODING_UTF8, ENCODING_UTF8};

}  // namespace

DefaultEncodings *plr_GetDefaultEncodings()
{
    return &g_defaults;
}

void plr_ResetDefaultEncodings()
{
    const Encoding e = chr_GetEncoding() == ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
    g_defaults.text = e;
    g_defaults.string = e;
}
