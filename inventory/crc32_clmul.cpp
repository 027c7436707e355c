// CRC-32 by carry-less multiplication on x86 (64- and 32-bit): PCLMULQDQ
// folding of 16 bytes a step, and VPCLMULQDQ folding on 256- and 512-bit
// registers, each compiled for its instructions alone (VEX or EVEX encoded,
// never legacy SSE, which runs at half speed beside wide-register code) and
// run only where the processor has them. Every path takes inputs below 256
// bytes the same way, in its own entry: four 16-byte lanes, one lane, the
// last partial lane by a byte shuffle, and the 16 bytes left reduced to the
// register by three more products (Barrett's reduction), no tables.
#include "inventory/crc32.hpp"

#if defined(APDESC_CRC32_CLMUL)

#include <immintrin.h>

#include "inventory/x86_features.hpp"

#define APDESC_PCLMUL     __attribute__((target("avx,pclmul")))
#define APDESC_VPCLMUL256 __attribute__((target("avx2,pclmul,vpclmulqdq")))
#define APDESC_VPCLMUL512 __attribute__((target("avx512f,avx512vl,avx2,pclmul,vpclmulqdq")))
#define APDESC_INLINE     inline __attribute__((always_inline))
// The wide registers' loops, out of line: the entries stay small for the
// short inputs (on i386 the loops' spills would realign the stack of every
// call), which measures faster even at 256 bytes.
#define APDESC_WIDE __attribute__((noinline)) APDESC_CRC32_CALL

namespace apdesc {

namespace {

// ---- Folding constants ----------------------------------------------------------
//
// The bytes are a polynomial over GF(2), the first byte's low bit the highest
// term. A 16-byte lane loaded little-endian holds in its low 64 bits the
// lane's higher half H and in its high 64 bits the lower half L, bit i of
// each the coefficient of x^(63-i). Moving the lane F bits further on
// multiplies it by x^F; modulo the polynomial P that is
//   H * (x^(F+64) mod P) + L * (x^F mod P),
// two 64x32-bit carry-less products that fit in the 128 bits of the lane F
// bits on, where they are added to the data there. The product of two such
// reflected operands comes out one place low, so the constants are taken
// one power lower: x^(F+63) and x^(F-1).

// x^n modulo P = x^32 + 0x04C11DB7 (coefficient j at bit j).
constexpr uint32_t x_power_mod(unsigned n)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7ull;
    }
    return static_cast<uint32_t>(r);
}

// The coefficient of x^j at bit 63 - j.
constexpr uint64_t reflected(uint32_t k)
{
    uint64_t out = 0;
    for (unsigned j = 0; j < 32; ++j)
        if ((k >> j) & 1u)
            out |= uint64_t{1} << (63 - j);
    return out;
}

struct fold_constants {
    uint64_t low;  // multiplies the lane's low 64 bits (H)
    uint64_t high; // multiplies its high 64 bits (L)
};

constexpr fold_constants fold_by(unsigned bits)
{
    return {reflected(x_power_mod(bits + 63)), reflected(x_power_mod(bits - 1))};
}

// Distances: one, two and three lanes, and four registers of 16, 32 and
// 64 bytes.
constexpr fold_constants fold_128 = fold_by(128);
constexpr fold_constants fold_256 = fold_by(256);
constexpr fold_constants fold_384 = fold_by(384);
constexpr fold_constants fold_512 = fold_by(512);
constexpr fold_constants fold_768 = fold_by(768);
constexpr fold_constants fold_1024 = fold_by(1024);
constexpr fold_constants fold_1536 = fold_by(1536);
constexpr fold_constants fold_2048 = fold_by(2048);

// The final reduction's constants: floor(x^96 / P) less its x^0 term, x^t
// at bit 64 - t, and P, x^t at bit 32 - t.
constexpr uint64_t quotient_x96()
{
    // Long division, one quotient term at a time: `r` holds the
    // remainder's terms x^(s+32) down to x^s at bits 32 to 0.
    uint64_t q = 0, r = uint64_t{1} << 32;
    for (int s = 64; s >= 0; --s, r <<= 1) {
        if ((r >> 32) & 1u) {
            r ^= 0x104C11DB7ull;
            if (s > 0)
                q |= uint64_t{1} << (64 - s);
        }
    }
    return q;
}

constexpr uint64_t barrett_quotient = quotient_x96();
constexpr uint64_t barrett_polynomial = (reflected(0x04C11DB7u) >> 31) | 1u;
static_assert(barrett_quotient == 0xB4E5B025F7011641ull && barrett_polynomial == 0x1DB710641ull);

