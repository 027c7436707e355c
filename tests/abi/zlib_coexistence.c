/*
 * libapdesc and zlib both export crc32. A program that links both gets:
 *  - its own crc32 references (declared by apdesc.h, libapdesc linked ahead
 *    of zlib) recorded as crc32@APDESC_1 and bound to libapdesc;
 *  - each library's own crc32 when asked by name (version APDESC_1, or the
 *    zlib handle), both computing the same CRC-32/ISO-HDLC with the same
 *    rules for a null buffer and a zero length.
 * zlib exports crc32 without a version, and the dynamic linker binds an
 * unversioned reference to the first definition in the lookup order, which
 * for a zlib user loaded after libapdesc is libapdesc's: the answers being
 * equal is what keeps that zlib user right. The test prints where its
 * reference went.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "apdesc.h"
#include "zlib_user.h"

typedef uint32_t (*apdesc_crc_fn)(uint32_t crc, const void *buf, uint32_t len);

static int failures;

static void *code_address(const void *fn_object, size_t size)
{
    void *p = NULL;
    memcpy(&p, fn_object, size < sizeof p ? size : sizeof p);
    return p;
}

/* File name (without directories) of the object holding `addr`. */
static const char *owner(void *addr)
{
    Dl_info info;
    if (addr == NULL || dladdr(addr, &info) == 0 || info.dli_fname == NULL)
        return "?";
    const char *slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

static void expect_owner(const char *what, void *addr, const char *prefix)
{
    const char *name = owner(addr);
    printf("%-34s -> %s\n", what, name);
    if (strncmp(name, prefix, strlen(prefix)) != 0) {
        printf("  FAIL: expected %s*\n", prefix);
        failures++;
    }
}

static void expect_value(const char *what, unsigned long got, uint32_t want)
{
    if (got != want) {
        printf("  FAIL: %s = 0x%08lx, expected 0x%08lx\n", what, got, (unsigned long)want);
        failures++;
    }
}

int main(void)
{
    void *apdesc_sym = dlvsym(RTLD_DEFAULT, "crc32", "APDESC_1");
    if (apdesc_sym == NULL) {
        printf("FAIL: libapdesc defines no crc32@APDESC_1\n");
        return 1;
    }
    void *zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
    void *zlib_sym = zlib ? dlsym(zlib, "crc32") : NULL;
    if (zlib_sym == NULL) {
        printf("FAIL: zlib is not loaded\n");
        return 1;
    }
    apdesc_crc_fn apdesc_crc32, own = crc32;
    zlib_user_crc32_fn zlib_crc32, zlib_user_target = zlib_user_crc32_target();
    memcpy(&apdesc_crc32, &apdesc_sym, sizeof apdesc_crc32);
    memcpy(&zlib_crc32, &zlib_sym, sizeof zlib_crc32);

    expect_owner("crc32@APDESC_1", apdesc_sym, "libapdesc.so");
    expect_owner("crc32 of the zlib handle", zlib_sym, "libz.so");
    expect_owner("the program's crc32 reference", code_address(&own, sizeof own), "libapdesc.so");
    printf("%-34s -> %s\n", "a zlib user's crc32 reference",
           owner(code_address(&zlib_user_target, sizeof zlib_user_target)));

    static uint8_t image[9680];
    for (size_t i = 0; i < sizeof image; i++)
        image[i] = (uint8_t)(i * 31u + 7u);
    static const struct {
        const char *what;
        uint32_t crc;
        const void *buf;
        uint32_t len;
        uint32_t want; /* 0: only compared between the two */
    } cases[] = {
        {"check value", 0, "123456789", 9, 0xCBF43926u},
        {"continued", 0x9BE3E0A3u /* crc32 of "1234" */, "56789", 5, 0xCBF43926u},
        {"pangram", 0, "The quick brown fox jumps over the lazy dog", 43, 0x414FA339u},
        {"zero length keeps the crc", 0xCBF43926u, "", 0, 0xCBF43926u},
        {"null buffer", 0x12345678u, NULL, 5, 0},
        {"largest inventory image", 0, image, sizeof image, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        uint32_t a = apdesc_crc32(cases[i].crc, cases[i].buf, cases[i].len);
        unsigned long z = zlib_crc32(cases[i].crc, cases[i].buf, cases[i].len);
        printf("%-26s apdesc 0x%08lx zlib 0x%08lx\n", cases[i].what, (unsigned long)a, z);
        expect_value("zlib", z, a);
        if (cases[i].want != 0 || cases[i].buf == NULL)
            expect_value("apdesc", a, cases[i].want);
    }
    expect_value("the program's crc32", crc32(0, "123456789", 9), 0xCBF43926u);
    expect_value("the zlib user's crc32", zlib_user_crc32(0, "123456789", 9), 0xCBF43926u);

    printf("%s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
