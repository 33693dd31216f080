// The installed-font catalogue while it is not built: there is never one to free.
#include "text/font_catalog.h"

void font_FreeCatalogue() {}
