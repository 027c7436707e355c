// Fixtures of the catalogue tests: the shipped records as a range, and
// synthetic records installed in the writable table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "apdesc.h"
#include "apdesc_ap_type_counts.h"

namespace apdesc::test {

inline std::span<ap_hw_info> shipped_records()
{
    return {__ap_hw_def, AP_HW_INFO_COUNT};
}

// Replaces one record of __ap_hw_def by a blank record of the same AP type
// for the test's life and puts the shipped record back afterwards.
class SyntheticRecord : public ::testing::Test {
  protected:
    static constexpr size_t slot = 5; // the record of VN-515

    void SetUp() override
    {
        saved_ = __ap_hw_def[slot];
        rec() = ap_hw_info{};
        rec().ap_type = saved_.ap_type;
    }
    void TearDown() override { __ap_hw_def[slot] = saved_; }

    ap_hw_info &rec() { return __ap_hw_def[slot]; }
    int32_t type() const { return saved_.ap_type; }

    // A radio of `band` (and `subband`) in a radio set.
    static ap_radio_hw_info radio(int32_t band, int32_t subband = 0)
    {
        ap_radio_hw_info r{};
        r.band = band;
        r.subband = subband;
        return r;
    }

  private:
    ap_hw_info saved_{};
};

// The flexible-array lists, with room for N entries, laid out as the
// library's types; reinterpret through list().
template <size_t N> struct ScanRanges {
    uint32_t reserved;
    uint32_t count;
    ap_chan_range ranges[N];
    const ap_scan_range_list *list() const
    {
        return reinterpret_cast<const ap_scan_range_list *>(this);
    }
};

template <size_t N> struct PowerRestrictions {
    uint32_t count;
    ap_pwr_restriction pairs[N];
    const ap_pwr_restriction_list *list() const
    {
        return reinterpret_cast<const ap_pwr_restriction_list *>(this);
    }
};

} // namespace apdesc::test
