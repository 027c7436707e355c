// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) inside the library:
// the register update behind crc32 and crc32_no_comp, and the ways of
// computing it. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace apdesc {

// On i386 an update takes its first three arguments in registers, as it
// does on x86-64.
#if defined(__i386__)
#define APDESC_CRC32_CALL __attribute__((regparm(3)))
#else
#define APDESC_CRC32_CALL
#endif

// The register update, one table step per byte as the definition says: the
// register starts at `crc` ^ `flip` and, after the `len` bytes at `p`, is
// returned ^ `flip`. A `flip` of ~0 is crc32's preset and final inversion,
// 0 crc32_no_comp's none; either way the exported function's call is its
// last step, so that it jumps to the path.
using crc32_update_fn = APDESC_CRC32_CALL uint32_t (*)(uint32_t crc, const uint8_t *p, size_t len,
                                                       uint32_t flip);

// The ways the update is computed. Every one gives the definition's result;
// they differ in speed only. The carry-less multiply paths exist on x86
// (64- and 32-bit) alone and run only where the processor has the
// instructions; APDESC_CRC32_WIDEST (a build setting) leaves out the paths
// wider than the one it names.
enum class crc32_path : uint8_t {
    portable,   // tables, any processor, either byte order
    pclmul,     // PCLMULQDQ folding, 16 bytes a step (AVX encoding)
    vpclmul256, // VPCLMULQDQ on 256-bit registers (AVX2)
    vpclmul512, // VPCLMULQDQ on 512-bit registers (AVX-512F and VL)
};

inline constexpr crc32_path crc32_paths[] = {crc32_path::portable, crc32_path::pclmul,
                                             crc32_path::vpclmul256, crc32_path::vpclmul512};

const char *crc32_path_name(crc32_path path);

// The update of `path`, or nullptr where this build or this processor lacks it.
crc32_update_fn crc32_path_update(crc32_path path);

// The fastest path this processor has: what crc32 runs unless told otherwise.
crc32_path crc32_best_path();

// Makes crc32 and crc32_no_comp run `path` from now on (tests and benchmarks
// use it to reach every path on one machine); false, and nothing changed,
// where the path is missing.
bool crc32_select(crc32_path path);

// The path crc32 runs now: the one selected, or the one its first call
// chooses.
crc32_path crc32_selected();

// The table path, which the others also use below 16 bytes.
APDESC_CRC32_CALL uint32_t crc32_update_portable(uint32_t crc, const uint8_t *p, size_t len,
                                                 uint32_t flip);

#if !defined(APDESC_CRC32_WIDEST)
#define APDESC_CRC32_WIDEST 3 // vpclmul512
#endif

#if (defined(__x86_64__) || defined(__i386__)) && APDESC_CRC32_WIDEST > 0
#define APDESC_CRC32_CLMUL 1
// crc32_clmul.cpp. Whether the processor runs a carry-less multiply path,
// read from the feature bits the C library already holds (what the
// processor has and the system saves the registers of, less what
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,... turns off), so that no
// process executes CPUID for it; each update runs only where this says so.
bool crc32_cpu_supports(crc32_path path);
APDESC_CRC32_CALL uint32_t crc32_update_pclmul(uint32_t crc, const uint8_t *p, size_t len,
                                               uint32_t flip);
APDESC_CRC32_CALL uint32_t crc32_update_vpclmul256(uint32_t crc, const uint8_t *p, size_t len,
                                                   uint32_t flip);
APDESC_CRC32_CALL uint32_t crc32_update_vpclmul512(uint32_t crc, const uint8_t *p, size_t len,
                                                   uint32_t flip);
#endif

} // namespace apdesc
