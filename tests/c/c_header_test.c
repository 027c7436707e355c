/* Compiles the public header as C99 and calls the library from C. */
#include <stdio.h>
#include <string.h>

#include "apdesc.h"

/* Each failed check adds one; main prints the total and turns it into the exit status. */
static int failures;

/* The do/while (0) makes the macro one statement, so it can stand under an unbraced if; a failed
   check is reported and the run goes on. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

int main(void)
{
    CHECK(strcmp(getApString(0), "AP-UNKNOWN") == 0);
    CHECK(getApTypeFromString(getApString(AP_TYPE_LAST)) == AP_TYPE_LAST);
    CHECK(getRegApIndexFromType(AP_TYPE_LAST) == AP_TYPE_LAST - 1);
    CHECK(__n_ap_types == AP_TYPE_COUNT);
    /* The 4 counts the CHECK lines above and has to change with them, or the passed figure is
       wrong. */
    printf("%d passed, %d failed\n", 4 - failures, failures);
    return failures != 0;
}