// x^n mod P, x^t at bit 32 - t: a 64-bit half of a lane times it is a
// polynomial below x^96, x^(95-i) at bit i, what barrett takes.
constexpr uint64_t to_y(unsigned n)
{
    return reflected(x_power_mod(n)) >> 31;
}

// ---- 16 bytes a step ----------------------------------------------------------

APDESC_PCLMUL APDESC_INLINE __m128i load128(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

APDESC_PCLMUL APDESC_INLINE __m128i constants128(fold_constants k)
{
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_PCLMUL APDESC_INLINE __m128i fold(__m128i x, __m128i k, __m128i data)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// The register from Y, a polynomial below x^96 (x^(95-i) at bit i), that
// is Y mod P, by Barrett's reduction: the quotient Y / P is the top half
// of floor(Y / x^32) * floor(x^96 / P) (whose x^0 term reaches none of the
// quotient's terms below x^32, the only ones that count), and the
// register is Y + quotient * P, below x^32: bits 64 to 95.
APDESC_PCLMUL APDESC_INLINE uint32_t barrett(__m128i y)
{
    const __m128i k = _mm_set_epi64x(static_cast<long long>(barrett_polynomial),
                                     static_cast<long long>(barrett_quotient));
    const __m128i quotient = _mm_clmulepi64_si128(y, k, 0x00);
    return static_cast<uint32_t>(
        _mm_extract_epi32(_mm_xor_si128(y, _mm_clmulepi64_si128(quotient, k, 0x10)), 2));
}

// The register after the 16 bytes of `x`, folded from everything before
// them, from a zero register: A * x^32 mod P for the lane's polynomial A,
// whose higher half H moves 96 bits on (x^32 of them the register's) onto
// its lower half L moved 32: Y = H * (x^96 mod P) + L * x^32.
APDESC_PCLMUL APDESC_INLINE uint32_t reduce(__m128i x)
{
    const __m128i k = _mm_set_epi64x(0, static_cast<long long>(to_y(96)));
    return barrett(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_srli_si128(x, 8)));
}

// Byte shuffles for a partial lane: from entry n, the bytes of a lane moved
// 16 - n places on (0x80 and up: a zero byte), and with the top bit flipped,
// moved n places back.
alignas(16) constexpr uint8_t lane_shift[32] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The last 16-byte steps of every path, from one lane, and the last n < 16
// bytes: the 16 + n bytes seen as a lane of 16 - n zeros and x's first n
// bytes (zeros ahead of a zero register change nothing), folded onto x's
// other bytes and the n; those n are the end of a lane loaded 16 - n bytes
// back, over bytes x already holds.
APDESC_PCLMUL APDESC_INLINE uint32_t fold_lanes_to_end(__m128i x, const uint8_t *p, size_t len)
{
    const __m128i k128 = constants128(fold_128);
    for (; len >= 16; len -= 16, p += 16)
        x = fold(x, k128, load128(p));
    if (len > 0) {
        const __m128i on = load128(lane_shift + len);
        const __m128i back = _mm_xor_si128(on, _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i rest = _mm_blendv_epi8(load128(p + len - 16), _mm_shuffle_epi8(x, back), on);
        x = fold(_mm_shuffle_epi8(x, on), k128, rest);
    }
    return reduce(x);
}

// 16 bytes or more: four lanes in flight, 64 bytes a step, while 64 bytes
// are left, then one. The four lanes join in one step, each moved by its
// distance from the last.
APDESC_PCLMUL APDESC_INLINE uint32_t lanes(uint32_t reg, const uint8_t *p, size_t len)
{
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    if (len < 64)
        return fold_lanes_to_end(x0, p + 16, len - 16);
    const __m128i k512 = constants128(fold_512);
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    for (p += 64, len -= 64; len >= 64; p += 64, len -= 64) {
        x0 = fold(x0, k512, load128(p));
        x1 = fold(x1, k512, load128(p + 16));
        x2 = fold(x2, k512, load128(p + 32));
        x3 = fold(x3, k512, load128(p + 48));
    }
    const __m128i joined = _mm_xor_si128(
        fold(x0, constants128(fold_384), x3),
        fold(x1, constants128(fold_256), fold(x2, constants128(fold_128), _mm_setzero_si128())));
    return fold_lanes_to_end(joined, p, len);
}

// ---- 32 bytes a register ------------------------------------------------------

APDESC_VPCLMUL256 APDESC_INLINE __m256i load256(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

APDESC_VPCLMUL256 APDESC_INLINE __m256i constants256(fold_constants k)
{
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_VPCLMUL256 APDESC_INLINE __m256i fold(__m256i x, __m256i k, __m256i data)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            data);
}

// Folds a 32-byte register's first lane onto its second, then steps on.
APDESC_VPCLMUL256 APDESC_INLINE uint32_t fold_register_to_end(__m256i y, const uint8_t *p,
                                                              size_t len)
{
    const __m256i k256 = constants256(fold_256);
    for (; len >= 32; len -= 32, p += 32)
        y = fold(y, k256, load256(p));
    __m128i x =
        fold(_mm256_castsi256_si128(y), constants128(fold_128), _mm256_extracti128_si256(y, 1));
    return fold_lanes_to_end(x, p, len);
}

// ---- 64 bytes a register ------------------------------------------------------

APDESC_VPCLMUL512 APDESC_INLINE __m512i load512(const uint8_t *p)
{
    return _mm512_loadu_si512(p);
}

APDESC_VPCLMUL512 APDESC_INLINE __m512i constants512(fold_constants k)
{
    return _mm512_set_epi64(static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_VPCLMUL512 APDESC_INLINE __m512i fold(__m512i x, __m512i k, __m512i data)
{
    // Three-way exclusive or in one instruction.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), data, 0x96);
}

// The constants that move lane j of a 64-byte register `first` - 128 j bits
// on; zeros for a lane at distance 0.
template <unsigned first> APDESC_VPCLMUL512 APDESC_INLINE __m512i lane_constants()
{
    constexpr fold_constants a = fold_by(first), b = fold_by(first - 128);
    constexpr fold_constants c = fold_by(first - 256);
    constexpr fold_constants d = first > 384 ? fold_by(first - 384) : fold_constants{0, 0};
    return _mm512_set_epi64(static_cast<long long>(d.high), static_cast<long long>(d.low),
                            static_cast<long long>(c.high), static_cast<long long>(c.low),
                            static_cast<long long>(b.high), static_cast<long long>(b.low),
                            static_cast<long long>(a.high), static_cast<long long>(a.low));
}

// The lanes of a register's last 64 bytes, and `earlier` (products of lanes
// before them, already moved here), joined into one lane: each moved by its
// distance from the last, which stays as it is (the zeroing form of the
// extracts: GCC 12 warns of the plain ones' undefined filler).
APDESC_VPCLMUL512 APDESC_INLINE __m128i join(__m512i z, __m512i earlier = _mm512_setzero_si512())
{
    const __m512i moved =
        fold(z, lane_constants<384>(), _mm512_xor_si512(earlier, _mm512_maskz_mov_epi64(0xC0, z)));
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, moved, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xFF, moved, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
}

// Four registers of 256 consecutive bytes joined into one lane in one step.
APDESC_VPCLMUL512 APDESC_INLINE __m128i join(__m512i z0, __m512i z1, __m512i z2, __m512i z3)
{
    const __m512i zero = _mm512_setzero_si512();
    return join(z3, _mm512_ternarylogic_epi64(fold(z0, lane_constants<1920>(), zero),
                                              fold(z1, lane_constants<1408>(), zero),
                                              fold(z2, lane_constants<896>(), zero), 0x96));
}

// The constants that take lane j of a 64-byte register, `last` + 384 - 128 j
// bits before the end of the input, into barrett's Y: its higher half
// times x^(96 + distance) mod P, its lower half times x^(32 + distance).
template <unsigned last> APDESC_VPCLMUL512 APDESC_INLINE __m512i y_constants()
{
    return _mm512_set_epi64(
        static_cast<long long>(to_y(last + 32)), static_cast<long long>(to_y(last + 96)),
        static_cast<long long>(to_y(last + 160)), static_cast<long long>(to_y(last + 224)),
        static_cast<long long>(to_y(last + 288)), static_cast<long long>(to_y(last + 352)),
        static_cast<long long>(to_y(last + 416)), static_cast<long long>(to_y(last + 480)));
}

// The register after 64-byte registers that end the input, the last of
// them `z`, and `earlier` (products of those before, already in Y): every
// lane straight into Y, which saves reduce's product.
APDESC_VPCLMUL512 APDESC_INLINE uint32_t finish(__m512i z, __m512i earlier)
{
    const __m512i y = fold(z, y_constants<0>(), earlier);
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, y, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xFF, y, 1));
    return barrett(
        _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1)));
}

