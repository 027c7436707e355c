/* A library of a program's own that uses zlib and knows nothing of libapdesc:
 * its crc32 references are zlib's. */
#include <zlib.h>

#include "zlib_user.h"

unsigned long zlib_user_crc32(unsigned long crc, const void *buf, unsigned len)
{
    return crc32(crc, (const Bytef *)buf, (uInt)len);
}

zlib_user_crc32_fn zlib_user_crc32_target(void)
{
    return crc32;
}
