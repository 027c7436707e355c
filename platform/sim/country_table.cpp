// Test steering of the simulated wireless library's country table: the
// rows themselves are the shared table of platform/country.
#include <algorithm>
#include <vector>

#include "apdesc_platform.h"
#include "apdesc_sim_country.hpp"
#include "country_table.hpp"

namespace apdesc::sim {
namespace {

// The shipped table, kept from the first swap on.
std::vector<country_code_map_entry> shipped_rows;
int32_t shipped_count = 0;
bool swapped = false;

} // namespace

size_t country_table_capacity()
{
    return country::table_rows;
}

bool set_country_table(std::span<const country_code_map_entry> rows)
{
    if (rows.size() > country_table_capacity())
        return false;
    if (!swapped) {
        shipped_rows.assign(country_code_mapping, country_code_mapping + country::table_rows);
        shipped_count = wifi_num_cc_mappings;
        swapped = true;
    }
    auto end = std::copy(rows.begin(), rows.end(), country_code_mapping);
    std::fill(end, country_code_mapping + country::table_rows, country_code_map_entry{});
    wifi_num_cc_mappings = static_cast<int32_t>(rows.size());
    return true;
}

void restore_country_table()
{
    if (!swapped)
        return;
    std::copy(shipped_rows.begin(), shipped_rows.end(), country_code_mapping);
    wifi_num_cc_mappings = shipped_count;
}

} // namespace apdesc::sim
