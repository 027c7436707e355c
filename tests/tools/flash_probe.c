/* What the tool does with flash, for the tests that preload this into it:
 * every ReadApFlash, the tool's own and the library's, appended to the file
 * $APDESC_TEST_READS as "OFFSET LENGTH" (a line a call, in decimal); and,
 * as no model of the catalogue has one, a "cc" partition of 64 KiB for the
 * model $APDESC_TEST_CC_MODEL names: after the rest of its first flash
 * layout, whose flash (and "all" partition) grows to hold it, so that sim
 * create lays out a dev/mtd0 that holds it too. Without the variables
 * nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "apdesc.h"
#include "apdesc_platform.h"

enum { cc_size = 64 * 1024 }; /* one erase block */

__attribute__((constructor)) static void give_cc_partition(void)
{
    const char *model = getenv("APDESC_TEST_CC_MODEL");
    int32_t type, count;
    if (model == NULL || *model == '\0')
        return;
    type = getApTypeFromString(model);
    count = getApHwInfoCount();
    for (int32_t i = 0; i < count; ++i) {
        ap_flash_variant *v = &__ap_hw_def[i].flash_variants[0];
        if (__ap_hw_def[i].ap_type != type || v->num_partitions >= AP_MAX_PARTITIONS)
            continue;
        v->partitions[v->num_partitions++] = (ap_flash_partition){.name = "cc",
                                                                  .map_addr = 0,
                                                                  .offset = v->flash_size,
                                                                  .size = cc_size,
                                                                  .cache_type = -1,
                                                                  .block_size = cc_size,
                                                                  .device = "/dev/mtd0"};
        v->flash_size += cc_size;
        for (uint32_t k = 0; k < v->num_partitions; ++k)
            if (strcmp(v->partitions[k].name, "all") == 0)
                v->partitions[k].size = v->flash_size;
    }
}

int32_t ReadApFlash(uint32_t offset, uint32_t length, void *buffer, const char *device)
{
    typedef int32_t (*real_fn)(uint32_t, uint32_t, void *, const char *);
    static real_fn real;
    const char *log = getenv("APDESC_TEST_READS");
    if (log != NULL && *log != '\0') {
        char text[32];
        int n = snprintf(text, sizeof text, "%u %u\n", offset, length);
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (n > 0 && write(fd, text, (size_t)n) != n)
                fputs("flash_probe: cannot log a read\n", stderr);
            close(fd);
        }
    }
    if (real == NULL)
        real = (real_fn)dlsym(RTLD_NEXT, "ReadApFlash");
    return real(offset, length, buffer, device);
}
