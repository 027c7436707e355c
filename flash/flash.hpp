// Private declarations shared by the flash subsystem's sources.
#pragma once

#include <cstdint>

#include "apdesc.h"

namespace apdesc {

// The running AP's current flash layout. Learns the AP's type and record on
// the first call and asks for the variant index on every call; aborts the
// process when the record or the variant cannot be had.
const ap_flash_variant &current_flash_variant();

// Rewrites the whole of `part` from `data` (part.size bytes) with the flash
// unlocked and the console quiet; relocks and restores the console only after
// a successful write. The result of WriteApFlash.
int32_t write_whole_partition(const ap_flash_partition &part, const uint8_t *data);

} // namespace apdesc
