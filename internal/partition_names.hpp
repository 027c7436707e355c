// Names of the flash partitions that the manufacturing readers and the
// country code binding look up in the running AP's layout.
#pragma once

namespace apdesc::partition {

// The manufacturing data: an inventory image, or the legacy record.
inline constexpr const char mfg[] = "mfg";
// The serial number as text, on layouts that keep it apart.
inline constexpr const char sn[] = "sn";
// The country code record of an AP without TLV inventory.
inline constexpr const char cc[] = "cc";

} // namespace apdesc::partition
