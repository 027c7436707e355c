// The inventory's big-endian field readers.
#include "apdesc.h"
#include "internal/bytes.hpp"

extern "C" {

// Any address: the bytes are read one at a time.
APDESC_API int32_t invent_getshort(const void *p)
{
    return apdesc::load_be16(static_cast<const uint8_t *>(p));
}

APDESC_API uint32_t invent_getlong(const void *p)
{
    return apdesc::load_be32(static_cast<const uint8_t *>(p));
}

} // extern "C"
