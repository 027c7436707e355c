#ifndef ZLIB_USER_H
#define ZLIB_USER_H

typedef unsigned long (*zlib_user_crc32_fn)(unsigned long crc, const unsigned char *buf,
                                            unsigned len);

/* crc32 as this library's own reference binds it. */
unsigned long zlib_user_crc32(unsigned long crc, const void *buf, unsigned len);
/* The function that reference reaches. */
zlib_user_crc32_fn zlib_user_crc32_target(void);

#endif
