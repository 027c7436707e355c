// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320): the exported crc32
// and crc32_no_comp, the table path every processor runs, and the choice of
// path on x86, made once on the first call.
#include "inventory/crc32.hpp"

#include <array>
#include <atomic>

#include "apdesc.h"

namespace apdesc {

namespace {

constexpr uint32_t crc_polynomial = 0xEDB88320u;

using crc_table = std::array<uint32_t, 256>;

// Slice 0 is the standard byte-wise table; slice k advances a byte's
// contribution by k further bytes, so that eight bytes fold in per step.
constexpr size_t crc_slices = 8;

constexpr std::array<crc_table, crc_slices> make_slice_tables()
{
    std::array<crc_table, crc_slices> t{};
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

alignas(64) constexpr std::array<crc_table, crc_slices> slice = make_slice_tables();
static_assert(slice[0][1] == 0x77073096u && slice[0][255] == 0x2D02EF8Du);

constexpr uint32_t zero_bytes(uint32_t reg, size_t n)
{
    for (; n > 0; --n)
        reg = slice[0][reg & 0xFFu] ^ (reg >> 8);
    return reg;
}

// Long inputs run as interleaved lanes ("braids"): a block is `lanes` words
// of four bytes and lane j takes word j of every block, each lane keeping its
// own register as if the other lanes' bytes were zeros, so the lanes' table
// lookups overlap instead of waiting on one register. A lane's register
// steps over its word and the rest of the block at once: braid[k][b] is
// byte b at place k of the word carried over the block's remaining bytes.
// At the last block the registers join (the CRC is linear). Each lane keeps
// one register, so the lane count follows the processor's registers: eight
// lanes where there are sixteen, five (as few as hide the table latency)
// on 32-bit processors.
constexpr size_t crc_word = 4;
constexpr size_t crc_lanes = sizeof(void *) >= 8 ? 8 : 5;
constexpr size_t crc_block = crc_lanes * crc_word;

constexpr std::array<crc_table, crc_word> make_braid_tables()
{
    std::array<crc_table, crc_word> t{};
    for (size_t k = 0; k < crc_word; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = zero_bytes(slice[0][b], crc_block - 1 - k);
    return t;
}

alignas(64) constexpr std::array<crc_table, crc_word> braid = make_braid_tables();

// Little-endian whatever the host: the first byte is the register's low byte.
constexpr uint32_t load_le32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Four bytes, already combined with the register, from a zero register.
inline uint32_t word_step(uint32_t w)
{
    return (slice[3][w & 0xFFu] ^ slice[2][(w >> 8) & 0xFFu]) ^
           (slice[1][(w >> 16) & 0xFFu] ^ slice[0][w >> 24]);
}

inline uint32_t braid_step(const crc_table *t, uint32_t w)
{
    return (t[0][w & 0xFFu] ^ t[1][(w >> 8) & 0xFFu]) ^ (t[2][(w >> 16) & 0xFFu] ^ t[3][w >> 24]);
}

// Eight bytes into the register.
inline uint32_t step8(uint32_t reg, const uint8_t *p)
{
    uint32_t lo = reg ^ load_le32(p);
    uint32_t hi = load_le32(p + 4);
    return ((slice[7][lo & 0xFFu] ^ slice[6][(lo >> 8) & 0xFFu]) ^
            (slice[5][(lo >> 16) & 0xFFu] ^ slice[4][lo >> 24])) ^
           ((slice[3][hi & 0xFFu] ^ slice[2][(hi >> 8) & 0xFFu]) ^
            (slice[1][(hi >> 16) & 0xFFu] ^ slice[0][hi >> 24]));
}

// At least two blocks: all but the last braided, the last joining the lanes.
uint32_t braided(uint32_t reg, const uint8_t *p, size_t blocks)
{
    // The tables' address in one register, opaque to the optimiser: 32-bit
    // position-independent code otherwise adds it up from two registers at
    // every lookup and runs out of registers for the lanes.
    const crc_table *t = braid.data();
    __asm__("" : "+r"(t));
    uint32_t c[crc_lanes] = {reg};
    for (; blocks > 1; --blocks, p += crc_block) {
#pragma GCC unroll 8
        for (size_t j = 0; j < crc_lanes; ++j)
            c[j] = braid_step(t, c[j] ^ load_le32(p + crc_word * j));
    }
    uint32_t joined = 0;
#pragma GCC unroll 8
    for (size_t j = 0; j < crc_lanes; ++j)
        joined = word_step(joined ^ c[j] ^ load_le32(p + crc_word * j));
    return joined;
}

// The table path's register update.
uint32_t table_update(uint32_t reg, const uint8_t *p, size_t len)
{
    if (len >= 2 * crc_block) {
        size_t blocks = len / crc_block;
        reg = braided(reg, p, blocks);
        p += blocks * crc_block;
        len -= blocks * crc_block;
    }
    for (; len >= 8; len -= 8, p += 8)
        reg = step8(reg, p);
    for (; len > 0; --len, ++p)
        reg = slice[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
    return reg;
}

#if defined(APDESC_CRC32_CLMUL)
APDESC_CRC32_CALL uint32_t choose_and_update(uint32_t crc, const uint8_t *p, size_t len,
                                             uint32_t flip);

// The path crc32 runs; the first call chooses it. A process that never
// computes a CRC never looks at the processor, and nothing runs at load time.
constinit std::atomic<crc32_update_fn> active{choose_and_update};

APDESC_CRC32_CALL uint32_t choose_and_update(uint32_t crc, const uint8_t *p, size_t len,
                                             uint32_t flip)
{
    crc32_update_fn chosen = crc32_path_update(crc32_best_path());
    crc32_update_fn expected = choose_and_update;
    // A path selected meanwhile stays; every thread that gets here chooses
    // the same.
    if (!active.compare_exchange_strong(expected, chosen, std::memory_order_relaxed))
        chosen = expected;
    return chosen(crc, p, len, flip);
}

inline uint32_t update(uint32_t crc, const uint8_t *p, size_t len, uint32_t flip)
{
    return active.load(std::memory_order_relaxed)(crc, p, len, flip);
}
#else
inline uint32_t update(uint32_t crc, const uint8_t *p, size_t len, uint32_t flip)
{
    return table_update(crc ^ flip, p, len) ^ flip;
}
#endif

} // namespace

APDESC_CRC32_CALL uint32_t crc32_update_portable(uint32_t crc, const uint8_t *p, size_t len,
                                                 uint32_t flip)
{
    return table_update(crc ^ flip, p, len) ^ flip;
}

const char *crc32_path_name(crc32_path path)
{
    switch (path) {
    case crc32_path::portable:
        return "portable";
    case crc32_path::pclmul:
        return "pclmul";
    case crc32_path::vpclmul256:
        return "vpclmul256";
    case crc32_path::vpclmul512:
        return "vpclmul512";
    }
    return "?";
}

crc32_update_fn crc32_path_update(crc32_path path)
{
    if (path == crc32_path::portable)
        return crc32_update_portable;
#if defined(APDESC_CRC32_CLMUL)
    if (static_cast<int>(path) > APDESC_CRC32_WIDEST || !crc32_cpu_supports(path))
        return nullptr;
    switch (path) {
    case crc32_path::pclmul:
        return crc32_update_pclmul;
#if APDESC_CRC32_WIDEST >= 2
    case crc32_path::vpclmul256:
        return crc32_update_vpclmul256;
#endif
#if APDESC_CRC32_WIDEST >= 3
    case crc32_path::vpclmul512:
        return crc32_update_vpclmul512;
#endif
    default:
        break;
    }
#endif
    return nullptr;
}

crc32_path crc32_best_path()
{
    for (crc32_path path : {crc32_path::vpclmul512, crc32_path::vpclmul256, crc32_path::pclmul})
        if (crc32_path_update(path) != nullptr)
            return path;
    return crc32_path::portable;
}

bool crc32_select(crc32_path path)
{
    crc32_update_fn fn = crc32_path_update(path);
    if (fn == nullptr)
        return false;
#if defined(APDESC_CRC32_CLMUL)
    active.store(fn, std::memory_order_relaxed);
#endif
    return true;
}

crc32_path crc32_selected()
{
#if defined(APDESC_CRC32_CLMUL)
    crc32_update_fn fn = active.load(std::memory_order_relaxed);
    if (fn == choose_and_update)
        fn = crc32_path_update(crc32_best_path());
    for (crc32_path path : crc32_paths)
        if (crc32_path_update(path) == fn)
            return path;
#endif
    return crc32_path::portable;
}

} // namespace apdesc

extern "C" {

// crc32(0, buf, len) is the plain CRC-32; pieces chain through `crc`.
APDESC_API uint32_t crc32(uint32_t crc, const void *buf, uint32_t len)
{
    if (!buf)
        return 0;
    return apdesc::update(crc, static_cast<const uint8_t *>(buf), len, ~0u);
}

// For callers that apply the preset and final inversion themselves.
APDESC_API uint32_t crc32_no_comp(uint32_t crc, const void *buf, uint32_t len)
{
    if (!buf)
        return 0;
    return apdesc::update(crc, static_cast<const uint8_t *>(buf), len, 0);
}

} // extern "C"
