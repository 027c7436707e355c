// CRC-32 by carry-less multiplication on x86-64: PCLMULQDQ folding of 16
// bytes a step, and VPCLMULQDQ folding on 256- and 512-bit registers, each
// compiled for its instructions alone (VEX or EVEX encoded, never legacy
// SSE, which runs at half speed beside wide-register code) and run only
// where the processor has them.
#include "inventory/crc32.hpp"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#define APDESC_PCLMUL     __attribute__((target("avx,pclmul")))
#define APDESC_VPCLMUL256 __attribute__((target("avx2,pclmul,vpclmulqdq")))
#define APDESC_VPCLMUL512 __attribute__((target("avx512f,avx2,pclmul,vpclmulqdq")))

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

// Distances: one lane, and four registers of 16, 32 and 64 bytes.
constexpr fold_constants fold_128 = fold_by(128);
constexpr fold_constants fold_256 = fold_by(256);
constexpr fold_constants fold_512 = fold_by(512);
constexpr fold_constants fold_1024 = fold_by(1024);
constexpr fold_constants fold_2048 = fold_by(2048);

// The register after the 16 bytes of `x`, folded from everything before
// them, and then the last `len` (< 16) bytes at p.
APDESC_PCLMUL uint32_t finish(__m128i x, const uint8_t *p, size_t len)
{
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
    return crc32_update_portable(crc32_update_portable(0, rest, sizeof rest), p, len);
}

// ---- 16 bytes a step ----------------------------------------------------------

