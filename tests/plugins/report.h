/* What a test plug-in tells the test beside its return values: one line per event, appended to
 * the file that MVP_TEST_REPORT names (nothing when it is unset). */
#ifndef MVP_TEST_REPORT_H
#define MVP_TEST_REPORT_H

#include <stdio.h>
#include <stdlib.h>

static void report(const char *what, const char *module)
{
    const char *file = getenv("MVP_TEST_REPORT");
    FILE *f = file ? fopen(file, "a") : NULL;
    if (!f)
        return;
    fprintf(f, "%s %s\n", what, module);
    fclose(f);
}

#endif
