// The text library's services while it is not built: no font engine to start, no fonts to
// open. The issue that builds the text library replaces this file.
#include "text/txt.h"

int32_t txt_InitFontEngine()
{
    return 0;
}

int32_t txt_OpenDeclaredFont(VMState *, const char *, DeclaredObject *)
{
    return 0;
}
