// The store's messages: result codes as text.
#include <cstdio>

#include "inventory/inventory.hpp"

namespace
{

// Messages of the result codes, indexed by the negated code.
constexpr const char *invent_errors[] = {
    "Success",      "Bad CRC",           "Bad magic number",     "Unknown format",
    "No free TLVs", "No room in buffer", "No card for reparent", "Too many inventories",
    "Not found",    "Handle in use",
};

// Message of a code outside the table; each such call overwrites it.
constinit char error_scratch[128];

} // namespace

extern "C" {

// A code outside the table gives "Error %u\n" with the negated code, kept
// until the next such call.
APDESC_API const char *invent_error(int32_t code)
{
    uint32_t index = 0u - static_cast<uint32_t>(code);
    if (index < sizeof invent_errors / sizeof invent_errors[0])
        return invent_errors[index];
    snprintf(error_scratch, sizeof error_scratch, "Error %u\n", index);
    return error_scratch;
}

} // extern "C"
