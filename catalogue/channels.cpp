// Band and channel checks on a model's radios, and the power restrictions of
// its operating modes.
#include <span>

#include "apdesc.h"
#include "catalogue/catalogue.hpp"
#include "internal/scan.hpp"

namespace {

// The radio of `band` and `subband` in the radio set of `opmode`; the last
// one when several match.
const ap_radio_hw_info *find_radio(int32_t type, int32_t opmode, int32_t band, int32_t subband)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    const ap_radio_hw_info *set = getApRadioHwInfoPtr(type, opmode);
    if (rec == nullptr || set == nullptr)
        return nullptr;
    return apdesc::find_last(apdesc::radios_in_use(*rec, set), [=](const ap_radio_hw_info &r) {
        return r.band == band && r.subband == subband;
    });
}

bool in_ranges(std::span<const ap_chan_range> ranges, uint32_t channel)
{
    return apdesc::find_first(ranges, [channel](const ap_chan_range &r) {
               return r.lo <= channel && channel <= r.hi;
           }) != nullptr;
}

} // namespace

extern "C" {

// A radio covering its whole band accepts channels 0 to 14 in band 0, 15 and
// above in band 1, none in band 2 and every channel in any other band; a
// sub-band radio accepts the channels of its ranges.
APDESC_API int32_t isChannelInBandRange(int32_t type, int32_t opmode, int32_t band, int32_t subband,
                                        uint32_t channel)
{
    const ap_radio_hw_info *radio = find_radio(type, opmode, band, subband);
    if (radio == nullptr)
        return 0;
    if (radio->subband == 0) {
        if (static_cast<uint32_t>(band) > AP_BAND_NONE)
            return 1;
        int32_t band_of_channel = channel > MAX_24GHZ_CHANNEL ? AP_BAND_5GHZ : AP_BAND_2GHZ;
        return band == band_of_channel ? 1 : 0;
    }
    if (radio->num_chan_ranges == 0 || radio->chan_ranges == nullptr)
        return 0;
    return in_ranges({radio->chan_ranges, radio->num_chan_ranges}, channel) ? 1 : 0;
}

// Only the radio's scan ranges count: a radio without them scans nothing.
APDESC_API int32_t isChannelInScanBandRange(int32_t type, int32_t opmode, int32_t band,
                                            int32_t subband, uint32_t channel)
{
    const ap_radio_hw_info *radio = find_radio(type, opmode, band, subband);
    if (radio == nullptr || radio->scan_ranges == nullptr)
        return 0;
    const ap_scan_range_list &list = *radio->scan_ranges;
    return in_ranges({list.ranges, list.count}, channel) ? 1 : 0;
}

APDESC_API int32_t getApChanList(const ap_hw_info *rec, int32_t band, int32_t subband,
                                 const void **chans_out, uint32_t *num_out)
{
    if (rec == nullptr || chans_out == nullptr || num_out == nullptr)
        return 0;
    if (rec->num_chan_lists <= 0 || rec->chan_lists == nullptr)
        return 0;
    const ap_chan_list *entry =
        apdesc::find_first(rec->chan_lists, rec->num_chan_lists, [=](const ap_chan_list &l) {
            return l.band == band && l.subband == subband;
        });
    if (entry == nullptr)
        return 0;
    *chans_out = entry->chans;
    *num_out = entry->num_chans;
    return 1;
}

// The base mode is never restricted. Another mode is allowed when the model
// has an entry for it (the last one of that number) and no restriction pair
// of the entry names `key` with `value` or with RESTRICT_ANY_VALUE.
APDESC_API int32_t check_ap_pwr_opmode_restrictions(int32_t type, int32_t opmode, int32_t key,
                                                    int32_t value)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    if (opmode == 0)
        return 1;
    if (rec == nullptr)
        return 0;
    const ap_opmode_info *entry =
        apdesc::find_last(apdesc::opmode_entries(*rec),
                          [opmode](const ap_opmode_info &e) { return e.opmode == opmode; });
    if (entry == nullptr)
        return 0;
    const ap_pwr_restriction_list *list = entry->pwr_restrictions;
    if (list == nullptr)
        return 1;
    const ap_pwr_restriction *hit = apdesc::find_first(
        std::span<const ap_pwr_restriction>{list->pairs, list->count},
        [=](const ap_pwr_restriction &p) {
            return p.key == key && (p.value == RESTRICT_ANY_VALUE || p.value == value);
        });
    return hit == nullptr ? 1 : 0;
}

} // extern "C"
