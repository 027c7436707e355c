// The legacy manufacturing record at the start of "mfg" on an AP without TLV
// inventory: the fields the library reads, by offset. The record ends with
// the serial number; the bytes around the fields are not read.
#pragma once

#include <cstdint>

namespace apdesc::legacy {

inline constexpr uint32_t major_rev_at = 9;  // 2 ASCII bytes
inline constexpr uint32_t minor_rev_at = 11; // 2 ASCII bytes
inline constexpr uint32_t rev_size = 2;
inline constexpr uint32_t mac_at = 28; // 6 raw bytes, first byte first
inline constexpr uint32_t mac_size = 6;
inline constexpr uint32_t serial_at = 36; // 9 ASCII bytes, not terminated
inline constexpr uint32_t serial_size = 9;

// Bytes from the start of the partition through the last byte read: a copy
// of "mfg" shorter than this holds no legacy record.
inline constexpr uint32_t record_size = serial_at + serial_size;

static_assert(major_rev_at + rev_size <= minor_rev_at && minor_rev_at + rev_size <= mac_at &&
                  mac_at + mac_size <= serial_at,
              "the fields do not overlap");

} // namespace apdesc::legacy
