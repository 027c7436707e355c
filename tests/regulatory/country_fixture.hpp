// Small country tables swapped into the simulated wireless library, and
// regulatory record images written out byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_sim_country.hpp"

namespace apdesc::test {

// Installs `rows` as the country table with `count` rows in force (rows past
// the count stay in the array as traps); puts the shipped table back after.
class CountryTable {
  public:
    CountryTable(std::span<const country_code_map_entry> rows, int32_t count)
    {
        EXPECT_TRUE(apdesc::sim::set_country_table(rows));
        wifi_num_cc_mappings = count;
    }
    explicit CountryTable(std::span<const country_code_map_entry> rows)
        : CountryTable(rows, static_cast<int32_t>(rows.size()))
    {
    }
    ~CountryTable() { apdesc::sim::restore_country_table(); }
    CountryTable(const CountryTable &) = delete;
    CountryTable &operator=(const CountryTable &) = delete;
};

constexpr country_code_map_entry row(const char *code, const char *name, int32_t restricted,
                                     const char *parent, const char *territory)
{
    return {.code = code,
            .word1 = nullptr,
            .word2 = nullptr,
            .countryName = name,
            .word4 = nullptr,
            .restricted = restricted,
            .parent = parent,
            .territory = territory};
}

// Eight rows in force and two trap rows past the count that would answer
// every query if a scan ran past it.
inline const country_code_map_entry fixture_rows[] = {
    row("US", "United States", 0, nullptr, "Americas"), // 0
    row("us", "Second US row", 1, nullptr, nullptr),    // 1: duplicate code
    row("JP", "Japan", 0, nullptr, "Asia"),             // 2
    row("JP3", "Japan (W53)", 1, "jp", "ASIA"),         // 3: parent in lower case
    row("Jp4", "Japan (W56)", 2, "JP", nullptr),        // 4: restricted 2
    row("XX", "Orphan", 1, "ZZ", nullptr),              // 5: parent not in the table
    row("A@", "Odd code", -1, nullptr, nullptr),        // 6
    row("ABCDEF", "Six letters", 1, nullptr, nullptr),  // 7
    row("TRAP", "Past the count", 1, "US", "Americas"), // 8: trap
    row("TRAP", "Past the count", 1, "JP3", "Asia"),    // 9: trap
};
constexpr int32_t fixture_count = 8;

using Image = std::vector<uint8_t>;

inline CountryCodeRecord record_of(const Image &image)
{
    CountryCodeRecord rec;
    EXPECT_EQ(image.size(), sizeof rec);
    std::memcpy(&rec, image.data(), sizeof rec);
    return rec;
}

// Fixed and composed record images.
inline const Image unrestricted_image = {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 0x55, 0x4E,
                                         0x52, 0x53, 0x54, 0x00, 0x00, 0x00, 0x05, 0x38};
inline const Image jp_image = {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J',  'P',
                               0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07, 0x33};
inline const Image jp3_image = {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J',  'P',
                                '3',  0x00, 0xFF, 0xFF, 0x00, 0x00, 0x06, 0x67};
inline const Image empty_image(16, 0xFF);
inline const Image corrupt_image(16, 0xAD);
inline const Image zero_image(16, 0x00);

} // namespace apdesc::test