APDESC_VPCLMUL512 APDESC_INLINE uint32_t finish(__m512i z0, __m512i z1, __m512i z2, __m512i z3)
{
    const __m512i zero = _mm512_setzero_si512();
    return finish(z3, _mm512_ternarylogic_epi64(fold(z0, y_constants<1536>(), zero),
                                                fold(z1, y_constants<1024>(), zero),
                                                fold(z2, y_constants<512>(), zero), 0x96));
}

// ---- Processor features ---------------------------------------------------------

} // namespace

// The C library's bits are of features that are active: present, and their
// registers saved by the system (for AVX-512 the opmask and all of ZMM).
bool crc32_cpu_supports(crc32_path path)
{
    const bool pclmul = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(AVX);
    const bool vpclmul256 = pclmul && CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(VPCLMULQDQ);
    switch (path) {
    case crc32_path::portable:
        return true;
    case crc32_path::pclmul:
        return pclmul;
    case crc32_path::vpclmul256:
        return vpclmul256;
    case crc32_path::vpclmul512:
        return vpclmul256 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL);
    }
    return false;
}

// ---- The entries ------------------------------------------------------------------
//
// Below 16 bytes the tables; up to 256 bytes the lanes, inlined in every
// entry so that a short input takes one call whatever the path.

APDESC_PCLMUL APDESC_CRC32_CALL uint32_t crc32_update_pclmul(uint32_t crc, const uint8_t *p,
                                                             size_t len, uint32_t flip)
{
    if (len < 16)
        return crc32_update_portable(crc, p, len, flip);
    return lanes(crc ^ flip, p, len) ^ flip;
}

