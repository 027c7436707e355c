// Test steering of the simulated wireless library's country table: the
// rows themselves are the shared table of platform/country.
#include <algorithm>
#include <cstdlib>

#include "apdesc_platform.h"
#include "apdesc_sim_country.hpp"
#include "country_table.hpp"

namespace apdesc::sim {
namespace {

// The shipped table, kept from the first swap on for the life of the
// process; nullptr before it.
country_code_map_entry *shipped_rows = nullptr;
int32_t shipped_count = 0;

} // namespace

size_t country_table_capacity()
{
    return country::table_rows;
}

bool set_country_table(std::span<const country_code_map_entry> rows)
{
    if (rows.size() > country_table_capacity())
        return false;
    if (shipped_rows == nullptr) {
        shipped_rows = static_cast<country_code_map_entry *>(
            std::malloc(country::table_rows * sizeof(country_code_map_entry)));
        if (shipped_rows == nullptr)
            return false;
        std::copy_n(country_code_mapping, country::table_rows, shipped_rows);
        shipped_count = wifi_num_cc_mappings;
    }
    auto end = std::copy(rows.begin(), rows.end(), country_code_mapping);
    std::fill(end, country_code_mapping + country::table_rows, country_code_map_entry{});
    wifi_num_cc_mappings = static_cast<int32_t>(rows.size());
    return true;
}

void restore_country_table()
{
    if (shipped_rows == nullptr)
        return;
    std::copy_n(shipped_rows, country::table_rows, country_code_mapping);
    wifi_num_cc_mappings = shipped_count;
}

} // namespace apdesc::sim
