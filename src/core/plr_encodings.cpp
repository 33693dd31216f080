/*
 * Each getter reads the string mode anew while its stored value is negative, so it follows mode
 * changes; plr_ResetDefaultEncodings stores the mode of that moment in both words and ends this.
 */
#include "core/plr_encodings.h"

// -1: not set yet; the string mode answers.
DefaultEncodings plr_DefaultEncodings = {-1, -1};

namespace {
Encoding modeEncoding()
{
    return chr_GetEncoding() == ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}
}  // namespace

Encoding plr_GetDefaultTextEncoding()
{
    return plr_DefaultEncodings.text < 0 ? modeEncoding() : plr_DefaultEncodings.text;
}

Encoding plr_GetDefaultStringEncoding()
{
    return plr_DefaultEncodings.string < 0 ? modeEncoding() : plr_DefaultEncodings.string;
}

void plr_ResetDefaultEncodings()
{
    plr_DefaultEncodings.text = modeEncoding();
    plr_DefaultEncodings.string = modeEncoding();
}
