// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) and the inventory's
// big-endian field readers.
#include <array>
#include <cstddef>

#include "apdesc.h"
#include "internal/bytes.hpp"

namespace
{

constexpr uint32_t crc_polynomial = 0xEDB88320u;
constexpr size_t crc_slices = 8;

using crc_table = std::array<std::array<uint32_t, 256>, crc_slices>;

// Slice 0 is the standard byte-wise table; slice k advances a byte's
// contribution by k further bytes, so eight bytes fold in per step.
constexpr crc_table make_crc_tables()
{
    crc_table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ crc_polynomial : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < crc_slices; ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr crc_table crc_tables = make_crc_tables();
static_assert(crc_tables[0][1] == 0x77073096u && crc_tables[0][255] == 0x2D02EF8Du);

constexpr uint32_t load_le32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The register update without preset or final inversion.
uint32_t crc_update(uint32_t reg, const uint8_t *p, uint32_t len)
{
    const auto &t = crc_tables;
    for (; len >= 8; len -= 8, p += 8) {
        uint32_t lo = reg ^ load_le32(p);
        uint32_t hi = load_le32(p + 4);
        reg = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^
              t[4][lo >> 24] ^ t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^
              t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; len > 0; --len, ++p)
        reg = t[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
    return reg;
}

} // namespace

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

// crc32(0, buf, len) is the plain CRC-32; pieces chain through `crc`.
APDESC_API uint32_t crc32(uint32_t crc, const void *buf, uint32_t len)
{
    if (!buf)
        return 0;
    return ~crc_update(~crc, static_cast<const uint8_t *>(buf), len);
}

// For callers that apply the preset and final inversion themselves.
APDESC_API uint32_t crc32_no_comp(uint32_t crc, const void *buf, uint32_t len)
{
    if (!buf)
        return 0;
    return crc_update(crc, static_cast<const uint8_t *>(buf), len);
}

} // extern "C"
