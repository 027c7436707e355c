// Private declarations shared by the catalogue's sources.
#pragma once

#include <cstddef>
#include <span>

#include "apdesc.h"

namespace apdesc {

// Name of row 0, the unknown AP, and the answer of the name lookups when
// nothing matches: one string object for both.
extern const char ap_unknown_name[];

// The first row of the AP type table holding `type`, or nullptr; the scan is
// bounded by __n_ap_types.
const ap_type_entry *find_ap_type(int32_t type);

// The operating-mode entries of a record: none when `opmodes` is null or
// `num_opmodes` is 0 or less.
inline std::span<const ap_opmode_info> opmode_entries(const ap_hw_info &rec)
{
    if (rec.opmodes == nullptr || rec.num_opmodes <= 0)
        return {};
    return {rec.opmodes, static_cast<size_t>(rec.num_opmodes)};
}

// The radios in use of one of the record's radio sets: the first
// `num_radios`, never more than the set's AP_MAX_RADIOS slots; none when
// `num_radios` is 0 or less.
inline std::span<const ap_radio_hw_info> radios_in_use(const ap_hw_info &rec,
                                                       const ap_radio_hw_info *set)
{
    if (rec.num_radios <= 0)
        return {};
    size_t n = rec.num_radios < AP_MAX_RADIOS ? static_cast<size_t>(rec.num_radios) : AP_MAX_RADIOS;
    return {set, n};
}

} // namespace apdesc