#if APDESC_CRC32_WIDEST >= 2
namespace {

// Four 32-byte registers in flight, 128 bytes a step (at least 256 bytes).
APDESC_VPCLMUL256 APDESC_WIDE uint32_t registers256(uint32_t reg, const uint8_t *p, size_t len)
{
    const __m256i k1024 = constants256(fold_1024);
    const __m256i k256 = constants256(fold_256);
    __m256i y0 =
        _mm256_xor_si256(load256(p), _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
    __m256i y1 = load256(p + 32), y2 = load256(p + 64), y3 = load256(p + 96);
    for (p += 128, len -= 128; len >= 128; p += 128, len -= 128) {
        y0 = fold(y0, k1024, load256(p));
        y1 = fold(y1, k1024, load256(p + 32));
        y2 = fold(y2, k1024, load256(p + 64));
        y3 = fold(y3, k1024, load256(p + 96));
    }
    // The registers join in one step, each moved by its distance from the last.
    const __m256i joined =
        _mm256_xor_si256(fold(y0, constants256(fold_768), y3),
                         fold(y1, constants256(fold_512), fold(y2, k256, _mm256_setzero_si256())));
    return fold_register_to_end(joined, p, len);
}

} // namespace

APDESC_VPCLMUL256 APDESC_CRC32_CALL uint32_t crc32_update_vpclmul256(uint32_t crc, const uint8_t *p,
                                                                     size_t len, uint32_t flip)
{
    if (len < 16)
        return crc32_update_portable(crc, p, len, flip);
    if (len < 256)
        return lanes(crc ^ flip, p, len) ^ flip;
    return registers256(crc ^ flip, p, len) ^ flip;
}
#endif

#if APDESC_CRC32_WIDEST >= 3
namespace {

// Four 64-byte registers in flight, 256 bytes a step (at least 256 bytes).
APDESC_VPCLMUL512 APDESC_WIDE uint32_t registers512(uint32_t reg, const uint8_t *p, size_t len)
{
    const __m512i k2048 = constants512(fold_2048);
    const __m512i k512 = constants512(fold_512);
    __m512i z0 = _mm512_xor_si512(load512(p), _mm512_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    __m512i z1 = load512(p + 64), z2 = load512(p + 128), z3 = load512(p + 192);
    for (p += 256, len -= 256; len >= 256; p += 256, len -= 256) {
        z0 = fold(z0, k2048, load512(p));
        z1 = fold(z1, k2048, load512(p + 64));
        z2 = fold(z2, k2048, load512(p + 128));
        z3 = fold(z3, k2048, load512(p + 192));
    }
    if (len == 0)
        return finish(z0, z1, z2, z3);
    if (len < 64)
        return fold_lanes_to_end(join(z0, z1, z2, z3), p, len);
    z3 =
        _mm512_xor_si512(fold(z0, constants512(fold_1536), z3),
                         fold(z1, constants512(fold_1024), fold(z2, k512, _mm512_setzero_si512())));
    for (; len >= 64; len -= 64, p += 64)
        z3 = fold(z3, k512, load512(p));
    if (len == 0)
        return finish(z3, _mm512_setzero_si512());
    return fold_lanes_to_end(join(z3), p, len);
}

} // namespace

APDESC_VPCLMUL512 APDESC_CRC32_CALL uint32_t crc32_update_vpclmul512(uint32_t crc, const uint8_t *p,
                                                                     size_t len, uint32_t flip)
{
    if (len < 16)
        return crc32_update_portable(crc, p, len, flip);
    if (len < 256)
        return lanes(crc ^ flip, p, len) ^ flip;
    return registers512(crc ^ flip, p, len) ^ flip;
}
#endif

} // namespace apdesc

#endif // APDESC_CRC32_CLMUL
