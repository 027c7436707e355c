// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) inside the library:
// the register update behind crc32 and crc32_no_comp, and the ways of
// computing it. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace apdesc {

// The register update without preset or final inversion: `reg` after the
// `len` bytes at `p`, one table step per byte as the definition says.
using crc32_update_fn = uint32_t (*)(uint32_t reg, const uint8_t *p, size_t len);

// The ways the update is computed. Every one gives the definition's result;
// they differ in speed only. The carry-less multiply paths exist on x86-64
// alone and run only where the processor has the instructions.
enum class crc32_path : uint8_t {
    portable,   // tables, any processor, either byte order
    pclmul,     // PCLMULQDQ folding, 16 bytes a step (AVX encoding)
    vpclmul256, // VPCLMULQDQ on 256-bit registers (AVX2)
    vpclmul512, // VPCLMULQDQ on 512-bit registers (AVX-512F)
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

// The table path, which the others also use for short inputs and tails.
uint32_t crc32_update_portable(uint32_t reg, const uint8_t *p, size_t len);

#if defined(__x86_64__)
// crc32_clmul.cpp. Whether the processor (and the system, which must save
// the wider registers) runs a carry-less multiply path; each update runs
// only where this says so.
bool crc32_cpu_supports(crc32_path path);
uint32_t crc32_update_pclmul(uint32_t reg, const uint8_t *p, size_t len);
uint32_t crc32_update_vpclmul256(uint32_t reg, const uint8_t *p, size_t len);
uint32_t crc32_update_vpclmul512(uint32_t reg, const uint8_t *p, size_t len);
#endif

} // namespace apdesc
