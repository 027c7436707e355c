// Rewriting a whole partition: framed as every write of flash is (see
// internal/write_framing.hpp), then read back.
#include <cstring>

#include "flash/flash.hpp"
#include "internal/write_framing.hpp"

namespace {

// Whether flash holds `data` over the whole partition, read back through
// `scratch` a piece at a time.
bool reads_back(const ap_flash_partition &part, const uint8_t *data, std::span<uint8_t> scratch)
{
    if (scratch.empty())
        return false;
    for (uint32_t done = 0; done < part.size;) {
        uint32_t n = part.size - done < scratch.size() ? part.size - done
                                                       : static_cast<uint32_t>(scratch.size());
        if (ReadApFlash(part.offset + done, n, scratch.data(), part.device) != 0 ||
            std::memcmp(scratch.data(), data + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace apdesc {

int32_t write_whole_partition(const ap_flash_partition &part, const uint8_t *data,
                              std::span<uint8_t> scratch)
{
    framing::ending how;
    int32_t rc = framing::write_framed(part, data, how);
    if (rc != 0)
        return rc;
    return reads_back(part, data, scratch) ? 0 : partition_differs;
}

} // namespace apdesc