APDESC_PCLMUL inline __attribute__((always_inline)) __m128i load128(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

APDESC_PCLMUL inline __attribute__((always_inline)) __m128i constants128(fold_constants k)
{
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_PCLMUL inline __attribute__((always_inline)) __m128i fold(__m128i x, __m128i k, __m128i data)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// The last 16-byte steps of every path, from one lane.
APDESC_PCLMUL inline __attribute__((always_inline)) uint32_t
fold_lanes_to_end(__m128i x, const uint8_t *p, size_t len)
{
    const __m128i k128 = constants128(fold_128);
    for (; len >= 16; len -= 16, p += 16)
        x = fold(x, k128, load128(p));
    return finish(x, p, len);
}

// ---- 32 bytes a register ------------------------------------------------------

APDESC_VPCLMUL256 inline __attribute__((always_inline)) __m256i load256(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

APDESC_VPCLMUL256 inline __attribute__((always_inline)) __m256i constants256(fold_constants k)
{
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_VPCLMUL256 inline __attribute__((always_inline)) __m256i fold(__m256i x, __m256i k,
                                                                     __m256i data)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            data);
}

// Folds a 32-byte register's first lane onto its second, then steps on.
APDESC_VPCLMUL256 inline __attribute__((always_inline)) uint32_t
fold_register_to_end(__m256i y, const uint8_t *p, size_t len)
{
    const __m256i k256 = constants256(fold_256);
    for (; len >= 32; len -= 32, p += 32)
        y = fold(y, k256, load256(p));
    __m128i x =
        fold(_mm256_castsi256_si128(y), constants128(fold_128), _mm256_extracti128_si256(y, 1));
    return fold_lanes_to_end(x, p, len);
}

// ---- 64 bytes a register ------------------------------------------------------

APDESC_VPCLMUL512 inline __attribute__((always_inline)) __m512i load512(const uint8_t *p)
{
    return _mm512_loadu_si512(p);
}

APDESC_VPCLMUL512 inline __attribute__((always_inline)) __m512i constants512(fold_constants k)
{
    return _mm512_set_epi64(static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low),
                            static_cast<long long>(k.high), static_cast<long long>(k.low));
}

APDESC_VPCLMUL512 inline __attribute__((always_inline)) __m512i fold(__m512i x, __m512i k,
                                                                     __m512i data)
{
    // Three-way exclusive or in one instruction.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), data, 0x96);
}

// ---- Processor features ---------------------------------------------------------

struct cpu_features {
    bool pclmul = false;
    bool vpclmul256 = false;
    bool vpclmul512 = false;
};

// The state components the system saves on a switch: XMM and YMM (bits 1,
// 2), and for AVX-512 also the opmask and both halves of ZMM (bits 5-7).
uint64_t saved_state()
{
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

cpu_features detect()
{
    cpu_features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    const bool has_pclmul = (c & bit_PCLMUL) != 0;
    const bool has_osxsave = (c & bit_OSXSAVE) != 0;
    const bool has_avx = (c & bit_AVX) != 0;
    if (!has_pclmul || !has_osxsave || !has_avx)
        return f;
    const uint64_t state = saved_state();
    if ((state & 0x6u) != 0x6u)
        return f;
    f.pclmul = true;
    if (__get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid_count(7, 0, a, b, c, d);
    const bool has_avx2 = (b & bit_AVX2) != 0;
    const bool has_avx512f = (b & bit_AVX512F) != 0;
    const bool has_vpclmul = (c & bit_VPCLMULQDQ) != 0;
    f.vpclmul256 = has_avx2 && has_vpclmul;
    f.vpclmul512 = f.vpclmul256 && has_avx512f && (state & 0xE6u) == 0xE6u;
    return f;
}

} // namespace

bool crc32_cpu_supports(crc32_path path)
{
    const cpu_features f = detect();
    switch (path) {
    case crc32_path::portable:
        return true;
    case crc32_path::pclmul:
        return f.pclmul;
    case crc32_path::vpclmul256:
        return f.vpclmul256;
    case crc32_path::vpclmul512:
        return f.vpclmul512;
    }
    return false;
}

// Four lanes in flight, 64 bytes a step; the table path below 64 bytes,
// where it is as fast.
APDESC_PCLMUL uint32_t crc32_update_pclmul(uint32_t reg, const uint8_t *p, size_t len)
{
    if (len < 64)
        return crc32_update_portable(reg, p, len);
    const __m128i k512 = constants128(fold_512);
    const __m128i k128 = constants128(fold_128);
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    for (p += 64, len -= 64; len >= 64; p += 64, len -= 64) {
        x0 = fold(x0, k512, load128(p));
        x1 = fold(x1, k512, load128(p + 16));
        x2 = fold(x2, k512, load128(p + 32));
        x3 = fold(x3, k512, load128(p + 48));
    }
    x1 = fold(x0, k128, x1);
    x2 = fold(x1, k128, x2);
    x3 = fold(x2, k128, x3);
    return fold_lanes_to_end(x3, p, len);
}

// Four 32-byte registers in flight, 128 bytes a step; 16 bytes a step below
// 256 bytes.
APDESC_VPCLMUL256 uint32_t crc32_update_vpclmul256(uint32_t reg, const uint8_t *p, size_t len)
{
    if (len < 256)
        return crc32_update_pclmul(reg, p, len);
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
    y1 = fold(y0, k256, y1);
    y2 = fold(y1, k256, y2);
    y3 = fold(y2, k256, y3);
    return fold_register_to_end(y3, p, len);
}

// Four 64-byte registers in flight, 256 bytes a step; 32-byte registers
// below 512 bytes.
APDESC_VPCLMUL512 uint32_t crc32_update_vpclmul512(uint32_t reg, const uint8_t *p, size_t len)
{
    if (len < 512)
        return crc32_update_vpclmul256(reg, p, len);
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
    z1 = fold(z0, k512, z1);
    z2 = fold(z1, k512, z2);
    z3 = fold(z2, k512, z3);
    for (; len >= 64; len -= 64, p += 64)
        z3 = fold(z3, k512, load512(p));
    // The register's first half folded onto its second (the zeroing form of
    // the extract: GCC 12 warns of the plain one's undefined filler).
    __m256i y = fold(_mm512_maskz_extracti64x4_epi64(0xFF, z3, 0), constants256(fold_256),
                     _mm512_maskz_extracti64x4_epi64(0xFF, z3, 1));
    return fold_register_to_end(y, p, len);
}

} // namespace apdesc

#endif // __x86_64__
