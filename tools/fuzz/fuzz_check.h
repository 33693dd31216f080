// The check of the fuzz targets: a broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define Check(ok)                                                                   \
    do {                                                                            \
        if (!(ok)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #ok); \
            abort();                                                                \
        }                                                                           \
    } while (0)
