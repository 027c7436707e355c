// The wireless library's country table (country_code_mapping,
// wifi_num_cc_mappings of apdesc_platform.h): every ISO 3166-1 country,
// generated at build time from Debian's iso-codes, followed by a few
// regional variants, regional domains and restricted domains.
#pragma once

#include <cstddef>

namespace apdesc::country {

// Rows the exported array holds.
extern const size_t table_rows;

} // namespace apdesc::country
