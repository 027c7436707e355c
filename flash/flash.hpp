// Private declarations shared by the flash subsystem's sources.
#pragma once

#include <cstdint>
#include <span>

#include "apdesc.h"

namespace apdesc {

// The running AP's current flash layout. Learns the AP's type and record on
// the first call and asks for the variant index on every call; aborts the
// process when the record or the variant cannot be had.
const ap_flash_variant &current_flash_variant();

// Result of write_whole_partition when the write went through but flash
// does not read back as written.
constexpr int32_t partition_differs = -1;

// Rewrites the whole of `part` from `data` (part.size bytes) with the flash
// unlocked and the console quiet, relocks the flash and restores the console
// level whatever the write did, then reads the partition back through
// `scratch` and compares. 0; the non-zero result of WriteApFlash; or
// partition_differs when the read-back fails or differs.
int32_t write_whole_partition(const ap_flash_partition &part, const uint8_t *data,
                              std::span<uint8_t> scratch);

// Tells the manufacturing readers that "mfg" now holds `partition` (written
// and read back): a copy of theirs that no inventory check has seen yet takes
// it over, so that its first check cannot bring back what was replaced.
void manuf_partition_rewritten(std::span<const uint8_t> partition);

} // namespace apdesc
