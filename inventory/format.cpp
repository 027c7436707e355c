// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) and the inventory's
// big-endian field readers.
#include <array>
#include <cstddef>

#include "apdesc.h"
#include "internal/bytes.hpp"

namespace {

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

// Long inputs run as three independent lanes of crc_lane bytes each, so that
// the table lookups of one lane overlap the others' instead of waiting on a
// single register. The register is linear in its start value and the data:
// the CRC of A B C from r is shift(shift(reg(r, A)) ^ reg(0, B)) ^ reg(0, C),
// where shift advances a register over crc_lane zero bytes.
constexpr uint32_t crc_lanes = 3;
constexpr uint32_t crc_lane = 256;

using crc_shift_table = std::array<std::array<uint32_t, 256>, 4>;

// shift() is a linear map of the 32 register bits: tabulated per register
// byte from the images of the single bits.
constexpr crc_shift_table make_crc_shift()
{
    std::array<uint32_t, 32> bit_image{};
    for (size_t bit = 0; bit < 32; ++bit) {
        uint32_t reg = 1u << bit;
        for (size_t n = 0; n < crc_lane; ++n)
            reg = crc_tables[0][reg & 0xFFu] ^ (reg >> 8);
        bit_image[bit] = reg;
    }
    crc_shift_table t{};
    for (size_t k = 0; k < 4; ++k)
        for (size_t b = 0; b < 256; ++b)
            for (size_t i = 0; i < 8; ++i)
                if ((b >> i) & 1u)
                    t[k][b] ^= bit_image[8 * k + i];
    return t;
}

constexpr crc_shift_table crc_shift = make_crc_shift();

constexpr uint32_t load_le32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Eight bytes into the register.
inline uint32_t crc_step8(uint32_t reg, const uint8_t *p)
{
    const auto &t = crc_tables;
    uint32_t lo = reg ^ load_le32(p);
    uint32_t hi = load_le32(p + 4);
    return t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
           t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
}

constexpr uint32_t crc_shift_lane(uint32_t reg)
{
    const auto &t = crc_shift;
    return t[0][reg & 0xFFu] ^ t[1][(reg >> 8) & 0xFFu] ^ t[2][(reg >> 16) & 0xFFu] ^
           t[3][reg >> 24];
}

constexpr uint32_t crc_zero_bytes(uint32_t reg, size_t n)
{
    for (; n > 0; --n)
        reg = crc_tables[0][reg & 0xFFu] ^ (reg >> 8);
    return reg;
}
static_assert(crc_shift_lane(0x12345678u) == crc_zero_bytes(0x12345678u, crc_lane) &&
              crc_shift_lane(0xFFFFFFFFu) == crc_zero_bytes(0xFFFFFFFFu, crc_lane));

// The register update without preset or final inversion.
uint32_t crc_update(uint32_t reg, const uint8_t *p, uint32_t len)
{
    for (; len >= crc_lanes * crc_lane; len -= crc_lanes * crc_lane, p += crc_lanes * crc_lane) {
        uint32_t r0 = reg, r1 = 0, r2 = 0;
        for (size_t i = 0; i < crc_lane; i += 8) {
            r0 = crc_step8(r0, p + i);
            r1 = crc_step8(r1, p + crc_lane + i);
            r2 = crc_step8(r2, p + 2 * crc_lane + i);
        }
        reg = crc_shift_lane(crc_shift_lane(r0) ^ r1) ^ r2;
    }
    for (; len >= 8; len -= 8, p += 8)
        reg = crc_step8(reg, p);
    for (; len > 0; --len, ++p)
        reg = crc_tables[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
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
