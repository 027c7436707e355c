/*
 * The sizes of the exported tables, in the one place where they are written
 * as numbers: abi/table_sizes.txt, which ./run abi-update writes with this
 * program, and which the test abi_table_sizes compares the library with.
 *   abi_table_sizes            print the sizes in the file's form
 *   abi_table_sizes FILE       compare them with FILE; exit 1 on a difference
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apdesc.h"
#include "apdesc_ap_type_counts.h"

struct size_row {
    const char *name;
    long value;
};

int main(int argc, char **argv)
{
    const struct size_row rows[] = {
        {"AP_TYPE_COUNT", AP_TYPE_COUNT},         {"__n_ap_types", __n_ap_types},
        {"AP_TYPE_LAST", AP_TYPE_LAST},           {"AP_HW_INFO_COUNT", AP_HW_INFO_COUNT},
        {"getApHwInfoCount", getApHwInfoCount()}, {"__n_sm_types", __n_sm_types},
        {"__n_am_types", __n_am_types},
    };
    const size_t n = sizeof rows / sizeof rows[0];
    size_t i;
    if (argc < 2) {
        printf("# The sizes of libapdesc's exported tables: rows of the AP type table,\n"
               "# hardware definition records, controller and AP model catalogue rows.\n"
               "# Written by ./run abi-update; the test abi_table_sizes compares the\n"
               "# library with it.\n");
        for (i = 0; i < n; ++i)
            printf("%s %ld\n", rows[i].name, rows[i].value);
        return 0;
    }

    FILE *f = fopen(argv[1], "r");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    char line[128];
    size_t seen = 0;
    int status = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        char name[64], *end = NULL;
        int at = 0;
        if (line[0] == '#' || sscanf(line, "%63s %n", name, &at) != 1)
            continue;
        long want = strtol(line + at, &end, 10);
        if (end == line + at) {
            printf("%s: %s has no size\n", argv[1], name);
            status = 1;
            continue;
        }
        for (i = 0; i < n && strcmp(rows[i].name, name) != 0; ++i)
            ;
        if (i == n) {
            printf("%s: %s is no table size\n", argv[1], name);
            status = 1;
            continue;
        }
        ++seen;
        if (rows[i].value != want) {
            printf("%s is %ld, %s says %ld (./run abi-update writes it anew)\n", name,
                   rows[i].value, argv[1], want);
            status = 1;
        }
    }
    (void)fclose(f); /* read only */
    if (seen != n) {
        printf("%s lists %zu of the %zu sizes\n", argv[1], seen, n);
        status = 1;
    }
    return status;
}
