// The wireless library's country table, shared by the platforms that give
// one (the simulated AP and the Linux board). The ISO 3166-1 rows are
// generated at build time from iso-codes (gen_country_table.py); the rows
// after them are the wireless library's own additions.
#include <iterator>

#include "apdesc_platform.h"
#include "country_table.hpp"

country_code_map_entry country_code_mapping[] = {
#include "iso3166_countries.inc"
    // Japan's 5 GHz band plans: restricted subdomains of JP
    {.code = "JP3",
     .word1 = "JPN",
     .word2 = "392",
     .countryName = "Japan (W52/W53/W56)",
     .word4 = nullptr,
     .restricted = 1,
     .parent = "JP",
     .territory = "Japan"},
    {.code = "JP4",
     .word1 = "JPN",
     .word2 = "392",
     .countryName = "Japan (indoor 5 GHz)",
     .word4 = nullptr,
     .restricted = 1,
     .parent = "JP",
     .territory = "Japan"},
    // outdoor DFS variants of North America
    {.code = "US1",
     .word1 = "USA",
     .word2 = "840",
     .countryName = "United States (DFS)",
     .word4 = nullptr,
     .restricted = 0,
     .parent = "US",
     .territory = "North America"},
    {.code = "CA1",
     .word1 = "CAN",
     .word2 = "124",
     .countryName = "Canada (DFS)",
     .word4 = nullptr,
     .restricted = 0,
     .parent = "CA",
     .territory = "North America"},
    // restricted regional domains without a parent
    {.code = "EU",
     .word1 = "EUR",
     .word2 = "000",
     .countryName = "European Union",
     .word4 = nullptr,
     .restricted = 1,
     .parent = nullptr,
     .territory = "Europe"},
    {.code = "XK",
     .word1 = "XKX",
     .word2 = "000",
     .countryName = "Kosovo",
     .word4 = nullptr,
     .restricted = 1,
     .parent = nullptr,
     .territory = "Europe"},
    // a restricted subdomain of India
    {.code = "IN1",
     .word1 = "IND",
     .word2 = "356",
     .countryName = "India (outdoor)",
     .word4 = nullptr,
     .restricted = 1,
     .parent = "IN",
     .territory = nullptr},
    // a band plan awaiting approval: listed, not a restricted domain
    {.code = "RU1",
     .word1 = "RUS",
     .word2 = "643",
     .countryName = "Russia (pending)",
     .word4 = nullptr,
     .restricted = 2,
     .parent = "RU",
     .territory = nullptr},
};

int32_t wifi_num_cc_mappings = static_cast<int32_t>(std::size(country_code_mapping));

const size_t apdesc::country::table_rows = std::size(country_code_mapping);
