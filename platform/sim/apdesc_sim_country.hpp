// Test steering of the wireless library's country table (country_code_mapping,
// wifi_num_cc_mappings): every ISO 3166-1 country, generated at build time
// from Debian's iso-codes, followed by a few regional variants, regional
// domains and restricted domains.
//
// Tests may swap the rows for a small fixture and put the shipped table back.
#pragma once

#include <cstddef>
#include <span>

#include "apdesc_platform.h"

namespace apdesc::sim {

// Rows the exported array holds.
size_t country_table_capacity();

// Copies `rows` to the start of country_code_mapping, zeroes the rows after
// them and sets wifi_num_cc_mappings to their number. A test may then lower
// the count to keep trap rows past it. False, nothing changed, when the rows
// do not fit (or, out of memory, the shipped rows cannot be kept).
bool set_country_table(std::span<const country_code_map_entry> rows);

// Puts back the shipped rows and count.
void restore_country_table();

} // namespace apdesc::sim
